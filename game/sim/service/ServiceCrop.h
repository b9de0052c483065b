#pragma once
// The crop service that plants, bushes and grass offer: one cropper at a time, nobody on a
// sapling, and on a farm nobody on the farm's own crop nor on what it turns into before its
// season is through. Main thread only.
#include "game/sim/service/Components.h"

#include <cstdint>

/// What a requester scores for a plant whose stage yields what it carries already, and for others.
inline constexpr float kCropScoreSameResource = 1.875f;
inline constexpr float kCropScoreOtherResource = 1.25f;

/// The crop service (kind 63) of plants, bushes and grass.
class CComponentCrop : public CComponentService
{
public:
    CComponentCrop() : CComponentService(u"Crop", kComponentKindServiceCrop) {}

    /// Not a sapling whose age value is exactly 0; off farms always; on a farm cell never the
    /// farm's crop type, its successor type only once the farm's season progress reached 1.
    bool IsUsable(uint16_t id) override;
    bool HasBaseUsability() const override { return false; }
    /// 1.875 when the requester's storage holds the resource the instance's current constitution
    /// stage yields, else 1.25.
    float GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow) override;
    /// Free while nobody occupies the instance.
    bool HasFreePlace(uint16_t id) override;
    /// One cropper per instance.
    uint8_t GetPlaceCapacity(uint16_t) override { return 1; }
    uint32_t GetOccupantCapacity(uint16_t) override { return 1; }
};

/// The area instance that claims the cell an instance stands on (its position truncated); -1
/// when none does, the instance is not placed or there is no local map.
uint32_t FindInstanceCellArea(CEntity& entity, uint16_t id);
