/*
 * Builds a curve of cubic Bézier segments from a knot list and answers points, tangents, frames,
 * lengths, bounds and debug lines for it. Knots copied from the `Point` node go into `Position`,
 * `ComputeSplineHandles` derives `In` and `Out` from them, and the announced lists lead to
 * `OnKnotsChanged`, which refreshes the stored length. Queries go through `GetSegment`, which
 * joins two knots with the handles between them into one `CBezier`. A distance lookup first needs
 * a table from `BuildLengthTable`, made from the same knots and handles as the stored `Length`.
 * Debug drawing fills scratch lists shared by all splines.
 */
#include "engine/render/shape/ShapeSpline.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/render/shape/ShapeMath.h"

#include <cfloat>
#include <cmath>

using namespace shape_math;

namespace
{
constexpr uint32_t kShapeSplineSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kShapeSplineList = PropertyFlagBinary;
constexpr float kTolerance = 0.0001f;
constexpr int kMaxHalvings = 16;

const F32X4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const F32X4 kInColour{0.0f, 0.5f, 1.0f, 0.25f};
const F32X4 kOutColour{1.0f, 0.5f, 0.0f, 0.25f};

// The list is allocated once and never freed, so it stays usable during static destruction and
// keeps its capacity from one draw to the next. All splines share it, so its contents last only
// until the next DrawDebug.
std::vector<F32X3>& ScratchPositions()
{
    static std::vector<F32X3>* positions = new std::vector<F32X3>();
    return *positions;
}
std::vector<F32X4>& ScratchColours()
{
    static std::vector<F32X4>* colours = new std::vector<F32X4>();
    return *colours;
}
std::vector<uint32_t>& ScratchIndices()
{
    static std::vector<uint32_t>* indices = new std::vector<uint32_t>();
    return *indices;
}

// Averages the control polygon, which is never shorter than the curve, and the chord, which is
// never longer. For points at 0, 1, 2 and 3 on a line this gives (1 + 1 + 1 + 3) / 2 = 3, the
// exact length.
float Estimate(const CBezier& b)
{
    return (Length(b.p1 - b.p0) + Length(b.p2 - b.p1) + Length(b.p3 - b.p2) + Length(b.p3 - b.p0)) * 0.5f;
}

// De Casteljau's construction at t = 0.5: repeated midpoints give the control points of both
// halves. They share `mid`, so together they trace exactly the same curve.
void Split(const CBezier& b, CBezier& left, CBezier& right)
{
    const F32X3 ab = (b.p0 + b.p1) * 0.5f, bc = (b.p1 + b.p2) * 0.5f, cd = (b.p2 + b.p3) * 0.5f;
    const F32X3 abc = (ab + bc) * 0.5f, bcd = (bc + cd) * 0.5f;
    const F32X3 mid = (abc + bcd) * 0.5f;
    left = {b.p0, ab, abc, mid};
    right = {mid, bcd, cd, b.p3};
}

float LengthTo(const CBezier& b, int depth)
{
    CBezier left, right;
    Split(b, left, right);
    const float whole = Estimate(b);
    const float halves = Estimate(left) + Estimate(right);
    // The negated comparison also accepts a NaN difference, so non-finite control points end the
    // recursion here instead of subdividing down to the depth limit. The tolerance applies to each
    // piece, not to the total.
    if (!(std::fabs(whole - halves) >= kTolerance))
        return whole;
    if (depth >= kMaxHalvings)
        return halves;
    return LengthTo(left, depth + 1) + LengthTo(right, depth + 1);
}

bool Finite(const F32X3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Compares the node's registered type name; a node without a type matches nothing.
bool IsType(CNode* node, const char16_t* name)
{
    CNodeType* type = node->GetNodeType();
    return type != nullptr && type->GetName() == CName(name);
}
} // namespace

F32X3 BezierPoint(const CBezier& b, float t)
{
    // The weights are the cubic Bernstein polynomials and sum to 1; at t = 0.5 they are 1/8, 3/8,
    // 3/8 and 1/8. t is not clamped, so a value outside 0..1 extrapolates.
    const float s = 1.0f - t;
    return b.p0 * (s * s * s) + b.p1 * (3.0f * s * s * t) + b.p2 * (3.0f * s * t * t) + b.p3 * (t * t * t);
}

F32X3 BezierDerivative(const CBezier& b, float t)
{
    const float s = 1.0f - t;
    return (b.p1 - b.p0) * (3.0f * s * s) + (b.p2 - b.p1) * (6.0f * s * t) + (b.p3 - b.p2) * (3.0f * t * t);
}

float BezierLength(const CBezier& b)
{
    return LengthTo(b, 0);
}

void AppendDebugBox(std::vector<uint32_t>& indices, std::vector<F32X3>& positions, std::vector<F32X4>& colours,
                    const F32X3& size, const F32X4& colour, const F32X3& centre)
{
    // Indices are offset by the vertices already present, so boxes can be appended to lists that
    // hold other lines.
    const uint32_t base = static_cast<uint32_t>(positions.size());
    const F32X3 h = size * 0.5f;
    // Bits 0, 1 and 2 of i pick the positive side in x, y and z; corner 5 is (+x, -y, +z).
    for (uint32_t i = 0; i < 8; ++i)
    {
        positions.push_back({centre.x + ((i & 1) ? h.x : -h.x), centre.y + ((i & 2) ? h.y : -h.y),
                             centre.z + ((i & 4) ? h.z : -h.z)});
        colours.push_back(colour);
    }
    // Each pair joins two corners that differ in one bit: four edges along x, then four along y,
    // then four along z.
    static const uint32_t kEdges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    for (uint32_t e : kEdges)
        indices.push_back(base + e);
}

// `KnotCount` and `Length` go without the flags for accepting values and saving because
// OnKnotsChanged derives them from the lists.
CShapeSpline::CShapeSpline(const char16_t* name)
    : CShape(name), m_Position(u"Position", kShapeSplineSaved | kShapeSplineList),
      m_In(u"In", kShapeSplineSaved | kShapeSplineList), m_Out(u"Out", kShapeSplineSaved | kShapeSplineList),
      m_TGlobal(u"TGlobal", kShapeSplineSaved | kShapeSplineList),
      m_Type(u"Type", kShapeSplineSaved | kShapeSplineList),
      m_KnotCount(u"KnotCount", 0u, UINT32_MAX, 0u, PropertyFlagCopied),
      m_Length(u"Length", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_Point(u"Point", u"", u"", kShapeSplineSaved, kMessageTouched),
      m_Chopiness(u"Chopiness", 0.0f, 1.0f, 0.75f, kShapeSplineSaved), m_Closed(u"Closed", false, kShapeSplineSaved)
{
    AddProperties({&m_Position, &m_In, &m_Out, &m_TGlobal, &m_Type, &m_KnotCount, &m_Length, &m_Point, &m_Chopiness,
                   &m_Closed});
}

CShapeSpline::~CShapeSpline()
{
    // `m_Position` is the first entry in the constructor's AddProperties list; a property placed
    // ahead of it there has to be reflected here.
    RemovePropertiesDownTo(&m_Position);
}

void CShapeSpline::OnKnotsChanged()
{
    const uint32_t n = static_cast<uint32_t>(m_Position.GetStored().size());
    if (n < 2)
        m_Length.Set(0.0f);
    else
    {
        if (m_KnotCount.Get() != n)
            m_KnotCount.Set(n);
        // The length is computed only when both handle lists match the knots. While a new knot
        // list is in place and handles of another count remain, the old length stands until the
        // lists agree.
        if (m_In.GetStored().size() == n && m_Out.GetStored().size() == n)
            m_Length.Set(ComputeLength());
    }
    m_TGlobal.SetDirty(true);
    Touch();
}

// A change of `Position` keeps the existing handles; they are rebuilt only through `Point` or
// `Chopiness`. This also lets ComputeControlPoints announce `Position` without being entered again
// from here.
void CShapeSpline::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Position || property == &m_In || property == &m_Out)
        OnKnotsChanged();
    else if (property == &m_Point)
        CopyKnotsFromPoint();
    else if (property == &m_Chopiness)
        ComputeControlPoints();
    else if (property == &m_Offset)
        Touch();
    else
        CNode::OnPropertyChanged(property);
}

void CShapeSpline::PullProperty(CProperty* property)
{
    // TGlobal is marked changed with the knots and has nothing to compute.
    if (property == &m_TGlobal)
        m_TGlobal.NotifyChanged();
    else
        CShape::PullProperty(property);
}

void CShapeSpline::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Messages through the `Point` link end here, whether or not they cause a copy, and do not
    // reach the base class.
    if (link.Get() == &m_Point)
    {
        if (message == kMessageTouched)
            CopyKnotsFromPoint();
        return;
    }
    CShape::HandleMessage(message, sender, link);
}

void ComputeSplineHandles(const std::vector<F32X3>& p, float chopiness, std::vector<F32X3>& in,
                          std::vector<F32X3>& out)
{
    const size_t n = p.size();
    if (n <= 1)
        return;
    in.assign(n, F32X3{});
    out.assign(n, F32X3{});
    // The end knots have one neighbour each: the outer handle sits on the knot and the inner one a
    // quarter of the way to the neighbour.
    in[0] = p[0];
    out[0] = p[0] + (p[1] - p[0]) * 0.25f;
    out[n - 1] = p[n - 1];
    in[n - 1] = p[n - 1] + (p[n - 2] - p[n - 1]) * 0.25f;
    for (size_t i = 1; i + 1 < n; ++i)
    {
        const F32X3 a = p[i], prev = p[i - 1], next = p[i + 1];
        const F32X3 u1 = Unit(a - prev), u2 = Unit(a - next);
        // On a straight line or a full reversal, knot and chord midpoint lie along the chord and
        // `normal` below would have no direction. The handles then get a fixed reach of 0.5 units:
        // knots at x = 0, 4, 10 give the middle one in = 3.5 and out = 4.5.
        if (std::fabs(Dot(u1, u2)) > 0.99999f)
        {
            out[i] = a + u1 * 0.5f;
            in[i] = a + u2 * 0.5f;
            continue;
        }
        // Both handles lie on the line through the knot parallel to the chord from `prev` to
        // `next`, so the curve passes the knot without a kink. `Chopiness` moves the pivot from
        // the chord midpoint (0) to the knot (1), where the handles shrink onto it. With prev
        // (0,0,0), knot (2,0,2), next (4,0,0) and 0.75, the pivot is (2,0,1.5), out is about
        // (2.67,0,2) and in about (1.33,0,2).
        const F32X3 m = (prev + next) * 0.5f;
        const F32X3 c = Unit(next - prev);
        const F32X3 normal = Unit(Cross(c, Cross(c, a - m)));
        const F32X3 pivot = m + (a - m) * chopiness;
        // The sign of `normal` does not matter: it enters both `reach` and the divisor in
        // `handle`, and cancels.
        const float reach = Dot(normal, a) - Dot(normal, pivot);
        // The handle toward one neighbour: where the line from the other neighbour through the
        // pivot meets the chord-parallel line through the knot, no farther than half the way.
        auto handle = [&](const F32X3& from, const F32X3& toward, float limit) {
            const F32X3 d = Unit(from - pivot);
            const float s = reach / Dot(normal, d);
            const F32X3 x = pivot + d * s;
            // Where the two lines run parallel (a pivot on the chord), the intersection has gone
            // to infinity along the chord: the handle lies along it, at the limit.
            const F32X3 direction = Finite(x) ? Unit(x - a) : toward;
            const float length = Finite(x) ? std::fmin(Length(x - a), limit) : limit;
            return a + direction * length;
        };
        out[i] = handle(prev, c, 0.5f * Length(next - a));
        in[i] = handle(next, -c, 0.5f * Length(prev - a));
    }
}

void CShapeSpline::ComputeControlPoints()
{
    const std::vector<F32X3>& p = m_Position.Get();
    if (p.size() <= 1)
        return;
    // Both lists are complete before the first announcement, so a listener finds as many handles
    // as knots.
    ComputeSplineHandles(p, m_Chopiness.Get(), m_In.GetStored(), m_Out.GetStored());
    const CHandle self(GetHandle());
    m_Position.NotifyChanged();
    // An announcement can end this node's life, so the handle is checked before each further
    // access to a member.
    if (self.IsAlive())
        m_In.NotifyChanged();
    if (self.IsAlive())
        m_Out.NotifyChanged();
    if (self.IsAlive())
        Touch();
}

void CShapeSpline::CopyKnotsFromPoint()
{
    CNode* source = m_Point.GetTargetNode().As<CNode>();
    if (source == nullptr)
        return;
    const CHandle hold(source->GetHandle());
    CProperty* value = source->GetProperty(u"Value").As<CProperty>();
    if (value == nullptr)
        return;
    std::vector<F32X3> knots;
    // Node type and value type must both match before the untyped value pointer is cast.
    // Two-component values become x and z with y = 0.
    if (IsType(source, u"F32x3:Vector") && value->GetType() == ValueTypeF32X3Vector)
        knots = *static_cast<const std::vector<F32X3>*>(value->GetValue());
    else if (IsType(source, u"F32x2:Vector") && value->GetType() == ValueTypeF32X2Vector)
    {
        for (const F32X2& v : *static_cast<const std::vector<F32X2>*>(value->GetValue()))
            knots.push_back({v.x, 0.0f, v.y});
    }
    else if (IsType(source, u"F32:Vector") && value->GetType() == ValueTypeF32Vector)
    {
        const std::vector<float>& v = *static_cast<const std::vector<float>*>(value->GetValue());
        // Floats are read in pairs and an odd last one is dropped: five floats give two knots.
        for (size_t j = 0; j + 1 < v.size(); j += 2)
            knots.push_back({v[j], 0.0f, v[j + 1]});
    }
    else
        return;
    // A source with fewer than two knots leaves the present curve as it is.
    if (knots.size() < 2)
        return;
    const CHandle self(GetHandle());
    m_Position.GetStored() = std::move(knots);
    m_Position.NotifyChanged();
    if (self.IsAlive())
        ComputeControlPoints();
}

bool CShapeSpline::GetSegment(CBezier& out, uint32_t segment)
{
    const std::vector<F32X3>& p = m_Position.Get();
    if (p.size() < 2)
        return false;
    // Segment i runs from knot i to knot i + 1, using the out handle of the first and the in
    // handle of the second. The subtraction cannot wrap, since there are at least two knots.
    const size_t i = std::min<size_t>(segment, p.size() - 2);
    const std::vector<F32X3>& in = m_In.Get();
    const std::vector<F32X3>& outHandles = m_Out.Get();
    out.p0 = p[i];
    out.p1 = i < outHandles.size() ? outHandles[i] : p[i];
    out.p2 = i + 1 < in.size() ? in[i + 1] : p[i + 1];
    out.p3 = p[i + 1];
    return true;
}

void CShapeSpline::EvaluatePoint(F32X3& out, uint32_t segment, float t)
{
    CBezier b;
    out = GetSegment(b, segment) ? BezierPoint(b, t) : F32X3{};
}

// Yields a zero vector where the derivative vanishes or there are fewer than two knots, because
// Unit leaves zero at zero.
void CShapeSpline::EvaluateTangent(F32X3& out, uint32_t segment, float t)
{
    CBezier b;
    out = GetSegment(b, segment) ? Unit(BezierDerivative(b, t)) : F32X3{};
}

void CShapeSpline::EvaluateFrame(F32X4X4& out, uint32_t segment, float t)
{
    out = IdentityMatrix4x4();
    F32X3 tangent, point;
    EvaluateTangent(tangent, segment, t);
    EvaluatePoint(point, segment, t);
    // World y is the reference for `side`, so the three axes are orthonormal only while the
    // tangent is not parallel to y. A tangent of (0,0,1) gives side (1,0,0) and up (0,1,0).
    const F32X3 side = Unit(Cross(F32X3{0.0f, 1.0f, 0.0f}, tangent));
    const F32X3 up = Unit(Cross(tangent, side));
    const F32X3 rows[4] = {side, up, tangent, point};
    for (int r = 0; r < 4; ++r)
    {
        out.m[4 * r + 0] = rows[r].x;
        out.m[4 * r + 1] = rows[r].y;
        out.m[4 * r + 2] = rows[r].z;
    }
}

float CShapeSpline::LengthFromSegment(uint32_t segment)
{
    CBezier b;
    // Unlike GetSegment, this does not clamp the index. The sum is taken in 64 bits so that
    // UINT32_MAX does not wrap to 0 and pass the test.
    if (static_cast<uint64_t>(segment) + 1 >= m_Position.Get().size() || !GetSegment(b, segment))
    {
        PrintLog(kLogError, u"LengthFromSegment");
        return 0.0f;
    }
    return BezierLength(b);
}

float CShapeSpline::ComputeLength()
{
    const size_t n = m_Position.Get().size();
    float sum = 0.0f;
    for (size_t i = 0; i + 1 < n; ++i)
        sum += LengthFromSegment(static_cast<uint32_t>(i));
    return sum;
}

void CShapeSpline::BuildLengthTable(std::vector<float>& cumulative, std::vector<uint32_t>& segments,
                                    std::vector<float>& parameters)
{
    cumulative.clear();
    segments.clear();
    parameters.clear();
    const size_t n = m_Position.Get().size();
    if (n < 2)
        return;
    // Entry 0 is the start; entry k > 0 is the end of segment k - 1. Segment lengths 3 and 5 give
    // distances {0, 3, 8} and segments {0, 0, 1}.
    cumulative.push_back(0.0f);
    segments.push_back(0);
    parameters.push_back(0.0f);
    float sum = 0.0f;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        sum += LengthFromSegment(static_cast<uint32_t>(i));
        cumulative.push_back(sum);
        segments.push_back(static_cast<uint32_t>(i));
        parameters.push_back(0.0f);
    }
}

float CShapeSpline::ParameterFromLength(uint32_t& segment, float& t, const std::vector<float>& cumulative,
                                        float distance)
{
    const size_t n = m_Position.Get().size();
    segment = 0;
    t = 0.0f;
    // Written so that a NaN distance also lands at the start of the curve.
    if (n < 2 || !(distance > 0.0f))
        return 0.0f;
    const uint32_t last = static_cast<uint32_t>(n - 2);
    if (distance >= m_Length.Get())
    {
        segment = last;
        t = 1.0f;
        return 0.0f;
    }
    // Finds the first entry at or beyond the distance. With the table {0, 3, 8}, distance 5 stops
    // at j = 2: segment 1, t = (5 - 3) / 5 = 0.4, returning 5. A distance of exactly 3 gives
    // segment 0 with t = 1.
    size_t j = 1;
    while (j < cumulative.size() && !(distance <= cumulative[j]))
        ++j;
    // Past the table (a stored length out of date): the end of the curve.
    if (j >= cumulative.size() || j - 1 > last)
    {
        segment = last;
        t = 1.0f;
        return 0.0f;
    }
    segment = static_cast<uint32_t>(j - 1);
    const float length = LengthFromSegment(segment);
    // The length comes from the current knots while the table is the caller's, so t is clamped to
    // 0..1; a zero-length segment gives t = 0 instead of a division by zero.
    t = length > 0.0f ? std::fmin(std::fmax((distance - cumulative[j - 1]) / length, 0.0f), 1.0f) : 0.0f;
    return length;
}

void CShapeSpline::GetBounds(F32X3& corner, F32X3& size)
{
    const std::vector<F32X3>& p = m_Position.Get();
    if (p.size() < 2)
    {
        corner = size = F32X3{};
        return;
    }
    F32X3 lo = p[0], hi = p[0];
    auto take = [&](const std::vector<F32X3>& list) {
        for (const F32X3& v : list)
        {
            lo = Min(lo, v);
            hi = Max(hi, v);
        }
    };
    // A Bézier segment stays inside the convex hull of its control points, so including the
    // handles encloses the whole curve, though the box may be larger than the curve needs.
    take(p);
    take(m_In.Get());
    take(m_Out.Get());
    corner = lo;
    size = hi - lo;
}

void CShapeSpline::BuildDebugLines(std::vector<F32X3>& positions, std::vector<F32X4>& colours,
                                   std::vector<uint32_t>& indices)
{
    positions.clear();
    colours.clear();
    indices.clear();
    const std::vector<F32X3>& p = m_Position.Get();
    const size_t n = p.size();
    if (n == 0)
        return;
    for (size_t i = 0; i + 1 < n; ++i)
    {
        CBezier b;
        GetSegment(b, static_cast<uint32_t>(i));
        const uint32_t base = static_cast<uint32_t>(positions.size());
        // The step is 1/32, exact in float, so j = 32 gives t = 1 and the last sample meets the
        // next segment's first. A single knot skips this loop but still gets its boxes.
        for (uint32_t j = 0; j <= 32; ++j)
        {
            positions.push_back(BezierPoint(b, static_cast<float>(j) * 0.03125f));
            colours.push_back(kWhite);
        }
        for (uint32_t j = 0; j < 32; ++j)
            indices.insert(indices.end(), {base + j, base + j + 1});
    }
    const F32X3 box{0.1f, 0.1f, 0.1f};
    for (const F32X3& knot : p)
        AppendDebugBox(indices, positions, colours, box, kWhite, knot);
    const std::vector<F32X3>& in = m_In.Get();
    const std::vector<F32X3>& out = m_Out.Get();
    for (size_t i = 0; i < n; ++i)
    {
        // Missing handles stand on their knot.
        const F32X3 h0 = i < in.size() ? in[i] : p[i], h1 = i < out.size() ? out[i] : p[i];
        const uint32_t base = static_cast<uint32_t>(positions.size());
        positions.insert(positions.end(), {p[i], h0, h1});
        colours.insert(colours.end(), {kWhite, kInColour, kOutColour});
        // Two line pieces leave the knot's own vertex, one to each handle.
        indices.insert(indices.end(), {base, base + 1, base, base + 2});
        AppendDebugBox(indices, positions, colours, box, kInColour, h0);
        AppendDebugBox(indices, positions, colours, box, kOutColour, h1);
    }
}

void CShapeSpline::DrawDebug(CTx& transform)
{
    BuildDebugLines(ScratchPositions(), ScratchColours(), ScratchIndices());
    if (ScratchIndices().empty())
        return;
    CShapeDebugDraw draw;
    draw.kind = CShapeDebugDraw::kLines;
    draw.matrix = transform.GetModelViewProjection();
    // The sink receives pointers into the shared scratch lists, which the next spline's DrawDebug
    // overwrites, so it must not rely on them after that.
    draw.indices = &ScratchIndices();
    draw.positions = &ScratchPositions();
    draw.colours = &ScratchColours();
    const CShapeDebugSink& sink = GetShapeDebugSink();
    if (sink.draw != nullptr)
        sink.draw(draw);
}

CNode* CreateShapeSplineNode(const char16_t* name)
{
    return new CShapeSpline(name);
}
