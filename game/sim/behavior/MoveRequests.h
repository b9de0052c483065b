#pragma once
// The movement requests: what goals, tasks and behaviours call to have an actor walk somewhere,
// follow someone, wander or keep moving about. Each request checks whether the movement makes
// sense, finds or creates the behaviour instance on the actor's stack under the request's key,
// hands the behaviour the request's parameters and runs it at once. Also the reachability test
// that work, services and animals ask before they ask for a walk. Main thread only.
#include "game/sim/behavior/Behavior.h"
#include "game/sim/location/Cells.h"

#include <cstdint>

class CComponentLocation;
struct CMoveAroundRequest;

/// The key of a Goto toward an instance: the handle, zero-extended.
inline uint64_t GotoEntityRequestKey(uint32_t target)
{
    return target;
}
/// The key of a Goto toward a position: (x + y + height + angle) x 1000 as a 64-bit value, the
/// angle counted as 0 when it is FLT_MAX (no heading). Negative sums keep their two's complement
/// form, sums beyond either end saturate, NaN gives 0.
uint64_t GotoPositionRequestKey(const PlacementRecord& goal);

/// Where a Goto toward the target instance leads: the container holding the target, else the
/// target itself; -1 when the actor is inside it already (nothing to walk).
uint32_t GotoEntityDestination(CEntity& actor, uint16_t row, uint32_t target);

/// Whether a Goto request chooses the goal again for a Goto in the step state: a new one always;
/// one waiting at its held goal cell on the local map with the chance 1 - retryChance (one draw
/// of the game's random table); never otherwise.
bool ShouldGotoChooseAgain(uint8_t state, bool regionMap, float retryChance);

/// Walks the actor to a cell around the target instance (into its container's reach when it is
/// inside one). approachMode 0 to 3: nearest or random ring cell, facing the target or not.
/// keepGoing keeps an old goal when no new one can be chosen; retryChance is the chance that a
/// Goto waiting at a blocked goal keeps waiting rather than choosing again.
BehaviorStatus StartGotoEntity(CBehavior& gotoEntity, CEntity& actor, uint16_t row, uint32_t target,
                               uint32_t speedClass, uint32_t approachMode, float distance, bool keepGoing,
                               float retryChance);
/// Walks the actor up to the target (approach mode 2, keeping an old goal, a blocked wait kept
/// nine times in ten) through the game's Goto; Done at once in a game without one, so that the
/// work is done where the actor stands.
BehaviorStatus WalkUpTo(CEntity& actor, uint16_t row, uint32_t target);
/// Walks the actor to the goal record (angle FLT_MAX: no heading at the end).
BehaviorStatus StartGotoPosition(CBehavior& gotoEntity, CEntity& actor, uint16_t row, const PlacementRecord& goal,
                                 uint32_t speedClass, bool keepGoing);
/// Keeps the actor between near and far distance of the target.
BehaviorStatus StartFollowBehavior(CBehavior& follow, CEntity& actor, uint16_t row, uint32_t target,
                                   uint32_t speedClass, uint32_t mode, float nearDistance, float farDistance);
/// Lets the actor wander within the radius.
BehaviorStatus StartWanderBehavior(CBehavior& wander, CEntity& actor, uint16_t row, float radius);
/// Keeps the actor moving about between the inner and the outer distance of where it stands
/// (of its container's edge when it is inside one).
BehaviorStatus StartMoveAroundBehavior(CBehavior& moveAround, CEntity& actor, uint16_t row, float outerDistance,
                                       uint32_t speedClass, uint8_t alwaysMove, float innerDistance, uint8_t faceBack,
                                       uint8_t cellTest);

/// What a MoveAround request hands its behaviour: from inside a container the distances count
/// from its wall (its radius is added to both).
CMoveAroundRequest MakeMoveAroundRequest(CComponentLocation& location, uint16_t row, float outerDistance,
                                         uint32_t speedClass, uint8_t alwaysMove, float innerDistance, uint8_t faceBack,
                                         uint8_t cellTest);

/// Whether the actor row (0xFFFF: any walker) of the location's entity could walk to the target
/// instance for a service of component kind k (0: any). Starts nothing.
bool CanReach(CComponentLocation& location, uint16_t row, uint32_t target, uint32_t kind);
