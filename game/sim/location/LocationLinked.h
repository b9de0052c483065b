#pragma once
// Linked locations: local-map locations whose instances stand wherever another instance stands.
// Each instance keeps one linked handle (-1 none) with a back-link on the linked instance, so
// that either death clears it; position, container and placed queries are answered for the
// linked instance (its drawn position when its entity has a visual, else its location's). The
// task location links a task to its target; the local group location links a work group to the
// member it stands for. Main thread only.
#include "game/entity/InstanceArrays.h"
#include "game/sim/location/ComponentLocation.h"

#include <cstdint>

/// The base of the linked locations (local map, kind 22, category 20).
class CComponentLocationLinked : public CComponentLocation
{
public:
    explicit CComponentLocationLinked(const char16_t* typeName);
    ~CComponentLocationLinked() override;

    void SetOwner(CNode* node) override;
    /// The link array first (1 sizes it to "CountLimit" with -1, 3 empties it, 4 reads and 6
    /// writes it compressed), then the base location.
    void OnEvent(uint32_t code, void* payload) override;
    /// The link array's handling of 41 and 61 first, then the base location.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    // ---- Location operations, answered for the linked instance -------------------------------
    /// Linked instances move themselves: nothing is stored.
    void SetPosition(uint16_t, float, float, float, float) override {}
    /// The linked instance's drawn position, else its location's; nowhere without a link.
    const PlacementRecord& GetPosition(uint16_t id) override;
    bool CanPlaceAt(uint16_t, float, float, float) override { return true; }
    bool IsCellAllowed(uint16_t, uint32_t, uint32_t) override { return true; }
    void SetContainer(uint16_t, uint32_t) override {}
    /// The linked instance's container; -1 without a link.
    uint32_t GetContainer(uint16_t id) const override;
    /// The linked instance's answer; false without a link.
    bool IsPlaced(uint16_t id) const override;
    bool OnPlacementChanged() override { return false; }
    bool IsSingleCell(uint16_t) override { return true; }
    float GetRadius(uint16_t) override { return 0.0f; }
    F32X2 GetExtent(uint16_t) override { return {0.0f, 0.0f}; }
    uint32_t GetCells(uint16_t, CellList& cells, float, float, float) override { return cells.Size(); }
    int32_t GetOccupancyLayer() override { return kOccupancyNone; }

    // ---- Links -------------------------------------------------------------------------------
    /// The instance's linked handle, -1 when none.
    uint32_t GetLinkedHandle(uint16_t id) const { return m_Links.Get(id); }
    /// Points the instance at a handle (-1 clears), moving the back-link.
    void SetLinkedHandle(uint16_t id, uint32_t handle) { m_Links.SetLink(id, handle); }
    CInstanceLinkArray& GetLinks() { return m_Links; }

protected:
    /// The handle whose place the instance takes; by default the linked one.
    virtual uint32_t ResolveLinked(uint16_t id) const { return GetLinkedHandle(id); }

private:
    CInstanceLinkArray m_Links;
};

/// The location of the tasks done at a target: each task stands where its target is.
class CComponentLocationTarget final : public CComponentLocationLinked
{
public:
    CComponentLocationTarget() : CComponentLocationLinked(u"Component:Location:Target") {}

    /// The task's target, -1 when none.
    uint32_t GetTargetHandle(uint16_t id) const { return GetLinkedHandle(id); }
};
