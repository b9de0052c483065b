#pragma once
// Picking goods up: `Entity:Behavior:PickLoad` (into the actor's storage, kind 49) and
// `Entity:Behavior:PickTool` (into its tool stock, kind 54). A fetch reserves its source (a "Load"
// place) when it starts, walks there, plays "Pick" and moves goods over until the wanted amount is
// carried, seeking further sources of the same resource while it falls short. The starts are the
// interface every activity uses; the search callbacks are shared with the nutrition behaviour's
// food search. The argument slots are filled by each start right before it runs its instance.
// Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cfloat>
#include <cstdint>
#include <functional>

class CEntity;
class CEntityResource;
class CComponentStock;

/// The amount that asks for as much as fits from one source.
inline constexpr float kPickAllAmount = FLT_MAX;
/// The amount StartLoadBehavior reads as "what the target holds beyond one carrier's load": the
/// smallest normal float, which no caller passes as a real amount.
inline constexpr float kLoadExcessAmount = 1.1754944e-38f;

/// `Entity:Behavior:PickLoad`.
class CEntityBehaviorPickLoad final : public CBehaviorPick
{
public:
    explicit CEntityBehaviorPickLoad(const char16_t* name) : CBehaviorPick(name, 256) {}
    uint32_t GetCarriedKind() const override { return kComponentKindStorage; }
};

/// `Entity:Behavior:PickTool`.
class CEntityBehaviorPickTool final : public CBehaviorPick
{
public:
    explicit CEntityBehaviorPickTool(const char16_t* name) : CBehaviorPick(name, 256) {}
    uint32_t GetCarriedKind() const override { return kComponentKindTool; }
};

// ---- Shared argument slots --------------------------------------------------------------------------
// The drop and the pick read these at each update; the starts fill them right before running.

/// The drop target the caller asked for; -1 none.
uint32_t GetDropTargetSlot();
void SetDropTargetSlot(uint32_t target);
/// The resource a fetch looks for; null any.
CEntityResource* GetFetchResourceSlot();
void SetFetchResourceSlot(CEntityResource* resource);
/// The component kind a tool or food search looks for (a tool kind, or 83 food).
uint32_t GetFetchComponentKindSlot();
void SetFetchComponentKindSlot(uint32_t kind);

// ---- Starts -------------------------------------------------------------------------------------------
// Each answers 0 while running (call again at the next update), 2 done or nothing to do, 3 failed,
// 4 refused; 0xFF03 (low byte 3) when no behaviour instance can be had. Test the low byte.

/// Fetches up to `wanted` units of the resource (null: any) into the pick's carried stock, from
/// the best source found now. Flag 1: done at once when the actor already carries the resource.
uint32_t StartFetchBehavior(CBehavior& pick, CEntity& actor, uint16_t row, CEntityResource* resource, float wanted,
                            uint8_t flag);
/// Fetches a tool with a component of the tool kind; kind 0 puts the held tool away. Done at
/// once when a held tool already has the kind.
uint32_t StartFetchToolBehavior(CBehavior& pick, CEntity& actor, uint16_t row, uint32_t toolKind);
/// Loads `amount` units from the target (its "Load" place, or the first member of a group target
/// that has one); kLoadExcessAmount takes what the target's storage holds beyond its unit
/// capacity, and is done at once when that is nothing.
uint32_t StartLoadBehavior(CBehavior& pick, CEntity& actor, uint16_t row, uint32_t target, float amount);
/// The nutrition behaviour's fetch: a source whose resource has a component of `componentKind`
/// with a value above 0 (food score), reserved when fresh; the wanted amount is `portion` of the
/// resource found. Key: the component kind. 3 when there is no source.
uint32_t StartFetchFoodBehavior(CBehavior& pick, CEntity& actor, uint16_t row, uint32_t componentKind,
                                const std::function<float(CEntityResource&)>& portion);

// ---- Search callbacks (FindBestServiceInstance filter and score) --------------------------------------
// `requester` is the behaviour handle (type id << 16 | instance).

/// The entity has a "Load" place, and unless it is a location or its storage names no resource
/// for the whole entity, that resource is the fetch resource slot's.
bool FetchFilter(CEntity& candidate, uint32_t requester);
/// The default service score while the candidate holds the fetch resource; else 0.
float FetchScore(CEntity& candidate, uint16_t instance, uint32_t requester);
/// As FetchFilter, the entity-wide resource having a component of the component kind slot's.
bool ToolFilter(CEntity& candidate, uint32_t requester);
/// The default service score times the held resource's component value of the slot's kind.
float ToolScore(CEntity& candidate, uint16_t instance, uint32_t requester);
/// The default service score times (v + 1), v the held resource's component value of the slot's
/// kind, while v is above 0; else 0.
float FoodScore(CEntity& candidate, uint16_t instance, uint32_t requester);

/// The actor's stock of the kind (49 storage, 54 tool); null when it has none.
CComponentStock* FindCarriedStock(CEntity& actor, uint32_t kind);
/// The storage that holds a place's goods: the storage of the place's owner instance
/// (CEntity::GetOwnerHandle), whose id comes back in ownerId; null when there is none.
CComponentStock* FindOwnerStorage(uint32_t place, uint16_t& ownerId);
/// Whether a held place still takes the carry instance: live, usable, and its "Load" or "Unload"
/// rule still admits the instance's actor (its room is not asked again: the instance holds it).
bool IsCarryPlaceAccepting(CBehaviorService& behavior, uint16_t id, uint32_t place);
/// GetTarget of the carry behaviours: the place's stored resource as a whole-entity handle (-1
/// none) and its amount rounded up.
uint32_t GetCarryPlaceTarget(uint32_t place, uint32_t& amount);

/// The name the older callers give the load pick-up.
using CEntityBehaviorPick = CEntityBehaviorPickLoad;
