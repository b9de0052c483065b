#pragma once
// The shared square-spiral table of cell offsets that searches around a cell walk: entry 0 is
// the centre, and the first (2k + 1)^2 entries cover exactly the square of radius k. The table
// only grows; callers make sure it is long enough, then read entries by index. Main thread only.
#include "engine/core/MathUtil.h"

#include <cstdint>

/// The most entries the table holds: a 1024 x 1024 square, wider than any search needs. Radii
/// come from node files, and a wild one would otherwise grow the table by gigabytes.
inline constexpr uint32_t kSpiralOffsetLimit = 1048576;

/// Grows the table to at least count entries and answers count; a count beyond
/// kSpiralOffsetLimit is cut to it (logged once) and the limit answered, so callers must walk
/// no further than the answer. The walk goes on where the last call left it, so the table is one
/// spiral whatever the calls were.
uint32_t EnsureSpiralOffsets(uint32_t count);
/// The table (dx, dy pairs); valid until the next EnsureSpiralOffsets that grows it.
const F32X2* GetSpiralOffsets();
/// The entries the table holds.
uint32_t GetSpiralOffsetCount();

/// The k x k square around the centre for a radius r, k = 2r rounded: 1 entry for r up to 0.5.
/// Answers the entries the caller may walk.
uint32_t EnsureSpiralForRadius(float r);
/// The same square with a border of one cell on each side (k + 2 square): the 3 x 3 square for r
/// up to 0.5.
uint32_t EnsureSpiralForRadiusWithBorder(float r);
