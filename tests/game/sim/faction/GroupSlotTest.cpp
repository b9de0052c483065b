// The group slot: the variant a draw picks, and a building whose "Slot" definition fills it with
// members at their offsets, which it takes with it when it goes; a required slot that cannot be
// filled refuses the building, an optional one does not; the members are saved with the group.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/core/Reference.h"
#include "engine/nodes/transform/Tx.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/GroupSlot.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/service/Components.h"
#include "game/sim/work/Construction.h"

#include <cfloat>
#include <cmath>

namespace
{
/// A thing that stands on the map and keeps its memberships.
class CSlotMemberEntity final : public CEntity
{
public:
    explicit CSlotMemberEntity(const char16_t* name) : CEntity(name) {}
    ~CSlotMemberEntity() override { DetachEmbeddedComponents(*this, {&location, &members}); }
    void OnCreate() override
    {
        DetachEmbeddedComponents(*this, {&location, &members});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&location, &members});
    }
    void Destroy() override
    {
        DetachEmbeddedComponents(*this, {&location, &members});
        CEntity::Destroy();
    }

    CComponentLocationFootprint location;
    CComponentMember members;
};

class GroupSlotTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        RegisterNodeType(u"Entity:Object:Slot", u"", &CreateNewNode<CSlotMemberEntity>, true);
        m_Halls = MakeEntity<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Hall/Entity", 8);
        m_Halls->GetLocation().SizeProperty().Set(U32X2{2, 2});
        m_Posts = Member(u"Post");
        m_Stones = Member(u"Stone");
    }

    CSlotMemberEntity* Member(const std::u16string& name, uint32_t countLimit = 8)
    {
        auto* entity = MakeEntity<CSlotMemberEntity>(u"Entity:Object:Slot", name + u"/Entity", countLimit);
        entity->location.SizeProperty().Set(U32X2{1, 1});
        return entity;
    }
    /// A slot of the hall's definition: its state, its offset in the hall's render frame (x runs
    /// along the map's y, z along its x) and a variant for each target given (null: a node that
    /// is no entity).
    CTx* Slot(const std::u16string& name, uint32_t state, F32X3 offset, std::vector<CNode*> targets)
    {
        if (m_Definition == nullptr)
            m_Definition = MakeNode(u"Group", u"Tarvion/Entity/Hall/Slot");
        const std::u16string path = u"Tarvion/Entity/Hall/Slot/" + name;
        auto* tx = dynamic_cast<CTx*>(MakeNode(u"Tx", path));
        if (tx == nullptr)
            return nullptr;
        tx->PositionProperty().Set(offset);
        tx->SetState(state);
        for (size_t i = 0; i < targets.size(); ++i)
        {
            auto* variant = dynamic_cast<CReference*>(MakeNode(u"Reference", path + u"/V" + char16_t(u'0' + i)));
            if (variant == nullptr)
                return nullptr;
            CNode* target = targets[i] != nullptr ? targets[i] : MakeNode(u"Group", u"Tarvion/Nothing");
            variant->ReferenceNodeProperty().SetNode(target->GetHandle());
        }
        return tx;
    }
    uint16_t Hall(float x, float y)
    {
        return m_Halls->GetLocation().SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
    }
    CComponentGroupSlot& Slots() { return m_Halls->GetSlots(); }
    std::vector<uint32_t> Members(uint16_t hall)
    {
        const std::vector<uint32_t>* members = Slots().GetMembers(hall);
        return members != nullptr ? *members : std::vector<uint32_t>{};
    }

    uint32_t LiveCount(CEntity& entity) { return static_cast<uint32_t>(entity.GetUsedIds().size()); }

    CNode* m_Definition = nullptr;
    CEntityConstructionBuilding* m_Halls = nullptr;
    CSlotMemberEntity* m_Posts = nullptr;
    CSlotMemberEntity* m_Stones = nullptr;
};

TEST(GroupSlotVariantTest, TheSquareOfTheDrawFavoursTheFirstVariants)
{
    struct Case
    {
        uint32_t count;
        float r;
        int32_t variant;
    };
    const Case cases[] = {
        {0, 0.5f, -1},  {1, 0.99f, 0},  {3, 0.0f, 0},          {3, 0.577f, 0},  {3, 0.578f, 1},
        {3, 0.816f, 1}, {3, 0.817f, 2}, {3, 1.0f, 2},          {2, 0.7071f, 0}, {2, 0.7072f, 1},
        {3, -0.5f, 0},  {3, 2.0f, 2},   {3, std::nanf(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CComponentGroupSlot::PickVariant(c.count, c.r), c.variant) << c.count << " " << c.r;
}

TEST_F(GroupSlotTest, ABuildingSpawnsItsSlotMembersAndTakesThemWithItWhenDestroyed)
{
    ASSERT_NE(Slot(u"Hearth", kStateEnabled, F32X3{0.0f, 0.0f, 0.0f}, {m_Posts}), nullptr);
    Slot(u"Pile", kStatePaused, F32X3{0.0f, 0.0f, 3.0f}, {m_Stones});
    Slot(u"Ignored", kStateDisabled, F32X3{2.0f, 0.0f, 0.0f}, {m_Stones});
    Slot(u"Empty", kStateEnabled, F32X3{-3.0f, 0.0f, 0.0f}, {});
    Slot(u"NoEntity", kStateEnabled, F32X3{-3.0f, 0.0f, 0.0f}, {nullptr});
    EXPECT_EQ(Slots().GetSlotDefinition(), m_Definition);

    const uint16_t hall = Hall(12.0f, 12.0f);
    ASSERT_NE(hall, kNoInstanceId);
    const uint32_t me = m_Halls->GetInstanceHandle(hall);
    const std::vector<uint32_t> members = Members(hall);
    ASSERT_EQ(members.size(), 2u) << "the ignored, empty and entity-less slots make nothing";
    const uint32_t post =
        members[0] == m_Posts->GetInstanceHandle(HandleInstanceId(members[0])) ? members[0] : members[1];
    const uint32_t stone = post == members[0] ? members[1] : members[0];
    ASSERT_EQ(ResolveInstanceEntity(post), m_Posts);
    ASSERT_EQ(ResolveInstanceEntity(stone), m_Stones);

    // Each stands at its offset from the hall, and counts the hall among its groups.
    const PlacementRecord at = m_Halls->GetLocation().GetPosition(hall);
    const PlacementRecord& postAt = m_Posts->location.GetPosition(HandleInstanceId(post));
    const PlacementRecord& stoneAt = m_Stones->location.GetPosition(HandleInstanceId(stone));
    // (A one-cell thing stands at the middle of the cell its place falls in.)
    EXPECT_EQ(std::floor(postAt.x), std::floor(at.x));
    EXPECT_EQ(std::floor(postAt.y), std::floor(at.y));
    EXPECT_EQ(std::floor(stoneAt.x), std::floor(at.x + 3.0f));
    EXPECT_EQ(std::floor(stoneAt.y), std::floor(at.y));
    for (const uint32_t member : members)
    {
        auto* entity = static_cast<CSlotMemberEntity*>(ResolveInstanceEntity(member));
        EXPECT_EQ(*entity->members.GetGroups(HandleInstanceId(member)), std::vector<uint32_t>{me});
    }
    // The required member took cells of the hall's own footprint; the hall keeps the rest.
    EXPECT_FALSE(CellsHeld(kOccupancyObjects, post).empty());
    EXPECT_FALSE(CellsHeld(kOccupancyObjects, me).empty());

    m_Halls->DestroyInstance(hall, nullptr, nullptr);
    EXPECT_FALSE(m_Posts->IsInstanceLive(HandleInstanceId(post)));
    EXPECT_FALSE(m_Stones->IsInstanceLive(HandleInstanceId(stone)));
    EXPECT_TRUE(Members(hall).empty());
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, post).empty());

    // The members are saved with the group, and read back the same.
    const uint16_t again = Hall(12.0f, 12.0f);
    ASSERT_NE(again, kNoInstanceId);
    const std::vector<uint32_t> made = Members(again);
    EXPECT_EQ(made.size(), 2u);
    const std::vector<uint8_t> record = Save(*m_Halls);
    ASSERT_TRUE(Load(*m_Halls, record));
    EXPECT_EQ(Members(again), made);
}

TEST_F(GroupSlotTest, ARequiredSlotThatCannotBeFilledRefusesTheBuildingAndAnOptionalOneDoesNot)
{
    CSlotMemberEntity* full = Member(u"Full", 1);
    ASSERT_NE(full->location.SpawnAt(6.5f, 6.5f, 0.0f, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle), kNoInstanceId);
    Slot(u"Pile", kStatePaused, F32X3{0.0f, 0.0f, 3.0f}, {m_Stones});
    CTx* missing = Slot(u"Missing", kStatePaused, F32X3{0.0f, 0.0f, -3.0f}, {full});
    ASSERT_NE(missing, nullptr);
    const uint16_t kept = Hall(12.0f, 12.0f);
    ASSERT_NE(kept, kNoInstanceId) << "an optional slot may stay empty";
    EXPECT_EQ(Members(kept).size(), 1u);

    missing->SetState(kStateEnabled);
    const uint32_t stonesBefore = LiveCount(*m_Stones);
    const uint16_t refused = Hall(20.0f, 12.0f);
    EXPECT_EQ(refused, kNoInstanceId);
    EXPECT_EQ(LiveCount(*m_Stones), stonesBefore) << "the members already made go with it";
    EXPECT_TRUE(CellsHeld(kOccupancyObjects, m_Halls->GetInstanceHandle(kept + 1)).empty());
    EXPECT_TRUE(m_Halls->IsInstanceLive(kept));
}

TEST_F(GroupSlotTest, AMemberThatDiedAloneLeavesTheListAndItsReusedIdIsSpared)
{
    // One member keeps its memberships, the other (as plants) keeps none.
    auto* bare = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Bare/Entity", 8);
    bare->location.SizeProperty().Set(U32X2{1, 1});
    Slot(u"Pile", kStatePaused, F32X3{0.0f, 0.0f, 3.0f}, {m_Stones});
    Slot(u"Bare", kStatePaused, F32X3{0.0f, 0.0f, -3.0f}, {bare});
    const uint16_t hall = Hall(12.0f, 12.0f);
    ASSERT_EQ(Members(hall).size(), 2u);
    std::vector<std::pair<CEntity*, uint16_t>> reborn;
    for (const uint32_t member : Members(hall))
    {
        CEntity* entity = ResolveInstanceEntity(member);
        auto* location = CComponentLocation::Of(entity);
        entity->DestroyInstance(HandleInstanceId(member), nullptr, nullptr);
        EXPECT_FALSE(Slots().IsMember(hall, member));
        // An instance of no group takes the freed id.
        const uint16_t id = location->SpawnAt(6.5f, 6.5f + float(reborn.size()) * 2.0f, 0.0f, FLT_MAX,
                                              kNoInstanceHandle, kNoInstanceHandle);
        ASSERT_EQ(id, HandleInstanceId(member));
        reborn.push_back({entity, id});
    }
    EXPECT_TRUE(Members(hall).empty());
    m_Halls->DestroyInstance(hall, nullptr, nullptr);
    for (const auto& [entity, id] : reborn)
        EXPECT_TRUE(entity->IsInstanceLive(id));
}
} // namespace
