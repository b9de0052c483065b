#include "engine/core/NodeMemory.h"

#include "platform/Memory.h"

#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <unordered_set>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QOR_NODE_MEMORY_FROM_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOR_NODE_MEMORY_FROM_HEAP 1
#endif
#endif

namespace
{
constexpr size_t kSizeClasses = CSlotPool::kLargestSlot / CSlotPool::kSlotAlign;
/// The most slots a block can hold (all of the smallest size).
constexpr size_t kMaxSlotWords = CSlotPool::kBlockBytes / CSlotPool::kSlotAlign / 64;

/// The start of every block. Slots below carved have been handed out at least once; of those,
/// the set bits of freed are free again. The lowest free slot is always taken first, so a
/// block fills from its start and freed holes are filled before fresh memory is touched.
struct SBlockHeader
{
    uint32_t slotBytes;
    uint32_t slotCount;
    uint32_t used;
    uint32_t carved;
    uint32_t freedCount;
    /// No word of freed below this one has a bit set.
    uint32_t firstFreedWord;
    uint64_t freed[kMaxSlotWords];
};

constexpr size_t kHeaderBytes =
    (sizeof(SBlockHeader) + CSlotPool::kSlotAlign - 1) / CSlotPool::kSlotAlign * CSlotPool::kSlotAlign;

unsigned char* SlotsOf(SBlockHeader* block)
{
    return reinterpret_cast<unsigned char*>(block) + kHeaderBytes;
}

SBlockHeader* BlockOf(void* memory)
{
    return reinterpret_cast<SBlockHeader*>(reinterpret_cast<uintptr_t>(memory) &
                                           ~static_cast<uintptr_t>(CSlotPool::kBlockBytes - 1));
}

size_t SizeClassOf(size_t bytes)
{
    return bytes == 0 ? 0 : (bytes - 1) / CSlotPool::kSlotAlign;
}
} // namespace

struct CSlotPool::CState
{
    mutable std::mutex lock;
    uint32_t spareLimit = 0;
    /// Per size class, the blocks with a free slot, lowest address first: new objects go to
    /// the lowest one, so a class's objects stay packed at the front of its blocks.
    std::array<std::set<SBlockHeader*>, kSizeClasses> open;
    std::unordered_set<SBlockHeader*> blocks;
    std::vector<SBlockHeader*> spares;
};

CSlotPool::CSlotPool(uint32_t spareBlocks) : m_State(std::make_unique<CState>())
{
    m_State->spareLimit = spareBlocks;
}

CSlotPool::~CSlotPool()
{
    for (SBlockHeader* block : m_State->blocks)
        FreeAlignedPages(block, kBlockBytes);
    for (SBlockHeader* block : m_State->spares)
        FreeAlignedPages(block, kBlockBytes);
}

void* CSlotPool::Allocate(size_t bytes)
{
    if (bytes > kLargestSlot)
        return ::operator new(bytes, std::align_val_t{kSlotAlign});
    const size_t sizeClass = SizeClassOf(bytes);
    CState& state = *m_State;
    std::lock_guard<std::mutex> guard(state.lock);
    std::set<SBlockHeader*>& open = state.open[sizeClass];
    if (open.empty())
    {
        SBlockHeader* block = nullptr;
        if (!state.spares.empty())
        {
            block = state.spares.back();
            state.spares.pop_back();
        }
        else
        {
            block = static_cast<SBlockHeader*>(AllocateAlignedPages(kBlockBytes, kBlockBytes));
            if (block == nullptr)
                throw std::bad_alloc();
        }
        // A spare block's bitmap holds whatever its last class left; fresh pages are zero anyway.
        std::memset(block, 0, sizeof(SBlockHeader));
        block->slotBytes = static_cast<uint32_t>((sizeClass + 1) * kSlotAlign);
        block->slotCount = static_cast<uint32_t>((kBlockBytes - kHeaderBytes) / block->slotBytes);
        state.blocks.insert(block);
        open.insert(block);
    }
    SBlockHeader* block = *open.begin();
    uint32_t slot = 0;
    if (block->freedCount != 0)
    {
        uint32_t word = block->firstFreedWord;
        while (block->freed[word] == 0)
            ++word;
        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(block->freed[word]));
        block->freed[word] &= block->freed[word] - 1;
        block->firstFreedWord = word;
        --block->freedCount;
        slot = word * 64 + bit;
    }
    else
    {
        slot = block->carved++;
    }
    if (++block->used == block->slotCount)
        open.erase(open.begin());
    return SlotsOf(block) + static_cast<size_t>(slot) * block->slotBytes;
}

void CSlotPool::Free(void* memory, size_t bytes) noexcept
{
    if (memory == nullptr)
        return;
    if (bytes > kLargestSlot)
    {
        ::operator delete(memory, std::align_val_t{kSlotAlign});
        return;
    }
    CState& state = *m_State;
    SBlockHeader* block = BlockOf(memory);
    const uint32_t slot =
        static_cast<uint32_t>((static_cast<unsigned char*>(memory) - SlotsOf(block)) / block->slotBytes);
    std::lock_guard<std::mutex> guard(state.lock);
    std::set<SBlockHeader*>& open = state.open[SizeClassOf(bytes)];
    if (block->used == block->slotCount)
        open.insert(block);
    if (--block->used == 0)
    {
        // Empty: the block goes, whatever its bitmap says.
        open.erase(block);
        state.blocks.erase(block);
        if (state.spares.size() < state.spareLimit)
            state.spares.push_back(block);
        else
            FreeAlignedPages(block, kBlockBytes);
        return;
    }
    const uint32_t word = slot / 64;
    block->freed[word] |= uint64_t{1} << (slot % 64);
    ++block->freedCount;
    if (word < block->firstFreedWord)
        block->firstFreedWord = word;
}

size_t CSlotPool::GetBlockCount() const
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    return m_State->blocks.size() + m_State->spares.size();
}

void CSlotPool::SetSpareLimit(uint32_t spareBlocks)
{
    std::lock_guard<std::mutex> guard(m_State->lock);
    m_State->spareLimit = spareBlocks;
    while (m_State->spares.size() > spareBlocks)
    {
        FreeAlignedPages(m_State->spares.back(), kBlockBytes);
        m_State->spares.pop_back();
    }
}

#if defined(QOR_NODE_MEMORY_FROM_HEAP)

void* AllocateNodeMemory(size_t bytes)
{
    return ::operator new(bytes, std::align_val_t{CSlotPool::kSlotAlign});
}

void FreeNodeMemory(void* memory, size_t) noexcept
{
    ::operator delete(memory, std::align_val_t{CSlotPool::kSlotAlign});
}

void SetNodeMemorySpareBlocks(uint32_t) {}

#else

namespace
{
CSlotPool& NodePool()
{
    // Never destroyed: nodes and handle blocks may still go during static destruction.
    static CSlotPool* pool = new CSlotPool();
    return *pool;
}
} // namespace

void* AllocateNodeMemory(size_t bytes)
{
    return NodePool().Allocate(bytes);
}

void FreeNodeMemory(void* memory, size_t bytes) noexcept
{
    NodePool().Free(memory, bytes);
}

void SetNodeMemorySpareBlocks(uint32_t spareBlocks)
{
    NodePool().SetSpareLimit(spareBlocks);
}

#endif
