#include "game/platform/StateMenu.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyString.h"
#include "engine/render/Shader.h"
#include "engine/render/Window.h"
#include "engine/ui/Localization.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/Services.h"
#include "game/app/StateLoad.h"
#include "game/platform/MenuPages.h"
#include "game/platform/ModList.h"

#include <string_view>
#include <vector>

namespace
{
const char16_t* const kMenuModeOptions[] = {u"None",   u"New", u"Continue", u"Load", u"Save",
                                            u"Option", u"Mod", u"Credit",   u"Exit", nullptr};

constexpr const char16_t* kMenuNoneEvent = u"Menu:None";
constexpr const char16_t* kMenuGreetingAnsweredEvent = u"Menu:Greeting:Answered";

/// Running number of the unresolved-reference report; never reset in a run.
int32_t g_DanglingCounter = 0;

bool (*g_ModsAutoDisabledQuery)() = nullptr;

CNode* MenuChildOf(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

CProperty* PropertyOf(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindProperty(CName(name)).As<CProperty>() : nullptr;
}

/// Sends the event property of a node at once (a file node's "Save", a loader's "Load").
void SendNodeEvent(CNode* node, const char16_t* property)
{
    if (auto* event = dynamic_cast<CPropertyEvent*>(PropertyOf(node, property)))
        event->Send(CHandle());
}

/// The first-launch greeting's answer is written at once: a run ended by a signal or a fault
/// would otherwise greet again at the next start, the flag being kept only by a clean exit. The
/// handler outlives the menu state, so an answer given after the menu left still closes the box.
bool OnGreetingAnswered(CEventPayload*, void*)
{
    UnregisterEventHandler(kMenuGreetingAnsweredEvent, &OnGreetingAnswered, nullptr, nullptr, nullptr);
    CloseMenuMessageBox();
    SendNodeEvent(FindNodeAtPath(u"/Tarvion/User/Configuration").As<CNode>(), u"Save");
    return true;
}

/// Copies an integer pair into a configuration value node, whatever pair type the data gave it.
void WritePair(const char16_t* path, int32_t x, int32_t y)
{
    CProperty* value = PropertyOf(FindNodeAtPath(path).As<CNode>(), u"Value");
    if (auto* s32 = dynamic_cast<CPropertyS32X2*>(value))
        s32->Set(S32X2{x, y});
    else if (auto* u32 = dynamic_cast<CPropertyU32X2*>(value))
        u32->Set(U32X2{static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
}

CMenuPageHooks g_Pages[kMenuModeCount];
bool g_PagesInstalled = false;

const CMenuPageHooks* PageHooks(uint32_t mode)
{
    return mode < kMenuModeCount ? &g_Pages[mode] : nullptr;
}
}

// ---- Pages -------------------------------------------------------------------------------------

void SetMenuPageHooks(uint32_t mode, const CMenuPageHooks& hooks)
{
    if (mode < kMenuModeCount)
        g_Pages[mode] = hooks;
}

const CMenuPageHooks& GetMenuPageHooks(uint32_t mode)
{
    static const CMenuPageHooks none;
    const CMenuPageHooks* hooks = PageHooks(mode);
    return hooks != nullptr ? *hooks : none;
}

void InstallMenuPages()
{
    if (g_PagesInstalled)
        return;
    g_PagesInstalled = true;
    // The menu tells the player once when the start switched mods off for failing their checks.
    if (g_ModsAutoDisabledQuery == nullptr)
        g_ModsAutoDisabledQuery = &ModsAutoDisabled;
    InstallMenuNewGamePage();
    InstallMenuSavePages();
    InstallMenuModPage();
}

void SetModsAutoDisabledQuery(bool (*query)())
{
    g_ModsAutoDisabledQuery = query;
}

std::u16string GetMenuLocalizedText(const char16_t* path)
{
    CNode* node = FindNodeAtPath(path).As<CNode>();
    if (auto* localization = dynamic_cast<CStringLocalization*>(node))
        return localization->GetText({});
    std::u16string text;
    if (CProperty* value = PropertyOf(node, u"Value"))
        value->GetAsString(text);
    return text;
}

void ShowMenuMessageBox(const char16_t* textPath, const char16_t* accept, const char16_t* cancel)
{
    // The text comes from a language file, which a mod may write: shown as it stands, never
    // read as a format.
    const std::u16string text = GetMenuLocalizedText(textPath);
    ShowGameMessageBox(accept, cancel, u"%ls", text.c_str());
}

void CloseMenuMessageBox()
{
    if (CNode* box = FindNodeAtPath(u"/Tarvion/MsgBox").As<CNode>())
        box->SetState(kStateDisabled);
}

// ---- State:Menu --------------------------------------------------------------------------------

CStateMenu::CStateMenu(const char16_t* name)
    : CState(name), m_Mode(u"Mode", kMenuModeNone, kMenuModeOptions, PropertyFlagCopied),
      m_SaveGameLoader(u"oSaveGameLoader", u"/Tarvion/User/Save/Loader", u"Group:Loader", 7,
                       kMessageFileLoadEnded | kMessageReady),
      m_ModLoader(u"oModLoader", u"/Tarvion/Mod/List", u"Group:Loader", 7, kMessageReady)
{
    AddProperties({&m_Mode, &m_SaveGameLoader, &m_ModLoader});
    InstallMenuPages();
}

CStateMenu::~CStateMenu()
{
    if (m_NoneSubscribed)
        Unsubscribe(kMenuNoneEvent);
    // Whatever page was applied, its events go with the state.
    if (const CMenuPageHooks* page = PageHooks(m_AppliedPage); page != nullptr && page->events != nullptr)
        for (const char16_t* const* event = page->events; *event != nullptr; ++event)
            Unsubscribe(*event);
    RemovePropertiesDownTo(&m_Mode);
}

int32_t CStateMenu::GetStateId()
{
    return IsTopLevel() ? kStateIdMenu : kStateIdMenuInGame;
}

void CStateMenu::Subscribe(const char16_t* name)
{
    RegisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
}

void CStateMenu::Unsubscribe(const char16_t* name)
{
    UnregisterEventHandler(name, &ForwardEventToState, this, nullptr, nullptr);
}

void CStateMenu::SetMode(uint32_t mode)
{
    // Announced even when unchanged: "Menu:None" on the page None still runs the switch.
    const uint64_t notices = m_ModeNotices;
    m_Mode.SetIndex(mode);
    if (m_ModeNotices == notices)
        m_Mode.CProperty::NotifyChanged();
}

void CStateMenu::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    const CObject* holder = link.Get();
    if (holder == &m_SaveGameLoader)
    {
        OnMenuSaveLoaderMessage(*this, message);
        return;
    }
    if (holder == &m_ModLoader)
    {
        if (const CMenuPageHooks* mods = PageHooks(kMenuModeMod); mods != nullptr && mods->onLoaderMessage != nullptr)
            mods->onLoaderMessage(*this, message);
        return;
    }
    CState::HandleMessage(message, sender, link);
}

void CStateMenu::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Mode)
    {
        CState::OnPropertyChanged(property);
        return;
    }
    ++m_ModeNotices;
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    SwitchPage();
}

void CStateMenu::SwitchPage()
{
    const CHandle self(GetHandle());
    if (const CMenuPageHooks* left = PageHooks(m_AppliedPage))
    {
        if (left->events != nullptr)
            for (const char16_t* const* event = left->events; *event != nullptr; ++event)
                Unsubscribe(*event);
        if (left->leave != nullptr)
            left->leave(*this);
    }
    if (m_AppliedPage == kMenuModeOption)
        StoreWindowSettings();
    if (!self.IsAlive())
        return;

    const uint32_t mode = m_Mode.GetStoredIndex();
    if (const CMenuPageHooks* entered = PageHooks(mode))
    {
        if (entered->events != nullptr)
            for (const char16_t* const* event = entered->events; *event != nullptr; ++event)
                Subscribe(*event);
        if (entered->enter != nullptr)
            entered->enter(*this);
    }
    if (!self.IsAlive())
        return;
    if (mode == kMenuModeContinue)
    {
        // After start-up the newest fitting save; from play, back to the game.
        const int32_t previous = GetPreviousStateId();
        if (previous == kStateIdLoadShader)
            RunMenuContinue(*this);
        else if (previous == kStateIdGamePlayLocal || previous == kStateIdGamePlayRegion)
            if (CNode* play = GetPreviousState().As<CNode>())
                play->SetState(kStateEnabled);
        // Loading a save leaves the menu from inside this switch: that leave applied "None".
        if (!self.IsAlive() || m_Mode.GetStoredIndex() != mode)
            return;
    }
    m_AppliedPage = mode;
}

void CStateMenu::OnEvent(CEventPayload* event, const char16_t* name)
{
    if (name == nullptr)
        return;
    if (std::u16string_view(name) == kMenuNoneEvent)
    {
        SetMode(kMenuModeNone);
        return;
    }
    const uint32_t mode = m_Mode.GetStoredIndex();
    // Load and Save share one branch.
    const CMenuPageHooks* page = PageHooks(mode == kMenuModeSave ? kMenuModeLoad : mode);
    if (page != nullptr && page->onEvent != nullptr)
        page->onEvent(*this, event, name);
}

void CStateMenu::Enter(const CHandle& previous)
{
    const CHandle self(GetHandle());
    if (previous.IsAlive())
        CheckDanglingReferences();
    // The menu opened during play covers the game from its first frame on: the frame drawn
    // before it is the game the player saves.
    if (GetStateId() == kStateIdMenuInGame)
        HoldLastFrameForSaves();
    // Settles the save folder (its first use reads the list again) before any page walks it.
    GetSavedGameDisk();
    if (!self.IsAlive())
        return;
    m_AppliedPage = 0;
    SetMode(kMenuModeNone);
    if (!self.IsAlive())
        return;
    Subscribe(kMenuNoneEvent);
    m_NoneSubscribed = true;

    const CHandle& shaderState = GetStateTableEntry(kStateIdLoadShader);
    if (previous.IsAlive() && previous == shaderState)
    {
        CNode* game = FindNodeAtPath(u"/Tarvion/User/Configuration/Game").As<CNode>();
        if (game != nullptr && MenuChildOf(game, u"Launched") == nullptr)
        {
            if (CNode* launched = CreateNodeAtPath(CName(u"Bool"), CName(u"Launched"), game->GetHandle()).As<CNode>())
                if (CProperty* value = PropertyOf(launched, u"Value"))
                    value->SetBool(true);
            UnregisterEventHandler(kMenuGreetingAnsweredEvent, &OnGreetingAnswered, nullptr, nullptr, nullptr);
            RegisterEventHandler(kMenuGreetingAnsweredEvent, &OnGreetingAnswered, nullptr, nullptr, nullptr);
            PrintLog(kLogInfo, u"Menu: first launch, greeting the player");
            ShowMenuMessageBox(u"/Tarvion/Localization/MsgBox/GameWarning", kMenuGreetingAnsweredEvent, nullptr);
        }
        if (g_ModsAutoDisabledQuery != nullptr && g_ModsAutoDisabledQuery())
            ShowMenuMessageBox(u"/Tarvion/Localization/MsgBox/ModAutoDisabled", u"", nullptr);
    }
    if (const CMenuPageHooks* newGame = PageHooks(kMenuModeNew); newGame != nullptr && newGame->onMenuEntered)
        newGame->onMenuEntered(*this);
    if (!self.IsAlive())
        return;
    EnterCommon(previous);
}

void CStateMenu::Leave(const CHandle& next)
{
    const CHandle self(GetHandle());
    if (m_NoneSubscribed)
    {
        Unsubscribe(kMenuNoneEvent);
        m_NoneSubscribed = false;
    }
    ReleaseHeldFrame();
    CState* nextState = next.As<CState>();
    if (nextState != nullptr && nextState->GetStateId() == kStateIdExit)
        StoreWindowSettings();
    // StateGlobal is still Enabled here: the page shown is left as by the data.
    SetMode(kMenuModeNone);
    if (!self.IsAlive())
        return;
    m_AppliedPage = 0;
    LeaveCommon(next);
    if (!self.IsAlive() || GetStateId() != kStateIdMenu)
        return;
    PrintLog(kLogInfo, u"Shader cache : Flushing");
    FinishShaderPrograms(4294967295.0, GetShaderCacheCursor());
    PrintLog(kLogInfo, u"Shader cache : Flushed");
    PrintLog(kLogInfo, u"Shader cache : Clearing");
    ResetShaderPrograms(false);
    PrintLog(kLogInfo, u"Shader cache : Cleared");
}

void CStateMenu::RefreshSaveList()
{
    RefreshMenuSaveList(*this);
}

void CStateMenu::StoreWindowSettings()
{
    if (auto* window = FindNodeAtPath(u"/System/Window").As<CWindow>())
    {
        const uint32_t mode = window->ModeProperty().GetIndex();
        const char16_t* modeText = window->ModeProperty().GetValueText();
        const std::u16string_view modeName = modeText != nullptr ? modeText : u"";
        if (modeName == u"Hidden" || modeName == u"Desktop")
        {
            const S32X2 position = window->PositionProperty().Get();
            const U32X2 size = window->SizeProperty().Get();
            WritePair(u"/Tarvion/User/Configuration/Input/WindowPosition", position.x, position.y);
            WritePair(u"/Tarvion/User/Configuration/Input/WindowSize", static_cast<int32_t>(size.x),
                      static_cast<int32_t>(size.y));
            if (modeName == u"Hidden")
                if (auto* text = dynamic_cast<CPropertyString*>(PropertyOf(
                        FindNodeAtPath(u"/Tarvion/User/Configuration/Input/WindowMode").As<CNode>(), u"Value")))
                    text->Set(u"Desktop");
        }
        (void)mode;
    }
    SendNodeEvent(FindNodeAtPath(u"/Tarvion/User/Configuration").As<CNode>(), u"Save");
}

void CStateMenu::CheckDanglingReferences()
{
    CNode* root = FindNodeAtPath(u"/Tarvion").As<CNode>();
    if (root == nullptr)
        return;
    auto report = [](CNode* owner, CProperty* property, const CPropertyLink& link) {
        if (link.GetTargetNode().IsAlive() || link.GetTargetProperty().IsAlive())
            return;
        if (!link.GetPassedReferences().empty() || link.GetText().IsEmpty())
            return;
        ++g_DanglingCounter;
        // A reference may resolve later (a template's, once cloned; a map's node, once the map is
        // made): the list is for whoever reads the log, not a fault of the start.
        PrintLog(kLogInfo, u"[%d] Node: '%ls' Property: '%ls' Reference: '%ls'", g_DanglingCounter,
                 owner->GetPathText().c_str(), property->GetName(), link.GetText().text);
    };
    std::vector<CHandle> stack;
    for (size_t i = 0; i < root->GetChildCount(); ++i)
        stack.push_back(root->GetChild(i));
    while (!stack.empty())
    {
        const CHandle handle = stack.back();
        stack.pop_back();
        CNode* node = handle.As<CNode>();
        if (node == nullptr)
            continue;
        for (size_t i = 0; i < node->GetChildCount(); ++i)
            stack.push_back(node->GetChild(i));
        for (const CHandle& held : node->GetProperties())
        {
            CProperty* property = held.As<CProperty>();
            if (property == nullptr)
                continue;
            if (property->GetType() == ValueTypeReference)
                report(node, property, static_cast<CPropertyReference*>(property)->GetLink());
            else if (property->GetType() == ValueTypeReferenceVector)
                for (const CPropertyLink& link : static_cast<CPropertyReferenceVector*>(property)->GetLinks())
                    report(node, property, link);
        }
    }
}

CNode* CreateStateMenuNode(const char16_t* name)
{
    return new CStateMenu(name);
}

void RegisterStateMenuType()
{
    RegisterNodeType(u"State:Menu", u"", &CreateStateMenuNode, true);
}

void UnregisterStateMenuType()
{
    UnregisterNodeType(u"State:Menu");
}
