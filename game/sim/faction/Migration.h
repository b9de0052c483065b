#pragma once
// The migration of a people over the region map: `Entity:Goal:Migrate` breaks camp, walks to its
// target point and pitches camp there. The player's people move when the player orders it, and
// their move ends the local map and makes a new one where they settle ("Game:Local:Destroy",
// "Game:Migration:Arrive", "Game:Local:Create", in that order); a computer people moves at
// random, more often the more it fears, and keeps its goal for as long as it lives.
// Main thread only.
#include "game/sim/behavior/Actor.h"
#include "game/sim/location/Cells.h"
#include "game/sim/work/GoalPoint.h"

#include <cstdint>

/// The behaviour stacks of a people: they run its migration's walks and camps, and a people with
/// nothing to do does nothing (no idle stand).
class CComponentActorPeople final : public CComponentActor
{
public:
    bool ChooseIdle(uint16_t) override { return false; }
};

/// The goal's step states.
enum EMigrateState : uint8_t
{
    kMigrateDeciding = 0,
    kMigrateChoosing = 1,
    kMigrateTravelling = 2,
    kMigratePitching = 4,
    kMigrateBreaking = 6,
    kMigrateSettled = 7,
};

/// The tries a computer people makes for a destination, and the square it picks them in (the
/// half side, and the largest offset of a draw).
inline constexpr uint32_t kMigrateDestinationTries = 26;
inline constexpr float kMigrateDestinationHalf = 100.0f;
inline constexpr float kMigrateDestinationSpan = 200.0f;
inline constexpr float kMigrateDestinationScale = 200.9999f;
/// The play state's time speeds the player's move switches to.
inline constexpr uint32_t kMigrateTravelSpeed = 4; // "UltraFast"
inline constexpr uint32_t kMigrateDepartSpeed = 3; // "Ultra"

/// The events of the player's move and the text of a failed one.
inline constexpr const char16_t* kEventLocalDestroy = u"Game:Local:Destroy";
inline constexpr const char16_t* kEventMigrationArrive = u"Game:Migration:Arrive";
inline constexpr const char16_t* kEventLocalCreate = u"Game:Local:Create";
inline constexpr const char16_t* kMigrationFailTip = u"/Tarvion/Localization/InGameTip/WarningMigrationFail";

/// A computer people's chance to break camp per think: (fear + 0.1) over the game minutes of a
/// year at the speed setting (51840 - 17280 x speed).
float MigrateChance(float fear, uint32_t speed);

/// Whether a camp could stand at (x, y) and the instance can get to that cell.
bool IsRegionPointReachable(CEntity& entity, uint16_t id, float x, float y);
/// IsRegionPointReachable, and a path found on the navigation of the instance's location from
/// where it stands to (x, y).
bool CanReachRegionPoint(CEntity& entity, uint16_t id, float x, float y);

/// `Entity:Goal:Migrate`.
class CEntityGoalMigrate final : public CGoalPoint
{
public:
    explicit CEntityGoalMigrate(const char16_t* name);

    /// 1 for an actor that is a people (entity kind 21), else 0.
    float ScoreWorker(uint16_t id, CEntity& actor, uint16_t row) override;
    /// The move's step (see the file's comment and the state names).
    uint8_t Step(uint16_t id, CEntity& actor, uint16_t row) override;

    /// Replaces the people instance's migration by a new one to the point: its first listed
    /// migration goal is destroyed, a new one made and given the point. The new goal's id, or
    /// 0xFFFF when none could be made.
    static uint16_t StartForInstance(CEntity& faction, uint16_t factionId, const F32X4& point);

private:
    uint8_t StepPlayer(uint16_t id, CEntity& actor, uint16_t row);
    uint8_t StepComputer(uint16_t id, CEntity& actor, uint16_t row);
};
