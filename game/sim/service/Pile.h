#pragma once
// `Entity:Pile` (entity kind 27): piles of one resource lying on the local map, such as the food
// a village lives on. A pile stands on one cell of the objects' layer, which walkers cannot enter,
// holds its units in a fixed storage, and offers them through "Load" (taking) and "Unload"
// (putting). Its "Vacant" counter reports the older version 154 and has 32 places. A pile that
// lies on a storage area belongs to it: the area's selection, lock and state rule what it takes
// and gives. Also here: finding or making a pile near a place or in a container, spilling goods
// into piles, and the cell rule of the location entities' places. Main thread only.
#include "game/sim/creature/Creature.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"

#include <vector>

class CEntityAreaStorage;
class CEntityResource;

/// The storage area instance whose cell the position's cell is (x and y truncated): its entity,
/// with its row in `row`; null off the map, on a cell of no area or of another kind of area.
CEntityAreaStorage* FindStorageAreaAt(float x, float y, uint16_t& row);

/// The fixed storage of a pile. "StorageResource" names the resource beside the pile node
/// ("../../Entity"). On a storage area it takes only what the area selects and nothing while the
/// area is disabled; from a locked area it gives only to the orders and tasks that make things.
class CComponentStoragePile final : public CComponentStorageHeap
{
public:
    /// Then points "StorageResource" at "../../Entity" (with an owner).
    void SetOwner(CNode* node) override;
    bool CanAccept(uint16_t id, CEntityResource* resource) override;
    bool AllowsSourceFor(uint16_t id, CEntity* taker, uint16_t takerRow) override;
};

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
    /// A cell the humans' regions reach, of no area or of a storage area selecting the pile's
    /// resource, free of other objects and of location places; then the terrain rule. A pile may
    /// stay on the cell it holds.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
};

/// The "Vacant" counter of a pile, which reports version 154 (a save older than that starts the
/// counters afresh) and gives every pile 32 places.
class CComponentVacantPile final : public CComponentVacant
{
public:
    uint32_t GetVersion() override { return 154; }
    /// With an owner, "ServiceVacant" becomes 32.
    void SetOwner(CNode* node) override;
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
    CComponentStoragePile& GetStorage() { return m_Storage; }
    CComponentServiceUnload& GetUnload() { return m_Unload; }
    CComponentServiceLoad& GetLoad() { return m_Load; }
    CComponentVacantPile& GetVacant() { return m_Vacant; }
    CComponentEffect& GetEffects() { return m_Effect; }

    // ---- Placement ----------------------------------------------------------------------------
    /// Walks the spiral around (x, y) from the square of `inner` with a one-cell border out to
    /// four times the square of `outer`: the first pile of this entity there with a free "Unload"
    /// place whose storage takes the requester's goods (its storage's resource for the row, when
    /// it has one) and, for a walking requester, that it can reach. Else a new pile: beside the
    /// first pile met that could not take the goods, or on the first walked cell the pile's
    /// location allows (and a walker reaches). 0xFFFF when there is neither, or when the inner
    /// square already covers the walk.
    uint16_t FindOrCreatePile(CEntity& requester, uint16_t row, float x, float y, float outer, float inner);
    /// A pile of this entity among the container instance's contents that has room (for the
    /// resource, when one is given), else a new one inside it. An instance that is no container (a
    /// dying carrier) gets a pile near where it stands instead. 0xFFFF when none can be had.
    uint16_t FindPileFor(CEntity& container, uint16_t containerRow, CEntityResource* resource = nullptr);
    /// Whether the pile lies on a cell of a storage area.
    bool IsOnStorageArea(uint16_t id);
    /// The resource a pile is being placed for while FindOrCreatePile walks: the cell rule of a
    /// species that names no resource of its own reads it.
    CEntityResource* GetPlacingResource() const { return m_Placing; }
    /// FindOrCreatePile for goods of the resource (null: any the pile takes), with no requester.
    uint16_t FindOrCreatePileFor(CEntityResource* resource, float x, float y, float outer, float inner);

protected:
    std::vector<CComponent*> GetEmbeddedComponents() override;

private:
    uint16_t FindOrCreatePileNear(CEntity* requester, uint16_t row, CEntityResource* resource, float x, float y,
                                  float outer, float inner);

    CComponentLocationPile m_Location;
    CComponent3DEntity m_Look;
    CComponentStoragePile m_Storage;
    CComponentServiceUnload m_Unload;
    CComponentServiceLoad m_Load;
    CComponentEffect m_Effect;
    CComponentVacantPile m_Vacant;
    CEntityResource* m_Placing = nullptr;
};

/// Puts goods an actor holds down near it: FindOrCreatePile around its position, from its radius
/// out to 3 cells beyond, then as many of `amount` units as the pile has room for, at the decay
/// `quality`; `amount` keeps what did not fit. The pile (0xFFFF: none).
uint16_t PutIntoNearbyPile(CEntityPile& piles, CEntity& requester, uint16_t row, float& amount, float quality);

/// Puts `amount` units of the resource into piles of its pile entity for the entity's instance
/// (FindPileFor), fresh. Stops when no pile can be had or one takes nothing; answers the units that
/// found no pile (0 when all went in), which are lost, with a log line.
float SpillResourceToPiles(CEntity& entity, uint16_t row, CEntityResource* resource, float amount);
