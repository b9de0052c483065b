// The animal navigation: its edge band, its finders and the threat grid it embeds.
#include "game/sim/location/NavigationAnimal.h"

#include "game/entity/Component.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationMap.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/location/PathFinder.h"
#include "game/sim/location/Threat.h"
#include "game/sim/world/Map.h"

CEntityNavigationAnimal::CEntityNavigationAnimal(const char16_t* name)
    : CNavigationLocal(name), m_Threat(std::make_unique<CComponentThreat>())
{}

CEntityNavigationAnimal::~CEntityNavigationAnimal()
{
    // Detaches here as well, for an entity that is destroyed without Destroy having run.
    // m_Attached holds raw pointers, so this must come before the members, and with them m_Threat,
    // are freed.
    DetachEmbeddedComponents(*this, m_Attached);
}

void CEntityNavigationAnimal::OnCreate()
{
    // Clears what an earlier OnCreate attached, so that a repeated call doesn't attach the same
    // component twice.
    DetachEmbeddedComponents(*this, m_Attached);
    CNavigationLocal::OnCreate();
    AttachEmbeddedComponents(*this, {m_Threat.get()}, m_Attached);
}

void CEntityNavigationAnimal::Destroy()
{
    DetachEmbeddedComponents(*this, m_Attached);
    CNavigationLocal::Destroy();
}

std::shared_ptr<const CThreatGrid> CEntityNavigationAnimal::GetThreatGrid() const
{
    return m_Threat->GetPublished();
}

uint32_t CEntityNavigationAnimal::GetThreatAt(int32_t col, int32_t row) const
{
    // Reads through a plain pointer that shares no ownership, unlike GetThreatGrid, so it must not
    // be kept past this call.
    const CThreatGrid* grid = m_Threat != nullptr ? m_Threat->GetPublishedOnMainThread() : nullptr;
    return grid != nullptr ? grid->At(col, row) : 0u;
}

uint32_t CEntityNavigationAnimal::GetEdgeBand() const
{
    CEntityMap* map = GetMap();
    // Only the x side is read, and the result serves both axes. A side of 640 gives a band of 10;
    // a side under 64 gives 0, which leaves no band.
    return map != nullptr ? map->SizeProperty().Get().x / 64 : 0u;
}

bool CEntityNavigationAnimal::IsTerrainPassable(uint32_t col, uint32_t row)
{
    CLocationMapInfo info;
    if (!GetLocationMapInfo(GetMap(), info))
        return false;
    const uint64_t band = GetEdgeBand();
    // The sums are made in 64 bits so that a column near the 32-bit limit can't wrap round. The
    // band is added to the cell rather than taken from the maximum, which could drop below zero.
    // With columns 0 to 639 and a band of 10, columns 10 to 629 go on to the local rule.
    if (uint64_t(col) < info.minCol + band || uint64_t(row) < info.minRow + band ||
        uint64_t(col) + band > info.maxCol || uint64_t(row) + band > info.maxRow)
        return false;
    return CNavigationLocal::IsTerrainPassable(col, row);
}

std::unique_ptr<CPathFinder> CEntityNavigationAnimal::CreateFinder()
{
    return std::make_unique<CPathFinderAnimal>();
}

uint32_t ThreatGridAt(const CThreatGrid& grid, int32_t col, int32_t row)
{
    return grid.At(col, row);
}

CEntityNavigationAnimal* FindAnimalNavigation(CEntityBase* entity)
{
    auto* location = dynamic_cast<CComponentLocationMove*>(CComponentLocation::Of(entity));
    return location != nullptr ? dynamic_cast<CEntityNavigationAnimal*>(location->GetNavigation()) : nullptr;
}
