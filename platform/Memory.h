#pragma once
// Large aligned memory straight from the system, for allocators that carve their own slots out
// of it. Any thread may call these.
#include <cstddef>

/// bytes of zeroed memory aligned to alignment (a power of two that divides bytes, at least the
/// page size), with the system asked to back it with large pages where it can; null when the
/// system has none left.
void* AllocateAlignedPages(size_t bytes, size_t alignment);
/// Gives back memory from AllocateAlignedPages; bytes as asked for.
void FreeAlignedPages(void* memory, size_t bytes) noexcept;
/// Asks the system to back the whole large pages inside the range with large pages when they are
/// first touched: for big arrays about to be filled once, where faulting them in small pages costs
/// more than filling them. Only a hint; ranges under one large page are left alone.
void AdviseLargePages(void* memory, size_t bytes) noexcept;
