#pragma once
// The navigation entities: where one class of walkers may go (which cells are passable for it),
// which passable cells are connected to one another (connected regions), and the path finders
// that search their routes. `Entity:Navigation:Human` and `Entity:Navigation:Animal` serve the
// local map, `Entity:Navigation:Region` the region map.
//
// Threads. The main thread owns everything here. The region job (one per navigation at a time)
// labels the regions on a worker, reading only what the main thread snapshots for it before it
// starts (the terrain's passability bytes and the rule of each kind of occupant) and the live
// occupancy words of layer 0 through relaxed atomic loads; it writes a grid of its own, which the
// main thread publishes by swapping a pointer when it sees the job done. A published grid is never
// written again, so route jobs keep reading the grid they started with. Route jobs use the finder
// of their reserved slot only. Whatever resizes or clears the working data (game messages 1, 3,
// 5 and 17) first cancels and waits for every job of the navigation (CancelJobs).
//
// While the game clock changes the world (between BeginNavigationChanges and EndNavigationChanges)
// the jobs started are held and set off only when it is done, and the next change first waits for
// them: a job reads what the world was at the end of a step, never a world that the simulation is
// changing under it, and its result arrives at the same point of the game however fast the
// workers were. Otherwise two runs of one seed (or a game and its save) would play on differently.
#include "engine/core/Job.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/EntityBase.h"
#include "platform/Lock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CEntity;
class CEntityMap;
class CJob;
class CPathFinder;
struct CPathPoint;
class CStreamReader;
class CStreamWriter;

/// AcquireFinderSlot's answer when every slot is in use.
inline constexpr uint8_t kNoFinderSlot = 0xFF;
/// The most finder slots a navigation keeps (the flag arrays' size).
inline constexpr uint32_t kMaxFinderSlots = 255;
/// The most provisional labels one labelling run hands out; components found past it join no
/// region.
inline constexpr uint32_t kRegionLabelLimit = 65535;
/// Regions of fewer cells than this count as no region (region 1 excepted).
inline constexpr uint32_t kRegionMinCells = 64;
/// The saved-game version from which on the finder flags are written for every slot.
inline constexpr uint32_t kFinderSlotsSaveVersion = 166;

/// What an occupant of a cell does to walkers.
enum : uint8_t
{
    kOccupantBlocks = 0,
    kOccupantPasses = 1,
    /// A built gate: its footprint's edge blocks, its inside lets walkers through.
    kOccupantGateEdge = 2,
    /// The type leaves it to each instance.
    kOccupantByInstance = 3,
};

/// A published region grid: the region id of every cell of the whole map grid, 0 for none.
/// Never written once published.
struct CRegionGrid
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint16_t> cells;

    /// The region of a cell; 0 off the grid.
    uint16_t At(uint32_t col, uint32_t row) const
    {
        return col < width && row < height ? cells[size_t(row) * width + col] : uint16_t(0);
    }
};

/// What a construction's build component tells passability: the value is above 0 once building
/// began, and a defence stops walkers once the value reaches the threshold. A construction
/// without such a component counts as no construction.
class CInstanceBuildState
{
public:
    virtual float GetBuildValue(uint16_t id) const = 0;
    virtual float GetBuildThreshold(uint16_t id) const = 0;

protected:
    ~CInstanceBuildState() = default;
};

/// The rectangle of cells a labelling scans: rows minRow to maxRow, columns minCol to maxCol
/// (inclusive), of a grid width x height.
struct CRegionBounds
{
    uint32_t width = 0, height = 0;
    uint32_t minCol = 0, maxCol = 0, minRow = 0, maxRow = 0;
};

/// The connected-region labelling: a two-pass, row-by-row union-find over passability bytes
/// (4-neighbour connectivity). Pass 1 gives every passable cell a provisional label and unites
/// the labels that meet; pass 2 gives every cell its label's root and drops roots of fewer than
/// kRegionMinCells cells. Used by one thread at a time.
class CRegionBuilder
{
public:
    CRegionBuilder();

    /// Sizes the working grid for a run over these bounds and resets the tables.
    void Begin(const CRegionBounds& bounds);
    /// Frees the working grid.
    void Clear();
    /// Pass 1 for one row: passable holds one byte per column of the whole grid (non-zero:
    /// passable); only columns minCol to maxCol are read. Rows go in ascending order.
    void LabelRow(uint32_t row, const uint8_t* passable);
    /// Between the passes: every label's parent becomes its root, its cells join the root's, and
    /// each label's final region is fixed.
    void Flatten();
    /// Pass 2 for one row: writes the row's final labels into out (the whole grid's row).
    void FinishRow(uint32_t row, uint16_t* out) const;
    /// A whole run: pass 1 over rows whose bytes fill(row, bytes) writes, then pass 2 into out
    /// (width x height cells, cells outside the bounds 0). cancel, when set, stops the run
    /// between rows; answers false when it did.
    template <class TFill>
    bool Run(const CRegionBounds& bounds, TFill&& fill, uint16_t* out, const std::atomic<bool>* cancel = nullptr);

    /// The highest provisional label in use.
    uint32_t GetLabelCount() const { return m_LabelCount; }
    /// Whether the last run ran out of provisional labels.
    bool HasRunOutOfLabels() const { return m_OutOfLabels; }
    /// The cells of a label (after Flatten: of a root, its whole component).
    uint32_t GetLabelSize(uint32_t label) const { return label < m_Sizes.size() ? m_Sizes[label] : 0; }
    /// The units of a run over these bounds: a row of each pass. A finished run's counter is this.
    static uint32_t GetUnitCount(const CRegionBounds& bounds) { return 2 * bounds.height; }

    // ---- Run counters and schedule (saved) -----------------------------------------------------
    float period = 1.0f;
    float reciprocal = 1.0f;
    float minutes = 0.0f;
    float fraction = 0.0f;
    /// Rows done in the current run (both passes), and the run's row count; a region job's worker
    /// writes them while it runs.
    std::atomic<uint32_t> unitCounter{0};
    std::atomic<uint32_t> unitCount{0};

private:
    uint16_t FindRoot(uint16_t label) const;
    uint16_t NewLabel();

    CRegionBounds m_Bounds;
    std::vector<uint16_t> m_Provisional;
    std::vector<uint32_t> m_Sizes;
    std::vector<uint16_t> m_Parents;
    /// The final region of each provisional label (after Flatten).
    std::vector<uint16_t> m_Final;
    uint32_t m_LabelCount = 0;
    /// The highest label handed out in the run (the tables above it are clean).
    uint32_t m_HighestUsed = 0;
    bool m_OutOfLabels = false;
};

template <class TFill>
bool CRegionBuilder::Run(const CRegionBounds& bounds, TFill&& fill, uint16_t* out, const std::atomic<bool>* cancel)
{
    Begin(bounds);
    unitCount.store(GetUnitCount(bounds), std::memory_order_relaxed);
    std::fill(out, out + size_t(bounds.width) * bounds.height, uint16_t(0));
    std::vector<uint8_t> bytes(bounds.width, 0);
    for (uint32_t row = bounds.minRow; row <= bounds.maxRow && row < bounds.height; ++row)
    {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return false;
        fill(row, bytes.data());
        LabelRow(row, bytes.data());
        unitCounter.store(row + 1, std::memory_order_relaxed);
    }
    Flatten();
    for (uint32_t row = bounds.minRow; row <= bounds.maxRow && row < bounds.height; ++row)
    {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
            return false;
        FinishRow(row, out + size_t(row) * bounds.width);
        unitCounter.store(bounds.height + row + 1, std::memory_order_relaxed);
    }
    unitCounter.store(GetUnitCount(bounds), std::memory_order_relaxed);
    return true;
}

/// The base of the navigation entities (entity kind 3, no instances).
class CNavigation : public CEntityBase
{
public:
    explicit CNavigation(const char16_t* name);
    ~CNavigation() override;

    /// Cancels and waits for the jobs, which read the entity, before it goes.
    void Destroy() override;
    /// Changing a rule ("Medium", "Deep", and the local rules) makes the next labelling take a
    /// fresh snapshot of the terrain.
    void OnPropertyChanged(CProperty* property) override;
    /// Components first (last kind first for 3); then 1 and 17 (local maps) clear the finder
    /// flags and label at once, 5 labels at once, 9 starts a region job, 8 publishes a finished
    /// one, 3 cancels the jobs and empties the grids, 6 writes and 4 reads the schedule and the
    /// in-use flags. A local map that is not ready lets all but 3 pass.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;

    // ---- Navigation operations ----------------------------------------------------------------
    /// The terrain rule (the base rule: inside the playable bounds less their outermost ring, the
    /// water depth within the "Deep" limits for the "Medium"; the local rules add the slope), then
    /// for the local rules what occupies the cell. Main thread.
    virtual bool IsCellPassable(uint32_t col, uint32_t row);
    /// The finder of a slot, made on first use; null for a slot out of range.
    virtual CPathFinder* GetFinder(uint32_t slot);
    /// What a reserved slot's budget is multiplied by.
    virtual uint32_t GetBudgetFactor() const = 0;
    /// Finder slots (at most kMaxFinderSlots).
    virtual uint32_t GetFinderCount() const = 0;
    /// The slot count of saved games older than kFinderSlotsSaveVersion.
    virtual uint32_t GetLegacyFinderCount() const = 0;
    /// The map kind served: kLocationKindLocal or kLocationKindRegion.
    virtual uint32_t GetMapKind() const;

    // ---- Paths --------------------------------------------------------------------------------
    /// The path query: 1 found (waypoints appended, goal first), 0 none, 2 budget spent (call
    /// again with the same slot to resume). Slot 0 starts afresh at every call (budget 1:
    /// unlimited); a reserved slot resumes its search until it answers 0 or 1, with budget x
    /// GetBudgetFactor.
    uint32_t FindPath(uint32_t slot, std::vector<CPathPoint>& out, const CPathPoint& goal, const CPathPoint& start,
                      uint32_t budget);
    /// Reserves the first free slot from 1 on (its search will start afresh); kNoFinderSlot
    /// when none is free.
    uint8_t AcquireFinderSlot();
    /// Frees the slot and sets the holder's variable to kNoFinderSlot.
    void ReleaseFinderSlot(uint8_t& slot);
    bool IsFinderSlotInUse(uint32_t slot) const { return slot < kMaxFinderSlots && m_SlotInUse[slot] != 0; }
    bool IsFinderSlotInitialised(uint32_t slot) const
    {
        return slot < kMaxFinderSlots && m_SlotInitialised[slot].load(std::memory_order_relaxed) != 0;
    }
    /// Slots in use now.
    uint32_t GetFinderSlotsInUse() const;

    // ---- Regions ------------------------------------------------------------------------------
    /// The map served (bound at 1, 4, 5 and 17), or null.
    CEntityMap* GetMap() const { return m_Map; }
    /// The published grid; null before the first labelling and after 3. Any thread.
    std::shared_ptr<const CRegionGrid> GetRegionGrid() const;
    /// Whether a grid is published, for readers on the main thread (which alone publishes).
    bool HasRegionGridOnMainThread() const { return m_Published != nullptr; }
    /// The region of a cell in the published grid: 0xFFFF while there is none, 0 off it.
    uint32_t GetCellRegion(uint32_t col, uint32_t row) const;
    /// The non-zero regions of the cells around the instance, sorted without repeats (the set is
    /// filled afresh); whether there is one.
    bool CollectRegionsAround(std::vector<uint16_t>& regions, CEntityBase& entity, uint16_t id);
    /// Whether a cell around the instance lies in region `region` (-1: in any region).
    bool IsNearRegion(int32_t region, CEntityBase& entity, uint16_t id);

    // ---- Jobs ---------------------------------------------------------------------------------
    /// The map's heights or water changed: the next labelling looks at the terrain again (it is
    /// otherwise looked at on 1, 5 and 17 and when a rule changes).
    void InvalidateTerrain() { m_TerrainDirty = true; }
    /// Labels at once on the calling (main) thread and publishes; false when nothing was
    /// labelled (no map, or a local map not ready).
    bool RebuildRegions();
    /// Game minute: starts a region job unless one is queued or running; a finished one is
    /// published and released first.
    void StartRegionJob();
    /// Publishes the region job's grid once it finished. Every simulation step.
    void PollRegionJob();
    /// Whether a region job is queued or running.
    bool IsRegionJobBusy() const;
    /// Region jobs started since the entity was made (scenario checks).
    uint32_t GetRegionJobStarts() const { return m_RegionJobStarts; }
    /// Route jobs searching this navigation's finders; CancelJobs cancels and waits for them. A
    /// route job is unregistered before it is destroyed. Main thread.
    void RegisterRouteJob(CJob* job);
    void UnregisterRouteJob(CJob* job);
    /// Cancels and waits for the region job (releasing it) and every registered route job
    /// (which their routes still release). Before anything resizes or clears.
    void CancelJobs();
    /// Starts a registered route job, or holds it until the game clock's change ends; false when
    /// no worker takes it (the caller searches itself).
    bool StartRouteJob(CJob* job);
    /// Waits for the jobs set off at the end of the last change and publishes the region grid.
    void SettleJobs();
    /// Sets off the jobs held during a change.
    void LaunchHeldJobs();

    CRegionBuilder& GetRegionBuilder() { return m_Builder; }
    CPropertyEnumeration& MediumProperty() { return m_Medium; }
    CPropertyF32X2& DeepProperty() { return m_Deep; }

    /// The terrain's share of passability for every cell (taken on the main thread), and the rule
    /// for what stands on a cell. What the region job reads instead of the map.
    class CPassability;

protected:
    /// Makes the finder of one slot (the concrete kinds know their class).
    virtual std::unique_ptr<CPathFinder> CreateFinder() = 0;
    /// The terrain rule of one cell (bounds and water, and the local map's slope).
    virtual bool IsTerrainPassable(uint32_t col, uint32_t row);
    /// Whether the local rules apply (occupants of layer 0 are looked at).
    virtual bool HasLocalRules() const { return false; }
    /// The rule for every instance of an entity standing in layer 0: kOccupantPasses,
    /// kOccupantBlocks, or kOccupantByInstance to ask GetOccupantRule per instance.
    virtual uint8_t GetOccupantTypeRule(CEntity& entity);
    /// The rule for one instance: kOccupantPasses, kOccupantBlocks, or kOccupantGateEdge (it blocks
    /// the cells on its footprint's edge only).
    virtual uint8_t GetOccupantRule(CEntity& entity, uint16_t id);
    /// Whether the map is a local map that is not ready.
    bool IsMapWaiting() const;

private:
    friend class CNavigationRegionJob;
    void BindMap();
    /// Clears both flag arrays.
    void ClearFinderFlags();
    /// Takes the snapshots a labelling reads (main thread).
    void PrepareSnapshot();
    /// The labelling itself over the snapshot; the new grid, or null when cancelled.
    std::shared_ptr<CRegionGrid> Label(const std::atomic<bool>* cancel);
    /// Publishes a finished grid (main thread).
    void Publish(std::shared_ptr<const CRegionGrid> grid);
    void ReleaseRegionJob();
    void WriteRecord(CStreamWriter& writer);
    void ReadRecord(CStreamReader& reader);

    CPropertyEnumeration m_Medium;
    CPropertyF32X2 m_Deep;

    CEntityMap* m_Map = nullptr;
    CRegionBuilder m_Builder;
    /// Written on the main thread only, under the lock; workers copy it under the lock.
    std::shared_ptr<const CRegionGrid> m_Published;
    mutable CLock m_PublishLock;
    std::unique_ptr<CPassability> m_Passability;
    /// The bytes and bounds of the last finished labelling, and its grid: the labels follow from
    /// them alone, so a run over the same ones hands that grid out again. Read and written by the
    /// labelling only (one at a time); dropped with the grids.
    std::vector<uint8_t> m_LabelledBytes;
    CRegionBounds m_LabelledBounds;
    std::shared_ptr<CRegionGrid> m_LabelledGrid;
    bool m_TerrainDirty = true;
    bool m_LabelsRanOut = false;

    std::array<uint8_t, kMaxFinderSlots> m_SlotInUse{};
    std::array<std::atomic<uint8_t>, kMaxFinderSlots> m_SlotInitialised{};
    std::vector<std::unique_ptr<CPathFinder>> m_Finders;

    CJob* m_RegionJob = nullptr;
    uint32_t m_RegionJobStarts = 0;
    std::vector<CJob*> m_RouteJobs;
    /// Registered route jobs and a region job asked for during a change, not yet set off.
    std::vector<CJob*> m_HeldRouteJobs;
    /// Set off at the end of the last change: what the next change waits for.
    std::vector<CJob*> m_LaunchedRouteJobs;
    bool m_RegionJobHeld = false;
};

/// The game clock's change of the world: while it is open, navigation jobs are held; opening it
/// waits for the jobs set off when the last one closed. Opened and closed on the main thread,
/// nested by count.
void BeginNavigationChanges();
void EndNavigationChanges();

/// The region job: one labelling run of its navigation on a worker. It reads the snapshot the
/// navigation took before it started and fills a grid of its own, which the navigation publishes
/// on the main thread once the job is done.
class CNavigationRegionJob : public CJob
{
public:
    explicit CNavigationRegionJob(CNavigation& navigation);

    /// The whole labelling; false when it was cancelled meanwhile.
    bool Run() override;
    /// Stops a running labelling at its next row, then waits for it.
    void Cancel() override;
    /// The finished grid (main thread, once the job is done); null after a cancel.
    std::shared_ptr<const CRegionGrid> TakeGrid() { return std::move(m_Grid); }

private:
    CNavigation& m_Navigation;
    std::shared_ptr<const CRegionGrid> m_Grid;
    std::atomic<bool> m_Cancel{false};
};

/// The local map's navigation: the base rule, then what stands on the cell (objects that are
/// navigable, grass, plants and heaps pass; constructions by their build state and category;
/// anything at least 0.75 tall stops) and the slope limit.
class CNavigationLocal : public CNavigation
{
public:
    explicit CNavigationLocal(const char16_t* name);

    CPropertyF32& SlopeProperty() { return m_Slope; }
    CPropertyBool& GateProperty() { return m_Gate; }

protected:
    bool IsTerrainPassable(uint32_t col, uint32_t row) override;
    bool HasLocalRules() const override { return true; }
    uint8_t GetOccupantTypeRule(CEntity& entity) override;
    uint8_t GetOccupantRule(CEntity& entity, uint16_t id) override;

private:
    CPropertyF32 m_Slope;
    CPropertyBool m_Gate;
};

/// `Entity:Navigation:Human`: where people walk on the local map.
class CEntityNavigationHuman : public CNavigationLocal
{
public:
    using CNavigationLocal::CNavigationLocal;

    uint32_t GetBudgetFactor() const override { return 256; }
    uint32_t GetFinderCount() const override { return 64; }
    uint32_t GetLegacyFinderCount() const override { return 32; }

protected:
    std::unique_ptr<CPathFinder> CreateFinder() override;
};

/// `Entity:Navigation:Region`: where travelling groups go on the region map (the base rule).
class CEntityNavigationRegion : public CNavigation
{
public:
    using CNavigation::CNavigation;

    uint32_t GetBudgetFactor() const override { return 64; }
    uint32_t GetFinderCount() const override { return 2; }
    uint32_t GetLegacyFinderCount() const override { return 2; }
    uint32_t GetMapKind() const override;

protected:
    std::unique_ptr<CPathFinder> CreateFinder() override;
};

/// The living humans' navigation: the first `Entity:Navigation:Human` of the entity list (looked up
/// again whenever the list changes); null when there is none.
CEntityNavigationHuman* FindHumanNavigation();
