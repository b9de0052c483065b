// The drops: nothing carried is done at once without a behaviour instance; a load goes back onto
// the nearest pile of its resource within reach, and what no pile takes is let go.
#include "game/sim/behavior/Drop.h"

#include "tests/game/sim/service/StoreTestSupport.h"

namespace
{
using DropTest = StoreTest;
} // namespace

// With empty hands, both drops answer at the start call itself, so no Think is needed. A null node
// or a node of another kind gets a definite refusal instead.
TEST_F(DropTest, NothingCarriedIsDoneAtOnce)
{
    const uint16_t person = Person(10.5f, 10.5f);
    EXPECT_NE(StartDropBehavior(m_Drop, *m_People, person, kNoInstanceHandle), 0u);
    EXPECT_NE(StartDropBehavior(m_DropTool, *m_People, person, kNoInstanceHandle), 0u);
    EXPECT_EQ(StartDropBehavior(nullptr, *m_People, person, kNoInstanceHandle), uint32_t(kBehaviorStatusNotPossible));
    EXPECT_EQ(StartDropBehavior(m_Pick, *m_People, person, kNoInstanceHandle), uint32_t(kBehaviorStatusNotPossible));
    EXPECT_TRUE(m_Drop->GetUsedIds().empty()) << "no behaviour instance made";
}

TEST_F(DropTest, ALoadGoesBackOntoTheNearestPileOfItsResourceWithinReach)
{
    // Same resource and room to spare, so only its distance of about six cells can rule this pile
    // out.
    const uint16_t farBerries = Pile(16, 10, m_Berries, 10.0f);
    // Nearer than the berry pile but holding another resource, so the test shows that the resource
    // is matched before distance counts.
    const uint16_t stone = Pile(11, 10, m_Stone, 10.0f);
    // One unit short of the 400 at which it is full, which forces the load of 5 to split: 1 goes
    // here and 4 are left over.
    const uint16_t berries = Pile(11, 11, m_Berries, 399.0f);
    const uint16_t spare = Pile(9, 12, nullptr, 0.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 5.0f);
    EXPECT_TRUE(IsCarryingFor(m_Drop, *m_People, person));
    // The same berries count as a load for one drop and not for the other, so the answer depends
    // on which drop asks.
    EXPECT_FALSE(IsCarryingFor(m_DropTool, *m_People, person));

    EXPECT_NE(StartDropBehavior(m_Drop, *m_People, person, kNoInstanceHandle), 0u);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(berries), 400.0f) << "filled up";
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(spare), 4.0f) << "the rest onto an empty pile";
    EXPECT_EQ(m_Piles->GetStorage().GetStoredResource(spare), m_Berries);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(stone), 10.0f);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(farBerries), 10.0f) << "out of reach";

    // Nothing within reach takes stone: it is let go, and the hands are free for berries.
    m_Carried.Add(person, m_Stone, 2.0f);
    // 10 + 390 fills the only stone pile to 400. The spare pile turned to berries above, so the 2
    // stone have nowhere to go.
    m_Piles->GetStorage().Add(stone, nullptr, 390.0f);
    EXPECT_FLOAT_EQ(DropCarriedLoad(*m_People, person, kNoInstanceHandle), 0.0f);
    EXPECT_FLOAT_EQ(m_Carried.GetAmount(person), 0.0f);
    EXPECT_FLOAT_EQ(m_Carried.Add(person, m_Berries, 1.0f), 1.0f);
}

TEST_F(DropTest, TheDropBehaviourStartedAsAServiceDropsAndIsDone)
{
    const uint16_t pile = Pile(12, 10, m_Berries, 10.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    m_Carried.Add(person, m_Berries, 3.0f);
    // Here the drop runs through the actor's idle choice, so its status and the behaviour stack
    // can be checked as well as the goods.
    m_Actor.idle = [this](uint16_t row) { return m_Drop->Start(*m_People, row, kNoInstanceHandle); };
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Piles->GetStorage().GetAmount(pile), 13.0f);
    // The drop finishes within the one Think, so nothing may stay on the stack for a later update.
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
}
