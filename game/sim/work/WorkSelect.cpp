// The work kinds' headers come in through Work.h, which puts the picking groups after their base.
#include "game/sim/work/Work.h"

#include "game/entity/GameMessages.h"
#include "game/entity/Panels.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/service/Resource.h"
#include "game/sim/work/Order.h"

#include <algorithm>
#include <string>

namespace
{
/// A saved selection longer than this cannot be a list of resource kinds.
constexpr uint32_t kMaxSavedSelection = 4096;
} // namespace

// Keeps, for each group instance, a list of the resources picked for its work, and ties that list
// to the group's panel and orders. Ticking an item in the panel arrives as an instance message,
// which resolves the resource, edits the instance's list, creates or cancels the matching order
// and refreshes the panels. The lists share one array indexed by instance id and sized to the
// count limit by the create event, so row checks run against that array. Each list stays sorted
// and free of duplicates, because lookups are binary searches. Saving writes the whole array, and
// loading replaces it only once the record has passed its checks.
CWorkResourceSelect::CWorkResourceSelect(const char16_t* name, const char16_t* poolName, const char16_t* members)
    : CWorkLocal(name), m_PoolName(poolName), m_Members(members)
{}

CWorkResourceSelect::~CWorkResourceSelect() = default;

void CWorkResourceSelect::OnEvent(uint32_t code, void* payload, uint32_t argument)
{
    // The base handling may end this entity, so the handle is taken first and checked before any
    // member is touched again.
    const CHandle keep(GetHandle());
    CWorkLocal::OnEvent(code, payload, argument);
    if (!keep.IsAlive())
        return;
    switch (code)
    {
    case kGameMessageCreate:
        m_Selections.assign(GetCountLimit(), {});
        break;
    case kGameMessageClear:
        m_Selections.clear();
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
            WriteVectorList32(*writer, m_Selections);
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
            ReadSelections(*reader);
        break;
    case kGameMessageLoaded:
    case kGameMessageHour:
    case kGameMessageLocalMapCreated:
    case kGameMessagePlayInput: // the local map stopped being ready
        // The listed resources are rebuilt before the refresh, since filling a panel reads them.
        RebuildListed();
        for (uint16_t id = 0; id < m_Selections.size(); ++id)
            if (IsInstanceLive(id))
                CEntity::RefreshPanels(*this, id);
        break;
    default:
        break;
    }
}

// Panel and selection work comes before the base handling, whose answer is the one returned; a
// break in the switch therefore skips only this class's part.
bool CWorkResourceSelect::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second)
{
    // The item pool of the group's panel ("Create/<pool>/Pool"); null when the panel has none.
    auto poolOf = [this](CNode* panel) -> CNode* {
        for (const char16_t* name : {u"Create", m_PoolName, u"Pool"})
        {
            if (panel == nullptr)
                return nullptr;
            panel = panel->FindChild(CName(name)).As<CNode>();
        }
        return panel;
    };
    switch (code)
    {
    case kInstanceMessageCreated:
        if (id < m_Selections.size())
            m_Selections[id].clear();
        break;
    case kInstanceMessageFillUi:
        if (CNode* pool = poolOf(MessageNode(second)))
        {
            FillResourceItemList(*this, id, *pool, m_Listed, GetSelection(id));
            UpdateResourceItemSelection(*this, id, *pool, m_Listed, GetSelection(id));
        }
        break;
    case kInstanceMessageFillPanel:
        if (CNode* pool = poolOf(MessageNode(second)))
            UpdateResourceItemSelection(*this, id, *pool, m_Listed, GetSelection(id));
        break;
    case kInstanceMessagePanelUnbound:
        if (CNode* pool = poolOf(MessageNode(second)))
            UnbindPoolPanels(pool);
        break;
    case kInstanceMessageControlChanged:
        if (CNode* control = MessageNode(second); control != nullptr && control->GetNameText() == u"Selected")
        {
            CNode* item = control->GetParent();
            if (item == nullptr || item->GetNameText() != u"Item")
                break;
            // The entry (above its "Property" child) is bound to the resource it lists.
            CNode* property = item->GetParent();
            // The climb goes from "Selected" to "Item" to its parent to the entry; a missing step
            // leaves the invalid handle, and the click changes nothing.
            CNode* entry = property != nullptr ? property->GetParent() : nullptr;
            const uint32_t resource = entry != nullptr ? GetPanelHandle(*entry) : kNoInstanceHandle;
            if (resource != kNoInstanceHandle)
                SetResourceSelected(id, resource, GetUiBool(*control));
        }
        break;
    default:
        break;
    }
    const CHandle keep(GetHandle());
    const bool accepted = CWorkLocal::OnInstanceMessage(id, code, argument, second);
    // An accepted disband ends the instance at once. The base call may already have ended the
    // instance or the entity, hence both checks, and the answer stays true afterwards.
    if (code == kInstanceMessageDisband && accepted && keep.IsAlive() && IsInstanceLive(id))
        DestroyInstance(id, nullptr, nullptr);
    return accepted;
}

// Returns false for a row outside the array, a dead instance or a handle that is no resource; true
// otherwise, even when the selection already stood as asked.
bool CWorkResourceSelect::SetResourceSelected(uint16_t row, uint32_t resourceHandle, bool selected)
{
    if (row >= m_Selections.size() || !IsInstanceLive(row))
        return false;
    // Whatever names the resource, the selection holds its whole-entity handle.
    auto* resource = dynamic_cast<CEntityResource*>(ResolveInstanceEntity(resourceHandle));
    if (resource == nullptr)
        return false;
    const uint32_t handle = resource->GetInstanceHandle(kNoInstanceId);
    std::vector<uint32_t>& selection = m_Selections[row];
    // The search gives both the match and the insertion point: with {3, 9} and handle 5 it stops
    // at 9, which is not a match, and inserting there gives {3, 5, 9}.
    const auto at = std::lower_bound(selection.begin(), selection.end(), handle);
    const bool listed = at != selection.end() && *at == handle;
    COrder* orders = GetSelectionOrder();
    const CHandle keep(GetHandle());
    if (selected)
    {
        if (!listed)
            selection.insert(at, handle);
        // Requested even when the resource was already listed, so a selection whose order is gone
        // gets one again.
        if (orders != nullptr)
            orders->GetOrCreateFor(*this, row, handle);
    }
    else
    {
        if (listed)
            selection.erase(at);
        if (orders != nullptr)
            orders->CancelFor(*this, row, handle);
    }
    // Order work can reach back into this entity, so the refresh runs only if both entity and row
    // survived it.
    if (keep.IsAlive() && IsInstanceLive(row))
        CEntity::RefreshPanels(*this, row);
    return true;
}

const std::vector<uint32_t>& CWorkResourceSelect::GetSelection(uint16_t row)
{
    // The shared empty list lets a row outside the array still return a valid reference.
    static const std::vector<uint32_t> kNone;
    return row < m_Selections.size() ? m_Selections[row] : kNone;
}

// Reads into a local list first, so a record that fails midway leaves no partial selections
// behind. The caller ignores the result, and a failed read simply means nothing is selected.
bool CWorkResourceSelect::ReadSelections(CStreamReader& reader)
{
    const uint32_t limit = GetCountLimit();
    std::vector<std::vector<uint32_t>> selections;
    // The bound passed is at least 1 even for a count limit of 0; the size check below then still
    // refuses a record holding one selection.
    bool ok = ReadVectorList32(reader, selections, std::max<uint32_t>(limit, 1));
    const std::u16string group = std::u16string(u"a ") + m_Members + u" group ";
    if (ok && selections.size() > limit)
        ok = FailStreamForm((group + u"record holds more selections than the group's count limit").c_str());
    if (ok)
        for (std::vector<uint32_t>& selection : selections)
        {
            if (selection.size() > kMaxSavedSelection)
            {
                ok = FailStreamForm((group + u"selects more resources than there can be").c_str());
                break;
            }
            // Searched by halves: a damaged save must not break the order.
            std::sort(selection.begin(), selection.end());
            // Deselecting erases a single entry, so a duplicate left here would keep the resource
            // selected: {9, 3, 9} becomes {3, 9}.
            selection.erase(std::unique(selection.begin(), selection.end()), selection.end());
        }
    if (!ok)
    {
        m_Selections.assign(limit, {});
        return false;
    }
    // A record with fewer rows than the limit is padded with empty selections: 5 saved under a
    // limit of 8 leaves 3 empty, keeping every id below the limit a valid row.
    selections.resize(limit);
    m_Selections = std::move(selections);
    return true;
}
