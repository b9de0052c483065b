// The animal location: where animals may stand and how wild ones trample fields.
#include "game/sim/location/LocationAnimal.h"

void CComponentLocationAnimal::SetPosition(uint16_t id, float x, float y, float height, float angle)
{
    CComponentLocationMove::SetPosition(id, x, y, height, angle);
}

bool CComponentLocationAnimal::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    return CComponentLocationMove::IsCellAllowed(id, col, row);
}

bool CComponentLocationAnimal::IsCellReachable(uint16_t id, uint32_t col, uint32_t row)
{
    return CComponentLocationMove::IsCellReachable(id, col, row);
}

uint32_t CComponentLocationAnimal::GetKeepOffCount()
{
    return 0;
}

void CComponentLocationAnimal::TrampleCell(uint16_t, uint32_t, uint32_t)
{
}
