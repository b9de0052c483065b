#pragma once
// The location of constructions: where a building may stand, which cells it covers (an unfinished
// building by its "LocationMask", a finished one by its "DefaultMask"), how buildings that permit
// it share cells, the ground worn under them, and whether people can still reach each one (the
// trait "Inaccessible", refreshed once per visiting period). Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/sim/creature/InstanceSweep.h"
#include "game/sim/location/LocationTerrain.h"

#include <cstdint>

class CEntityTrait;

/// `Component:Location:Building`.
class CComponentLocationBuilding : public CComponentLocationFootprint
{
public:
    CComponentLocationBuilding();
    ~CComponentLocationBuilding() override;

    /// "LocationOverlap" moves with the component.
    void SetOwner(CNode* node) override;
    const char16_t* GetTypeName() const override { return u"Component:Location:Building"; }
    /// 1 and 3 forget the visiting cycle (3 also reads the masks again), 6 writes and 4 reads it
    /// after the base's record, 8 and 9 visit, and 9 begins the next period where one applies.
    void OnEvent(uint32_t code, void* payload) override;
    /// ')' takes the instance out of the cycle and, once the base released its cells, places the
    /// neighbours again; '0' and '1' place the instance again so its cells follow the mask.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Bounds, cells and slopes; then the share of the footprint left by overlaps (more than two
    /// thirds in the default build mode); then the slot entities. A footprint with a side of 0
    /// is never placed.
    bool CanPlaceAt(uint16_t id, float x, float y, float angle) override;
    /// The terrain's rules; no construction and no occupant that the site cannot clear, no
    /// spot of a construction's group, no cell of a construction site.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    /// The footprint cells without those shared with larger overlap-permitting constructions;
    /// an overlap that is not allowed empties the list and answers 0.
    uint32_t GetCells(uint16_t id, CellList& cells, float x, float y, float angle) override;
    /// The cell, and the ground under it worn (0.05 for a navigable building, else 0.5).
    bool ClaimCell(uint16_t id, uint32_t col, uint32_t row) override;
    /// The cell, and the ground under it left at 0.75.
    bool ReleaseCell(uint16_t id, uint32_t col, uint32_t row) override;
    /// While an instance's cells are released no overlap is refused.
    void ReleaseCells(uint16_t id) override;
    /// No snap outside the default build mode, nor for a footprint one cell wide along one side.
    void SnapToGrid(float& x, float& y, float blend) override;

    /// The finished mask for a live, ready instance when the entity has one; else the
    /// unfinished mask.
    const CellList& GetFootprintMask(uint16_t id);
    /// Sets or clears "Inaccessible" by whether any living person can reach the instance.
    void UpdateInaccessible(uint16_t id);
    /// The visit of the cycle.
    void VisitInstance(uint16_t id) { UpdateInaccessible(id); }

    /// Reads "DefaultMask" (the cells of its image above 128); empty without one.
    void RebuildDefaultMask();
    const CellList& GetDefaultMask() const { return m_DefaultMask; }
    /// Whether "LocationOverlap" is set.
    bool PermitsOverlap() { return m_Overlap.Get(); }
    /// Width times depth as "LocationSize" gives them.
    uint64_t GetFootprintArea();
    /// Whether the footprint has a side of 0 (warned once); nothing of it can be placed.
    bool HasEmptySide();
    /// Whether the owner's "BuildMode" is the default one.
    bool IsDefaultBuildMode();
    /// Whether the owner's visiting cycle is kept (not navigable, default mode, no decoration).
    bool KeepsAccessCycle();
    /// Places the instance again where it stands, its cells claimed anew.
    void PlaceAgain(uint16_t id);

    CPropertyBool& OverlapProperty() { return m_Overlap; }
    const CInstanceSweep& GetSweep() const { return m_Sweep; }
    /// The whole global release mode (tests).
    static bool IsReleasing() { return s_Releasing; }

protected:
    const CellList& GetMaskFor(uint16_t id) override { return GetFootprintMask(id); }

private:
    /// The overlap rule against another construction's footprint: 1 refuses the placement, 2
    /// drops the cell, 0 keeps it.
    int CheckOverlapWith(CComponentLocation* other, uint64_t threshold);
    /// The plain footprint of a placement still to be made when it is an unturned rectangle
    /// without a mask wholly on the map (filled into an empty list); false for every other case.
    bool GetPlainRectangle(uint16_t id, CellList& cells, float x, float y, float angle);
    /// GetCells, also telling how many cells the plain footprint has.
    uint32_t GetCellsCounted(uint16_t id, CellList& cells, float x, float y, float angle, uint32_t& plain);
    /// The "Slot" definition, looked up once after each clear (null without one).
    CNode* GetSlotDefinition();
    /// Whether the slot entities of the "Slot" definition accept their places around (x, y).
    bool CanPlaceSlots(float x, float y, float angle);
    /// Places again every construction standing near the destroyed one.
    void PlaceNeighboursAgain(uint16_t id, const PlacementRecord& where);

    CPropertyBool m_Overlap;
    CellList m_DefaultMask;
    CInstanceSweep m_Sweep;
    TEntityInstanceVisitor<CComponentLocationBuilding> m_Visitor{*this};
    /// "Inaccessible", looked up once per trait node.
    CHandle m_Inaccessible;
    bool m_WarnedEmptySide = false;
    CHandle m_Slots;
    /// The owner's "BuildMode", once found.
    CHandle m_BuildMode;
    bool m_BuildModeLooked = false;
    bool m_SlotsLooked = false;
    static inline bool s_Releasing = false;
};
