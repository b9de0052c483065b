// The new-game page's hooks of the menu: its five events, the culture list filled on entering and
// released on leaving, and the region's frame recomputed on every entry of the menu.
#include "game/platform/MenuNewGame.h"
#include "game/platform/MenuPages.h"
#include "game/platform/StateMenu.h"

namespace
{
const char16_t* const kPageEvents[] = {kNewGameRegionMoveEvent, kNewGameCultureSelectionEvent, kNewGameTimeEvent,
                                       kNewGameYearEvent, kNewGameLandmarkEvent, nullptr};

void EnterPage(CStateMenu&)
{
    EnterNewGamePage();
}

void LeavePage(CStateMenu&)
{
    LeaveNewGamePage();
}

void OnPageEvent(CStateMenu&, CEventPayload* event, const char16_t* name)
{
    HandleNewGameEvent(event, name);
}

void OnMenuEntered(CStateMenu&)
{
    UpdateRegionFrame();
}
} // namespace

void InstallMenuNewGamePage()
{
    CMenuPageHooks hooks;
    hooks.events = kPageEvents;
    hooks.enter = &EnterPage;
    hooks.leave = &LeavePage;
    hooks.onEvent = &OnPageEvent;
    hooks.onMenuEntered = &OnMenuEntered;
    SetMenuPageHooks(kMenuModeNew, hooks);
}
