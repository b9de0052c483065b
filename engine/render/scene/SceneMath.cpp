/*
 * Builds projection matrices, inverts rigid ones, and carries points, planes and box corners
 * through them. The point, plane and frustum-corner routines go through the one product in
 * TransformVector4, so its element order fixes the row-vector convention for them. Boxes travel as
 * a minimum corner plus a size and can be expanded into planes or eight corners; transformed
 * corners can then be reduced again to a box or a sphere.
 */
#include "engine/render/scene/SceneMath.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kSceneMathEpsilon = 1.1920929e-7f;

void Zero(F32X4X4& m)
{
    std::memset(m.m, 0, sizeof m.m);
}
} // namespace

void MakePerspectiveProjection(F32X4X4& out, float fov, float aspect, float nearZ, float farZ)
{
    Zero(out);
    out.m[0] = 1.0f / std::tan(fov * 0.5f);
    out.m[5] = out.m[0] * aspect;
    // Element 11 makes w = -z, so after the divide z = -nearZ lands on -1 and z = -farZ on 1. Near
    // 1 and far 3 give -2 and -3 in elements 10 and 14, and z = -3 becomes (6 - 3) / 3 = 1.
    out.m[10] = (nearZ + farZ) / (nearZ - farZ);
    out.m[11] = -1.0f;
    out.m[14] = 2.0f * farZ * nearZ / (nearZ - farZ);
}

void MakeOrthoProjection(F32X4X4& out, float left, float right, float bottom, float top, float nearZ, float farZ)
{
    // Keeps farZ - n above zero when both distances are 0. For larger values the step is lost in
    // float rounding: 4 - 1e-7 is 4 again.
    const float n = nearZ - 1e-7f;
    Zero(out);
    out.m[0] = 2.0f / (right - left);
    out.m[5] = 2.0f / (top - bottom);
    out.m[12] = -(left + right) / (right - left);
    out.m[13] = -(bottom + top) / (top - bottom);
    out.m[10] = -2.0f / (farZ - n);
    out.m[14] = -(n + farZ) / (farZ - n);
    out.m[15] = 1.0f;
}

// Transposing undoes a rotation but not a scale: a scale of 2 stays 2 instead of becoming 0.5, so
// the input must be rigid.
void InvertRigidMatrix(F32X4X4& out, const F32X4X4& in)
{
    const F32X4X4 m = in; // out may be in
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.m[4 * r + c] = m.m[4 * c + r];
    const float t[3] = {m.m[12], m.m[13], m.m[14]};
    for (int i = 0; i < 3; ++i)
        out.m[12 + i] = -(t[0] * m.m[4 * i] + t[1] * m.m[4 * i + 1] + t[2] * m.m[4 * i + 2]);
}

void TransformVector4(F32X4& out, const F32X4& v, const F32X4X4& m)
{
    const float* a = m.m;
    // The whole result is built before the assignment, so out may be the same vector as v.
    out =
        F32X4{v.x * a[0] + v.y * a[4] + v.z * a[8] + v.w * a[12], v.x * a[1] + v.y * a[5] + v.z * a[9] + v.w * a[13],
              v.x * a[2] + v.y * a[6] + v.z * a[10] + v.w * a[14], v.x * a[3] + v.y * a[7] + v.z * a[11] + v.w * a[15]};
}

void TransformPoint3(F32X3& out, const F32X3& p, const F32X4X4& m)
{
    F32X4 r;
    TransformVector4(r, F32X4{p.x, p.y, p.z, 1.0f}, m);
    out = F32X3{r.x, r.y, r.z};
}

void TransformPoint4(F32X4& out, const F32X3& p, const F32X4X4& m)
{
    TransformVector4(out, F32X4{p.x, p.y, p.z, 1.0f}, m);
}

void ScaleVector3(F32X3& out, const F32X3& v, const float& s)
{
    out = F32X3{v.x * s, v.y * s, v.z * s};
}

float NormalizeVector3(F32X3& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + kSceneMathEpsilon;
    v = F32X3{v.x / l, v.y / l, v.z / l};
    return l;
}

// Without the epsilon of NormalizeVector3 the result is not shortened, but a zero vector divides 0
// by 0 and gives NaN.
void NormalizeVector3Exact(F32X3& out, const F32X3& v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    out = F32X3{v.x / l, v.y / l, v.z / l};
}

// With outward normals, n . p + d is negative inside the box. For corner.z = 2 and size.z = 3, the
// point z = 3 gives -1 on the first plane and -2 on the second.
void MakeBoxPlanes(F32X4 (&planes)[6], const F32X3& corner, const F32X3& size)
{
    planes[0] = F32X4{0, 0, -1, corner.z};
    planes[1] = F32X4{0, 0, 1, -(corner.z + size.z)};
    planes[2] = F32X4{-1, 0, 0, corner.x};
    planes[3] = F32X4{1, 0, 0, -(corner.x + size.x)};
    planes[4] = F32X4{0, -1, 0, corner.y};
    planes[5] = F32X4{0, 1, 0, -(corner.y + size.y)};
}

void TransformPlane(F32X4& out, const F32X4& plane, const F32X4X4& m, const F32X4X4& inverse)
{
    // The point -d * n lies on the plane only if the normal has unit length.
    const F32X3 q{-plane.w * plane.x, -plane.w * plane.y, -plane.w * plane.z};
    F32X3 moved;
    TransformPoint3(moved, q, m);
    const float* n = inverse.m;
    // Normals go through the transposed inverse, which keeps them perpendicular to the plane under
    // uneven scale. The plane (0, 0, 1, -5) moved by 2 along z gets the point (0, 0, 7) and so d
    // of about -7.
    F32X3 normal{n[0] * plane.x + n[1] * plane.y + n[2] * plane.z, n[4] * plane.x + n[5] * plane.y + n[6] * plane.z,
                 n[8] * plane.x + n[9] * plane.y + n[10] * plane.z};
    NormalizeVector3(normal);
    out = F32X4{normal.x, normal.y, normal.z, -(normal.x * moved.x + normal.y * moved.y + normal.z * moved.z)};
}

void MakeBoxCorners(F32X3 (&out)[8], const F32X3& c, const F32X3& s)
{
    for (int layer = 0; layer < 2; ++layer)
    {
        const float z = layer == 0 ? c.z : c.z + s.z;
        out[4 * layer + 0] = F32X3{c.x, c.y, z};
        out[4 * layer + 1] = F32X3{c.x + s.x, c.y, z};
        out[4 * layer + 2] = F32X3{c.x + s.x, c.y + s.y, z};
        out[4 * layer + 3] = F32X3{c.x, c.y + s.y, z};
    }
}

void TransformPoints8(F32X3 (&out)[8], const F32X3 (&in)[8], const F32X4X4& m)
{
    for (int i = 0; i < 8; ++i)
        TransformPoint3(out[i], in[i], m);
}

void ComputePointBounds(F32X3& corner, F32X3& size, const F32X3* points, uint32_t count)
{
    if (count == 0 || points == nullptr)
    {
        corner = size = F32X3{0, 0, 0};
        return;
    }
    F32X3 lo = points[0], hi = points[0];
    for (uint32_t i = 1; i < count; ++i)
    {
        // fmin and fmax skip a NaN operand, so a NaN coordinate does not spoil the bounds while
        // another point has a number on that axis.
        lo = F32X3{std::fmin(lo.x, points[i].x), std::fmin(lo.y, points[i].y), std::fmin(lo.z, points[i].z)};
        hi = F32X3{std::fmax(hi.x, points[i].x), std::fmax(hi.y, points[i].y), std::fmax(hi.z, points[i].z)};
    }
    corner = lo;
    size = F32X3{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
}

void UniteBoxes(F32X3& size, F32X3& corner, const F32X3& sizeA, const F32X3& cornerA, const F32X3& sizeB,
                const F32X3& cornerB)
{
    auto empty = [](const F32X3& s) { return s.x == 0.0f && s.y == 0.0f && s.z == 0.0f; };
    // Copied first because the outputs may be the same objects as the inputs. Size comes before
    // corner here, the reverse of ComputePointBounds.
    const F32X3 sa = sizeA, ca = cornerA, sb = sizeB, cb = cornerB;
    if (empty(sa) && empty(sb))
    {
        size = corner = F32X3{0, 0, 0};
        return;
    }
    // An empty box must not take part in the minimum and maximum, or its corner would stretch the
    // result. A flat box with one nonzero side still counts.
    if (empty(sa) || empty(sb))
    {
        size = empty(sa) ? sb : sa;
        corner = empty(sa) ? cb : ca;
        return;
    }
    const F32X3 lo{std::fmin(ca.x, cb.x), std::fmin(ca.y, cb.y), std::fmin(ca.z, cb.z)};
    const F32X3 hi{std::fmax(ca.x + sa.x, cb.x + sb.x), std::fmax(ca.y + sa.y, cb.y + sb.y),
                   std::fmax(ca.z + sa.z, cb.z + sb.z)};
    corner = lo;
    size = F32X3{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
}

void FrustumCorners(F32X3 (&out)[8], const F32X4X4& inverseViewProjection)
{
    static const float kCorners[8][3] = {{1, 1, 1},  {1, -1, 1},  {-1, -1, 1},  {-1, 1, 1},
                                         {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}};
    for (int i = 0; i < 8; ++i)
    {
        F32X4 p;
        TransformVector4(p, F32X4{kCorners[i][0], kCorners[i][1], kCorners[i][2], 1.0f}, inverseViewProjection);
        out[i] = F32X3{p.x / p.w, p.y / p.w, p.z / p.w};
    }
}

void BoundingSphere8(F32X3& centre, float& radius, const F32X3 (&points)[8])
{
    F32X3 c = points[0];
    float r = 1e-4f;
    auto distance = [&c](const F32X3& p) {
        const float dx = p.x - c.x, dy = p.y - c.y, dz = p.z - c.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const F32X3& p : points)
        {
            const float l = distance(p);
            if (l <= r)
                continue;
            const float k = l / r;
            const float m = 1.0f / (k * k);
            // The new sphere passes through p but may drop points held before. With r = 1 and l =
            // 2, k is 2 and m is 0.25, so r becomes 1.25 and the centre moves 0.75 towards p.
            r = r * (0.5f / k + 0.5f * k);
            c = F32X3{((1 + m) * c.x + (1 - m) * p.x) * 0.5f, ((1 + m) * c.y + (1 - m) * p.y) * 0.5f,
                      ((1 + m) * c.z + (1 - m) * p.z) * 0.5f};
        }
    for (const F32X3& p : points)
    {
        const float l = distance(p);
        if (l <= r)
            continue;
        // Here the new sphere contains the old one, so points already covered stay covered. With r
        // = 1 and l = 2 the radius becomes 1.5 and the centre moves 0.5.
        const float grown = (l + r) * 0.5f;
        const float step = (l - grown) / l;
        c = F32X3{c.x + (p.x - c.x) * step, c.y + (p.y - c.y) * step, c.z + (p.z - c.z) * step};
        r = grown;
    }
    centre = c;
    radius = r;
}

void MakeConeBox(F32X3& corner, F32X3& size, float angleA, float angleB, float nearZ, float farZ)
{
    // The sine gives the sideways reach of a cone edge of length farZ, not the width at depth
    // farZ, which would need the tangent.
    const float e = farZ * std::sin(angleA * 0.5f);
    const float f = farZ * std::sin(angleB * 0.5f);
    size = F32X3{2.0f * e, 2.0f * f, farZ - nearZ};
    corner = F32X3{-e, -f, -farZ};
}

namespace
{
/// Clamps a fit value to 0..255; not a number gives 0.
float ClampChannel(float v)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v > 255.0f ? 255.0f : v;
}
} // namespace

void ColorFromTemperature(F32X3& out, float kelvin)
{
    const float t = kelvin * 0.01f;
    float r = 255.0f;
    float g;
    float b = 0.0f;
    // Red stays full up to 6600 K, and blue is full from there on. At 3000 K, t is 30, green is
    // about 177 and blue about 110, giving roughly (1, 0.69, 0.43).
    if (t > 66.0f)
    {
        r = ClampChannel(329.69873f * std::pow(t - 60.0f, -0.13320476f));
        g = ClampChannel(288.12216f * std::pow(t - 60.0f, -0.075514846f));
    }
    else
        g = ClampChannel(99.4708f * std::log(t) - 161.11957f);
    if (t >= 66.0f)
        b = 255.0f;
    else if (t > 19.0f)
        b = ClampChannel(138.51773f * std::log(t - 10.0f) - 305.0448f);
    constexpr float kToUnit = 0.003921569f;
    out = F32X3{r * kToUnit, g * kToUnit, b * kToUnit};
}
