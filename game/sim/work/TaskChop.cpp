#include "game/sim/work/TaskChop.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Chop.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceChop.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Distribute.h"
#include "game/sim/work/InstanceRecords.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The play state's slot whose "Time/Scale" paces the area's visiting cycle.
constexpr int32_t kChopAreaPlaySlot = 15;
/// How far a young worker must have come from the Young to the Adult threshold (as -share).
constexpr float kChopYoungShare = -0.9f;
/// The resource the choppers' group orders.
constexpr const char16_t* kChopLogPath = u"/Tarvion/Entity/Local/Resource/List/Log/Entity";

CEntityTaskChop* KeptChopTask()
{
    return GetKeptNodeHandle<CEntityTaskChop>().As<CEntityTaskChop>();
}

/// The live instance standing on a cell of the local map (objects layer), -1 when none.
uint32_t ChopCellOccupant(CComponentLocation& location, uint32_t x, uint32_t y)
{
    const uint32_t* held = location.GetOccupancyEntry(kOccupancyObjects, x, y);
    if (held == nullptr || *held == kFreeCell)
        return kNoInstanceHandle;
    return ResolveLiveInstanceEntity(*held) != nullptr ? *held : kNoInstanceHandle;
}

/// Where the player's people are: the position of the first faction instance; false without one.
bool ChopFactionPlace(float& x, float& y)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (faction == nullptr || faction->GetUsedIds().empty())
        return false;
    CComponentLocation* location = CComponentLocation::Of(faction);
    if (location == nullptr)
        return false;
    const PlacementRecord& at = location->GetPosition(faction->GetUsedIds().front());
    // A people that stands nowhere yet (the nowhere record) has no place to keep clear.
    if (!at.IsPlaced() || !std::isfinite(at.x) || !std::isfinite(at.y) || at.x == FLT_MAX || at.y == FLT_MAX)
        return false;
    x = at.x;
    y = at.y;
    return true;
}

/// The resource "Log": at its listed path, else the resource entity whose definition is named so
/// (the data may keep its resources in another folder); the null holder when there is none.
CHandle FindChopLogResource()
{
    CName path(kChopLogPath);
    if (auto* listed = FindNode(GetRootNode().As<CNode>(), path, false).As<CEntityResource>())
        return listed->GetHandle();
    for (CEntityBase* entity : GetEntityTypeTable())
        if (auto* resource = dynamic_cast<CEntityResource*>(entity);
            resource != nullptr && resource->GetDefinitionName() == u"Log")
            return resource->GetHandle();
    return CHandle();
}

float ChopEffectiveFitness(CEntity& worker, uint16_t row)
{
    auto* fitness = FindComponentAs<CComponentAttribute>(&worker, kComponentKindFitness);
    return fitness != nullptr ? fitness->GetEffectiveValue(row) : 1.0f;
}
} // namespace

// ---- Job --------------------------------------------------------------------------------------------

bool CEntityTaskChop::IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target)
{
    if (!CTaskTarget::IsTargetUsable(owner, ownerRow, target))
        return false;
    // Only an order picks its own targets; what the player marks is chopped as it is.
    if (owner.GetKind() != kEntityKindTask)
        return true;
    CEntity* entity = ResolveLiveInstanceEntity(target);
    if (entity == nullptr)
        return false;
    const uint16_t row = HandleInstanceId(target);
    // Things that bear goods (fruit trees, bushes) are kept for their goods.
    if (CComponentStock* storage = FindStorage(entity);
        storage != nullptr && storage->GetStoredResource(kNoInstanceId) != nullptr)
        return false;
    auto* constitution = FindComponentAs<CComponentConstitution>(entity, kComponentKindConstitution);
    if (constitution == nullptr || constitution->GetStageCount() == 0)
        return false;
    auto* age = FindComponentAs<CComponentAge>(entity, kComponentKindAge);
    if (age == nullptr || age->AgeMultiplierProperty().Get() == 0.0f)
        return true;
    if (age->GetStage(row) < 2)
        return false;
    float fx = 0.0f, fy = 0.0f;
    CComponentLocation* location = CComponentLocation::Of(entity);
    if (location == nullptr || !ChopFactionPlace(fx, fy))
        return true;
    const PlacementRecord& at = location->GetPosition(row);
    const float dx = at.x - fx;
    const float dy = at.y - fy;
    return dx * dx + dy * dy >= kChopOrderFactionDistance * kChopOrderFactionDistance;
}

float CEntityTaskChop::ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    if (auto* age = FindComponentAs<CComponentAge>(&worker, kComponentKindAge))
    {
        const float years = age->GetEffectiveValue(workerRow);
        const F32X3 stages = age->GetAgeStageThresholds();
        if (years < stages.y)
        {
            // Children grow into the work: not before 90% of the way from Young to Adult.
            const float way = std::max((stages.x - years) / (stages.y - stages.x), -1.0f);
            if (!(way <= kChopYoungShare))
                return 0.0f;
        }
    }
    if (ChopEffectiveFitness(worker, workerRow) < kChopMinimumFitness)
        return 0.0f;
    float factor = 1.0f;
    CEntity* owner = ResolveInstanceEntity(GetOwnerOf(id));
    if (owner != nullptr && owner->GetKind() == kEntityKindTask)
    {
        const uint32_t target = GetTarget(id);
        auto* chop = dynamic_cast<CComponentChop*>(FindTargetService(target));
        // Orders go for what chops by itself, and leave the trees to the last.
        if (chop == nullptr || !chop->IsSwitchedOn())
            factor *= kChopOrderManualFactor;
        if (CEntity* entity = ResolveInstanceEntity(target); entity != nullptr && entity->GetKind() == kEntityKindTree)
            factor *= kChopOrderTreeFactor;
    }
    return CTaskTarget::ScoreWorker(id, worker, workerRow) * factor;
}

uint8_t CEntityTaskChop::Step(uint16_t id, CEntity& worker, uint16_t workerRow)
{
    return static_cast<uint8_t>(StartChopForTask(*this, id, worker, workerRow));
}

// ---- Area -------------------------------------------------------------------------------------------

float CEntityAreaChop::GetAreaRadius(uint16_t id)
{
    return std::max(1.0f, 0.2f * std::sqrt(static_cast<float>(GetLocation().GetCellList(id).Size())));
}

bool CEntityAreaChop::AddCell(uint16_t id, const GridCell& cell)
{
    if (!CArea::AddCell(id, cell))
        return false;
    const uint32_t occupant = ChopCellOccupant(GetLocation(), cell.x, cell.y);
    if (occupant != kNoInstanceHandle)
        if (CEntityTaskChop* task = KeptChopTask())
            task->GetOrCreateFor(*this, id, occupant);
    return true;
}

bool CEntityAreaChop::RemoveCell(uint16_t id, const GridCell& cell)
{
    if (!CArea::RemoveCell(id, cell))
        return false;
    const uint32_t occupant = ChopCellOccupant(GetLocation(), cell.x, cell.y);
    if (occupant != kNoInstanceHandle)
        if (CEntityTaskChop* task = KeptChopTask())
            task->CancelFor(*this, id, occupant);
    return true;
}

bool CEntityAreaChop::UpdateInstance(uint16_t id)
{
    return OnCellsChanged(id);
}

bool CEntityAreaChop::OnCellsChanged(uint16_t id)
{
    if (!IsInstanceLive(id) || GetDisabled().IsDisabled(id))
        return false;
    CEntityTaskChop* task = KeptChopTask();
    if (task == nullptr)
        return true;
    const CHandle keep(GetHandle());
    const CHandle keepTask(task->GetHandle());
    // A copy: making a job may reach code that changes the area's cells.
    const std::vector<GridCell> cells = GetLocation().GetCellList(id).Cells();
    for (const GridCell& cell : cells)
    {
        const uint32_t occupant = ChopCellOccupant(GetLocation(), cell.x, cell.y);
        if (occupant == kNoInstanceHandle)
            continue;
        const uint16_t listed = task->FindFor(*this, id, occupant);
        if (listed != kNoInstanceId && task->IsInstanceLive(listed))
            continue;
        task->CreateFor(*this, id, occupant);
        if (!keep.IsAlive() || !keepTask.IsAlive() || !IsInstanceLive(id))
            return false;
    }
    return true;
}

void CEntityAreaChop::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    if (code == kGameMessageMinute)
    {
        // As the storage areas: the cycle restarts before the area's minute visits, at the period
        // the game's speed asks for now.
        const float speed = GetTimeSpeed(GetGameStateSlot(kChopAreaPlaySlot).As<CNode>());
        const float period = std::round(std::max(speed * kChopAreaCycleFactor, 1.0f) * kChopAreaCycleMinutes);
        SetVisitPeriod(period);
        if (GetVisitedCount() >= GetVisitTotal())
            StartVisitCycle();
    }
    CArea::OnEvent(code, payload, argument);
}

// ---- Choppers' group ----------------------------------------------------------------------------------

const std::vector<CTask*>& CEntityWorkChop::GetTaskEntities()
{
    return KeptTaskTypes<CEntityTaskChop>(m_TaskTypes);
}

uint32_t CEntityWorkChop::GetLogKey()
{
    // Looked up again only while missing: the resource list may load after the group.
    if (!m_Log.IsAlive())
        m_Log = FindChopLogResource();
    auto* log = m_Log.As<CEntityBase>();
    const uint32_t type = log != nullptr ? log->GetEntityTypeId() : 0xFFFFu;
    return (type & 0xFFFFu) << 16 | 0xFFFFu;
}

void CEntityWorkChop::DropChopOrders(uint16_t row)
{
    // The order is listed under the "Log" key, not under -1: every chop order of the row goes,
    // whatever key it was made with.
    if (auto* order = GetKeptNodeHandle<CEntityOrderChop>().As<CEntityOrderChop>())
        order->DestroyTasksOf(*this, row);
}

bool CEntityWorkChop::Update(uint16_t row)
{
    if (!IsInstanceLive(row))
        return false;
    if (!IsActive(row))
    {
        DropChopOrders(row);
        return false;
    }
    if (auto* order = GetKeptNodeHandle<CEntityOrderChop>().As<CEntityOrderChop>())
        order->GetOrCreateFor(*this, row, GetLogKey());
    return true;
}

void CEntityWorkChop::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CWorkLocal::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    OnInstanceRecordsEvent(*this, code, payload, m_Pairs, CChopWorkPair{},
                           u"the saved choppers' records are damaged; they start afresh");
}

bool CEntityWorkChop::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        SetPair(id, CChopWorkPair{});
        break;
    case kInstanceMessageDestroyed:
        DropChopOrders(id);
        break;
    case kInstanceMessageLoaded:
        ClearProductionTasks(*this, id, &GetTaskEntities(), GetLogKey());
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* panel = MessageNode(second))
            if (CNode* group = panel->FindChild(CName(u"Group")).As<CNode>())
                if (CNode* work = group->FindChild(CName(u"Work")).As<CNode>())
                    if (CNode* chop = work->FindChild(CName(u"Chop")).As<CNode>())
                        chop->SetState(kStateEnabled);
        break;
    default:
        break;
    }
    return EndOnDisband(id, code, argument, second);
}
