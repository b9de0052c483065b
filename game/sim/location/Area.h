#pragma once
// Work areas: entities whose instances are sets of map cells that the player paints (build, chop,
// farm and storage areas), and the area location that keeps each instance's cells and owns them
// in occupancy layer 1 of the local map. What each kind does with its cells is the kind's.
// Main thread only.
#include "game/entity/Component.h"
#include "game/entity/Entity.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/work/TaskSet.h"

#include <memory>
#include <vector>

class CComponentOwnerLink;
class CComponentTrait;

class CArea;

/// `Component:Location:Area`: the cells of each area instance.
class CComponentLocationArea : public CComponentLocation
{
public:
    CComponentLocationArea();

    void SetPosition(uint16_t, float, float, float, float) override {}
    /// The mean of the cell centres; nowhere without cells. Shared by every area location,
    /// valid until the next call.
    const PlacementRecord& GetPosition(uint16_t id) override;
    bool CanPlaceAt(uint16_t, float, float, float) override { return true; }
    /// The area cell rule.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    void SetContainer(uint16_t, uint32_t) override {}
    uint32_t GetContainer(uint16_t) const override { return kNoInstanceHandle; }
    bool IsPlaced(uint16_t) const override { return true; }
    bool OnPlacementChanged() override { return false; }
    bool IsSingleCell(uint16_t) override { return false; }
    float GetRadius(uint16_t) override { return 0.0f; }
    F32X2 GetExtent(uint16_t) override { return {0.0f, 0.0f}; }
    /// The instance's own list.
    const CellList& GetCellsAtPosition(uint16_t id) override;
    uint32_t GetCells(uint16_t, CellList& cells, float, float, float) override { return cells.Size(); }
    int32_t GetOccupancyLayer() override { return int32_t(kOccupancyAreas); }

    void OnEvent(uint32_t code, void* payload) override;
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Takes the cell for the instance (from another area when the rule lets it); true when the
    /// cell is now the instance's.
    bool AddCell(uint16_t id, const GridCell& cell);
    /// Frees the instance's cell; true when it was the instance's.
    bool RemoveCell(uint16_t id, const GridCell& cell);
    /// The instance's cells (an empty list for an id without one).
    const CellList& GetCellList(uint16_t id) const;

    CPropertyF32& SlopeProperty() { return m_Slope; }

private:
    /// Frees a cell of the instance in layer 1 and destroys the tasks standing on it.
    void FreeCell(uint16_t id, const GridCell& cell);
    CArea* GetArea() const;

    CPropertyF32 m_Slope;
    std::vector<CellList> m_Cells;
};

/// What a task entity (chop, gather, strip) answers the farm and storage cell rule: whether it
/// can clear an object from an area cell.
class CAreaObjectClearer
{
public:
    virtual bool CanClearAreaObject(CArea& area, uint16_t areaId, uint32_t object) = 0;

protected:
    ~CAreaObjectClearer() = default;
};

/// The base of the area entities.
class CArea : public CEntity
{
public:
    explicit CArea(const char16_t* name);
    ~CArea() override;

    void OnCreate() override;
    void Destroy() override;
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Area operations --------------------------------------------------------------------
    /// AddCell for each; UpdateInstance when any was added; whether any was.
    virtual bool AddCells(uint16_t id, const std::vector<GridCell>& cells);
    virtual bool AddCell(uint16_t id, const GridCell& cell);
    /// RemoveCell for each; UpdateInstance when any was removed; whether any was.
    virtual bool RemoveCells(uint16_t id, const std::vector<GridCell>& cells);
    virtual bool RemoveCell(uint16_t id, const GridCell& cell);
    /// The most cells an instance may hold.
    virtual uint32_t GetCellLimit() = 0;
    /// The per-instance update the visitor spreads over time; here whether it is enabled.
    virtual bool UpdateInstance(uint16_t id);
    /// Half the square root of the cell count, at least 1.
    virtual float GetAreaRadius(uint16_t id);
    virtual float GetAreaAngle(uint16_t) { return 0.0f; }

    CComponentLocationArea& GetLocation() { return m_Location; }
    /// The jobs each instance offers; a cell's jobs are listed under the cell's key (y << 16 | x).
    CComponentTaskSet& GetTaskSet() { return m_TaskSet; }
    CComponentDisabled& GetDisabled() { return m_Disabled; }

    // ---- Visitor schedule -------------------------------------------------------------------
    /// The visit period in minutes (p); 1/p is kept beside it.
    void SetVisitPeriod(float minutes);
    /// Starts a visiting cycle over the live instances.
    void StartVisitCycle();
    void VisitInstance(uint16_t id) { UpdateInstance(id); }
    CEntity* GetOwnerEntity() { return this; }
    const std::vector<uint16_t>& GetVisitList() const { return m_VisitIds; }
    uint16_t GetVisitedCount() const { return m_Visited; }
    uint16_t GetVisitTotal() const { return m_VisitTotal; }

private:
    /// Visits while fewer than min(t, round(share x t)) were visited.
    void VisitUpTo(float share);

    // Attached in this order (it is the order in which they hear messages of equal standing
    // and in which their properties stand on the area node), detached in the same order.
    CComponentLocationArea m_Location;
    CComponentTaskSet m_TaskSet;
    CComponentDisabled m_Disabled;
    float m_Period = 0.0f;
    float m_PeriodInverse = 0.0f;
    float m_Minutes = 0.0f;
    float m_Fraction = 0.0f;
    uint16_t m_Visited = 0;
    uint16_t m_VisitTotal = 0;
    std::vector<uint16_t> m_VisitIds;
};

/// The area-kind constants the area code reads: the build and chop areas' cell limits.
inline constexpr uint32_t kAreaKindBuild = 256;
inline constexpr uint32_t kAreaKindChop = 5000;

/// `Entity:Area:Build`: a construction site. Each site keeps the building it is for (a whole
/// construction entity) and its placement; it asks for the clearing of what stands on its cells,
/// then spawns the building where it was ordered and goes.
class CEntityAreaBuild : public CArea
{
public:
    explicit CEntityAreaBuild(const char16_t* name);
    ~CEntityAreaBuild() override;
    /// The ordering group's link joins the area's components.
    void OnCreate() override;
    void Destroy() override;
    uint32_t GetCellLimit() override { return kAreaKindBuild; }
    /// The site's angle (the placement's fourth value).
    float GetAreaAngle(uint16_t id) override { return GetSitePlacement(id).angle; }
    /// The cells-changed operation: OnCellsChanged.
    bool UpdateInstance(uint16_t id) override { return OnCellsChanged(id); }
    /// 9 keeps the visiting cycle going (2 minutes, factor 0.5); 1 sizes the building types and
    /// placements, 3 empties them, 6 writes and 4 reads them after the area's data.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// 40 keeps the creation record's placement (bytes 0 to 15) and building type (16 to 19);
    /// 56 shows the building type in the panel's "Target", 57 unbinds it; then the area's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The whole placement record of a site (zero for an id outside the array).
    PlacementRecord GetSitePlacement(uint16_t id) const
    {
        return id < m_Placements.size() ? m_Placements[id] : PlacementRecord{};
    }
    void SetSitePlacement(uint16_t id, const PlacementRecord& placement)
    {
        if (id < m_Placements.size())
            m_Placements[id] = placement;
    }

    /// Lays out a site for the construction at the placement (snapped in place) for the ordering
    /// group row; the new site's id, 0xFFFF when nothing was made.
    uint16_t CreateAt(CEntity* group, uint16_t groupRow, CEntity& construction, PlacementRecord& placement);
    /// The site's update: asks for the clearing of its cells and spawns the construction once
    /// they are clear; true while it is still being cleared.
    bool OnCellsChanged(uint16_t id);
    /// The construction a site is for, as a whole-entity handle; -1 when none.
    uint32_t GetBuildingType(uint16_t id) const;
    /// The group that ordered the site (its "Owner"); -1 when none.
    uint32_t GetOrderingGroup(uint16_t id) const;
    /// The people whose workers clear the site and raise its building: the ordering group when it
    /// is a faction, else the faction it belongs to; -1 when none.
    uint32_t GetOrderingFaction(uint16_t id) const;

private:
    /// The construction entity a site can still spawn: a live entity of kind 28 with a location,
    /// at a finite placement; null otherwise.
    CEntity* FindBuildableType(uint16_t id) const;
    /// The live occupant of each cell of the site in the objects layer, each once, in cell order.
    void CollectOccupants(uint16_t id, std::vector<uint32_t>& occupants) const;
    /// Asks each clearing task kind in turn for a job on the occupant unless one is listed;
    /// false when the site went meanwhile.
    bool RequestClearing(uint16_t id, uint32_t occupant);
    /// The spawned building belongs to whom the site did: the ordering group owns it, and it is
    /// one of its people's groups' members, through which their workers find its jobs.
    void HandOver(uint16_t id, CEntity& type, uint16_t built);

    /// "Owner": the ordering group (kept apart: its class stands above the areas).
    std::unique_ptr<CComponentOwnerLink> m_Owner;
    std::vector<uint32_t> m_Types;
    std::vector<PlacementRecord> m_Placements;
    /// Reused by CreateAt: the footprint's cells.
    CellList m_FootprintCells;
};

/// Offers the worker the clearing jobs of every site its faction's people ordered; whether one
/// was found.
bool SeekSiteTasks(CEntity& worker, uint16_t row, uint32_t faction);

/// A farm's "FarmTemperature" for a crop whose suitability there is g, at a difficulty (3, the
/// sandbox, counting as 0): g x (1.25 - 0.25 x D), kept within 0.001 and 1.
float ComputeFarmTemperature(float suitability, uint32_t difficulty);

/// `Entity:Area:Farm`: cells the player marks and gives one crop. Each farm clears its cells of
/// what stands there, has them plowed and sown in the crop's months and its grown crop gathered,
/// all through the jobs it keeps in its task set; it is refreshed once a game minute.
class CEntityAreaFarm : public CArea
{
public:
    explicit CEntityAreaFarm(const char16_t* name);
    ~CEntityAreaFarm() override;
    /// The farm's traits ("SeedWait", "FarmTemperature") join the area's components.
    void OnCreate() override;
    void Destroy() override;
    uint32_t GetCellLimit() override { return 900; }
    /// The worker demand: max(1, 0.031 x the cell count).
    float GetAreaRadius(uint16_t id) override;

    /// The area's remove; what stood on the cell loses its clearing jobs (a ripe crop gets a
    /// gather job instead) and the cell its plowing and sowing jobs.
    bool RemoveCell(uint16_t id, const GridCell& cell) override;
    /// The refresh.
    bool UpdateInstance(uint16_t id) override { return OnCellsChanged(id); }
    /// The area's events; 1 and 5 rebuild the selectable crops, 9 keeps the one-minute visiting
    /// cycle going; the targets: 1 sizes them, 3 empties them, 6 writes and 4 reads them.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' forgets the crop, the panel codes show the farm and its crop choice, ';' takes the
    /// player's choice (dropping every job); then the area's.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The crop the farm grows: the plant type's whole-entity handle; -1 when none.
    uint32_t GetTarget(uint16_t id) const;
    /// Sets the crop (-1: none) as the player's choice does.
    void SetTarget(uint16_t id, uint32_t target);
    /// How far the crop's season has come, 0 to 1; 0 without a crop.
    float GetSeasonProgress(uint16_t id);
    /// Whether this month the crop's cells may be plowed; false without a crop.
    bool IsInPlowWindow(uint16_t id);
    /// The resource that is sown for the crop; null without a crop.
    CEntity* GetSeedResource(uint16_t id);
    /// The farm's refresh: clearing, plowing, sowing and harvest jobs; false for a disabled farm.
    bool OnCellsChanged(uint16_t id);

    /// The player's choice (the ';' of a "Selected" switch): on, the plant type becomes the crop;
    /// off, the farm has none. Either way every job of the farm goes and the farm is refreshed.
    void ChooseTarget(uint16_t id, uint32_t target, bool selected);
    /// The plant types a farm may grow, sorted, each once.
    const std::vector<uint32_t>& GetSelectableTypes() const { return m_Selectable; }
    /// Rebuilds that list from the plant, bush and tree entities.
    void RebuildSelectableTypes();
    /// Adds to a sorted list the whole-entity handle of every live entity of the kind that is
    /// listed (UIGroup not 1) and names a "SeedResource".
    static void CollectFarmTargets(std::vector<uint32_t>& list, uint32_t kind);

private:
    /// The crop's plant type, null without a crop (or for one that is gone).
    CEntity* GetTargetType(uint16_t id) const;
    /// The panel codes 56 and 58 (the crop list only on 56) and 57.
    void FillPanel(uint16_t id, CNode& panel, bool full);
    void FillSelection(uint16_t id, CNode& panel);
    void FillStorage(uint16_t id, CNode& panel);
    void UnbindPanel(CNode& panel);
    /// The ';' of a control: the "Selected" switch of a crop list item.
    void OnPanelControl(uint16_t id, CNode& control);

    /// "Trait" (kept apart: its class stands beside the factions).
    std::unique_ptr<CComponentTrait> m_Traits;
    std::vector<uint32_t> m_Targets;
    std::vector<uint32_t> m_Selectable;
};
