#pragma once
// `Component:Property:Group` (kind 3): per instance, the property sheets bound to it, so that the
// instance's panels can be refreshed, marked selected and let go of when it dies. Nothing is
// saved: after a load the windows bind their panels again. Main thread only.
#include "engine/core/Object.h"
#include "game/entity/Component.h"

#include <cstdint>
#include <vector>

/// The component kind, and its category.
inline constexpr uint32_t kComponentKindPropertyGroup = 3;

class CComponentPropertyGroup final : public CComponent
{
public:
    CComponentPropertyGroup();

    /// 1 and 4: the lists are emptied and sized to the owner's "CountLimit"; 3 empties them.
    void OnEvent(uint32_t code, void* payload) override;
    /// 41 unbinds the instance's sheets, last bound first; 42 refreshes them; 50 and 51 mark them
    /// selected or not; 56 and 58 mark the sheet as the selection says. Always true.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// Adds the sheet to the instance's list; false when it was there already or the id is out
    /// of the lists.
    bool Insert(uint16_t id, const CHandle& sheet);
    /// Removes the sheet from the instance's list; false when it was not there.
    bool Remove(uint16_t id, const CHandle& sheet);
    bool Contains(uint16_t id, const CHandle& sheet) const;
    /// The instance's sheets, ordered by node; empty for an id out of the lists.
    const std::vector<CHandle>& GetSheets(uint16_t id) const;
    size_t GetRowCount() const { return m_Sheets.size(); }

    /// Whether the instance is the play state's current selection (GetSelectedInstance).
    bool IsSelected(uint16_t id) const;

private:
    /// Sets the sheet's "Selected" child (when there is one) and enables it.
    static void MarkSelected(CNode* sheet, bool selected);

    std::vector<std::vector<CHandle>> m_Sheets;
};
