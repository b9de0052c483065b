#pragma once
// Constructions: the buildings, simple constructions and gates that stand on the local map.
#include "game/sim/work/Work.h"

/// `Entity:Construction:Structure` and `Entity:Construction:Gate`: built things. Whether each
/// construction can still be reached is checked once per cycle of steps, spread evenly over the
/// cycle; the cycle's length follows the game's speed, so that faster play checks as often in
/// game time.
class CEntityConstruction : public CEntity
{
public:
    explicit CEntityConstruction(const char16_t* name);
    ~CEntityConstruction() override;

    // ---- Reachability cycle -------------------------------------------------------------------
    /// The cycle's length in steps for a speed factor s: round(max(0.5 s, 1) x 10).
    static float AccessCycleLength(float speed);
    /// Fits the running cycle to the play state's speed; when it has run out, checks what is left
    /// of it and starts a new one over the live instances.
    void RestartAccessCycle();
    /// The same for a given speed factor.
    void RestartAccessCycle(float speed);
    /// One step: checks the snapshot's entries due by now (round(d x n / L) of them), counts the
    /// step, then RestartAccessCycle.
    void StepAccessCycle();
    void StepAccessCycle(float speed);
    /// One instance's reachability check; the building location's once it exists.
    virtual void UpdateInaccessible(uint16_t id);

    float GetAccessCycleLength() const { return m_CycleLength; }
    float GetAccessCycleInverse() const { return m_CycleInverse; }
    float GetAccessStepsDone() const { return m_StepsDone; }
    uint16_t GetAccessNextIndex() const { return m_NextIndex; }
    uint16_t GetAccessSnapshotSize() const { return m_SnapshotSize; }
    const std::vector<uint16_t>& GetAccessSnapshot() const { return m_Snapshot; }
    /// How many checks have run (tests).
    uint32_t GetAccessChecks() const { return m_Checks; }

private:
    /// Checks the snapshot's entries up to (not including) index end.
    void VisitAccessUpTo(uint32_t end);

    float m_CycleLength = 0.0f;
    float m_CycleInverse = 0.0f;
    float m_StepsDone = 0.0f;
    uint16_t m_NextIndex = 0;
    uint16_t m_SnapshotSize = 0;
    std::vector<uint16_t> m_Snapshot;
    uint32_t m_Checks = 0;
};

/// `Entity:Construction:Building`.
class CEntityConstructionBuilding : public CEntityConstruction
{
public:
    using CEntityConstruction::CEntityConstruction;
};
