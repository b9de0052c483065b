// Timing curves, easing equations, the Catmull-Rom segment and the matrix split.
#include "engine/nodes/animation/Easing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
// One row per timing mode: its number, its option name and what the curve is expected to do.
struct SCurveCase
{
    uint32_t mode;
    const char16_t* text;
    float half; // the value at the middle of keys 0 to 1 with factor 1
    // False for curves that swing back or leave the range 0 to 1 on the way; the test for steady
    // growth skips those.
    bool monotonic;
};

// Rows stand in mode order. The In and Out forms of a curve mirror each other, so their midpoints
// add up to 1, as with QuadIn 0.25 and QuadOut 0.75, or BackIn -0.0876975 and BackOut 1.0876975.
// The InOut forms meet at 0.5.
const SCurveCase g_Curves[] = {
    {0, u"Linear", 0.5f, true},          {1, u"SmoothStep", 0.5f, true},      {2, u"Exponential", 0.25f, true},
    {3, u"Logarithmic", 0.75f, true},    {4, u"SineIn", 0.29289322f, true},    {5, u"SineOut", 0.70710678f, true},
    {6, u"SineInOut", 0.5f, true},       {7, u"QuadIn", 0.25f, true},         {8, u"QuadOut", 0.75f, true},
    {9, u"QuadInOut", 0.5f, true},       {10, u"CubicIn", 0.125f, true},      {11, u"CubicOut", 0.875f, true},
    {12, u"CubicInOut", 0.5f, true},     {13, u"QuartIn", 0.0625f, true},     {14, u"QuartOut", 0.9375f, true},
    {15, u"QuartInOut", 0.5f, true},     {16, u"QuintIn", 0.03125f, true},    {17, u"QuintOut", 0.96875f, true},
    {18, u"QuintInOut", 0.5f, true},     {19, u"ExpoIn", 0.03125f, true},     {20, u"ExpoOut", 0.96875f, true},
    {21, u"ExpoInOut", 0.5f, true},      {22, u"CircIn", 0.13397460f, true},  {23, u"CircOut", 0.86602540f, true},
    {24, u"CircInOut", 0.5f, true},      {25, u"BounceIn", 0.234375f, false}, {26, u"BounceOut", 0.765625f, false},
    {27, u"BounceInOut", 0.5f, false},   {28, u"BackIn", -0.0876975f, false}, {29, u"BackOut", 1.0876975f, false},
    {30, u"BackInOut", 0.5f, false},     {31, u"ElasticIn", -0.015625f, false},
    {32, u"ElasticOut", 1.015625f, false}, {33, u"ElasticInOut", 0.5f, false},
};

// Compares the characters, where comparing the pointers would only compare addresses. Both texts
// must be non-null and end in a zero.
bool SameText(const char16_t* a, const char16_t* b)
{
    return std::u16string_view(a) == std::u16string_view(b);
}
} // namespace

TEST(EasingTest, TimingModeTableNamesEveryCurveInOrder)
{
    // Checked first and fatally, because the lines below index the option table by these rows and
    // by the count.
    ASSERT_EQ(sizeof(g_Curves) / sizeof(g_Curves[0]), size_t{kTimingModeCount});
    for (const SCurveCase& c : g_Curves)
        EXPECT_TRUE(SameText(g_TimingModeOptions[c.mode], c.text)) << c.mode;
    // The option table holds one entry more than there are modes: a null that ends the list.
    EXPECT_EQ(g_TimingModeOptions[kTimingModeCount], nullptr);
}

TEST(EasingTest, EveryCurveRunsFromZeroToOneThroughItsMidpoint)
{
    for (const SCurveCase& c : g_Curves)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        // The arguments are the cursor, the first and last key times, the mode and the factor.
        // With factor 1 each curve, linear included, ends on 1 rather than wrapping back to 0.
        EXPECT_NEAR(ApplyTimingCurve(0.0f, 0.0f, 1.0f, c.mode, 1.0f), 0.0f, 1e-6f);
        EXPECT_NEAR(ApplyTimingCurve(1.0f, 0.0f, 1.0f, c.mode, 1.0f), 1.0f, 1e-6f);
        EXPECT_NEAR(ApplyTimingCurve(0.5f, 0.0f, 1.0f, c.mode, 1.0f), c.half, 1e-5f);
        // In key-time units: the curve scales with the last key time.
        EXPECT_NEAR(ApplyTimingCurve(1.0f, 0.0f, 2.0f, c.mode, 1.0f), 2.0f * c.half, 2e-5f);
    }
}

TEST(EasingTest, CurvesWithoutOvershootNeverGoBack)
{
    for (const SCurveCase& c : g_Curves)
    {
        if (!c.monotonic)
            continue;
        float previous = ApplyTimingCurve(0.0f, 0.0f, 1.0f, c.mode, 1.0f);
        // Samples the curve at 200 even steps and compares each value with the one before; the
        // slack of 1e-6 covers float rounding on flat stretches.
        for (int k = 1; k <= 200; ++k)
        {
            const float value = ApplyTimingCurve(k / 200.0f, 0.0f, 1.0f, c.mode, 1.0f);
            EXPECT_GE(value, previous - 1e-6f) << "mode " << c.mode << " at " << k;
            previous = value;
        }
    }
}

TEST(EasingTest, LinearClampsAndRepeatsByItsFactor)
{
    // Outside the key range the cursor is clamped: -0.5 becomes 0 and 2 becomes 1.
    EXPECT_EQ(ApplyTimingCurve(-0.5f, 0.0f, 1.0f, kTimingLinear, 1.0f), 0.0f);
    EXPECT_EQ(ApplyTimingCurve(2.0f, 0.0f, 1.0f, kTimingLinear, 1.0f), 1.0f);
    // The factor multiplies and the whole part is dropped: 0.5 * 3 = 1.5 leaves 0.5.
    EXPECT_FLOAT_EQ(ApplyTimingCurve(0.5f, 0.0f, 1.0f, kTimingLinear, 3.0f), 0.5f);
    // 1 * 3 = 3 has no fractional part, so the end of a repeated curve lands on 0, not on 1.
    EXPECT_EQ(ApplyTimingCurve(1.0f, 0.0f, 1.0f, kTimingLinear, 3.0f), 0.0f);
    // The fractional part follows the sign of the product.
    EXPECT_FLOAT_EQ(ApplyTimingCurve(-0.5f, -1.0f, 1.0f, kTimingLinear, 3.0f), -0.5f);
    // A first time above the last yields the last time.
    EXPECT_EQ(ApplyTimingCurve(0.5f, 2.0f, 1.0f, kTimingLinear, 1.0f), 1.0f);
}

TEST(EasingTest, LastKeyTimeZeroGivesTheClampedCursorForEveryCurve)
{
    // The cursor 0.7 is clamped to the range -1 to 0, which gives 0. A ratio to a last key time of
    // 0 would be 0 / 0, so the clamped cursor has to come back as it is. Linear, mode 0, is left
    // out of the loop.
    for (uint32_t mode = 1; mode < kTimingModeCount; ++mode)
        EXPECT_EQ(ApplyTimingCurve(0.7f, -1.0f, 0.0f, mode, 2.0f), 0.0f) << mode;
}

TEST(EasingTest, FactorStretchesTheCurveExceptSmoothStep)
{
    // Factor 2 doubles the length of the curve: 1 / 2 = 0.5, and 0.5 squared is 0.25.
    EXPECT_FLOAT_EQ(ApplyTimingCurve(1.0f, 0.0f, 1.0f, kTimingQuadIn, 2.0f), 0.25f);
    // The expected value is (3 - 2x) * x * x at x = 0.3, which is 2.4 * 0.09 = 0.216 whatever the
    // factor.
    for (float factor : {0.5f, 1.0f, 4.0f})
        EXPECT_FLOAT_EQ(ApplyTimingCurve(0.3f, 0.0f, 1.0f, kTimingSmoothStep, factor), (3.0f - 0.6f) * 0.09f);
    EXPECT_FLOAT_EQ(ApplyTimingCurve(0.3f, 0.0f, 1.0f, kTimingExponential, 1.0f), 0.09f);
    EXPECT_FLOAT_EQ(ApplyTimingCurve(0.3f, 0.0f, 1.0f, kTimingLogarithmic, 1.0f), 1.0f - 0.49f);
    // The factor also reaches this curve: at 0.5 the table of curves lists 0.25 for factor 1, and
    // factor 2 gives 0.125.
    EXPECT_FLOAT_EQ(ApplyTimingCurve(0.5f, 0.0f, 1.0f, kTimingExponential, 2.0f), 0.125f);
}

TEST(EasingTest, ModeOutsideTheTableActsAsPlainLinear)
{
    // 34 is the first number past the table. Linear mode with factor 5 would wrap 1.5 to 0.5, so a
    // result of 0.3 shows that the factor is ignored here.
    EXPECT_FLOAT_EQ(ApplyTimingCurve(0.3f, 0.0f, 1.0f, 34, 5.0f), 0.3f);
    // Clamping still holds for an unknown mode: 3 is cut to the last key time, 2.
    EXPECT_FLOAT_EQ(ApplyTimingCurve(3.0f, 0.0f, 2.0f, 1000, 5.0f), 2.0f);
}

TEST(EasingTest, ExponentialAndElasticEndsAreExact)
{
    // A bare power curve 2^(10(t - 1)) is still about 0.001 at t = 0, so the ends are compared
    // exactly and not within a tolerance.
    EXPECT_EQ(EaseExpoIn(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(EaseExpoOut(1.0f, 1.0f), 1.0f);
    EXPECT_EQ(EaseExpoInOut(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(EaseExpoInOut(1.0f, 1.0f), 1.0f);
    EXPECT_EQ(EaseElasticIn(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(EaseElasticIn(1.0f, 1.0f), 1.0f);
    EXPECT_EQ(EaseElasticOut(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(EaseElasticOut(1.0f, 1.0f), 1.0f);
    EXPECT_EQ(EaseElasticInOut(0.0f, 1.0f), 0.0f);
    EXPECT_EQ(EaseElasticInOut(1.0f, 1.0f), 1.0f);
}

TEST(EasingTest, BounceOutArcs)
{
    EXPECT_NEAR(EaseBounceOut(1.0f, 1.0f), 1.0f, 1e-6f);
    // The first arc is a plain parabola that reaches up to 1 / 2.75, about 0.364, so 0.2 lies
    // inside it and gives 0.3025.
    EXPECT_FLOAT_EQ(EaseBounceOut(0.2f, 1.0f), 7.5625f * 0.04f);
    // Third arc up to 2.5 / 2.75, then the fourth.
    EXPECT_NEAR(EaseBounceOut(0.9f, 1.0f), 7.5625f * (0.9f - 0.8181818f) * (0.9f - 0.8181818f) + 0.9375f, 1e-6f);
    // The fourth arc is centred on 2.625 / 2.75, about 0.9545, and its lowest value is 0.984375.
    EXPECT_NEAR(EaseBounceOut(0.95f, 1.0f), 7.5625f * (0.95f - 0.95454544f) * (0.95f - 0.95454544f) + 0.984375f, 1e-6f);
}

TEST(EasingTest, CatmullRomPassesThroughItsInnerPoints)
{
    // Starts at a value that no expected result has, so a call that writes nothing would be
    // noticed.
    float out = -1.0f;
    // The curve runs from the second point at parameter 0 to the third at 1; the outer two only
    // shape the tangents.
    EvalCatmullRom(0.0f, 1.0f, 2.0f, 3.0f, 0.0f, &out);
    EXPECT_EQ(out, 1.0f);
    EvalCatmullRom(0.0f, 1.0f, 2.0f, 3.0f, 1.0f, &out);
    EXPECT_EQ(out, 2.0f);
    EvalCatmullRom(0.0f, 1.0f, 2.0f, 3.0f, 0.5f, &out);
    EXPECT_FLOAT_EQ(out, 1.5f);
    // Uneven but symmetric points: with weights -1, 9, 9, -1 over 16, the middle is (9 - 1) / 16 =
    // 0.5.
    EvalCatmullRom(0.0f, 0.0f, 1.0f, 1.0f, 0.5f, &out);
    EXPECT_FLOAT_EQ(out, 0.5f);
    F32X3 v{};
    // Each component is evaluated on its own. Evenly spaced points give the halfway point between
    // (1, 2, 3) and (2, 4, 6).
    EvalCatmullRom3(F32X3{0, 0, 0}, F32X3{1, 2, 3}, F32X3{2, 4, 6}, F32X3{3, 6, 9}, 0.5f, &v);
    EXPECT_FLOAT_EQ(v.x, 1.5f);
    EXPECT_FLOAT_EQ(v.y, 3.0f);
    EXPECT_FLOAT_EQ(v.z, 4.5f);
}

TEST(EasingTest, DecomposeIdentityAndTranslation)
{
    // The matrix is stored row by row for row vectors, so the translation sits in elements 12 to
    // 14.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1};
    F32X3 position{}, scale{};
    F32X4 rotation{};
    DecomposeTransform(m, &position, &rotation, &scale);
    EXPECT_EQ(position.x, 4.0f);
    EXPECT_EQ(position.y, 5.0f);
    EXPECT_EQ(position.z, 6.0f);
    EXPECT_EQ(scale.x, 1.0f);
    EXPECT_EQ(scale.y, 1.0f);
    EXPECT_EQ(scale.z, 1.0f);
    EXPECT_FLOAT_EQ(rotation.x, 0.0f);
    EXPECT_FLOAT_EQ(rotation.y, 0.0f);
    EXPECT_FLOAT_EQ(rotation.z, 0.0f);
    EXPECT_FLOAT_EQ(rotation.w, 1.0f);
}

TEST(EasingTest, DecomposeScaledRotationGivesUnitQuaternion)
{
    // 90 degrees about Z (row vectors: the X axis becomes (0, 1, 0)), scaled 2, 3, 4.
    float m[16] = {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    F32X3 position{}, scale{};
    F32X4 rotation{};
    DecomposeTransform(m, &position, &rotation, &scale);
    // Scale is the length of each row: (0, 2, 0) gives 2, (-3, 0, 0) gives 3 and (0, 0, 4) gives
    // 4. The rotation has to be read from the rows after that length is divided out.
    EXPECT_FLOAT_EQ(scale.x, 2.0f);
    EXPECT_FLOAT_EQ(scale.y, 3.0f);
    EXPECT_FLOAT_EQ(scale.z, 4.0f);
    // A quarter turn has the sine and cosine of 45 degrees, both the root of 0.5, in z and w.
    const float half = std::sqrt(0.5f);
    EXPECT_NEAR(rotation.x, 0.0f, 1e-6f);
    EXPECT_NEAR(rotation.y, 0.0f, 1e-6f);
    // A quaternion and its negative stand for the same rotation, so only the magnitudes are
    // compared.
    EXPECT_NEAR(std::fabs(rotation.z), half, 1e-6f);
    EXPECT_NEAR(std::fabs(rotation.w), half, 1e-6f);
    // 180 degrees about X takes the r22 < 0 branches.
    float flip[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    DecomposeTransform(flip, &position, &rotation, &scale);
    EXPECT_NEAR(std::fabs(rotation.x), 1.0f, 1e-6f);
    // A half turn has w = cos 90 = 0, which needs no sign handling.
    EXPECT_NEAR(rotation.w, 0.0f, 1e-6f);
}

TEST(EasingTest, DecomposeZeroRowGivesZeroScaleAndFiniteRotation)
{
    // The X row has length 0, so dividing by its length would give values that are not numbers.
    float m[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    F32X3 position{}, scale{};
    F32X4 rotation{};
    DecomposeTransform(m, &position, &rotation, &scale);
    EXPECT_EQ(scale.x, 0.0f);
    EXPECT_EQ(scale.y, 1.0f);
    const float length = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                                   rotation.w * rotation.w);
    // This also catches a broken quaternion, because a length that is not a number fails the
    // comparison.
    EXPECT_NEAR(length, 1.0f, 1e-5f);
    // All rows zero: no rotation can be read; the identity stands in.
    float zero[16] = {};
    DecomposeTransform(zero, &position, &rotation, &scale);
    EXPECT_EQ(scale.z, 0.0f);
    EXPECT_EQ(rotation.w, 1.0f);
}
