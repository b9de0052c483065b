#pragma once
// Frustum, matrix, plane and box helpers of the cameras, lights and debug drawing. Free functions
// without state or allocation that never fail: degenerate input gives infinite or undefined
// numbers. Matrices are row-major with row vectors (MathUtil.h); planes are (n, d) with
// n . p + d = 0 on the plane; frustum planes face inwards, box planes outwards. Any thread.
#include "engine/core/MathUtil.h"

/// Perspective projection: [0] = 1 / tan(fov / 2), [5] = [0] x aspect, [10] = (near + far) /
/// (near - far), [11] = -1, [14] = 2 far near / (near - far); fov in radians (horizontal).
void MakePerspectiveProjection(F32X4X4& out, float fov, float aspect, float nearZ, float farZ);
/// Orthographic projection of the box; the near distance is moved out by 1e-7.
void MakeOrthoProjection(F32X4X4& out, float left, float right, float bottom, float top, float nearZ, float farZ);
/// The inverse of a rotation plus translation: the 3 x 3 block transposed, the translation
/// -(t . row i). Elements 3, 7, 11 and 15 of out are left as they are.
void InvertRigidMatrix(F32X4X4& out, const F32X4X4& in);

void TransformVector4(F32X4& out, const F32X4& v, const F32X4X4& m);
/// The first three components of (p, 1) M.
void TransformPoint3(F32X3& out, const F32X3& p, const F32X4X4& m);
/// (p, 1) M with w.
void TransformPoint4(F32X4& out, const F32X3& p, const F32X4X4& m);
void ScaleVector3(F32X3& out, const F32X3& v, const float& s);
/// Divides by the length plus 2^-23 and answers that divisor (a zero vector stays zero).
float NormalizeVector3(F32X3& v);
void NormalizeVector3Exact(F32X3& out, const F32X3& v);

/// The six outward planes of the box corner .. corner + size: -z, +z, -x, +x, -y, +y.
void MakeBoxPlanes(F32X4 (&planes)[6], const F32X3& corner, const F32X3& size);
/// Moves a plane by the affine matrix m whose inverse is inverse.
void TransformPlane(F32X4& out, const F32X4& plane, const F32X4X4& m, const F32X4X4& inverse);

/// The 8 corners: the z face (x, y), (x + sx, y), (x + sx, y + sy), (x, y + sy), then at z + sz.
void MakeBoxCorners(F32X3 (&out)[8], const F32X3& corner, const F32X3& size);
void TransformPoints8(F32X3 (&out)[8], const F32X3 (&in)[8], const F32X4X4& m);
/// Minimum corner and extent of count points; zeros for none.
void ComputePointBounds(F32X3& corner, F32X3& size, const F32X3* points, uint32_t count);
/// The box holding both; a box of size exactly (0, 0, 0) is empty. Outputs may alias A.
void UniteBoxes(F32X3& size, F32X3& corner, const F32X3& sizeA, const F32X3& cornerA, const F32X3& sizeB,
                const F32X3& cornerB);
/// The clip cube's corners taken back through the inverse view-projection, far face first.
void FrustumCorners(F32X3 (&out)[8], const F32X4X4& inverseViewProjection);
/// A sphere around 8 points (two averaging passes and one growing pass from point 0, radius 1e-4).
void BoundingSphere8(F32X3& centre, float& radius, const F32X3 (&points)[8]);
/// The light-space box of a cone opening along -z with full angles a (x) and b (y) in radians.
void MakeConeBox(F32X3& corner, F32X3& size, float angleA, float angleB, float nearZ, float farZ);

/// The colour of a black body at kelvin degrees, each component 0 to 1: a piecewise fit on
/// kelvin / 100 with powers and logarithms. Temperatures at or below zero, or not a number, give
/// red only (the fit's logarithms leave green and blue at 0).
void ColorFromTemperature(F32X3& out, float kelvin);
