// The will to leave with the real people and the player's faction: the first step takes a person
// out of the work group and the tribe, tells the player and angers only the partner and the
// parents who are of the tribe; one outside the tribe only leaves its work group; the drop and
// the depart follow in the same step and a missing depart keeps the goal waiting; the goal is
// given or the person removed. The wandering mock goal: the stand nine steps in ten, targets
// within the map's bounds, a refused walk back to idle within the step, and its points saved.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "game/entity/Notification.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/WillLeave.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/world/World.h"

#include <algorithm>

namespace
{
std::u16string LeaverNumber(uint32_t value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

class WillLeaveTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreatePlayerFactionNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Will:Leave", u"", &CreateNewNode<CEntityWillLeave>, true);
        RegisterNodeType(u"Entity:Goal:Mockup", u"", &CreateNewNode<CEntityGoalMockup>, true);
        RegisterNodeType(u"Entity:Work:Gather", u"", &CreateNewNode<CEntityWorkGather>, true);
        RegisterNodeType(u"Entity:Notification:Target", u"", &CreateNewNode<CEntityNotificationTarget>, true);
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root);
        m_Global.As<CNode>()->SetState(kStateEnabled);
        const std::u16string folder = u"Tarvion/Entity/Thought/List/AngryLeave";
        m_Defs.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
        CHandle angry = CreateNodeAtPath(CName(u"Entity:Trait"), CName((folder + u"/Entity").c_str()), m_Root);
        m_Defs.push_back(angry);
        angry.As<CNode>()->SetState(kStateEnabled);
        m_Angry = angry.As<CEntityTrait>();
        const std::u16string note = u"Tarvion/Entity/Notification/FactionLeave";
        m_Defs.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(note.c_str()), m_Root));
        CHandle notification =
            CreateNodeAtPath(CName(u"Entity:Notification:Target"), CName((note + u"/Entity").c_str()), m_Root);
        m_Defs.push_back(notification);
        notification.As<CNode>()->SetState(kStateEnabled);
        m_Faction = CreateNodeAtPath(CName(u"Entity:Faction"), CName(u"Tarvion/Entity/Faction/Entity"), m_Root);
        Faction()->SetState(kStateEnabled);
        Faction()->CountLimitProperty().Set(2);
        Faction()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Leave = Make<CEntityWillLeave>(u"Entity:Will:Leave", u"Tarvion/Entity/Will/Leave", 4);
        m_Gatherers = Make<CEntityWorkGather>(u"Entity:Work:Gather", u"Tarvion/Entity/Work/Gather", 2);
        ASSERT_TRUE(m_Leave != nullptr && m_Gatherers != nullptr);
        m_Group = m_Gatherers->GetInstanceHandle(m_Gatherers->CreateInstance(kNoInstanceHandle, 0));
        // The tribe without a leader is lost when it is made; nothing here depends on it.
        TakeLog(u"");
    }

    void TearDown() override
    {
        m_Faction.Release();
        m_Global.Release();
        CreatureTest::TearDown();
    }

    CEntityFaction* Faction() { return m_Faction.As<CEntityFaction>(); }
    uint32_t Tribe() { return Faction()->GetInstanceHandle(0); }
    uint16_t Person(bool ofTribe)
    {
        const uint16_t id = SpawnPerson();
        EXPECT_NE(id, kNoInstanceId);
        if (ofTribe)
            Alive()->GetFactionLink().SetGroup(id, Tribe());
        return id;
    }
    uint32_t Handle(uint16_t id) { return Alive()->GetInstanceHandle(id); }
    bool IsAngry(uint16_t id) { return HasTrait(Alive(), id, m_Angry); }

    CHandle m_Global;
    CHandle m_Faction;
    CEntityWillLeave* m_Leave = nullptr;
    CEntityWorkGather* m_Gatherers = nullptr;
    CEntityTrait* m_Angry = nullptr;
    uint32_t m_Group = kNoInstanceHandle;
};
} // namespace

TEST_F(WillLeaveTest, TheFirstStepLeavesWorkAndTribeAndAngersOnlyPartnerAndParentsOfTheTribe)
{
    const uint16_t leaver = Person(true);
    const uint16_t partner = Person(true);
    const uint16_t father = Person(true);
    const uint16_t mother = Person(false);
    const uint16_t sister = Person(true);
    const uint16_t child = Person(true);
    const uint16_t stranger = Person(true);
    CComponentSex& sex = Alive()->GetSex();
    sex.SetSex(leaver, kSexMale);
    sex.SetSex(partner, kSexFemale);
    sex.SetPartner(leaver, Handle(partner));
    ASSERT_EQ(sex.GetPartner(leaver), Handle(partner));
    for (uint16_t id : {leaver, sister})
    {
        sex.SetFather(id, Handle(father));
        sex.SetMother(id, Handle(mother));
    }
    sex.SetFather(child, Handle(leaver));
    Alive()->GetWorkLink().SetGroup(leaver, m_Group);
    ASSERT_EQ(Alive()->GetWorkLink().GetGroup(leaver), m_Group);

    const uint16_t goal = m_Leave->GiveOrRemove(*Alive(), leaver);
    ASSERT_NE(goal, kNoInstanceId);
    EXPECT_EQ(m_Leave->GetOwnerOf(goal), Handle(leaver));
    EXPECT_FLOAT_EQ(m_Leave->GetBaseWeight(), 10000.0f);
    EXPECT_GT(m_Leave->ScoreWorker(goal, *Alive(), leaver), 0.0f);

    // Nothing to drop here, and no depart behaviour to make: the goal is past the drop and waits
    // to depart, all in its first step.
    EXPECT_EQ(m_Leave->Step(goal, *Alive(), leaver), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Leave->GetStepState(goal), kLeaveStateDepart);
    EXPECT_EQ(Alive()->GetWorkLink().GetGroup(leaver), kNoInstanceHandle);
    EXPECT_EQ(Alive()->GetFactionLink().GetGroup(leaver), kNoInstanceHandle);
    EXPECT_FALSE(Faction()->GetGroup().IsMember(0, Handle(leaver)));
    EXPECT_EQ(TakeLog(u"Notification FactionLeave : /Tarvion/Entity/Human/Alive #" + LeaverNumber(leaver)), 1u);
    EXPECT_TRUE(IsAngry(partner));
    EXPECT_TRUE(IsAngry(father));
    EXPECT_FALSE(IsAngry(mother)) << "of no faction";
    EXPECT_FALSE(IsAngry(sister)) << "a sister never";
    EXPECT_FALSE(IsAngry(child)) << "only the partner and the parents";
    EXPECT_FALSE(IsAngry(stranger));
    EXPECT_FALSE(IsAngry(leaver));

    // Waiting to depart it stays where it is; 4 moves on to departing; any other state is over.
    EXPECT_EQ(m_Leave->Step(goal, *Alive(), leaver), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Leave->GetStepState(goal), kLeaveStateDepart);
    m_Leave->SetStepState(goal, kLeaveStateDepartNext);
    EXPECT_EQ(m_Leave->Step(goal, *Alive(), leaver), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Leave->GetStepState(goal), kLeaveStateDepart);
    m_Leave->SetStepState(goal, 7);
    EXPECT_EQ(m_Leave->Step(goal, *Alive(), leaver), kBehaviorStatusFailed);

    // A goal read back in the drop state carries on from the drop, without leaving anything again.
    m_Leave->SetStepState(goal, kLeaveStateDrop);
    EXPECT_EQ(m_Leave->Step(goal, *Alive(), leaver), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_Leave->GetStepState(goal), kLeaveStateDepart);
    EXPECT_EQ(TakeLog(u"Notification FactionLeave"), 0u);
}

TEST_F(WillLeaveTest, OneOutsideTheTribeOnlyLeavesItsWorkGroup)
{
    const uint16_t loner = Person(false);
    const uint16_t partner = Person(true);
    Alive()->GetSex().SetPartner(loner, Handle(partner));
    Alive()->GetWorkLink().SetGroup(loner, m_Group);
    const uint16_t goal = m_Leave->GiveOrRemove(*Alive(), loner);
    ASSERT_NE(goal, kNoInstanceId);
    m_Leave->Step(goal, *Alive(), loner);
    EXPECT_EQ(Alive()->GetWorkLink().GetGroup(loner), kNoInstanceHandle);
    EXPECT_EQ(TakeLog(u"Notification FactionLeave"), 0u);
    EXPECT_FALSE(IsAngry(partner));
    EXPECT_EQ(Faction()->GetGroup().GetHumanMembers(0)->size(), 1u) << "the tribe is untouched";
}

TEST_F(WillLeaveTest, WithNoGoalToBeHadThePersonIsRemovedAtOnce)
{
    std::vector<uint16_t> people;
    for (int i = 0; i < 5; ++i)
        people.push_back(Person(true));
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(m_Leave->GiveOrRemove(*Alive(), people[i]), kNoInstanceId);
    // Asked again, a person keeps the goal it has.
    EXPECT_NE(m_Leave->GiveOrRemove(*Alive(), people[0]), kNoInstanceId);
    EXPECT_TRUE(Alive()->IsInstanceLive(people[0]));
    EXPECT_EQ(m_Leave->GiveOrRemove(*Alive(), people[4]), kNoInstanceId);
    EXPECT_FALSE(Alive()->IsInstanceLive(people[4]));
}

TEST_F(WillLeaveTest, TheMockGoalStandsOrWalksToAPointWithinTheMap)
{
    auto* mockups = Make<CEntityGoalMockup>(u"Entity:Goal:Mockup", u"Tarvion/Entity/Goal/Mockup", kGoalMockupCountLimit);
    ASSERT_NE(mockups, nullptr);
    const uint16_t walker = Person(false);
    const uint16_t goal = mockups->CreateFor(*Alive(), walker, kNoInstanceHandle);
    ASSERT_NE(goal, kNoInstanceId);
    EXPECT_EQ(mockups->GetBaseWeight(), 0.0f);
    EXPECT_GT(mockups->ScoreWorker(goal, *Alive(), walker), 0.0f);

    // A draw above 0.1 stands (this game has no stand, so it cannot now), drawing nothing else.
    while (!(NextDraw(0) > 0.1f))
        Game()->DrawRandom();
    uint32_t cursor = Game()->GetRandomCursor();
    EXPECT_EQ(mockups->Step(goal, *Alive(), walker), kBehaviorStatusNotPossible);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 1);
    EXPECT_EQ(mockups->GetStepState(goal), kMockupStateIdle);

    // A draw of 0.1 or less draws a point within the bounds; the walk is refused (no walking
    // here), so the step is idle again and draws on within the same step.
    while (!(NextDraw(0) <= 0.1f))
        Game()->DrawRandom();
    const float u1 = NextDraw(1);
    const float u2 = NextDraw(2);
    mockups->Step(goal, *Alive(), walker);
    const CMapBounds& bounds = Map()->GetMapBounds();
    const F32X4 point = mockups->GetTargetPoint(goal);
    EXPECT_FLOAT_EQ(point.x, std::min(bounds.minX + u1 * (bounds.maxX - bounds.minX), bounds.maxX));
    EXPECT_FLOAT_EQ(point.y, std::min(bounds.minY + u2 * (bounds.maxY - bounds.minY), bounds.maxY));
    EXPECT_FLOAT_EQ(point.z, 10.0f) << "the ground's height";
    EXPECT_EQ(point.w, kGoalPointAnyAngle);
    EXPECT_EQ(mockups->GetStepState(goal), kMockupStateIdle);
    EXPECT_GE(point.x, bounds.minX);
    EXPECT_LE(point.x, bounds.maxX);

    // A state the goal does not know ends it.
    mockups->SetStepState(goal, 9);
    EXPECT_EQ(mockups->Step(goal, *Alive(), walker), kBehaviorStatusFailed);

    // The point goes with the saved game.
    const std::vector<uint8_t> record = Save(*mockups);
    ASSERT_TRUE(Load(*mockups, record));
    EXPECT_FLOAT_EQ(mockups->GetTargetPoint(goal).x, point.x);
}
