#pragma once
// `Component:UI`: the on-screen marker over each instance. A marker is taken from the entity's
// marker pool when the instance's marker is to be shown (message 54), bound to the instance's
// panel, and given back when it is removed (55) or the instance dies (41). Where the markers
// stand and how they fade each frame is the play modes' business. Main thread only.
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceHandleArray.h"

#include <cstdint>

/// `Component:UI` (kind 11).
class CComponentUI : public CComponent
{
public:
    CComponentUI();

    void SetOwner(CNode* node) override;
    /// 1 and 4 size the markers to "CountLimit" and look up the pool while it is unknown; 3
    /// gives every marker back.
    void OnEvent(uint32_t code, void* payload) override;
    /// 54 takes a marker for the instance, 55 and 41 give it back; every message then reaches
    /// the markers array.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The instance's marker (the null holder when none).
    const CHandle& GetMarker(uint16_t id) const { return m_Markers.Get(id); }
    /// The marker pool ("Pool"/"UI" of the entity's definitions, a `Group:Clone`).
    const CHandle& GetPool() const { return m_Pool; }
    CPropertyF32& UiOffsetProperty() { return m_UiOffset; }
    CPropertyF32X2& UiDistanceRangeProperty() { return m_UiDistanceRange; }

private:
    void FindPool();
    void TakeMarker(uint16_t id);
    void ReturnMarker(uint16_t id);

    CPropertyF32 m_UiOffset;
    CPropertyF32X2 m_UiDistanceRange;
    CInstanceHandleArray m_Markers;
    CHandle m_Pool;
};
