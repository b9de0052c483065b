#pragma once
// Small vector arithmetic for the shape code, kept in its own namespace so that it cannot meet
// other files' helpers of the same names.
#include "engine/core/MathUtil.h"

#include <cmath>

namespace shape_math
{
/// Added to a length before dividing: a zero vector stays zero.
constexpr float kUnitEpsilon = 1.1920929e-7f;

inline F32X3 operator+(const F32X3& a, const F32X3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline F32X3 operator-(const F32X3& a, const F32X3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline F32X3 operator-(const F32X3& a)
{
    return {-a.x, -a.y, -a.z};
}
inline F32X3 operator*(const F32X3& a, float k)
{
    return {a.x * k, a.y * k, a.z * k};
}
inline F32X3 operator*(float k, const F32X3& a)
{
    return {a.x * k, a.y * k, a.z * k};
}
inline float Dot(const F32X3& a, const F32X3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const F32X3& a)
{
    return std::sqrt(Dot(a, a));
}
/// v / (|v| + 2^-23).
inline F32X3 Unit(const F32X3& a)
{
    return a * (1.0f / (Length(a) + kUnitEpsilon));
}
/// (p, 1) x m with row vectors.
inline F32X3 TransformPoint(const F32X3& p, const F32X4X4& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}
inline F32X3 Min(const F32X3& a, const F32X3& b)
{
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)};
}
inline F32X3 Max(const F32X3& a, const F32X3& b)
{
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)};
}

/// Slab test of the ray against the box from lo to hi, without a test that the entry lies ahead:
/// per axis x against y first, then the combined range against z. On a hit, the entry distance.
inline bool SlabTest(float& entry, const F32X3& origin, const F32X3& direction, const F32X3& lo, const F32X3& hi)
{
    auto axis = [](float o, float d, float low, float high, float& near, float& far) {
        const float inv = 1.0f / d;
        if (inv >= 0.0f)
        {
            near = (low - o) * inv;
            far = (high - o) * inv;
        }
        else
        {
            near = (high - o) * inv;
            far = (low - o) * inv;
        }
    };
    float nx, fx, ny, fy, nz, fz;
    axis(origin.x, direction.x, lo.x, hi.x, nx, fx);
    axis(origin.y, direction.y, lo.y, hi.y, ny, fy);
    if (nx > fy || ny > fx)
        return false;
    float near = std::fmax(nx, ny), far = std::fmin(fx, fy);
    axis(origin.z, direction.z, lo.z, hi.z, nz, fz);
    if (near > fz || nz > far)
        return false;
    near = std::fmax(near, nz);
    entry = near;
    return true;
}
} // namespace shape_math
