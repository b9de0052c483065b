// The mods page's hooks of the menu.
#include "game/platform/MenuMods.h"
#include "game/platform/MenuPages.h"
#include "game/platform/StateMenu.h"

namespace
{
// The null pointer must stay last, since it is what ends the list. The array has static storage
// because the hooks carry only a pointer to it.
const char16_t* const kModEvents[] = {u"Menu:UI:Mod",
                                      u"Menu:UI:Mod:Up",
                                      u"Menu:UI:Mod:Down",
                                      u"Menu:UI:Mod:Delete",
                                      u"Menu:UI:Mod:Enable",
                                      u"Menu:UI:Mod:Publish",
                                      u"Menu:UI:Mod:Create:Language",
                                      u"Menu:UI:Mod:Create:Generic",
                                      u"Menu:UI:Mod:Edit",
                                      u"Menu:Mod:Update",
                                      nullptr};
}

namespace
{
/// Opening the page reads the mod list again, as its "Menu:UI:Mod" asks.
void EnterModPage(CStateMenu& menu)
{
    // Called directly with a null event, so the handler has to accept one for this name.
    OnMenuModEvent(menu, nullptr, u"Menu:UI:Mod");
}
} // namespace

void InstallMenuModPage()
{
    // The onMenuEntered hook keeps its null default, because this page has nothing to do on a
    // plain menu entry.
    CMenuPageHooks hooks;
    hooks.events = kModEvents;
    hooks.enter = &EnterModPage;
    hooks.leave = &OnMenuModPageLeft;
    hooks.onEvent = &OnMenuModEvent;
    hooks.onLoaderMessage = &OnMenuModLoaderMessage;
    SetMenuPageHooks(kMenuModeMod, hooks);
}
