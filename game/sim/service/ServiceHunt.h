#pragma once
// The hunt service of animals that may be hunted: its score decides which animals hunters
// prefer (males over females, the old over the young, never a pregnant one if another will do).
// Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

class CEntity;

/// The search radius of the hunt service: hunters look further than the service base's 750 is
/// scaled for, but not across the whole map.
inline constexpr float kHuntSearchRadius = 500.0f;
/// Below this effective Fitness a person does not hunt.
inline constexpr float kHuntMinimumFitness = 0.75f;

/// What the prey score weighs of the animal: 2 for a male, 0.5 for a female, 0.025 for a pregnant
/// one; a young animal a quarter of that, an old one half as much again.
float GetPreyFactor(bool female, bool pregnant, float age, F32X3 ageStages, bool hasAge);

/// "Hunt" (kind 72) of huntable animals.
class CComponentServiceHunt : public CComponentService
{
public:
    CComponentServiceHunt() : CComponentService(u"Hunt", kComponentKindServiceHunt) {}

    /// The prey score: 0 for a hunter not yet adult, pregnant, a baby or with an effective Fitness
    /// below 0.75; else (1 - T) x the prey factor x (service score + Skill x Fitness), T the time
    /// of day (0 at midnight), Skill and Fitness the hunter's effective values (1 without).
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// 500.
    float GetSearchRadius(uint16_t) override { return kHuntSearchRadius; }
    /// The instance's occupants below its place capacity.
    bool HasFreePlace(uint16_t id) override { return GetOccupants(id) < GetPlaceCapacity(id); }
};

/// The range (near R, far S) of the hunting weapon the hunter holds (its Hunt component, kind 91).
/// False when it holds none, or when the weapon's range is empty (S <= R, the default (0, 0)
/// among them): such a weapon counts as none, and that is logged once per tool type.
bool GetHeldHuntRange(CEntity& hunter, uint16_t row, float& nearRange, float& farRange);
