/*
 * Reshapes a cursor by a timing curve, and also holds a spline segment and a matrix split.
 * ApplyTimingCurve clamps the cursor, divides it by the last key time, lets EvaluateCurve pick the
 * formula and scales the result back to key time. The easing functions divide by d, so it must not
 * be 0, and their in-out forms join two halves at 0.5. EvalCatmullRom and DecomposeTransform stand
 * apart from the curves.
 */
#include "engine/nodes/animation/Easing.h"

#include <algorithm>
#include <cmath>

const char16_t* const g_TimingModeOptions[35] = {
    u"Linear",     u"SmoothStep", u"Exponential", u"Logarithmic", u"SineIn",      u"SineOut",   u"SineInOut",
    u"QuadIn",     u"QuadOut",    u"QuadInOut",   u"CubicIn",     u"CubicOut",    u"CubicInOut", u"QuartIn",
    u"QuartOut",   u"QuartInOut", u"QuintIn",     u"QuintOut",    u"QuintInOut",  u"ExpoIn",     u"ExpoOut",
    u"ExpoInOut",  u"CircIn",     u"CircOut",     u"CircInOut",   u"BounceIn",    u"BounceOut",  u"BounceInOut",
    u"BackIn",     u"BackOut",    u"BackInOut",   u"ElasticIn",   u"ElasticOut",  u"ElasticInOut", nullptr};

namespace
{
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

float Pow2(float x)
{
    return std::pow(2.0f, x);
}

// The curve value e for a position m on a curve of length d (modes 1 to 33); other modes give m.
float EvaluateCurve(uint32_t mode, float m, float d)
{
    // As m goes from 0 to d, u runs from 0 to 1 and v from 0 to 2, so that the halves of an in-out
    // curve split at v = 1.
    const float u = m / d;
    const float v = 2.0f * m / d;
    switch (mode)
    {
    case kTimingSmoothStep:
        return (3.0f - 2.0f * m) * m * m;
    case kTimingExponential:
        // The length sets the exponent: m = 0.5 gives 0.25 for d = 1 and 0.125 for d = 2.
        return std::pow(m, d + 1.0f);
    case kTimingLogarithmic:
        return 1.0f - std::pow(1.0f - m, d + 1.0f);
    case kTimingSineIn:
        return 1.0f - std::cos(u * kHalfPi);
    case kTimingSineOut:
        return std::sin(u * kHalfPi);
    case kTimingSineInOut:
        return (std::cos(m * kPi / d) - 1.0f) * -0.5f;
    case kTimingQuadIn:
        return u * u;
    case kTimingQuadOut:
        return (2.0f - u) * u;
    case kTimingQuadInOut:
        return EaseQuadInOut(m, d);
    case kTimingCubicIn:
        return u * u * u;
    case kTimingCubicOut:
    {
        const float w = u - 1.0f;
        return w * w * w + 1.0f;
    }
    case kTimingCubicInOut:
        return EaseCubicInOut(m, d);
    case kTimingQuartIn:
        return u * u * u * u;
    case kTimingQuartOut:
    {
        const float w = u - 1.0f;
        return 1.0f - w * w * w * w;
    }
    case kTimingQuartInOut:
        return EaseQuartInOut(m, d);
    case kTimingQuintIn:
        return u * u * u * u * u;
    case kTimingQuintOut:
    {
        const float w = u - 1.0f;
        return w * w * w * w * w + 1.0f;
    }
    case kTimingQuintInOut:
        return EaseQuintInOut(m, d);
    case kTimingExpoIn:
        return EaseExpoIn(m, d);
    case kTimingExpoOut:
        return EaseExpoOut(m, d);
    case kTimingExpoInOut:
        return EaseExpoInOut(m, d);
    case kTimingCircIn:
        return 1.0f - std::sqrt(1.0f - u * u);
    case kTimingCircOut:
    {
        const float w = u - 1.0f;
        return std::sqrt(1.0f - w * w);
    }
    case kTimingCircInOut:
    {
        if (v < 1.0f)
            return (std::sqrt(1.0f - v * v) - 1.0f) * -0.5f;
        const float w = v - 2.0f;
        return (std::sqrt(1.0f - w * w) + 1.0f) * 0.5f;
    }
    case kTimingBounceIn:
        return 1.0f - EaseBounceOut(d - m, d);
    case kTimingBounceOut:
        return EaseBounceOut(m, d);
    case kTimingBounceInOut:
        // Each half holds a complete bounce at half height, mirrored in the first: at m = d / 4
        // the bounce value is 0.765625 and the result (1 - 0.765625) * 0.5 = 0.1171875.
        if (m < d * 0.5f)
            return (1.0f - EaseBounceOut(d - 2.0f * m, d)) * 0.5f;
        return (EaseBounceOut(2.0f * m - d, d) + 1.0f) * 0.5f;
    case kTimingBackIn:
        // Dips below 0 before rising: u = 0.5 gives (1.35079 - 1.70158) * 0.25, about -0.088.
        return (u * 2.70158f - 1.70158f) * u * u;
    case kTimingBackOut:
    {
        const float w = u - 1.0f;
        return (w * 2.70158f + 1.70158f) * w * w + 1.0f;
    }
    case kTimingBackInOut:
        return EaseBackInOut(m, d);
    case kTimingElasticIn:
        return EaseElasticIn(m, d);
    case kTimingElasticOut:
        return EaseElasticOut(m, d);
    case kTimingElasticInOut:
        return EaseElasticInOut(m, d);
    default:
        return m;
    }
}
} // namespace

float ApplyTimingCurve(float cursor, float firstTime, float lastTime, uint32_t mode, float factor)
{
    // The maximum first, so that a first time above the last one yields the last time.
    const float c = std::min(std::max(cursor, firstTime), lastTime);
    // The division below cannot take a last time of 0, so the other curves return the clamped
    // cursor in that case.
    if (mode == kTimingLinear || lastTime == 0.0f)
    {
        // Factor 1 must leave here, since taking the fraction would turn a cursor of 1 into 0 and
        // jump from the end to the start.
        if (mode != kTimingLinear || factor == 1.0f)
            return c;
        // The repeat: the key sequence runs `factor` times over the cursor range.
        const float product = c * factor;
        // With factor 2, a cursor of 0.75 gives 1.5 and so 0.5.
        return product - std::trunc(product);
    }
    // Scaled by lastTime alone: cursor 1 of 4 with QuadIn and factor 1 gives 0.25, then 0.0625,
    // then 0.25 in key time.
    const float m = (1.0f / lastTime) * c;
    // The result is not clamped again, so the back and elastic curves can return times outside the
    // key range.
    return EvaluateCurve(mode, m, factor) * lastTime;
}

float EaseQuadInOut(float t, float d)
{
    const float v = t * (2.0f / d);
    if (v < 1.0f)
        return v * v * 0.5f;
    return 0.5f - (t / d - 0.5f) * (v - 3.0f);
}

float EaseCubicInOut(float t, float d)
{
    const float v = t * (2.0f / d);
    if (v < 1.0f)
        return v * v * v * 0.5f;
    const float w = v - 2.0f;
    return w * w * w * 0.5f + 1.0f;
}

float EaseQuartInOut(float t, float d)
{
    const float v = t * (2.0f / d);
    if (v < 1.0f)
        return v * v * v * v * 0.5f;
    // w runs from -1 to 0. An even power loses its sign, so it is subtracted here, where the cubic
    // and quintic forms add theirs.
    const float w = v - 2.0f;
    return (2.0f - w * w * w * w) * 0.5f;
}

float EaseQuintInOut(float t, float d)
{
    const float v = t * (2.0f / d);
    if (v < 1.0f)
        return v * v * v * v * v * 0.5f;
    const float w = v - 2.0f;
    return w * w * w * w * w * 0.5f + 1.0f;
}

float EaseExpoIn(float t, float d)
{
    // The formula alone would start at 2 to the power -10, about 0.001, and not at 0.
    if (t == 0.0f)
        return 0.0f;
    return Pow2((t / d - 1.0f) * 10.0f);
}

float EaseExpoOut(float t, float d)
{
    if (t == d)
        return 1.0f;
    return 1.0f - Pow2(t * -10.0f / d);
}

float EaseExpoInOut(float t, float d)
{
    if (t == 0.0f)
        return 0.0f;
    if (t == d)
        return 1.0f;
    const float v = t * (2.0f / d);
    if (v < 1.0f)
        return Pow2((v - 1.0f) * 10.0f) * 0.5f;
    return (2.0f - Pow2((v - 1.0f) * -10.0f)) * 0.5f;
}

float EaseBounceOut(float t, float d)
{
    const float w = t / d;
    // Four parabolas of the same curvature that meet at 1; the first starts at 0 and the later
    // three dip to 0.75, 0.9375 and 0.984375.
    if (w < 0.36363637f)
        return 7.5625f * w * w;
    if (w < 0.72727275f)
    {
        const float a = w - 0.54545456f;
        return 7.5625f * a * a + 0.75f;
    }
    if (static_cast<double>(w) < 0.9090909090909091)
    {
        const float a = w - 0.8181818f;
        return 7.5625f * a * a + 0.9375f;
    }
    const float a = w - 0.95454544f;
    return 7.5625f * a * a + 0.984375f;
}

float EaseBackInOut(float t, float d)
{
    const float v = t * (2.0f / d);
    if (v < 1.0f)
        return (v * 1.7974547f - 1.2974547f) * v * v;
    const float w = v - 2.0f;
    return (w * 1.7974547f + 1.2974547f) * w * w + 1.0f;
}

float EaseElasticIn(float t, float d)
{
    if (t == 0.0f)
        return 0.0f;
    const float w = t / d;
    if (w == 1.0f)
        return 1.0f;
    const float p = d * 0.3f;
    // A quarter of the period p, which puts the sine at -1 when w is 1, so that the wave runs into
    // the end value 1 without a jump.
    const float s = p * 0.25f;
    const float w1 = w - 1.0f;
    return -(Pow2(10.0f * w1) * std::sin((w1 * d - s) * kTwoPi / p));
}

float EaseElasticOut(float t, float d)
{
    if (t == 0.0f)
        return 0.0f;
    const float w = t / d;
    // The wave has not quite died out at the end (about 1.0005), so the exact 1 is returned.
    if (w == 1.0f)
        return 1.0f;
    const float p = d * 0.3f;
    const float s = p * 0.25f;
    return Pow2(-10.0f * w) * std::sin((w * d - s) * kTwoPi / p) + 1.0f;
}

float EaseElasticInOut(float t, float d)
{
    if (t == 0.0f)
        return 0.0f;
    const float v = t * (2.0f / d);
    if (v == 2.0f)
        return 1.0f;
    const float p = d * 0.45000002f;
    const float s = p * 0.25f;
    const float v1 = v - 1.0f;
    // Both halves share this phase; at v = 1 the sine is -1 and either formula gives 0.5.
    const float a = (v1 * d - s) * kTwoPi * (1.0f / p);
    if (v < 1.0f)
        return -0.5f * Pow2(10.0f * v1) * std::sin(a);
    return Pow2(-10.0f * v1) * std::sin(a) * 0.5f + 1.0f;
}

// Passes through p1 and p2 but can swing beyond them: points 0, 1, 1, 0 give 1.125 at t = 0.5.
void EvalCatmullRom(float p0, float p1, float p2, float p3, float t, float* out)
{
    *out = p1 + 0.5f * t *
                    ((p2 - p0) + t * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) + t * (3.0f * p1 - p0 - 3.0f * p2 + p3)));
}

// Each component is finished before the next is read, so out may be one of the four points.
void EvalCatmullRom3(const F32X3& p0, const F32X3& p1, const F32X3& p2, const F32X3& p3, float t, F32X3* out)
{
    EvalCatmullRom(p0.x, p1.x, p2.x, p3.x, t, &out->x);
    EvalCatmullRom(p0.y, p1.y, p2.y, p3.y, t, &out->y);
    EvalCatmullRom(p0.z, p1.z, p2.z, p3.z, t, &out->z);
}

void DecomposeTransform(const float* matrix, F32X3* position, F32X4* rotation, F32X3* scale)
{
    *position = F32X3{matrix[12], matrix[13], matrix[14]};
    float r[3][3];
    float lengths[3];
    for (int row = 0; row < 3; ++row)
    {
        const float* m = matrix + row * 4;
        lengths[row] = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        const float inverse = lengths[row] == 0.0f ? 0.0f : 1.0f / lengths[row];
        for (int col = 0; col < 3; ++col)
            r[row][col] = m[col] * inverse;
    }
    *scale = F32X3{lengths[0], lengths[1], lengths[2]};

    float t;
    float q[4];
    // Each branch builds the quaternion from a different component, chosen by the diagonal so that
    // for a pure rotation t is at least 1 and the division by its root below stays accurate.
    if (r[2][2] >= 0.0f)
    {
        if (r[0][0] >= -r[1][1])
        {
            t = 1.0f + r[0][0] + r[1][1] + r[2][2];
            q[0] = r[1][2] - r[2][1];
            q[1] = r[2][0] - r[0][2];
            q[2] = r[0][1] - r[1][0];
            q[3] = t;
        }
        else
        {
            t = 1.0f - r[0][0] - r[1][1] + r[2][2];
            q[0] = r[2][0] + r[0][2];
            q[1] = r[2][1] + r[1][2];
            q[2] = t;
            q[3] = r[0][1] - r[1][0];
        }
    }
    else if (r[1][1] < r[0][0])
    {
        t = 1.0f + r[0][0] - r[1][1] - r[2][2];
        q[0] = t;
        q[1] = r[1][0] + r[0][1];
        q[2] = r[2][0] + r[0][2];
        q[3] = r[1][2] - r[2][1];
    }
    else
    {
        t = 1.0f - r[0][0] + r[1][1] - r[2][2];
        q[0] = r[1][0] + r[0][1];
        q[1] = t;
        q[2] = r[2][1] + r[1][2];
        q[3] = r[2][0] - r[0][2];
    }
    // A degenerate matrix (zero rows) can leave t at or below 0: no rotation can be read from it,
    // so the identity rotation stands in rather than a division by zero.
    if (!(t > 0.0f))
    {
        *rotation = F32X4{0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    // For a pure rotation t is four times the square of the chosen component: a quarter turn about
    // z has t = 2 and q = (0, 0, 2, 2), which k = 0.3536 scales to 0.7071 each.
    const float k = 0.5f / std::sqrt(t);
    for (float& value : q)
        value *= k;
    // Rows that are not at right angles give a q that is not of length 1, so it is normalised once
    // more.
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(length > 0.0f))
    {
        *rotation = F32X4{0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    *rotation = F32X4{q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}
