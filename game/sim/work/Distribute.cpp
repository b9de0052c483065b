// Task distribution: keeping the own task sets of orders and work groups stocked with jobs for
// the nearest candidates, the lack flags, and one task type spread over an owner and its group.
#include "game/sim/work/Work.h"

#include "game/sim/work/Distribute.h"

#include <algorithm>

uint32_t GetDistributionTarget(uint32_t booked)
{
    return std::max(booked * 2u, 2u);
}

uint32_t GetDistributionRankLimit(uint32_t target)
{
    return target * 20u + 1u;
}

void DistributeTasks(CEntity&, uint16_t, const std::vector<CTask*>&, bool, const std::vector<uint32_t>&) {}

void ClearProductionTasks(CEntity&, uint16_t, const std::vector<CTask*>*, uint32_t) {}

void CTask::AddToGroup(CEntity&, uint16_t) {}

void CTask::RemoveFromGroup(CEntity&, uint16_t) {}

bool CTask::HasTaskInGroup(CEntity&, uint16_t)
{
    return false;
}
