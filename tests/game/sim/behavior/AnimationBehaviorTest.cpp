// The animation and sequence behaviours on a real actor: one-shot, loop and cancel, the tiny step,
// the request keys of phases, the sequence's phases and its cancellation, and the saved record.
#include "game/sim/behavior/AnimationBehavior.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/present/ComponentAnimation.h"

#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "tests/game/sim/behavior/ActorTestSupport.h"
#include "game/app/SavedGame.h"
#include "tests/support/EntityRecord.h"

#include <cfloat>

namespace
{
// Drives real animation and sequence behaviours through the actor's think and step cycle and
// checks their step states, stack entries and playback times. A single person holds one goal whose
// step calls `issue`; each test fills `issue` with a request, lets the actor think so that the
// behaviour lands on the stack, then advances time with `Step`. The answer of the latest request
// stays in `last`, so it can be read after the instance is gone. Tests change or clear `issue`
// midway to make the actor replace or drop what is running.
class AnimationBehaviorTest : public ActorTest
{
protected:
    void SetUp() override
    {
        // The base runs first because everything below leans on it: `m_Root` for the nodes,
        // `m_People` as owner of the animation component and `m_Hunger` as the goal that issues
        // requests.
        ActorTest::SetUp();
        // The node types are registered before the first node of each is made, since creation
        // finds the class by its type name.
        RegisterNodeType(u"Skeleton:Texture", u"", &CreateActorTestNode<CSkeletonTexture>, true);
        RegisterNodeType(u"Animation:Skinning:Image", u"", &CreateActorTestNode<CAnimationSkinningImage>, true);
        RegisterNodeType(u"Entity:Behavior:Animation:Once", u"", &CreateActorTestNode<CEntityBehaviorAnimationOnce>,
                         true);
        RegisterNodeType(u"Entity:Behavior:Animation:Loop", u"", &CreateActorTestNode<CEntityBehaviorAnimationLoop>,
                         true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Once", u"", &CreateActorTestNode<CEntityBehaviorSequenceOnce>,
                         true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateActorTestNode<CEntityBehaviorSequenceLoop>,
                         true);
        m_Once = MakeAs<CEntityBehaviorAnimationOnce>(u"Entity:Behavior:Animation:Once", u"Behavior/AnimationOnce");
        m_Loop = MakeAs<CEntityBehaviorAnimationLoop>(u"Entity:Behavior:Animation:Loop", u"Behavior/AnimationLoop");
        m_SequenceOnce = MakeAs<CEntityBehaviorSequenceOnce>(u"Entity:Behavior:Sequence:Once", u"Behavior/SequenceOnce");
        m_SequenceLoop = MakeAs<CEntityBehaviorSequenceLoop>(u"Entity:Behavior:Sequence:Loop", u"Behavior/SequenceLoop");
        // Going through `Attach` puts the component on the list that the base `TearDown` detaches,
        // so it lets go of the people entity before the entities are torn down.
        Attach(m_Animation, m_People);
        CHandle skeleton = CreateNodeAtPath(CName(u"Skeleton:Texture"), CName(u"Skeleton"), m_Root);
        m_Nodes.push_back(skeleton);
        m_Skeleton = skeleton.As<CSkeletonTexture>();
        m_Skeleton->BoneCountProperty().Set(1);
        // Animations beside the people entity: "Dance" with its phases, "Wait", "Talk" (a minute
        // each).
        for (const char16_t* name : {u"Dance", u"Dance/In", u"Dance/Out", u"Wait", u"Talk"})
            MakeAnimation(std::u16string(u"Animation/") + name);
        NewGame();
        m_Row = Person();
        // The goal looks up `issue` on each call instead of keeping a copy, so a test can swap the
        // request between two thinks. An empty `issue` answers not possible, which is how a test
        // says that nothing is wanted any more.
        m_Hunger->onStep = [this](uint16_t, CEntity& actor, uint16_t row) -> uint8_t {
            return issue ? issue(actor, row) : uint8_t(kBehaviorStatusNotPossible);
        };
        GoalFor(m_Hunger, m_Row, 1.0f);
        // Without a goal the row does nothing, so that the stack holds only what a test plays.
        m_Actor.idle = false;
    }

    // Builds a one-minute animation by hand and marks it ready itself. `m_Skeleton` must exist by
    // now, and the link to it is set before the registration, which takes no argument and has only
    // the node's own properties to go by.
    void MakeAnimation(const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(u"Animation:Skinning:Image"), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        auto* animation = node.As<CAnimationSkinning>();
        animation->SizeProperty().Set(U32X2{2, 2});
        animation->DurationProperty().Set(1.0f);
        animation->SetOwnReady(true);
        animation->SkeletonProperty().SetNode(m_Skeleton->GetHandle());
        animation->RegisterWithSkeleton();
    }

    /// The goal plays an animation while `issue` is set.
    void IssueAnimation(CBehavior& kind, const char16_t* name, const char16_t* phase = u"")
    {
        // The lambda outlives this call and keeps `kind` by reference and both names as bare
        // pointers, so pass fixture members and string literals, not temporaries.
        issue = [this, &kind, name, phase](CEntity& actor, uint16_t row) -> uint8_t {
            last = CBehaviorAnimation::Play(kind, actor, row, CName(name), kNoInstanceHandle, CName(phase), FLT_MAX);
            return last;
        };
    }
    // Takes no phase, unlike the animation request: the sequence picks "In", main and "Out"
    // itself. The target is part of what identifies the request, so changing it asks for a new
    // sequence.
    void IssueSequence(CBehavior& kind, const char16_t* name, uint32_t target = kNoInstanceHandle)
    {
        issue = [this, &kind, name, target](CEntity& actor, uint16_t row) -> uint8_t {
            last = StartSequenceBehavior(kind, actor, row, CName(name), target);
            return last;
        };
    }

    // Ordered from the bottom up: a sequence sits at index 0 and the animation it is playing at
    // index 1.
    const std::vector<uint32_t>& Stack() { return m_Actor.GetStack(m_Row); }
    // Needs a stack that is not empty. Tests keep the returned id, because the stack no longer
    // names the instance once it has ended.
    uint16_t Top() { return HandleInstanceId(Stack().back()); }
    /// The phase of the animation added last (the person waits in channel 0 from birth).
    float Time() { return m_Animation.GetTimes(m_Row)[std::max(0, m_Animation.GetTopChannel(m_Row))]; }

    CEntityBehaviorAnimationOnce* m_Once = nullptr;
    CEntityBehaviorAnimationLoop* m_Loop = nullptr;
    CEntityBehaviorSequenceOnce* m_SequenceOnce = nullptr;
    CEntityBehaviorSequenceLoop* m_SequenceLoop = nullptr;
    CComponentAnimation m_Animation;
    CSkeletonTexture* m_Skeleton = nullptr;
    uint16_t m_Row = kNoInstanceId;
    std::function<uint8_t(CEntity&, uint16_t)> issue;
    uint8_t last = 0xFF;
};

TEST_F(AnimationBehaviorTest, OneShotCancelledWhileEnabledPlaysToItsEndThenIsDone)
{
    IssueAnimation(*m_Once, u"Talk");
    m_Actor.Think(m_Row);
    ASSERT_EQ(Stack().size(), 1u);
    const uint16_t id = Top();
    EXPECT_EQ(m_Once->GetStepState(id), kBehaviorStepEnable);
    Step(0.25f);
    EXPECT_EQ(m_Once->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_NEAR(Time(), 0.25f, 1e-5f);
    EXPECT_FALSE(m_Once->Cancel(id, m_People, m_Row));
    EXPECT_EQ(m_Once->GetStepState(id), kBehaviorStepCancel);
    EXPECT_FALSE(m_Once->Cancel(id, m_People, m_Row));
    EXPECT_EQ(m_Once->Update(id, m_People, m_Row), kBehaviorStatusRunning);
    // The end: DONE, not DISABLE; the actor thinks at once and the update answers Done.
    Step(1.0f);
    EXPECT_FLOAT_EQ(Time(), 1.0f);
    EXPECT_EQ(last, kBehaviorStatusDone);
    EXPECT_TRUE(Stack().empty());
    EXPECT_FALSE(m_Once->IsInstanceLive(id));
    EXPECT_TRUE(m_Once->GetActiveList().empty());
}

// The uncancelled counterpart of the test above: two half-minute steps reach the one-minute end
// exactly, and the goal is still asking when it does.
TEST_F(AnimationBehaviorTest, OneShotEndsThroughDisable)
{
    IssueAnimation(*m_Once, u"Talk");
    m_Actor.Think(m_Row);
    const uint16_t id = Top();
    Step(0.5f);
    Step(0.5f);
    // The end's rethink found the instance again: DISABLE became DONE and the update said Done.
    EXPECT_EQ(last, kBehaviorStatusDone);
    EXPECT_FALSE(m_Once->IsInstanceLive(id));
}

TEST_F(AnimationBehaviorTest, LoopWithoutItsTransformNodeStaysEnabledAndAStepTooShortDoesNotAdvance)
{
    IssueAnimation(*m_Loop, u"Talk");
    m_Actor.Think(m_Row);
    const uint16_t id = Top();
    Step(0.75f);
    Step(0.5f);
    EXPECT_EQ(m_Loop->GetStepState(id), kBehaviorStepEnabled);
    // 0.75 + 0.5 = 1.25 minutes, which wraps past the one-minute cycle to 0.25.
    EXPECT_NEAR(Time(), 0.25f, 1e-5f);
    Step(0.000005f);
    EXPECT_NEAR(Time(), 0.25f, 1e-5f);
    // Cancelled, it ends with its cycle.
    EXPECT_FALSE(m_Loop->Cancel(id, m_People, m_Row));
    // Cleared so that the rethink at the cycle's end does not ask for the loop again. From 0.25
    // the first half minute reaches 0.75, still inside the cycle and so still in the cancel state;
    // the second passes 1.0 and ends it.
    issue = nullptr;
    Step(0.5f);
    EXPECT_EQ(m_Loop->GetStepState(id), kBehaviorStepCancel);
    Step(0.5f);
    EXPECT_FALSE(m_Loop->IsInstanceLive(id));
    EXPECT_TRUE(Stack().empty());
}

// Five steps of 0.75 make 3.75 minutes, more than three full cycles, and the loop is still
// enabled. Where "Talk" finishes its cycle after a cancel, "Wait" answers true and is inactive at
// once.
TEST_F(AnimationBehaviorTest, WaitLoopStopsAtOnceAndNeverEndsByItself)
{
    IssueAnimation(*m_Loop, u"Wait");
    m_Actor.Think(m_Row);
    const uint16_t id = Top();
    for (int i = 0; i < 5; ++i)
        Step(0.75f);
    EXPECT_EQ(m_Loop->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_TRUE(m_Loop->Cancel(id, m_People, m_Row));
    EXPECT_FALSE(m_Loop->IsActive(id));
}

// "Swim" is not among the animations made in `SetUp`. The request still gets an instance on the
// stack, and a step of 0.1 is enough to finish it, so a goal waiting on a missing animation is not
// stuck.
TEST_F(AnimationBehaviorTest, MissingAnimationIsDoneOnTheFirstFrame)
{
    IssueAnimation(*m_Once, u"Swim");
    m_Actor.Think(m_Row);
    const uint16_t id = Top();
    Step(0.1f);
    EXPECT_EQ(last, kBehaviorStatusDone);
    EXPECT_FALSE(m_Once->IsInstanceLive(id));
}

TEST_F(AnimationBehaviorTest, PhasesOfOneAnimationAreDifferentRequests)
{
    // Both requests are issued within a single think and differ in the phase alone. If the key
    // left the phase out, the second call would find the first instance and the stack would hold
    // one entry.
    issue = [this](CEntity& actor, uint16_t row) -> uint8_t {
        CBehaviorAnimation::Play(*m_Once, actor, row, CName(u"Dance"), kNoInstanceHandle, CName(u"In"), FLT_MAX);
        return CBehaviorAnimation::Play(*m_Once, actor, row, CName(u"Dance"), kNoInstanceHandle, CName(u"Out"),
                                        FLT_MAX);
    };
    m_Actor.Think(m_Row);
    ASSERT_EQ(Stack().size(), 2u);
    EXPECT_NE(Stack()[0], Stack()[1]);
    EXPECT_NE(m_Actor.GetKeyStack(m_Row)[0], m_Actor.GetKeyStack(m_Row)[1]);
    EXPECT_EQ(m_Once->GetPhase(HandleInstanceId(Stack()[1])), u"Out");
}

// Thinking again with an unchanged request must find the running sequence, not start another, so
// the handle at the bottom of the stack is compared before and after.
TEST_F(AnimationBehaviorTest, SequenceKeepsItsInstanceForTheSameRequest)
{
    IssueSequence(*m_SequenceLoop, u"Dance");
    m_Actor.Think(m_Row);
    ASSERT_EQ(Stack().size(), 2u);
    const uint32_t sequence = Stack()[0];
    m_Actor.Think(m_Row);
    EXPECT_EQ(Stack()[0], sequence);
    // Another target is another request: a new sequence, the old one cancelled by the commit.
    const uint16_t other = Person();
    IssueSequence(*m_SequenceLoop, u"Dance", m_People->GetInstanceHandle(other));
    // The goal now asks for the new target, yet the stack still shows the old sequence: it has to
    // play "Out" for its full minute before the new one can take its place.
    m_Actor.Think(m_Row);
    // Cancelled in its "In" phase, the old one moved on to "Out", which holds the commit.
    ASSERT_EQ(Stack().size(), 2u);
    EXPECT_EQ(Stack()[0], sequence);
    EXPECT_EQ(m_SequenceLoop->GetStepState(HandleInstanceId(sequence)), kBehaviorStepDisable);
    EXPECT_EQ(m_Once->GetPhase(HandleInstanceId(Stack()[1])), u"Out");
    // "Out" ends; the new request takes the stack.
    Step(0.5f);
    Step(0.5f);
    EXPECT_FALSE(m_SequenceLoop->IsInstanceLive(HandleInstanceId(sequence)));
    ASSERT_FALSE(Stack().empty());
    EXPECT_NE(Stack()[0], sequence);
    EXPECT_EQ(m_SequenceLoop->GetTargetHandle(HandleInstanceId(Stack()[0])), m_People->GetInstanceHandle(other));
}

// Follows one sequence through its whole life, a minute for each phase. The sequence's own state
// stays enable during "In", enabled during the main loop and disable during "Out", while the entry
// above it changes from one animation instance to the next.
TEST_F(AnimationBehaviorTest, SequencePlaysInThenLoopsUntilCancelledThenPlaysOut)
{
    IssueSequence(*m_SequenceLoop, u"Dance");
    m_Actor.Think(m_Row);
    const uint16_t id = HandleInstanceId(Stack()[0]);
    EXPECT_EQ(m_SequenceLoop->GetStepState(id), kBehaviorStepEnable);
    EXPECT_EQ(m_Once->GetPhase(HandleInstanceId(Stack()[1])), u"In");
    Step(0.5f);
    Step(0.5f);
    // "In" ended and the rethink moved on to the looped main phase.
    EXPECT_EQ(m_SequenceLoop->GetStepState(id), kBehaviorStepEnabled);
    ASSERT_EQ(Stack().size(), 2u);
    EXPECT_EQ(HandleTypeId(Stack()[1]), m_Loop->GetEntityTypeId());
    // Four half minutes are two whole cycles, so the loop stands at a cycle boundary when the
    // request is dropped and needs one more full minute to end.
    for (int i = 0; i < 4; ++i)
        Step(0.5f);
    EXPECT_EQ(m_SequenceLoop->GetStepState(id), kBehaviorStepEnabled);
    // No longer asked for: the looped animation ends its cycle, then "Out" plays and the sequence goes.
    issue = nullptr;
    m_Actor.Think(m_Row);
    EXPECT_EQ(m_Loop->GetStepState(HandleInstanceId(Stack()[1])), kBehaviorStepCancel);
    Step(0.5f);
    Step(0.5f);
    EXPECT_EQ(m_SequenceLoop->GetStepState(id), kBehaviorStepDisable);
    ASSERT_EQ(Stack().size(), 2u);
    EXPECT_EQ(m_Once->GetPhase(HandleInstanceId(Stack()[1])), u"Out");
    Step(0.5f);
    Step(0.5f);
    EXPECT_FALSE(m_SequenceLoop->IsInstanceLive(id));
    EXPECT_TRUE(Stack().empty());
}

// The instance is created directly, without the actor, so no update has moved it out of its first
// state. With nothing playing there is no "Out" to wait for, and `Cancel` answers true and leaves
// the state as it was.
TEST_F(AnimationBehaviorTest, SequenceCancelledBeforeItStartsStopsAtOnce)
{
    const uint16_t id = m_SequenceOnce->CreateInstance(m_People->GetInstanceHandle(m_Row), 0);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_TRUE(m_SequenceOnce->Cancel(id, m_People, m_Row));
    EXPECT_EQ(m_SequenceOnce->GetStepState(id), kBehaviorStepTodo);
}

// "Talk" has neither an "In" nor an "Out" animation. The sequence still passes through both
// states, each costing one short step instead of a minute.
TEST_F(AnimationBehaviorTest, SequenceWithoutPhasesPlaysItsMainOnce)
{
    IssueSequence(*m_SequenceOnce, u"Talk");
    m_Actor.Think(m_Row);
    const uint16_t id = HandleInstanceId(Stack()[0]);
    // The missing "In" ends on its first frame, the main plays a minute, the missing "Out" ends.
    Step(0.1f);
    EXPECT_EQ(m_SequenceOnce->GetStepState(id), kBehaviorStepEnabled);
    Step(0.5f);
    Step(0.5f);
    EXPECT_EQ(m_SequenceOnce->GetStepState(id), kBehaviorStepDisable);
    Step(0.1f);
    EXPECT_EQ(last, kBehaviorStatusDone);
    EXPECT_FALSE(m_SequenceOnce->IsInstanceLive(id));
}

TEST_F(AnimationBehaviorTest, SavedRecordKeepsRequestsAndStates)
{
    IssueSequence(*m_SequenceLoop, u"Dance");
    m_Actor.Think(m_Row);
    // A quarter minute leaves the two instances in different states: the "In" animation is enabled
    // while the sequence above which it plays is still at enable. The checks after loading can
    // therefore tell the two records apart.
    Step(0.25f);
    const uint16_t sequence = HandleInstanceId(Stack()[0]);
    const uint16_t phase = HandleInstanceId(Stack()[1]);
    // Two records are needed because the phase is an instance of the one-shot behaviour, not of
    // the sequence. Both are taken before either is loaded, and the ids noted above are used again
    // to read the loaded instances.
    const std::vector<uint8_t> once = SaveEntityRecord(*m_Once);
    const std::vector<uint8_t> loop = SaveEntityRecord(*m_SequenceLoop);
    ASSERT_TRUE(LoadEntityRecord(*m_Once, once, kSavedGameVersion));
    ASSERT_TRUE(LoadEntityRecord(*m_SequenceLoop, loop, kSavedGameVersion));
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_EQ(m_Once->GetName(phase), u"Dance");
    EXPECT_EQ(m_Once->GetPhase(phase), u"In");
    EXPECT_EQ(m_Once->GetSelector(phase), FLT_MAX);
    EXPECT_EQ(m_Once->GetStepState(phase), kBehaviorStepEnabled);
    EXPECT_TRUE(m_Once->IsActive(phase));
    EXPECT_EQ(m_Once->GetTargetHandle(phase), kNoInstanceHandle);
    EXPECT_EQ(m_SequenceLoop->GetName(sequence), u"Dance");
    EXPECT_EQ(m_SequenceLoop->GetStepState(sequence), kBehaviorStepEnable);
}
} // namespace
