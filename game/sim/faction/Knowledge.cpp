#include "game/sim/faction/Knowledge.h"

#include "engine/core/NodePath.h"
#include "game/entity/GameMessages.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Faction.h"

#include <algorithm>
#include <string>

namespace
{
/// The trait at "/Tarvion/Entity/FOLDER/List/NAME/Entity", null when missing.
CEntityTrait* FindListedTrait(const char16_t* folder, const char16_t* name)
{
    if (name == nullptr)
        return nullptr;
    const std::u16string text = std::u16string(u"/Tarvion/Entity/") + folder + u"/List/" + name + u"/Entity";
    CName path(text.c_str());
    return FindNode(GetRootNode().As<CNode>(), path, false).As<CEntityTrait>();
}
} // namespace

CEntityTrait* FindKnowledge(const char16_t* name)
{
    return FindListedTrait(u"Knowledge", name);
}

CEntityTrait* FindCultureTrait(const char16_t* name)
{
    return FindListedTrait(u"Culture", name);
}

bool PlayerFactionKnows(CEntityTrait* trait)
{
    CEntityFaction* faction = FindPlayerFaction();
    if (trait == nullptr || faction == nullptr || !faction->IsInstanceLive(0))
        return false;
    return GetTraitValue(faction, 0, trait) > 0.0f;
}

// ---- Learning -------------------------------------------------------------------------------------

float CComponentKnowledge::Learn(uint16_t id, CEntityTrait* knowledge, float amount, bool keepBelowGroup)
{
    return LearnWithDraw(id, knowledge, amount, keepBelowGroup, DrawGameRandom());
}

float CComponentKnowledge::LearnWithDraw(uint16_t id, CEntityTrait* knowledge, float amount, bool keepBelowGroup,
                                         float draw)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || knowledge == nullptr || !owner->IsInstanceLive(id))
        return 0.0f;
    if (!(draw < kKnowledgeLearnChance))
        return GetTraitValue(owner, id, knowledge);
    const float before = GetTraitValue(owner, id, knowledge);
    if (keepBelowGroup)
    {
        // Speaking passes on what the people already knows; it does not teach the ones behind.
        CEntityFaction* faction = FindPlayerFaction();
        const bool live = faction != nullptr && faction->IsInstanceLive(0);
        if (live && faction != owner && before < GetTraitValue(faction, 0, knowledge))
            return before;
    }
    // NaN or a negative amount teaches nothing, but the knowledge is still met.
    const float gain = amount > 0.0f ? amount * kKnowledgeLearnStep * (1.0f + float(GetGameSpeedSetting())) : 0.0f;
    if (FindTraitIndex(owner, id, knowledge) < 0)
        SetTraitValue(owner, id, knowledge, 0.0f, kNoInstanceHandle);
    return SetTraitValue(owner, id, knowledge, std::min(before + gain, 1.0f), kNoInstanceHandle);
}

// ---- Requirements ---------------------------------------------------------------------------------

bool CComponentRequirement::AddRequired(CEntityTrait* trait)
{
    if (trait == nullptr)
        return false;
    for (const CHandle& held : m_Required)
    {
        if (held.As<CEntityTrait>() == trait)
            return false;
    }
    m_Required.push_back(trait->GetHandle());
    return true;
}

std::vector<CEntityTrait*> CComponentRequirement::GetRequired() const
{
    std::vector<CEntityTrait*> traits;
    for (const CHandle& held : m_Required)
    {
        if (auto* trait = held.As<CEntityTrait>())
            traits.push_back(trait);
    }
    return traits;
}

float CComponentRequirement::GetCompletion(CEntityBase* creature, uint16_t row) const
{
    const std::vector<CEntityTrait*> traits = GetRequired();
    if (traits.empty())
        return 1.0f;
    if (creature == nullptr)
        return 0.0f;
    float sum = 0.0f;
    for (CEntityTrait* trait : traits)
        sum += std::clamp(GetTraitValue(creature, row, trait), 0.0f, 1.0f);
    return sum / float(traits.size());
}

void CComponentRequirement::TrainKnowledge(CEntityBase* creature, uint16_t row, float amount, float factor) const
{
    if (creature == nullptr)
        return;
    auto* learner = dynamic_cast<CComponentKnowledge*>(creature->GetComponentOfKind(kComponentKindKnowledge));
    if (learner == nullptr)
        return;
    for (CEntityTrait* trait : GetRequired())
    {
        if (dynamic_cast<CEntityKnowledge*>(trait) != nullptr)
            learner->Learn(row, trait, amount * factor, false);
    }
}

bool CComponentRequirement::IsMet(CEntity* faction) const
{
    if (faction == nullptr || !faction->IsInstanceLive(0))
        return GetRequired().empty();
    for (CEntityTrait* trait : GetRequired())
    {
        if (!(GetTraitValue(faction, 0, trait) > 0.0f))
            return false;
    }
    return true;
}

bool CComponentRequirement::UpdateRequirementLack(CEntity* faction, CEntityBase* owner, uint16_t row,
                                                  uint32_t key) const
{
    const bool met = IsMet(faction);
    static CHandle kept;
    auto* lack = kept.As<CEntityTrait>();
    if (lack == nullptr)
    {
        lack = FindTrait(CName(u"RequirementLack"), CName(u"Trait"));
        kept = lack != nullptr ? lack->GetHandle() : CHandle();
    }
    if (owner == nullptr || lack == nullptr)
        return met;
    if (met)
        RemoveTrait(owner, row, lack, key);
    else
        SetTraitValue(owner, row, lack, 1.0f, key);
    return met;
}
