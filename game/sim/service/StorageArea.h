#pragma once
// Storage areas (`Entity:Area:Storage`): stockpiles the player marks on the local map for one
// resource. The area holds nothing itself: its goods lie in piles on its cells. It keeps its cells
// clear, offers jobs that bring the chosen resource in from loose piles and carry other goods off
// its cells, adds a pile when all of its piles are full, and can be locked so that its goods stay
// out of ordinary use. The two source helpers serve every owner of storage jobs (buildings too).
// Main thread only.
#include "game/sim/location/Area.h"
#include "game/sim/work/Work.h"

#include <cstdint>
#include <vector>

/// The most cells a storage area instance holds.
inline constexpr uint32_t kStorageAreaCellLimit = 32;
/// The part of a pile's capacity the development fill adds at each refresh.
inline constexpr float kStorageAreaGodFill = 0.2f;
/// The storage area's visiting cycle: 5 minutes at speed factor 0.75, as a storage's.
inline constexpr float kStorageAreaCycleMinutes = 5.0f;
inline constexpr float kStorageAreaCycleFactor = 0.75f;

/// `Entity:Area:Storage`. Per instance the selected resources (sorted whole-entity handles; the
/// player's tools keep one) and a lock byte (bit 0: locked), saved after the area's record; the
/// list of storable resources is shared by every instance and rebuilt, never saved.
class CEntityAreaStorage : public CArea
{
public:
    explicit CEntityAreaStorage(const char16_t* name);
    ~CEntityAreaStorage() override;

    /// The area's set-up, then the owner link attached; Destroy detaches it first.
    void OnCreate() override;
    void Destroy() override;

    uint32_t GetCellLimit() override { return kStorageAreaCellLimit; }
    /// The area's add, then the clearing jobs for what stands on the cell.
    bool AddCell(uint16_t id, const GridCell& cell) override;
    /// The area's remove, then tread marks at 0.75 and the occupant's jobs: Crop and Chop cancelled,
    /// Gather kept (made), Empty and Strip cancelled.
    bool RemoveCell(uint16_t id, const GridCell& cell) override;
    /// The area-changed operation: Refresh.
    bool UpdateInstance(uint16_t id) override;
    /// 1 sizes, 3 empties, 6 writes and 4 reads the selections and locks after the area's record;
    /// 5 and 26 rebuild the storable list; 9 restarts the visiting cycle before the area's minute.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// The panel ('8', ':', '9', ';') and '(' (selection and lock cleared, the owner set to the
    /// creating faction or else the player's); ':' is answered here.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Re-examines one instance: development fill, clearing and emptying jobs, a new pile when
    /// all are full, the sources of the selected resource. Always true.
    bool Refresh(uint16_t id);

    /// The instance's selection (an empty list for an id outside the rows).
    const std::vector<uint32_t>& GetSelection(uint16_t id) const;
    /// The selection becomes exactly {resourceHandle}; -1 empties it.
    void SelectResource(uint16_t id, uint32_t resourceHandle);
    /// Takes one resource out of the selection; whether it was selected.
    bool DeselectResource(uint16_t id, uint32_t resourceHandle);
    bool IsLocked(uint16_t id) const;
    /// Sets or clears lock bit 0 with the trait "StorageLocked".
    void SetLocked(uint16_t id, bool locked);

    /// The faction instance that owns the area instance (its "Owner" link); -1 when none.
    uint32_t GetOwnerFaction(uint16_t id) const { return m_Owner.GetStoredGroup(id); }
    CComponentOwnerLink& GetOwnerLink() { return m_Owner; }

    /// The storage area owning a map cell (area layer), null when none; `instance` receives the
    /// area instance's handle (-1 with none).
    static CEntityAreaStorage* AtCell(uint32_t x, uint32_t y);
    static CEntityAreaStorage* AtCell(uint32_t x, uint32_t y, uint32_t& instance);

    /// Every enabled resource that has a pile entity, as sorted whole-entity handles.
    static const std::vector<uint32_t>& GetStorableResources();
    /// Rebuilds that list from the live resource entities.
    static void RebuildStorableResources();

private:
    /// Makes sure of the clearing jobs (Crop, Chop, Gather, Strip) for what stands on a cell.
    void EnsureClearingTasks(uint16_t id, uint32_t occupant);
    /// '8' (full) and ':' fill the panel.
    void FillPanel(uint16_t id, CNode* panel, bool full);
    void UnbindPanel(uint16_t id, CNode* panel);
    void OnPanelControl(uint16_t id, CNode* control);
    void WriteRecord(void* payload);
    void ReadRecord(void* payload);

    /// Whose area it is: the worker's search and its goal check follow it to the faction.
    CComponentOwnerLink m_Owner;
    std::vector<std::vector<uint32_t>> m_Selections;
    std::vector<uint8_t> m_Locks;
};

/// Offers `Entity:Task:Empty` jobs that bring the resource R from loose piles (standing on no area,
/// in the owner instance's top-level container, reachable from an Unload place of the owner) to
/// the owner row, nearest first, until the row's jobs pass its vacancy limit. With no Unload place
/// the jobs that bring goods in are cancelled.
void FindStorageSources(CEntity& owner, uint16_t row, uint32_t resourceHandle);

/// Destroys the jobs of the task entity listed for the owner row whose target is not the owner's
/// own: for a storage area a pile on another cell than its own, for other owners anything but the
/// owner instance and its groups. What is left carries unwanted goods off the owner.
void CancelForeignEmptyTasks(CEntity& owner, uint16_t row, CEntity& taskEntity);

/// Puts the jobs of the storage areas that the faction owns into the worker's candidates
/// (SeekTaskForWorker of each live area instance); whether any was put. The faction's own task set
/// does not list its areas, so the labour check asks them here.
bool SeekStorageAreaTasks(CEntity& worker, uint16_t row, uint32_t faction);
