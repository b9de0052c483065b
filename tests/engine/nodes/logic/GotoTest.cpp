// Goto, cooldown, swizzle and seed nodes: the approach to a target, the charge and drain of a
// cooldown, component copies between properties and seeds from the clock.
#include "engine/nodes/logic/Goto.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "platform/Clock.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Holds a system time node that F32:Goto nodes find without being linked to it. Cooldowns are
// driven by direct calls to Step, and swizzles and seeds by link, value and state changes, so only
// the goto tests use Frame.
class GotoTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        m_ExpectMade = true;
        StartNodeTest({u"Time", u"F32:Goto", u"F32:Cooldown", u"Function:Swizzle", u"Function:Seed", u"F32", u"F32x3",
                       u"F32x4", u"U32"});
        // The probe records each value passed to it as a child cursor, which lets tests see what a
        // parent pushes and how often.
        RegisterNodeType(u"CursorProbe", u"", &MakeCursorProbe, false);
        m_Time = MakeSystemTime();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // with a null time node.
        ASSERT_NE(m_Time, nullptr);
    }
    /// One frame as the engine orders it: the time pass, then the goto pass.
    void Frame(CF32Goto* node, double seconds)
    {
        // The time node must advance first, because Update moves by the time step it finds there;
        // in the other order the node would use the step of the frame before.
        m_Time->Step(seconds);
        node->Update();
    }
    // The index must be below the node's property count; the caller works it out from that count.
    static std::u16string NameAt(CNode* node, size_t index)
    {
        return node->GetPropertyAt(index).As<CProperty>()->GetName();
    }

    // Set by SetUp and never deleted by this fixture.
    CTime* m_Time = nullptr;
};

// ---- F32:Goto -----------------------------------------------------------------------------------

TEST_F(GotoTest, GotoHasItsPropertiesAndAnUnsavedValue)
{
    CF32Goto* node = Make<CF32Goto>(u"F32:Goto", u"G");
    // The node's own four properties stand behind those of its base, so counting back from the end
    // keeps the test independent of how many the base has.
    const size_t first = node->GetPropertyCount() - 4;
    EXPECT_EQ(NameAt(node, first), u"Value");
    EXPECT_EQ(NameAt(node, first + 1), u"Time");
    EXPECT_EQ(NameAt(node, first + 2), u"Target");
    EXPECT_EQ(NameAt(node, first + 3), u"Velocity");
    EXPECT_EQ(node->ValueProperty().GetFlags(), PropertyFlagCopied);
    EXPECT_EQ(node->TargetProperty().Get(), 0.0f);
    EXPECT_EQ(node->VelocityProperty().Get(), 1.0f);
    EXPECT_EQ(node->VelocityProperty().GetMinimum(), 0.0f);
    // No link text was set, so this is the time node the property finds by default.
    EXPECT_EQ(node->TimeProperty().GetTargetNode().Get(), m_Time);
}

TEST_F(GotoTest, GotoStepsTowardsTheTargetWithoutOvershooting)
{
    struct Case
    {
        float start, target, velocity;
        // One value per frame, the first being the value after the first frame; the length also
        // sets how many frames run.
        std::vector<float> expected;
    };
    const Case cases[] = {
        {0.0f, 10.0f, 4.0f, {2.0f, 4.0f, 6.0f, 8.0f, 10.0f, 10.0f, 10.0f}},
        {10.0f, 0.0f, 4.0f, {8.0f, 6.0f, 4.0f, 2.0f, 0.0f, 0.0f}},
        {0.0f, 3.0f, 4.0f, {2.0f, 3.0f, 3.0f}},
        {1.0f, -0.5f, 100.0f, {-0.5f, -0.5f}},
        // Infinitely fast: there at once.
        {0.0f, 5.0f, std::numeric_limits<float>::infinity(), {5.0f}},
    };
    for (const Case& c : cases)
    {
        CF32Goto* node = Make<CF32Goto>(u"F32:Goto", u"G");
        node->ValueProperty().Set(c.start);
        node->TargetProperty().Set(c.target);
        node->VelocityProperty().Set(c.velocity);
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            // A frame moves by velocity times 0.5 s. At 4 per second that is 2: from 0 to 3 the
            // node reaches 2, then has only 1 left and lands on 3 instead of 4. At 100 per second
            // the step of 50 is cut to the 1.5 that remain.
            Frame(node, 0.5);
            EXPECT_FLOAT_EQ(node->ValueProperty().Get(), c.expected[i]) << c.start << " -> " << c.target << " #" << i;
        }
        // Each case makes a node named "G" again, so the old one is removed first.
        node->Destroy();
    }
}

TEST_F(GotoTest, GotoDoesNotMoveWithinTheArrivalDistance)
{
    CF32Goto* node = Make<CF32Goto>(u"F32:Goto", u"G");
    node->ValueProperty().Set(1.0f);
    // The gap is about 0.000005, far less than the 0.5 that one frame at the default velocity
    // could cover. The exact comparison below shows that the value is not snapped to the target
    // either.
    node->TargetProperty().Set(1.000005f);
    Frame(node, 0.5);
    EXPECT_EQ(node->ValueProperty().Get(), 1.0f);
}

TEST_F(GotoTest, GotoStaysStillWhenPausedOrWithoutTimeOrWithAnUnusableSpeed)
{
    CF32Goto* paused = Make<CF32Goto>(u"F32:Goto", u"Paused");
    paused->TargetProperty().Set(10.0f);
    paused->SetState(kStatePaused);

    CF32Goto* timeless = Make<CF32Goto>(u"F32:Goto", u"Timeless");
    timeless->TargetProperty().Set(10.0f);
    // Replaces the default link to the time node with one that leads nowhere, so there is no step
    // to move by.
    timeless->TimeProperty().SetLinkText(u"/Nowhere");

    // From a node file: a negative or NaN speed would run away from the target or poison the value.
    CF32Goto* backwards = Make<CF32Goto>(u"F32:Goto", u"Backwards");
    backwards->TargetProperty().Set(10.0f);
    backwards->VelocityProperty().Set(-4.0f);
    CF32Goto* nan = Make<CF32Goto>(u"F32:Goto", u"NaN");
    nan->TargetProperty().Set(10.0f);
    nan->VelocityProperty().Set(std::numeric_limits<float>::quiet_NaN());

    for (CF32Goto* node : {paused, timeless, backwards, nan})
    {
        // A node that moved at the default velocity of 1 would stand at 0.5 after the first frame
        // and at 1 after the second, so any movement shows against the 0 expected.
        Frame(node, 0.5);
        Frame(node, 0.5);
        EXPECT_EQ(node->ValueProperty().Get(), 0.0f) << std::string(node->GetNameText().begin(), node->GetNameText().end());
    }
    // A stopped time base moves nothing either.
    CF32Goto* node = Make<CF32Goto>(u"F32:Goto", u"G");
    node->TargetProperty().Set(10.0f);
    // The node is otherwise able to move; a step of 0 seconds makes the distance 0.
    Frame(node, 0.0);
    EXPECT_EQ(node->ValueProperty().Get(), 0.0f);
}

TEST_F(GotoTest, GotoPassesEachValueToTheChildCursorsWithoutTouchingItself)
{
    CF32Goto* node = Make<CF32Goto>(u"F32:Goto", u"G");
    CCursorProbe* probe = Make<CCursorProbe>(u"CursorProbe", u"Probe", node);
    node->TargetProperty().Set(1.0f);
    // Read after the target is set, so that only the two frames could change it.
    const uint64_t stamp = node->GetTouchStamp();
    Frame(node, 0.25);
    Frame(node, 0.25);
    // At the default velocity of 1, each quarter second adds 0.25. Two entries also mean one push
    // per frame.
    EXPECT_EQ(probe->seen, (std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(node->GetTouchStamp(), stamp);
}

// ---- F32:Cooldown -------------------------------------------------------------------------------

TEST_F(GotoTest, CooldownHasItsPropertiesAndAnUnsavedValue)
{
    CF32Cooldown* node = Make<CF32Cooldown>(u"F32:Cooldown", u"C");
    const size_t first = node->GetPropertyCount() - 6;
    const char16_t* const names[] = {u"Value", u"Range", u"Decrease", u"Increase", u"ValueRaw", u"Evaluate"};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(NameAt(node, first + i), names[i]);
    // The value is worked out when read, so the dirty flag may be set or not at this point; it is
    // masked out and the rest must match exactly.
    EXPECT_EQ(node->ValueProperty().GetFlags() & ~PropertyFlagDirty, PropertyFlagCopied);
    EXPECT_EQ(node->ValueRawProperty().GetFlags() & ~PropertyFlagDirty, PropertyFlagCopied);
    EXPECT_EQ(node->RangeProperty().Get().x, 0.0f);
    EXPECT_EQ(node->RangeProperty().Get().y, 1.0f);
    EXPECT_EQ(node->DecreaseProperty().Get(), 1.0f);
    EXPECT_EQ(node->IncreaseProperty().Get(), 1.0f);
}

TEST_F(GotoTest, CooldownChargedByTheEventDrainsToTheBottomOfItsRangeInOneSecond)
{
    CF32Cooldown* node = Make<CF32Cooldown>(u"F32:Cooldown", u"C");
    // Sending the property's event runs the charge at once, with no pump. One charge adds the
    // Increase of 1 to 0, the top of the default range.
    node->EvaluateProperty().Send(CHandle());
    EXPECT_EQ(node->GetRaw(), 1.0f);
    EXPECT_EQ(node->ValueProperty().Get(), 1.0f);
    EXPECT_EQ(node->ValueRawProperty().Get(), 1.0f);
    // A second charge stays at the top of the range.
    node->Evaluate();
    EXPECT_EQ(node->ValueRawProperty().Get(), 1.0f);

    // Thirty steps of 1/60 s at a Decrease of 1 per second take away 0.5. 1/60 has no exact float
    // value and the rounding adds up, hence the tolerance below.
    for (int frame = 0; frame < 30; ++frame)
        node->Step(1.0f / 60.0f);
    EXPECT_NEAR(node->ValueProperty().Get(), 0.5f, 1e-5f);
    EXPECT_EQ(node->ValueProperty().Get(), node->ValueRawProperty().Get());
    // One step more than the remaining thirty, so that a small rest left by rounding is used up
    // too. The clamp at the bottom then gives exactly 0.
    for (int frame = 0; frame < 31; ++frame)
        node->Step(1.0f / 60.0f);
    EXPECT_EQ(node->ValueProperty().Get(), 0.0f);
    node->Step(1.0f / 60.0f);
    EXPECT_EQ(node->ValueRawProperty().Get(), 0.0f);
}

TEST_F(GotoTest, CooldownPausedKeepsItsChargeAndDisabledIgnoresTheEvent)
{
    CF32Cooldown* node = Make<CF32Cooldown>(u"F32:Cooldown", u"C");
    // With the default top of 1, a charge wrongly taken while Disabled would be clamped to 1 and
    // go unnoticed; with room up to 10 it would show as 2.
    node->RangeProperty().Set(F32X2{0.0f, 10.0f});
    node->SetState(kStatePaused);
    node->Evaluate();
    // Would drain the charge to 0.5 if the node were Enabled.
    node->Step(0.5f);
    EXPECT_EQ(node->GetRaw(), 1.0f);
    node->SetState(kStateDisabled);
    node->Evaluate();
    EXPECT_EQ(node->GetRaw(), 1.0f);
}

TEST_F(GotoTest, CooldownValueIsTheRawValueOverTheRangeWidth)
{
    CF32Cooldown* node = Make<CF32Cooldown>(u"F32:Cooldown", u"C");
    node->RangeProperty().Set(F32X2{0.0f, 10.0f});
    // Without a drain, Step only works out the value again and leaves the raw value alone.
    node->DecreaseProperty().Set(0.0f);
    // Written from outside: taken as the raw value as it stands.
    node->ValueProperty().Set(0.5f);
    EXPECT_EQ(node->GetRaw(), 0.5f);
    node->Step(1.0f / 60.0f);
    // 0.5 divided by the width 10 - 0 gives 0.05, while the raw value stays at 0.5.
    EXPECT_FLOAT_EQ(node->ValueProperty().Get(), 0.05f);
    EXPECT_FLOAT_EQ(node->ValueRawProperty().Get(), 0.5f);

    // Not offset by the range's minimum; a new range clamps the raw value at once.
    node->RangeProperty().Set(F32X2{2.0f, 4.0f});
    // The raw value of 0.5 lies below the new minimum and is lifted to 2 without a Step.
    EXPECT_EQ(node->GetRaw(), 2.0f);
    node->ValueProperty().Set(3.0f);
    node->Step(0.0f);
    // 3 divided by the width 4 - 2 is 1.5, so the value can exceed 1; subtracting the minimum
    // first would give 0.5.
    EXPECT_FLOAT_EQ(node->ValueProperty().Get(), 1.5f);

    // A range of no width reads 0, not an infinity or NaN that links would carry on.
    CCursorProbe* probe = Make<CCursorProbe>(u"CursorProbe", u"Probe", node);
    node->RangeProperty().Set(F32X2{2.0f, 2.0f});
    // The charge would take the raw value from 2 to 3, but both ends of the range are 2. Dividing
    // that 2 by a width of 0 is the case that must read 0.
    node->Evaluate();
    EXPECT_EQ(node->GetRaw(), 2.0f);
    EXPECT_EQ(node->ValueProperty().Get(), 0.0f);
    node->Step(1.0f / 60.0f);
    EXPECT_EQ(node->ValueProperty().Get(), 0.0f);
    ASSERT_FALSE(probe->seen.empty());
    EXPECT_EQ(probe->seen.back(), 0.0f);
}

TEST_F(GotoTest, CooldownPushesItsValueToChildCursorsWhenRead)
{
    CF32Cooldown* node = Make<CF32Cooldown>(u"F32:Cooldown", u"C");
    CCursorProbe* probe = Make<CCursorProbe>(u"CursorProbe", u"Probe", node);
    node->RangeProperty().Set(F32X2{0.0f, 2.0f});
    node->Evaluate();
    EXPECT_TRUE(node->ValueProperty().IsDirty());
    // The charge only marked the value dirty. This read works out 1 / 2 = 0.5 and passes it to the
    // child cursors, so it has to come before the probe is checked.
    EXPECT_EQ(node->ValueProperty().Get(), 0.5f);
    ASSERT_FALSE(probe->seen.empty());
    EXPECT_EQ(probe->seen.back(), 0.5f);
}

TEST_F(GotoTest, CooldownIgnoresStepsThatWouldMakeItNaN)
{
    CF32Cooldown* node = Make<CF32Cooldown>(u"F32:Cooldown", u"C");
    node->Evaluate();
    // Both factors are tried in turn, Decrease through Step and Increase through Evaluate. NaN
    // equals nothing, not even itself, so the checks below would fail if it reached the raw value.
    node->DecreaseProperty().Set(std::numeric_limits<float>::quiet_NaN());
    node->Step(0.1f);
    node->IncreaseProperty().Set(std::numeric_limits<float>::quiet_NaN());
    node->Evaluate();
    EXPECT_EQ(node->GetRaw(), 1.0f);
    EXPECT_EQ(node->ValueProperty().Get(), 1.0f);
}

// ---- Function:Swizzle ---------------------------------------------------------------------------

TEST_F(GotoTest, SwizzleCopiesTheSelectedInputComponentsIntoTheOutput)
{
    struct Case
    {
        // Each component names the input component that the same output component takes: {-1, 0,
        // -1} keeps x at 7, puts the input's x of 1 into y and keeps z at 9.
        S32X3 channel;
        F32X3 expected;
    };
    const Case cases[] = {
        {{0, 1, 2}, {1.0f, 2.0f, 3.0f}},
        {{2, 1, 0}, {3.0f, 2.0f, 1.0f}},
        {{-1, 0, -1}, {7.0f, 1.0f, 9.0f}},
        {{1, 1, 1}, {2.0f, 2.0f, 2.0f}},
        // Numbers outside 0 to 2 select nothing: the output keeps its own component.
        {{3, -5, 100}, {7.0f, 8.0f, 9.0f}},
    };
    CF32x3* input = Make<CF32x3>(u"F32x3", u"In");
    input->ValueProperty().Set(F32X3{1.0f, 2.0f, 3.0f});
    for (const Case& c : cases)
    {
        CF32x3* output = Make<CF32x3>(u"F32x3", u"Out");
        output->ValueProperty().Set(F32X3{7.0f, 8.0f, 9.0f});
        CFunctionSwizzle* swizzle = Make<CFunctionSwizzle>(u"Function:Swizzle", u"S");
        // Set before the links, since linking both sides is enough to run the copy. A copy with
        // other channels could overwrite components that the case expects to stay.
        swizzle->ChannelProperty().Set(c.channel);
        swizzle->InputProperty().SetLinkText(u"/In.Value");
        swizzle->OutputProperty().SetLinkText(u"/Out.Value");
        // Refers to the value inside the output node, so it may be used only until that node is
        // destroyed below.
        const F32X3& got = output->ValueProperty().Get();
        EXPECT_EQ(got.x, c.expected.x) << c.channel.x;
        EXPECT_EQ(got.y, c.expected.y) << c.channel.y;
        EXPECT_EQ(got.z, c.expected.z) << c.channel.z;
        swizzle->Destroy();
        output->Destroy();
    }
}

TEST_F(GotoTest, SwizzleFollowsInputChangesEvenWhenDisabled)
{
    CF32x3* input = Make<CF32x3>(u"F32x3", u"In");
    CF32x4* output = Make<CF32x4>(u"F32x4", u"Out");
    output->ValueProperty().Set(F32X4{0.0f, 0.0f, 0.0f, 4.0f});
    CFunctionSwizzle* swizzle = Make<CFunctionSwizzle>(u"Function:Swizzle", u"S");
    swizzle->SetState(kStateDisabled);
    swizzle->ChannelProperty().Set(S32X3{2, 1, 0});
    swizzle->InputProperty().SetLinkText(u"/In.Value");
    swizzle->OutputProperty().SetLinkText(u"/Out.Value");
    // Both links are in place, so this change alone has to carry the new components across:
    // channels 2, 1, 0 turn 1, 2, 3 into 3, 2, 1.
    input->ValueProperty().Set(F32X3{1.0f, 2.0f, 3.0f});
    const F32X4& got = output->ValueProperty().Get();
    EXPECT_EQ(got.x, 3.0f);
    EXPECT_EQ(got.y, 2.0f);
    EXPECT_EQ(got.z, 1.0f);
}

TEST_F(GotoTest, SwizzleWhoseOutputIsItsInputRunsOncePerChange)
{
    CF32x3* value = Make<CF32x3>(u"F32x3", u"V");
    value->ValueProperty().Set(F32X3{1.0f, 2.0f, 3.0f});
    CFunctionSwizzle* swizzle = Make<CFunctionSwizzle>(u"Function:Swizzle", u"S");
    // A rotation shows how often the swizzle ran: once turns 1, 2, 3 into 2, 3, 1, while a second
    // run would give 3, 1, 2.
    swizzle->ChannelProperty().Set(S32X3{1, 2, 0});
    // Linked before the input, so that resolving the input is the step that starts the copy.
    swizzle->OutputProperty().SetLinkText(u"/V.Value");
    // Resolving the input evaluates once; the write comes back as an input change and stops there.
    swizzle->InputProperty().SetLinkText(u"/V.Value");
    const F32X3& got = value->ValueProperty().Get();
    EXPECT_EQ(got.x, 2.0f);
    EXPECT_EQ(got.y, 3.0f);
    EXPECT_EQ(got.z, 1.0f);
}

TEST_F(GotoTest, SwizzleWithAnUnresolvedSideWritesNothing)
{
    CF32x3* output = Make<CF32x3>(u"F32x3", u"Out");
    output->ValueProperty().Set(F32X3{7.0f, 8.0f, 9.0f});
    CFunctionSwizzle* swizzle = Make<CFunctionSwizzle>(u"Function:Swizzle", u"S");
    swizzle->InputProperty().SetLinkText(u"/Missing.Value");
    swizzle->OutputProperty().SetLinkText(u"/Out.Value");
    // Called directly so that the check does not depend on whether setting the links started a
    // copy; with no input to read, the output keeps its 7.
    swizzle->Evaluate();
    EXPECT_EQ(output->ValueProperty().Get().x, 7.0f);
}

// ---- Function:Seed ------------------------------------------------------------------------------

TEST_F(GotoTest, SeedHashOfClockReadings)
{
    struct Case
    {
        uint32_t clock, seed;
    };
    const Case cases[] = {
        {0u, 0xd33afc0fu}, {1u, 0xd32a49f6u}, {12345678u, 0xd3595efdu}, {0xffffffffu, 0x30637f56u}};
    for (const Case& c : cases)
        EXPECT_EQ(CFunctionSeed::HashClock(c.clock), c.seed) << c.clock;
}

TEST_F(GotoTest, SeedIsWrittenWhenTheNodeBecomesLiveAndWhenOutputMovesWhileLive)
{
    CNode* group = Make<CNode>(u"Group", u"Group");
    // Disabled before the seed node is made below it, so linking the output writes nothing yet and
    // First still reads 0.
    group->SetState(kStateDisabled);
    CU32* first = Make<CU32>(u"U32", u"First");
    CU32* second = Make<CU32>(u"U32", u"Second");
    CFunctionSeed* seed = Make<CFunctionSeed>(u"Function:Seed", u"Seed", group);
    seed->OutputProperty().SetLinkText(u"/First.Value");
    EXPECT_EQ(first->ValueProperty().Get(), 0u);

    // The seed comes from some clock reading taken while the node was enabled.
    auto seededWithin = [](uint32_t value, uint64_t before, uint64_t after) {
        // The exact reading the node took is unknown, so each microsecond between the two outer
        // readings is tried. The cast keeps the low 32 bits, which is all that HashClock takes.
        for (uint64_t t = before; t <= after; ++t)
            if (CFunctionSeed::HashClock(static_cast<uint32_t>(t)) == value)
                return true;
        return false;
    };
    // Read right before and after the state change: a narrow window keeps the search short and a
    // chance match unlikely.
    uint64_t before = GetMonotonicMicroseconds();
    group->SetState(kStateEnabled);
    uint64_t after = GetMonotonicMicroseconds();
    EXPECT_TRUE(seededWithin(first->ValueProperty().Get(), before, after));

    before = GetMonotonicMicroseconds();
    // The node is live by now, so pointing it at another output writes a new seed there without a
    // state change.
    seed->OutputProperty().SetLinkText(u"/Second.Value");
    after = GetMonotonicMicroseconds();
    EXPECT_TRUE(seededWithin(second->ValueProperty().Get(), before, after));

    // Enabled -> Paused is not a new start.
    const uint32_t kept = second->ValueProperty().Get();
    // Serves as a marker: a new seed would replace it, so finding it unchanged after the state
    // change shows that nothing was written.
    second->ValueProperty().Set(kept + 1);
    group->SetState(kStatePaused);
    EXPECT_EQ(second->ValueProperty().Get(), kept + 1);
}

} // namespace
