#include "game/sim/service/ServiceSpeak.h"

#include "game/entity/EntityTypeTable.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/InstanceUtil.h"

float GetMeetingPlaceScore(CComponentService& service, uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    auto* charisma = FindComponentAs<CComponentAttribute>(&requester, kComponentKindCharisma);
    const float c = charisma != nullptr ? charisma->GetEffectiveValue(requesterRow) : 0.0f;
    float company = 1.0f;
    if (CEntity* owner = service.GetOwnerEntity(); owner != nullptr && owner->IsInstanceLive(id))
    {
        const uint32_t handle = owner->GetOwnerHandle(id);
        CEntity* holder = ResolveLiveInstanceEntity(handle);
        auto* vacant = holder != nullptr ? FindComponentAs<CComponentVacant>(holder, kComponentKindVacant) : nullptr;
        // The newcomer counts as company too: an empty place would otherwise score nothing and
        // nobody could ever be the first to come.
        if (vacant != nullptr)
            company = float(vacant->GetCount(HandleInstanceId(handle))) + 1.0f;
    }
    return c * company * service.GetEffectiveScale();
}
