#pragma once
// The route job: one path search for a walker, run on a worker in the finder slot the route
// reserved. The job keeps copies of the goal and of the walker's position as they were when it
// was made, and fills a path list of its own; the route takes the path on the main thread once
// the job has finished. It posts no event: the route polls the job's state every step.
#include "engine/core/Job.h"
#include "game/sim/location/PathFinder.h"

#include <cstdint>
#include <vector>

class CNavigation;

class CRouteJob : public CJob
{
public:
    /// budget: expansions per FindPath call before the navigation's factor (the route gives its
    /// speed class + 1).
    CRouteJob(CNavigation& navigation, uint8_t slot, const CPathPoint& goal, const CPathPoint& start, uint32_t budget);

    /// Repeats FindPath while its budget runs out and nobody cancels; true only when a path was
    /// found and the job was not cancelled.
    bool Run() override;

    /// Hands the path over (reverse walking order) and leaves the job's own list empty. Main
    /// thread, after the job finished.
    void TakePath(std::vector<CPathPoint>& out);

    uint8_t GetSlot() const { return m_Slot; }
    const CPathPoint& GetGoal() const { return m_Goal; }
    const CPathPoint& GetStart() const { return m_Start; }
    uint32_t GetBudget() const { return m_Budget; }
    /// FindPath's last answer (kPathNone before the first call).
    uint32_t GetLastResult() const { return m_LastResult; }

private:
    CNavigation* m_Navigation;
    std::vector<CPathPoint> m_Path;
    CPathPoint m_Goal;
    CPathPoint m_Start;
    uint32_t m_Budget;
    uint32_t m_LastResult = kPathNone;
    uint8_t m_Slot;
};
