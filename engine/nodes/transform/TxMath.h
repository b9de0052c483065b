#pragma once
// The small vector, quaternion and matrix operations that the transforms, the animators and the
// spatial nodes share. Matrices are row-major with row vectors (MathUtil.h); quaternions are
// (x, y, z, w). Where a vector is normalised it is divided by its length + FLT_EPSILON, so a zero
// vector stays zero instead of failing.
#include "engine/core/MathUtil.h"

/// out = the spherical interpolation from a (t = 0) to b (t = 1) along the shorter arc; nearly
/// equal quaternions are blended linearly (not renormalised).
void SlerpQuaternion(F32X4& out, F32X4 a, F32X4 b, float t);
/// out = a (x) b, the Hamilton product: b's rotation first, then a's. out may be a or b.
void MultiplyQuaternion(F32X4& out, const F32X4& a, const F32X4& b);
/// out = the Catmull-Rom point between p1 (t = 0) and p2 (t = 1).
void CatmullRomF32x3(F32X3& out, const F32X3& p0, const F32X3& p1, const F32X3& p2, const F32X3& p3, float t);
/// out = a + b per component.
void AddF32x3(F32X3& out, const F32X3& a, const F32X3& b);
/// Normalises x, y, z of one matrix row of four floats in place (twice, so the epsilon of the first
/// pass is corrected); w unchanged.
void NormalizeRowXyz(float* row);
/// Radians x 57.295776.
float RadiansToDegrees(float radians);

// The look-at family: rows 0-2 of out become an orthonormal rotation whose Z axis is the forward
// direction, the rest of out is the eye matrix (so its scale is lost). False, with out the
// identity (row 3 too), when the forward direction is zero. out may be eye.

/// Z toward the target's position, Y near the target's Y axis.
bool LookAtRotation(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target);
/// Z toward the target's position in the horizontal plane, Y near the eye's own Y axis.
bool LookAtRotationY(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target);
/// Z along the target's Z axis in the horizontal plane, Y near the eye's own Y axis.
bool FacePlaneRotationY(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target);
/// Z along the target's Z axis, Y near the eye's own Y axis.
bool FacePlaneRotation(F32X4X4& out, const F32X4X4& eye, const F32X4X4& target);
