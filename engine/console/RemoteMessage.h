#pragma once
// The remote link's messages: a value message (kind 3) carries a link text naming the receiving
// property and one value of type Reference, String, Bool, S32, F32 or F32X3; an event message
// (kind 4) carries an event's name and its payload bytes. Little-endian fields, UTF-16LE texts.
// A received packet is checked whole before anything of it is used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/Object.h"

class CNode;
class CProperty;
struct PartPointer;

constexpr int32_t kRemoteValueMessage = 3;
constexpr int32_t kRemoteEventMessage = 4;

/// Whether values of the type travel over the link.
bool IsRemoteValueType(uint32_t type);

/// Appends a value message for the value (the type's storage: std::u16string for String, the
/// link for Reference); false, with nothing appended, for a type that does not travel.
bool BuildValueMessage(std::vector<uint8_t>& out, std::u16string_view target, const void* value, uint32_t type);
/// Appends an event message; false when the payload is too large for its size field.
bool BuildEventMessage(std::vector<uint8_t>& out, std::u16string_view name, const uint8_t* payload, uint64_t size);

/// A checked message: its text and its body (the value's or payload's bytes) inside the packet.
struct CRemoteMessage
{
    int32_t kind = 0;
    /// The target link text (kind 3) or the event name (kind 4), without its NUL; empty for a
    /// value message parsed with its text left in the packet.
    std::u16string text;
    /// The same text as it lies in the packet (little-endian units), valid while the packet is.
    const uint8_t* textBytes = nullptr;
    size_t textUnits = 0;
    /// The value type id (kind 3) or the payload size (kind 4).
    uint32_t typeOrSize = 0;
    /// For a String or Reference value, its units start 4 bytes into the body.
    const uint8_t* body = nullptr;
    size_t bodyLength = 0;
};

/// Reads a whole packet: false when its kind is neither 3 nor 4, when a text has no NUL inside
/// the packet, or when a count, a size or the type's value runs past the end.
/// With readText false, a value message's text is only pointed at (textBytes): its receiver
/// compares it with the texts it met before without copying it out.
bool ParseRemoteMessage(const uint8_t* data, size_t length, CRemoteMessage& message, bool readText = true);

/// Whether a received link text stays inside the receiving node's subtree: no root path, no home
/// path, and no ".." that climbs above the node it starts from.
bool IsLinkTextInsideNode(std::u16string_view text);

/// The property a received link text names below the receiving node, with its part; null when
/// the text leaves the node's subtree or names nothing there.
CProperty* ResolveReceivedTarget(CNode& receiver, std::u16string_view text, PartPointer& part);

/// The targets one receiving node has resolved, by link text, so that a peer sending the same
/// texts frame after frame does not walk the tree for each of them. Only texts that stayed inside
/// the node and passed no Reference node are kept (a Reference may change where it leads without
/// the tree changing). The owner clears it whenever a node below it joins, leaves or is renamed;
/// an entry whose property has died or moved in its node's list is resolved again. A peer sending
/// ever new texts meets a fixed number of entries, the oldest making room for the newest, and
/// texts longer than kMaxTextLength are resolved each time.
class CResolvedTargets
{
public:
    static constexpr size_t kDefaultCapacity = 4096;
    static constexpr size_t kMaxTextLength = 256;

    explicit CResolvedTargets(size_t capacity = kDefaultCapacity) : m_Capacity(capacity < 1 ? 1 : capacity) {}

    /// As ResolveReceivedTarget, through the entries.
    CProperty* Resolve(CNode& receiver, const std::u16string& text, PartPointer& part);
    /// The same for a text of count units as it lies in a packet.
    CProperty* Resolve(CNode& receiver, const uint8_t* units, size_t count, PartPointer& part);
    void Clear();
    size_t GetSize() const { return m_Entries.size(); }
    size_t GetCapacity() const { return m_Capacity; }
    /// Whether the text has an entry (tests).
    bool Holds(const std::u16string& text) const { return m_Entries.count(text) != 0; }

private:
    struct SEntry
    {
        CHandle property;
        /// The node that listed the property, and its slot in that list.
        const CNode* owner = nullptr;
        uint32_t slot = 0;
        uint32_t element = 0;
        uint32_t component = 0;
        /// The entry's place in m_Order.
        size_t order = 0;
    };
    using Slot = std::pair<const std::u16string, SEntry>;
    /// Texts up to this many units are also kept in their place in the ring.
    static constexpr size_t kPlaceTextUnits = 24;
    /// A place in the ring: a copy of what a hit needs, so that a text met in turn is checked
    /// and resolved from this one record without the map, and the addresses the hit will read,
    /// asked for a few places early. The block stays allocated while the entry holds its handle;
    /// the hints are taken when the entry is made and only ever prefetched, never read through.
    struct alignas(64) SPlace
    {
        Slot* entry = nullptr;
        CNodeHandle* block = nullptr;
        const CNode* owner = nullptr;
        uint32_t slot = 0;
        uint32_t element = 0;
        uint32_t component = 0;
        /// The text's length, and its units when it fits.
        uint32_t length = 0;
        char16_t text[kPlaceTextUnits] = {};
        const void* hints[5] = {};

        bool Matches(const std::u16string& other) const;
        bool Matches(const uint8_t* units, size_t count) const;
    };
    /// Answers a place of the ring met again: true with the property (null when its part is
    /// gone) when the place still holds, false when its property died or moved in its list.
    bool Hit(const SPlace& place, PartPointer& part, CProperty*& property);
    void Insert(const std::u16string& text, SEntry&& entry);
    /// Asks for the memory the entry at the ring's place will read when its text comes.
    void PrefetchPlace(size_t place) const;

    size_t m_Capacity;
    std::unordered_map<std::u16string, SEntry> m_Entries;
    /// The entries in the order they came (the map's nodes never move); once full, a ring whose
    /// next place is the oldest. A peer tends to send its texts in the same order every time, so
    /// the place after the last one met is tried before the map, and one a few places further
    /// is asked for ahead: a receiving node meets its targets cold, one after another, between
    /// packets.
    std::vector<SPlace> m_Order;
    size_t m_Oldest = 0;
    size_t m_Last = 0;
};

/// Writes a checked value message into the property its target names below the receiving node
/// and notifies the change. False (nothing written) when the target is outside the node's
/// subtree or missing, is a Reference, or has another type than the one sent. With targets, the
/// text is looked up there first.
bool ApplyRemoteValue(CNode& receiver, const CRemoteMessage& message, CResolvedTargets* targets = nullptr);
