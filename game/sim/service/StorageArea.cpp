/*
 * Keeps areas of map cells where a chosen resource is gathered into piles, with one selection list
 * and one lock byte per instance, both indexed by instance id. Minute messages pace a cycle of
 * visits, and a visit runs a refresh that compares the cells with the selection, asks for clearing
 * or emptying jobs, and then starts one new pile, cancels jobs or looks for loose piles to bring
 * in. Selections must stay sorted, because they are searched by halves. Jobs, spawns and
 * destructions can run handlers that end the area, so liveness is checked again after them. Panel
 * controls change the same lists and refresh at once, while workers reach the resulting jobs
 * through a search over their faction's areas.
 */
#include "game/sim/service/StorageArea.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "game/entity/EntityText.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/Navigation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/PoolTotals.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/TaskStorage.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The tread mask a cell keeps when the area gives it up.
constexpr float kStorageAreaReleasedTread = 0.75f;
/// The play state's slot whose "Time/Scale" paces the visiting cycle (the storages' slot).
constexpr int32_t kStorageAreaPlaySlot = 15;
/// The most resources one saved selection may name: more than any data set defines.
constexpr uint32_t kMaxSavedSelection = 4096;

// Whole-type handles of the resources that have a pile entity, sorted and without repeats. All
// areas share this one list, and it stays empty until the first rebuild.
std::vector<uint32_t> g_StorableResources;
// Remembers the trait found by StorageLockedTrait, as a handle and not a pointer, so that a trait
// that has gone away is noticed.
CHandle g_StorageLockedTrait;

// A static empty list lets GetSelection return a reference even for an id out of range, with
// nothing left dangling.
const std::vector<uint32_t>& NoStorageSelection()
{
    static const std::vector<uint32_t> none;
    return none;
}

// Finds the job entity of a type through its kept node, afresh on each call. The result can be
// null, so callers test it before asking for or cancelling a job.
template <class TTask>
TTask* StorageKeptTask()
{
    return GetKeptNodeHandle<TTask>().template As<TTask>();
}

// Looks the trait up by name only while the remembered handle does not resolve. A failed search
// stores an empty handle, so the next call searches again.
CEntityTrait* StorageLockedTrait()
{
    if (auto* held = g_StorageLockedTrait.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(u"StorageLocked"), CName(u"Trait"));
    g_StorageLockedTrait = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

/// The cell an instance stands on, from its location's position; false without one.
bool StorageInstanceCell(uint32_t handle, uint32_t& x, uint32_t& y)
{
    CEntity* entity = ResolveInstanceEntity(handle);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    if (location == nullptr)
        return false;
    const PlacementRecord& at = location->GetPosition(HandleInstanceId(handle));
    // Written as a negated range test so that NaN is refused too, and so that the casts below stay
    // in range. A position of 12.7 gives cell 12, while -0.2 is refused and not rounded to cell 0.
    if (!(at.x >= 0.0f && at.y >= 0.0f && at.x < 65536.0f && at.y < 65536.0f))
        return false;
    x = static_cast<uint32_t>(at.x);
    y = static_cast<uint32_t>(at.y);
    return true;
}

/// The entry of a local-map occupancy layer at a cell; -1 off the grid or without a map.
uint32_t StorageLayerEntry(int32_t layer, uint32_t x, uint32_t y)
{
    CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal);
    uint32_t stride = 0;
    std::vector<uint32_t>* cells = map != nullptr ? GetMapOccupancyLayer(*map, layer, stride) : nullptr;
    // Without the column test a cell past the right edge would read the next row: with a stride of
    // 100, x 100 and y 2 give index 300, which is cell 0 of row 3. A row past the end is caught by
    // the size test below.
    if (cells == nullptr || x >= stride)
        return kFreeCell;
    const size_t at = size_t(y) * stride + x;
    return at < cells->size() ? (*cells)[at] : kFreeCell;
}

/// The occupant of a cell when it is a live instance; -1 otherwise.
/// GetOccupancyEntry of the location, read here without the calls: the refresh reads two layers
/// for every cell of every area.
inline const uint32_t* StorageLayerEntry(const CComponentLocation& location, int32_t layer, uint32_t col,
                                         uint32_t row)
{
    // Gives a pointer into the map's own layer, so it must be read before anything can change that
    // layer. The entry is raw: StorageOccupant still has to tell whether it names a live instance.
    CEntityMap* map = location.GetMap();
    if (map == nullptr || layer < 0 || layer >= int32_t(kOccupancyLayerCount))
        return nullptr;
    const uint32_t stride = map->GetSide();
    const std::vector<uint32_t>& cells = map->GetOccupancyLayer(static_cast<uint32_t>(layer));
    if (col >= stride)
        return nullptr;
    // The product is taken in 64 bits, so a large row cannot wrap round to a valid index.
    const uint64_t at = uint64_t(row) * stride + col;
    return at < cells.size() ? &cells[at] : nullptr;
}

// Turns a raw layer entry into a handle fit for use. A free cell and an entry whose instance is no
// longer live both come out as kNoInstanceHandle, so callers have one value to test.
uint32_t StorageOccupant(uint32_t handle)
{
    if (handle == kFreeCell)
        return kNoInstanceHandle;
    CEntity* entity = ResolveInstanceEntity(handle);
    return entity != nullptr && entity->IsInstanceLive(HandleInstanceId(handle)) ? handle : kNoInstanceHandle;
}

/// The regions where people walk: the living humans' navigation; null when the game has none.
CNavigation* StoragePeopleNavigation()
{
    auto* humans = GetKeptNodeHandle<CEntityHumanAlive>().As<CEntityHumanAlive>();
    auto* location = humans != nullptr ? dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(humans)) : nullptr;
    CNavigation* navigation = location != nullptr ? location->GetNavigation() : nullptr;
    // A navigation whose region grid is not there yet counts as none. FindStorageSources then
    // treats every pile as reachable.
    return navigation != nullptr && navigation->HasRegionGridOnMainThread() ? navigation : nullptr;
}

/// The regions around an instance added to the sorted set.
void AddStorageRegionsAround(CNavigation& navigation, std::vector<uint16_t>& regions, CEntity& entity, uint16_t id)
{
    std::vector<uint16_t> around;
    if (!navigation.CollectRegionsAround(around, entity, id))
        return;
    // Inserting each region at its sorted place keeps the set searchable by halves and free of
    // repeats. A set of 2 and 7 that meets 7 and 4 becomes 2, 4, 7.
    for (uint16_t region : around)
        if (!std::binary_search(regions.begin(), regions.end(), region))
            regions.insert(std::lower_bound(regions.begin(), regions.end(), region), region);
}

/// The groups a group component (kind 38) lists for an owner instance; null when none.
const std::vector<uint32_t>* StorageOwnerGroups(CEntity& owner, uint16_t row)
{
    // The list belongs to the component, so it is good only as long as that component keeps it.
    const auto* group = dynamic_cast<const CGroupMembers*>(owner.GetComponentOfKind(kComponentKindGroup));
    return group != nullptr ? group->GetMembers(row) : nullptr;
}

/// Sets a panel node's number "Value" (F32); nothing for a node without one.
void SetStorageAreaNumber(CNode* node, float value)
{
    CProperty* property = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    if (property != nullptr && property->GetType() == ValueTypeF32)
        static_cast<CPropertyF32*>(property)->Set(value);
}

// Names an entity as a whole, with its type id and no instance id. Selections and the storable
// list hold resources in this form, so a stored resource must pass through here before it is
// compared with them.
uint32_t StorageWholeHandle(CEntityBase* entity)
{
    return entity != nullptr ? MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
}
} // namespace

// ---- The area -------------------------------------------------------------------------------------

CEntityAreaStorage::CEntityAreaStorage(const char16_t* name) : CArea(name) {}

// The owner component is a member of the area, so it is detached here as well, for an area deleted
// without a call to Destroy.
CEntityAreaStorage::~CEntityAreaStorage()
{
    DetachEmbeddedComponents(*this, {&m_Owner});
}

// Detaching first keeps a repeated creation from attaching the owner component twice. It is
// attached only after the base has created the entity.
void CEntityAreaStorage::OnCreate()
{
    DetachEmbeddedComponents(*this, {&m_Owner});
    CArea::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Owner});
}

// The owner component comes off before the base takes the entity down, the reverse of the order in
// OnCreate.
void CEntityAreaStorage::Destroy()
{
    DetachEmbeddedComponents(*this, {&m_Owner});
    CArea::Destroy();
}

// An id out of range reads as an empty selection. The reference points into the live list, so code
// that runs handlers while using it needs a copy, as Refresh makes.
const std::vector<uint32_t>& CEntityAreaStorage::GetSelection(uint16_t id) const
{
    return id < m_Selections.size() ? m_Selections[id] : NoStorageSelection();
}

// Replaces the selection and does not add to it: choosing B after A leaves only B, and
// kNoInstanceHandle leaves nothing chosen. A list of at most one entry is sorted by itself, so the
// binary searches stay valid.
void CEntityAreaStorage::SelectResource(uint16_t id, uint32_t resourceHandle)
{
    if (id >= m_Selections.size())
        return;
    m_Selections[id].clear();
    if (resourceHandle != kNoInstanceHandle)
        m_Selections[id].push_back(resourceHandle);
}

// Tells whether the resource was selected. In a list of 10, 20, 30 a search for 20 removes it,
// while a search for 25 lands on 30, which differs, and changes nothing. Erasing keeps the rest in
// order.
bool CEntityAreaStorage::DeselectResource(uint16_t id, uint32_t resourceHandle)
{
    if (id >= m_Selections.size())
        return false;
    std::vector<uint32_t>& selection = m_Selections[id];
    const auto at = std::lower_bound(selection.begin(), selection.end(), resourceHandle);
    if (at == selection.end() || *at != resourceHandle)
        return false;
    selection.erase(at);
    return true;
}

// Only the lowest bit of the byte means locked. An id out of range counts as unlocked.
bool CEntityAreaStorage::IsLocked(uint16_t id) const
{
    return id < m_Locks.size() && (m_Locks[id] & 1u) != 0;
}

// Keeps the lock bit and the StorageLocked trait in step, so both must be changed through here.
// The bit is set or cleared even when the trait cannot be found, and the other bits of the byte
// are left alone.
void CEntityAreaStorage::SetLocked(uint16_t id, bool locked)
{
    if (id >= m_Locks.size())
        return;
    CEntityTrait* trait = StorageLockedTrait();
    if (locked)
    {
        m_Locks[id] |= 1u;
        if (trait != nullptr)
            ReplaceTraitValue(this, id, trait, 1.0f, kNoInstanceHandle);
    }
    else
    {
        m_Locks[id] &= static_cast<uint8_t>(~1u);
        if (trait != nullptr)
            RemoveTrait(this, id, trait, kNoInstanceHandle);
    }
}

CEntityAreaStorage* CEntityAreaStorage::AtCell(uint32_t x, uint32_t y)
{
    uint32_t instance = kNoInstanceHandle;
    return AtCell(x, y, instance);
}

// The instance is reset before the lookup, so it holds kNoInstanceHandle whenever null is
// returned.
CEntityAreaStorage* CEntityAreaStorage::AtCell(uint32_t x, uint32_t y, uint32_t& instance)
{
    instance = kNoInstanceHandle;
    const uint32_t held = StorageLayerEntry(kOccupancyAreas, x, y);
    if (held == kFreeCell)
        return nullptr;
    // The layer holds entries for other kinds of area too, and the cast sorts those out. An entry
    // whose instance is not live counts as no storage area.
    auto* area = dynamic_cast<CEntityAreaStorage*>(ResolveInstanceEntity(held));
    if (area == nullptr || !area->IsInstanceLive(HandleInstanceId(held)))
        return nullptr;
    instance = held;
    return area;
}

// Handed out by reference, so a rebuild shows through it and ends any iteration over it.
const std::vector<uint32_t>& CEntityAreaStorage::GetStorableResources()
{
    return g_StorableResources;
}

// Builds the list anew from the entity type table. Selections already made are not touched, even
// when a resource drops out of the list.
void CEntityAreaStorage::RebuildStorableResources()
{
    g_StorableResources.clear();
    for (CEntityBase* entity : GetEntityTypeTable())
    {
        auto* resource = dynamic_cast<CEntityResource*>(entity);
        // A resource without a pile entity could not lie on a cell as a pile, so it is not offered
        // for selection. Resources disabled globally are left out too.
        if (resource == nullptr || resource->IsDisabledGlobally() || resource->GetPileEntity() == nullptr)
            continue;
        g_StorableResources.push_back(StorageWholeHandle(resource));
    }
    // Sorting must come first, because unique drops only equal neighbours.
    std::sort(g_StorableResources.begin(), g_StorableResources.end());
    g_StorableResources.erase(std::unique(g_StorableResources.begin(), g_StorableResources.end()),
                              g_StorableResources.end());
}

// ---- Cells ----------------------------------------------------------------------------------------

void CEntityAreaStorage::EnsureClearingTasks(uint16_t id, uint32_t occupant)
{
    // Each clearing job refuses a target whose service it cannot use, so asking every kind is safe.
    CTask* kinds[4] = {StorageKeptTask<CEntityTaskCrop>(), StorageKeptTask<CEntityTaskChop>(), StorageKeptTask<CEntityTaskGather>(),
                       StorageKeptTask<CEntityTaskStrip>()};
    // Asking for a job can run handlers that end this area, so the loop looks at the handle and
    // the instance after each request and touches no member once either is gone.
    const CHandle keep(GetHandle());
    for (CTask* task : kinds)
    {
        if (task == nullptr)
            continue;
        task->GetOrCreateFor(*this, id, occupant);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return;
    }
}

// Whatever already stands on a new cell gets its clearing jobs at once and does not wait for the
// next visit. Refresh asks again later for what still stands there.
bool CEntityAreaStorage::AddCell(uint16_t id, const GridCell& cell)
{
    // The base decides whether the cell joins the area. On refusal no job may be made, since the
    // cell is not the area's.
    if (!CArea::AddCell(id, cell))
        return false;
    const uint32_t* held = GetLocation().GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
    const uint32_t occupant = StorageOccupant(held != nullptr ? *held : kFreeCell);
    if (occupant != kNoInstanceHandle)
        EnsureClearingTasks(id, occupant);
    return true;
}

// Undoes what the area asked for on the cell: the tread is reset and jobs held for its occupant
// are cancelled, apart from gathering, which is asked for again.
bool CEntityAreaStorage::RemoveCell(uint16_t id, const GridCell& cell)
{
    if (!CArea::RemoveCell(id, cell))
        return false;
    if (CEntityMap* map = GetLocation().GetMap())
        SetMapTreadCell(*map, cell.x, cell.y, kStorageAreaReleasedTread, 0.0f, 1.0f);
    const uint32_t* held = GetLocation().GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
    const uint32_t occupant = StorageOccupant(held != nullptr ? *held : kFreeCell);
    // The cell has been given up by now, so finding nothing on it is still a success.
    if (occupant == kNoInstanceHandle)
        return true;
    // In this order: what stood on an area cell may still be gathered, but no longer cropped,
    // chopped, emptied or stripped on the area's account.
    if (auto* crop = StorageKeptTask<CEntityTaskCrop>())
        crop->CancelFor(*this, id, occupant);
    if (auto* chop = StorageKeptTask<CEntityTaskChop>())
        chop->CancelFor(*this, id, occupant);
    if (auto* gather = StorageKeptTask<CEntityTaskGather>())
        gather->GetOrCreateFor(*this, id, occupant);
    if (auto* empty = StorageKeptTask<CEntityTaskEmpty>())
        empty->CancelFor(*this, id, occupant);
    if (auto* strip = StorageKeptTask<CEntityTaskStrip>())
        strip->CancelFor(*this, id, occupant);
    return true;
}

// ---- Refresh --------------------------------------------------------------------------------------

bool CEntityAreaStorage::UpdateInstance(uint16_t id)
{
    // One visit does the whole refresh. Refresh returns true on every path, including those where
    // the area has ended.
    return Refresh(id);
}

// Walks the cells once to sort what stands there into kept, unwanted and free, then acts on the
// sum. The whole selection decides which piles may stay, but only its first entry decides what new
// piles hold and which sources are sought.
bool CEntityAreaStorage::Refresh(uint16_t id)
{
    if (!IsInstanceLive(id))
        return true;
    // A disabled area only has its panels brought up to date: no job is made or cancelled and no
    // pile is started.
    if (GetDisabled().IsDisabled(id))
    {
        RefreshPanels(*this, id);
        return true;
    }
    // Most calls below can run handlers that destroy this entity or this instance. Wherever the
    // check fails the function returns without touching another member.
    const CHandle keep(GetHandle());
    auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    const uint32_t self = GetInstanceHandle(id);
    // Copied, because a handler may change or clear the selection while the cells are walked.
    const std::vector<uint32_t> selection = GetSelection(id);
    // With nothing selected the pile pointers below stay null. No new pile can then be started,
    // and a pile that still holds goods is treated as unwanted.
    auto* selected = selection.empty() ? nullptr : dynamic_cast<CEntityResource*>(ResolveEntityHandle(selection[0]));
    CEntity* pileEntity = selected != nullptr ? selected->GetPileEntity() : nullptr;
    CComponentLocation* pileLocation = pileEntity != nullptr ? CComponentLocation::Of(pileEntity) : nullptr;
    CComponentStock* pileStock = pileEntity != nullptr ? FindStorage(pileEntity) : nullptr;
    // The cell list may change under the jobs' and piles' messages: walk a copy.
    const std::vector<GridCell> cells = GetLocation().GetCellList(id).Cells();
    auto occupantAt = [&](const GridCell& cell) {
        const uint32_t* held = StorageLayerEntry(GetLocation(), kOccupancyObjects, cell.x, cell.y);
        return StorageOccupant(held != nullptr ? *held : kFreeCell);
    };

    // The development fill: the selected area fills itself for whoever tries the game's look.
    if (pileLocation != nullptr && pileStock != nullptr && !cells.empty() && IsGodModeOn() &&
        GetSelectedInstance() == self)
    {
        for (const GridCell& cell : cells)
        {
            uint32_t occupant = occupantAt(cell);
            // A cell already holding the right kind of pile is only topped up. Anything else
            // standing there is destroyed to make room for a new pile.
            if (occupant == kNoInstanceHandle || ResolveInstanceEntity(occupant) != pileEntity)
            {
                if (occupant != kNoInstanceHandle)
                    if (CEntity* other = ResolveInstanceEntity(occupant))
                        other->DestroyInstance(HandleInstanceId(occupant), nullptr, nullptr);
                if (!alive())
                    return true;
                // Half a cell is added on both axes to put the pile in the middle: cell 4, 7 gives
                // position 4.5, 7.5.
                const uint16_t pile = pileLocation->SpawnAt(cell.x + 0.5f, cell.y + 0.5f, FLT_MAX, FLT_MAX,
                                                            kNoInstanceHandle, kNoInstanceHandle);
                if (!alive())
                    return true;
                occupant = pile != kNoInstanceId ? pileEntity->GetInstanceHandle(pile) : kNoInstanceHandle;
            }
            if (occupant != kNoInstanceHandle)
            {
                const uint16_t pile = HandleInstanceId(occupant);
                // The amount is a fixed share of what this pile can hold, so the fill suits
                // resources with different capacities.
                pileStock->AddResource(pile, kStorageAreaGodFill * pileStock->GetUnitCapacity(pile), 0.0f);
            }
        }
    }

    // Starts true, so an area without a pile of a selected resource counts as full and gets its
    // first pile. One selected pile with room left turns it false for good.
    bool allFull = true;
    bool hasFree = false;
    GridCell freeCell{};
    // The fill's last additions may have run handlers; inside the walk every call that can run
    // one is followed by its own check.
    if (!alive())
        return true;
    for (const GridCell& cell : cells)
    {
        const uint32_t* areaEntry = StorageLayerEntry(GetLocation(), kOccupancyAreas, cell.x, cell.y);
        // The cells come from a copy made earlier. A cell the area has lost since then now shows
        // another entry or none, and must be left alone.
        if (areaEntry == nullptr || *areaEntry != self)
            continue;
        uint32_t occupant = occupantAt(cell);
        if (occupant != kNoInstanceHandle)
        {
            EnsureClearingTasks(id, occupant);
            if (!alive())
                return true;
            // Read again, because asking for the clearing jobs may have removed or replaced what
            // stood here.
            occupant = occupantAt(cell);
        }
        CEntity* standing = occupant != kNoInstanceHandle ? ResolveInstanceEntity(occupant) : nullptr;
        if (standing != nullptr && standing->GetKind() == kEntityKindPile)
        {
            const uint16_t pile = HandleInstanceId(occupant);
            CComponentStock* stock = FindStorage(standing);
            CEntityResource* held = stock != nullptr ? stock->GetStoredResource(pile) : nullptr;
            const uint32_t heldHandle = StorageWholeHandle(held);
            // A pile of a selected resource stays even when it is empty, and loses any job to
            // empty it. With three such piles, two full and one not, allFull ends false: sources
            // are sought and no fourth pile is started.
            if (held != nullptr && std::binary_search(selection.begin(), selection.end(), heldHandle))
            {
                if (auto* empty = StorageKeptTask<CEntityTaskEmpty>())
                    empty->CancelFor(*this, id, occupant);
                allFull = allFull && stock->IsFull(pile);
            }
            else if (stock != nullptr && stock->GetAmount(pile) != 0.0f)
            {
                // Goods that are not selected are to be carried off, so the pile gets a job to
                // empty it and keeps its cell until then.
                if (auto* empty = StorageKeptTask<CEntityTaskEmpty>())
                    empty->GetOrCreateFor(*this, id, occupant);
            }
            else
            {
                // A pile with nothing in it that is not of a selected resource has nothing to
                // carry off. It is removed at once, and marking the cell free lets this same walk
                // pick it for a new pile.
                standing->DestroyInstance(pile, nullptr, nullptr);
                occupant = kNoInstanceHandle;
            }
            if (!alive())
                return true;
        }
        // Only the first suitable cell is remembered, because one refresh starts at most one pile.
        // Cells are thus taken up in the order of the cell list.
        if (!hasFree && occupant == kNoInstanceHandle && pileLocation != nullptr &&
            pileLocation->IsCellAllowed(kNoInstanceId, cell.x, cell.y))
        {
            hasFree = true;
            freeCell = cell;
        }
    }

    if (!selection.empty())
    {
        bool added = false;
        // A new pile waits until every pile of the selected resources is full, so the goods do not
        // spread thinly over many cells.
        if (allFull && hasFree && pileLocation != nullptr)
        {
            // b is drawn first: the order of the draws is the game's.
            const float b = DrawGameRandom();
            const float a = DrawGameRandom();
            // The offset keeps the pile off the cell's edges: for draws from 0 to 1 it runs from
            // 0.1 to 0.9, and a draw of 0.5 gives the middle.
            const uint16_t pile =
                pileLocation->SpawnAt(freeCell.x + 0.1f + 0.8f * a, freeCell.y + 0.1f + 0.8f * b, FLT_MAX, FLT_MAX,
                                      kNoInstanceHandle, kNoInstanceHandle);
            if (!alive())
                return true;
            added = pile != kNoInstanceId;
        }
        // Everything is full and no pile could be started, so goods from outside have nowhere to
        // go and their jobs are cancelled. When a pile was just added neither branch runs, and
        // sources wait for the next refresh, which walks the new pile too.
        if (allFull && !added)
        {
            if (auto* empty = StorageKeptTask<CEntityTaskEmpty>())
                CancelForeignEmptyTasks(*this, id, *empty);
        }
        else if (!allFull)
            FindStorageSources(*this, id, selection[0]);
    }
    // The cancelling and the search above may have ended the area, and its panels can be refreshed
    // only while it lives.
    if (alive())
        RefreshPanels(*this, id);
    return true;
}

// ---- Sources --------------------------------------------------------------------------------------

void CancelForeignEmptyTasks(CEntity& owner, uint16_t row, CEntity& taskEntity)
{
    // Ends the owner's jobs of one task whose target is not the owner's own. For an area, own
    // means standing on one of its cells. For any other owner it means the owner itself or a
    // member of its group.
    CComponentTaskSet* set = FindTaskSet(&owner);
    auto* task = dynamic_cast<CGoal*>(&taskEntity);
    if (set == nullptr || task == nullptr)
        return;
    const uint32_t self = owner.GetInstanceHandle(row);
    const bool area = dynamic_cast<CEntityAreaStorage*>(&owner) != nullptr;
    const std::vector<uint32_t>* groups = area ? nullptr : StorageOwnerGroups(owner, row);
    // Jobs are collected first and ended afterwards, since ending one can change the list that is
    // being counted through.
    std::vector<uint32_t> foreign;
    const uint32_t count = set->GetJobCount(row);
    for (uint32_t index = 0; index < count; ++index)
    {
        const uint32_t job = set->GetJob(row, index);
        // The set may hold jobs of other tasks, which must not be touched.
        if (ResolveEntityHandle(job) != &taskEntity || !task->IsInstanceLive(HandleInstanceId(job)))
            continue;
        const uint32_t target = task->GetTarget(HandleInstanceId(job));
        bool own = false;
        if (area)
        {
            // A target without a usable position counts as foreign, as does one on a free cell or
            // on another area. Jobs to clear unwanted goods off the area's own cells are therefore
            // kept.
            uint32_t x = 0, y = 0;
            own = StorageInstanceCell(target, x, y) && StorageLayerEntry(kOccupancyAreas, x, y) == self;
        }
        else
            own = target == self ||
                  (groups != nullptr && std::find(groups->begin(), groups->end(), target) != groups->end());
        if (!own)
            foreign.push_back(job);
    }
    const CHandle keep(taskEntity.GetHandle());
    for (uint32_t job : foreign)
    {
        // Ending a job can run handlers that take the task entity with it, and the task pointer is
        // the same object. The instance is tested as well, because an earlier round may already
        // have ended this job.
        if (!keep.IsAlive())
            return;
        if (task->IsInstanceLive(HandleInstanceId(job)))
            task->DestroyInstance(HandleInstanceId(job), nullptr, nullptr);
    }
}

// Gives the owner jobs to empty loose piles of the resource, nearest first. It first collects the
// places where goods can be put down, then the candidate piles, and then asks for jobs until the
// owner has enough. It serves areas and other storages alike; only the search for places differs.
void FindStorageSources(CEntity& owner, uint16_t row, uint32_t resourceHandle)
{
    CComponentTaskSet* set = FindTaskSet(&owner);
    auto* empty = StorageKeptTask<CEntityTaskEmpty>();
    CComponentLocation* location = CComponentLocation::Of(&owner);
    if (set == nullptr || empty == nullptr || location == nullptr || !owner.IsInstanceLive(row))
        return;
    // The test is for more than the limit, so with a limit of 3 the search still runs at 3 jobs
    // and stops at 4. The same test ends the loop at the bottom.
    if (set->GetJobCount(row) > set->GetVacancyLimit(row))
        return;
    const PlacementRecord at = location->GetPosition(row);
    // Only piles with the same outermost container as the owner are considered below.
    const uint32_t container = location->GetRootContainer(row);
    auto* resource = dynamic_cast<CEntityResource*>(ResolveEntityHandle(resourceHandle));
    CEntity* pileEntity = resource != nullptr ? resource->GetPileEntity() : nullptr;

    // Where the goods can be put down for the owner, as the regions people reach it from. Without
    // a region grid (no people's navigation yet) every place counts as reachable.
    CNavigation* navigation = StoragePeopleNavigation();
    std::vector<uint16_t> regions;
    // Kept apart from the regions, because a place can exist without any region people could reach
    // it from, and without navigation no regions are gathered at all.
    bool unloadable = false;
    auto addPlace = [&](CEntity& entity, uint16_t id) {
        unloadable = true;
        if (navigation != nullptr)
            AddStorageRegionsAround(*navigation, regions, entity, id);
    };
    if (auto* area = dynamic_cast<CEntityAreaStorage*>(&owner))
    {
        for (const GridCell& cell : area->GetLocation().GetCellList(row))
        {
            const uint32_t* held = area->GetLocation().GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
            const uint32_t occupant = StorageOccupant(held != nullptr ? *held : kFreeCell);
            CEntity* pile = occupant != kNoInstanceHandle ? ResolveInstanceEntity(occupant) : nullptr;
            if (pile == nullptr || pile->GetKind() != kEntityKindPile ||
                pile->GetComponentOfKind(kComponentKindServiceUnload) == nullptr)
                continue;
            const uint16_t id = HandleInstanceId(occupant);
            CComponentStock* stock = FindStorage(pile);
            // A pile on the area counts as a place only if it already holds this very resource and
            // has room left.
            if (stock != nullptr && stock->GetStoredResource(id) == resource && resource != nullptr && !stock->IsFull(id))
                addPlace(*pile, id);
        }
    }
    else
    {
        if (owner.GetComponentOfKind(kComponentKindServiceUnload) != nullptr)
            addPlace(owner, row);
        if (const std::vector<uint32_t>* groups = StorageOwnerGroups(owner, row))
        {
            const std::vector<uint32_t> copy = *groups;
            for (uint32_t group : copy)
            {
                CEntity* entity = ResolveInstanceEntity(group);
                // A group entry without an instance id names a whole type, which is no place to
                // carry goods to.
                if (entity != nullptr && HandleInstanceId(group) != kNoInstanceId &&
                    entity->GetComponentOfKind(kComponentKindServiceUnload) != nullptr)
                    addPlace(*entity, HandleInstanceId(group));
            }
        }
    }
    // With nowhere to put goods down, or nowhere people can reach, outstanding jobs for piles
    // elsewhere are ended and no new ones are made.
    if (!unloadable || (navigation != nullptr && regions.empty()))
    {
        CancelForeignEmptyTasks(owner, row, *empty);
        return;
    }
    // Tested only after the cancelling above, so that jobs without a destination end even when the
    // resource has no pile entity.
    if (pileEntity == nullptr)
        return;
    CComponentLocation* pileLocation = CComponentLocation::Of(pileEntity);
    if (pileLocation == nullptr)
        return;

    // A pile to fetch from, with its squared distance to the owner. The square sorts the same as
    // the distance and saves the root.
    struct CCandidate
    {
        float distance;
        uint16_t id;
    };
    std::vector<CCandidate> candidates;
    for (uint16_t id : pileEntity->GetUsedIds())
    {
        if (!pileEntity->IsInstanceLive(id) || pileLocation->GetRootContainer(id) != container)
            continue;
        const PlacementRecord& there = pileLocation->GetPosition(id);
        if (!(there.x >= 0.0f && there.y >= 0.0f && there.x < 65536.0f && there.y < 65536.0f))
            continue;
        // A pile lying on an area of any kind is passed over, so that stockpiles do not draw goods
        // from each other.
        if (StorageLayerEntry(kOccupancyAreas, static_cast<uint32_t>(there.x), static_cast<uint32_t>(there.y)) !=
            kFreeCell)
            continue;
        const float dx = there.x - at.x;
        const float dy = there.y - at.y;
        // An offset of 3 and 4 cells gives 25 here, not 5, which is enough for comparing.
        candidates.push_back({dx * dx + dy * dy, id});
    }
    // The stable sort keeps piles at equal distance in the order of the id list, so the choice
    // between them does not vary.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CCandidate& a, const CCandidate& b) { return a.distance < b.distance; });
    const CHandle keepOwner(owner.GetHandle());
    const CHandle keepPiles(pileEntity->GetHandle());
    std::vector<uint16_t> around;
    for (const CCandidate& candidate : candidates)
    {
        // A job made in the last round may have run handlers that ended the owner or the pile
        // entity, and both are used below.
        if (!keepOwner.IsAlive() || !keepPiles.IsAlive() || !owner.IsInstanceLive(row))
            return;
        // A single pile can also have gone since the candidates were collected.
        if (!pileEntity->IsInstanceLive(candidate.id))
            continue;
        // Without navigation each pile counts as reachable. Otherwise the pile and some place to
        // put goods down must share at least one region.
        bool reachable = navigation == nullptr;
        if (navigation != nullptr && navigation->CollectRegionsAround(around, *pileEntity, candidate.id))
            for (uint16_t region : around)
                if (std::binary_search(regions.begin(), regions.end(), region))
                {
                    reachable = true;
                    break;
                }
        if (reachable)
            empty->GetOrCreateFor(owner, row, pileEntity->GetInstanceHandle(candidate.id));
        if (set->GetJobCount(row) > set->GetVacancyLimit(row))
            return;
    }
}

// ---- Events and messages --------------------------------------------------------------------------

void CEntityAreaStorage::WriteRecord(void* payload)
{
    // The selections go first and the locks second, and ReadRecord must take them in the same
    // order.
    CStreamWriter* writer = GameMessageWriter(kGameMessageWrite, payload);
    if (writer == nullptr)
        return;
    WriteVectorList32(*writer, m_Selections);
    WriteCompressedVector8(*writer, m_Locks);
}

// Reads into local lists and moves them into place only after they pass the checks, so a damaged
// record leaves blank lists of the right length and never a half-read state.
void CEntityAreaStorage::ReadRecord(void* payload)
{
    CStreamReader* reader = GameMessageReader(kGameMessageRead, payload);
    if (reader == nullptr)
        return;
    // Both lists must end up exactly this long, since instance ids index them. A limit of 0 still
    // lets the readers take one entry, which the length test below then refuses.
    const uint32_t limit = GetCountLimit();
    std::vector<std::vector<uint32_t>> selections;
    std::vector<uint8_t> locks;
    bool ok = ReadVectorList32(*reader, selections, std::max<uint32_t>(limit, 1));
    if (ok)
        for (std::vector<uint32_t>& selection : selections)
        {
            if (selection.size() > kMaxSavedSelection)
            {
                ok = FailStreamForm(u"a storage area selects more resources than there can be");
                break;
            }
            // Searched by halves: a damaged save must not break the order.
            std::sort(selection.begin(), selection.end());
            selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
        }
    ok = ok && ReadCompressedVector8(*reader, locks, std::max<uint32_t>(limit, 1));
    if (!ok || selections.size() > limit || locks.size() > limit)
    {
        // The length is reported only if nothing failed before it, so the first reason is the one
        // that is given.
        if (ok)
            FailStreamForm(u"a storage area record is longer than the area's count limit");
        m_Selections.assign(limit, {});
        m_Locks.assign(limit, 0);
        return;
    }
    // A record shorter than the limit is filled up with empty selections and cleared locks: with a
    // limit of 8 and 5 saved entries, the last 3 start blank.
    selections.resize(limit);
    locks.resize(limit, 0);
    m_Selections = std::move(selections);
    m_Locks = std::move(locks);
}

void CEntityAreaStorage::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageMinute)
    {
        // The cycle is restarted before the area's minute visits, so that a cycle that ended
        // last minute starts over at once, at the period the game's speed asks for now.
        const float speed = GetTimeSpeed(GetGameStateSlot(kStorageAreaPlaySlot).As<CNode>());
        // The speed factor is held at 1 or more, so a slow or standing game gives the plain
        // kStorageAreaCycleMinutes. A factor of 2.5 makes the period two and a half times as long,
        // rounded to whole minutes.
        const float period = std::round(std::max(speed * kStorageAreaCycleFactor, 1.0f) * kStorageAreaCycleMinutes);
        SetVisitPeriod(period);
        // A cycle that has not reached its last area goes on under the new period; only a finished
        // one starts over.
        if (GetVisitedCount() >= GetVisitTotal())
            StartVisitCycle();
    }
    // The base handles the event first, so the count limit used below is read after the base has
    // done its part.
    CArea::OnEvent(code, payload, argument);
    switch (code)
    {
    case kGameMessageCreate:
        // One slot is made for each id up to the limit, so that later code can index by instance
        // id without growing the lists.
        m_Selections.assign(GetCountLimit(), {});
        m_Locks.assign(GetCountLimit(), 0);
        break;
    case kGameMessageClear:
        m_Selections.clear();
        m_Locks.clear();
        break;
    case kGameMessageWrite:
        WriteRecord(payload);
        break;
    case kGameMessageRead:
        ReadRecord(payload);
        break;
    case kGameMessageLoaded:
    case kGameMessageLocalMapCreated:
        // Either message may arrive while the local map is not ready; the list is then left as it
        // was.
        if (CEntityMap* map = GetCurrentLocationMap(kLocationKindLocal); map != nullptr && map->IsMapReady())
            RebuildStorableResources();
        break;
    default:
        break;
    }
}

bool CEntityAreaStorage::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageFillUi:
        if (CNode* panel = MessageNode(second))
            FillPanel(id, panel, true);
        break;
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
            FillPanel(id, panel, false);
        // Answered here: the area base would fill the panel again.
        return true;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            UnbindPanel(id, panel);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second))
            OnPanelControl(id, control);
        break;
    case kInstanceMessageCreated:
        // A new instance starts with nothing selected and unlocked, whatever an earlier holder of
        // the same id left in the slot.
        if (id < m_Selections.size())
            m_Selections[id].clear();
        if (id < m_Locks.size())
            m_Locks[id] = 0;
        break;
    default:
        break;
    }
    // A refusal by the base ends the handling here, so an instance it turned down gets no owner.
    if (!CArea::OnInstanceMessage(id, code, argument, second))
        return false;
    // An owner that is already set is kept. The instance is tested again because the base's
    // handling may have ended it.
    if (code == kInstanceMessageCreated && IsInstanceLive(id) && m_Owner.GetStoredGroup(id) == kNoInstanceHandle)
    {
        // A faction that marks the area owns it; otherwise it is the player's, as the play
        // tools make it.
        CEntity* creator = ResolveInstanceEntity(argument);
        if (creator != nullptr && creator->GetKind() == kEntityKindFaction && IsInstanceHandle(argument))
            m_Owner.SetGroup(id, argument);
        else if (CEntityFaction* player = FindPlayerFaction(); player != nullptr && player->IsInstanceLive(0))
            m_Owner.SetGroup(id, player->GetInstanceHandle(0));
    }
    return true;
}

// ---- Panel ----------------------------------------------------------------------------------------

void CEntityAreaStorage::FillPanel(uint16_t id, CNode* panel, bool full)
{
    // Child nodes are looked up by name and may be absent, in which case the part that depends on
    // them is left out.
    CNode* storage = panel->FindChild(CName(u"Storage")).As<CNode>();
    CNode* selectionPanel = storage != nullptr ? storage->FindChild(CName(u"Selection")).As<CNode>() : nullptr;
    const bool disabled = GetDisabled().IsDisabled(id);
    // A full fill builds the resource rows and hooks up the lock control. Other calls skip this
    // and only bring the values up to date.
    if (full)
    {
        if (storage != nullptr)
            storage->SetState(kStateEnabled);
        if (selectionPanel != nullptr)
        {
            if (CNode* pool = selectionPanel->FindChild(CName(u"Pool")).As<CNode>())
                FillResourceItemList(*this, id, *pool, GetStorableResources(), GetSelection(id));
            selectionPanel->SetState(kStateEnabled);
            if (CNode* lock = selectionPanel->FindChild(CName(u"Lock")).As<CNode>())
            {
                // Showing the value must not come back as the player's change.
                lock->SetChangeCallback(nullptr, nullptr);
                SetUiBool(*lock, IsLocked(id));
                SetPanelCallback(*this, id, lock->GetHandle(), &PanelClickCallback);
                lock->SetState(kStateEnabled);
            }
        }
    }
    if (CNode* target = panel->FindChild(CName(u"Target")).As<CNode>())
    {
        const std::vector<uint32_t>& selection = GetSelection(id);
        // The target shows the first selected resource only, and nothing for an empty selection or
        // a disabled area.
        CEntity* resource = selection.empty() || disabled ? nullptr : ResolveInstanceEntity(selection[0]);
        CEntity::ShowInPanel(resource, kNoInstanceId, target->GetHandle(), CHandle());
    }
    if (selectionPanel != nullptr)
    {
        if (CNode* pool = selectionPanel->FindChild(CName(u"Pool")).As<CNode>())
            UpdateResourceItemSelection(*this, id, *pool, GetStorableResources(), GetSelection(id));
        selectionPanel->SetState(disabled ? kStateDisabled : kStateEnabled);
    }
    if (storage == nullptr)
        return;
    CNode* totals = storage->FindChild(CName(u"Pool")).As<CNode>();
    // Held as a handle, because filling rows in the loop could take the totals node away. It is
    // checked again before the rows are finished.
    const CHandle totalsHandle(totals != nullptr ? totals->GetHandle() : CHandle());
    // A good no longer lying here loses its row rather than showing 0.
    const uint64_t stamp = NextChangeStamp();
    ResetResourcePoolTotals(totals);
    float decay = 0.0f;
    float fill = 0.0f;
    uint32_t piles = 0;
    const CellList& cells = GetLocation().GetCellList(id);
    for (const GridCell& cell : cells)
    {
        const uint32_t* held = GetLocation().GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
        const uint32_t occupant = StorageOccupant(held != nullptr ? *held : kFreeCell);
        CEntity* entity = occupant != kNoInstanceHandle ? ResolveInstanceEntity(occupant) : nullptr;
        CComponentStock* stock = entity != nullptr ? FindStorage(entity) : nullptr;
        // Whatever stands on a cell counts if it has a stock and can be loaded from; its kind is
        // not asked for.
        if (stock == nullptr || entity->GetComponentOfKind(kComponentKindServiceLoad) == nullptr)
            continue;
        const uint16_t pile = HandleInstanceId(occupant);
        const float amount = stock->GetAmount(pile);
        const float capacity = stock->GetUnitCapacity(pile);
        AddToResourcePoolItem(panel, totals, stock->GetStoredResource(pile), amount, stock->GetDecay(pile));
        decay += stock->GetDecay(pile);
        // Each entry adds at most 1: 30 of 40 adds 0.75, and an overfull pile adds no more than a
        // full one. A capacity of 0 counts as full, which also avoids dividing by zero.
        fill += capacity > 0.0f ? std::min(amount / capacity, 1.0f) : 1.0f;
        ++piles;
    }
    if (totals != nullptr && totalsHandle.IsAlive())
    {
        UnbindPoolPanelsFrom(totals, stamp);
        FinishResourcePoolTotals(totals);
    }
    // Decay is averaged over the piles, but the fill below over the cells, so bare cells lower it.
    // On four cells, two piles with decay 0.2 and 0.4 and fill 1.0 and 0.5 show 0.3 and 0.375.
    SetStorageAreaNumber(storage->FindChild(CName(u"Decay")).As<CNode>(),
                         piles != 0 ? decay / static_cast<float>(piles) : 0.0f);
    SetStorageAreaNumber(storage->FindChild(CName(u"CurrentNormalized")).As<CNode>(),
                         cells.Empty() ? 0.0f : fill / static_cast<float>(cells.Size()));
}

// Takes the area's content out of a panel that is about to show something else: the target is
// emptied, the rows are unbound and the selection is disabled.
void CEntityAreaStorage::UnbindPanel(uint16_t id, CNode* panel)
{
    if (CNode* target = panel->FindChild(CName(u"Target")).As<CNode>())
        CEntity::ShowInPanel(nullptr, kNoInstanceId, target->GetHandle(), CHandle());
    CNode* storage = panel->FindChild(CName(u"Storage")).As<CNode>();
    if (storage == nullptr)
        return;
    // The rows go with the binding: another stockpile's panel starts from none.
    if (CNode* totals = storage->FindChild(CName(u"Pool")).As<CNode>())
        UnbindPoolPanelsFrom(totals, 0);
    if (CNode* selectionPanel = storage->FindChild(CName(u"Selection")).As<CNode>())
    {
        if (CNode* pool = selectionPanel->FindChild(CName(u"Pool")).As<CNode>())
            UpdateResourceItemSelection(*this, id, *pool, {}, {});
        selectionPanel->SetState(kStateDisabled);
    }
}

// Controls are told apart by node name. Lock sets the lock and needs no refresh, while Selected
// counts only directly under an Item node; any other control is ignored.
void CEntityAreaStorage::OnPanelControl(uint16_t id, CNode* control)
{
    const std::u16string name = control->GetNameText();
    if (name == u"Lock")
    {
        SetLocked(id, GetUiBool(*control));
        return;
    }
    CNode* item = control->GetParent();
    if (name != u"Selected" || item == nullptr || item->GetNameText() != u"Item")
        return;
    // The entry (above its "Property" child) is bound to the resource it lists.
    CNode* property = item->GetParent();
    // Climbs from the control through Item and Property to the entry, whose panel handle names the
    // resource. A missing step gives kNoInstanceHandle, and nothing is changed.
    CNode* entry = property != nullptr ? property->GetParent() : nullptr;
    const uint32_t resource = entry != nullptr ? GetPanelHandle(*entry) : kNoInstanceHandle;
    if (resource == kNoInstanceHandle)
        return;
    const bool value = GetUiBool(*control);
    if (!value)
    {
        DeselectResource(id, resource);
        // Done here because Refresh neither cancels nor seeks sources once the selection is empty,
        // and jobs to fetch the dropped resource would otherwise stay.
        if (auto* empty = StorageKeptTask<CEntityTaskEmpty>())
            CancelForeignEmptyTasks(*this, id, *empty);
    }
    else
        SelectResource(id, resource);
    // Applies the change at once and not at the next visit: piles no longer selected get jobs to
    // empty them, and piles now selected lose theirs.
    Refresh(id);
}

// ---- Workers --------------------------------------------------------------------------------------

bool SeekStorageAreaTasks(CEntity& worker, uint16_t row, uint32_t faction)
{
    // Offers the worker the jobs of the areas that belong to the given faction, and tells whether
    // any search found one. Without a faction nothing is searched.
    auto* areas = GetKeptNodeHandle<CEntityAreaStorage>().As<CEntityAreaStorage>();
    if (areas == nullptr || faction == kNoInstanceHandle)
        return false;
    const CHandle keep(areas->GetHandle());
    // The search may end jobs and so change the areas' lists: walk a copy of the ids.
    const std::vector<uint16_t> ids = areas->GetUsedIds();
    bool found = false;
    for (uint16_t id : ids)
    {
        // A search can end the worker or the area entity. The loop then stops, and what was found
        // so far still counts.
        if (!keep.IsAlive() || !worker.IsInstanceLive(row))
            break;
        // An id from the copy may have ended since, so it is tested first. The search runs for
        // each matching area even after one has found a job, since the or-assignment does not cut
        // it short.
        if (areas->IsInstanceLive(id) && areas->GetOwnerFaction(id) == faction)
            found |= SeekTaskForWorker(worker, row, *areas, id);
    }
    return found;
}
