#pragma once
// Proxy instancers: `Instancer:Proxy` draws a second object at those instances of another
// instancer (its source) that an `Instance:Proxy` names, copying the source's level assignment
// each frame and answering per-instance questions from the source. Main thread only.
#include "engine/render/instance/InstancerSlots.h"

#include <cstdint>
#include <vector>

/// `Instancer:Proxy`.
class CInstancerProxy : public CInstancerSlots
{
public:
    explicit CInstancerProxy(const char16_t* name);
    ~CInstancerProxy() override;

    /// A change of `Instancer` resets the proxy.
    void OnPropertyChanged(CProperty* property) override;

    void CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing, bool wantDepth) override;
    void ListInstancesByDepth(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing) override;
    void ListInstances(std::vector<SInstanceEntry>& entries, uint32_t level) override;
    const CHandle& GetInstanceShape() override;
    bool IsSkinned() override;
    const CHandle& GetSkeleton() override;
    void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) override;
    const std::vector<F32X4>& GetLodWeights() override;
    const std::vector<F32X4>& GetPositions() override;
    const std::vector<F32X4>& GetRotations() override;
    void ResetInstances() override;
    uint8_t GetScreenId(uint32_t index) override;
    /// Registers an `Instance:Proxy` for its source index; kNoSlot when that source is not registered.
    uint32_t AddInstance(const CHandle& instance) override;
    void RemoveInstance(uint32_t slot) override;
    void ResizeInstanceArrays(uint32_t) override {}
    int32_t GetRigidBone(uint32_t sourceIndex) override;

    /// The per-frame copy of the source's lists.
    void Update();
    /// The source instancer, or null: a skinned source's bone texture poses the proxied objects too.
    CInstancer* GetSourceInstancer() const { return Source(); }
    /// Counts times the proxy was reset; an `Instance:Proxy` registered before a reset holds a stale slot.
    uint32_t GetGeneration() const { return m_Generation; }
    const std::vector<int32_t>& GetSourceMap() const { return m_SourceMap; }
    CPropertyReference& InstancerProperty() { return m_Source; }

private:
    CInstancer* Source() const;
    /// The empty vectors answered without a source.
    static const std::vector<F32X4>& Empty();

    CPropertyReference m_Source;
    std::vector<int32_t> m_SourceMap;
    uint32_t m_Generation = 0;
};

/// `Instance:Proxy`: one proxied instance of a source instance.
class CInstanceProxy : public CNode
{
public:
    explicit CInstanceProxy(const char16_t* name);
    ~CInstanceProxy() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Messages through links are ignored; 2048 and 0x20000 go to the children, the load messages up.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    /// The source instance's slot in its own instancer, or kNoSlot.
    uint32_t GetSourceIndex();
    uint32_t GetSlot() const { return m_Slot; }
    /// The source index recorded when the node registered.
    uint32_t GetRegisteredSource() const { return m_RegisteredSource; }

    CPropertyReference& InstancerProperty() { return m_Instancer; }
    CPropertyReference& InstanceProperty() { return m_Instance; }
    CPropertyS32& BoneProperty() { return m_Bone; }
    CPropertyU32& ScreenIdProperty() { return m_ScreenId; }

private:
    void Register();
    void Unregister();

    CPropertyReference m_Instancer;
    CPropertyReference m_Instance;
    CPropertyS32 m_Bone;
    CPropertyU32 m_ScreenId;
    uint32_t m_Slot = kNoSlot;
    uint32_t m_RegisteredSource = kNoSlot;
    uint32_t m_Generation = 0;
    CHandle m_Proxy;
};

CNode* CreateInstancerProxyNode(const char16_t* name);
CNode* CreateInstanceProxyNode(const char16_t* name);
