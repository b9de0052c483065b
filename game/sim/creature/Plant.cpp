/*
 * Holds the calendar rules, the ageing and the growth of vegetation, and builds the entity nodes
 * that carry them. Ageing passes through a month gate that holds back instances of age 0; the
 * month comes from the global calendar or, while a new map is pre-simulated, from a counter of
 * periods kept by the age component. Growth takes each offered amount and scales it by the place
 * where the instance stands, a farm's trait or the local climate. The entity classes only decide
 * which embedded components a node lists, and the factories give each type its default limit.
 */
#include "game/sim/creature/Plant.h"

#include "game/sim/creature/Age.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/world/Weather.h"
#include "game/sim/world/World.h"

#include <algorithm>
#include <cmath>

const char16_t* const g_SeedMonthOptions[13] = {u"January",  u"February", u"March",  u"April",     u"May",
                                                u"June",     u"July",     u"August", u"September", u"October",
                                                u"November", u"December", nullptr};

namespace
{
constexpr uint32_t kMonthsPerYear = 12;
/// The id of `State:Game:LocalSimulate`, the pre-simulation of a new local map.
constexpr int32_t kStateIdLocalSimulate = 13;

/// The entity's "SeedMonth" (an enumeration on the node), false when it has none.
bool ReadSeedMonth(CEntityBase& entity, uint32_t& month)
{
    // The type is checked before the static_cast, as a property of this name could be of another
    // type. The index is written to month even when the range test then fails, so callers must
    // look at the result first.
    CProperty* property = entity.FindProperty(CName(u"SeedMonth")).As<CProperty>();
    if (property == nullptr || property->GetType() != ValueTypeEnumeration)
        return false;
    month = static_cast<CPropertyEnumeration*>(property)->GetIndex();
    return month < kMonthsPerYear;
}

// Plants, bushes and trees are all built as CEntityVegetal and differ here only in the limit.
template <class TEntity>
CNode* CreateVegetation(const char16_t* name, uint32_t countLimit)
{
    auto* entity = new TEntity(name);
    entity->SetDefaultCountLimit(countLimit);
    return entity;
}
} // namespace

// ---- Calendar rules -----------------------------------------------------------------------------

bool IsMonthInPeriodWindow(uint32_t month, uint32_t seedMonth)
{
    // An index outside 0..11 is refused, never wrapped into a valid month.
    if (month >= kMonthsPerYear || seedMonth >= kMonthsPerYear)
        return false;
    // How many months the seed month lies ahead, counted across the turn of the year.
    const uint32_t ahead = (seedMonth + kMonthsPerYear - month) % kMonthsPerYear;
    // In December (11) with a February seed month (1), ahead is (1 + 12 - 11) % 12 = 2, inside the
    // window. In March (2) it is 11, outside. Adding 12 first keeps the unsigned subtraction from
    // wrapping below zero.
    return ahead <= 3;
}

bool IsInPeriodWindow(CEntityBase& vegetal)
{
    CEntityGlobal* global = GetEntityGlobalNode().As<CEntityGlobal>();
    uint32_t seedMonth = 0;
    // Reads the month through the node's property instead of the age component, so it works for
    // whatever entity carries a "SeedMonth".
    if (global == nullptr || !ReadSeedMonth(vegetal, seedMonth))
        return false;
    return IsMonthInPeriodWindow(global->MonthProperty().GetIndex(), seedMonth);
}

bool IsInSeedMonthGate(uint32_t month, uint32_t seedMonth)
{
    if (month >= kMonthsPerYear || seedMonth >= kMonthsPerYear)
        return false;
    // The modulo carries the gate over the new year: a December seed month (11) also lets January
    // (0) through.
    return month == seedMonth || month == (seedMonth + 1) % kMonthsPerYear;
}

float GetDensityDifficultyFactor(uint32_t difficulty)
{
    // Sandbox and anything unknown count as the gentlest setting.
    const uint32_t d = difficulty <= 2 ? difficulty : 0;
    // Difficulty 1 gives 1.0 and 2 gives 0.75; 3 or more has become 0 and gives 1.25.
    return 1.25f - 0.25f * static_cast<float>(d);
}

float GetPlantGrowthAmount(float amount, float m)
{
    // m is not clamped, so a factor above 1 grows more than was offered: an amount of 2 becomes
    // 1.1 at m = 0.5 and 2.45 at m = 1.25.
    return amount * (0.1f + 0.9f * m);
}

uint32_t GetVegetationMonth(uint32_t preSimulatedMonth)
{
    // One pre-simulated period counts as one month, starting with January: counter 14 reads as
    // month 2, March.
    if (QueryCurrentStateId() == kStateIdLocalSimulate)
        return preSimulatedMonth % kMonthsPerYear;
    CEntityGlobal* global = GetEntityGlobalNode().As<CEntityGlobal>();
    return global != nullptr ? std::min(global->MonthProperty().GetIndex(), kMonthsPerYear - 1) : 0;
}

// ---- Age ----------------------------------------------------------------------------------------

CComponentAgeVegetal::CComponentAgeVegetal()
    : m_SeedMonth(u"SeedMonth", kDefaultSeedMonth, g_SeedMonthOptions, PropertyFlagCopied | PropertyFlagSaved),
      m_SeedResource(u"SeedResource", u"", u"Entity", PropertyFlagCopied | PropertyFlagSaved, 0)
{
    AddComponentProperties({&m_SeedMonth, &m_SeedResource});
}

CComponentAgeVegetal::~CComponentAgeVegetal() = default;

uint32_t CComponentAgeVegetal::GetSeedMonth()
{
    // Clamped to December so that IsInSeedMonthGate, which refuses indices above 11, cannot lock
    // the seeds out for good.
    return std::min(m_SeedMonth.GetIndex(), kMonthsPerYear - 1);
}

bool CComponentAgeVegetal::MayAge(uint16_t id)
{
    // The gate holds only seeds of age 0. Once an instance has aged at all it goes on in every
    // month, otherwise plants would stand still for most of the year.
    if (GetAgeLevel(id) > 0.0f)
        return true;
    return IsInSeedMonthGate(GetVegetationMonth(m_PreSimulatedPeriods), GetSeedMonth());
}

void CComponentAgeVegetal::Step(uint16_t id)
{
    if (MayAge(id))
        CComponentAge::Step(id);
}

void CComponentAgeVegetal::OnEvent(uint32_t code, void* payload)
{
    switch (code)
    {
    // Neither pre-simulation message is passed on to the base; its OnEvent sees only the codes of
    // the default branch.
    case kGameMessagePreSimulationBegin:
        m_PreSimulatedPeriods = 0;
        break;
    case kGameMessagePreSimulatedPeriod:
        if (CEntity* owner = GetOwnerEntity())
        {
            // One period at once for every instance alive when it began, in id order; a death
            // on the way skips the dead.
            const float period = GetPeriodMinutesForSpeed(GetGameSpeedSetting());
            // The list is a copy, so instances born or destroyed during the loop cannot disturb
            // it. The gate is asked here because this path calls RunAgeStep and not Step.
            const std::vector<uint16_t> ids = owner->GetUsedIds();
            for (uint16_t id : ids)
                if (owner->IsInstanceLive(id) && MayAge(id))
                    RunAgeStep(id, period);
        }
        // Counted after the ageing, so the first period runs as January. With the default seed
        // month, seeds sprout in the periods that begin at counter 3 and 4.
        ++m_PreSimulatedPeriods;
        break;
    default:
        CComponentAge::OnEvent(code, payload);
        break;
    }
}

// ---- Height -------------------------------------------------------------------------------------

uint32_t FindFarmAt(float x, float y)
{
    CEntityLocal* map = GetEntityLocal();
    // The negated comparisons also turn away NaN, and the upper bound of 2^31 keeps the casts to
    // int32_t defined.
    if (map == nullptr || !(x >= 0.0f) || !(y >= 0.0f) || x >= 2147483648.0f || y >= 2147483648.0f)
        return kNoInstanceHandle;
    const uint32_t handle = map->GetOccupant(kOccupancyAreas, static_cast<int32_t>(x), static_cast<int32_t>(y));
    if (!IsInstanceHandle(handle))
        return kNoInstanceHandle;
    // Other kinds of area can occupy the same layer; only a farm's handle is returned.
    return dynamic_cast<CEntityAreaFarm*>(ResolveInstanceEntity(handle)) != nullptr ? handle : kNoInstanceHandle;
}

float GetPlantClimateFactor(CEntity& plant, float x, float y)
{
    auto* distribution = dynamic_cast<CComponentDistribution*>(plant.GetComponentOfKind(kComponentKindDistribution));
    float m = 1.0f;
    // Without a distribution, or when it yields no factor, the plant grows in full and the
    // difficulty is left out too.
    if (distribution == nullptr || !distribution->GetClimateFactorAt(x, y, 0.3f, m))
        return 1.0f;
    if (distribution->DensityByTribeSizeProperty().Get())
        m *= GetDensityDifficultyFactor(GetGameDifficultySetting());
    // A NaN or infinite factor would spoil the stored height for good; as 0 it still leaves the
    // plant a tenth of its growth.
    return std::isfinite(m) ? m : 0.0f;
}

void CComponentHeightPlant::SetOwner(CNode* node)
{
    // Cleared before the base runs, so that a call to Location() from there cannot return the
    // previous owner's component.
    m_LinkedOwner = nullptr;
    m_Location = nullptr;
    CComponentHeight::SetOwner(node);
}

CComponentLocation* CComponentHeightPlant::Location()
{
    CEntityBase* owner = GetOwner();
    const uint64_t generation = owner != nullptr ? owner->GetComponentGeneration() : 0;
    // A failed lookup is kept as well: null stays the answer until the owner or its component
    // generation changes.
    if (owner != m_LinkedOwner || generation != m_LinkedGeneration)
    {
        m_LinkedOwner = owner;
        m_LinkedGeneration = generation;
        m_Location = owner != nullptr
                         ? dynamic_cast<CComponentLocation*>(owner->GetComponent(kComponentCategoryLocation))
                         : nullptr;
    }
    return m_Location;
}

float CComponentHeightPlant::GetGrowthFactor(uint16_t id)
{
    CEntity* owner = GetOwnerEntity();
    CComponentLocation* location = Location();
    if (owner == nullptr || location == nullptr)
        return 1.0f;
    const PlacementRecord& at = location->GetPosition(id);
    const uint32_t farm = FindFarmAt(at.x, at.y);
    if (farm != kNoInstanceHandle)
    {
        // A farm's own warmth stands in for the climate; a farm without it gives 0.
        CEntityTrait* warmth = FindTrait(CName(u"FarmTemperature"), CName(u"Trait"));
        // The farm's value is returned as it is, without the difficulty factor that
        // GetPlantClimateFactor may apply.
        return GetTraitValue(ResolveInstanceEntity(farm), HandleInstanceId(farm), warmth);
    }
    return GetPlantClimateFactor(*owner, at.x, at.y);
}

void CComponentHeightPlant::AddLevel(uint16_t id, float amount)
{
    // Leaves early to spare the farm and climate lookups. Negative amounts do go through and are
    // scaled alike: -10 at m = 0 takes away only 1.
    if (amount == 0.0f)
        return;
    CComponentHeight::AddLevel(id, GetPlantGrowthAmount(amount, GetGrowthFactor(id)));
}

// ---- Entities -----------------------------------------------------------------------------------

CEntityPlaced::~CEntityPlaced()
{
    // Runs while the members of this class still exist. CEntityVegetal detaches in its own
    // destructor too, since its members are gone by the time this one is reached.
    DetachEmbedded();
}

void CEntityPlaced::AppendPlacedComponents(std::vector<CComponent*>& components)
{
    components.insert(components.end(), {&m_Location, &m_Look, &m_Height, &m_Portrait});
}

std::vector<CComponent*> CEntityVegetal::GetEmbeddedComponents()
{
    std::vector<CComponent*> components;
    AppendPlacedComponents(components);
    components.insert(components.end(),
                      {&m_Age, &m_Seeding, &m_Distribution, &m_Storage, &m_Production, &m_Gather, &m_Constitution});
    // The kind must be known when the list is asked for. Components left out of it still exist as
    // members but are not handed to the node.
    if (GetKind() == kEntityKindTree)
        components.insert(components.end(), {&m_Chop, &m_Effect, &m_Slot});
    else
        components.push_back(&m_Crop);
    return components;
}

// The plain attribute is given the height kind, so seeding and the shade test find it by that kind
// just as they find a plant's height.
CEntityGrass::CEntityGrass(const char16_t* name) : CEmbeddingEntity(name), m_Height(u"Height", kComponentKindHeight) {}

std::vector<CComponent*> CEntityGrass::GetEmbeddedComponents()
{
    return {&m_Location, &m_Look, &m_Seeding, &m_Distribution, &m_Crop, &m_Height};
}

CNode* CreateEntityVegetalPlantNode(const char16_t* name)
{
    return CreateVegetation<CEntityVegetal>(name, kPlantCountLimit);
}

CNode* CreateEntityVegetalBushNode(const char16_t* name)
{
    return CreateVegetation<CEntityVegetal>(name, kBushCountLimit);
}

CNode* CreateEntityVegetalTreeNode(const char16_t* name)
{
    return CreateVegetation<CEntityVegetal>(name, kTreeCountLimit);
}

CNode* CreateEntityGrassNode(const char16_t* name)
{
    return CreateVegetation<CEntityGrass>(name, kGrassCountLimit);
}
