/*
 * Keeps one copy of each distinct text, so that equal names share a pointer while the pool has
 * room. Intern takes the lock and calls InternLocked, which looks the text up in a hash index and,
 * if it is new, copies it through StoreText into blocks that do not move. When the pool or index
 * cannot take a name, a separate, limited store of copies steps in. Number names are built on top
 * of Intern and cached. The free functions at the end work on a single table for the whole
 * process.
 */
#include "engine/core/StringTable.h"

#include "engine/core/Log.h"
#include "engine/core/StringUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
// Takes four units (8 bytes) per step and the remaining one to three singly; 10 units make two
// steps and two single ones. The length is mixed in at the start, and memcpy lets the text lie at
// any alignment.
uint32_t HashUnits(const char16_t* text, size_t length)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    size_t i = 0;
    for (; i + 4 <= length; i += 4)
    {
        uint64_t v;
        std::memcpy(&v, text + i, sizeof(v));
        h = (h ^ v) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    for (; i < length; ++i)
    {
        h = (h ^ text[i]) * 0xC4CEB9FE1A85EC53ull;
        h ^= h >> 29;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

// The index grows when it would be more than 4/5 full.
bool IsOverloaded(size_t count, size_t capacity)
{
    // Whole-number form of count / capacity > 4/5: with 16 slots 12 names pass (60 against 64) and
    // 13 do not (65).
    return count * 5 > capacity * 4;
}
} // namespace

CStringTable::CStringTable(size_t poolUnits, size_t chunkUnits, size_t indexReserve, size_t overflowUnits)
    : m_PoolLimit(poolUnits), m_ChunkUnits(chunkUnits > 0 ? chunkUnits : 1), m_IndexReserve(indexReserve),
      m_OverflowLimit(overflowUnits)
{
    // The capacity stays a power of two, so that "hash & mask" picks a slot. A reserve of 100
    // doubles 16 up to 128, as 500 is above 4 * 64 = 256 but not above 512.
    size_t capacity = 16;
    while (IsOverloaded(indexReserve, capacity))
        capacity *= 2;
    // Zeroed by calloc, so untouched parts of the reserve cost address space, not memory.
    m_Slots = static_cast<CSlot*>(std::calloc(capacity, sizeof(CSlot)));
    m_SlotMask = m_Slots != nullptr ? capacity - 1 : 0;
}

CStringTable::~CStringTable()
{
    // Names point into these blocks and copies, so none may be used after the table is gone.
    std::free(m_Slots);
    for (char16_t* chunk : m_Chunks)
        std::free(chunk);
    for (char16_t* copy : m_Overflow)
        std::free(copy);
}

size_t CStringTable::GetNameCount() const
{
    CLockGuard guard(m_Lock);
    return m_Count;
}

size_t CStringTable::GetUsedUnits() const
{
    // Counts pool text with its closing zeros, without overflow copies or room left over at block
    // ends.
    CLockGuard guard(m_Lock);
    return m_UsedUnits;
}

// Needs the lock held. The entries are distinct and carry their hash, so they are placed again
// without comparing texts. The texts stay where they are, which keeps names already handed out
// valid.
void CStringTable::Grow()
{
    const size_t capacity = (m_SlotMask + 1) * 2;
    CSlot* slots = static_cast<CSlot*>(std::calloc(capacity, sizeof(CSlot)));
    if (slots == nullptr)
        return; // keep probing the fuller table; it still has free slots
    const size_t mask = capacity - 1;
    for (size_t i = 0; i <= m_SlotMask; ++i)
    {
        const CSlot& slot = m_Slots[i];
        if (slot.text == nullptr)
            continue;
        size_t at = slot.hash & mask;
        while (slots[at].text != nullptr)
            at = (at + 1) & mask;
        slots[at] = slot;
    }
    std::free(m_Slots);
    m_Slots = slots;
    m_SlotMask = mask;
}

char16_t* CStringTable::StoreText(const CName& key)
{
    // The closing zero counts towards the limit. A null result means that the limit or the memory
    // ran out, with the counters unchanged.
    const size_t units = static_cast<size_t>(key.length) + 1;
    if (m_UsedUnits + units > m_PoolLimit)
        return nullptr;
    char16_t* destination = nullptr;
    if (units > m_ChunkUnits)
    {
        // A text longer than a block gets a block of its own; the current block keeps its room.
        destination = static_cast<char16_t*>(std::malloc(units * sizeof(char16_t)));
        if (destination == nullptr)
            return nullptr;
        m_Chunks.push_back(destination);
    }
    else
    {
        // What is left of the old block is given up: with 10 units free, a text of 19 units needs
        // 20 and starts a new block.
        if (units > m_FreeUnits)
        {
            char16_t* chunk = static_cast<char16_t*>(std::malloc(m_ChunkUnits * sizeof(char16_t)));
            if (chunk == nullptr)
                return nullptr;
            m_Chunks.push_back(chunk);
            m_Free = chunk;
            m_FreeUnits = m_ChunkUnits;
        }
        destination = m_Free;
        m_Free += units;
        m_FreeUnits -= units;
    }
    std::memcpy(destination, key.text, static_cast<size_t>(key.length) * sizeof(char16_t));
    destination[key.length] = 0;
    m_UsedUnits += units;
    return destination;
}

CName CStringTable::InternLocked(const CName& key, bool& poolFull, bool& indexFull, bool& overflowFull)
{
    // Needs the lock held and a text that is not empty. The flags report what happened, and Intern
    // logs it later.
    const uint32_t hash = HashUnits(key.text, static_cast<size_t>(key.length));
    size_t at = hash & m_SlotMask;
    // An empty slot ends the search and is where a new name goes. Hash and length rule out most
    // other names cheaply, and the pointer test saves comparing a text that is already the stored
    // one.
    for (; m_Slots[at].text != nullptr; at = (at + 1) & m_SlotMask)
    {
        const CSlot& slot = m_Slots[at];
        if (slot.hash == hash && slot.length == key.length &&
            (slot.text == key.text ||
             std::memcmp(slot.text, key.text, static_cast<size_t>(key.length) * sizeof(char16_t)) == 0))
            return CName(slot.text, slot.length);
    }

    // The last free slot ends every probe: never fill it (only reached when growing failed).
    char16_t* text = m_Count + 2 < m_SlotMask + 1 ? StoreText(key) : nullptr;
    if (text == nullptr)
    {
        // Refused: a copy that stays valid, so the caller still holds the right text.
        poolFull = true;
        const size_t units = static_cast<size_t>(key.length) + 1;
        // Written as limit minus used so that the unsigned subtraction cannot wrap. With a limit
        // of 100 and 95 used, a text of 5 units needs 6 and is refused.
        if (units > m_OverflowLimit - std::min(m_OverflowUnits, m_OverflowLimit))
        {
            // Copies kept for the process's life would let endless new names grow it without limit.
            overflowFull = true;
            return CName();
        }
        char16_t* copy = static_cast<char16_t*>(std::malloc((static_cast<size_t>(key.length) + 1) * sizeof(char16_t)));
        if (copy == nullptr)
            return CName();
        std::memcpy(copy, key.text, static_cast<size_t>(key.length) * sizeof(char16_t));
        copy[key.length] = 0;
        // The copy is not entered in the index, so a repeated request for the same text gets a new
        // copy with another pointer.
        m_Overflow.push_back(copy);
        m_OverflowUnits += units;
        return CName(copy, key.length);
    }

    // The count only rises, so equality holds once: with a reserve of 1,000, at the 1,001st name.
    if (m_Count == m_IndexReserve)
        indexFull = true;
    m_Slots[at] = CSlot{text, key.length, hash};
    ++m_Count;
    // Growing comes after the store because it would make the slot number in "at" stale.
    if (IsOverloaded(m_Count + 1, m_SlotMask + 1))
        Grow();
    return CName(text, key.length);
}

CName CStringTable::Intern(const CName& key)
{
    // An index that could not be allocated also ends here, since probing would read through a null
    // pointer.
    if (key.length <= 0 || key.text == nullptr || m_Slots == nullptr)
        return CName();
    bool poolFull = false;
    bool indexFull = false;
    bool overflowFull = false;
    CName result;
    {
        CLockGuard guard(m_Lock);
        result = InternLocked(key, poolFull, indexFull, overflowFull);
        if (poolFull)
        {
            // From here the flag means "log it now": true for the first refusal, false for later
            // ones.
            poolFull = !m_PoolFullLogged;
            m_PoolFullLogged = true;
        }
        if (overflowFull)
        {
            overflowFull = !m_OverflowFullLogged;
            m_OverflowFullLogged = true;
        }
    }
    // Logged outside the lock: the log may itself need names.
    if (poolFull)
        PrintLog(kLogError, u"String char table full..prepare for crashes");
    if (indexFull)
        PrintLog(kLogError, u"Constant string table full..prepare for bad performance");
    if (overflowFull)
        PrintLog(kLogError, u"String char table overflow spent: new names are answered empty");
    return result;
}

CName CStringTable::GetNumberName(uint32_t n)
{
    if (n >= kNumberNames)
    {
        bool log = false;
        {
            CLockGuard guard(m_Lock);
            log = !m_NumberRangeLogged;
            m_NumberRangeLogged = true;
        }
        if (log)
            PrintLog(kLogError, u"Constant string number out of range...prepare for a crash");
        std::u16string text;
        // At least six digits, so 42 becomes "000042". The largest value has ten digits and fits
        // the 16 units.
        FormatString(text, 16, u"%06u", n);
        return Intern(CName(text.c_str(), static_cast<int32_t>(text.size())));
    }
    {
        // The lock is released before Intern, which takes it itself. Two threads may both miss
        // here, but Intern normally gives both the same stored text.
        CLockGuard guard(m_Lock);
        if (m_Numbers && !m_Numbers[n].IsEmpty())
            return m_Numbers[n];
    }
    std::u16string text;
    FormatString(text, 16, u"%06u", n);
    const CName name = Intern(CName(text.c_str(), static_cast<int32_t>(text.size())));
    CLockGuard guard(m_Lock);
    if (!m_Numbers)
        m_Numbers = std::make_unique<CName[]>(kNumberNames);
    // If Intern answered empty, the entry stays empty and the next call tries again.
    m_Numbers[n] = name;
    return name;
}

namespace
{
CStringTable& ProcessTable()
{
    // Never destroyed: names stay valid for code that runs during static destruction.
    static CStringTable* const table = new CStringTable();
    return *table;
}
} // namespace

CName InternString(const CName& key)
{
    return ProcessTable().Intern(key);
}

CName InternName(const char16_t* text, int32_t length)
{
    // The length sets the end of the text, so it needs no closing zero; the stored copy gets one.
    return ProcessTable().Intern(CName(text, length));
}

CName InternNameFromString(const std::u16string& text)
{
    return ProcessTable().Intern(CName(text.c_str(), static_cast<int32_t>(text.size())));
}

CName GetNumberName(uint32_t n)
{
    return ProcessTable().GetNumberName(n);
}
