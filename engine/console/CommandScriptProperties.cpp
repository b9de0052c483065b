// The command-script commands that read and write properties: Property, PropertyGo, Toggle, the
// additions and the vector commands.
#include "engine/console/CommandScript.h"

#include "engine/console/CommandScriptInternal.h"
#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/Random.h"
#include "engine/core/ValueType.h"

#include <cmath>

#include <type_traits>

using namespace ScriptArgs;

namespace
{
/// A size typed into a script asks for that many elements at once: 4294967295 of four floats
/// is 64 GiB.
uint32_t g_VectorLimit = 1u << 20;

// Looks the name up whole: an index or component in it is not split off as ParseSpec does. The
// handle goes into the caller's variable because the returned pointer is raw, so holder has to
// stay in scope while the property is used.
CProperty* PlainProperty(CNode* node, const std::u16string& name, CHandle& holder)
{
    holder = node->GetProperty(name.c_str());
    return holder.As<CProperty>();
}

/// The slot's bounds as the Property command reports them: 0 in range, else the message.
const char16_t* SlotError(CProperty* property, const CSpec& spec)
{
    property->Pull();
    // kNone means that no index was given, and its check is skipped. Indices start at 0: with 4
    // elements, 3 passes and 4 is out of bounds.
    if (spec.element != kNone && spec.element >= property->GetElementCount())
        return u"Array out of bounds";
    if (spec.component != kNone && spec.component >= property->GetComponentCount())
        return u"Element out of bounds";
    return nullptr;
}

// The cast is unchecked, so the caller must have matched the property's type code to TVector
// first, as the switch in DoVectorSize does. Growing keeps the old elements and adds default ones;
// shrinking drops them from the end.
template <class TVector>
bool ResizeVector(CProperty* property, uint32_t count)
{
    static_cast<TVector*>(property)->GetStored().resize(count);
    return true;
}

// elementType must be the code of TVector's own element, because FromText gets only the element's
// address and that code. The text is converted into a local first, so a failed conversion returns
// false with the vector untouched.
template <class TVector>
bool PushVector(CProperty* property, const std::u16string& text, bool front, uint32_t elementType)
{
    typename std::remove_reference_t<decltype(static_cast<TVector*>(property)->GetStored())>::value_type element{};
    if (!FromText(&element, elementType, text))
        return false;
    auto& elements = static_cast<TVector*>(property)->GetStored();
    if (front)
        elements.insert(elements.begin(), element);
    else
        elements.push_back(element);
    return true;
}
} // namespace

// ---- Properties ---------------------------------------------------------------------------

void CCommandScript::DoProperty(const Command& c)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    CSpec spec = ParseSpec(node, c[1]);
    if (spec.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        ++m_ProgramCounter;
        return;
    }
    CProperty* property = spec.property;
    // With no index the text is converted to the property's own type, straight into its storage,
    // and the change is notified only if that worked. With an index the target is a part, whose
    // type may differ from the property's, so the bounds are checked and part.type steers the
    // conversion.
    if (spec.element == kNone && spec.component == kNone)
    {
        property->Pull();
        if (FromText(property->GetValuePointer(), property->GetType(), c[2]))
            property->NotifyChanged();
        else
        {
            // A type without a name gives a null pointer, which must not reach the string
            // concatenation.
            const char16_t* typeName = GetValueTypeName(property->GetType());
            const std::u16string text = u"Cannot convert '" + c[2] + u"' to " + (typeName != nullptr ? typeName : u"");
            Say(text.c_str());
        }
        return;
    }
    if (const char16_t* error = SlotError(property, spec))
    {
        Say(error);
        return;
    }
    PartPointer part = property->GetPartPointer(spec.element, spec.component);
    if (part.pointer != nullptr)
        FromText(part.pointer, part.type, c[2]);
    property->NotifyChanged();
}

// One call is one step of a move towards the value of the property named by c[2], lasting c[3]
// seconds. The first step sets m_Waiting and stores the starting value; later steps blend from
// that start until t reaches 1 and m_Waiting returns to 0. The goal is looked up and read again at
// each step, so a goal that changes on the way is followed.
void CCommandScript::DoPropertyGo(const Command& c)
{
    const float seconds = F32FromText(c[3]);
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    CSpec target = ParseSpec(node, c[1]);
    if (target.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        ++m_ProgramCounter;
        return;
    }
    CName nodePath, propertySpec;
    SplitLinkText(CName(c[2].c_str(), static_cast<int32_t>(c[2].size())), nodePath, propertySpec);
    const CHandle goalNode = FindNodeFrom(nodePath, true, m_Active);
    CNode* goalOwner = Live(goalNode);
    if (goalOwner == nullptr)
    {
        ++m_ProgramCounter;
        return;
    }
    CSpec goal = ParseSpec(goalOwner, std::u16string(propertySpec.text, static_cast<size_t>(propertySpec.length)));
    if (goal.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[2]);
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    float goalValue = 0.0f;
    {
        // A whole goal may be a string, a U32 or an F32, while an indexed part must be an F32.
        // Anything else counts as 0.
        const bool whole = goal.element == kNone && goal.component == kNone;
        PartPointer part = goal.property->GetPartPointer(goal.element, goal.component);
        const bool readable =
            part.pointer != nullptr &&
            (whole ? (part.type == ValueTypeString || part.type == ValueTypeU32 || part.type == ValueTypeF32)
                   : part.type == ValueTypeF32);
        if (!readable || !ConvertValue(&goalValue, ValueTypeF32, part.pointer, part.type))
            goalValue = 0.0f;
    }
    goal.property->NotifyChanged();
    CProperty* property = target.property;
    const uint32_t type = property->GetType();
    if (type == ValueTypeString || type == ValueTypeU32)
    {
        // The start is taken once, on the first step. Reading it each time would blend from the
        // value written by the step before and distort the ramp.
        if (m_Waiting == 0)
        {
            m_Waiting = 1;
            m_Elapsed = 0;
            uint32_t start = 0;
            if (!ConvertValue(&start, ValueTypeU32, property->GetValue(), type))
                start = 0;
            m_StartValue = start;
        }
        // A duration of 0 leaves t at 1, which avoids the division and finishes in one step.
        // Otherwise elapsed microseconds become a fraction of the duration: 500000 over 2 seconds
        // gives 0.25, and from 100 to 200 that writes 125.
        float t = 1.0f;
        if (seconds != 0.0f)
            t = std::min(static_cast<float>(m_Elapsed) / seconds * 0.000001f, 1.0f);
        const float start = static_cast<float>(m_StartValue);
        const float value = (goalValue - start) * t + start;
        // Converting a NaN or an out-of-range float to an integer is undefined in C++, so these
        // are settled first: NaN, infinity and values up to 0 write 0, and finite ones from
        // 4294967295 up write the maximum. The rest is cut down, 125.9 to 125.
        uint32_t written = 0;
        if (std::isfinite(value) && value > 0.0f)
            written = value >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
        ConvertValue(property->GetValuePointer(), type, &written, ValueTypeU32);
        if (t == 1.0f)
            m_Waiting = 0;
    }
    // Time advances by a fixed step per call, after the value was written, so the first step of a
    // timed move writes the start itself.
    m_Elapsed += kRunStepMicroseconds;
}

void CCommandScript::DoToggle(const Command& c)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    CHandle holder;
    CProperty* property = PlainProperty(node, c[1], holder);
    if (property != nullptr && property->GetType() == ValueTypeBool)
    {
        auto* value = static_cast<uint8_t*>(property->GetValue());
        *value = *value != 0 ? 0 : 1;
        property->NotifyChanged();
    }
    else
        Say(u" %ls is not a valid binary property", c[1]);
}

// Reads the slot as a number, adds c[2] and converts the sum back to the slot's own type; asF32
// picks the arithmetic in between. A slot that cannot be read as a number counts as 0.
void CCommandScript::PropertyAdd(const Command& c, bool asF32)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    CSpec spec = ParseSpec(node, c[1]);
    if (spec.property == nullptr)
    {
        Say(asF32 ? u"%ls is not a valid property" : u" %ls is not a valid property", c[1]);
        ++m_ProgramCounter;
        return;
    }
    CProperty* property = spec.property;
    if (const char16_t* error = SlotError(property, spec))
    {
        Say(error);
        return;
    }
    PartPointer part = property->GetPartPointer(spec.element, spec.component);
    if (part.pointer == nullptr)
        return;
    if (asF32)
    {
        float current = 0.0f;
        if (!ConvertValue(&current, ValueTypeF32, part.pointer, part.type))
            current = 0.0f;
        const float sum = current + F32FromText(c[2]);
        ConvertValue(part.pointer, part.type, &sum, ValueTypeF32);
    }
    else
    {
        uint32_t current = 0;
        if (!ConvertValue(&current, ValueTypeU32, part.pointer, part.type))
            current = 0;
        // Unsigned addition wraps: 4294967295 plus 2 gives 1.
        const uint32_t sum = current + U32FromText(c[2]);
        ConvertValue(part.pointer, part.type, &sum, ValueTypeU32);
    }
    property->NotifyChanged();
}

void CCommandScript::DoPropertyAddF32(const Command& c)
{
    PropertyAdd(c, true);
}

void CCommandScript::DoPropertyAddU32(const Command& c)
{
    PropertyAdd(c, false);
}

// Adds the property of the same name on another node to the active node's property c[1]; the
// source keeps its value. Only the node path of c[2] is used, looked up from the root and not from
// the active node.
void CCommandScript::DoAddU32(const Command& c)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    CSpec target = ParseSpec(node, c[1]);
    if (target.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        ++m_ProgramCounter;
        return;
    }
    CName nodePath, propertySpec;
    SplitLinkText(CName(c[2].c_str(), static_cast<int32_t>(c[2].size())), nodePath, propertySpec);
    const CHandle sourceNode = FindNodeFrom(nodePath, true, GetRootNode());
    CNode* source = Live(sourceNode);
    if (source == nullptr)
    {
        Say(u"%ls is not a valid node", std::u16string(nodePath.text, static_cast<size_t>(nodePath.length)));
        ++m_ProgramCounter;
        return;
    }
    const std::u16string name = target.property->GetName();
    CHandle sourceHolder;
    CProperty* sourceProperty = PlainProperty(source, name, sourceHolder);
    if (sourceProperty == nullptr)
    {
        Say(u"%ls is not a valid property", name);
        ++m_ProgramCounter;
        return;
    }
    // Either side that does not convert counts as 0. With 3 in the source and 4 in the target, the
    // target becomes 7; a sum beyond 32 bits wraps round.
    uint32_t a = 0, b = 0;
    if (!ConvertValue(&a, ValueTypeU32, sourceProperty->GetValue(), sourceProperty->GetType()))
        a = 0;
    if (!ConvertValue(&b, ValueTypeU32, target.property->GetValue(), target.property->GetType()))
        b = 0;
    const uint32_t sum = a + b;
    ConvertValue(target.property->GetValuePointer(), target.property->GetType(), &sum, ValueTypeU32);
    target.property->NotifyChanged();
}

// ---- Vectors ------------------------------------------------------------------------------

void SetScriptVectorLimit(uint32_t elements)
{
    // Counted in elements, not bytes: the starting limit of 1048576 elements of four floats is 16
    // MiB. A new limit applies to later VectorSize commands, and vectors already longer keep their
    // length.
    g_VectorLimit = elements;
}

uint32_t GetScriptVectorLimit()
{
    return g_VectorLimit;
}

void CCommandScript::DoVectorSize(const Command& c)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    CHandle holder;
    CProperty* property = PlainProperty(node, c[1], holder);
    if (property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        ++m_ProgramCounter;
        return;
    }
    const uint32_t type = property->GetType();
    // This test relies on the order of the type codes: those from ValueTypeStream up pass as
    // vectors. The switch below still names each kind it can resize, and a passing type without a
    // case is left unchanged.
    if (type < ValueTypeStream)
    {
        const std::u16string text = c[1] + u" is not a vector type property, thus it cannot be resized";
        Say(text.c_str());
        return;
    }
    if (c.size() == 2)
    {
        property->Pull();
        PrintLog(kLogInfo, u"%u", property->GetElementCount());
        return;
    }
    uint32_t count = U32FromText(c[2]);
    // The warning is written before the cap so that it shows the count asked for. The command
    // still goes on, with the limit as its count.
    if (count > g_VectorLimit)
    {
        PrintLog(kLogWarning, u"VectorSize %ls %u passes the limit of %u elements: it is capped there", c[1].c_str(),
                 count, g_VectorLimit);
        count = g_VectorLimit;
    }
    property->Pull();
    // Elements still pending are loaded before the resize so that the new count covers them as
    // well. For a property that is no CPropertyList the cast gives null and this is skipped.
    if (auto* list = dynamic_cast<CPropertyList*>(property))
        list->LoadPendingElements();
    switch (type)
    {
    case ValueTypeReferenceVector:
        static_cast<CPropertyReferenceVector*>(property)->GetLinks().resize(count);
        break;
    case ValueTypeU32Vector:
        ResizeVector<CPropertyU32Vector>(property, count);
        break;
    case ValueTypeF32Vector:
        ResizeVector<CPropertyF32Vector>(property, count);
        break;
    case ValueTypeF32X2Vector:
        ResizeVector<CPropertyF32X2Vector>(property, count);
        break;
    case ValueTypeF32X3Vector:
        ResizeVector<CPropertyF32X3Vector>(property, count);
        break;
    case ValueTypeF32X4Vector:
        ResizeVector<CPropertyF32X4Vector>(property, count);
        break;
    default:
        break;
    }
}

// Shared by both push commands. A missing property, or one that is no vector, ends the command
// without a message, unlike DoVectorSize; only a failed conversion is reported.
void CCommandScript::VectorPush(const Command& c, bool front)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    CHandle holder;
    CProperty* property = PlainProperty(node, c[1], holder);
    if (property == nullptr || property->GetType() < ValueTypeStream)
        return;
    property->Pull();
    if (auto* list = dynamic_cast<CPropertyList*>(property))
        list->LoadPendingElements();
    const uint32_t type = property->GetType();
    bool converted = true;
    switch (type)
    {
    case ValueTypeReferenceVector:
    {
        CPropertyLink link;
        converted = FromText(&link, ValueTypeReference, c[2]);
        // The front insertion keeps the link as the conversion left it, even when it failed.
        auto& links = static_cast<CPropertyReferenceVector*>(property)->GetLinks();
        if (front)
            links.insert(links.begin(), link);
        else if (converted)
            links.push_back(link);
        break;
    }
    case ValueTypeU32Vector:
        converted = PushVector<CPropertyU32Vector>(property, c[2], front, ValueTypeU32);
        break;
    case ValueTypeF32Vector:
        converted = PushVector<CPropertyF32Vector>(property, c[2], front, ValueTypeF32);
        break;
    case ValueTypeF32X2Vector:
        converted = PushVector<CPropertyF32X2Vector>(property, c[2], front, ValueTypeF32X2);
        break;
    case ValueTypeF32X3Vector:
        converted = PushVector<CPropertyF32X3Vector>(property, c[2], front, ValueTypeF32X3);
        break;
    case ValueTypeF32X4Vector:
        converted = PushVector<CPropertyF32X4Vector>(property, c[2], front, ValueTypeF32X4);
        break;
    default:
        return;
    }
    if (!converted)
    {
        const char16_t* typeName = GetValueTypeName(type);
        const std::u16string text = u"Cannot convert '" + c[2] + u"' to " + (typeName != nullptr ? typeName : u"");
        PrintLog(kLogInfo, front && type == ValueTypeF32X2Vector ? u" %ls" : u"%ls", text.c_str());
    }
}

void CCommandScript::DoVectorPushEnd(const Command& c)
{
    VectorPush(c, false);
}

void CCommandScript::DoVectorPushBegin(const Command& c)
{
    VectorPush(c, true);
}
