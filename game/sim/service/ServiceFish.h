#pragma once
// The fish service of fishing spots: a spot serves one fisher at a time while its storage holds
// at least one fish, and a fuller spot and a more skilled fisher score higher. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// A spot holding less than this many fish cannot be fished.
inline constexpr float kFishMinimumStock = 1.0f;

/// "Fish" (kind 70) of fishing spots, whose storage holds the fish.
class CComponentFish : public CComponentService
{
public:
    CComponentFish() : CComponentService(u"Fish", kComponentKindServiceFish) {}

    /// The spot's storage holds at least one fish for the instance.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// The service score x the requester's Skill (1 without one) x f(2 - f), f being how full
    /// the spot is: its amount over its capacity for the stored fish, at most 1.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// Free while nobody fishes there.
    bool HasFreePlace(uint16_t id) override { return GetOccupants(id) == 0; }
    /// One fisher per spot.
    uint8_t GetPlaceCapacity(uint16_t) override { return 1; }
    uint32_t GetOccupantCapacity(uint16_t) override { return 1; }

    /// How full the spot instance is, 0 to 1 (0 without a storage).
    float GetFillShare(uint16_t id);
};
