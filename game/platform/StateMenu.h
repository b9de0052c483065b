#pragma once
// `State:Menu`: the main menu at the top level (id 2) and the in-game menu when it sits below
// another state (id 8). The screens are node trees under "/Tarvion/Menu"; the state supplies the
// logic behind them. The data picks the page by setting `Mode`; each page's "Menu:" events are
// subscribed only while that page is applied, so a button of a hidden page does nothing.
//
// The pages live in files of their own, each answering the hooks of MenuPages.h: the new game
// (MenuNewGame.cpp), the saved games (MenuSaves.cpp) and the mods (MenuMods.cpp). Several menus
// may exist at once (one per place), so the type keeps no single instance. Main thread only.
#include "game/app/State.h"

#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <string>

class CEventPayload;

/// The options of `Mode`.
enum EMenuMode : uint32_t
{
    kMenuModeNone = 0,
    kMenuModeNew = 1,
    kMenuModeContinue = 2,
    kMenuModeLoad = 3,
    kMenuModeSave = 4,
    kMenuModeOption = 5,
    kMenuModeMod = 6,
    kMenuModeCredit = 7,
    kMenuModeExit = 8,
    kMenuModeCount = 9,
};

/// The node type `State:Menu`.
class CStateMenu : public CState
{
public:
    explicit CStateMenu(const char16_t* name);
    ~CStateMenu() override;

    /// 8 below another state, else 2.
    int32_t GetStateId() override;
    /// Whether this is a top-level menu (id 2), whose frames collect finished shader compiles.
    bool IsTopLevel() const { return GetParentState().IsNull() || !GetParentState().IsAlive(); }

    /// The two loaders' messages reach the saves and the mods pages; the rest the file base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// A change of `Mode` switches the pages while the state runs; others go to the base.
    void OnPropertyChanged(CProperty* property) override;
    /// "Menu:None" on any page; other names go to the applied page.
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    void OnGameMessage(uint32_t, void*) override {}
    /// Checks references, resets the page, subscribes "Menu:None"; after start-up shows the
    /// first-launch and the disabled-mods boxes.
    void Enter(const CHandle& previous) override;
    /// Leaves the page shown; the top-level menu then flushes the shader cache.
    void Leave(const CHandle& next) override;

    /// Rebuilds the save list's entries from the save loader's folders (MenuSaves.cpp).
    virtual void RefreshSaveList();
    /// Selects the entry of that folder, shows its name and screenshot; true (MenuSaves.cpp).
    bool SelectSave(const std::u16string& folder);

    /// Copies the window's placement into the configuration and writes the configuration file.
    void StoreWindowSettings();
    /// Logs every reference below "/Tarvion" that names nothing (level 4, numbered).
    static void CheckDanglingReferences();

    /// Subscribes or unsubscribes one event of this state (its event adapter).
    void Subscribe(const char16_t* name);
    void Unsubscribe(const char16_t* name);
    /// Sets `Mode` and always announces it (the page switch runs even for the same page).
    void SetMode(uint32_t mode);

    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyReference& SaveGameLoaderProperty() { return m_SaveGameLoader; }
    CPropertyReference& ModLoaderProperty() { return m_ModLoader; }
    /// The page whose events are subscribed now (trails `Mode`).
    uint32_t GetAppliedPage() const { return m_AppliedPage; }
    /// Whether the mod list must be read again (the mods page's own flag).
    bool& ModReloadPending() { return m_ModReloadPending; }

private:
    void SwitchPage();

    CPropertyEnumeration m_Mode;
    CPropertyReference m_SaveGameLoader;
    CPropertyReference m_ModLoader;
    uint32_t m_AppliedPage = 0;
    bool m_ModReloadPending = false;
    bool m_NoneSubscribed = false;
    /// Counts the announcements of `Mode`, to tell whether setting it announced anything.
    uint64_t m_ModeNotices = 0;
};

/// Whether a saved game may be read now: the program answers false while the local map's file,
/// whose nodes a save is read over, is still being read. Null (the default): always.
void SetMenuLoadGate(bool (*ready)());
/// Runs the load the menu asked for while the gate was shut, once it opens and a menu is still the
/// current state (called each frame by the program).
void RunWaitingMenuLoad();

/// The factory of `State:Menu`: a new node each time.
CNode* CreateStateMenuNode(const char16_t* name);
/// Registers `State:Menu` (after `State`).
void RegisterStateMenuType();
void UnregisterStateMenuType();
