#pragma once
// The path of a pipeline: a uniform cubic B-spline fitted through points, sampled so that the
// tangent turns by a bounded amount between samples, and thinned so that a tube of a given radius
// does not fold on the inner side of tight bends. Plain float arithmetic; no nodes.
#include "engine/core/MathUtil.h"

#include <vector>

/// Control points through the points: open paths repeat their end points three times, closed
/// ones (first and last within 0.0001) use the periodic fit. False for fewer than 2 points (the
/// control points are then the points).
bool FitPathSpline(const std::vector<F32X3>& points, std::vector<F32X3>& control);
/// Samples appended to out; true when at least 3 samples remain after thinning. An open fit
/// starts at parameter 0; a closed one solves for the first point along the axis segment 0 spans
/// most.
bool SamplePathSpline(const std::vector<F32X3>& control, float tolerance, const F32X3& first, float radius,
                      std::vector<F32X3>& out);
/// Position and unit tangent at (segment, t); a segment past the last is the end of the curve.
void EvaluateBSplineSegment(const std::vector<F32X3>& control, uint32_t segment, float t, F32X3& position,
                            F32X3& tangent);
/// One real root of a t^3 + b t^2 + c t + d = 0 (Cardano); a = 0 gives a non-finite answer.
float SolveCubic(float a, float b, float c, float d);
/// The line where the planes through a normal to d1 and through b normal to d2 meet; false when
/// d1 . d2 is exactly 1.
bool IntersectNormalPlanes(const F32X3& a, const F32X3& d1, const F32X3& b, const F32X3& d2, F32X3& direction,
                           F32X3& point);
/// Thomas algorithm without pivoting: sub-diagonal a, diagonal b, super-diagonal c.
void SolveTridiagonal(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& c,
                      const std::vector<F32X3>& d, std::vector<F32X3>& x);
/// The same with the wrap-around terms a[0] (on x[n-1]) and c[n-1] (on x[0]); false for fewer than
/// 2 rows.
bool SolveCyclicTridiagonal(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& c,
                            const std::vector<F32X3>& d, std::vector<F32X3>& x);
/// Unit tangents by central differences (one-sided at the ends); nothing for fewer than 3 points.
void ComputePathTangents(const std::vector<F32X3>& points, std::vector<F32X3>& tangents);
/// Cumulative lengths from 0.
void ComputePathLengths(const std::vector<F32X3>& points, std::vector<float>& lengths);
/// The tube around a fitted and sampled path: rings, an end cap at each end of an open tube.
/// False (lists untouched) when the path cannot be sampled.
bool GeneratePipeline(std::vector<uint32_t>& index, std::vector<F32X3>& position, std::vector<F32X2>& uv,
                      std::vector<F32X3>& normal, const std::vector<F32X3>& points, float radius, float tolerance,
                      uint32_t resolution, float tileX, float tileY);
