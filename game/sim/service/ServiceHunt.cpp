#include "game/sim/service/ServiceHunt.h"

#include "engine/core/Log.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Tool.h"
#include "game/sim/world/Global.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <vector>

namespace
{
/// Whether the tool type is reported for the first time as having no usable range: one line per
/// type while it lives. Kept by node, not by type index: a type's index is reused by another
/// entity once it is gone.
bool FirstEmptyRangeReport(CEntityResource& tool)
{
    static std::vector<CHandle> reported;
    std::erase_if(reported, [](const CHandle& held) { return !held.IsAlive(); });
    const CHandle handle = tool.GetHandle();
    if (std::find(reported.begin(), reported.end(), handle) != reported.end())
        return false;
    reported.push_back(handle);
    return true;
}
} // namespace

bool GetHeldHuntRange(CEntity& hunter, uint16_t row, float& nearRange, float& farRange)
{
    nearRange = farRange = 0.0f;
    auto* tools = dynamic_cast<CComponentTool*>(hunter.GetComponentOfKind(kComponentKindTool));
    CEntityResource* tool = tools != nullptr ? tools->GetStoredResource(row) : nullptr;
    if (tool == nullptr)
        return false;
    auto* hunt = dynamic_cast<CComponentToolHunt*>(tool->GetComponentOfKind(kComponentKindToolHunt));
    if (hunt == nullptr)
        return false;
    const F32X2 range = hunt->RangeProperty().Get();
    // The throw's chance is measured across the range: an empty (or unreadable) one would divide
    // by nothing and leave the hunter stalking and throwing for ever.
    if (!(std::isfinite(range.x) && std::isfinite(range.y) && range.y > range.x))
    {
        if (FirstEmptyRangeReport(*tool))
            PrintLog(kLogWarning, u"%ls: the hunting range (%g, %g) reaches nowhere; the tool is no hunting weapon",
                     tool->GetPathText().c_str(), double(range.x), double(range.y));
        return false;
    }
    nearRange = range.x;
    farRange = range.y;
    return true;
}

// ---- Prey score -------------------------------------------------------------------------------------

namespace
{
/// The effective value of an attribute of the instance; 1 without the component.
float HuntAttribute(CEntity& entity, uint16_t row, uint32_t kind)
{
    auto* attribute = FindComponentAs<CComponentAttribute>(&entity, kind);
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : 1.0f;
}

/// Whether the instance holds the trait (under any key); the trait component is looked up once
/// by the caller, as the score asks it several times for each pair.
bool HoldsNamedTrait(const CComponentTrait* traits, uint16_t row, CHandle& slot, const char16_t* name)
{
    if (traits == nullptr)
        return false;
    CEntityTrait* trait = FindHeldTrait(slot, name);
    return trait != nullptr && traits->FindEntry(row, trait, kNoInstanceHandle) >= 0;
}
} // namespace

float GetPreyFactor(bool female, bool pregnant, float age, F32X3 ageStages, bool hasAge)
{
    float factor = 2.0f;
    if (female)
        factor = pregnant ? 0.025f : 0.5f;
    if (!hasAge)
        return factor;
    if (age >= ageStages.x && age < ageStages.y)
        factor *= 0.25f;
    else if (age >= ageStages.z)
        factor *= 1.5f;
    return factor;
}

float CComponentServiceHunt::GetScore(uint16_t id, CEntity& requester, uint16_t requesterRow)
{
    static CHandle female;
    static CHandle pregnant;
    static CHandle baby;
    if (auto* age = dynamic_cast<CAgeQuery*>(requester.GetComponentOfKind(kComponentKindAge)))
    {
        const F32X3 stages = age->GetAgeStageThresholds();
        const float years = age->GetAgeOf(requesterRow);
        if (years < stages.x || years < stages.y)
            return 0.0f;
    }
    const CComponentTrait* hunterTraits = GetTraitComponent(&requester);
    if (HoldsNamedTrait(hunterTraits, requesterRow, pregnant, u"Pregnant") ||
        HoldsNamedTrait(hunterTraits, requesterRow, baby, u"Baby"))
        return 0.0f;
    const float fitness = HuntAttribute(requester, requesterRow, kComponentKindFitness);
    // Written as the negation so that a fitness that is no number hunts nothing either.
    if (!(fitness >= kHuntMinimumFitness))
        return 0.0f;
    const float skill = HuntAttribute(requester, requesterRow, kComponentKindSkill);
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return 0.0f;
    float years = 0.0f;
    F32X3 stages{0.0f, 0.0f, 0.0f};
    auto* age = dynamic_cast<CAgeQuery*>(owner->GetComponentOfKind(kComponentKindAge));
    if (age != nullptr)
    {
        stages = age->GetAgeStageThresholds();
        years = age->GetAgeOf(id);
    }
    const CComponentTrait* preyTraits = GetTraitComponent(owner);
    const bool isFemale = HoldsNamedTrait(preyTraits, id, female, u"Female");
    const float prey = GetPreyFactor(isFemale, isFemale && HoldsNamedTrait(preyTraits, id, pregnant, u"Pregnant"),
                                     years, stages, age != nullptr);
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    const float t = calendar.dayFraction;
    return (1.0f - t) * prey * (CComponentService::GetScore(id, requester, requesterRow) + skill * fitness);
}
