#pragma once
// Slot-table instancers and their instance nodes: `CInstancerSlots` keeps one slot per registered
// instance node (reused lowest first, never shrunk); `Instancer:Tx` is such an instancer over
// `Tx:Instance` transforms, which mirror their global placement into their slot; `Group:Instance`
// hands `Tx:Instance` children out and takes them back. Main thread only.
#include "engine/nodes/transform/Tx.h"
#include "engine/render/instance/Instancer.h"

#include <cstdint>
#include <vector>

/// "No slot": an instance that is not registered, or no free slot known.
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

/// An instancer whose instances are nodes registered in slots (no node type of its own).
class CInstancerSlots : public CInstancer
{
public:
    explicit CInstancerSlots(const char16_t* name);
    ~CInstancerSlots() override;

    /// The lowest free slot, or a new one at the end; the node (may be empty) is stored there.
    virtual uint32_t AddInstance(const CHandle& instance);
    /// Empties slot index and lowers the free mark to it; a slot the table lacks is refused.
    virtual void RemoveInstance(uint32_t slot);
    /// Sizes the position and rotation arrays to count entries.
    virtual void ResizeInstanceArrays(uint32_t count);
    virtual int32_t GetRigidBone(uint32_t) { return -1; }

    /// Empties the slot table (free mark unknown) and the base arrays and lists.
    void ClearSlots();
    const std::vector<CNode*>& GetSlots() const { return m_Slots; }
    uint32_t GetLowestFree() const { return m_LowestFree; }
    /// The split over the slot table: a slot holding a node is live.
    void SortSlotsByLod();

protected:
    std::vector<CNode*> m_Slots;
    uint32_t m_LowestFree = kNoSlot;
};

/// `Instancer:Tx`: the slot table of `Tx:Instance` nodes, split every frame.
class CInstancerTx : public CInstancerSlots
{
public:
    explicit CInstancerTx(const char16_t* name) : CInstancerSlots(name) {}

    void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) override;
    uint8_t GetScreenId(uint32_t index) override;
    int32_t GetRigidBone(uint32_t index) override;
    void ResetInstances() override;
    void Update() { SortSlotsByLod(); }
};

/// `Tx:Instance`: a transform drawn as one instance of an `Instancer:Tx`.
class CTxInstance : public CTx
{
public:
    explicit CTxInstance(const char16_t* name);
    ~CTxInstance() override;

    void OnPropertyChanged(CProperty* property) override;
    void OnPropertyDirty(CProperty* property) override;
    /// The instancer's instance shape answers the ray, in this node's space.
    bool IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction, uint32_t flags) override;

    /// Binds the node to an instancer; true when it changed.
    bool SetInstancer(const CHandle& instancer);
    /// Replaces the children by a copy of the asset's subtree (a `Clone` without its children).
    void SetAsset(const CHandle& asset);
    /// Writes the placement at the slot (pulls TxGlobal).
    void WritePlacement();

    uint32_t GetSlot() const { return m_Slot; }
    const CHandle& GetInstancer() const { return m_Instancer; }
    const CHandle& GetAsset() const { return m_Asset; }

    // Values the owner of the instance writes directly.
    F32X4 animation{};
    F32X4 cursor{};
    F32X4 weight{};
    F32X4 colorMask{1, 1, 1, 1};
    float maskLimit = 1.0f;
    float type = 0.0f;
    int32_t rigidBone = -1;
    uint8_t screenId = 255;

private:
    CInstancerSlots* LiveInstancer() const;
    void Register();
    void LeaveSlot();

    uint32_t m_Slot = kNoSlot;
    CHandle m_Asset;
    CHandle m_Instancer;
};

/// `Group:Instance`: a pool of `Tx:Instance` children; a Disabled child is free.
class CGroupInstance : public CClearableGroup
{
public:
    explicit CGroupInstance(const char16_t* name);
    ~CGroupInstance() override;

    /// Message 1 from a child lowers the cursor to it; it goes no further.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Depth-first walks do not enter a pool.
    void WalkStep(CNodeStack& stack) override;
    bool DestroyAllChildren() override;

    /// A free child from the cursor up, else a new one named by the child count; still Disabled.
    virtual CHandle AcquireInstance(uint32_t reserve);
    /// Disables a child and makes it the next candidate; nodes that are not children are left.
    static void ReleaseInstance(const CHandle& pool, const CHandle& instance);
    /// Disables every child and restarts the search at 0.
    void DisableAll();

    uint32_t GetLowestFreeIndex() const { return m_Cursor; }
    CPropertyReference& AssetProperty() { return m_Asset; }
    CPropertyReference& InstancerProperty() { return m_Instancer; }

private:
    CPropertyReference m_Asset;
    CPropertyReference m_Instancer;
    CPropertyEvent m_Create;
    uint32_t m_Cursor = 0;
};

/// Quaternion of a global matrix's rotation, each basis row unit length first.
F32X4 InstanceRotationOf(const F32X4X4& global);

CNode* CreateTxInstanceNode(const char16_t* name);
CNode* CreateGroupInstanceNode(const char16_t* name);
CNode* CreateInstancerTxNode(const char16_t* name);
