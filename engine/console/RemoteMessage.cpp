#include "engine/console/RemoteMessage.h"

#include "engine/core/Node.h"
#include "engine/core/Property.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/ValueType.h"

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

void AppendUnits(std::vector<uint8_t>& out, std::u16string_view text)
{
    for (char16_t unit : text)
    {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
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
    AppendU32(out, static_cast<uint32_t>(kRemoteValueMessage));
    AppendUnits(out, target);
    AppendUnits(out, std::u16string_view(u"\0", 1));
    AppendU32(out, type);
    if (type == ValueTypeString || type == ValueTypeReference)
    {
        AppendU32(out, static_cast<uint32_t>(units.size()));
        AppendUnits(out, units);
    }
    else if (type == ValueTypeBool)
        out.push_back(*static_cast<const uint8_t*>(value) != 0 ? 1 : 0);
    else
        AppendBytes(out, value, FixedValueSize(type));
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

bool ParseRemoteMessage(const uint8_t* data, size_t length, CRemoteMessage& message)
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
    ReadUnits(data + at, units, message.text);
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
        const std::u16string_view step = text.substr(start, end - start);
        if (step.size() >= 2 && step[0] == u'.' && step[1] == u'.')
        {
            if (--depth < 0)
                return false;
        }
        else if (!step.empty() && step != u".")
            ++depth;
        start = end + 1;
    }
    return true;
}

bool ApplyRemoteValue(CNode& receiver, const CRemoteMessage& message)
{
    if (message.kind != kRemoteValueMessage || !IsLinkTextInsideNode(message.text))
        return false;
    PartPointer part;
    const CHandle found = FindPropertyByLinkText(receiver.GetHandle(), message.text, part);
    CProperty* property = found.As<CProperty>();
    if (property == nullptr || part.pointer == nullptr)
        return false;
    // A reference node on the way may lead anywhere: the property itself must be in the subtree.
    CNode* owner = property->GetOwnerNode();
    if (owner == nullptr || !owner->IsUnder(receiver.GetHandle()))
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
