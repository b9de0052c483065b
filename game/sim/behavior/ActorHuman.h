#pragma once
// The actor of the living people: whether a person is fit and of an age to work (and the leave
// thoughts of those who are not), what an idle person does, and how a person's work group follows
// the task it works on. Main thread only.
#include "game/sim/behavior/Actor.h"

#include <cstdint>

/// The idle wander's radius in cells.
inline constexpr float kIdleWanderRadius = 10.0f;
/// The request key of the idle prayer.
inline constexpr uint64_t kIdlePrayRequestKey = 500;

/// What CheckLabor found for a row: the numbers the labour decision rests on.
struct CLaborCheck
{
    /// The faction instance's handle; -1 when the row has none (nothing else is then decided).
    uint32_t faction = 0xFFFFFFFFu;
    /// 0.4 + 0.6 x "LaborAge".
    float m = 0.0f;
    /// The age's distance from the middle of the working years, in age scales.
    float g = 0.0f;
    bool inWindow = false;
    bool fit = false;
};

/// `Component:Actor` of `Entity:Human:Alive` (kind 55).
class CComponentActorHuman final : public CComponentActor
{
public:
    /// Fit and of working age: offers the row its faction's tasks while it is working time; else
    /// lets go of a work group that is not out on the region map. Rewrites "LeaveSick" and
    /// "LeaveAge".
    void CheckLabor(uint16_t row) override;
    /// Drop the load, rest, dance, drop the tool, pray, seek a rest place, speak, meet, wander:
    /// the first that runs. False when one runs (true: stand).
    bool ChooseIdle(uint16_t row) override;
    /// UpdateWorkGroup.
    void AfterCommit(uint16_t row) override { UpdateWorkGroup(row); }

    /// The work group follows the task the row now works on.
    void UpdateWorkGroup(uint16_t row);
    /// The labour decision of a row without acting on it.
    CLaborCheck EvaluateLabor(uint16_t row);

    /// The step of ChooseIdle that ran last (1 drop load ... 9 wander), 0 when none did.
    uint32_t GetLastIdleStep() const { return m_LastIdleStep; }
    /// The steps the last ChooseIdle tried, bit n for step n.
    uint32_t GetIdleStepsTried() const { return m_IdleTried; }

private:
    /// The idle wander within kIdleWanderRadius.
    BehaviorStatus StartIdleWander(CEntity& owner, uint16_t row);

    uint32_t m_LastIdleStep = 0;
    uint32_t m_IdleTried = 0;
};
