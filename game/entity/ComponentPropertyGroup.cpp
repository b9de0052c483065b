// Component:Property:Group: the sheets bound to each instance, kept ordered by node so that a
// sheet is found and kept once whatever order panels bind in.
#include "game/entity/ComponentPropertyGroup.h"

#include "engine/nodes/value/Set.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityText.h"
#include "game/entity/Panels.h"

#include <algorithm>

namespace
{
// Lets GetSheets hand out a reference even for an id without a row, where a reference to a local
// vector would dangle.
const std::vector<CHandle> g_NoSheets;
}

CComponentPropertyGroup::CComponentPropertyGroup()
    : CComponent(u"Component:Property:Group", kComponentKindPropertyGroup, kComponentKindPropertyGroup)
{}

void CComponentPropertyGroup::OnEvent(uint32_t code, void*)
{
    // Rows are indexed by instance id, so until this has run Insert refuses every id. With a count
    // limit of 200, ids 0 to 199 get a row and 200 is refused; without an owning CEntity the table
    // stays empty.
    if (code == kGameMessageCreate || code == kGameMessageRead)
    {
        CEntity* owner = GetOwnerEntity();
        // Resizing alone would keep the sheets of surviving rows; clearing first makes every row
        // start empty.
        m_Sheets.clear();
        m_Sheets.resize(owner != nullptr ? owner->GetCountLimit() : 0);
        return;
    }
    if (code == kGameMessageClear)
        m_Sheets.clear();
}

bool CComponentPropertyGroup::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t, MessageWord second)
{
    // The cases below index m_Sheets[id] relying on this test.
    if (id >= m_Sheets.size())
        return true;
    switch (code)
    {
    case kInstanceMessageDestroyed:
    {
        CEntity* owner = GetOwnerEntity();
        if (owner == nullptr)
            return true;
        // Last bound first, so that a panel bound over another is let go of before it.
        const uint32_t own = owner->GetInstanceHandle(id);
        // A copy, because Remove may shrink the row, or an event replace the table, while the
        // unbinding calls run.
        const std::vector<CHandle> sheets = m_Sheets[id];
        CEntityLoopGuard guard(owner);
        // Three sheets are visited as 2, 1, 0; an empty row fails the test at once, before the
        // unsigned index could be used after wrapping.
        for (size_t i = sheets.size(); i-- > 0 && guard.alive;)
        {
            CNode* sheet = sheets[i].As<CNode>();
            if (sheet == nullptr)
                continue;
            CNode* panel = sheet->GetParent();
            // A panel showing this very instance is unbound as a whole; under any other parent
            // only the single sheet is.
            if (panel != nullptr && GetPanelHandle(*panel) == own)
                UnbindEntityPanelOf(panel->GetHandle(), *owner, id);
            else
                CEntity::UnbindPanel(*owner, id, sheets[i]);
        }
        // Tested again, since the table may have been emptied during the loop. Clearing also drops
        // handles whose nodes were already gone, which the loop skipped.
        if (guard.alive && id < m_Sheets.size())
            m_Sheets[id].clear();
        return true;
    }
    case kInstanceMessageLoaded:
        RefreshPanels(id);
        return true;
    case kInstanceMessageSelected:
    case kInstanceMessageDeselected:
    {
        const std::vector<CHandle> sheets = m_Sheets[id];
        for (const CHandle& sheet : sheets)
            MarkSelected(sheet.As<CNode>(), code == kInstanceMessageSelected);
        return true;
    }
    case kInstanceMessageFillUi:
    case kInstanceMessageFillPanel:
        // Only the sheet carried by the message is marked, from the current selection, so one
        // filled after the selection was made still shows it.
        MarkSelected(MessageNode(second), IsSelected(id));
        return true;
    default:
        return true;
    }
}

bool CComponentPropertyGroup::Insert(uint16_t id, const CHandle& sheet)
{
    if (id >= m_Sheets.size() || sheet.IsNull())
        return false;
    std::vector<CHandle>& row = m_Sheets[id];
    // The search gives the first place not ordered before the sheet: B into A, C lands at 1. Only
    // that place can hold a duplicate.
    const size_t at = LowerBoundHandle(row, sheet);
    if (at < row.size() && row[at] == sheet)
        return false;
    row.insert(row.begin() + static_cast<ptrdiff_t>(at), sheet);
    return true;
}

bool CComponentPropertyGroup::Remove(uint16_t id, const CHandle& sheet)
{
    if (id >= m_Sheets.size())
        return false;
    std::vector<CHandle>& row = m_Sheets[id];
    const size_t at = LowerBoundHandle(row, sheet);
    // A sheet ordered after all others yields row.size(), so the bound must be tested before the
    // element is read.
    if (at >= row.size() || !(row[at] == sheet))
        return false;
    row.erase(row.begin() + static_cast<ptrdiff_t>(at));
    return true;
}

bool CComponentPropertyGroup::Contains(uint16_t id, const CHandle& sheet) const
{
    if (id >= m_Sheets.size())
        return false;
    const std::vector<CHandle>& row = m_Sheets[id];
    const size_t at = LowerBoundHandle(row, sheet);
    return at < row.size() && row[at] == sheet;
}

// The reference follows later changes to the row, so copy it before calling anything that may bind
// or unbind.
const std::vector<CHandle>& CComponentPropertyGroup::GetSheets(uint16_t id) const
{
    return id < m_Sheets.size() ? m_Sheets[id] : g_NoSheets;
}

bool CComponentPropertyGroup::IsSelected(uint16_t id) const
{
    // Most refreshes happen with nothing selected: the owner is looked up only when needed.
    const uint32_t selected = GetSelectedInstance();
    if (selected == kNoInstanceHandle)
        return false;
    CEntity* owner = GetOwnerEntity();
    return owner != nullptr && selected == owner->GetInstanceHandle(id);
}

void CComponentPropertyGroup::MarkSelected(CNode* sheet, bool selected)
{
    static const CName kSelected(u"Selected");
    CNode* node = sheet != nullptr ? sheet->FindChild(kSelected).As<CNode>() : nullptr;
    if (node == nullptr)
        return;
    // Setting the value may run handlers that remove the node, so it is looked up again through
    // this handle before its state is touched.
    const CHandle keep(node->GetHandle());
    CProperty* value = node->FindProperty(CName(u"Value")).As<CProperty>();
    // The type test makes the cast valid; a missing or non-boolean value is left alone, yet the
    // node is still enabled.
    if (value != nullptr && value->GetType() == ValueTypeBool)
        static_cast<CPropertyBool*>(value)->SetBool(selected);
    if (CNode* alive = keep.As<CNode>())
        alive->SetState(kStateEnabled);
}
