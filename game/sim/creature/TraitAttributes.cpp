/*
 * Gives living instances their inborn qualities and turns later changes of those qualities into
 * effects. On creation the shared attribute rule runs first, then a random draw may add a low or
 * high trait, while height may instead be taken from the creator. Afterwards, changes of fitness,
 * height and unrest act on the owner: they can shift stamina, set traits, resize the model, or end
 * the instance. Level and capacity sit in per-instance arrays indexed by id, whereas the scale is
 * shared by the whole component. Several calls here can destroy the instance, so an id must be
 * checked again before it is used after them.
 */
#include "game/sim/creature/TraitAttributes.h"

#include "game/entity/Entity.h"
#include "game/sim/creature/Age.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/faction/WillLeave.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// The order must match EHeightScaleMode, because the option's index is used directly as the mode;
// the null ends the list.
const char16_t* const g_HeightScaleModeOptions[5] = {u"None", u"Scale", u"Elevation", u"Both", nullptr};

namespace
{
/// The living instance's entity when the handle names an instance of one; null otherwise.
CEntity* CreatorEntity(uint32_t creator)
{
    return IsInstanceHandle(creator) ? ResolveInstanceEntity(creator) : nullptr;
}

/// The goal entity of people who want to leave; null while the game has none.
CEntityWillLeave* FindWillLeaveEntity()
{
    // The first match wins. The scan runs over the whole entity list, but only once a person has
    // met every condition for leaving.
    for (const CHandle& handle : GetEntityList())
        if (auto* entity = dynamic_cast<CEntityWillLeave*>(handle.As<CEntityBase>()))
            return entity;
    return nullptr;
}

/// The daylight of the local map (0 at night, up to 1); 0 without a local map.
float LocalMapDaylight()
{
    CEntityLocal* map = GetEntityLocal();
    return map != nullptr ? map->GetDaylight() : 0.0f;
}

/// The owner's visual, or null.
CComponent3D* FindVisual(const CEntityBase* owner)
{
    return owner != nullptr ? dynamic_cast<CComponent3D*>(owner->GetComponent(kVisualCategory)) : nullptr;
}
} // namespace

// Averaging four draws makes strong traits rarer than a single draw would. With draws in 0..1, a
// sum of 2.8 gives a mean of 0.7 and x = 0.4, so the high trait is added at 0.4; sums from 1.5 to
// 2.5 add nothing. An owner without traits returns before drawing and so uses up no random values.
void RollThresholdTrait(CEntityBase& owner, uint16_t id, const char16_t* low, const char16_t* high)
{
    if (owner.GetComponentOfKind(kComponentKindTrait) == nullptr)
        return;
    float sum = 0.0f;
    for (int draw = 0; draw < 4; ++draw)
        sum += DrawGameRandom();
    const float x = sum * 0.25f * 2.0f - 1.0f;
    const char16_t* name = x < -0.25f ? low : x > 0.25f ? high : nullptr;
    if (name == nullptr)
        return;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    CComponentTrait* traits = GetTraitComponent(&owner);
    if (trait != nullptr && traits != nullptr)
        traits->ChangeTrait(id, trait, std::fabs(x), kNoInstanceHandle);
}

// ---- Charisma, Intelligence, Skill, Will, Fitness --------------------------------------------------

CComponentTraitAttribute::CComponentTraitAttribute(const char16_t* typeName, uint32_t kind, const char16_t* lowTrait,
                                                   const char16_t* highTrait)
    : CComponentAttributeLevel(typeName, kind, kComponentCategoryAttribute), m_LowTrait(lowTrait),
      m_HighTrait(highTrait)
{}

void CComponentTraitAttribute::InitializeInstance(uint16_t id, uint32_t creator)
{
    CComponentAttributeLevel::InitializeInstance(id, creator);
    if (CEntityBase* owner = GetOwner())
        RollThresholdTrait(*owner, id, m_LowTrait, m_HighTrait);
}

// Death is handled first and ends the call, since the id is no longer valid after DestroyInstance.
// Otherwise stamina is adjusted, then the "Dying" trait.
void CComponentFitness::OnValueChanged(uint16_t id, float oldValue)
{
    const float fitness = GetEffectiveValue(id);
    m_Maximum = std::max(m_Maximum, fitness);
    RefreshPanels(id);
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    if (fitness <= 0.0f)
    {
        owner->DestroyInstance(id, owner->GetSuccessorEntity(), u"Die");
        return;
    }
    // Changing stamina may run code that removes the owner or the instance, so the handle is taken
    // before it and both are tested after it.
    const CHandle keep(owner->GetHandle());
    // Stamina follows fitness by half the change in units of the scale; a scale left at 0 gives
    // no unit to measure it in, so stamina stays.
    const float rawScale = GetScale();
    if (rawScale > 0.0f)
        if (auto* stamina = dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindStamina)))
        {
            // Dividing by the scale turns the change into capacity units. With a scale of 2, a
            // fall from 0.8 to 0.6 lowers stamina's capacity by 0.05.
            const float change = (fitness - oldValue) / rawScale * 0.5f;
            if (std::isfinite(change) && change != 0.0f)
                stamina->AddCapacity(id, change);
            if (!keep.IsAlive() || !owner->IsInstanceLive(id))
                return;
        }
    if (!OwnerHasTraits())
        return;
    CEntityTrait* dying = FindHeldTrait(m_Dying, u"Dying");
    if (dying == nullptr)
        return;
    // The trait's strength reaches 0 exactly at this limit, so it fades out without a jump:
    // fitness 0.04 gives 0.6, and 0.09 gives 0.1.
    if (fitness >= 0.1f)
        RemoveTrait(owner, id, dying, kNoInstanceHandle);
    else
        SetTraitValue(owner, id, dying, 1.0f - 10.0f * fitness, kNoInstanceHandle);
}

// ---- Height ----------------------------------------------------------------------------------------

CHeightModelChange ComputeHeightModelChange(uint32_t mode, float ratio, float rawScale, bool is3DTx)
{
    CHeightModelChange change;
    switch (mode)
    {
    case kHeightScaleElevation:
        change.setOffset = true;
        // A ratio of 1 stands at ground level and smaller ones sink: ratio 0.25 with scale 2 gives
        // -1.5. A ratio above 1 lifts the model.
        change.heightAboveGround = -(1.0f - ratio) * rawScale;
        break;
    case kHeightScaleBoth:
        change.setOffset = true;
        // Growth first raises the model, then enlarges it. Up to ratio 0.4 the size stays at 0.4
        // while the offset climbs to 0; ratio 0.2 with scale 2 gives an offset of -0.4.
        change.heightAboveGround = -0.4f * rawScale * (1.0f - std::min(2.5f * ratio, 1.0f));
        change.setScale = true;
        change.scale = std::max(ratio, 0.4f);
        break;
    case kHeightScaleScale:
        change.setScale = true;
        // The softened size keeps three quarters of the distance from 1, so 0.6 becomes 0.7. A
        // ratio of 0 skips this, as it would otherwise show at 0.25 instead of vanishing.
        change.scale = ratio > 0.0f && is3DTx ? 1.0f + (ratio - 1.0f) * 0.75f : ratio;
        break;
    default:
        break;
    }
    return change;
}

CComponentHeight::CComponentHeight()
    : CComponentAttributeLevel(u"Height", kComponentKindHeight, kComponentCategoryAttribute),
      m_ScaleMode(u"ScaleMode", kHeightScaleNone, g_HeightScaleModeOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_ScaleMode});
}

CComponentHeight::~CComponentHeight()
{
    ReleaseProperties({&m_ScaleMode});
}

void CComponentHeight::SetOwner(CNode* node)
{
    // The property leaves the old owner before the base switches owners, and joins the new one
    // only afterwards.
    LeaveOwnerWith(node, {&m_ScaleMode});
    CComponentAttributeLevel::SetOwner(node);
    JoinOwnerWith({&m_ScaleMode});
}

uint32_t CComponentHeight::GetScaleMode()
{
    // An index beyond the known modes counts as None, so callers can rely on a value of 0..3.
    const uint32_t mode = m_ScaleMode.GetIndex();
    return mode <= kHeightScaleBoth ? mode : kHeightScaleNone;
}

void CComponentHeight::InitializeInstance(uint16_t id, uint32_t creator)
{
    CComponentAttributeLevel::InitializeInstance(id, creator);
    if (GetScaleMode() == kHeightScaleNone)
        return;
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    CEntity* from = CreatorEntity(creator);
    auto* fromHeight =
        from != nullptr ? dynamic_cast<CComponentAttribute*>(from->GetComponentOfKind(kComponentKindHeight)) : nullptr;
    const uint16_t fromId = HandleInstanceId(creator);

    // With traits, size differences come from "Small" and "Big". An instance created by one of the
    // same owner matches neither branch and keeps what the shared rule gave it.
    if (OwnerHasTraits())
    {
        if (creator == kNoInstanceHandle)
            RollThresholdTrait(*owner, id, u"Small", u"Big");
        else if (from != nullptr && from != owner && fromHeight != nullptr)
        {
            // A creature that becomes another (a body) keeps its size and its size trait.
            m_Level[id] = std::clamp(fromHeight->GetLevel(fromId), 0.0f, 1.0f);
            m_Capacity[id] = 1.0f;
            CEntityTrait* small = FindTrait(CName(u"Small"), CName(u"Trait"));
            CEntityTrait* big = FindTrait(CName(u"Big"), CName(u"Trait"));
            const float smallValue = GetTraitValue(from, fromId, small);
            const float bigValue = GetTraitValue(from, fromId, big);
            // At most one size trait is passed on, and "Small" takes precedence.
            if (smallValue > 0.0f)
                SetTraitValue(owner, id, small, smallValue, kNoInstanceHandle);
            else if (bigValue != 0.0f)
                SetTraitValue(owner, id, big, bigValue, kNoInstanceHandle);
        }
        return;
    }

    if (creator == kNoInstanceHandle)
    {
        const float r1 = DrawGameRandom();
        const float r2 = DrawGameRandom();
        const float r3 = DrawGameRandom();
        // With draws in 0..1 the capacity shifts by -0.25 to 0.3, on average slightly upward.
        AddCapacity(id, (r1 + r2 + r3) * 0.18333334f - 0.25f);
    }
    else if (from == nullptr || fromHeight == nullptr)
        m_Level[id] = 0.0f;
    else if (from == owner)
    {
        // Young of the same kind grow from nothing to about their parent's size.
        m_Level[id] = 0.0f;
        m_Capacity[id] = fromHeight->GetCapacity(fromId);
        const float r1 = DrawGameRandom();
        const float r2 = DrawGameRandom();
        const float r3 = DrawGameRandom();
        // The spread around the parent's capacity is even, from -0.1 to 0.1.
        AddCapacity(id, (r1 + r2 + r3) * 0.06666667f - 0.1f);
    }
    else
    {
        // A different kind of creature takes over the size without any random spread, so the
        // change of entity does not alter it.
        m_Level[id] = std::clamp(fromHeight->GetLevel(fromId), 0.0f, 1.0f);
        m_Capacity[id] = fromHeight->GetCapacity(fromId);
    }
}

bool CComponentHeight::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The base goes first, so that the model is sized from whatever level it leaves behind.
    const bool answer = CComponentAttributeLevel::OnInstanceMessage(id, code, argument, second);
    if (code == kInstanceMessageVisible)
        ApplyScale(id);
    else if (code == kInstanceMessageAged)
    {
        // The second word is read as a pointer only under this code; other messages may carry
        // something else there.
        const auto* change = reinterpret_cast<const CAgeChange*>(second);
        CEntityBase* owner = GetOwner();
        if (change == nullptr || change->growth == 0.0f || owner == nullptr)
            return answer;
        // A body still being built or worn away keeps the size it shows.
        auto* constitution = dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindConstitution));
        if (constitution == nullptr || constitution->GetLevel(id) == 1.0f)
            ApplyScale(id);
    }
    return answer;
}

void CComponentHeight::ApplyScale(uint16_t id)
{
    const uint32_t mode = GetScaleMode();
    if (mode == kHeightScaleNone)
        return;
    const CHeightModelChange change =
        ComputeHeightModelChange(mode, GetRatio(id), GetScale(), OwnerDrawsTransformTrees());
    ApplyHeightToModel(id, change);
}

bool CComponentHeight::OwnerDrawsTransformTrees() const
{
    const CComponent3D* visual = FindVisual(GetOwner());
    return visual != nullptr && visual->GetKind() == kVisualKindTx;
}

bool CComponentHeight::ApplyHeightToModel(uint16_t id, const CHeightModelChange& change)
{
    CComponent3D* visual = FindVisual(GetOwner());
    if (visual == nullptr || !visual->HasVisual(id))
        return false;
    // Each part is written only when its flag is set, so a mode leaves the other value of the
    // visual untouched.
    if (change.setOffset)
        visual->SetHeightAboveGround(id, change.heightAboveGround);
    if (change.setScale)
        visual->SetScale(id, change.scale);
    return true;
}

// ---- Unrest ----------------------------------------------------------------------------------------

CComponentUnrest::CComponentUnrest()
    : CComponentAttributeCapacity(u"Unrest", kComponentKindUnrest, kComponentCategoryAttribute)
{}

void CComponentUnrest::InitializeInstance(uint16_t id, uint32_t)
{
    m_Capacity[id] = 0.0f;
}

// A stronger will lowers the threshold. At difficulty 0, will 1 gives 0.85, will 1.5 or more 0.8,
// and will 0.5 or less 0.9. Each difficulty step up to 2 takes off another 0.1, and values from 3
// up count as 0.
float CComponentUnrest::LeaveThreshold(float will, uint32_t difficulty)
{
    const float d = difficulty >= 3 ? 0.0f : static_cast<float>(difficulty);
    const float f = std::clamp(will - 1.0f, -0.5f, 0.5f) + 0.5f;
    return 0.85f - 0.1f * d + 0.05f * (1.0f - f) - 0.05f * f;
}

// The decision rests on the "Unrest" trait's value, not on this component's capacity. An owner
// without traits has unrest 0 and stays, and a missing Will counts as 1.
void CComponentUnrest::Step(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return;
    float unrest = 0.0f;
    if (OwnerHasTraits())
        if (CEntityTrait* trait = FindHeldTrait(m_UnrestTrait, u"Unrest"))
            unrest = GetTraitValue(owner, id, trait);
    auto* will = dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindWill));
    const float threshold =
        LeaveThreshold(will != nullptr ? will->GetEffectiveValue(id) : 1.0f, GetGameDifficultySetting());
    // Nobody leaves in the dark, nor without a local map, whose daylight reads as 0. The negated
    // comparisons also keep a person whose value is not a number.
    if (!(unrest >= threshold) || !(LocalMapDaylight() > 0.0f))
        return;
    // When the game has the goal entity, it takes over the leaving; otherwise the instance is
    // removed at once.
    if (CEntityWillLeave* leave = FindWillLeaveEntity())
        leave->GiveOrRemove(*owner, id);
    else
        owner->DestroyInstance(id, owner->GetSuccessorEntity(), nullptr);
}
