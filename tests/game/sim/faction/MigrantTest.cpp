// Migrants with the real people and the player's faction: the formulas of the monthly chance,
// the group's size and its livestock; a group spawned into the faction with its people inside it
// and a grown first person; acceptance onto the local map or into the faction, with "MemberNew"
// for each and the faction selected; rejection taking everyone with it; the panel's buttons; a
// group whose announcement is not shown, or that finds nobody, going once its creation is over;
// the morning arrival of a drawn group.
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "game/entity/EntityText.h"
#include "game/entity/Notification.h"
#include "game/entity/Panels.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Migrant.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <limits>

namespace
{
uint32_t g_Selected = kNoInstanceHandle;

class MigrantTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreatePlayerFactionNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Migrant", u"", &CreateNewNode<CEntityMigrant>, true);
        RegisterNodeType(u"Entity:Notification:Target", u"", &CreateNewNode<CEntityNotificationTarget>, true);
        m_Global = CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root);
        m_Global.As<CNode>()->SetState(kStateEnabled);
        GameNode() = m_Game;
        SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? GameNode() : CHandle(); });
        g_Selected = kNoInstanceHandle;
        SetSelectionHook({[](uint32_t handle) { g_Selected = handle; }, [] { return g_Selected; }});
        // Room for a tribe and its newcomers.
        Alive()->CountLimitProperty().Set(32);
        Alive()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Faction = CreateNodeAtPath(CName(u"Entity:Faction"), CName(u"Tarvion/Entity/Faction/Entity"), m_Root);
        Faction()->SetState(kStateEnabled);
        Faction()->CountLimitProperty().Set(2);
        Faction()->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        TakeLog(u"");
        // A tribe of four on the land, led by one of them.
        for (int i = 0; i < 4; ++i)
            Alive()->GetFactionLink().SetGroup(SpawnPerson(), Tribe());
        Faction()->GetGroup().UpdateLeaderTrait(0);
        m_Migrants = Make<CEntityMigrant>(u"Entity:Migrant", u"Tarvion/Entity/Migrant/Entity", kMigrantCountLimit);
        ASSERT_NE(m_Migrants, nullptr);
        Notification(u"MemberNew");
    }

    void TearDown() override
    {
        SetSelectionHook({});
        m_Migrants = nullptr;
        m_Faction.Release();
        m_Global.Release();
        SetGameStateSlotSource(nullptr);
        GameNode() = CHandle();
        CreatureTest::TearDown();
    }

    static CHandle& GameNode()
    {
        static CHandle node;
        return node;
    }
    CEntityFaction* Faction() { return m_Faction.As<CEntityFaction>(); }
    uint32_t Tribe() { return Faction()->GetInstanceHandle(0); }
    size_t TribeSize()
    {
        const std::vector<uint32_t>* members = Faction()->GetGroup().GetHumanMembers(0);
        return members != nullptr ? members->size() : 0;
    }
    std::vector<uint32_t> Members(uint16_t id)
    {
        const std::vector<uint32_t>* members = m_Migrants->GetGroup().GetMembers(id);
        return members != nullptr ? *members : std::vector<uint32_t>();
    }
    /// A notification definition of the name in the entities' "Notification" folder.
    void Notification(const char16_t* name)
    {
        const std::u16string folder = std::u16string(u"Tarvion/Entity/Notification/") + name;
        m_Defs.push_back(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
        CHandle node = CreateNodeAtPath(CName(u"Entity:Notification:Target"), CName((folder + u"/Entity").c_str()), m_Root);
        m_Defs.push_back(node);
        node.As<CNode>()->SetState(kStateEnabled);
    }
    /// The group's size the next two draws give for the tribe as it is now.
    uint32_t ExpectedSize()
    {
        const std::vector<uint32_t>* members = Faction()->GetGroup().GetMembers(0);
        const float fill = static_cast<float>(Alive()->GetUsedIds().size()) / static_cast<float>(Alive()->GetCountLimit());
        return CEntityMigrant::GetGroupSize(static_cast<uint32_t>(members->size()), fill, NextDraw(0), NextDraw(1));
    }
    void Press(uint16_t id, const char16_t* name)
    {
        CNode* button = Sheet(name, {});
        CEntity::Send(*m_Migrants, id, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(button));
    }

    CHandle m_Global;
    CHandle m_Faction;
    CEntityMigrant* m_Migrants = nullptr;
};
} // namespace

TEST(MigrantFormulas, ChanceSizeAndLivestockFollowTheirFormulas)
{
    EXPECT_FLOAT_EQ(CEntityMigrant::GetMonthlyChance(0.0f, false), 0.2f);
    EXPECT_FLOAT_EQ(CEntityMigrant::GetMonthlyChance(1.0f, false), 0.35f);
    EXPECT_FLOAT_EQ(CEntityMigrant::GetMonthlyChance(0.0f, true), 0.4f);
    EXPECT_FLOAT_EQ(CEntityMigrant::GetMonthlyChance(1.0f, true), 0.7f);

    struct CSize
    {
        uint32_t members;
        float fill, u1, u2;
        uint32_t people;
    };
    // 40 members, far from full: e is 1 or 2, so l = 1 and one or two come; the factor is 0.05
    // from u1 of about 0.0244 on. 200 members: e from 5 to 10, up to 10 come. At 90 % of the
    // room 1 - E^3 = 0.271; a fill past the room brings one or two, never a negative count.
    const CSize sizes[] = {{40, 0.0f, 0.0f, 0.0f, 1},    {40, 0.0f, 1.0f, 1.0f, 2},   {40, 0.0f, 0.0244f, 0.5f, 1},
                           {200, 0.0f, 0.0f, 1.0f, 5},   {200, 0.0f, 1.0f, 1.0f, 10}, {200, 0.0f, 1.0f, 0.0f, 1},
                           {200, 0.9f, 1.0f, 1.0f, 2},   {400, 0.9f, 1.0f, 1.0f, 5},  {200, 1.5f, 1.0f, 1.0f, 2},
                           {0, 0.0f, 1.0f, 1.0f, 2}};
    for (const CSize& c : sizes)
        EXPECT_EQ(CEntityMigrant::GetGroupSize(c.members, c.fill, c.u1, c.u2), c.people)
            << c.members << " members at " << c.fill << ", u1 " << c.u1 << ", u2 " << c.u2;

    struct CStock
    {
        uint32_t people;
        float density, uY, uN;
        int32_t animals;
    };
    const CStock stocks[] = {{1, 1.0f, 1.0f, 1.0f, 2},  {1, 1.0f, 1.0f, 0.0f, 1}, {4, 0.1f, 0.1f, 1.0f, 0},
                             {4, 0.5f, 1.0f, 1.0f, 2},  {1, 0.2f, 1.0f, 1.0f, 0}, {1, 0.4f, 1.0f, 1.0f, 1}, {3, 0.0f, 1.0f, 1.0f, 0},
                             {2, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, 0}};
    for (const CStock& c : stocks)
        EXPECT_EQ(CEntityMigrant::GetLivestockCount(c.people, c.density, c.uY, c.uN), c.animals)
            << c.people << " people, density " << c.density << ", uY " << c.uY << ", uN " << c.uN;
}

TEST_F(MigrantTest, AGroupWaitsInsideTheFactionWithItsPeopleInsideIt)
{
    ASSERT_EQ(TribeSize(), 4u);
    Alive()->GetAge().ScaleProperty().Set(60.0f);
    Alive()->GetAge().AgeStageProperty().Set(F32X3{3.0f, 15.0f, 45.0f});
    const uint32_t expected = ExpectedSize();
    const uint16_t id = m_Migrants->SpawnGroup();
    ASSERT_NE(id, kNoInstanceId);
    const uint32_t group = m_Migrants->GetInstanceHandle(id);
    EXPECT_EQ(m_Migrants->GetLocation().GetContainer(id), Tribe()) << "the group waits inside the faction";
    const std::vector<uint32_t> members = Members(id);
    ASSERT_EQ(members.size(), expected);
    const std::vector<uint32_t>* inside = m_Migrants->GetContainer().GetContents(id);
    ASSERT_NE(inside, nullptr);
    EXPECT_EQ(*inside, members);
    for (uint32_t member : members)
    {
        const uint16_t row = HandleInstanceId(member);
        EXPECT_EQ(CComponentLocation::Of(Alive())->GetContainer(row), group);
        EXPECT_EQ(Alive()->GetFactionLink().GetStoredGroup(row), kNoInstanceHandle) << "not one of the tribe yet";
    }
    EXPECT_GE(Alive()->GetAge().GetEffectiveValue(HandleInstanceId(members.front())), 15.0f) << "the first is grown";
    EXPECT_EQ(TribeSize(), 4u);

    // Sent away, the group takes everyone with it.
    const size_t before = Alive()->GetUsedIds().size();
    Press(id, u"Reject");
    EXPECT_FALSE(m_Migrants->IsInstanceLive(id));
    EXPECT_EQ(Alive()->GetUsedIds().size(), before - members.size());
    for (uint32_t member : members)
        EXPECT_FALSE(Alive()->IsInstanceLive(HandleInstanceId(member)));
    // Another name changes nothing.
    const uint16_t other = m_Migrants->SpawnGroup();
    ASSERT_NE(other, kNoInstanceId);
    Press(other, u"Maybe");
    EXPECT_TRUE(m_Migrants->IsInstanceLive(other));
}

TEST_F(MigrantTest, AcceptedPeopleJoinTheTribeOnTheMapOrInsideTheFaction)
{
    struct CCase
    {
        bool ready;
    };
    // The game's local map, the size of the land the people stand on.
    RegisterNodeType(u"Entity:Local:Ready", u"", &CreateEntityLocalNode, true);
    m_Defs.push_back(CreateNodeAtPath(CName(u"Entity:Local:Ready"), CName(u"Tarvion/World/Ready"), m_Root));
    CEntityLocal* local = GetEntityLocal();
    ASSERT_NE(local, nullptr);
    local->SizeProperty().Set(U32X2{kPlayable, kSide});
    for (const CCase c : {CCase{true}, CCase{false}})
    {
        local->SetMapReady(c.ready);
        const size_t tribe = TribeSize();
        const uint16_t id = m_Migrants->SpawnGroup();
        ASSERT_NE(id, kNoInstanceId);
        const std::vector<uint32_t> members = Members(id);
        ASSERT_FALSE(members.empty());
        g_Selected = kNoInstanceHandle;
        TakeLog(u"Notification MemberNew");
        Press(id, u"Accept");
        EXPECT_FALSE(m_Migrants->IsInstanceLive(id));
        EXPECT_EQ(TribeSize(), tribe + members.size()) << (c.ready ? "on the map" : "migrating");
        EXPECT_EQ(g_Selected, Tribe()) << "the faction is selected";
        EXPECT_EQ(TakeLog(u"Notification MemberNew"), members.size());
        for (uint32_t member : members)
        {
            const uint16_t row = HandleInstanceId(member);
            ASSERT_TRUE(Alive()->IsInstanceLive(row));
            EXPECT_EQ(Alive()->GetFactionLink().GetGroup(row), Tribe());
            CComponentLocation* place = CComponentLocation::Of(Alive());
            if (c.ready)
                EXPECT_TRUE(place->IsOnMap(row)) << "brought onto the local map";
            else
                EXPECT_EQ(place->GetContainer(row), Tribe()) << "they wait among the faction's own";
        }
    }
}

TEST_F(MigrantTest, ThePanelShowsAndBindsTheButtonsAndLetsThemGo)
{
    const uint16_t id = m_Migrants->SpawnGroup();
    ASSERT_NE(id, kNoInstanceId);
    CNode* panel = Sheet(u"Target", {{u"Group", u"Migrant"}});
    CNode* part = panel->FindChild(CName(u"Migrant")).As<CNode>();
    CHandle accept = CreateNode(CName(u"Ui:Button"), CName(u"Accept"), part->GetHandle());
    CHandle reject = CreateNode(CName(u"Ui:Button"), CName(u"Reject"), part->GetHandle());
    for (CNode* node : {part, accept.As<CNode>(), reject.As<CNode>()})
        node->SetState(kStateDisabled);
    CEntity::Send(*m_Migrants, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    for (CNode* node : {part, accept.As<CNode>(), reject.As<CNode>()})
        EXPECT_EQ(node->GetStateIndex(), kStateEnabled) << Narrow(node->GetNameText());
    EXPECT_EQ(GetPanelHandle(*accept.As<CNode>()), m_Migrants->GetInstanceHandle(id));
    EXPECT_EQ(GetPanelHandle(*reject.As<CNode>()), m_Migrants->GetInstanceHandle(id));
    // The refresh answers at once; the release forgets the group, so a panel taken again from the
    // pool for someone else cannot answer for it.
    EXPECT_TRUE(CEntity::Send(*m_Migrants, id, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel)));
    CEntity::Send(*m_Migrants, id, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(GetPanelHandle(*accept.As<CNode>()), kNoInstanceHandle);
    EXPECT_EQ(part->GetStateIndex(), kStateDisabled);
}

TEST_F(MigrantTest, AGroupThatCannotStayGoesOnceItsCreationIsOver)
{
    // No room for anyone: nobody comes, and an empty group does not stay to block the next.
    const size_t before = Alive()->GetUsedIds().size();
    Alive()->CountLimitProperty().Set(static_cast<uint32_t>(before));
    EXPECT_EQ(m_Migrants->SpawnGroup(), kNoInstanceId);
    EXPECT_TRUE(m_Migrants->GetUsedIds().empty());
    EXPECT_EQ(TakeLog(u"no one could come with migrant group"), 1u);

    // A land whose people are all born young gives up looking for a grown first newcomer, and
    // the children made on the way do not stay behind.
    Alive()->CountLimitProperty().Set(32);
    Alive()->GetAge().ScaleProperty().Set(60.0f);
    Alive()->GetAge().AgeStageProperty().Set(F32X3{1000.0f, 2000.0f, 3000.0f});
    EXPECT_EQ(m_Migrants->SpawnGroup(), kNoInstanceId);
    EXPECT_EQ(TakeLog(u"no grown person for migrant group"), 1u);
    EXPECT_EQ(TakeLog(u"no one could come with migrant group"), 1u);
    EXPECT_EQ(Alive()->GetUsedIds().size(), before);
    Alive()->GetAge().AgeStageProperty().Set(F32X3{0.0f, 0.0f, 0.0f});

    // Announced but not shown (no panel pool here): the group is refused after its creation and
    // takes the people already made with it.
    Notification(u"Migrant");
    EXPECT_EQ(m_Migrants->SpawnGroup(), kNoInstanceId);
    EXPECT_TRUE(m_Migrants->GetUsedIds().empty());
    EXPECT_EQ(Alive()->GetUsedIds().size(), before);
    TakeLog(u"Notification Migrant");
}

TEST_F(MigrantTest, DrawnMigrantsArriveAtTheFirstMorningHourAndTheFlagIsNotSaved)
{
    auto* global = m_Global.As<CEntityGlobal>();
    ASSERT_NE(global, nullptr);
    // A tribe that is not settled draws nobody.
    m_Migrants->OnEvent(kGameMessagePeriod, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(m_Migrants->AreMigrantsDue());

    m_Migrants->SetMigrantsDue(true);
    global->DayTimeProperty().SetIndex(kDayTimeEvening);
    m_Migrants->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(m_Migrants->AreMigrantsDue()) << "drawn in the evening, they come the next morning";
    EXPECT_TRUE(m_Migrants->GetUsedIds().empty());
    global->DayTimeProperty().SetIndex(kDayTimeMorning);
    m_Migrants->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(m_Migrants->AreMigrantsDue());
    EXPECT_EQ(m_Migrants->GetUsedIds().size(), 1u);

    // The flag is no part of the saved game: a loaded game waits for the next month's draw.
    m_Migrants->SetMigrantsDue(true);
    m_Migrants->OnEvent(kGameMessageRead, nullptr, kNoInstanceHandle);
    EXPECT_FALSE(m_Migrants->AreMigrantsDue());
}
