#pragma once
// The coloured cells on the local map's ground: the cells of every area, the footprints of every
// construction, and while an area is drawn or a building placed the cells concerned, graded as
// fine ("Edition"), warning ("EditionWarning") or critical ("EditionCritical"). Computed once a
// frame into the `Mesh:QZCell` lists under "/Tarvion/Entity/Local/UI3D/Area", which keep their
// storage from frame to frame; each list holds a cell (a, b) as (b, a). Main thread only.
#include "engine/core/MathUtil.h"
#include "game/sim/location/Cells.h"

#include <cstdint>
#include <vector>

class CEntity;

/// The local play's "Layer" values that the marks read.
inline constexpr uint32_t kMarkLayerDebug = 1;
inline constexpr uint32_t kMarkLayerBuilding = 3;
inline constexpr uint32_t kMarkLayerArea = 4;

/// What a frame's marks are made from: the local play's and the tools' state.
struct CLocalMapMarkInput
{
    /// Whether the local-play state is Enabled (nothing is done otherwise).
    bool enabled = false;
    /// The local play's "Layer".
    uint32_t layer = 0;
    /// The play state's "UserMode" and "AreaEdition".
    uint32_t userMode = 0;
    uint32_t areaEdition = 0;
    /// The play state's cell set: read for the footprint check, rebuilt by the area layer. Null:
    /// neither happens.
    CellList* cellSet = nullptr;
    /// The cells under the brush.
    const std::vector<GridCell>* brushCells = nullptr;
    /// The current selection and the area being edited (-1: none).
    uint32_t selection = 0xFFFFFFFFu;
    uint32_t editedArea = 0xFFFFFFFFu;
    /// The building being placed (its entity) and whether its whole plan passes its test.
    CEntity* blueprint = nullptr;
    bool planPlaceable = false;
    /// The last terrain point picked under the pointer (local-map u, v).
    F32X2 centre{0.0f, 0.0f};
};

/// The frame's marks from the input.
void UpdateLocalMapMarks(CLocalMapMarkInput& input);
/// The frame's marks from the input the installed source gathers (nothing without a source).
void UpdateLocalMapMarks();
using LocalMapMarkSource = void (*)(CLocalMapMarkInput& input);
void SetLocalMapMarkSource(LocalMapMarkSource source);

/// Marks of every area entity: one pool clone per entity, the cells of its live instances but the
/// selected and the edited one, within r cells of c when r is above 0.
void DrawAreaMarks(float r, F32X2 c, uint32_t selection, uint32_t editedArea);
/// Marks of every construction entity: the footprints of its live instances at their stored
/// placements (a contained one at its container's on the same map), within r cells of c.
void DrawConstructionMarks(float r, F32X2 c);
/// Frees every mark clone not touched with the stamp.
void HideUntouchedAreaMarks(uint64_t stamp);

/// Where a footprint cell goes: 0 "Edition", 1 "EditionWarning", 2 "EditionCritical".
uint32_t GradeFootprintCell(bool fits, bool clear, bool planPlaceable);

/// Forgets the kept nodes (tests, a rebuilt tree).
void ResetLocalMapMarks();
