/*
 * Implements spots of one cell on the local map and the entity that holds them as a member
 * component. Placement comes down to a single cell: CanPlaceAt turns the position into a column
 * and row and leaves the verdict to IsCellAllowed. The entity attaches the component after the
 * base OnCreate and detaches it before the base Destroy.
 */
#include "game/sim/location/Location.h"

#include "game/entity/GameMessages.h"
#include "game/sim/location/EmbeddedComponents.h"

namespace
{
/// The id of the local play state.
constexpr int32_t kSpotLocalPlayState = 16;
} // namespace

uint32_t CComponentLocationSpot::GetCells(uint16_t, CellList& cells, float x, float y, float)
{
    // NaN fails these bounds too, and they keep the casts to uint32_t defined; a bad position adds
    // no cell.
    if (x >= 0.0f && y >= 0.0f && x < 4294967296.0f && y < 4294967296.0f)
        cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    return cells.Size();
}

bool CComponentLocationSpot::CanPlaceAt(uint16_t id, float x, float y, float)
{
    if (!(x >= 0.0f && y >= 0.0f && x < 4294967296.0f && y < 4294967296.0f))
        return false;
    return IsCellAllowed(id, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

bool CComponentLocationSpot::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    if (!CComponentLocationTerrain::IsCellAllowed(id, col, row))
        return false;
    const uint32_t* spot = GetOccupancyEntry(kOccupancySpots, col, row);
    if (spot == nullptr || *spot != kFreeCell)
        return false;
    // In play a place must be where people can walk to: a labelled region, not one too small.
    if (QueryCurrentStateId() != kSpotLocalPlayState)
        return true;
    const CEntityNavigationHuman* navigation = FindHumanNavigation();
    // Without a navigation the region reads as 0xFFFF, so in play the cell is refused.
    const uint32_t region = navigation != nullptr ? navigation->GetCellRegion(col, row) : 0xFFFFu;
    return region != 0 && region != 0xFFFFu;
}

CEntityLocation::CEntityLocation(const char16_t* name) : CEntity(name)
{
    SetDefaultCountLimit(1024);
}

CEntityLocation::~CEntityLocation()
{
    DetachEmbeddedComponents(*this, {&m_Location});
}

void CEntityLocation::OnCreate()
{
    // Attaching skips a component that already has this owner, so a repeated create must detach
    // first or the properties would not be added again.
    DetachEmbeddedComponents(*this, {&m_Location});
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location});
}

void CEntityLocation::Destroy()
{
    DetachEmbeddedComponents(*this, {&m_Location});
    CEntity::Destroy();
}
