/*
 * Fits a smooth curve through a list of points and wraps a round tube mesh around it.
 * GeneratePipeline runs the steps in order: the fit solves for cubic B-spline control points, the
 * sampler walks that spline at steps set by its bending and drops samples too tight for the
 * radius, and the tangents and running lengths of what remains place the rings, caps and texture
 * coordinates. The functions share no state beyond the lists they hand on. When the sampler
 * reports false, the build stops before an output list is touched.
 */
#include "engine/render/mesh/PathFit.h"

#include "engine/render/shape/ShapeMath.h"

#include <cmath>

using namespace shape_math;

namespace
{
// Where two segments join, three neighbouring control points weigh 1/6, 2/3 and 1/6. The fit's
// matrix and the evaluation both use these weights and must agree, or the curve would miss its
// points.
constexpr float kSixth = 0.16666667f;
constexpr float kTwoThirds = 0.6666667f;
constexpr float kPathFitPi = 3.14159265f;

struct SCoefficients
{
    F32X3 a3, a2, a1, a0;
};

// Regroups the B-spline weights by powers of t, giving ((a3 t + a2) t + a1) t + a0. At t = 0 only
// a0 remains, which does not involve p3.
SCoefficients Coefficients(const F32X3& p0, const F32X3& p1, const F32X3& p2, const F32X3& p3)
{
    return {p1 * 0.5f - p0 * kSixth - p2 * 0.5f + p3 * kSixth, p0 * 0.5f - p1 + p2 * 0.5f, p2 * 0.5f - p0 * 0.5f,
            p1 * kTwoThirds + p0 * kSixth + p2 * kSixth};
}

// The segment of a parameter, truncated toward zero and taken as unsigned: h <= -1 and NaN give
// values no path reaches.
uint32_t SegmentOf(float h)
{
    // The negated comparison also catches NaN. A value such as -0.5 passes and truncates to
    // segment 0, so a caller's h - s stays -0.5 and runs that segment's cubic slightly before its
    // start.
    if (!(h > -1.0f) || h >= 4294967295.0f)
        return UINT32_MAX;
    return static_cast<uint32_t>(static_cast<int64_t>(h));
}

float Component(const F32X3& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}
} // namespace

// Forward elimination followed by back substitution, in linear time. a[0] is not read and c[n - 1]
// does not affect x. There is no pivoting, so no pivot may become zero; the fit's inner rows keep
// clear of that because 2/3 outweighs 1/6 + 1/6. x is zeroed before d is read, so they must be
// different lists.
void SolveTridiagonal(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& c,
                      const std::vector<F32X3>& d, std::vector<F32X3>& x)
{
    const size_t n = d.size();
    x.assign(n, F32X3{});
    if (n == 0)
        return;
    std::vector<float> cp(n);
    std::vector<F32X3> dp(n);
    cp[0] = c[0] / b[0];
    dp[0] = d[0] * (1.0f / b[0]);
    for (size_t i = 1; i < n; ++i)
    {
        const float m = 1.0f / (b[i] - cp[i - 1] * a[i]);
        cp[i] = c[i] * m;
        dp[i] = (d[i] - dp[i - 1] * a[i]) * m;
    }
    x[n - 1] = dp[n - 1];
    for (size_t i = n - 1; i-- > 0;)
        x[i] = dp[i] - x[i + 1] * cp[i];
}

bool SolveCyclicTridiagonal(const std::vector<float>& a, const std::vector<float>& b, const std::vector<float>& c,
                            const std::vector<F32X3>& d, std::vector<F32X3>& x)
{
    const size_t n = d.size();
    if (n < 2)
        return false;
    // Sherman-Morrison: the wrap-around corners move into one extra column.
    const float alpha = c[n - 1], beta = a[0];
    // This choice doubles the first pivot instead of cancelling it. With the fit's weights gamma
    // is -2/3, bb[0] becomes 4/3 and the last diagonal entry 2/3 + 1/24.
    const float gamma = -b[0];
    std::vector<float> bb(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    bb[0] = b[0] - gamma;
    bb[n - 1] = b[n - 1] - alpha * beta / gamma;
    SolveTridiagonal(a, bb, c, d, x);
    std::vector<F32X3> u(n, F32X3{}), z;
    u[0] = {gamma, gamma, gamma};
    u[n - 1] = {alpha, alpha, alpha};
    SolveTridiagonal(a, bb, c, u, z);
    // The factor has to be computed before the loop, which overwrites the x[0] and x[n - 1] it
    // depends on. Each axis needs its own factor because x differs per axis, though z is the same
    // on all three.
    auto per = [&](float F32X3::*axis) {
        const float factor = (x[0].*axis + beta * x[n - 1].*axis / gamma) / (1.0f + z[0].*axis + beta * z[n - 1].*axis / gamma);
        for (size_t i = 0; i < n; ++i)
            x[i].*axis -= factor * z[i].*axis;
    };
    per(&F32X3::x);
    per(&F32X3::y);
    per(&F32X3::z);
    return true;
}

bool FitPathSpline(const std::vector<F32X3>& points, std::vector<F32X3>& control)
{
    const size_t n = points.size();
    if (n < 2)
    {
        control = points;
        return false;
    }
    std::vector<F32X3> x;
    if (Length(points[n - 1] - points[0]) < 0.0001f)
    {
        // The loop is extended by two points so that the segments overlap the start. Segment s
        // begins at q[s + 1]: for five points p0 p1 p2 p3 p0, q has seven entries and the four
        // segments run p1 to p2, p2 to p3, p3 to p0 and p0 to p1.
        std::vector<F32X3> q = points;
        q.push_back(points[1]);
        q.push_back(q[2]);
        const size_t m = q.size();
        std::vector<float> a(m, kSixth), b(m, kTwoThirds), c(m, kSixth);
        SolveCyclicTridiagonal(a, b, c, q, x);
        control = x;
        return true;
    }
    std::vector<float> a(n, kSixth), b(n, kTwoThirds), c(n, kSixth);
    // The first and last rows become x = point, which pins the outer control points to the ends of
    // the path.
    a[0] = c[0] = 0.0f;
    b[0] = 1.0f;
    a[n - 1] = c[n - 1] = 0.0f;
    b[n - 1] = 1.0f;
    SolveTridiagonal(a, b, c, points, x);
    control.clear();
    // Each end control point appears three times in total, which makes the curve start and finish
    // exactly on it. n points give n + 4 control points and n + 1 segments.
    control.insert(control.end(), {x[0], x[0]});
    control.insert(control.end(), x.begin(), x.end());
    control.insert(control.end(), {x[n - 1], x[n - 1]});
    return true;
}

void EvaluateBSplineSegment(const std::vector<F32X3>& control, uint32_t segment, float t, F32X3& position,
                            F32X3& tangent)
{
    const size_t n = control.size();
    if (n < 4)
    {
        position = n != 0 ? control[0] : F32X3{};
        tangent = F32X3{};
        return;
    }
    const uint32_t last = static_cast<uint32_t>(n - 4);
    // A segment past the end, UINT32_MAX included, gives the end of the curve, so a step that
    // overshoots needs no check by the caller.
    if (segment > last)
    {
        segment = last;
        t = 1.0f;
    }
    const SCoefficients k = Coefficients(control[segment], control[segment + 1], control[segment + 2], control[segment + 3]);
    position = k.a0 + ((k.a3 * t + k.a2) * t + k.a1) * t;
    tangent = Unit(k.a1 + (k.a3 * (3.0f * t) + k.a2 * 2.0f) * t);
}

// Returns one real root of a x^3 + b x^2 + c x + d; a must not be zero, since it divides every
// term. Substituting x = s + y removes the square term, and the sign of D tells one real root from
// three.
float SolveCubic(float a, float b, float c, float d)
{
    const float s = -b / (3.0f * a);
    // Three times the usual linear coefficient p, hence 729 = 27 * 27 below where p^3 / 27 is
    // meant.
    const float p3 = 3.0f * c / a - b * b / (a * a);
    const float q = (2.0f / 27.0f) * b * b * b / (a * a * a) - b * c / (3.0f * a * a) + d / a;
    const float D = q * q / 4.0f + p3 * p3 * p3 / 729.0f;
    if (p3 == 0.0f && q == 0.0f && D == 0.0f)
        return -std::cbrt(d / a);
    if (D > 0.0f)
    {
        const float root = std::sqrt(D);
        return s + std::cbrt(root - q / 2.0f) + std::cbrt(-q / 2.0f - root);
    }
    // With three real roots the angle after division by 3 is at most 60 degrees, so the cosine
    // picks the largest. For x^3 - 7x + 6, with roots -3, 1 and 2, the result is 2.
    const float r = std::sqrt(q * q / 4.0f - D);
    return s + 2.0f * std::cbrt(r) * std::cos(std::acos(-q / (2.0f * r)) / 3.0f);
}

// Finds the line shared by the plane through a with normal d1 and the plane through b with normal
// d2. The normals are expected to be unit vectors, so that a dot product of 1 means parallel
// planes without such a line.
bool IntersectNormalPlanes(const F32X3& a, const F32X3& d1, const F32X3& b, const F32X3& d2, F32X3& direction,
                           F32X3& point)
{
    const float r = Dot(d1, d2);
    if (r == 1.0f)
        return false;
    direction = Unit(Cross(d2, d1));
    const float m1 = Dot(d1, d1), m2 = Dot(d2, d2), o = Dot(d2, b), u = Dot(d1, a);
    const float k = 1.0f / (m1 * m2 - r * r);
    const float alpha = (m1 * o - r * u) * k, beta = (m2 * u - r * o) * k;
    // alpha and beta solve the two plane equations for a point in the span of d1 and d2. Adding
    // direction only slides that point along the line.
    point = d2 * alpha + d1 * beta + direction;
    return true;
}

// Inner points take the direction between their two neighbours, end points that of their single
// edge. Fewer than three points leave the list empty, so callers must check the count before
// indexing it.
void ComputePathTangents(const std::vector<F32X3>& points, std::vector<F32X3>& tangents)
{
    tangents.clear();
    const size_t n = points.size();
    if (n < 3)
        return;
    tangents.resize(n);
    tangents[0] = Unit(points[1] - points[0]);
    tangents[n - 1] = Unit(points[n - 1] - points[n - 2]);
    for (size_t i = 1; i + 1 < n; ++i)
        tangents[i] = Unit(points[i + 1] - points[i - 1]);
}

void ComputePathLengths(const std::vector<F32X3>& points, std::vector<float>& lengths)
{
    lengths.assign(points.size(), 0.0f);
    for (size_t i = 1; i < points.size(); ++i)
        lengths[i] = lengths[i - 1] + Length(points[i] - points[i - 1]);
}

bool SamplePathSpline(const std::vector<F32X3>& control, float tolerance, const F32X3& first, float radius,
                      std::vector<F32X3>& out)
{
    const size_t n = control.size();
    if (n < 4)
    {
        if (&out != &control)
            out = control;
        return false;
    }
    // tolerance is the smallest cosine allowed between the tangents of successive steps; 0.9
    // permits a turn of about 25 degrees. It is held below 1 because rounding would otherwise
    // reject nearly every step.
    if (!(tolerance > 0.0f))
        tolerance = 0.01f;
    else if (tolerance >= 1.0f)
        tolerance = 0.99999f;
    float h;
    if (control[0].x == control[1].x && control[0].y == control[1].y && control[0].z == control[1].z &&
        control[1].x == control[2].x && control[1].y == control[2].y && control[1].z == control[2].z)
        h = 0.0f; // an open fit begins exactly at its first point
    else
    {
        // A closed fit: solve for the first point along the axis on which segment 0 spans most, so
        // that a path in a plane of constant x still starts.
        const SCoefficients k = Coefficients(control[0], control[1], control[2], control[3]);
        // The segment's end minus its start, since the powers of t are all 1 at t = 1 and a0
        // cancels.
        const F32X3 span = k.a3 + k.a2 + k.a1;
        int axis = 0;
        if (std::fabs(span.y) > std::fabs(Component(span, axis)))
            axis = 1;
        if (std::fabs(span.z) > std::fabs(Component(span, axis)))
            axis = 2;
        h = SolveCubic(Component(k.a3, axis), Component(k.a2, axis), Component(k.a1, axis),
                       Component(k.a0, axis) - Component(first, axis));
    }
    const uint32_t last = static_cast<uint32_t>(n - 4);
    std::vector<F32X3> samples;
    samples.reserve(n * 10);
    F32X3 position{}, tangent{};
    {
        const uint32_t s = SegmentOf(h);
        EvaluateBSplineSegment(control, s == UINT32_MAX ? 0 : s, s == UINT32_MAX ? h : h - static_cast<float>(s),
                               position, tangent);
        // Where three control points coincide (the start of an open fit) the derivative vanishes
        // and no step could turn less than from a zero tangent: the direction just ahead is the
        // curve's own, made a true unit vector (the epsilon would shorten so small a derivative).
        if (Dot(tangent, tangent) < 0.5f && s != UINT32_MAX)
        {
            F32X3 ahead{};
            EvaluateBSplineSegment(control, s, h - static_cast<float>(s) + 0.001f, ahead, tangent);
            const float length = Length(tangent);
            if (length > 0.0f)
                tangent = tangent * (1.0f / length);
        }
    }
    samples.push_back(first);
    float step = 0.1f;
    // Rejected tries count towards the 200 too, which guarantees an end. An h of -1 or less, or
    // NaN, maps to UINT32_MAX and skips the walk.
    for (int i = 0; i < 200 && SegmentOf(h) < last; ++i)
    {
        const float o = h + step;
        const uint32_t s = SegmentOf(o);
        F32X3 p{}, t{};
        EvaluateBSplineSegment(control, s, o - static_cast<float>(s), p, t);
        const float dot = Dot(t, tangent);
        if (dot < tolerance)
        {
            // Too sharp a turn halves the step and retries from the same h, while an accepted bend
            // lengthens it: 0.1 rejected becomes 0.05, and 0.075 once that is accepted. A dot of
            // exactly 1 moves on without a sample, so straight runs add no rings.
            step -= 0.5f * step;
            continue;
        }
        h = o;
        if (dot != 1.0f)
        {
            step *= 1.5f;
            samples.push_back(p);
            tangent = t;
        }
    }
    // The walk stops on entering the last segment, and its end is added here. In an open fit that
    // segment is straight, as its last three control points coincide.
    EvaluateBSplineSegment(control, last, 1.0f, position, tangent);
    samples.push_back(position);
    if (samples.size() <= 2)
        return false;

    // Neighbouring rings cut into each other when their planes meet inside the tube. A sample is
    // therefore kept only if that meeting line is farther from it than radius, compared against
    // the last kept sample rather than the previous one.
    std::vector<F32X3> tangents;
    ComputePathTangents(samples, tangents);
    const size_t start = out.size();
    out.push_back(samples[0]);
    size_t kept = 0;
    for (size_t i = 1; i < samples.size(); ++i)
    {
        F32X3 e{}, q{};
        bool stays = true;
        if (IntersectNormalPlanes(samples[kept], tangents[kept], samples[i], tangents[i], e, q))
        {
            const F32X3 w = samples[i] - q;
            const double along = static_cast<double>(Dot(e, w));
            // Pythagoras: e is a unit vector, so removing the part of w along it leaves the
            // distance to the line. If rounding makes the difference negative the root is NaN, the
            // comparison fails and the sample is dropped.
            const float dist = std::sqrt(Dot(w, w) - static_cast<float>(along * along));
            stays = std::fabs(dist) > radius;
        }
        if (stays)
        {
            out.push_back(samples[i]);
            kept = i;
        }
    }
    // Samples are appended to out, so a failure removes only what this call added.
    if (out.size() - start < 3)
    {
        out.resize(start);
        return false;
    }
    return true;
}

bool GeneratePipeline(std::vector<uint32_t>& index, std::vector<F32X3>& position, std::vector<F32X2>& uv,
                      std::vector<F32X3>& normal, const std::vector<F32X3>& points, float radius, float tolerance,
                      uint32_t resolution, float tileX, float tileY)
{
    if (points.empty())
        return false;
    std::vector<F32X3> control, samples;
    FitPathSpline(points, control);
    if (!SamplePathSpline(control, tolerance, points[0], radius, samples))
        return false;
    std::vector<F32X3> tangents;
    std::vector<float> lengths;
    ComputePathTangents(samples, tangents);
    ComputePathLengths(samples, lengths);
    const uint32_t n = static_cast<uint32_t>(samples.size());
    const uint32_t r = resolution;
    const float total = lengths[n - 1];
    const bool closed = Length(samples[n - 1] - samples[0]) <= 0.1f || r < 3;
    const uint64_t ring = uint64_t(r) + 1;
    // Each ring has one extra vertex for the texture seam, and each cap is a grid of ring by ring
    // vertices. An open path with r = 8 and n = 10 needs 90 + 162 = 252 vertices and 432 + 720 =
    // 1152 indices.
    const uint64_t vertices = n * ring + (closed ? 0 : 2 * ring * ring);
    const uint64_t indices = closed ? 6ull * r * n : 6ull * r * (n - 1) + 12ull * r * r - 6ull * r;
    // A resolution past what a mesh can index builds nothing.
    if (r == 0 || vertices > (uint64_t(1) << 24) || indices > (uint64_t(1) << 31))
        return false;
    position.resize(vertices);
    normal.resize(vertices);
    uv.resize(vertices);

    const float quarter = (kPathFitPi / 2.0f) / static_cast<float>(r);
    float arc = 0.0f;
    for (uint32_t k = 0; k < r; ++k)
    {
        const float a = static_cast<float>(k) * quarter, b = a + quarter;
        const float dc = std::cos(b) - std::cos(a), ds = std::sin(b) - std::sin(a);
        arc += radius * std::sqrt(dc * dc + 2.0f * ds * ds);
    }
    // U is shared out by length, and two caps plus the path add up to tileX. With total 8, arc 1
    // and tileX 1 a cap gets 0.1 and the path 0.8. A closed path still starts at capU.
    const float capU = arc / (total + 2.0f * arc) * tileX;
    const float pathU = total / (total + 2.0f * arc) * tileX;
    const float turn = 2.0f * kPathFitPi / static_cast<float>(r);

    std::vector<F32X3> us(n), vs(n);
    F32X3 previous{};
    float lastU = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
    {
        const F32X3 t = tangents[i];
        // Both candidates are perpendicular to t. Choosing by the larger of x and y keeps the
        // result well away from zero length, even for a tangent along an axis.
        F32X3 u = std::fabs(t.x) >= std::fabs(t.y) ? F32X3{-t.z, 0.0f, t.x} : F32X3{0.0f, -t.z, t.y};
        // Without the flip, neighbouring rings could start on opposite sides and the tube between
        // them would twist. The first ring meets a zero vector and is left as it is.
        if (Dot(u, previous) < 0.0f)
            u = -u;
        u = Unit(u);
        const F32X3 v = Unit(Cross(t, u));
        us[i] = u;
        vs[i] = v;
        previous = u;
        const float along = capU + pathU * (total > 0.0f ? lengths[i] / total : 0.0f);
        lastU = along;
        float theta = 0.0f;
        for (uint32_t k = 0; k < r; ++k)
        {
            const size_t at = size_t(i) * ring + k;
            position[at] = samples[i] + (u * std::cos(theta) + v * std::sin(theta)) * radius;
            normal[at] = Unit(position[at] - samples[i]);
            uv[at] = {along, tileY - theta * 0.15915494f * tileY};
            theta += turn;
        }
        // The seam repeats the ring's first position exactly, so no crack opens from the rounding
        // in theta, but it has V = 0 where the first vertex has tileY. Sharing one vertex would
        // squeeze the whole texture backwards into the last strip.
        const size_t seam = size_t(i) * ring + r;
        position[seam] = position[size_t(i) * ring];
        normal[seam] = normal[size_t(i) * ring];
        uv[seam] = {along, 0.0f};
    }

    const size_t capBase = size_t(n) * ring, endBase = capBase + ring * ring;
    auto cap = [&](size_t j, size_t k) { return static_cast<uint32_t>(capBase + j * ring + k); };
    auto endCap = [&](size_t j, size_t k) { return static_cast<uint32_t>(endBase + j * ring + k); };
    auto tube = [&](size_t i, size_t k) { return static_cast<uint32_t>(i * ring + k); };
    if (!closed)
    {
        // phi runs from the pole at j = 0, where the whole row falls on one point, to the rim at j
        // = r on the tube's end ring. Meanwhile startU climbs from 0 to capU and endU falls from
        // tileX to lastU, matching the tube at both rims.
        float phi = 0.0f, startU = 0.0f, endU = capU + lastU;
        for (uint32_t j = 0; j <= r; ++j)
        {
            float theta = 0.0f;
            for (uint32_t k = 0; k <= r; ++k)
            {
                const F32X3 w0 = (us[0] * std::cos(theta) + vs[0] * std::sin(theta)) * (radius * std::sin(phi));
                const F32X3 w1 = (us[n - 1] * std::cos(theta) + vs[n - 1] * std::sin(theta)) * (radius * std::sin(phi));
                const float v = tileY - theta * 0.15915494f * tileY;
                const size_t s = cap(j, k), e = endCap(j, k);
                position[s] = samples[0] - tangents[0] * (radius * std::cos(phi)) + w0;
                normal[s] = Unit(position[s] - samples[0]);
                uv[s] = {startU, v};
                position[e] = samples[n - 1] + tangents[n - 1] * (radius * std::cos(phi)) + w1;
                normal[e] = Unit(position[e] - samples[n - 1]);
                uv[e] = {endU, v};
                theta += turn;
            }
            phi += quarter;
            startU += capU / static_cast<float>(r);
            endU -= capU / static_cast<float>(r);
        }
    }

    index.clear();
    index.reserve(indices);
    if (!closed)
    {
        // The end cap bulges the opposite way along the path, so its triangles list their corners
        // in reverse to face outwards like those of the start cap.
        for (uint32_t j = 1; j < r; ++j)
            for (uint32_t k = 1; k <= r; ++k)
            {
                index.insert(index.end(), {cap(j, k - 1), cap(j, k), cap(j + 1, k - 1), cap(j + 1, k - 1), cap(j, k),
                                           cap(j + 1, k)});
                index.insert(index.end(), {endCap(j + 1, k - 1), endCap(j, k), endCap(j, k - 1), endCap(j + 1, k),
                                           endCap(j, k), endCap(j + 1, k - 1)});
            }
        // The row at the pole has no width, so each step there needs one triangle instead of two.
        for (uint32_t k = 0; k < r; ++k)
        {
            index.insert(index.end(), {cap(0, k), cap(1, k + 1), cap(1, k)});
            index.insert(index.end(), {endCap(0, k), endCap(1, k), endCap(1, k + 1)});
        }
    }
    for (uint32_t i = 0; i + 1 < n; ++i)
        for (uint32_t k = 0; k < r; ++k)
            index.insert(index.end(), {tube(i + 1, k + 1), tube(i + 1, k), tube(i, k), tube(i, k + 1),
                                       tube(i + 1, k + 1), tube(i, k)});
    if (closed)
        for (uint32_t k = 0; k < r; ++k)
            index.insert(index.end(), {tube(n - 1, k + 1), tube(n - 1, k), tube(0, k), tube(0, k + 1),
                                       tube(n - 1, k + 1), tube(0, k)});
    return true;
}
