#pragma once
// The herders' work group: once per game minute, while it works, the player's people meet its
// requirements and there is daylight, it keeps milking, stripping and slaughtering jobs on its
// own members (the livestock); otherwise it drops the milking and slaughtering jobs. Per instance
// the herd's Size from the panel, kept and saved for the player. Main thread only.
// Work.h first: its tail pulls in the kinds that build on the order base.
#include "game/sim/work/Work.h"

#include "engine/core/MathUtil.h"
#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

/// The daylight at or below which the herders drop their milking and slaughtering jobs.
inline constexpr float kHerdDaylightThreshold = 0.1f;

/// `Entity:Work:Herd`.
class CEntityWorkHerd : public CWorkLocal
{
public:
    using CWorkLocal::CWorkLocal;

    /// The task types the group offers: the `Entity:Task:Slaughter` node, then the
    /// `Entity:Task:Milk` node, found at the first use (again while one of them is missing).
    const std::vector<CHandle>& GetTaskTypes();
    /// The same nodes as tasks, those of them that live.
    const std::vector<CTask*>& GetTaskEntities() override;
    /// The minute's work: milk, strip and slaughter jobs distributed over the members, in that
    /// order (true); or, when idle, short of requirements or in the dark, the milking and
    /// slaughtering jobs dropped (false).
    bool Update(uint16_t row) override;

    /// The group's events, then the sizes: 1 sizes them to "CountLimit" as (0, 0), 3 empties
    /// them, 6 writes and 4 reads them (u32 count, compressed pairs of f32).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' resets the Size to (0, 1); 56 and 58 enable the panel's "Group/Work/Herd"; 59 on a
    /// "Size" control under "Herd" takes its value; then the group's handling, where an accepted
    /// disband request destroys the instance at once (false).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The instance's Size; (0, 0) for an id outside the rows.
    F32X2 GetSize(uint16_t id) const { return id < m_Sizes.size() ? m_Sizes[id] : F32X2{0.0f, 0.0f}; }
    /// Ignored for an id outside the rows or a value that is not finite.
    void SetSize(uint16_t id, F32X2 size);

private:
    std::vector<CHandle> m_TaskTypes;
    std::vector<CTask*> m_TaskEntities;
    std::vector<F32X2> m_Sizes;
};
