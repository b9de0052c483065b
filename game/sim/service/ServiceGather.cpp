#include "game/sim/service/ServiceGather.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Production.h"
#include "game/sim/service/Storage.h"

#include <cmath>

namespace
{
/// The storage that holds what an instance offers: that of its owner instance (the group a
/// location entity's instance stands for, else the instance itself), with the owner's row.
CComponentStock* GatherOwnerStock(CEntity& entity, uint16_t id, uint16_t& ownerRow)
{
    const uint32_t handle = entity.GetOwnerHandle(id);
    CEntity* owner = ResolveInstanceEntity(handle);
    ownerRow = owner != nullptr ? HandleInstanceId(handle) : kNoInstanceId;
    return owner != nullptr ? FindStorage(owner) : nullptr;
}
} // namespace

CComponentGather::CComponentGather() : CComponentServiceSwitch(u"Gather", kComponentKindServiceGather, u"GatherOnProduction")
{
}

bool CComponentGather::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    uint16_t row = kNoInstanceId;
    CComponentStock* stock = GatherOwnerStock(*owner, id, row);
    if (stock == nullptr || !(stock->GetAmount(row) > 0.0f))
        return false;
    // A source may be kept for its season's yield: then it is picked only outside the season.
    if (!IsSwitchedOn())
        if (auto* production = FindComponentAs<CComponentProduction>(owner, kComponentKindProduction))
            return !production->IsInSeason();
    return true;
}

float CComponentGather::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    float factor = 1.0f;
    CComponentStock* carried = FindStorage(&requester);
    CEntityResource* held = carried != nullptr ? carried->GetStoredResource(requesterRow) : nullptr;
    if (held != nullptr)
    {
        CEntity* owner = GetOwnerEntity();
        uint16_t row = kNoInstanceId;
        CComponentStock* stock = owner != nullptr ? GatherOwnerStock(*owner, id, row) : nullptr;
        CEntityResource* offered = stock != nullptr ? stock->GetStoredResource(row) : nullptr;
        // Topping up a load of the same goods beats starting over with other goods in hand.
        factor = held == offered ? 1.5f : 0.5f;
    }
    return (CComponentServiceSwitch::GetScore(id, requester, requesterRow) + 1.25f) * factor;
}

uint8_t CComponentGather::GetPlaceCapacity(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = owner != nullptr ? CComponentLocation::Of(owner) : nullptr;
    const float places = location != nullptr ? 3.0f * location->GetRadius(id) : 0.0f;
    // Not a number, negative or tiny sources still take one gatherer; huge ones saturate.
    if (!(places >= 1.0f))
        return 1;
    if (!(places < 255.0f))
        return 255;
    return static_cast<uint8_t>(places);
}

bool CComponentGather::HasFreePlace(uint16_t id)
{
    return GetOccupants(id) < GetPlaceCapacity(id);
}
