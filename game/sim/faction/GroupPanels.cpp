/*
 * Fills and clears the parts of a panel that show a group: its members, leader, build menu and
 * tools, plus the rows of groups an entity belongs to. Messages enter through
 * CComponentGroupPanels, whose OnInstanceMessage serves single instances and whose OnEvent serves
 * the entity as a whole. Both hand over to free functions that look up named child nodes and bind
 * entities to items of clone pools. Binding can run other handlers, so the fill functions hold
 * nodes by handle, test them again after such calls, and walk copies of the member lists. Pools
 * that are refilled take a change stamp first and afterwards release what the pass did not bind.
 * RefreshBuildMenus raises a file-wide flag so that build menus do this too when offers change.
 */
#include "game/sim/faction/GroupPanels.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityText.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Container.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
/// While the god mode refresh runs: the build menus drop what they no longer offer.
bool g_OffersChanged = false;
// Accepts a null parent and gives null when the child is missing or is not a node, so lookups can
// be nested without a test at each step.
CNode* GroupPanelChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

// Walks down one name at a time from the given node. Once a step is missing the node is null and
// stays null through the remaining names, so callers test just the final result.
CNode* PanelPath(CNode* node, std::initializer_list<const char16_t*> names)
{
    for (const char16_t* name : names)
        node = GroupPanelChild(node, name);
    return node;
}

// A null node is ignored, which lets callers pass a lookup result straight in.
void SetNodeState(CNode* node, bool enabled)
{
    if (node != nullptr)
        node->SetState(enabled ? kStateEnabled : kStateDisabled);
}

// Null when no node type of that name is found. IsOfType then answers false, so a member pool
// asked for such a type stays empty.
const CNodeType* NodeTypeNamed(const char16_t* name)
{
    return FindNodeType(CName(name)).As<CNodeType>();
}

// Goes by kind, not by exact type, so an entity whose type derives from the asked one passes too.
// A missing type on either side means no.
bool IsOfType(CEntityBase& entity, const CNodeType* type)
{
    const CNodeType* own = entity.GetNodeType();
    return type != nullptr && own != nullptr && own->IsKindOf(type);
}

bool IsUnlisted(CEntityBase& entity)
{
    return entity.UiGroupProperty().GetIndex() == kUiGroupUnlisted;
}

// An entity that is not an instance entity has no category of its own and counts as the default
// one.
uint32_t CategoryOf(CEntityBase& entity)
{
    auto* instances = entity.AsInstanceEntity();
    return instances != nullptr ? instances->CategoryProperty().GetIndex() : kEntityCategoryDefault;
}

CComponentLocation* LocationOf(CEntityBase& entity)
{
    return dynamic_cast<CComponentLocation*>(entity.GetComponent(kComponentCategoryLocation));
}

// An entity without a location component counts as not being on the local map.
bool IsOnLocalMap(CEntityBase& entity)
{
    CComponentLocation* location = LocationOf(entity);
    return location != nullptr && location->GetKind() == kLocationKindLocal;
}

/// A dead body laid in a religious building is its building's, not its group's.
bool LiesInShrine(CEntity& entity, uint16_t id)
{
    // Three things must hold: the entity has the dead component, its container resolves to a live
    // entity, and that container is a construction of the religion category. A body lying anywhere
    // else still shows among the group's members.
    if (entity.GetComponent(kComponentKindDead) == nullptr)
        return false;
    CComponentLocation* location = LocationOf(entity);
    if (location == nullptr)
        return false;
    CEntity* container = ResolveLiveInstanceEntity(location->GetContainer(id));
    return container != nullptr && container->GetKind() == kEntityKindConstruction &&
           CategoryOf(*container) == kEntityCategoryReligion;
}

/// The building a site makes; null without one.
CEntityBase* SiteBuilding(CEntity& entity, uint16_t id)
{
    auto* site = dynamic_cast<CEntityAreaBuild*>(&entity);
    return site != nullptr ? ResolveEntityHandle(site->GetBuildingType(id)) : nullptr;
}

// Does nothing when the node is null, the property is absent, or it is not a float. Panel layouts
// may therefore leave the property out.
void SetFloatProperty(CNode* node, const char16_t* name, float value)
{
    if (node == nullptr)
        return;
    if (auto* property = dynamic_cast<CPropertyF32*>(node->FindProperty(CName(name)).As<CProperty>()))
        property->Set(value);
}

// As with SetFloatProperty, a null node, a missing property or one of another type is passed over.
void SetStringProperty(CNode* node, const char16_t* name, const char16_t* value)
{
    if (node == nullptr)
        return;
    if (auto* property = dynamic_cast<CPropertyString*>(node->FindProperty(CName(name)).As<CProperty>()))
        property->Set(value);
}

/// The work group a person lines up by: the stored link, else the one found through the
/// memberships; -1 when none.
uint32_t WorkGroupOf(CEntity& entity, uint16_t id)
{
    // When the link component exists its answer is final, even if it names no group; the
    // memberships are searched just for entities without that component.
    if (auto* link = dynamic_cast<CComponentGroupLink*>(entity.GetComponent(kComponentKindWorkLink)))
        return link->GetGroup(id);
    return FindGroupOfKind(entity, id, kEntityKindWork);
}

// Compares addresses as base pointers. With no player faction the left side is null, which cannot
// equal the address of an entity, so the answer is false.
bool IsPlayerFaction(CEntityBase& entity)
{
    return static_cast<CEntityBase*>(FindPlayerFaction()) == &entity;
}

bool IsLocalReady()
{
    CEntityLocal* local = GetEntityLocal();
    return local != nullptr && local->IsMapReady();
}

/// Binds the whole entity to a build-menu item that sends "User:Blueprint" when clicked.
void BindBlueprintItem(CEntity& type, CGroupClone* pool, const CHandle& set, float sort, bool sorted)
{
    // The item is tagged with the handle of the type itself, taken with kNoInstanceId, because a
    // menu entry stands for a kind of building and not for one that exists.
    const CHandle item = pool->AcquireByTag(static_cast<int32_t>(type.GetInstanceHandle(kNoInstanceId)));
    if (!item.IsAlive())
        return;
    BindEntityPanel(type, kNoInstanceId, pool, item, set, CHandle());
    // The node is fetched from the handle after binding, since the handlers run by the bind may
    // have removed the item.
    CNode* node = item.As<CNode>();
    if (node == nullptr)
        return;
    // The item sends the event itself when it is a control, else through its "Pick" button.
    SetStringProperty(node->FindProperty(CName(u"Event")).IsAlive() ? node : GroupPanelChild(node, u"Pick"), u"Event",
                      u"User:Blueprint");
    // A type without a noun of its own is called by its definition's name, its words spaced.
    if (auto* noun = dynamic_cast<CPropertyString*>(GetPanelNodeValue(PanelPath(node, {u"Property", u"Noun"}))))
        if (noun->Get().empty())
            noun->Set(SpacedWords(type.GetDefinitionName()));
    // The sort value goes on the "Main" child, and the "Selected" mark is switched off so that a
    // reused item does not come up already picked.
    CNode* main = GroupPanelChild(node, u"Main");
    if (sorted)
        SetFloatProperty(main, u"LayoutSort", sort);
    SetNodeState(GroupPanelChild(main, u"Selected"), false);
}

float RequirementSortKey(CEntityBase& entity)
{
    // The more a building asks of the people, the further down the menu it goes.
    auto* requirement = dynamic_cast<CComponentRequirement*>(entity.GetComponent(kComponentKindRequirement));
    // No requirement component gives 0, which puts the type in the first step of the menu.
    if (requirement == nullptr)
        return 0.0f;
    float sum = 0.0f;
    for (CEntityTrait* trait : requirement->GetRequired())
    {
        (void)trait;
        sum += 1.0f;
    }
    // Steps of 100 leave room for FillBuildMenu to add a rank part below 100. Three required
    // traits give 300, so with the rank part such a type stays between 300 and 400, whatever its
    // name.
    return 100.0f * sum;
}
}

// ---- Pools -------------------------------------------------------------------------------------

bool FillMemberPoolMain(CNode* panel, CNode* poolNode, const CNodeType* type, const std::vector<uint32_t>& handles)
{
    // Binds each listed member of the given type to an item of one pool, then releases the items
    // this pass did not touch. The result feeds the caller's choice to show the surrounding group
    // node; it is false when the node is no clone pool or the pool dies on the way.
    auto* pool = dynamic_cast<CGroupClone*>(poolNode);
    if (pool == nullptr)
        return false;
    const CHandle keep(pool->GetHandle());
    pool->SetState(kStateEnabled);
    // Taken before the first bind, so that the cleanup at the end can tell items bound in this
    // pass from older ones.
    const uint64_t stamp = NextChangeStamp();
    const CHandle set = panel != nullptr ? GetPanelSet(panel, false) : CHandle();
    // A copy: binding runs the members' handlers, which may change the group.
    const std::vector<uint32_t> list = handles;
    for (uint32_t handle : list)
    {
        // A handler run by the previous bind may have destroyed the pool, so the raw pointer is
        // used only while its handle is alive.
        if (!keep.IsAlive())
            return false;
        CEntity* entity = ResolveLiveInstanceEntity(handle);
        if (entity == nullptr || !IsOfType(*entity, type) || IsUnlisted(*entity))
            continue;
        const uint16_t id = HandleInstanceId(handle);
        if (LiesInShrine(*entity, id))
            continue;
        // A building site is judged by what it makes: it is left out when its building cannot be
        // resolved or is itself unlisted.
        if (dynamic_cast<CEntityAreaBuild*>(entity) != nullptr)
        {
            CEntityBase* building = SiteBuilding(*entity, id);
            if (building == nullptr || IsUnlisted(*building))
                continue;
        }
        const CHandle item = pool->AcquireByTag(static_cast<int32_t>(handle));
        if (!item.IsAlive())
            continue;
        BindEntityPanel(*entity, id, pool, item, set, CHandle());
        // People are sorted by the handle of their work group, so those of one group stand side by
        // side. The -1 of a person without work is unsigned here and becomes about 4.29 billion as
        // a float, the highest key.
        if (entity->GetKind() == kEntityKindHuman && item.IsAlive())
            SetFloatProperty(GroupPanelChild(item.As<CNode>(), u"Main"), u"LayoutSort",
                             static_cast<float>(WorkGroupOf(*entity, id)));
    }
    if (!keep.IsAlive())
        return false;
    return UnbindPoolPanelsFrom(pool, stamp);
}

// Spreads the members over one pool per entity category, found by name under the node's "Pool"
// child. A category whose pool is absent from the panel is skipped, and a pool is switched on when
// a first member lands in it.
bool FillMemberPoolByCategory(CNode* panel, CNode* node, const CNodeType* type, const std::vector<uint32_t>& handles)
{
    if (node == nullptr)
        return false;
    node->SetState(kStateEnabled);
    CNode* pools = GroupPanelChild(node, u"Pool");
    if (pools == nullptr)
        return false;
    const CHandle keep(pools->GetHandle());
    pools->SetState(kStateEnabled);
    const uint64_t stamp = NextChangeStamp();
    const CHandle set = panel != nullptr ? GetPanelSet(panel, false) : CHandle();
    const std::vector<uint32_t> list = handles;
    for (uint32_t handle : list)
    {
        if (!keep.IsAlive())
            return false;
        CEntity* entity = ResolveLiveInstanceEntity(handle);
        if (entity == nullptr || !IsOfType(*entity, type))
            continue;
        const uint16_t id = HandleInstanceId(handle);
        // A building site is filed under the category of the building it makes, while the item
        // still binds the site itself. A site for a religious building, for instance, goes to the
        // religion pool. Without a building the pointer is null and the site is skipped.
        CEntityBase* category = entity;
        if (dynamic_cast<CEntityAreaBuild*>(entity) != nullptr)
            category = SiteBuilding(*entity, id);
        if (category == nullptr || IsUnlisted(*category))
            continue;
        const uint32_t index = CategoryOf(*category);
        // Keeps the index into the option names within 0 to 8.
        if (index >= 9)
            continue;
        auto* pool = dynamic_cast<CGroupClone*>(GroupPanelChild(pools, g_EntityCategoryOptions[index]));
        if (pool == nullptr)
            continue;
        pool->SetState(kStateEnabled);
        const CHandle item = pool->AcquireByTag(static_cast<int32_t>(handle));
        if (item.IsAlive())
            BindEntityPanel(*entity, id, pool, item, set, CHandle());
    }
    if (!keep.IsAlive())
        return false;
    // Each child pool is cleaned, including those that got no member this time, since they may
    // hold items from an earlier fill. The call stands left of the "||" so that a true result so
    // far does not skip it.
    bool any = false;
    const std::vector<CHandle> children = pools->GetChildren();
    for (const CHandle& child : children)
        if (auto* pool = child.As<CGroupClone>())
            any = UnbindPoolPanelsFrom(pool, stamp) || any;
    return any;
}

// Releases the pool's items and switches the pool off. A node that is null or not a clone pool is
// left alone, so callers need not check that the panel has one.
void FinishMemberPool(CNode* poolNode)
{
    auto* pool = dynamic_cast<CGroupClone*>(poolNode);
    if (pool == nullptr)
        return;
    UnbindPoolPanelsFrom(pool, 0);
    if (CNode* node = poolNode)
        node->SetState(kStateDisabled);
}

// God mode overrides the requirements, so toggling it changes the offers of many types at once;
// RefreshBuildMenus brings open menus in line with that.
bool IsOfferedToPlayer(CEntityBase& entity)
{
    return IsGodModeOn() || CComponentRequirement::IsAvailableToPlayer(&entity);
}

// Refreshes the panels of the player's faction and of the work entities while g_OffersChanged is
// set. FillBuildMenu reads the flag, so it affects just the menus filled before this function
// clears it again.
void RefreshBuildMenus()
{
    g_OffersChanged = true;
    // The handles are collected first and refreshed afterwards, so a handler that adds or removes
    // entities cannot disturb the walk over the type's instances.
    std::vector<CHandle> groups;
    if (CEntityFaction* faction = FindPlayerFaction())
        groups.push_back(faction->GetHandle());
    if (const CNodeType* works = FindNodeType(CName(u"Entity:Work")).As<CNodeType>())
        for (const CHandle& handle : works->GetInstances())
            groups.push_back(handle);
    // Each refill may run other handlers: the entities are held by handle.
    for (const CHandle& handle : groups)
        if (auto* entity = dynamic_cast<CEntity*>(handle.As<CEntityBase>()))
            if (CComponent* panels = entity->GetComponent(kComponentKindGroupPanels))
                panels->RefreshAllPanels();
    g_OffersChanged = false;
}

// ---- Group panels ------------------------------------------------------------------------------

void FillGroupPanel(CEntity&, uint16_t, CNode& panel, const std::vector<uint32_t>* members)
{
    CNode* group = GroupPanelChild(&panel, u"Group");
    if (group == nullptr)
        return;
    const CHandle keep(group->GetHandle());
    // Stands in for a null member list, so that the pools still run their cleanup and lose the
    // items of former members.
    static const std::vector<uint32_t> s_None;
    const std::vector<uint32_t>& list = members != nullptr ? *members : s_None;
    bool any = false;
    // The three fills run in turn, each with its call left of "||" so that an earlier hit does not
    // skip a later pool. The group node may vanish during any of them, hence the test in between.
    if (CNode* work = GroupPanelChild(group, u"WorkPool"))
        any = FillMemberPoolMain(&panel, work, NodeTypeNamed(u"Entity:Work"), list) || any;
    if (!keep.IsAlive())
        return;
    any = FillMemberPoolByCategory(&panel, GroupPanelChild(group, u"Construction"), NodeTypeNamed(u"Entity:Construction"),
                                   list) ||
          any;
    if (!keep.IsAlive())
        return;
    any = FillMemberPoolByCategory(&panel, GroupPanelChild(group, u"Area"), NodeTypeNamed(u"Entity:Area"), list) || any;
    // Switched on when some pool reported content, never off here: for a group with a leader
    // FillLeaderPanel has already enabled this node, and an empty list must not undo that.
    if (any && keep.IsAlive())
        group->SetState(kStateEnabled);
}

// Counterpart of FillGroupPanel for a panel being unbound. The work pool is also disabled, while
// the category pools just lose their bound items.
void ClearGroupPanel(CNode& panel)
{
    CNode* group = GroupPanelChild(&panel, u"Group");
    if (group == nullptr)
        return;
    FinishMemberPool(GroupPanelChild(group, u"WorkPool"));
    UnbindPoolPanels(PanelPath(group, {u"Construction", u"Pool"}));
    UnbindPoolPanels(PanelPath(group, {u"Area", u"Pool"}));
}

// Fills the "Create" part: work types, building types and the tools that suit the kind of work. It
// serves the player's faction and entities on the local map. Building and tools also need the map
// to be ready, while the list of works does not.
void FillBuildMenu(CEntity& entity, uint16_t, CNode& panel)
{
    CNode* create = GroupPanelChild(&panel, u"Create");
    const bool self = IsPlayerFaction(entity);
    if (create == nullptr || !(self || IsOnLocalMap(entity)))
        return;
    const CHandle keep(create->GetHandle());
    const CHandle set = GetPanelSet(&panel, false);
    // The "Create" node gets the same panel set as the panel, and the items bound below are given
    // that set too.
    SetPanelSet(create, set);
    create->SetState(kStateEnabled);
    const bool ready = IsLocalReady();

    // Founding new works is offered on the panel of the player's faction alone.
    if (CNode* work = GroupPanelChild(create, u"Work"); self && work != nullptr)
    {
        work->SetState(kStateEnabled);
        if (auto* pool = dynamic_cast<CGroupClone*>(GroupPanelChild(work, u"Pool")))
        {
            const CHandle keepPool(pool->GetHandle());
            pool->SetState(kStateEnabled);
            const uint64_t stamp = NextChangeStamp();
            // A copy of the instance list, as binding an item may run handlers that change it.
            std::vector<CHandle> types;
            if (const CNodeType* type = NodeTypeNamed(u"Entity:Work"))
                types = type->GetInstances();
            for (const CHandle& handle : types)
            {
                auto* type = handle.As<CEntityBase>();
                CEntity* group = type != nullptr ? type->AsInstanceEntity() : nullptr;
                // Work types are left out by the hidden UI group here, whereas the member pools
                // test for the unlisted one.
                if (group == nullptr || !keepPool.IsAlive() || group->UiGroupProperty().GetIndex() == kUiGroupHidden ||
                    !IsOfferedToPlayer(*group))
                    continue;
                const std::u16string name = group->GetDefinitionName();
                // Items in this pool are found by definition name and not by handle tag, so
                // whatever looks one up must use the same name.
                const CHandle item = pool->AcquireByName(CName(name.c_str()));
                if (item.IsAlive())
                    BindEntityPanel(*group, kNoInstanceId, pool, item, set, CHandle());
            }
            if (keepPool.IsAlive())
                UnbindPoolPanelsFrom(pool, stamp);
        }
    }
    if (!keep.IsAlive())
        return;

    CNode* build = GroupPanelChild(create, u"Build");
    const uint32_t kind = entity.GetKind();
    // Building is offered by factions and works; other kinds of group go without this block even
    // if the panel has the node.
    if (build != nullptr && (kind == kEntityKindFaction || kind == kEntityKindWork))
    {
        const CHandle keepBuild(build->GetHandle());
        if (ready)
        {
            build->SetState(kStateEnabled);
            if (CProperty* value = GetPanelNodeValue(build))
                value->SetBool(true);
            CNode* construction = GroupPanelChild(build, u"Construction");
            CNode* pools = GroupPanelChild(construction, u"Pool");
            SetNodeState(construction, true);
            SetNodeState(pools, true);
            // The menu lists the types by their names among those that ask as much of the people:
            // the type ids and the order the node types keep their instances in follow the order
            // the files finished loading, and the local map's file (whose building types these
            // are) is read again for each new game.
            struct SRanked
            {
                // Definition name, a newline, then the path. The newline sorts before any
                // printable character, so "Hut" comes ahead of "Hut2" whatever their paths are,
                // and the path decides between equal names.
                std::u16string key;
                // A handle and not a pointer, because binding one type may run handlers that
                // remove another before its turn.
                CHandle type;
                bool construction;
            };
            // Buildings and areas go into one list, so ranks run through both and no two entries
            // share a rank.
            std::vector<SRanked> ranked;
            for (const bool construction : {true, false})
                if (const CNodeType* nodeType = NodeTypeNamed(construction ? u"Entity:Construction" : u"Entity:Area"))
                    for (const CHandle& handle : nodeType->GetInstances())
                    {
                        auto* base = handle.As<CEntityBase>();
                        if (CEntity* type = base != nullptr ? base->AsInstanceEntity() : nullptr)
                            ranked.push_back({type->GetDefinitionName() + u'\n' + type->GetPathText(), type->GetHandle(),
                                              construction});
                    }
            std::sort(ranked.begin(), ranked.end(), [](const SRanked& a, const SRanked& b) { return a.key < b.key; });
            // Walks the whole ranking and takes one sort of entry, buildings or areas, leaving the
            // ranks as they were given.
            const auto offer = [&](bool isConstruction) {
                if (pools == nullptr)
                    return;
                for (size_t rank = 0; rank < ranked.size(); ++rank)
                {
                    CEntity* type = ranked[rank].type.As<CEntity>();
                    if (type == nullptr || !keepBuild.IsAlive() || ranked[rank].construction != isConstruction)
                        continue;
                    if (!isConstruction)
                    {
                        // A building site is laid out by the building it is for, never by hand.
                        if (type->TypeNameStartsWith(u"Entity:Area:Chop") || dynamic_cast<CEntityAreaBuild*>(type) != nullptr)
                            continue;
                        // Farm areas are offered to the player's faction and to works whose type
                        // name begins with "Entity:Work:Farm"; other works do not get them.
                        if (type->TypeNameStartsWith(u"Entity:Area:Farm") && !self &&
                            !entity.TypeNameStartsWith(u"Entity:Work:Farm"))
                            continue;
                    }
                    if (!IsOfferedToPlayer(*type))
                        continue;
                    // An index past the last category gives no pool, and the type is then left out
                    // of the menu.
                    const uint32_t index = CategoryOf(*type);
                    auto* pool = index < 9 ? dynamic_cast<CGroupClone*>(GroupPanelChild(pools, g_EntityCategoryOptions[index]))
                                           : nullptr;
                    if (pool == nullptr)
                        continue;
                    pool->SetState(kStateEnabled);
                    // Each type its own place, below the next step of what it asks of the people.
                    const float order = 0.01f * static_cast<float>(rank % 10000u);
                    BindBlueprintItem(*type, pool, set, (isConstruction ? RequirementSortKey(*type) : 0.0f) + order,
                                      true);
                }
            };
            // One stamp covers both passes. The cleanup has to wait until buildings and areas are
            // both bound, or it would release entries of the pass still to come.
            const uint64_t stamp = NextChangeStamp();
            offer(true);
            offer(false);
            // A menu kept between fills keeps its items; only when what may be offered changed
            // for everyone at once do the items no longer offered go.
            if (g_OffersChanged && keepBuild.IsAlive() && pools != nullptr)
                for (const CHandle& child : std::vector<CHandle>(pools->GetChildren()))
                    if (auto* pool = child.As<CGroupClone>())
                        UnbindPoolPanelsFrom(pool, stamp);
        }
        // Listeners of the value are told once the pools are filled. This also happens when the
        // map is not ready and nothing was filled.
        if (keepBuild.IsAlive())
            if (CProperty* value = GetPanelNodeValue(build))
                value->NotifyChanged();
    }
    if (!keep.IsAlive())
        return;

    // The craft node is shown for craft works even before the map is ready; its value carries the
    // readiness. "Clear" below stays untouched until the map is ready.
    if (CNode* craft = GroupPanelChild(create, u"Craft"); craft != nullptr && entity.TypeNameStartsWith(u"Entity:Work:Craft"))
    {
        craft->SetState(kStateEnabled);
        if (CProperty* value = GetPanelNodeValue(craft))
            value->SetBool(ready);
    }
    if (CNode* clear = GroupPanelChild(create, u"Clear"); clear != nullptr && self && ready)
    {
        clear->SetState(kStateEnabled);
        if (CProperty* value = GetPanelNodeValue(clear))
            value->SetBool(true);
    }
    // The tools below act on the map, so none is switched on before it is ready.
    if (!ready)
        return;
    // One kind of work switches on two tools: both "Crop" and "Gather" depend on it.
    const bool gather = entity.TypeNameStartsWith(u"Entity:Work:Gather");
    const struct
    {
        const char16_t* child;
        bool enabled;
    } tools[] = {{u"Chop", entity.TypeNameStartsWith(u"Entity:Work:Chop")},
                 {u"Crop", gather},
                 {u"Gather", gather},
                 {u"Fish", entity.TypeNameStartsWith(u"Entity:Work:Fish")},
                 {u"Hunt", entity.TypeNameStartsWith(u"Entity:Work:Hunt")}};
    // Matching tools are switched on and the others are left in the state they had, not disabled.
    for (const auto& tool : tools)
        if (tool.enabled && keep.IsAlive())
            SetNodeState(GroupPanelChild(create, tool.child), true);
}

// Fills the build menu, then the people, animals and leader of a group. The member pools depend on
// owner and tab: the player's faction shows humans on "TabCitizen" and animals on other tabs,
// while any other group shows humans everywhere and animals off that tab.
void FillLeaderPanel(CEntity& entity, uint16_t id, CNode& panel, const std::vector<uint32_t>* members, uint32_t leader)
{
    const CHandle keep(panel.GetHandle());
    FillBuildMenu(entity, id, panel);
    if (!keep.IsAlive())
        return;
    const bool self = IsPlayerFaction(entity);
    CNode* group = GroupPanelChild(&panel, u"Group");
    if (group == nullptr)
        return;
    // Unlike in FillGroupPanel, the group node is shown even when the group has no members.
    group->SetState(kStateEnabled);
    SetNodeState(GroupPanelChild(group, u"Assign"), IsLocalReady() && (self || IsOnLocalMap(entity)));
    static const std::vector<uint32_t> s_None;
    const std::vector<uint32_t>& list = members != nullptr ? *members : s_None;
    const bool citizens = panel.GetNameText() == u"TabCitizen";
    // The player's people shows its humans on the citizen tab only, its animals elsewhere.
    if (!(self && !citizens))
        FillMemberPoolMain(&panel, GroupPanelChild(group, u"HumanPool"), NodeTypeNamed(u"Entity:Human"), list);
    if (!keep.IsAlive())
        return;
    if (!citizens)
        FillMemberPoolMain(&panel, GroupPanelChild(group, u"AnimalPool"), NodeTypeNamed(u"Entity:Animal"), list);
    // The leader row is filled for the player's faction alone; for other groups the function ends
    // here.
    if (!keep.IsAlive() || !self)
        return;
    if (CNode* row = GroupPanelChild(group, u"Leader"))
    {
        // Starts as "no instance" and is set by the resolve call. The row is left as it is unless
        // a real instance comes back.
        uint16_t leaderId = kNoInstanceId;
        CEntity* shown = ResolvePanelInstance(leader, leaderId);
        if (shown != nullptr && leaderId != kNoInstanceId)
            CEntity::ShowInPanel(shown, leaderId, row->GetHandle(), GetPanelSet(&panel, false));
    }
}

// Undoes FillLeaderPanel and FillBuildMenu. A panel without "Group" or "Create" needs no special
// case, because the lookups and the pool helpers accept null. OnEvent uses it too, for panels that
// had just the build menu filled.
void ClearLeaderPanel(CNode& panel)
{
    CNode* group = GroupPanelChild(&panel, u"Group");
    FinishMemberPool(GroupPanelChild(group, u"HumanPool"));
    FinishMemberPool(GroupPanelChild(group, u"AnimalPool"));
    if (CNode* leader = GroupPanelChild(group, u"Leader"))
        UnbindPanelNode(leader->GetHandle());
    CNode* create = GroupPanelChild(&panel, u"Create");
    if (auto* work = dynamic_cast<CGroupClone*>(PanelPath(create, {u"Work", u"Pool"})))
        UnbindPoolPanelsFrom(work, 0);
    UnbindPoolPanels(PanelPath(create, {u"Build", u"Construction", u"Pool"}));
}

// ---- Member panels -----------------------------------------------------------------------------

std::vector<uint32_t> CollectMembershipRows(CEntity& entity, uint16_t id)
{
    // Gathers the groups the instance is in, plus those reached by following first memberships
    // upward. In [7, 3], with 9 as the first group of 7 and 7 as the first of 9, the walk adds 9,
    // meets 7 again and stops, and the result is 3, 7, 9.
    std::vector<uint32_t> rows;
    auto* member = dynamic_cast<CComponentMember*>(entity.GetComponent(kComponentKindMember));
    const std::vector<uint32_t>* groups = member != nullptr ? member->GetGroups(id) : nullptr;
    if (groups == nullptr || groups->empty())
        return rows;
    rows = *groups;
    // The chain of first memberships above the first group; a damaged chain that comes back on
    // itself ends at the repeat.
    uint32_t at = groups->front();
    // The step limit bounds the walk even if the chain is very long.
    for (uint32_t step = 0; step < 256; ++step)
    {
        CEntity* group = ResolveLiveInstanceEntity(at);
        auto* above = group != nullptr ? dynamic_cast<CComponentMember*>(group->GetComponent(kComponentKindMember)) : nullptr;
        const std::vector<uint32_t>* list = above != nullptr ? above->GetGroups(HandleInstanceId(at)) : nullptr;
        if (list == nullptr || list->empty() || std::find(rows.begin(), rows.end(), list->front()) != rows.end())
        {
            if (list != nullptr && !list->empty())
                rows.push_back(list->front());
            break;
        }
        at = list->front();
        rows.push_back(at);
    }
    // Sorting brings equal handles together, which unique needs, and gives a row order that does
    // not depend on the order of joining.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Finds the rows through the same list FillMemberPanel uses. The nested "Property/Group" node was
// bound separately by ShowInPanel, so it is unbound here before the pool items are disabled.
void ClearMemberPanel(CEntity& entity, uint16_t id, CNode& panel)
{
    auto* pool = dynamic_cast<CGroupClone*>(PanelPath(&panel, {u"Member", u"Pool"}));
    if (pool == nullptr)
        return;
    const CHandle keep(pool->GetHandle());
    for (uint32_t group : CollectMembershipRows(entity, id))
    {
        if (!keep.IsAlive())
            return;
        if (CNode* item = pool->FindByTag(static_cast<int32_t>(group)).As<CNode>())
            if (CNode* row = PanelPath(item, {u"Property", u"Group"}))
                UnbindPanelNode(row->GetHandle());
    }
    if (keep.IsAlive())
        pool->DisableAll();
}

// Shows one row for each group from CollectMembershipRows. With no groups the member node is not
// touched.
void FillMemberPanel(CEntity& entity, uint16_t id, CNode& panel)
{
    CNode* member = GroupPanelChild(&panel, u"Member");
    const std::vector<uint32_t> rows = CollectMembershipRows(entity, id);
    if (member == nullptr || rows.empty())
        return;
    member->SetState(kStateEnabled);
    auto* pool = dynamic_cast<CGroupClone*>(GroupPanelChild(member, u"Pool"));
    if (pool == nullptr)
        return;
    pool->SetState(kStateEnabled);
    const CHandle keep(pool->GetHandle());
    const CHandle set = GetPanelSet(&panel, false);
    for (uint32_t group : rows)
    {
        if (!keep.IsAlive())
            return;
        CEntity* groupEntity = ResolveLiveInstanceEntity(group);
        if (groupEntity == nullptr)
            continue;
        const CHandle item = pool->AcquireByTag(static_cast<int32_t>(group));
        CNode* node = item.As<CNode>();
        if (node == nullptr)
            continue;
        // The kind of the group is the sort value, so groups of one kind stand together.
        SetFloatProperty(GroupPanelChild(node, u"Main"), u"LayoutSort", static_cast<float>(groupEntity->GetKind()));
        if (CNode* row = PanelPath(node, {u"Property", u"Group"}))
            CEntity::ShowInPanel(groupEntity, HandleInstanceId(group), row->GetHandle(), set);
        // The node pointer was taken before ShowInPanel ran, so it is used again only if the item
        // is still alive.
        if (item.IsAlive())
            node->SetState(kStateEnabled);
    }
}

// Shows one linked group in the named row under "Member". A group that does not resolve to an
// instance is passed on as null, so the row does not go on showing what it had before.
void FillLinkRow(CEntity& entity, uint16_t, CNode& panel, const char16_t* name, uint32_t group)
{
    CNode* row = PanelPath(&panel, {u"Member", name});
    if (row == nullptr)
        return;
    // The state follows the link as given, before the player's own people may be taken out below.
    // For such an entity on the local map the row is enabled but gets no group to show.
    row->SetState(group != kNoInstanceHandle ? kStateEnabled : kStateDisabled);
    CEntityFaction* faction = FindPlayerFaction();
    // The own people is not shown for the things on the local map.
    if (faction != nullptr && group == faction->GetInstanceHandle(0) && IsOnLocalMap(entity))
        group = kNoInstanceHandle;
    uint16_t groupId = kNoInstanceId;
    CEntity* shown = ResolvePanelInstance(group, groupId);
    CEntity::ShowInPanel(groupId != kNoInstanceId ? shown : nullptr, groupId, row->GetHandle(),
                         GetPanelSet(&panel, false));
}

void ClearLinkRow(CNode& panel, const char16_t* name)
{
    if (CNode* row = PanelPath(&panel, {u"Member", name}))
        UnbindPanelNode(row->GetHandle());
}

// ---- Storage panel -----------------------------------------------------------------------------

void ShowStoragePanel(CComponentContainer& container, uint16_t id, uint32_t code, CNode& panel)
{
    // Serves three cases by code: unbinding releases the pool and portraits and returns, a fresh
    // fill resets the portraits first, and other codes refresh what is there.
    CNode* storage = GroupPanelChild(&panel, u"Storage");
    if (code == kInstanceMessagePanelUnbound)
    {
        if (CNode* pool = GroupPanelChild(storage, u"Pool"))
            UnbindPoolPanelsFrom(pool, 0);
        if (CNode* busy = GroupPanelChild(GroupPanelChild(&panel, u"Storage"), u"BusyHolder"))
            ResetPanelValue(busy);
        return;
    }
    if (code == kInstanceMessageFillPanel)
        if (CNode* busy = GroupPanelChild(storage, u"BusyHolder"))
            ResetPanelValue(busy);
    CEntity* owner = container.GetOwnerEntity();
    if (owner == nullptr)
        return;
    // FillStoragePool may change or destroy the panel, so the storage node is looked up again
    // afterwards and the old pointer is not trusted.
    const CHandle keep(panel.GetHandle());
    const bool goods = container.FillStoragePool(id, &panel);
    storage = keep.IsAlive() ? GroupPanelChild(&panel, u"Storage") : nullptr;
    if (storage == nullptr)
        return;
    const CHandle storageHeld(storage->GetHandle());
    // The dead laid here show as portraits.
    const std::vector<uint32_t>* held = container.GetContents(id);
    // Copied, because filling the portraits may run handlers that change the container.
    const std::vector<uint32_t> contents = held != nullptr ? *held : std::vector<uint32_t>();
    const CNodeType* dead = FindNodeType(CName(u"Entity:Human:Dead")).As<CNodeType>();
    const uint32_t bodies =
        dead != nullptr ? FillPortraitPanels(GroupPanelChild(storage, u"BusyHolder"), dead, contents) : 0;
    if (!storageHeld.IsAlive())
        return;
    CComponentLocation* location = CComponentLocation::Of(owner);
    const bool region = location != nullptr && location->GetKind() == kLocationKindRegion;
    // Bodies turn the display into a tomb, except where the owner's location is a region.
    const bool tomb = !region && bodies > 0;
    // Acts on a disabled node alone, so storage that is already showing is not switched off when
    // goods and bodies are gone.
    if (storage->GetStateIndex() == kStateDisabled)
        storage->SetState(tomb || goods ? kStateEnabled : kStateDisabled);
    if (CNode* vacant = GroupPanelChild(storage, u"VacantPool"))
        vacant->SetState(tomb ? kStateEnabled : kStateDisabled);
    if (CNode* fill = GroupPanelChild(storage, u"CurrentNormalized"))
    {
        fill->SetState(tomb ? kStateEnabled : kStateDisabled);
        if (auto* value = dynamic_cast<CPropertyF32*>(GetPanelNodeValue(fill)))
            value->Set(0.0f);
    }
}

// ---- The component -----------------------------------------------------------------------------

CComponentGroupPanels::CComponentGroupPanels() : CComponent(u"Component:Panel:Group", kComponentKindGroupPanels)
{
}

namespace
{
// Ties the kind of a link component to the name of the row that shows its group. Filling and
// unbinding both walk the table below, so a link added there is handled in both.
struct LinkRow
{
    uint32_t kind;
    const char16_t* row;
};
constexpr LinkRow g_LinkRows[] = {{kComponentKindOwnerLink, u"Owner"},
                                  {kComponentKindFactionLink, u"Faction"},
                                  {kComponentKindWorkLink, u"Work"}};
}

// FillUi refreshes a panel in place. FillPanel clears the member rows first and then fills
// everything, and the unbound message clears and stops. Each path returns true, including codes it
// does not handle.
bool CComponentGroupPanels::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    if (code != kInstanceMessageFillUi && code != kInstanceMessageFillPanel && code != kInstanceMessagePanelUnbound)
        return true;
    CEntity* entity = GetOwnerEntity();
    CNode* panel = MessageNode(second);
    if (entity == nullptr || panel == nullptr)
        return true;
    const CHandle keep(panel->GetHandle());
    const CHandle self(entity->GetHandle());
    // The order of the tests matters: the component's owner is asked for last, after the entity is
    // known to be alive. Comparing it also stops the work if this component no longer belongs to
    // the same entity.
    const auto alive = [&] { return keep.IsAlive() && self.IsAlive() && GetOwnerEntity() == entity; };
    auto* group = dynamic_cast<CComponentGroup*>(entity->GetComponent(kComponentKindGroup));
    // A group with a leader is a group as well, so it gets the leader part and then the ordinary
    // group part.
    const bool leader = dynamic_cast<CComponentGroupWithLeader*>(group) != nullptr;
    if (code != kInstanceMessageFillUi)
    {
        ClearMemberPanel(*entity, id, *panel);
        if (code == kInstanceMessagePanelUnbound)
        {
            if (alive() && group != nullptr)
            {
                if (leader)
                    ClearLeaderPanel(*panel);
                ClearGroupPanel(*panel);
            }
            // Rows are cleared just for links the entity has, which are the same ones the fill
            // loop below serves.
            for (const LinkRow& link : g_LinkRows)
                if (alive() && dynamic_cast<CComponentGroupLink*>(entity->GetComponent(link.kind)) != nullptr)
                    ClearLinkRow(*panel, link.row);
            return true;
        }
    }
    if (!alive())
        return true;
    if (group != nullptr)
    {
        const std::vector<uint32_t>* members = group->GetMembers(id);
        // A copy: filling runs other handlers, which may change the group.
        const std::vector<uint32_t> list = members != nullptr ? *members : std::vector<uint32_t>();
        if (leader)
            FillLeaderPanel(*entity, id, *panel, &list, group->GetLeader(id));
        if (!alive())
            return true;
        FillGroupPanel(*entity, id, *panel, &list);
    }
    if (alive())
        FillMemberPanel(*entity, id, *panel);
    for (const LinkRow& link : g_LinkRows)
    {
        if (!alive())
            return true;
        if (auto* component = dynamic_cast<CComponentGroupLink*>(entity->GetComponent(link.kind)))
            FillLinkRow(*entity, id, *panel, link.row, component->GetGroup(id));
    }
    return true;
}

// For panels bound to the entity as a whole, with no instance to read members, leader or links
// from. Filling therefore covers just the build menu. GameMessagePanel supplies the panel, and a
// message without one is ignored.
void CComponentGroupPanels::OnEvent(uint32_t code, void* payload)
{
    CNode* panel = GameMessagePanel(code, payload);
    CEntity* entity = GetOwnerEntity();
    if (panel == nullptr || entity == nullptr)
        return;
    if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
        FillBuildMenu(*entity, kNoInstanceId, *panel);
    else if (code == kInstanceMessagePanelUnbound)
        ClearLeaderPanel(*panel);
}
