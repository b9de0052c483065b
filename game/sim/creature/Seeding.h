#pragma once
// Seeding: vegetation spreads by itself. `Component:Reproduction:Seed` visits every live instance
// of its plant, bush, tree or grass entity once per calendar period, lets plants that stand in
// the wrong light die now and then, and with a chance drawn from the species' yearly seeding
// rate spawns a new instance of the same entity a little way off, where the climate, the slope,
// the light and what already grows there allow. During the pre-simulation of a new local map it
// seeds in large steps, so that a map starts covered with vegetation.
//
// The rules that only compute (the chance by age, the climate, the height range, the distance,
// the light test over the object layer) stand apart as functions, so that they can be checked
// and timed without a map. Main thread only; a visit may create and destroy instances.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/work/InstanceVisitor.h"

#include <cstdint>
#include <vector>

class CComponentAge;
class CComponentAttribute;
class CComponentDistribution;
class CComponentLocation;
class CEntity;


/// "SeedLight": the light a species needs.
enum ESeedLight : uint32_t
{
    kSeedLightAny = 0,
    kSeedLightLight = 1,
    kSeedLightShadow = 2,
};
extern const char16_t* const g_SeedLightOptions[4];

// ---- The game's settings as the plants read them ------------------------------------------------

/// Game minutes of a year (51840 - 17280 x Speed) and of a calendar period (a twelfth of it).
float GetYearMinutesForSpeed(uint32_t speed);
float GetPeriodMinutesForSpeed(uint32_t speed);

// ---- The seeding rules --------------------------------------------------------------------------

/// The chance of a species of this entity kind outside the pre-simulation: times 8 for grass,
/// 4 for plants, 2 for bushes, 0.45 for trees unless "DensityByTribeSize" keeps it.
float GetSeedKindFactor(uint32_t entityKind, bool densityByTribeSize);
/// A tree's chance on a graphics device of the family `GetGpuVendor` answers: 0.8 on AMD (ATI).
float GetTreeSeedDeviceFactor(uint32_t gpuVendor);
/// The chance after the owner's age: 0 for age 0 and below "Young" (and at it); scaled up to
/// the full chance at "Adult"; divided by an "Age" scale below 1. A scale of 0 (which divides
/// by nothing) and an Adult threshold at or below Young (no span to grow through) leave the
/// chance as it is.
float ApplySeedAgeFactor(float chance, float age, float young, float adult, float ageScale);
/// c, where a height stands between the lowest and the highest ground: 0 on a flat map.
float GetClimateFraction(float height, float lowest, float highest);
/// The temperature at a height: (1 - c) x T0 + c x T1.
float GetClimateTemperature(float height, float lowest, float highest, float lowTemperature, float highTemperature);
/// The "HeightRange" (a, b, c, d) factor of a ground height: a rising edge from a to max(a, b),
/// a falling one from c to d; a or b at or below 0 count from the sea level. An edge whose span
/// is 0 (or less) is skipped: its factor is 1.
float GetHeightRangeFactor(float height, const F32X4& range, float seaLevel);
/// How far a seed falls: SeedRadius.x + e^(-200 u^2) x (SeedRadius.y - SeedRadius.x), a quarter
/// farther for a parent outside the playable bounds.
float GetSeedDistance(float u, const F32X2& radius, bool parentOutside);
/// The rank of a vegetation kind (grass < plant < bush < tree); 0 for every other kind.
uint32_t GetVegetationRank(uint32_t entityKind);
/// Whether a seed of the owner's kind may take the cell of an occupant: it must be vegetation of
/// a smaller kind and, when its entity ages, of age 0.
bool MayReplaceOccupant(uint32_t ownerKind, uint32_t occupantKind, bool occupantHasAge, float occupantAge);

/// The object layer (grid layer 0) of the local map as the light test reads it: one instance
/// handle per cell, -1 free, rows of `width` cells.
struct CObjectLayerView
{
    const uint32_t* cells = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
};
/// Whether a point lies in the shade of something at least as tall as `ownHeight`: the cells of
/// columns max(px - 3, 0) .. min(px + 3, width - 1) (the last excluded) and rows max(py - 15, 0)
/// .. py (excluded) shade it when their occupant's entity has a "Height" whose scale E is at
/// least ownHeight and the squared distance from the cell's corner to the point is below
/// k x E^2 (k 0.16 for trees, 0.5625 for the rest). Only the lower rows cast shade.
bool IsPointShaded(const CObjectLayerView& layer, float px, float py, float ownHeight);
/// The light test of a "SeedLight" mode: shade passes for "Shadow" and fails for "Light", open
/// ground the other way round; "Any" always passes.
bool PassesLightTest(uint32_t seedLight, bool shaded);

// ---- The component ------------------------------------------------------------------------------

/// `Component:Reproduction:Seed` (kind 37): "SeedProbability", "SeedRadius" and "SeedLight" on
/// the owner, and the round that visits every live instance once per calendar period.
class CComponentReproductionSeed : public CComponent
{
public:
    CComponentReproductionSeed();
    ~CComponentReproductionSeed() override;

    /// 1 and 3 forget the round; 8 and 9 move it on; 12 starts a round when none runs; 16 starts
    /// counting the pre-simulated calendar; 20 (not grass) and 22 (grass) visit every live
    /// instance at once; 6 and 4 write and read the round.
    void OnEvent(uint32_t code, void* payload) override;
    /// Forgets the components read of the old owner.
    void SetOwner(CNode* node) override;
    /// 41 takes a dead instance out of the round; every message is accepted.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

    /// One instance's visit: the wrong-light death, then Spread with the round's chance.
    void VisitInstance(uint16_t id);
    /// Spawns a seedling of instance `id` somewhere near it with the given chance, when the
    /// place allows.
    void Spread(uint16_t id, float chance);
    /// The light test of this species at a point of the local map ("Any" passes).
    bool PassesLightTestAt(float x, float y);

    CPropertyF32& SeedProbabilityProperty() { return m_SeedProbability; }
    CPropertyF32X2& SeedRadiusProperty() { return m_SeedRadius; }
    CPropertyEnumeration& SeedLightProperty() { return m_SeedLight; }
    const CInstanceSweep& GetSweep() const { return m_Sweep; }
    /// Years and periods counted since the pre-simulation began.
    uint32_t GetPreSimulatedYear() const { return m_PreSimulatedYear; }

private:
    /// The owner's components the visits read, looked up again only when the owner's table
    /// changed: a visit runs for every instance each period.
    struct CSeedLinks
    {
        CEntityBase* owner = nullptr;
        uint64_t generation = ~uint64_t(0);
        CComponentLocation* location = nullptr;
        CComponentAge* age = nullptr;
        CComponentDistribution* distribution = nullptr;
        CComponentAttribute* height = nullptr;
    };
    const CSeedLinks& Links();
    /// Visits every live instance now with a round of `length` minutes.
    void VisitAll(float length);

    CPropertyF32 m_SeedProbability;
    CPropertyF32X2 m_SeedRadius;
    CPropertyEnumeration m_SeedLight;
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CComponentReproductionSeed> m_Visitor{*this};
    CSeedLinks m_Links;
    /// The round length of a pass over every instance while it runs; 0 while the round's own
    /// period applies.
    float m_VisitAllLength = 0.0f;
    uint32_t m_PreSimulatedYear = 0;
};
