// Packing a stock for a move: the goods go into piles the people hold, topping up one before
// making the next; what can find no pile stays in the stock, told once. The one-shot animations'
// request keys.
#include "game/sim/behavior/GroupCamp.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/service/Pile.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <algorithm>
#include <vector>

namespace
{
class GroupCampTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        m_Logs = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/List/Logs/Entity");
        m_Logs->WeightProperty().Set(2.0f);
        m_LogPiles = MakeEntity<CEntityPile>(u"Entity:Pile", u"Resource/List/Logs/Pile/Entity", 64);
        m_LogPiles->GetStorage().StorageCountProperty().Set(10.0f);
    }
    uint16_t LogPile(uint32_t column, uint32_t row, float units)
    {
        const uint16_t id = m_LogPiles->GetLocation().SpawnAt(float(column) + 0.5f, float(row) + 0.5f, 0.0f, 0.0f,
                                                              kNoInstanceHandle, 0);
        if (id != kNoInstanceId)
            m_LogPiles->GetStorage().Add(id, m_Logs, units);
        return id;
    }
    /// The amounts of the log piles the people hold, in the order they were put in.
    std::vector<float> PackedAmounts()
    {
        std::vector<float> amounts;
        if (const std::vector<uint32_t>* held = m_Faction->GetContainer().GetContents(0))
            for (uint32_t handle : *held)
                if (m_LogPiles->IsInstanceLive(HandleInstanceId(handle)) &&
                    HandleTypeId(handle) == m_LogPiles->GetEntityTypeId())
                    amounts.push_back(m_LogPiles->GetStorage().GetAmount(HandleInstanceId(handle)));
        return amounts;
    }

    CEntityResource* m_Logs = nullptr;
    CEntityPile* m_LogPiles = nullptr;
};
} // namespace

TEST_F(GroupCampTest, AStockIsPackedIntoThePeoplesPilesAndWhatFindsNoPileStays)
{
    ASSERT_TRUE(m_Faction->EnsurePlayerInstance());
    const uint16_t first = LogPile(10, 10, 8.0f);
    ASSERT_NE(first, kNoInstanceId);
    EXPECT_FLOAT_EQ(PackStockIntoPiles(*m_LogPiles, first, *m_Faction, 0), 8.0f);
    EXPECT_FALSE(m_LogPiles->IsInstanceLive(first)) << "an emptied pile goes";
    EXPECT_EQ(PackedAmounts(), (std::vector<float>{8.0f}));

    // Ten logs a pile: two top the first one up, six make the next.
    const uint16_t second = LogPile(12, 10, 8.0f);
    EXPECT_FLOAT_EQ(PackStockIntoPiles(*m_LogPiles, second, *m_Faction, 0), 8.0f);
    EXPECT_EQ(PackedAmounts(), (std::vector<float>{10.0f, 6.0f}));

    // A people instance that holds nothing can be given no pile: the logs stay, and the packing
    // ends with one line rather than asking for a pile for ever.
    const uint16_t third = LogPile(14, 10, 5.0f);
    EXPECT_FLOAT_EQ(PackStockIntoPiles(*m_LogPiles, third, *m_Faction, 3), 0.0f);
    EXPECT_FLOAT_EQ(m_LogPiles->GetStorage().GetAmount(third), 5.0f);
    EXPECT_EQ(m_Log.Take(u"found no pile of the people and stay behind"), 1u);
}

TEST(GroupAnimationKeyTest, TheKeyIsTheNameHashPlusTheGroupsOffset)
{
    EXPECT_EQ(GroupAnimationKey(u"Depart"), uint64_t(NameHash(u"Depart")) + 811827037u);
    // h = 7, then h x 31 + each unit: "A" alone is 7 x 31 + 65.
    EXPECT_EQ(GroupAnimationKey(u"A"), uint64_t(282u) + 811827037u);
}
