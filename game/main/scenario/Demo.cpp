/*
 * Turns a scenario's node file into a filled game: loads the file as one folder node and runs the
 * step nodes inside it. LoadDemoFile replaces the folder, then RunDemoNodes or RunScenarioDemoFile
 * runs the steps phase by phase, because later steps read through references what earlier ones
 * made. Steps that create things do so in a new game and return at once in a loaded one, where the
 * save already holds the result. Timed steps merely start listening to the game clock and act when
 * a minute message finds their hour reached. A failed step is logged and turns the result false,
 * while the remaining steps still run. The types have to be registered before a file naming them
 * is loaded.
 */
#include "game/main/scenario/Demo.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/files/XmlDocument.h"
#include "game/app/StateGame.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceDisband.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/work/Crafting.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

namespace
{
/// Where the game's entity files lie; a scenario's node file is read below it.
constexpr const char16_t* kDemoEntityRoot = u"/Tarvion/Entity";
/// The scenario files' folder seen from the entity files' folder (data/Tarvion/Data/Tarvion/Entity).
constexpr const char16_t* kDemoFolder = u"../../Demo/";

constexpr uint32_t kDemoFlags = PropertyFlagCopied | PropertyFlagSaved;

/// The runner's types, in the order they are registered; unregistered last first.
struct CDemoTypeRow
{
    // One string serves both registering and unregistering, so the two cannot drift apart.
    const char16_t* name;
    const char16_t* help;
    NodeFactory factory;
};
// A new kind of step needs a row here before a node file can name it. CDemoTimed has none: files
// name the two steps built on it, Demo:Disband and Demo:Death.
const CDemoTypeRow kDemoTypes[] = {
    {u"Demo:Spawn", u"Places a count of an entity's instances on a rectangle of cells", &CreateNewNode<CDemoSpawn>},
    {u"Demo:Stock", u"Puts an amount of a resource into each instance a spawn made", &CreateNewNode<CDemoStock>},
    {u"Demo:Watch", u"Binds a panel to one instance of a spawn's entity", &CreateNewNode<CDemoWatch>},
    {u"Demo:Area", u"Marks a rectangle of cells as a storage area with its chosen resource, or a farm with its crop",
     &CreateNewNode<CDemoArea>},
    {u"Demo:Group", u"Makes a work group of the player's people with members taken from a spawn",
     &CreateNewNode<CDemoGroup>},
    {u"Demo:Site", u"Lays out a construction site as the building tool does", &CreateNewNode<CDemoSite>},
    {u"Demo:Disband", u"Asks at a game hour for a site's construction to be taken apart",
     &CreateNewNode<CDemoDisband>},
    {u"Demo:Death", u"Lets one instance of a spawn's entity die at a game hour", &CreateNewNode<CDemoDeath>},
};

/// How far from its site's placement a construction may stand and still be the site's (map
/// units): the snap moves a placement by half a cell at most.
constexpr float kDemoSiteReach = 1.0f;
// Also bounds the Hour property: 0xFFFFFFFF / 60 is 71582788, and 71582788 * 60 = 4294967280 still
// fits 32 bits, so turning an hour into minutes does not wrap.
constexpr uint32_t kDemoMinutesPerHour = 60;

// Makes a second call of RegisterDemoNodeTypes, or of its counterpart, do nothing.
bool g_DemoTypesRegistered = false;

/// The node a reference names, of the class; null when it names none.
template <class TNode>
TNode* DemoTarget(CPropertyReference& reference)
{
    // A node of another class answers null as well. Callers that must tell an unset reference from
    // one that names the wrong thing ask IsDefault() in addition.
    return dynamic_cast<TNode*>(reference.GetTargetNode().As<CNode>());
}

/// A cell the spawned entity may take: inside the map, nothing standing on it in the layers the
/// scenario's things use, and the entity's location allowing it.
bool DemoCellFits(CEntityLocal& map, CComponentLocation& location, uint32_t column, uint32_t row)
{
    // Rectangles in a node file may reach up to 65535, far beyond the map, so the bounds come
    // before the occupancy is read.
    if (column >= map.GetSide() || row >= map.GetSide())
        return false;
    for (uint32_t layer : {kOccupancyObjects, kOccupancyWalkers})
        if (map.GetOccupant(layer, static_cast<int32_t>(column), static_cast<int32_t>(row)) != kFreeCell)
            return false;
    // The middle of the cell is tested, the same point the spawn then uses: column 10 becomes x
    // 10.5. No instance exists yet, hence kNoInstanceId.
    return location.CanPlaceAt(kNoInstanceId, static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f,
                               0.0f);
}
/// Picks the resource for the group instance as the group's panel does; false for a kind of group
/// that picks nothing, or a pick it refuses.
bool DemoPick(CWork& work, uint16_t row, uint32_t resource)
{
    // The two kinds of group share no method for picking, so the class decides which one is
    // called.
    if (auto* gatherers = dynamic_cast<CEntityWorkGather*>(&work))
        return gatherers->SetResourceSelected(row, resource, true);
    if (auto* crafters = dynamic_cast<CEntityWorkCraft*>(&work))
        return crafters->SetResourceSelected(row, resource, true);
    // A group of another kind therefore fails the step when its node lists resources, instead of
    // ignoring them.
    return false;
}
} // namespace

// ---- Demo:Spawn ---------------------------------------------------------------------------------

CDemoSpawn::CDemoSpawn(const char16_t* name)
    : CDemoNode(name), m_Entity(u"Entity", u"", u"Entity", kDemoFlags, 0),
      m_Count(u"Count", 0u, 65535u, 0u, kDemoFlags), m_Rectangle(u"Rectangle", 0u, 65535u, U32X4{}, kDemoFlags),
      m_Angle(u"Angle", -FLT_MAX, FLT_MAX, 0.0f, kDemoFlags), m_Spacing(u"Spacing", 1u, 256u, 1u, kDemoFlags)
{
    // The first property listed here is the one the destructor passes to RemovePropertiesDownTo. A
    // new property goes behind it; putting one in front means changing the destructor too.
    AddProperties({&m_Entity, &m_Count, &m_Rectangle, &m_Angle, &m_Spacing});
}

CDemoSpawn::~CDemoSpawn()
{
    // The properties are members and are destroyed right after this body, so the node has to let
    // go of them here.
    RemovePropertiesDownTo(&m_Entity);
}

CEntity* CDemoSpawn::GetEntity()
{
    return DemoTarget<CEntity>(m_Entity);
}

// Walks the rectangle row by row from its first corner, both corners included, until the count is
// reached. With the rectangle 10,20 to 14,21, spacing 2 and count 5, columns 10, 12 and 14 of row
// 20 are tried; the next row would be 22, past the end, so at most three are made and the step
// fails. A count of 0 succeeds without making anything.
bool CDemoSpawn::Run(bool newGame)
{
    // A loaded game holds its instances already; what this run made stays known.
    if (!newGame)
        return true;
    // Forgets the ids of an earlier run but leaves those instances in the game; GetMade() speaks
    // of the latest run.
    m_Made.clear();
    CEntity* entity = GetEntity();
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    CEntityLocal* map = GetEntityLocal();
    if (entity == nullptr || location == nullptr || map == nullptr)
    {
        PrintLog(kLogError, u"%ls: no entity with a location, or no map to place it on", GetPathText().c_str());
        return false;
    }
    const U32X4 rectangle = m_Rectangle.Get();
    const uint32_t count = m_Count.Get();
    const float angle = m_Angle.Get();
    // A step of 0 would keep both loops below on the same cell for ever.
    const uint32_t step = std::max(m_Spacing.Get(), 1u);
    // Coordinates end at 65535 and the spacing at 256, so the additions cannot wrap in 32 bits. A
    // rectangle whose second corner lies before its first gives no pass at all.
    for (uint32_t row = rectangle.y; row <= rectangle.w && m_Made.size() < count; row += step)
        for (uint32_t column = rectangle.x; column <= rectangle.z && m_Made.size() < count; column += step)
        {
            // An unfit cell costs nothing of the count: the next one is tried, so the instances
            // may stand further along than the count alone suggests.
            if (!DemoCellFits(*map, *location, column, row))
                continue;
            const uint16_t id = location->SpawnAt(static_cast<float>(column) + 0.5f, static_cast<float>(row) + 0.5f,
                                                  angle, FLT_MAX, kNoInstanceHandle, 0xFFFFFFFFu);
            // A refused spawn is passed over like an unfit cell, which keeps invalid ids out of
            // the list that the later steps walk.
            if (id != kNoInstanceId)
                m_Made.push_back(id);
        }
    if (m_Made.size() < count)
    {
        PrintLog(kLogError, u"%ls: made %u of %u instances of %ls on cells %u,%u to %u,%u", GetPathText().c_str(),
                 static_cast<uint32_t>(m_Made.size()), count, entity->GetPathText().c_str(), rectangle.x, rectangle.y,
                 rectangle.z, rectangle.w);
        // What was made stays in the game and in m_Made, so the steps that follow can still work
        // with the smaller number.
        return false;
    }
    return true;
}

// ---- Demo:Stock ---------------------------------------------------------------------------------

CDemoStock::CDemoStock(const char16_t* name)
    : CDemoNode(name), m_Spawn(u"Spawn", u"", u"Demo:Spawn", kDemoFlags, 0),
      m_Resource(u"Resource", u"", u"Entity:Resource", kDemoFlags, 0),
      m_Amount(u"Amount", 0.0f, FLT_MAX, 0.0f, kDemoFlags), m_Decay(u"Decay", 0.0f, 1.0f, 0.0f, kDemoFlags),
      m_Product(u"Product", u"", u"Entity:Resource", kDemoFlags, 0)
{
    AddProperties({&m_Spawn, &m_Resource, &m_Amount, &m_Decay, &m_Product});
}

CDemoStock::~CDemoStock()
{
    RemovePropertiesDownTo(&m_Spawn);
}

// Checks everything the node names before touching a store, then fills the stores of the spawn's
// instances one by one. The spawn must have run before: with an empty GetMade() the loop does
// nothing and the step succeeds.
bool CDemoStock::Run(bool newGame)
{
    if (!newGame)
        return true;
    CDemoSpawn* spawn = DemoTarget<CDemoSpawn>(m_Spawn);
    auto* resource = DemoTarget<CEntityResource>(m_Resource);
    CEntity* entity = spawn != nullptr ? spawn->GetEntity() : nullptr;
    // The storage is a component of the entity, shared by its instances; the id passed to its
    // methods chooses whose store is meant.
    CComponentStock* stock = FindStorage(entity);
    if (stock == nullptr || resource == nullptr)
    {
        PrintLog(kLogError, u"%ls: no spawn of an entity with a storage, or no resource", GetPathText().c_str());
        return false;
    }
    // Both numbers are tested below as "not within the range". That form also refuses NaN, for
    // which each comparison is false, and the upper bound FLT_MAX refuses infinity.
    const float amount = m_Amount.Get();
    const float decay = m_Decay.Get();
    // A node file is outside input: what is no amount or no decay would spoil every store it fills.
    if (!(amount > 0.0f && amount <= FLT_MAX) || !(decay >= 0.0f && decay <= 1.0f))
    {
        PrintLog(kLogError, u"%ls: %g units at decay %g is nothing to store", GetPathText().c_str(), amount, decay);
        return false;
    }
    // A store set to what it makes takes that product's input from then on.
    auto* product = DemoTarget<CEntityResource>(m_Product);
    // An unset product is a valid choice and leaves the store's product alone; one that is written
    // but finds no resource is an error.
    if (product == nullptr && !m_Product.IsDefault())
    {
        PrintLog(kLogError, u"%ls: the product names no resource", GetPathText().c_str());
        return false;
    }
    auto* maker = dynamic_cast<CComponentStorageDeliveryBase*>(stock);
    // After this test a product implies a maker, which the loop below relies on when it calls
    // through the pointer.
    if (product != nullptr && maker == nullptr)
    {
        PrintLog(kLogError, u"%ls: %ls is set to no product", GetPathText().c_str(), entity->GetPathText().c_str());
        return false;
    }
    // One store that refuses does not keep the others from being filled; it only makes the result
    // false.
    bool whole = true;
    for (uint16_t id : spawn->GetMade())
    {
        // Comes before the stored resource is read, because the choice of product decides which
        // input the store takes. The handle made with kNoInstanceId stands for the resource entity
        // itself, not for an instance of it.
        if (product != nullptr)
            maker->SetRequestedResource(id, product->GetInstanceHandle(kNoInstanceId));
        // A store that holds its resource per instance is told which; a fixed one must hold it.
        if (stock->GetStoredResource(id) == nullptr)
            stock->SetStoredResource(id, resource);
        // Read again after the attempt to set it: a store of a fixed kind may still hold something
        // else, and the amount must not be added to the wrong resource.
        if (stock->GetStoredResource(id) != resource)
        {
            PrintLog(kLogError, u"%ls: instance %u of %ls does not store %ls", GetPathText().c_str(), id,
                     entity->GetPathText().c_str(), resource->GetPathText().c_str());
            whole = false;
            continue;
        }
        // The step measures what arrived instead of assuming it. If 50 units are asked for and the
        // store has room for 30, the difference is 30, the step logs it and fails, and the 30
        // units stay.
        const float before = stock->GetAmount(id);
        stock->AddResource(id, amount, decay);
        const float moved = stock->GetAmount(id) - before;
        // A difference of two floats carries rounding, so a deviation of up to 1e-4 units counts
        // as the full amount.
        if (std::fabs(moved - amount) > 1e-4f)
        {
            PrintLog(kLogError, u"%ls: instance %u of %ls took %g of %g units", GetPathText().c_str(), id,
                     entity->GetPathText().c_str(), moved, amount);
            whole = false;
        }
    }
    return whole;
}

// ---- Demo:Area ----------------------------------------------------------------------------------

CDemoArea::CDemoArea(const char16_t* name)
    : CDemoNode(name), m_Entity(u"Entity", u"", u"Entity:Area", kDemoFlags, 0),
      m_Rectangle(u"Rectangle", 0u, 65535u, U32X4{}, kDemoFlags),
      m_Resource(u"Resource", u"", u"Entity:Resource", kDemoFlags, 0), m_Locked(u"Locked", false, kDemoFlags),
      m_Target(u"Target", u"", u"Entity", kDemoFlags, 0)
{
    AddProperties({&m_Entity, &m_Rectangle, &m_Resource, &m_Locked, &m_Target});
}

CDemoArea::~CDemoArea()
{
    RemovePropertiesDownTo(&m_Entity);
}

CEntity* CDemoArea::GetEntity()
{
    // Narrower than the property's base type: a reference to an entity that is no area answers
    // null.
    return DemoTarget<CArea>(m_Entity);
}

// Validates the whole node first, then creates the area, gives it its cells and finally its
// choice. Up to CreateInstance a failure leaves the game untouched; a failure over the cells
// destroys the new area again.
bool CDemoArea::Run(bool newGame)
{
    // A loaded game holds its area, its cells, its choice and its lock already.
    if (!newGame)
        return true;
    // Stays at this value until the last line, so a failed run never shows an id of an earlier
    // one.
    m_Made = kNoInstanceId;
    auto* area = DemoTarget<CArea>(m_Entity);
    // One of the two casts has to succeed. The branch further down relies on it: where there is no
    // storage, farm is not null.
    auto* storage = dynamic_cast<CEntityAreaStorage*>(area);
    auto* farm = dynamic_cast<CEntityAreaFarm*>(area);
    CEntityLocal* map = GetEntityLocal();
    if ((storage == nullptr && farm == nullptr) || map == nullptr)
    {
        PrintLog(kLogError, u"%ls: no storage area or farm entity, or no map to mark", GetPathText().c_str());
        return false;
    }
    const U32X4 rectangle = m_Rectangle.Get();
    // Both corners count, so 10 to 14 is 5 wide, and reversed corners give 0 instead of a wrapped
    // number. The arithmetic is 64 bits wide because 65536 * 65536 = 4294967296 would become 0 in
    // 32 bits and pass the cell limit.
    const uint64_t width = rectangle.z >= rectangle.x ? uint64_t(rectangle.z) - rectangle.x + 1 : 0;
    const uint64_t height = rectangle.w >= rectangle.y ? uint64_t(rectangle.w) - rectangle.y + 1 : 0;
    // A node file is outside input: the rectangle must lie on the map and fit one area.
    if (width == 0 || height == 0 || width * height > area->GetCellLimit() || rectangle.z >= map->GetSide() ||
        rectangle.w >= map->GetSide())
    {
        PrintLog(kLogError, u"%ls: cells %u,%u to %u,%u are no area of at most %u cells on a map of side %u",
                 GetPathText().c_str(), rectangle.x, rectangle.y, rectangle.z, rectangle.w, area->GetCellLimit(),
                 map->GetSide());
        return false;
    }
    auto* resource = DemoTarget<CEntityResource>(m_Resource);
    // No resource is allowed, and leaves a storage area without a choice; a written name that
    // finds none is a mistake in the node file.
    if (resource == nullptr && !m_Resource.IsDefault())
    {
        PrintLog(kLogError, u"%ls: the chosen resource names none", GetPathText().c_str());
        return false;
    }
    // A crop is a plant type that has seed to sow, as the farm's list offers them.
    auto* crop = DemoTarget<CEntity>(m_Target);
    // The seed is looked up by property name, so a crop may be an entity of whatever class has
    // such a reference. One without it leaves seed null.
    auto* seed = crop != nullptr ? dynamic_cast<CPropertyReference*>(
                                       crop->FindProperty(CName(u"SeedResource")).As<CProperty>())
                                 : nullptr;
    // A farm without a crop is allowed. The check needs both the property and a seed resource
    // behind it, and is left out for storage areas, which make no use of Target.
    if (farm != nullptr && !m_Target.IsDefault() && (seed == nullptr || seed->GetTargetNode().As<CNode>() == nullptr))
    {
        PrintLog(kLogError, u"%ls: the crop names no plant that is sown", GetPathText().c_str());
        return false;
    }
    const uint16_t id = area->CreateInstance(kNoInstanceHandle, 0);
    if (id == kNoInstanceId)
    {
        PrintLog(kLogError, u"%ls: %ls has no room for another area", GetPathText().c_str(),
                 area->GetPathText().c_str());
        return false;
    }
    // Handed over in one call, so the count taken afterwards answers for the whole rectangle.
    std::vector<GridCell> cells;
    for (uint32_t row = rectangle.y; row <= rectangle.w; ++row)
        for (uint32_t column = rectangle.x; column <= rectangle.z; ++column)
            cells.push_back(GridCell{column, row});
    area->AddCells(id, cells);
    // An area can take fewer cells than it was offered. Comparing the counts turns that into a
    // failure, where a smaller area would otherwise pass unnoticed.
    if (area->GetLocation().GetCellList(id).Size() != cells.size())
    {
        PrintLog(kLogError, u"%ls: the area took %u of %u cells", GetPathText().c_str(),
                 static_cast<uint32_t>(area->GetLocation().GetCellList(id).Size()), static_cast<uint32_t>(cells.size()));
        // Undone completely, unlike the partial results of Demo:Spawn: an area of the wrong shape
        // would mislead whatever uses it. m_Made still holds no id here.
        area->DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    // As the player's panel does: the choice and the lock, or the crop, then the area looks at its
    // cells at once.
    if (storage != nullptr)
    {
        // Without a resource the empty handle is passed on purpose, so the selection is set either
        // way.
        storage->SelectResource(id,
                                resource != nullptr ? resource->GetInstanceHandle(kNoInstanceId) : kNoInstanceHandle);
        storage->SetLocked(id, m_Locked.Get());
        // Last of the three calls, so that the area looks at its cells with the choice and the
        // lock in place.
        storage->Refresh(id);
    }
    else
    {
        // A farm is one of the player's people's groups, through which their workers find its jobs.
        CEntityFaction* faction = FindPlayerFaction();
        // Instance 0 of the faction entity is the player's. A faction without a group component is
        // tolerated: the farm is then made but joins no list.
        auto* groups = faction != nullptr && faction->EnsurePlayerInstance()
                           ? dynamic_cast<CComponentGroup*>(faction->GetComponentOfKind(kComponentKindGroup))
                           : nullptr;
        const uint32_t handle = farm->GetInstanceHandle(id);
        // Asked first so that the farm is not entered a second time.
        if (groups != nullptr && !groups->IsMember(0, handle))
            groups->AddMember(0, handle);
        farm->SetTarget(id, crop != nullptr ? crop->GetInstanceHandle(kNoInstanceId) : kNoInstanceHandle);
        // Follows SetTarget, so that the farm looks at its new cells with its crop already known.
        farm->OnCellsChanged(id);
    }
    // Set once nothing can fail any more, which makes a valid id mean a finished area.
    m_Made = id;
    return true;
}

// ---- Demo:Group ---------------------------------------------------------------------------------

CDemoGroup::CDemoGroup(const char16_t* name)
    : CDemoNode(name), m_Entity(u"Entity", u"", u"", kDemoFlags, 0),
      m_JobLimit(u"JobLimit", 0u, 65535u, 21u, kDemoFlags), m_Spawn(u"Spawn", u"", u"Demo:Spawn", kDemoFlags, 0),
      m_MemberCount(u"Members", 0u, 65535u, 0u, kDemoFlags),
      m_Resources(u"Resources", nullptr, 0, u"Entity:Resource", kDemoFlags, 0),
      m_Tool(u"Tool", u"", u"Entity:Resource", kDemoFlags, 0), m_Herd(u"Herd", u"", u"Demo:Spawn", kDemoFlags, 0)
{
    AddProperties({&m_Entity, &m_JobLimit, &m_Spawn, &m_MemberCount, &m_Resources, &m_Tool, &m_Herd});
}

CDemoGroup::~CDemoGroup()
{
    RemovePropertiesDownTo(&m_Entity);
}

CEntity* CDemoGroup::GetEntity()
{
    return DemoTarget<CWork>(m_Entity);
}

// Makes the group, ties it to the player's faction, then adds members, tools, herd and picks. From
// CreateInstance on nothing is undone: if, say, only 3 of 4 people join, the group keeps the
// three, the step returns false and later steps can still use the group.
bool CDemoGroup::Run(bool newGame)
{
    // A loaded game holds its group, its members and its picks already.
    if (!newGame)
        return true;
    m_Made = kNoInstanceId;
    m_Members.clear();
    auto* work = DemoTarget<CWork>(m_Entity);
    CDemoSpawn* spawn = DemoTarget<CDemoSpawn>(m_Spawn);
    CEntity* people = spawn != nullptr ? spawn->GetEntity() : nullptr;
    // Joining goes through the person's own work link, so a spawn of an entity without that
    // component cannot supply members.
    auto* link = people != nullptr ? dynamic_cast<CComponentWork*>(people->GetComponentOfKind(kComponentKindWorkLink))
                                   : nullptr;
    CEntityFaction* faction = FindPlayerFaction();
    if (work == nullptr || people == nullptr || link == nullptr || faction == nullptr ||
        !faction->EnsurePlayerInstance())
    {
        PrintLog(kLogError, u"%ls: no work-group entity, no spawn of people with a work link, or no player's faction",
                 GetPathText().c_str());
        return false;
    }
    // The limit is a property of the work entity, not of the new group. Two Demo:Group nodes
    // naming the same entity share it, and the one that runs last decides its value.
    work->JobLimitProperty().Set(m_JobLimit.Get());
    const uint16_t id = work->CreateInstance(kNoInstanceHandle, 0);
    if (id == kNoInstanceId)
    {
        PrintLog(kLogError, u"%ls: %ls has no room for another group", GetPathText().c_str(),
                 work->GetPathText().c_str());
        return false;
    }
    // Stored before the members join, because a Demo:Site ordering through this group needs the id
    // even when the step fails later on.
    m_Made = id;
    const uint32_t group = work->GetInstanceHandle(id);
    const uint32_t player = faction->GetInstanceHandle(0);
    // The group works for the player's people, as one the player makes does, and is one of the
    // people's groups, through which their workers find its jobs.
    if (auto* side = dynamic_cast<CComponentGroupLink*>(work->GetComponentOfKind(kComponentKindFactionGroup)))
        side->SetGroup(id, player);
    if (auto* groups = dynamic_cast<CComponentGroup*>(faction->GetComponentOfKind(kComponentKindGroup));
        groups != nullptr && !groups->IsMember(0, group))
        groups->AddMember(0, group);
    // As the slider at its right end: every place of the limit may work.
    work->GetGroupWork().SetJobCount(id, m_JobLimit.Get());
    const uint32_t wanted = m_MemberCount.Get();
    // Candidates are taken in the order the spawn made them.
    for (uint16_t person : spawn->GetMade())
    {
        if (m_Members.size() >= wanted)
            break;
        // Skipping people who already have a group lets several groups draw on one spawn: from
        // eight people, a first group of four takes the first four and a second group of four gets
        // the rest.
        if (!people->IsInstanceLive(person) || link->GetStoredGroup(person) != kNoInstanceHandle)
            continue;
        link->SetGroup(person, group);
        // Remembered so that the tools below go to the people who joined here, not to the whole
        // spawn.
        m_Members.push_back(person);
    }
    bool whole = true;
    // The members' tools in hand: one unit of the tool resource in each one's tool store.
    auto* tool = DemoTarget<CEntityResource>(m_Tool);
    // The cast follows the component's kind; it yields null for people without a tool store, which
    // matters only when the node names a tool.
    auto* hands = dynamic_cast<CComponentStock*>(people->GetComponentOfKind(kComponentKindTool));
    if (tool != nullptr && hands == nullptr)
    {
        PrintLog(kLogError, u"%ls: %ls holds no tools", GetPathText().c_str(), people->GetPathText().c_str());
        whole = false;
    }
    // Someone who already holds a tool keeps it, so no store ends up with two or with a mixture.
    for (uint16_t person : m_Members)
        if (tool != nullptr && hands != nullptr && hands->GetAmount(person) <= 0.0f)
        {
            // The store must know what it holds before a unit is added to it.
            hands->SetStoredResource(person, tool);
            hands->AddResource(person, 1.0f, 0.0f);
        }
    // Logged after the tools are given, so a group that came up short still has its members
    // equipped.
    if (m_Members.size() < wanted)
    {
        PrintLog(kLogError, u"%ls: %u of %u people joined %ls", GetPathText().c_str(),
                 static_cast<uint32_t>(m_Members.size()), wanted, work->GetPathText().c_str());
        whole = false;
    }
    // The herd: the animals join as the group's members, the player's as the people are.
    if (auto* herd = DemoTarget<CDemoSpawn>(m_Herd))
    {
        CEntity* animals = herd->GetEntity();
        // The faction link is optional for animals: without it they still join the group but are
        // not entered under the player.
        auto* side = animals != nullptr ? dynamic_cast<CComponentGroupLink*>(
                                              animals->GetComponentOfKind(kComponentKindFactionGroup))
                                        : nullptr;
        for (uint16_t animal : herd->GetMade())
        {
            // Covers a herd whose spawn names no entity, and animals that have gone since they
            // were made.
            if (animals == nullptr || !animals->IsInstanceLive(animal))
                continue;
            if (side != nullptr)
                side->SetGroup(animal, player);
            // Animals are added from the group's side by handle, whereas the people above join
            // through their own work link.
            work->GetGroupWork().AddMember(id, animals->GetInstanceHandle(animal));
        }
    }
    else if (!m_Herd.IsDefault())
    {
        PrintLog(kLogError, u"%ls: the herd names no spawn", GetPathText().c_str());
        whole = false;
    }
    // The picks, as the group's panel makes them; gatherers and crafters pick resources.
    for (const CPropertyLink& link : m_Resources.GetLinks())
    {
        // "link" is the loop's own variable here and hides the people's work link declared above.
        auto* resource = dynamic_cast<CEntityResource*>(link.GetTargetNode().As<CNode>());
        if (resource == nullptr || !DemoPick(*work, id, resource->GetInstanceHandle(kNoInstanceId)))
        {
            PrintLog(kLogError, u"%ls: %ls cannot pick \"%ls\"", GetPathText().c_str(), work->GetPathText().c_str(),
                     link.GetText().ToString().c_str());
            // A refused pick does not stop the others. An empty list makes no pick and is no
            // error.
            whole = false;
        }
    }
    return whole;
}

// ---- Demo:Watch ---------------------------------------------------------------------------------

CDemoWatch::CDemoWatch(const char16_t* name)
    : CDemoNode(name), m_Spawn(u"Spawn", u"", u"", kDemoFlags, 0),
      m_Index(u"Index", 0u, 65535u, 0u, kDemoFlags), m_Panel(u"Panel", u"", u"", kDemoFlags, 0),
      m_Set(u"Set", u"", u"", kDemoFlags, 0)
{
    AddProperties({&m_Spawn, &m_Index, &m_Panel, &m_Set});
}

CDemoWatch::~CDemoWatch()
{
    RemovePropertiesDownTo(&m_Spawn);
}

// The id is written even when the answer is null, so callers must test the pointer before using
// it. Liveness is asked on each call because the watched instance may die after the panel was
// bound.
CEntity* CDemoWatch::GetWatched(uint16_t& id) const
{
    id = m_WatchedId;
    auto* entity = dynamic_cast<CEntity*>(m_WatchedEntity.As<CNode>());
    return entity != nullptr && entity->IsInstanceLive(m_WatchedId) ? entity : nullptr;
}

// Ignores whether the game is new: it creates nothing, and a panel has to be bound after a load as
// well. For the same reason it counts among the entity's live instances and not in the maker's
// list, which a loaded game leaves empty.
bool CDemoWatch::Run(bool)
{
    // Cleared first, so that a failed run leaves GetWatched() without an answer instead of with
    // the former instance.
    m_WatchedEntity = CHandle();
    m_WatchedId = kNoInstanceId;
    // Taken as the common base class, so the reference may name a group or another step as well as
    // a spawn.
    CDemoNode* maker = DemoTarget<CDemoNode>(m_Spawn);
    CEntity* entity = maker != nullptr ? maker->GetMadeEntity() : nullptr;
    CNode* panel = m_Panel.GetTargetNode().As<CNode>();
    if (entity == nullptr || panel == nullptr)
    {
        PrintLog(kLogError, u"%ls: no spawn or group of an entity, or no panel", GetPathText().c_str());
        return false;
    }
    // The ids in ascending order: a load keeps them, whatever order they were made in.
    std::vector<uint16_t> ids = entity->GetUsedIds();
    // With live ids 7, 3 and 5, index 1 means instance 5. Instances from other spawns of the same
    // entity count too.
    std::sort(ids.begin(), ids.end());
    const uint32_t index = m_Index.Get();
    // Also ends the case of no live instance, where even index 0 is too large.
    if (index >= ids.size())
    {
        PrintLog(kLogError, u"%ls: %ls has no instance at place %u (%u live)", GetPathText().c_str(),
                 entity->GetPathText().c_str(), index, static_cast<uint32_t>(ids.size()));
        return false;
    }
    // Kept as a handle, not a pointer, so a deleted entity is noticed when GetWatched() resolves
    // it.
    m_WatchedEntity = entity->GetHandle();
    m_WatchedId = ids[index];
    CEntity::ShowInPanel(entity, m_WatchedId, panel->GetHandle(), m_Set.GetTargetNode());
    return true;
}

// ---- Demo:Site ----------------------------------------------------------------------------------

CDemoSite::CDemoSite(const char16_t* name)
    : CDemoNode(name), m_Entity(u"Entity", u"", u"Entity:Construction", kDemoFlags, 0),
      m_Area(u"Area", u"", u"Entity:Area:Build", kDemoFlags, 0), m_Group(u"Group", u"", u"Demo:Group", kDemoFlags, 0),
      m_Position(u"Position", 0.0f, 65535.0f, F32X2{}, kDemoFlags), m_Angle(u"Angle", -FLT_MAX, FLT_MAX, 0.0f, kDemoFlags)
{
    AddProperties({&m_Entity, &m_Area, &m_Group, &m_Position, &m_Angle});
}

CDemoSite::~CDemoSite()
{
    RemovePropertiesDownTo(&m_Entity);
}

CEntity* CDemoSite::GetEntity()
{
    return DemoTarget<CEntity>(m_Entity);
}

PlacementRecord CDemoSite::GetPlacement() const
{
    return m_Placement;
}

// Finds the construction by its place, since the step keeps no id of it. Among the entity's placed
// instances within one map unit the nearest wins: for a wanted point 10,10 one at 10.5,10.5 has
// the squared distance 0.5 and fits, while one at 11,10.5 has 1.25 and does not.
uint16_t CDemoSite::FindConstruction()
{
    CEntity* entity = GetEntity();
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    if (location == nullptr)
        return kNoInstanceId;
    // Before a run (a loaded game) the placement is the one written, which the snap moved by half
    // a cell at most.
    const PlacementRecord wanted =
        m_Placement.IsPlaced() ? m_Placement : PlacementRecord{m_Position.Get().x, m_Position.Get().y, 0.0f, 0.0f};
    uint16_t best = kNoInstanceId;
    // Distances are compared squared, which saves the root; the reach starts as the limit and
    // shrinks to the best match so far.
    float nearest = kDemoSiteReach * kDemoSiteReach;
    for (uint16_t id : entity->GetUsedIds())
    {
        const PlacementRecord& at = location->GetPosition(id);
        const float dx = at.x - wanted.x, dy = at.y - wanted.y;
        const float d = dx * dx + dy * dy;
        // An instance exactly at the reach still counts, and of two equally near ones the later in
        // the list is taken.
        if (at.IsPlaced() && d <= nearest)
        {
            nearest = d;
            best = id;
        }
    }
    return best;
}

// Settles who orders the site, then lets the site entity create it as the building tool would. The
// Demo:Group it may refer to has to run earlier, since its id is read here.
bool CDemoSite::Run(bool newGame)
{
    // A loaded game holds its site, or the building the site became, already.
    if (!newGame)
        return true;
    m_Made = kNoInstanceId;
    // Back to unplaced, so that after a failed run FindConstruction() searches around the written
    // position.
    m_Placement = PlacementRecord{};
    auto* sites = DemoTarget<CEntityAreaBuild>(m_Area);
    CEntity* construction = GetEntity();
    if (sites == nullptr || construction == nullptr || construction->GetKind() != kEntityKindConstruction)
    {
        PrintLog(kLogError, u"%ls: no site entity, or no construction entity to build", GetPathText().c_str());
        return false;
    }
    // The ordering group: the step's work group, else the player's people.
    CEntity* group = nullptr;
    uint16_t row = kNoInstanceId;
    // A Group reference that is written but finds no step does not fall back to the faction: group
    // stays null and the test below reports it.
    if (auto* demo = DemoTarget<CDemoGroup>(m_Group))
    {
        group = demo->GetEntity();
        row = demo->GetMade();
    }
    else if (m_Group.IsDefault())
    {
        CEntityFaction* faction = FindPlayerFaction();
        if (faction != nullptr && faction->EnsurePlayerInstance())
        {
            group = faction;
            row = 0;
        }
    }
    // Also ends the step when the ordering group was made but no longer lives.
    if (group == nullptr || !group->IsInstanceLive(row))
    {
        PrintLog(kLogError, u"%ls: no group to order the site", GetPathText().c_str());
        return false;
    }
    const F32X2 position = m_Position.Get();
    PlacementRecord placement{position.x, position.y, FLT_MAX, m_Angle.Get()};
    const uint16_t id = sites->CreateAt(group, row, *construction, placement);
    if (id == kNoInstanceId)
    {
        PrintLog(kLogError, u"%ls: %ls cannot be built at %g,%g", GetPathText().c_str(),
                 construction->GetPathText().c_str(), position.x, position.y);
        return false;
    }
    // An id of the site entity, not of the construction entity that GetEntity() answers. The two
    // must not be mixed; the construction's own id comes from FindConstruction().
    m_Made = id;
    // Stored after CreateAt, so that the position the snap settled on is the one searched around
    // later.
    m_Placement = placement;
    return true;
}

// ---- Steps at a game hour -------------------------------------------------------------------------

CDemoTimed::CDemoTimed(const char16_t* name)
    : CDemoNode(name), m_Hour(u"Hour", 0u, 0xFFFFFFFFu / kDemoMinutesPerHour, 0u, kDemoFlags)
{
    AddProperties({&m_Hour});
}

CDemoTimed::~CDemoTimed()
{
    // The registration holds a raw pointer to this node, which would dangle once the node is gone.
    if (m_Listening)
        UnregisterGameEntity(GetHandle());
    RemovePropertiesDownTo(&m_Hour);
}

// Starts the waiting and performs nothing itself. For hour 30 the limit is 30 * 60 = 1800 minutes:
// a game loaded at minute 2000 counts as done, one loaded at 1500 still waits. In a new game even
// hour 0 waits for the first minute message.
bool CDemoTimed::Run(bool newGame)
{
    const CStateGame* game = GetStateGameNode().As<CStateGame>();
    if (game == nullptr)
    {
        PrintLog(kLogError, u"%ls: there is no game clock to wait for", GetPathText().c_str());
        return false;
    }
    // The first run decides: a new game waits for the hour, a loaded one past it has seen the act.
    if (!m_Ran)
        m_Done = !newGame && game->GetElapsedMinutes() >= m_Hour.Get() * kDemoMinutesPerHour;
    // A later run, such as the one after the scenario is shown, therefore leaves m_Done as it is
    // and cannot bring the act back.
    m_Ran = true;
    // Registered once however often the step runs. A step already done listens too; its handler
    // then returns at once.
    if (!m_Listening)
    {
        RegisterGameEntity(GetHandle(), this);
        m_Listening = true;
    }
    return true;
}

void CDemoTimed::OnEntityEvent(uint32_t code, void*)
{
    if (code != kGameMessageMinute || m_Done)
        return;
    const CStateGame* game = GetStateGameNode().As<CStateGame>();
    // Compared with "at or past", so that a clock set forward over the exact minute still triggers
    // the act.
    if (game != nullptr && game->GetElapsedMinutes() >= m_Hour.Get() * kDemoMinutesPerHour)
        Act();
}

bool CDemoTimed::Act()
{
    // Set before the act, not after it: a minute message raised meanwhile cannot start it again,
    // and a failed act is not retried each minute.
    m_Done = true;
    m_Succeeded = DoAct();
    return m_Succeeded;
}

// ---- Demo:Disband ---------------------------------------------------------------------------------

CDemoDisband::CDemoDisband(const char16_t* name)
    : CDemoTimed(name), m_Site(u"Site", u"", u"Demo:Site", kDemoFlags, 0)
{
    AddProperties({&m_Site});
}

CDemoDisband::~CDemoDisband()
{
    // Runs before the base destructor, so this class gives back its own property first and
    // CDemoTimed then removes the hour.
    RemovePropertiesDownTo(&m_Site);
}

// Looks the construction up when the hour comes, not when the step is armed. That makes it work
// after a load too, when Demo:Site has made nothing itself.
bool CDemoDisband::DoAct()
{
    auto* site = DemoTarget<CDemoSite>(m_Site);
    CEntity* entity = site != nullptr ? site->GetEntity() : nullptr;
    auto* disband =
        entity != nullptr ? dynamic_cast<CComponentDisband*>(entity->GetComponentOfKind(kComponentKindDisband)) : nullptr;
    // A disband component implies a site, since it was reached through the site's entity; so the
    // pointer can be used here.
    const uint16_t id = disband != nullptr ? site->FindConstruction() : kNoInstanceId;
    if (id == kNoInstanceId)
    {
        PrintLog(kLogError, u"%ls: no site whose construction can be taken apart stands there", GetPathText().c_str());
        return false;
    }
    PrintLog(kLogInfo, u"%ls: %ls %u is to be taken apart", GetPathText().c_str(), entity->GetPathText().c_str(), id);
    // This is a request: success of the step means it was placed, not that the building has
    // already been taken apart.
    disband->RequestDisband(id);
    return true;
}

// ---- Demo:Death -----------------------------------------------------------------------------------

CDemoDeath::CDemoDeath(const char16_t* name)
    : CDemoTimed(name), m_Spawn(u"Spawn", u"", u"Demo:Spawn", kDemoFlags, 0),
      m_Index(u"Index", 0u, 65535u, 0u, kDemoFlags), m_Cause(u"Cause", u"Die", kDemoFlags)
{
    AddProperties({&m_Spawn, &m_Index, &m_Cause});
}

CDemoDeath::~CDemoDeath()
{
    RemovePropertiesDownTo(&m_Spawn);
}

// The index counts among those alive at that hour. With ids 2, 4 and 6, index 1 is instance 4;
// once 4 is gone, a second step with index 1 takes 6.
bool CDemoDeath::DoAct()
{
    auto* spawn = DemoTarget<CDemoSpawn>(m_Spawn);
    CEntity* entity = spawn != nullptr ? spawn->GetEntity() : nullptr;
    // A copy, which stays valid while the instance is destroyed, whatever happens to the property
    // meanwhile.
    const std::u16string cause = m_Cause.Get();
    if (entity == nullptr || cause.empty())
    {
        PrintLog(kLogError, u"%ls: no spawn of an entity, or no cause of death", GetPathText().c_str());
        return false;
    }
    // The ids in ascending order: a load keeps them, whatever order they were made in.
    std::vector<uint16_t> ids = entity->GetUsedIds();
    std::sort(ids.begin(), ids.end());
    const uint32_t index = m_Index.Get();
    if (index >= ids.size())
    {
        PrintLog(kLogError, u"%ls: %ls has no instance at place %u (%u live)", GetPathText().c_str(),
                 entity->GetPathText().c_str(), index, static_cast<uint32_t>(ids.size()));
        return false;
    }
    // Noted before the instance is destroyed, so the id is already known to whatever reacts to the
    // death.
    m_Dead = ids[index];
    PrintLog(kLogInfo, u"%ls: %ls %u dies (\"%ls\")", GetPathText().c_str(), entity->GetPathText().c_str(), m_Dead,
             cause.c_str());
    // The successor entity is passed along with the cause, where the undoing of an area in
    // Demo:Area passes neither.
    entity->DestroyInstance(m_Dead, entity->GetSuccessorEntity(), cause.c_str());
    return true;
}

// ---- The runner's part ----------------------------------------------------------------------------

void RegisterDemoNodeTypes()
{
    if (g_DemoTypesRegistered)
        return;
    g_DemoTypesRegistered = true;
    for (const CDemoTypeRow& row : kDemoTypes)
        RegisterNodeType(row.name, row.help, row.factory, true);
}

void UnregisterDemoNodeTypes()
{
    if (!g_DemoTypesRegistered)
        return;
    g_DemoTypesRegistered = false;
    // The loaded file goes first: its nodes are of the types whose factories are taken away below.
    CHandle file = FindNodeAtPath(kDemoPath);
    if (file.IsAlive())
        DeleteNode(file);
    // Comparing before decrementing lets an unsigned index count down to 0 without wrapping: for
    // eight rows the body sees 7 to 0.
    for (size_t i = std::size(kDemoTypes); i-- > 0;)
        UnregisterNodeType(kDemoTypes[i].name);
}

// Replaces the current scenario folder by a freshly read one and answers its handle, or an empty
// handle on failure. A missing root or a bad name is refused before the previous folder is
// deleted; a file that cannot be read is noticed after that, so then no folder is left. The steps
// are built here but not run.
CHandle LoadDemoFile(const std::u16string& name)
{
    CNode* root = FindNodeAtPath(kDemoEntityRoot).As<CNode>();
    if (root == nullptr)
    {
        PrintLog(kLogError, u"Demo: the game's data holds no %ls to read \"%ls\" below", kDemoEntityRoot, name.c_str());
        return CHandle();
    }
    // Node file names are plain names: a path would reach outside the scenarios' folder.
    if (name.empty() || name.find_first_of(u"/\\:.") != std::u16string::npos)
    {
        PrintLog(kLogError, u"Demo: \"%ls\" is no scenario file name", name.c_str());
        return CHandle();
    }
    // There is one scenario folder at a time. Deleting it also ends the clock registrations of its
    // timed steps through their destructors.
    if (CHandle previous = FindNodeAtPath(kDemoPath); previous.IsAlive())
        DeleteNode(previous);
    // Parent and name together must give kDemoPath, under which the folder is looked up again for
    // replacing and unregistering.
    CHandle node = CreateNode(CName(u"Group:File"), CName(u"Demo"), root->GetHandle());
    CGroupFile* file = node.As<CGroupFile>();
    if (file == nullptr)
    {
        PrintLog(kLogError, u"Demo: no Group:File could be made at %ls", kDemoPath);
        DeleteNode(node);
        return CHandle();
    }
    // Read here and now: the scenario's nodes run in the same frame.
    file->AutoLoadProperty().SetBool(false);
    // The name "Build" gives "../../Demo/Build.qor": two folders up from the entity files, then
    // down into the scenarios' folder. Automatic loading is switched off before the name is set,
    // so that setting it cannot start a load.
    file->FileProperty().Set(std::u16string(kDemoFolder) + name + u".qor");
    std::unique_ptr<CStreamReader> reader = file->OpenFileForLoad();
    // The reader outlives the parsing because building the nodes is given both it and the
    // document.
    std::unique_ptr<CXmlDocument> document = reader != nullptr ? ParseMarkupDocument(*reader) : nullptr;
    if (document == nullptr)
    {
        PrintLog(kLogError, u"Demo: the scenario file %ls is missing or damaged", file->GetFullPath().c_str());
        // Removed again, because callers take a live node at kDemoPath as a sign that a scenario
        // is loaded.
        DeleteNode(node);
        return CHandle();
    }
    file->BuildFromDocument(document.get(), reader.get());
    return node;
}

// Runs the folder's steps for a new or a loaded game. With newGame false the creating steps return
// true at once, so what is left is binding panels and arming timed steps.
bool RunDemoNodes(const CHandle& file, bool newGame)
{
    CNode* folder = file.As<CNode>();
    if (folder == nullptr)
        return false;
    // Results are joined as "Run(...) && whole", with the call first: the other way round, the
    // first failure would keep all later steps from running.
    bool whole = true;
    // By handle: a step may make or delete nodes.
    std::vector<CHandle> steps;
    for (size_t i = 0; i < folder->GetChildCount(); ++i)
        steps.push_back(folder->GetChild(i));
    // A node file keeps its nodes in name order, not in the order written: the steps run by
    // kind, every spawn before the stocks that fill what it made and the watches that show it.
    for (uint32_t phase = 0; phase < 3; ++phase)
        for (const CHandle& step : steps)
        {
            // Resolved anew in each phase, so a step deleted by an earlier one gives null and is
            // passed over, as are children that are no steps. A step with a phase outside 0 to 2
            // would not be run.
            auto* node = dynamic_cast<CDemoNode*>(step.As<CNode>());
            if (node != nullptr && node->GetPhase() == phase)
                whole = node->Run(newGame) && whole;
        }
    return whole;
}

// The new-game variant of RunDemoNodes with two points for the scenario to act: grow gets what
// each spawn of another entity made, and enlist is called once after that. The ids of the people
// are appended to made without clearing it, so the caller starts with an empty list.
bool RunScenarioDemoFile(CNode& folder, const CEntity& people, std::vector<uint16_t>& made,
                         const std::function<void(CEntity&, const std::vector<uint16_t>&)>& grow,
                         const std::function<bool()>& enlist)
{
    bool whole = true;
    std::vector<CHandle> steps;
    for (size_t i = 0; i < folder.GetChildCount(); ++i)
        steps.push_back(folder.GetChild(i));
    // Spawns are picked by class, and the phase loop at the end begins at 1, so that they are not
    // run a second time.
    for (const CHandle& step : steps)
        if (auto* spawn = dynamic_cast<CDemoSpawn*>(step.As<CNode>()))
            whole = spawn->Run(true) && whole;
    for (const CHandle& step : steps)
    {
        auto* spawn = dynamic_cast<CDemoSpawn*>(step.As<CNode>());
        CEntity* entity = spawn != nullptr ? spawn->GetEntity() : nullptr;
        // A spawn whose entity is missing has already failed and been logged by its own Run.
        if (entity == nullptr)
            continue;
        // The people are held back from grow: enlist deals with them once made is complete,
        // possibly from several spawns. For another entity grow is called once per spawn, so the
        // same entity may come up repeatedly.
        if (entity == &people)
            made.insert(made.end(), spawn->GetMade().begin(), spawn->GetMade().end());
        else
            grow(*entity, spawn->GetMade());
    }
    // The people join the player's before the groups take them in: a work group of the player's
    // takes the player's people only.
    whole = enlist() && whole;
    for (uint32_t phase = 1; phase < 3; ++phase)
        for (const CHandle& step : steps)
        {
            // Groups, sites and the like now find both the spawned instances and the people's
            // faction settled.
            auto* node = dynamic_cast<CDemoNode*>(step.As<CNode>());
            if (node != nullptr && node->GetPhase() == phase)
                whole = node->Run(true) && whole;
        }
    return whole;
}

// Sets age and height directly, so a scenario need not wait for its creatures or plants to grow.
// An entity lacking one of the two components has the other set; one lacking both is left
// unchanged.
void GrowScenarioInstances(CEntity& entity, const std::vector<uint16_t>& ids, float years)
{
    constexpr uint32_t kAgeKind = 24;
    constexpr uint32_t kHeightKind = 31;
    auto* age = dynamic_cast<CComponentAge*>(entity.GetComponentOfKind(kAgeKind));
    // Levels under 1 are raised by what is missing: 0.4 gets 0.6 more, while 1 or above is left
    // alone. The call further down names the base class explicitly, which bypasses an override.
    auto* height = dynamic_cast<CComponentAttributeLevel*>(entity.GetComponentOfKind(kHeightKind));
    for (uint16_t id : ids)
    {
        // The scale is the divisor below, so a scale of 0 leaves the age alone instead of giving
        // an infinite level.
        if (age != nullptr && age->GetEffectiveScale() > 0.0f)
        {
            // The level is a fraction of the scale: 24 years on a scale of 80 give 0.3. On a scale
            // of 20 the quotient would be 1.2, and the cap holds it at 0.99, just under the full
            // span.
            age->SetAgeLevel(id, std::min(years / age->GetEffectiveScale(), 0.99f));
            // Has to follow the new level, since the traits of a stage depend on the age just set.
            age->UpdateStageTraits(id);
        }
        // The level itself, not a plant's growth, which the place's climate would scale.
        if (height != nullptr && height->GetLevel(id) < 1.0f)
            height->CComponentAttributeLevel::AddLevel(id, 1.0f - height->GetLevel(id));
    }
}
