// Goal entities and the goal set: the order of entries under one key, creation and its refusals,
// cancelling, the owner's death taking its goals last first (also when an entry does not leave),
// how the actor ranks goals by base weight and priority, the debug texts, and the saved records
// with damaged saves.
#include "tests/game/sim/behavior/ActorTestSupport.h"

#include "engine/files/Stream.h"
#include "game/app/SavedGame.h"
#include "game/sim/work/GoalPoint.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/VectorWriter.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace
{
/// A goal that heads for a point, whose weight, priorities and step answer the test sets; it
/// notes the instances it hears die and may refuse creations.
class CGoalTestPoints final : public CGoalPoint
{
public:
    // The 8 handed to the base bounds the ids the tests may use: the debug text test expects
    // SetTargetPoint to refuse id 8, and others take id 7 as a free one. A different number here
    // means going over those ids too.
    explicit CGoalTestPoints(const char16_t* name) : CGoalPoint(name, 8) {}

    float GetBaseWeight() override { return weight; }
    // A goal with no entry in the map scores 0, and the actor does not step a goal of priority 0.
    // A test that wants its goal stepped therefore sets priority[id] once CreateFor has told it
    // the id.
    float ScoreWorker(uint16_t id, CEntity&, uint16_t) override
    {
        const auto at = priority.find(id);
        return at != priority.end() ? at->second : 0.0f;
    }
    uint8_t Step(uint16_t id, CEntity& actor, uint16_t row) override
    {
        // Noted before onStep runs, because the callback may destroy the goal or its actor. When
        // onStep is set, its result is returned and the answer field is ignored.
        steps.push_back(id);
        return onStep ? onStep(id, actor, row) : answer;
    }
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override
    {
        if (code == kInstanceMessageDestroyed)
            destroyed.push_back(id);
        // Refuses before the base class sees the creation. CreateFor must then answer
        // kNoInstanceId and leave neither an instance nor an entry in the owner's set.
        if (code == kInstanceMessageCreated && refuse)
            return false;
        return CGoalPoint::OnInstanceMessage(id, code, argument, second);
    }

    float weight = 0.0f;
    std::map<uint16_t, float> priority;
    uint8_t answer = kBehaviorStatusRunning;
    std::vector<uint16_t> steps;
    std::vector<uint16_t> destroyed;
    bool refuse = false;
    std::function<uint8_t(uint16_t, CEntity&, uint16_t)> onStep;
};

// Copies four bytes in the machine's own order, so the offset need not be aligned. Nothing checks
// the range: the caller keeps at + 4 within the record.
uint32_t GoalTestU32At(const std::vector<uint8_t>& record, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, record.data() + at, sizeof value);
    return value;
}
} // namespace

class GoalTest : public ActorTest
{
protected:
    void SetUp() override
    {
        ActorTest::SetUp();
        RegisterNodeType(u"Entity:Goal:Migrate", u"", &CreateActorTestNode<CGoalTestPoints>, true);
        RegisterNodeType(u"Entity:Goal:Mockup", u"", &CreateActorTestNode<CGoalTestPoints>, true);
        m_Migrate = MakeAs<CGoalTestPoints>(u"Entity:Goal:Migrate", u"Goal/Migrate");
        m_Raid = MakeAs<CGoalTestPoints>(u"Entity:Goal:Mockup", u"Goal/Mockup");
        NewGame();
        m_Row = Person();
    }

    /// The ids the person's set lists, in order, for one goal entity.
    std::vector<uint16_t> Listed(const CEntityBase& goals) const
    {
        // One row mixes the goals of several entities, so entries are picked by type id; their
        // relative order is kept, and callers compare it.
        std::vector<uint16_t> ids;
        for (const CComponentSetEntry& entry : m_Goals.GetEntries(m_Row))
            if (entry.typeId == goals.GetEntityTypeId())
                ids.push_back(entry.id);
        return ids;
    }

    CGoalTestPoints* m_Migrate = nullptr;
    CGoalTestPoints* m_Raid = nullptr;
    uint16_t m_Row = kNoInstanceId;
};

TEST_F(GoalTest, TheSetListsTheNewestFirstAmongEqualKeysAndRemovesOnlyWhatIsListed)
{
    // No instance exists behind these handles; the set takes them as they are and sorts by key.
    // Add answers the new entry's place: a goes to 0, b with the lower key goes before it to 0,
    // and c goes to 1, which gives b, c, a.
    const uint32_t a = m_Migrate->GetInstanceHandle(1);
    const uint32_t b = m_Migrate->GetInstanceHandle(2);
    const uint32_t c = m_Raid->GetInstanceHandle(1);
    EXPECT_EQ(m_Goals.Add(m_Row, a, 20), 0);
    EXPECT_EQ(m_Goals.Add(m_Row, b, 10), 0);
    EXPECT_EQ(m_Goals.Add(m_Row, c, 20), 1) << "before the equal key";
    EXPECT_EQ(m_Goals.GetKeys(m_Row), (std::vector<uint32_t>{10, 20, 20}));
    EXPECT_EQ(m_Goals.Remove(m_Row, a, 10), -1) << "not under that key";
    EXPECT_EQ(m_Goals.Remove(m_Row, a, 20), 2);
    EXPECT_EQ(m_Goals.Remove(m_Row, a, 20), -1);
    EXPECT_EQ(m_Goals.GetKeys(m_Row), (std::vector<uint32_t>{10, 20}));
    EXPECT_EQ(m_Goals.Add(1000, a, 1), -1) << "a row beyond the count limit";
}

TEST_F(GoalTest, AGoalIsMadeForItsOwnerAndFoundOrCancelledNewestFirst)
{
    const uint16_t first = m_Migrate->CreateFor(*m_People, m_Row, 7);
    const uint16_t second = m_Migrate->CreateFor(*m_People, m_Row, 7);
    const uint16_t third = m_Migrate->CreateFor(*m_People, m_Row, 7);
    ASSERT_NE(third, kNoInstanceId);
    EXPECT_EQ(m_Migrate->GetOwnerOf(first), m_People->GetInstanceHandle(m_Row));
    EXPECT_EQ(m_Migrate->GetStepState(first), 0);
    EXPECT_EQ(Listed(*m_Migrate), (std::vector<uint16_t>{third, second, first}));
    // The newest goal under the key is returned and none is made. For the other entity these
    // entries do not count, so it creates its first instance, whose entry now stands before third.
    EXPECT_EQ(m_Migrate->GetOrCreateFor(*m_People, m_Row, 7), third);
    EXPECT_EQ(m_Raid->GetOrCreateFor(*m_People, m_Row, 7), 0) << "another goal entity's entries count as none";

    // The other entity's entry stands first under key 7 by now, so the cancel has to pass over it
    // to reach third. One call ends one goal.
    m_Migrate->CancelFor(*m_People, m_Row, 7);
    EXPECT_FALSE(m_Migrate->IsInstanceLive(third)) << "the one added last";
    EXPECT_EQ(Listed(*m_Migrate), (std::vector<uint16_t>{second, first}));
    m_Migrate->CancelFor(*m_People, m_Row, 8);
    EXPECT_EQ(Listed(*m_Migrate).size(), 2u) << "nothing under another key";

    // An entry that names the whole entity stands first: the cancel stops at it.
    m_Goals.Add(m_Row, m_Migrate->GetInstanceHandle(kNoInstanceId), 7);
    m_Migrate->CancelFor(*m_People, m_Row, 7);
    EXPECT_TRUE(m_Migrate->IsInstanceLive(second));

    // Destroying an id that is free again changes nothing.
    m_Migrate->DestroyInstance(first, nullptr, nullptr);
    // Counted after the first destruction, so the comparison sees just what the second call adds.
    const size_t heard = m_Migrate->destroyed.size();
    const std::vector<uint32_t> keys = m_Goals.GetKeys(m_Row);
    m_Migrate->DestroyInstance(first, nullptr, nullptr);
    EXPECT_EQ(m_Migrate->destroyed.size(), heard);
    EXPECT_EQ(m_Goals.GetKeys(m_Row), keys);
}

TEST_F(GoalTest, CreationFailsWithoutASetIntoAFullEntityOrWhenRefused)
{
    CProbeEntity* deer = Make(u"Entity:Vegetal:Tree", u"Deer");
    deer->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Migrate->CreateFor(*deer, deer->CreateInstance(kNoInstanceHandle, 0), kNoInstanceHandle),
              kNoInstanceId);

    m_Migrate->refuse = true;
    EXPECT_EQ(m_Migrate->CreateFor(*m_People, m_Row, 1), kNoInstanceId);
    EXPECT_EQ(m_Migrate->GetInstanceCount(), 0u) << "a refused instance is destroyed again";
    EXPECT_TRUE(m_Goals.GetEntries(m_Row).empty());
    m_Migrate->refuse = false;

    // Fills the entity to its limit. The entry count checked at the end shows that the one
    // creation too many listed nothing.
    for (uint32_t n = 0; n < m_Migrate->GetCountLimit(); ++n)
        ASSERT_NE(m_Migrate->CreateFor(*m_People, m_Row, n), kNoInstanceId);
    EXPECT_EQ(m_Migrate->CreateFor(*m_People, m_Row, 99), kNoInstanceId);
    EXPECT_EQ(m_Goals.GetEntries(m_Row).size(), m_Migrate->GetCountLimit());
}

TEST_F(GoalTest, TheOwnersDeathDestroysItsGoalsLastFirstAndDropsEntriesThatStay)
{
    // The keys 5, 9, 1 run in another order than the creations, so b, a, c can come only from the
    // set's order; newest first would give c, b, a.
    const uint16_t a = m_Migrate->CreateFor(*m_People, m_Row, 5);
    const uint16_t b = m_Migrate->CreateFor(*m_People, m_Row, 9);
    const uint16_t c = m_Migrate->CreateFor(*m_People, m_Row, 1);
    // Listed as c (1), a (5), b (9): the last entry dies first.
    m_Migrate->destroyed.clear();
    m_People->DestroyInstance(m_Row, nullptr, nullptr);
    EXPECT_EQ(m_Migrate->destroyed, (std::vector<uint16_t>{b, a, c}));
    EXPECT_TRUE(m_Goals.GetEntries(m_Row).empty());
    EXPECT_EQ(TakeLog(u"did not leave its set"), 0u);

    // Entries that no destruction takes out (a free id, an entity that is gone, one listed under
    // a key its goal does not know) end the loop all the same, with one line for the set.
    const uint16_t row = Person();
    // By key the row will hold 2 (a free id), 3 (the live goal), 4 (no such entity) and 6 (the
    // live goal again). Taken from the back, the live goal is met first through the entry at 6,
    // while the key it was created with is 3.
    const uint16_t live = m_Migrate->CreateFor(*m_People, row, 3);
    m_Goals.Add(row, m_Migrate->GetInstanceHandle(7), 2);
    m_Goals.Add(row, MakeInstanceHandle(0x7FF0, 1), 4);
    m_Goals.Add(row, m_Migrate->GetInstanceHandle(live), 6);
    m_People->DestroyInstance(row, nullptr, nullptr);
    EXPECT_TRUE(m_Goals.GetEntries(row).empty());
    EXPECT_FALSE(m_Migrate->IsInstanceLive(live));
    EXPECT_EQ(TakeLog(u"did not leave its set"), 1u);
}

TEST_F(GoalTest, TheActorRanksGoalsByBaseWeightAndPriority)
{
    // A goal of priority 0 is never stepped, whatever its weight.
    m_Raid->weight = 1.0e6f;
    const uint16_t idle = m_Raid->CreateFor(*m_People, m_Row, 0);
    m_Raid->priority[idle] = 0.0f;
    // The trip keeps the default weight of 0 and is still stepped: a weight of 0 does not bar a
    // goal, a priority of 0 does.
    const uint16_t trip = m_Migrate->CreateFor(*m_People, m_Row, 0);
    m_Migrate->priority[trip] = 1.0f;
    m_Actor.Think(m_Row);
    EXPECT_TRUE(m_Raid->steps.empty());
    EXPECT_EQ(m_Migrate->steps, std::vector<uint16_t>{trip});
    EXPECT_EQ(m_Actor.GetStoredGoal(m_Row), m_Migrate->GetInstanceHandle(trip));

    // A need (weight 10000) of priority 0.5 outranks the current trip (1 counted twice); the
    // trip, left, starts over.
    m_Raid->weight = kGoalBaseWeight;
    m_Raid->priority[idle] = 0.5f;
    // Gives the trip some progress to lose, so the 0 expected below shows the reset.
    m_Migrate->SetStepState(trip, 5);
    m_Migrate->steps.clear();
    m_Actor.Think(m_Row);
    EXPECT_EQ(m_Raid->steps, std::vector<uint16_t>{idle});
    EXPECT_TRUE(m_Migrate->steps.empty());
    EXPECT_EQ(m_Actor.GetStoredGoal(m_Row), m_Raid->GetInstanceHandle(idle));
    EXPECT_EQ(m_Migrate->GetStepState(trip), 0);

    // A goal answering done is destroyed and leaves the set.
    m_Raid->answer = kBehaviorStatusDone;
    // One think is enough: when it returns, the finished goal is destroyed and the stored goal is
    // already the trip.
    m_Actor.Think(m_Row);
    EXPECT_FALSE(m_Raid->IsInstanceLive(idle));
    EXPECT_TRUE(Listed(*m_Raid).empty());
    EXPECT_EQ(m_Actor.GetStoredGoal(m_Row), m_Migrate->GetInstanceHandle(trip));
}

TEST_F(GoalTest, AStepThatDestroysItsActorOrItselfEndsTheThinkSafely)
{
    // Whatever the step answers after its actor died, the think ends, and the actor's goals went
    // with it.
    for (const uint8_t answer : {kBehaviorStatusRunning, kBehaviorStatusDone, kBehaviorStatusNotPossible,
                                 kBehaviorStatusFailed})
    {
        const uint16_t row = Person();
        const uint16_t goal = m_Migrate->CreateFor(*m_People, row, 0);
        m_Migrate->priority[goal] = 1.0f;
        // A second goal of lower priority is there for the think to fall back on. With the actor
        // dead it must be destroyed without a step.
        const uint16_t other = m_Raid->CreateFor(*m_People, row, 0);
        m_Raid->priority[other] = 0.5f;
        m_Raid->steps.clear();
        // The lambda refers to the loop's answer, so it serves this pass only; the next pass and
        // the block after the loop set another before they think.
        m_Migrate->onStep = [&](uint16_t, CEntity& actor, uint16_t r) {
            actor.DestroyInstance(r, nullptr, nullptr);
            return answer;
        };
        m_Migrate->destroyed.clear();
        m_Actor.Think(row);
        EXPECT_FALSE(m_People->IsInstanceLive(row)) << int(answer);
        // Exactly one entry: the actor's death has already destroyed the goal through its set, and
        // the think must not do so again, whatever the step answered.
        EXPECT_EQ(m_Migrate->destroyed, std::vector<uint16_t>{goal}) << int(answer);
        EXPECT_FALSE(m_Raid->IsInstanceLive(other)) << int(answer);
        EXPECT_TRUE(m_Raid->steps.empty()) << int(answer);
        EXPECT_TRUE(m_Goals.GetEntries(row).empty()) << int(answer);
        // The candidate list and the thinking flag belong to no single row, so anything left in
        // them would reach the next think.
        EXPECT_TRUE(GetCandidateGoals().empty()) << int(answer);
        EXPECT_FALSE(CComponentActor::IsThinking()) << int(answer);
    }

    // A goal that ends itself and answers done is not destroyed a second time.
    const uint16_t row = Person();
    const uint16_t goal = m_Migrate->CreateFor(*m_People, row, 0);
    m_Migrate->priority[goal] = 1.0f;
    m_Migrate->onStep = [&](uint16_t id, CEntity&, uint16_t) {
        m_Migrate->DestroyInstance(id, nullptr, nullptr);
        return uint8_t(kBehaviorStatusDone);
    };
    m_Migrate->destroyed.clear();
    m_Actor.Think(row);
    EXPECT_EQ(m_Migrate->destroyed, std::vector<uint16_t>{goal});
    EXPECT_TRUE(m_People->IsInstanceLive(row));
    EXPECT_TRUE(m_Goals.GetEntries(row).empty());
}

TEST_F(GoalTest, DebugTextsNameTheNodeTypeAndThePoint)
{
    const uint16_t goal = m_Migrate->CreateFor(*m_People, m_Row, 0);
    // The text gives one decimal: 12.34 becomes 12.3 and 101.96 rounds up to 102.0. The refused
    // calls that follow, one with a NaN and one with an id beyond the limit, must leave this point
    // as it is.
    EXPECT_TRUE(m_Migrate->SetTargetPoint(goal, {12.34f, -3.0f, 101.96f, kGoalPointAnyAngle}));
    EXPECT_FALSE(m_Migrate->SetTargetPoint(goal, {NAN, 0.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(m_Migrate->SetTargetPoint(8, {}));
    std::u16string text;
    m_Migrate->GetDebugText(goal, text);
    EXPECT_EQ(text, u"Entity:Goal:Migrate (12.3,-3.0,102.0)");

    std::u16string plain;
    m_Hunger->GetDebugText(m_Hunger->CreateFor(*m_People, m_Row, 0), plain);
    EXPECT_EQ(plain, u"Entity:Need:Nutrition ");
    std::u16string set = u"kept ";
    m_Goals.AppendDebugText(m_Row, set);
    // The need, listed later under the same key, stands first.
    EXPECT_EQ(set, u"kept Goal:Set :\n-" + plain + u"\n-" + text + u"\n");
}

TEST_F(GoalTest, GoalsAndTheirSetComeBackFromTheSavedGame)
{
    // Both goals share key 4, so the list reads b, a. Adding the saved entries again one by one
    // would turn them round, since Add puts the newest first; the load must restore the order as
    // it was.
    const uint16_t a = m_Migrate->CreateFor(*m_People, m_Row, 4);
    const uint16_t b = m_Migrate->CreateFor(*m_People, m_Row, 4);
    m_Migrate->SetStepState(b, 17);
    m_Migrate->SetTargetPoint(a, {1.0f, 2.0f, 3.0f, kGoalPointAnyAngle});
    const std::vector<uint32_t> keys = m_Goals.GetKeys(m_Row);
    const std::vector<uint16_t> listed = Listed(*m_Migrate);
    const std::vector<uint8_t> people = SaveEntityRecord(*m_People);
    const std::vector<uint8_t> goals = SaveEntityRecord(*m_Migrate);

    // The people first: their clearing takes the goals with them.
    ASSERT_TRUE(LoadEntityRecord(*m_People, people, kSavedGameVersion));
    ASSERT_TRUE(LoadEntityRecord(*m_Migrate, goals, kSavedGameVersion));
    EXPECT_EQ(m_Goals.GetKeys(m_Row), keys);
    EXPECT_EQ(Listed(*m_Migrate), listed);
    EXPECT_EQ(m_Migrate->GetOwnerOf(a), m_People->GetInstanceHandle(m_Row));
    EXPECT_EQ(m_Migrate->GetStepState(b), 17);
    EXPECT_EQ(m_Migrate->GetTargetPoint(a).w, kGoalPointAnyAngle);
    EXPECT_EQ(m_Migrate->GetTargetPoint(a).y, 2.0f);
    EXPECT_EQ(m_Migrate->GetOwnerOf(7), kNoInstanceHandle);

    // An owner count beyond "CountLimit", and a point count beyond it, fail the load.
    const uint32_t limit = m_Migrate->GetCountLimit();
    std::vector<uint8_t> owners = goals;
    bool found = false;
    // Searches byte by byte for the owners' block: its count, one owner word per id starting with
    // the person's handle, then the next block's count. With a limit of 8 that second count lies
    // 36 bytes after the first, and the bound of at + 40 keeps its four bytes inside the record.
    for (size_t at = 0; !found && at + 8 + 4 * limit <= owners.size(); ++at)
        if (GoalTestU32At(owners, at) == limit && GoalTestU32At(owners, at + 4) == m_People->GetInstanceHandle(m_Row) &&
            GoalTestU32At(owners, at + 4 + 4 * limit) == limit)
        {
            const uint32_t hostile = 0x40000000u;
            std::memcpy(owners.data() + at, &hostile, sizeof hostile);
            found = true;
        }
    ASSERT_TRUE(found);
    EXPECT_FALSE(LoadEntityRecord(*m_Migrate, owners, kSavedGameVersion));
    EXPECT_EQ(TakeLog(u"the saved owners are damaged"), 1u);
    EXPECT_EQ(m_Migrate->GetOwnerOf(a), kNoInstanceHandle);
    TakeLog(u"");

    // Starts again from the good record, so the owners pass and the failure comes from the points.
    std::vector<uint8_t> points = goals;
    ASSERT_TRUE(DamageLastBlockCount(points, limit));
    EXPECT_FALSE(LoadEntityRecord(*m_Migrate, points, kSavedGameVersion));
    EXPECT_EQ(TakeLog(u"the saved goal points are damaged"), 1u);
    TakeLog(u"");
}

TEST_F(GoalTest, DamagedGoalListsFailTheReadAndLeaveTheRowsEmpty)
{
    struct SCase
    {
        const char* what;
        std::vector<uint32_t> words;
    };
    const uint32_t handle = m_Migrate->GetInstanceHandle(0);
    // The words are a row count, each row's length and handles, then a key row count and each key
    // row's length and keys. In the third case one handle meets two keys, 4 and 5; in the fourth
    // two handles meet 9 and 4, which fall instead of rising.
    const SCase cases[] = {
        {"more rows than the owner holds", {1000}},
        {"a row longer than the stream", {1, 0x10000000u}},
        {"handles and keys that do not pair", {1, 1, handle, 1, 2, 4, 5}},
        {"keys out of order", {1, 2, handle, handle, 1, 2, 9, 4}},
        {"fewer key rows", {1, 1, handle, 0}},
    };
    for (const SCase& c : cases)
    {
        // The log drops a line that repeats the one before.
        PrintLog(kLogInfo, u"case %hs", c.what);
        // Lists an entry beforehand, so the empty row expected below is the work of the failed
        // read.
        m_Goals.Add(m_Row, handle, 3);
        CMemoryReader reader(reinterpret_cast<const uint8_t*>(c.words.data()), c.words.size() * 4);
        CStreamFormReadScope scope;
        // The failure flag outlasts a case; left set by the first, it would make the check pass
        // for the others.
        ClearSavedGameReadFailure();
        m_Goals.OnEvent(kGameMessageRead, &reader);
        EXPECT_TRUE(HasSavedGameReadFailed()) << c.what;
        EXPECT_TRUE(m_Goals.GetEntries(m_Row).empty()) << c.what;
        EXPECT_EQ(TakeLog(u"the saved goal lists are damaged"), 1u) << c.what;
    }
    ClearSavedGameReadFailure();
    TakeLog(u"");
}
