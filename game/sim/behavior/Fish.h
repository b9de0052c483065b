#pragma once
// Fishing: `Entity:Behavior:Fish` puts down goods the worker cannot fish into, fetches a fishing
// tool when one is to be had, walks to the spot and searches the water again and again; a search
// may land one fish, which leaves the spot's storage and goes into the worker's load. A full load
// is carried away and the worker comes back. Main thread only.
#include "game/sim/behavior/Behavior.h"

#include <cstdint>

class CEntityTrait;
class CEntityResource;

/// The stamina one search costs, and the level below which the fisher rests.
inline constexpr float kFishSearchEffort = 1.0f / 180.0f;
inline constexpr float kFishRestLevel = 0.1f;
/// The chance per search that the fisher walks up to the spot again.
inline constexpr float kFishRewalkChance = 0.05f;
/// What one catch takes from the spot and what it puts into the load.
inline constexpr float kFishCatchTaken = 1.0f;
inline constexpr float kFishCatchLanded = 1.001f;

/// The chance that one search lands a fish, at the game's Speed setting, for a fisher of the
/// Skill, holding a fishing tool of the value (0 without one), with the Fishing knowledge k.
double GetFishCatchChance(uint32_t speed, float skill, float tool, float knowledge);

/// The Fishing knowledge and the fish resource at their listed paths, found once and kept (again
/// while missing); null when the data has none.
CEntityTrait* FindFishingKnowledge();
CEntityResource* FindFishResource();

/// `Entity:Behavior:Fish`: occupies the spot's Fish service (kind 70). No data of its own.
class CEntityBehaviorFish final : public CBehaviorService
{
public:
    explicit CEntityBehaviorFish(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindServiceFish; }
    /// The held spot, a single instance.
    uint32_t GetTarget(uint16_t id, uint32_t& single) override;
    /// The step machine: drop the load, fetch a tool, walk, search and land, rest. Never Done:
    /// NotPossible once the spot is gone or holds less than one fish, Failed for a state outside
    /// the machine.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// Gives the spot up; stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

private:
    /// Plays the animation once on the actor toward the spot: true while it plays.
    bool Animate(CEntity& actor, uint16_t actorRow, const char16_t* name, uint32_t spot);
    /// One search after its animation; moves the state on (or keeps it for the next search).
    void Search(uint16_t id, CEntity& actor, uint16_t actorRow);
};
