#include "platform/Memory.h"

#include <sys/mman.h>

#include <cstdint>

void* AllocateAlignedPages(size_t bytes, size_t alignment)
{
    // The mapping is made one alignment larger and trimmed at both ends, since the kernel only
    // promises page alignment.
    const size_t mapped = bytes + alignment;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
    if (aligned != start)
        munmap(raw, aligned - start);
    const size_t tail = start + mapped - (aligned + bytes);
    if (tail != 0)
        munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    // Only a hint: where large pages are off or scarce the memory works the same with small ones.
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void FreeAlignedPages(void* memory, size_t bytes) noexcept
{
    if (memory != nullptr)
        munmap(memory, bytes);
}

void AdviseLargePages(void* memory, size_t bytes) noexcept
{
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const uintptr_t last = (start + bytes) & ~(kLargePage - 1);
    if (memory != nullptr && last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}
