#pragma once
// Jobs about one thing on the local map: target jobs stand where their target stands (a tree to
// chop, a site to build, a storage to fill) and are valid while the target's service takes work;
// cell jobs stand on one grid cell (plowing, planting). Both score a worker by reach, tool and
// distance, keep the job's "ToolLack" trait, and show a marker over the job in the entity
// instancer named by the job's "Instancer" definition. Main thread only.
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/location/LocationLinked.h"
#include "game/sim/present/Component3DEntity.h"
#include "game/sim/work/Task.h"

#include <cstdint>
#include <string>
#include <vector>

class CComponentService;

/// The radius within which a worker is measured against a job without a service, and against a
/// cell job.
inline constexpr float kTargetJobRadius = 750.0f;
inline constexpr float kCellJobRadius = 400.0f;
/// The default capacity of a cell job entity.
inline constexpr uint32_t kCellJobCountLimit = 1024;
/// Marker alphas: jobs of the selected owner stand out.
inline constexpr float kMarkerAlphaSelected = 0.9f;
inline constexpr float kMarkerAlphaOther = 0.4f;

/// The cell key of a cell job: y << 16 | x.
inline constexpr uint32_t MakeCellKey(uint32_t x, uint32_t y)
{
    return (y & 0xFFFFu) << 16 | (x & 0xFFFFu);
}

/// The location of a cell job: per instance a placement record (x, y, height, angle), saved as
/// u32 n and n 16-byte records compressed.
class CComponentLocationCell final : public CComponentLocation
{
public:
    CComponentLocationCell();
    ~CComponentLocationCell() override;

    /// A height of FLT_MAX takes the ground height at (x, y); an angle of FLT_MAX draws one from
    /// the game's shared generator. The marker follows.
    void SetPosition(uint16_t id, float x, float y, float height, float angle) override;
    const PlacementRecord& GetPosition(uint16_t id) override;
    bool CanPlaceAt(uint16_t id, float x, float y, float angle) override;
    /// Inside the map with one cell to spare on every side.
    bool IsCellAllowed(uint16_t id, uint32_t col, uint32_t row) override;
    void SetContainer(uint16_t, uint32_t) override {}
    /// None: a cell job stands on the map, on its cell, whatever owns it (the distance and
    /// reach queries count a contained instance as off the map).
    uint32_t GetContainer(uint16_t) const override { return kNoInstanceHandle; }
    /// The first owner up the chain of task owners that has a location (the area or group whose
    /// place the job belongs to); -1 when the chain ends at an owner that is no task and has none.
    uint32_t GetOwnerPlace(uint16_t id) const;
    bool IsPlaced(uint16_t) const override { return true; }
    bool OnPlacementChanged() override { return false; }
    bool IsSingleCell(uint16_t) override { return true; }
    float GetRadius(uint16_t) override { return 0.0f; }
    F32X2 GetExtent(uint16_t) override { return {0.0f, 0.0f}; }
    uint32_t GetCells(uint16_t, CellList& cells, float, float, float) override { return cells.Size(); }
    int32_t GetOccupancyLayer() override { return kOccupancyNone; }

    /// 1 sizes the records to "CountLimit" zeroed, 3 empties them, 6 writes and 4 reads them;
    /// then the base location.
    void OnEvent(uint32_t code, void* payload) override;

    const std::vector<PlacementRecord>& GetRecords() const { return m_Records; }

private:
    std::vector<PlacementRecord> m_Records;
};

/// The marker of a job (`3D:Entity`, task variant): drawn also while the target sits in a
/// container, at the higher of ground and water, faint unless the job's owner is selected. A new
/// job's marker is checked at the next frame.
class CComponentTaskMarker final : public CComponent3DEntity
{
public:
    CComponentTaskMarker();

    /// The job's position at the higher surface of ground and water when the job is placed;
    /// the slot turned about up by the placement angle.
    void SetTransform(uint16_t id, const PlacementRecord& position) override;
    /// The base check; a shown marker takes the selected or the faint look.
    bool UpdateVisibility(uint16_t id) override;
    bool IsUncontained(uint16_t) override { return true; }
    /// The base handling; 40 queues the new job's marker for the next frame's check.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Moves a drawn marker to where the job's location puts it now.
    void Follow(uint16_t id);
};

/// A task done at a target that offers a service (every task kind but crafting, raids, trade,
/// plowing and planting). The target's handle is kept by the task location, which links the job
/// to it so that the target's death ends the job.
class CTaskTarget : public CTask
{
public:
    explicit CTaskTarget(const char16_t* name, uint32_t defaultCountLimit = kDefaultCountLimit);
    ~CTaskTarget() override;

    void OnCreate() override;
    void Destroy() override;

    // ---- Task operations ---------------------------------------------------------------------
    /// Links the job to the target (the back-link brings its death here as message 61).
    void SetTarget(uint16_t id, uint32_t key) override;
    uint32_t GetTarget(uint16_t id) override;
    /// Refused (0xFFFF) unless the target is usable.
    uint16_t CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key) override;
    bool IsStillValid(uint16_t id) override;
    /// Requirement, reach, tool, resource, then distance and the target's own service score.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;
    /// The target's service answers; without one, while no worker is on the job.
    bool HasFreePlace(uint16_t id) override;
    /// The target's service capacity, capped by its "Vacant" count; 1 without a service.
    uint8_t GetWorkerLimit(uint16_t id) override;

    /// The service kind the target offers the job (0: none needed).
    virtual uint32_t GetTargetServiceKind() { return 0; }
    /// Whether the target handle may carry such a job: always without a service kind, else the
    /// target's service of that kind must take it (a target without one never does).
    virtual bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t target);

    /// The target's service of the job's kind, null when the target has none (or none needed).
    CComponentService* FindTargetService(uint32_t target);

    /// The task's events, then 7 moves the following markers.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The task's handling; 61 for the job's own target destroys the job (false).
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The task's text, then the definition name of the target's entity.
    void GetDebugText(uint16_t id, std::u16string& text) override;

    CComponentLocationTarget& GetTaskLocation() { return m_Location; }
    CComponentTaskMarker& GetMarker() { return m_Marker; }

private:
    CComponentLocationTarget m_Location;
    CComponentTaskMarker m_Marker;
    std::vector<CComponent*> m_Attached;
};

/// A task done on one map cell; the key is the cell, y << 16 | x.
class CTaskCell : public CTask
{
public:
    explicit CTaskCell(const char16_t* name, uint32_t defaultCountLimit = kCellJobCountLimit);
    ~CTaskCell() override;

    void OnCreate() override;
    void Destroy() override;

    // ---- Task operations ---------------------------------------------------------------------
    /// Places the job at the cell's centre on the ground, at a random angle.
    void SetTarget(uint16_t id, uint32_t key) override;
    /// The cell of the placement, from its truncated coordinates.
    uint32_t GetTarget(uint16_t id) override;
    /// Refused (0xFFFF) unless the cell is usable.
    uint16_t CreateFor(CEntity& owner, uint16_t ownerRow, uint32_t key) override;
    bool IsStillValid(uint16_t id) override;
    /// (cell value + 1) / (distance score + 1) when the worker may do the job, else 0.
    float ScoreWorker(uint16_t id, CEntity& worker, uint16_t workerRow) override;

    /// Whether the cell may carry such a job; by default whether it lies in the map's interior
    /// (the kinds add their own rules).
    virtual bool IsTargetUsable(CEntity& owner, uint16_t ownerRow, uint32_t x, uint32_t y);
    /// The distance score of the worker row within 400, strict.
    virtual float GetDistanceScore(uint16_t id, CEntity& worker, uint16_t workerRow);
    /// How much the cell is worth to the worker row; 1.
    virtual float GetCellValue(uint16_t id, CEntity& worker, uint16_t workerRow);

    /// The task's text, then "Cell (x,y)".
    void GetDebugText(uint16_t id, std::u16string& text) override;

    CComponentLocationCell& GetCellLocation() { return m_Location; }
    CComponentTaskMarker& GetMarker() { return m_Marker; }

protected:
    bool BindsTargetPanel() override { return false; }

private:
    CComponentLocationCell m_Location;
    CComponentTaskMarker m_Marker;
    std::vector<CComponent*> m_Attached;
};
