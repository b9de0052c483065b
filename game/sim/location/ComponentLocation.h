#pragma once
// The location component: where each instance of its owner entity stands on one of the two map
// grids (the local map, kind 22, or the region map, kind 21), which cells it covers and claims in
// the map's occupancy layers, which container holds it, and whether a cell or a place suits it.
// Every located entity carries exactly one (category 20); the concrete classes are the terrain,
// radius and footprint locations (LocationTerrain.h), the area location (Area.h) and those that
// derive from them. Main thread only.
#include "engine/core/MathUtil.h"
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/sim/location/Cells.h"
#include "game/sim/world/Map.h"

#include <cstdint>
#include <string>

/// The component category every location shares.
inline constexpr uint32_t kLocationCategory = 20;
/// GetOccupancyLayer's answer for a location that claims no cells.
inline constexpr int32_t kOccupancyNone = -1;

/// What a container component (kind 18) offers the locations of the instances it holds.
class CInstanceContainer
{
public:
    virtual void AddContained(uint16_t container, uint32_t handle) = 0;
    virtual void RemoveContained(uint16_t container, uint32_t handle) = 0;

protected:
    ~CInstanceContainer() = default;
};

/// What the drawn object of an instance (the 3D component, kind 6) hears when its instance moves.
class CInstanceTransformTarget
{
public:
    virtual void SetTransform(uint16_t id, const PlacementRecord& placement) = 0;

protected:
    ~CInstanceTransformTarget() = default;
};

/// The abstract root of the location family.
class CComponentLocation : public CComponent, public CInstancePlacement
{
public:
    /// kind: kLocationKindLocal or kLocationKindRegion.
    CComponentLocation(const char16_t* typeName, uint32_t kind);

    // ---- Operations, in the family's order ------------------------------------------------
    /// Creates a placed instance (angle FLT_MAX: a random one); the new id or 0xFFFF.
    virtual uint16_t SpawnAt(float x, float y, float angle, float height, uint32_t creator, uint32_t extra);
    /// Creates an instance inside a container, not placed; the new id or 0xFFFF.
    virtual uint16_t Spawn(uint32_t container, uint32_t creator);
    virtual void SetPosition(uint16_t id, float x, float y, float height, float angle) = 0;
    virtual const PlacementRecord& GetPosition(uint16_t id) = 0;
    /// The ground height sampled at (x, y).
    virtual float GetSurfaceHeight(uint16_t id, float x, float y);
    /// id 0xFFFF asks for an instance still to be made.
    virtual bool CanPlaceAt(uint16_t id, float x, float y, float angle) = 0;
    virtual bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) = 0;
    /// -1 takes the instance out.
    virtual void SetContainer(uint16_t id, uint32_t container) = 0;
    uint32_t GetContainer(uint16_t id) const override = 0;
    bool IsPlaced(uint16_t id) const override = 0;
    virtual bool OnPlacementChanged() = 0;
    /// Whether the instance covers exactly the cell of its position.
    virtual bool IsSingleCell(uint16_t id) = 0;
    virtual float GetRadius(uint16_t id) = 0;
    virtual F32X2 GetExtent(uint16_t id) = 0;
    /// The cells at the instance's current position and angle, in a list shared by every
    /// location and valid until the next call.
    virtual const CellList& GetCellsAtPosition(uint16_t id);
    /// Appends the cells the instance would cover at (x, y, angle); the list's size after.
    virtual uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) = 0;
    /// The occupancy layer the class claims cells in, kOccupancyNone for none.
    virtual int32_t GetOccupancyLayer() = 0;
    /// Claims every free cell the instance covers; true when at least one was claimed.
    virtual bool ClaimCells(uint16_t id);
    /// Claims one cell when it is free.
    virtual bool ClaimCell(uint16_t id, uint32_t col, uint32_t row);
    virtual void ReleaseCells(uint16_t id);
    /// Frees one cell when the instance holds it.
    virtual bool ReleaseCell(uint16_t id, uint32_t col, uint32_t row);
    /// Moves (x, y) towards its cell centre: blend 0 puts it there, 1 leaves it.
    virtual void SnapToGrid(float& x, float& y, float blend);
    virtual bool IsMoving(uint16_t) { return false; }

    // ---- Queries ---------------------------------------------------------------------------
    /// Placed and in no container.
    bool IsOnMap(uint16_t id) const { return GetContainer(id) == kNoInstanceHandle && IsPlaced(id); }
    /// The bound map, null before game message 1 or 4 or when that map does not exist.
    CEntityMap* GetMap() const { return m_Map; }
    /// The instance's handle as the occupancy layers hold it.
    uint32_t GetInstanceHandle(uint16_t id) const;
    /// The entry of an occupancy layer at a cell; null without a map, layer or such a cell.
    uint32_t* GetOccupancyEntry(int32_t layer, uint32_t col, uint32_t row) const;
    /// The location (category 20) of an entity, null when it has none.
    static CComponentLocation* Of(CEntityBase* entity);
    /// The outermost container of the instance, walking from container to container through
    /// each one's own location; -1 when it is in none. A chain that comes back on itself (a
    /// damaged save) ends the walk at the last container before the repeat, with one warning.
    uint32_t GetRootContainer(uint16_t id) const;
    /// (longitude, latitude) of the instance, or of its outermost container when it is held:
    /// that instance's position on its location's map, through the map's CellToGeo. (0, 0) when
    /// no map is bound to the location that places it.
    F32X2 GetGeoPosition(uint16_t id);

    // ---- Component operations --------------------------------------------------------------
    /// 1 and 4 bind the map; 27 (local locations) destroys the placed instances.
    void OnEvent(uint32_t code, void* payload) override;
    /// 52 shows the instance where it stands, 56 and 58 fill the panel's "Location"; true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    void AppendDebugText(uint16_t id, std::u16string& text) override;

protected:
    /// The kind's map: the current local or region map entity.
    void BindMap();
    /// Where the instance's cells were claimed: its position, or for classes that keep a record
    /// of their own while contained, that record (the container may have moved since).
    virtual const PlacementRecord& GetClaimPosition(uint16_t id) { return GetPosition(id); }

private:
    CEntityMap* m_Map = nullptr;
    /// Whether GetRootContainer has warned of containers in a circle (once per location).
    mutable bool m_WarnedContainerCycle = false;
};
