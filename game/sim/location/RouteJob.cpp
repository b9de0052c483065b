#include "game/sim/location/RouteJob.h"

#include "game/sim/location/Navigation.h"
#include "game/sim/location/NavigationSnapshot.h"
#include "platform/Thread.h"

CRouteJob::CRouteJob(CNavigation& navigation, uint8_t slot, const CPathPoint& goal, const CPathPoint& start,
                     uint32_t budget)
    : CJob(navigation.GetHandle(), ThreadPriorityBelowNormal, false), m_Navigation(&navigation), m_Goal(goal),
      m_Start(start), m_Budget(budget), m_Slot(slot)
{
    // The search reads heights from a snapshot, which only the main thread can take.
    RefreshNavigationSnapshot(&navigation, navigation.GetMap(), false);
}

bool CRouteJob::Run()
{
    if (!GetOwner().IsAlive())
        return false;
    // A budget of 0 would answer "budget spent" for ever.
    const uint32_t budget = m_Budget == 0 ? 1 : m_Budget;
    uint32_t result = kPathNone;
    do
    {
        result = m_Navigation->FindPath(m_Slot, m_Path, m_Goal, m_Start, budget);
    } while (result == kPathBudgetSpent && GetState() != JobCancelRequested);
    m_LastResult = result;
    return result == kPathFound && GetState() != JobCancelRequested;
}

void CRouteJob::TakePath(std::vector<CPathPoint>& out)
{
    out.swap(m_Path);
    m_Path.clear();
}
