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

/// What the skinning pass reads of a skeleton whose animations are baked into an atlas. The
/// skeleton node implements it; tests may hand one in directly. "InstanceAnimation.glsl" reads
/// the atlas so: each 16-byte layout record is (first column, first row, first column again, one
/// past the last row) as integers; frame f of bone b lies at row first + f, the bone's local rotation (x, y, z, w) at
/// column first + 2 b and its local position (relative to the parent bone) at first + 2 b + 1.
class ISkinSkeleton
{
public:
    virtual ~ISkinSkeleton() = default;
    virtual uint32_t GetSkinBoneCount() = 0;
    /// The number of baked animations (A).
    virtual uint32_t GetSkinAnimationCount() = 0;
    /// Parent bone per bone, -1 for a root; parents come before their children.
    virtual const std::vector<int32_t>& GetSkinBoneParents() = 0;
    virtual const std::vector<F32X4>& GetSkinNeutralQuatI() = 0;
    virtual const std::vector<F32X4>& GetSkinNeutralPositionI() = 0;
    virtual const std::vector<F32X4>& GetSkinNeutralQuat() = 0;
    virtual const std::vector<F32X4>& GetSkinNeutralPosition() = 0;
    /// Device texture of the animation atlas (0: none).
    virtual uint32_t GetSkinAtlasTexture() = 0;
    /// Constant buffer of the layout records, 16 bytes per animation (-1: none).
    virtual int32_t GetSkinLayoutBuffer() = 0;
    /// True while the skeleton is being rebuilt: the pass leaves it alone.
    virtual bool IsSkinMarked() = 0;
};

/// The 16-byte per-slot records the skinning pass uploads.
struct SAnimationRecords
{
    uint32_t animation[4];
    F32X4 cursor;
    F32X4 weight;
};

/// What one skinning pass did, for tests and benchmarks.
struct SSkinningTrace
{
    uint32_t boneTextureWidth = 0;
    uint32_t boneTextureHeight = 0;
    std::vector<uint32_t> batches;    ///< slots per dispatch
    std::vector<uint32_t> workGroups; ///< work groups per dispatch
    std::vector<std::u16string> defines;
    bool dispatched = false;
};

/// A slot-table instancer whose instances may be skinned on the device from a skeleton's baked
/// animations (no node type of its own).
class CInstancerSkinned : public CInstancerSlots
{
public:
    explicit CInstancerSkinned(const char16_t* name);
    ~CInstancerSkinned() override;

    bool IsSkinned() override;
    const CHandle& GetSkeleton() override;
    /// The slot's three records; false for an empty slot (the records are left alone).
    virtual bool GetAnimationState(uint32_t slot, SAnimationRecords& records) = 0;
    uint32_t GetBoneTexture() const { return m_BoneTexture; }
    /// Releases the bone texture and the three buffers.
    void ReleaseSkinning();

    /// The skinning pass: bone poses of every slot into the bone texture.
    void AnimateInstances();
    /// The skeleton the pass reads: the given one when set (tests), else the `Skeleton` target.
    ISkinSkeleton* FindSkeleton();
    void SetSkeletonOverride(ISkinSkeleton* skeleton) { m_SkeletonOverride = skeleton; }
    /// The staged records of the last pass (animation, cursor, weight), 16 bytes per slot.
    const std::vector<SAnimationRecords>& GetStagedRecords() const { return m_Staged; }
    const SSkinningTrace& GetSkinningTrace() const { return m_Trace; }
    CPropertyReference& SkeletonProperty() { return m_Skeleton; }

    /// Bone texture width for B bones and N slots: 2 B ceil(N / 1024).
    static uint32_t BoneTextureWidth(uint32_t bones, uint32_t slots);
    /// Every slot's records in order: a slot without a node is zeroed, and an animation number
    /// the skeleton lacks gets number 0 and weight 0.
    void FillRecords(uint32_t animations);

protected:
    CPropertyReference m_Skeleton;
    uint32_t m_BoneTexture = 0;
    int32_t m_Buffers[3] = {-1, -1, -1};
    ISkinSkeleton* m_SkeletonOverride = nullptr;
    std::vector<SAnimationRecords> m_Staged;
    SSkinningTrace m_Trace;
};

/// `Instancer:Tx`: the slot table of `Tx:Instance` nodes, split and skinned every frame.
class CInstancerTx : public CInstancerSkinned
{
public:
    explicit CInstancerTx(const char16_t* name) : CInstancerSkinned(name) {}

    void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) override;
    uint8_t GetScreenId(uint32_t index) override;
    int32_t GetRigidBone(uint32_t index) override;
    bool GetAnimationState(uint32_t slot, SAnimationRecords& records) override;
    void ResetInstances() override;
    void Update()
    {
        SortSlotsByLod();
        AnimateInstances();
    }
};

/// `Instancer:Instance`: the slot table of `Instance` nodes.
class CInstancerInstance : public CInstancerSkinned
{
public:
    explicit CInstancerInstance(const char16_t* name);

    void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) override;
    uint8_t GetScreenId(uint32_t index) override;
    int32_t GetRigidBone(uint32_t index) override;
    bool GetAnimationState(uint32_t slot, SAnimationRecords& records) override;
    void ResetInstances() override;
    void Update()
    {
        SortSlotsByLod();
        AnimateInstances();
    }
};

/// `Instance`: one instance of an `Instancer:Instance`, placed where its parent transform is.
class CInstance : public CTxAttachedNode
{
public:
    explicit CInstance(const char16_t* name);
    ~CInstance() override;

    void OnPropertyChanged(CProperty* property) override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Writes the parent's global placement into the slot.
    void WritePlacement();

    uint32_t GetSlot() const { return m_Slot; }
    const CHandle& GetInstancer() const { return m_Instancer; }

    CPropertyReference& InstancerProperty() { return m_InstancerProperty; }
    CPropertyF32& TypeProperty() { return m_Type; }
    CPropertyF32X4& ColorMaskProperty() { return m_ColorMask; }
    CPropertyF32& MaskLimitProperty() { return m_MaskLimit; }
    CPropertyU32X4& AnimationProperty() { return m_Animation; }
    CPropertyF32X4& CursorProperty() { return m_Cursor; }
    CPropertyF32X4& WeightProperty() { return m_Weight; }
    CPropertyS32& BoneProperty() { return m_Bone; }
    CPropertyU32& ScreenIdProperty() { return m_ScreenId; }

private:
    CInstancerSlots* LiveInstancer() const;
    void Register();
    void LeaveSlot();

    CPropertyReference m_InstancerProperty;
    CPropertyF32 m_Type;
    CPropertyF32X4 m_ColorMask;
    CPropertyF32 m_MaskLimit;
    CPropertyU32X4 m_Animation;
    CPropertyF32X4 m_Cursor;
    CPropertyF32X4 m_Weight;
    CPropertyS32 m_Bone;
    CPropertyU32 m_ScreenId;
    uint32_t m_Slot = kNoSlot;
    CHandle m_Instancer;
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
    /// The game's handle of what the node draws (entity index high, instance id low), so that a
    /// pick on the node finds its instance; 0xFFFFFFFF for none.
    uint32_t ownerHandle = 0xFFFFFFFFu;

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
CNode* CreateInstancerInstanceNode(const char16_t* name);
CNode* CreateInstanceNode(const char16_t* name);
