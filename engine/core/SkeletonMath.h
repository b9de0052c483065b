#pragma once
// Small matrix and sorted-container helpers of the skeletons and model import, also called from
// other subsystems: bone matrices from scale, quaternion and translation; rotation rows made unit
// length; matrices rounded so that near-equal imports compare equal; and sorted lists of numbers,
// node handles (by name) and 8-bit strings. Pure functions on plain values; any thread, except
// the handle list, which reads node names (main thread).
#include "engine/core/MathUtil.h"
#include "engine/core/Object.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The rotation rows of q, element (r, c) multiplied by scale[c] plus the float epsilon (a zero
/// scale keeps the matrix invertible); row 3 = (t, 1).
F32X4X4 ComposeMatrix(const F32X3& scale, const F32X4& q, const F32X3& t);
/// The first three rows' x, y, z of source made unit length, into destination; the rest of the
/// destination stays as it was. destination may be source.
void NormalizeMatrixRotation(F32X4X4& destination, const F32X4X4& source);
/// Every element to round(v x 100000) x 0.00001 (halves away from zero).
void RoundMatrixTo5Decimals(F32X4X4& matrix);
/// Inserts value before the entry at index; appends when the index is at or past the end.
void InsertU32At(std::vector<uint32_t>& values, size_t index, uint32_t value);
/// Inserts the node handle into a list sorted by node name, before entries of an equal name, and
/// answers its position; a handle already at that position is not inserted again.
size_t InsertHandleSortedByName(std::vector<CHandle>& handles, const CHandle& handle);
/// The first position of a list sorted by node name whose name is not less than the node's.
size_t LowerBoundHandleByName(const std::vector<CHandle>& handles, const CHandle& handle);
/// The first index whose string is not less than text: bytes over the shorter length, then the
/// shorter first.
size_t LowerBoundString(const std::vector<std::string>& strings, std::string_view text);
/// Inserts text where LowerBoundString says unless the same string is there; answers the index.
size_t InsertSortedUniqueString(std::vector<std::string>& strings, std::string_view text);
