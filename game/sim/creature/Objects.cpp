/*
 * Sets up flocks, objects and heaps as entities built from embedded components, and decides which
 * map cells flocks and objects may take. The location classes test their own occupancy layers
 * first and leave the rest to the terrain rule. Flocks also drive their own animation: a frame
 * message with time in it steps each live flock that has a visual node, and a take that has ended
 * is started again.
 */
#include "game/sim/creature/Objects.h"

#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"

#include <cfloat>

namespace
{
/// Whether a cell of a layer holds an instance (a layer that is not there holds nothing).
bool IsCellTaken(const CComponentLocation& location, int32_t layer, uint32_t col, uint32_t row)
{
    const uint32_t* entry = location.GetOccupancyEntry(layer, col, row);
    return entry != nullptr && *entry != kFreeCell;
}
} // namespace

// ---- Flocks -------------------------------------------------------------------------------------

bool CComponentLocationFlock::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    // A cell already held in the walkers layer is refused before the terrain is asked.
    if (IsCellTaken(*this, kOccupancyWalkers, col, row))
        return false;
    return CComponentLocationTerrain::IsCellAllowed(id, col, row);
}

uint32_t CComponentLocationFlock::GetCells(uint16_t, CellList& cells, float x, float y, float)
{
    // The limit is 2^32, since converting a float outside the range of uint32_t is undefined; NaN
    // fails the comparisons too. Position (3.7, 5.2) gives cell (3, 5), while a rejected position
    // leaves the list unchanged.
    if (x >= 0.0f && y >= 0.0f && x < 4294967296.0f && y < 4294967296.0f)
        cells.InsertCellSorted({static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    return cells.Size();
}

CEntityFlock::CEntityFlock(const char16_t* name) : CEmbeddingEntity(name, kFlockCountLimit) {}

uint32_t CEntityFlock::GetKind()
{
    return kEntityKindFlock;
}

void CEntityFlock::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    const float* minutes = code == kGameMessageFrame ? GameMessageMinutes(code, payload) : nullptr;
    // Frames without time and all other messages go to the base class; a frame that animates is
    // used up here.
    if (minutes == nullptr || *minutes == 0.0f)
    {
        CEntity::OnEvent(code, payload, argument);
        return;
    }
    const float step = *minutes;
    CHandle self(GetHandle());
    // A copy: nothing here should make or destroy a flock, but the list must not move under us.
    const std::vector<uint16_t> ids(GetUsedIds().begin(), GetUsedIds().end());
    for (uint16_t id : ids)
    {
        // Checked on every round, because animating one flock could end this entity.
        if (!self.IsAlive())
            return;
        if (IsInstanceLive(id) && m_Visual.GetNode(id).IsAlive())
            AnimateInstance(id, step);
    }
}

void CEntityFlock::AnimateInstance(uint16_t id, float step)
{
    float time = 0.0f;
    if (!m_Animation.Step(id, step, time))
        return;
    // The take ended (or none plays yet): the flight starts over.
    CHandle take = m_Animation.FindAnimation(id, CName(u"Enabled"), kNoInstanceHandle, FLT_MAX);
    const int32_t channel = m_Animation.AddAnimation(id, take.As<CNode>());
    // A negative channel means the take could not be added; the flock is left as it is and tried
    // again when Step next reports an end.
    if (channel < 0)
        return;
    m_Animation.SetChannelTime(id, static_cast<uint32_t>(channel), 0.0f);
    m_Animation.UploadChannels(id);
}

std::vector<CComponent*> CEntityFlock::GetEmbeddedComponents()
{
    return {&m_Location, &m_Visual, &m_Storage, &m_Distribution, &m_Production, &m_Animation, &m_Effect};
}

// ---- Objects ------------------------------------------------------------------------------------

bool CComponentLocationObject::IsCellAllowed(uint16_t id, uint32_t col, uint32_t row)
{
    if (IsCellTaken(*this, kOccupancySpots, col, row))
        return false;
    // A taken spot blocks in every case, but another object blocks only while the grid property is
    // on.
    if (GridProperty().Get() && IsCellTaken(*this, kOccupancyObjects, col, row))
        return false;
    return CComponentLocationTerrain::IsCellAllowed(id, col, row);
}

CEntityObject::CEntityObject(const char16_t* name) : CEmbeddingEntity(name, kObjectCountLimit) {}

uint32_t CEntityObject::GetKind()
{
    return kEntityKindObject;
}

std::vector<CComponent*> CEntityObject::GetEmbeddedComponents()
{
    return {&m_Location, &m_Look, &m_Height, &m_Distribution, &m_Constitution, &m_Effect};
}

// ---- Heaps --------------------------------------------------------------------------------------

CEntityHeap::CEntityHeap(const char16_t* name) : CEmbeddingEntity(name, kHeapCountLimit)
{
    // A heap spreads wider than the radius location's default.
    m_Location.RadiusProperty().GetStored() = kHeapRadius;
    // The radius was written straight into the stored value; resetting the stamp keeps this
    // default from counting as a change.
    m_Location.RadiusProperty().ResetChangeStamp();
}

uint32_t CEntityHeap::GetKind()
{
    return kEntityKindHeap;
}

std::vector<CComponent*> CEntityHeap::GetEmbeddedComponents()
{
    return {&m_Location, &m_Look, &m_Storage, &m_Gather, &m_Distribution, &m_Production, &m_Member};
}
