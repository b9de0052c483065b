// Construction sites (`Entity:Area:Build`): laid out by the building tool, cleared by the clearing
// jobs they ask for, and replaced by their building once nothing stands in its way.
#include "engine/core/Log.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/world/Map.h"
#include "game/sim/work/TaskChop.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/work/TaskStorage.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// The creation record carries the placement in bytes 0 to 15 and the building in 16 to 19, and the
// saved placements are 16-byte records.
static_assert(sizeof(PlacementRecord) == 16 && offsetof(CreationRecord, container) == 16 &&
              sizeof(CreationRecord) == 24);

namespace
{
/// The play state's slot whose "Time/Scale" paces the sites' visiting cycle.
constexpr int32_t kSitePlaySlot = 15;
/// Every site is looked at again this often (game minutes at speed 1) ...
constexpr float kSiteCycleMinutes = 2.0f;
/// ... stretched by half the game's speed once that passes 2.
constexpr float kSiteCycleFactor = 0.5f;

/// The clearing job kinds, in the order a site asks them for a job on what stands on its cells.
CTask* ClearingTask(size_t index)
{
    switch (index)
    {
    case 0:
        return GetKeptNodeHandle<CEntityTaskChop>().As<CEntityTaskChop>();
    case 1:
        return GetKeptNodeHandle<CEntityTaskCrop>().As<CEntityTaskCrop>();
    case 2:
        return GetKeptNodeHandle<CEntityTaskEmpty>().As<CEntityTaskEmpty>();
    case 3:
        return GetKeptNodeHandle<CEntityTaskGather>().As<CEntityTaskGather>();
    case 4:
        return GetKeptNodeHandle<CEntityTaskStrip>().As<CEntityTaskStrip>();
    default:
        return nullptr;
    }
}
constexpr size_t kClearingTaskCount = 5;

/// The live instance standing on a cell (objects layer), -1 when none.
uint32_t CellOccupant(CComponentLocation& location, const GridCell& cell)
{
    const uint32_t* held = location.GetOccupancyEntry(kOccupancyObjects, cell.x, cell.y);
    return held != nullptr && ResolveLiveInstanceEntity(*held) != nullptr ? *held : kNoInstanceHandle;
}

bool IsFinitePlacement(const PlacementRecord& placement)
{
    // The height may be FLT_MAX (on the ground), which is finite.
    return std::isfinite(placement.x) && std::isfinite(placement.y) && std::isfinite(placement.height) &&
           std::isfinite(placement.angle);
}
} // namespace

CEntityAreaBuild::CEntityAreaBuild(const char16_t* name)
    : CArea(name), m_Owner(std::make_unique<CComponentOwnerLink>())
{
}

CEntityAreaBuild::~CEntityAreaBuild()
{
    DetachEmbeddedComponents(*this, {m_Owner.get()});
}

void CEntityAreaBuild::OnCreate()
{
    DetachEmbeddedComponents(*this, {m_Owner.get()});
    CArea::OnCreate();
    AttachEmbeddedComponents(*this, {m_Owner.get()});
}

void CEntityAreaBuild::Destroy()
{
    DetachEmbeddedComponents(*this, {m_Owner.get()});
    CArea::Destroy();
}

uint32_t CEntityAreaBuild::GetOrderingGroup(uint16_t id) const
{
    return IsInstanceLive(id) ? m_Owner->GetStoredGroup(id) : kNoInstanceHandle;
}

uint32_t CEntityAreaBuild::GetOrderingFaction(uint16_t id) const
{
    const uint32_t group = GetOrderingGroup(id);
    CEntity* entity = ResolveInstanceEntity(group);
    const uint16_t row = HandleInstanceId(group);
    if (entity == nullptr || row == kNoInstanceId || !entity->IsInstanceLive(row))
        return kNoInstanceHandle;
    return entity->GetKind() == kEntityKindFaction ? group : FindGroupOfKind(*entity, row, kEntityKindFaction);
}

void CEntityAreaBuild::HandOver(uint16_t id, CEntity& type, uint16_t built)
{
    const CHandle keep(type.GetHandle());
    if (auto* owner = FindComponentAs<CComponentGroupLink>(&type, kComponentKindOwnerLink))
        owner->SetGroup(built, GetOrderingGroup(id));
    const uint32_t faction = GetOrderingFaction(id);
    CEntity* people = ResolveInstanceEntity(faction);
    if (people == nullptr || !keep.IsAlive() || !type.IsInstanceLive(built))
        return;
    if (auto* side = FindComponentAs<CComponentGroupLink>(&type, kComponentKindFactionGroup))
        side->SetGroup(built, faction);
    auto* groups = dynamic_cast<CComponentGroup*>(people->GetComponentOfKind(kComponentKindGroup));
    const uint32_t handle = type.GetInstanceHandle(built);
    if (keep.IsAlive() && type.IsInstanceLive(built) && groups != nullptr &&
        !groups->IsMember(HandleInstanceId(faction), handle))
        groups->AddMember(HandleInstanceId(faction), handle);
}

bool SeekSiteTasks(CEntity& worker, uint16_t row, uint32_t faction)
{
    auto* sites = GetKeptNodeHandle<CEntityAreaBuild>().As<CEntityAreaBuild>();
    if (sites == nullptr || faction == kNoInstanceHandle)
        return false;
    const CHandle keep(sites->GetHandle());
    // The search may end jobs and so change the sites' lists: walk a copy of the ids.
    const std::vector<uint16_t> ids = sites->GetUsedIds();
    bool found = false;
    for (uint16_t id : ids)
    {
        if (!keep.IsAlive() || !worker.IsInstanceLive(row))
            break;
        if (sites->IsInstanceLive(id) && sites->GetOrderingFaction(id) == faction)
            found |= SeekTaskForWorker(worker, row, *sites, id);
    }
    return found;
}

uint32_t CEntityAreaBuild::GetBuildingType(uint16_t id) const
{
    return IsInstanceLive(id) && id < m_Types.size() ? m_Types[id] : kNoInstanceHandle;
}

CEntity* CEntityAreaBuild::FindBuildableType(uint16_t id) const
{
    if (id >= m_Types.size() || id >= m_Placements.size() || !IsFinitePlacement(m_Placements[id]))
        return nullptr;
    CEntity* type = ResolveInstanceEntity(m_Types[id]);
    if (type == nullptr || type->GetKind() != kEntityKindConstruction || CComponentLocation::Of(type) == nullptr)
        return nullptr;
    return type;
}

uint16_t CEntityAreaBuild::CreateAt(CEntity* group, uint16_t groupRow, CEntity& construction,
                                    PlacementRecord& placement)
{
    CComponentLocation* location = CComponentLocation::Of(&construction);
    const uint16_t typeId = construction.GetEntityTypeId();
    // Only a construction with a place in the type table can be named by the site, and built.
    if (location == nullptr || construction.GetKind() != kEntityKindConstruction || typeId == kNoEntityTypeId)
        return kNoInstanceId;
    location->SnapToGrid(placement.x, placement.y, 0.0f);
    if (!IsFinitePlacement(placement) || !location->CanPlaceAt(kNoInstanceId, placement.x, placement.y, placement.angle))
        return kNoInstanceId;

    CreationRecord record;
    record.placement = placement;
    record.container = MakeInstanceHandle(typeId, kNoInstanceId);
    record.extra = kNoInstanceHandle;
    uint16_t id = kNoInstanceId;
    {
        CCreationRecordScope scope(record);
        id = CreateInstance(kNoInstanceHandle, MessageWordOf(&record));
    }
    if (id == kNoInstanceId)
        return kNoInstanceId;

    if (auto* owner = dynamic_cast<CComponentGroupLink*>(GetComponentOfKind(kComponentKindOwnerLink)))
    {
        const bool named = group != nullptr && group->GetEntityTypeId() != kNoEntityTypeId;
        owner->SetGroup(id, named ? MakeInstanceHandle(group->GetEntityTypeId(), groupRow) : kNoInstanceHandle);
    }

    // One by one: the site is looked at by its first visit, not now.
    m_FootprintCells.Clear();
    location->GetCells(kNoInstanceId, m_FootprintCells, placement.x, placement.y, placement.angle);
    for (uint32_t at = 0; at < m_FootprintCells.Size() && IsInstanceLive(id); ++at)
        CArea::AddCell(id, m_FootprintCells[at]);
    return id;
}

void CEntityAreaBuild::CollectOccupants(uint16_t id, std::vector<uint32_t>& occupants) const
{
    // A const view: the location is the area's own.
    auto& location = const_cast<CEntityAreaBuild*>(this)->GetLocation();
    for (const GridCell& cell : location.GetCellList(id))
    {
        const uint32_t occupant = CellOccupant(location, cell);
        if (occupant != kNoInstanceHandle && std::find(occupants.begin(), occupants.end(), occupant) == occupants.end())
            occupants.push_back(occupant);
    }
}

bool CEntityAreaBuild::RequestClearing(uint16_t id, uint32_t occupant)
{
    const CHandle keep(GetHandle());
    for (size_t kind = 0; kind < kClearingTaskCount; ++kind)
    {
        CTask* task = ClearingTask(kind);
        if (task == nullptr)
            continue;
        // A listed job of this kind that is still alive does the clearing; a stale entry does not.
        const std::vector<uint32_t>& keys = GetTaskSet().GetKeys(id);
        const std::vector<CComponentSetEntry>& entries = GetTaskSet().GetEntries(id);
        bool listed = false;
        for (auto at = std::lower_bound(keys.begin(), keys.end(), occupant);
             !listed && at != keys.end() && *at == occupant; ++at)
        {
            const CComponentSetEntry& entry = entries[static_cast<size_t>(at - keys.begin())];
            listed = entry.typeId == task->GetEntityTypeId() && task->IsInstanceLive(entry.id);
        }
        if (listed)
            continue;
        // The kind refuses by itself what it cannot clear.
        task->CreateFor(*this, id, occupant);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return false;
    }
    return true;
}

bool CEntityAreaBuild::OnCellsChanged(uint16_t id)
{
    if (!IsInstanceLive(id) || GetDisabled().IsDisabled(id))
        return false;
    CEntity* type = FindBuildableType(id);
    if (type == nullptr)
    {
        // Only a damaged or outdated save names a building that is not there: the site would
        // wait for ever and hold its cells.
        PrintLog(kLogWarning, u"%ls: site %u names no building that can be built (0x%08x); it is given up",
                 GetPathText().c_str(), static_cast<uint32_t>(id), id < m_Types.size() ? m_Types[id] : kNoInstanceHandle);
        DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    const CHandle keep(GetHandle());
    const CHandle keepType(type->GetHandle());

    std::vector<uint32_t> occupants;
    CollectOccupants(id, occupants);
    for (uint32_t occupant : occupants)
        if (!RequestClearing(id, occupant))
            return false;
    if (GetTaskSet().GetJobCount(id) > 0)
        return true;

    // Nothing is left to clear: what no job takes away goes, but a building stays.
    const std::vector<GridCell> cells = GetLocation().GetCellList(id).Cells();
    for (const GridCell& cell : cells)
    {
        const uint32_t occupant = CellOccupant(GetLocation(), cell);
        CEntity* entity = ResolveLiveInstanceEntity(occupant);
        if (entity == nullptr || entity->GetKind() == kEntityKindConstruction)
            continue;
        entity->DestroyInstance(HandleInstanceId(occupant), nullptr, nullptr);
        if (!keep.IsAlive() || !IsInstanceLive(id))
            return false;
    }

    const PlacementRecord placement = m_Placements[id];
    CComponentLocation* location = keepType.IsAlive() ? CComponentLocation::Of(type) : nullptr;
    const uint16_t built =
        location != nullptr ? location->SpawnAt(placement.x, placement.y, placement.angle, placement.height,
                                                GetInstanceHandle(id), kNoInstanceHandle)
                            : kNoInstanceId;
    if (!keep.IsAlive())
        return false;
    if (built == kNoInstanceId)
        PrintLog(kLogWarning, u"%ls: the building of site %u could not be placed at (%.2f, %.2f)",
                 GetPathText().c_str(), static_cast<uint32_t>(id), static_cast<double>(placement.x),
                 static_cast<double>(placement.y));
    else if (keepType.IsAlive() && IsInstanceLive(id))
        HandOver(id, *type, built);
    if (!keep.IsAlive())
        return false;
    if (IsInstanceLive(id))
        DestroyInstance(id, nullptr, nullptr);
    return false;
}

void CEntityAreaBuild::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageMinute)
    {
        // As the other areas: the cycle restarts before the area's minute visits, at the period
        // the game's speed asks for now.
        const float speed = GetTimeSpeed(GetGameStateSlot(kSitePlaySlot).As<CNode>());
        const float period = std::round(std::max(speed * kSiteCycleFactor, 1.0f) * kSiteCycleMinutes);
        SetVisitPeriod(period);
        if (GetVisitedCount() >= GetVisitTotal())
            StartVisitCycle();
    }
    const CHandle keep(GetHandle());
    CArea::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        m_Types.assign(GetCountLimit(), 0u);
        m_Placements.assign(GetCountLimit(), PlacementRecord{});
        break;
    case kGameMessageClear:
        m_Types.clear();
        m_Placements.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteCompressedVector(*writer, m_Types);
            WriteCompressedVector(*writer, m_Placements);
        }
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const uint32_t limit = GetCountLimit();
            std::vector<uint32_t> types;
            std::vector<PlacementRecord> placements;
            // Both or neither: a site keeps its building with its placement.
            if (!ReadCompressedVector(*reader, types, true, limit) ||
                !ReadCompressedVector(*reader, placements, true, limit))
            {
                if (!HasStreamFormFailed())
                    FailStreamForm(u"the construction sites' record ends early");
                m_Types.assign(limit, 0u);
                m_Placements.assign(limit, PlacementRecord{});
                break;
            }
            types.resize(limit, 0u);
            placements.resize(limit, PlacementRecord{});
            m_Types = std::move(types);
            m_Placements = std::move(placements);
        }
        break;
    default:
        break;
    }
}

bool CEntityAreaBuild::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        // Kept before the components hear the creation, so that the location already reads it.
        if (id != kNoInstanceId)
        {
            // Sized at game message 1; an id handed out before it still keeps its building.
            if (id >= m_Types.size() || id >= m_Placements.size())
            {
                const size_t size = std::max<size_t>(GetCountLimit(), size_t(id) + 1);
                m_Types.resize(size, 0u);
                m_Placements.resize(size, PlacementRecord{});
            }
            const CreationRecord* record = FindCreationRecord(second);
            m_Placements[id] = record != nullptr ? record->placement : PlacementRecord{};
            m_Types[id] = record != nullptr ? record->container : kNoInstanceHandle;
        }
        break;
    case kInstanceMessageFillUi:
        if (CNode* panel = MessageNode(second))
            if (CNode* target = panel->FindChild(CName(u"Target")).As<CNode>())
            {
                const uint32_t type = GetBuildingType(id);
                CEntity* entity = type != kNoInstanceHandle ? ResolveInstanceEntity(type) : nullptr;
                CEntity::ShowInPanel(entity, kNoInstanceId, target->GetHandle(), CHandle());
            }
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* panel = MessageNode(second))
            if (CNode* target = panel->FindChild(CName(u"Target")).As<CNode>())
                UnbindPanelNode(target->GetHandle());
        break;
    default:
        break;
    }
    return CArea::OnInstanceMessage(id, code, argument, second);
}
