#pragma once
// `State:Game:Play:Local` (id 16): play on the local map. It owns the overlay selector "Layer" and
// the two blueprints of the local tools (through its view base), hears the map's picks (a click
// on an area cell selects the area, a double click moves the camera there), and each frame checks
// the map, runs the building preview's and the map marks' frame steps and draws the arc from the
// selected walker to where it walks. The local tools (deploy, disband, assign, areas, building)
// are set up and taken down by the play state's `UserMode` switch.
//
// Map points: (u, v) with u = world z and v = world x; the map height of a world height y is
// h = 2y + the lower bound of the map's HeightRange; a cell is (truncate u, truncate v).
// Main thread only.
#include "engine/core/MathUtil.h"
#include "game/play/StatePlay.h"

#include <cstdint>

class CEntityLocal;
class CTx;

/// A point picked on the local map: {u, v, h, yaw in radians}.
struct LocalPickRecord
{
    float u = 0.0f;
    float v = 0.0f;
    float h = 0.0f;
    float yaw = 0.0f;
};

/// The pick record of a world matrix (translation in m[12..14]): u = z, v = x, h = 2y + lower
/// bound, yaw = atan2(m8 / m5, m10 / m5). A matrix whose m5 is 0 gives yaw 0.
LocalPickRecord MakeLocalPickRecord(const F32X4X4& world, float lowerBound);
/// The world position of a map point and map height: (v, (h - lower bound) / 2, u).
F32X3 LocalPointToWorld(float u, float v, float h, float lowerBound);

/// The destination arc of a walker from start (already raised above the walker) to end: shown
/// only when the distance d between them is above 3; the middle point is the midpoint raised by
/// min(d / 2, 15).
struct DestinationArc
{
    bool shown = false;
    F32X3 middle{};
};
DestinationArc ComputeDestinationArc(const F32X3& start, const F32X3& end);

/// A frame step that local play runs for another part of the local tools (null: nothing).
using LocalPlayFrameHook = void (*)();
/// The building preview's step (run every frame) and the map marks' step (run while the state is
/// Enabled), in this order, after the map check.
void SetLocalPlayFrameHooks(LocalPlayFrameHook buildingPreview, LocalPlayFrameHook mapMarks);

/// `State:Game:Play:Local` (single).
class CStateGamePlayLocal : public CStateGamePlayView
{
public:
    explicit CStateGamePlayLocal(const char16_t* name);
    ~CStateGamePlayLocal() override;

    /// A change of "Layer" stays here: the base would read it as a change of the state.
    void OnPropertyChanged(CProperty* property) override;
    /// The debug overlay switch and the ground's picks; nothing while the map has no camera.
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    int32_t GetStateId() override { return kStateIdGamePlayLocal; }
    /// Subscribes, and after the local map's pre-simulation starts "Deploy" (and the guided
    /// tutorial's deploy step when no work group exists yet).
    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override;

    /// The per-frame step: the map check, the building preview, the map marks, the arc, and a
    /// pending camera focus's arrival.
    void Update();

    /// Waits for the map camera to reach its target (or for a short while at most) and then posts
    /// "CameraFocus:End", which the tools that moved the camera listen to.
    void ExpectCameraFocus();
    bool IsCameraFocusPending() const { return m_FocusPending; }

private:
    void Subscribe();
    void Unsubscribe();
    void UpdateDestinationArc();
    void UpdateCameraFocus();

    bool m_Subscribed = false;
    bool m_FocusPending = false;
    double m_FocusSeconds = 0.0;
};

/// The pick record of the local-play state's pointer ("./Input/Pointer"); false without the
/// pointer or the local map.
bool GetLocalPointerRecord(LocalPickRecord& record);
/// The pick record of any transform's global matrix on the local map; false without the map.
bool GetLocalTxRecord(CTx& tx, LocalPickRecord& record);

/// Points the local map's camera at a map point (its "Target" child placed there and followed),
/// enables local play and forgets the play state's focused instance; false when the map is not
/// ready or has no camera.
bool FocusLocalMapPoint(const LocalPickRecord& record);
/// Makes an instance on the local map the camera's focus: the play state's focused instance, and
/// the camera's "Target" placed on it and followed; false when it is not on the local map.
bool FocusLocalInstance(uint32_t handle);

/// The local tools' share of the play state's tool switch (SetPlayToolHooks): deploy, disband and
/// assign are set up and taken down here; the other modes pass.
void SetUpLocalPlayTool(uint32_t mode);
void TakeDownLocalPlayTool(uint32_t mode);
