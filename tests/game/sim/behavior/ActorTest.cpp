// The actor's think step: idle stands, keeping and cancelling stack entries in path and commit
// modes, cancellations that take time, rows and goals that die inside a think, thinks asked for
// inside a think, the pacing of one think per row and game minute, delayed deaths, and the
// saved record with damaged saves.
#include "tests/game/sim/behavior/ActorTestSupport.h"

#include "engine/files/Stream.h"
#include "tests/support/VectorWriter.h"

#include <cstring>

// The goal has no scripted step here, so it gives its default answer, the 3 named below. That
// keeps the goal but leaves the think with nothing to run, and the idle stand fills the gap.
TEST_F(ActorTest, ARowWhoseOnlyGoalIsNotPossibleStands)
{
    NewGame();
    const uint16_t row = Person();
    const uint32_t goal = GoalFor(m_Hunger, row, 1.0f);
    m_Actor.Think(row);
    EXPECT_EQ(m_Hunger->steps.size(), 1u);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
    EXPECT_EQ(HandleTypeId(m_Actor.GetStack(row)[0]), m_Stand->GetEntityTypeId());
    // The key stack runs parallel to the instance stack: one entry there means one key here, and
    // the idle stand goes under key 0.
    EXPECT_EQ(m_Actor.GetKeyStack(row), std::vector<uint64_t>{0});
    EXPECT_EQ(m_Stand->GetDistanceSlot(), kIdleStandDistance);
    EXPECT_TRUE(m_Hunger->IsInstanceLive(HandleInstanceId(goal))) << "a goal answering 3 is kept";
    EXPECT_EQ(m_Actor.GetStoredGoal(row), kNoInstanceHandle);
    // The candidate list is shared between thinks, not held per row, so a think has to leave it
    // empty or the next row would meet this row's goals.
    EXPECT_TRUE(GetCandidateGoals().empty());
    EXPECT_TRUE(m_Hunger->GetLinkLists()[HandleInstanceId(goal)].empty()) << "candidates are unlinked";

    // The stand never ends by itself: it is the same one for as long as the row stays idle, and
    // it ends when the think issues something else.
    const uint32_t first = m_Actor.GetStack(row)[0];
    // Sixty thinks with the same outcome must find the same stand again rather than replace it.
    // The handle comparison below would show a stand that was destroyed and remade.
    for (int minute = 0; minute < 60; ++minute)
        m_Actor.Think(row);
    ASSERT_FALSE(m_Actor.GetStack(row).empty());
    EXPECT_EQ(m_Actor.GetStack(row)[0], first);
    uint64_t key = 3;
    StepRuns(m_Hunger, m_A, key);
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
    EXPECT_EQ(HandleTypeId(m_Actor.GetStack(row)[0]), m_A->GetEntityTypeId());
    EXPECT_FALSE(m_Stand->IsInstanceLive(HandleInstanceId(first))) << "the stand the think stopped issuing is gone";
}

TEST_F(ActorTest, GoalsAnsweringDoneOrFailedAreDestroyedAndTheNextRuns)
{
    // Each case gives the answer of the higher scored goal, whether that goal survives it, and how
    // often the lower scored goal is then stepped.
    struct SCase
    {
        uint8_t first;
        bool firstLives;
        size_t secondSteps;
    };
    // Done and Failed destroy the first goal, NotPossible keeps it, and all three pass the think
    // on to the second goal. Running ends the search, so the second goal gets 0 steps.
    const SCase cases[] = {
        {kBehaviorStatusDone, false, 1},
        {kBehaviorStatusFailed, false, 1},
        {kBehaviorStatusNotPossible, true, 1},
        {kBehaviorStatusRunning, true, 0},
    };
    NewGame();
    for (const SCase& c : cases)
    {
        // A new person per case keeps goals that outlived an earlier case, as those answering
        // NotPossible and Running do, from being candidates in this one.
        const uint16_t row = Person();
        const uint32_t high = GoalFor(m_Hunger, row, 5.0f);
        GoalFor(m_Sleep, row, 1.0f);
        m_Hunger->onStep = [&](uint16_t, CEntity&, uint16_t) { return c.first; };
        // The step log adds up over the cases, so it is emptied before the think whose steps are
        // counted.
        m_Sleep->steps.clear();
        m_Actor.Think(row);
        EXPECT_EQ(m_Hunger->IsInstanceLive(HandleInstanceId(high)), c.firstLives) << int(c.first);
        EXPECT_EQ(m_Sleep->steps.size(), c.secondSteps) << int(c.first);
        // Running is the one answer that makes a goal the row's stored goal, even though this step
        // put no behaviour on the stack.
        EXPECT_EQ(m_Actor.GetStoredGoal(row), c.first == kBehaviorStatusRunning ? high : kNoInstanceHandle);
    }
}

TEST_F(ActorTest, TheSameRequestKeepsTheInstanceAndAChangedOneCancelsIt)
{
    NewGame();
    const uint16_t row = Person();
    GoalFor(m_Hunger, row, 1.0f);
    // The scripted step reads this variable each time it runs, so it must outlive the thinks, and
    // assigning to it later is enough to change the goal's request.
    uint64_t key = 7;
    StepRuns(m_Hunger, m_A, key);
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
    const uint32_t first = m_Actor.GetStack(row)[0];
    m_Actor.Think(row);
    EXPECT_EQ(m_Actor.GetStack(row), std::vector<uint32_t>{first});
    EXPECT_EQ(m_A->cancels, 0);
    // One update per think: the second think found the instance under key 7 and ran it again
    // instead of creating another.
    EXPECT_EQ(m_A->updates, 2);
    EXPECT_EQ(m_A->GetInstanceCount(), 1u);

    key = 8; // another target
    // The behaviour type is still the same and only the key went from 7 to 8. That alone makes it
    // a different request: a new instance is made and the old one is cancelled.
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
    EXPECT_NE(m_Actor.GetStack(row)[0], first);
    EXPECT_EQ(m_Actor.GetKeyStack(row), std::vector<uint64_t>{8});
    EXPECT_EQ(m_A->cancels, 1);
    EXPECT_FALSE(m_A->IsInstanceLive(HandleInstanceId(first)));
    // The old instance is destroyed in the same think because its cancel ends at once. With a slow
    // cancel it would still be counted here.
    EXPECT_EQ(m_A->GetInstanceCount(), 1u);
}

TEST_F(ActorTest, AnEndedRunLeavesThePlanAndTheStack)
{
    NewGame();
    const uint16_t row = Person();
    GoalFor(m_Hunger, row, 1.0f);
    uint64_t key = 1;
    StepRuns(m_Hunger, m_A, key);
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
    const uint32_t first = m_Actor.GetStack(row)[0];

    // Path mode: the top entry whose update ends is popped and destroyed at once.
    m_A->onUpdate = [](uint16_t, CEntity*, uint16_t) { return kBehaviorStatusDone; };
    // The key is unchanged, so this think updates the instance already on the stack. Its Done
    // travels back through the goal's step, which ends the goal too and leaves the row idle.
    m_Actor.Think(row);
    EXPECT_FALSE(m_A->IsInstanceLive(HandleInstanceId(first)));
    EXPECT_EQ(m_A->cancels, 0) << "an ended run is not cancelled";
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u) << "the goal answered Done: the idle stand follows";
    EXPECT_EQ(HandleTypeId(m_Actor.GetStack(row)[0]), m_Stand->GetEntityTypeId());
}

TEST_F(ActorTest, ACancelAtTheBottomThatEndsLetsTheThinkGoOn)
{
    // The flag is what the cancel answers: true when the behaviour has stopped, false when it
    // needs more time. The other two are the stack size and the goal steps expected after the
    // think.
    struct SCase
    {
        bool stops;
        size_t stack;
        int goalSteps;
    };
    // With true, A goes, the goal is stepped once and B takes the bottom. With false, A stays, and
    // the goal is not even asked. The stack holds one entry either way, so the checks below look
    // at which one it is.
    const SCase cases[] = {{true, 1, 1}, {false, 1, 0}};
    for (const SCase& c : cases)
    {
        NewGame();
        const uint16_t row = Person();
        uint64_t keyA = 1;
        uint64_t keyB = 2;
        GoalFor(m_Hunger, row, 1.0f);
        StepRuns(m_Hunger, m_A, keyA);
        m_Actor.Think(row);
        ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
        const uint32_t bottom = m_Actor.GetStack(row)[0];
        // Setting the state by hand puts the bottom entry in the middle of a cancel before the
        // think starts, so the think must deal with that first.
        m_A->SetStepState(HandleInstanceId(bottom), kBehaviorStepCancel);
        m_A->onCancel = [&](uint16_t) { return c.stops; };
        // The goal now asks for B instead of A, so the type at the bottom tells whether the new
        // plan was carried out.
        StepRuns(m_Hunger, m_B, keyB);
        // The think that put A on the stack has already logged a step, which must not count
        // towards this case.
        m_Hunger->steps.clear();
        m_Actor.Think(row);
        EXPECT_EQ(int(m_Hunger->steps.size()), c.goalSteps) << c.stops;
        ASSERT_EQ(m_Actor.GetStack(row).size(), c.stack) << c.stops;
        EXPECT_EQ(m_A->IsInstanceLive(HandleInstanceId(bottom)), !c.stops);
        if (c.stops)
            EXPECT_EQ(HandleTypeId(m_Actor.GetStack(row)[0]), m_B->GetEntityTypeId());
        else
            EXPECT_EQ(m_Actor.GetStack(row)[0], bottom) << "a slow cancel blocks the new plan";
        // The next case starts over with a new game, so neither the scripted cancel nor this
        // case's entities may carry over into it.
        m_A->onCancel = nullptr;
        BroadcastEntityEvent(kGameMessageClear, nullptr);
    }
}

TEST_F(ActorTest, ASlowCancelAboveKeepsWhatIsBelowAndDropsTheNewPlanAboveIt)
{
    NewGame();
    const uint16_t row = Person();
    GoalFor(m_Hunger, row, 1.0f);
    // The goal runs A, whose update runs B above it.
    uint64_t keyB = 5;
    // B is requested from inside A's update, which is what stacks it above A. The key is captured
    // by reference, so a later change of keyB alters the upper request while A's own request stays
    // the same.
    m_A->onUpdate = [&](uint16_t, CEntity*, uint16_t r) {
        const uint16_t b = m_Actor.FindOrCreateBehavior(r, *m_B, keyB);
        return b != kNoInstanceId ? m_Actor.RunBehavior(r, *m_B, b, keyB) : kBehaviorStatusNotPossible;
    };
    // This key stays 1 throughout, so A is kept in every think and only the entry above it is
    // exchanged.
    uint64_t keyA = 1;
    StepRuns(m_Hunger, m_A, keyA);
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 2u);
    const uint32_t oldB = m_Actor.GetStack(row)[1];

    // B's request changes, and the old B takes time to stop: the new B dies, the old stays in
    // CANCEL above A, and commit mode stays on until the next think.
    keyB = 6;
    // Answering false says that the stop is not finished. The state is set to CANCEL as well, so
    // that the next think knows to go on with this cancel.
    m_B->onCancel = [&](uint16_t id) {
        m_B->SetStepState(id, kBehaviorStepCancel);
        return false;
    };
    m_Actor.Think(row);
    EXPECT_EQ(m_Actor.GetStack(row).size(), 2u);
    EXPECT_EQ(m_Actor.GetStack(row)[1], oldB);
    // Two B instances existed during the think, the old one under key 5 and the new one under key
    // 6. Only the old one, still stopping, is left.
    EXPECT_EQ(m_B->GetInstanceCount(), 1u) << "the new B was destroyed";
    // The mode is static and so shared by all actors. It outlasts the think that switched it,
    // which the calls below rely on.
    EXPECT_FALSE(CComponentActor::IsPathMode());

    // Commit mode until the next think: what starts now goes straight onto the stack, and off
    // it again when its run ends.
    const uint16_t extra = m_Actor.FindOrCreateBehavior(row, *m_B, 77);
    // Key 77 matches no entry on the stack, so a new instance is made rather than the stopping B
    // being found.
    ASSERT_NE(extra, kNoInstanceId);
    EXPECT_EQ(m_Actor.RunBehavior(row, *m_B, extra, 77), kBehaviorStatusRunning);
    // The entries from the bottom up are A, the old B that is still stopping, and the extra one
    // just started.
    ASSERT_EQ(m_Actor.GetStack(row).size(), 3u);
    EXPECT_EQ(m_Actor.GetKeyStack(row)[2], 77u);
    const uint16_t ending = m_Actor.FindOrCreateBehavior(row, *m_B, 78);
    // The update is scripted after the instance is created and before it runs, so its first run
    // ends with Failed and it does not stay on the stack.
    m_B->onUpdate = [](uint16_t, CEntity*, uint16_t) { return kBehaviorStatusFailed; };
    EXPECT_EQ(m_Actor.RunBehavior(row, *m_B, ending, 78), kBehaviorStatusFailed);
    EXPECT_EQ(m_Actor.GetStack(row).size(), 3u);
    EXPECT_FALSE(m_B->IsInstanceLive(ending));
    // Left in place, this script would make the new B fail in the last think as well, and the
    // stack would never reach two entries again.
    m_B->onUpdate = nullptr;

    // Once it stops, the next think finishes the cancel, drops what was stacked above it and
    // ends; the think after it runs the new plan.
    m_B->onCancel = nullptr;
    m_Actor.Think(row);
    // Only A remains. The old B finished its cancel and the extra one above it was dropped with
    // it, but this think does not yet start the B of key 6.
    EXPECT_EQ(m_Actor.GetStack(row).size(), 1u);
    EXPECT_FALSE(m_B->IsInstanceLive(HandleInstanceId(oldB)));
    EXPECT_FALSE(m_B->IsInstanceLive(extra));
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 2u);
    EXPECT_EQ(m_B->GetInstanceCount(), 1u) << "the new B (on a reused id), and nothing else";
    EXPECT_EQ(m_Actor.GetKeyStack(row)[1], 6u);
    // A think that runs its plan without a pending cancel leaves the actor in path mode again.
    EXPECT_TRUE(CComponentActor::IsPathMode());
}

// The destroyed row is the middle one of three, so its removal must close a gap in the visit list
// without disturbing the order of the others.
TEST_F(ActorTest, ADestroyedRowTakesItsStackAndLeavesTheVisitList)
{
    NewGame();
    const uint16_t a = Person();
    const uint16_t b = Person();
    const uint16_t c = Person();
    GoalFor(m_Hunger, b, 1.0f);
    uint64_t key = 1;
    // A runs B above itself, which gives the row two entries. Both must go when the row does, not
    // only the top one.
    m_A->onUpdate = [&](uint16_t, CEntity*, uint16_t r) {
        const uint16_t id = m_Actor.FindOrCreateBehavior(r, *m_B, 9);
        return id != kNoInstanceId ? m_Actor.RunBehavior(r, *m_B, id, 9) : kBehaviorStatusNotPossible;
    };
    StepRuns(m_Hunger, m_A, key);
    m_Actor.Think(b);
    ASSERT_EQ(m_Actor.GetStack(b).size(), 2u);

    Minute(); // the first period: a, b, c wait in the visit list
    ASSERT_EQ(m_Actor.GetTotal(), 3u);
    // The record of thinks is emptied so that the comparison at the end sees only those that
    // follow the removal.
    m_Actor.thinks.clear();
    // With neither successor nor cause the row is destroyed at once. A death with a cause would
    // wait for a think.
    m_People->DestroyInstance(b, nullptr, nullptr);
    EXPECT_EQ(m_A->GetInstanceCount(), 0u);
    EXPECT_EQ(m_B->GetInstanceCount(), 0u);
    EXPECT_TRUE(m_Actor.GetStack(b).empty());
    // The total falls along with the list, from 3 to 2, so the pacing does not count a row that is
    // no longer there.
    EXPECT_EQ(m_Actor.GetTotal(), 2u);
    Minute();
    EXPECT_EQ(m_Actor.thinks, (std::vector<uint16_t>{a, c}));
}

TEST_F(ActorTest, EveryLiveRowThinksOncePerMinuteForAnyStepLength)
{
    // The first four lengths divide a minute evenly. The last two overshoot it: 0.3 takes four
    // steps, 1.2 in all, and 0.7 takes two, 1.4 in all. The overshoot must not give a row an extra
    // think.
    const float steps[] = {1.0f, 0.5f, 0.25f, 0.1f, 0.3f, 0.7f};
    for (float step : steps)
    {
        NewGame();
        for (int i = 0; i < 7; ++i)
            Person();
        std::map<uint16_t, int> counts;
        m_Actor.onThink = [&](uint16_t row) { ++counts[row]; };
        // This first period only gathers the seven rows into the visit list. Counting starts with
        // the minutes after it.
        Minute();
        EXPECT_TRUE(counts.empty()) << "rows join at the first whole period";
        const int minutes = 5;
        uint16_t late = kNoInstanceId;
        for (int minute = 0; minute < minutes; ++minute)
        {
            // The small tolerance keeps a rounding error in the sum from adding another step, as
            // ten additions of 0.1 need not give exactly 1.
            for (float done = 0.0f; done < 1.0f - 1e-4f; done += step)
            {
                Step(step);
                // The late person is born after the first step of the second minute, when that
                // period's list is already fixed, and so joins at the end of that minute.
                if (minute == 1 && late == kNoInstanceId)
                    late = Person();
            }
            Minute();
        }
        // The late row misses minutes 0 and 1 and thinks in 2, 3 and 4, which is 5 - 2 = 3 times.
        // Looking up a row that never thought gives 0, so it fails the check instead of being
        // passed over.
        for (uint16_t row : m_People->GetUsedIds())
            EXPECT_EQ(counts[row], row == late ? minutes - 2 : minutes) << "step " << step << " row " << row;
        // The callback holds a reference to the counts of this pass, which end with it, so it must
        // be removed before anything can think again.
        m_Actor.onThink = nullptr;
        BroadcastEntityEvent(kGameMessageClear, nullptr);
    }
}

TEST_F(ActorTest, APeriodWithNoRowsVisitsNothing)
{
    NewGame();
    // Whole and partial periods pass with no people at all, so the pacing has to cope with a total
    // of 0 before the first row appears.
    Minute();
    Step(0.5f);
    Minute();
    EXPECT_EQ(m_Actor.GetTotal(), 0u);
    EXPECT_TRUE(m_Actor.thinks.empty());
    Person();
    Step(1.0f);
    EXPECT_TRUE(m_Actor.thinks.empty()) << "a row born in a minute waits for the next";
    Minute();
    // The row joined the list at the minute just before. A step as long as the whole period then
    // visits the entire list, here that one row.
    Step(1.0f);
    EXPECT_EQ(m_Actor.thinks.size(), 1u);
}

// Thinks share static state such as the candidates and the mode, so a nested request is put off
// until the running think has ended.
TEST_F(ActorTest, AThinkAskedForInsideAThinkRunsAfterIt)
{
    NewGame();
    const uint16_t a = Person();
    const uint16_t b = Person();
    GoalFor(m_Hunger, a, 1.0f);
    uint64_t key = 1;
    std::vector<std::string> order;
    // The step asks for the other row's think first and only then runs its own behaviour. If the
    // request were served at once, "think 1" would come before "ran".
    m_Hunger->onStep = [&](uint16_t, CEntity&, uint16_t row) -> uint8_t {
        order.push_back("step " + std::to_string(row));
        m_Actor.Think(b);
        m_Actor.Think(b); // asked twice: thinks once
        EXPECT_TRUE(CComponentActor::IsThinking());
        const uint16_t id = m_Actor.FindOrCreateBehavior(row, *m_A, key);
        order.push_back("ran");
        return m_Actor.RunBehavior(row, *m_A, id, key);
    };
    m_Actor.onThink = [&](uint16_t row) { order.push_back("think " + std::to_string(row)); };
    m_Actor.Think(a);
    // The two rows have ids 0 and 1. A single "think 1" at the end shows both that the request
    // waited and that the second one was merged with the first.
    EXPECT_EQ(order, (std::vector<std::string>{"think 0", "step 0", "ran", "think 1"}));
    EXPECT_FALSE(CComponentActor::IsThinking());
    EXPECT_EQ(m_Actor.GetStack(a).size(), 1u);
    // The second row has no goal, so its delayed think was a full one that ended in the idle
    // stand.
    EXPECT_EQ(HandleTypeId(m_Actor.GetStack(b)[0]), m_Stand->GetEntityTypeId());
}

TEST_F(ActorTest, AGoalStepThatDestroysTheRowOrTheGoalEndsSafely)
{
    NewGame();
    // The row dies inside its goal's step, after a behaviour was put on the plan.
    const uint16_t row = Person();
    const uint32_t goal = GoalFor(m_Hunger, row, 1.0f);
    GoalFor(m_Sleep, row, 0.5f);
    // NotPossible would normally pass the think on to the sleep goal. That goal's empty step log
    // therefore shows that the row's death, not the answer, ended the think.
    m_Hunger->onStep = [&](uint16_t, CEntity& actor, uint16_t r) -> uint8_t {
        const uint16_t id = m_Actor.FindOrCreateBehavior(r, *m_A, 1);
        m_Actor.RunBehavior(r, *m_A, id, 1);
        actor.DestroyInstance(r, nullptr, nullptr);
        return kBehaviorStatusNotPossible;
    };
    m_Actor.Think(row);
    EXPECT_FALSE(m_People->IsInstanceLive(row));
    // The behaviour was only on the plan and not yet on the stack when the row died, so the plan
    // has to be cleaned up separately from the stack.
    EXPECT_EQ(m_A->GetInstanceCount(), 0u) << "what the plan made dies with the row";
    EXPECT_TRUE(m_Sleep->steps.empty()) << "the think ended at once";
    EXPECT_TRUE(GetCandidateGoals().empty());
    EXPECT_FALSE(m_Hunger->IsInstanceLive(HandleInstanceId(goal))) << "the row's goals die with it";
    // An early end must still reset the shared thinking flag and mode. Otherwise later thinks
    // would be taken for nested ones and put off.
    EXPECT_FALSE(CComponentActor::IsThinking());
    EXPECT_TRUE(CComponentActor::IsPathMode());

    // A goal that destroys itself while running: the next candidate is not confused with it.
    const uint16_t other = Person();
    const uint32_t self = GoalFor(m_Hunger, other, 1.0f);
    // The goal claims to be running although its instance is gone. Storing it on the strength of
    // the answer would leave the row with a handle to a dead goal.
    m_Hunger->onStep = [&](uint16_t id, CEntity&, uint16_t) -> uint8_t {
        m_Hunger->DestroyInstance(id, nullptr, nullptr);
        return kBehaviorStatusRunning;
    };
    m_Actor.Think(other);
    EXPECT_FALSE(m_Hunger->IsInstanceLive(HandleInstanceId(self)));
    EXPECT_EQ(m_Actor.GetStoredGoal(other), kNoInstanceHandle);
    EXPECT_TRUE(GetCandidateGoals().empty());
}

TEST_F(ActorTest, ADeathWithACauseWaitsForTheThinkAndEndsWithTheSuccessor)
{
    CProbeEntity* dead = Make(u"Entity:Vegetal:Plant", u"Dead");
    NewGame();
    const uint16_t row = Person();
    const uint16_t other = Person();
    m_Actor.Think(row);
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);

    // Given a successor and a cause, the call only records the death. Until it is carried out the
    // row counts as live and gone at the same time.
    m_People->DestroyInstance(row, dead, u"Die");
    EXPECT_TRUE(m_People->IsInstanceLive(row));
    EXPECT_TRUE(m_People->IsInstanceGone(row));
    EXPECT_FALSE(m_People->IsInstanceGone(other));
    EXPECT_EQ(m_Actor.GetDeathCause(row), u"Die");
    // The handle names only the successor's type, with no instance id, because the successor is
    // not created until the row really goes.
    EXPECT_EQ(m_Actor.GetDeathSuccessor(row), MakeInstanceHandle(dead->GetEntityTypeId(), kNoInstanceId));
    m_People->DestroyInstance(row, nullptr, u"Starvation");
    EXPECT_EQ(m_Actor.GetDeathCause(row), u"Die") << "the first cause stays";

    // The think stands no more: the death runs, and while it runs nothing else is considered.
    GoalFor(m_Hunger, row, 1.0f);
    // The pending death comes before the goals: the stand is ended and the destroy behaviour takes
    // its place, while the new goal is never stepped.
    m_Actor.Think(row);
    EXPECT_TRUE(m_Hunger->steps.empty());
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
    EXPECT_EQ(HandleTypeId(m_Actor.GetStack(row)[0]), m_Destroy->GetEntityTypeId());
    EXPECT_EQ(m_Stand->GetInstanceCount(), 0u);
    EXPECT_TRUE(m_People->IsInstanceLive(row)) << "the row goes in a simulation step, not in the think";

    // With no sequence to play the death is done at once; the next step lets the row go.
    float step = 0.1f;
    // The step event goes to the destroy behaviour itself, with a pointer to the step length. This
    // is where the row is let go and its successor made.
    m_Destroy->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    EXPECT_FALSE(m_People->IsInstanceLive(row));
    EXPECT_EQ(dead->GetInstanceCount(), 1u);
    EXPECT_EQ(m_Destroy->GetInstanceCount(), 0u);
    EXPECT_TRUE(m_People->IsInstanceLive(other));

    // A new row on the freed id starts with no death pending.
    EXPECT_EQ(Person(), row);
    EXPECT_TRUE(m_Actor.GetDeathCause(row).empty());
    EXPECT_EQ(m_Actor.GetDeathSuccessor(row), kNoInstanceHandle);
}

TEST_F(ActorTest, AWaitTargetMakesTheRowWaitUnderTheRecordsKey)
{
    NewGame();
    const uint16_t row = Person();
    const uint16_t target = Person();
    GoalFor(m_Hunger, row, 1.0f);
    // The wait is set on the actor, not requested by a goal. It takes precedence, so the goal
    // stays unstepped for as long as the target lives.
    m_Actor.SetWaitTarget(row, m_People->GetInstanceHandle(target), {1.0f, 0.5f, 0.0f, FLT_MAX});
    m_Actor.Think(row);
    EXPECT_TRUE(m_Hunger->steps.empty());
    ASSERT_EQ(m_Actor.GetStack(row).size(), 1u);
    EXPECT_EQ(HandleTypeId(m_Actor.GetStack(row)[0]), m_Wait->GetEntityTypeId());
    EXPECT_EQ(m_Actor.GetKeyStack(row)[0], 1000u + 1000u);
    EXPECT_EQ(m_Wait->GetStepState(HandleInstanceId(m_Actor.GetStack(row)[0])), kBehaviorStepEnabled)
        << "a row that stands on no map waits where it is";

    // The target's death ends the wait.
    m_People->DestroyInstance(target, nullptr, nullptr);
    // The actor clears the target when it dies, without a think of the waiting row. The think that
    // follows then ends the wait behaviour and turns to the goal.
    EXPECT_EQ(m_Actor.GetWaitTarget(row), kNoInstanceHandle);
    m_Actor.Think(row);
    EXPECT_EQ(m_Hunger->steps.size(), 1u);
    EXPECT_EQ(m_Wait->GetInstanceCount(), 0u);
}

TEST_F(ActorTest, DebugTextShowsTheCurrentGoalAndTheStack)
{
    NewGame();
    const uint16_t row = Person();
    std::u16string text;
    m_Actor.PrintDebug(row, text);
    EXPECT_TRUE(text.empty());
    m_Actor.Think(row);
    m_Actor.PrintDebug(row, text);
    // A backward search from position 0 can match only at the very start, so this checks the
    // beginning of the text.
    EXPECT_EQ(text.rfind(u"Behaviors\n-", 0), 0u) << Narrow(text);
    EXPECT_NE(text.find(u"ENABLED"), std::u16string::npos) << Narrow(text);
}

// ---- Saved record ---------------------------------------------------------------------------------

namespace
{
std::vector<uint8_t> SaveActor(CComponentActor& actor)
{
    CVectorWriter writer;
    actor.OnEvent(kGameMessageWrite, &writer);
    return writer.data;
}

// The failure flag is global, so it is reset first, and the form scope has to last while the
// reader is in use. The loaded event is sent even after a failed read, as the flag is looked at
// only at the end.
bool LoadActor(CComponentActor& actor, const std::vector<uint8_t>& bytes)
{
    ClearSavedGameReadFailure();
    CStreamFormReadScope scope;
    CMemoryReader reader(bytes.data(), bytes.size());
    actor.OnEvent(kGameMessageRead, &reader);
    actor.OnEvent(kGameMessageLoaded, nullptr);
    return !HasSavedGameReadFailed();
}
} // namespace

TEST_F(ActorTest, TheSavedRecordKeepsEveryField)
{
    NewGame();
    const uint16_t a = Person();
    const uint16_t b = Person();
    const uint16_t c = Person();
    GoalFor(m_Hunger, a, 1.0f);
    // This key needs more than 32 bits. Stored as 32 bits it would come back as 0x23456789.
    uint64_t key = 0x123456789ull;
    StepRuns(m_Hunger, m_A, key);
    m_Actor.Think(a);
    m_Actor.Think(b);
    // Four different numbers make swapped fields show. The last two are compared directly below,
    // and the others are covered by the comparison of the rewritten bytes.
    m_Actor.SetWaitTarget(c, m_People->GetInstanceHandle(a), {1.0f, 2.0f, 3.0f, 4.0f});
    // A death with a cause stays pending, so the record has a cause and a successor to keep for
    // this row.
    m_People->DestroyInstance(b, m_People, u"Die");
    Minute();
    // Half a period leaves the pacing partway, with a carry of 0.5 that the copy must take over
    // rather than start from zero.
    Step(0.5f);

    const std::vector<uint8_t> bytes = SaveActor(m_Actor);
    CTestActor copy;
    copy.SetOwner(m_People);
    // Loading into the real actor: detach first, so the copy alone hears the people.
    const auto stacks =
        std::vector<std::vector<uint32_t>>{m_Actor.GetStack(a), m_Actor.GetStack(b), m_Actor.GetStack(c)};
    // The expected stacks, keys and goal are copied by value while the actor still has its owner,
    // since it is detached before the load.
    const auto keys = std::vector<std::vector<uint64_t>>{m_Actor.GetKeyStack(a), m_Actor.GetKeyStack(b)};
    const uint32_t goal = m_Actor.GetStoredGoal(a);
    m_Actor.SetOwner(nullptr);
    EXPECT_TRUE(LoadActor(copy, bytes));
    EXPECT_EQ(copy.GetPeriod(), 1.0f);
    EXPECT_EQ(copy.GetElapsed(), 0.0f);
    EXPECT_EQ(copy.GetCarry(), 0.5f);
    EXPECT_EQ(copy.GetVisited(), m_Actor.GetVisited());
    EXPECT_EQ(copy.GetTotal(), 3u);
    EXPECT_EQ(copy.GetVisitList(), (std::vector<uint16_t>{a, b, c}));
    EXPECT_EQ(copy.GetStack(a), stacks[0]);
    EXPECT_EQ(copy.GetStack(b), stacks[1]);
    EXPECT_EQ(copy.GetKeyStack(a), keys[0]);
    EXPECT_EQ(copy.GetKeyStack(a)[0], 0x123456789ull);
    EXPECT_EQ(copy.GetStoredGoal(a), goal);
    EXPECT_EQ(copy.GetDeathCause(b), u"Die");
    EXPECT_EQ(copy.GetDeathSuccessor(b), MakeInstanceHandle(m_People->GetEntityTypeId(), kNoInstanceId));
    EXPECT_EQ(copy.GetWaitTarget(c), m_People->GetInstanceHandle(a));
    EXPECT_EQ(copy.GetWaitRecord(c).c, 3.0f);
    EXPECT_EQ(copy.GetWaitRecord(c).d, 4.0f);
    EXPECT_EQ(SaveActor(copy), bytes) << "written again, the record is the same";
    // The copy is a local and must let go of the people before it ends. The fixture's own actor
    // then gets its owner back.
    copy.SetOwner(nullptr);
    m_Actor.SetOwner(m_People);
}

TEST_F(ActorTest, AHostileSavedStackIsDroppedOrRefused)
{
    NewGame();
    const uint16_t a = Person();
    m_Actor.Think(a);
    ASSERT_EQ(m_Actor.GetStack(a).size(), 1u);
    const uint32_t stand = m_Actor.GetStack(a)[0];
    std::vector<uint8_t> bytes = SaveActor(m_Actor);

    // The stand is gone by the time the save is loaded: its entry is dropped, never updated.
    m_Stand->DestroyInstance(HandleInstanceId(stand), nullptr, nullptr);
    // The record still names the destroyed stand. Loading compares each entry with the live
    // instances, so one missing instance costs that entry and not the whole record.
    EXPECT_TRUE(LoadActor(m_Actor, bytes));
    EXPECT_EQ(TakeLog(u"is gone : dropped"), 1u);
    EXPECT_TRUE(m_Actor.GetStack(a).empty());
    // The key has to go along with its entry, or the two parallel stacks would no longer match.
    EXPECT_TRUE(m_Actor.GetKeyStack(a).empty());
    m_Actor.Think(a);
    EXPECT_EQ(m_Actor.GetStack(a).size(), 1u);

    // A key stack count far beyond what the stream holds fails the read without allocating it.
    bytes = SaveActor(m_Actor);
    // The key stacks close the record: u32 rows, then per row u32 count + keys.
    const size_t rows = 16;
    size_t at = bytes.size();
    // Each row has a 4 byte count, and the row that stands has one 8 byte key more. The walk goes
    // back 16 x 4 + 8 = 72 bytes and stops at the count of row 0.
    for (size_t row = rows; row-- > 0;)
        at -= 4 + (row == a ? 8 : 0);
    // That many keys of 8 bytes each would come to almost 16 GiB, so the count must be checked
    // against what is left in the stream before memory is set aside.
    const uint32_t huge = 0x7FFFFFFF;
    // The bytes are copied in because the offset need not be aligned for a 32 bit write.
    std::memcpy(bytes.data() + at, &huge, 4);
    EXPECT_FALSE(LoadActor(m_Actor, bytes));
    EXPECT_GE(TakeLog(u"Loading saved game"), 1u);
    EXPECT_EQ(TakeLog(u"the saved actor record is damaged"), 1u);
    EXPECT_TRUE(m_Actor.GetStack(a).empty()) << "a damaged record leaves the rows fresh";

    // A truncated record fails the same way.
    bytes.resize(10);
    // The altered count lies in the part cut off, so this failure comes from the missing data
    // alone.
    EXPECT_FALSE(LoadActor(m_Actor, bytes));
    TakeLog(u"Loading saved game");
    EXPECT_EQ(TakeLog(u"the saved actor record is damaged"), 1u);
}
