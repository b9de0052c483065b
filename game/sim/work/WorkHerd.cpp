/*
 * Runs the herders' minute: a group that may work gets milking, stripping and slaughtering jobs
 * handed out, while one that may not has production jobs cleared. Update looks the task nodes up
 * for the handing out, whereas the clearing takes the cached pair behind GetTaskTypes. Beside this
 * one Size pair is kept per instance: the panel writes it through SetSize, and the events size,
 * save and read the whole list. Handing out jobs or passing on an event can end the entity, so its
 * handle is tested before more is touched.
 */
#include "game/sim/work/WorkHerd.h"

#include "engine/core/Log.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/work/Distribute.h"
#include "game/sim/work/InstanceRecords.h"
#include "game/sim/world/Map.h"

#include <cmath>

namespace
{
/// The Size of a new herd.
constexpr F32X2 kHerdNewSize = {0.0f, 1.0f};

/// The live task of a kind as a one-entry list (empty without one).
template <class TTask>
std::vector<CTask*> HerdTaskList()
{
    if (auto* task = FindTaskTypeNode<TTask>().template As<TTask>())
        return {task};
    return {};
}

} // namespace

const std::vector<CHandle>& CEntityWorkHerd::GetTaskTypes()
{
    // One dead handle has the whole pair looked up again. A node that isn't there leaves a dead
    // handle behind, so the next call searches once more.
    const bool whole = m_TaskTypes.size() == 2 && m_TaskTypes[0].IsAlive() && m_TaskTypes[1].IsAlive();
    if (!whole)
        m_TaskTypes = {FindTaskTypeNode<CEntityTaskSlaughter>(), FindTaskTypeNode<CEntityTaskMilk>()};
    return m_TaskTypes;
}

const std::vector<CTask*>& CEntityWorkHerd::GetTaskEntities()
{
    // The list is a member refilled on each call, so a reference kept from an earlier call shows
    // the newest result.
    m_TaskEntities.clear();
    for (const CHandle& type : GetTaskTypes())
        if (auto* task = type.As<CTask>())
            m_TaskEntities.push_back(task);
    return m_TaskEntities;
}

bool CEntityWorkHerd::Update(uint16_t row)
{
    if (!IsInstanceLive(row))
        return false;
    const CHandle keep(GetHandle());
    // The requirement check also keeps the group's "RequirementLack" in line.
    bool working = IsActive(row);
    // An idle group skips the requirement check, so its "RequirementLack" stays as the last check
    // left it.
    if (working)
        working = GetRequirement().UpdateRequirementLack(FindPlayerFaction(), this, row, kNoInstanceHandle);
    if (working)
        working = HasLocalDaylight(kHerdDaylightThreshold);
    if (!working)
    {
        // Stripping is not among GetTaskEntities, so only slaughtering and milking are handed over
        // for clearing.
        ClearProductionTasks(*this, row, &GetTaskEntities(), kNoInstanceHandle);
        return false;
    }
    // Milking first, then the carcasses, then the slaughter: the members' order of care.
    for (const std::vector<CTask*>& types :
         {HerdTaskList<CEntityTaskMilk>(), HerdTaskList<CEntityTaskStrip>(), HerdTaskList<CEntityTaskSlaughter>()})
    {
        static const std::vector<uint32_t> kNoTargets;
        if (!types.empty())
            DistributeTasks(*this, row, types, true, kNoTargets);
        if (!keep.IsAlive() || !IsInstanceLive(row))
            return false;
    }
    return true;
}

void CEntityWorkHerd::SetSize(uint16_t id, F32X2 size)
{
    if (id < m_Sizes.size() && std::isfinite(size.x) && std::isfinite(size.y))
        m_Sizes[id] = size;
}

void CEntityWorkHerd::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const CHandle keep(GetHandle());
    CWorkLocal::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    OnInstanceRecordsEvent(*this, code, payload, m_Sizes, F32X2{0.0f, 0.0f},
                           u"the saved herd sizes are damaged; every herd starts afresh", [](F32X2& size) {
                               // One bad half replaces the whole pair: a saved (NaN, 0.5) becomes
                               // (0, 1).
                               if (!std::isfinite(size.x) || !std::isfinite(size.y))
                                   size = kHerdNewSize;
                           });
}

bool CEntityWorkHerd::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageCreated:
        SetSize(id, kHerdNewSize);
        break;
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        if (CNode* herd = FindPanelPath(MessageNode(second), {u"Group", u"Work", u"Herd"}))
            herd->SetState(kStateEnabled);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second); control != nullptr && control->GetNameText() == u"Size")
        {
            CNode* parent = control->GetParent();
            if (parent != nullptr && parent->GetNameText() == u"Herd")
                if (auto* value = dynamic_cast<CPropertyF32X2*>(GetPanelNodeValue(control)))
                    SetSize(id, value->Get());
        }
        break;
    default:
        break;
    }
    // Comes last because it may destroy the instance; the cases above break rather than return so
    // that they reach it.
    return EndOnDisband(id, code, argument, second);
}
