#include "engine/core/SortedIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(SortedIds, InsertU32AtLowerBoundGoesInFrontOfEqualValues)
{
    const struct
    {
        std::vector<uint32_t> before;
        uint32_t value;
        uint32_t index;
        std::vector<uint32_t> after;
    } cases[] = {
        {{3, 5, 5, 9}, 5, 1, {3, 5, 5, 5, 9}},
        {{3, 5, 5, 9}, 10, 4, {3, 5, 5, 9, 10}},
        {{}, 7, 0, {7}},
        {{1, 2}, 2147483648u, 2, {1, 2, 2147483648u}}, // unsigned order
        {{1, 2147483648u}, 0, 0, {0, 1, 2147483648u}},
    };
    for (const auto& c : cases)
    {
        std::vector<uint32_t> values = c.before;
        EXPECT_EQ(InsertU32AtLowerBound(values, &c.value), c.index) << c.value;
        EXPECT_EQ(values, c.after) << c.value;
    }

    std::vector<uint32_t> full(4, 1); // the value may live in the vector that grows
    full.shrink_to_fit();
    EXPECT_EQ(InsertU32AtLowerBound(full, &full[0]), 0u);
    EXPECT_EQ(full, std::vector<uint32_t>(5, 1));
}

namespace
{
class CPlain : public CObject
{
public:
    CPlain() { CreateHandle(); }
};

class SortedHandlesTest : public testing::Test
{
protected:
    SortedHandlesTest()
    {
        for (int i = 0; i < 4; ++i)
            sorted.emplace_back((new CPlain)->GetHandle());
        std::sort(sorted.begin(), sorted.end(),
                  [](const CHandle& a, const CHandle& b) { return std::less<CObject*>()(a.Get(), b.Get()); });
        all = sorted;
    }
    ~SortedHandlesTest() override
    {
        for (CHandle& handle : all)
            if (handle.IsAlive())
                DeleteNode(handle);
    }
    std::vector<CHandle> sorted;
    std::vector<CHandle> all;
};
}

TEST_F(SortedHandlesTest, RemovesTheHolderAndAnswersItsIndex)
{
    const uint32_t before = all[2].Block()->count.load();
    EXPECT_EQ(RemoveSortedHandle(sorted, all[2]), 2);
    EXPECT_EQ(sorted, (std::vector<CHandle>{all[0], all[1], all[3]}));
    EXPECT_EQ(all[2].Block()->count.load(), before - 1);

    EXPECT_EQ(RemoveSortedHandle(sorted, sorted[0]), 0); // a holder of the vector itself
    EXPECT_EQ(sorted, (std::vector<CHandle>{all[1], all[3]}));
}

TEST_F(SortedHandlesTest, AHolderNotInTheVectorChangesNothing)
{
    const std::vector<CHandle> before = sorted;
    CPlain* other = new CPlain;
    CHandle outsider(other->GetHandle());
    EXPECT_EQ(RemoveSortedHandle(sorted, outsider), -1);
    EXPECT_EQ(RemoveSortedHandle(sorted, GetNullHandle()), -1);
    EXPECT_EQ(sorted, before);
    DeleteNode(outsider);
}

TEST_F(SortedHandlesTest, DeadAndNullHoldersSortAsAddressZero)
{
    std::vector<CHandle> withDead{CHandle(), all[0], all[1]};
    CHandle dead(all[0]);
    DeleteNode(all[0]); // now withDead is (null, dead, live): still in order
    EXPECT_EQ(RemoveSortedHandle(withDead, dead), 1);
    EXPECT_EQ(withDead.size(), 2u);
    EXPECT_EQ(RemoveSortedHandle(withDead, GetNullHandle()), 0);
    EXPECT_EQ(withDead, std::vector<CHandle>{all[1]});
}

TEST(SortedIds, EraseSortedPointerErasesOnlyAPresentPointer)
{
    int items[4];
    std::vector<int*> pointers{&items[0], &items[1], &items[2], &items[3]};
    int outside = 0;
    EXPECT_FALSE(EraseSortedPointer(pointers, &outside));
    EXPECT_EQ(pointers.size(), 4u);
    EXPECT_TRUE(EraseSortedPointer(pointers, &items[1]));
    EXPECT_EQ(pointers, (std::vector<int*>{&items[0], &items[2], &items[3]}));
    EXPECT_FALSE(EraseSortedPointer(pointers, &items[1]));
}
