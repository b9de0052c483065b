#pragma once
// Ear clipping of flat outlines in the X-Z plane, as `Mesh:Polygon` cuts its points. Pure
// functions over the caller's lists: any thread.
//
// The cut order is fixed (the first ear from the lowest remaining point, restarting after each
// cut; a pass without an ear drops its last corner), and so is the ear test (every point of the
// outline counts, cut-off ones included). Both are kept exactly, but computed in about n log n
// for ordinary outlines: an ear's status changes only when one of its two neighbours goes, and
// the ear test asks a point tree only about the points near its triangle.
#include "engine/core/MathUtil.h"

#include <cstdint>
#include <vector>

/// Whether no point of the list (other than a, b, c) lies in the triangle a, b, c (X-Z plane;
/// points on an edge count as inside). Scans the whole list.
bool IsOutlineEar(const std::vector<F32X3>& points, uint32_t a, uint32_t b, uint32_t c);

/// The most points an outline may have to be cut.
inline constexpr uint32_t kMaxOutlinePoints = 1u << 20;
/// The most points of an outline with a coordinate beyond 1e18 or infinite (whose triangles are
/// judged by the full scan).
inline constexpr uint32_t kMaxScannedOutlinePoints = 4096;

/// Ear clipping of an outline of positive signed area in the X-Z plane: the first ear from place
/// 0 is cut and the scan restarts; a pass without an ear drops its last corner. Appends
/// (next, corner, previous) per triangle. False, with nothing appended, past the limits above.
bool TriangulateOutline(const std::vector<F32X3>& points, std::vector<uint32_t>& index);
