// Shape:Spline: handles from the knots, lengths and the length table, frames, knot sources, bounds
// and the debug lines; the degenerate inputs give finite answers.
#include "tests/engine/render/shape/ShapeFixture.h"

#include "engine/nodes/value/ValueNode.h"

#include <chrono>
#include <cmath>

namespace
{
using ShapeSplineTest = CShapeTest;

// Checks each component, as one NaN or infinity is enough to spoil a point.
bool Finite(const F32X3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

TEST_F(ShapeSplineTest, TwoKnotsGetQuarterHandlesAndTheirLength)
{
    CShapeSpline* spline = Make<CShapeSpline>(u"Shape:Spline", u"S");
    spline->PositionProperty().Set({{0, 0, 0}, {10, 0, 0}});
    EXPECT_EQ(spline->KnotCountProperty().Get(), 2u);
    // Setting the knots alone makes no handles. ComputeControlPoints has to run first, and the
    // length read after it is the real one.
    EXPECT_FLOAT_EQ(spline->LengthProperty().Get(), 0.0f) << "no handles yet: the length waits for them";
    spline->ComputeControlPoints();
    const std::vector<F32X3>& in = spline->InProperty().Get();
    const std::vector<F32X3>& out = spline->OutProperty().Get();
    ASSERT_EQ(in.size(), 2u);
    // The chord is 10 long, so the handles lie 2.5 from either end. The first In and the last Out
    // have no segment beside them and stay on their knots.
    ExpectNear3(in[0], {0, 0, 0});
    ExpectNear3(in[1], {7.5f, 0, 0});
    ExpectNear3(out[0], {2.5f, 0, 0});
    ExpectNear3(out[1], {10, 0, 0});
    EXPECT_NEAR(spline->LengthProperty().Get(), 10.0f, 1e-3f);

    // Starting values that no right answer below has, so an output left unwritten is noticed.
    uint32_t segment = 9;
    float t = -1.0f;
    std::vector<float> cumulative;
    std::vector<uint32_t> segments;
    std::vector<float> parameters;
    spline->BuildLengthTable(cumulative, segments, parameters);
    // One segment gives two entries, one more than there are segments.
    ASSERT_EQ(cumulative.size(), 2u);
    // The full length must answer with the end of the last segment, t = 1, and not with the start
    // of a segment 1 that does not exist.
    spline->ParameterFromLength(segment, t, cumulative, spline->LengthProperty().Get());
    EXPECT_EQ(segment, 0u);
    EXPECT_FLOAT_EQ(t, 1.0f);
    spline->ParameterFromLength(segment, t, cumulative, 0.0f);
    EXPECT_FLOAT_EQ(t, 0.0f);
    EXPECT_GT(spline->ParameterFromLength(segment, t, cumulative, 5.0f), 9.99f);
    // The handles mirror each other, so half the length is reached at half the parameter.
    EXPECT_NEAR(t, 0.5f, 1e-3f);

    // Along +x the frame's side is -z: local x maps to world -z, local z to world +x.
    F32X4X4 frame;
    spline->EvaluateFrame(frame, 0, 0.5f);
    ExpectNear3({frame.m[0], frame.m[1], frame.m[2]}, {0, 0, -1});
    ExpectNear3({frame.m[4], frame.m[5], frame.m[6]}, {0, 1, 0});
    ExpectNear3({frame.m[8], frame.m[9], frame.m[10]}, {1, 0, 0});
    // The translation is the curve's point at t = 0.5: (0 + 3 * 2.5 + 3 * 7.5 + 10) / 8 = 5.
    ExpectNear3({frame.m[12], frame.m[13], frame.m[14]}, {5, 0, 0}, 1e-4f);
}

TEST_F(ShapeSplineTest, InnerHandlesFollowChopiness)
{
    CShapeSpline* spline = Make<CShapeSpline>(u"Shape:Spline", u"S");
    spline->PositionProperty().Set({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    spline->ComputeControlPoints();
    // With Chopiness left at its default, knots on a line keep the inner handles on that line, 0.5
    // to either side.
    ExpectNear3(spline->OutProperty().Get()[1], {10.5f, 0, 0});
    ExpectNear3(spline->InProperty().Get()[1], {9.5f, 0, 0});

    spline->PositionProperty().Set({{0, 0, 0}, {10, 0, 10}, {20, 0, 0}});
    // From here no ComputeControlPoints is called: a read after a new Chopiness gives handles that
    // follow it. At 1 both handles fall on the knot, which makes a sharp corner.
    spline->ChopinessProperty().Set(1.0f);
    ExpectNear3(spline->OutProperty().Get()[1], {10, 0, 10});
    ExpectNear3(spline->InProperty().Get()[1], {10, 0, 10});
    F32X3 mid{};
    spline->EvaluatePoint(mid, 0, 0.5f);
    EXPECT_NEAR(mid.x, mid.z, 1e-4f) << "a straight first segment";

    spline->ChopinessProperty().Set(0.75f);
    // The handles now leave the corner by 3.3333 along x, parallel to the line between the
    // neighbours (0, 0, 0) and (20, 0, 0).
    ExpectNear3(spline->OutProperty().Get()[1], {13.3333f, 0, 10}, 1e-3f);
    ExpectNear3(spline->InProperty().Get()[1], {6.6667f, 0, 10}, 1e-3f);

    // Chopiness 0: the pivot lies on the chord and the construction's limit holds: handles
    // along the chord, half the way to each neighbour.
    spline->ChopinessProperty().Set(0.0f);
    // Each neighbour is sqrt(10 * 10 + 10 * 10) = 14.14 away, so the handles lie 7.07 to either
    // side, at x = 17.07 and 2.93.
    const F32X3 half = {0.5f * std::sqrt(200.0f), 0, 0};
    ExpectNear3(spline->OutProperty().Get()[1], {10 + half.x, 0, 10}, 1e-3f);
    ExpectNear3(spline->InProperty().Get()[1], {10 - half.x, 0, 10}, 1e-3f);
    EXPECT_TRUE(std::isfinite(spline->LengthProperty().Get()));
}

TEST_F(ShapeSplineTest, DegenerateKnotsGiveFiniteAnswers)
{
    // No knots at all: the bounds, length, table lookup and point each have to write a zero answer
    // over the values set here.
    CShapeSpline* spline = Make<CShapeSpline>(u"Shape:Spline", u"S");
    F32X3 corner{1, 1, 1}, size{1, 1, 1};
    spline->GetBounds(corner, size);
    ExpectNear3(size, {0, 0, 0});
    EXPECT_FLOAT_EQ(spline->ComputeLength(), 0.0f);
    uint32_t segment = 3;
    float t = 3.0f;
    std::vector<float> cumulative;
    EXPECT_FLOAT_EQ(spline->ParameterFromLength(segment, t, cumulative, 5.0f), 0.0f);
    EXPECT_EQ(segment, 0u);
    F32X3 p{};
    spline->EvaluatePoint(p, 0, 0.5f);
    ExpectNear3(p, {0, 0, 0});

    // Repeated knots: zero-length segments.
    spline->PositionProperty().Set({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {4, 2, 3}});
    spline->ComputeControlPoints();
    for (const F32X3& v : spline->InProperty().Get())
        EXPECT_TRUE(Finite(v));
    for (const F32X3& v : spline->OutProperty().Get())
        EXPECT_TRUE(Finite(v));
    EXPECT_TRUE(std::isfinite(spline->LengthProperty().Get()));
    std::vector<uint32_t> segments;
    std::vector<float> parameters;
    spline->BuildLengthTable(cumulative, segments, parameters);
    // The first two segments have no length, so a length of 0.5 has to be found in segment 2, the
    // only one with an extent, without dividing by the empty ones.
    spline->ParameterFromLength(segment, t, cumulative, 0.5f);
    EXPECT_TRUE(std::isfinite(t));
    EXPECT_EQ(segment, 2u);

    // Out of range: 0 after the log line.
    m_Log.Clear();
    // Four knots make segments 0 to 2, so 3 is the first index out of range.
    EXPECT_FLOAT_EQ(spline->LengthFromSegment(3), 0.0f);
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(kLogError, u"LengthFromSegment"));
}

TEST_F(ShapeSplineTest, ArcLengthEndsAtWorldCoordinates)
{
    CShapeSpline* spline = Make<CShapeSpline>(u"Shape:Spline", u"S");
    // Near 100000 neighbouring floats are 1/128 apart, so an arc length refined until its error is
    // tiny might never get there. The test asks that the refinement ends.
    spline->PositionProperty().Set({{100000, 0, 100000}, {100300, 40, 100100}, {100500, 0, 100450}});
    const auto start = std::chrono::steady_clock::now();
    spline->ComputeControlPoints();
    const float length = spline->LengthProperty().Get();
    EXPECT_TRUE(std::isfinite(length));
    // The chords alone are about 319 and 405 long and a curve is never shorter than its chord, so
    // 600 leaves ample room.
    EXPECT_GT(length, 600.0f);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A straight segment at such coordinates ends within the cap, at its chord.
    const CBezier line{{1e6f, 0, 0}, {1e6f + 1, 0, 0}, {1e6f + 2, 0, 0}, {1e6f + 3, 0, 0}};
    // Near 1e6 floats are 1/16 apart, so the tolerance allows four such steps.
    EXPECT_NEAR(BezierLength(line), 3.0f, 0.25f);
}

TEST_F(ShapeSplineTest, KnotsComeFromValueNodes)
{
    CShapeSpline* spline = Make<CShapeSpline>(u"Shape:Spline", u"S");
    CF32Vector* floats = Make<CF32Vector>(u"F32:Vector", u"Floats");
    floats->ValueProperty().Set({1, 2, 3, 4, 5});
    spline->PointProperty().SetNode(floats->GetHandle());
    // Plain floats are taken in pairs as x and z with y = 0. The fifth has no partner and is
    // dropped.
    ASSERT_EQ(spline->PositionProperty().Get().size(), 2u);
    ExpectNear3(spline->PositionProperty().Get()[0], {1, 0, 2});
    ExpectNear3(spline->PositionProperty().Get()[1], {3, 0, 4});
    EXPECT_EQ(spline->InProperty().Get().size(), 2u);

    CF32x2Vector* pairs = Make<CF32x2Vector>(u"F32x2:Vector", u"Pairs");
    pairs->ValueProperty().Set({F32X2{7, 8}});
    spline->PointProperty().SetNode(pairs->GetHandle());
    // The source with a single pair leaves the earlier knots in place: the first is still (1, 0,
    // 2), not made from 7 and 8.
    ExpectNear3(spline->PositionProperty().Get()[0], {1, 0, 2});

    CF32x3Vector* points = Make<CF32x3Vector>(u"F32x3:Vector", u"Points");
    points->ValueProperty().Set({F32X3{0, 0, 0}, F32X3{0, 0, 10}, F32X3{5, 0, 20}});
    spline->PointProperty().SetNode(points->GetHandle());
    EXPECT_EQ(spline->KnotCountProperty().Get(), 3u);
    // A touch of the source (its values changed) copies again.
    points->ValueProperty().Set({F32X3{0, 0, 0}, F32X3{0, 0, 4}});
    points->Touch();
    EXPECT_EQ(spline->KnotCountProperty().Get(), 2u);
    EXPECT_NEAR(spline->LengthProperty().Get(), 4.0f, 1e-3f);
}

TEST_F(ShapeSplineTest, BoundsAndDebugLinesCoverKnotsAndHandles)
{
    CShapeSpline* spline = Make<CShapeSpline>(u"Shape:Spline", u"S");
    // All coordinates are negative, so a box that began its maximum at 0 would reach too far.
    spline->PositionProperty().Set({{-30, -5, -20}, {-20, -5, -10}, {-10, -6, -20}});
    spline->ComputeControlPoints();
    F32X3 corner{}, size{};
    spline->GetBounds(corner, size);
    EXPECT_FLOAT_EQ(corner.x, -30.0f);
    EXPECT_LT(corner.y, -5.9f);
    EXPECT_LT(corner.x + size.x, -9.9f) << "not clipped at 0";

    std::vector<F32X3> positions;
    std::vector<F32X4> colours;
    std::vector<uint32_t> indices;
    spline->BuildDebugLines(positions, colours, indices);
    // 2 segments of 33 samples, 3 knot boxes, then per knot 3 points and 2 handle boxes.
    EXPECT_EQ(positions.size(), 2u * 33u + 3u * 8u + 3u * (3u + 16u));
    EXPECT_EQ(colours.size(), positions.size());
    // Counts line ends: 32 pieces a segment take 64, the 12 edges of a box take 24, and each knot
    // adds two handle lines and two handle boxes.
    EXPECT_EQ(indices.size(), 2u * 64u + 3u * 24u + 3u * (4u + 48u));
    CTx* tx = Make<CTx>(u"Tx", u"Place");
    RecordedDraws().clear();
    spline->DrawDebug(*tx);
    ASSERT_EQ(RecordedDraws().size(), 1u);
    EXPECT_EQ(RecordedDraws()[0].kind, CShapeDebugDraw::kLines);
}
} // namespace
