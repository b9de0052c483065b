/*
 * Moves creatures and plants through their lives and reports each change. RunAgeStep is the main
 * path: old-age death first, then the rise of the level, then messages comparing stage and
 * fraction before and after, and last the stage traits. Levels in m_Capacity are parts of a life
 * span, while stage thresholds are compared with the effective value in years, so the effective
 * scale links the two. The game-state helpers supply the speed that sets the length of a year.
 */
#include "game/sim/creature/Age.h"

#include "game/entity/Entity.h"
#include "game/entity/Notification.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Map.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The state id of `State:Game:LocalSimulate`, while which trees are placed grown.
constexpr int32_t kStateIdLocalSimulate = 13;

/// A U32 property of `State:Game` by name; 0 without the state or the property.
uint32_t GameStateU32(const char16_t* name)
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    if (game == nullptr)
        return 0;
    CProperty* property = game->FindProperty(CName(name)).As<CProperty>();
    if (property == nullptr || property->GetType() != ValueTypeU32)
        return 0;
    return static_cast<CPropertyU32*>(property)->Get();
}

/// The handle of the player's faction (instance 0 of `Entity:Faction`, not a computer one); -1
/// when there is none.
uint32_t PlayerFactionHandle()
{
    for (const CHandle& handle : GetEntityList())
    {
        auto* entity = handle.As<CEntityBase>();
        if (entity == nullptr || entity->GetKind() != kEntityKindFaction)
            continue;
        auto* faction = dynamic_cast<CEntityFaction*>(entity);
        // Computer factions share the entity kind, so the failed cast to CEntityFactionAI singles
        // out the player's. The first match wins.
        if (faction != nullptr && dynamic_cast<CEntityFactionAI*>(entity) == nullptr)
            return faction->GetInstanceHandle(0);
    }
    return kNoInstanceHandle;
}
} // namespace

CEntityTrait* FindHeldTrait(CHandle& slot, const char16_t* name)
{
    if (auto* held = slot.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(name), CName(u"Trait"));
    slot = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

float GameYearMinutes(uint32_t speed)
{
    // Gives 51840 minutes at speed 0, 34560 at 1 and 17280 at 2; with steps of 240 minutes a year
    // takes 216, 144 or 72 steps. Higher speeds count as 2, which keeps the result above zero.
    return 51840.0f - 17280.0f * static_cast<float>(std::min<uint32_t>(speed, 2));
}

uint32_t GetGameSpeedSetting()
{
    return std::min<uint32_t>(GameStateU32(u"Speed"), 2);
}

uint32_t GetGameDifficultySetting()
{
    const uint32_t difficulty = GameStateU32(u"Difficulty");
    return difficulty >= 3 ? 0 : difficulty;
}

float AgeStageSpanFraction(float age, float from, float to, bool capped)
{
    const float span = to - from;
    // Thresholds left at (0, 0, 0), or given out of order, leave no span to divide by: the
    // stage counts as done.
    if (!(span > 0.0f))
        return 1.0f;
    // Age 7 in a span from 4 to 16 gives 3 / 12 = 0.25. An age below the start gives a negative
    // fraction.
    const float fraction = (age - from) / span;
    if (!std::isfinite(fraction))
        return 1.0f;
    return capped ? std::min(fraction, 1.0f) : fraction;
}

// ---- The component -------------------------------------------------------------------------------

CComponentAge::CComponentAge()
    : CComponentAttributeCapacity(u"Age", kComponentKindAge, kComponentCategoryAttribute),
      m_AgeStage(u"AgeStage", -FLT_MAX, FLT_MAX, F32X3{0.0f, 0.0f, 0.0f}, PropertyFlagCopied | PropertyFlagSaved),
      m_AgeMultiplier(u"AgeMultiplier", 0.0f, FLT_MAX, 1.0f, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_AgeStage, &m_AgeMultiplier});
}

CComponentAge::~CComponentAge()
{
    ReleaseProperties({&m_AgeStage, &m_AgeMultiplier});
}

void CComponentAge::SetOwner(CNode* node)
{
    // The properties leave while the base class still has the old owner and join once it has the
    // new one; JoinOwnerWith gets no node of its own.
    LeaveOwnerWith(node, {&m_AgeStage, &m_AgeMultiplier});
    CComponentAttributeCapacity::SetOwner(node);
    JoinOwnerWith({&m_AgeStage, &m_AgeMultiplier});
}

void CComponentAge::OnEvent(uint32_t code, void* payload)
{
    CComponentAttributeCapacity::OnEvent(code, payload);
}

bool CComponentAge::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    switch (code)
    {
    case kInstanceMessageTakeOver:
        UpdateStageTraits(id);
        return true;
    case kInstanceMessageAged:
    case kInstanceMessageAgeStage:
        return true;
    default:
        return CComponentAttributeCapacity::OnInstanceMessage(id, code, argument, second);
    }
}

float CComponentAge::AgeMultiplier()
{
    const float multiplier = m_AgeMultiplier.Get();
    // NaN fails the comparison and becomes 0, infinity is cut to FLT_MAX. MayStartSweep asks for a
    // result above 0, so a multiplier of 0 keeps the sweep from starting.
    return multiplier > 0.0f ? std::min(multiplier, FLT_MAX) : 0.0f;
}

void CComponentAge::SetAgeLevel(uint16_t id, float level)
{
    if (id >= m_Capacity.size() || !std::isfinite(level))
        return;
    const float old = GetEffectiveValue(id);
    m_Capacity[id] = level;
    OnValueChanged(id, old);
}

uint32_t CComponentAge::GetStage(uint16_t id)
{
    return AgeStageOf(GetEffectiveValue(id), m_AgeStage.Get());
}

float CComponentAge::GetStageFraction(uint16_t id, uint32_t stage)
{
    const float age = GetEffectiveValue(id);
    const F32X3 stages = m_AgeStage.Get();
    switch (stage)
    {
    case 0:
        return AgeStageSpanFraction(age, 0.0f, stages.x, true);
    case 1:
        return AgeStageSpanFraction(age, stages.x, stages.y, true);
    case 2:
        return AgeStageSpanFraction(age, stages.y, stages.z, true);
    default:
        // Stage 3 runs from the Old threshold to the full life span and may pass 1: with Old at 50
        // and a span of 60, age 63 gives 1.3.
        return AgeStageSpanFraction(age, stages.z, GetEffectiveScale(), false);
    }
}

void CComponentAge::InitializeInstance(uint16_t id, uint32_t creator)
{
    CEntity* owner = GetOwnerEntity();
    const float scale = GetEffectiveScale();
    const float young = m_AgeStage.Get().x / scale;
    float level = young;
    if (creator == kNoInstanceHandle)
    {
        if (owner != nullptr && owner->GetKind() == kEntityKindTree && QueryCurrentStateId() != kStateIdLocalSimulate)
            level = 0.0f;
        else
        {
            const float r1 = DrawGameRandom();
            const float r2 = DrawGameRandom();
            const float r3 = DrawGameRandom();
            float k = 0.30f;
            if (owner != nullptr)
                if (auto* location = dynamic_cast<CInstancePlacement*>(owner->GetComponent(kComponentCategoryLocation)))
                {
                    const uint32_t container = location->GetContainer(id);
                    if (container != kNoInstanceHandle && container == PlayerFactionHandle())
                        k = 0.35f;
                }
            // Three draws added together favour middle ages. Draws of 0.5 each give 0.30 * 1.5 -
            // 0.1 = 0.35, or 0.425 in the player's faction. The result is raised to the Young
            // threshold, but the limit of 0.95 is applied last and wins; at exactly 0.95
            // TryOldAgeDeath does not roll yet.
            level = std::min(std::max(k * (r1 + r2 + r3) - 0.1f, young), 0.95f);
        }
    }
    else
    {
        // A body keeps the age of the creature it was; a birth starts young.
        CEntity* from = ResolveInstanceEntity(creator);
        auto* age = from != nullptr && from != owner
                        ? dynamic_cast<CComponentAge*>(from->GetComponentOfKind(kComponentKindAge))
                        : nullptr;
        if (age != nullptr)
            level = age->GetAgeLevel(HandleInstanceId(creator));
    }
    // A span of 0 turns the division above into infinity or NaN; such a level must not be stored.
    if (!std::isfinite(level))
        level = 0.0f;
    m_Capacity[id] = level;
    m_Maximum = std::max(m_Maximum, level * scale);
}

bool CComponentAge::StandsOnFarm(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    CEntityLocal* map = GetEntityLocal();
    auto* location =
        owner != nullptr ? dynamic_cast<CComponentLocation*>(owner->GetComponent(kComponentCategoryLocation)) : nullptr;
    if (map == nullptr || location == nullptr)
        return false;
    const PlacementRecord& at = location->GetPosition(id);
    // The negated comparisons also turn away NaN, and 2147483648 is the first value too large for
    // int32_t, so the casts below stay in range.
    if (!(at.x >= 0.0f) || !(at.y >= 0.0f) || at.x >= 2147483648.0f || at.y >= 2147483648.0f)
        return false;
    const uint32_t area = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(at.x), static_cast<int32_t>(at.y));
    return IsInstanceHandle(area) && dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(area)) != nullptr;
}

bool CComponentAge::TryOldAgeDeath(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return false;
    const float level = GetRawCapacity(id);
    bool dies = false;
    // On a farm death is certain from 0.99 and no number is drawn. Elsewhere the chance per step
    // grows from 0 at 0.95: a level of 0.97 gives 0.02 * 4 = 0.08, a level of 1.0 gives 0.2.
    if (StandsOnFarm(id))
        dies = level >= 0.99f;
    else if (level > 0.95f)
        dies = DrawGameRandom() < (level - 0.95f) * 4.0f;
    if (!dies)
        return false;
    owner->DestroyInstance(id, owner->GetSuccessorEntity(), u"Die");
    return true;
}

void CComponentAge::Step(uint16_t id)
{
    RunAgeStep(id, kAgeStepMinutes);
}

bool CComponentAge::RunAgeStep(uint16_t id, float minutes)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || id >= m_Capacity.size())
        return false;
    // People and livestock carry both traits and fitness: their deaths come from elsewhere.
    const bool mortal =
        owner->GetComponentOfKind(kComponentKindTrait) == nullptr || owner->GetComponentOfKind(26) == nullptr;
    // Lacking one of the two components is enough to be mortal here. The roll uses the level from
    // before this step's increase.
    if (mortal && TryOldAgeDeath(id))
        return false;

    CAgeChange change;
    change.previousStage = GetStage(id);
    change.previousFraction = GetStageFraction(id, change.previousStage);
    // At multiplier 1, speed 0 and a span of 60 years, a 240-minute step adds 240 / (51840 * 60),
    // about 0.000077, so a whole life takes 12960 steps.
    const float increment = AgeMultiplier() * minutes / (GameYearMinutes(GetGameSpeedSetting()) * GetEffectiveScale());
    change.increment = std::isfinite(increment) ? increment : 0.0f;
    AddCapacity(id, change.increment);
    change.stage = GetStage(id);
    change.fraction = GetStageFraction(id, change.stage);
    FillGrowthRecord(change);

    // Receivers of a message may destroy the instance or the whole node. The handle is asked
    // before owner is used, because owner could then be a dangling pointer.
    const CHandle keep(owner->GetHandle());
    if (change.stage != change.previousStage)
    {
        Report(id, kInstanceMessageAgeStage, change);
        if (!keep.IsAlive() || !owner->IsInstanceLive(id))
            return false;
    }
    Report(id, kInstanceMessageAged, change);
    if (!keep.IsAlive() || !owner->IsInstanceLive(id))
        return false;
    UpdateStageTraits(id);
    return true;
}

void CComponentAge::FillGrowthRecord(CAgeChange& change)
{
    // Within stage 1 growth is the fraction gained: 0.40 to 0.41 gives 0.01. A step from stage 1
    // to 2 counts what was left, so 0.98 gives 0.02. Both are halved when the Young threshold is
    // above 0.
    float growth = 0.0f;
    if (change.stage == 1)
        growth = change.fraction - change.previousFraction;
    else if (change.stage == 2 && change.previousStage == 1)
        growth = 1.0f - change.previousFraction;
    if (m_AgeStage.Get().x > 0.0f)
        growth *= 0.5f;
    change.growth = growth;
}

void CComponentAge::Report(uint16_t id, uint32_t code, CAgeChange& change)
{
    // The message carries the address of a record on RunAgeStep's stack, so receivers must not
    // keep it beyond the step.
    if (CEntity* owner = GetOwnerEntity())
        CEntity::Send(*owner, id, code, kNoInstanceHandle, MessageWordOf(&change));
}

void CComponentAge::UpdateStageTraits(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !OwnerHasTraits())
        return;
    const uint32_t stage = GetStage(id);
    // Stage 0 has no trait, and stage - 1 would index outside the arrays below.
    if (stage == 0)
        return;
    static const char16_t* const names[] = {u"Young", u"Adult", u"Old"};
    CHandle* slots[] = {&m_Young, &m_Adult, &m_Old};
    CEntityTrait* trait = FindHeldTrait(*slots[stage - 1], names[stage - 1]);
    // The floor of 0.001 matters right at a threshold, where the fraction is 0.
    if (trait != nullptr)
        SetTraitValue(owner, id, trait, std::max(GetStageFraction(id, stage), 0.001f), kNoInstanceHandle);
    if (stage != 3 || owner->GetKind() != kEntityKindHuman)
        return;
    // An old person of the player's people whose strength is gone: the player hears of it.
    auto* link = dynamic_cast<CInstanceGroupLink*>(owner->GetComponentOfKind(kComponentKindFactionLink));
    auto* fitness = dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(26));
    if (link == nullptr || fitness == nullptr || fitness->GetEffectiveValue(id) > 0.0f)
        return;
    const uint32_t faction = link->GetGroup(id);
    if (faction == kNoInstanceHandle || faction != PlayerFactionHandle())
        return;
    // Nothing here remembers an earlier post, so the call is made again at each age step while
    // fitness stays at 0.
    if (auto* notification =
            dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*owner, CName(u"DeadAge"))))
        notification->Post(*owner, id, true);
}
