#pragma once
// Named events: any code registers handlers for an event name (or for every event) and posts
// events by name, now or after a delay; the engine frame delivers the due ones on the main thread.
// Events name a source and a target node only to filter and cancel by identity.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CObject;
class CEventPayload;

/// A handler: answers whether it handled the event; the answer never stops delivery.
using EventCallback = bool (*)(CEventPayload* event, void* userData);

/// One registration. Records are never erased: removal only marks them, and a later
/// registration under the same name takes the first marked or empty place.
struct CEventHandler
{
    EventCallback callback = nullptr;
    void* userData = nullptr;
    /// Null, or the only source the handler hears (events without a source pass as well).
    const CObject* sourceFilter = nullptr;
    /// Null, or the only target the handler hears (events without a target do not pass).
    const CObject* targetFilter = nullptr;
    bool removed = false;
};

/// The registry's entry of one event name. Entries live until the process ends, so events
/// hold a pointer to their entry; the handler list is touched only under the registry lock.
struct CEventNameEntry
{
    std::u16string name;
    /// A deque, so records keep their address while the list grows.
    std::deque<CEventHandler> handlers;
    /// The list's length, written under the registry lock and read without it, so that delivery
    /// skips an empty list (most often the every-event list) without taking the lock.
    std::atomic<size_t> handlerCount{0};
    /// Removed records by place, smallest first (a heap): the next registration takes the first.
    std::vector<uint32_t> freeRecords;
    /// The places of the live records of each user data, ascending, so that removal finds the
    /// first matching record without walking the whole list.
    std::unordered_map<const void*, std::vector<uint32_t>> liveByUserData;
};

/// The abstract base of every event: a name, a due time, source and target, and a payload
/// whose bytes the subclass keeps.
class CEventPayload
{
public:
    /// Binds the entry of the name (created when missing); a null name is the empty name.
    explicit CEventPayload(const char16_t* name);
    /// Binds an entry that exists already; null binds the empty name.
    explicit CEventPayload(CEventNameEntry* entry);
    virtual ~CEventPayload();
    CEventPayload(const CEventPayload&) = delete;
    CEventPayload& operator=(const CEventPayload&) = delete;

    /// The first payload byte (may be null for an empty payload).
    virtual const uint8_t* GetData() const = 0;
    virtual uint64_t GetDataSize() const = 0;

    const char16_t* GetName() const;
    /// Binds another name, as a load job does when it turns its success event into a failure.
    void SetName(const char16_t* name);
    CEventNameEntry* GetNameEntry() const { return m_NameEntry; }

    /// Microseconds on the dispatch clock; the pump delivers the event once this is not after it.
    int64_t GetDueTime() const { return m_DueTime; }
    void SetDueTime(int64_t dueTime) { m_DueTime = dueTime; }
    /// Byte offset where writers append and readers read; delivery sets it to 0 before each handler.
    uint64_t GetPosition() const { return m_Position; }
    void SetPosition(uint64_t position) { m_Position = position; }
    const CObject* GetSource() const { return m_Source; }
    void SetSource(const CObject* source) { m_Source = source; }
    const CObject* GetTarget() const { return m_Target; }
    void SetTarget(const CObject* target) { m_Target = target; }
    /// True from construction: the pump and the cancels destroy the event. An owner that reuses
    /// its event clears it, and the event may then stand in the pending list more than once.
    bool IsDeletedAfterDispatch() const { return m_DeleteAfterDispatch; }
    void SetDeleteAfterDispatch(bool deleteAfterDispatch) { m_DeleteAfterDispatch = deleteAfterDispatch; }

    // Readers for handlers: each copies from the position and advances it; a read that would
    // pass the end of the payload copies nothing, leaves the position and answers false.
    bool ReadBytes(void* destination, uint64_t size);
    bool ReadU8(uint8_t& value) { return ReadBytes(&value, sizeof value); }
    bool ReadU32(uint32_t& value) { return ReadBytes(&value, sizeof value); }
    bool ReadU64(uint64_t& value) { return ReadBytes(&value, sizeof value); }
    /// Reads a text up to and past its terminating NUL; false (position kept) when no NUL follows.
    bool ReadString(std::u16string& text);
    /// As ReadString, but views the text where the payload holds it instead of copying it; also
    /// false (position kept) when the text lies at an odd address. The view lives as long as the
    /// event's payload is unchanged.
    bool ReadStringView(std::u16string_view& text);

protected:
    /// The offset of the NUL unit that ends the text at position, or the data size when none does.
    virtual uint64_t FindTextEnd(uint64_t position) const;

    int64_t m_DueTime = 0;
    uint64_t m_Position = 0;
    const CObject* m_Source = nullptr;
    const CObject* m_Target = nullptr;
    CEventNameEntry* m_NameEntry = nullptr;
    bool m_DeleteAfterDispatch = true;
};

/// The general event: its payload is a growable byte array filled by the writers below.
class CPostedEvent : public CEventPayload
{
public:
    explicit CPostedEvent(const char16_t* name) : CEventPayload(name) {}
    /// Binds an entry found with FindListenedEventName, so that nothing is added to the registry.
    explicit CPostedEvent(CEventNameEntry* entry) : CEventPayload(entry) {}
    ~CPostedEvent() override;

    // Events are made and destroyed at a high rate, so the blocks of this exact class are kept
    // for reuse (per thread, a bounded number); subclasses allocate as usual.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    const uint8_t* GetData() const override { return m_Payload.data(); }
    uint64_t GetDataSize() const override { return m_Payload.size(); }

    /// Sets the due time to the dispatch clock plus the delay; answers the dispatch clock.
    int64_t SetDelay(double seconds);

    // Writers: each grows the payload to position + length when it is shorter, copies at the
    // position and advances it. Values in the machine's byte order (little-endian); counts are
    // not written by the array writers.
    void WriteU8(uint8_t value);
    void WriteU32(uint32_t value);
    void WriteU64(uint64_t value);
    void WriteU32Array(const uint32_t* values, size_t count);
    /// count elements of two floats each.
    void WriteF32x2Array(const float* elements, size_t count);
    void WriteF32x3Array(const float* elements, size_t count);
    void WriteF32x4Array(const float* elements, size_t count);
    /// The text and its terminating NUL: (length + 1) x 2 bytes; a null text writes only the NUL.
    void WriteString(const char16_t* text);
    void WriteBytes(const void* bytes, uint64_t size);

    /// Answers the payload's address at the position and advances the position by count without
    /// growing the payload: callers that fill in place call ResizeData first. Null when the
    /// payload does not hold those bytes.
    uint8_t* SkipAhead(uint64_t count);
    void ResizeData(uint64_t size);

private:
    /// Makes room for size bytes, starting from a kept buffer when the payload has none yet.
    void GrowPayload(uint64_t size);

    std::vector<uint8_t> m_Payload;
};

/// An event whose payload is one text with its NUL, then a 32-bit value, byte for byte as
/// WriteString and WriteU32 of a CPostedEvent would write them ("Log" events are of this kind).
/// The payload lives inside the event's own (reused) block when it fits there, so that a
/// producer writes its text once, in place, and handlers can view the text (ReadStringView, or
/// GetText when they know the class) without looking for its end.
class CTextEvent final : public CEventPayload
{
public:
    /// Whether the constructor looks for a NUL in the text: a producer that knows there is none
    /// (the log cuts its text at the first one) spares the search.
    enum ETextCheck
    {
        kTextCheckCut,
        kTextCheckHoldsNoNul,
    };
    /// Texts up to this many units sit in the event's block; longer ones get their own storage.
    static constexpr size_t kInlineTextUnits = 125;

    /// Copies the text (cut at its first NUL, as WriteString would) and appends the NUL and the
    /// value. With kTextCheckHoldsNoNul the text is taken whole, and must then hold no NUL.
    CTextEvent(const char16_t* name, std::u16string_view text, uint32_t value, ETextCheck check = kTextCheckCut);
    /// Room for a text of length units that the producer writes at GetTextData() before the event
    /// is queued; it must hold no NUL. The NUL and the value are in place already.
    CTextEvent(const char16_t* name, size_t length, uint32_t value);
    ~CTextEvent() override;

    // As for CPostedEvent, blocks are kept per thread for reuse.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    const uint8_t* GetData() const override { return reinterpret_cast<const uint8_t*>(m_Units); }
    uint64_t GetDataSize() const override { return (m_TextLength + 3) * sizeof(char16_t); }

    char16_t* GetTextData() { return m_Units; }
    /// The text (without its NUL) and the value, for handlers that know the event's class.
    std::u16string_view GetText() const { return std::u16string_view(m_Units, m_TextLength); }
    uint32_t GetValue() const
    {
        uint32_t value;
        std::memcpy(&value, m_Units + m_TextLength + 1, sizeof value);
        return value;
    }

protected:
    uint64_t FindTextEnd(uint64_t position) const override;

private:
    /// Points at m_Inline, or at storage of its own for a long text.
    void Allocate(size_t length, uint32_t value);

    /// The text, its NUL, then the value's two units in the machine's byte order.
    char16_t* m_Units = nullptr;
    size_t m_TextLength = 0;
    char16_t m_Inline[kInlineTextUnits + 3];
};

/// Registers a handler of the name ("" for every event); false for a null callback.
bool RegisterEventHandler(const char16_t* name, EventCallback callback, void* userData,
                          const CObject* sourceFilter, const CObject* targetFilter);
/// Marks removed, in the list of the name (in every list when the name is null), the first record
/// not yet removed that matches: the callback when given, the user data always (null only null),
/// each filter when given. One record per list at most; answers whether any was marked.
bool UnregisterEventHandler(const char16_t* name, EventCallback callback, void* userData,
                            const CObject* sourceFilter, const CObject* targetFilter);

/// The entry of a name that a live handler listens to, without adding one: null when the registry
/// has no entry of the name, or none of its records is live. Names from outside the process (a
/// peer's events) go through this, since every entry lives as long as the process does.
CEventNameEntry* FindListenedEventName(std::u16string_view name);
/// Number of names in the registry (tests).
size_t CountEventNames();

/// Posts an event without source or target, due after the delay (seconds from the last pump).
void PostEvent(const char16_t* name, double delaySeconds);
/// As PostEvent with source and target; the event answered stays valid only until it is
/// delivered or cancelled, that is at most until the next pump.
CPostedEvent* PostEventTo(const char16_t* name, const CObject* source, const CObject* target,
                          double delaySeconds);
/// Delivers an event with an empty payload at once on the calling thread; nothing is queued.
void SendEvent(const char16_t* name, const CObject* source, const CObject* target);
/// Appends an event that the caller built to the pending list; it is due at its due time.
void QueueEvent(CEventPayload* event);
/// Delivers one event at once on the calling thread: first to the handlers of every event, then
/// to those of its name.
void DispatchEvent(CEventPayload* event);
/// Takes out every pending event whose source or target is the node (every event for null);
/// destroys those marked to be deleted after dispatch.
void CancelEvents(const CObject* node);
/// Takes out the pending "File:Check" events of the source and the target (each when given).
void CancelFileCheckEvents(const CObject* source, const CObject* target);
/// Delivers the due events in queue order; once per engine frame on the main thread.
void PumpEvents();

/// The engine clock as read at the start of the last pump; 0 before the first.
int64_t GetDispatchClock();
/// The due time of an event posted now with the delay: the dispatch clock plus the delay in
/// whole microseconds; negative and NaN delays count as 0, too large ones never come due.
int64_t GetDueTimeForDelay(double seconds);
/// Number of entries in the pending list, emptied ones not yet freed included.
size_t CountPendingEvents();
/// Replaces the clock that the pump reads (null restores the engine clock), so that tests can
/// step delayed events without waiting.
void SetEventClockSource(int64_t (*clock)());
