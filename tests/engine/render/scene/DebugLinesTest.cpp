// The debug line builders: the points, colours and index pairs each appends.
#include "engine/render/scene/DebugLines.h"
#include "engine/render/scene/SceneMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
const F32X4 kRed{1, 0, 0, 1};

void ExpectPoint(const F32X3& point, float x, float y, float z)
{
    EXPECT_NEAR(point.x, x, 1e-5f);
    EXPECT_NEAR(point.y, y, 1e-5f);
    EXPECT_NEAR(point.z, z, 1e-5f);
}
} // namespace

TEST(DebugLinesTest, BoxOfSizeTwoAtTheOriginHasTheCubesCornersFrontFaceFirst)
{
    CDebugLines lines;
    lines.positions.push_back({9, 9, 9}); // a point already there: indices start after it
    lines.colours.push_back(kRed);
    AppendDebugBox(lines, F32X3{2, 2, 2}, F32X4{0, 1, 0, 1}, F32X3{0, 0, 0});
    ASSERT_EQ(lines.positions.size(), 9u);
    const float corners[8][3] = {{-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1},
                                 {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}};
    for (int i = 0; i < 8; ++i)
        ExpectPoint(lines.positions[1 + i], corners[i][0], corners[i][1], corners[i][2]);
    EXPECT_EQ(lines.colours.size(), 9u);
    EXPECT_EQ(lines.colours[8].y, 1.0f);
    const std::vector<uint32_t> expected = {1, 2, 2, 3, 3, 4, 4, 1, 5, 6, 6, 7, 7, 8, 8, 5, 5, 1, 6, 2, 7, 3, 8, 4};
    EXPECT_EQ(lines.indices, expected);
}

TEST(DebugLinesTest, ArcsAreCentredOnTheStartAndFullCirclesClose)
{
    const float pi = 3.14159265f;
    struct SCase
    {
        float sweep;
        float start;
        uint32_t axis;
        size_t points;
        size_t lines;
        float firstAngle;
        float lastAngle;
    };
    const SCase cases[] = {
        {pi / 2, 0.0f, 0, 5, 4, -pi / 4, pi / 4},   // centred on the start
        {7.0f, 0.5f, 0, 5, 5, 0.5f, 0.5f + 2 * pi}, // full circle from the start, closed
        {0.0f, 0.0f, 0, 0, 0, 0, 0},                // nothing
        {-1.0f, 0.0f, 0, 0, 0, 0, 0},
    };
    for (const SCase& c : cases)
    {
        CDebugLines lines;
        AppendDebugArc(lines, 4, 2.0f, kRed, c.axis, c.sweep, c.start, F32X3{1, 0, 0});
        ASSERT_EQ(lines.positions.size(), c.points) << c.sweep;
        EXPECT_EQ(lines.indices.size(), 2 * c.lines) << c.sweep;
        if (c.points == 0)
            continue;
        ExpectPoint(lines.positions.front(), 1 + 2 * std::cos(c.firstAngle), 2 * std::sin(c.firstAngle), 0);
        ExpectPoint(lines.positions.back(), 1 + 2 * std::cos(c.lastAngle), 2 * std::sin(c.lastAngle), 0);
        if (c.lines == 5)
        {
            EXPECT_EQ(lines.indices[8], 4u);
            EXPECT_EQ(lines.indices[9], 0u);
        }
    }
    // The other planes: axis 1 puts sin on x and cos on z, axis 2 cos on y and sin on z.
    CDebugLines lines;
    AppendDebugArc(lines, 1, 1.0f, kRed, 1, pi, pi / 2, F32X3{0, 0, 0});
    ExpectPoint(lines.positions[0], 0, 0, 1);
    AppendDebugArc(lines, 1, 1.0f, kRed, 2, pi, pi / 2, F32X3{0, 0, 0});
    ExpectPoint(lines.positions[2], 0, 1, 0);
}

TEST(DebugLinesTest, FrustaFromAnglesAndFromAnInverseProjectionAgree)
{
    CDebugLines lines;
    AppendDebugFrustum(lines, 1.0f, 10.0f, 90.0f, 0.5f, kRed);
    ASSERT_EQ(lines.positions.size(), 8u);
    ASSERT_EQ(lines.indices.size(), 24u);
    const float u = std::tan(0.25f * 3.14159265f * 0.5f);
    ExpectPoint(lines.positions[0], 1, u, -1);
    ExpectPoint(lines.positions[2], -1, -u, -1);
    ExpectPoint(lines.positions[4], 10, 10 * u, -10);
    EXPECT_EQ(lines.indices[16], 0u); // the joins (b + i, b + 4 + i)
    EXPECT_EQ(lines.indices[17], 4u);

    // The corners of the clip volume of a 90-degree projection from 1 to 10, moved back by a
    // matrix: every point lies on the near or far plane.
    F32X4X4 projection, inverse;
    MakePerspectiveProjection(projection, 1.5707964f, 1.0f, 1.0f, 10.0f);
    ASSERT_TRUE(InvertMatrix4(inverse, projection));
    CDebugLines fromMatrix;
    AppendDebugFrustumFromMatrix(fromMatrix, inverse, kRed);
    ASSERT_EQ(fromMatrix.positions.size(), 8u);
    for (const F32X3& point : fromMatrix.positions)
        EXPECT_TRUE(std::fabs(point.z + 1.0f) < 1e-3f || std::fabs(point.z + 10.0f) < 1e-2f) << point.z;
    // Moving the points from the fifth on leaves the first four.
    const F32X3 before0 = fromMatrix.positions[0], before4 = fromMatrix.positions[4];
    F32X4X4 move{};
    move.m[0] = move.m[5] = move.m[10] = move.m[15] = 1.0f;
    move.m[12] = 5.0f;
    TransformDebugPoints(fromMatrix, 4, move);
    ExpectPoint(fromMatrix.positions[0], before0.x, before0.y, before0.z);
    ExpectPoint(fromMatrix.positions[4], before4.x + 5.0f, before4.y, before4.z);
}
