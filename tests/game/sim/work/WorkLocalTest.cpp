// Local work groups stand at a representative drawn among their people; travelling groups keep
// a Target with its back-link and saved record, end themselves when left alone outside a
// container, go to the player's people when taken over, and run their expedition goal's
// gathering step.
#include "game/sim/work/WorkLocal.h"

#include "game/sim/faction/Faction.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Exercises building and raiding groups on the flat test map, against real people and, in some
// tests, the player's people. SetUp registers the node types and the one trait, and each test then
// makes just the entities it needs through MakeEntity, since instances can be created only once
// their entity is switched on and sized. SpawnGroup and Person put groups and people on the land,
// and the tests join them through the group's member list or its Target. People, groups and goals
// refer to each other by instance handle, while rows within one entity are addressed by 16-bit id.
// The tests also share the game's random cursor, which shows whether a query drew a number.
class WorkLocalTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, as the definitions below are created under its m_Root.
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Work:Build", u"", &CreateNewNode<CEntityWorkBuild>, true);
        RegisterNodeType(u"Entity:Work:Raid", u"", &CreateNewNode<CEntityWorkRaid>, true);
        RegisterNodeType(u"Entity:Goal:Raid", u"", &CreateNewNode<CEntityGoalRaid>, true);
        RegisterNodeType(u"Entity:Task:Raid", u"", &CreateNewNode<CEntityTaskRaid>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        // The travelling groups walk the same flat land as the people: one map serves both kinds.
        SetLocationMapSource([](uint32_t) -> CEntityMap* { return g_CreatureMap; });
        // "MemberLack" is found from the global entity.
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        m_Defs.push_back(CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root));
        // The folder carries the trait's name and the node inside it is just called "Entity", so
        // the folder is made first and MemberLack() finds the trait by the folder's name.
        m_Defs.push_back(
            CreateNodeAtPath(CName(u"Group:File"), CName(u"Tarvion/Entity/Trait/List/MemberLack"), m_Root));
        CHandle trait =
            CreateNodeAtPath(CName(u"Entity:Trait"), CName(u"Tarvion/Entity/Trait/List/MemberLack/Entity"), m_Root);
        m_Defs.push_back(trait);
        trait.As<CNode>()->SetState(kStateEnabled);
    }
    // Looked up by name at each call and not kept in the fixture. The trip test checks it for null
    // before relying on HasTrait.
    CEntityTrait* MemberLack() { return FindTrait(CName(u"MemberLack"), CName(u"Trait")); }

    /// A travelling group placed on the land, made by the creator.
    static uint16_t SpawnGroup(CWorkRegion& groups, uint32_t creator = kNoInstanceHandle)
    {
        return SpawnOnLand(groups, creator);
    }

    /// An entity of the type at the path under "/Tarvion/Entity", switched on and sized.
    template <class TEntity>
    TEntity* MakeEntity(const char16_t* type, const std::u16string& path)
    {
        const std::u16string full = u"Tarvion/Entity/" + path;
        CHandle node = CreateNodeAtPath(CName(type), CName(full.c_str()), m_Root);
        // The handle is kept before the type is checked, so a node of the wrong type is still held
        // by the fixture while the caller gets null.
        m_Defs.push_back(node);
        auto* entity = node.As<TEntity>();
        if (entity == nullptr)
            return nullptr;
        // Enabling comes before the create message, and both come before the first CreateInstance
        // or SpawnGroup on the entity.
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }

    // Turns the spawned row into a handle, which is what AddMember and SetTarget take. A failed
    // spawn gives kNoInstanceHandle instead of a handle built from an invalid row. The person
    // belongs to no group until a test adds it.
    uint32_t Person()
    {
        const uint16_t id = SpawnPerson();
        return id == kNoInstanceId ? kNoInstanceHandle : Alive()->GetInstanceHandle(id);
    }
};
} // namespace

// The index is the whole part of u * n, held within 0 and n - 1: 0.33 * 3 = 0.99 gives 0, 0.34 * 3
// = 1.02 gives 1, and 1.0 * 3 = 3 is held at 2. Negative values and NaN give 0. With n = 0 the
// result is also 0, which is no valid index, so a caller has to rule out an empty list itself.
TEST_F(WorkLocalTest, TheDrawPicksAMemberByItsShareOfTheUnitRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct
    {
        float u;
        uint32_t n;
        uint32_t index;
    } const cases[] = {
        {0.0f, 1, 0},     {0.99f, 1, 0}, {0.0f, 3, 0}, {0.33f, 3, 0}, {0.34f, 3, 1}, {0.5f, 3, 1},
        {0.99995f, 3, 2}, {1.0f, 3, 2},  {5.0f, 3, 2}, {-1.0f, 3, 0}, {nan, 3, 0},   {0.5f, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CComponentLocationGroupLocal::PickIndex(c.u, c.n), c.index) << c.u << " of " << c.n;
}

TEST_F(WorkLocalTest, ALocalGroupStandsAtAMemberDrawnOnceUntilThatMemberLeaves)
{
    auto* builders = MakeEntity<CEntityWorkBuild>(u"Entity:Work:Build", u"Work/Build");
    ASSERT_NE(builders, nullptr);
    // The lookup by kind has to return the very component that GetGroupLocation() gives, not a
    // second one.
    EXPECT_EQ(builders->GetComponentOfKind(kComponentKindLocationLocal), &builders->GetGroupLocation());
    const uint16_t group = builders->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    // No people and no people of the player's: nowhere to stand.
    EXPECT_EQ(builders->GetRepresentative(group), kNoInstanceHandle);

    const uint32_t people[] = {Person(), Person(), Person()};
    for (uint32_t person : people)
    {
        ASSERT_NE(person, kNoInstanceHandle);
        builders->GetGroupWork().AddMember(group, person);
    }
    // The count must be 3 here, because the expected index below is worked out for three people.
    ASSERT_EQ(builders->GetGroupWork().GetHumanMembers(group)->size(), 3u);

    // The cursor is read before NextDraw() and may be only one higher after the group's own
    // choice, so NextDraw() has to foretell the number without consuming it. It must also be
    // called before GetRepresentative, which takes that number. A draw of 0.5, for instance, picks
    // index 1, the second person in the member list.
    const uint32_t cursor = Game()->GetRandomCursor();
    const uint32_t expected =
        (*builders->GetGroupWork().GetHumanMembers(group))[CComponentLocationGroupLocal::PickIndex(NextDraw(), 3)];
    const uint32_t first = builders->GetRepresentative(group);
    EXPECT_EQ(first, expected);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 1) << "one draw";
    // The choice sticks: asking again, or asking for the place, draws nothing.
    EXPECT_EQ(builders->GetRepresentative(group), first);
    // The group has no place of its own here: its position is that of the kept representative, so
    // both coordinates match exactly and no further number is drawn.
    const PlacementRecord& at = builders->GetGroupLocation().GetPosition(group);
    const PlacementRecord& theirs = Alive()->GetVisual().GetPosition(HandleInstanceId(first));
    EXPECT_EQ(at.x, theirs.x);
    EXPECT_EQ(at.y, theirs.y);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 1);
    // The representative is linked: its entity knows the group watches it.
    const auto& links = Alive()->GetLinkLists()[HandleInstanceId(first)];
    // The list is indexed by the person's row and holds the handles of those watching it. This
    // link is how the person's death can reach the group further down.
    EXPECT_NE(std::find(links.begin(), links.end(), builders->GetInstanceHandle(group)), links.end());

    // The member leaves the group: another one is drawn, and the old link goes.
    builders->GetGroupWork().RemoveMember(group, first);
    // The replacement is made by this query, so the old link is checked after it. The first person
    // is still alive, which is why its link list can be read again.
    const uint32_t second = builders->GetRepresentative(group);
    EXPECT_NE(second, first);
    EXPECT_NE(second, kNoInstanceHandle);
    const auto& stale = Alive()->GetLinkLists()[HandleInstanceId(first)];
    EXPECT_EQ(std::find(stale.begin(), stale.end(), builders->GetInstanceHandle(group)), stale.end());

    // The representative dies: its death clears the kept handle, and the next one is drawn.
    Alive()->DestroyInstance(HandleInstanceId(second), nullptr, nullptr);
    // Read through GetKeptRepresentative, which shows the stored handle as it is.
    // GetRepresentative would draw a successor at once and hide whether the death had cleared it.
    EXPECT_EQ(builders->GetGroupLocation().GetKeptRepresentative(group), kNoInstanceHandle);
    // Of the three people one has left and one is dead, so the single remaining member must be
    // chosen whatever number is drawn.
    const uint32_t third = builders->GetRepresentative(group);
    EXPECT_NE(third, kNoInstanceHandle);
    EXPECT_NE(third, first);
    EXPECT_NE(third, second);
}

TEST_F(WorkLocalTest, AGroupWithoutPeopleStandsAtTheLeaderOfThePlayersPeople)
{
    auto* faction = MakeEntity<CEntityFaction>(u"Entity:Faction", u"Faction");
    auto* builders = MakeEntity<CEntityWorkBuild>(u"Entity:Work:Build", u"Work/Build");
    ASSERT_TRUE(faction && builders);
    // The player's people must exist as row 0 before a leader can be added, since the calls below
    // address that row directly.
    ASSERT_TRUE(faction->EnsurePlayerInstance());
    const uint32_t chief = Person();
    faction->GetGroup().AddMember(0, chief);
    // Membership alone names no leader; this call chooses one and returns its handle, and the
    // group's fallback below relies on it.
    ASSERT_EQ(faction->GetGroup().UpdateLeaderTrait(0), chief);
    const uint16_t group = builders->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    const uint32_t cursor = Game()->GetRandomCursor();
    EXPECT_EQ(builders->GetRepresentative(group), chief);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor) << "the leader is taken without a draw";
    // The leader is no member: the next query looks again, and a member joining takes over.
    const uint32_t worker = Person();
    builders->GetGroupWork().AddMember(group, worker);
    // Had the chief been kept like a drawn member, this query would still return the chief. With
    // one member the index is 0 for every draw, so the worker is certain.
    EXPECT_EQ(builders->GetRepresentative(group), worker);
}

TEST_F(WorkLocalTest, TheTripWaitsWithOneTaskPerJobAndLacksMembersUntilThePeopleCome)
{
    auto* raiders = MakeEntity<CEntityWorkRaid>(u"Entity:Work:Raid", u"Work/Raid");
    auto* goals = MakeEntity<CEntityGoalRaid>(u"Entity:Goal:Raid", u"Goal/Raid");
    auto* tasks = MakeEntity<CEntityTaskRaid>(u"Entity:Task:Raid", u"Task/Raid");
    ASSERT_TRUE(raiders && goals && tasks);
    ASSERT_NE(MemberLack(), nullptr);
    const uint16_t group = SpawnGroup(*raiders);
    ASSERT_NE(group, kNoInstanceId);
    EXPECT_EQ(raiders->GetGroupWork().GetJobCount(group), 0u) << "a travelling group starts without jobs";
    ASSERT_TRUE(raiders->SetTarget(group, Person()));
    // This group was spawned without a creator and so was not taken over by the player's people;
    // its goal is made by hand.
    const uint16_t goal = goals->CreateFor(*raiders, group, kNoInstanceHandle);
    ASSERT_NE(goal, kNoInstanceId);
    // Counts afresh at each call, so the same lambda shows the task list after every step.
    auto trips = [&]() { return raiders->GetTaskSet().GetEntries(group).size(); };

    // A step returns 0 while the trip is still waiting and 2 once it is over, as the last step of
    // this test shows.
    EXPECT_EQ(goals->Step(goal, *raiders, group), 0);
    EXPECT_EQ(goals->GetStepState(goal), 17) << "gathering";
    EXPECT_EQ(trips(), 0u);
    // No jobs means no places to fill: zero people for zero jobs is not a lack.
    EXPECT_FALSE(HasTrait(goals, goal, MemberLack()));

    // Changing the job count is not enough for the goal to follow; the next step brings the tasks
    // and the trait into line. Two jobs with nobody in the group give two tasks and the lack.
    ASSERT_TRUE(raiders->GetGroupWork().SetJobCount(group, 2));
    EXPECT_EQ(goals->Step(goal, *raiders, group), 0);
    EXPECT_EQ(trips(), 2u);
    EXPECT_TRUE(HasTrait(goals, goal, MemberLack()));
    for (int person = 0; person < 2; ++person)
        raiders->GetGroupWork().AddMember(group, Person());
    // Two people now fill the two jobs, so the step removes the trait and leaves the existing
    // tasks in place.
    goals->Step(goal, *raiders, group);
    EXPECT_EQ(trips(), 2u) << "kept, not made again";
    EXPECT_FALSE(HasTrait(goals, goal, MemberLack()));

    ASSERT_TRUE(raiders->GetGroupWork().SetJobCount(group, 1));
    goals->Step(goal, *raiders, group);
    EXPECT_EQ(trips(), 1u);

    // The target is gone: the trip is over, and the group, away from any target, ends at home
    // in the same step.
    Alive()->DestroyInstance(HandleInstanceId(raiders->GetTarget(group)), nullptr, nullptr);
    // The person's death has already cleared the Target, so this step finds none. The group is
    // gone when Step returns, and its row must not be used as a live group afterwards.
    EXPECT_EQ(goals->Step(goal, *raiders, group), 2);
    EXPECT_TRUE(raiders->IsInstanceGone(group));
}

TEST_F(WorkLocalTest, ATravellingGroupKeepsItsTargetWithABackLinkAndInItsRecord)
{
    auto* raiders = MakeEntity<CEntityWorkRaid>(u"Entity:Work:Raid", u"Work/Raid");
    ASSERT_NE(raiders, nullptr);
    EXPECT_EQ(raiders->UiGroupProperty().GetIndex(), 1u) << "listed as Hidden";
    for (uint32_t kind : {21u, 7u, 9u, 11u, 55u, 40u, 18u})
        EXPECT_NE(raiders->GetComponentOfKind(kind), nullptr) << kind;
    const uint16_t group = SpawnGroup(*raiders);
    ASSERT_NE(group, kNoInstanceId);
    EXPECT_EQ(raiders->GetTarget(group), kNoInstanceHandle);
    const uint32_t target = Person();
    ASSERT_TRUE(raiders->SetTarget(group, target));
    // The count limit is the first row past the end. The refusal must leave the valid row's Target
    // as it was, which the next check confirms.
    EXPECT_FALSE(raiders->SetTarget(uint16_t(raiders->GetCountLimit()), target));
    EXPECT_EQ(raiders->GetTarget(group), target);

    // The target's death clears it.
    Alive()->DestroyInstance(HandleInstanceId(target), nullptr, nullptr);
    // SetTarget left a link with the person, and the death follows it back to the group; without
    // it the group would keep the handle of a dead person.
    EXPECT_EQ(raiders->GetTarget(group), kNoInstanceHandle);

    // The Target comes back with the saved game (the target's own record keeps the back-link).
    const uint32_t next = Person();
    ASSERT_TRUE(raiders->SetTarget(group, next));
    // Only the raiders are saved and loaded. The person lives on in its own entity, so the
    // restored handle still names someone.
    const std::vector<uint8_t> record = Save(*raiders);
    ASSERT_TRUE(Load(*raiders, record));
    EXPECT_TRUE(raiders->IsInstanceLive(group));
    EXPECT_EQ(raiders->GetTarget(group), next);
}

TEST_F(WorkLocalTest, ADamagedTargetRecordIsLoggedAndLeavesEveryGroupWithoutATarget)
{
    auto* raiders = MakeEntity<CEntityWorkRaid>(u"Entity:Work:Raid", u"Work/Raid");
    ASSERT_NE(raiders, nullptr);
    const uint16_t group = SpawnGroup(*raiders);
    // A real Target is set first, so that finding none after the failed load proves it was
    // cleared.
    ASSERT_TRUE(raiders->SetTarget(group, Person()));
    std::vector<uint8_t> record = Save(*raiders);
    // The Target array is the record's tail: u32 count, u32 size, the zlib bytes; cut short, it
    // cannot be read.
    ASSERT_GT(record.size(), 12u);
    // The count and size words stay whole while the compressed bytes lose their last three, so the
    // damage shows only when the array is unpacked.
    std::vector<uint8_t> truncated(record.begin(), record.end() - 3);
    EXPECT_FALSE(Load(*raiders, truncated));
    EXPECT_GE(TakeLog(u"the saved trip targets are damaged"), 1u);
    TakeLog(u"");
    // Goes through every row up to the limit, live or not, since the failed load must leave no old
    // handle in any of them.
    for (uint16_t id = 0; id < raiders->GetCountLimit(); ++id)
        EXPECT_EQ(raiders->GetTarget(id), kNoInstanceHandle);
}

TEST_F(WorkLocalTest, ATravellingGroupLeftWithoutMembersOnTheMapEndsAndAnIdleOneDisbandsAtOnce)
{
    auto* raiders = MakeEntity<CEntityWorkRaid>(u"Entity:Work:Raid", u"Work/Raid");
    ASSERT_NE(raiders, nullptr);
    const uint16_t group = SpawnGroup(*raiders);
    ASSERT_NE(group, kNoInstanceId);
    const uint32_t person = Person();
    raiders->GetGroupWork().AddMember(group, person);
    EXPECT_TRUE(raiders->IsInstanceLive(group));
    raiders->GetGroupWork().RemoveMember(group, person);
    // It is the leaving of the last member that ends the group. One that has never had members
    // stays alive, as the trip and record tests show with groups that start empty.
    EXPECT_TRUE(raiders->IsInstanceGone(group)) << "the last member left outside a container";

    const uint16_t idle = SpawnGroup(*raiders);
    ASSERT_NE(idle, kNoInstanceId);
    // The result is false even though the group is disbanded during the call, so success has to be
    // read from the instance and not from the return value.
    EXPECT_FALSE(CEntity::Send(*raiders, idle, kInstanceMessageDisband, kNoInstanceHandle, MessageWord{}));
    EXPECT_FALSE(raiders->IsInstanceLive(idle));
}

TEST_F(WorkLocalTest, TheTakeOverHandsTheGroupToThePlayersPeopleWithItsExpeditionGoal)
{
    auto* faction = MakeEntity<CEntityFaction>(u"Entity:Faction", u"Faction");
    auto* raiders = MakeEntity<CEntityWorkRaid>(u"Entity:Work:Raid", u"Work/Raid");
    auto* goals = MakeEntity<CEntityGoalRaid>(u"Entity:Goal:Raid", u"Goal/Raid");
    ASSERT_TRUE(faction && raiders && goals);
    ASSERT_TRUE(faction->EnsurePlayerInstance());
    EXPECT_EQ(goals->GetCountLimit(), 8u);
    // Spawning with the player's people as creator already performs the take-over: the goal found
    // below was never created by the test. The people and the goal entity are therefore made
    // before the group.
    const uint16_t group = SpawnGroup(*raiders, faction->GetInstanceHandle(0));
    ASSERT_NE(group, kNoInstanceId);
    EXPECT_EQ(raiders->GetOwnerLink().GetStoredGroup(group), faction->GetInstanceHandle(0));
    const uint16_t goal = goals->FindFor(*raiders, group, kNoInstanceHandle);
    ASSERT_NE(goal, kNoInstanceId);
    // The goal belongs to the group, not to the people who own the group.
    EXPECT_EQ(goals->GetOwnerOf(goal), raiders->GetInstanceHandle(group));
    // A second take-over keeps the one goal.
    CEntity::Send(*raiders, group, kInstanceMessageTakeOver, kNoInstanceHandle, MessageWord{});
    EXPECT_EQ(raiders->GetGoalSet().GetEntries(group).size(), 1u);
    EXPECT_EQ(goals->GetBaseWeight(), 0.0f);
    // The score of 1 for its own group does not come from the base weight, which is 0.
    EXPECT_EQ(goals->ScoreWorker(goal, *raiders, group), 1.0f);
}

TEST_F(WorkLocalTest, TheRepresentativesComeBackWithTheSaveAndADamagedListIsDrawnAnew)
{
    auto* builders = MakeEntity<CEntityWorkBuild>(u"Entity:Work:Build", u"Work/Build");
    ASSERT_NE(builders, nullptr);
    const uint16_t group = builders->CreateInstance(kNoInstanceHandle, 0);
    const uint32_t person = Person();
    builders->GetGroupWork().AddMember(group, person);
    // The query comes before writing because the choice is made on demand; without it there would
    // be no representative to save.
    ASSERT_EQ(builders->GetRepresentative(group), person);
    CComponentLocationGroupLocal& location = builders->GetGroupLocation();

    CVectorWriter writer;
    // The component is written and read on its own, without the rest of the group's record, so the
    // damage below touches nothing but its list.
    location.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> bytes = writer.data;
    CMemoryReader reader(bytes.data(), bytes.size());
    location.OnEvent(kGameMessageRead, &reader);
    // The kept handle is checked directly. As the person is the only member, GetRepresentative
    // would return the same handle by a new draw even if the list had been lost.
    EXPECT_EQ(location.GetKeptRepresentative(group), person);

    // A count beyond the group entity's capacity is not believed.
    std::vector<uint8_t> broken = bytes;
    const uint32_t many = 100000;
    // The record begins with its 32-bit count, so overwriting the first four bytes changes the
    // count and leaves the data behind it alone.
    std::memcpy(broken.data(), &many, sizeof many);
    CMemoryReader bad(broken.data(), broken.size());
    location.OnEvent(kGameMessageRead, &bad);
    EXPECT_EQ(TakeLog(u"a count is above its limit"), 1u);
    EXPECT_EQ(TakeLog(u"the saved group representatives are damaged"), 1u);
    EXPECT_TRUE(HasSavedGameReadFailed());
    // The failure mark outlives the read that set it, so it is cleared once it has been checked.
    ClearSavedGameReadFailure();
    // The refused list is still sized to one entry per row, so looking up any row stays within
    // bounds.
    EXPECT_EQ(location.GetLinks().Values().size(), builders->GetCountLimit());
    EXPECT_EQ(location.GetKeptRepresentative(group), kNoInstanceHandle);
    EXPECT_EQ(builders->GetRepresentative(group), person) << "drawn again among the members";
}

TEST_F(WorkLocalTest, ThePanelShowsTheGroupsSectionWithItsTargetAndLetsItGo)
{
    auto* raiders = MakeEntity<CEntityWorkRaid>(u"Entity:Work:Raid", u"Work/Raid");
    ASSERT_NE(raiders, nullptr);
    const uint16_t group = SpawnGroup(*raiders);
    const uint32_t target = Person();
    ASSERT_TRUE(raiders->SetTarget(group, target));
    // The section is named after the group's definition, the folder that holds the entity.
    CNode* panel = Sheet(u"Panel", {{u"Group", u"Work"}});
    CNode* section = panel->FindChild(CName(u"Work")).As<CNode>();
    ASSERT_NE(section, nullptr);
    // Switched off first, so that finding it enabled below shows the fill message did it.
    section->SetState(kStateDisabled);
    CNode* shown = CreateNode(CName(u"Group"), CName(u"Target"), section->GetHandle()).As<CNode>();
    ASSERT_NE(shown, nullptr);

    EXPECT_TRUE(CEntity::Send(*raiders, group, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel)));
    EXPECT_EQ(section->GetStateIndex(), kStateEnabled);
    // The panel node carries the target's handle as its tag.
    EXPECT_EQ(static_cast<uint32_t>(shown->GetTag()), target);
    EXPECT_TRUE(CEntity::Send(*raiders, group, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel)));
    // Once unbound, the node holds no handle, so a reused panel does not point at the former
    // target.
    EXPECT_EQ(static_cast<uint32_t>(shown->GetTag()), kNoInstanceHandle);
}
