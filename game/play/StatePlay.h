#pragma once
// The play states: `State:Game:Play` (id 15) is the game while it is played: it hears the
// player's events while it is current, switches the player's tools as `UserMode` changes, scales
// game time (`TimeSpeed`, fast nights) on its time bases and the game clock, keeps its record in
// saved games, autosaves and keeps the selection history; below it the local-map (16) and
// region-map (17) views and the win (18) and lose (19) states. The layers below reach the
// selection through the selection hook (game/entity/EntityText.h); the notification targets
// stand below the simulation (game/entity/Notification.h).
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"
#include "game/app/State.h"
#include "game/entity/Entity.h"
#include "game/entity/Notification.h"
#include "game/play/CameraRadial.h"
#include "game/play/StateEnd.h"
#include "game/sim/location/Cells.h"

#include <string>
#include <string_view>
#include <vector>

class CEntityMap;
class CStreamReader;
class CStreamWriter;

/// `UserMode`: the player's tool.
enum EUserMode : uint32_t
{
    kUserModeNone = 0,
    kUserModeDrag,
    kUserModeSelection,
    kUserModeMigrate,
    kUserModeActionGather,
    kUserModeActionGatherFood,
    kUserModeActionCrop,
    kUserModeActionChop,
    kUserModeActionClear,
    kUserModeActionFish,
    kUserModeActionHunt,
    kUserModeActionAssign,
    kUserModeActionDisbandConstruction,
    kUserModeDeploy,
    kUserModeGroup,
    kUserModeCraft,
    kUserModeGather,
    kUserModeHunt,
    kUserModeFish,
    kUserModeFarm,
    kUserModeStore,
    kUserModeBlueprint,
    kUserModeAreaCreation,
    kUserModeAreaEdition,
    kUserModeBuild,
    kUserModeCinematic,
    kUserModeDebugLocal,
    kUserModeCount
};

/// `TimeSpeed`: the option index is what the game clock reads; Paused stops the calendar.
enum ETimeSpeed : uint32_t
{
    kTimeSpeedPaused = 0,
    kTimeSpeedNormal,
    kTimeSpeedFast,
    kTimeSpeedUltra,
    kTimeSpeedUltraFast,
    kTimeSpeedNight,
    kTimeSpeedCount
};

/// The time scale of a speed (Paused 0.001, Normal 1, Fast 3, Ultra 6, UltraFast 12, Night 72);
/// speeds past Night scale as Night.
double GetTimeSpeedScale(uint32_t speed);

/// Entries of the selection history.
inline constexpr uint32_t kSelectionHistorySize = 16;
/// Bytes of the play state's saved-game record.
inline constexpr uint32_t kPlayRecordSize = 61;

/// The tools of the play modes, set up and taken down as `UserMode` changes. The play state does
/// the steps that are its own (the map sub-state a tool needs, the fallbacks); the tools
/// themselves are hook pairs that the play modes install. Every pair hears every mode (each
/// ignores the modes that are not its own), in the order the pairs were added: every take-down
/// of the mode left runs before the first set-up of the next one, and a set-up that switches the
/// mode again ends the round (the new mode's round has run by then).
using PlayToolHook = void (*)(uint32_t mode);
inline constexpr uint32_t kPlayToolHookSlots = 4;
/// Adds a pair (nothing when it is there already); false when every slot is taken.
bool AddPlayToolHooks(PlayToolHook takeDown, PlayToolHook setUp);
/// Takes a pair out; the others keep their order.
void RemovePlayToolHooks(PlayToolHook takeDown, PlayToolHook setUp);
/// Replaces every pair with this one; (null, null) leaves none.
void SetPlayToolHooks(PlayToolHook takeDown, PlayToolHook setUp);

/// `State:Game:Play` (single): the game while it is played, on the local or the region map.
class CStateGamePlay : public CState
{
public:
    explicit CStateGamePlay(const char16_t* name);
    ~CStateGamePlay() override;

    void OnPropertyChanged(CProperty* property) override;
    void OnEvent(CEventPayload* event, const char16_t* name) override;
    int32_t GetStateId() override { return kStateIdGamePlay; }
    void OnGameMessage(uint32_t code, void* argument) override;
    void Enter(const CHandle& previous) override;
    void Leave(const CHandle& next) override;

    /// The per-frame step: the cameras by real time, the autosave's real time, fast night, then
    /// the game clock by the frame's real time times the "Time" child's scale (the speed's scale
    /// without one) and the play clock's scale, cut short at the clock's stop; Paused passes no
    /// game time. Then the entity instancer and the debugged entity's markers.
    void Update();

    /// Applies a speed (0 to 5) to the time children "Time", "TimeClamped" and "TimeReal"; on the
    /// region map Fast, Ultra and UltraFast play one step faster. Message 15 follows while the
    /// state is Enabled.
    void ApplyTimeSpeed(uint32_t speed);

    CPropertyEnumeration& UserModeProperty() { return m_UserMode; }
    CPropertyEnumeration& BlueprintModeProperty() { return m_BlueprintMode; }
    CPropertyEnumeration& BuildModeProperty() { return m_BuildMode; }
    CPropertyEnumeration& AreaModeProperty() { return m_AreaMode; }
    CPropertyEnumeration& AreaEditionProperty() { return m_AreaEdition; }
    CPropertyEnumeration& CinematicModeProperty() { return m_CinematicMode; }
    /// "Paused", "Normal", "Fast", "Ultra", "UltraFast", "Night".
    CPropertyEnumeration& TimeSpeedProperty() { return m_TimeSpeed; }
    CPropertyBool& TimeFastNightProperty() { return m_TimeFastNight; }
    CPropertyBool& TutorialGuidedProperty() { return m_TutorialGuided; }
    CPropertyBool& WikiProperty() { return m_Wiki; }
    CPropertyString& WikiPageProperty() { return m_WikiPage; }

    /// The speed that "Time:Paused" restores.
    uint32_t GetRememberedSpeed() const { return m_RememberedSpeed; }
    bool IsFastNightActive() const { return m_FastNightActive; }
    /// The `UserMode` whose tool is set up.
    uint32_t GetActiveMode() const { return m_ActiveMode; }
    uint32_t GetFocused() const { return m_Focused; }
    double GetAutosaveSeconds() const { return m_AutosaveSeconds; }
    bool IsPickAction() const { return m_PickAction; }
    /// The point lists of the area being edited.
    std::vector<F32X2>& GetAreaPoints(uint32_t list) { return m_AreaPoints[list & 1]; }

    /// While set (the tools that pick their own targets), SetSelection does nothing.
    void SetSelectionLock(bool locked) { m_SelectionLocked = locked; }
    bool IsSelectionLocked() const { return m_SelectionLocked; }
    /// The local-map cells of the area being drawn or edited, or of the building being placed,
    /// without duplicates: the list the lasso, the building preview and the map marks share.
    /// Footprints, marks, the brush and the disc fill it by sorted insertion (row, then column);
    /// the polygon and rectangle strokes fill its storage column by column just before the commit
    /// empties it again.
    CellList& GetCellSet() { return m_CellSet; }
    /// The cells under the area brush, in the order the stroke met them.
    std::vector<GridCell>& GetBrushCells() { return m_BrushCells; }
    /// Makes an instance the camera's focus and shows its map: for the player's faction on the
    /// local map, its first construction, else its first area, else its first person (-1 with
    /// none). Nothing for an instance without a location, or on a map that is not ready.
    void FocusInstance(uint32_t handle);
    /// Points the camera of a map at a map point (u, v: world z, x) and shows that map; the focus
    /// is cleared. Nothing when the map is not ready.
    void FocusMapPoint(CEntityMap* map, F32X2 point);
    /// The thought of the entity window shown now (null when none) and its time shown.
    const CHandle& GetCurrentThought() const { return m_Thought; }
    double GetThoughtSeconds() const { return m_ThoughtSeconds; }

    /// Selects an instance (-1: nothing): nothing when it is selected already; else the old one
    /// hears 51, `UserMode` becomes None, the handle is recorded in the history (the entries after
    /// the index cut, the oldest dropped when full) and hears 50 (its entity 50 for a
    /// whole-entity handle) and is watched, so that its death moves the selection to its
    /// successor or clears it.
    void SetSelection(uint32_t handle);
    /// The current selection (the history's entry at the index), -1 when none.
    uint32_t GetSelection() const { return m_History[m_HistoryIndex]; }
    uint32_t GetHistoryEntry(uint32_t i) const { return i < kSelectionHistorySize ? m_History[i] : kNoInstanceHandle; }
    uint32_t GetHistoryIndex() const { return m_HistoryIndex; }
    /// Takes every entry of the handle out of the history (with its watch), then merges equal
    /// neighbours.
    void RemoveFromHistory(uint32_t handle);
    /// A watched history entry died: its successor takes its places (and the watch), or it
    /// leaves the history, the selection cleared when it was the current one.
    void OnHistoryInstanceDestroyed(uint32_t dying, uint32_t successor);
    /// The history's destroy-watch callback: only code 61 is handled, as OnHistoryInstanceDestroyed;
    /// a dead current selection without successor gives way to its work group.
    void OnHistoryInstanceMessage(uint32_t code, uint32_t handle, uint32_t successor);
    /// Steps the history up (down): nothing at the end (start) or before an empty entry; else
    /// `UserMode` becomes Selection, the old entry hears 51, the new one 50 and the view follows
    /// it. Answers the current entry.
    uint32_t HistoryForward();
    uint32_t HistoryBack();
    bool CanGoForward() const;
    bool CanGoBack() const;
    /// Selects the next (previous) like instance of the selection, wrapping: the next entity of
    /// the node type for a whole entity, the next member of the same group for a grouped
    /// instance, else the next used instance. Answers it; 0 without a selection, -1 when the
    /// selection is no longer among its entity's instances.
    uint32_t CycleSelection(bool forward);
    /// The instance the view should follow for a selected handle (see the map rules).
    uint32_t ResolveFollowTarget(uint32_t handle) const;
    /// Keeps the entity window's last tab per entity kind.
    void RememberTab(uint32_t handle, std::u16string_view tab);
    /// The remembered tab of an entity kind; null when none.
    const std::u16string* FindRememberedTab(uint32_t entityKind) const;
    /// Registers (removes) the build-menu handler under "User:BuildFromSelected" and
    /// "User:InsertConstruction"; the play state keeps it registered while `UserMode` is Selection.
    void BeginBuildFromSelection();
    void EndBuildFromSelection();
    /// The build-menu handler; whether it handled the event.
    bool OnBuildMenuEvent(CEventPayload* event, std::u16string_view name);
    /// Makes the view follow an instance (-1: none), without moving to its map.
    void FocusOn(uint32_t handle);

    /// The saved-game record (61 bytes): writing never fails short of the stream; reading takes
    /// the whole record or changes nothing and answers false.
    void WriteRecord(CStreamWriter& stream);
    bool ReadRecord(CStreamReader& stream);

private:
    void OnTimeSpeedChanged();
    void OnTimeFastNightChanged();
    void OnUserModeChanged();
    void TakeDownTool(uint32_t mode);
    void SetUpTool(uint32_t mode);
    /// The set-up hooks' round for the mode (see AddPlayToolHooks).
    void SetUpToolHooks(uint32_t mode);
    /// The `UserMode` a tool falls back to or a leaving state settles on: Selection with a
    /// selection, else None.
    uint32_t RestingMode() const { return GetSelection() != kNoInstanceHandle ? kUserModeSelection : kUserModeNone; }
    void SetUserMode(uint32_t mode) { m_UserMode.SetIndex(mode); }
    void SetTimeChildScale(const char16_t* child, double scale);
    /// Steps 9 to 11 of the event table, for names the fixed entries did not take.
    void OnModeEvent(CEventPayload* event, std::u16string_view name);
    void OnPick(CEventPayload* event);
    void OnNewOrLoadedGame(uint32_t code, CStreamReader* reader);
    void Autosave();
    void Subscribe();
    void Unsubscribe();
    void Watch(uint32_t handle, bool watch);
    /// Moves the history index by one step (+1 or -1) with the selection messages.
    uint32_t StepHistory(int32_t step);
    // The frame's steps.
    void UpdateMarks();
    void UpdateCameraTarget();
    void UpdateClock();
    void UpdateThoughts(double seconds);

    CPropertyEnumeration m_UserMode;
    CPropertyEnumeration m_BlueprintMode;
    CPropertyEnumeration m_BuildMode;
    CPropertyEnumeration m_AreaMode;
    CPropertyEnumeration m_AreaEdition;
    CPropertyEnumeration m_CinematicMode;
    CPropertyEnumeration m_TimeSpeed;
    CPropertyBool m_TimeFastNight;
    CPropertyBool m_TutorialGuided;
    CPropertyBool m_Wiki;
    CPropertyString m_WikiPage;

    uint32_t m_ActiveMode = kUserModeNone;
    bool m_FastNightActive = true;
    uint32_t m_RememberedSpeed = kTimeSpeedNormal;
    uint32_t m_Focused = kNoInstanceHandle;
    uint32_t m_History[kSelectionHistorySize];
    uint32_t m_HistoryIndex = 0;
    double m_AutosaveSeconds = 0.0;
    bool m_PickAction = false;
    bool m_EventsSubscribed = false;
    bool m_BuildMenuRegistered = false;
    std::vector<F32X2> m_AreaPoints[2];
    CellList m_CellSet;
    std::vector<GridCell> m_BrushCells;
    bool m_SelectionLocked = false;
    CHandle m_Thought;
    double m_ThoughtSeconds = 0.0;
    /// RememberTab's parallel lists: entity kinds and their last tab names.
    std::vector<uint32_t> m_TabKinds;
    std::vector<std::u16string> m_TabNames;
};

/// Sends 50 (selected) or 51 to the instance (an entity event for a whole-entity handle);
/// nothing for -1.
void SetInstanceSelected(uint32_t handle, bool selected);
/// SetInstanceSelected, then the entity window opened on the selection or closed.
void NotifySelection(uint32_t handle, bool selected);

/// The process-wide hovered instance (-1: none), set by pick events. The hovered instance is
/// watched: when it dies it is no longer hovered (its id may be given to another instance).
uint32_t GetHoveredInstance();
void SetHoveredInstance(uint32_t handle);

/// The play state's cell set and brush cells (CStateGamePlay::GetCellSet, GetBrushCells), for
/// the tools that share them. Without a play state (the planning run on its own) a spare pair
/// stands in, which nothing draws.
CellList& GetPlayCellSet();
std::vector<GridCell>& GetPlayBrushCells();

/// The pointer input ("Input/Pointer") of the map play state that is enabled, region first;
/// null when neither is.
CNode* GetActivePointerInput();
/// The map entity of the enabled map play state (`Entity:Region` first, then `Entity:Local`);
/// null when neither is enabled.
CEntityMap* GetActiveMapEntity();
/// The group that stands for an instance: its first work group (kind 24), else the group of its
/// "Faction" link (stored, else found up its memberships); -1 without either.
uint32_t GetGroupOf(uint32_t handle);
/// The instances marked (3-D display state 0) this frame, sorted.
const std::vector<uint32_t>& GetMarkedInstances();
/// The seconds a thought of the entity window stays before the next is shown.
inline constexpr double kThoughtSeconds = 1.75;

/// True when the global world's `DayPercent` is above 0.7.
bool IsFastNightTime();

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
    /// The blueprint (entity node) and the area template the build tools take.
    CHandle& BlueprintNode() { return m_BlueprintNode; }
    CHandle& AreaTemplateNode() { return m_AreaTemplateNode; }

private:
    CPropertyEnumeration m_Layer;
    CHandle m_BlueprintNode;
    CHandle m_AreaTemplateNode;
};

/// Single-instance factories and their kept nodes (local and region play's in their own files).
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
/// minutes and accumulated fraction, at the time scale, with the play clock's scale and stop.
double GetPlayFrameMinutes(double seconds, double timeScale, uint32_t elapsed, double accumulator);

/// The per-frame steps of the kept play states, each run only while its node is active (not
/// Disabled); they fit the game's per-frame step hooks.
void UpdateGamePlay();
void UpdateGamePlayLocal();
void UpdateGamePlayRegion();
