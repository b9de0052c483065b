#pragma once
// Helpers of the cell lists the local map's grid shapes fill (CEntityLocal::LineCells and its
// kin in Map.h).
#include "engine/core/Value.h"

#include <vector>

/// Puts the cell second in the list, right after the first, when the list has more than one
/// cell; else appends it.
void InsertCellSecond(std::vector<S32X2>& cells, const S32X2& cell);
