/*
 * Covers helpers that keep vectors sorted and search them: unsigned ids, object handles ordered by
 * address, raw pointers, and handles ordered by name, together with a cache of numbered texts. The
 * vectors are plain and do not guard their order, so each call relies on its input being sorted
 * already. Most cases compare both the returned index and the whole vector afterwards. A miss is
 * answered by -1, false or 0xFFFFFFFF, depending on the helper.
 */
#include "engine/core/SortedIds.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST(SortedIds, InsertU32AtLowerBoundGoesInFrontOfEqualValues)
{
    // Inserting 5 into {3, 5, 5, 9} gives index 1, the first place whose value is not less than 5.
    // 2147483648 is 2^31 and would sort before 1 if the values were compared as signed.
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
    // With no spare capacity the insertion has to reallocate. The pointer then refers to the old
    // storage, so the value must be read before the vector grows.
    full.shrink_to_fit();
    EXPECT_EQ(InsertU32AtLowerBound(full, &full[0]), 0u);
    EXPECT_EQ(full, std::vector<uint32_t>(5, 1));
}

namespace
{
// The smallest object that has a handle, which is all these tests need.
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
        // Objects from new come at addresses in no set order, so the handles are sorted by address
        // first. std::less gives a total order even for unrelated pointers, which a plain < does
        // not promise.
        std::sort(sorted.begin(), sorted.end(),
                  [](const CHandle& a, const CHandle& b) { return std::less<CObject*>()(a.Get(), b.Get()); });
        all = sorted;
    }
    ~SortedHandlesTest() override
    {
        // The second vector still holds handles that a test removed from the first, so their
        // objects are deleted here too. Objects a test has already deleted are skipped.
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
    // Removal must release the one reference that the vector held; the copy in the other vector
    // keeps the control block readable.
    EXPECT_EQ(all[2].Block()->count.load(), before - 1);

    // The argument is itself an element, and the erase moves the later elements over it, so it
    // must not be read again after that.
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
    // Null and dead handles both count as address 0, yet the answer is 1 and not 0: among equal
    // addresses the search goes on to the very holder asked for.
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

TEST(SortedIds, FindInsertAndEraseKeepIdsUniqueAndAscending)
{
    constexpr uint32_t kNone = 0xFFFFFFFFu;
    EXPECT_EQ(FindSortedU32({}, 7), kNone);
    std::vector<uint32_t> ids{3, 7, 9};
    EXPECT_EQ(FindSortedU32(ids, 7), 1u);
    EXPECT_EQ(FindSortedU32(ids, 8), kNone);
    EXPECT_EQ(FindSortedU32(ids, 10), kNone);

    EXPECT_EQ(InsertSortedU32(ids, 8), 2u);
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 7, 8, 9}));
    // An id already present is not inserted twice; its existing index is returned and the vector
    // stays as it is.
    EXPECT_EQ(InsertSortedU32(ids, 7), 1u) << "already there";
    EXPECT_EQ(InsertSortedU32(ids, 12), 4u);
    EXPECT_EQ(InsertSortedU32(ids, 0x80000000u), 5u) << "unsigned order";
    EXPECT_EQ(InsertSortedU32(ids, 1), 0u);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 7, 8, 9, 12, 0x80000000u}));

    EXPECT_EQ(EraseSortedU32(ids, 7), 2u);
    EXPECT_EQ(EraseSortedU32(ids, 5), kNone);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 3, 8, 9, 12, 0x80000000u}));
}

TEST(SortedIds, NumberedTextIsBuiltOncePerNumber)
{
    NumberedTextCache cache;
    const std::u16string& text = GetNumberedText(cache, u"GROUP_SIZE %u", 64);
    EXPECT_EQ(text, u"GROUP_SIZE 64");
    // The number is the index into the cache, so asking for 64 grows it to 65 entries, 0 to 64.
    EXPECT_EQ(cache.size(), 65u);
    // Overwriting the entry proves that the next call reads the cache and does not format the text
    // again.
    cache[64] = u"kept";
    EXPECT_EQ(GetNumberedText(cache, u"GROUP_SIZE %u", 64), u"kept") << "the cached text is handed out again";
    EXPECT_EQ(GetNumberedText(cache, u"GROUP_SIZE %u", 3), u"GROUP_SIZE 3");
}

TEST(SortedIds, HandleSortedByNameIsFoundOnlyForTheSameNode)
{
    RegisterBaseNodeTypes();
    {
        // The inner scope releases these handles before the tree is destroyed. The names are
        // created in alphabetical order because the search needs them sorted.
        std::vector<CHandle> nodes;
        for (const char16_t* name : {u"Alder", u"Birch", u"Cedar"})
            nodes.push_back(CreateNode(CName(u"Group"), CName(name), GetRootNode()));
        const CHandle elsewhere = CreateNode(CName(u"Group"), CName(u"Elsewhere"), GetRootNode());
        const CHandle namesake = CreateNode(CName(u"Group"), CName(u"Birch"), elsewhere);
        EXPECT_EQ(FindHandleSortedByName(nodes, nodes[1]), 1u);
        EXPECT_EQ(FindHandleSortedByName(nodes, nodes[2]), 2u);
        // The name leads to index 1, but the node there is the other Birch, so a match of names
        // alone is not enough.
        EXPECT_EQ(FindHandleSortedByName(nodes, namesake), 0xFFFFFFFFu) << "another node of the same name";
        EXPECT_EQ(FindHandleSortedByName(nodes, elsewhere), 0xFFFFFFFFu);
        EXPECT_EQ(FindHandleSortedByName({}, nodes[0]), 0xFFFFFFFFu);
    }
    DestroyEngineTree();
}
