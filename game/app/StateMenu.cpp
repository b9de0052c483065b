#include "game/app/StateMenu.h"

#include "engine/core/NodeType.h"

CStateMenu::CStateMenu(const char16_t* name) : CState(name) {}

CStateMenu::~CStateMenu() = default;

int32_t CStateMenu::GetStateId()
{
    return IsTopLevel() ? kStateIdMenu : kStateIdMenuInGame;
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
