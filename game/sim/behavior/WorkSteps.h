#pragma once
// The steps a worker's behaviour chains before and between its strokes (put the load or the tool
// down, fetch a tool, rest, tire), taken the same way wherever they stand: the sub-behaviour's
// answer first, then whether the caller's own instance outlived it. A step gives back the status
// the caller's update stops with, or nothing when the caller goes on to its next step. `alive`
// is the caller's check that its instance still lives, asked after the sub-behaviour ran.
// Main thread only.
#include "game/entity/EntityBase.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/Tool.h"

#include <algorithm>
#include <cstdint>
#include <optional>

/// The status an update stops with; empty when it goes on.
using StepStop = std::optional<BehaviorStatus>;

/// Whether a sub-behaviour's answer is `wanted`: its low byte (the rest carries the request's detail).
inline bool IsStepStatus(uint32_t answer, BehaviorStatus wanted)
{
    return (answer & 0xFFu) == static_cast<uint32_t>(wanted);
}

/// A sub-behaviour's answer taken the usual way: Failed when the caller's instance went meanwhile,
/// Running while the sub-behaviour runs, and, when `needDone`, NotPossible for any answer but Done.
template <class Alive>
StepStop TakeStepAnswer(uint32_t answer, const Alive& alive, bool needDone = true)
{
    if (!alive())
        return kBehaviorStatusFailed;
    if (IsStepStatus(answer, kBehaviorStatusRunning))
        return kBehaviorStatusRunning;
    if (needDone && !IsStepStatus(answer, kBehaviorStatusDone))
        return kBehaviorStatusNotPossible;
    return std::nullopt;
}

/// Puts the carried load down wherever it fits; NotPossible without the game's load drop or when
/// the drop cannot be done.
template <class Alive>
StepStop DropLoadStep(CEntity& actor, uint16_t row, const Alive& alive)
{
    auto* drop = FindBehaviorEntity<CEntityBehaviorDropLoad>();
    if (drop == nullptr)
        return kBehaviorStatusNotPossible;
    return TakeStepAnswer(StartDropBehavior(*drop, actor, row, kNoInstanceHandle), alive);
}

/// Fetches a tool of the kind; NotPossible without the game's tool pick or when none can be had.
template <class Alive>
StepStop FetchToolStep(CEntity& actor, uint16_t row, uint32_t toolKind, const Alive& alive)
{
    auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
    if (pick == nullptr)
        return kBehaviorStatusNotPossible;
    return TakeStepAnswer(StartFetchToolBehavior(*pick, actor, row, toolKind), alive);
}

/// Fetches a tool of the kind for work the hands can do without one: `fetched` tells whether one
/// is in hand once the caller goes on (none when the game has no tool pick).
template <class Alive>
StepStop FetchToolIfAnyStep(CEntity& actor, uint16_t row, uint32_t toolKind, const Alive& alive, bool& fetched)
{
    auto* pick = FindBehaviorEntity<CEntityBehaviorPickTool>();
    const uint32_t picked =
        pick != nullptr ? StartFetchToolBehavior(*pick, actor, row, toolKind) : uint32_t(kBehaviorStatusNotPossible);
    fetched = IsStepStatus(picked, kBehaviorStatusDone);
    return TakeStepAnswer(picked, alive, false);
}

/// Puts the held tool down (at once in a game without a tool drop); whatever the drop came to,
/// the caller goes on once it no longer runs.
template <class Alive>
StepStop DropToolStep(CEntity& actor, uint16_t row, const Alive& alive)
{
    return TakeStepAnswer(DropAnywhere<CEntityBehaviorDropTool>(actor, row), alive, false);
}

/// Rests in place until the stamina is back at `level`.
template <class Alive>
StepStop RestStep(CEntity& actor, uint16_t row, float level, const Alive& alive)
{
    return TakeStepAnswer(RestInPlace(actor, row, level), alive, false);
}

/// Spends a stroke's effort from the actor's stamina (none spent without one): whether what is
/// left fell below `restLevel`, so that a rest comes before the stroke.
inline bool SpendStrokeStamina(CEntity& actor, uint16_t row, float effort, float restLevel)
{
    auto* stamina = FindComponentAs<CComponentStamina>(&actor, kComponentKindStamina);
    return stamina != nullptr && stamina->Consume(row, effort) < restLevel;
}

/// What one stroke at a constitution's stage came to (TakeStageIntoLoad).
enum class EStageTake
{
    Lost,     ///< an empty load that takes nothing of the stage could never carry it away
    LoadFull, ///< the load has no room: it goes before the next stroke
    Taken,    ///< the stroke took its share into the load
    UsedUp,   ///< and the stage is used up (below the level, or nothing was left)
};

/// Takes `amount` of the constitution row's stage (at most what is left of it, and what the
/// load has room for) into the load row, whose goods the stage's resource then is.
inline EStageTake TakeStageIntoLoad(CComponentConstitution& constitution, uint16_t row, CComponentStock& load,
                                    uint16_t loadRow, CEntityResource* resource, float amount, float usedUpLevel)
{
    const float remaining = constitution.GetRemainingAmount(row);
    amount = std::min(amount, remaining);
    // Only what the load takes leaves the stage: the rest waits for the next trip.
    const float room = std::max(load.GetRoomFor(loadRow, resource), 0.0f);
    if (!(room > 0.0f))
        return load.GetAmount(loadRow) > 0.0f ? EStageTake::LoadFull : EStageTake::Lost;
    amount = std::min(amount, room);
    const float taken = amount > 0.0f ? constitution.AddProgress(row, -amount) : 0.0f;
    if (taken < 0.0f)
        load.AddResource(loadRow, -taken, 0.0f);
    return constitution.GetLevel(row) < usedUpLevel || !(remaining > 0.0f) ? EStageTake::UsedUp : EStageTake::Taken;
}

/// A stroke's take as the stroke's answer: false when it is lost; otherwise the load's drop or
/// the work's end comes next when due.
inline bool TakeStroke(CBehavior& behavior, uint16_t id, EStageTake take)
{
    if (take == EStageTake::Lost)
        return false;
    if (take == EStageTake::LoadFull)
        behavior.SetStepState(id, kBehaviorStepDropLoad);
    else if (take == EStageTake::UsedUp)
        behavior.SetStepState(id, kBehaviorStepDone);
    return true;
}

/// One stroke at the stage the target's constitution stands at, into the worker's load:
/// (Speed + 1) x factor x (tool + 1) x base / the stage resource's "Weight", divided again by the
/// constitution's scale when it has one (tool: the held tool's value for toolKind). The load
/// then holds the stage's resource. False when the stroke cannot be taken (no constitution,
/// stage resource or load: what is cut would be lost) or is lost; else the drop or the end is set
/// when due, as TakeStroke does.
inline bool StrokeAtStage(CBehavior& behavior, uint16_t id, CEntity& actor, uint16_t actorRow, CEntity& target,
                          uint16_t targetRow, uint32_t toolKind, float base, float factor, float usedUpLevel)
{
    auto* constitution = FindComponentAs<CComponentConstitution>(&target, kComponentKindConstitution);
    CEntityResource* resource = constitution != nullptr ? constitution->GetStageResource(targetRow) : nullptr;
    CComponentStock* load = FindStorage(&actor);
    if (constitution == nullptr || resource == nullptr || load == nullptr)
        return false;
    load->SetStoredResource(actorRow, resource);
    const float tool = GetHeldToolValue(actor, actorRow, toolKind);
    float stroke = (tool + 1.0f) * base / resource->GetWeight();
    if (const float scale = constitution->GetScale(); scale != 0.0f)
        stroke /= scale;
    const float speed = static_cast<float>(GetGameSpeedSetting());
    return TakeStroke(behavior, id,
                      TakeStageIntoLoad(*constitution, targetRow, *load, actorRow, resource,
                                        (speed + 1.0f) * factor * stroke, usedUpLevel));
}
