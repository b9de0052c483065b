#pragma once
// `Instancer:Entity`: an engine instancer whose slots are instances of game entities. Each slot
// keeps the handle of the instance it draws beside the engine's placement and rotation arrays;
// slots stay dense (removal moves the last slot into the gap), so the renderer reads one
// contiguous array. The instance's look (variation, alpha, colour) stays with the entity's visual
// component, which the instancer asks for each drawn slot. Main thread only.
#include "engine/render/instance/Instancer.h"

#include <cstdint>
#include <vector>

/// What an entity's visual offers the instancers it draws into (the `3D:Entity` component
/// implements it; the entity layer cannot see that class).
class CInstancerSlotOwner
{
public:
    /// The instance's variation (0 to 1), alpha and colour.
    virtual void GetSlotLook(uint16_t id, float& variation, float& alpha, F32X4& color) const = 0;
    /// The instance's slot moved to another index of the same instancer.
    virtual void OnSlotMoved(uint16_t id, int32_t slot) = 0;

protected:
    ~CInstancerSlotOwner() = default;
};

/// The visual (component kind 8, `3D:Entity`) of the entity a handle names as a slot owner; null
/// when the handle names no live entity or the entity has no such visual.
CInstancerSlotOwner* FindInstancerSlotOwner(uint32_t handle);

/// `Instancer:Entity`.
class CInstancerEntity : public CInstancer
{
public:
    explicit CInstancerEntity(const char16_t* name);
    ~CInstancerEntity() override;

    /// Appends a slot for the instance handle at placement (1, 1, 1, 1) and rotation (0, 0, 0, 1);
    /// answers its index (the old slot count).
    uint32_t AddSlot(uint32_t owner);
    /// Frees a slot by moving the last one into it (its owner hears the new index). The visible
    /// lists are mended: short ones at once (the moved slot's entries name its new index, the
    /// freed one's go), long ones by a new split before they are next culled or listed; no list
    /// that reaches the renderer names a freed slot or one past the end. A slot outside the
    /// table is ignored.
    void RemoveSlot(uint32_t slot);
    uint32_t GetSlotCount() const { return static_cast<uint32_t>(m_Owners.size()); }
    /// The instance handle of each slot.
    const std::vector<uint32_t>& GetOwners() const { return m_Owners; }

    /// The owner's variation, alpha and colour; (0, 1, white) for a slot whose owner is gone.
    void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) override;
    /// Clearing also forgets the owners.
    void ResetInstances() override;
    /// The three list readers split again first when a removal left the lists stale.
    void CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing, bool wantDepth) override;
    void ListInstancesByDepth(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing) override;
    void ListInstances(std::vector<SInstanceEntry>& entries, uint32_t level) override;
    /// The frame's level split over every slot (all live, being dense): the engine split with
    /// the instance's size counted in its distance to the camera.
    void SortByLod();
    /// Whether a removal left the lists to be split again before they are read.
    bool AreListsStale() const { return m_ListsStale; }

    /// The most list entries a removal remaps one by one.
    static constexpr size_t kEagerRemapLimit = 4096;

    /// Every `Instancer:Entity` that lives, in creation order (a snapshot the caller may walk
    /// while instancers die).
    static std::vector<CHandle> GetLiveInstancers();

private:
    void MendLists();

    std::vector<uint32_t> m_Owners;
    bool m_ListsStale = false;
};

/// The per-frame pass over the `Instancer:Entity` nodes that are not Disabled (the type's own
/// instance list, walked as the frame passes walk theirs): each splits its slots (SortByLod). The
/// play state's per-frame step runs it.
void RunEntityInstancerPass();

/// The child named "Camera" of a node that holds a view, looked up again only when the kept
/// handle has died; the null holder when there is none.
const CHandle& GetCachedCameraNode(const CNode& view, CHandle& kept);
