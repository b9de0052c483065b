#pragma once
// The shared square-spiral table of cell offsets that searches around a cell walk: entry 0 is
// the centre, and the first (2k + 1)^2 entries cover exactly the square of radius k. The table
// only grows; callers make sure it is long enough, then read entries by index. Main thread only.
#include "engine/core/MathUtil.h"

#include <cstdint>

/// Grows the table to at least count entries and answers count. The walk goes on where the last
/// call left it, so the table is one spiral whatever the calls were.
uint32_t EnsureSpiralOffsets(uint32_t count);
/// The table (dx, dy pairs); valid until the next EnsureSpiralOffsets that grows it.
const F32X2* GetSpiralOffsets();
/// The entries the table holds.
uint32_t GetSpiralOffsetCount();
