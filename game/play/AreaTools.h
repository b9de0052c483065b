#pragma once
// The lasso of local play: one drawing tool for the work orders ("ActionGather" to "ActionHunt":
// the drawn cells become tasks for what stands on them) and the areas ("AreaCreation",
// "AreaEdition": the drawn cells make a new area or are added to or taken from one). Button 1
// pressed on the ground, dragged and released draws a stroke in the shape that "AreaEdition"
// names ("Poly", "Circle", "Square", "Brush"); its outline follows the ground as a spline while
// dragging, and the release commits its cells. Alt held turns creation into removal. The cell
// lists are the play state's (GetPlayCellSet, GetPlayBrushCells) and the pointer's last map
// position is the building preview's cursor (SetBuildCursorPosition), so the marks see one of each.
//
// Cells are local-map cells (x = u cell, y = v cell; u = world z, v = world x). Main thread only.
#include "engine/core/MathUtil.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <vector>

class CEntityLocal;
class CEventPayload;

/// "AreaEdition": the stroke's shape.
enum EAreaShape : uint32_t
{
    kAreaShapePoly = 0,
    kAreaShapeCircle,
    kAreaShapeSquare,
    kAreaShapeBrush,
};

/// Empties the play state's brush cells (the stroke as drawn so far) and cell set (the committed
/// stroke), which the lasso draws into (a change of "AreaEdition" does).
void ClearAreaStroke();

/// The area instance that strokes with Ctrl or Alt held go on editing, -1 when none. Forgotten
/// when the instance dies: ids are handed out again, and a stale handle would edit another area.
uint32_t GetEditedArea();
void SetEditedArea(uint32_t handle);
/// Set while Alt is held during drawing.
bool IsAreaDestroyFlagSet();

/// "/Tarvion/Entity/Local/Area/Property/CircleRadiusMax" and ".../SquareSideMax", in cells. A
/// missing node gives the default (8 and 16); a side below 1 counts as 1, since the clamp of a
/// square subtracts one from it.
uint32_t GetCircleRadiusMax();
uint32_t GetSquareSideMax();

/// The larger of the ground and the water height of the local map at a world point (x, z), as
/// world y: where an outline point is drawn.
float GetMapSurfaceHeight(CEntityLocal& map, float x, float z);

// ---- The stroke, without nodes ------------------------------------------------------------------
/// What the outline does after a move.
enum ELassoShow : uint32_t
{
    kLassoHide = 0,
    kLassoShow,
    kLassoKeep,
};
/// The hover outline of a cell: its border through the corners and the edge middles (9 world
/// points, the first again last).
void BuildHoverOutline(CEntityLocal& map, const GridCell& cell, std::vector<F32X3>& outline);
/// A "Move" while drawing: updates the brush cells and the outline for the pointer at the map
/// point (u, v) (already clamped to the playable rectangle) in cell c. For "Brush" the cell set
/// is emptied when the brush grows.
ELassoShow MoveStroke(CEntityLocal& map, uint32_t shape, const GridCell& c, F32X2 point, std::vector<GridCell>& brush,
                      std::vector<F32X3>& outline, std::vector<GridCell>& cellSet);
/// The cells a release commits: [c] without brush cells, the one brush cell alone, else the
/// shape's cells (polygon and rectangle column by column, disc and brush sorted by row then
/// column), each inside the map's playable cells.
void CommitStroke(CEntityLocal& map, uint32_t shape, const std::vector<GridCell>& brush, const GridCell& c,
                  std::vector<GridCell>& cells);

// ---- Commits ------------------------------------------------------------------------------------
/// The task entities a work-order mode orders, in order (none for modes without orders).
std::vector<const char16_t*> GetWorkOrderTaskTypes(uint32_t mode);
/// The work-order commit: over occupancy layers 0 then 2, every occupant of the cells gets (or,
/// cancelling, loses) the orderer's task of each of the mode's task entities; a pass that found a
/// task entity full shows "WarningTaskCountLimit". The orderer is the selected work group, else
/// the player's faction.
void ApplyWorkOrder(CEntityLocal& map, uint32_t mode, const std::vector<GridCell>& cells, bool cancel,
                    uint32_t selection);
/// ApplyWorkOrder with the play state's mode, the destroy flag and the selection.
void ApplyActionToCells(const std::vector<GridCell>& cells);
/// The area commit: "AreaCreation" makes an area of the blueprint unless Ctrl or Alt goes on with
/// the edited area; else the target (the edited area, or the selection in "AreaEdition") gains
/// the cells, or loses them with Alt, and goes when none is left. `alt` and `ctrl`: whether the
/// keys are held.
void ApplyAreaStroke(uint32_t mode, const std::vector<GridCell>& cells, bool alt, bool ctrl, uint32_t selection);
/// ApplyAreaStroke with the play state's mode, the held keys and the selection.
void ApplyCellsToArea(const std::vector<GridCell>& cells);

// ---- Modes and events ---------------------------------------------------------------------------
void EnterAreaTool();
void LeaveAreaTool();
/// The lasso's callback for "Terrain:Pick" and "Key:Alt"; always true.
bool OnAreaToolEvent(CEventPayload* event, void* user);
void EnterActionMode(uint32_t mode);
void LeaveActionMode();
/// LeaveActionMode for the kinds 1 and 4, nothing for others.
void LeaveActionModeFor(uint32_t kind);
bool OnActionCancelEvent(CEventPayload* event, void* user);
void EnterAreaMode(uint32_t mode);
void LeaveAreaMode();
bool OnAreaModeEvent(CEventPayload* event, void* user);

/// The play-tool hooks of the lasso's modes (4 to 10, 22, 23); other modes are left alone.
void SetUpAreaTools(uint32_t mode);
void TakeDownAreaTools(uint32_t mode);
