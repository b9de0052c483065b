// Noise nodes: the clock driven by a time base, the octave sum with its clamping and
// normalisation, pausing, the `Link` list and the children's cursors.
#include "engine/nodes/value/Noise.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Noise.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Holds the one time base that the noise nodes of these tests follow. A test moves the clock by
// calling Step on it, so the time at which a value is sampled is exact, and the value is then
// compared with the same octave sum computed beside the node.
class NoiseNodeTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        m_ExpectMade = true;
        StartNodeTest({u"Time", u"Noise:F32", u"Noise:F32x2", u"Noise:F32x3", u"F32x3"});
        RegisterNodeType(u"CursorProbe", u"", &MakeCursorProbe, false);
        m_Time = MakeSystemTime();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // m_Time without checking it.
        ASSERT_NE(m_Time, nullptr);
    }

    /// The unclamped octave sum the node's parameters give at its clock.
    static F32X3 RawSum(CNoiseF32x3* node)
    {
        F32X3 raw{};
        // The count is capped at 8 while still unsigned. A count of 4000000000 cast straight to
        // int32_t would arrive as -294967296, not as a large number.
        SumGradientNoiseOctaves3(raw, node->GetClock(), node->FrequencyProperty().Get(),
                                 node->LacunarityProperty().Get(), node->PersistenceProperty().Get(),
                                 static_cast<int32_t>(std::min(node->OctaveCountProperty().Get(), 8u)),
                                 static_cast<int32_t>(node->SeedProperty().Get()));
        return raw;
    }

    // Null until SetUp has run; the fixture borrows the node and does not delete it.
    CTime* m_Time = nullptr;
};

TEST_F(NoiseNodeTest, NoiseHasItsPropertiesWithTheirDefaults)
{
    CNoiseF32x2* node = Make<CNoiseF32x2>(u"Noise:F32x2", u"N");
    const char16_t* const names[] = {u"Value",          u"Time",           u"Link",
                                     u"NoiseSeed",      u"NoiseOctaveCount", u"NoiseFrecuency",
                                     u"NoiseLacunarity", u"NoisePersistence", u"NoiseNormalized"};
    // Counts back from the end, so the check does not depend on how many properties the base class
    // adds: with 15 in all, the nine would start at index 6.
    const size_t first = node->GetPropertyCount() - 9;
    for (size_t i = 0; i < 9; ++i)
    {
        CProperty* property = node->GetPropertyAt(first + i).As<CProperty>();
        EXPECT_EQ(std::u16string(property->GetName()), names[i]);
        EXPECT_TRUE(property->HasFlags(PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved));
    }
    EXPECT_EQ(node->SeedProperty().Get(), 0u);
    EXPECT_EQ(node->OctaveCountProperty().Get(), 4u);
    EXPECT_EQ(node->OctaveCountProperty().GetMinimum(), 1u);
    EXPECT_EQ(node->OctaveCountProperty().GetMaximum(), 8u);
    EXPECT_EQ(node->FrequencyProperty().Get(), 0.5f);
    EXPECT_EQ(node->LacunarityProperty().Get(), 2.0f);
    EXPECT_EQ(node->LacunarityProperty().GetMinimum(), 1.0f);
    EXPECT_EQ(node->PersistenceProperty().Get(), 1.0f);
    EXPECT_FALSE(node->NormalizedProperty().Get());
    // The test assigns no time base, so a new node has to have found the existing Time node by
    // itself.
    EXPECT_EQ(node->TimeProperty().GetTargetNode().Get(), m_Time);
}

TEST_F(NoiseNodeTest, NoiseIsZeroAtClockZero)
{
    CNoiseF32x3* node = Make<CNoiseF32x3>(u"Noise:F32x3", u"N");
    // Forces the read below to compute the noise. Without it the zeros could be just the value the
    // property started with.
    node->ValueProperty().SetDirty(true);
    const F32X3& value = node->ValueProperty().Get();
    EXPECT_EQ(value.x, 0.0f);
    EXPECT_EQ(value.y, 0.0f);
    EXPECT_EQ(value.z, 0.0f);
}

TEST_F(NoiseNodeTest, NoiseFollowsTheOctaveSumClampedToPlusMinusOne)
{
    CNoiseF32x3* node = Make<CNoiseF32x3>(u"Noise:F32x3", u"N");
    // With the default persistence of 1 the higher octaves are not damped, so eight of them can
    // add up to more than 1.
    node->OctaveCountProperty().Set(8u);
    node->SeedProperty().Set(77u);
    bool clamped = false;
    for (int frame = 0; frame < 200; ++frame)
    {
        // 0.125 is a power of two, so the clock adds up without rounding: after 200 steps it
        // stands at exactly 25.
        m_Time->Step(0.125);
        EXPECT_DOUBLE_EQ(node->GetClock(), 0.125 * (frame + 1));
        const F32X3 raw = RawSum(node);
        const F32X3& value = node->ValueProperty().Get();
        const float rawParts[3] = {raw.x, raw.y, raw.z};
        const float valueParts[3] = {value.x, value.y, value.z};
        for (int k = 0; k < 3; ++k)
        {
            // An exact comparison is possible because the expected sum uses the node's own clock
            // and parameters.
            EXPECT_EQ(valueParts[k], std::clamp(rawParts[k], -1.0f, 1.0f)) << frame << " " << k;
            clamped = clamped || std::fabs(rawParts[k]) > 1.0f;
        }
    }
    EXPECT_TRUE(clamped) << "no sum left [-1, 1]; the clamp was not exercised";
    // The three components are separate signals.
    const F32X3& value = node->ValueProperty().Get();
    EXPECT_FALSE(value.x == value.y && value.y == value.z);
}

TEST_F(NoiseNodeTest, NormalizedNoiseMapsTheClampedRangeOntoZeroToOne)
{
    CNoiseF32* node = Make<CNoiseF32>(u"Noise:F32", u"N");
    node->NormalizedProperty().SetBool(true);
    // A huge persistence drives almost every sum beyond the clamp.
    node->PersistenceProperty().Set(1000.0f);
    bool sawZero = false;
    bool sawOne = false;
    for (int frame = 0; frame < 100; ++frame)
    {
        m_Time->Step(0.3);
        float raw = 0.0f;
        // The literals 0.5, 2.0, 4 and 0 repeat the default frequency, lacunarity, octave count
        // and seed. If a default changes, this call has to change with it.
        SumGradientNoiseOctaves1(raw, node->GetClock(), 0.5, 2.0, 1000.0, 4, 0);
        const float value = node->ValueProperty().Get();
        // The clamp comes before the mapping: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1. A sum
        // of 40 is first cut to 1 and so reads exactly 1, which the checks for 0 and 1 rely on.
        EXPECT_EQ(value, std::clamp(raw, -1.0f, 1.0f) * 0.5f + 0.5f) << frame;
        sawZero = sawZero || value == 0.0f;
        sawOne = sawOne || value == 1.0f;
    }
    EXPECT_TRUE(sawZero);
    EXPECT_TRUE(sawOne);
}

TEST_F(NoiseNodeTest, NoiseOctaveCountFromAFileIsBounded)
{
    CNoiseF32* bounded = Make<CNoiseF32>(u"Noise:F32", u"Huge");
    CNoiseF32* eight = Make<CNoiseF32>(u"Noise:F32", u"Eight");
    // Far above the maximum of 8. The node has to give the result of eight octaves and not try to
    // sum four billion.
    bounded->OctaveCountProperty().Set(4000000000u);
    eight->OctaveCountProperty().Set(8u);
    // At the default persistence of 1 both sums could end at the same clamp bound and be equal
    // whatever their octave counts; halving the amplitudes makes that less likely.
    for (CNoiseF32* node : {bounded, eight})
        node->PersistenceProperty().Set(0.5f);
    m_Time->Step(0.7);
    EXPECT_EQ(bounded->ValueProperty().Get(), eight->ValueProperty().Get());
    // Two nodes that both failed to compute would also be equal, so the shared value must not be
    // zero.
    EXPECT_NE(eight->ValueProperty().Get(), 0.0f);
}

TEST_F(NoiseNodeTest, NoiseWithANaNParameterReadsZero)
{
    CNoiseF32* node = Make<CNoiseF32>(u"Noise:F32", u"N");
    // A NaN compares false with both bounds, so clamping by comparison alone would let it through.
    // The node is expected to answer 0 instead.
    node->PersistenceProperty().Set(std::nanf(""));
    m_Time->Step(0.7);
    EXPECT_EQ(node->ValueProperty().Get(), 0.0f);
}

TEST_F(NoiseNodeTest, PausedNoiseKeepsItsClockAndValue)
{
    CNoiseF32* node = Make<CNoiseF32>(u"Noise:F32", u"N");
    m_Time->Step(0.4);
    const float before = node->ValueProperty().Get();
    node->SetState(kStatePaused);
    for (int frame = 0; frame < 5; ++frame)
    {
        m_Time->Step(0.4);
        EXPECT_EQ(node->ValueProperty().Get(), before);
    }
    // The five paused steps, 2.0 in all, are lost to the node and not made up later: after the
    // next step its clock reads 0.8, although the time base has moved by 2.8.
    EXPECT_DOUBLE_EQ(node->GetClock(), 0.4);
    node->SetState(kStateEnabled);
    m_Time->Step(0.4);
    EXPECT_DOUBLE_EQ(node->GetClock(), 0.8);
}

TEST_F(NoiseNodeTest, NoiseWritesEveryStepIntoItsLinkTargets)
{
    CNoiseF32x3* node = Make<CNoiseF32x3>(u"Noise:F32x3", u"N");
    CF32x3* target = Make<CF32x3>(u"F32x3", u"Target");
    // The first path leads to no node. It must not keep the second link from being written.
    const char16_t* const links[] = {u"/Missing.Value", u"/Target.Value"};
    node->LinkProperty().SetLinkTexts(links, 2);
    for (int frame = 0; frame < 3; ++frame)
    {
        m_Time->Step(0.3);
        // Checked before anything reads Value: a node with links computes during the step itself,
        // because its targets need the number then.
        EXPECT_FALSE(node->ValueProperty().IsDirty());
        F32X3 expected = RawSum(node);
        expected.x = std::clamp(expected.x, -1.0f, 1.0f);
        expected.y = std::clamp(expected.y, -1.0f, 1.0f);
        expected.z = std::clamp(expected.z, -1.0f, 1.0f);
        const F32X3& got = target->ValueProperty().Get();
        EXPECT_EQ(got.x, expected.x);
        EXPECT_EQ(got.y, expected.y);
        EXPECT_EQ(got.z, expected.z);
    }
}

TEST_F(NoiseNodeTest, NoiseDrivesChildCursorsOnlyWhenItsValueIsSetFromOutside)
{
    CNoiseF32* node = Make<CNoiseF32>(u"Noise:F32", u"N");
    CCursorProbe* probe = Make<CCursorProbe>(u"CursorProbe", u"Probe", node);
    for (int frame = 0; frame < 3; ++frame)
    {
        m_Time->Step(0.3);
        // Reading makes the node compute a new value, and a value computed this way is not pushed
        // into the probe's cursor.
        node->ValueProperty().Get();
    }
    EXPECT_TRUE(probe->seen.empty());
    // Taken after the steps, so that the difference found below comes from the Set call alone.
    const uint64_t stamp = node->GetTouchStamp();
    node->ValueProperty().Set(0.25f);
    EXPECT_EQ(probe->seen, std::vector<float>{0.25f});
    EXPECT_NE(node->GetTouchStamp(), stamp);
}

} // namespace
