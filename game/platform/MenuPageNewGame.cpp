// The new-game page's hooks of the menu.
#include "game/platform/MenuPages.h"
#include "game/platform/StateMenu.h"

namespace
{
const char16_t* const kNewGameEvents[] = {u"Menu:UI:Map:Region:Move", u"Menu:UI:Map:Culture:Selection",
                                          u"Menu:UI:Map:Time", u"Menu:UI:Map:Year", u"Menu:UI:Map:Landmark",
                                          nullptr};
}

void InstallMenuNewGamePage()
{
    CMenuPageHooks hooks;
    hooks.events = kNewGameEvents;
    SetMenuPageHooks(kMenuModeNew, hooks);
}
