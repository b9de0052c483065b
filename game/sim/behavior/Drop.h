#pragma once
// Putting goods down: `Entity:Behavior:DropLoad` (the actor's storage, kind 49) and
// `Entity:Behavior:DropTool` (its tool stock, kind 54). A drop goes to the place the caller names
// (an "Unload" place, a storage area's pile that already holds the goods, a group member), or to
// the best "Unload" place found, or else to a pile of the goods found or made near the nearest
// dwelling or service building (or near the actor; inside a container, among its contents). It
// walks there, plays "Drop" and moves what the target takes, going on elsewhere with the rest.
// When nothing at all takes the goods they are lost, with a log line. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>

class CEntity;
class CNode;

/// `Entity:Behavior:DropLoad`.
class CEntityBehaviorDropLoad final : public CBehaviorDrop
{
public:
    explicit CEntityBehaviorDropLoad(const char16_t* name) : CBehaviorDrop(name, 256) {}
    uint32_t GetCarriedKind() const override { return kComponentKindStorage; }
};

/// `Entity:Behavior:DropTool`.
class CEntityBehaviorDropTool final : public CBehaviorDrop
{
public:
    explicit CEntityBehaviorDropTool(const char16_t* name) : CBehaviorDrop(name, 256) {}
    uint32_t GetCarriedKind() const override { return kComponentKindTool; }
};

/// Drops what the drop's carried stock holds, to the target (-1: wherever it fits). 0 while
/// running, 2 done or nothing carried (an amount of 0 forgets the resource without an instance),
/// 4 when a named target cannot be had; without an instance it stands instead.
uint32_t StartDropBehavior(CBehavior& drop, CEntity& actor, uint16_t row, uint32_t target);
/// The same for callers that hold the drop as a node: 3 when it is no drop.
uint32_t StartDropBehavior(CNode* drop, CEntity& actor, uint16_t row, uint32_t target);
/// Puts down what the actor row carries, wherever it fits, through the game's drop of the class
/// (a load's, a tool's): StartDropBehavior's answer; 2 (done) at once in a game without one.
template <class TDrop>
uint32_t DropAnywhere(CEntity& actor, uint16_t row)
{
    auto* drop = FindBehaviorEntity<TDrop>();
    return drop != nullptr ? StartDropBehavior(*drop, actor, row, kNoInstanceHandle) : uint32_t(kBehaviorStatusDone);
}

/// Whether the actor row's stock of the drop's carried kind holds a resource.
bool IsCarryingFor(CNode* drop, CEntity& actor, uint16_t row);

/// The drop search's filter and score (FindBestServiceInstance; requester: the drop behaviour
/// handle): an "Unload" place whose entity-wide resource, when it names one, is the carried one;
/// scored by the default service score while its owner's storage accepts the carried goods.
bool DropFilter(CEntity& candidate, uint32_t requester);
float DropScore(CEntity& candidate, uint16_t instance, uint32_t requester);
