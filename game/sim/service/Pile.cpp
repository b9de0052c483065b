#include "game/sim/service/Pile.h"

namespace
{
/// The default "CountLimit" of a pile species.
constexpr uint32_t kPileCountLimit = 256;
} // namespace

uint32_t CComponentLocationPile::GetCells(uint16_t, CellList& cells, float x, float y, float)
{
    if (x >= 0.0f && y >= 0.0f && x < 4294967296.0f && y < 4294967296.0f)
        cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    return cells.Size();
}

CEntityPile::CEntityPile(const char16_t* name) : CEmbeddingEntity(name, kPileCountLimit) {}

std::vector<CComponent*> CEntityPile::GetEmbeddedComponents()
{
    return {&m_Location, &m_Look, &m_Storage, &m_Unload, &m_Load, &m_Effect, &m_Vacant};
}
