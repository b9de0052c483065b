#include "game/sim/service/ServiceChop.h"

#include "game/sim/creature/Age.h"
#include "game/sim/faction/Trait.h"

namespace
{
/// The traits that keep a requester from chopping, looked up once by name.
CHandle g_ChopBabyTrait;
CHandle g_ChopPregnantTrait;

CEntityTrait* ChopHeldTrait(CHandle& held, const char16_t* name)
{
    if (auto* trait = held.As<CEntityTrait>())
        return trait;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    held = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}
} // namespace

bool CComponentChop::IsUsable(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !owner->IsInstanceLive(id))
        return false;
    // A seedling is no wood yet: the age level is the part of the life span lived.
    if (auto* age = FindComponentAs<CComponentAge>(owner, kComponentKindAge))
        return !(age->GetAgeLevel(id) < kChopMinimumAge);
    return true;
}

float CComponentChop::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    CEntityTrait* baby = ChopHeldTrait(g_ChopBabyTrait, u"Baby");
    CEntityTrait* pregnant = ChopHeldTrait(g_ChopPregnantTrait, u"Pregnant");
    if ((baby != nullptr && HasTrait(&requester, requesterRow, baby)) ||
        (pregnant != nullptr && HasTrait(&requester, requesterRow, pregnant)))
        return 0.0f;
    auto* fitness = FindComponentAs<CComponentAttribute>(&requester, kComponentKindFitness);
    const float strength = fitness != nullptr ? fitness->GetEffectiveValue(requesterRow) : 1.0f;
    return CComponentService::GetScore(id, requester, requesterRow) + kChopFitnessWeight * strength;
}

bool CComponentChop::HasFreePlace(uint16_t id)
{
    return GetOccupants(id) == 0;
}
