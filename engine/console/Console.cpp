/*
 * Runs a text console as a node: key events edit an input line, Return passes it to ExecuteLine,
 * and output is shown through the Text property of another node. Output takes two paths, since
 * AddEntry draws at once while log lines wait for one posted flush event. ExecuteLine answers a
 * few commands itself and hands the rest to m_Script, whose active node also forms the prompt. The
 * output text lies in one string, with m_Starts as a ring of positions that also count text
 * already cut, so m_TextBase must grow by whatever leaves the front.
 */
#include "engine/console/Console.h"

#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/ValueType.h"
#include "engine/core/Window.h"
#include "engine/render/Window.h"

#include <cstdio>
#include <string_view>
#include <typeinfo>

namespace
{
constexpr uint32_t kKeyBackspace = 8;
constexpr uint32_t kKeyTab = 9;
constexpr uint32_t kKeyReturn = 13;
constexpr uint32_t kKeyDelete = 127;
constexpr uint32_t kKeyUp = 273;
constexpr uint32_t kKeyDown = 274;
constexpr uint32_t kKeyRight = 275;
constexpr uint32_t kKeyLeft = 276;
constexpr uint32_t kKeyHome = 278;
constexpr uint32_t kKeyEnd = 279;
constexpr uint32_t kKeyPageUp = 280;
constexpr uint32_t kKeyPageDown = 281;
constexpr uint32_t kKeyF1 = 282;
constexpr uint32_t kKeyF11 = 292;

const char16_t kOutputPath[] = u"/System/ConsoleFile/Log";
const char16_t kPromptPath[] = u"/System/ConsoleFile/Command";
// Entries that arrive while events are delivered are drawn once, after the others of the frame.
const char16_t kFlushEvent[] = u"Console:Print";

CNode* FindAbsolute(const char16_t* path)
{
    return FindNodeFrom(CName(path), true, GetRootNode()).As<CNode>();
}

std::u16string TypeNameOf(CNode* node)
{
    CNodeType* type = node != nullptr ? node->GetNodeType() : nullptr;
    if (type == nullptr)
        return u"Unknown Type";
    return type->GetName().ToString();
}

// Null covers a missing node, a missing property and a type mismatch, so the result of
// FindAbsolute can be passed straight in. The type check is what makes the casts of the value
// pointer to a string valid in Print and ShowPrompt.
CProperty* FindTyped(CNode* node, const char16_t* name, uint32_t type)
{
    if (node == nullptr)
        return nullptr;
    CProperty* property = node->GetProperty(name).As<CProperty>();
    return property != nullptr && property->GetType() == type ? property : nullptr;
}

/// The slot's text, cut to limit characters followed by "..."; "-" when it does not convert.
std::u16string ValueText(const void* value, uint32_t type, size_t limit)
{
    std::u16string text;
    if (value == nullptr || !ConvertValue(&text, ValueTypeString, value, type))
        return u"-";
    // The dots come on top of the limit: with 20, a text of 25 characters shows as 23, and one of
    // 20 stays whole.
    if (text.size() > limit)
        text = text.substr(0, limit) + u"...";
    return text;
}

CConsole* LiveConsole(void* userData)
{
    // The records are removed before the console goes; a null user data is a foreign record.
    return static_cast<CConsole*>(userData);
}

bool OnConsoleControl(CEventPayload* event, void* userData)
{
    CConsole* console = LiveConsole(userData);
    // Read from the bytes, never cast: a peer's or a stray poster's payload is not a record class.
    CControlRecord record;
    if (console == nullptr || !record.Read(event))
        return false;
    return console->OnKey(record);
}

bool OnConsoleLog(CEventPayload* event, void* userData)
{
    CConsole* console = LiveConsole(userData);
    if (console == nullptr || event == nullptr)
        return false;
    // The log's own events hold their line and level as fields: read there, without the readers.
    if (typeid(*event) == typeid(CTextEvent))
    {
        // The test above is for the exact class, so this cast holds; a payload of any other class,
        // even a derived one, goes through the readers below.
        const auto* text = static_cast<const CTextEvent*>(event);
        console->OnLogLine(text->GetText(), static_cast<int32_t>(text->GetValue()));
        return false;
    }
    event->SetPosition(0);
    // The line is viewed where the event holds it: the console copies it once, into its entries.
    std::u16string_view line;
    // Declared out here because line may view it: it has to live until OnLogLine has copied the
    // text.
    std::u16string copy;
    if (!event->ReadStringView(line))
    {
        if (!event->ReadString(copy))
            return false;
        line = copy;
    }
    uint32_t level = 0;
    if (!event->ReadU32(level))
        return false;
    console->OnLogLine(line, static_cast<int32_t>(level));
    return false;
}

bool OnConsoleNodeChange(CEventPayload*, void* userData)
{
    CConsole* console = LiveConsole(userData);
    if (console == nullptr)
        return false;
    console->ShowPrompt();
    return true;
}

bool OnConsoleClipboard(CEventPayload* event, void* userData)
{
    CConsole* console = LiveConsole(userData);
    if (console == nullptr || event == nullptr)
        return false;
    event->SetPosition(0);
    std::u16string text;
    if (!event->ReadString(text))
        return false;
    console->OnClipboard(text);
    return true;
}

bool OnConsoleFlush(CEventPayload*, void* userData)
{
    CConsole* console = LiveConsole(userData);
    if (console == nullptr)
        return false;
    console->FlushOutput();
    return true;
}
} // namespace

CConsole::CConsole(const char16_t* name) : CNode(name)
{
    m_Script.SetOwner(GetHandle());
    m_Script.SetAccepting(true);
    RegisterEventHandler(u"Control", OnConsoleControl, this, nullptr, nullptr);
    RegisterEventHandler(u"Log", OnConsoleLog, this, nullptr, nullptr);
    RegisterEventHandler(u"Script:NodeChange", OnConsoleNodeChange, this, nullptr, nullptr);
    RegisterEventHandler(u"Clipboard", OnConsoleClipboard, this, nullptr, nullptr);
    RegisterEventHandler(kFlushEvent, OnConsoleFlush, this, nullptr, this);
}

CConsole::~CConsole()
{
    // The arguments repeat those of the constructor, this included, so that each call names the
    // record made there. A record left behind would call its handler with a pointer to a destroyed
    // console.
    UnregisterEventHandler(u"Control", OnConsoleControl, this, nullptr, nullptr);
    UnregisterEventHandler(u"Log", OnConsoleLog, this, nullptr, nullptr);
    UnregisterEventHandler(u"Script:NodeChange", OnConsoleNodeChange, this, nullptr, nullptr);
    UnregisterEventHandler(u"Clipboard", OnConsoleClipboard, this, nullptr, nullptr);
    UnregisterEventHandler(kFlushEvent, OnConsoleFlush, this, nullptr, this);
    CancelEvents(this);
}

void CConsole::OnPropertyChanged(CProperty* property)
{
    // Tested before the base class handles the change, so its work cannot affect the answer.
    // Drawing from here keeps the prompt and output current whichever caller enabled the console.
    const bool opening = property == &m_StateProperty && m_StateProperty.GetIndex() == kStateEnabled;
    CNode::OnPropertyChanged(property);
    if (opening)
    {
        ShowPrompt();
        Print();
    }
}

// ---- Output -------------------------------------------------------------------------------

void CConsole::Append(std::u16string_view text)
{
    if (text.empty())
        return;
    // A full ring gives up its oldest entry by moving m_FirstStart on; the text stays behind as
    // dead characters at the front of m_Text. They are erased only once they outnumber the live
    // ones, which spares a shift of the whole string on every line: of 1000 characters, 400 dead
    // ones stay, while 501 are cut and added to m_TextBase.
    if (m_EntryCount == kMaxEntries)
    {
        m_FirstStart = (m_FirstStart + 1) % kMaxEntries;
        --m_EntryCount;
        const size_t dead = EntryStart(0);
        if (dead > m_Text.size() - dead)
        {
            m_Text.erase(0, dead);
            m_TextBase += dead;
        }
    }
    size_t slot = m_FirstStart + m_EntryCount;
    if (slot >= kMaxEntries)
        slot -= kMaxEntries;
    // The position counts the cut characters too, so the starts already stored stay valid when the
    // front of m_Text is erased.
    m_Starts[slot] = m_TextBase + m_Text.size();
    ++m_EntryCount;
    // The newline leads its entry, so EntryStart points at it: GetEntries skips it with + 1, while
    // the shown text begins with one.
    m_Text.push_back(u'\n');
    m_Text.append(text);
    // A new entry brings the view back to the end, undoing any PageUp.
    m_ShownCount = m_EntryCount;
    m_OutputDirty = true;
}

void CConsole::ClearEntries()
{
    // The base moves past the dropped text, so positions keep rising as they do in Append. Nothing
    // is redrawn here: the caller has to call Print.
    m_TextBase += m_Text.size();
    m_Text.clear();
    m_FirstStart = 0;
    m_EntryCount = 0;
    m_ShownCount = 0;
}

std::vector<std::u16string> CConsole::GetEntries() const
{
    std::vector<std::u16string> entries;
    entries.reserve(m_EntryCount);
    for (size_t i = 0; i < m_EntryCount; ++i)
    {
        const size_t start = EntryStart(i) + 1;
        entries.emplace_back(m_Text, start, EntryEnd(i) - start);
    }
    return entries;
}

void CConsole::AddEntry(std::u16string_view text)
{
    if (text.empty())
        return;
    Append(text);
    Print();
}

std::u16string CConsole::GetOutputText() const
{
    if (m_ShownCount == 0 || m_EntryCount == 0)
        return std::u16string();
    // Shown entries always start at the oldest, and PageUp hides them from the newest end, so one
    // unbroken slice of m_Text covers them.
    const size_t start = EntryStart(0);
    return m_Text.substr(start, EntryEnd(static_cast<size_t>(m_ShownCount) - 1) - start);
}

void CConsole::Print()
{
    m_OutputDirty = false;
    CProperty* property = FindTyped(FindAbsolute(kOutputPath), u"Text", ValueTypeString);
    if (property == nullptr)
        return;
    property->Pull();
    auto* text = static_cast<std::u16string*>(property->GetValuePointer());
    if (m_ShownCount == 0 || m_EntryCount == 0)
        text->clear();
    else
    {
        const size_t start = EntryStart(0);
        text->assign(m_Text, start, EntryEnd(static_cast<size_t>(m_ShownCount) - 1) - start);
    }
    property->NotifyChanged();
}

void CConsole::FlushOutput()
{
    // Cleared before the drawing, so that a line logged while Print notifies the change can post a
    // new flush. If another Print ran since the post, m_OutputDirty is already false and nothing
    // is left to do.
    m_FlushPosted = false;
    if (m_OutputDirty)
        Print();
}

void CConsole::ScheduleFlush()
{
    if (m_FlushPosted)
        return;
    m_FlushPosted = true;
    auto* event = new CPostedEvent(kFlushEvent);
    event->SetTarget(this);
    event->SetSource(this);
    event->SetDueTime(GetDueTimeForDelay(0.0));
    QueueEvent(event);
}

void CConsole::OnLogLine(std::u16string_view text, int32_t level)
{
    // Lines of level 1 are left out, and one of level 8 also opens the console. The line is
    // appended before SetState, so a drawing caused by the opening already holds it.
    if (level == 1)
        return;
    Append(text);
    ScheduleFlush();
    if (level == 8)
        SetState(kStateEnabled);
}

void CConsole::OnClipboard(const std::u16string& text)
{
    // Characters below 32 are dropped, line breaks and tabs among them, so a paste stays on one
    // input line: "ab", a line break and "cd" arrive as "abcd".
    m_Clipboard.clear();
    for (char16_t c : text)
        if (c >= 32)
            m_Clipboard.push_back(c);
}

std::u16string CConsole::GetPrompt() const
{
    if (CNode* active = m_Script.GetActiveNode().As<CNode>())
        return active->GetPathText() + u"/ >";
    return u">";
}

void CConsole::ShowPrompt()
{
    CNode* node = FindAbsolute(kPromptPath);
    CProperty* text = FindTyped(node, u"Text", ValueTypeString);
    const std::u16string prompt = GetPrompt();
    if (text != nullptr)
    {
        text->Pull();
        *static_cast<std::u16string*>(text->GetValuePointer()) = prompt + m_Input;
        text->NotifyChanged();
    }
    // The cursor counts from the start of the whole text: with the path "/System" the prompt
    // "/System/ >" has 10 characters, so caret 3 gives 13.
    if (CProperty* cursor = FindTyped(node, u"CursorPosition", ValueTypeU32))
        cursor->SetU32(static_cast<uint32_t>(prompt.size() + m_Caret));
}

// ---- Keys ---------------------------------------------------------------------------------

void CConsole::InsertAtCaret(const std::u16string& text)
{
    // m_Caret must stay between 0 and the length of m_Input, since insert throws beyond it. Code
    // that replaces or shortens the input therefore has to set the caret as well.
    m_Input.insert(static_cast<size_t>(m_Caret), text);
    m_Caret += text.size();
}

bool CConsole::OnKey(const CControlRecord& event)
{
    const uint32_t kind = event.GetKind();
    const uint32_t code = event.GetCode();
    const bool button = kind == ControlKindButton;
    const bool pressed = event.IsPressed();
    // F1 is handled before the tests for the window and the disabled state, because it must be
    // able to open a console that is disabled. For the same reason it works whichever window the
    // event came from.
    if (button && pressed && event.GetDevice() == ControlDeviceKeyboard && code == kKeyF1)
    {
        const bool open = GetStateIndex() != kStateEnabled;
        SetState(open ? kStateEnabled : kStateDisabled);
        if (open)
        {
            ShowPrompt();
            Print();
        }
        auto* posted = new CPostedEvent(u"Console:Enabled");
        posted->WriteU8(open ? 1 : 0);
        posted->SetPosition(0);
        posted->SetDueTime(GetDueTimeForDelay(0.0));
        QueueEvent(posted);
        return true;
    }
    if (button && pressed && event.GetDevice() == ControlDeviceKeyboard && code == kKeyF11)
    {
        CNode* texel = FindChild(CName(u"Texel")).As<CNode>();
        if (CProperty* file = FindTyped(texel, u"File", ValueTypeString))
        {
            file->Pull();
            auto* text = static_cast<std::u16string*>(file->GetValuePointer());
            *text = *text == u"Console.tga" ? u"Test.dds" : u"Console.tga";
            file->NotifyChanged();
        }
    }
    auto* window = FindAbsolute(u"/System/Window");
    auto* typedWindow = dynamic_cast<CWindow*>(window);
    if (window == nullptr || IsDisabledGlobally())
        return false;
    if (typedWindow != nullptr && event.GetWindow() != GetWindowValue(typedWindow->GetWindowHandle()))
        return false;
    if (kind == ControlKindChar)
    {
        const char16_t c = event.GetCharacter();
        if (c > 31)
        {
            InsertAtCaret(std::u16string(1, c));
            ShowPrompt();
        }
        return true;
    }
    if (kind != ControlKindButton || event.GetDevice() != ControlDeviceKeyboard)
        return false;
    if (!pressed)
        return true;
    switch (code)
    {
    case kKeyBackspace:
        if (!m_Input.empty() && m_Caret > 0)
        {
            m_Input.erase(static_cast<size_t>(m_Caret - 1), 1);
            --m_Caret;
        }
        ShowPrompt();
        break;
    case kKeyTab:
        CompletePath();
        m_Caret = m_Input.size();
        ShowPrompt();
        break;
    case kKeyReturn:
        if (!m_Input.empty())
        {
            // The line is echoed before the output it causes, and it enters the history before it
            // runs. The history position then points at it, so the first Up brings it back.
            const std::u16string line = m_Input;
            AddEntry(line);
            m_History.push_back(line);
            m_HistoryPosition = m_History.size() - 1;
            ExecuteLine(line);
            m_Input.clear();
            m_Caret = 0;
            ShowPrompt();
        }
        break;
    case 86:
    case 118:
        if ((event.GetModifiers() & ControlModifierControl) != 0 && !m_Clipboard.empty())
        {
            InsertAtCaret(m_Clipboard);
            ShowPrompt();
        }
        break;
    case kKeyDelete:
        if (m_Caret < m_Input.size())
        {
            m_Input.erase(static_cast<size_t>(m_Caret), 1);
            std::printf("Teclas suprimir(%llu)\n", static_cast<unsigned long long>(m_Caret));
            ShowPrompt();
        }
        break;
    case kKeyUp:
        if (!m_History.empty())
        {
            // The entry is shown first and the position moved after, stopping at 0. With a, b and
            // c stored and the position at 2, three presses give c, b and a, and further ones stay
            // on a. Down steps the other way and stops at the last entry.
            m_Input = m_History[static_cast<size_t>(m_HistoryPosition)];
            if (m_HistoryPosition > 0)
                --m_HistoryPosition;
        }
        m_Caret = m_Input.size();
        ShowPrompt();
        break;
    case kKeyDown:
        if (!m_History.empty())
        {
            m_Input = m_History[static_cast<size_t>(m_HistoryPosition)];
            if (m_HistoryPosition + 1 < m_History.size())
                ++m_HistoryPosition;
            m_Caret = m_Input.size();
        }
        ShowPrompt();
        break;
    case kKeyRight:
        if (m_Caret < m_Input.size())
        {
            ++m_Caret;
            ShowPrompt();
        }
        break;
    case kKeyLeft:
        if (m_Caret > 0)
        {
            --m_Caret;
            ShowPrompt();
        }
        break;
    case kKeyHome:
        m_Caret = 0;
        ShowPrompt();
        break;
    case kKeyEnd:
        m_Caret = m_Input.size();
        ShowPrompt();
        break;
    case kKeyPageUp:
        // Paging moves by one entry, not by a screen, and an entry with many lines counts as one.
        // m_ShownCount stays between 0 and m_EntryCount, and at 0 the output is empty.
        if (m_EntryCount != 0 && m_ShownCount > 0)
        {
            --m_ShownCount;
            Print();
        }
        break;
    case kKeyPageDown:
        if (m_EntryCount != 0 && m_ShownCount < m_EntryCount)
        {
            ++m_ShownCount;
            Print();
        }
        break;
    default:
        break;
    }
    return true;
}

void CConsole::CompletePath()
{
    const std::vector<std::u16string> tokens = SplitTokens(m_Input);
    const std::u16string& last = tokens.back();
    const size_t slash = last.rfind(u'/');
    if (slash == std::u16string::npos)
        return;
    CHandle base;
    if (slash == 0)
        base = GetRootNode();
    else
    {
        const CHandle from = m_Script.GetActiveNode().IsAlive() ? m_Script.GetActiveNode() : GetRootNode();
        base = FindNodeFrom(CName(last.c_str(), static_cast<int32_t>(slash)), true, from);
    }
    CNode* node = base.As<CNode>();
    if (node == nullptr)
        return;
    // Candidates are compared by full path. For "/System/Con" the base is "/System" and the prefix
    // becomes "/System/Con"; a lone child "/System/Console" then adds "sole/" to the input. The
    // closing slash lets the next Tab go on among that node's children.
    std::u16string prefix = node->GetPathText();
    // The root's Path is "/" already: the slash of the token must not double it.
    if (!prefix.empty() && prefix.back() == u'/')
        prefix.pop_back();
    prefix += last.substr(slash);
    std::vector<CNode*> candidates;
    for (const CHandle& holder : node->GetChildren())
        if (CNode* child = holder.As<CNode>(); child != nullptr && child->GetPathText().starts_with(prefix))
            candidates.push_back(child);
    if (candidates.empty())
        return;
    if (candidates.size() == 1)
    {
        m_Input += candidates[0]->GetPathText().substr(prefix.size()) + u"/";
        return;
    }
    // A single space makes the gap line, because AddEntry ignores an empty text. With several
    // matches the input stays as typed.
    AddEntry(u" ");
    for (CNode* child : candidates)
        AddEntry(child->GetNameText() + u"\t\t( " + TypeNameOf(child) + u" )");
}

// ---- Console commands ---------------------------------------------------------------------

bool CConsole::ExecuteLine(const std::u16string& line)
{
    // Most lines are script commands, which the script splits itself: only the console's own
    // commands need the tokens here ("Property" with a value is the script's).
    // "Property" is asked first: a line that sets a value, the one typed and sent most, then
    // costs one comparison here.
    const std::u16string_view keyword = std::u16string_view(line).substr(0, line.find(u' '));
    // A second space decides for "Property": "Property Size" stays here and prints, whereas
    // "Property Size 4" sets a value and goes to the script. For the bare word the search starts
    // past the end and finds nothing, so it stays here too. The method returns true only for a
    // line the console handled itself.
    const bool consoleCommand = keyword == u"Property"
                                    ? line.find(u' ', keyword.size() + 1) == std::u16string::npos
                                    : keyword == u"Clear" || keyword == u"List" || keyword == u"History" ||
                                          keyword == u"Help" || keyword == u"Close" || keyword == u"Quit";
    if (!consoleCommand)
    {
        m_Script.ParseLine(line);
        m_Script.Run();
        return false;
    }
    const std::vector<std::u16string> tokens = SplitTokens(line);
    const std::u16string& first = tokens[0];
    CNode* active = m_Script.GetActiveNode().As<CNode>();
    if (first == u"Clear")
    {
        ClearEntries();
        Print();
        return true;
    }
    // A bare "Property" on an active node without a type is turned away, since the listing below
    // reads the type's name and help. It falls through to the script call at the end of the
    // method.
    if (first == u"Property" && tokens.size() <= 2 &&
        !(tokens.size() == 1 && active != nullptr && active->GetNodeType() == nullptr))
    {
        if (active == nullptr)
        {
            AddEntry(u"Current node is not valid");
            return true;
        }
        if (tokens.size() == 1)
        {
            CNodeType* type = active->GetNodeType();
            std::u16string text = u"\n" + type->GetName().ToString() + u"\n" + type->GetHelp().ToString() + u"\n";
            for (const CHandle& holder : active->GetProperties())
            {
                CProperty* property = holder.As<CProperty>();
                if (property == nullptr)
                    continue;
                const char16_t* typeName = GetValueTypeName(property->GetType());
                text += property->GetName();
                text += u"\t\t";
                text += typeName != nullptr ? typeName : u"";
                text += u"\t";
                text += ValueText(property->GetValue(), property->GetType(), 20);
                text += u"\t\n";
            }
            AddEntry(text);
            return true;
        }
        CName name, elementText, componentText;
        SplitPropertySpec(CName(tokens[1].c_str(), static_cast<int32_t>(tokens[1].size())), name, elementText,
                          componentText);
        const std::u16string plain = name.ToString();
        CProperty* property = active->GetProperty(plain.c_str()).As<CProperty>();
        if (property == nullptr)
        {
            AddEntry(tokens[1] + u" is not a valid property");
            return true;
        }
        uint32_t element = PropertyIndexNone, component = PropertyIndexNone;
        if (elementText.length > 0 && elementText.text[0] >= u'0' && elementText.text[0] <= u'9')
        {
            // Digits are read up to the first other character, so "12ab" gives 12. The cap at each
            // step keeps a long number from overflowing 64 bits or wrapping into a small index:
            // "99999999999" ends at 4294967294.
            uint64_t value = 0;
            for (int32_t i = 0; i < elementText.length && elementText.text[i] >= u'0' && elementText.text[i] <= u'9';
                 ++i)
                value = std::min<uint64_t>(value * 10 + (elementText.text[i] - u'0'), 0xFFFFFFFEu);
            element = static_cast<uint32_t>(value);
        }
        if (componentText.length > 0 && ParseComponent(componentText) >= 0)
            component = static_cast<uint32_t>(ParseComponent(componentText));
        PartPointer part = property->GetPartPointer(element, component);
        std::u16string value;
        if (part.pointer == nullptr)
            AddEntry(u"Element or componenent out of bounds");
        else
            value = ValueText(part.pointer, part.type, 50);
        const char16_t* typeName = GetValueTypeName(property->GetType());
        AddEntry(std::u16string(property->GetName()) + u"\t\t" + (typeName != nullptr ? typeName : u"") + u"\t" +
                 value + u"\t");
        property->NotifyChanged();
        return true;
    }
    if (first == u"List")
    {
        if (active == nullptr)
            return true;
        if (CNode* parent = active->GetParent())
            AddEntry(u".. (" + parent->GetPathText() + u")\t(" + TypeNameOf(parent) + u")");
        AddEntry(u". (" + active->GetPathText() + u")\t(" + TypeNameOf(active) + u")");
        // With no argument or more than one, the direct children are listed; a single argument
        // other than -r lists nothing beyond the parent and the node itself.
        if (tokens.size() != 2)
        {
            for (const CHandle& holder : active->GetChildren())
                if (CNode* child = holder.As<CNode>())
                    AddEntry(u"./" + child->GetNameText() + u"\t(" + TypeNameOf(child) + u")");
        }
        else if (tokens[1] == u"-r")
        {
            // A stack of handles replaces recursion, so a deep tree does not use up the call
            // stack. Each node comes before its children, and the last child is taken first: with
            // children A and B, B and its whole branch are listed ahead of A.
            std::vector<CHandle> stack{active->GetHandle()};
            while (!stack.empty())
            {
                CHandle holder = std::move(stack.back());
                stack.pop_back();
                CNode* node = holder.As<CNode>();
                if (node == nullptr)
                    continue;
                AddEntry(node->GetPathText() + u"\t(" + TypeNameOf(node) + u")");
                for (const CHandle& child : node->GetChildren())
                    stack.push_back(child);
            }
        }
        return true;
    }
    if (first == u"History")
    {
        AddEntry(std::u16string());
        return true;
    }
    if (first == u"Help")
    {
        // Stays empty when more than one topic is given, and AddEntry then prints nothing.
        std::u16string text;
        if (tokens.size() == 1)
            text = ConsoleHelpSummary();
        else if (tokens.size() == 2)
        {
            std::u16string topic;
            if (!ConsoleHelpTopic(tokens[1], topic))
                topic = u"This command is not compliant with Help utility or is not a valid command";
            text = u"\n" + topic;
        }
        AddEntry(text);
        return true;
    }
    if (first == u"Close")
    {
        SetState(kStateDisabled);
        return true;
    }
    if (first == u"Quit")
    {
        // Quit stops nothing here: it posts an event and leaves the ending to whatever handles it.
        PostEventTo(u"Qor:Quit", this, this, 0.0);
        return true;
    }
    m_Script.ParseLine(line);
    m_Script.Run();
    return false;
}

CNode* CreateConsoleNode(const char16_t* name)
{
    // The constructor registers the event handlers, so the new node needs no further call to
    // receive keys and log lines.
    return new CConsole(name);
}
