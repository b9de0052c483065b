#pragma once
// The locations that put instances on the terrain: the terrain location (one placement per
// instance, containment, the rules of water depth and slope), the radius location (a disc of
// cells) and the footprint location (a turned rectangle of cells, optionally shaped by a mask
// image; the base of the object and building locations). Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/InstanceArrays.h"
#include "game/sim/location/ComponentLocation.h"

#include <vector>

/// "LocationMedium" options.
extern const char16_t* const g_LocationMediumOptions[7];
enum ELocationMedium : uint32_t
{
    kLocationMediumLand = 0,
    kLocationMediumAmphibious = 1,
    kLocationMediumWater = 2,
    kLocationMediumWaterSurface = 3,
    kLocationMediumWaterFloor = 4,
    kLocationMediumAir = 5,
};

/// A placement per instance on the terrain, with its container.
class CComponentLocationTerrain : public CComponentLocation
{
public:
    explicit CComponentLocationTerrain(uint32_t kind = kLocationKindLocal, const char16_t* typeName = u"Location");

    uint16_t SpawnAt(float x, float y, float angle, float height, uint32_t creator, uint32_t extra) override;
    uint16_t Spawn(uint32_t container, uint32_t creator) override;
    void SetPosition(uint16_t id, float x, float y, float height, float angle) override;
    /// Inside a container of the same kind, the outermost container's record; inside one of
    /// another kind, nowhere.
    /// Final and short where the instance stands in no container: searches read it per instance.
    const PlacementRecord& GetPosition(uint16_t id) final
    {
        if (id < m_Positions.size() && GetContainer(id) == kNoInstanceHandle)
            return m_Positions[id];
        return GetPositionOutside(id);
    }
    /// The water surface for the swimming media where it lies at or above the ground.
    float GetSurfaceHeight(uint16_t id, float x, float y) override;
    bool CanPlaceAt(uint16_t id, float x, float y, float angle) override;
    /// The border, medium and slope rules.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    void SetContainer(uint16_t id, uint32_t container) override;
    /// Final, as IsPlaced: the visibility pass and the count of goods in reach ask them for every
    /// instance.
    uint32_t GetContainer(uint16_t id) const final { return m_Containers.Get(id); }
    bool IsPlaced(uint16_t id) const final { return id < m_Positions.size() && m_Positions[id].IsPlaced(); }
    bool OnPlacementChanged() override { return true; }

    /// The container links follow the owner.
    void SetOwner(CNode* node) override;
    /// 1 sizes the records, 3 empties them, 4 reads and 6 writes them; the links follow.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 places, 38 follows the container, 41 releases, 42 tells the placement again.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    CPropertyEnumeration& MediumProperty() { return m_Medium; }
    CPropertyF32X2& DeepProperty() { return m_Deep; }
    CPropertyF32X2& SlopeProperty() { return m_Slope; }
    CPropertyBool& SeaProperty() { return m_Sea; }
    CPropertyBool& NavigableProperty() { return m_Navigable; }
    /// The instance's own record (the container's position while it is inside one).
    const PlacementRecord& GetStoredPosition(uint16_t id) const;
    const std::vector<PlacementRecord>& GetPositions() const { return m_Positions; }

protected:
    /// GetPosition's other cases: the container's position, or nowhere.
    const PlacementRecord& GetPositionOutside(uint16_t id);
    /// Instance message 40: places the new instance from its creation record; false refuses.
    bool HandleCreation(uint16_t id, uint32_t creator, const CreationRecord* record);
    /// The water depth rule and the slope rule of one cell (the border rule aside).
    bool IsTerrainCellAllowed(uint32_t col, uint32_t row);
    /// The border rule: trees keep out of the outermost two rings of the whole grid, everything
    /// else out of the playable area's outermost ring.
    bool IsInsideBorder(uint32_t col, uint32_t row);
    /// Sends 40 with the record to the owner; the new id or 0xFFFF.
    uint16_t SpawnRecord(uint16_t id, uint32_t creator, const CreationRecord& record);
    /// The instance's own record: cells claimed inside a container were claimed there.
    const PlacementRecord& GetClaimPosition(uint16_t id) override;
    /// Destroys the layer-0 occupants of the cells the new instance will cover, each once;
    /// false (destroying nothing) when one is a construction.
    bool ClearObjectsUnder(uint16_t id, const PlacementRecord& target);

    std::vector<PlacementRecord> m_Positions;
    CInstanceLinkArray m_Containers;

private:
    CPropertyEnumeration m_Medium;
    CPropertyF32X2 m_Deep;
    CPropertyF32X2 m_Slope;
    CPropertyBool m_Sea;
    CPropertyBool m_Navigable;
};

/// A terrain location covering the cells of a disc.
class CComponentLocationRadius : public CComponentLocationTerrain
{
public:
    explicit CComponentLocationRadius(uint32_t kind = kLocationKindLocal, const char16_t* typeName = u"Location");

    bool IsSingleCell(uint16_t id) override;
    /// "LocationRadius" times the owner's size factor (its Height attribute, kind 31).
    float GetRadius(uint16_t id) override;
    F32X2 GetExtent(uint16_t id) override;
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    void SnapToGrid(float&, float&, float) override {}

    CPropertyF32& RadiusProperty() { return m_Radius; }

private:
    CPropertyF32 m_Radius;
};

/// A terrain location covering a turned rectangle of cells (always on the local map).
class CComponentLocationFootprint : public CComponentLocationTerrain
{
public:
    explicit CComponentLocationFootprint(const char16_t* typeName = u"Location");

    bool OnPropertyChanged(CProperty* property) override;
    bool HandleMessage(uint32_t, const CHandle&, const CHandle&) override { return true; }
    bool IsSingleCell(uint16_t id) override;
    float GetRadius(uint16_t) override { return m_InnerRadius; }
    F32X2 GetExtent(uint16_t id) override;
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    int32_t GetOccupancyLayer() override { return m_Grid.Get() ? int32_t(kOccupancyObjects) : kOccupancyNone; }
    /// Releases with the whole rectangle: a mask may have changed since the cells were claimed.
    void ReleaseCells(uint16_t id) override;
    /// Odd sides snap to the cell centre, even sides to the nearest grid line.
    void SnapToGrid(float& x, float& y, float blend) override;
    /// 3 first rebuilds the mask from the entity's "LocationMask" image.
    void OnEvent(uint32_t code, void* payload) override;

    /// The mask cells, in footprint-local cell coordinates.
    const CellList& GetMaskCells() const { return m_Mask; }
    /// Whether a cell lies on the edge of the instance's footprint (gates).
    bool IsCellOnEdge(uint16_t id, uint32_t col, uint32_t row);
    /// Reads the "LocationMask" image definition into the mask (and "LocationSize").
    void RebuildMask();
    /// Reads the mask now when its image was still loading at the last read; the placement
    /// operations call it first, so that no footprint is laid out from a mask not yet read.
    void EnsureMask()
    {
        if (m_MaskLoading)
            RebuildMask();
    }

    CPropertyU32X2& SizeProperty() { return m_Size; }
    CPropertyBool& GridProperty() { return m_Grid; }

protected:
    /// The mask an instance's cells follow (0xFFFF: one still to be made); buildings switch
    /// to another mask once finished.
    virtual const CellList& GetMaskFor(uint16_t) { return m_Mask; }

private:
    /// Sides below 1 read as 1: the inner radius divides by the height.
    U32X2 GetSides();
    void UpdateInnerRadius();
    /// The snapping rule with the sides along x and y given.
    void SnapSides(float& x, float& y, float blend, U32X2 sides);
    /// Snaps the centre of a footprint turned by the angle (0: unturned).
    void SnapTurned(float& x, float& y, float angle);

    CPropertyU32X2 m_Size;
    CPropertyBool m_Grid;
    CellList m_Mask;
    /// Set while the "LocationMask" image exists but has not finished loading.
    bool m_MaskLoading = false;
    float m_InnerRadius = 0.5f;
    /// While set, GetCells ignores the mask.
    bool m_Releasing = false;
};

/// The location shared by plants, bushes, trees, grass and map features ("Location"): one cell,
/// claimed on the object layer (grid layer 0). Grid kind 22 for what grows on the local map; map
/// features stand on the region map.
class CComponentLocationVegetal final : public CComponentLocationTerrain
{
public:
    explicit CComponentLocationVegetal(uint32_t kind = kLocationKindLocal) : CComponentLocationTerrain(kind, u"Location")
    {}

    /// Refused where another instance stands (layer 0), where an `Entity:Location` spot lies
    /// (layer 3) unless the owner is grass, else as the terrain decides.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    bool IsSingleCell(uint16_t) override { return true; }
    float GetRadius(uint16_t) override { return 0.5f; }
    F32X2 GetExtent(uint16_t) override { return {1.0f, 1.0f}; }
    /// The cell the position lies in (none off the grid's coordinates).
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    int32_t GetOccupancyLayer() override { return kOccupancyObjects; }
};
