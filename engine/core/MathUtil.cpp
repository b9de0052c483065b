#include "engine/core/MathUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kPi = 3.14159265f;
constexpr double kTwoPi = 6.283185307179586;

// Four floats in one SSE register (GCC/Clang vector extension), so the product below is four
// broadcast-multiply-adds per row on any target the compiler knows.
typedef float Lane4 __attribute__((vector_size(16)));

Lane4 LoadRow(const float* p)
{
    Lane4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Brings an angle into [-pi, pi). The reduction runs in double so that a large angle does not lose
// its fraction and leave the parabola's range, where the approximation grows without bound.
float WrapAngle(float angle)
{
    double a = angle;
    a -= std::floor(a / kTwoPi) * kTwoPi;
    if (a >= kPi)
        a -= kTwoPi;
    if (a <= -kPi)
        a += kTwoPi;
    return static_cast<float>(a);
}

// Parabolic sine with one refinement step, valid on [-pi, pi].
float ApproxSin(float a)
{
    float y = 1.2732395f * a - 0.40528473f * a * std::fabs(a);
    return 0.225f * (y * std::fabs(y) - y) + y;
}

void SineCosine(float angle, float& s, float& c)
{
    float a = WrapAngle(angle);
    s = ApproxSin(a);
    float b = a + 0.5f * kPi;
    if (b >= kPi)
        b -= static_cast<float>(kTwoPi);
    c = ApproxSin(b);
}

float Dot(const F32X3& a, const F32X3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

void AppendPoint(CDebugLines& lines, float x, float y, const F32X4& colour)
{
    lines.positions.push_back({x, y, 0.0f});
    lines.colours.push_back(colour);
}

void AppendLine(CDebugLines& lines, uint32_t a, uint32_t b)
{
    lines.indices.push_back(a);
    lines.indices.push_back(b);
}
}

float DegreesToRadians(float degrees)
{
    return degrees * 0.017453294f;
}

void MultiplyMatrix4x4(F32X4X4& out, const F32X4X4& a, const F32X4X4& b)
{
    // Every row of b is loaded before anything is stored and each row of a is read before its own
    // row of out is written, so out may be a or b.
    const Lane4 b0 = LoadRow(b.m), b1 = LoadRow(b.m + 4), b2 = LoadRow(b.m + 8), b3 = LoadRow(b.m + 12);
    for (int i = 0; i < 4; ++i)
    {
        const float* row = a.m + 4 * i;
        Lane4 r = row[0] * b0 + row[1] * b1 + row[2] * b2 + row[3] * b3;
        std::memcpy(out.m + 4 * i, &r, sizeof r);
    }
}

void EulerToMatrix(F32X4X4& out, float x, float y, float z)
{
    float sx, cx, sy, cy, sz, cz;
    SineCosine(x, sx, cx);
    SineCosine(y, sy, cy);
    SineCosine(z, sz, cz);
    float* m = out.m;
    m[0] = cy * cz;
    m[1] = sx * sy * cz + cx * sz;
    m[2] = sx * sz - cx * sy * cz;
    m[3] = 0.0f;
    m[4] = -cy * sz;
    m[5] = cx * cz - sx * sy * sz;
    m[6] = cx * sy * sz + sx * cz;
    m[7] = 0.0f;
    m[8] = sy;
    m[9] = -sx * cy;
    m[10] = cx * cy;
    m[11] = 0.0f;
}

void RemoveMatrixScale(F32X4X4& out, const F32X4X4& in)
{
    F32X4X4 result = in;
    for (int r = 0; r < 3; ++r)
    {
        float* row = result.m + 4 * r;
        float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
        // A collapsed axis has no direction to keep; dividing would fill the matrix with NaN.
        if (length > 0.0f)
        {
            row[0] /= length;
            row[1] /= length;
            row[2] /= length;
        }
    }
    out = result;
}

void QuaternionFromEuler(F32X4& out, float a, float b, float c)
{
    const float sa = std::sin(0.5f * a), ca = std::cos(0.5f * a);
    const float sb = std::sin(0.5f * b), cb = std::cos(0.5f * b);
    const float sc = std::sin(0.5f * c), cc = std::cos(0.5f * c);
    out.x = sa * cb * cc + ca * sb * sc;
    out.y = sa * cb * sc + ca * sb * cc;
    out.z = ca * cb * sc - sa * sb * cc;
    out.w = ca * cb * cc - sa * sb * sc;
}

void QuaternionFromMatrix(F32X4& out, const F32X4X4& matrix)
{
    const float* m = matrix.m;
    const float m00 = m[0], m01 = m[1], m02 = m[2];
    const float m10 = m[4], m11 = m[5], m12 = m[6];
    const float m20 = m[8], m21 = m[9], m22 = m[10];
    // Each branch builds from the largest of the four components, so t is at least 1 and the
    // division below is safe for any finite matrix.
    float t;
    F32X4 q;
    if (m22 < 0.0f)
    {
        if (m00 > m11)
        {
            t = 1.0f + m00 - m11 - m22;
            q = {t, m01 + m10, m20 + m02, m12 - m21};
        }
        else
        {
            t = 1.0f - m00 + m11 - m22;
            q = {m01 + m10, t, m12 + m21, m20 - m02};
        }
    }
    else
    {
        if (m00 < -m11)
        {
            t = 1.0f - m00 - m11 + m22;
            q = {m20 + m02, m12 + m21, t, m01 - m10};
        }
        else
        {
            t = 1.0f + m00 + m11 + m22;
            q = {m12 - m21, m20 - m02, m01 - m10, t};
        }
    }
    const float scale = 0.5f / std::sqrt(t);
    out = {q.x * scale, q.y * scale, q.z * scale, q.w * scale};
}

float SampleFloatGridBilinear(const float* grid, uint32_t width, uint32_t height, float x, float y, F32X2* gradient)
{
    if (grid == nullptr || width == 0 || height == 0)
    {
        if (gradient != nullptr)
            *gradient = {0.0f, 0.0f};
        return 0.0f;
    }
    // Past one cell beyond the grid every position samples the same edge cells, so keeping within
    // that band changes no result; it keeps huge and NaN positions away from the integer conversion.
    x = std::fmin(std::fmax(x, -1.0f), static_cast<float>(width) + 1.0f);
    y = std::fmin(std::fmax(y, -1.0f), static_cast<float>(height) + 1.0f);

    const int64_t ix = x >= 0.5f ? static_cast<int64_t>(x - 0.5f) : static_cast<int64_t>(x - 1.5f);
    const int64_t iy = y >= 0.5f ? static_cast<int64_t>(y - 0.5f) : static_cast<int64_t>(y - 1.5f);
    const float fx = x - static_cast<float>(ix) - 0.5f;
    const float fy = y - static_cast<float>(iy) - 0.5f;

    // Both indices of each pair are held inside the grid: off the near or far edge the two coincide
    // and the sample is the edge cell's value.
    const int64_t lastX = static_cast<int64_t>(width) - 1, lastY = static_cast<int64_t>(height) - 1;
    const size_t x0 = static_cast<size_t>(std::clamp<int64_t>(ix, 0, lastX));
    const size_t x1 = static_cast<size_t>(std::clamp<int64_t>(ix + 1, 0, lastX));
    const size_t y0 = static_cast<size_t>(std::clamp<int64_t>(iy, 0, lastY));
    const size_t y1 = static_cast<size_t>(std::clamp<int64_t>(iy + 1, 0, lastY));
    const size_t stride = width;

    const float s00 = grid[y0 * stride + x0], s10 = grid[y0 * stride + x1];
    const float s01 = grid[y1 * stride + x0], s11 = grid[y1 * stride + x1];
    if (gradient != nullptr)
        *gradient = {s10 - s00, s01 - s00};
    return ((1.0f - fx) * s00 + fx * s10) * (1.0f - fy) + ((1.0f - fx) * s01 + fx * s11) * fy;
}

bool IntersectLinePlane(F32X3& out, const F32X3& p, const F32X3& d, const F32X3& q, const F32X3& n)
{
    const float nd = Dot(n, d);
    if (nd == 0.0f || std::isnan(nd))
        return false;
    const float t = (Dot(n, q) - Dot(n, p)) / nd;
    out = {p.x + t * d.x, p.y + t * d.y, p.z + t * d.z};
    return true;
}

void HsvToRgb(F32X3& out, const F32X3& in)
{
    const float hue = in.x, saturation = in.y, value = in.z;
    auto channel = [&](float offset) {
        const float t = hue + offset;
        const float f = t - std::floor(t);
        const float c = std::clamp(std::fabs(6.0f * f - 3.0f) - 1.0f, 0.0f, 1.0f);
        return value * (1.0f - saturation + saturation * c);
    };
    out = {channel(1.0f), channel(2.0f / 3.0f), channel(1.0f / 3.0f)};
}

void CDebugLines::Clear()
{
    positions.clear();
    colours.clear();
    indices.clear();
}

CDebugLines& GetDebugLineBuffers()
{
    static CDebugLines lines;
    return lines;
}

namespace
{
DebugLinesDrawHook g_DebugLinesDrawHook = nullptr;
} // namespace

void SetDebugLinesDrawHook(DebugLinesDrawHook hook)
{
    g_DebugLinesDrawHook = hook;
}

void SubmitDebugLines(const F32X4X4& modelViewProjection, const CDebugLines& lines)
{
    if (g_DebugLinesDrawHook != nullptr && !lines.indices.empty())
        g_DebugLinesDrawHook(modelViewProjection, lines);
}

void AppendRectOutline(const F32X2& size, const F32X4& colour, const F32X2& centre)
{
    CDebugLines& lines = GetDebugLineBuffers();
    const uint32_t base = static_cast<uint32_t>(lines.positions.size());
    const float left = centre.x - 0.5f * size.x, right = centre.x + 0.5f * size.x;
    const float top = centre.y + 0.5f * size.y, bottom = centre.y - 0.5f * size.y;
    AppendPoint(lines, left, top, colour);
    AppendPoint(lines, right, top, colour);
    AppendPoint(lines, right, bottom, colour);
    AppendPoint(lines, left, bottom, colour);
    for (uint32_t i = 0; i < 4; ++i)
        AppendLine(lines, base + i, base + (i + 1) % 4);
}

void AppendRectCorners(const F32X2& size, const F32X4& colour, const F32X2& centre)
{
    CDebugLines& lines = GetDebugLineBuffers();
    const uint32_t base = static_cast<uint32_t>(lines.positions.size());
    const float left = centre.x - 0.5f * size.x, right = centre.x + 0.5f * size.x;
    const float top = centre.y + 0.5f * size.y, bottom = centre.y - 0.5f * size.y;
    const float arm = 0.1f * std::min(size.x, size.y);
    // Each corner: the end of one arm, the corner, the end of the other arm, going clockwise.
    const F32X2 points[12] = {
        {left, top - arm},     {left, top},     {left + arm, top},
        {right - arm, top},    {right, top},    {right, top - arm},
        {right, bottom + arm}, {right, bottom}, {right - arm, bottom},
        {left + arm, bottom},  {left, bottom},  {left, bottom + arm},
    };
    for (const F32X2& point : points)
        AppendPoint(lines, point.x, point.y, colour);
    for (uint32_t corner = 0; corner < 4; ++corner)
    {
        AppendLine(lines, base + 3 * corner, base + 3 * corner + 1);
        AppendLine(lines, base + 3 * corner + 1, base + 3 * corner + 2);
    }
}

void QuaternionToMatrix(F32X4X4& out, const F32X4& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    float* m = out.m;
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y + w * z);
    m[2] = 2.0f * (x * z - w * y);
    m[3] = 0.0f;
    m[4] = 2.0f * (x * y - w * z);
    m[5] = 1.0f - 2.0f * (x * x + z * z);
    m[6] = 2.0f * (y * z + w * x);
    m[7] = 0.0f;
    m[8] = 2.0f * (x * z + w * y);
    m[9] = 2.0f * (y * z - w * x);
    m[10] = 1.0f - 2.0f * (x * x + y * y);
    m[11] = 0.0f;
}

bool InvertMatrix4(F32X4X4& out, const F32X4X4& in)
{
    const float* m = in.m;
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // A node scaled to 0 on an axis is common (hidden things); its inverse would be infinities that
    // spread through ray tests and view planes, so such a matrix answers the identity instead.
    if (det == 0.0f || !std::isfinite(det))
    {
        std::memset(out.m, 0, sizeof out.m);
        out.m[0] = out.m[5] = out.m[10] = out.m[15] = 1.0f;
        return false;
    }
    const float r = 1.0f / det;
    for (int i = 0; i < 16; ++i)
        out.m[i] = inv[i] * r;
    return true;
}

void BuildFrustumPlanes(F32X4 (&planes)[6], const F32X4X4& /*inverse*/, const F32X4X4& forward)
{
    // With row vectors, clip = p M: a clip-space plane P = (a, b, c, 1) holds a point when
    // (p, 1) M . P >= 0, so the plane in the source space is M P, that is column 3 plus a, b, c
    // times columns 0 to 2. Taking d from the same product (rather than from a point taken back
    // through the inverse) keeps it exact for projections whose far plane is at infinity.
    // Order: near, far, right, left, top, bottom.
    const float* m = forward.m;
    auto column = [m](int k) { return F32X4{m[k], m[4 + k], m[8 + k], m[12 + k]}; };
    const F32X4 c[3] = {column(0), column(1), column(2)};
    const F32X4 cw = column(3);
    static const float kClip[6][3] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    for (int i = 0; i < 6; ++i)
    {
        F32X4 p = cw;
        for (int k = 0; k < 3; ++k)
        {
            const float f = kClip[i][k];
            p.x += f * c[k].x;
            p.y += f * c[k].y;
            p.z += f * c[k].z;
            p.w += f * c[k].w;
        }
        // The epsilon keeps a plane without a normal (a far plane at infinity) finite: it then
        // keeps everything, its d being positive.
        const float s = 1.0f / (std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) + 1.1920929e-7f);
        planes[i] = F32X4{p.x * s, p.y * s, p.z * s, p.w * s};
    }
}

bool IsBoxInFrustum(const F32X4 (&planes)[6], const F32X3& boxMin, const F32X3& boxMax)
{
    // The near plane (0) is not tested: a box between the eye and the near plane counts as seen.
    for (int i = 1; i < 6; ++i)
    {
        const F32X4& p = planes[i];
        const float x = p.x > 0.0f ? boxMax.x : boxMin.x;
        const float y = p.y > 0.0f ? boxMax.y : boxMin.y;
        const float z = p.z > 0.0f ? boxMax.z : boxMin.z;
        // Written so that a NaN anywhere makes the box outside.
        if (!(p.x * x + p.y * y + p.z * z >= -p.w))
            return false;
    }
    return true;
}

bool IntersectRayAABB(float& distance, const F32X3& origin, const F32X3& direction, const F32X3& boxMin,
                      const F32X3& boxMax)
{
    const float o[3] = {origin.x, origin.y, origin.z};
    const float d[3] = {direction.x, direction.y, direction.z};
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)
        return false; // no direction, no ray
    float entry = -INFINITY, exit = INFINITY;
    for (int i = 0; i < 3; ++i)
    {
        if (d[i] == 0.0f)
        {
            // Parallel to the slab: 0 x infinity would make the interval NaN.
            if (o[i] < lo[i] || o[i] > hi[i])
                return false;
            continue;
        }
        const float r = 1.0f / d[i];
        float t0 = (lo[i] - o[i]) * r, t1 = (hi[i] - o[i]) * r;
        if (t0 > t1)
            std::swap(t0, t1);
        entry = std::max(entry, t0);
        exit = std::min(exit, t1);
    }
    // A box behind the origin overlaps the line, not the ray: picking would hit what lies behind.
    if (entry > exit || exit < 0.0f)
        return false;
    distance = entry;
    return true;
}
