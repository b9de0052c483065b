#pragma once
// The pure functions behind the animators: the 34 timing curves that reshape a cursor before the
// key lookup, the classic easing equations they use (start 0, change 1, position t over duration
// d), the scalar and three-component Catmull-Rom segments, and the split of a 4 x 4 matrix into
// position, rotation and scale. None keeps state, allocates or fails.
#include "engine/core/Value.h"

#include <cstdint>

/// The option texts of every animator's `TimingMode` (34 texts, then null); the index is the mode.
extern const char16_t* const g_TimingModeOptions[35];

/// The timing modes by number.
enum ETimingMode : uint32_t
{
    kTimingLinear = 0,
    kTimingSmoothStep = 1,
    kTimingExponential = 2,
    kTimingLogarithmic = 3,
    kTimingSineIn = 4,
    kTimingSineOut = 5,
    kTimingSineInOut = 6,
    kTimingQuadIn = 7,
    kTimingQuadOut = 8,
    kTimingQuadInOut = 9,
    kTimingCubicIn = 10,
    kTimingCubicOut = 11,
    kTimingCubicInOut = 12,
    kTimingQuartIn = 13,
    kTimingQuartOut = 14,
    kTimingQuartInOut = 15,
    kTimingQuintIn = 16,
    kTimingQuintOut = 17,
    kTimingQuintInOut = 18,
    kTimingExpoIn = 19,
    kTimingExpoOut = 20,
    kTimingExpoInOut = 21,
    kTimingCircIn = 22,
    kTimingCircOut = 23,
    kTimingCircInOut = 24,
    kTimingBounceIn = 25,
    kTimingBounceOut = 26,
    kTimingBounceInOut = 27,
    kTimingBackIn = 28,
    kTimingBackOut = 29,
    kTimingBackInOut = 30,
    kTimingElasticIn = 31,
    kTimingElasticOut = 32,
    kTimingElasticInOut = 33,
    kTimingModeCount = 34
};

/// The cursor clamped to [firstTime, lastTime] and mapped through curve `mode`, in key-time units.
/// For "Linear" the factor is a repeat count; for the other curves it is the duration of the
/// easing equation (a factor above 1 uses only the first part of the curve). Modes past the table
/// give the clamped cursor.
float ApplyTimingCurve(float cursor, float firstTime, float lastTime, uint32_t mode, float factor);

float EaseQuadInOut(float t, float d);
float EaseCubicInOut(float t, float d);
float EaseQuartInOut(float t, float d);
float EaseQuintInOut(float t, float d);
/// Exactly 0 at t == 0.
float EaseExpoIn(float t, float d);
/// Exactly 1 at t == d.
float EaseExpoOut(float t, float d);
float EaseExpoInOut(float t, float d);
float EaseBounceOut(float t, float d);
float EaseBackInOut(float t, float d);
/// Exactly 0 and 1 at the ends.
float EaseElasticIn(float t, float d);
float EaseElasticOut(float t, float d);
float EaseElasticInOut(float t, float d);

/// The uniform Catmull-Rom segment from p1 (t = 0) to p2 (t = 1), written to *out.
void EvalCatmullRom(float p0, float p1, float p2, float p3, float t, float* out);
/// The same, per component.
void EvalCatmullRom3(const F32X3& p0, const F32X3& p1, const F32X3& p2, const F32X3& p3, float t, F32X3* out);

/// Splits a matrix (translation in elements 12 to 14, axis rows 0-2, 4-6, 8-10) into position, a
/// unit quaternion (x, y, z, w) and the row lengths. A zero row gives scale 0 and a zero row in
/// the rotation.
void DecomposeTransform(const float* matrix, F32X3* position, F32X4* rotation, F32X3* scale);
