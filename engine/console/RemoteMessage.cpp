#include "engine/console/RemoteMessage.h"

#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/Property.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Reference.h"
#include "engine/core/ValueType.h"

#include <bit>
#include <cstring>
#include <limits>

namespace
{
void AppendBytes(std::vector<uint8_t>& out, const void* bytes, size_t size)
{
    const auto* first = static_cast<const uint8_t*>(bytes);
    out.insert(out.end(), first, first + size);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    AppendBytes(out, bytes, 4);
}

uint8_t* WriteU32(uint8_t* to, uint32_t value)
{
    to[0] = static_cast<uint8_t>(value);
    to[1] = static_cast<uint8_t>(value >> 8);
    to[2] = static_cast<uint8_t>(value >> 16);
    to[3] = static_cast<uint8_t>(value >> 24);
    return to + 4;
}

uint8_t* WriteUnits(uint8_t* to, std::u16string_view text)
{
    for (char16_t unit : text)
    {
        *to++ = static_cast<uint8_t>(unit);
        *to++ = static_cast<uint8_t>(unit >> 8);
    }
    return to;
}

void AppendUnits(std::vector<uint8_t>& out, std::u16string_view text)
{
    const size_t at = out.size();
    out.resize(at + 2 * text.size());
    WriteUnits(out.data() + at, text);
}

uint32_t ReadU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void ReadUnits(const uint8_t* at, size_t count, std::u16string& text)
{
    text.resize(count);
    for (size_t i = 0; i < count; ++i)
        text[i] = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
}

/// The bytes a fixed-size value takes; 0 for the counted types.
size_t FixedValueSize(uint32_t type)
{
    switch (type)
    {
    case ValueTypeBool:
        return 1;
    case ValueTypeS32:
    case ValueTypeF32:
        return 4;
    case ValueTypeF32X3:
        return 12;
    default:
        return 0;
    }
}
} // namespace

bool IsRemoteValueType(uint32_t type)
{
    return type == ValueTypeReference || type == ValueTypeString || FixedValueSize(type) != 0;
}

bool BuildValueMessage(std::vector<uint8_t>& out, std::u16string_view target, const void* value, uint32_t type)
{
    if (value == nullptr || !IsRemoteValueType(type))
        return false;
    std::u16string_view units;
    if (type == ValueTypeString)
        units = *static_cast<const std::u16string*>(value);
    else if (type == ValueTypeReference)
    {
        const CName& text = static_cast<const CPropertyLink*>(value)->GetText();
        units = std::u16string_view(text.text != nullptr ? text.text : u"", static_cast<size_t>(text.length));
    }
    if (units.size() > std::numeric_limits<uint32_t>::max() / 2)
        return false;
    const bool counted = type == ValueTypeString || type == ValueTypeReference;
    const size_t valueSize = counted ? 4 + 2 * units.size() : FixedValueSize(type);
    // Sized once and written in place: a link sends thousands of these a frame.
    const size_t at = out.size();
    out.resize(at + 4 + 2 * target.size() + 2 + 4 + valueSize);
    uint8_t* to = out.data() + at;
    to = WriteU32(to, static_cast<uint32_t>(kRemoteValueMessage));
    to = WriteUnits(to, target);
    *to++ = 0;
    *to++ = 0;
    to = WriteU32(to, type);
    if (counted)
    {
        to = WriteU32(to, static_cast<uint32_t>(units.size()));
        WriteUnits(to, units);
    }
    else if (type == ValueTypeBool)
        *to = *static_cast<const uint8_t*>(value) != 0 ? 1 : 0;
    else
        std::memcpy(to, value, valueSize);
    return true;
}

bool BuildEventMessage(std::vector<uint8_t>& out, std::u16string_view name, const uint8_t* payload, uint64_t size)
{
    if (size > std::numeric_limits<uint32_t>::max() || (size != 0 && payload == nullptr))
        return false;
    AppendU32(out, static_cast<uint32_t>(kRemoteEventMessage));
    AppendUnits(out, name);
    AppendUnits(out, std::u16string_view(u"\0", 1));
    AppendU32(out, static_cast<uint32_t>(size));
    if (size != 0)
        AppendBytes(out, payload, static_cast<size_t>(size));
    return true;
}

bool ParseRemoteMessage(const uint8_t* data, size_t length, CRemoteMessage& message, bool readText)
{
    if (data == nullptr || length < 4)
        return false;
    const int32_t kind = static_cast<int32_t>(ReadU32(data));
    if (kind != kRemoteValueMessage && kind != kRemoteEventMessage)
        return false;
    // The text: whole units up to a NUL unit, all inside the packet.
    size_t at = 4;
    size_t units = 0;
    for (;; ++units)
    {
        if (at + 2 * units + 2 > length)
            return false;
        if (data[at + 2 * units] == 0 && data[at + 2 * units + 1] == 0)
            break;
    }
    const size_t textEnd = at + 2 * units + 2;
    if (textEnd + 4 > length)
        return false;
    const uint32_t field = ReadU32(data + textEnd);
    const size_t bodyAt = textEnd + 4;
    const size_t rest = length - bodyAt;
    size_t need = 0;
    if (kind == kRemoteEventMessage)
        need = field;
    else if (field == ValueTypeString || field == ValueTypeReference)
    {
        if (rest < 4)
            return false;
        const uint64_t count = ReadU32(data + bodyAt);
        if (count > (rest - 4) / 2)
            return false;
        need = 4 + static_cast<size_t>(count) * 2;
    }
    else
    {
        need = FixedValueSize(field);
        if (need == 0)
            return false;
    }
    if (need > rest)
        return false;
    message.kind = kind;
    message.textBytes = data + at;
    message.textUnits = units;
    if (readText || kind == kRemoteEventMessage)
        ReadUnits(data + at, units, message.text);
    else
        message.text.clear();
    message.typeOrSize = field;
    message.body = data + bodyAt;
    message.bodyLength = need;
    return true;
}

bool IsLinkTextInsideNode(std::u16string_view text)
{
    if (!text.empty() && text[0] == u'*')
        text.remove_prefix(1);
    if (text.empty() || text[0] == u'/' || text.find(u'~') != std::u16string_view::npos)
        return false;
    int depth = 0;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = text.size();
        // Steps read as the path lookup reads them: any step starting ".." climbs, any other
        // step starting "." stays where it is.
        const std::u16string_view step = text.substr(start, end - start);
        if (step.size() >= 2 && step[0] == u'.' && step[1] == u'.')
        {
            if (--depth < 0)
                return false;
        }
        else if (!step.empty() && step[0] != u'.')
            ++depth;
        start = end + 1;
    }
    return true;
}

CProperty* ResolveReceivedTarget(CNode& receiver, std::u16string_view text, PartPointer& part)
{
    part = PartPointer{};
    if (!IsLinkTextInsideNode(text))
        return nullptr;
    const CHandle found = FindPropertyByLinkText(receiver.GetHandle(), text, part);
    CProperty* property = found.As<CProperty>();
    if (property == nullptr || part.pointer == nullptr)
        return nullptr;
    // A reference node on the way may lead anywhere: the property itself must be in the subtree.
    CNode* owner = property->GetOwnerNode();
    if (owner == nullptr || !owner->IsUnder(receiver.GetHandle()))
        return nullptr;
    return property;
}

namespace
{
/// How many entries ahead of the one met the ring asks for memory.
constexpr size_t kPrefetchDistance = 4;

/// Walks the node part of a link text from the receiver step by step as the path lookup does,
/// without passing through Reference nodes: the node reached, or null when a step finds nothing
/// or meets a Reference node (whose target may change while the tree stays as it is).
CNode* WalkWithoutReferences(CNode& receiver, CName path)
{
    CNode* node = &receiver;
    for (;;)
    {
        CName step;
        PopFirstComponent(path, step);
        if (step.IsEmpty())
            return node;
        if (step.text[0] == u'.' && (step.length == 1 || step.text[1] != u'.'))
            continue;
        if (step.length >= 2 && step.text[0] == u'.' && step.text[1] == u'.')
            node = node->GetParent();
        else
            node = node->FindChild(step).As<CNode>();
        if (node == nullptr || dynamic_cast<CReference*>(node) != nullptr)
            return nullptr;
    }
}
} // namespace

bool CResolvedTargets::SPlace::Matches(const std::u16string& other) const
{
    if (other.size() != length)
        return false;
    if (length > kPlaceTextUnits)
        return entry->first == other;
    return std::char_traits<char16_t>::compare(text, other.data(), length) == 0;
}

namespace
{
/// Whether count held units equal count units as a packet lays them out (little-endian).
bool SameUnits(const char16_t* held, const uint8_t* units, size_t count)
{
    if constexpr (std::endian::native == std::endian::little)
        return std::memcmp(held, units, 2 * count) == 0;
    for (size_t i = 0; i < count; ++i)
        if (held[i] != static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8))
            return false;
    return true;
}
} // namespace

bool CResolvedTargets::SPlace::Matches(const uint8_t* units, size_t count) const
{
    return count == length && SameUnits(length > kPlaceTextUnits ? entry->first.data() : text, units, count);
}

bool CResolvedTargets::Hit(const SPlace& place, PartPointer& part, CProperty*& property)
{
    m_Last = static_cast<size_t>(&place - m_Order.data());
    // As the entry's handle answers: null once the property is gone.
    property = static_cast<CProperty*>(place.block->object.load(std::memory_order_acquire));
    const CNode* owner = property != nullptr ? property->GetOwnerNode() : nullptr;
    if (owner == nullptr || owner != place.owner || place.slot >= owner->GetPropertyCount() ||
        owner->GetPropertyAt(place.slot).Block() != place.block)
        return false;
    if (m_Order.size() > 2 * kPrefetchDistance)
    {
        // Two stages: a place further on is asked for, so that by the time it is the one read
        // here for its hints, its own line has arrived.
        const size_t size = m_Order.size();
        const size_t ahead = m_Last + kPrefetchDistance;
        const size_t further = ahead + kPrefetchDistance;
        const SPlace* coming = &m_Order[further < size ? further : further - size];
        __builtin_prefetch(coming);
        __builtin_prefetch(reinterpret_cast<const char*>(coming) + 64);
        PrefetchPlace(ahead < size ? ahead : ahead - size);
    }
    part = property->GetPartPointer(place.element, place.component);
    if (part.pointer == nullptr)
        property = nullptr;
    return true;
}

CProperty* CResolvedTargets::Resolve(CNode& receiver, const uint8_t* units, size_t count, PartPointer& part)
{
    // Texts come in the order they came before, so the one after the last met is tried as it
    // lies in the packet; anything else is copied out for the map and the tree.
    if (!m_Order.empty())
    {
        const SPlace& next = m_Order[m_Last + 1 < m_Order.size() ? m_Last + 1 : 0];
        if (next.Matches(units, count))
        {
            CProperty* property = nullptr;
            if (Hit(next, part, property))
                return property;
            // The property died or its node's list changed: start again from the tree.
            Clear();
        }
    }
    static thread_local std::u16string text;
    ReadUnits(units, count, text);
    return Resolve(receiver, text, part);
}

CProperty* CResolvedTargets::Resolve(CNode& receiver, const std::u16string& text, PartPointer& part)
{
    const SPlace* place = nullptr;
    if (!m_Order.empty())
    {
        const SPlace& next = m_Order[m_Last + 1 < m_Order.size() ? m_Last + 1 : 0];
        if (next.Matches(text))
            place = &next;
    }
    if (place == nullptr)
    {
        auto found = m_Entries.find(text);
        if (found != m_Entries.end())
            place = &m_Order[found->second.order];
    }
    if (place != nullptr)
    {
        CProperty* property = nullptr;
        if (Hit(*place, part, property))
            return property;
        // The property died or its node's list changed: start again from the tree.
        Clear();
    }
    CProperty* property = ResolveReceivedTarget(receiver, text, part);
    if (property == nullptr || text.size() > kMaxTextLength)
        return property;
    // Kept only when a plain walk of the same steps reaches the same node: then the answer
    // depends on nothing but the names below the receiver, which the owner watches.
    CName nodePath;
    CName propertyPart;
    SplitLinkText(CName(text.data(), static_cast<int32_t>(text.size())), nodePath, propertyPart);
    if (!nodePath.IsEmpty() && nodePath.text[0] == u'*')
        nodePath.Set(nodePath.text + 1, nodePath.length - 1);
    CNode* owner = property->GetOwnerNode();
    if (WalkWithoutReferences(receiver, nodePath) != owner)
        return property;
    CName name;
    CName elementText;
    CName componentText;
    if (!SplitPropertySpec(propertyPart, name, elementText, componentText))
        return property;
    SEntry entry;
    const std::vector<CHandle>& listed = owner->GetProperties();
    for (; entry.slot < listed.size() && listed[entry.slot].Get() != property; ++entry.slot)
    {
    }
    if (entry.slot == listed.size())
        return property;
    const int32_t component = ParseComponent(componentText);
    entry.component = component < 0 ? PropertyIndexNone : static_cast<uint32_t>(component);
    entry.element = elementText.IsEmpty() ? PropertyIndexNone : ParseIndex(elementText);
    entry.owner = owner;
    entry.property = property->GetHandle();
    Insert(text, std::move(entry));
    return property;
}

void CResolvedTargets::Insert(const std::u16string& text, SEntry&& entry)
{
    auto place = [](Slot* slot) {
        SPlace made;
        made.entry = slot;
        const SEntry& held = slot->second;
        made.block = held.property.Block();
        made.owner = held.owner;
        made.slot = held.slot;
        made.element = held.element;
        made.component = held.component;
        made.length = static_cast<uint32_t>(slot->first.size());
        if (made.length <= kPlaceTextUnits)
            std::char_traits<char16_t>::copy(made.text, slot->first.data(), made.length);
        // What a hit reads besides the place: the property's block, the property, its owner's
        // list of properties and the list's entry; then the value written and the owner told.
        CProperty* property = held.property.As<CProperty>();
        made.hints[0] = property;
        made.hints[1] = &held.owner->GetProperties();
        made.hints[2] = held.owner->GetProperties().data() + held.slot;
        made.hints[3] = property->GetValuePointer();
        made.hints[4] = held.owner;
        return made;
    };
    if (m_Entries.size() >= m_Capacity && !m_Order.empty())
    {
        // Full: the oldest entry makes room, and its place in the ring takes the new one.
        m_Entries.erase(m_Entries.find(m_Order[m_Oldest].entry->first));
        entry.order = m_Oldest;
        m_Order[m_Oldest] = place(&*m_Entries.emplace(text, std::move(entry)).first);
        m_Last = m_Oldest;
        m_Oldest = (m_Oldest + 1) % m_Order.size();
        return;
    }
    entry.order = m_Order.size();
    m_Order.push_back(place(&*m_Entries.emplace(text, std::move(entry)).first));
    m_Last = entry.order;
}

void CResolvedTargets::PrefetchPlace(size_t place) const
{
    // Prefetches never fault, so hints left stale by a node that died or moved cost nothing but
    // a wasted request.
    const SPlace& ahead = m_Order[place];
    __builtin_prefetch(ahead.block);
    for (const void* hint : ahead.hints)
        __builtin_prefetch(hint);
}

void CResolvedTargets::Clear()
{
    m_Entries.clear();
    m_Order.clear();
    m_Oldest = 0;
    m_Last = 0;
}

bool ApplyRemoteValue(CNode& receiver, const CRemoteMessage& message, CResolvedTargets* targets)
{
    if (message.kind != kRemoteValueMessage)
        return false;
    PartPointer part;
    CProperty* property = nullptr;
    // A parsed message's text is taken from the packet, where it lies whether or not it was also
    // read out.
    if (targets != nullptr && message.textBytes != nullptr)
        property = targets->Resolve(receiver, message.textBytes, message.textUnits, part);
    else
    {
        std::u16string read;
        if (message.textBytes != nullptr)
            ReadUnits(message.textBytes, message.textUnits, read);
        const std::u16string& text = message.textBytes != nullptr ? read : message.text;
        property = targets != nullptr ? targets->Resolve(receiver, text, part)
                                      : ResolveReceivedTarget(receiver, text, part);
    }
    if (property == nullptr)
        return false;
    const uint32_t type = part.type;
    if (type == ValueTypeReference || type == ValueTypeReferenceVector || type != message.typeOrSize)
        return false;
    switch (type)
    {
    case ValueTypeString:
        ReadUnits(message.body + 4, (message.bodyLength - 4) / 2, *static_cast<std::u16string*>(part.pointer));
        break;
    case ValueTypeBool:
        *static_cast<uint8_t*>(part.pointer) = message.body[0] != 0 ? 1 : 0;
        break;
    case ValueTypeS32:
    case ValueTypeF32:
    case ValueTypeF32X3:
        std::memcpy(part.pointer, message.body, FixedValueSize(type));
        break;
    default:
        return false;
    }
    property->NotifyChanged();
    return true;
}
