#pragma once
// Where nodes and the handle blocks of their members live. Objects of one size are carved from
// 2 MiB blocks in address order, the lowest free slot first, so that the nodes of a class made
// one after another lie side by side and a per-type pass over them walks memory forwards; every
// slot starts on a cache line, so a node's first fields share one line; and the blocks ask for
// large pages, so a walk over 100,000 nodes needs a few dozen page-table entries instead of one
// per node. Any thread may allocate and free: a handle block dies on whichever thread drops its
// last holder.
#include <cstddef>
#include <cstdint>
#include <memory>

/// Slots of sizes rounded up to a cache line, carved from large aligned blocks; the block of a
/// slot is found from its address alone, so freeing searches nothing.
class CSlotPool
{
public:
    static constexpr size_t kBlockBytes = 2 * 1024 * 1024;
    static constexpr size_t kSlotAlign = 64;
    /// Larger objects go to the heap, aligned as slots are.
    static constexpr size_t kLargestSlot = 16 * 1024;

    /// spareBlocks: how many emptied blocks are kept for the next allocations before further
    /// ones go back to the system (a scene torn down and built again reuses them).
    explicit CSlotPool(uint32_t spareBlocks = 8);
    /// Gives every block back; nothing may still live in them.
    ~CSlotPool();
    CSlotPool(const CSlotPool&) = delete;
    CSlotPool& operator=(const CSlotPool&) = delete;

    /// Memory for bytes bytes, aligned to kSlotAlign; throws std::bad_alloc as the global
    /// operator new does when the system has no memory left.
    void* Allocate(size_t bytes);
    /// Gives back memory from Allocate; bytes as asked for.
    void Free(void* memory, size_t bytes) noexcept;
    /// Blocks held from the system, the spare ones included.
    size_t GetBlockCount() const;
    /// How many emptied blocks are kept from now on; spares past a lower limit go back at once.
    void SetSpareLimit(uint32_t spareBlocks);

private:
    struct CState;
    std::unique_ptr<CState> m_State;
};

/// Memory for a node or a pack of handle blocks, aligned to a cache line, from the process-wide
/// slot pool. Sanitized builds take it from the heap, so that a use after free or a leaked node
/// is still caught.
void* AllocateNodeMemory(size_t bytes);
void FreeNodeMemory(void* memory, size_t bytes) noexcept;
/// How many emptied blocks the process-wide pool keeps for the next nodes (8 unless set). A
/// program that tears down and rebuilds scenes far larger than that keeps their memory, and so
/// does not pay for fresh pages again; nothing in sanitized builds, whose nodes are on the heap.
void SetNodeMemorySpareBlocks(uint32_t spareBlocks);
