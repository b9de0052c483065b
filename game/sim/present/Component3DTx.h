#pragma once
// `3D:Tx` (component kind 7): each shown instance owns a `Tx:Instance` node of its own, taken from
// the entity's "Pool" (a `Group:Instance` definition in the category "3D") while it is shown and
// given back when it is hidden or dies, so that a creature can carry a small tree (a skinned body,
// proxies for what it carries, slots for tools) and its animation channels. The node is bound to
// the instancers the instance's "Instancer" definitions name. Node handles and state numbers are
// not saved: after a load the visibility pass shows the instances again. Main thread only.
#include "engine/render/instance/InstancerSlots.h"
#include "game/sim/present/Component3D.h"

#include <cstdint>
#include <vector>

class CGroupInstance;

/// The state number of an instance its own entity created (another entity's creation hands its
/// own on).
inline constexpr uint8_t kTxStateCreated = 255;

/// `3D:Tx`.
class CComponent3DTx : public CComponent3D
{
public:
    CComponent3DTx();
    ~CComponent3DTx() override;

    /// The shared part; then 1 and 4 size the node handles and state numbers (all none and 0),
    /// 3 disables the whole pool and drops every handle.
    void OnEvent(uint32_t code, void* payload) override;
    /// 52 takes a node and sets it up; 53 and 41 give it back; 40 and 42 set the state number.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- The drawn object (through the instance's node) -------------------------------------
    bool HasVisual(uint16_t id) const override;
    PlacementRecord GetPosition(uint16_t id) override;
    void SetTransform(uint16_t id, const PlacementRecord& position) override;
    float GetHeightAboveGround(uint16_t id) override;
    void SetHeightAboveGround(uint16_t id, float offset) override;
    /// The rotation becomes the yaw quaternion; the scale stays.
    void SetAngle(uint16_t id, float angle) override;
    /// Scales the 3 x 3 part by value / current scale (by the value when the current scale is not
    /// above 0); nothing when they are equal.
    void SetScale(uint16_t id, float scale) override;
    /// Stored also without a node.
    void SetState(uint16_t id, int32_t state) override;
    void SetStates(const uint32_t* handles, size_t count, int32_t state) override;
    void Rebind(uint16_t id) override { UpdateInstanceNode(id); }
    void SetColor(uint16_t id, const F32X4& color) override;
    void SetAlpha(uint16_t id, float alpha) override;
    F32X3 GetWorldPosition(uint16_t id) override;
    /// The matrix's scale (its second diagonal element); 1 without a node.
    virtual float GetScale(uint16_t id);

    // ---- Slots and animation ----------------------------------------------------------------
    /// The child of that name under "Instance"/"Slot" of the instance's node; the null holder
    /// when any step is missing.
    const CHandle& FindSlotNode(uint16_t id, const CName& slot) const;
    /// Points the slot's reference at the node unless it points there already; false when the
    /// slot does not exist.
    bool SetSlotTarget(uint16_t id, const CName& slot, const CHandle& node);
    /// Copies the instance's animation channels (ids, phases, weights) into its node, where the
    /// instancer's skinning reads them; nothing without a node.
    void SetNodeVectors(uint16_t id, const SAnimationRecords& vectors);

    /// Binds the node (or its proxies) to the instancers of the instance's definitions.
    void UpdateInstanceNode(uint16_t id);

    // ---- State ------------------------------------------------------------------------------
    /// The entity's "Pool" definition, looked up for the whole entity and kept; null when none.
    CGroupInstance* GetPool();
    /// The instance's node handle (the null holder while hidden).
    const CHandle& GetNode(uint16_t id) const;
    /// The instance's live node, or null.
    CTxInstance* GetInstanceNode(uint16_t id) const;
    uint8_t GetStateNumber(uint16_t id) const { return id < m_States.size() ? m_States[id] : 0; }

private:
    /// Sizes the arrays to the owner's capacity: new handles none, every state number 0.
    void SizeArrays();
    /// Writes a new local matrix to the node (its transform is told it changed).
    static void WriteMatrix(CTxInstance& node, const F32X4X4& matrix);
    /// Gives the instance's node back to the pool.
    void ReleaseNode(uint16_t id);
    /// Empties every slot under the node's "Instance"/"Slot" (the first reference of each).
    static void ClearSlots(CNode& node);

    std::vector<CHandle> m_Nodes;
    std::vector<uint8_t> m_States;
    CHandle m_Pool;
};

/// The `3D:Tx` of an entity, when its visual is one.
CComponent3DTx* GetEntityVisualTx(CEntity& entity);
