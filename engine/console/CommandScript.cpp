#include "engine/console/CommandScript.h"

#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/Random.h"
#include "engine/core/ValueType.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kNone = PropertyIndexNone;
// Time given to Wait and PropertyGo per run: the callers never pass a real time, so a positive
// duration keeps a script waiting and a zero one ends at once.
constexpr uint64_t kRunStepMicroseconds = 0;

/// A size typed into a script asks for that many elements at once: 4294967295 of four floats
/// is 64 GiB.
uint32_t g_VectorLimit = 1u << 20;

void Say(const char16_t* text)
{
    PrintLog(kLogInfo, u"%ls", text);
}

void Say(const char16_t* format, const std::u16string& argument)
{
    PrintLog(kLogInfo, format, argument.c_str());
}

bool FromText(void* target, uint32_t type, const std::u16string& text)
{
    return ConvertValue(target, type, &text, ValueTypeString);
}

float F32FromText(const std::u16string& text)
{
    float value = 0.0f;
    if (!FromText(&value, ValueTypeF32, text))
        value = 0.0f;
    return value;
}

uint32_t U32FromText(const std::u16string& text)
{
    uint32_t value = 0;
    if (!FromText(&value, ValueTypeU32, text))
        value = 0;
    return value;
}

CNode* Live(const CHandle& handle)
{
    return handle.As<CNode>();
}

/// A property spec split into the property, element and component it names.
struct CSpec
{
    CProperty* property = nullptr;
    CHandle holder;
    uint32_t element = kNone;
    uint32_t component = kNone;
};

/// Splits Name[element].component and looks the name up on the node.
CSpec ParseSpec(CNode* node, const std::u16string& token)
{
    CSpec spec;
    CName name, elementText, componentText;
    if (!SplitPropertySpec(CName(token.c_str(), static_cast<int32_t>(token.size())), name, elementText,
                           componentText))
        return spec;
    if (elementText.length > 0 && elementText.text[0] >= u'0' && elementText.text[0] <= u'9')
    {
        uint64_t value = 0;
        for (int32_t i = 0; i < elementText.length && elementText.text[i] >= u'0' && elementText.text[i] <= u'9'; ++i)
            value = std::min<uint64_t>(value * 10 + (elementText.text[i] - u'0'), 0xFFFFFFFEu);
        spec.element = static_cast<uint32_t>(value);
    }
    if (componentText.length > 0)
    {
        const int32_t component = ParseComponent(componentText);
        if (component >= 0)
            spec.component = static_cast<uint32_t>(component);
    }
    if (node != nullptr)
    {
        // The name view points into the token, and the lookup keeps nothing of it.
        spec.holder = node->FindProperty(name);
        spec.property = spec.holder.As<CProperty>();
    }
    return spec;
}

CProperty* PlainProperty(CNode* node, const std::u16string& name, CHandle& holder)
{
    holder = node->GetProperty(name.c_str());
    return holder.As<CProperty>();
}

/// The slot's bounds as the Property command reports them: 0 in range, else the message.
const char16_t* SlotError(CProperty* property, const CSpec& spec)
{
    property->Pull();
    if (spec.element != kNone && spec.element >= property->GetElementCount())
        return u"Array out of bounds";
    if (spec.component != kNone && spec.component >= property->GetComponentCount())
        return u"Element out of bounds";
    return nullptr;
}

/// A comparison side: an F32 number, a Bool, or nothing.
struct CSide
{
    enum { None, Number, Truth } kind = None;
    float number = 0.0f;
    bool truth = false;
};

CSide ReadSide(CProperty* property, const CSpec& spec)
{
    CSide side;
    const bool whole = spec.element == kNone && spec.component == kNone;
    PartPointer part = property->GetPartPointer(spec.element, spec.component);
    if (part.pointer == nullptr)
        return side;
    if (whole && part.type == ValueTypeBool)
    {
        side.kind = CSide::Truth;
        side.truth = *static_cast<const uint8_t*>(part.pointer) != 0;
    }
    else if (part.type == ValueTypeF32 || (whole && part.type == ValueTypeString))
    {
        float value = 0.0f;
        if (ConvertValue(&value, ValueTypeF32, part.pointer, part.type))
        {
            side.kind = CSide::Number;
            side.number = value;
        }
    }
    return side;
}

bool IsOperator(const std::u16string& op)
{
    return op == u">" || op == u"<" || op == u"==";
}

/// Numbers: ">" strictly greater; "<" and "==" also hold when either side is not a number.
bool CompareNumbers(float x, const std::u16string& op, float y)
{
    const bool nan = std::isnan(x) || std::isnan(y);
    if (op == u">")
        return x > y;
    if (op == u"<")
        return x < y || nan;
    return x == y || nan;
}

template <class TVector>
bool ResizeVector(CProperty* property, uint32_t count)
{
    static_cast<TVector*>(property)->GetStored().resize(count);
    return true;
}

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

void AppendTypedPayload(CPostedEvent& event, const std::u16string& token)
{
    const size_t n = token.size();
    if (n >= 1 && token.front() == u'"' && token.back() == u'"')
    {
        if (n >= 2)
        {
            const std::u16string inner = token.substr(1, n - 2);
            event.WriteString(inner.c_str());
        }
        else
            event.WriteString(nullptr);
        return;
    }
    if (n >= 2 && token.front() == u'(' && token.back() == u')')
    {
        const std::u16string inner = token.substr(1, n - 2);
        std::vector<std::u16string> parts;
        size_t start = 0;
        for (size_t i = 0; i <= inner.size(); ++i)
            if (i == inner.size() || inner[i] == u',')
            {
                parts.push_back(inner.substr(start, i - start));
                start = i + 1;
            }
        const size_t k = parts.size();
        if (inner.find(u'.') != std::u16string::npos)
        {
            if (k >= 2 && k <= 4)
                for (const std::u16string& part : parts)
                {
                    const float value = F32FromText(part);
                    event.WriteBytes(&value, sizeof value);
                }
        }
        else if (inner.find(u'+') != std::u16string::npos || inner.find(u'-') != std::u16string::npos)
        {
            if (k == 2)
                for (const std::u16string& part : parts)
                {
                    int32_t value = 0;
                    if (!FromText(&value, ValueTypeS32, part))
                        value = 0;
                    event.WriteBytes(&value, sizeof value);
                }
        }
        else if (k >= 2 && k <= 4)
            for (const std::u16string& part : parts)
                event.WriteU32(U32FromText(part));
        return;
    }
    if (token == u"true")
    {
        event.WriteU8(1);
        return;
    }
    if (token == u"false")
    {
        event.WriteU8(0);
        return;
    }
    if (token.find(u'.') != std::u16string::npos)
    {
        const float value = F32FromText(token);
        event.WriteBytes(&value, sizeof value);
        return;
    }
    if (n >= 1 && (token.front() == u'+' || token.front() == u'-'))
    {
        int32_t value = 0;
        if (!FromText(&value, ValueTypeS32, token))
            value = 0;
        event.WriteBytes(&value, sizeof value);
        return;
    }
    event.WriteU32(U32FromText(token));
}
} // namespace

std::vector<std::u16string> SplitTokens(const std::u16string& line)
{
    std::vector<std::u16string> tokens;
    SplitTokensInto(line, tokens);
    return tokens;
}

void SplitTokensInto(std::u16string_view line, std::vector<std::u16string>& tokens)
{
    size_t count = 0;
    size_t start = 0;
    for (;;)
    {
        const size_t end = std::min(line.find(u' ', start), line.size());
        // Assigned into the strings already there, which keep their storage.
        if (count == tokens.size())
            tokens.emplace_back();
        tokens[count++].assign(line.substr(start, end - start));
        if (end == line.size())
            break;
        start = end + 1;
    }
    tokens.resize(count);
}

// ---- The frame: parsing, running, event waits ---------------------------------------------

// Each command's names, the token counts it takes (the name included; kAnyCount: no upper
// bound), the usage text a wrong count prints and whether that count also moves the counter one
// step besides the row's rule, then the handler and the counter rule. The rows are in dispatch
// order.
const CCommandScript::CHandlerRow CCommandScript::kHandlers[25] = {
    {u"Node", u"cn", 2, 2, u"Use Node <Path>", false, &CCommandScript::DoNode, ECounter::Next},
    {u"NodeScript", nullptr, 2, 2, u"Use NodeScript <Path>", false, &CCommandScript::DoNodeScript,
     ECounter::NextUnlessWait},
    {u"Property", nullptr, 3, 3, u"Use Set <Property> <Value>", false, &CCommandScript::DoProperty, ECounter::Next},
    {u"PropertyGo", nullptr, 4, 4, u"Use PropertyGo Property Value0 Seconds", true, &CCommandScript::DoPropertyGo,
     ECounter::NextUnlessWait},
    {u"Wait", nullptr, 2, kAnyCount, u"Use Wait <Seconds>", true, &CCommandScript::DoWait, ECounter::NextUnlessWait},
    {u"SendEvent", nullptr, 2, kAnyCount, u"Use SendEvent <Message>", false, &CCommandScript::DoSendEvent,
     ECounter::Next},
    {u"SendEventTrigger", nullptr, 2, kAnyCount, u"Use Send <Message>", false, &CCommandScript::DoSendEventTrigger,
     ECounter::Next},
    {u"SendEventTarget", nullptr, 2, kAnyCount, u"Use Send <Message>", false, &CCommandScript::DoSendEventTarget,
     ECounter::Next},
    {u"Toggle", nullptr, 2, 2, u"Use Toggle <Property>", false, &CCommandScript::DoToggle, ECounter::Next},
    {u"WaitEvent", nullptr, 1, kAnyCount, nullptr, false, &CCommandScript::DoWaitEvent, ECounter::NextUnlessWait},
    {u"WaitEventTarget", nullptr, 1, kAnyCount, nullptr, false, &CCommandScript::DoWaitEventTarget,
     ECounter::NextTarget},
    {u"WaitEventTrigger", nullptr, 1, kAnyCount, nullptr, false, &CCommandScript::DoWaitEventTrigger,
     ECounter::NextTrigger},
    {u"Goto", nullptr, 2, 2, u"Use Goto <Command number>", true, &CCommandScript::DoGoto, ECounter::Set},
    {u"GotoRandom", nullptr, 3, kAnyCount, u"Use GotoRandom <Command number0> <Command number1> ... <Command numberN> ",
     true, &CCommandScript::DoGotoRandom, ECounter::Set},
    {u"WaitCondition", nullptr, 4, 4, u"Use WaitCondition <Property> <Operator> <Value>", false,
     &CCommandScript::DoWaitCondition, ECounter::NextUnlessWait},
    {u"Create", nullptr, 3, 3, u" Use Create <Path> <Type>", false, &CCommandScript::DoCreate, ECounter::Next},
    {u"Destroy", nullptr, 2, 2, u"Use Destroy <Path>", false, &CCommandScript::DoDestroy, ECounter::Next},
    {u"VectorSize", nullptr, 2, 3, u" Use VectorSize <Property> <Value>", false, &CCommandScript::DoVectorSize,
     ECounter::Next},
    {u"VectorPushEnd", nullptr, 3, 3, u"Use VectorPushEnd <Property> <Value>", false,
     &CCommandScript::DoVectorPushEnd, ECounter::Next},
    {u"VectorPushBegin", nullptr, 3, 3, u"Use VectorPushBegin <Property> <Value>", false,
     &CCommandScript::DoVectorPushBegin, ECounter::Next},
    {u"PropertyAddF32", nullptr, 3, 3, u"Use PropertyAdd <Property> <Value>", false,
     &CCommandScript::DoPropertyAddF32, ECounter::Next},
    {u"PropertyAddU32", nullptr, 3, 3, u"Use PropertyAdd <Property> <Value>", false,
     &CCommandScript::DoPropertyAddU32, ECounter::Next},
    {u"AddU32", nullptr, 3, 3, u"Use PropertyAdd <PropertyTarget> <PropertySource>", false, &CCommandScript::DoAddU32,
     ECounter::Next},
    {u"Log", nullptr, 2, 2, u"Use Log String", false, &CCommandScript::DoLog, ECounter::Next},
    {u"GotoIf", nullptr, 5, 5, u"Use GotoIf <Property> <Operator> <Path.Property>", true, &CCommandScript::DoGotoIf,
     ECounter::Set},
};

CCommandScript::~CCommandScript()
{
    if (!m_AwaitedEvent.empty() && m_Registered)
        UnregisterEventHandler(m_AwaitedEvent.c_str(), &CCommandScript::OnAwaitedEvent, this, nullptr, nullptr);
}

void CCommandScript::Parse(const std::vector<std::u16string>& lines)
{
    RetireCommandsWhileRunning();
    size_t count = 0;
    for (const std::u16string& line : lines)
        count += ParseInto(line, count) ? 1 : 0;
    FinishParse(count);
}

void CCommandScript::ParseLine(const std::u16string& line)
{
    RetireCommandsWhileRunning();
    FinishParse(ParseInto(line, 0) ? 1 : 0);
}

void CCommandScript::RetireCommandsWhileRunning()
{
    // A command may parse a new text into this script through the node it touches, and its
    // handler still reads its tokens afterwards: while a run is in progress the commands move
    // aside whole (their storage, and so the tokens, stay where they are) until the run ends.
    if (m_RunDepth == 0)
        return;
    m_Retired.push_back(std::move(m_Commands));
    m_Commands = std::vector<Command>();
}

bool CCommandScript::ParseInto(const std::u16string& line, size_t index)
{
    // The console parses a line for every command typed or sent: the commands' token strings
    // keep their storage from one parse to the next, and a line of kept characters only (most
    // are) is split as it stands.
    const auto dropped = [](char16_t c) { return !((c >= 32 && c <= 126) || c == 10); };
    const auto firstDropped = std::find_if(line.begin(), line.end(), dropped);
    std::u16string_view kept(line);
    if (firstDropped != line.end())
    {
        m_ParseBuffer.assign(line.begin(), firstDropped);
        std::copy_if(firstDropped, line.end(), std::back_inserter(m_ParseBuffer),
                     [&](char16_t c) { return !dropped(c); });
        kept = m_ParseBuffer;
    }
    if (kept.empty())
        return false;
    if (kept.size() >= 2 && kept[0] == u'/' && kept[1] == u'/')
        return false;
    const size_t semicolon = kept.rfind(u';');
    if (semicolon != std::u16string_view::npos)
        kept = kept.substr(0, semicolon);
    if (index == m_Commands.size())
        m_Commands.emplace_back();
    SplitTokensInto(kept, m_Commands[index]);
    return true;
}

void CCommandScript::FinishParse(size_t count)
{
    m_Commands.resize(count);
    // A long script replaced by a short one gives its room back.
    if (m_Commands.capacity() > 2 * count + 16)
        m_Commands.shrink_to_fit();
    m_ProgramCounter = 0;
}

bool CCommandScript::Run()
{
    // The commands retired by parses during the run live until the outermost run ends.
    struct CRunScope
    {
        explicit CRunScope(CCommandScript& script) : m_Script(script) { ++m_Script.m_RunDepth; }
        ~CRunScope()
        {
            if (--m_Script.m_RunDepth == 0)
                m_Script.m_Retired.clear();
        }
        CCommandScript& m_Script;
    } scope(*this);
    return RunCommands();
}

bool CCommandScript::RunCommands()
{
    for (uint32_t executed = 0;; ++executed)
    {
        if (m_Commands.empty() || m_ProgramCounter >= m_Commands.size())
            return false;
        if (executed == m_CommandLimit)
        {
            PrintLog(kLogWarning, u"Script stopped after %u commands in one run", m_CommandLimit);
            return false;
        }
        // Stays valid whatever the handler parses into this script (RetireCommandsWhileRunning).
        const Command& command = m_Commands[m_ProgramCounter];
        const CHandlerRow* accepted = nullptr;
        for (const CHandlerRow& row : kHandlers)
            if (command[0] == row.name || (row.alias != nullptr && command[0] == row.alias))
            {
                accepted = &row;
                break;
            }
        if (accepted != nullptr)
        {
            if (command.size() < accepted->minTokens || command.size() > accepted->maxTokens)
            {
                Say(accepted->usage);
                if (accepted->usageSkips)
                    ++m_ProgramCounter;
            }
            else
                (this->*accepted->handler)(command);
        }
        if (accepted == nullptr)
        {
            PrintLog(kLogInfo, u"%ls is not a valid command", command.empty() ? u"" : command[0].c_str());
            ++m_ProgramCounter;
            return false;
        }
        switch (accepted->counter)
        {
        case ECounter::Next:
            ++m_ProgramCounter;
            break;
        case ECounter::NextUnlessWait:
            if (m_Waiting == 0)
                ++m_ProgramCounter;
            break;
        case ECounter::NextTarget:
            if (m_Waiting == 0)
                ++m_ProgramCounter;
            m_TargetFilter.Release();
            break;
        case ECounter::NextTrigger:
            if (m_Waiting == 0)
                ++m_ProgramCounter;
            m_TriggerFilter.Release();
            break;
        case ECounter::Set:
            break;
        }
        if (m_Waiting != 0)
            return true;
    }
}

bool CCommandScript::OnAwaitedEvent(CEventPayload* event, void* userData)
{
    auto* script = static_cast<CCommandScript*>(userData);
    if (script == nullptr || script->m_Accepting == 0)
        return false;
    if (event != nullptr)
    {
        if (script->m_RegisteredTarget != nullptr && event->GetTarget() != nullptr &&
            event->GetTarget() != script->m_RegisteredTarget)
            return false;
        if (script->m_RegisteredTrigger != nullptr && event->GetSource() != script->m_RegisteredTrigger)
            return false;
    }
    script->m_EventPending = 0;
    return true;
}

void CCommandScript::RegisterAwait(const std::u16string& name, const CObject* target, const CObject* trigger)
{
    // One record per wait: registering again on every run would leave records behind that
    // outlive the script.
    if (m_Registered)
        return;
    m_RegisteredTarget = target;
    m_RegisteredTrigger = trigger;
    m_Registered = RegisterEventHandler(name.c_str(), &CCommandScript::OnAwaitedEvent, this, nullptr, nullptr);
}

void CCommandScript::EndEventWait()
{
    m_Waiting = 0;
    if (m_Registered)
        UnregisterEventHandler(m_AwaitedEvent.c_str(), &CCommandScript::OnAwaitedEvent, this, nullptr, nullptr);
    m_Registered = false;
    m_RegisteredTarget = nullptr;
    m_RegisteredTrigger = nullptr;
    m_AwaitedEvent.clear();
}

bool CCommandScript::IsSpared(CNode* node) const
{
    if (CNode* owner = Live(m_Owner); owner != nullptr && owner->IsUnder(node->GetHandle()))
        return true;
    if (CNode* other = Live(m_Protected); other != nullptr && other->IsUnder(node->GetHandle()))
        return true;
    return false;
}

// ---- Active node --------------------------------------------------------------------------

void CCommandScript::DoNode(const Command& c)
{
    const CHandle base = Live(m_Active) != nullptr ? m_Active : GetRootNode();
    const CHandle& found = FindNodeFrom(CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), true, base);
    if (found.IsAlive())
    {
        m_Active = found;
        QueueEvent(new CPostedEvent(u"Script:NodeChange"));
    }
    else
        Say(u"Node '%ls' is not valid", c[1]);
}

void CCommandScript::DoNodeScript(const Command& c)
{
    if (m_Owner.IsAlive())
    {
        const CHandle& found = FindNodeFrom(CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), true, m_Owner);
        if (found.IsAlive())
        {
            m_Active = found;
            m_Waiting = 0;
            return;
        }
    }
    m_Waiting = 1;
}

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
    if (spec.element == kNone && spec.component == kNone)
    {
        property->Pull();
        if (FromText(property->GetValuePointer(), property->GetType(), c[2]))
            property->NotifyChanged();
        else
        {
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
        const bool whole = goal.element == kNone && goal.component == kNone;
        PartPointer part = goal.property->GetPartPointer(goal.element, goal.component);
        const bool readable = part.pointer != nullptr &&
                              (whole ? (part.type == ValueTypeString || part.type == ValueTypeU32 ||
                                        part.type == ValueTypeF32)
                                     : part.type == ValueTypeF32);
        if (!readable || !ConvertValue(&goalValue, ValueTypeF32, part.pointer, part.type))
            goalValue = 0.0f;
    }
    goal.property->NotifyChanged();
    CProperty* property = target.property;
    const uint32_t type = property->GetType();
    if (type == ValueTypeString || type == ValueTypeU32)
    {
        if (m_Waiting == 0)
        {
            m_Waiting = 1;
            m_Elapsed = 0;
            uint32_t start = 0;
            if (!ConvertValue(&start, ValueTypeU32, property->GetValue(), type))
                start = 0;
            m_StartValue = start;
        }
        float t = 1.0f;
        if (seconds != 0.0f)
            t = std::min(static_cast<float>(m_Elapsed) / seconds * 0.000001f, 1.0f);
        const float start = static_cast<float>(m_StartValue);
        const float value = (goalValue - start) * t + start;
        uint32_t written = 0;
        if (std::isfinite(value) && value > 0.0f)
            written = value >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
        ConvertValue(property->GetValuePointer(), type, &written, ValueTypeU32);
        if (t == 1.0f)
            m_Waiting = 0;
    }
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
    if (count > g_VectorLimit)
    {
        PrintLog(kLogWarning, u"VectorSize %ls %u passes the limit of %u elements: it is capped there", c[1].c_str(),
                 count, g_VectorLimit);
        count = g_VectorLimit;
    }
    property->Pull();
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

// ---- Nodes --------------------------------------------------------------------------------

void CCommandScript::DoCreate(const Command& c)
{
    const CHandle base = Live(m_Active) != nullptr ? m_Active : GetRootNode();
    CHandle made = CreateNodeAtPath(CName(c[2].c_str(), static_cast<int32_t>(c[2].size())),
                                    CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), base);
    made.Release();
}

void CCommandScript::DoDestroy(const Command& c)
{
    if (Live(m_Active) == nullptr)
        return;
    CHandle found = FindNodeFrom(CName(c[1].c_str(), static_cast<int32_t>(c[1].size())), true, m_Active);
    CNode* node = Live(found);
    if (node == nullptr)
        return;
    // The node that runs this script, and what shows its output, must outlive the run.
    if (IsSpared(node))
    {
        PrintLog(kLogWarning, u"Destroy refused: '%ls' holds the running script", c[1].c_str());
        return;
    }
    DeleteNode(found);
}

void CCommandScript::DoLog(const Command& c)
{
    Say(c[1].c_str());
}

// ---- Events -------------------------------------------------------------------------------

void CCommandScript::DoSendEvent(const Command& c)
{
    auto* event = new CPostedEvent(c[1].c_str());
    for (size_t i = 2; i < c.size(); ++i)
        AppendTypedPayload(*event, c[i]);
    event->SetPosition(0);
    QueueEvent(event);
}

void CCommandScript::SendSigned(const Command& c, bool trigger)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
        return;
    auto* event = new CPostedEvent(c[1].c_str());
    if (trigger)
        event->SetSource(node);
    else
        event->SetTarget(node);
    for (size_t i = 2; i < c.size(); ++i)
        event->WriteString(c[i].c_str());
    event->SetPosition(0);
    QueueEvent(event);
}

void CCommandScript::DoSendEventTrigger(const Command& c)
{
    SendSigned(c, true);
}

void CCommandScript::DoSendEventTarget(const Command& c)
{
    SendSigned(c, false);
}

void CCommandScript::DoWaitEvent(const Command& c)
{
    if (m_Waiting == 0)
    {
        m_Waiting = 1;
        m_EventPending = 1;
        m_AwaitedEvent = c.size() > 1 ? c[1] : std::u16string();
        RegisterAwait(m_AwaitedEvent, nullptr, nullptr);
    }
    if (m_EventPending == 0)
        EndEventWait();
}

void CCommandScript::WaitFiltered(const Command& c, bool target)
{
    CNode* node = Live(m_Active);
    if (node == nullptr)
    {
        m_Waiting = 1;
        return;
    }
    CHandle& member = target ? m_TargetFilter : m_TriggerFilter;
    if (!(member == m_Active))
    {
        if (m_Waiting == 0)
        {
            m_Waiting = 1;
            m_EventPending = 1;
            m_AwaitedEvent = c.size() > 1 ? c[1] : std::u16string();
        }
        RegisterAwait(m_AwaitedEvent, target ? node : nullptr, target ? nullptr : node);
        member = m_Active;
    }
    if (m_Waiting != 0 && m_EventPending == 0)
        EndEventWait();
}

void CCommandScript::DoWaitEventTarget(const Command& c)
{
    WaitFiltered(c, true);
}

void CCommandScript::DoWaitEventTrigger(const Command& c)
{
    WaitFiltered(c, false);
}

// ---- Flow ---------------------------------------------------------------------------------

void CCommandScript::DoWait(const Command& c)
{
    if (m_Waiting == 0)
    {
        m_Waiting = 1;
        m_Elapsed = 0;
    }
    if (m_WaitDuration == 0.0f)
    {
        if (c[1] == u"Random")
        {
            if (c.size() < 4)
            {
                Say(u"Use Wait Random TimeMin TimeMax");
                ++m_ProgramCounter;
                return;
            }
            const double low = F32FromText(c[2]);
            const double high = F32FromText(c[3]);
            const double r = static_cast<double>(NextRandom());
            m_WaitDuration = static_cast<float>(low + (high - low) * r / 65535.0);
        }
        else
            m_WaitDuration = F32FromText(c[1]);
    }
    if (static_cast<float>(m_Elapsed) >= m_WaitDuration * 1000000.0f)
    {
        m_Waiting = 0;
        m_WaitDuration = 0.0f;
    }
    m_Elapsed += kRunStepMicroseconds;
}

void CCommandScript::DoGoto(const Command& c)
{
    const uint32_t n = U32FromText(c[1]);
    if (n > m_Commands.size())
    {
        Say(u"Invalid command");
        ++m_ProgramCounter;
        return;
    }
    m_ProgramCounter = n;
}

void CCommandScript::DoGotoRandom(const Command& c)
{
    const size_t k = c.size() - 1;
    const double r = static_cast<double>(NextRandom());
    size_t index = static_cast<size_t>(static_cast<float>(r * static_cast<double>(k) / 65535.0));
    if (index >= k)
        index = k - 1;
    const uint32_t n = U32FromText(c[1 + index]);
    if (n > m_Commands.size())
    {
        Say(u"Invalid command");
        ++m_ProgramCounter;
        return;
    }
    m_ProgramCounter = n;
}

void CCommandScript::DoWaitCondition(const Command& c)
{
    if (m_Waiting == 0)
    {
        m_Waiting = 1;
        m_Elapsed = 0;
    }
    if (!IsOperator(c[2]))
    {
        Say(u"Invalid operator ");
        return;
    }
    CNode* node = Live(m_Active);
    if (node == nullptr)
    {
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    CSpec spec = ParseSpec(node, c[1]);
    if (spec.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        m_Waiting = 0;
        return;
    }
    const CSide side = ReadSide(spec.property, spec);
    bool holds = false;
    if (side.kind == CSide::Number)
        holds = CompareNumbers(side.number, c[2], F32FromText(c[3]));
    else if (side.kind == CSide::Truth)
    {
        if (c[2] == u"==")
        {
            uint8_t wanted = 0;
            if (!FromText(&wanted, ValueTypeBool, c[3]))
                wanted = 0;
            holds = side.truth == (wanted != 0);
        }
        else
            holds = true;
    }
    if (holds)
        m_Waiting = 0;
}

void CCommandScript::DoGotoIf(const Command& c)
{
    if (!IsOperator(c[2]))
    {
        Say(u"Invalid operator ");
        ++m_ProgramCounter;
        return;
    }
    CNode* node = Live(m_Active);
    if (node == nullptr)
    {
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    CSpec left = ParseSpec(node, c[1]);
    if (left.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[1]);
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    const CSide x = ReadSide(left.property, left);
    if (left.element != kNone || left.component != kNone)
        left.property->NotifyChanged();
    CName nodePath, propertySpec;
    SplitLinkText(CName(c[3].c_str(), static_cast<int32_t>(c[3].size())), nodePath, propertySpec);
    const CHandle rightNode = FindNodeFrom(nodePath, true, m_Active);
    CNode* rightOwner = Live(rightNode);
    if (rightOwner == nullptr)
    {
        ++m_ProgramCounter;
        return;
    }
    CSpec right = ParseSpec(rightOwner, std::u16string(propertySpec.text, static_cast<size_t>(propertySpec.length)));
    if (right.property == nullptr)
    {
        Say(u"%ls is not a valid property", c[3]);
        m_Waiting = 0;
        ++m_ProgramCounter;
        return;
    }
    const CSide y = ReadSide(right.property, right);
    bool holds = false;
    if (x.kind == CSide::Number && y.kind == CSide::Number)
        holds = CompareNumbers(x.number, c[2], y.number);
    else if (x.kind == CSide::Truth && y.kind == CSide::Truth)
        holds = c[2] == u"==" && x.truth == y.truth;
    if (!holds)
    {
        ++m_ProgramCounter;
        return;
    }
    const uint32_t n = U32FromText(c[4]);
    if (n > m_Commands.size())
    {
        Say(u"Invalid command");
        ++m_ProgramCounter;
        return;
    }
    m_ProgramCounter = n;
}

// ---- The script-holder node ---------------------------------------------------------------

CCommandScriptNode::CCommandScriptNode(const char16_t* name) : CNode(name), m_Text(u"Text", u"", kSavedFlags)
{
    AddProperty(&m_Text);
    m_Script.SetOwner(GetHandle());
    m_Script.SetAccepting(true);
}

CCommandScriptNode::~CCommandScriptNode()
{
    RemovePropertiesDownTo(&m_Text);
}

void CCommandScriptNode::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Text)
    {
        CNode::OnPropertyChanged(property);
        return;
    }
    const std::u16string& text = m_Text.Get();
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == u'\n')
        {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    m_Script.Parse(lines);
}

CNode* CreateCommandScriptNode(const char16_t* name)
{
    return new CCommandScriptNode(name);
}
