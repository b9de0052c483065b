// Placeholders until the local map's water and grid shapes are written; each section goes with
// the code that replaces it.
#include "game/sim/world/HydrologyLocal.h"
#include "game/sim/world/Map.h"

// ==== shapes ====
void CEntityLocal::LineCells(std::vector<S32X2>&, const F32X2&, const F32X2&) {}
void CEntityLocal::PolygonCells(std::vector<S32X2>& cells, const std::vector<F32X2>&) { cells.clear(); }
void CEntityLocal::DiscCells(std::vector<S32X2>& cells, const F32X2&, float) { cells.clear(); }
float CEntityLocal::MeanCellHeight(const std::vector<S32X2>&) { return 0.0f; }
// ==== end shapes ====
