#pragma once
// `Entity:Behavior:Herd`: an animal keeps near its herd's leader. A young animal follows its
// mother (else its father); others follow the tallest reachable animal of their species nearby
// (of their own owner group, for livestock). An animal that finds none leads ("Leader"). The
// link to the leader is the animal entity's herd link array. Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <cstdint>

class CEntityTrait;

/// The trait of an animal that leads its herd.
inline constexpr const char16_t* kLeaderTraitName = u"Leader";

class CEntityBehaviorHerd final : public CBehavior
{
public:
    explicit CEntityBehaviorHerd(const char16_t* name);

    /// TODO and SEARCH find the leader, ENABLE waits until it is far enough, ENABLED follows it.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Herding stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// The SEARCH step for an animal row: clears or makes its herd link; the leader's handle, -1
    /// when the row leads itself.
    uint32_t SearchLeader(CEntity& animal, uint16_t row);

private:
    CEntityTrait* LeaderTrait();

    CHandle m_LeaderTrait;
};

/// Runs the herd behaviour for the animal row (request key 0): NotPossible when no instance can
/// be had, else the run's status.
BehaviorStatus StartHerdBehavior(CEntity& animal, uint16_t row);
