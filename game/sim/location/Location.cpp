#include "game/sim/location/Location.h"

#include "game/sim/location/EmbeddedComponents.h"

uint32_t CComponentLocationSpot::GetCells(uint16_t, CellList& cells, float x, float y, float)
{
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
    return spot != nullptr && *spot == kFreeCell;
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
    DetachEmbeddedComponents(*this, {&m_Location});
    CEntity::OnCreate();
    AttachEmbeddedComponents(*this, {&m_Location});
}

void CEntityLocation::Destroy()
{
    DetachEmbeddedComponents(*this, {&m_Location});
    CEntity::Destroy();
}
