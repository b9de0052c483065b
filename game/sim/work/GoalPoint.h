#pragma once
// Goals that head for a point of the map (a migration's target, a wanderer's next stop): per
// instance the point, saved with the goal's record. Main thread only.
#include "engine/core/MathUtil.h"
#include "game/sim/work/Task.h"

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

/// The point's angle that leaves the arriving actor free to face any way.
inline constexpr float kGoalPointAnyAngle = FLT_MAX;

/// A goal with a target point per instance: x, y, height and angle (kGoalPointAnyAngle for
/// any). Saved after the goal's record as u32 n and the n points compressed.
class CGoalPoint : public CGoal
{
public:
    explicit CGoalPoint(const char16_t* name, uint32_t defaultCountLimit = kDefaultCountLimit);
    ~CGoalPoint() override;

    /// The goal's events, then 1 sizes the points to "CountLimit" (zero), 3 empties them, 6
    /// writes and 4 reads them.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The goal's text, then the point as "(x,y,height)" with one decimal each.
    void GetDebugText(uint16_t id, std::u16string& text) override;

    /// The instance's point; all zero for an id outside the points.
    F32X4 GetTargetPoint(uint16_t id) const;
    /// Sets it; false, with nothing changed, for an id beyond "CountLimit" or a position that is
    /// not finite (the angle may be kGoalPointAnyAngle).
    bool SetTargetPoint(uint16_t id, const F32X4& point);
    const std::vector<F32X4>& GetTargetPoints() const { return m_Points; }

private:
    std::vector<F32X4> m_Points;
};
