// Animal hunger, grazing and the eating behaviour.
#include "game/sim/creature/NutritionAnimal.h"

#include "engine/core/Name.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringFormat.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Goto.h"
#include "game/sim/behavior/MoveRequests.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/behavior/Wander.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/service/Storage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// The index of a label is its enumerator value, so the order must follow the kNutrition constants
// (Herbivore 0, Carnivore 1, Omnivore 2). The null entry closes the list.
const char16_t* const kNutritionTypeOptions[4] = {u"Herbivore", u"Carnivore", u"Omnivore", nullptr};

/// The share of a day one grazing visit stands for.
constexpr float kGrazingShare = kGrazingPeriod / 1440.0f;
/// A bite is the sixtieth part of the daily need.
constexpr float kBitesPerDay = 60.0f;
/// Wild animals eat from stores within this squared distance only (100 cells).
constexpr float kWildFoodReachSquared = 10000.0f;

/// The trait definition kept in a handle, looked up again only while missing.
CEntityTrait* KeptAnimalTrait(CHandle& kept, const char16_t* name)
{
    auto* trait = kept.As<CEntityTrait>();
    if (trait == nullptr)
    {
        trait = FindTrait(CName(name), CName(u"Trait"));
        // A failed lookup leaves an empty handle, so the next call searches again. Callers have to
        // expect null while the definition is missing.
        kept = trait != nullptr ? trait->GetHandle() : CHandle();
    }
    return trait;
}

// Trait definitions shared by the animals and filled on first use through KeptAnimalTrait.
CHandle g_FoodLack;
CHandle g_AnimalStarved;
CHandle g_GrazeLack;

/// One unit of the resource's weight ("Weight"; 1 for a weight that is no number above 0).
float AnimalFoodWeight(CEntityResource& resource)
{
    return resource.GetWeight();
}

// Livestock is told apart by its class, not by a property. The answer changes grazing, the liking
// for type 2 food, and which stores are open to the animal.
bool IsLivestockEater(CEntity& entity)
{
    return dynamic_cast<CEntityAnimalLivestock*>(&entity) != nullptr;
}

CComponentNutritionAnimal* AnimalNutritionOf(CEntity* entity)
{
    // Null comes back for a null entity, for one without the component, and for a component of
    // another class under the same kind, so callers need a single test.
    return entity != nullptr
               ? dynamic_cast<CComponentNutritionAnimal*>(entity->GetComponentOfKind(kComponentKindAnimalNutrition))
               : nullptr;
}

CComponentStock* AnimalStockOf(CEntity* entity)
{
    return entity != nullptr ? dynamic_cast<CComponentStock*>(entity->GetComponentOfKind(kComponentKindStorage))
                             : nullptr;
}
} // namespace

// ---- Hunger -------------------------------------------------------------------------------------

CComponentNutritionAnimal::CComponentNutritionAnimal()
    : CComponentAttributeLevel(u"Nutrition", kComponentKindAnimalNutrition, 23),
      m_NutritionType(u"NutritionType", kNutritionHerbivore, kNutritionTypeOptions,
                      PropertyFlagCopied | PropertyFlagSaved)
{
    AddComponentProperties({&m_NutritionType});
}

void CComponentNutritionAnimal::OnEvent(uint32_t code, void* payload)
{
    CComponentAttributeLevel::OnEvent(code, payload);
    switch (code)
    {
    case kGameMessageCreate:
        m_Grazing.Clear();
        break;
    case kGameMessageStep:
        // The sweep gets m_Visitor, which is bound to this component; its VisitInstance hands the
        // row to CheckGrazing. A step message that yields no minutes is skipped.
        if (const float* minutes = GameMessageMinutes(code, payload))
            m_Grazing.OnStep(m_Visitor, *minutes);
        break;
    case kGameMessageMinute:
        m_Grazing.OnMinute(m_Visitor);
        break;
    case kGameMessageHour:
        m_Grazing.OnHour(m_Visitor, kGrazingPeriod);
        break;
    default:
        break;
    }
}

bool CComponentNutritionAnimal::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The id leaves the sweep before the base class handles the destruction, so no grazing visit
    // stays queued for a row whose animal is gone.
    if (code == kInstanceMessageDestroyed)
        m_Grazing.OnInstanceDestroyed(id);
    return CComponentAttributeLevel::OnInstanceMessage(id, code, argument, second);
}

void CComponentNutritionAnimal::AppendDebugText(uint16_t id, std::u16string& text)
{
    const float hunger = GetHunger(id);
    std::u16string line;
    // The energy shown is the missing part of the daily need: hunger 0.25 with a need of 2000
    // prints 500 kcal and 25%. Both casts cut off fractions.
    FormatString(line, 256, u"Need %ls %i kcal (%i%%)\n", u"Nutrition", static_cast<int32_t>(hunger * GetDailyNeed(id)),
                 static_cast<int32_t>(hunger * 100.0f));
    text += line;
}

// One visit stands for 120 of 1440 minutes, a share of 1/12. Under the faction's lack trait an
// animal gains that whole share, so it goes from 0 to 1 in twelve visits, or one day. Otherwise
// livestock gains 1/24 a visit and needs two days, while a wild animal drops to 0.
void CComponentNutritionAnimal::CheckGrazing(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || row >= m_Level.size())
        return;
    float& hunger = m_Level[row];
    CEntityFaction* faction = FindPlayerFaction();
    CEntityTrait* grazeLack = KeptAnimalTrait(g_GrazeLack, kGrazeLackTraitName);
    // The trait is looked for on instance 0 of the player's faction. Without a live faction or a
    // trait definition the normal grazing below applies. This branch comes before the livestock
    // test, so it makes wild animals hungrier too.
    if (faction != nullptr && faction->IsInstanceLive(0) && grazeLack != nullptr && HasTrait(faction, 0, grazeLack))
    {
        hunger = std::min(hunger + kGrazingShare, 1.0f);
        return;
    }
    // Wild animals find their fill on the land; the pasture feeds livestock half of it.
    hunger = IsLivestockEater(*owner) ? std::min(hunger + 0.5f * kGrazingShare, 1.0f) : 0.0f;
}

void CComponentNutritionAnimal::SetHunger(uint16_t row, float hunger)
{
    // The finite test has to come first, because std::clamp passes NaN through. NaN and both
    // infinities become 0, meaning sated; a row past the end is ignored.
    if (row < m_Level.size())
        m_Level[row] = std::isfinite(hunger) ? std::clamp(hunger, 0.0f, 1.0f) : 0.0f;
}

float CComponentNutritionAnimal::GetDailyNeed(uint16_t row)
{
    const float need = GetEffectiveScale() * GetRawCapacity(row);
    // A negative or non-finite product becomes 0. EatFrom relies on this: it tests for a need
    // above 0 before dividing by it.
    return std::isfinite(need) ? std::max(need, 0.0f) : 0.0f;
}

void CComponentNutritionAnimal::InitializeInstance(uint16_t id, uint32_t)
{
    // With capacity 1 the scale alone is the daily need. The random level spreads the animals over
    // the hunger range, so a group created together does not pass the eating threshold at the same
    // moment.
    m_Capacity[id] = 1.0f;
    m_Level[id] = std::clamp(DrawGameRandom(), 0.0f, 1.0f);
}

void CComponentNutritionAnimal::ClearRecord()
{
    CComponentAttributeLevel::ClearRecord();
    m_Grazing.Clear();
}

bool CComponentNutritionAnimal::WriteRecord(CStreamWriter& writer)
{
    // The attribute's data goes first and the sweep second; ReadRecord reads in the same order, so
    // the two must change together.
    return CComponentAttributeLevel::WriteRecord(writer) && m_Grazing.Write(writer);
}

bool CComponentNutritionAnimal::ReadRecord(CStreamReader& reader, uint32_t limit)
{
    // Emptied before anything is read, so a failure in the attribute's part does not leave the old
    // grazing schedule behind.
    m_Grazing.Clear();
    if (!CComponentAttributeLevel::ReadRecord(reader, limit))
        return false;
    CEntity* owner = GetOwnerEntity();
    const std::u16string path = owner != nullptr ? owner->GetPathText() : std::u16string(GetTypeName());
    if (!m_Grazing.Read(reader, limit, path.c_str()))
        return false;
    // The sweep that was read is matched against the ids the owner really uses; this needs the
    // owner, so it is skipped without one.
    if (owner != nullptr)
        m_Grazing.KeepLive(owner->GetUsedIds());
    return true;
}

// ---- Food preference ------------------------------------------------------------------------------

float GetFoodPreference(CEntityResource* food, CEntity& eater)
{
    CComponentFood* component = GetFoodOf(food);
    if (component == nullptr)
        return 0.0f;
    // The plainer the food, the more it is an animal's fare. Without any food's quality known
    // every food counts as plain.
    const float best = CComponentFood::GetBestFood();
    const float quality = component->GetQuality();
    // With a best quality of 10, a food of quality 2 gets 1.01 - 0.2 = 0.81 and the best food
    // itself 0.01. The extra hundredth keeps the finest food just above 0, so Filter, which asks
    // for more than 0, still lets it through.
    float q = best > 0.0f ? 1.01f - quality / best : 1.01f;
    if (!std::isfinite(q))
        q = 0.0f;
    CComponentNutritionAnimal* nutrition = AnimalNutritionOf(&eater);
    // An eater without the animal nutrition component is judged as a herbivore.
    const uint32_t diet = nutrition != nullptr ? nutrition->GetNutritionType() : kNutritionHerbivore;
    const uint32_t type = component->GetFoodType();
    // The diet scales q by food type. For q = 0.8 a herbivore gives type 0 the full 0.8, and type
    // 2 gets 0.4 from livestock but 0 from wild animals. A carnivore gives type 1 0.8 and type 2
    // 0.4. An omnivore gives type 0 0.4 and type 1 0.6.
    switch (diet)
    {
    case kNutritionHerbivore:
        if (type == 0)
            return q;
        if (type == 2)
            return IsLivestockEater(eater) ? 0.5f * q : 0.0f;
        return 0.0f;
    case kNutritionCarnivore:
        return type == 1 ? q : type == 2 ? 0.5f * q : 0.0f;
    case kNutritionOmnivore:
        // Types other than 0 and 1 keep the full q here, whereas the other two diets reject types
        // they do not name.
        return type == 0 ? 0.5f * q : type == 1 ? 0.75f * q : q;
    default:
        return 0.0f;
    }
}

// ---- Eating -----------------------------------------------------------------------------------------

CEntityBehaviorNutritionAnimal::CEntityBehaviorNutritionAnimal(const char16_t* name) : CBehaviorService(name, 1024) {}

// Judges the candidate entity as a whole and ignores both rows; amount, distance and access differ
// by instance and are left to Score.
bool CEntityBehaviorNutritionAnimal::Filter(CEntity& eater, uint16_t, CEntity& candidate, uint16_t)
{
    const uint32_t kind = candidate.GetKind();
    if (kind == kEntityKindHuman || kind == kEntityKindAnimal || kind == kEntityKindLocation)
        return false;
    if (kind == kEntityKindConstruction && candidate.CategoryProperty().GetIndex() != kEntityCategoryService)
        return false;
    CComponentStock* stock = AnimalStockOf(&candidate);
    if (stock == nullptr)
        return false;
    // Livestock eats only where the entity also has the unload service component; wild animals
    // skip this test.
    if (IsLivestockEater(eater) && candidate.GetComponentOfKind(kComponentKindServiceUnload) == nullptr)
        return false;
    // Asked without an instance, the stock may name one resource for the whole entity, which can
    // be ruled out here. If it names none, the candidate passes and Score checks what each
    // instance holds.
    if (CEntityResource* held = stock->GetStoredResource(kNoInstanceId))
        return GetFoodPreference(held, eater) > 0.0f;
    return true;
}

float CEntityBehaviorNutritionAnimal::Score(CEntity& eater, uint16_t row, CEntity& candidate, uint16_t instance)
{
    CComponentStock* stock = AnimalStockOf(&candidate);
    // Written as a negated comparison so that a NaN amount is turned away along with 0 and
    // negative ones.
    if (stock == nullptr || !(stock->GetAmount(instance) > 0.0f))
        return 0.0f;
    CEntityResource* food = stock->GetStoredResource(instance);
    if (food == nullptr)
        return 0.0f;
    // Wild animals are bound by distance and never asked for access; livestock needs access but
    // has no distance limit here. A store 60 cells off on one axis and 80 on the other gives 3600
    // + 6400 = 10000 and is still in reach.
    if (!IsLivestockEater(eater))
    {
        if (GetPlacedDistanceSquared(eater, row, candidate, instance) > kWildFoodReachSquared)
            return 0.0f;
    }
    else if (!stock->CanAccess(instance, eater, row))
        return 0.0f;
    // The two factors multiply, so a food the eater does not like scores 0 however good the place
    // is.
    return GetServiceScoreFor(candidate, instance, eater, row, GetServiceKind()) * GetFoodPreference(food, eater);
}

BehaviorStatus CEntityBehaviorNutritionAnimal::EatFrom(CEntity& eater, uint16_t row, uint32_t storage)
{
    CComponentNutritionAnimal* nutrition = AnimalNutritionOf(&eater);
    CEntity* store = ResolveInstanceEntity(storage);
    const uint16_t instance = HandleInstanceId(storage);
    CComponentStock* stock = AnimalStockOf(store);
    // A stock that was found implies a store that is not null, which is why the store can be used
    // in the last test.
    if (nutrition == nullptr || stock == nullptr || !store->IsInstanceLive(instance))
        return kBehaviorStatusNotPossible;
    CEntityResource* food = stock->GetStoredResource(instance);
    CComponentFood* component = GetFoodOf(food);
    const float stored = stock->GetAmount(instance);
    if (component == nullptr || !(stored > 0.0f))
        return kBehaviorStatusNotPossible;
    const float need = nutrition->GetDailyNeed(row);
    // An animal that needs nothing has had its meal.
    if (!(need > 0.0f))
        return kBehaviorStatusDone;
    // The kcal in one stored unit: calories times the weight of that unit.
    const float unit = component->GetCalorie() * AnimalFoodWeight(*food);
    // A food without calories feeds nobody: it counts as no food.
    if (!(unit > 0.0f) || !std::isfinite(unit))
        return kBehaviorStatusNotPossible;
    // For a need of 2400 kcal and 800 kcal per unit, a bite is 2400 / (60 * 800) = 0.05 units, or
    // 40 kcal. The stored amount caps it, so the last bite from a store can be smaller.
    const float units = std::min(need / (kBitesPerDay * unit), stored);
    const float taken = stock->Remove(instance, units);
    // Reckoned from what Remove returned, not from what was asked for. In the example 0.05 * 800 /
    // 2400 lowers the hunger by 1/60, so a starving animal needs about sixty bites.
    const float eaten = taken * unit / need;
    const float hunger = nutrition->GetHunger(row);
    if (hunger <= eaten)
    {
        nutrition->SetHunger(row, 0.0f);
        return kBehaviorStatusDone;
    }
    nutrition->SetHunger(row, hunger - eaten);
    return kBehaviorStatusRunning;
}

BehaviorStatus CEntityBehaviorNutritionAnimal::Update(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    CComponentNutritionAnimal* nutrition = AnimalNutritionOf(actor);
    if (actor == nullptr || nutrition == nullptr)
        return kBehaviorStatusFailed;
    // The search and the behaviours started below may remove this behaviour or the animal, so
    // alive() is asked after such calls before either is touched again.
    const CHandle keep(GetHandle());
    const CHandle keepActor(actor->GetHandle());
    auto alive = [&] { return keep.IsAlive() && keepActor.IsAlive() && actor->IsInstanceLive(actorRow); };
    uint32_t storage = GetService(id);
    const uint8_t state = GetStepState(id);
    // The later steps need a storage. If the service was lost since the last call, the instance
    // goes back to searching.
    if (storage == kNoInstanceHandle &&
        (state == kBehaviorStepMove || state == kBehaviorStepEnable || state == kBehaviorStepEnabled))
        SetStepState(id, kBehaviorStepSearch);
    auto startEating = [&]() -> BehaviorStatus {
        auto* loop = FindBehaviorEntity<CEntityBehaviorSequenceLoop>();
        // Without the loop behaviour the meal carries on unanimated. A finished take also counts
        // as Running, so that another bite follows; only a real failure is passed on.
        if (loop == nullptr)
            return kBehaviorStatusRunning;
        const BehaviorStatus eating = StartSequenceBehavior(*loop, *actor, actorRow, CName(u"Eat"), kNoInstanceHandle);
        // The meal goes on whether or not the take plays.
        return eating == kBehaviorStatusRunning || eating == kBehaviorStatusDone ? kBehaviorStatusRunning : eating;
    };
    // Only the break after a failed bite reaches the second pass, which lets the animal look for
    // another storage within the same call.
    for (uint32_t pass = 0; pass < 2; ++pass)
    {
        switch (GetStepState(id))
        {
        case kBehaviorStepTodo:
        {
            // At a hunger of exactly 0.5 the animal does not set out yet.
            if (nutrition->GetHunger(actorRow) <= kAnimalHungerThreshold)
                return kBehaviorStatusDone;
            SetStepState(id, kBehaviorStepSearch);
            auto* wait = FindBehaviorEntity<CEntityBehaviorWait>();
            return wait != nullptr ? StartWaitBehavior(*wait, *actor, actorRow, CWaitRecord{}) : kBehaviorStatusRunning;
        }
        case kBehaviorStepSearch:
        {
            uint32_t found = FindBestServiceInstance(
                *actor, actorRow, GetServiceKind(),
                [&](CEntity& candidate, uint16_t instance) { return Filter(*actor, actorRow, candidate, instance); },
                [&](CEntity& candidate, uint16_t instance) { return Score(*actor, actorRow, candidate, instance); });
            if (!alive())
                return kBehaviorStatusFailed;
            // Finding the same storage again keeps the claim as it is. Otherwise the old one is
            // let go before the new one is requested, and a refused request counts as nothing
            // found.
            if (found != storage)
            {
                SetService(id, kNoInstanceHandle);
                if (found != kNoInstanceHandle && SetService(id, found) != found)
                {
                    SetService(id, kNoInstanceHandle);
                    found = kNoInstanceHandle;
                }
                storage = found;
            }
            CEntityTrait* lack = KeptAnimalTrait(g_FoodLack, kFoodLackTraitName);
            if (found == kNoInstanceHandle)
            {
                // The trait's value falls between 0.25 and 1: a draw of 0.2 gives 0.25 + 0.15 =
                // 0.4. The step stays at Search.
                const float r = DrawGameRandom();
                SetTraitValue(actor, actorRow, lack, std::min(0.25f + 0.75f * r, 1.0f), kNoInstanceHandle);
                return kBehaviorStatusNotPossible;
            }
            RemoveTrait(actor, actorRow, lack, kNoInstanceHandle);
            SetStepState(id, kBehaviorStepMove);
            [[fallthrough]];
        }
        case kBehaviorStepMove:
        {
            auto* walk = FindBehaviorEntity<CEntityBehaviorGoto>();
            if (walk == nullptr)
                return kBehaviorStatusNotPossible;
            const BehaviorStatus walked = StartGotoEntity(*walk, *actor, actorRow, storage, 1, 2, -0.5f, true, 0.9f);
            // While the walk is unfinished its status is handed on and the step stays at Move, so
            // the next call asks for the walk again.
            if (walked != kBehaviorStatusDone)
                return walked;
            if (!alive())
                return kBehaviorStatusFailed;
            // The step moves on before the take starts. No food is removed yet; the first bite
            // comes with the next call.
            SetStepState(id, kBehaviorStepEnabled);
            return startEating();
        }
        case kBehaviorStepEnable:
            SetStepState(id, kBehaviorStepEnabled);
            return startEating();
        case kBehaviorStepEnabled:
        {
            const BehaviorStatus bite = EatFrom(*actor, actorRow, storage);
            if (bite == kBehaviorStatusRunning)
                return startEating();
            if (bite == kBehaviorStatusDone)
                return kBehaviorStatusDone;
            // Nothing left to eat here: let the place go and look again.
            SetService(id, kNoInstanceHandle);
            storage = kNoInstanceHandle;
            SetStepState(id, kBehaviorStepSearch);
            break;
        }
        // The Cancel and Done steps have no case here, so an update in either of them fails.
        default:
            return kBehaviorStatusFailed;
        }
    }
    return kBehaviorStatusRunning;
}

bool CEntityBehaviorNutritionAnimal::Cancel(uint16_t id, CEntity* actor, uint16_t actorRow)
{
    // An animal at its food enters the Cancel step and is moved away. In other steps there is
    // nothing to wind up, and true reports the cancel as complete.
    if (GetStepState(id) == kBehaviorStepEnabled)
        SetStepState(id, kBehaviorStepCancel);
    if (GetStepState(id) != kBehaviorStepCancel)
        return true;
    auto* moveAround = FindBehaviorEntity<CEntityBehaviorMoveAround>();
    if (actor == nullptr || moveAround == nullptr)
    {
        SetStepState(id, kBehaviorStepDone);
        return true;
    }
    const CHandle keep(GetHandle());
    const BehaviorStatus status = StartMoveAroundBehavior(*moveAround, *actor, actorRow, 7.5f, 0, 1, 3.5f, 0, 0);
    // False keeps the instance in the Cancel step, and a later call takes up the move again. Every
    // other status, failure included, ends the cancel.
    if (status == kBehaviorStatusRunning)
        return false;
    // The move may have removed this behaviour, so the step is written only if it still exists.
    if (keep.IsAlive())
        SetStepState(id, kBehaviorStepDone);
    return true;
}

bool CEntityBehaviorNutritionAnimal::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument,
                                                       MessageWord second)
{
    // Done before the base class handles the destruction, while the instance can still name its
    // actor.
    if (code == kInstanceMessageDestroyed)
    {
        const uint32_t actor = GetActor(id);
        CEntity* animal = ResolveInstanceEntity(actor);
        const uint16_t row = HandleInstanceId(actor);
        CComponentNutritionAnimal* nutrition = AnimalNutritionOf(animal);
        if (nutrition != nullptr && animal->IsInstanceLive(row))
        {
            CEntityTrait* starved = KeptAnimalTrait(g_AnimalStarved, kAnimalStarvedTraitName);
            const float hunger = nutrition->GetHunger(row);
            // Below 0.5 the trait goes and at 1 it is set once; in between it stays as it was, so
            // an animal that has starved loses it only after really eating.
            if (hunger < kAnimalHungerThreshold)
                RemoveTrait(animal, row, starved, kNoInstanceHandle);
            else if (hunger >= 1.0f && starved != nullptr && !HasTrait(animal, row, starved))
                SetTraitValue(animal, row, starved, 0.0f, kNoInstanceHandle);
        }
    }
    return CBehaviorService::OnInstanceMessage(id, code, argument, second);
}

BehaviorStatus StartAnimalNutritionBehavior(CEntity& animal, uint16_t row)
{
    auto* eating = FindBehaviorEntity<CEntityBehaviorNutritionAnimal>();
    auto* actor = FindActor(&animal);
    if (eating == nullptr || actor == nullptr)
        return kBehaviorStatusNotPossible;
    const CHandle keep(eating->GetHandle());
    // An existing request of this row under key 0 is reused, so calling this repeatedly does not
    // pile up meals.
    const uint16_t id = actor->FindOrCreateBehavior(row, *eating, 0);
    // Creating the instance can remove the behaviour entity itself, so its handle is checked
    // before the entity is used to run.
    if (id == kNoInstanceId || !keep.IsAlive())
        return kBehaviorStatusNotPossible;
    return actor->RunBehavior(row, *eating, id, 0);
}
