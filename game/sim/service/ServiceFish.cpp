#include "game/sim/service/ServiceFish.h"

#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/service/Storage.h"

#include <algorithm>

namespace
{
/// The storage that holds the fish of a spot instance: that of its owner instance (the group a
/// location entity's instance stands for, else the instance itself), with the owner's row.
CComponentStock* FishOwnerStock(CEntity& entity, uint16_t id, uint16_t& ownerRow)
{
    ownerRow = kNoInstanceId;
    if (!entity.IsInstanceLive(id))
        return nullptr;
    const uint32_t handle = entity.GetOwnerHandle(id);
    CEntity* owner = ResolveInstanceEntity(handle);
    if (owner == nullptr || !IsInstanceHandle(handle) || !owner->IsInstanceLive(HandleInstanceId(handle)))
        return nullptr;
    ownerRow = HandleInstanceId(handle);
    return FindStorage(owner);
}
} // namespace

bool CComponentFish::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    uint16_t row = kNoInstanceId;
    CComponentStock* stock = owner != nullptr ? FishOwnerStock(*owner, id, row) : nullptr;
    return stock != nullptr && stock->GetAmount(row) >= kFishMinimumStock;
}

float CComponentFish::GetFillShare(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    uint16_t row = kNoInstanceId;
    CComponentStock* stock = owner != nullptr ? FishOwnerStock(*owner, id, row) : nullptr;
    if (stock == nullptr)
        return 0.0f;
    const float amount = stock->GetAmount(row);
    if (!(amount > 0.0f))
        return 0.0f;
    // The capacity of the spot as a whole for the fish it stores; a storage without one (or a
    // stock that is no storage) counts as full while it holds anything.
    float capacity = 0.0f;
    if (auto* storage = dynamic_cast<CComponentStorage*>(stock))
        capacity = storage->GetCapacityFor(kNoInstanceId, storage->GetStoredResource(row));
    if (!(capacity > 0.0f))
        return 1.0f;
    return std::min(amount / capacity, 1.0f);
}

float CComponentFish::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    auto* skill = FindComponentAs<CComponentAttribute>(&requester, kComponentKindSkill);
    const float s = skill != nullptr ? skill->GetEffectiveValue(requesterRow) : 1.0f;
    const float f = GetFillShare(id);
    return CComponentService::GetScore(id, requester, requesterRow) * s * f * (2.0f - f);
}
