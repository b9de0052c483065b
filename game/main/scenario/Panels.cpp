// The scenario "Panels": what a person is called and how a person shows. Twelve people, every
// third of the culture "Riverfolk", listed one row each (a clone of the scenario's row bound to the
// person as a pool panel: portrait colour and face, name, noun, description), and the first person
// in a single panel whose name the player can type over and whom the player can mark a favourite.
// The UI is the data's ("/Tarvion/Scenario/Panels"); it is shown for a new game and again after a
// load, since panels are bound anew when a game is loaded, never saved.
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringFormat.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/Window.h"
#include "engine/ui/Layout.h"
#include "game/app/State.h"
#include "game/entity/Entity.h"
#include "game/main/scenario/Scenario.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/world/Map.h"

namespace
{
constexpr const char16_t* kHumanPath = u"/Tarvion/Entity/Local/Human/Alive";
constexpr const char16_t* kCulturePath = u"/Tarvion/Entity/Culture/Riverfolk/Entity";
constexpr uint32_t kPeople = 12;
/// Every this many people one is of the culture.
constexpr uint32_t kCultureEvery = 3;
/// The kind of the Culture component.
constexpr uint32_t kCultureKind = 40;

CEntity* FindPeople()
{
    CEntity* people = FindNodeAtPath(kHumanPath).As<CEntity>();
    if (people == nullptr)
        PrintLog(kLogError, u"Scenario Panels: the game's data holds no entity %ls", kHumanPath);
    return people;
}

CNode* FindUi(const char16_t* path)
{
    CNode* node = FindNodeAtPath((std::u16string(kPanelsUiPath) + path).c_str()).As<CNode>();
    if (node == nullptr)
        PrintLog(kLogError, u"Scenario Panels: the game's data holds no %ls%ls", kPanelsUiPath, path);
    return node;
}

/// The text of a String child of the node; empty when there is none.
std::u16string ChildText(CNode* node, const char16_t* name)
{
    CNode* child = node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
    auto* value = child != nullptr
                      ? dynamic_cast<CPropertyString*>(child->FindProperty(CName(u"Value")).As<CProperty>())
                      : nullptr;
    return value != nullptr ? value->Get() : std::u16string();
}
}

bool BuildPanelsScenario()
{
    CEntity* people = FindPeople();
    if (people == nullptr)
        return false;
    CEntityBase* culture = FindNodeAtPath(kCulturePath).As<CEntityBase>();
    auto* cultures = dynamic_cast<CComponentCulture*>(people->GetComponentOfKind(kCultureKind));
    // People are made with a place: they stand on the Meadow's land, out of sight.
    CEntityLocal* map = PrepareMeadowMap();
    std::vector<uint16_t> made;
    if (map == nullptr || !SpawnPeopleInRows(*people, *map, kPeople, &made))
    {
        PrintLog(kLogError, u"Scenario Panels: no room for the people of %ls", kHumanPath);
        return false;
    }
    for (uint32_t i = 0; i < made.size(); ++i)
        if (cultures != nullptr && culture != nullptr && i % kCultureEvery == kCultureEvery - 1)
            cultures->SetCulture(made[i], culture);
    PrintLog(kLogInfo, u"Scenario Panels: %u people", people->GetInstanceCount());
    return people->GetInstanceCount() == kPeople;
}

bool ShowPanelsScenario()
{
    CEntity* people = FindPeople();
    CNode* ui = FindUi(u"");
    CGroupClone* rows = dynamic_cast<CGroupClone*>(FindUi(u"/Rows"));
    CNode* set = FindUi(u"/Interface");
    CNode* person = FindUi(u"/Interface/Person");
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    if (people == nullptr || ui == nullptr || rows == nullptr || set == nullptr || person == nullptr)
        return false;
    ui->SetState(kStateEnabled);
    // The scenario's layers take the loading screen's place in the window.
    if (window != nullptr)
    {
        window->LayerProperty().SetFromString(std::u16string(u"'") + kPanelsUiPath + u"/Overlay','" + kPanelsUiPath +
                                              u"/Picking'");
        window->Camera2Property().SetLinkText((std::u16string(kPanelsUiPath) + u"/Camera").c_str());
    }
    // Each row shows its person on two sheets: "Property" (name, portrait) bound with the row,
    // and "Kind" (noun, description), since the entity fills a noun only where it shows no name.
    const std::vector<uint16_t> ids = people->GetUsedIds();
    for (uint16_t id : ids)
    {
        const CHandle row = CEntity::BindPoolPanelAt(*people, id, rows, id, set->GetHandle(), CHandle());
        CNode* rowNode = row.As<CNode>();
        if (CNode* kind = rowNode != nullptr ? rowNode->FindChild(CName(u"Kind")).As<CNode>() : nullptr)
            CEntity::BindPanel(*people, id, kind->GetHandle());
        // The list shows the people in the order of their ids, whichever clone each one took.
        CNode* box = rowNode != nullptr ? rowNode->FindChild(CName(u"Box")).As<CNode>() : nullptr;
        if (auto* layout = dynamic_cast<CTxLayout*>(box))
            layout->LayoutSortProperty().Set(static_cast<float>(id) + 1.0f);
    }
    if (!ids.empty())
    {
        CEntity::ShowInPanel(people, ids.front(), person->GetHandle(), set->GetHandle());
        if (CNode* kind = FindUi(u"/Interface/PersonKind"))
            CEntity::BindPanel(*people, ids.front(), kind->GetHandle());
    }
    LogPanelsRows();
    return true;
}

void LogPanelsRows()
{
    CGroupClone* rows = dynamic_cast<CGroupClone*>(FindUi(u"/Rows"));
    if (rows == nullptr)
        return;
    for (const CHandle& handle : rows->GetChildren())
    {
        CNode* row = handle.As<CNode>();
        if (row == nullptr || row->GetStateIndex() == kStateDisabled)
            continue;
        CNode* sheet = row->FindChild(CName(u"Property")).As<CNode>();
        CNode* kind = row->FindChild(CName(u"Kind")).As<CNode>();
        CNode* portrait = sheet != nullptr ? sheet->FindChild(CName(u"Portrait")).As<CNode>() : nullptr;
        CNode* colorNode = portrait != nullptr ? portrait->FindChild(CName(u"Color")).As<CNode>() : nullptr;
        auto* color = colorNode != nullptr
                          ? dynamic_cast<CPropertyF32X3*>(colorNode->FindProperty(CName(u"Value")).As<CProperty>())
                          : nullptr;
        const F32X3 rgb = color != nullptr ? color->Get() : F32X3{-1, -1, -1};
        PrintLog(kLogInfo, u"Scenario Panels: row %d: %ls | %ls | %ls | %.2f,%.2f,%.2f", row->GetTag(),
                 ChildText(sheet, u"Name").c_str(), ChildText(kind, u"Noun").c_str(),
                 ChildText(kind, u"Description").c_str(), rgb.x, rgb.y, rgb.z);
    }
}
