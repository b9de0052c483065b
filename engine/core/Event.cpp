// Named events. Two locks guard the shared state: the registry lock (name entries and handler
// records) and the pending lock (the pending list). They are never held together, and neither is
// held while a handler runs or an event is destroyed, so handlers may register, post and cancel.
// The log lock comes before both: nothing here logs while holding either.
#include "engine/core/Event.h"

#include "platform/Clock.h"
#include "platform/Lock.h"

#include <algorithm>
#include <bit>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <unordered_map>
#include <string_view>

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

struct CPendingEvents
{
    CLock lock;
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
void DeliverToList(CEventNameEntry* entry, CEventPayload* event)
{
    // A list that has never held a record is skipped without the lock.
    if (entry->handlerCount.load(std::memory_order_acquire) == 0)
        return;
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
    size_t index = 0;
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
    CLockGuard guard(pending.lock);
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

/// Blocks of exactly one CPostedEvent, kept per thread for reuse. A block freed on another thread
/// than the one that made it joins the freeing thread's list; beyond the bound it goes back to
/// the heap, as does every block once the thread's list has been let go at thread exit (events
/// destroyed by static destructors after that still free safely). Sanitized builds skip the reuse
/// so that a use after destruction is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kReuseEventBlocks = false;
#else
constexpr bool kReuseEventBlocks = true;
#endif
constexpr uint32_t kMaxEventBlocks = 1024;
thread_local void* t_EventBlocks[kMaxEventBlocks];
thread_local uint32_t t_EventBlockCount = 0;
thread_local bool t_EventBlocksClosed = false;

struct CEventBlockReleaser
{
    ~CEventBlockReleaser()
    {
        t_EventBlocksClosed = true;
        while (t_EventBlockCount != 0)
            ::operator delete(t_EventBlocks[--t_EventBlockCount]);
    }
};
thread_local CEventBlockReleaser t_EventBlockReleaser;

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

void DestroyAll(const std::vector<CEventPayload*>& events)
{
    for (CEventPayload* event : events)
        delete event;
}
}

CEventPayload::CEventPayload(const char16_t* name) : m_NameEntry(FindOrCreateEntry(name))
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

bool CEventPayload::ReadString(std::u16string& text)
{
    const uint64_t dataSize = GetDataSize();
    const uint8_t* data = GetData();
    const uint64_t start = m_Position;
    if (start > dataSize)
        return false;
    // The NUL is found first, so the text is copied once at its final length (the payload may
    // hold it at an odd address, hence the byte copies). Four units are tested at a time: the
    // lowest lane flagged by the borrow trick is the first zero unit.
    uint64_t at = start;
    for (; dataSize - at >= 8; at += 8)
    {
        uint64_t word;
        std::memcpy(&word, data + at, sizeof word);
        const uint64_t zeros = (word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull;
        if (zeros != 0)
        {
            at += static_cast<uint64_t>(std::countr_zero(zeros) / 16) * 2;
            break;
        }
    }
    for (; at <= dataSize && dataSize - at >= 2; at += 2)
    {
        char16_t unit;
        std::memcpy(&unit, data + at, sizeof unit);
        if (unit == 0)
        {
            const size_t length = static_cast<size_t>((at - start) / 2);
            text.resize(length);
            if (length != 0)
                std::memcpy(text.data(), data + start, length * sizeof(char16_t));
            m_Position = at + 2;
            return true;
        }
    }
    return false;
}

void* CPostedEvent::operator new(size_t size)
{
    if (kReuseEventBlocks && size == sizeof(CPostedEvent) && t_EventBlockCount != 0)
        return t_EventBlocks[--t_EventBlockCount];
    return ::operator new(size);
}

void CPostedEvent::operator delete(void* block, size_t size)
{
    if (kReuseEventBlocks && size == sizeof(CPostedEvent) && block != nullptr && !t_EventBlocksClosed &&
        t_EventBlockCount < kMaxEventBlocks)
    {
        // The first block kept sets up the thread's release of its list at thread exit.
        if (t_EventBlockCount == 0)
            static_cast<void>(&t_EventBlockReleaser);
        t_EventBlocks[t_EventBlockCount++] = block;
        return;
    }
    ::operator delete(block);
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
    CLockGuard guard(pending.lock);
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
        CLockGuard guard(pending.lock);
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
    CLockGuard guard(pending.lock);
    return pending.entries.size();
}

void SetEventClockSource(int64_t (*clock)())
{
    g_ClockSource.store(clock, std::memory_order_release);
}
