// Named events. Two locks guard the shared state: the registry lock (name entries and handler
// records) and the pending lock (the pending list). They are never held together, and neither is
// held while a handler runs or an event is destroyed, so handlers may register, post and cancel.
// The log lock comes before both: nothing here logs while holding either.
#include "engine/core/Event.h"

#include "platform/Clock.h"
#include "platform/Lock.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <string_view>
#include <thread>

namespace
{
struct CEventRegistry
{
    CLock lock;
    /// Ordered by code unit, a text before the longer texts that begin with it.
    std::map<std::u16string, CEventNameEntry, std::less<>> entries;
    /// The same entries by name (views of the map's own keys), for the lookup of every post.
    std::unordered_map<std::u16string_view, CEventNameEntry*> byName;
};

/// The pending list's lock. It is held for a few steps at a time (an append, a take-out, a walk
/// of the list by a cancel), never while anything outside this file runs, and never entered
/// twice, so a flag with a short spin serves: a waiter spins about a hundred times, then yields
/// its time slice between tries. It costs one exchange to enter and a store to leave, against
/// the owner bookkeeping of the engine's re-entrant locks.
class CPendingLock
{
public:
    void Enter()
    {
        while (m_Held.exchange(true, std::memory_order_acquire))
        {
            for (uint32_t spin = 0; m_Held.load(std::memory_order_relaxed); ++spin)
                if (spin >= 100)
                    std::this_thread::yield();
        }
    }
    void Leave() { m_Held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_Held{false};
};

struct CPendingGuard
{
    explicit CPendingGuard(CPendingLock& lock) : m_Lock(lock) { m_Lock.Enter(); }
    ~CPendingGuard() { m_Lock.Leave(); }
    CPendingGuard(const CPendingGuard&) = delete;
    CPendingGuard& operator=(const CPendingGuard&) = delete;
    CPendingLock& m_Lock;
};

struct CPendingEvents
{
    CPendingLock lock;
    /// In queue order. Entries hold null once their event was taken out; a cancel outside a pump
    /// drops them at once, a pump drops them (and those it delivered) when it ends.
    std::vector<CEventPayload*> entries;
    /// While a pump walks the list by index, emptied entries stay so that its index stays valid.
    bool pumpRunning = false;
};

// Built on first use and never destroyed, so that events posted or cancelled by other static
// objects' destructors at exit still find them.
CEventRegistry& Registry()
{
    static CEventRegistry* registry = new CEventRegistry;
    return *registry;
}

CPendingEvents& Pending()
{
    static CPendingEvents* pending = new CPendingEvents;
    return *pending;
}

/// Moves on every registration and removal, so that a delivery holding copies of records learns
/// without the lock whether its copies still match the lists.
std::atomic<uint64_t> g_RegistryStamp{0};

std::atomic<int64_t> g_DispatchClock{0};
std::atomic<int64_t (*)()> g_ClockSource{nullptr};

CEventNameEntry* FindOrCreateEntryLocked(std::u16string_view name)
{
    CEventRegistry& registry = Registry();
    auto known = registry.byName.find(name);
    if (known != registry.byName.end())
        return known->second;
    auto found = registry.entries.try_emplace(std::u16string(name)).first;
    found->second.name = found->first;
    registry.byName.emplace(std::u16string_view(found->first), &found->second);
    return &found->second;
}

/// Whether text (NUL-terminated) is exactly known, in one pass without measuring text first.
bool SameText(std::u16string_view known, const char16_t* text)
{
    for (char16_t unit : known)
    {
        if (*text != unit)
            return false;
        ++text;
    }
    return *text == 0;
}

CEventNameEntry* FindOrCreateEntry(const char16_t* name)
{
    // Entries live until the process ends and their names never change, so the last entry this
    // thread found can be compared without the lock; a thread posting one name again and again
    // finds it here. A name holding a NUL unit never matches a text, which ends at its first NUL.
    thread_local CEventNameEntry* lastFound = nullptr;
    if (lastFound != nullptr && name != nullptr && SameText(lastFound->name, name))
        return lastFound;
    std::u16string_view view = name != nullptr ? std::u16string_view(name) : std::u16string_view();
    CEventNameEntry* entry = nullptr;
    {
        CLockGuard guard(Registry().lock);
        entry = FindOrCreateEntryLocked(view);
    }
    lastFound = entry;
    return entry;
}

CEventNameEntry* CatchAllEntry()
{
    static CEventNameEntry* const entry = FindOrCreateEntry(u"");
    return entry;
}

bool PassesFilters(const CEventHandler& handler, const CEventPayload* event)
{
    bool sourcePasses = event->GetSource() == nullptr || handler.sourceFilter == nullptr ||
                        handler.sourceFilter == event->GetSource();
    bool targetPasses = handler.targetFilter == nullptr || handler.targetFilter == event->GetTarget();
    return sourcePasses && targetPasses;
}

constexpr size_t kDeliveryBatch = 32;

/// A record as a delivery copies it. Plain storage: the copies are written before they are read,
/// so nothing is zero-filled.
struct CRecordCopy
{
    EventCallback callback;
    void* userData;
    const CObject* sourceFilter;
    const CObject* targetFilter;
    bool removed;
};

/// The copies of the last whole list (of at most one batch) this thread delivered to, kept with the
/// registry stamp they were taken at: while the stamp has not moved they are what a new copy under
/// the lock would be, so the next event to that list needs no lock to find its records. A delivery
/// nested in a handler leaves the copies alone (busy) and uses its own.
struct CDeliveryCopies
{
    CEventNameEntry* entry = nullptr;
    uint64_t stamp = 0;
    size_t listLength = 0;
    bool busy = false;
    CRecordCopy batch[kDeliveryBatch];
};
thread_local CDeliveryCopies t_DeliveryCopies;

/// Calls the matching records of one list in order. The list's length is read again before each
/// record, so records registered meanwhile are reached, and a record removed by an earlier
/// handler is not called. Records are copied under the lock a batch at a time; the copies are
/// used only while the registry stamp shows that no list has changed since they were taken.
void DeliverToListFrom(CEventNameEntry* entry, CEventPayload* event, size_t index);

void DeliverToList(CEventNameEntry* entry, CEventPayload* event)
{
    // A list that has never held a record is skipped without the lock.
    if (entry->handlerCount.load(std::memory_order_acquire) == 0)
        return;
    // The most common list, one record whose copy is current, is called straight away; should the
    // lists change meanwhile, records added behind it are reached by the general walk.
    CDeliveryCopies& kept = t_DeliveryCopies;
    if (!kept.busy && kept.entry == entry && kept.listLength == 1)
    {
        const uint64_t stamp = kept.stamp;
        if (g_RegistryStamp.load(std::memory_order_acquire) == stamp)
        {
            const CRecordCopy copy = kept.batch[0];
            if (!copy.removed && copy.callback != nullptr &&
                PassesFilters(CEventHandler{copy.callback, copy.userData, copy.sourceFilter, copy.targetFilter, false},
                              event))
            {
                struct CBusy
                {
                    CDeliveryCopies& copies;
                    ~CBusy() { copies.busy = false; }
                } busy{kept};
                kept.busy = true;
                event->SetPosition(0);
                copy.callback(event, copy.userData);
            }
            if (g_RegistryStamp.load(std::memory_order_acquire) == stamp)
                return;
            DeliverToListFrom(entry, event, 1);
            return;
        }
    }
    DeliverToListFrom(entry, event, 0);
}

void DeliverToListFrom(CEventNameEntry* entry, CEventPayload* event, size_t index)
{
    CDeliveryCopies& kept = t_DeliveryCopies;
    const bool useKept = !kept.busy;
    struct CBusy
    {
        CDeliveryCopies* copies;
        ~CBusy()
        {
            if (copies != nullptr)
                copies->busy = false;
        }
    } busy{useKept ? &kept : nullptr};
    CRecordCopy ownBatch[kDeliveryBatch];
    CRecordCopy* batch = ownBatch;
    size_t batchStart = 0;
    size_t batchCount = 0;
    size_t listLength = 0;
    uint64_t stamp = 0;
    bool haveCopies = false;
    if (useKept)
    {
        kept.busy = true;
        batch = kept.batch;
        if (kept.entry == entry && kept.stamp == g_RegistryStamp.load(std::memory_order_acquire))
        {
            stamp = kept.stamp;
            listLength = kept.listLength;
            batchCount = listLength;
            haveCopies = true;
        }
    }
    CEventRegistry& registry = Registry();
    for (;;)
    {
        bool copiesCurrent = haveCopies && g_RegistryStamp.load(std::memory_order_acquire) == stamp;
        if (copiesCurrent && index >= listLength)
            break;
        if (!copiesCurrent || index >= batchStart + batchCount)
        {
            CLockGuard guard(registry.lock);
            stamp = g_RegistryStamp.load(std::memory_order_relaxed);
            listLength = entry->handlers.size();
            if (useKept)
                kept.entry = nullptr;
            if (index >= listLength)
                break;
            batchStart = index;
            batchCount = std::min(kDeliveryBatch, listLength - index);
            for (size_t i = 0; i < batchCount; ++i)
            {
                const CEventHandler& record = entry->handlers[batchStart + i];
                batch[i] = CRecordCopy{record.callback, record.userData, record.sourceFilter, record.targetFilter,
                                       record.removed};
            }
            haveCopies = true;
            if (useKept && batchStart == 0 && batchCount == listLength)
            {
                kept.entry = entry;
                kept.stamp = stamp;
                kept.listLength = listLength;
            }
        }
        const CRecordCopy& copy = batch[index - batchStart];
        ++index;
        if (copy.removed || copy.callback == nullptr)
            continue;
        const CEventHandler handler{copy.callback, copy.userData, copy.sourceFilter, copy.targetFilter, false};
        if (!PassesFilters(handler, event))
            continue;
        event->SetPosition(0);
        handler.callback(event, handler.userData);
    }
}

int64_t ReadPumpClock()
{
    int64_t (*source)() = g_ClockSource.load(std::memory_order_acquire);
    return source != nullptr ? source() : GetEngineClock();
}

/// Takes out the pending events that match; answers those to destroy once the lock is left.
template <typename Match>
std::vector<CEventPayload*> TakeOutPending(Match match)
{
    std::vector<CEventPayload*> toDestroy;
    CPendingEvents& pending = Pending();
    CPendingGuard guard(pending.lock);
    for (CEventPayload*& entry : pending.entries)
    {
        CEventPayload* event = entry;
        if (event != nullptr && match(event))
        {
            entry = nullptr;
            if (event->IsDeletedAfterDispatch())
                toDestroy.push_back(event);
        }
    }
    if (!pending.pumpRunning)
        std::erase(pending.entries, nullptr);
    return toDestroy;
}

/// Blocks of exactly one event of a pooled class, kept per thread for reuse. A block freed on
/// another thread than the one that made it joins the freeing thread's list; beyond the bound it
/// goes back to the heap, as does every block once the thread's list has been let go at thread
/// exit (events destroyed by static destructors after that still free safely). Sanitized builds
/// skip the reuse so that a use after destruction is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuseEventBlocks = false;
#else
constexpr bool kReuseEventBlocks = true;
#endif
constexpr uint32_t kMaxEventBlocks = 1024;

template <typename TEvent>
struct CEventBlocks
{
    struct CReleaser
    {
        ~CReleaser()
        {
            closed = true;
            while (count != 0)
                ::operator delete(blocks[--count]);
        }
    };
    static inline thread_local void* blocks[kMaxEventBlocks];
    static inline thread_local uint32_t count = 0;
    static inline thread_local bool closed = false;
    static inline thread_local CReleaser releaser;

    static void* Take(size_t size)
    {
        if (kReuseEventBlocks && size == sizeof(TEvent) && count != 0)
            return blocks[--count];
        return ::operator new(size);
    }

    static void Give(void* block, size_t size)
    {
        if (kReuseEventBlocks && size == sizeof(TEvent) && block != nullptr && !closed && count < kMaxEventBlocks)
        {
            // The first block kept sets up the thread's release of its list at thread exit.
            if (count == 0)
                static_cast<void>(&releaser);
            blocks[count++] = block;
            return;
        }
        ::operator delete(block);
    }
};

/// Payload buffers of destroyed events, kept per thread (up to a bound, small ones only) for the
/// next events' payloads, so that a stream of events allocates nothing. As with the blocks, the
/// list is let go at thread exit, after which buffers go back to the heap.
constexpr size_t kMaxKeptPayloads = 1024;
constexpr size_t kMaxKeptPayloadBytes = 1024;
thread_local bool t_KeptPayloadsClosed = false;
struct CKeptPayloads
{
    std::vector<std::vector<uint8_t>> buffers;
    ~CKeptPayloads() { t_KeptPayloadsClosed = true; }
};
thread_local CKeptPayloads t_KeptPayloads;

/// The place of the first zero unit among count units at bytes, or count. The units may lie at an
/// odd address, hence the byte copies; four are tested at a time: the lowest lane flagged by the
/// borrow trick is the first zero unit.
size_t FindZeroUnit(const uint8_t* bytes, size_t count)
{
    constexpr uint64_t kLow = 0x0001000100010001ull;
    constexpr uint64_t kHigh = 0x8000800080008000ull;
    size_t at = 0;
    // Sixteen units a step while no zero is among them, with one branch; the step that has one
    // is searched again four units at a time below.
    for (; count - at >= 16; at += 16)
    {
        uint64_t words[4];
        std::memcpy(words, bytes + at * 2, sizeof words);
        uint64_t zeros = 0;
        for (uint64_t word : words)
            zeros |= (word - kLow) & ~word & kHigh;
        if (zeros != 0)
            break;
    }
    for (; count - at >= 4; at += 4)
    {
        uint64_t word;
        std::memcpy(&word, bytes + at * 2, sizeof word);
        const uint64_t zeros = (word - kLow) & ~word & kHigh;
        if (zeros != 0)
            return at + static_cast<size_t>(std::countr_zero(zeros) / 16);
    }
    for (; at < count; ++at)
    {
        char16_t unit;
        std::memcpy(&unit, bytes + at * 2, sizeof unit);
        if (unit == 0)
            return at;
    }
    return count;
}

void DestroyAll(const std::vector<CEventPayload*>& events)
{
    for (CEventPayload* event : events)
        delete event;
}
}

CEventPayload::CEventPayload(const char16_t* name) : m_NameEntry(FindOrCreateEntry(name))
{
}

CEventPayload::CEventPayload(CEventNameEntry* entry) : m_NameEntry(entry != nullptr ? entry : CatchAllEntry())
{
}

CEventPayload::~CEventPayload() = default;

const char16_t* CEventPayload::GetName() const
{
    return m_NameEntry->name.c_str();
}

void CEventPayload::SetName(const char16_t* name)
{
    m_NameEntry = FindOrCreateEntry(name);
}

bool CEventPayload::ReadBytes(void* destination, uint64_t size)
{
    uint64_t dataSize = GetDataSize();
    if (m_Position > dataSize || size > dataSize - m_Position)
        return false;
    if (size != 0)
        std::memcpy(destination, GetData() + m_Position, size);
    m_Position += size;
    return true;
}

uint64_t CEventPayload::FindTextEnd(uint64_t position) const
{
    const uint64_t dataSize = GetDataSize();
    if (position > dataSize)
        return dataSize;
    const size_t units = static_cast<size_t>((dataSize - position) / 2);
    const size_t zero = FindZeroUnit(GetData() + position, units);
    return zero == units ? dataSize : position + zero * 2;
}

bool CEventPayload::ReadString(std::u16string& text)
{
    const uint64_t start = m_Position;
    const uint64_t end = FindTextEnd(start);
    if (end >= GetDataSize() || GetDataSize() - end < 2)
        return false;
    // The end is found first, so the text is copied once at its final length.
    const size_t length = static_cast<size_t>((end - start) / 2);
    text.resize(length);
    if (length != 0)
        std::memcpy(text.data(), GetData() + start, length * sizeof(char16_t));
    m_Position = end + 2;
    return true;
}

bool CEventPayload::ReadStringView(std::u16string_view& text)
{
    const uint64_t start = m_Position;
    const uint64_t dataSize = GetDataSize();
    if (start >= dataSize)
        return false;
    const uint8_t* at = GetData() + start;
    if (reinterpret_cast<uintptr_t>(at) % alignof(char16_t) != 0)
        return false;
    const uint64_t end = FindTextEnd(start);
    if (end >= dataSize || dataSize - end < 2)
        return false;
    text = std::u16string_view(reinterpret_cast<const char16_t*>(at), static_cast<size_t>((end - start) / 2));
    m_Position = end + 2;
    return true;
}

void* CPostedEvent::operator new(size_t size)
{
    return CEventBlocks<CPostedEvent>::Take(size);
}

void CPostedEvent::operator delete(void* block, size_t size)
{
    CEventBlocks<CPostedEvent>::Give(block, size);
}

CPostedEvent::~CPostedEvent()
{
    if (!kReuseEventBlocks || t_KeptPayloadsClosed || m_Payload.capacity() == 0 ||
        m_Payload.capacity() > kMaxKeptPayloadBytes)
        return;
    std::vector<std::vector<uint8_t>>& kept = t_KeptPayloads.buffers;
    if (kept.size() >= kMaxKeptPayloads)
        return;
    if (kept.capacity() == 0)
        kept.reserve(kMaxKeptPayloads);
    m_Payload.clear();
    kept.push_back(std::move(m_Payload));
}

void CPostedEvent::GrowPayload(uint64_t size)
{
    if (m_Payload.capacity() >= size)
        return;
    if (kReuseEventBlocks && m_Payload.capacity() == 0 && !t_KeptPayloadsClosed && !t_KeptPayloads.buffers.empty())
    {
        m_Payload = std::move(t_KeptPayloads.buffers.back());
        t_KeptPayloads.buffers.pop_back();
        if (m_Payload.capacity() >= size)
            return;
    }
    // Doubling as the vector would; a small payload gets half as much again, as a text is most
    // often followed by a few small fields.
    uint64_t capacity = std::max<uint64_t>(size, 2 * m_Payload.capacity());
    if (size <= 4096)
        capacity = std::max<uint64_t>(capacity, std::max<uint64_t>(size + size / 2, 32));
    m_Payload.reserve(static_cast<size_t>(capacity));
}

void CPostedEvent::ResizeData(uint64_t size)
{
    GrowPayload(size);
    m_Payload.resize(size);
}

int64_t CPostedEvent::SetDelay(double seconds)
{
    int64_t clock = GetDispatchClock();
    m_DueTime = GetDueTimeForDelay(seconds);
    return clock;
}

void CPostedEvent::WriteBytes(const void* bytes, uint64_t size)
{
    if (size == 0)
        return;
    if (m_Payload.size() < m_Position + size)
    {
        GrowPayload(m_Position + size);
        m_Payload.resize(m_Position + size);
    }
    std::memcpy(m_Payload.data() + m_Position, bytes, size);
    m_Position += size;
}

void CPostedEvent::WriteU8(uint8_t value)
{
    WriteBytes(&value, sizeof value);
}

void CPostedEvent::WriteU32(uint32_t value)
{
    WriteBytes(&value, sizeof value);
}

void CPostedEvent::WriteU64(uint64_t value)
{
    WriteBytes(&value, sizeof value);
}

void CPostedEvent::WriteU32Array(const uint32_t* values, size_t count)
{
    WriteBytes(values, count * sizeof(uint32_t));
}

void CPostedEvent::WriteF32x2Array(const float* elements, size_t count)
{
    WriteBytes(elements, count * 2 * sizeof(float));
}

void CPostedEvent::WriteF32x3Array(const float* elements, size_t count)
{
    WriteBytes(elements, count * 3 * sizeof(float));
}

void CPostedEvent::WriteF32x4Array(const float* elements, size_t count)
{
    WriteBytes(elements, count * 4 * sizeof(float));
}

void CPostedEvent::WriteString(const char16_t* text)
{
    if (text == nullptr)
        text = u"";
    size_t length = std::char_traits<char16_t>::length(text);
    WriteBytes(text, (length + 1) * sizeof(char16_t));
}

uint8_t* CPostedEvent::SkipAhead(uint64_t count)
{
    uint64_t at = m_Position;
    m_Position += count;
    if (at > m_Payload.size() || count > m_Payload.size() - at)
        return nullptr;
    return m_Payload.data() + at;
}

void CTextEvent::Allocate(size_t length, uint32_t value)
{
    m_TextLength = length;
    m_Units = length <= kInlineTextUnits ? m_Inline : new char16_t[length + 3];
    // The NUL, then the value's two units in the machine's byte order, as WriteU32 writes it.
    char16_t* tail = m_Units + length;
    tail[0] = 0;
    std::memcpy(tail + 1, &value, sizeof value);
}

CTextEvent::CTextEvent(const char16_t* name, std::u16string_view text, uint32_t value, ETextCheck check)
    : CEventPayload(name)
{
    const size_t length = check == kTextCheckHoldsNoNul
                              ? text.size()
                              : FindZeroUnit(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    Allocate(length, value);
    if (length != 0)
        std::memcpy(m_Units, text.data(), length * sizeof(char16_t));
}

CTextEvent::CTextEvent(const char16_t* name, size_t length, uint32_t value) : CEventPayload(name)
{
    Allocate(length, value);
}

CTextEvent::~CTextEvent()
{
    if (m_Units != m_Inline)
        delete[] m_Units;
}

void* CTextEvent::operator new(size_t size)
{
    return CEventBlocks<CTextEvent>::Take(size);
}

void CTextEvent::operator delete(void* block, size_t size)
{
    CEventBlocks<CTextEvent>::Give(block, size);
}

uint64_t CTextEvent::FindTextEnd(uint64_t position) const
{
    return position == 0 ? m_TextLength * sizeof(char16_t) : CEventPayload::FindTextEnd(position);
}

bool RegisterEventHandler(const char16_t* name, EventCallback callback, void* userData,
                          const CObject* sourceFilter, const CObject* targetFilter)
{
    if (callback == nullptr)
        return false;
    std::u16string_view view = name != nullptr ? std::u16string_view(name) : std::u16string_view();
    CEventHandler record{callback, userData, sourceFilter, targetFilter, false};
    CLockGuard guard(Registry().lock);
    CEventNameEntry* entry = FindOrCreateEntryLocked(view);
    uint32_t place = 0;
    if (!entry->freeRecords.empty())
    {
        std::pop_heap(entry->freeRecords.begin(), entry->freeRecords.end(), std::greater<>());
        place = entry->freeRecords.back();
        entry->freeRecords.pop_back();
        entry->handlers[place] = record;
    }
    else
    {
        place = static_cast<uint32_t>(entry->handlers.size());
        entry->handlers.push_back(record);
        entry->handlerCount.store(entry->handlers.size(), std::memory_order_release);
    }
    std::vector<uint32_t>& live = entry->liveByUserData[userData];
    live.insert(std::lower_bound(live.begin(), live.end(), place), place);
    g_RegistryStamp.fetch_add(1, std::memory_order_release);
    return true;
}

bool UnregisterEventHandler(const char16_t* name, EventCallback callback, void* userData,
                            const CObject* sourceFilter, const CObject* targetFilter)
{
    auto matches = [&](const CEventHandler& h) {
        return !h.removed && (callback == nullptr || h.callback == callback) && h.userData == userData &&
               (sourceFilter == nullptr || h.sourceFilter == sourceFilter) &&
               (targetFilter == nullptr || h.targetFilter == targetFilter);
    };
    auto markFirst = [&](CEventNameEntry& entry) {
        auto live = entry.liveByUserData.find(userData);
        if (live == entry.liveByUserData.end())
            return false;
        std::vector<uint32_t>& places = live->second;
        for (auto at = places.begin(); at != places.end(); ++at)
        {
            const uint32_t place = *at;
            if (!matches(entry.handlers[place]))
                continue;
            entry.handlers[place].removed = true;
            places.erase(at);
            if (places.empty())
                entry.liveByUserData.erase(live);
            entry.freeRecords.push_back(place);
            std::push_heap(entry.freeRecords.begin(), entry.freeRecords.end(), std::greater<>());
            return true;
        }
        return false;
    };
    bool marked = false;
    CEventRegistry& registry = Registry();
    CLockGuard guard(registry.lock);
    if (name != nullptr)
    {
        auto found = registry.byName.find(std::u16string_view(name));
        if (found != registry.byName.end())
            marked = markFirst(*found->second);
    }
    else
    {
        for (auto& [text, entry] : registry.entries)
            marked = markFirst(entry) || marked;
    }
    if (marked)
        g_RegistryStamp.fetch_add(1, std::memory_order_release);
    return marked;
}

CEventNameEntry* FindListenedEventName(std::u16string_view name)
{
    CEventRegistry& registry = Registry();
    CLockGuard guard(registry.lock);
    auto found = registry.byName.find(name);
    if (found == registry.byName.end())
        return nullptr;
    CEventNameEntry* entry = found->second;
    // Every record is either live or in the free list.
    return entry->handlers.size() > entry->freeRecords.size() ? entry : nullptr;
}

size_t CountEventNames()
{
    CEventRegistry& registry = Registry();
    CLockGuard guard(registry.lock);
    return registry.entries.size();
}

void PostEvent(const char16_t* name, double delaySeconds)
{
    PostEventTo(name, nullptr, nullptr, delaySeconds);
}

CPostedEvent* PostEventTo(const char16_t* name, const CObject* source, const CObject* target,
                          double delaySeconds)
{
    CPostedEvent* event = new CPostedEvent(name);
    event->SetSource(source);
    event->SetTarget(target);
    event->SetDelay(delaySeconds);
    QueueEvent(event);
    return event;
}

void SendEvent(const char16_t* name, const CObject* source, const CObject* target)
{
    CPostedEvent event(name);
    event.SetSource(source);
    event.SetTarget(target);
    DispatchEvent(&event);
}

void QueueEvent(CEventPayload* event)
{
    if (event == nullptr)
        return;
    CPendingEvents& pending = Pending();
    CPendingGuard guard(pending.lock);
    pending.entries.push_back(event);
}

void DispatchEvent(CEventPayload* event)
{
    if (event == nullptr)
        return;
    CEventNameEntry* catchAll = CatchAllEntry();
    DeliverToList(catchAll, event);
    // An event of the empty name has only the catch-all list; it is not delivered to it twice.
    if (event->GetNameEntry() != catchAll)
        DeliverToList(event->GetNameEntry(), event);
}

void CancelEvents(const CObject* node)
{
    DestroyAll(TakeOutPending([node](const CEventPayload* event) {
        return node == nullptr || event->GetSource() == node || event->GetTarget() == node;
    }));
}

void CancelFileCheckEvents(const CObject* source, const CObject* target)
{
    static CEventNameEntry* const fileCheck = FindOrCreateEntry(u"File:Check");
    DestroyAll(TakeOutPending([source, target](const CEventPayload* event) {
        return event->GetNameEntry() == fileCheck && (source == nullptr || event->GetSource() == source) &&
               (target == nullptr || event->GetTarget() == target);
    }));
}

void PumpEvents()
{
    CPendingEvents& pending = Pending();
    {
        // A pump called from a handler, or from a second thread, would free the entry that the
        // running pump stands on; the running pump reaches every due event anyway.
        CPendingGuard guard(pending.lock);
        if (pending.pumpRunning)
            return;
        pending.pumpRunning = true;
    }
    int64_t now = ReadPumpClock();
    g_DispatchClock.exchange(now, std::memory_order_acq_rel);

    pending.lock.Enter();
    // The length is read again each round, so entries queued during the delivery are reached.
    for (size_t position = 0; position < pending.entries.size(); ++position)
    {
        CEventPayload* event = pending.entries[position];
        if (event == nullptr || event->GetDueTime() > now)
            continue;
        pending.entries[position] = nullptr;
        pending.lock.Leave();
        // Read before delivery: an owned event's owner may be gone once its handlers ran.
        bool destroy = event->IsDeletedAfterDispatch();
        DispatchEvent(event);
        if (destroy)
            delete event;
        pending.lock.Enter();
    }
    std::erase(pending.entries, nullptr);
    pending.pumpRunning = false;
    pending.lock.Leave();
}

int64_t GetDispatchClock()
{
    return g_DispatchClock.load(std::memory_order_acquire);
}

int64_t GetDueTimeForDelay(double seconds)
{
    int64_t clock = GetDispatchClock();
    double microseconds = seconds * 1000000.0 + 0.5;
    // Negative (and NaN) delays are due at the next pump instead of wrapping to a huge wait.
    if (!(microseconds >= 1.0))
        return clock;
    constexpr int64_t latest = std::numeric_limits<int64_t>::max();
    // 2^63 as a double; anything from there on cannot be added without overflow.
    if (microseconds >= 9223372036854775808.0)
        return latest;
    int64_t delay = static_cast<int64_t>(microseconds);
    return clock > latest - delay ? latest : clock + delay;
}

size_t CountPendingEvents()
{
    CPendingEvents& pending = Pending();
    CPendingGuard guard(pending.lock);
    return pending.entries.size();
}

void SetEventClockSource(int64_t (*clock)())
{
    g_ClockSource.store(clock, std::memory_order_release);
}
