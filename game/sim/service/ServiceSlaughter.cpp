#include "game/sim/service/ServiceSlaughter.h"

#include "game/entity/GameMessages.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/world/Global.h"
#include "game/sim/work/TaskMilk.h"

#include <cmath>

namespace
{
/// The effective value of an attribute of the instance; 1 without the component.
float SlaughterAttribute(CEntity& entity, uint16_t row, uint32_t kind)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

/// Whether the instance's age lies below the Young or the Adult threshold.
bool IsBelowAdult(CEntity& entity, uint16_t row)
{
    auto* age = dynamic_cast<CAgeQuery*>(entity.GetComponentOfKind(kComponentKindAge));
    if (age == nullptr)
        return false;
    const F32X3 stages = age->GetAgeStageThresholds();
    const float years = age->GetAgeOf(row);
    return years < stages.x || years < stages.y;
}

CEntityTaskSlaughter* KeptSlaughterTask()
{
    return GetKeptNodeHandle<CEntityTaskSlaughter>().As<CEntityTaskSlaughter>();
}
} // namespace

float CComponentSlaughter::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    static CHandle pregnant;
    if (CEntityTrait* trait = FindHeldTrait(pregnant, u"Pregnant");
        trait != nullptr && HasTrait(&requester, requesterRow, trait))
        return 0.0f;
    if (IsBelowAdult(requester, requesterRow))
        return 0.0f;
    const float fitness = SlaughterAttribute(requester, requesterRow, kComponentKindFitness);
    // Written as the negation so that a fitness that is no number scores nothing either.
    if (!(fitness >= kSlaughterMinimumFitness))
        return 0.0f;
    const float skill = SlaughterAttribute(requester, requesterRow, kComponentKindSkill);
    CEntity* owner = GetOwnerEntity();
    const float animal = owner != nullptr ? SlaughterAttribute(*owner, id, kComponentKindFitness) : 1.0f;
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    const float t = calendar.dayFraction;
    // An animal's fitness is not below 0; a damaged one must not divide by zero or go negative.
    const float share = animal + 1.0f > 0.0f ? 2.0f / (animal + 1.0f) : 2.0f;
    return CComponentService::GetScore(id, requester, requesterRow) + (1.0f - t) * share * fitness * skill;
}

bool CComponentSlaughter::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    if (code == kInstanceMessageDisband || code == kInstanceMessageDisbandWithdrawn)
    {
        CEntity* owner = GetOwnerEntity();
        CEntityTaskSlaughter* task = KeptSlaughterTask();
        if (owner != nullptr && task != nullptr && owner->IsInstanceLive(id))
        {
            const CHandle keep(owner->GetHandle());
            const uint32_t handle = owner->GetInstanceHandle(id);
            if (code == kInstanceMessageDisband)
                CTask::GetOrCreateFor(*task, *owner, id, handle);
            else
                task->CancelFor(*owner, id, handle);
            if (!keep.IsAlive() || GetOwnerEntity() != owner)
                return true;
        }
    }
    return CComponentService::OnInstanceMessage(id, code, argument, second);
}
