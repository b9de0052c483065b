#pragma once
// The chop service that trees and other choppable things offer: one chopper per instance, none
// for the young of a growing thing, none for the weak. Main thread only.
#include "game/sim/service/Components.h"

/// The age value below which a growing thing is too young to be chopped.
inline constexpr float kChopMinimumAge = 0.01f;
/// How much the requester's Fitness adds to the chop score.
inline constexpr float kChopFitnessWeight = 1.5f;

/// "Chop" (kind 64): trees; "ChopAuto" lets chopping start without the player's mark.
class CComponentChop : public CComponentServiceSwitch
{
public:
    CComponentChop() : CComponentServiceSwitch(u"Chop", kComponentKindServiceChop, u"ChopAuto") {}

    /// Usable unless the owner has an Age component and the instance's age value (without its
    /// scale) is below 0.01.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// 0 for a requester carrying "Baby" or "Pregnant"; else the service's score plus 1.5 times
    /// the requester's effective Fitness (1 without one).
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// Free while nobody occupies the instance.
    bool HasFreePlace(uint16_t id) override;
    /// One chopper per instance.
    uint8_t GetPlaceCapacity(uint16_t) override { return 1; }
    uint32_t GetOccupantCapacity(uint16_t) override { return 1; }
};
