// Flocking: fixed 20 ms steps taken in pairs, steering by separation, alignment, cohesion and
// targets, the reach of targets and neighbours, skipping to targets and the debug drawing.
#include "engine/nodes/spatial/Flock.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/TxMath.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// These tests drive the flock through frames of fixed length and read back where its agents end
// up. A fixture builds a Time node, a default flock and small transform-plus-member pairs. A frame
// first steps the time node and then updates the flock, which saves up the scaled time and spends
// it on pairs of 20 ms steps. Results are read from the agents' global matrices and heading
// properties, because the flock leaves the transforms' own Position alone. Where cases in a table
// could disturb each other, they get a flock of their own or have their agent disabled afterwards.
void ExpectFlockVec3(const F32X3& v, float x, float y, float z, float eps = 1e-5f)
{
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

class FlockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        // The types must be registered before the first CreateNode call below that names one of
        // them.
        for (const char16_t* type : {u"Time", u"Tx", u"Flock", u"Flock:Agent", u"Flock:Target"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        // The time node goes under a System group. The test sets no Time reference on the flock,
        // yet the first test expects it to resolve to this node, so these names and this place
        // matter.
        CHandle system = CreateNode(CName(u"Group"), CName(u"System"), GetRootNode());
        m_Held.push_back(CreateNode(CName(u"Time"), CName(u"Time"), system));
        m_Time = m_Held.back().As<CTime>();
        ASSERT_NE(m_Time, nullptr);
        m_Flock = MakeFlock(u"Flock");
        ASSERT_NE(m_Flock, nullptr);
    }
    void TearDown() override
    {
        // The fixture's handles are dropped first, so none of them is still held when the tree is
        // torn down.
        m_Held.clear();
        DestroyEngineTree();
    }

    CFlock* MakeFlock(const char16_t* name)
    {
        m_Held.push_back(CreateNode(CName(u"Flock"), CName(name), GetRootNode()));
        // A wrong or missing node type shows up as null here, which SetUp asserts on for the
        // default flock.
        return dynamic_cast<CFlock*>(m_Held.back().Get());
    }
    /// A transform at the position with a member of the type below it, in the flock.
    template <class T>
    T* MakeMember(const char16_t* type, const char16_t* name, const F32X3& position, CFlock* flock = nullptr)
    {
        // The transform carries the test's name and the member below it is simply called Member.
        // Members can share that name because each sits under its own transform.
        m_Held.push_back(CreateNode(CName(u"Tx"), CName(name), GetRootNode()));
        CTx* tx = m_Held.back().As<CTx>();
        tx->PositionProperty().Set(position);
        m_Held.push_back(CreateNode(CName(type), CName(u"Member"), tx->GetHandle()));
        T* member = dynamic_cast<T*>(m_Held.back().Get());
        EXPECT_NE(member, nullptr);
        // With no flock given, the member joins the fixture's default flock. Tests that update a
        // flock of their own must pass it, or the member would belong to a flock that is not being
        // updated.
        if (member != nullptr)
            member->FlockProperty().SetNode((flock != nullptr ? flock : m_Flock)->GetHandle());
        return member;
    }
    CFlockAgent* MakeAgent(const char16_t* name, const F32X3& position, CFlock* flock = nullptr)
    {
        return MakeMember<CFlockAgent>(u"Flock:Agent", name, position, flock);
    }
    // A distance of 0 means unlimited reach, so targets made without the last argument pull from
    // anywhere. They join the default flock.
    CFlockTarget* MakeTarget(const char16_t* name, const F32X3& position, float distance = 0.0f)
    {
        CFlockTarget* target = MakeMember<CFlockTarget>(u"Flock:Target", name, position);
        target->DistanceProperty().Set(distance);
        return target;
    }
    // Reads the global position, since the flock moves agents through the global matrix and the
    // local Position stays at its starting value.
    static F32X3 At(CFlockMember* member) { return member->GetTransform()->PositionGlobalProperty().Get(); }

    /// One engine frame: the time pass, then the flock pass.
    void Frame(double seconds, CFlock* flock = nullptr)
    {
        // Time steps first, so that the flock's update sees this frame's delta and not the one
        // before.
        m_Time->Step(seconds);
        (flock != nullptr ? flock : m_Flock)->Update();
    }
    /// Two steps (0.04 s in floats can fall just short of two).
    void StepPair() { Frame(0.041); }

    CTime* m_Time = nullptr;
    CFlock* m_Flock = nullptr;
    // Handles to the nodes made in SetUp and by the helpers, in order of creation. The System
    // group itself is not among them.
    std::vector<CHandle> m_Held;
};
} // namespace

TEST_F(FlockTest, FlockHasItsPropertiesInOrderWithTheirDefaults)
{
    const char16_t* const names[] = {u"Time", u"FlockObstacle", u"FlockPerception", u"FlockAlignment",
                                     u"FlockCohesion", u"FlockSeparation", u"FlockTarget", u"FlockVelocity",
                                     u"FlockAgility", u"FlockOrientation", u"FlockRatio", u"FlockSkipToTarget"};
    const size_t count = sizeof(names) / sizeof(names[0]);
    // The flock's own properties come last in its list, after whatever it inherits, so the check
    // counts back from the end and holds however many inherited ones there are.
    const size_t first = m_Flock->GetPropertyCount() - count;
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(std::u16string(m_Flock->GetPropertyAt(first + i).As<CProperty>()->GetName()), names[i]);
    // Nothing in the test set this reference, so the flock's default has found the fixture's time
    // node.
    EXPECT_EQ(m_Flock->TimeProperty().GetTargetNode().Get(), m_Time);
    EXPECT_EQ(m_Flock->FlockObstacleProperty().GetRequiredType(), CName(u"Set:Physics"));
    EXPECT_EQ(m_Flock->FlockAlignmentProperty().Get(), 0.5f);
    EXPECT_EQ(m_Flock->FlockAgilityProperty().GetMaximum(), 1.0f);
    EXPECT_EQ(m_Flock->FlockVelocityProperty().Get(), 1.0f);
    EXPECT_EQ(std::u16string(m_Flock->FlockOrientationProperty().GetValueText()), u"XY");
    EXPECT_EQ(m_Flock->FlockSkipToTargetProperty().GetFlags(), 3u);
    EXPECT_EQ(m_Flock->FlockPerceptionProperty().GetFlags(), 7u);

    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    EXPECT_EQ(agent->FlockVelocityProperty().GetFlags(), 1u);
    EXPECT_EQ(agent->FlockProperty().GetRequiredType(), CName(u"Flock"));
    // The agent was created below a transform and finds it without further setup.
    EXPECT_NE(agent->GetTransform(), nullptr);
}

TEST_F(FlockTest, TargetStrengthFollowsFriendlinessTimesPower)
{
    CFlockTarget* target = MakeTarget(u"T", F32X3{0, 0, 0});
    // Power and friendliness both start at 1, giving 1 * 1.
    EXPECT_EQ(target->GetStrength(), 1.0f);
    EXPECT_EQ(target->DistanceProperty().GetMinimum(), 0.0f);
    target->PowerProperty().Set(3.0f);
    EXPECT_EQ(target->GetStrength(), 3.0f);
    // Power is still 3, so the strength is -0.5 * 3 = -1.5. The sign survives, and a negative
    // strength is what makes a target repel.
    target->FriendlinessProperty().Set(-0.5f);
    EXPECT_EQ(target->GetStrength(), -1.5f);
}

TEST_F(FlockTest, At60HzUpdatesIdleOrTakeExactlyTwoSteps)
{
    // Pulled straight along +x at one unit per second, the agent moves 0.02 per step.
    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    // At 100 units the target stays far ahead for the whole second, so the direction of the pull
    // does not change.
    MakeTarget(u"T", F32X3{100, 0, 0});
    float x = 0.0f;
    // steps counts simulated steps, and idleRun counts the frames in a row that took none.
    int steps = 0, idleRun = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        Frame(1.0 / 60.0);
        const float moved = At(agent).x - x;
        x = At(agent).x;
        // An exact comparison works because an idle update does not write a new position.
        if (moved == 0.0f)
        {
            ++idleRun;
            continue;
        }
        EXPECT_NEAR(moved, 0.04f, 1e-4f) << "frame " << frame;
        // Before a stepping frame less than 0.04 s was waiting, and the frame adds 0.0167 s. After
        // the pair is paid for, less than 0.0167 s is left, which is under one step.
        EXPECT_LT(m_Flock->GetAccumulator(), CFlock::kStepSeconds);
        // A pair needs 0.04 s. From empty, three frames give 0.05 s, so two idle frames come
        // before the first pair. The 0.01 s left over then needs only two more frames (0.0433 s),
        // so a single idle frame comes before the next.
        EXPECT_GE(idleRun, 1);
        EXPECT_LE(idleRun, 2);
        idleRun = 0;
        steps += 2;
    }
    // One second holds 50 steps, or 25 pairs. Rounding can leave the last pair just short of its
    // time, so 48 is accepted too.
    EXPECT_GE(steps, 48);
    EXPECT_LE(steps, 50);
    // The flock writes the global matrix, never the transform's own Position.
    ExpectFlockVec3(agent->GetTransform()->PositionProperty().Get(), 0, 0, 0);
    // The agent's velocity property holds a unit heading and not the distance moved, so it reads 1
    // along x.
    ExpectFlockVec3(agent->FlockVelocityProperty().Get(), 1, 0, 0);
}

TEST_F(FlockTest, NoDeltaOrPausedFlockKeepsTheAccumulator)
{
    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    MakeTarget(u"T", F32X3{100, 0, 0});
    // 0.03 s would cover one step, but steps are taken in pairs, so the time is kept and the agent
    // stays put.
    Frame(0.03); // one step's worth waits
    EXPECT_NEAR(m_Flock->GetAccumulator(), 0.03f, 1e-6f);

    // Half a second passes on a paused time node. Had it been counted, the accumulator would have
    // reached 0.53 s and the agent would have moved.
    m_Time->SetState(kStatePaused);
    Frame(0.5);
    EXPECT_NEAR(m_Flock->GetAccumulator(), 0.03f, 1e-6f);
    m_Time->SetState(kStateEnabled);

    // This time the clock runs and the flock itself is paused. The missed half second is not saved
    // up for later either.
    m_Flock->SetState(kStatePaused);
    Frame(0.5);
    EXPECT_NEAR(m_Flock->GetAccumulator(), 0.03f, 1e-6f);
    ExpectFlockVec3(At(agent), 0, 0, 0);

    // A time base running backwards is not simulated.
    m_Flock->SetState(kStateEnabled);
    // A negative delta must not be subtracted: 0.03 - 0.5 would leave a debt that later frames had
    // to pay off before the flock moved again.
    m_Time->ScaleProperty().Set(-1.0f);
    Frame(0.5);
    EXPECT_NEAR(m_Flock->GetAccumulator(), 0.03f, 1e-6f);
    ExpectFlockVec3(At(agent), 0, 0, 0);
}

TEST_F(FlockTest, AFastTimeBaseTakesAtMostFiftyStepsAnUpdate)
{
    // Pulled along +x at one unit per second: 0.02 per step, so the distance counts the steps.
    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    // So distant that the agent cannot reach or pass it, which keeps the motion straight along +x
    // in each case.
    MakeTarget(u"T", F32X3{1e9f, 0, 0});
    struct Case
    {
        float scale;
        double frame;
    };
    // A second of a million-fold time base, and one of the largest Scale a node file can give.
    const Case cases[] = {{1e6f, 1.0}, {1e6f, 1.0 / 60.0}, {3.4e38f, 1.0}};
    float x = 0.0f;
    for (const Case& c : cases)
    {
        // At a million-fold scale, one second asks for 50 million steps and a 60 Hz frame for over
        // 800,000. The cap of 50 keeps an update's work bounded.
        m_Time->ScaleProperty().Set(c.scale);
        Frame(c.frame);
        // Fifty steps of 0.02 make 1 unit, whatever the scale asked for.
        EXPECT_NEAR(At(agent).x - x, 50 * 0.02f, 1e-3f) << "scale " << c.scale;
        EXPECT_EQ(m_Flock->GetAccumulator(), 0.0f) << "the time beyond fifty steps is dropped";
        // The agent is not put back between cases, so each one measures from where the last ended.
        x = At(agent).x;
    }
    // Back at Scale 1 the flock steps as before, with nothing owed from the dropped time.
    m_Time->ScaleProperty().Set(1.0f);
    // An ordinary pair moves 0.04. Had any of the dropped time been kept, this update would have
    // gone further.
    Frame(0.041);
    EXPECT_NEAR(At(agent).x - x, 0.04f, 1e-3f);
}

TEST_F(FlockTest, LoneAgentNeverMovesAndKeepsAZeroHeading)
{
    // With no neighbour and no target there is nothing to steer by. The wanted direction has zero
    // length, and the heading must stay zero over all ten steps without turning into an invalid
    // number.
    CFlockAgent* agent = MakeAgent(u"A", F32X3{1, 2, 3});
    for (int i = 0; i < 5; ++i)
        StepPair();
    ExpectFlockVec3(At(agent), 1, 2, 3);
    ExpectFlockVec3(agent->FlockVelocityProperty().Get(), 0, 0, 0);
}

TEST_F(FlockTest, StandingStillResetsTheRotationWhenOrienting)
{
    // The last column tells whether the agent's starting rotation is expected to be gone after a
    // pair of steps.
    const struct
    {
        const char16_t* orientation;
        bool identity;
    } cases[] = {{u"XY", true}, {u"Y", true}, {u"None", false}};
    int n = 0;
    for (const auto& c : cases)
    {
        m_Flock->FlockOrientationProperty().SetValueText(c.orientation);
        m_Flock->FlockOrientationProperty().NotifyChanged();
        // Zero speed keeps the agent in place while it still steers, which separates turning from
        // moving.
        m_Flock->FlockVelocityProperty().Set(0.0f);
        const std::u16string name = u"A" + std::u16string(1, static_cast<char16_t>(u'0' + n++));
        CFlockAgent* agent = MakeAgent(name.c_str(), F32X3{5, 0, 0});
        // A quarter turn about y makes the first matrix element 0, so a value of 1 afterwards can
        // only mean the rotation was reset. With None the quarter turn stays.
        agent->GetTransform()->AngleProperty().Set(F32X3{0, 90, 0});
        MakeTarget((name + u"T").c_str(), F32X3{50, 0, 0});
        StepPair();
        const F32X4X4 global = agent->GetTransform()->TxGlobalProperty().Get();
        // Elements 12 to 14 hold the translation, which must survive the reset of the rotation.
        ExpectFlockVec3(F32X3{global.m[12], global.m[13], global.m[14]}, 5, 0, 0);
        EXPECT_EQ(std::fabs(global.m[0] - 1.0f) < 1e-5f, c.identity) << std::string(c.orientation, c.orientation + 1);
        // The heading still turns toward the target.
        EXPECT_GT(agent->FlockVelocityProperty().Get().x, 0.9f);
        // The next agent starts at the same spot in the same flock, so this one is taken out
        // before it can act as a neighbour.
        agent->SetState(kStateDisabled);
    }
}

TEST_F(FlockTest, MovingAgentFacesItsMotion)
{
    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    // Straight down -z, the opposite of the agent's starting z axis, so facing the motion takes a
    // half turn.
    MakeTarget(u"T", F32X3{0, 0, -40});
    StepPair();
    const F32X4X4 global = agent->GetTransform()->TxGlobalProperty().Get();
    // Elements 8 to 10 are the z axis of the matrix, which must point along the motion. Elements 4
    // to 6 are the y axis, which must stay upright through the turn.
    ExpectFlockVec3(F32X3{global.m[8], global.m[9], global.m[10]}, 0, 0, -1);
    ExpectFlockVec3(F32X3{global.m[4], global.m[5], global.m[6]}, 0, 1, 0);
    // Two steps of 0.02 along -z.
    EXPECT_NEAR(global.m[14], -0.04f, 1e-5f);
}

TEST_F(FlockTest, TargetReachIsUnlimitedAtZeroAndExclusiveAtItsDistance)
{
    // With a distance of 5, a target at 4.9 pulls and one at exactly 5 does not. A distance of 0
    // lifts the limit, so a target at 1000 still pulls.
    const struct
    {
        float distance, place;
        bool pulled;
    } cases[] = {{0.0f, 1000.0f, true}, {5.0f, 5.0f, false}, {5.0f, 4.9f, true}, {5.0f, 6.0f, false}};
    int n = 0;
    for (const auto& c : cases)
    {
        // A flock per case keeps agents and targets of earlier cases out of this one, and starts
        // with nothing in its accumulator.
        CFlock* flock = MakeFlock((u"F" + std::u16string(1, static_cast<char16_t>(u'0' + n))).c_str());
        CFlockAgent* agent = MakeAgent((u"A" + std::u16string(1, static_cast<char16_t>(u'0' + n))).c_str(),
                                       F32X3{0, 0, 0}, flock);
        CFlockTarget* target = MakeMember<CFlockTarget>(
            u"Flock:Target", (u"T" + std::u16string(1, static_cast<char16_t>(u'0' + n))).c_str(),
            F32X3{c.place, 0, 0}, flock);
        target->DistanceProperty().Set(c.distance);
        Frame(0.041, flock);
        // The agent has no neighbours, so any movement along +x comes from the target alone.
        EXPECT_EQ(At(agent).x > 0.0f, c.pulled) << "case " << n;
        ++n;
    }
}

TEST_F(FlockTest, FriendlinessSignDecidesTheDirectionOfASingleTarget)
{
    // Power 7 gives the same 0.04 as power 1, because a single target's pull is reduced to a
    // direction. A negative friendliness turns that direction round, and zero leaves no pull at
    // all.
    const struct
    {
        float friendliness, power, x;
    } cases[] = {{1.0f, 1.0f, 0.04f}, {1.0f, 7.0f, 0.04f}, {-1.0f, 1.0f, -0.04f}, {0.0f, 1.0f, 0.0f}};
    int n = 0;
    for (const auto& c : cases)
    {
        const std::u16string tag(1, static_cast<char16_t>(u'0' + n));
        CFlock* flock = MakeFlock((u"F" + tag).c_str());
        CFlockAgent* agent = MakeAgent((u"A" + tag).c_str(), F32X3{0, 0, 0}, flock);
        CFlockTarget* target = MakeMember<CFlockTarget>(u"Flock:Target", (u"T" + tag).c_str(), F32X3{3, 0, 0}, flock);
        // Unlimited reach, so the target 3 units away counts in each case.
        target->DistanceProperty().Set(0.0f);
        target->FriendlinessProperty().Set(c.friendliness);
        target->PowerProperty().Set(c.power);
        Frame(0.041, flock);
        EXPECT_NEAR(At(agent).x, c.x, 1e-5f) << "case " << n;
        ++n;
    }
}

TEST_F(FlockTest, SeveralTargetsShareByStrengthOverDistance)
{
    // Agility at its maximum lets the heading come round to the wanted direction within the two
    // steps, so the shares can be read from it.
    m_Flock->FlockAgilityProperty().Set(1.0f);
    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    MakeTarget(u"Far", F32X3{2, 0, 0});  // 1 / 2 along x
    MakeTarget(u"Near", F32X3{0, 1, 0}); // 1 / 1 along y
    StepPair();
    const F32X3 heading = agent->FlockVelocityProperty().Get();
    // Pulls of 1/2 along x and 1 along y are in the ratio 1 to 2. Normalised, that is (1, 2) /
    // sqrt(5), about (0.447, 0.894). The tolerance covers the small shift in distances after the
    // first step.
    EXPECT_NEAR(heading.x, 1.0f / std::sqrt(5.0f), 0.02f);
    EXPECT_NEAR(heading.y, 2.0f / std::sqrt(5.0f), 0.02f);
}

TEST_F(FlockTest, NeighboursCountOnlyInsidePerception)
{
    // With separation alone, neighbours push apart; at exactly the radius they do not see each
    // other. (Opposed terms of equal weight leave a rounding residue that normalising blows up.)
    const struct
    {
        float gap;
        bool apart;
    } cases[] = {{0.5f, true}, {1.0f, false}, {1.5f, false}};
    int n = 0;
    for (const auto& c : cases)
    {
        const std::u16string tag(1, static_cast<char16_t>(u'0' + n));
        CFlock* flock = MakeFlock((u"F" + tag).c_str());
        CFlockAgent* a = MakeAgent((u"A" + tag).c_str(), F32X3{0, 0, 0}, flock);
        CFlockAgent* b = MakeAgent((u"B" + tag).c_str(), F32X3{c.gap, 0, 0}, flock);
        flock->FlockCohesionProperty().Set(0.0f);
        flock->FlockAlignmentProperty().Set(0.0f);
        Frame(0.041, flock);
        // Separation acts both ways, so the left agent goes left and the right one goes right.
        // Outside the radius neither moves.
        EXPECT_EQ(At(a).x < 0.0f, c.apart) << "case " << n;
        EXPECT_EQ(At(b).x > c.gap, c.apart) << "case " << n;
        ++n;
    }
}

TEST_F(FlockTest, OnlyEnabledMembersWithATransformTakePart)
{
    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    CFlockTarget* target = MakeTarget(u"T", F32X3{10, 0, 0});
    // The target has unlimited reach, so only its state can keep the agent where it is.
    target->SetState(kStateDisabled);
    StepPair();
    ExpectFlockVec3(At(agent), 0, 0, 0);

    // A target whose Parent names no transform is skipped as well.
    target->SetState(kStateEnabled);
    // The target is enabled again but has no transform, and so no position to pull toward.
    target->ParentProperty().Clear();
    StepPair();
    ExpectFlockVec3(At(agent), 0, 0, 0);

    // A target of another flock does not pull this flock's agents.
    CFlock* other = MakeFlock(u"Other");
    CFlockTarget* foreign = MakeTarget(u"U", F32X3{10, 0, 0});
    // The helper joined this target to the default flock, so it is moved to the other one before
    // the next update.
    foreign->FlockProperty().SetNode(other->GetHandle());
    StepPair();
    ExpectFlockVec3(At(agent), 0, 0, 0);
}

TEST_F(FlockTest, SkipPlacesAgentsOnTheirNearestTargetForOneUpdate)
{
    // Both targets reach only 2 units, so ordinary steering would leave the agent at the origin.
    // Of the two, the one at distance 10 is nearer than the one at 20.
    CFlockAgent* agent = MakeAgent(u"A", F32X3{0, 0, 0});
    CFlockTarget* nearTarget = MakeTarget(u"T1", F32X3{10, 0, 0}, 2.0f); // out of reach: still a skip goal
    MakeTarget(u"T2", F32X3{0, 20, 0}, 2.0f);
    m_Flock->FlockSkipToTargetProperty().Send(CHandle());
    EXPECT_TRUE(m_Flock->IsSkipRequested());
    // 0.011 s is short of a pair, and the request must outlast an update that takes no steps.
    Frame(0.011); // takes no steps: the request waits
    EXPECT_TRUE(m_Flock->IsSkipRequested());
    // Together with the waiting 0.011 s this makes 0.041 s, enough for a pair, and the request is
    // used up.
    Frame(0.03);
    EXPECT_FALSE(m_Flock->IsSkipRequested());
    // Both steps place it: the second finds it already on its nearest target and keeps it there.
    ExpectFlockVec3(At(agent), 10, 0, 0);

    // Afterwards the agent steps normally: it is not put back on the moved target.
    nearTarget->GetTransform()->PositionProperty().Set(F32X3{12, 0, 0});
    // The target is now exactly 2 units away, which is its reach and therefore outside it, so
    // nothing pulls the agent either.
    StepPair();
    ExpectFlockVec3(At(agent), 10, 0, 0);
}

TEST_F(FlockTest, SkipWithoutATargetInSearchRangeLeavesTheAgentStepping)
{
    // The first agent finds a target; the second has none within range and must not inherit it.
    CFlockAgent* first = MakeAgent(u"A", F32X3{20000000.0f, 0, 0});
    // The target is 4 units from the first agent, beyond its reach of 1, so only the skip can
    // bring the agent there. From the second agent it is about 20 million units away.
    MakeTarget(u"T", F32X3{20000004.0f, 0, 0}, 1.0f);
    CFlockAgent* second = MakeAgent(u"B", F32X3{0, 0, 0});
    m_Flock->FlockSkipToTargetProperty().Send(CHandle());
    StepPair();
    // Near 20 million, neighbouring floats are 2 apart, so a tolerance of 1 accepts only the
    // target's own coordinate.
    ExpectFlockVec3(At(first), 20000004.0f, 0, 0, 1.0f);
    ExpectFlockVec3(At(second), 0, 0, 0);
}

TEST_F(FlockTest, DebugDrawingBuildsLinesBoxesAndCirclesOnlyWhenDebugIsOn)
{
    // A radius set by the test, so that the circle check below can tell it from the default.
    m_Flock->FlockPerceptionProperty().Set(3.0f);
    CFlockAgent* agent = MakeAgent(u"A", F32X3{1, 1, 1});
    MakeTarget(u"T", F32X3{1, 1, 10});
    StepPair();
    const CHandle tx = agent->GetTransform()->GetHandle();
    agent->DebugProperty().SetBool(true);
    agent->DrawDebugFor(tx, CHandle(), 0.0f);
    // The drawing is shared by the class and returned by reference, so the same variable shows the
    // result of a later draw as well.
    const CFlockDebugDrawing& drawing = CFlockAgent::GetDebugDrawing();
    // Taken after the two steps, so it is where the agent was when its lines were built.
    const F32X3 o = At(agent);
    // Six lines of two points each. Line n uses positions 2n and 2n + 1, so the target line ends
    // at 7 and the heading line at 11.
    ASSERT_EQ(drawing.positions.size(), 12u);
    ASSERT_EQ(drawing.colours.size(), 12u);
    ASSERT_EQ(drawing.indices.size(), 12u);
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(drawing.indices[i], i);
    ExpectFlockVec3(drawing.positions[0], o.x, o.y, o.z);
    // Target line (pair 3, red) along +z with the target weight; heading line (pair 5, white).
    ExpectFlockVec3(drawing.positions[7], o.x, o.y, o.z + 0.5f, 1e-4f);
    EXPECT_EQ(drawing.colours[7].x, 1.0f);
    EXPECT_EQ(drawing.colours[7].y, 0.0f);
    ExpectFlockVec3(drawing.positions[11], o.x, o.y, o.z + 1.0f, 1e-4f);
    ExpectFlockVec3(drawing.positions[9], o.x, o.y, o.z); // the zero-length pair
    ASSERT_EQ(drawing.boxes.size(), 7u);
    EXPECT_EQ(drawing.boxes[6].size, 0.1f);
    ASSERT_EQ(drawing.circles.size(), 3u);
    // The circles show the flock's perception radius, set to 3 above.
    EXPECT_EQ(drawing.circles[2].radius, 3.0f);
    EXPECT_EQ(drawing.circles[2].axis, 2u);
    EXPECT_EQ(drawing.circles[0].segments, 64u);

    // Debug off: nothing is rebuilt.
    agent->DebugProperty().SetBool(false);
    // The agent moves another 0.04 along z here, so a first position that still equals the old one
    // proves that the draw call left the data alone.
    StepPair();
    agent->DrawDebugFor(tx, CHandle(), 0.0f);
    ExpectFlockVec3(drawing.positions[0], o.x, o.y, o.z);
}
