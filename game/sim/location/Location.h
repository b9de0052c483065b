#pragma once
// Location spots; and, through Navigation.h, the navigation entities, whose path finders move
// humans, animals and groups over the local and the region map.
#include "game/entity/Entity.h"
#include "game/sim/location/LocationTerrain.h"
#include "game/sim/location/Navigation.h"

/// The location of `Entity:Location`: a spot of one cell in occupancy layer 3.
class CComponentLocationSpot : public CComponentLocationTerrain
{
public:
    CComponentLocationSpot() : CComponentLocationTerrain(kLocationKindLocal) {}

    bool IsSingleCell(uint16_t) override { return true; }
    float GetRadius(uint16_t) override { return 0.0f; }
    F32X2 GetExtent(uint16_t) override { return {0.0f, 0.0f}; }
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    int32_t GetOccupancyLayer() override { return int32_t(kOccupancySpots); }
    /// The cell of the place alone decides.
    bool CanPlaceAt(uint16_t id, float x, float y, float angle) override;
    /// The terrain rule, a free spot cell, and while the local play state runs a cell that the
    /// human navigation reaches.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    void SnapToGrid(float&, float&, float) override {}
};

/// The places of the location entities go by the spot's rule.
using CComponentLocationPlace = CComponentLocationSpot;

/// `Entity:Location` (kind 9): spots on the local map that belong to groups.
class CEntityLocation : public CEntity
{
public:
    explicit CEntityLocation(const char16_t* name);
    ~CEntityLocation() override;

    void OnCreate() override;
    void Destroy() override;

    CComponentLocationSpot& GetLocation() { return m_Location; }

private:
    CComponentLocationSpot m_Location;
};
