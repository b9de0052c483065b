#pragma once
// Hunger: people get hungry, eat and starve. "Nutrition" keeps per person a hunger level (0 fed, 1
// a full day's need unmet) and a body reserve of calories (a fraction of its capacity); it digests
// once per game hour per person. Hungry at a meal time (dawn and dusk), or starving, a person is
// given the need goal `Entity:Need:Nutrition`, whose step runs the eating behaviour: put down what
// is carried, take a portion from a food store, walk to an eating place and eat it. Foods are
// resources with the "Food" component (quality, calories per weight unit, type). When a need goal
// ends, the thought "AngryNutrition" and the trait "Starved" follow hunger and reserve. All of it
// runs only while the game's "Starvation" is on and the debug god mode is off. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityText.h"
#include "game/sim/behavior/Behavior.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/Work.h"

#include <cstdint>
#include <vector>

class CEntity;
class CEntityResource;
class CEntityTrait;

/// The length of a digestion cycle in game minutes.
inline constexpr float kDigestMinutes = 60.0f;

/// Whether hunger runs: `State:Game`'s "Starvation" is on and the god mode off.
bool IsHungerOn();

/// "Nutrition" (kind 32, category 23): per instance the hunger level, a capacity (the daily need in
/// units of the scale) and the reserve. The effective value is the kcal still needed.
class CComponentNutrition : public CComponentAttributeLevel
{
public:
    CComponentNutrition();
    ~CComponentNutrition() override;

    // ---- Component operations -------------------------------------------------------------
    /// Moves "NutritionReserve" onto the new owner.
    void SetOwner(CNode* node) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    // ---- Hunger ------------------------------------------------------------------------------
    /// The sweep's visit: one hour of digestion.
    void Digest(uint16_t row);
    /// reserve += kcal / reserve capacity within 0..1; answers the reserve after it. A reserve
    /// capacity of 0 (or one that is not a finite number) leaves the reserve as it is.
    float AddToReserve(uint16_t row, float kcal);
    /// Sets "AngryNutrition" and "Starved" from hunger and reserve, and reports a player's person
    /// with no fitness left as "DeadStarvation".
    void CheckStarvation(uint16_t row);

    /// The hunger level (0 fed, 1 a full day's need unmet).
    float GetHunger(uint16_t row) const { return row < m_Level.size() ? m_Level[row] : 0.0f; }
    /// The reserve as a fraction of its capacity.
    float GetReserve(uint16_t row) const { return row < m_Reserve.size() ? m_Reserve[row] : 0.0f; }
    /// The kcal needed a day: max(s' x capacity, 0).
    float GetDailyNeed(uint16_t row) const;
    /// The reserve's capacity in kcal: daily need x "NutritionReserve" x the Height ratio.
    float GetReserveCapacity(uint16_t row);
    /// "NutritionReserve" in days of need.
    float GetReserveDays();

    /// Raw access for tests and tools.
    void SetHunger(uint16_t row, float level);
    void SetReserve(uint16_t row, float reserve);
    const std::vector<float>& GetReserves() const { return m_Reserve; }
    CPropertyF32& ReserveProperty() { return m_ReserveDays; }

    /// The sweep's visit (TEntityInstanceVisitor).
    void VisitInstance(uint16_t id) { Digest(id); }

protected:
    /// 40: capacity 1, reserve 1, hunger 0.
    void InitializeInstance(uint16_t id, uint32_t creator) override;
    CInstanceVisitor* GetSweepVisitor() override { return &m_Visitor; }
    float GetSweepPeriod() override { return kDigestMinutes; }
    bool MayStartSweep() override { return IsHungerOn(); }

    void SizeRecord(uint32_t limit) override;
    void ClearRecord() override;
    /// The sweep, the levels, the capacities, M and the reserves.
    bool WriteRecord(CStreamWriter& writer) override;
    bool ReadRecord(CStreamReader& reader, uint32_t limit) override;

private:
    CPropertyF32 m_ReserveDays;
    std::vector<float> m_Reserve;
    TEntityInstanceVisitor<CComponentNutrition> m_Visitor{*this};
    CHandle m_AngryNutrition;
    CHandle m_Starved;
};

/// `Component:Resource:Food` (kind 83, category 23): "Food" (the quality, 1 neutral),
/// "FoodCalorie" (kcal per weight unit) and "FoodType". All foods share the best quality seen.
class CComponentFood : public CComponentAttribute
{
public:
    enum FoodType : uint32_t
    {
        kFoodVegetal = 0,
        kFoodAnimal = 1,
        kFoodFruit = 2,
    };

    CComponentFood();
    ~CComponentFood() override;

    /// Moves "FoodCalorie" and "FoodType" onto the new owner.
    void SetOwner(CNode* node) override;
    /// A changed "Food" raises the shared best value and is handled; others are not.
    bool OnPropertyChanged(CProperty* property) override;
    /// The shared best value.
    float GetMaximum() override { return GetBestFood(); }

    /// "Food" as given.
    float GetQuality() const;
    /// "FoodCalorie": kcal per weight unit.
    float GetCalorie() const;
    uint32_t GetFoodType() const;

    CPropertyF32& CalorieProperty() { return m_Calorie; }
    CPropertyEnumeration& TypeProperty() { return m_Type; }

    /// The best "Food" any food had (0 at the start; never falls).
    static float GetBestFood();
    /// Starts the shared value over (a new game's definitions, tests).
    static void ResetBestFood();

private:
    CPropertyF32 m_Calorie;
    CPropertyEnumeration m_Type;
};

/// The Food component of a resource; null for none or a resource that is no food.
CComponentFood* GetFoodOf(CEntityResource* resource);

/// Rationing of a person: the policy "Rationing" of its faction; 0 without a faction.
float GetRationing(CEntity& eater, uint16_t row);
/// The units of the food that the eater row takes as a portion: max(daily need, 0) x min(hunger,
/// 0.75) / ("Weight" x "FoodCalorie"), times 1 - 0.9 R when its faction rations by R > 0. 0 for a
/// food without calories or weight, or an eater without Nutrition.
float GetPortionFor(CEntityResource& food, CEntity& eater, uint16_t row);

/// Ends the person's need goal (key -1) as its goal set lists it; nothing when it has none.
void CancelNutritionNeed(CEntity& owner, uint16_t row);

/// `Entity:Need:Nutrition`: one goal per hungry person, listed under key -1.
class CEntityNeedNutrition : public CGoal
{
public:
    explicit CEntityNeedNutrition(const char16_t* name) : CGoal(name, 512) {}

    /// The goal's handling; a destroyed goal checks its owner for starvation.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    bool IsStillValid(uint16_t) override { return true; }
    /// 1.1 while the actor pursues this goal already, else 1.1 x hunger.
    float ScoreWorker(uint16_t id, CEntity& actor, uint16_t row) override;
    /// Runs the eating behaviour (key 0); 3 when none can be had.
    uint8_t Step(uint16_t id, CEntity& actor, uint16_t row) override;
    float GetBaseWeight() override { return kGoalBaseWeight; }
};

/// `Entity:Behavior:Nutrition`: takes a portion from a food store, walks to an eating place and
/// eats it. Occupies the eating place (service kind 66).
class CEntityBehaviorNutrition final : public CBehaviorService
{
public:
    explicit CEntityBehaviorNutrition(const char16_t* name) : CBehaviorService(name, 512) {}

    uint32_t GetServiceKind() override { return kComponentKindServiceNutrition; }
    /// TODO, DROP LOAD, DROP TOOL, PICK LOAD, SEARCH, MOVE, MOVE AROUND, ENABLE, ENABLED.
    BehaviorStatus Update(uint16_t id, CEntity* actor, uint16_t actorRow) override;
    /// An interrupted meal puts what is carried into the reserve and ends the need. Always true.
    bool Cancel(uint16_t id, CEntity* actor, uint16_t actorRow) override;

    /// Whether a storage the actor row can reach holds food it may take.
    static bool HasReachableFood(CEntity& actor, uint16_t row);
};
