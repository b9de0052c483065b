#pragma once
// The gather service that plants, skeletons and heaps offer: what their storage holds, taken by
// hand.
#include "game/sim/service/Components.h"

#include <cstdint>

/// "Gather" (kind 57): "GatherOnProduction" (default true) false limits gathering to outside the
/// owner's production season.
class CComponentGather : public CComponentServiceSwitch
{
public:
    CComponentGather();

    /// False while the owner's storage holds nothing for the instance; with "GatherOnProduction"
    /// false and a Production component, only outside the season.
    bool IsUsable(uint16_t id) override;
    /// (the service score + 1.25) x 1 when the requester carries nothing, 1.5 when it carries
    /// the source's resource, 0.5 when it carries another.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// 3 x the instance's effective location radius, truncated to a byte; at least 1.
    uint8_t GetPlaceCapacity(uint16_t id) override;
    /// The instance's occupants are fewer than its capacity.
    bool HasFreePlace(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
};
