#pragma once
// The tool a human holds ("Tool", component kind 54, category 23): at most one unit of a resource
// that carries tool attributes (`Component:Tool:Chop` and the others, kinds 87 to 93). The stock
// keeps per instance which tool is held and whether it is shown in the hand, draws it through the
// hand's "Tool" slot, lists it in the human's panel and hands it on to the body a human turns
// into. Activities weigh their work by the held tool's value for the kind they use. The held tool
// does not wear: the stock runs no decay cycle. Main thread only.
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"

#include <cstdint>
#include <vector>

/// The component category of the attributes, which the tool is counted among.
inline constexpr uint32_t kComponentCategoryToolHolder = 23;

/// `CComponentTool`: the stock of living and dead humans that holds their tool.
/// Saved (after nothing of the service's own): the tool handles, compressed; the shown flags,
/// compressed; then the stock's decays and amounts.
class CComponentTool final : public CComponentStock, public CHeldToolSource
{
public:
    CComponentTool();

    /// 1 sizes the handles (-1) and shown flags (0) to "CountLimit", 3 empties them, 6 writes and
    /// 4 reads them with the stock's arrays; then the stock's handling.
    void OnEvent(uint32_t code, void* payload) override;
    /// 40 takes over the creator's tool when the creator is another entity's instance holding
    /// one (a human becoming its body), with its amount and decay, and shows it; 52 points the
    /// fresh node's slot at the model and applies the shown flag again; 56 and 58 bind the
    /// panel's "Tool" child to the held tool, 57 unbinds it. Then the stock's handling.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Stock operations ------------------------------------------------------------------------
    /// The held tool's resource entity; null for 0xFFFF, for none and for a handle that names no
    /// live resource.
    CEntityResource* GetStoredResource(uint16_t id) const override;
    /// Holds the resource's whole-entity handle (-1 for none); a change redraws the hand and
    /// refreshes the instance's panels.
    void SetStoredResource(uint16_t id, CEntityResource* resource) override;
    /// 1 while a tool is held, else 0.
    float GetUnitCapacity(uint16_t id) override;
    /// Points the instance's "Tool" slot at the held tool's "Instancer" proxy for the holder's
    /// definition name (nothing without a tool); only when the holder is drawn with that slot.
    void UpdateVisual(uint16_t id) override;

    // ---- Its own ---------------------------------------------------------------------------------
    /// Shows the tool in the hand ("Tool" slot on) unless it is shown already and force is false.
    void ShowTool(uint16_t id, bool force);
    /// Hides it ("Tool" slot off) unless it is hidden already and force is false.
    void HideTool(uint16_t id, bool force);
    /// The held tool's value for a tool component kind (87 to 93): the entity-wide effective value
    /// of that component of the held tool; 0 without a tool or when the tool lacks that kind.
    float GetHeldToolValue(uint16_t id, uint32_t toolKind) const;
    /// The whole-entity handle of the held tool, -1 when none.
    uint32_t GetHeldTool(uint16_t id) const override { return id < m_Handles.size() ? m_Handles[id] : 0xFFFFFFFFu; }
    bool IsToolShown(uint16_t id) const { return id < m_Shown.size() && m_Shown[id] != 0; }

private:
    /// Switches the instance's "Tool" slot on or off.
    void ApplyShown(uint16_t id);

    std::vector<uint32_t> m_Handles;
    std::vector<uint32_t> m_Shown;
};

/// The value of the tool a holder row holds for a tool kind; 0 when the entity has no tool stock.
float GetHeldToolValue(CEntity& holder, uint16_t row, uint32_t toolKind);
