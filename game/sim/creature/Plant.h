#pragma once
// Plants, bushes, trees and grass: one entity node per species, holding every instance of it on
// the local map. Plants, bushes and trees share one composition (the vegetal entity): they stand
// on a cell of the map, are drawn by the entity instancer, age (a seed of age 0 waits for its
// seed month before it sprouts), grow taller with the local climate and seed (Seeding.h). Grass
// is lighter: it neither ages nor grows. Main thread only.
//
// What a species node sets (besides "CountLimit"):
// - every vegetation: "SeedProbability", "SeedRadius", "SeedLight" (Seeding.h); "Height" (the
//   scale: how tall a full-grown instance stands); the distribution's "TemperatureRange",
//   "Humidity", "HeightRange" and "DensityByTribeSize"; the look through the "Instancer"
//   definitions of "3D:Entity";
// - plants, bushes and trees: "Age" (the life span in years), "AgeStage" (Young, Adult, Old in
//   years), "AgeMultiplier", "SeedMonth" ("January" .. "December", default "April") and
//   "SeedResource".
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/ComponentPortrait.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/Seeding.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Components.h"
#include "game/sim/world/Distribution.h"

#include <cstdint>
#include <vector>

/// The default "CountLimit" of each vegetation type.
inline constexpr uint32_t kPlantCountLimit = 4095;
inline constexpr uint32_t kBushCountLimit = 2047;
inline constexpr uint32_t kTreeCountLimit = 16383;
inline constexpr uint32_t kGrassCountLimit = 65535;

/// "SeedMonth": the twelve months; April (3) by default.
extern const char16_t* const g_SeedMonthOptions[13];
inline constexpr uint32_t kDefaultSeedMonth = 3;

/// Whether a month (0..11) is the seed month or one of the three months before it, across the
/// turn of the year: a farm's crop is being sown then.
bool IsMonthInPeriodWindow(uint32_t month, uint32_t seedMonth);
/// IsMonthInPeriodWindow for the current month of `Entity:Global` and the entity's "SeedMonth";
/// false without a global entity or a "SeedMonth".
bool IsInPeriodWindow(CEntityBase& vegetal);
/// Whether a seed of age 0 may sprout in a month: its seed month or the month after it.
bool IsInSeedMonthGate(uint32_t month, uint32_t seedMonth);
/// What a plant's climate factor is multiplied by when "DensityByTribeSize" is on: 1.25 on
/// Beginner (and Sandbox), 1 on Expert, 0.75 on Hardcore.
float GetDensityDifficultyFactor(uint32_t difficulty);
/// The part of an offered growth amount a plant takes with climate factor m: a tenth at m = 0,
/// all of it at m = 1.
float GetPlantGrowthAmount(float amount, float m);

/// The month a plant's seed-month gate reads: the pre-simulation's period counter while it runs
/// (`State:Game:LocalSimulate` current), else the current month of `Entity:Global` (0 without
/// one).
uint32_t GetVegetationMonth(uint32_t preSimulatedMonth);

/// "Age" of plants, bushes and trees (kind 24): a seed of age 0 sprouts only in its "SeedMonth"
/// or the month after it; "SeedMonth" and "SeedResource" stand on the owner with the age's
/// properties. A pre-simulated period ages every live instance at once by one period.
class CComponentAgeVegetal final : public CComponentAge
{
public:
    CComponentAgeVegetal();
    ~CComponentAgeVegetal() override;

    bool OnPropertyChanged(CProperty*) override { return false; }
    /// 16 starts counting the pre-simulated periods, 20 ages every live instance by one
    /// period; every other event as the base.
    void OnEvent(uint32_t code, void* payload) override;
    /// The seed-month gate, then the base's step.
    void Step(uint16_t id) override;

    /// The "SeedMonth" index (0 January .. 11 December).
    uint32_t GetSeedMonth();
    /// Whether the gate lets the instance age now.
    bool MayAge(uint16_t id);
    CPropertyEnumeration& SeedMonthProperty() { return m_SeedMonth; }
    CPropertyReference& SeedResourceProperty() { return m_SeedResource; }

private:
    CPropertyEnumeration m_SeedMonth;
    CPropertyReference m_SeedResource;
    /// Periods pre-simulated since the pre-simulation began.
    uint32_t m_PreSimulatedPeriods = 0;
};

/// The farm area instance whose cell holds the position on the local map's area layer, as its
/// handle; kNoInstanceHandle when none (or no map).
uint32_t FindFarmAt(float x, float y);

/// The climate factor m of a plant's growth at a place, from the local map and the plant's own
/// distribution, with the difficulty factor when "DensityByTribeSize" is on; 1 without a local
/// map. Farms are not looked at here.
float GetPlantClimateFactor(CEntity& plant, float x, float y);

/// "Height" of plants, bushes and trees (kind 31): a level added to it grows by the local climate
/// (GetPlantGrowthAmount); on a farm cell the farm's "FarmTemperature" takes the climate's place.
class CComponentHeightPlant final : public CComponentHeight
{
public:
    /// Adds f x (0.1 + 0.9 m) with the instance's climate factor m; nothing for f = 0.
    void AddLevel(uint16_t id, float amount) override;
    /// The factor m for an instance where it stands.
    float GetGrowthFactor(uint16_t id);
    void SetOwner(CNode* node) override;

private:
    /// The owner's location, looked up again only when the owner's table changed.
    CComponentLocation* Location();

    CEntityBase* m_LinkedOwner = nullptr;
    uint64_t m_LinkedGeneration = ~uint64_t(0);
    CComponentLocation* m_Location = nullptr;
};

/// The abstract placed-object base: an instance that stands on one cell of the local map, is
/// drawn by the entity instancer and has a height and a portrait.
class CEntityPlaced : public CEmbeddingEntity
{
public:
    using CEmbeddingEntity::CEmbeddingEntity;
    ~CEntityPlaced() override;

    CComponentLocationVegetal& GetLocation() { return m_Location; }
    CComponent3DEntity& GetLook() { return m_Look; }
    CComponentHeightPlant& GetHeight() { return m_Height; }
    CComponentPortrait& GetPortrait() { return m_Portrait; }

protected:
    /// The placed base's components in their order: location, look, height, portrait.
    void AppendPlacedComponents(std::vector<CComponent*>& components);

private:
    CComponentLocationVegetal m_Location;
    CComponent3DEntity m_Look;
    CComponentHeightPlant m_Height;
    CComponentPortrait m_Portrait;
};

/// `Entity:Vegetal:Plant` (kind 30), `Entity:Vegetal:Bush` (31) and `Entity:Vegetal:Tree` (32):
/// one species. Plants and bushes can be cropped; trees are chopped, play effects and take a
/// group slot.
class CEntityVegetal final : public CEntityPlaced
{
public:
    explicit CEntityVegetal(const char16_t* name) : CEntityPlaced(name) {}
    ~CEntityVegetal() override { DetachEmbedded(); }

    CComponentAgeVegetal& GetAge() { return m_Age; }
    CComponentReproductionSeed& GetSeeding() { return m_Seeding; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentStorageFixed& GetStorage() { return m_Storage; }
    CComponentConstitutionDecaying& GetConstitution() { return m_Constitution; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentAgeVegetal m_Age;
    CComponentReproductionSeed m_Seeding;
    CComponentDistribution m_Distribution;
    CComponentStorageFixed m_Storage;
    CComponentProduction m_Production;
    CComponentGather m_Gather;
    CComponentConstitutionDecaying m_Constitution;
    CComponentCrop m_Crop;
    CComponentChop m_Chop;
    CComponentEffect m_Effect;
    CComponentGroupSlot m_Slot;
};

/// `Entity:Grass` (kind 29): a meadow species. It has a plain "Height" (no per-instance size)
/// and no age.
class CEntityGrass final : public CEmbeddingEntity
{
public:
    explicit CEntityGrass(const char16_t* name);
    ~CEntityGrass() override { DetachEmbedded(); }

    CComponentLocationVegetal& GetLocation() { return m_Location; }
    CComponent3DEntity& GetLook() { return m_Look; }
    CComponentReproductionSeed& GetSeeding() { return m_Seeding; }
    CComponentDistribution& GetDistribution() { return m_Distribution; }
    CComponentAttribute& GetHeight() { return m_Height; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentLocationVegetal m_Location;
    CComponent3DEntity m_Look;
    CComponentReproductionSeed m_Seeding;
    CComponentDistribution m_Distribution;
    CComponentCrop m_Crop;
    CComponentAttribute m_Height;
};

/// The vegetation types' factories: a new node per call, with the type's default "CountLimit".
CNode* CreateEntityVegetalPlantNode(const char16_t* name);
CNode* CreateEntityVegetalBushNode(const char16_t* name);
CNode* CreateEntityVegetalTreeNode(const char16_t* name);
CNode* CreateEntityGrassNode(const char16_t* name);
