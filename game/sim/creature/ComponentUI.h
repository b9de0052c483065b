#pragma once
// `Component:UI`: the on-screen marker over each instance worth showing. Each frame one pass
// projects every live instance through the camera of its map, decides whether its marker shows
// (a favourite, the selection, a disabled one and every one without a distance range always do;
// others only when noteworthy and within the range), and places and fades the shown markers in
// window pixels. A marker is a clone of the entity's marker pool taken when the instance's
// marker is shown (message 54), bound to the instance's panel, and given back when it is removed
// (55) or the instance dies (41): markers are never made and unmade per frame. Main thread only.
#include "engine/core/MathUtil.h"
#include "engine/core/PropertyValue.h"
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceHandleArray.h"

#include <cstdint>
#include <vector>

/// What one marker pass projects through: the camera's world-to-clip matrix (row vectors), the
/// camera's world position and the window's size in pixels.
struct CMarkerView
{
    F32X4X4 viewProjection{};
    F32X3 camera{0.0f, 0.0f, 0.0f};
    float width = 0.0f;
    float height = 0.0f;
};

/// `Component:UI` (kind 11).
class CComponentUI : public CComponent
{
public:
    CComponentUI();

    void SetOwner(CNode* node) override;
    /// 1 and 4 size the markers to "CountLimit" and look up the pool while it is unknown; 3
    /// gives every marker back; 7 (the frame) runs the marker pass.
    void OnEvent(uint32_t code, void* payload) override;
    /// 54 takes a marker for the instance, 55 and 41 give it back; every message then reaches
    /// the markers array.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;

    /// The frame's pass through the camera of the owner's map and "/System/Window"; without
    /// either nothing changes. While the other map is played, every marker goes.
    void UpdateMarkers();
    /// The pass against a given view (tests and benchmarks hand it in).
    void RunMarkerPass(const CMarkerView& view);
    /// Gives back every marker the instances hold.
    void HideAllMarkers();

    /// The opacity of a marker shown because it is noteworthy and within the range: 1 - a x a,
    /// a running from 0.15 at the near bound to 1 at the far bound, so a marker fades as it
    /// nears the far end of the range.
    static float GetRangeOpacity(float distance, float minimum, float inverseSpan);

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
    /// Whether the instance's traits make it worth a marker at a distance: the first entry above
    /// its definition's threshold that is "Critical", or "Color" with a critical colour.
    bool HasCriticalTrait(uint16_t id) const;

    /// Counts the live markers again (after the array changed by itself).
    void CountMarkers();

    /// An instance in the widened view of a pass, with its anchor.
    struct CMarkerCandidate
    {
        uint16_t id;
        float sx, hy;
        F32X3 anchor;
    };

    CPropertyF32 m_UiOffset;
    CPropertyF32X2 m_UiDistanceRange;
    CInstanceHandleArray m_Markers;
    CHandle m_Pool;
    CHandle m_Camera;
    /// The live markers: while none is left over after the shown ones, a pass looks no further.
    uint32_t m_MarkerCount = 0;
    /// Per id, the pass that last showed its marker.
    std::vector<uint32_t> m_ShownPass;
    uint32_t m_PassSerial = 0;
    /// Room for a candidate per instance, kept from pass to pass; a pass fills the first slots
    /// and counts them itself.
    std::vector<CMarkerCandidate> m_Candidates;
};
