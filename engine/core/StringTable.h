#pragma once
// The constant string table: every distinct name text is stored once and never moves, so two
// interned names with the same text share one text pointer and compare by pointer first.
#include "engine/core/Name.h"
#include "platform/Lock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// One table of interned texts. The process has one (the free functions below use it); tests
/// build small ones to reach the limits.
class CStringTable
{
public:
    /// Code units the pool may hold in all, NULs included.
    static constexpr size_t kPoolUnits = 80'000'000;
    /// Pool memory is taken in blocks of this many units as it fills, not all at start.
    static constexpr size_t kChunkUnits = 1u << 20;
    /// Names the index holds before it has to grow.
    static constexpr size_t kIndexReserve = 400'000;
    /// Numbers 0 to kNumberNames - 1 have cached names.
    static constexpr uint32_t kNumberNames = 100'000;
    /// Units of refused copies kept in all once the pool is full; past them a new text gets the
    /// empty name, so outside input cannot grow the process without limit.
    static constexpr size_t kOverflowUnits = 1u << 20;

    explicit CStringTable(size_t poolUnits = kPoolUnits, size_t chunkUnits = kChunkUnits,
                          size_t indexReserve = kIndexReserve, size_t overflowUnits = kOverflowUnits);
    ~CStringTable();
    CStringTable(const CStringTable&) = delete;
    CStringTable& operator=(const CStringTable&) = delete;

    /// The interned view with the key's text, added when missing. The empty name is the shared
    /// empty text. When the pool is full the answer is a terminated copy of the key that lives as
    /// long as the table but is not interned (equal texts compare equal, not by pointer), until
    /// the copies reach their own limit: from then on a text not in the table gets the empty name.
    CName Intern(const CName& key);
    /// The interned "%06u" text of n; cached for n below kNumberNames, made afresh above.
    CName GetNumberName(uint32_t n);

    size_t GetNameCount() const;
    /// Pool units taken by interned texts, NULs included.
    size_t GetUsedUnits() const;

private:
    struct CSlot
    {
        const char16_t* text;
        int32_t length;
        uint32_t hash;
    };

    CName InternLocked(const CName& key, bool& poolFull, bool& indexFull, bool& overflowFull);
    char16_t* StoreText(const CName& key);
    void Grow();

    mutable CLock m_Lock;
    const size_t m_PoolLimit;
    const size_t m_ChunkUnits;
    const size_t m_IndexReserve;
    const size_t m_OverflowLimit;

    /// Pool blocks; texts are never moved or freed while the table lives.
    std::vector<char16_t*> m_Chunks;
    char16_t* m_Free = nullptr;
    size_t m_FreeUnits = 0;
    size_t m_UsedUnits = 0;

    /// Open-addressed hash index of the interned texts (null text = empty slot). Nothing reads
    /// the names in order, so a hash index serves lookups in constant time where a sorted array
    /// would move half of itself on every insertion.
    CSlot* m_Slots = nullptr;
    size_t m_SlotMask = 0;
    size_t m_Count = 0;

    /// Copies handed out after the pool filled up.
    std::vector<char16_t*> m_Overflow;
    size_t m_OverflowUnits = 0;
    bool m_PoolFullLogged = false;
    bool m_OverflowFullLogged = false;
    bool m_NumberRangeLogged = false;

    /// Number names by number; empty until first asked for.
    std::unique_ptr<CName[]> m_Numbers;
};

/// The process's table entry for the key's text (see CStringTable::Intern).
CName InternString(const CName& key);
/// length -1 measures the text up to its NUL.
CName InternName(const char16_t* text, int32_t length = -1);
CName InternNameFromString(const std::u16string& text);
/// The interned six-digit name of n ("000042"); numbers above 99,999 are logged and still answered.
CName GetNumberName(uint32_t n);
