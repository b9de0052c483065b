// Small shared services: the in-game panels, the system boxes, the game folder, the time drift,
// hidden texts and the authentication code.
#include "game/app/Services.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringUtil.h"
#include "engine/core/ValueType.h"
#include "engine/files/FileUtil.h"
#include "engine/render/Window.h"
#include "platform/Clock.h"
#include "platform/Dialog.h"

#include <cstring>
#include <vector>

namespace
{
// ---- Kept nodes ----------------------------------------------------------------------------------
// The panels and the window are looked up at their first use and kept; a kept handle whose node
// has died (or that found nothing) is looked up again, so a panel reloaded with its node file or a
// window made after the first box is still found.

struct TipNodes
{
    CHandle panel;
    CHandle accept;
    CHandle caption;
};

struct MessageBoxNodes
{
    CHandle panel;
    CHandle accept;
    CHandle cancel;
    CHandle timer;
    CHandle caption;
};

TipNodes g_Tip;
MessageBoxNodes g_MessageBox;
CHandle g_Window;

const CHandle& FindPath(const char16_t* path)
{
    const CHandle& root = GetRootNode();
    if (!root.IsAlive())
        return GetNullHandle();
    return FindNodeFrom(CName(path), false, root);
}

/// The child "Property" of the panel, then its child of that name.
CHandle FindPanelValue(const CHandle& panel, const char16_t* name)
{
    CNode* node = panel.As<CNode>();
    if (node == nullptr)
        return CHandle();
    CNode* properties = node->FindChild(CName(u"Property")).As<CNode>();
    if (properties == nullptr)
        return CHandle();
    return properties->FindChild(CName(name));
}

bool OnTipClose(CEventPayload*, void*)
{
    if (CNode* panel = g_Tip.panel.As<CNode>())
        panel->SetState(kStateDisabled);
    return true;
}

bool LookUpTip()
{
    if (g_Tip.panel.IsAlive() && g_Tip.accept.IsAlive() && g_Tip.caption.IsAlive())
        return true;
    g_Tip.panel = FindPath(u"/Tarvion/GUI/Tip");
    g_Tip.accept = FindPanelValue(g_Tip.panel, u"Accept");
    g_Tip.caption = FindPanelValue(g_Tip.panel, u"Caption");
    if (g_Tip.panel.IsAlive() && g_Tip.accept.IsAlive() && g_Tip.caption.IsAlive())
    {
        // Once per panel found: a registry emptied with the tree it served is filled again.
        UnregisterEventHandler(kTipCloseEvent, &OnTipClose, nullptr, nullptr, nullptr);
        RegisterEventHandler(kTipCloseEvent, &OnTipClose, nullptr, nullptr, nullptr);
        return true;
    }
    PrintLog(kLogWarning, u"The tip panel \"/Tarvion/GUI/Tip\" or its Accept or Caption is missing");
    return false;
}

bool OnMessageBoxClose(CEventPayload*, void*)
{
    if (CNode* panel = g_MessageBox.panel.As<CNode>())
        panel->SetState(kStateDisabled);
    return true;
}

bool LookUpMessageBox()
{
    MessageBoxNodes& m = g_MessageBox;
    if (m.panel.IsAlive() && m.accept.IsAlive() && m.cancel.IsAlive() && m.timer.IsAlive() && m.caption.IsAlive())
        return true;
    // A box that only informs closes on its button.
    UnregisterEventHandler(kMessageBoxCloseEvent, &OnMessageBoxClose, nullptr, nullptr, nullptr);
    RegisterEventHandler(kMessageBoxCloseEvent, &OnMessageBoxClose, nullptr, nullptr, nullptr);
    m.panel = FindPath(u"/Tarvion/MsgBox");
    m.accept = FindPanelValue(m.panel, u"Accept");
    m.cancel = FindPanelValue(m.panel, u"Cancel");
    m.timer = FindPanelValue(m.panel, u"Timer");
    m.caption = FindPanelValue(m.panel, u"Caption");
    if (m.panel.IsAlive() && m.accept.IsAlive() && m.cancel.IsAlive() && m.timer.IsAlive() && m.caption.IsAlive())
        return true;
    PrintLog(kLogWarning, u"The message box \"/Tarvion/MsgBox\" or its Accept, Cancel, Timer or Caption is missing");
    return false;
}

CNode* LookUpWindow()
{
    if (!g_Window.IsAlive())
        g_Window = FindPath(u"/System/Window");
    return g_Window.As<CNode>();
}

// ---- Panel writing -------------------------------------------------------------------------------

void SetStringValue(const CHandle& node, std::u16string_view text)
{
    CNode* n = node.As<CNode>();
    CProperty* value = n != nullptr ? n->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    if (value == nullptr || value->GetType() != ValueTypeString)
    {
        PrintLog(kLogWarning, u"A panel's text node has no text Value");
        return;
    }
    static_cast<CPropertyString*>(value)->Set(text);
}

void SetNodeState(const CHandle& node, uint32_t state)
{
    if (CNode* n = node.As<CNode>())
        n->SetState(state);
}

/// A button shows with its text as value, or hides when it has none.
void SetButton(const CHandle& node, const char16_t* text)
{
    if (text != nullptr)
    {
        SetStringValue(node, text);
        SetNodeState(node, kStateEnabled);
    }
    else
    {
        SetNodeState(node, kStateDisabled);
    }
}

void SetCaption(const CHandle& node, const char16_t* format, va_list arguments)
{
    std::u16string text;
    if (format != nullptr)
        FormatStringV(text, format, arguments);
    SetStringValue(node, text);
}

/// Disabled, then Enabled, so a panel already up starts again.
void RestartPanel(const CHandle& panel)
{
    SetNodeState(panel, kStateDisabled);
    SetNodeState(panel, kStateEnabled);
}

void ShowMessageBoxPanel(const char16_t* accept, const char16_t* cancel, bool timer, const char16_t* format,
                         va_list arguments)
{
    if (!LookUpMessageBox())
        return;
    SetButton(g_MessageBox.accept, accept != nullptr && *accept == u'\0' ? kMessageBoxCloseEvent : accept);
    SetButton(g_MessageBox.cancel, cancel);
    SetNodeState(g_MessageBox.timer, timer ? kStateEnabled : kStateDisabled);
    SetCaption(g_MessageBox.caption, format, arguments);
    RestartPanel(g_MessageBox.panel);
}

// ---- System boxes --------------------------------------------------------------------------------

CPropertyEnumeration* FindModeProperty(CNode* window)
{
    CProperty* mode = window != nullptr ? window->FindProperty(CName(u"Mode")).As<CProperty>() : nullptr;
    if (mode == nullptr || mode->GetType() != ValueTypeEnumeration)
        return nullptr;
    return static_cast<CPropertyEnumeration*>(mode);
}

bool ShowSystemBox(const char16_t* caption, const char16_t* text, bool withCancel)
{
    CNode* window = LookUpWindow();
    CHandle keptWindow = g_Window;
    CPropertyEnumeration* mode = FindModeProperty(window);
    uint32_t previousMode = 0;
    if (mode != nullptr)
    {
        previousMode = mode->GetIndex();
        // A full-screen window would hide the box or lose its display mode under it.
        mode->SetIndex(WindowModeTaskbar);
    }
    intptr_t owner = -1;
    if (CWindow* native = dynamic_cast<CWindow*>(window); native != nullptr && native->GetWindowHandle() != nullptr)
        owner = reinterpret_cast<intptr_t>(native->GetWindowHandle());

    bool ok = true;
    if (withCancel)
        ok = ShowOkCancelBox(caption, text, owner);
    else
        ShowOsMessageBox(caption, text, owner);

    // Whatever ran while the box was up may have destroyed the window.
    if (mode != nullptr && keptWindow.IsAlive())
        mode->SetIndex(previousMode);
    return ok;
}

// ---- Settings and kept values --------------------------------------------------------------------

ServiceSettings g_Settings;
int32_t g_TimeDrift = 0;
std::u16string g_LastAuthCode;
std::u16string g_GameDocumentsPath;

int64_t NowSeconds()
{
    return g_Settings.clock != nullptr ? g_Settings.clock() : Time64();
}

/// The exclusive or of the hidden texts, with the configured key or the engine's own.
std::u16string Scramble(const std::u16string& in)
{
    std::u16string out;
    const std::u16string& key = g_Settings.hiddenTextKey;
    if (key.empty())
    {
        DescrambleText(out, in);
        return out;
    }
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<char16_t>(in[i] ^ key[i % key.size()]);
    return out;
}
} // namespace

// ---- In-game panels ------------------------------------------------------------------------------

void ShowTipV(const char16_t* accept, const char16_t* format, va_list arguments)
{
    if (!LookUpTip())
        return;
    // A button without an event of its own closes the tip.
    SetButton(g_Tip.accept, accept != nullptr && *accept == u'\0' ? kTipCloseEvent : accept);
    SetCaption(g_Tip.caption, format, arguments);
    RestartPanel(g_Tip.panel);
}

void ShowTip(const char16_t* accept, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ShowTipV(accept, format, arguments);
    va_end(arguments);
}

void ShowTipText(const char16_t* accept, const char16_t* text)
{
    ShowTip(accept, u"%ls", text != nullptr ? text : u"");
}

void HideTip()
{
    // Only a panel already found can be up: no lookup (and no warning) for a tree without one.
    if (CNode* panel = g_Tip.panel.As<CNode>())
        panel->SetState(kStateDisabled);
}

void ShowGameMessageBoxV(const char16_t* accept, const char16_t* cancel, const char16_t* format, va_list arguments)
{
    ShowMessageBoxPanel(accept, cancel, false, format, arguments);
}

void ShowGameMessageBox(const char16_t* accept, const char16_t* cancel, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ShowMessageBoxPanel(accept, cancel, false, format, arguments);
    va_end(arguments);
}

void ShowTimedMessageV(const char16_t* format, va_list arguments)
{
    ShowMessageBoxPanel(nullptr, nullptr, true, format, arguments);
}

void ShowTimedMessage(const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    ShowMessageBoxPanel(nullptr, nullptr, true, format, arguments);
    va_end(arguments);
}

// ---- System boxes --------------------------------------------------------------------------------

bool AskOkCancel(const char16_t* caption, const char16_t* text)
{
    return ShowSystemBox(caption, text, true);
}

void ShowSystemMessage(const char16_t* caption, const char16_t* text)
{
    // Shown even before the window node exists: the start-up and crash messages come that early
    // and are the only word the player gets before the program ends.
    ShowSystemBox(caption, text, false);
}

void ResetServiceNodeLookups()
{
    g_Tip = TipNodes();
    g_MessageBox = MessageBoxNodes();
    g_Window.Release();
}

// ---- Folder --------------------------------------------------------------------------------------

const std::u16string& GetGameDocumentsPath()
{
    if (g_GameDocumentsPath.empty())
    {
        std::u16string documents = GetDocumentsPath();
        // Without a Documents folder the text would name a folder at the file-system root.
        if (documents.empty())
            PrintLog(kLogError, u"The Documents folder cannot be found");
        else
            g_GameDocumentsPath = documents + u"/Brevalin Games/" + u"Dunmereth";
    }
    return g_GameDocumentsPath;
}

// ---- Settings ------------------------------------------------------------------------------------

void SetServiceSettings(const ServiceSettings& settings)
{
    g_Settings = settings;
}

const ServiceSettings& GetServiceSettings()
{
    return g_Settings;
}

void ResetServices()
{
    g_Settings = ServiceSettings();
    g_TimeDrift = 0;
    g_LastAuthCode.clear();
}

// ---- Texts ---------------------------------------------------------------------------------------

std::u16string IntToText(int64_t value)
{
    // The magnitude in unsigned arithmetic, so the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char16_t digits[24];
    size_t count = 0;
    do
    {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::u16string text;
    text.reserve(count + 1);
    if (value < 0)
        text.push_back(u'-');
    while (count > 0)
        text.push_back(digits[--count]);
    return text;
}

std::u16string DecodeHiddenText(std::u16string_view hidden)
{
    std::u16string text(hidden);
    std::vector<uint8_t> bytes;
    size_t count = Base64Decode(bytes, text.c_str());
    std::u16string units(count / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return Scramble(units);
}

std::u16string MakeHiddenText(std::u16string_view text)
{
    std::u16string units = Scramble(std::u16string(text));
    std::vector<uint8_t> bytes(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i)
    {
        bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
    }
    std::u16string hidden;
    Base64Encode(hidden, bytes.data(), bytes.size());
    return hidden;
}

// ---- Time drift ----------------------------------------------------------------------------------

bool ParseTimeDrift(std::string_view answer, int32_t& drift)
{
    drift = 0;
    size_t i = 0;
    bool negative = false;
    if (i < answer.size() && answer[i] == '-')
    {
        negative = true;
        ++i;
    }
    int64_t magnitude = 0;
    for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i)
    {
        magnitude = magnitude * 10 + (answer[i] - '0');
        if (magnitude > 2147483648LL)
            return false;
    }
    if (!negative && magnitude > 2147483647LL)
        return false;
    drift = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

int32_t GetTimeDrift()
{
    g_TimeDrift = 0;
    HttpsPostRequest request;
    request.host = DecodeHiddenText(g_Settings.timeServiceHost);
    if (request.host.empty())
        return 0;
    request.path = DecodeHiddenText(g_Settings.timeServicePath);
    request.port = g_Settings.timeServicePort;
    request.shortTimeouts = true;
    request.fields.emplace_back(u"time", IntToText(NowSeconds()));

    HttpsPostAnswer answer;
    HttpsPoster post = g_Settings.poster != nullptr ? g_Settings.poster : &PostHttpsForm;
    // The host and path are kept hidden, so neither they nor the transport's reason (which may
    // name them) go to the log.
    if (!post(request, answer))
    {
        PrintLog(kLogWarning, u"The time service did not answer");
        return 0;
    }
    if (answer.status < 200 || answer.status > 299)
    {
        PrintLog(kLogWarning, u"The time service answered with status %d", static_cast<int>(answer.status));
        return 0;
    }
    int32_t drift = 0;
    if (!ParseTimeDrift(answer.body, drift))
    {
        PrintLog(kLogWarning, u"The time service's answer is not a time drift");
        return 0;
    }
    g_TimeDrift = drift;
    return drift;
}

int32_t GetKeptTimeDrift()
{
    return g_TimeDrift;
}

// ---- Authentication code -------------------------------------------------------------------------

std::u16string MakeAuthCode()
{
    std::u16string seconds = IntToText(NowSeconds() + g_TimeDrift);
    uint32_t sum = 0;
    for (char16_t unit : seconds)
    {
        if (unit >= u'0' && unit <= u'9')
            sum += static_cast<uint32_t>(g_Settings.authTable[unit - u'0']) * g_Settings.authMultiplier;
    }
    g_LastAuthCode = IntToText(sum);
    return g_LastAuthCode;
}

const std::u16string& GetLastAuthCode()
{
    return g_LastAuthCode;
}
