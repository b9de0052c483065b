#pragma once
// Breaking and pitching camp: the two behaviours a migrating people (or a travelling group) runs
// on the region map. Breaking camp packs the player's people and goods into the people, leaves
// the camp and ends it, then plays "Depart"; pitching camp plays "Arrive", makes a camp where the
// group stands and takes the group into it. Both are asked for with request key 0; their step
// state is the one byte of the behaviour base. Main thread only.
#include "game/sim/behavior/BehaviorTypes.h"

#include <cstdint>
#include <string_view>

class CEntityResource;

/// The added part of the one-shot animations' request keys: NameHash(name) + this.
inline constexpr uint32_t kGroupAnimationKeyBase = 811827037u;
/// The least amount of a stock worth packing.
inline constexpr float kPackMinimumAmount = 0.01f;

/// The request key of a group's one-shot animation: NameHash(name) + 811827037, both unsigned
/// 32-bit and summed without wrapping (as the request keys are).
uint64_t GroupAnimationKey(std::u16string_view name);

/// Moves the amount of a stock instance into piles of the resource's pile entity held by the
/// people's instance; what no pile can take stays in the stock (one log line). Answers the
/// units moved.
float PackStockIntoPiles(CEntity& stockEntity, uint16_t stockRow, CEntity& faction, uint16_t factionRow);
/// The player's goods packed for a move: every food, craft and trade stock of a pile or a
/// construction that stands on the local map (and claims no walkers' cells).
void PackFactionStocks(CEntity& faction, uint16_t factionRow);
/// Makes a camp where the group stands and takes the group into it; false (nothing made) where
/// no camp can stand or none can be had. Pitching camp ends with this; a new game's tribe is
/// founded with it.
bool PitchCampWhereStanding(CEntity& group, uint16_t row);

/// `Entity:Behavior:Group:Uncamp`.
class CEntityBehaviorGroupUncamp final : public CBehavior
{
public:
    explicit CEntityBehaviorGroupUncamp(const char16_t* name);

    /// 0: Done without a camp, else break camp (5); 4 goes to 5; 5 packs the player's people
    /// and goods, leaves and ends the camp (6); 6 plays "Depart" (7 and Done when it ends);
    /// 7 Done; any other state Failed.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
};

/// `Entity:Behavior:Group:Camp`.
class CEntityBehaviorGroupCamp final : public CBehavior
{
public:
    explicit CEntityBehaviorGroupCamp(const char16_t* name);

    /// NotPossible where no camp can stand; 0 plays "Arrive" (then 5); 5 makes the camp where
    /// the group stands and takes it in (7, Done); 7 Done; any other state Failed.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    bool Cancel(uint16_t, CEntity*, uint16_t) override { return true; }
};
