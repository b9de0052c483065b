#include "game/sim/creature/Plant.h"

#include "game/sim/creature/Age.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/world/World.h"

#include <algorithm>

const char16_t* const g_SeedMonthOptions[13] = {u"January",  u"February", u"March",  u"April",     u"May",
                                                u"June",     u"July",     u"August", u"September", u"October",
                                                u"November", u"December", nullptr};

namespace
{
constexpr uint32_t kMonthsPerYear = 12;

/// The entity's "SeedMonth" (an enumeration on the node), false when it has none.
bool ReadSeedMonth(CEntityBase& entity, uint32_t& month)
{
    CProperty* property = entity.FindProperty(CName(u"SeedMonth")).As<CProperty>();
    if (property == nullptr || property->GetType() != ValueTypeEnumeration)
        return false;
    month = static_cast<CPropertyEnumeration*>(property)->GetIndex();
    return month < kMonthsPerYear;
}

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
    if (month >= kMonthsPerYear || seedMonth >= kMonthsPerYear)
        return false;
    // How many months the seed month lies ahead, counted across the turn of the year.
    const uint32_t ahead = (seedMonth + kMonthsPerYear - month) % kMonthsPerYear;
    return ahead <= 3;
}

bool IsInPeriodWindow(CEntityBase& vegetal)
{
    CEntityGlobal* global = GetEntityGlobalNode().As<CEntityGlobal>();
    uint32_t seedMonth = 0;
    if (global == nullptr || !ReadSeedMonth(vegetal, seedMonth))
        return false;
    return IsMonthInPeriodWindow(global->MonthProperty().Get(), seedMonth);
}

bool IsInSeedMonthGate(uint32_t month, uint32_t seedMonth)
{
    if (month >= kMonthsPerYear || seedMonth >= kMonthsPerYear)
        return false;
    return month == seedMonth || month == (seedMonth + 1) % kMonthsPerYear;
}

float GetDensityDifficultyFactor(uint32_t difficulty)
{
    // Sandbox and anything unknown count as the gentlest setting.
    const uint32_t d = difficulty <= 2 ? difficulty : 0;
    return 1.25f - 0.25f * static_cast<float>(d);
}

float GetPlantGrowthAmount(float amount, float m)
{
    return amount * (0.1f + 0.9f * m);
}

// ---- Entities -----------------------------------------------------------------------------------

CEntityPlaced::~CEntityPlaced()
{
    DetachEmbedded();
}

void CEntityPlaced::AppendPlacedComponents(std::vector<CComponent*>& components)
{
    components.push_back(&m_Portrait);
}

std::vector<CComponent*> CEntityVegetal::GetEmbeddedComponents()
{
    std::vector<CComponent*> components;
    AppendPlacedComponents(components);
    components.insert(components.end(), {&m_Seeding, &m_Storage, &m_Production, &m_Gather});
    if (GetKind() == kEntityKindTree)
        components.insert(components.end(), {&m_Chop, &m_Effect, &m_Slot});
    else
        components.push_back(&m_Crop);
    return components;
}

CEntityGrass::CEntityGrass(const char16_t* name) : CEmbeddingEntity(name), m_Height(u"Height", kComponentKindHeight) {}

std::vector<CComponent*> CEntityGrass::GetEmbeddedComponents()
{
    return {&m_Seeding, &m_Crop, &m_Height};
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
