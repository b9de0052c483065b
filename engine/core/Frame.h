#pragma once
// The frame state that every subsystem reads: the frame's clock reading, its delta, its change
// stamp and the number of frames. Written by the engine's start and frame only, read anywhere on
// the main thread; the change counter itself (engine/core/ChangeStamp.h) is the one part that
// other threads may use.
#include "engine/core/ChangeStamp.h"

#include <cstdint>

/// Engine clock at the start of the current frame (microseconds since 1970).
uint64_t GetFrameTime();
/// Seconds between the last two frames, narrowed to float.
float GetFrameDelta();
/// Seconds between the last two frames.
double GetFrameDeltaF64();
/// The change counter's value at the end of the last frame.
uint64_t GetFrameStamp();
/// Completed frames.
uint32_t GetFrameCount();
/// The monotonic microsecond reading the current frame's delta was taken from.
uint64_t GetFrameMonotonicReading();

/// Back to no frame at all (zero time, delta, stamp and count); the monotonic reading becomes
/// the clock's reading now and the next frame takes its previous reading afresh.
void ResetFrameState();
/// The start of a frame: frame time and delta from the clock (the first frame's delta is about 0).
void BeginFrameClock();
/// The end of a frame: takes the frame stamp and counts the frame.
void EndFrameCount();

/// Where the frames read the time: a monotonic reading in microseconds, taken once per frame.
using FrameClockSource = uint64_t (*)();
/// Null puts the platform's monotonic clock back. The next frame starts the count afresh (its
/// delta is 0); frame times follow the source's readings.
void SetFrameClockSource(FrameClockSource source);
/// Every frame from the next one on lasts exactly `seconds` (to the microsecond, at most a day),
/// whatever the real clock says: tests and recordings run the same frames every time. Zero, a
/// negative or a non-finite value puts the platform's clock back.
void SetFixedFrameDelta(double seconds);
/// The fixed delta in force, or 0 while the platform's clock (or another source) is read.
double GetFixedFrameDelta();
