// The service search: the first strictly best score above 0 among reachable instances that pass
// the filter, the default score (a usable place with room that accepts the requester), and from
// inside a container only its contents.
#include "game/sim/service/ServiceSearch.h"

#include "tests/game/sim/service/StoreTestSupport.h"

namespace
{
using ServiceSearchTest = StoreTest;
} // namespace

// Three piles compete, and each call changes only the filter or the score, so the winner shows
// which rule decided.
TEST_F(ServiceSearchTest, TheFirstStrictlyBestReachableInstanceThatPassesTheFilterWins)
{
    const uint16_t near = Pile(10, 10, m_Berries, 5.0f);
    const uint16_t far = Pile(20, 20, m_Berries, 5.0f);
    const uint16_t stone = Pile(11, 12, m_Stone, 5.0f);
    const uint16_t person = Person(8.5f, 8.5f);

    // Equal default scores: the first instance found keeps its place.
    EXPECT_EQ(FindBestServiceInstance(*m_People, person, kComponentKindServiceLoad, {}, {}), PileHandle(near));
    // The score grows with the id, and the + 1 keeps id 0 above the zero that never wins. The
    // stone pile was made last and comes out on top.
    const ServiceScore byId = [](CEntity&, uint16_t id) { return float(id + 1); };
    EXPECT_EQ(FindBestServiceInstance(*m_People, person, kComponentKindServiceLoad, {}, byId), PileHandle(stone));
    // True keeps a candidate. With the stone pile filtered out, the far pile has the highest
    // remaining id.
    const ServiceFilter noStone = [&](CEntity& entity, uint16_t id) {
        return FindStorage(&entity)->GetStoredResource(id) != m_Stone;
    };
    EXPECT_EQ(FindBestServiceInstance(*m_People, person, kComponentKindServiceLoad, noStone, byId), PileHandle(far));
    // With every score at 0 there is no winner, although all three piles are reachable and pass
    // the filter.
    const ServiceScore nothing = [](CEntity&, uint16_t) { return 0.0f; };
    EXPECT_EQ(FindBestServiceInstance(*m_People, person, kComponentKindServiceLoad, {}, nothing), kNoInstanceHandle)
        << "only scores above 0 count";
    EXPECT_EQ(FindBestServiceInstance(*m_People, person, 66, {}, {}), kNoInstanceHandle) << "no eating place";
    EXPECT_EQ(FindBestServiceInstance(*m_People, 7, kComponentKindServiceLoad, {}, {}), kNoInstanceHandle)
        << "a requester that is not live";

    // A pile walled in by things that do not move cannot be reached, however good it is.
    for (uint32_t column = 18; column <= 22; ++column)
        for (uint32_t row = 18; row <= 22; ++row)
            if (column != 20 || row != 20)
                SetLayer(kOccupancyWalkers, column, row, PileHandle(stone));
    // The far pile in cell (20, 20) is ringed by the occupied cells 18 to 22, so its 10 cannot
    // win. The other two tie at 1, and the near pile is found first.
    const ServiceScore farBest = [&](CEntity&, uint16_t id) { return id == far ? 10.0f : 1.0f; };
    EXPECT_EQ(FindBestServiceInstance(*m_People, person, kComponentKindServiceLoad, {}, farBest), PileHandle(near));
}

// Each zero has its own cause: a requester who is refused, a missing service, no free place, and a
// pile that is gone.
TEST_F(ServiceSearchTest, TheDefaultScoreIsTheServiceValueOfAUsablePlaceWithRoomThatAccepts)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 5.0f);
    const uint16_t ours = Person(8.5f, 8.5f);
    const uint16_t theirs = Person(9.5f, 8.5f, false);
    CComponentServiceLoad& load = m_Piles->GetLoad();
    // With room and an accepted requester, the score is exactly this scale of 3.
    load.ScaleProperty().Set(3.0f);
    EXPECT_FLOAT_EQ(GetServiceScoreFor(*m_Piles, pile, *m_People, ours, kComponentKindServiceLoad), 3.0f);
    EXPECT_FLOAT_EQ(GetServiceScoreFor(*m_Piles, pile, *m_People, theirs, kComponentKindServiceLoad), 0.0f);
    EXPECT_FLOAT_EQ(GetServiceScoreFor(*m_Piles, pile, *m_People, ours, 66), 0.0f) << "no such service";
    // Three occupants fill the pile, and the score drops from 3 to 0 for a requester who was
    // welcome before.
    for (int i = 0; i < 3; ++i)
        load.AddOccupant(pile);
    EXPECT_FLOAT_EQ(GetServiceScoreFor(*m_Piles, pile, *m_People, ours, kComponentKindServiceLoad), 0.0f)
        << "every place taken";
    // One place is freed before the pile is destroyed, so the last zero comes from the missing
    // instance and not from a full pile.
    load.ReleaseOccupant(pile);
    m_Piles->DestroyInstance(pile, nullptr, nullptr);
    EXPECT_FLOAT_EQ(GetServiceScoreFor(*m_Piles, pile, *m_People, ours, kComponentKindServiceLoad), 0.0f);
}

// A pair that cannot be measured gets FLT_MAX, so it compares as farther than any real distance.
TEST_F(ServiceSearchTest, DistancesAreMeasuredBetweenPlacedInstancesOnly)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 5.0f);
    const uint16_t person = Person(13.5f, 14.5f);
    // The pile in cell (10, 10) stands at the cell's centre, (10.5, 10.5). The offsets are 3 and
    // 4, and 9 + 16 = 25: the result is squared, with no root taken.
    EXPECT_FLOAT_EQ(GetPlacedDistanceSquared(*m_People, person, *m_Piles, pile), 25.0f);
    // Id 5 is no live person, so there is no position to measure from.
    EXPECT_EQ(GetPlacedDistanceSquared(*m_People, 5, *m_Piles, pile), FLT_MAX);
    EXPECT_EQ(GetPlacedDistanceSquared(*m_People, person, *m_Berries, 0), FLT_MAX) << "no location";
}
