#pragma once
// Short loops split over the worker pool: the caller takes a share itself and waits for the rest,
// so the loop is done when the call returns. For work counted in milliseconds per frame, where a
// thread of its own per call would cost more than it saves.
#include <cstdint>
#include <functional>

/// Runs body(first, last) over disjoint ranges covering 0 .. count, at least minPerRange entries
/// each, on the pool's workers and the calling thread; returns when every range is done. Below
/// two ranges' worth, or without workers, the caller runs body(0, count) alone. A range a busy
/// pool has not begun by the time the caller is free is taken back and run by the caller, so a
/// pool full of long jobs never makes the loop wait for them. body must be safe to call on
/// several threads at once for different ranges.
void RunRanges(uint32_t count, uint32_t minPerRange, const std::function<void(uint32_t, uint32_t)>& body);
