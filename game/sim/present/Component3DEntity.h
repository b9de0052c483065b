#pragma once
// `3D:Entity` (component kind 8): draws each shown instance as one slot of an `Instancer:Entity`
// named by the instance's "Instancer" definition, so that one entity can put its young, adult or
// decayed instances into different instancers. An instance holds a slot exactly from message 52
// (show) to 53 (hide) or 41 (destroyed). Grass and tasks are not culled by the camera: they are
// shown when they leave a container, through a pending list checked once per frame. Slots,
// alpha and colour are not saved: after a load message 42 sets the look again and the checks
// hand the slots out again. Main thread only.
#include "game/entity/Instancer.h"
#include "game/sim/present/Component3D.h"

#include <cstdint>
#include <vector>

/// `3D:Entity`.
class CComponent3DEntity : public CComponent3D, public CInstancerSlotOwner
{
public:
    CComponent3DEntity();
    ~CComponent3DEntity() override;

    void OnEvent(uint32_t code, void* payload) override;
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    bool HasVisual(uint16_t id) const override { return GetSlot(id) >= 0; }
    PlacementRecord GetPosition(uint16_t id) override;
    void SetTransform(uint16_t id, const PlacementRecord& position) override;
    float GetHeightAboveGround(uint16_t id) override;
    void SetHeightAboveGround(uint16_t id, float offset) override;
    void SetAngle(uint16_t id, float angle) override;
    void SetScale(uint16_t id, float scale) override;
    void Rebind(uint16_t id) override { BindInstancer(id); }
    void SetColor(uint16_t id, const F32X4& color) override;
    void SetAlpha(uint16_t id, float alpha) override;
    F32X3 GetWorldPosition(uint16_t id) override;

    /// Checks one pending instance: shown when uncontained without a slot, hidden when contained
    /// with one; answers whether it is uncontained.
    virtual bool UpdateVisibility(uint16_t id);
    /// Whether the location reports no container for the instance.
    virtual bool IsUncontained(uint16_t id) { return IsUncontainedAt(id); }

    /// Finds the instance's "Instancer" definition and moves its slot there (nothing during the
    /// pre-simulation); without a definition the slot is freed and the instancer forgotten.
    void BindInstancer(uint16_t id);

    // ---- CInstancerSlotOwner ---------------------------------------------------------------
    CInstancerSlotOwner* GetInstancerSlotOwner() override { return this; }
    void GetSlotLook(uint16_t id, float& variation, float& alpha, F32X4& color) const override;
    void OnSlotMoved(uint16_t id, int32_t slot) override;

    // ---- State -----------------------------------------------------------------------------
    int32_t GetSlot(uint16_t id) const { return id < m_Slots.size() ? m_Slots[id] : -1; }
    /// The instancer the instance belongs to, or null.
    CInstancerEntity* GetInstancer(uint16_t id) const;
    float GetAlpha(uint16_t id) const { return id < m_Alphas.size() ? m_Alphas[id] : 1.0f; }
    F32X4 GetColor(uint16_t id) const { return id < m_Colors.size() ? m_Colors[id] : F32X4{1, 1, 1, 1}; }
    /// Sorted, without duplicates.
    const std::vector<uint16_t>& GetPendingList() const { return m_Pending; }
    int32_t GetCursor() const { return m_Cursor; }
    /// Queues an instance for the next frame's check (kept sorted, once).
    void AddPending(uint16_t id);
    /// Drops an instance from the queue, and from the frame's copy when it is being walked and
    /// lies ahead of the cursor.
    void RemovePending(uint16_t id);
    /// Walks the pending list (the first half of event 7).
    void ProcessPending();

protected:
    /// The slot's placement for drawn instances (one instancer lookup per run of instances that
    /// share it), the location's position otherwise.
    void GatherVisibility(const uint16_t* ids, size_t count, CVisibilityChunk& positions, uint8_t* drawn) override;

private:
    /// Takes a slot in the remembered instancer (binding first when none is remembered).
    void Show(uint16_t id);
    /// Frees the slot; the instancer stays remembered.
    void Hide(uint16_t id);
    /// Sizes the per-instance arrays to the owner's capacity, all empty.
    void SizeArrays();
    /// The size value folded into the colour's second component for plants and constructions.
    void SetLook(uint16_t id);

    std::vector<CHandle> m_Instancers;
    std::vector<int32_t> m_Slots;
    std::vector<float> m_Alphas;
    std::vector<F32X4> m_Colors;
    std::vector<uint16_t> m_Pending;
    /// Instances a load queued (message 42), sorted: checked with the pending list on the next
    /// frame, but not saved with it, so that a game saved straight after its load holds the list
    /// it was loaded with. A load queues every instance again, so nothing is lost.
    std::vector<uint16_t> m_Loaded;
    int32_t m_Cursor = -1;
    /// Set while ProcessPending walks the shared copy.
    bool m_Walking = false;
};

/// The `Instancer:Entity` definition type, looked up once.
const CHandle& GetInstancerEntityType();
