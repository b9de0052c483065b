/*
 * Checks matrix, rotation, grid sampling, line-plane, colour and debug line functions against
 * results worked out by hand or by separate reference code. The helpers at the top supply
 * single-axis turns as matrices and as quaternions, and the tests chain these to pin down the
 * order in which the combined functions turn. Matrices are sixteen floats, row by row, for row
 * vectors, with the translation in elements 12 to 14. The grid tests share one small table, and
 * the debug line tests share global buffers that have to be emptied around each test.
 */
#include "engine/core/MathUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float kPi = 3.14159265f;

F32X4X4 Identity()
{
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

// Rotation about one axis (0 x, 1 y, 2 z) for row vectors: rows are the images of the axes.
F32X4X4 RowRotation(int axis, float angle)
{
    const float s = std::sin(angle), c = std::cos(angle);
    F32X4X4 m = Identity();
    // Axis 2 gives i = 0 and j = 1, so for a quarter turn row 0 becomes (0, 1, 0): x turns into y.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3; // the plane turned, in the right-handed order
    m.m[4 * i + i] = c;
    m.m[4 * i + j] = s;
    m.m[4 * j + i] = -s;
    m.m[4 * j + j] = c;
    return m;
}

F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// v' = q v q^-1 for a unit quaternion.
F32X3 Rotate(const F32X4& q, const F32X3& v)
{
    // Computes v + w t + u x t with t = 2 (u x v), which holds for unit length only. A quarter
    // turn about z applied to (1, 0, 0) has t = (0, 1.414, 0) and u x t = (-1, 0, 0), giving (0,
    // 1, 0).
    const F32X3 u{q.x, q.y, q.z};
    const F32X3 c = Cross(u, v);
    const F32X3 t{2 * c.x, 2 * c.y, 2 * c.z};
    const F32X3 d = Cross(u, t);
    return {v.x + q.w * t.x + d.x, v.y + q.w * t.y + d.y, v.z + q.w * t.z + d.z};
}

// Half the angle enters because Rotate applies the quaternion on both sides. The axis number
// counts on from q.x, so x, y and z must follow one another in memory.
F32X4 AxisQuaternion(int axis, float angle)
{
    F32X4 q{0, 0, 0, std::cos(0.5f * angle)};
    (&q.x)[axis] = std::sin(0.5f * angle);
    return q;
}

void ExpectNear(const F32X3& actual, const F32X3& expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Quaternions q and -q are the same rotation.
void ExpectSameRotation(const F32X4& actual, const F32X4& expected, float tolerance)
{
    // A negative four-part dot product means that the opposite form came back, so actual is
    // flipped before the comparison by component.
    const float sign = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w < 0
                           ? -1.0f
                           : 1.0f;
    EXPECT_NEAR(sign * actual.x, expected.x, tolerance);
    EXPECT_NEAR(sign * actual.y, expected.y, tolerance);
    EXPECT_NEAR(sign * actual.z, expected.z, tolerance);
    EXPECT_NEAR(sign * actual.w, expected.w, tolerance);
}

TEST(MathUtilTest, DegreesToRadiansUsesTheSinglePrecisionFactor)
{
    EXPECT_EQ(DegreesToRadians(1.0f), 0.017453294f);
    EXPECT_EQ(DegreesToRadians(0.0f), 0.0f);
    EXPECT_NEAR(DegreesToRadians(180.0f), kPi, 1e-6f);
    EXPECT_NEAR(DegreesToRadians(-90.0f), -0.5f * kPi, 1e-6f);
}

TEST(MathUtilTest, MultiplyMatrix4x4IsTheRowByColumnProduct)
{
    F32X4X4 a, b;
    for (int i = 0; i < 16; ++i)
    {
        // Halves times quarters of small numbers are exact in float, so the order of summation
        // cannot cause a difference; b is not symmetric, so a transposed operand would show.
        a.m[i] = 0.5f * static_cast<float>(i) - 3.0f;
        b.m[i] = static_cast<float>((i * 7) % 11) - 4.25f;
    }
    F32X4X4 out;
    MultiplyMatrix4x4(out, a, b);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[4 * r + k] * b.m[4 * k + c];
            EXPECT_FLOAT_EQ(out.m[4 * r + c], sum) << r << "," << c;
        }

    // The output may be either operand.
    F32X4X4 left = a;
    // Each operand in turn is also the output; the comparison below would fail if an input element
    // were overwritten before its last use.
    MultiplyMatrix4x4(left, left, b);
    F32X4X4 right = b;
    MultiplyMatrix4x4(right, a, right);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(left.m[i], out.m[i]);
        EXPECT_EQ(right.m[i], out.m[i]);
    }
}

TEST(MathUtilTest, MultiplyMatrix4x4AppliesTheLeftMatrixFirstToRowVectors)
{
    F32X4X4 translate = Identity();
    translate.m[12] = 1;
    translate.m[13] = 2;
    translate.m[14] = 3;
    F32X4X4 scale = Identity();
    scale.m[0] = scale.m[5] = scale.m[10] = 2;
    F32X4X4 out;
    // Row 3 of the product is (1, 2, 3, 1) times scale, thus (2, 4, 6, 1); with the operands
    // swapped the translation would stay (1, 2, 3).
    MultiplyMatrix4x4(out, translate, scale);
    // The origin is moved, then the move is scaled.
    EXPECT_EQ(out.m[12], 2.0f);
    EXPECT_EQ(out.m[13], 4.0f);
    EXPECT_EQ(out.m[14], 6.0f);
    EXPECT_EQ(out.m[15], 1.0f);
}

TEST(MathUtilTest, EulerToMatrixOfZeroIsTheIdentityRows)
{
    F32X4X4 out;
    // A filler unlike the expected results, so an element of the first three rows that is not
    // written shows up too.
    for (float& v : out.m)
        v = 9.0f;
    EulerToMatrix(out, 0, 0, 0);
    const F32X4X4 identity = Identity();
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(out.m[i], identity.m[i], 1e-6f) << i;
    for (int i = 12; i < 16; ++i)
        EXPECT_EQ(out.m[i], 9.0f) << "row 3 is not written";
}

TEST(MathUtilTest, EulerToMatrixTurnsRowVectorsAboutZThenYThenX)
{
    const float angles[][3] = {
        {0.3f, 0, 0},     {0, 0.7f, 0},     {0, 0, -1.1f},      {0.4f, -0.9f, 2.5f},
        {3.0f, 1.2f, -2.9f}, {-3.1f, 3.1f, 1.57f}, {100.0f, -250.5f, 7.0f}, // beyond one turn
    };
    for (const auto& angle : angles)
    {
        F32X4X4 zy, expected, actual;
        // For row vectors the left operand acts first, so this product turns about z, then y; the
        // next one adds x.
        MultiplyMatrix4x4(zy, RowRotation(2, angle[2]), RowRotation(1, angle[1]));
        MultiplyMatrix4x4(expected, zy, RowRotation(0, angle[0]));
        EulerToMatrix(actual, angle[0], angle[1], angle[2]);
        for (int r = 0; r < 3; ++r)
        {
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(actual.m[4 * r + c], expected.m[4 * r + c], 0.004f)
                    << "angles " << angle[0] << " " << angle[1] << " " << angle[2] << " at " << r << "," << c;
            EXPECT_EQ(actual.m[4 * r + 3], 0.0f);
        }
    }
}

TEST(MathUtilTest, RemoveMatrixScaleNormalisesTheAxisRowsOnly)
{
    // The row lengths are 5, 2 and sqrt(3): (3, 0, 4) becomes (0.6, 0, 0.8), and (0, -2, 0)
    // becomes (0, -1, 0), keeping its direction. The fourth column and row 3 pass through.
    F32X4X4 in = {{3, 0, 4, 7,     //
                   0, -2, 0, 8,    //
                   1, 1, 1, 9,     //
                   10, 11, 12, 13}};
    F32X4X4 out;
    RemoveMatrixScale(out, in);
    const float third = 1.0f / std::sqrt(3.0f);
    const float expected[16] = {0.6f, 0, 0.8f, 7, 0, -1, 0, 8, third, third, third, 9, 10, 11, 12, 13};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(out.m[i], expected[i]) << i;

    RemoveMatrixScale(in, in);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(in.m[i], out.m[i]) << "in place " << i;
}

TEST(MathUtilTest, RemoveMatrixScaleKeepsACollapsedAxis)
{
    F32X4X4 in = Identity();
    // Row 1 now has length zero, so normalising it would divide by zero; it must come back as
    // zeros.
    in.m[4] = in.m[5] = in.m[6] = 0.0f;
    F32X4X4 out;
    RemoveMatrixScale(out, in);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out.m[i], in.m[i]) << i;
}

TEST(MathUtilTest, QuaternionFromEulerOfKnownAngles)
{
    F32X4 q;
    QuaternionFromEuler(q, 0, 0, 0);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);

    // Only the order x, then z, then y gives this quaternion for three quarter turns.
    QuaternionFromEuler(q, 0.5f * kPi, 0.5f * kPi, 0.5f * kPi);
    // Each half angle is 45 degrees: z after x gives (0.5, 0.5, 0.5, 0.5), and y after that
    // cancels z and w, leaving (0.707, 0.707, 0, 0).
    EXPECT_NEAR(q.x, 0.70710678f, 1e-6f);
    EXPECT_NEAR(q.y, 0.70710678f, 1e-6f);
    EXPECT_NEAR(q.z, 0.0f, 1e-6f);
    EXPECT_NEAR(q.w, 0.0f, 1e-6f);
}

TEST(MathUtilTest, QuaternionFromEulerTurnsAboutXThenZThenY)
{
    const float angles[][3] = {{0.3f, 0, 0}, {0, -1.2f, 0}, {0, 0, 2.0f}, {0.4f, 1.1f, -0.8f}, {-2.5f, 0.2f, 3.0f}};
    const F32X3 v{0.3f, -1.2f, 2.0f};
    for (const auto& angle : angles)
    {
        F32X4 q;
        QuaternionFromEuler(q, angle[0], angle[1], angle[2]);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-6f);
        // The innermost Rotate acts first, so the reference turns about x, then z, then y.
        const F32X3 expected =
            Rotate(AxisQuaternion(1, angle[1]), Rotate(AxisQuaternion(2, angle[2]), Rotate(AxisQuaternion(0, angle[0]), v)));
        ExpectNear(Rotate(q, v), expected, 1e-5f, "rotated vector");
    }
}

TEST(MathUtilTest, QuaternionFromMatrixRecoversTheRotationOnEveryBranch)
{
    struct Case
    {
        const char* name;
        F32X4 q; // unit rotation; the matrix is built from it
    };
    const float h = 0.70710678f;
    const Case cases[] = {
        {"identity (w largest)", {0, 0, 0, 1}},
        {"half turn about x (x largest)", {1, 0, 0, 0}},
        {"half turn about y (y largest)", {0, 1, 0, 0}},
        {"half turn about z (z largest)", {0, 0, 1, 0}},
        {"quarter turn about z", {0, 0, h, h}},
        {"mixed", {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}},
        {"mixed, negative z row", {0.7f, -0.1f, 0.1f, 0.7f}},
    };
    for (const Case& c : cases)
    {
        // Some literals are rounded, so they are brought to unit length, which Rotate requires.
        const float length = std::sqrt(c.q.x * c.q.x + c.q.y * c.q.y + c.q.z * c.q.z + c.q.w * c.q.w);
        const F32X4 q{c.q.x / length, c.q.y / length, c.q.z / length, c.q.w / length};
        F32X4X4 m = Identity();
        const F32X3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (int r = 0; r < 3; ++r)
        {
            const F32X3 row = Rotate(q, axes[r]);
            m.m[4 * r] = row.x;
            m.m[4 * r + 1] = row.y;
            m.m[4 * r + 2] = row.z;
        }
        m.m[12] = 50.0f; // translation is not read
        SCOPED_TRACE(c.name);
        F32X4 out;
        QuaternionFromMatrix(out, m);
        ExpectSameRotation(out, q, 1e-5f);
        F32X4 alias;
        MatrixToQuaternion(alias, m);
        EXPECT_EQ(alias.x, out.x);
        EXPECT_EQ(alias.w, out.w);
    }
}

// Cells are stored row by row with their centres at half units: the first cell is centred at (0.5,
// 0.5). Positions count in cells, not from 0 to 1.
class SampleFloatGridBilinearTest : public testing::Test
{
protected:
    // Three columns, two rows.
    static constexpr float grid[6] = {1, 2, 4, //
                                      10, 20, 40};
};

TEST_F(SampleFloatGridBilinearTest, SamplesBetweenCellCentres)
{
    struct Case
    {
        float x, y, value;
    };
    // At (2.0, 0.75) x lies midway between columns 1 and 2, giving 3 in row 0 and 30 in row 1; y
    // is a quarter of the way between them: 3 + 0.25 * 27 = 9.75. Beyond the outer centres the
    // edge value holds.
    const Case cases[] = {
        {0.5f, 0.5f, 1},      {0.0f, 0.0f, 1},   {1.5f, 0.5f, 2},       {2.5f, 1.5f, 40},
        {1.0f, 0.5f, 1.5f},   {0.5f, 1.0f, 5.5f}, {1.0f, 1.0f, 8.25f},  {2.0f, 0.75f, 3.0f + 0.25f * 27.0f},
        {3.0f, 1.5f, 40},     {3.0f, 2.0f, 40},  {-0.4f, 2.0f, 10},    // at and just past the edges
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(SampleFloatGridBilinear(grid, 3, 2, c.x, c.y), c.value) << c.x << ", " << c.y;
}

TEST_F(SampleFloatGridBilinearTest, FirstCellIsExactAtItsCentre)
{
    // A blend that started from the huge neighbour, 1e30 + (0.1 - 1e30), would round the 0.1 away.
    const float awkward[4] = {0.1f, 1e30f, 3.3f, -7.0f};
    EXPECT_EQ(SampleFloatGridBilinear(awkward, 2, 2, 0.5f, 0.5f), 0.1f);
    EXPECT_EQ(SampleFloatGridBilinear(awkward, 2, 2, 0.0f, 0.0f), 0.1f);
}

TEST_F(SampleFloatGridBilinearTest, GradientIsTheSampledCellsDifferences)
{
    F32X2 gradient{};
    // The differences are not blended across the other axis: x blended over both rows would be 0.6
    // * 2 + 0.4 * 20 = 9.2, not 2.
    SampleFloatGridBilinear(grid, 3, 2, 1.7f, 0.9f, &gradient);
    EXPECT_EQ(gradient.x, 2.0f); // cell (2, 0) - cell (1, 0)
    EXPECT_EQ(gradient.y, 18.0f); // cell (1, 1) - cell (1, 0)
}

TEST_F(SampleFloatGridBilinearTest, FarOutsidePositionsTakeTheEdgeCells)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float x, y, value;
    };
    // Infinities clamp like large numbers, so (-inf, inf) is column 0 of the last row, 10, and NaN
    // takes the first cell. Converting such values to an integer before clamping would be
    // undefined in C++.
    const Case cases[] = {
        {-5.0f, -5.0f, 1}, {100.0f, 100.0f, 40}, {1e30f, -1e30f, 4}, {-inf, inf, 10}, {nan, nan, 1}, {4.0f, -3.0f, 4},
    };
    for (const Case& c : cases)
    {
        F32X2 gradient{};
        EXPECT_EQ(SampleFloatGridBilinear(grid, 3, 2, c.x, c.y, &gradient), c.value) << c.x << ", " << c.y;
        EXPECT_EQ(gradient.x, 0.0f);
        EXPECT_EQ(gradient.y, 0.0f);
    }
}

TEST_F(SampleFloatGridBilinearTest, SingleCellAndEmptyGrids)
{
    const float one = 3.5f;
    EXPECT_EQ(SampleFloatGridBilinear(&one, 1, 1, 0.9f, 0.2f), 3.5f);
    // Starting from ones shows that an empty grid writes zeros to the gradient and does not merely
    // return.
    F32X2 gradient{1, 1};
    EXPECT_EQ(SampleFloatGridBilinear(grid, 0, 2, 0.5f, 0.5f, &gradient), 0.0f);
    EXPECT_EQ(gradient.x, 0.0f);
    EXPECT_EQ(gradient.y, 0.0f);
    EXPECT_EQ(SampleFloatGridBilinear(nullptr, 3, 2, 0.5f, 0.5f), 0.0f);
}

TEST(MathUtilTest, IntersectLinePlane)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        F32X3 p, d, q, n;
        bool hits;
        F32X3 point;
    };
    // The slanted line reaches the plane x = -3 at -3 times its direction, so a line extends both
    // ways, and the normal of length 2 shows that no unit normal is required. A line inside the
    // plane counts as a miss.
    const Case cases[] = {
        {"down onto the ground", {1, 5, 2}, {0, -1, 0}, {0, 0, 0}, {0, 1, 0}, true, {1, 0, 2}},
        {"slanted, behind the start", {0, 0, 0}, {1, 1, 0}, {-3, 0, 0}, {2, 0, 0}, true, {-3, -3, 0}},
        {"start on the plane", {4, 2, 2}, {0, 0, 1}, {0, 0, 2}, {0, 0, -1}, true, {4, 2, 2}},
        {"parallel", {0, 1, 0}, {1, 0, 1}, {0, 0, 0}, {0, 1, 0}, false, {}},
        {"parallel inside the plane", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, false, {}},
        {"not a number", {0, 1, 0}, {nan, 0, 0}, {0, 0, 0}, {1, 1, 0}, false, {}},
    };
    for (const Case& c : cases)
    {
        // A miss must leave these values in the output.
        F32X3 out{7, 8, 9};
        EXPECT_EQ(IntersectLinePlane(out, c.p, c.d, c.q, c.n), c.hits) << c.name;
        ExpectNear(out, c.hits ? c.point : F32X3{7, 8, 9}, 1e-6f, c.name);
    }
}

TEST(MathUtilTest, HsvToRgb)
{
    struct Case
    {
        F32X3 hsv, rgb;
    };
    // Hue counts in turns and wraps: 1.5 acts as 0.5, cyan, and -0.25 as 0.75, where 0.75 * 6 =
    // 4.5 lies halfway from blue to magenta, (0.5, 0, 1). Saturation 0 gives grey.
    const Case cases[] = {
        {{0, 1, 1}, {1, 0, 0}},           {{1.0f / 3, 1, 1}, {0, 1, 0}},      {{2.0f / 3, 1, 1}, {0, 0, 1}},
        {{1.0f / 6, 1, 1}, {1, 1, 0}},    {{0.5f, 1, 0.5f}, {0, 0.5f, 0.5f}}, {{0.3f, 0, 0.8f}, {0.8f, 0.8f, 0.8f}},
        {{0, 0.5f, 1}, {1, 0.5f, 0.5f}},  {{1.5f, 1, 1}, {0, 1, 1}},          {{-0.25f, 1, 1}, {0.5f, 0, 1}},
    };
    for (const Case& c : cases)
    {
        F32X3 rgb;
        HsvToRgb(rgb, c.hsv);
        ExpectNear(rgb, c.rgb, 1e-6f, "hsv");
    }
}

// The append functions add to one shared set of buffers; points left by another test would shift
// the indices checked here.
class DebugLineShapesTest : public testing::Test
{
protected:
    void SetUp() override { GetDebugLineBuffers().Clear(); }
    void TearDown() override { GetDebugLineBuffers().Clear(); }

    static void ExpectPoint(size_t index, float x, float y)
    {
        const CDebugLines& lines = GetDebugLineBuffers();
        // Ends this helper before a read past the end when the point is missing; the calling test
        // goes on.
        ASSERT_LT(index, lines.positions.size());
        EXPECT_FLOAT_EQ(lines.positions[index].x, x) << "point " << index;
        EXPECT_FLOAT_EQ(lines.positions[index].y, y) << "point " << index;
        EXPECT_EQ(lines.positions[index].z, 0.0f) << "point " << index;
    }
};

TEST_F(DebugLineShapesTest, OutlineAppendsFourCornersAndFourEdges)
{
    const F32X4 colour{0.1f, 0.2f, 0.3f, 1.0f};
    // Size (4, 2) about (10, 20) gives x from 8 to 12 and y from 19 to 21; with y up, the corners
    // run clockwise from the top left.
    AppendRectOutline({4, 2}, colour, {10, 20});
    const CDebugLines& lines = GetDebugLineBuffers();
    ASSERT_EQ(lines.positions.size(), 4u);
    ExpectPoint(0, 8, 21);
    ExpectPoint(1, 12, 21);
    ExpectPoint(2, 12, 19);
    ExpectPoint(3, 8, 19);
    ASSERT_EQ(lines.colours.size(), 4u);
    EXPECT_EQ(lines.colours[3].z, 0.3f);
    EXPECT_EQ(lines.indices, (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0}));

    // A second rectangle indexes its own points.
    AppendRectOutline({1, 1}, colour, {0, 0});
    // Each outline takes eight indices: index 8 begins the second one at point 4, and index 15
    // closes it there.
    ASSERT_EQ(lines.indices.size(), 16u);
    EXPECT_EQ(lines.indices[8], 4u);
    EXPECT_EQ(lines.indices[15], 4u);
}

TEST_F(DebugLineShapesTest, CornersAppendTwoArmsPerCornerClockwiseFromTopLeft)
{
    AppendRectOutline({1, 1}, {1, 1, 1, 1}, {0, 0}); // points 0 to 3 already there
    AppendRectCorners({20, 10}, {1, 0, 0, 0.25f}, {0, 0});
    const CDebugLines& lines = GetDebugLineBuffers();
    ASSERT_EQ(lines.positions.size(), 16u);
    ASSERT_EQ(lines.colours.size(), 16u);
    EXPECT_EQ(lines.colours[15].w, 0.25f);
    // Arms of 0.1 x min(20, 10) = 1.
    const float expected[12][2] = {{-10, 4}, {-10, 5}, {-9, 5}, {9, 5},   {10, 5},   {10, 4},
                                   {10, -4}, {10, -5}, {9, -5}, {-9, -5}, {-10, -5}, {-10, -4}};
    for (size_t i = 0; i < 12; ++i)
        ExpectPoint(4 + i, expected[i][0], expected[i][1]);
    ASSERT_EQ(lines.indices.size(), 8u + 16u);
    const std::vector<uint32_t> corners(lines.indices.begin() + 8, lines.indices.end());
    // Each corner has three points, the middle one shared by both arms: 4-5 and 5-6 meet at (-10,
    // 5). No segment joins 6 to 7, which leaves the side open between the arms.
    EXPECT_EQ(corners, (std::vector<uint32_t>{4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15}));
}
}
