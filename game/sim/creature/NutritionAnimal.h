#pragma once
// What animals eat and how hunger drives them: the animal variant of "Nutrition" (kind 32) keeps
// a hunger per animal in 0..1 and grazes every two game hours (wild animals find their fill on
// the land, livestock half of it, and everyone goes hungrier while the player's faction lacks
// pasture); `Entity:Behavior:Nutrition:Animal` walks a hungry animal to the nearest store or pile
// that holds a food of its liking and eats there until sated. Main thread only.
#include "game/sim/behavior/Behavior.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/InstanceVisitor.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntityResource;

/// The traits of a hungry animal that found nothing to eat, and of one that starved.
inline constexpr const char16_t* kFoodLackTraitName = u"FoodLack";
inline constexpr const char16_t* kAnimalStarvedTraitName = u"AnimalStarved";
/// The faction's trait of pasture too small for its livestock.
inline constexpr const char16_t* kGrazeLackTraitName = u"GrazeLack";
/// The minutes between two grazing visits of one animal.
inline constexpr float kGrazingPeriod = 120.0f;
/// The hunger above which an animal goes looking for food.
inline constexpr float kAnimalHungerThreshold = 0.5f;

/// "NutritionType": what a species eats.
enum : uint32_t
{
    kNutritionHerbivore = 0,
    kNutritionCarnivore = 1,
    kNutritionOmnivore = 2,
};

/// "Nutrition" of the animals (kind 32, category 23): the level is the hunger (1 starving), the
/// scale "Nutrition" the daily need in kcal per unit of capacity.
class CComponentNutritionAnimal final : public CComponentAttributeLevel
{
public:
    CComponentNutritionAnimal();

    /// The attribute's handling; 8, 9 and 10 drive the grazing sweep, which starts a cycle on
    /// every hour.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 takes the id out of the grazing sweep; then the attribute's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// "Need Nutrition <kcal> kcal (<hunger>%)".
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// The grazing visit of one animal.
    void CheckGrazing(uint16_t row);
    void VisitInstance(uint16_t row) { CheckGrazing(row); }

    float GetHunger(uint16_t row) const { return row < m_Level.size() ? m_Level[row] : 0.0f; }
    void SetHunger(uint16_t row, float hunger);
    /// max(scale x capacity, 0): the kcal the animal eats in a day.
    float GetDailyNeed(uint16_t row);
    /// "NutritionType" as its index.
    uint32_t GetNutritionType() { return m_NutritionType.GetIndex(); }
    CPropertyEnumeration& NutritionTypeProperty() { return m_NutritionType; }
    const CInstanceSweep& GetGrazingSweep() const { return m_Grazing; }

protected:
    /// Capacity 1 and a random hunger.
    void InitializeInstance(uint16_t id, uint32_t creator) override;
    void ClearRecord() override;
    /// Levels, capacities, the maximum, then the grazing sweep.
    bool WriteRecord(CStreamWriter& writer) override;
    bool ReadRecord(CStreamReader& reader, uint32_t limit) override;

private:
    CPropertyEnumeration m_NutritionType;
    CInstanceSweep m_Grazing;
    TEntityInstanceVisitor<CComponentNutritionAnimal> m_Visitor{*this};
};

/// `Entity:Behavior:Nutrition:Animal`: a hungry animal finds a store or pile it likes (service
/// kind 49), walks to it and eats there, playing "Eat", until sated.
class CEntityBehaviorNutritionAnimal final : public CBehaviorService
{
public:
    explicit CEntityBehaviorNutritionAnimal(const char16_t* name);

    uint32_t GetServiceKind() override { return kComponentKindAnimalFoodStorage; }
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// From ENABLED the animal steps aside first; otherwise it stops at once.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// 41 of an eating instance marks or clears "AnimalStarved" on its animal; then the service
    /// behaviour's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The search's filter and score for the eater's row.
    bool Filter(CEntity& eater, uint16_t row, CEntity& candidate, uint16_t instance);
    float Score(CEntity& eater, uint16_t row, CEntity& candidate, uint16_t instance);

    /// One bite: takes the share of a meal out of the storage and lowers the hunger. Done when
    /// sated (or the daily need is 0), Running while hunger is left, NotPossible when the storage
    /// holds no food.
    BehaviorStatus EatFrom(CEntity& eater, uint16_t row, uint32_t storage);
};

/// How much the eater's species likes a food, 0 when not at all or when the resource is no food.
float GetFoodPreference(CEntityResource* food, CEntity& eater);
/// Runs the eating behaviour for the animal row (request key 0).
BehaviorStatus StartAnimalNutritionBehavior(CEntity& animal, uint16_t row);
