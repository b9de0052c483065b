// Farms (`Entity:Area:Farm`) and the farmers' group (`Entity:Work:Farm`). A farm's refresh runs
// once a game minute: it clears its cells of whatever stands there, then has them plowed and
// sown in the crop's months and the grown crop gathered, keeping no more jobs than its booked
// workers can take on.
#include "game/sim/work/Farm.h"

#include "engine/core/ChangeStamp.h"
#include "engine/core/Log.h"
#include "engine/nodes/logic/GroupClone.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/Plant.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/PoolTotals.h"
#include "game/sim/service/Production.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/TaskChop.h"
#include "game/sim/work/TaskFarm.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/TaskStorage.h"
#include "game/sim/work/TaskStrip.h"
#include "game/sim/world/Distribution.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
/// The farms are refreshed every game minute, whatever the game's speed.
constexpr float kFarmCycleMinutes = 1.0f;
/// The edge of the temperature range that the crop's suitability counts with.
constexpr float kFarmSuitabilityEdge = 0.3f;
/// The least "FarmTemperature": a crop grows a little even where it does not suit at all.
constexpr float kFarmTemperatureFloor = 0.001f;
/// The job budget: this many jobs per booked worker, and never fewer than the least.
constexpr uint32_t kFarmJobsPerWorker = 3;
// Without this floor a farm with no booked worker would have a budget of 0 and get no jobs at all.
constexpr uint32_t kFarmLeastJobs = 2;
constexpr uint32_t kFarmMonthsPerYear = 12;

// Finds the one shared entity of a job type through its kept handle. The result is null when that
// type is not there, so callers test it before each use.
template <class TTask>
TTask* FarmKeptTask()
{
    return GetKeptNodeHandle<TTask>().template As<TTask>();
}

/// A trait looked up by name once it exists, kept for the run.
CEntityTrait* FarmKeptTrait(CHandle& kept, const char16_t* name)
{
    // The handle is asked first, so the search by name runs only while nothing live is kept. A
    // failed search stores an empty handle, and the next call searches again.
    if (auto* trait = kept.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    kept = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

CHandle g_FarmSeedWait;
CHandle g_FarmTemperatureTrait;

CEntityTrait* FarmSeedWaitTrait()
{
    return FarmKeptTrait(g_FarmSeedWait, u"SeedWait");
}

CEntityTrait* FarmTemperatureTrait()
{
    return FarmKeptTrait(g_FarmTemperatureTrait, u"FarmTemperature");
}

/// The live instance a layer entry names, -1 for a free cell or a stale entry.
uint32_t FarmLiveObject(uint32_t held)
{
    // The free mark and values that are not instance handles are sorted out before anything is
    // resolved. A well-formed handle can still name a row that has died, which the liveness test
    // below turns into "none".
    if (held == kFreeCell || !IsInstanceHandle(held))
        return kNoInstanceHandle;
    CEntity* entity = ResolveInstanceEntity(held);
    return entity != nullptr && entity->IsInstanceLive(HandleInstanceId(held)) ? held : kNoInstanceHandle;
}

/// The live instance standing on a cell (objects layer), -1 when none.
uint32_t FarmCellObject(CComponentLocation& location, uint32_t x, uint32_t y)
{
    // The entry can be missing altogether, which counts the same as a free cell.
    const uint32_t* held = location.GetOccupancyEntry(kOccupancyObjects, x, y);
    return held != nullptr ? FarmLiveObject(*held) : kNoInstanceHandle;
}

/// The objects layer of the location's map, read cell by cell without a lookup each: a refresh
/// walks up to 900 cells a farm every game minute.
class CFarmObjectLayer
{
public:
    explicit CFarmObjectLayer(CComponentLocation& location) : m_Location(location) { Fetch(); }
    /// Again after anything that may have changed the map.
    void Fetch()
    {
        // The pointer and the stride are taken together, since an index computed with one map's
        // stride means nothing in another map's cells. With no map the pointer is null and every
        // cell reads as empty.
        CEntityMap* map = m_Location.GetMap();
        m_Cells = map != nullptr ? GetMapOccupancyLayer(*map, kOccupancyObjects, m_Stride) : nullptr;
    }
    uint32_t At(const GridCell& cell) const
    {
        // An x beyond the stride has to be refused here: in the flat index it would land on a cell
        // of a later row instead of running out of range.
        if (m_Cells == nullptr || cell.x >= m_Stride)
            return kNoInstanceHandle;
        // Cells lie row after row: with a stride of 100, cell x 5, y 2 is entry 205. The 64-bit
        // product keeps a large y from wrapping round to a valid index.
        const uint64_t at = uint64_t(cell.y) * m_Stride + cell.x;
        return at < m_Cells->size() ? FarmLiveObject((*m_Cells)[at]) : kNoInstanceHandle;
    }

private:
    CComponentLocation& m_Location;
    // Borrowed from the map, not owned. It holds only until the map changes, hence the repeated
    // calls to Fetch during a refresh.
    std::vector<uint32_t>* m_Cells = nullptr;
    uint32_t m_Stride = 0;
};

/// Whether the handle names an instance of the type (by its type index).
bool IsFarmObjectOf(uint32_t handle, const CEntityBase* type)
{
    // A handle carries the type index in its upper 16 bits and the row in its lower 16. Type 12,
    // row 3 is 0x000C0003, and shifting by 16 gives back 12.
    return type != nullptr && handle != kNoInstanceHandle &&
           (handle >> 16) == static_cast<uint32_t>(type->GetEntityTypeId());
}

/// The same by the type index, for a walk during which the type may go.
bool IsFarmObjectOf(uint32_t handle, uint32_t typeId)
{
    return typeId != kNoEntityTypeId && handle != kNoInstanceHandle && (handle >> 16) == typeId;
}

uint32_t FarmWholeHandle(const CEntityBase& entity)
{
    // The handle of the type as a whole: its index with the no-instance id in place of a row.
    // Crops are stored and compared in this form.
    return MakeInstanceHandle(entity.GetEntityTypeId(), kNoInstanceId);
}

CComponentAgeVegetal* FarmVegetalAge(CEntity* type)
{
    // A vegetal age component is what marks a type as a plant in this code; a null type simply
    // gives null.
    return type != nullptr ? FindComponentAs<CComponentAgeVegetal>(type, kComponentKindAge) : nullptr;
}

CNode* FarmPanelChild(CNode* node, const char16_t* name)
{
    // Takes a null node and returns null, so that lookups can be nested along a path and tested
    // once at the end.
    return node != nullptr ? node->FindChild(CName(name)).As<CNode>() : nullptr;
}

void SetFarmPanelNumber(CNode* node, float value)
{
    CProperty* property = node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    // The cast below is only valid for a float property, so a "Value" of another type is left as
    // it is.
    if (property != nullptr && property->GetType() == ValueTypeF32)
        static_cast<CPropertyF32*>(property)->Set(value);
}

/// Whether an instance on the farm has grown enough to show the season: its Height above 0, or
/// no Height at all.
bool FarmCropHasGrown(CEntity& entity, uint16_t row)
{
    auto* height = FindComponentAs<CComponentAttribute>(&entity, kComponentKindHeight);
    return height == nullptr || height->GetEffectiveValue(row) > 0.0f;
}
} // namespace

// Scales the suitability by difficulty and keeps the result between 0.001 and 1. The factors are
// 1.25, 1.0 and 0.75 for difficulties 0, 1 and 2: a suitability of 0.6 at difficulty 2 gives 0.45,
// while 0.9 at difficulty 0 gives 1.125 and is cut to 1.
float ComputeFarmTemperature(float suitability, uint32_t difficulty)
{
    // Difficulties from 3 on count as 0. Put into the formula as they are, they would push the
    // factor down to 0.5 and, from 5 on, to 0 or below.
    const uint32_t d = difficulty >= 3 ? 0 : difficulty;
    const float warmth = suitability * (1.25f - 0.25f * static_cast<float>(d));
    // A suitability that is no number gives the least warmth rather than poisoning growth.
    if (!(warmth >= kFarmTemperatureFloor))
        return kFarmTemperatureFloor;
    return std::min(warmth, 1.0f);
}

// ---- Farm entity ----------------------------------------------------------------------------------

CEntityAreaFarm::CEntityAreaFarm(const char16_t* name) : CArea(name), m_Traits(std::make_unique<CComponentTrait>()) {}

CEntityAreaFarm::~CEntityAreaFarm()
{
    // The trait component belongs to this class and is freed before the base destructor runs, so
    // it has to be taken off the entity while it still exists.
    DetachEmbeddedComponents(*this, {m_Traits.get()});
}

void CEntityAreaFarm::OnCreate()
{
    // The component is off the entity while the base creates and goes on afterwards, so the base's
    // own step never runs with it attached.
    DetachEmbeddedComponents(*this, {m_Traits.get()});
    CArea::OnCreate();
    AttachEmbeddedComponents(*this, {m_Traits.get()});
}

void CEntityAreaFarm::Destroy()
{
    // Taken off before the base tears the entity down, because the component is owned here and not
    // by the entity.
    DetachEmbeddedComponents(*this, {m_Traits.get()});
    CArea::Destroy();
}

// ---- Crop and season ------------------------------------------------------------------------------

float CEntityAreaFarm::GetAreaRadius(uint16_t id)
{
    // Grows with the number of cells and never falls below 1: up to 32 cells give 1, 100 cells
    // give 3.1 and 900 cells give 27.9.
    return std::max(1.0f, 0.031f * static_cast<float>(GetLocation().GetCellList(id).Size()));
}

uint32_t CEntityAreaFarm::GetTarget(uint16_t id) const
{
    // A row that never had a slot reads as having no crop, so callers need no range check.
    return id < m_Targets.size() ? m_Targets[id] : kNoInstanceHandle;
}

void CEntityAreaFarm::SetTarget(uint16_t id, uint32_t target)
{
    // The no-instance id is not a row; taken as one, it would grow the list all the way up to it.
    if (id == kNoInstanceId)
        return;
    // The list grows on demand, and the rows skipped on the way start without a crop. The sum is
    // made in unsigned 32-bit, so it cannot wrap at the end of the 16-bit range.
    if (id >= m_Targets.size())
        m_Targets.resize(id + 1u, kNoInstanceHandle);
    m_Targets[id] = target;
}

CEntity* CEntityAreaFarm::GetTargetType(uint16_t id) const
{
    const uint32_t target = GetTarget(id);
    if (target == kNoInstanceHandle)
        return nullptr;
    // A damaged save may name anything: only a plant type is a crop.
    CEntity* type = ResolveInstanceEntity(target);
    return FarmVegetalAge(type) != nullptr ? type : nullptr;
}

// Gives how far the crop's season has run, from 0 to 1, by measuring the time since the seed month
// against the length of the season. Without a crop or the global node it is 0.
float CEntityAreaFarm::GetSeasonProgress(uint16_t id)
{
    CEntity* type = GetTargetType(id);
    CComponentAgeVegetal* age = FarmVegetalAge(type);
    auto* global = GetEntityGlobalNode().As<CEntityGlobal>();
    if (age == nullptr || global == nullptr)
        return 0.0f;
    const float year = global->YearPercentProperty().Get();
    const float seed = static_cast<float>(age->GetSeedMonth()) / static_cast<float>(kFarmMonthsPerYear);
    // The plant's own scale is the season's length unless it stores a product. Then the season
    // ends with the production period: seed month 3, start 7 and duration 2 give 9/12 - 3/12 =
    // 0.5, so at year 0.5 the progress is (0.5 - 0.25) / 0.5 = 0.5.
    float span = age->GetEffectiveScale();
    auto* production = FindComponentAs<CComponentProduction>(type, kComponentKindProduction);
    CComponentStock* storage = FindStorage(type);
    if (production != nullptr && storage != nullptr && storage->GetStoredResource(kNoInstanceId) != nullptr)
        span = static_cast<float>(production->StartProperty().GetIndex() + production->DurationProperty().Get()) /
                   static_cast<float>(kFarmMonthsPerYear) -
               seed;
    // Written as a negated comparison so that a value that is no number also ends here with 0.
    if (!(year > seed))
        return 0.0f;
    // A season that ends where it starts (or before) is over as soon as it starts.
    if (!(span > 0.0f))
        return 1.0f;
    // After the season's end the quotient goes on rising, so it is held at 1.
    return std::min((year - seed) / span, 1.0f);
}

bool CEntityAreaFarm::IsInPlowWindow(uint16_t id)
{
    CEntity* type = GetTargetType(id);
    // A farm without a crop is outside the window, as there is no type whose period could be
    // asked.
    return type != nullptr && IsInPeriodWindow(*type);
}

CEntity* CEntityAreaFarm::GetSeedResource(uint16_t id)
{
    CComponentAgeVegetal* age = FarmVegetalAge(GetTargetType(id));
    return age != nullptr ? age->SeedResourceProperty().GetTargetNode().As<CEntity>() : nullptr;
}

// ---- Selectable crops -----------------------------------------------------------------------------

void CEntityAreaFarm::CollectFarmTargets(std::vector<uint32_t>& list, uint32_t kind)
{
    for (CEntityBase* base : GetEntityTypeTable())
    {
        // The cast gives null for an empty table slot as well as for an entry of another class, so
        // both are passed over here.
        auto* entity = dynamic_cast<CEntity*>(base);
        if (entity == nullptr || entity->GetKind() != kind || entity->UiGroupProperty().GetIndex() == 1)
            continue;
        CComponentAgeVegetal* age = FarmVegetalAge(entity);
        // Without a living seed resource a plant cannot be offered as a crop.
        if (age == nullptr || !age->SeedResourceProperty().GetTargetNode().IsAlive())
            continue;
        const uint32_t handle = FarmWholeHandle(*entity);
        // The list must be sorted on entry. The search finds the place where the handle belongs,
        // so the insertion keeps the order and a type already listed is not added twice.
        const auto at = std::lower_bound(list.begin(), list.end(), handle);
        if (at == list.end() || *at != handle)
            list.insert(at, handle);
    }
}

void CEntityAreaFarm::RebuildSelectableTypes()
{
    // Three passes fill one list. As the type index is the upper part of each handle, the result
    // is ordered by type index and not grouped by plant, bush and tree.
    m_Selectable.clear();
    for (const uint32_t kind : {kEntityKindPlant, kEntityKindBush, kEntityKindTree})
        CollectFarmTargets(m_Selectable, kind);
}

// ---- Cells and refresh ----------------------------------------------------------------------------

bool CEntityAreaFarm::RemoveCell(uint16_t id, const GridCell& cell)
{
    // The base has to accept the removal first; if it refuses, the cell still belongs to the farm
    // and its jobs must stay.
    if (!CArea::RemoveCell(id, cell))
        return false;
    // Cancelling a job may reach code that destroys this entity. The handle is tested again before
    // each further step that uses the farm.
    const CHandle keep(GetHandle());
    const uint32_t object = FarmCellObject(GetLocation(), cell.x, cell.y);
    if (object != kNoInstanceHandle)
    {
        // What stood on the cell is no longer cleared for the farm; a crop is still brought in.
        if (auto* crop = FarmKeptTask<CEntityTaskCrop>())
            crop->CancelFor(*this, id, object);
        if (auto* chop = FarmKeptTask<CEntityTaskChop>(); chop != nullptr && keep.IsAlive())
            chop->CancelFor(*this, id, object);
        // Creating a job needs a live farm row as well as a live entity, whereas the cancels
        // around it test only the entity.
        if (auto* gather = FarmKeptTask<CEntityTaskGather>(); gather != nullptr && keep.IsAlive() && IsInstanceLive(id))
            gather->GetOrCreateFor(*this, id, object);
        if (auto* strip = FarmKeptTask<CEntityTaskStrip>(); strip != nullptr && keep.IsAlive())
            strip->CancelFor(*this, id, object);
        if (auto* empty = FarmKeptTask<CEntityTaskEmpty>(); empty != nullptr && keep.IsAlive())
            empty->CancelFor(*this, id, object);
    }
    // The cell has already left the area, so the answer stays true even when the farm itself went
    // during the cancels.
    if (!keep.IsAlive())
        return true;
    // Plowing and sowing jobs are listed by cell key, not by object, so they are cancelled for an
    // empty cell too.
    const uint32_t key = MakeCellKey(cell.x, cell.y);
    if (auto* plow = FarmKeptTask<CEntityTaskPlow>())
        plow->CancelFor(*this, id, key);
    if (auto* plant = FarmKeptTask<CEntityTaskPlant>(); plant != nullptr && keep.IsAlive())
        plant->CancelFor(*this, id, key);
    return true;
}

// Refreshes the farm's warmth, jobs, traits and panels in that order. It returns true only after a
// full pass; a dead or disabled row, or one that ends while jobs are being made, gives false.
bool CEntityAreaFarm::OnCellsChanged(uint16_t id)
{
    if (!IsInstanceLive(id))
        return false;
    if (GetDisabled().IsDisabled(id))
    {
        // A disabled farm is not waiting for seed. The return below also keeps it from getting new
        // jobs.
        RemoveTrait(this, id, FarmSeedWaitTrait(), kNoInstanceHandle);
        RefreshPanels(*this, id);
        return false;
    }
    CEntity* type = GetTargetType(id);
    // Making jobs may make the crop type go away. The handle tells whether it still lives, and the
    // index allows objects to be compared without touching the pointer.
    const CHandle keepType(type != nullptr ? type->GetHandle() : CHandle());
    const uint32_t typeId = type != nullptr ? type->GetEntityTypeId() : kNoEntityTypeId;

    if (type == nullptr)
        RemoveTrait(this, id, FarmTemperatureTrait(), kNoInstanceHandle);
    else
    {
        // Suitability is taken at the farm's own position, so a single warmth holds for the whole
        // farm however its cells spread.
        const PlacementRecord& at = GetLocation().GetPosition(id);
        const float suits = CComponentDistribution::GetSuitability(type, at.x, at.y, kFarmSuitabilityEdge);
        const float warmth = ComputeFarmTemperature(suits, GetGameDifficultySetting());
        if (CComponentTrait* traits = GetTraitComponent(this))
            if (CEntityTrait* trait = FarmTemperatureTrait())
                traits->SetValue(id, trait, warmth, kNoInstanceHandle);
    }

    CComponentTaskSet& set = GetTaskSet();
    // Four booked workers give a budget of 12 jobs; none gives 0, which the floor raises to 2.
    const uint32_t budget = std::max(kFarmJobsPerWorker * set.GetBooked(id), kFarmLeastJobs);
    const CHandle keep(GetHandle());
    // Tested after each job request, since the request may end the entity or just this row. Going
    // on would then use a farm that is gone.
    const auto alive = [&] { return keep.IsAlive() && IsInstanceLive(id); };
    const auto room = [&] { return set.GetJobCount(id) < budget; };
    // A copy: making a job may reach code that changes the farm's cells.
    const std::vector<GridCell> cells = GetLocation().GetCellList(id).Cells();

    // Clearing: whatever is not the crop goes first.
    CTask* clearers[4] = {FarmKeptTask<CEntityTaskGather>(), FarmKeptTask<CEntityTaskEmpty>(),
                          FarmKeptTask<CEntityTaskCrop>(), FarmKeptTask<CEntityTaskChop>()};
    // Kept out of the list above because it is tried only when none of those four job types takes
    // the object.
    CTask* strip = FarmKeptTask<CEntityTaskStrip>();
    bool clear = true;
    bool planted = false;
    CFarmObjectLayer layer(GetLocation());
    for (const GridCell& cell : cells)
    {
        const uint32_t object = layer.At(cell);
        if (object == kNoInstanceHandle)
            continue;
        // With no crop chosen the index matches nothing, so whatever stands on the farm counts as
        // something to clear.
        if (IsFarmObjectOf(object, typeId))
        {
            // The crop itself is left for the harvest below. One such cell is enough to keep the
            // farm from being marked as waiting for seed.
            planted = true;
            continue;
        }
        // The walk goes on without room for more jobs, because the cells still to come may hold
        // the crop and must set the planted mark.
        if (!room())
            continue;
        bool obtained = false;
        // The order decides: the first job type that accepts the object gets it, and the rest are
        // not asked.
        for (CTask* task : clearers)
        {
            if (task == nullptr)
                continue;
            obtained = task->GetOrCreateValidFor(*this, id, object) != kNoInstanceId;
            if (!alive())
                return false;
            if (obtained)
                break;
        }
        if (!obtained && strip != nullptr)
        {
            obtained = strip->GetOrCreateValidFor(*this, id, object) != kNoInstanceId;
            if (!alive())
                return false;
        }
        // One clearing job anywhere on the farm holds back plowing, sowing and harvest on all its
        // cells for this refresh. An object that no job type takes does not hold them back.
        clear = clear && !obtained;
        layer.Fetch();
    }

    // Skipped when no crop is chosen or its type has gone. If the budget ran out while clearing,
    // the loops below end at their first room test.
    if (clear && keepType.IsAlive())
    {
        // Plowing, then sowing, cell by cell; the job types decide which cells they take.
        for (CTask* task : {static_cast<CTask*>(FarmKeptTask<CEntityTaskPlow>()),
                            static_cast<CTask*>(FarmKeptTask<CEntityTaskPlant>())})
        {
            if (task == nullptr)
                continue;
            // Plowing goes over all the cells before sowing sees the first one, and both draw on
            // the same budget. With a budget of 6 and 4 jobs already listed, two new plowing jobs
            // leave nothing for sowing.
            for (size_t at = 0; at < cells.size() && room(); ++at)
            {
                task->GetOrCreateValidFor(*this, id, MakeCellKey(cells[at].x, cells[at].y));
                if (!alive())
                    return false;
            }
        }
        // Harvest: the grown crop is gathered.
        if (auto* gather = FarmKeptTask<CEntityTaskGather>(); gather != nullptr && keepType.IsAlive())
        {
            // The plowing and sowing requests may have changed the map since the last read.
            layer.Fetch();
            for (size_t at = 0; at < cells.size() && room(); ++at)
            {
                const uint32_t object = layer.At(cells[at]);
                // Compared by index, because the type may go during this loop and its pointer
                // could then no longer be read.
                if (!IsFarmObjectOf(object, typeId))
                    continue;
                gather->GetOrCreateValidFor(*this, id, object);
                if (!alive())
                    return false;
                layer.Fetch();
            }
        }
    }

    // The wait mark is set only when a crop is chosen, none of it stands on the farm and no job is
    // listed. The pointer is only tested for null here, so it does no harm if the type has gone
    // meanwhile.
    if (type == nullptr || planted || set.GetJobCount(id) > 0)
        RemoveTrait(this, id, FarmSeedWaitTrait(), kNoInstanceHandle);
    else
        ReplaceTraitValue(this, id, FarmSeedWaitTrait(), 1.0f, kNoInstanceHandle);
    // Comes last, so that the panels show the traits and jobs this refresh has just settled.
    RefreshPanels(*this, id);
    return true;
}

void CEntityAreaFarm::ChooseTarget(uint16_t id, uint32_t target, bool selected)
{
    if (!IsInstanceLive(id))
        return;
    // Switching the crop off stores "no crop", whatever type was handed in.
    SetTarget(id, selected ? target : kNoInstanceHandle);
    // Workers already at a job lose it too: the old crop's jobs are of no use to the new one.
    const CHandle keep(GetHandle());
    GetTaskSet().DestroyAllTasks(id);
    // The refresh follows at once, so the new crop's jobs need not wait for the next minute.
    // Destroying the jobs may have ended the farm, hence the test.
    if (keep.IsAlive() && IsInstanceLive(id))
        OnCellsChanged(id);
}

// ---- Events and messages --------------------------------------------------------------------------

void CEntityAreaFarm::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageMinute)
    {
        // As the other areas: the cycle restarts before the area's minute visits.
        SetVisitPeriod(kFarmCycleMinutes);
        // A cycle still under way is left to finish; restarting it every minute would visit the
        // first farms again and might never reach the last.
        if (GetVisitedCount() >= GetVisitTotal())
            StartVisitCycle();
    }
    // The base's handling may destroy the entity, after which no member may be touched.
    const CHandle keep(GetHandle());
    CArea::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        m_Targets.assign(GetCountLimit(), 0u);
        RebuildSelectableTypes();
        break;
    // The list of selectable crops is not written with the farms, so it is built afresh from the
    // type table after loading.
    case kGameMessageLoaded:
        RebuildSelectableTypes();
        break;
    case kGameMessageClear:
        m_Targets.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector(*writer, m_Targets);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const uint32_t limit = GetCountLimit();
            // Read into a local list first, so a read that breaks off cannot leave half a list in
            // the member.
            std::vector<uint32_t> targets;
            if (!ReadCompressedVector(*reader, targets, true, limit))
            {
                // An earlier failure keeps its own message; this one is added only when the stream
                // has not been marked as failed yet.
                if (!HasStreamFormFailed())
                    FailStreamForm(u"the farms' crops end early");
                m_Targets.assign(limit, kNoInstanceHandle);
                break;
            }
            // A list shorter than the limit is filled up with "no crop", so that every possible
            // row has a slot.
            targets.resize(limit, kNoInstanceHandle);
            m_Targets = std::move(targets);
        }
        break;
    default:
        break;
    }
}

bool CEntityAreaFarm::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        // A new farm starts without a crop. This also replaces the 0 the slots are first filled
        // with, which is not the "no crop" value, and any choice left by an earlier farm in the
        // row.
        SetTarget(id, kNoInstanceHandle);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        // Both messages fill the same panel, but only the first also builds the list of crops to
        // choose from.
        if (CNode* panel = MessageNode(second))
            FillPanel(id, *panel, code == kInstanceMessageFillUi);
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            UnbindPanel(*panel);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second))
        {
            // Choosing a crop destroys jobs and refreshes the farm, which may end the entity. The
            // base must not be called on it then.
            const CHandle keep(GetHandle());
            OnPanelControl(id, *control);
            if (!keep.IsAlive())
                return false;
        }
        break;
    default:
        break;
    }
    return CArea::OnInstanceMessage(id, code, argument, second);
}

// ---- Panel ----------------------------------------------------------------------------------------

void CEntityAreaFarm::FillPanel(uint16_t id, CNode& panel, bool full)
{
    // Binding the parts of a panel may remove the panel itself, so it is tested again after each
    // part that binds something.
    const CHandle keep(panel.GetHandle());
    if (full)
        FillSelection(id, panel);
    if (!keep.IsAlive())
        return;
    if (CNode* target = FarmPanelChild(&panel, u"Target"))
    {
        // A disabled farm shows no crop, even though its choice is still stored.
        if (GetDisabled().IsDisabled(id))
            UnbindPanelNode(target->GetHandle());
        else
            CEntity::ShowInPanel(GetTargetType(id), kNoInstanceId, target->GetHandle(), CHandle());
    }
    if (!keep.IsAlive())
        return;
    if (CNode* area = FarmPanelChild(&panel, u"Area"))
    {
        area->SetState(kStateEnabled);
        if (CNode* farm = FarmPanelChild(area, u"Farm"))
            farm->SetState(kStateEnabled);
    }
    FillStorage(id, panel);
}

void CEntityAreaFarm::FillSelection(uint16_t id, CNode& panel)
{
    CNode* selection = FarmPanelChild(FarmPanelChild(&panel, u"Farm"), u"Selection");
    if (selection == nullptr)
        return;
    // Binding the items may also take the selection node away, and its state is set only at the
    // very end.
    const CHandle keepSelection(selection->GetHandle());
    auto* pool = dynamic_cast<CGroupClone*>(FarmPanelChild(selection, u"Pool"));
    if (pool != nullptr)
    {
        const CHandle keepPool(pool->GetHandle());
        const CHandle set = GetPanelSet(&panel, false);
        // Items touched from here on stay; the others are let go at the end.
        const uint64_t stamp = NextChangeStamp();
        const uint32_t target = GetTarget(id);
        // A copy: binding an item may send messages that rebuild the list.
        const std::vector<uint32_t> types = m_Selectable;
        for (size_t at = 0; at < types.size() && keepPool.IsAlive(); ++at)
        {
            CEntity* type = ResolveInstanceEntity(types[at]);
            if (type == nullptr)
                continue;
            // The type index serves as the tag, so an item is asked for by plant type and not by
            // its place in the list.
            const CHandle item = pool->AcquireByTag(static_cast<int32_t>(type->GetEntityTypeId()));
            if (!item.IsAlive())
                continue;
            BindEntityPanel(*type, kNoInstanceId, pool, item, set, CHandle());
            // Fetched from the handle only after binding, since binding may have removed the item.
            CNode* node = item.As<CNode>();
            if (node == nullptr)
                continue;
            // The item remembers its plant type for the switch's answer.
            SetPanelHandle(*node, types[at]);
            CNode* entry = FarmPanelChild(FarmPanelChild(node, u"Property"), u"Item");
            if (CNode* selected = FarmPanelChild(entry, u"Selected"))
            {
                // Showing the choice must not come back as the player's change.
                selected->SetChangeCallback(nullptr, nullptr);
                SetUiBool(*selected, types[at] == target);
                SetPanelCallback(*this, id, selected->GetHandle(), &PanelClickCallback);
            }
            if (entry != nullptr)
                entry->SetState(kStateEnabled);
        }
        if (keepPool.IsAlive())
            UnbindPoolPanelsFrom(pool, stamp);
    }
    // An empty list disables the whole selection, as there is nothing to choose.
    if (keepSelection.IsAlive())
        selection->SetState(m_Selectable.empty() ? kStateDisabled : kStateEnabled);
}

// Adds up what the crop on the farm's cells holds and shows it per resource, with the season's
// progress beside it. The totals are reset before the walk and finished after it, and the adding
// has to stay between the two.
void CEntityAreaFarm::FillStorage(uint16_t id, CNode& panel)
{
    CNode* storage = FarmPanelChild(&panel, u"Storage");
    if (storage == nullptr)
        return;
    CNode* process = FarmPanelChild(storage, u"Process");
    CEntity* type = GetTargetType(id);
    if (type == nullptr)
    {
        // Without a crop the process value is reset too, so the last crop's progress does not
        // linger.
        storage->SetState(kStateDisabled);
        ResetPanelValue(process);
        return;
    }
    storage->SetState(kStateEnabled);
    CEntity* successor = type->GetSuccessorEntity();
    float progress = 0.0f;
    bool grown = false;
    CNode* totals = FarmPanelChild(storage, u"Pool");
    ResetResourcePoolTotals(totals);
    for (const GridCell& cell : GetLocation().GetCellList(id))
    {
        const uint32_t object = FarmCellObject(GetLocation(), cell.x, cell.y);
        // A plant that has turned into its successor type still counts for the farm; anything else
        // on a cell is not part of the crop.
        if (!IsFarmObjectOf(object, type) && !IsFarmObjectOf(object, successor))
            continue;
        // Not null here: the cell lookup has just resolved this handle and found its row live.
        CEntity* entity = ResolveInstanceEntity(object);
        const uint16_t row = HandleInstanceId(object);
        // One plant that has grown is enough for the whole farm to show its progress.
        grown = grown || FarmCropHasGrown(*entity, row);
        if (auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution))
            if (CEntityResource* stage = constitution->GetStageResource(row))
                AddToResourcePoolItem(&panel, totals, stage, constitution->GetRemainingAmount(row), 0.0f);
        // Stock that is empty or has no resource adds nothing, so it makes no entry in the totals.
        if (CComponentStock* stock = FindStorage(entity))
            if (const float amount = stock->GetAmount(row); amount != 0.0f && stock->GetStoredResource(row) != nullptr)
                AddToResourcePoolItem(&panel, totals, stock->GetStoredResource(row), amount, stock->GetDecay(row));
        // When the crop type is itself a resource, each matching cell adds one unit of it.
        if (auto* resource = dynamic_cast<CEntityResource*>(type))
            AddToResourcePoolItem(&panel, totals, resource, 1.0f, 0.0f);
    }
    FinishResourcePoolTotals(totals);
    // Until something has grown the progress stays at 0, even if the season is well under way.
    if (grown)
        progress = GetSeasonProgress(id);
    if (process != nullptr)
    {
        process->SetState(kStateEnabled);
        SetFarmPanelNumber(process, progress);
    }
}

void CEntityAreaFarm::UnbindPanel(CNode& panel)
{
    if (CNode* target = FarmPanelChild(&panel, u"Target"))
        UnbindPanelNode(target->GetHandle());
    CNode* selection = FarmPanelChild(FarmPanelChild(&panel, u"Farm"), u"Selection");
    // The cast passes a null child on as null, so a panel without a selection list needs no test
    // of its own.
    if (auto* pool = dynamic_cast<CGroupClone*>(FarmPanelChild(selection, u"Pool")))
        UnbindPoolPanelsFrom(pool, 0);
    ResetPanelValue(selection);
}

void CEntityAreaFarm::OnPanelControl(uint16_t id, CNode& control)
{
    CNode* item = control.GetParent();
    // Other controls of the panel send the same message; only a "Selected" switch directly below
    // an "Item" is a choice of crop.
    if (control.GetNameText() != u"Selected" || item == nullptr || item->GetNameText() != u"Item")
        return;
    // The list entry (above its "Property" child) is bound to the plant type it offers.
    CNode* property = item->GetParent();
    CNode* entry = property != nullptr ? property->GetParent() : nullptr;
    // Reads back the handle that FillSelection stored on the list entry. An entry without one
    // offers no crop and is ignored.
    const uint32_t type = entry != nullptr ? GetPanelHandle(*entry) : kNoInstanceHandle;
    if (type == kNoInstanceHandle)
        return;
    const bool selected = GetUiBool(control);
    const uint32_t previous = GetTarget(id);
    // Needed only when one crop replaces another. Switching a crop off, or choosing the first one,
    // leaves no other switch to turn off.
    if (selected && previous != kNoInstanceHandle && previous != type)
    {
        // The previous crop's switch goes off without answering as a change of its own.
        if (CNode* pool = entry->GetParent())
            for (size_t at = 0; at < pool->GetChildCount(); ++at)
            {
                CNode* other = pool->GetChild(at).As<CNode>();
                if (other == nullptr || other == entry || GetPanelHandle(*other) != previous)
                    continue;
                if (CNode* switchNode =
                        FarmPanelChild(FarmPanelChild(FarmPanelChild(other, u"Property"), u"Item"), u"Selected"))
                {
                    // The callback is taken off before the value changes and put back after.
                    // Otherwise this change would come back as the player switching the old crop
                    // off, and that would clear the farm's choice.
                    switchNode->SetChangeCallback(nullptr, nullptr);
                    SetUiBool(*switchNode, false);
                    SetPanelCallback(*this, id, switchNode->GetHandle(), &PanelClickCallback);
                }
            }
    }
    // Called after the old switch is off, as it stores the choice, drops the old jobs and
    // refreshes the farm.
    ChooseTarget(id, type, selected);
}

// ---- Farmers' group -------------------------------------------------------------------------------

bool CEntityWorkFarm::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The base sees the message first and may end the group while handling it, so the entity is
    // tested before its row is destroyed.
    const CHandle keep(GetHandle());
    // A refusal by the base ends the handling, and a disband request it turns down destroys
    // nothing.
    if (!CWorkLocal::OnInstanceMessage(id, code, argument, second))
        return false;
    if (code == kInstanceMessageDisband)
    {
        // The farmers need no wind-down: they simply go back to the pool.
        if (keep.IsAlive() && IsInstanceLive(id))
            DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    return true;
}
