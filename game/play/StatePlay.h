#pragma once
// The play states: `State:Game:Play` (id 15) runs the game clock while a game is played, with
// the local-map (16) and region-map (17) views below it and the win (18) and lose (19) screens;
// also the play mode's camera and the current selection, which the layers below reach through
// the selection hook (game/entity/EntityText.h). These are the classes as far as the game's start
// and clock need them; the notification targets stand below the simulation
// (game/entity/Notification.h).
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"
#include "game/app/State.h"
#include "game/entity/Entity.h"
#include "game/entity/Notification.h"
#include "game/play/CameraRadial.h"

/// `State:Game:Play` (single): hands the game clock the game minutes of each frame.
class CStateGamePlay : public CState
{
public:
    explicit CStateGamePlay(const char16_t* name);
    ~CStateGamePlay() override;

    int32_t GetStateId() override { return kStateIdGamePlay; }
    /// The per-frame step: one game minute per second at TimeSpeed 1 (times the play clock's
    /// scale), to State:Game's clock, cut short at the clock's stop; then the debugged entity's
    /// markers.
    void Update();

    /// Game speed factor; 0 stops the clock.
    CPropertyU32& TimeSpeedProperty() { return m_TimeSpeed; }

    /// Selects an instance (-1: nothing): the old one hears 51, the new one 50 (its entity 50
    /// for a whole-entity handle) and is watched, so that its death moves the selection to its
    /// successor or clears it.
    void SetSelection(uint32_t handle);
    /// The current selection's handle, -1 when none.
    uint32_t GetSelection() const { return m_Selection; }

private:
    CPropertyU32 m_TimeSpeed;
    uint32_t m_Selection = kNoInstanceHandle;
};

/// A play view with a map overlay `Layer`.
class CStateGamePlayView : public CState
{
public:
    explicit CStateGamePlayView(const char16_t* name);
    ~CStateGamePlayView() override;

    /// The per-frame step of the view while it is active; nothing yet.
    void Update() {}

    /// "None", "Debug", "Block", "Building", "Area", "Group", "Selection".
    CPropertyEnumeration& LayerProperty() { return m_Layer; }

private:
    CPropertyEnumeration m_Layer;
};

/// `State:Game:Play:Local` (single): play on the local map.
class CStateGamePlayLocal : public CStateGamePlayView
{
public:
    using CStateGamePlayView::CStateGamePlayView;
    int32_t GetStateId() override { return kStateIdGamePlayLocal; }
};

/// `State:Game:Play:Region` (single): play on the region map.
class CStateGamePlayRegion : public CStateGamePlayView
{
public:
    using CStateGamePlayView::CStateGamePlayView;
    int32_t GetStateId() override { return kStateIdGamePlayRegion; }
};

/// `State:Game:Play:Win` (single).
class CStateGamePlayWin : public CState
{
public:
    using CState::CState;
    int32_t GetStateId() override { return kStateIdGamePlayWin; }
};

/// `State:Game:Play:Lose` (single).
class CStateGamePlayLose : public CState
{
public:
    using CState::CState;
    int32_t GetStateId() override { return kStateIdGamePlayLose; }
};

/// Single-instance factories and their kept nodes.
CNode* CreateStateGamePlayNode(const char16_t* name);
CNode* CreateStateGamePlayLocalNode(const char16_t* name);
CNode* CreateStateGamePlayRegionNode(const char16_t* name);
CNode* CreateStateGamePlayWinNode(const char16_t* name);
CNode* CreateStateGamePlayLoseNode(const char16_t* name);
const CHandle& GetStateGamePlayNode();
const CHandle& GetStateGamePlayLocalNode();
const CHandle& GetStateGamePlayRegionNode();
const CHandle& GetStateGamePlayWinNode();
const CHandle& GetStateGamePlayLoseNode();

/// Game minutes per real second at TimeSpeed 1: 1 for a player; developer tools run the game
/// faster. Negative or non-finite scales count as 0.
void SetPlayClockScale(double scale);
double GetPlayClockScale();
/// The elapsed game minutes (State:Game's count) at which the play step stops the clock: the
/// frame that would pass it ends exactly there, so that a run of whole days ends on the same
/// minute whatever the frame times were. kNoPlayClockStop lets the clock run on.
inline constexpr uint64_t kNoPlayClockStop = UINT64_MAX;
void SetPlayClockStop(uint64_t elapsedMinutes);
uint64_t GetPlayClockStop();
/// The game minutes a frame of the given seconds passes on a clock that stands at elapsed
/// minutes and accumulated fraction, at the time speed, with the scale and stop in force.
double GetPlayFrameMinutes(double seconds, uint32_t timeSpeed, uint32_t elapsed, double accumulator);

/// The per-frame steps of the kept play states, each run only while its node is active (not
/// Disabled); they fit the game's per-frame step hooks.
void UpdateGamePlay();
void UpdateGamePlayLocal();
void UpdateGamePlayRegion();
