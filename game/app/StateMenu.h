#pragma once
// `State:Menu`: the main menu at the top level (id 2) and the in-game menu when it sits below
// another state (id 8). The menu's screens and choices are data in its node file; the class
// answers its id from its place and lets the screens ask where it was opened from. Several
// menus may exist at once (one per place), so the type keeps no single instance.
#include "game/app/State.h"

#include <string>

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

    /// Shows the save of that folder as the selected one: the `Value` of the switch
    /// "/Tarvion/Menu/Property/Save" names it. menu may be null (a save made outside the menu).
    static void FillSaveList(CStateMenu* menu, const std::u16string& folder);
    /// Sets "/Tarvion/Property/SavedGameExist" to whether the save loader lists any save.
    static void UpdateSavedGameExist(CStateMenu* menu);
};

/// The factory of `State:Menu`: a new node each time.
CNode* CreateStateMenuNode(const char16_t* name);
/// Registers `State:Menu` (after `State`).
void RegisterStateMenuType();
void UnregisterStateMenuType();
