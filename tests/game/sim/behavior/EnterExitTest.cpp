// Entering and leaving a container: without doors, in through the location's container link and
// out onto a free cell beside the container; with doors (the members of the container's group
// that offer "Exit" or "Enter"), out through a free exit facing outward, after a first update
// that waits, and in only through a usable entrance. Exit's saved records.
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/service/Service.h"
#include "game/sim/work/Work.h"
#include "tests/support/EntityRecord.h"

#include <map>

namespace
{
/// A group component whose members a test lists (the real group component comes with the
/// groups' own work).
class CDoorGroup final : public CComponent, public CGroupMembers
{
public:
    CDoorGroup() : CComponent(u"Group", kComponentKindGroup) {}
    const std::vector<uint32_t>* GetMembers(uint16_t id) const override
    {
        const auto found = members.find(id);
        return found != members.end() ? &found->second : nullptr;
    }
    std::map<uint16_t, std::vector<uint32_t>> members;
};

class EnterExitTest : public MovementBehaviorTest
{
protected:
    void SetUp() override
    {
        MovementBehaviorTest::SetUp();
        m_Enter = MakeEntity<CEntityBehaviorEnter>(u"Entity:Behavior:Enter", u"Behavior/Enter", 8);
        m_Exit = MakeEntity<CEntityBehaviorExit>(u"Entity:Behavior:Exit", u"Behavior/Exit", 8);
        m_Huts = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Hut/Entity", 8);
        m_Huts->location.RadiusProperty().Set(1.0f);
        m_Hut = m_Huts->location.SpawnAt(15.5f, 15.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        ASSERT_NE(m_Hut, kNoInstanceId);
    }
    uint32_t Hut() { return m_Huts->GetInstanceHandle(m_Hut); }

    CEntityBehaviorEnter* m_Enter = nullptr;
    CEntityBehaviorExit* m_Exit = nullptr;
    CRadiusEntity* m_Huts = nullptr;
    uint16_t m_Hut = kNoInstanceId;
};
} // namespace

TEST_F(EnterExitTest, APersonGoesInAndComesOutBesideTheContainer)
{
    const uint16_t person = PersonAt(10.5f, 15.5f);
    BehaviorStatus entered = kBehaviorStatusRunning;
    m_Actor.onIdle = [&](uint16_t row) { entered = StartEnterBehavior(*m_Enter, *m_People, row, Hut()); };
    m_Actor.Think(person);
    EXPECT_EQ(entered, kBehaviorStatusDone);
    EXPECT_EQ(m_People->location.GetContainer(person), Hut());
    EXPECT_EQ(m_People->location.GetPosition(person).x, 15.5f);

    // Another walker takes the cell right beside the door; the leaving one finds another.
    const uint16_t other = PersonAt(15.5f, 17.5f);
    BehaviorStatus left = kBehaviorStatusRunning;
    m_Actor.onIdle = [&](uint16_t row) { left = StartExitBehavior(*m_Exit, *m_People, row); };
    m_Actor.Think(person);
    EXPECT_EQ(left, kBehaviorStatusDone);
    EXPECT_EQ(m_People->location.GetContainer(person), kNoInstanceHandle);
    const PlacementRecord& place = m_People->location.GetPosition(person);
    const float distance = std::hypot(place.x - 15.5f, place.y - 15.5f);
    EXPECT_GE(distance, 1.0f);
    EXPECT_LE(distance, 2.9f);
    EXPECT_FALSE(uint32_t(place.x) == 15 && uint32_t(place.y) == 17);
    // Only the cell it came out onto is held: none at the door stays claimed.
    EXPECT_EQ(CellsHeld(kOccupancyWalkers, HandleOf(person)),
              (std::vector<GridCell>{{uint32_t(place.x), uint32_t(place.y)}}));
    EXPECT_EQ(CellsHeld(kOccupancyWalkers, HandleOf(other)), (std::vector<GridCell>{{15, 17}}));

    // Out already: leaving again is refused and moves nobody.
    m_Actor.Think(person);
    EXPECT_EQ(left, kBehaviorStatusFailed);
    EXPECT_EQ(m_People->location.GetPosition(person).x, place.x);
}

TEST_F(EnterExitTest, ALeaverGoesOutThroughAFreeExitFacingOutward)
{
    CDoorGroup group;
    group.SetOwner(m_Huts);
    auto* doors = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Door/Entity", 8);
    CComponentServiceExit exits;
    exits.SetOwner(doors);
    exits.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t blocked = doors->location.SpawnAt(13.5f, 15.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t open = doors->location.SpawnAt(17.5f, 15.5f, 1.0f, FLT_MAX, kNoInstanceHandle, 0);
    ASSERT_NE(open, kNoInstanceId);
    group.members[m_Hut] = {doors->GetInstanceHandle(blocked), doors->GetInstanceHandle(open)};
    // Someone stands in the first doorway; the second holds the leaver's own mark.
    const uint16_t person = PersonAt(10.5f, 10.5f);
    m_People->location.SetContainer(person, Hut());
    SetLayer(kOccupancyWalkers, 13, 15, 0x00770001u);
    SetLayer(kOccupancyWalkers, 17, 15, HandleOf(person));

    BehaviorStatus left = kBehaviorStatusFailed;
    m_Actor.onIdle = [&](uint16_t row) { left = StartExitBehavior(*m_Exit, *m_People, row); };
    m_Actor.Think(person);
    EXPECT_EQ(left, kBehaviorStatusRunning) << "the first update waits";
    EXPECT_EQ(m_People->location.GetContainer(person), Hut());
    m_Actor.Think(person);
    EXPECT_EQ(left, kBehaviorStatusDone);
    EXPECT_EQ(m_People->location.GetContainer(person), kNoInstanceHandle);
    const PlacementRecord& place = m_People->location.GetPosition(person);
    EXPECT_EQ(place.x, 17.5f);
    EXPECT_EQ(place.y, 15.5f);
    EXPECT_NEAR(std::remainder(place.angle - (1.0f + float(M_PI)), 2.0f * float(M_PI)), 0.0f, 1e-5f);
    EXPECT_EQ(exits.GetOccupants(open), 0u) << "the exit is given back";

    // Exit's records: zeroes of 16 bytes per instance, carried through the save.
    EXPECT_EQ(m_Exit->GetRecords().size(), 8u);
    EXPECT_TRUE(Load(*m_Exit, Save(*m_Exit)));
    EXPECT_EQ(m_Exit->GetRecords().size(), 8u);
    exits.SetOwner(nullptr);
    group.SetOwner(nullptr);
}

TEST_F(EnterExitTest, EnteringWithoutAUsableEntranceIsRefused)
{
    CDoorGroup group;
    group.SetOwner(m_Huts);
    group.members[m_Hut] = {};
    const uint16_t person = PersonAt(10.5f, 15.5f);
    BehaviorStatus entered = kBehaviorStatusRunning;
    m_Actor.onIdle = [&](uint16_t row) { entered = StartEnterBehavior(*m_Enter, *m_People, row, Hut()); };
    m_Actor.Think(person);
    EXPECT_EQ(entered, kBehaviorStatusFailed);
    EXPECT_TRUE(m_People->location.IsOnMap(person));
    group.SetOwner(nullptr);
}

TEST_F(EnterExitTest, EnteringWhatIsGoneIsNotPossible)
{
    const uint16_t person = PersonAt(10.5f, 15.5f);
    const uint32_t hut = Hut();
    m_Huts->DestroyInstance(m_Hut, nullptr, nullptr);
    BehaviorStatus entered = kBehaviorStatusRunning;
    m_Actor.onIdle = [&](uint16_t row) { entered = StartEnterBehavior(*m_Enter, *m_People, row, hut); };
    m_Actor.Think(person);
    EXPECT_EQ(entered, kBehaviorStatusFailed);
    EXPECT_EQ(m_People->location.GetContainer(person), kNoInstanceHandle);
    EXPECT_TRUE(m_People->location.IsOnMap(person));
}
