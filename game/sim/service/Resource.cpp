/*
 * Answers what a resource is, how much of it a requester can reach, and which resources a panel
 * offers. Resources link to broader ones through "Type", and IsResourceOfType and
 * CollectResourceTypes walk these links, both proof against loops. CountAccessibleResource first
 * settles where the requester counts, in one container or on the whole local map, then passes each
 * store's resource through a filter and adds up the amounts until the needed total is reached; the
 * Has and Count functions below it differ in filter and limit. For panels, FillResourceItemList
 * creates and binds the entries, and UpdateResourceItemSelection later refreshes the marks on
 * those that exist.
 */
#include "game/sim/service/Resource.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/core/StringFormat.h"
#include "game/entity/Panels.h"
#include "game/sim/creature/InstanceUtil.h"
#include "engine/core/StringTable.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/HumanParts.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace
{
/// A panel node's own value property follows the properties every node has.
constexpr size_t kResourcePanelValueIndex = 6;
/// Kinds this file reads on other entities.
constexpr uint32_t kResourceContainerKind = 18;
constexpr uint32_t kResourceLoadKind = 58;
constexpr uint32_t kResourceStorageKind = 49;

/// Resources whose "Type" loop was reported already.
std::unordered_set<const CEntityResource*>& ReportedTypeLoops()
{
    // Created on first use. The entries are bare pointers, which the resource's destructor takes
    // out again, so that a later resource at the same address still gets its own report.
    static std::unordered_set<const CEntityResource*> reported;
    return reported;
}

/// The outermost container of an instance, following the container links up; -1 when the
/// instance is in none. A loop of containers ends the walk where it closes.
uint32_t FindOutermostContainer(CEntity& entity, uint16_t row)
{
    CComponentLocation* location = CComponentLocation::Of(&entity);
    uint32_t container = location != nullptr ? location->GetContainer(row) : kNoInstanceHandle;
    std::vector<uint32_t> seen;
    // Climbs one container per round. For a person in a cart that stands in a house, container is
    // first the cart, then the house, and the walk stops there because the house is in none.
    while (container != kNoInstanceHandle)
    {
        if (std::find(seen.begin(), seen.end(), container) != seen.end())
            break;
        seen.push_back(container);
        CEntity* holder = ResolveInstanceEntity(container);
        CComponentLocation* outer = holder != nullptr ? CComponentLocation::Of(holder) : nullptr;
        const uint32_t next = outer != nullptr ? outer->GetContainer(HandleInstanceId(container)) : kNoInstanceHandle;
        if (next == kNoInstanceHandle)
            break;
        container = next;
    }
    return container;
}

/// Instance 0 of the faction entity, when it is in no container; else -1.
uint32_t FactionHomeOutside()
{
    CEntityFaction* faction = FindPlayerFaction();
    // The caller relies on a live instance 0 here; a faction without one has no home, and the
    // count goes to the whole map.
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return kNoInstanceHandle;
    CComponentLocation* location = CComponentLocation::Of(faction);
    if (location != nullptr && location->GetContainer(0) != kNoInstanceHandle)
        return kNoInstanceHandle;
    return faction->GetInstanceHandle(0);
}

/// Where the requester counts: one container's contents (its handle), or -1 for every store of
/// the local map.
uint32_t FindCountingPlace(CEntity& requester, uint16_t row)
{
    CComponentLocation* location = CComponentLocation::Of(&requester);
    if (location == nullptr)
        return FactionHomeOutside();
    const uint32_t container = location->GetContainer(row);
    // A region requester in no container counts its own contents, so its own handle is the place.
    // Inside a container it counts there just when that is the player faction's instance 0 and is
    // itself in no container; otherwise it counts the local map.
    if (location->GetKind() == kLocationKindRegion)
    {
        if (container == kNoInstanceHandle)
            return requester.GetInstanceHandle(row);
        CEntity* holder = ResolveInstanceEntity(container);
        if (holder != nullptr && holder == FindPlayerFaction() && HandleInstanceId(container) == 0 &&
            FactionHomeOutside() == container)
            return container;
        return kNoInstanceHandle;
    }
    if (location->IsOnMap(row))
        return kNoInstanceHandle;
    // For an instance that is neither on the map nor in a container this is the no-instance handle
    // as well, so the whole map is counted.
    return container;
}

/// The instance that holds the goods of a store instance: the instance itself, or for a location
/// entity's instance with members, its first member.
uint32_t FindHolder(CEntity& entity, uint16_t id)
{
    if (entity.GetKind() == kEntityKindLocation)
        if (const auto* members = dynamic_cast<const CInstanceGroupList*>(entity.GetComponentOfKind(kComponentKindMember)))
            if (const std::vector<uint32_t>* groups = members->GetGroups(id); groups != nullptr && !groups->empty())
                return groups->front();
    return entity.GetInstanceHandle(id);
}

/// The living people: the entity of node type `Entity:Human:Alive`.
CEntity* FindLivingPeople()
{
    // Built once, as the search compares it with the type name of one entity after another.
    static const CName living(u"Entity:Human:Alive");
    for (CEntityBase* base : GetEntityListEntities())
        if (CNodeType* type = base->GetNodeType(); type != nullptr && type->GetName() == living)
            return dynamic_cast<CEntity*>(base);
    return nullptr;
}

// Running total of a count with its stopping point. Left at FLT_MAX, needed lets the count run
// through all stores; a smaller value ends it as soon as the total gets there, which is sound
// because the total can't shrink.
struct CResourceCount
{
    float total = 0.0f;
    float needed = FLT_MAX;

    /// Adds an amount; true when the count may stop.
    bool Add(float amount)
    {
        // Negative, infinite and not-a-number amounts are left out, so that one odd store can't
        // spoil the sum.
        if (amount > 0.0f && std::isfinite(amount))
            total += amount;
        return total >= needed;
    }
};

/// Adds the holder to the ascending list; false when it is there already.
bool MarkCounted(std::vector<uint32_t>& counted, uint32_t holder)
{
    // Live ids ascend, so own holders mostly come after every one counted so far.
    if (counted.empty() || counted.back() < holder)
    {
        counted.push_back(holder);
        return true;
    }
    // The binary search needs the list in ascending order, which the insertion below preserves.
    // With 3, 7 and 9 counted, 12 is simply appended, 7 is refused, and 5 goes in between 3 and 7.
    const auto at = std::lower_bound(counted.begin(), counted.end(), holder);
    if (at != counted.end() && *at == holder)
        return false;
    counted.insert(at, holder);
    return true;
}

/// Adds the holder's amount when its resource passes and the load place serves the requester.
bool CountHolder(uint32_t holder, CComponentService& load, uint16_t place, CEntity& requester, uint16_t row,
                 ResourceFilter filter, const CResourceFilterArgument& argument, CResourceCount& count)
{
    // Two instances are involved: the goods are read from the holder, while usability and faction
    // are judged at place, the instance of the load component. They differ when a location's
    // member holds the goods.
    CEntity* entity = ResolveInstanceEntity(holder);
    auto* storage = entity != nullptr ? FindComponentAs<CComponentStock>(entity, kResourceStorageKind) : nullptr;
    // False means that the count goes on, not that something failed; a holder without a storage
    // simply adds nothing.
    if (storage == nullptr)
        return false;
    const uint16_t id = HandleInstanceId(holder);
    // The stored resource may be null here, so a filter has to cope with null, as the two filters
    // in this file do.
    if (!filter(storage->GetStoredResource(id), argument) || !load.IsUsable(place) ||
        !load.IsSameFactionGroup(place, requester, row))
        return false;
    return count.Add(storage->GetAmount(id));
}
} // namespace

// ---- CEntityResource --------------------------------------------------------------------------------

CEntityResource::CEntityResource(const char16_t* name)
    : CEntity(name, 0), m_Weight(u"Weight", -FLT_MAX, FLT_MAX, 1.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_Pack(u"Pack", u"", u"Group:File", PropertyFlagCopied | PropertyFlagSaved, 0),
      m_Decay(u"Decay", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_Type(u"Type", nullptr, 0, u"Entity:Resource", PropertyFlagCopied | PropertyFlagSaved, 0)
{
    // The destructor removes the properties down to m_Weight, so m_Weight has to stay the first
    // one added.
    AddProperties({&m_Weight, &m_Pack, &m_Decay, &m_Type});
}

CEntityResource::~CEntityResource()
{
    ReportedTypeLoops().erase(this);
    RemovePropertiesDownTo(&m_Weight);
}

uint32_t CEntityResource::GetKind()
{
    return kEntityKindResource;
}

void CEntityResource::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Weight)
    {
        // A changed weight may be warned about anew.
        m_WeightWarned = false;
        Touch();
        return;
    }
    CEntity::OnPropertyChanged(property);
}

float CEntityResource::GetWeight()
{
    const float weight = m_Weight.Get();
    // Turns away zero, negative, infinite and not-a-number weights, so callers get a finite value
    // above 0 and may divide by it.
    if (weight > 0.0f && weight <= FLT_MAX)
        return weight;
    if (!m_WeightWarned)
    {
        // GetWeight may be asked often, so a bad value is logged once until the property changes.
        m_WeightWarned = true;
        PrintLog(kLogWarning, u"%ls: \"Weight\" %g is no weight above 0; one unit weighs 1", GetPathText().c_str(),
                 double(weight));
    }
    return 1.0f;
}

std::vector<CEntityResource*> CEntityResource::GetTypes() const
{
    std::vector<CEntityResource*> types;
    // Links without a target, or with a target that is no resource, are skipped, so the list holds
    // no null pointers.
    for (const CPropertyLink& link : m_Type.GetLinks())
        if (auto* type = link.GetTargetNode().As<CEntityResource>())
            types.push_back(type);
    return types;
}

CNode* CEntityResource::GetPack() const
{
    return m_Pack.GetTargetNode().As<CNode>();
}

CEntity* CEntityResource::GetPileEntity()
{
    CNode* parent = GetParent();
    // The pile's entity is looked up beside the resource: the parent's child "Pile" and its child
    // "Entity". A gap anywhere on that path gives null.
    CNode* pile = parent != nullptr ? parent->FindChild(CName(u"Pile")).As<CNode>() : nullptr;
    CNode* entity = pile != nullptr ? pile->FindChild(CName(u"Entity")).As<CNode>() : nullptr;
    return dynamic_cast<CEntity*>(entity);
}

CNode* CEntityResource::GetLoadProxy(CEntity& carrier, uint16_t carrierRow, float selector)
{
    CNode* parent = GetParent();
    CNode* load = parent != nullptr ? parent->FindChild(CName(u"Load")).As<CNode>() : nullptr;
    if (load == nullptr)
        return nullptr;
    // The carrier's definition name picks the variant of the load to show. It is kept in a local
    // because the name built below reads its characters through a pointer.
    const std::u16string name = carrier.GetDefinitionName();
    return carrier.ResolveDefinition(carrierRow, load, CName(u"Instancer"), CName(name.c_str()),
                                     FindNodeType(CName(u"Instancer:Proxy")), selector);
}

// ---- CComponentResourceProperty ---------------------------------------------------------------------

namespace
{
float& ResourcePropertyMaximum()
{
    // One maximum shared by all components of this class. It starts at 0 and can only rise, so
    // lowering a scale later does not lower it.
    static float maximum = 0.0f;
    return maximum;
}
} // namespace

bool CComponentResourceProperty::OnPropertyChanged(CProperty* property)
{
    if (property != &ScaleProperty())
        return CComponentAttribute::OnPropertyChanged(property);
    // A change of the scale ends here and is not passed to the base class; changes of other
    // properties are.
    ResourcePropertyMaximum() = std::max(ResourcePropertyMaximum(), GetEffectiveScale());
    return true;
}

float CComponentResourceProperty::GetMaximum()
{
    // Includes this component's own scale, so the result is right for it even if no change of its
    // scale was ever announced.
    return std::max(ResourcePropertyMaximum(), GetEffectiveScale());
}

void CComponentResourceProperty::SetValueString(CNode* item, int32_t value, int32_t)
{
    CNode* node = item != nullptr ? item->FindChild(CName(u"ValueString")).As<CNode>() : nullptr;
    if (node == nullptr)
        return;
    node->SetState(kStateEnabled);
    std::u16string text;
    // The sign is written out: 15 becomes "+15%", -5 becomes "-5%" and 0 becomes "+0%".
    FormatString(text, 32, u"%+i%%", value);
    if (node->GetPropertyCount() <= kResourcePanelValueIndex)
        return;
    if (CProperty* property = node->GetPropertyAt(kResourcePanelValueIndex).As<CProperty>())
    {
        // A string property takes the text as it is; other types have to parse it.
        if (property->GetType() == ValueTypeString)
            static_cast<CPropertyString*>(property)->Set(text);
        else
            property->SetFromString(text);
    }
}

void CComponentResourceProperty::SetValueNormalized(CNode* item, float fill, float)
{
    // The fill is handed on twice, so the third argument given to this method has no effect on the
    // display.
    CComponentAttribute::SetValueNormalized(item, fill, fill);
}

// ---- Types and counts --------------------------------------------------------------------------------

bool IsResourceOfType(CEntityResource* resource, CEntity* type)
{
    // A null type stands for no restriction and matches everything, even a null resource; hence
    // this test comes before the one on the resource.
    if (type == nullptr)
        return true;
    if (resource == nullptr)
        return false;
    // Walks the links depth first with its own stack instead of recursion. The visited set makes
    // the walk end even when the links form a loop.
    std::vector<CEntityResource*> stack{resource};
    std::unordered_set<CEntityResource*> visited;
    while (!stack.empty())
    {
        CEntityResource* next = stack.back();
        stack.pop_back();
        if (next == type)
            return true;
        if (!visited.insert(next).second)
        {
            // Reached twice: a loop, or two types that share a parent. Only a loop is reported.
            continue;
        }
        for (CEntityResource* parent : next->GetTypes())
        {
            // Tells a real loop from a shared parent: only a link back to the starting resource is
            // reported, once per resource. If A links to B and B to A, asking whether A is a C
            // visits both, logs the loop at B, skips A the second time and answers false.
            if (parent == resource && ReportedTypeLoops().insert(resource).second)
                PrintLog(kLogWarning, u"%ls: its \"Type\" links lead back to it", resource->GetPathText().c_str());
            stack.push_back(parent);
        }
    }
    return false;
}

bool IsResourceOrSubtypeFilter(CEntityResource* resource, const CResourceFilterArgument& argument)
{
    // The comparison of pointers comes first and spares the walk when the resource is the wanted
    // type itself. With a null type every resource passes, but null itself does not.
    return resource != nullptr && (resource == argument.type || IsResourceOfType(resource, argument.type));
}

bool HasComponentOfKindFilter(CEntityResource* resource, const CResourceFilterArgument& argument)
{
    return resource != nullptr && resource->GetComponentOfKind(argument.kind) != nullptr;
}

float CountAccessibleResource(CEntity& requester, uint16_t row, ResourceFilter filter,
                              const CResourceFilterArgument& argument, float needed, bool carried)
{
    CResourceCount count;
    count.needed = needed;
    if (filter == nullptr)
        return 0.0f;
    // Also used at the end, where the goods people carry are matched against the same place.
    const uint32_t place = FindCountingPlace(requester, row);
    if (place != kNoInstanceHandle)
    {
        // The contents of one container.
        CEntity* holder = ResolveInstanceEntity(place);
        const auto* contents =
            holder != nullptr ? dynamic_cast<const CInstanceContents*>(holder->GetComponentOfKind(kResourceContainerKind))
                              : nullptr;
        const std::vector<uint32_t>* list = contents != nullptr ? contents->GetContents(HandleInstanceId(place)) : nullptr;
        if (list != nullptr)
        {
            // Loops over a copy, since a filter may create entities and so might alter the list
            // being read.
            const std::vector<uint32_t> held = *list;
            for (const uint32_t content : held)
            {
                CEntity* entity = ResolveInstanceEntity(content);
                auto* load = entity != nullptr ? FindComponentAs<CComponentService>(entity, kResourceLoadKind) : nullptr;
                // A content whose entity has no load component, or whose instance is no longer
                // live, is passed over.
                if (load == nullptr || !entity->IsInstanceLive(HandleInstanceId(content)))
                    continue;
                const uint16_t id = HandleInstanceId(content);
                if (CountHolder(FindHolder(*entity, id), *load, id, requester, row, filter, argument, count))
                    return count.total;
            }
        }
    }
    else
    {
        // Every store of the local map, each holder once. The entity list is a copy (a filter may
        // create entities); nothing below creates or frees an instance, so the id lists are not.
        const std::vector<CEntityBase*> entities = GetEntityListEntities();
        // Stores are gathered first because memberHolders has to be known before the first one is
        // counted: a location entity late in the list may share a holder with an earlier store.
        std::vector<CEntity*> stores;
        stores.reserve(entities.size());
        // Holders other than the instances themselves only come from a location entity's members;
        // without such a store, every holder is met once anyway.
        bool memberHolders = false;
        for (CEntityBase* base : entities)
        {
            auto* entity = dynamic_cast<CEntity*>(base);
            if (entity == nullptr || entity->GetInstanceCount() == 0)
                continue;
            CComponentLocation* location = CComponentLocation::Of(entity);
            if (location == nullptr || location->GetKind() != kLocationKindLocal ||
                FindComponentAs<CComponentService>(entity, kResourceLoadKind) == nullptr)
                continue;
            stores.push_back(entity);
            if (entity->GetKind() == kEntityKindLocation && entity->GetComponentOfKind(kComponentKindMember) != nullptr)
                memberHolders = true;
        }
        // Stays empty unless memberHolders is set, which saves the bookkeeping on maps where no
        // holder can come up twice.
        std::vector<uint32_t> counted;
        for (CEntity* entity : stores)
        {
            CComponentLocation* location = CComponentLocation::Of(entity);
            auto* load = FindComponentAs<CComponentService>(entity, kResourceLoadKind);
            // A store that holds one resource for all its instances is judged once.
            auto* storage = FindComponentAs<CComponentStock>(entity, kResourceStorageKind);
            // Asked without an instance, the storage names the one resource all its instances
            // share, or null when they may differ. A shared resource that fails the filter rules
            // out the whole store.
            CEntityResource* shared = storage != nullptr ? storage->GetStoredResource(kNoInstanceId) : nullptr;
            if (shared != nullptr && !filter(shared, argument))
                continue;
            // Instances hold their own goods unless a location entity's instance has members.
            const bool ownHolders =
                entity->GetKind() != kEntityKindLocation || entity->GetComponentOfKind(kComponentKindMember) == nullptr;
            // Set up once per store for this requester; it stands in for the usability and faction
            // tests that CountHolder makes through the load component.
            const CServiceInstanceCheck check(*load, requester, row);
            if (memberHolders)
                counted.reserve(counted.size() + entity->GetInstanceCount());
            // Answers true when the count may stop. Called with the terrain location's own class
            // where it is one, so that its placement is read without a call per instance.
            const auto countStore = [&](const auto& where) {
                for (const uint16_t id : entity->GetUsedIds())
                {
                    if (!entity->IsInstanceLive(id) || !where.IsOnMap(id))
                        continue;
                    const uint32_t holder = ownHolders ? entity->GetInstanceHandle(id) : FindHolder(*entity, id);
                    if (memberHolders && !MarkCounted(counted, holder))
                        continue;
                    // Holders that are members need the full route through CountHolder, as their
                    // storage belongs to another entity. The others use the storage found above
                    // and skip resolving a handle per instance.
                    if (!ownHolders)
                    {
                        if (CountHolder(holder, *load, id, requester, row, filter, argument, count))
                            return true;
                        continue;
                    }
                    if (storage == nullptr || !check.IsUsable(id) || !check.IsSameFactionGroup(id))
                        continue;
                    // A shared resource has already passed the filter, so only mixed stores are
                    // asked per instance.
                    if (shared == nullptr && !filter(storage->GetStoredResource(id), argument))
                        continue;
                    if (count.Add(storage->GetAmount(id)))
                        return true;
                }
                return false;
            };
            // Null for other location classes; the lambda is then compiled for the general class
            // and works the same way.
            const auto* terrain = dynamic_cast<const CComponentLocationTerrain*>(location);
            if (terrain != nullptr ? countStore(*terrain) : countStore(*location))
                return count.total;
        }
    }
    if (carried)
    {
        CEntity* people = FindLivingPeople();
        if (people != nullptr)
        {
            auto* tools = dynamic_cast<CHeldToolSource*>(people->GetComponentOfKind(kComponentKindTool));
            auto* storage = FindComponentAs<CComponentStock>(people, kResourceStorageKind);
            // A sorted copy gives a fixed order, so a count that stops early stops at the same
            // person whatever order the used ids come in.
            std::vector<uint16_t> ids = people->GetUsedIds();
            std::sort(ids.begin(), ids.end());
            for (const uint16_t id : ids)
            {
                if (!people->IsInstanceLive(id))
                    continue;
                if (tools != nullptr)
                {
                    // The upper 16 bits of the held tool's value are its entity type id:
                    // 0x00120003 gives 0x12. The tool counts as one unit.
                    auto* tool = dynamic_cast<CEntityResource*>(GetEntityOfTypeId(tools->GetHeldTool(id) >> 16));
                    if (tool != nullptr && filter(tool, argument) && count.Add(1.0f))
                        return count.total;
                }
                // Goods a person holds count only if the person's outermost container is the place
                // counted. When the whole map is counted, that means people who are in no
                // container.
                if (storage != nullptr && FindOutermostContainer(*people, id) == place &&
                    filter(storage->GetStoredResource(id), argument) && count.Add(storage->GetAmount(id)))
                    return count.total;
            }
        }
    }
    return count.total;
}

float CountAccessibleResourceOfType(CEntity& requester, uint16_t row, CEntity* type, bool carried)
{
    CResourceFilterArgument argument;
    argument.type = type;
    // FLT_MAX as the needed amount keeps the count from stopping early, so the full total comes
    // back.
    return CountAccessibleResource(requester, row, &IsResourceOrSubtypeFilter, argument, FLT_MAX, carried);
}

bool HasAccessibleResourceOfType(CEntity& requester, uint16_t row, CEntity* type, float amount)
{
    CResourceFilterArgument argument;
    argument.type = type;
    // The wanted amount doubles as the stopping point, so the count ends as soon as the answer is
    // certain. An amount of 0 or less is met even by an empty map.
    return amount <= CountAccessibleResource(requester, row, &IsResourceOrSubtypeFilter, argument, amount, false);
}

bool HasAccessibleResourceWithComponent(CEntity& requester, uint16_t row, uint32_t kind)
{
    CResourceFilterArgument argument;
    argument.kind = kind;
    // One whole unit is required; fractions from several stores may add up to it.
    return CountAccessibleResource(requester, row, &HasComponentOfKindFilter, argument, 1.0f, false) >= 1.0f;
}

bool HasToolFeature(CEntity& entity, uint16_t row, uint32_t kind)
{
    if (row == kNoInstanceId)
        return false;
    auto* tools = dynamic_cast<CHeldToolSource*>(entity.GetComponentOfKind(kComponentKindTool));
    if (tools == nullptr)
        return false;
    CEntityBase* tool = GetEntityOfTypeId(tools->GetHeldTool(row) >> 16);
    return tool != nullptr && tool->GetComponentOfKind(kind) != nullptr;
}

CEntity* GetPileEntity(CEntityResource* resource)
{
    return resource != nullptr ? resource->GetPileEntity() : nullptr;
}

// ---- Resource item lists -----------------------------------------------------------------------------

namespace
{
// Consulted by FillResourceItemList for resources that have no instance yet. While it is null,
// these are offered without a check.
ResourceRequirementCheck g_ResourceRequirementCheck = nullptr;

/// R first, then every resource R counts as, each once, in the order of the type walk.
std::vector<CEntityResource*> CollectResourceTypes(CEntityResource& resource)
{
    std::vector<CEntityResource*> found;
    std::vector<CEntityResource*> stack{&resource};
    while (!stack.empty())
    {
        CEntityResource* next = stack.back();
        stack.pop_back();
        // Skips types already found, which also ends loops. The stack hands out the type pushed
        // last first: if R has the types A and B, and A has C, the result is R, B, A, C.
        if (std::find(found.begin(), found.end(), next) != found.end())
            continue;
        found.push_back(next);
        for (CEntityResource* type : next->GetTypes())
            stack.push_back(type);
    }
    return found;
}

CNode* ResourceItemChild(CNode* node, const char16_t* name)
{
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

/// Marks (or, when bind is set, first binds) the resource's entry in each group of its type walk.
void ShowResourceItem(CEntity& owner, uint16_t row, CNode& panel, CEntityResource& resource, bool selected,
                      bool bind)
{
    // The entry is named after the resource, not the group, so the same name finds it in each
    // group it appears in.
    const CName entryName = GetNumberName(resource.GetEntityTypeId());
    for (CEntityResource* type : CollectResourceTypes(resource))
    {
        const std::u16string groupName = type->GetDefinitionName();
        // A group carries the definition name of the type it lists; types for which the panel has
        // no such group are passed over.
        auto* group = dynamic_cast<CGroupClone*>(panel.FindChild(CName(groupName.c_str())).As<CNode>());
        if (group == nullptr)
            continue;
        // Acquiring and binding an entry may run code that removes nodes, so the group is held by
        // handle and checked again before going on.
        const CHandle keepGroup(group->GetHandle());
        CHandle entry;
        if (bind)
        {
            group->SetState(kStateEnabled);
            entry = group->AcquireByName(entryName);
            if (!entry.IsAlive())
                continue;
            BindEntityPanel(resource, kNoInstanceId, group, entry, GetPanelSet(&panel, false), CHandle());
        }
        else
            entry = group->FindChild(entryName);
        CNode* node = entry.As<CNode>();
        if (node == nullptr || !keepGroup.IsAlive())
            continue;
        // Each step accepts a null node, so a missing "Property" or "Item" simply ends with null,
        // and the tests below skip what isn't there.
        CNode* item = ResourceItemChild(ResourceItemChild(node, u"Property"), u"Item");
        CNode* check = ResourceItemChild(item, u"Selected");
        if (check != nullptr)
        {
            SetUiBool(*check, selected);
            SetPanelCallback(owner, row, check->GetHandle(), &PanelClickCallback);
        }
        if (bind)
        {
            if (check != nullptr)
                check->SetState(kStateEnabled);
            if (item != nullptr)
                item->SetState(kStateEnabled);
        }
    }
}

bool IsSelectedResource(const std::vector<uint32_t>& selected, uint32_t handle)
{
    // A binary search, so the selected handles must be in ascending order; an unsorted list would
    // leave some selected entries unmarked.
    return std::binary_search(selected.begin(), selected.end(), handle);
}
} // namespace

void SetResourceRequirementCheck(ResourceRequirementCheck check)
{
    g_ResourceRequirementCheck = check;
}

void FillResourceItemList(CEntity& owner, uint16_t row, CNode& panel, const std::vector<uint32_t>& candidates,
                          const std::vector<uint32_t>& selected)
{
    // Binding entries may destroy the panel, so its handle is tested before each candidate and the
    // rest is dropped once it is gone.
    const CHandle keep(panel.GetHandle());
    panel.SetState(kStateEnabled);
    // Hides every group first. ShowResourceItem enables those that receive an entry again, so
    // groups without an offered resource stay hidden.
    for (size_t i = 0; i < panel.GetChildCount(); ++i)
        if (CNode* child = panel.GetChild(i).As<CNode>())
            child->SetState(kStateDisabled);
    for (const uint32_t handle : candidates)
    {
        if (!keep.IsAlive())
            return;
        // Null for a handle that no longer resolves or that names something other than a resource;
        // such candidates are skipped.
        auto* resource = dynamic_cast<CEntityResource*>(ResolveEntityHandle(handle));
        if (resource == nullptr)
            continue;
        // A resource nobody has seen yet is offered once the faction may have it.
        if (resource->GetInstanceCount() == 0 && g_ResourceRequirementCheck != nullptr &&
            !g_ResourceRequirementCheck(*resource))
            continue;
        ShowResourceItem(owner, row, panel, *resource, IsSelectedResource(selected, handle), true);
    }
}

void UpdateResourceItemSelection(CEntity& owner, uint16_t row, CNode& panel, const std::vector<uint32_t>& candidates,
                                 const std::vector<uint32_t>& selected)
{
    const CHandle keep(panel.GetHandle());
    // Nothing is hidden, bound or enabled here, so the panel must have been filled before.
    // Candidates that were held back then have no entry and remain absent.
    for (const uint32_t handle : candidates)
    {
        if (!keep.IsAlive())
            return;
        if (auto* resource = dynamic_cast<CEntityResource*>(ResolveEntityHandle(handle)))
            ShowResourceItem(owner, row, panel, *resource, IsSelectedResource(selected, handle), false);
    }
}
