#pragma once
// `Entity:Pile` (entity kind 27): piles of one resource lying on the local map, such as the food
// a village lives on. A pile stands on one cell of the objects' layer, which walkers cannot enter,
// holds its units in a fixed storage, and offers them through "Load" (taking) and "Unload"
// (putting). Its "Vacant" counter reports the older version 154. Main thread only.
#include "game/sim/creature/Creature.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"

#include <vector>

/// "Component:Location:Pile": a terrain location of the local map holding one cell of the objects'
/// layer (0).
class CComponentLocationPile final : public CComponentLocationTerrain
{
public:
    CComponentLocationPile() : CComponentLocationTerrain(kLocationKindLocal, u"Component:Location:Pile") {}

    bool IsSingleCell(uint16_t) override { return true; }
    float GetRadius(uint16_t) override { return 0.5f; }
    F32X2 GetExtent(uint16_t) override { return {1.0f, 1.0f}; }
    /// The cell the position lies in (none off the grid's coordinates).
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyObjects); }
};

/// The "Vacant" counter of a pile, which reports version 154 (a save older than that starts the
/// counters afresh).
class CComponentVacantPile final : public CComponentVacant
{
public:
    uint32_t GetVersion() override { return 154; }
};

/// `Entity:Pile`: location, look, the fixed storage, "Unload", "Load", effects and "Vacant".
class CEntityPile final : public CEmbeddingEntity
{
public:
    explicit CEntityPile(const char16_t* name);
    ~CEntityPile() override { DetachEmbedded(); }

    uint32_t GetKind() override { return kEntityKindPile; }

    CComponentLocationPile& GetLocation() { return m_Location; }
    CComponent3DEntity& GetLook() { return m_Look; }
    CComponentStorageFixed& GetStorage() { return m_Storage; }
    CComponentServiceUnload& GetUnload() { return m_Unload; }
    CComponentServiceLoad& GetLoad() { return m_Load; }
    CComponentVacantPile& GetVacant() { return m_Vacant; }

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    CComponentLocationPile m_Location;
    CComponent3DEntity m_Look;
    CComponentStorageFixed m_Storage;
    CComponentServiceUnload m_Unload;
    CComponentServiceLoad m_Load;
    CComponentEffect m_Effect;
    CComponentVacantPile m_Vacant;
};
