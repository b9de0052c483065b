#pragma once
// Goals that take a person away or keep one busy: `Entity:Will:Leave`, the goal of an unhappy
// person who leaves the player's tribe (out of the work group and the faction, the player told,
// partner and parents angered, the load dropped, then off the map's edge), and
// `Entity:Goal:Mockup`, a goal without purpose that now and then walks its actor to a random
// point of its map and plays "Arrive" there. Main thread only.
#include "game/entity/Entity.h"
#include "game/sim/work/GoalPoint.h"
#include "game/sim/work/Task.h"

#include <cstdint>

/// `Entity:Will:Leave`'s step states.
inline constexpr uint8_t kLeaveStateStart = 0;
inline constexpr uint8_t kLeaveStateDrop = 9;
inline constexpr uint8_t kLeaveStateDepartNext = 4;
inline constexpr uint8_t kLeaveStateDepart = 5;

class CEntityWillLeave : public CGoal
{
public:
    explicit CEntityWillLeave(const char16_t* name) : CGoal(name, 256) {}

    /// Leaving outranks work: the needs' weight.
    float GetBaseWeight() override { return kGoalBaseWeight; }
    /// Every person who wants to leave pursues it.
    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 1.0f; }
    /// 0: out of the work group, and out of the player's faction with "FactionLeave" posted and
    /// "AngryLeave" given to the partner and parents in the faction; 9: drops the load; 5: walks
    /// off the map. Running (0), over (2), not now (3) or over for good (4).
    uint8_t Step(uint16_t id, CEntity& actor, uint16_t actorRow) override;

    /// The person's goal to leave (made when it has none); when none can be had (the entity is
    /// full) the person is removed at once with its entity's successor. The goal id or 0xFFFF.
    uint16_t GiveOrRemove(CEntity& human, uint16_t row);

private:
    /// The first step's part on the player's faction.
    void LeaveFaction(CEntity& actor, uint16_t actorRow);
    uint8_t StepDrop(uint16_t id, CEntity& actor, uint16_t actorRow);
    uint8_t StepDepart(CEntity& actor, uint16_t actorRow);

    CHandle m_AngryLeave;
};

/// The default "CountLimit" of `Entity:Goal:Mockup`.
inline constexpr uint32_t kGoalMockupCountLimit = 2;

/// `Entity:Goal:Mockup`'s step states.
inline constexpr uint8_t kMockupStateIdle = 0;
inline constexpr uint8_t kMockupStateLeave = 14;
inline constexpr uint8_t kMockupStateWalk = 2;
inline constexpr uint8_t kMockupStateArrived = 5;

/// The walks a single step of the mock-up goal may start again after refusals before it stands.
inline constexpr uint32_t kMockupStepRounds = 16;

/// The target point of each instance is the goal point's, saved with the goal.
class CEntityGoalMockup : public CGoalPoint
{
public:
    explicit CEntityGoalMockup(const char16_t* name) : CGoalPoint(name, kGoalMockupCountLimit) {}

    float ScoreWorker(uint16_t, CEntity&, uint16_t) override { return 1.0f; }

    /// Idle: stands nine steps in ten, else draws a point of the actor's map; leaves its
    /// container; walks there; plays "Arrive" until a 1 % draw sends it back to idle.
    uint8_t Step(uint16_t id, CEntity& actor, uint16_t actorRow) override;
};
