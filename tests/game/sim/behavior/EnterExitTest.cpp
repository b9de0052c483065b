// Entering and leaving a container: in through the location's container link, out onto a free
// cell beside the container that the walker may stand on, both answered done in one update.
#include "tests/game/sim/behavior/RouteTestSupport.h"

#include "game/sim/behavior/BehaviorTypes.h"

namespace
{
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

    // Out already: leaving again is done at once and moves nobody.
    m_Actor.Think(person);
    EXPECT_EQ(left, kBehaviorStatusDone);
    EXPECT_EQ(m_People->location.GetPosition(person).x, place.x);
}

TEST_F(EnterExitTest, EnteringWhatIsGoneIsNotPossible)
{
    const uint16_t person = PersonAt(10.5f, 15.5f);
    const uint32_t hut = Hut();
    m_Huts->DestroyInstance(m_Hut, nullptr, nullptr);
    BehaviorStatus entered = kBehaviorStatusRunning;
    m_Actor.onIdle = [&](uint16_t row) { entered = StartEnterBehavior(*m_Enter, *m_People, row, hut); };
    m_Actor.Think(person);
    EXPECT_EQ(entered, kBehaviorStatusNotPossible);
    EXPECT_EQ(m_People->location.GetContainer(person), kNoInstanceHandle);
    EXPECT_TRUE(m_People->location.IsOnMap(person));
}
