#pragma once
// The bury task: a dead body of the faction waits for someone to carry it to a tomb. The more the
// body has decayed, the more urgent the job; while no tomb can take a body and nobody holds the
// job, it shows "TombLack". Main thread only.
#include "game/sim/work/Work.h"

#include <cstdint>

/// The score of a bury job: kBuryScoreBase - kBuryScoreDecay x d^5, d the body's constitution.
inline constexpr float kBuryScoreBase = 20000.0f;
inline constexpr float kBuryScoreDecay = 2500.0f;
/// The value of a job's "TombLack" entry.
inline constexpr float kTombLackValue = 0.01f;

/// `Entity:Task:Bury`: a job on a body (its target), listed for the player's people.
class CEntityTaskBury : public CTaskTarget
{
public:
    explicit CEntityTaskBury(const char16_t* name) : CTaskTarget(name, 64) {}

    /// The target job's events, then 1 and 5 look the traits up again and 7 keeps the
    /// "TombLack" of one job up to date (the one at the frame count mod the live count).
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// Adults on the map only, nothing for a body with "Problem"; 20000 - 2500 d^5 for a body of
    /// constitution d, times the target job's score unless the worker carries a body already.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Starts the bury behaviour of the worker on the body; 3 for a worker off the map.
    uint8_t Step(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// Only a dead human (kind 19 with a Dead component) is buried.
    bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target) override;

    /// Gives the job "TombLack" (0.01, key -1) while nobody holds it and no tomb is available;
    /// otherwise takes every "TombLack" entry away.
    void UpdateTombLack(uint16_t id);
    /// Whether some religious construction offers a usable container place.
    static bool IsTombAvailable();

private:
    CEntityTrait* TombLackTrait();
    CEntityTrait* ProblemTrait();

    CHandle m_TombLack;
    CHandle m_Problem;
    bool m_TombLackLookedUp = false;
    bool m_ProblemLookedUp = false;
};
