#pragma once
// A local work group whose instances each hold the resources the player picked from one list
// all its instances share (the gatherers', the crafters'): the panel's item list and its
// "Selected" ticks, the order instance made or cancelled with each pick, and the picks saved with
// the group. Main thread only.
#include "game/sim/work/Work.h"
#include "game/sim/work/WorkLocal.h"

#include <cstdint>
#include <vector>

class COrder;
class CStreamReader;

/// The shared part of a resource-picking group; a kind gives its order and how its list is made.
class CWorkResourceSelect : public CWorkLocal
{
public:
    /// `poolName`: the panel's item pool is "Create/<poolName>/Pool"; `members`: the members as a
    /// damaged save's log line names them ("gatherers'").
    CWorkResourceSelect(const char16_t* name, const char16_t* poolName, const char16_t* members);
    ~CWorkResourceSelect() override;

    /// The base's events; then 1 sizes the selections to "CountLimit", 3 empties them, 4 reads
    /// and 6 writes them; 5, 10, 26 and 27 rebuild the shared list and refresh the panels.
    void OnEvent(uint32_t code, void* payload, uint32_t argument) override;
    /// '(' empties the selection, 56/58/57 fill, refresh and unbind the panel's resource pool,
    /// 59 on an item's "Selected" picks or un-picks; then the base's; an accepted '.' destroys
    /// the instance.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// The row's selection: the targets the player picked.
    const std::vector<uint32_t>& GetTargetList(uint16_t row) override { return GetSelection(row); }
    /// Active while the job limit is not 0 and the local map is ready.
    bool Update(uint16_t row) override { return IsActive(row); }

    /// What a change of an item's "Selected" does: the resource joins (once) or leaves the
    /// selection and its order instance is made or cancelled. False for a row that is not live
    /// or a handle that names no resource.
    bool SetResourceSelected(uint16_t row, uint32_t resourceHandle, bool selected);
    /// The row's picked resources, sorted; empty for a row past the capacity.
    const std::vector<uint32_t>& GetSelection(uint16_t row);

protected:
    /// The order whose instances serve the picks, one per picked resource; null while there is none.
    virtual COrder* GetSelectionOrder() = 0;
    /// Makes m_Listed anew: the whole-entity handles on offer, sorted, each once.
    virtual void RebuildListed() = 0;

    std::vector<uint32_t> m_Listed;

private:
    bool ReadSelections(CStreamReader& reader);

    const char16_t* m_PoolName;
    const char16_t* m_Members;
    std::vector<std::vector<uint32_t>> m_Selections;
};
