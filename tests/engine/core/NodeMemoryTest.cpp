#include "engine/core/NodeMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
uintptr_t Address(const void* memory)
{
    return reinterpret_cast<uintptr_t>(memory);
}
} // namespace

// The passes rely on it: objects of one size made one after another lie side by side, each on a
// line of its own, and a freed slot is filled again lowest first before fresh memory is used.
TEST(SlotPool, FillsEachBlockInAddressOrderLowestFreeSlotFirst)
{
    CSlotPool pool(0);
    const size_t kBytes = 1100; // a slot of 1152
    std::vector<void*> slots;
    for (int i = 0; i < 6; ++i)
        slots.push_back(pool.Allocate(kBytes));
    for (size_t i = 0; i < slots.size(); ++i)
    {
        EXPECT_EQ(Address(slots[i]) % CSlotPool::kSlotAlign, 0u) << i;
        if (i != 0)
        {
            EXPECT_EQ(Address(slots[i]) - Address(slots[i - 1]), 1152u) << i;
        }
    }
    pool.Free(slots[4], kBytes);
    pool.Free(slots[1], kBytes);
    EXPECT_EQ(pool.Allocate(kBytes), slots[1]);
    EXPECT_EQ(pool.Allocate(kBytes), slots[4]);
    EXPECT_EQ(Address(pool.Allocate(kBytes)), Address(slots[5]) + 1152u);

    // Another size keeps to blocks of its own, so it never breaks up a run of the first.
    void* other = pool.Allocate(64);
    EXPECT_NE(Address(other) / CSlotPool::kBlockBytes, Address(slots[0]) / CSlotPool::kBlockBytes);
    EXPECT_EQ(pool.GetBlockCount(), 2u);
}

// A full block opens the next; a block emptied goes back (here no spares are kept), and a size
// above the largest slot comes from the heap, aligned all the same.
TEST(SlotPool, BlocksComeAndGoWithTheirSlotsAndLargeObjectsUseTheHeap)
{
    struct Case
    {
        uint32_t spares;
        size_t blocksLeft;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{8, 2}})
    {
        CSlotPool pool(c.spares);
        const size_t kBytes = 16 * 1024;
        std::vector<void*> slots{pool.Allocate(kBytes)};
        const uintptr_t firstBlock = Address(slots[0]) / CSlotPool::kBlockBytes;
        while (Address(slots.back()) / CSlotPool::kBlockBytes == firstBlock)
            slots.push_back(pool.Allocate(kBytes));
        slots.push_back(pool.Allocate(kBytes));
        EXPECT_GT(slots.size(), 100u);
        EXPECT_EQ(pool.GetBlockCount(), 2u);
        for (void* slot : slots)
            pool.Free(slot, kBytes);
        EXPECT_EQ(pool.GetBlockCount(), c.blocksLeft) << c.spares;

        // A kept block serves the next size asked for.
        void* again = pool.Allocate(200);
        EXPECT_EQ(pool.GetBlockCount(), c.blocksLeft == 0 ? 1u : c.blocksLeft) << c.spares;
        pool.Free(again, 200);

        void* large = pool.Allocate(CSlotPool::kLargestSlot + 1);
        EXPECT_EQ(Address(large) % CSlotPool::kSlotAlign, 0u);
        pool.Free(large, CSlotPool::kLargestSlot + 1);

        // A lower limit gives the spares past it back at once; a higher one keeps what comes.
        pool.SetSpareLimit(1);
        EXPECT_EQ(pool.GetBlockCount(), std::min<size_t>(c.blocksLeft, 1)) << c.spares;
        pool.SetSpareLimit(8);
        void* big = pool.Allocate(kBytes);
        void* small = pool.Allocate(200);
        EXPECT_EQ(pool.GetBlockCount(), 2u) << c.spares;
        pool.Free(big, kBytes);
        pool.Free(small, 200);
        EXPECT_EQ(pool.GetBlockCount(), 2u) << c.spares;
    }
}

// Handle packs die on whichever thread drops their last holder.
TEST(SlotPool, SlotsMadeOnOneThreadMayBeFreedOnAnother)
{
    CSlotPool pool(0);
    constexpr size_t kCount = 20000;
    std::vector<void*> slots(kCount);
    for (void*& slot : slots)
        slot = pool.Allocate(320);
    std::thread other([&] {
        for (size_t i = 0; i < kCount; i += 2)
            pool.Free(slots[i], 320);
    });
    for (size_t i = 1; i < kCount; i += 2)
        pool.Free(slots[i], 320);
    other.join();
    EXPECT_EQ(pool.GetBlockCount(), 0u);
}
