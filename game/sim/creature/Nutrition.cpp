/*
 * Turns the passing of game time into hunger, and hunger into a meal. The component's sweep calls
 * Digest per row, which burns reserve, raises the level and, when the moment is right, creates the
 * need goal; the goal's Step then runs the eating behaviour, whose Update resumes from a saved
 * step state on each call. What is eaten goes back into the same two numbers, reserve and level,
 * and CheckStarvation turns them into traits once the goal is destroyed. Trait definitions are
 * shared through handles, so a definition that went away is noticed and looked up again. Calls
 * into other behaviours may remove the behaviour's own entity, so a handle to it is tested before
 * its members are touched again.
 */
#include "game/sim/creature/Nutrition.h"

#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/StringFormat.h"
#include "game/entity/ComponentSet.h"
#include "game/entity/Definition.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/Notification.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Drop.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Pick.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"
#include "game/sim/world/Global.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
/// The options of "FoodType".
const char16_t* const kFoodTypeOptions[] = {u"Vegetal", u"Animal", u"Fruit", nullptr};
/// The category of the location components.
constexpr uint32_t kNutritionLocationCategory = 20;
/// The "Faction" group link.
constexpr uint32_t kNutritionFactionLink = 46;
/// The hunger above which a person may be given the need at all.
constexpr float kNeedThreshold = 0.25f;

/// The hunger left after a meal that counts as none.
constexpr float kFedHunger = 1e-5f;

/// The best "Food" of all foods; it only ever rises.
float g_BestFood = 0.0f;

/// A Bool property of `State:Game`; false without the state or the property.
bool GameStateFlag(const char16_t* name)
{
    CNode* game = GetGameStateSlot(kGameStateSlotGame).As<CNode>();
    CProperty* property = game != nullptr ? game->FindProperty(CName(name)).As<CProperty>() : nullptr;
    auto* flag = dynamic_cast<CPropertyBool*>(property);
    return flag != nullptr && flag->Get();
}

/// A trait definition of a category held in a slot: looked up again only while the slot is empty
/// or its node gone. Null when the definitions lack it.
CEntityTrait* FindKeptTrait(CHandle& slot, const char16_t* name, const char16_t* category)
{
    // A lookup that fails leaves the slot empty, so the next call searches the definitions again;
    // a definition that appears later is therefore still found.
    if (auto* held = slot.As<CEntityTrait>())
        return held;
    CEntityTrait* trait = FindTrait(CName(name), CName(category));
    slot = trait != nullptr ? trait->GetHandle() : CHandle();
    return trait;
}

/// The effective value of an attribute of the owner, `absent` when it has none of that kind.
float OwnerAttributeValue(CEntity& owner, uint16_t row, uint32_t kind, float absent)
{
    // The caller picks `absent` so that a missing component has no effect: Digest and
    // CheckStarvation pass 1 for fitness and will, which makes an owner without them count as
    // alive and of normal will.
    auto* attribute = dynamic_cast<CComponentAttribute*>(owner.GetComponentOfKind(kind));
    return attribute != nullptr ? attribute->GetEffectiveValue(row) : absent;
}

/// The faction group of an instance: its faction link, else through its memberships; -1.
uint32_t FactionOfInstance(CEntity& entity, uint16_t row)
{
    // An existing link has the last word. When it answers -1 the memberships are not asked; they
    // serve only owners that have no such link component.
    if (auto* link = dynamic_cast<CInstanceGroupLink*>(entity.GetComponentOfKind(kNutritionFactionLink)))
        return link->GetGroup(row);
    return FindGroupOfKind(entity, row, kEntityKindFaction);
}

/// The player's faction: instance 0 of the faction entity that no computer plays; -1 when none.
uint32_t PlayerFactionForHunger()
{
    for (CEntityBase* entity : GetEntityListEntities())
    {
        if (entity == nullptr || entity->GetKind() != kEntityKindFaction)
            continue;
        auto* faction = dynamic_cast<CEntityFaction*>(entity);
        if (faction != nullptr && dynamic_cast<CEntityFactionAI*>(entity) == nullptr)
            return faction->GetInstanceHandle(0);
    }
    return kNoInstanceHandle;
}

/// "Rationing" of the policies, held once found.
CHandle g_RationingTrait;
} // namespace

// ---- Switches -----------------------------------------------------------------------------------

bool IsHungerOn()
{
    return GameStateFlag(u"Starvation") && !IsGodModeOn();
}

// ---- Nutrition ------------------------------------------------------------------------------------

CComponentNutrition::CComponentNutrition()
    : CComponentAttributeLevel(u"Nutrition", kComponentKindNutrition, kComponentCategoryAttribute),
      m_ReserveDays(u"NutritionReserve", -FLT_MAX, FLT_MAX, 6.0f, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_ReserveDays});
}

CComponentNutrition::~CComponentNutrition()
{
    // The destructor's body runs before the members are destroyed, so the property is released
    // here while it still exists.
    ReleaseProperties({&m_ReserveDays});
}

void CComponentNutrition::SetOwner(CNode* node)
{
    // The order matters: the property leaves the old owner while the component still belongs to
    // it, the base class then switches owners, and only after that can the property join the new
    // one.
    LeaveOwnerWith(node, {&m_ReserveDays});
    CComponentAttributeLevel::SetOwner(node);
    JoinOwnerWith({&m_ReserveDays});
}

void CComponentNutrition::AppendDebugText(uint16_t id, std::u16string& text)
{
    const float level = GetLevel(id);
    std::u16string line;
    FormatString(line, 256, u" %ls: Need %i(%.2f) calories Reserve: %i%%\n", GetTypeName(),
                 static_cast<int32_t>(level * GetDailyNeed(id)), static_cast<double>(level),
                 static_cast<int32_t>(GetReserve(id) * 100.0f));
    text += line;
}

float CComponentNutrition::GetDailyNeed(uint16_t row) const
{
    auto& self = const_cast<CComponentNutrition&>(*this);
    // The scale is the need of a capacity of 1, so with a scale of 2000 and a capacity of 1.0 the
    // row needs 2000 kcal a day. A negative or non-finite product becomes 0, which callers take as
    // a body that needs nothing.
    const float daily = self.GetEffectiveScale() * GetRawCapacity(row);
    return std::isfinite(daily) ? std::max(daily, 0.0f) : 0.0f;
}

float CComponentNutrition::GetReserveDays()
{
    return m_ReserveDays.Get();
}

float CComponentNutrition::GetReserveCapacity(uint16_t row)
{
    // Without a Height component the ratio stays 1. With a daily need of 2000, 6 reserve days and
    // a ratio of 1.1 the reserve holds 2000 x 6 x 1.1 = 13200 kcal.
    float ratio = 1.0f;
    if (CEntity* owner = GetOwnerEntity())
        if (auto* height = dynamic_cast<CComponentAttribute*>(owner->GetComponentOfKind(kComponentKindHeight)))
            ratio = height->GetRatio(row);
    return GetDailyNeed(row) * GetReserveDays() * ratio;
}

float CComponentNutrition::AddToReserve(uint16_t row, float kcal)
{
    if (row >= m_Reserve.size())
        return 0.0f;
    float& reserve = m_Reserve[row];
    // A body without room for a reserve (no daily need, no reserve days, no height) neither
    // fills nor drains one.
    const float capacity = GetReserveCapacity(row);
    if (capacity == 0.0f || !std::isfinite(capacity) || !std::isfinite(kcal))
        return reserve;
    // The reserve is kept as a fraction, so the kcal are divided by the capacity first: 1200 kcal
    // on a capacity of 12000 add 0.1. A negative amount drains it, and what goes beyond 0 or 1 is
    // lost rather than carried over.
    const float next = reserve + kcal / capacity;
    if (std::isfinite(next))
        reserve = std::clamp(next, 0.0f, 1.0f);
    return reserve;
}

void CComponentNutrition::Digest(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Level.size() || !owner->IsInstanceLive(row))
        return;
    // A row with no fitness left neither burns reserve nor grows hungrier. The negated comparison
    // also stops a value that is not a number.
    if (owner->GetComponentOfKind(kComponentKindFitness) != nullptr &&
        !(OwnerAttributeValue(*owner, row, kComponentKindFitness, 1.0f) > 0.0f))
        return;
    // Inside a building nobody digests; travelling inside a faction people do.
    if (auto* placement = dynamic_cast<CInstancePlacement*>(owner->GetComponent(kNutritionLocationCategory)))
        if (!placement->IsPlaced(row))
        {
            // A container that can't be resolved does not stop digestion; only one that is found
            // and is not a faction does.
            CEntity* container = ResolveInstanceEntity(placement->GetContainer(row));
            if (container != nullptr && container->GetKind() != kEntityKindFaction)
                return;
        }
    // One visit stands for 60 of a day's 1440 minutes, so it burns a 24th of the daily need. With
    // 6 reserve days and a height ratio of 1 that is 1/144 of the reserve, and a full one lasts
    // 144 visits. This holds only while the sweep period and kDigestMinutes are the same value.
    const float burn = GetDailyNeed(row) * kDigestMinutes / 1440.0f;
    const float reserve = AddToReserve(row, -burn);
    // The reserve after burning steers the speed of hunger, with 0.75 as the neutral point where a
    // visit adds exactly 1/24. For a will of 1, a reserve of 1 gives 0.925/24 and a reserve of 0
    // gives 1.225/24. A stronger will widens both effects.
    const float will = OwnerAttributeValue(*owner, row, kComponentKindWill, 1.0f);
    // A full reserve makes hunger come more slowly, an empty one faster.
    AddLevel(row, (1.0f - will * 0.3f * (reserve - 0.75f)) * (kDigestMinutes / 1440.0f));
    const float level = GetLevel(row);
    if (!(level > kNeedThreshold))
        return;
    // A full day's hunger raises the need at any hour, but only once will x reserve has fallen to
    // 0.5 or less. With a will of 1 and a reserve of 0.6 the person still waits for dawn or dusk;
    // with a reserve of 0.5 it does not.
    bool raise = level >= 1.0f && will * reserve <= 0.5f;
    if (!raise)
        if (CEntityGlobal* global = GetEntityGlobal())
        {
            const uint32_t time = global->GetDayTime();
            raise = time == kDayTimeDawn || time == kDayTimeDusk;
        }
    if (!raise)
        return;
    if (auto* need = GetKeptNodeHandle<CEntityNeedNutrition>().As<CEntityNeedNutrition>())
        CTask::GetOrCreateFor(*need, *owner, row, kNoInstanceHandle);
}

void CComponentNutrition::CheckStarvation(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Level.size() || !owner->IsInstanceLive(row))
        return;
    const float level = m_Level[row];
    const float reserve = m_Reserve[row];
    if (CEntityTrait* angry = FindKeptTrait(m_AngryNutrition, u"AngryNutrition", u"Thought"))
    {
        // Hunger of exactly 0 clears the thought whatever the reserve is. Update sets the level to
        // an exact 0 at the end of a full meal, which is what lets this comparison work.
        if (level == 0.0f || reserve >= 0.5f)
            RemoveTrait(owner, row, angry, kNoInstanceHandle);
        else if (CComponentTrait* traits = GetTraitComponent(owner))
        {
            // The shortfall u runs from 0 at a reserve of 0.5 to 0.5 at an empty one, and (4 - 4u)
            // x u rises with it from 0 to 1, steeply at first. A reserve of 0.25 gives 3 x 0.25 =
            // 0.75. The hunger factor m never goes below 0.5, so at a level of 0.2 that becomes
            // 0.375.
            const float u = 0.5f - reserve;
            const float m = std::min(std::max(level, 0.5f), 1.0f);
            traits->SetValue(row, angry, (4.0f - 4.0f * u) * u * m, kNoInstanceHandle);
        }
    }
    if (CEntityTrait* starved = FindKeptTrait(m_Starved, u"Starved", u"Trait"))
    {
        // Unlike the thought, this trait looks at the reserve alone, so a meal that ends hunger
        // does not lift it while the reserve is below one half. Its value falls in a straight
        // line: 1 at an empty reserve, 0.5 at 0.25, and no entry from 0.5 up.
        if (reserve >= 0.5f)
        {
            if (CComponentTrait* traits = GetTraitComponent(owner))
            {
                const int32_t entry = traits->FindEntry(row, starved, kNoInstanceHandle);
                if (entry >= 0)
                    traits->RemoveEntry(row, entry);
            }
        }
        else
            SetTraitValue(owner, row, starved, std::clamp(1.0f - 2.0f * reserve, 0.0f, 1.0f), kNoInstanceHandle);
    }
    // The row is tested again because the trait calls above run code outside this class, and only
    // a row that is still live may be reported.
    if (owner->GetKind() != kEntityKindHuman || !owner->IsInstanceLive(row))
        return;
    if (OwnerAttributeValue(*owner, row, kComponentKindFitness, 1.0f) > 0.0f)
        return;
    const uint32_t faction = FactionOfInstance(*owner, row);
    // Both lookups answer -1 when they find no faction. The first test keeps a person without a
    // faction from matching a missing player faction.
    if (faction == kNoInstanceHandle || faction != PlayerFactionForHunger())
        return;
    if (auto* notification =
            dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*owner, CName(u"DeadStarvation"))))
        notification->Post(*owner, row, true);
}

void CComponentNutrition::SetHunger(uint16_t row, float level)
{
    if (row < m_Level.size() && std::isfinite(level))
        m_Level[row] = std::clamp(level, 0.0f, 1.0f);
}

void CComponentNutrition::SetReserve(uint16_t row, float reserve)
{
    if (row < m_Reserve.size() && std::isfinite(reserve))
        m_Reserve[row] = std::clamp(reserve, 0.0f, 1.0f);
}

void CComponentNutrition::InitializeInstance(uint16_t id, uint32_t)
{
    // A new instance starts fed and with a full reserve, so hunger has to build up over many
    // digestions before it is given a need.
    m_Capacity[id] = 1.0f;
    m_Level[id] = 0.0f;
    if (id < m_Reserve.size())
        m_Reserve[id] = 1.0f;
}

void CComponentNutrition::SizeRecord(uint32_t limit)
{
    CComponentAttributeLevel::SizeRecord(limit);
    // Sizing overwrites the old reserves with 0 instead of keeping them; the values come
    // afterwards from InitializeInstance or ReadRecord.
    m_Reserve.assign(limit, 0.0f);
}

void CComponentNutrition::ClearRecord()
{
    CComponentAttributeLevel::ClearRecord();
    m_Reserve.clear();
    m_Reserve.shrink_to_fit();
}

bool CComponentNutrition::WriteRecord(CStreamWriter& writer)
{
    // The reserves follow the base class's record in the stream. ReadRecord takes the two parts in
    // the same order, so a change to one method needs the same change in the other.
    return CComponentAttributeLevel::WriteRecord(writer) && WriteCompressedVector32(writer, m_Reserve);
}

bool CComponentNutrition::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    const bool read = CComponentAttributeLevel::ReadRecord(reader, limit) && ReadValues(reader, m_Reserve, limit);
    // After a failed read everyone gets a full reserve of the right length, so that the rows stay
    // usable and nobody starves from missing data. The failure is still answered to the caller.
    if (!read)
        m_Reserve.assign(limit, 1.0f);
    for (float& reserve : m_Reserve)
        reserve = std::clamp(reserve, 0.0f, 1.0f);
    return read;
}

// ---- Food ---------------------------------------------------------------------------------------

CComponentFood::CComponentFood()
    : CComponentAttribute(u"Food", kComponentKindFood, kComponentCategoryAttribute),
      m_Calorie(u"FoodCalorie", -FLT_MAX, FLT_MAX, 100.0f, PropertyFlagCopied | PropertyFlagSaved),
      m_Type(u"FoodType", kFoodVegetal, kFoodTypeOptions, PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_Calorie, &m_Type});
}

CComponentFood::~CComponentFood()
{
    ReleaseProperties({&m_Calorie, &m_Type});
}

void CComponentFood::SetOwner(CNode* node)
{
    LeaveOwnerWith(node, {&m_Calorie, &m_Type});
    CComponentAttribute::SetOwner(node);
    JoinOwnerWith({&m_Calorie, &m_Type});
}

bool CComponentFood::OnPropertyChanged(CProperty* property)
{
    // The base class's scale property is the one called "Food" here. Changes of calories or type
    // do not bear on the shared best value and are left as not handled.
    if (property != &ScaleProperty())
        return false;
    // The maximum is raised by the effective scale, while GetQuality reads the plain one. Lowering
    // a food's quality afterwards leaves the shared value where it was until ResetBestFood.
    g_BestFood = std::max(g_BestFood, GetEffectiveScale());
    return true;
}

float CComponentFood::GetQuality() const
{
    return const_cast<CComponentFood&>(*this).GetScale();
}

float CComponentFood::GetCalorie() const
{
    const float calorie = const_cast<CPropertyF32&>(m_Calorie).Get();
    return std::isfinite(calorie) ? calorie : 0.0f;
}

uint32_t CComponentFood::GetFoodType() const
{
    return const_cast<CPropertyEnumeration&>(m_Type).GetIndex();
}

float CComponentFood::GetBestFood()
{
    return g_BestFood;
}

void CComponentFood::ResetBestFood()
{
    g_BestFood = 0.0f;
}

CComponentFood* GetFoodOf(CEntityResource* resource)
{
    return resource != nullptr ? FindComponentAs<CComponentFood>(resource, kComponentKindFood) : nullptr;
}

// ---- Portions -------------------------------------------------------------------------------------

float GetRationing(CEntity& eater, uint16_t row)
{
    const uint32_t faction = FactionOfInstance(eater, row);
    CEntity* entity = ResolveInstanceEntity(faction);
    // The policy is held by one faction instance, so a handle that names no instance counts as no
    // rationing.
    if (entity == nullptr || HandleInstanceId(faction) == kNoInstanceId)
        return 0.0f;
    CEntityTrait* rationing = FindKeptTrait(g_RationingTrait, u"Rationing", u"Policy");
    if (rationing == nullptr)
        return 0.0f;
    const float value = GetTraitValue(entity, HandleInstanceId(faction), rationing);
    return std::isfinite(value) ? value : 0.0f;
}

namespace
{
/// The resource's "Weight": what one unit weighs (1 for a weight that is no number above 0).
float NutritionUnitWeight(CEntityResource& resource)
{
    return resource.GetWeight();
}
} // namespace

float GetPortionFor(CEntityResource& food, CEntity& eater, uint16_t row)
{
    CComponentFood* component = GetFoodOf(&food);
    auto* nutrition = FindComponentAs<CComponentNutrition>(&eater, kComponentKindNutrition);
    if (component == nullptr || nutrition == nullptr)
        return 0.0f;
    // A food without calories or weight feeds nobody: no portion of it helps.
    const float unit = NutritionUnitWeight(food) * component->GetCalorie();
    if (!(unit > 0.0f) || !std::isfinite(unit))
        return 0.0f;
    // A unit's kcal are its weight times the kcal per weight unit. With a daily need of 2000, a
    // hunger of 0.5 and 1000 kcal a unit, the portion is 2000 x 0.5 / 1000 = 1 unit. Hunger counts
    // up to 0.75 at most, so a starving person takes 1.5 units, not 2.
    float units = nutrition->GetDailyNeed(row) * std::min(nutrition->GetHunger(row), 0.75f) / unit;
    const float rationing = GetRationing(eater, row);
    // Rationing shrinks the portion but never to nothing: 0.5 leaves 55 percent and 1 still leaves
    // a tenth. The complete ban at 1 is enforced by the eating behaviour, not here.
    if (rationing > 0.0f)
        units *= 1.0f - 0.9f * rationing;
    return std::isfinite(units) ? std::max(units, 0.0f) : 0.0f;
}

// ---- The need -------------------------------------------------------------------------------------

bool CEntityNeedNutrition::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The owner is read before the goal base forgets it.
    const uint32_t owner = code == kInstanceMessageDestroyed ? GetOwnerOf(id) : kNoInstanceHandle;
    const CHandle keep(GetHandle());
    // The base handling may remove this entity, which is why its handle is tested before going on.
    // The owner is resolved to a pointer only after this call, so no pointer from before it is
    // used.
    const bool result = CGoal::OnInstanceMessage(id, code, argument, second);
    if (code != kInstanceMessageDestroyed || owner == kNoInstanceHandle || !keep.IsAlive())
        return result;
    CEntity* entity = ResolveInstanceEntity(owner);
    const uint16_t row = HandleInstanceId(owner);
    if (entity == nullptr || row == kNoInstanceId || !entity->IsInstanceLive(row))
        return result;
    if (auto* nutrition = FindComponentAs<CComponentNutrition>(entity, kComponentKindNutrition))
        nutrition->CheckStarvation(row);
    return result;
}

float CEntityNeedNutrition::ScoreWorker(uint16_t, CEntity& actor, uint16_t row)
{
    if (CComponentActor* component = FindActor(&actor))
    {
        const uint32_t goal = component->GetCurrentGoal(row);
        // A goal already pursued scores a fixed 1.1, while a waiting one scores by hunger, such as
        // 0.55 at 0.5. Eating lowers the hunger bite by bite; without the fixed score a
        // half-finished meal would lose to other goals because of its own progress.
        if (goal != kNoInstanceHandle && HandleTypeId(goal) == GetEntityTypeId())
            return 1.1f;
    }
    auto* nutrition = FindComponentAs<CComponentNutrition>(&actor, kComponentKindNutrition);
    return nutrition != nullptr ? 1.1f * nutrition->GetHunger(row) : 0.0f;
}

uint8_t CEntityNeedNutrition::Step(uint16_t, CEntity& actor, uint16_t row)
{
    auto* eating = FindBehaviorEntity<CEntityBehaviorNutrition>();
    CComponentActor* component = FindActor(&actor);
    if (eating == nullptr || component == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(eating->GetHandle());
    // The fixed key 0 makes later steps find the same behaviour instance, and with it the step
    // state and eating place it has reached.
    const uint16_t id = component->FindOrCreateBehavior(row, *eating, 0);
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return component->RunBehavior(row, *eating, id, 0);
}

void CancelNutritionNeed(CEntity& owner, uint16_t row)
{
    auto* need = GetKeptNodeHandle<CEntityNeedNutrition>().As<CEntityNeedNutrition>();
    auto* set = dynamic_cast<CComponentSet*>(owner.GetComponentOfKind(kComponentKindGoalSet));
    if (need == nullptr || set == nullptr)
        return;
    const uint16_t id = set->FindEntry(row, need, kNoInstanceHandle, false);
    // The set's entry can name an instance that is no longer live, so this is tested before it is
    // destroyed.
    if (id != kNoInstanceId && need->IsInstanceLive(id))
        need->DestroyInstance(id, nullptr, nullptr);
}

// ---- The eating behaviour -------------------------------------------------------------------------

namespace
{
/// The thoughts a meal leaves, held once found.
CHandle g_HappyFood;
CHandle g_AngryFood;

/// Forgets what the last meal was like.
void RemoveFoodThoughts(CEntity& actor, uint16_t row)
{
    if (CEntityTrait* happy = FindKeptTrait(g_HappyFood, u"HappyFood", u"Thought"))
        RemoveTrait(&actor, row, happy, kNoInstanceHandle);
    if (CEntityTrait* angry = FindKeptTrait(g_AngryFood, u"AngryFood", u"Thought"))
        RemoveTrait(&actor, row, angry, kNoInstanceHandle);
}

/// What the actor row carries, when it is a food: its storage, resource and food component.
struct CCarriedFood
{
    CComponentStock* stock = nullptr;
    CEntityResource* resource = nullptr;
    CComponentFood* food = nullptr;
};
// A food that is not null implies that stock and resource are not null either, because each is
// looked up from the one before. Callers rely on this and test only `food`.
CCarriedFood FindCarriedFood(CEntity& actor, uint16_t row)
{
    CCarriedFood carried;
    carried.stock = FindStorage(&actor);
    carried.resource = carried.stock != nullptr ? carried.stock->GetStoredResource(row) : nullptr;
    carried.food = GetFoodOf(carried.resource);
    return carried;
}

/// The move-around that takes an eater a few steps aside: Done when it ended.
BehaviorStatus StepAside(CEntity& actor, uint16_t row)
{
    auto* moveAround = FindBehaviorEntity<CEntityBehaviorMoveAround>();
    if (moveAround == nullptr)
        return kBehaviorStatusDone;
    const BehaviorStatus moved = StartMoveAroundBehavior(*moveAround, actor, row, 10.0f, 0, 1, 2.5f, 0, 0);
    // A move that fails counts as ended, like a missing move-around behaviour. Stepping aside is a
    // courtesy, and a person hemmed in on all sides must still be able to eat.
    return moved == kBehaviorStatusRunning ? moved : kBehaviorStatusDone;
}
} // namespace

bool CEntityBehaviorNutrition::HasReachableFood(CEntity& actor, uint16_t row)
{
    const auto hasLoad = [](CEntity& entity) {
        return entity.GetComponentOfKind(kComponentKindServiceLoad) != nullptr && FindStorage(&entity) != nullptr;
    };
    // The first filter rules out whole entities by their components; the second looks at each
    // instance's stock. Rationing and portion size are not considered, so a person can pass this
    // test and still be refused at the pick step.
    return actor.VisitReachable(row, hasLoad, [](CEntity& self, uint16_t id, CEntity& other, uint16_t otherId) {
        CComponentStock* stock = FindStorage(&other);
        if (stock == nullptr || !(stock->GetAmount(otherId) > 0.0f) ||
            GetFoodOf(stock->GetStoredResource(otherId)) == nullptr)
            return false;
        // The store's Load place must be usable, have room and take this person.
        return GetServiceScoreFor(other, otherId, self, id, kComponentKindServiceLoad) > 0.0f &&
               stock->CanAccess(otherId, self, id);
    });
}

// A state machine that answers Running until the meal ends. A step whose helper is still under way
// returns and is entered again on the next call; a finished one stores the next state and falls
// through, so one call can pass several steps. Leaving the switch by `break` means the person is
// ready to eat, and the code after it runs.
BehaviorStatus CEntityBehaviorNutrition::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    if (actor == nullptr)
        return kBehaviorStatusNotPossible;
    auto* nutrition = FindComponentAs<CComponentNutrition>(actor, kComponentKindNutrition);
    if (nutrition == nullptr)
        return kBehaviorStatusDone;
    const CHandle keep(GetHandle());
    // An eating place that no longer takes the eater is given up here.
    uint32_t place = GetService(id);
    switch (GetStepState(id))
    {
    case kBehaviorStepTodo:
        if (!HasReachableFood(*actor, actorRow))
            return kBehaviorStatusNotPossible;
        SetStepState(id, kBehaviorStepDropLoad);
        // A zero wait stops whatever the person did while the drops follow next think.
        if (auto* wait = FindBasicBehavior<CEntityBehaviorWait>())
            StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{});
        return kBehaviorStatusRunning;
    case kBehaviorStepDropLoad:
        // An answer of 0 means the drop is still under way. Every other answer moves on, a failed
        // drop included, so having nothing to put down does not end the meal.
        if (StartDropBehavior(FindBehaviorEntity<CEntityBehaviorDropLoad>(), *actor, actorRow, kNoInstanceHandle) == 0)
            return kBehaviorStatusRunning;
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepDropTool);
        [[fallthrough]];
    case kBehaviorStepDropTool:
        if (StartDropBehavior(FindBehaviorEntity<CEntityBehaviorDropTool>(), *actor, actorRow, kNoInstanceHandle) == 0)
            return kBehaviorStatusRunning;
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        SetStepState(id, kBehaviorStepPickLoad);
        [[fallthrough]];
    case kBehaviorStepPickLoad:
    {
        // GetPortionFor would still grant a tenth at full rationing, so the ban has to be made
        // here. The failing exits of this step also clear the food thoughts, since those describe
        // a last meal that is no longer the latest event.
        if (GetRationing(*actor, actorRow) >= 1.0f)
        {
            RemoveFoodThoughts(*actor, actorRow);
            return kBehaviorStatusFailed;
        }
        auto* pick = FindBehaviorEntity<CEntityBehaviorPickLoad>();
        if (pick == nullptr)
        {
            RemoveFoodThoughts(*actor, actorRow);
            return kBehaviorStatusFailed;
        }
        const uint32_t fetched = StartFetchFoodBehavior(*pick, *actor, actorRow, kComponentKindFood,
                                                        [actor, actorRow](CEntityResource& resource) {
                                                            return GetPortionFor(resource, *actor, actorRow);
                                                        });
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        // The status is the low byte of the answer; the remaining bits are not used here.
        const auto picked = static_cast<BehaviorStatus>(fetched & 0xFFu);
        if (picked == kBehaviorStatusRunning)
            return picked;
        if (picked != kBehaviorStatusDone)
        {
            RemoveFoodThoughts(*actor, actorRow);
            return kBehaviorStatusFailed;
        }
        SetStepState(id, kBehaviorStepSearch);
        [[fallthrough]];
    }
    case kBehaviorStepSearch:
    {
        const uint32_t found =
            FindBestServiceInstance(*actor, actorRow, kComponentKindServiceNutrition, ServiceFilter(), ServiceScore());
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        // What counts is the answer of SetService, not the place found: if the place could not be
        // taken, the person eats aside, just as when none was found.
        place = found != kNoInstanceHandle ? SetService(id, found) : kNoInstanceHandle;
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (place == kNoInstanceHandle)
        {
            // No table to eat at: a few steps aside from the store will do.
            SetStepState(id, kBehaviorStepMoveAround);
            // The state was stored before this call, so a walk that is still running is resumed in
            // the MOVE AROUND step and the search is not repeated.
            const BehaviorStatus aside = StepAside(*actor, actorRow);
            if (!keep.IsAlive())
                return kBehaviorStatusFailed;
            if (aside == kBehaviorStatusRunning)
                return aside;
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        SetStepState(id, kBehaviorStepMove);
        [[fallthrough]];
    }
    case kBehaviorStepMove:
    {
        auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
        BehaviorStatus walked = kBehaviorStatusDone;
        // Without a walking behaviour the person counts as having arrived and eats from where it
        // stands. A missing place also leaves Done here, so the check further down asks for both.
        if (walk != nullptr && place != kNoInstanceHandle)
            walked = StartGotoEntity(*walk, *actor, actorRow, place, 0, 2, 0.0f, false, 0.9f);
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (walked == kBehaviorStatusRunning)
            return walked;
        if (walked == kBehaviorStatusDone && place != kNoInstanceHandle)
        {
            SetStepState(id, kBehaviorStepEnable);
            break;
        }
        // The way is barred, or the place went: eat a few steps aside instead.
        SetService(id, kNoInstanceHandle);
        // The local copy is cleared along with the stored one, because the "Eat" sequence at the
        // end is started with it.
        place = kNoInstanceHandle;
        SetStepState(id, kBehaviorStepMoveAround);
        const BehaviorStatus aside = StepAside(*actor, actorRow);
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (aside == kBehaviorStatusRunning)
            return aside;
        SetStepState(id, kBehaviorStepEnable);
        break;
    }
    case kBehaviorStepMoveAround:
    {
        const BehaviorStatus aside = StepAside(*actor, actorRow);
        if (!keep.IsAlive())
            return kBehaviorStatusFailed;
        if (aside == kBehaviorStatusRunning)
            return aside;
        SetStepState(id, kBehaviorStepEnable);
        break;
    }
    case kBehaviorStepEnable:
    case kBehaviorStepEnabled:
        break;
    default:
        return kBehaviorStatusFailed;
    }

    // Eating what is carried.
    const CCarriedFood carried = FindCarriedFood(*actor, actorRow);
    if (carried.food == nullptr)
        return kBehaviorStatusFailed;
    // This runs once per meal and eats nothing; the first bite comes on the next call. Storing
    // ENABLED is also what makes Cancel treat the carried food as a meal in progress.
    if (GetStepState(id) == kBehaviorStepEnable)
    {
        // One entry per thought, keyed by the food, holds what the last meal was like.
        const float q = carried.food->GetQuality() - 1.0f;
        const uint32_t key = carried.resource->GetInstanceHandle(kNoInstanceId);
        CEntityTrait* happy = FindKeptTrait(g_HappyFood, u"HappyFood", u"Thought");
        CEntityTrait* angry = FindKeptTrait(g_AngryFood, u"AngryFood", u"Thought");
        // Quality is measured from the neutral 1: a food of 1.3 leaves HappyFood at 0.3, one of
        // 0.8 leaves AngryFood at 0.2, and exactly 1 counts as happy with a value of 0. The
        // opposite thought is removed first so that the two do not stand side by side.
        if (q >= 0.0f)
        {
            RemoveTrait(actor, actorRow, angry, kNoInstanceHandle);
            ReplaceTraitValue(actor, actorRow, happy, q, key);
        }
        else
        {
            RemoveTrait(actor, actorRow, happy, kNoInstanceHandle);
            ReplaceTraitValue(actor, actorRow, angry, -q, key);
        }
        SetStepState(id, kBehaviorStepEnabled);
    }
    else
    {
        const float weight = NutritionUnitWeight(*carried.resource);
        const float held = carried.stock->GetAmount(actorRow);
        // A bite is measured in weight and then turned into units. At quality 1 it is 1/30 + 1/120
        // = 1/24 of a weight unit, at quality 2 it is 1/20, so better food is eaten faster. For a
        // unit weight of 2 the first makes 1/48 unit. The last bite is cut to what is held.
        const float bite = (1.0f / 30.0f + carried.food->GetQuality() / 120.0f) / weight;
        const float units = std::isfinite(bite) ? std::clamp(bite, 0.0f, held) : held;
        const float kcal = weight * units * carried.food->GetCalorie();
        if (std::isfinite(kcal))
        {
            // The same kcal count twice, once for the body reserve and once against hunger.
            nutrition->AddToReserve(actorRow, kcal);
            nutrition->AddAmount(actorRow, -kcal);
        }
        carried.stock->Remove(actorRow, units);
        // A portion is the hunger's worth to the last bit: what rounding leaves of it is no hunger.
        if (!(nutrition->GetHunger(actorRow) > kFedHunger))
        {
            nutrition->SetHunger(actorRow, 0.0f);
            return kBehaviorStatusDone;
        }
        // The food is used up but hunger remains, as after a rationed portion or one capped at
        // three quarters of a day. That ends as Failed, not Done.
        if (!(carried.stock->GetAmount(actorRow) > 0.0f))
            return kBehaviorStatusFailed;
    }
    // Without the "Eat" take the meal goes on unseen.
    if (auto* loop = FindBehaviorOfType(u"Entity:Behavior:Sequence:Loop"))
        StartSequenceBehavior(*loop, *actor, actorRow, CName(u"Eat"), place);
    if (!keep.IsAlive())
        return kBehaviorStatusFailed;
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorNutrition::Cancel(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // Before ENABLED nothing has been eaten, so a portion already picked up stays with the actor
    // and the need goes on.
    if (actor == nullptr || GetStepState(id) != kBehaviorStepEnabled)
        return true;
    // An interrupted meal is swallowed whole: it fills the reserve but not the stomach.
    const CCarriedFood carried = FindCarriedFood(*actor, actorRow);
    auto* nutrition = FindComponentAs<CComponentNutrition>(actor, kComponentKindNutrition);
    if (carried.food == nullptr || nutrition == nullptr)
        return true;
    const float held = carried.stock->GetAmount(actorRow);
    if (!(held > 0.0f))
        return true;
    const float kcal = NutritionUnitWeight(*carried.resource) * held * carried.food->GetCalorie();
    if (std::isfinite(kcal))
        nutrition->AddToReserve(actorRow, kcal);
    // The food is removed even when its kcal are not finite and nothing was credited.
    carried.stock->Remove(actorRow, held);
    // With the step moved off ENABLED, a further Cancel of this instance returns at once and
    // cannot credit the meal again. The need is ended last, since destroying it leads to the
    // starvation check, which should see the reserve already filled.
    SetStepState(id, kBehaviorStepDone);
    CancelNutritionNeed(*actor, actorRow);
    return true;
}
