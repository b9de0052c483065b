#pragma once
// The "Build" tool of local play: the preview of the construction type picked in the blueprint
// panel follows the pointer over the local map, turns 10 degrees a wheel notch, shows its
// footprint cells and service places and sinks out of sight where it cannot stand; a click orders
// a site through `Entity:Area:Build` for the selected work group or the player's faction. Walls
// and rings ("Stream", "Circle") are planned from clicked points (WallPlanning.h) and ordered by a
// double-click. The preview's nodes live under "/Tarvion/Entity/Local/UI3D/BuildingPreview".
// Main thread only.
#include "engine/core/MathUtil.h"
#include "game/sim/location/Cells.h"

#include <cstdint>

class CEntity;
class CEventPayload;
class CNode;

/// Enters "Build": the layer becomes "Building", the preview's events are heard and the preview
/// is reset for the blueprint. Without a ready local map the mode falls back at once.
void EnterBuildMode();
/// Leaves "Build": the events go, the lists empty, the blueprint is released, the markers hide
/// and the layer comes back.
void LeaveBuildMode();
/// Whether the tool is entered (its events are heard).
bool IsBuildModeEntered();
/// The tool's event callback (no user data): right button, wheel, rotation keys, terrain picks.
bool OnBuildPreviewEvent(CEventPayload* event, void* userData);
/// Prepares the preview for the blueprint: build mode, mesh, a fresh preview instance (with a
/// random angle for a type with "RandomRotation") or an empty stroke.
void ResetBuildingPreview();
/// The per-frame step of the preview (nothing unless "UserMode" is "Build").
void UpdateBuildingPreview();
/// Whether every planned placement can stand (true for none).
bool ArePlacementsValid();

/// A terrain pick while building: the pick's event ("Move", "Click", "DBLClick"... as the
/// `Tx:Pick` enumeration numbers them), its button and the pick record {u, v, h, yaw}.
void HandleBuildPick(uint32_t happening, uint32_t button, PlacementRecord pick);
/// Turns the single preview by steps of 10 degrees (positive: the wheel down), wrapping past
/// +-180; nothing while placing a stream.
void RotateBuildingPreview(int32_t steps);

/// The preview's angle in degrees (0 after leaving).
float GetPreviewAngle();
void SetPreviewAngle(float degrees);
/// The world position (x, y, z) of the last pointer position over the map: the one cursor of
/// local play, which the lasso moves too and the map marks read.
const F32X3& GetBuildCursorPosition();
void SetBuildCursorPosition(const F32X3& position);

/// The record of the local-play pointer ("./Input/Pointer" under `State:Game:Play:Local`):
/// u = world z, v = world x, h = 2 world y + the map's lowest height, yaw from its matrix; false
/// without a pointer.
bool GetLocalPointerRecord(PlacementRecord& record);

/// Who orders a placement: the selected work group, else the player's faction (instance 0);
/// false when there is neither.
bool GetBuildOrderer(CEntity*& orderer, uint16_t& id);


/// The paths the tool looks up.
inline constexpr const char16_t* kBuildingPreviewPath = u"/Tarvion/Entity/Local/UI3D/BuildingPreview";
inline constexpr const char16_t* kWillBeBuiltTipPath = u"/Tarvion/Localization/InGameTip/WillBeBuilt";
inline constexpr const char16_t* kStructureLimitTipPath = u"/Tarvion/Localization/InGameTip/WarningStructureCountLimit";
