#include "game/sim/service/StorageMilk.h"

#include "engine/core/Node.h"
#include "game/entity/Definition.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/PoolTotals.h"

#include <vector>

namespace
{
/// The sex value of males: they give no milk and their store is left alone.
constexpr uint32_t kMilkMaleSex = 1;

/// What the daily milk reads of the owner, looked up once for all its instances.
struct CMilkOwnerParts
{
    CInstanceSexValue* sex = nullptr;
    CAgeQuery* age = nullptr;
    F32X3 stages{0.0f, 0.0f, 0.0f};
    /// The milk, when the store names it for every instance alike.
    CEntityResource* resource = nullptr;
};

CMilkOwnerParts LookUpMilkParts(CComponentMilk& milk, CEntity* owner)
{
    CMilkOwnerParts parts;
    if (owner == nullptr)
        return parts;
    parts.sex = dynamic_cast<CInstanceSexValue*>(owner->GetComponentOfKind(kComponentKindSex));
    parts.age = dynamic_cast<CAgeQuery*>(owner->GetComponentOfKind(kComponentKindAge));
    if (parts.age != nullptr)
        parts.stages = parts.age->GetAgeStageThresholds();
    if (milk.IsResourceFixed())
        parts.resource = milk.GetStoredResource(kNoInstanceId);
    return parts;
}

bool IsMilkingAge(const CMilkOwnerParts& parts, uint16_t id)
{
    if (parts.age == nullptr)
        return true;
    const float a = parts.age->GetAgeOf(id);
    // Written as the negation so that an age that is no number gives no milk.
    return !(a < parts.stages.x || a < parts.stages.y || a >= parts.stages.z || a != a);
}

/// One instance's daily milk with the owner's parts looked up; whether its store changed.
bool TopUpMilk(CComponentMilk& milk, const CMilkOwnerParts& parts, uint16_t id)
{
    if (parts.sex != nullptr && parts.sex->GetSexValue(id) == kMilkMaleSex)
        return false;
    const float amount = milk.GetAmount(id);
    if (!IsMilkingAge(parts, id))
    {
        if (!(amount > 0.0f))
            return false;
        milk.DecreaseAmount(id, amount);
        return true;
    }
    const float capacity =
        parts.resource != nullptr ? milk.GetCapacityFor(id, parts.resource) : milk.GetUnitCapacity(id);
    const float room = capacity - amount;
    if (!(room > 0.0f))
        return false;
    milk.AddResource(id, room, 0.0f);
    return true;
}
} // namespace

void CComponentMilk::SetOwner(CNode* node)
{
    CComponentStorageFixed::SetOwner(node);
    if (node != nullptr)
        StorageResourceProperty().SetLinkText(kMilkResourcePath);
}

void CComponentMilk::OnEvent(uint32_t code, void* payload)
{
    CComponentStorageFixed::OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    if (code != kGameMessageDay || owner == nullptr)
        return;
    const CHandle keep(owner->GetHandle());
    const CMilkOwnerParts parts = LookUpMilkParts(*this, owner);
    // A copy: a store that changes tells its panels, whose handlers may end instances or more.
    const std::vector<uint16_t> ids = owner->GetUsedIds();
    for (const uint16_t id : ids)
        if (owner->IsInstanceLive(id) && TopUpMilk(*this, parts, id) &&
            (!keep.IsAlive() || GetOwnerEntity() != owner))
            return;
}

void CComponentMilk::UpdateDailyMilk(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return;
    TopUpMilk(*this, LookUpMilkParts(*this, owner), id);
}

bool CComponentMilk::IsOfMilkingAge(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    const CMilkOwnerParts parts = LookUpMilkParts(*this, owner);
    if (parts.sex != nullptr && parts.sex->GetSexValue(id) == kMilkMaleSex)
        return false;
    return IsMilkingAge(parts, id);
}

bool CComponentMilk::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageFillUi || code == kInstanceMessageFillPanel)
    {
        const bool usable = IsUsable(id);
        if (CNode* storage = FindPoolChild(MessageNode(second), u"Storage"))
            storage->SetState(usable ? kStateEnabled : kStateDisabled);
        // The storage's own fill would show the section again: an animal without milk shows none,
        // as a service that cannot serve fills nothing.
        if (!usable)
            return true;
    }
    return CComponentStorageFixed::OnInstanceMessage(id, code, argument, second);
}

bool CComponentMilk::IsUsable(uint16_t id)
{
    if (!(GetAmount(id) > 0.0f))
        return false;
    return CComponentStorageFixed::IsUsable(id);
}

float CComponentMilk::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    return CComponentService::GetScore(id, requester, requesterRow) + kMilkScoreBonus;
}
