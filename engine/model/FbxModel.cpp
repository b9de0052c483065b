// Model placement: the transform rows of "Properties70" composed into column-major matrices.
#include "engine/model/FbxReader.h"

#include <cmath>
#include <unordered_set>

namespace
{
constexpr double kDegrees = 0.017453292519943295;

// With column-major storage the translation fills elements 12 to 14, the fourth column. Any matrix
// multiplied on its left therefore turns or scales the offset too.
FbxMatrix Translation(const FbxVec3& v)
{
    FbxMatrix m = FbxIdentity();
    m.m[12] = v.x;
    m.m[13] = v.y;
    m.m[14] = v.z;
    return m;
}

FbxMatrix Scaling(const FbxVec3& v)
{
    FbxMatrix m = FbxIdentity();
    m.m[0] = v.x;
    m.m[5] = v.y;
    m.m[10] = v.z;
    return m;
}

FbxVec3 Negated(const FbxVec3& v)
{
    return {-v.x, -v.y, -v.z};
}

// Axis 0, 1 and 2 are x, y and z. For axis 2, a is 0 and b is 1, so 90 degrees puts 1 in m[1] and
// turns (1, 0, 0) into (0, 1, 0).
FbxMatrix Axis(int axis, double degrees)
{
    const double c = std::cos(degrees * kDegrees);
    const double s = std::sin(degrees * kDegrees);
    FbxMatrix m = FbxIdentity();
    // Right-handed rotations of column vectors; the two columns other than the axis turn.
    const int a = (axis + 1) % 3;
    const int b = (axis + 2) % 3;
    m.m[a * 4 + a] = c;
    m.m[a * 4 + b] = s;
    m.m[b * 4 + a] = -s;
    m.m[b * 4 + b] = c;
    return m;
}
}

FbxMatrix FbxIdentity()
{
    FbxMatrix m = {};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0;
    return m;
}

// The element at a row and column sits at column * 4 + row. On a column vector the product applies
// b first and a second, so swapping the arguments changes the result.
FbxMatrix FbxMultiply(const FbxMatrix& a, const FbxMatrix& b)
{
    FbxMatrix c;
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
        {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[k * 4 + row] * b.m[column * 4 + k];
            c.m[column * 4 + row] = sum;
        }
    return c;
}

// Ignores the bottom row and does not divide by w, so it suits only affine matrices such as the
// ones composed here.
FbxVec3 FbxTransformPoint(const FbxMatrix& m, const FbxVec3& p)
{
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12], m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
            m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}

// The factors act from right to left: order 0 builds z * y * x, which turns about x first and z
// last. A number outside 1 to 6 gets that order as well.
FbxMatrix GetRotationMatrix(const FbxVec3& degrees, int32_t order)
{
    const FbxMatrix x = Axis(0, degrees.x);
    const FbxMatrix y = Axis(1, degrees.y);
    const FbxMatrix z = Axis(2, degrees.z);
    switch (order)
    {
    case 1: return FbxMultiply(FbxMultiply(y, z), x);
    case 2: return FbxMultiply(FbxMultiply(x, z), y);
    case 3: return FbxMultiply(FbxMultiply(z, x), y);
    case 4: return FbxMultiply(FbxMultiply(y, x), z);
    // Order 6 records an error but still returns the matrix of order 5.
    case 6: SetFbxError("Unsupported rotation order."); [[fallthrough]];
    case 5: return FbxMultiply(FbxMultiply(x, y), z);
    default: return FbxMultiply(FbxMultiply(z, y), x);
    }
}

FbxVec3 CFbxObject::GetLocalTranslation() const
{
    return ReadVec3Row(m_Element, "Lcl Translation", {0, 0, 0});
}
FbxVec3 CFbxObject::GetLocalRotation() const
{
    return ReadVec3Row(m_Element, "Lcl Rotation", {0, 0, 0});
}
// Passes ones where the other vector rows pass zeros, because 1 is the neutral scale and 0 would
// flatten the object.
FbxVec3 CFbxObject::GetLocalScaling() const
{
    return ReadVec3Row(m_Element, "Lcl Scaling", {1, 1, 1});
}
FbxVec3 CFbxObject::GetPreRotation() const
{
    return ReadVec3Row(m_Element, "PreRotation", {0, 0, 0});
}
FbxVec3 CFbxObject::GetPostRotation() const
{
    return ReadVec3Row(m_Element, "PostRotation", {0, 0, 0});
}
FbxVec3 CFbxObject::GetRotationPivot() const
{
    return ReadVec3Row(m_Element, "RotationPivot", {0, 0, 0});
}
FbxVec3 CFbxObject::GetScalingPivot() const
{
    return ReadVec3Row(m_Element, "ScalingPivot", {0, 0, 0});
}
FbxVec3 CFbxObject::GetRotationOffset() const
{
    return ReadVec3Row(m_Element, "RotationOffset", {0, 0, 0});
}
FbxVec3 CFbxObject::GetScalingOffset() const
{
    return ReadVec3Row(m_Element, "ScalingOffset", {0, 0, 0});
}
int32_t CFbxObject::GetRotationOrder() const
{
    return ReadIntRow(m_Element, "RotationOrder", 0);
}

// Translation, rotation and scaling are parameters, so a caller can place the object with values
// other than its own rows, while the pivots, offsets, pre- and post-rotation still come from the
// element.
FbxMatrix CFbxObject::ComposeLocalMatrix(const FbxVec3& t, const FbxVec3& r, const FbxVec3& s) const
{
    const FbxVec3 pivot = GetRotationPivot();
    const FbxVec3 scalingPivot = GetScalingPivot();
    // The last factor reaches the point first. The scaling pivot brackets the scaling: with that
    // pivot at (1, 0, 0) and a scale of 2, the point (1, 0, 0) moves to the origin and back,
    // unchanged. RotationOrder governs r alone. Negated angles in order 5 undo a post-rotation of
    // order 0, since inverting z * y * x reverses its factors.
    const FbxMatrix factors[] = {Translation(t),
                                 Translation(GetRotationOffset()),
                                 Translation(pivot),
                                 GetRotationMatrix(GetPreRotation(), 0),
                                 GetRotationMatrix(r, GetRotationOrder()),
                                 GetRotationMatrix(Negated(GetPostRotation()), 5),
                                 Translation(Negated(pivot)),
                                 Translation(GetScalingOffset()),
                                 Translation(scalingPivot),
                                 Scaling(s),
                                 Translation(Negated(scalingPivot))};
    FbxMatrix result = factors[0];
    for (size_t i = 1; i < std::size(factors); ++i)
        result = FbxMultiply(result, factors[i]);
    return result;
}

FbxMatrix CFbxObject::GetLocalTransform() const
{
    return ComposeLocalMatrix(GetLocalTranslation(), GetLocalRotation(), GetLocalScaling());
}

FbxMatrix CFbxObject::GetGlobalTransform() const
{
    FbxMatrix result = GetLocalTransform();
    // Starting with this object makes the walk stop when the chain returns to it: parents A, B, A
    // give B * A. Without the set such a loop would never end.
    std::unordered_set<const CFbxObject*> met = {this};
    for (const CFbxObject* parent = GetParent(); parent != nullptr && met.insert(parent).second;
         parent = parent->GetParent())
        result = FbxMultiply(parent->GetLocalTransform(), result);
    return result;
}

FbxMatrix CFbxMesh::GetGeometricMatrix() const
{
    const FbxVec3 translation = ReadVec3Row(m_Element, "GeometricTranslation", {0, 0, 0});
    const FbxVec3 rotation = ReadVec3Row(m_Element, "GeometricRotation", {0, 0, 0});
    const FbxVec3 scaling = ReadVec3Row(m_Element, "GeometricScaling", {1, 1, 1});
    // Writing the fourth column directly gives the same matrix as a translation multiplied on the
    // left: points are turned first, then moved.
    FbxMatrix g = GetRotationMatrix(rotation, 0);
    g.m[12] = translation.x;
    g.m[13] = translation.y;
    g.m[14] = translation.z;
    const FbxVec3 d = {static_cast<float>(scaling.x), static_cast<float>(scaling.y), static_cast<float>(scaling.z)};
    return FbxMultiply(Scaling(d), g);
}
