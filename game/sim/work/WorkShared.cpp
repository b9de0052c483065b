// What the work kinds share with the rest of the game: the constructions' reachability cycle
// (Work.h).
#include "game/entity/GameMessages.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/work/Work.h"

#include <algorithm>
#include <cmath>

namespace
{
/// The slot of `State:Game:Play`, whose "Time" child gives the simulation's speed factor.
constexpr int32_t kConstructionPlaySlot = 15;
} // namespace

CEntityConstruction::CEntityConstruction(const char16_t* name) : CEntity(name) {}

CEntityConstruction::~CEntityConstruction() = default;

float CEntityConstruction::AccessCycleLength(float speed)
{
    // NaN counts as the slowest speed, not as a cycle of no length.
    const float half = std::isnan(speed) ? 0.0f : speed * 0.5f;
    return std::round(std::min(std::max(half, 1.0f), 65535.0f) * 10.0f);
}

void CEntityConstruction::RestartAccessCycle()
{
    RestartAccessCycle(GetTimeSpeed(GetGameStateSlot(kConstructionPlaySlot).As<CNode>()));
}

void CEntityConstruction::RestartAccessCycle(float speed)
{
    const float length = AccessCycleLength(speed);
    if (m_StepsDone < m_CycleLength)
    {
        // A change of speed stretches the running cycle: the share already done stays done.
        const float done = std::min(length, std::round(m_StepsDone / m_CycleLength * length));
        m_CycleLength = length;
        m_CycleInverse = 1.0f / length;
        m_StepsDone = done;
        if (m_StepsDone < m_CycleLength)
            return;
    }
    if (m_CycleLength != 0.0f)
        VisitAccessUpTo(m_SnapshotSize);
    m_Snapshot.clear();
    m_SnapshotSize = 0;
    m_StepsDone = 0.0f;
    m_NextIndex = 0;
    m_CycleLength = length;
    m_CycleInverse = 1.0f / length;
    const std::vector<uint16_t>& live = GetUsedIds();
    m_Snapshot.assign(live.begin(), live.end());
    m_SnapshotSize = static_cast<uint16_t>(std::min<size_t>(m_Snapshot.size(), kMaxCountLimit));
}

void CEntityConstruction::StepAccessCycle()
{
    StepAccessCycle(GetTimeSpeed(GetGameStateSlot(kConstructionPlaySlot).As<CNode>()));
}

void CEntityConstruction::StepAccessCycle(float speed)
{
    if (m_CycleLength > 0.0f)
    {
        const float due = std::round(m_StepsDone * static_cast<float>(m_SnapshotSize) * m_CycleInverse);
        VisitAccessUpTo(static_cast<uint32_t>(std::min(due, static_cast<float>(m_SnapshotSize))));
        m_StepsDone += 1.0f;
    }
    RestartAccessCycle(speed);
}

void CEntityConstruction::VisitAccessUpTo(uint32_t end)
{
    const CHandle keep(GetHandle());
    while (m_NextIndex < end && m_NextIndex < m_Snapshot.size())
    {
        const uint16_t id = m_Snapshot[m_NextIndex++];
        // A construction torn down since the snapshot is not checked.
        if (!IsInstanceLive(id))
            continue;
        UpdateInaccessible(id);
        if (!keep.IsAlive())
            return;
    }
}

void CEntityConstruction::UpdateInaccessible(uint16_t)
{
    ++m_Checks;
}
