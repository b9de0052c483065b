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

#include <algorithm>
#include <cmath>
#include <iterator>

#include <algorithm>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
} // namespace

namespace ScriptArgs
{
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

CSpec ParseSpec(CNode* node, const std::u16string& token)
{
    CSpec spec;
    CName name, elementText, componentText;
    if (!SplitPropertySpec(CName(token.c_str(), static_cast<int32_t>(token.size())), name, elementText, componentText))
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
        // The name view points into the token, and the lookup keeps nothing of it. The pointer is
        // taken through the node's own handle: a copy kept in the parsed line guarded nothing the pointer
        // does not already rely on, and cost every line two atomic count changes.
        spec.property = node->FindProperty(name).As<CProperty>();
    }
    return spec;
}
} // namespace ScriptArgs

using namespace ScriptArgs;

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
    {u"VectorPushEnd", nullptr, 3, 3, u"Use VectorPushEnd <Property> <Value>", false, &CCommandScript::DoVectorPushEnd,
     ECounter::Next},
    {u"VectorPushBegin", nullptr, 3, 3, u"Use VectorPushBegin <Property> <Value>", false,
     &CCommandScript::DoVectorPushBegin, ECounter::Next},
    {u"PropertyAddF32", nullptr, 3, 3, u"Use PropertyAdd <Property> <Value>", false, &CCommandScript::DoPropertyAddF32,
     ECounter::Next},
    {u"PropertyAddU32", nullptr, 3, 3, u"Use PropertyAdd <Property> <Value>", false, &CCommandScript::DoPropertyAddU32,
     ECounter::Next},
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
        // The first letters settle most rows before the names are measured and compared whole.
        const std::u16string_view name = command[0];
        const auto named = [&name](const char16_t* text) { return !name.empty() && name[0] == text[0] && name == text; };
        const CHandlerRow* accepted = nullptr;
        for (const CHandlerRow& row : kHandlers)
            if (named(row.name) || (row.alias != nullptr && named(row.alias)))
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
