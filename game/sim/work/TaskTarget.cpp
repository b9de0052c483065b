/*
 * Ties jobs to a place on the map, either by a link to a target instance or by a placement on one
 * cell. Creation asks IsTargetUsable before the base task makes a job, and IsStillValid later puts
 * the same question with the job's stored target. ScoreWorker runs through a series of refusals,
 * each answering 0, before it computes a score. Each job entity embeds its location and marker,
 * attaches them after the base OnCreate and detaches them before the base Destroy. Cell placements
 * are pushed to the marker when set, and markers of moving targets are refreshed each frame.
 */
#include "game/sim/work/TaskTarget.h"

#include "engine/core/Log.h"
#include "engine/core/StringFormat.h"
#include "game/entity/EntityText.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/MapView.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/ServiceSearch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace
{
/// How far up a chain of task owners a cell job looks for a location: owners are areas, orders
/// and work groups, never deep; a damaged save must not make the walk endless.
constexpr uint32_t kMaxOwnerChain = 16;

/// `State:Game:LocalSimulate`, the pre-simulation: markers are queued when it ends.
constexpr int32_t kMarkerPreSimulationState = 13;

/// The service kinds whose targets walk about (milk storage, Hunt, Slaughter): their jobs'
/// markers follow them each frame.
bool FollowsMovingTargets(uint32_t serviceKind)
{
    return serviceKind == 53 || serviceKind == 72 || serviceKind == 75;
}

/// A placement coordinate as its cell: truncated, and held to the 16 bits of a cell key, so that
/// a damaged saved place (negative, huge, not a number) still names some cell.
uint32_t CellOfCoordinate(float value)
{
    // The negated test also catches NaN, which fails every comparison. Both bounds must come
    // before the cast, because converting a float outside the integer's range is undefined. For
    // example, -3 gives 0, 12.7 gives 12 and 70000 gives 65535.
    if (!(value >= 0.0f))
        return 0;
    return value < 65535.0f ? static_cast<uint32_t>(value) : 0xFFFFu;
}

/// The entity of a live instance handle, else null.
CEntity* LiveInstanceEntity(uint32_t handle, uint16_t& row)
{
    // The row is written even when the result is null, so it means nothing until the pointer has
    // been tested.
    row = HandleInstanceId(handle);
    CEntity* entity = IsInstanceHandle(handle) ? ResolveInstanceEntity(handle) : nullptr;
    return entity != nullptr && entity->IsInstanceLive(row) ? entity : nullptr;
}
} // namespace

// ---- Cell location --------------------------------------------------------------------------------

CComponentLocationCell::CComponentLocationCell() : CComponentLocation(u"Component:Location:Cell", kLocationKindLocal) {}

CComponentLocationCell::~CComponentLocationCell() = default;

void CComponentLocationCell::SetPosition(uint16_t id, float x, float y, float height, float angle)
{
    CEntity* owner = GetOwnerEntity();
    // A job may be placed before the pool heard game message 1.
    if (id >= m_Records.size() && owner != nullptr && id < owner->GetCountLimit())
        m_Records.resize(owner->GetCountLimit());
    // An id at or beyond the count limit, or a missing owner, still has no record here, and the
    // placement is dropped silently.
    if (id >= m_Records.size())
        return;
    // Both FLT_MAX marks are replaced before the record is stored, so readers and the marker get
    // real numbers.
    if (height == FLT_MAX)
        height = MapGroundHeight(GetMap(), x, y);
    // A draw of 0.25 gives a quarter turn, about 1.57 radians. The draw advances the shared
    // generator, so an added or removed call shifts every later random result in the game.
    if (angle == FLT_MAX)
        angle = std::min(DrawGameRandom(), 1.0f) * 2.0f * std::numbers::pi_v<float>;
    m_Records[id] = PlacementRecord{x, y, height, angle};
    if (CComponent3D* visual = owner != nullptr ? GetEntityVisual(*owner) : nullptr)
        visual->SetTransform(id, m_Records[id]);
}

const PlacementRecord& CComponentLocationCell::GetPosition(uint16_t id)
{
    static const PlacementRecord s_Nowhere;
    // An unknown id gets a shared default record instead of an error. The returned reference
    // points into the vector, so it must not be kept across a resize.
    return id < m_Records.size() ? m_Records[id] : s_Nowhere;
}

bool CComponentLocationCell::CanPlaceAt(uint16_t id, float x, float y, float)
{
    // The range is tested on the floats, before the casts. Otherwise -0.5 would truncate to cell 0
    // and pass as a valid column, and NaN would have no defined cell at all.
    if (!(x >= 0.0f) || !(y >= 0.0f) || !(x < 65536.0f) || !(y < 65536.0f))
        return false;
    return IsCellAllowed(id, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

bool CComponentLocationCell::IsCellAllowed(uint16_t, uint32_t col, uint32_t row)
{
    const CEntityMap* map = GetMap();
    if (map == nullptr)
        return false;
    // One cell to spare on each side: a worker must be able to stand all round the job.
    const CMapBounds& bounds = map->GetMapBounds();
    // Signed 64-bit values keep the one-cell margin from wrapping at the ends of the range. Bounds
    // of 0 to 255 allow cells 1 to 254.
    const int64_t x = col, y = row;
    return x >= int64_t{bounds.minColumn} + 1 && x <= int64_t{bounds.maxColumn} - 1 &&
           y >= int64_t{bounds.minRow} + 1 && y <= int64_t{bounds.maxRow} - 1;
}

uint32_t CComponentLocationCell::GetOwnerPlace(uint16_t id) const
{
    const auto* job = dynamic_cast<const CGoal*>(GetOwnerEntity());
    // A component whose owner is not a task starts with no handle, so the loop is skipped and the
    // answer is none.
    uint32_t handle = job != nullptr ? job->GetOwnerOf(id) : kNoInstanceHandle;
    for (uint32_t step = 0; step < kMaxOwnerChain && handle != kNoInstanceHandle; ++step)
    {
        CEntity* entity = ResolveInstanceEntity(handle);
        if (entity == nullptr)
            return kNoInstanceHandle;
        // The location is tested before the task cast, so an owner that is both a task and placed
        // ends the walk here.
        if (CComponentLocation::Of(entity) != nullptr)
            return handle;
        const auto* task = dynamic_cast<const CGoal*>(entity);
        if (task == nullptr)
            return kNoInstanceHandle;
        handle = task->GetOwnerOf(HandleInstanceId(handle));
    }
    // Reached when a task in the chain has no owner, and also when 16 steps found no location.
    return kNoInstanceHandle;
}

void CComponentLocationCell::OnEvent(uint32_t code, void* payload)
{
    CEntity* owner = GetOwnerEntity();
    const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
    switch (code)
    {
    case kGameMessageCreate:
        m_Records.assign(limit, PlacementRecord{});
        break;
    case kGameMessageClear:
        m_Records.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteCompressedVector128(*writer, m_Records);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            m_Records.assign(limit, PlacementRecord{});
            if (!ReadCompressedVector128(*reader, m_Records, limit))
            {
                PrintLog(kLogWarning, u"%ls: the saved cell job places are damaged",
                         owner != nullptr ? owner->GetPathText().c_str() : u"");
                // A failed read may have filled part of the records, so they are reset to the full
                // zeroed size before the failure is reported.
                m_Records.assign(limit, PlacementRecord{});
                ReportSavedGameReadFailure();
            }
            // The save may hold a different number of records than the present limit. With 512
            // saved and a limit of 1024, the last 512 become default records, so each id below the
            // limit can be read.
            m_Records.resize(limit);
        }
        break;
    default:
        break;
    }
    // The base runs last, when the records have already been sized, read or cleared for this
    // message.
    CComponentLocation::OnEvent(code, payload);
}

// ---- Markers --------------------------------------------------------------------------------------

CComponentTaskMarker::CComponentTaskMarker() = default;

void CComponentTaskMarker::SetTransform(uint16_t id, const PlacementRecord& position)
{
    // Only this copy is raised; the placement held by the job's location keeps its own height.
    PlacementRecord at = position;
    CComponentLocation* location = GetLocation();
    // Over water the marker floats on the surface rather than sinking to the bed.
    if (location != nullptr && location->IsPlaced(id))
        if (CEntityMap* map = location->GetMap())
            at.height = std::max(map->SampleHeight(at.x, at.y), map->SampleWaterHeight(at.x, at.y));
    CComponent3DEntity::SetTransform(id, at);
}

bool CComponentTaskMarker::UpdateVisibility(uint16_t id)
{
    const bool shown = CComponent3DEntity::UpdateVisibility(id);
    const auto* job = dynamic_cast<const CGoal*>(GetOwnerEntity());
    if (shown && job != nullptr && HasVisual(id))
    {
        const uint32_t selected = GetSelectedInstance();
        // Without the first test, a job that has no owner would match an empty selection and be
        // drawn as selected.
        const bool ownerSelected = selected != kNoInstanceHandle && job->GetOwnerOf(id) == selected;
        // The alpha is set on each visibility check, so a changed selection shows once the marker
        // is next checked.
        SetColor(id, F32X4{1.0f, 1.0f, 1.0f, ownerSelected ? kMarkerAlphaSelected : kMarkerAlphaOther});
    }
    return shown;
}

bool CComponentTaskMarker::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    const bool answer = CComponent3DEntity::OnInstanceMessage(id, code, argument, second);
    // A new job is checked at the next frame like one that left a container: jobs are not shown
    // by the camera's pass.
    if (code == kInstanceMessageCreated && QueryCurrentStateId() != kMarkerPreSimulationState)
        AddPending(id);
    return answer;
}

void CComponentTaskMarker::Follow(uint16_t id)
{
    CComponentLocation* location = GetLocation();
    if (location != nullptr && HasVisual(id))
        SetTransform(id, location->GetPosition(id));
}

// ---- Target jobs ----------------------------------------------------------------------------------

CTaskTarget::CTaskTarget(const char16_t* name, uint32_t defaultCountLimit) : CTask(name, defaultCountLimit) {}

CTaskTarget::~CTaskTarget()
{
    // The embedded members die right after this body, before the base destructor runs. Detaching
    // here keeps the entity from holding pointers to them if Destroy was not called first.
    DetachEmbeddedComponents(*this, m_Attached);
}

void CTaskTarget::OnCreate()
{
    // Detaching first keeps a repeated OnCreate from attaching the same two components twice.
    DetachEmbeddedComponents(*this, m_Attached);
    CTask::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location, &m_Marker}, m_Attached);
}

void CTaskTarget::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CTask::Destroy();
}

void CTaskTarget::SetTarget(uint16_t id, uint32_t key)
{
    // A job may be made before the pool heard game message 1.
    std::vector<uint32_t>& targets = m_Location.GetLinks().Values();
    // New rows are filled with the empty handle, so jobs not yet linked read as having no target.
    if (id >= targets.size() && id < GetCountLimit())
        targets.resize(GetCountLimit(), kNoInstanceHandle);
    m_Location.SetLinkedHandle(id, key);
}

uint32_t CTaskTarget::GetTarget(uint16_t id)
{
    return m_Location.GetTargetHandle(id);
}

uint16_t CTaskTarget::CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    // The check comes before the base call, so a refused target leaves no half-made job to undo.
    if (!IsTargetUsable(owner, ownerRow, key))
        return kNoInstanceId;
    return CTask::CreateFor(owner, ownerRow, key);
}

bool CTaskTarget::IsStillValid(uint16_t id)
{
    const uint32_t owner = GetOwnerOf(id);
    CEntity* ownerEntity = ResolveInstanceEntity(owner);
    if (ownerEntity == nullptr)
        return false;
    // This is the same virtual rule CreateFor uses, so one override in a job kind governs both
    // whether a job may start and whether it may go on.
    return IsTargetUsable(*ownerEntity, HandleInstanceId(owner), GetTarget(id));
}

CComponentService* CTaskTarget::FindTargetService(uint32_t target)
{
    const uint32_t kind = GetTargetServiceKind();
    uint16_t row = kNoInstanceId;
    // Kind 0 gives null without looking at the handle, so callers must tell "no service needed"
    // from "service missing" by the kind.
    CEntity* entity = kind != 0 ? LiveInstanceEntity(target, row) : nullptr;
    return entity != nullptr ? FindServiceOfKind(*entity, kind) : nullptr;
}

bool CTaskTarget::IsTargetUsable(CEntity&, uint16_t, uint32_t target)
{
    if (GetTargetServiceKind() == 0)
        return true;
    CComponentService* service = FindTargetService(target);
    return service != nullptr && service->IsUsable(HandleInstanceId(target));
}

float CTaskTarget::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    if (CEntityTrait* requirement = RequirementLackTrait(); requirement != nullptr && HasTrait(this, id, requirement))
    {
        // The tool check further down is not reached on this path, so a tool lack left from an
        // earlier scoring is taken off here.
        RemoveTrait(this, id, ToolLackTrait(), GetTaskEntityKey());
        return 0.0f;
    }
    const uint32_t target = GetTarget(id);
    const uint32_t kind = GetTargetServiceKind();
    CComponentLocation* location = CComponentLocation::Of(&worker);
    if (location == nullptr || !CanReach(*location, workerRow, target, kind))
        return 0.0f;
    if (GetToolKind() != 0 && !CheckWorkerTool(id, worker, workerRow))
        return 0.0f;
    // A null resource means the job needs none, and the availability check is skipped.
    if (GetNeededResource(id) != nullptr && !HasResourceAvailable(id, worker, workerRow))
        return 0.0f;
    // Without a service the score falls with distance: a distance score of 0 gives 1, and 3 gives
    // 0.25. The added 1 keeps the division defined at 0.
    if (kind == 0)
        return 1.0f / (ComputeDistanceScore(*this, id, worker, workerRow, kTargetJobRadius, true) + 1.0f);
    CComponentService* service = FindTargetService(target);
    // The service can be gone by now even for a job that was valid when made; such a job scores 0.
    return service != nullptr ? service->GetCombinedScore(HandleInstanceId(target), worker, workerRow) : 0.0f;
}

bool CTaskTarget::HasFreePlace(uint16_t id)
{
    const uint32_t target = GetTarget(id);
    if (CComponentService* service = FindTargetService(target))
        return service->HasFreePlace(HandleInstanceId(target));
    return CTask::HasFreePlace(id);
}

uint8_t CTaskTarget::GetWorkerLimit(uint16_t id)
{
    const uint32_t target = GetTarget(id);
    CComponentService* service = FindTargetService(target);
    if (service == nullptr)
        return 1;
    const uint16_t row = HandleInstanceId(target);
    uint8_t limit = service->GetPlaceCapacity(row);
    if (CEntity* entity = ResolveInstanceEntity(target))
        if (auto* vacant = dynamic_cast<CComponentVacant*>(entity->GetComponentOfKind(kComponentKindVacant)))
            limit = std::min(limit, vacant->GetPlaceCount(row));
    return limit;
}

void CTaskTarget::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base handling may destroy this entity, so the handle is taken first and tested before
    // any member is touched again.
    const CHandle keep(GetHandle());
    CTask::OnEvent(code, payload, argument);
    if (!keep.IsAlive() || code != kGameMessageFrame || !FollowsMovingTargets(GetTargetServiceKind()))
        return;
    for (const uint16_t id : GetUsedIds())
        m_Marker.Follow(id);
}

bool CTaskTarget::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // Asked before the location hears it: the location forgets the dead target on the same message.
    if (code == kInstanceMessageWatchedDestroyed && argument != kNoInstanceHandle && IsInstanceLive(id) &&
        GetTarget(id) == argument)
    {
        // The job's row is gone after this, so the message must not go on to the base.
        DestroyInstance(id, nullptr, nullptr);
        return false;
    }
    return CTask::OnInstanceMessage(id, code, argument, second);
}

void CTaskTarget::GetDebugText(uint16_t id, std::u16string& text)
{
    CTask::GetDebugText(id, text);
    const uint32_t target = GetTarget(id);
    if (target == kNoInstanceHandle)
        return;
    if (CEntityBase* entity = ResolveEntityHandle(target))
        text += entity->GetDefinitionName();
}

// ---- Cell jobs ------------------------------------------------------------------------------------

CTaskCell::CTaskCell(const char16_t* name, uint32_t defaultCountLimit) : CTask(name, defaultCountLimit) {}

CTaskCell::~CTaskCell()
{
    // As for target jobs, the embedded members must be off the entity before they are destroyed.
    DetachEmbeddedComponents(*this, m_Attached);
}

void CTaskCell::OnCreate()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CTask::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location, &m_Marker}, m_Attached);
}

void CTaskCell::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CTask::Destroy();
}

void CTaskCell::SetTarget(uint16_t id, uint32_t key)
{
    // The half keeps the point clear of the cell's edges, so truncation in GetTarget gives the
    // same cell back. Key 0x00050003 becomes (3.5, 5.5) and reads back as column 3, row 5.
    const float x = static_cast<float>(key & 0xFFFFu) + 0.5f;
    const float y = static_cast<float>(key >> 16) + 0.5f;
    m_Location.SetPosition(id, x, y, FLT_MAX, FLT_MAX);
}

uint32_t CTaskCell::GetTarget(uint16_t id)
{
    const PlacementRecord& at = m_Location.GetPosition(id);
    // No key is stored: the cell is worked out from the placement, so moving the job's location
    // also changes its target.
    return MakeCellKey(CellOfCoordinate(at.x), CellOfCoordinate(at.y));
}

uint16_t CTaskCell::CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key)
{
    if (!IsTargetUsable(owner, ownerRow, key & 0xFFFFu, key >> 16))
        return kNoInstanceId;
    return CTask::CreateFor(owner, ownerRow, key);
}

bool CTaskCell::IsStillValid(uint16_t id)
{
    const uint32_t owner = GetOwnerOf(id);
    CEntity* ownerEntity = ResolveInstanceEntity(owner);
    if (ownerEntity == nullptr)
        return false;
    // The cell comes from the current placement, so a job read from a save is judged by its
    // restored position.
    const uint32_t cell = GetTarget(id);
    return IsTargetUsable(*ownerEntity, HandleInstanceId(owner), cell & 0xFFFFu, cell >> 16);
}

bool CTaskCell::IsTargetUsable(CEntity&, uint16_t, uint32_t x, uint32_t y)
{
    // No job id is passed because CreateFor asks before a job exists; the cell location's rule
    // does not use the id.
    return m_Location.IsCellAllowed(kNoInstanceId, x, y);
}

float CTaskCell::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    // This concerns the worker, not the job, so it returns before the job's own traits are
    // touched.
    if (CEntityTrait* fail = FailTrait(); fail != nullptr && HasTrait(&worker, workerRow, fail))
        return 0.0f;
    if (CEntityTrait* requirement = RequirementLackTrait(); requirement != nullptr && HasTrait(this, id, requirement))
    {
        RemoveTrait(this, id, ToolLackTrait(), GetTaskEntityKey());
        return 0.0f;
    }
    // Reach is a question for a moving location, so a worker with another kind of location, or one
    // not placed on the map, scores 0.
    auto* walker = dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(&worker));
    const uint32_t cell = GetTarget(id);
    if (walker == nullptr || !walker->IsPlaced(workerRow) ||
        !walker->IsCellReachable(workerRow, cell & 0xFFFFu, cell >> 16))
        return 0.0f;
    if (GetToolKind() != 0 && !CheckWorkerTool(id, worker, workerRow))
        return 0.0f;
    const float value = GetCellValue(id, worker, workerRow);
    // A worthless cell has to stop here: the 1 added to the value below would otherwise give it a
    // positive score.
    if (value == 0.0f)
        return 0.0f;
    const float distance = GetDistanceScore(id, worker, workerRow);
    // The negated comparison refuses FLT_MAX, the mark for out of range, and also NaN.
    if (!(distance < FLT_MAX))
        return 0.0f;
    // A value of 1 at a distance score of 3 gives 2 / 4 = 0.5, and at a distance score of 0 it
    // gives 2.
    return (value + 1.0f) / (distance + 1.0f);
}

float CTaskCell::GetDistanceScore(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    // The cell radius is fixed here; a job kind that measures distance differently overrides this
    // method, and ScoreWorker still treats FLT_MAX as a refusal.
    return ComputeDistanceScore(*this, id, worker, workerRow, kCellJobRadius, true);
}

float CTaskCell::GetCellValue(uint16_t, CEntity&, uint16_t)
{
    // With this default, cells differ only by distance. An override returning 0 rules the cell out
    // for that worker.
    return 1.0f;
}

void CTaskCell::GetDebugText(uint16_t id, std::u16string& text)
{
    CTask::GetDebugText(id, text);
    const PlacementRecord& at = m_Location.GetPosition(id);
    std::u16string line;
    // The coordinates go through the same truncation as GetTarget, so the text names the cell the
    // job really works on.
    FormatString(line, 64, u"Cell (%u,%u)", CellOfCoordinate(at.x), CellOfCoordinate(at.y));
    text += line;
}
