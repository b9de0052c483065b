/*
 * Gives a menu state its id from its place among the states, and writes two facts about saved
 * games into property nodes: which folder is selected and whether any save is listed. A missing
 * target node, or a value of another type, ends the call with nothing written.
 */
#include "game/app/StateMenu.h"

#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "game/app/SavedGameFolder.h"

CStateMenu::CStateMenu(const char16_t* name) : CState(name) {}

CStateMenu::~CStateMenu() = default;

int32_t CStateMenu::GetStateId()
{
    return IsTopLevel() ? kStateIdMenu : kStateIdMenuInGame;
}

void CStateMenu::FillSaveList(CStateMenu*, const std::u16string& folder)
{
    CNode* saveSwitch = FindNodeFrom(CName(u"/Tarvion/Menu/Property/Save"), true, GetRootNode()).As<CNode>();
    CProperty* value = saveSwitch != nullptr ? saveSwitch->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    // The cast of a null pointer is null again, so this one test covers a missing switch, a
    // missing `Value` and a `Value` that is not text.
    if (auto* text = dynamic_cast<CPropertyString*>(value))
        text->Set(folder);
}

void CStateMenu::UpdateSavedGameExist(CStateMenu*)
{
    CNode* exist = FindNodeFrom(CName(u"/Tarvion/Property/SavedGameExist"), true, GetRootNode()).As<CNode>();
    CProperty* value = exist != nullptr ? exist->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    auto* flag = dynamic_cast<CPropertyBool*>(value);
    if (flag == nullptr)
        return;
    // A missing loader counts as no saves: the flag is then set to false and does not keep an
    // older answer.
    CNode* loader = FindSaveLoader().As<CNode>();
    flag->SetBool(loader != nullptr && loader->GetChildCount() != 0);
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
