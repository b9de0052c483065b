// The frustum, box and sphere helpers and the per-instance packing: pure functions, no device.
#include "engine/render/scene/SceneMath.h"
#include "engine/render/scene/TxRender.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Pins the scene maths down by numbers: frustum and box tests, bounding spheres, half-float and
// instance packing, chunk sizes and black-body colours. The helpers take plain values and write
// through references or pointers, so each test builds its input locally and does not depend on
// another. Matrices are sixteen floats with the translation starting at element 12. Faster paths
// are held against plain ones: the array conversion against the single one, and parallel packing
// against one thread.
F32X4X4 Identity()
{
    F32X4X4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

// The target attribute allows the F16C instruction in this one function, whatever the rest is
// built for. Callers must check that the processor has it first. The 0 selects rounding to
// nearest, ties to even.
__attribute__((target("f16c"))) uint16_t HardwareHalf(float x)
{
    return _cvtss_sh(x, 0);
}

/// A perspective camera at the origin looking down -z (view = identity).
void PerspectivePlanes(F32X4 (&planes)[6])
{
    F32X4X4 projection;
    // 1.5707964 is 90 degrees, so with aspect 1 the side planes are |x| = -z and |y| = -z. Near is
    // 1 and far is 100.
    MakePerspectiveProjection(projection, 1.5707964f, 1.0f, 1.0f, 100.0f);
    F32X4X4 inverse;
    InvertMatrix4(inverse, projection);
    // The view is the identity, so the projection and its inverse serve as the view-projection
    // pair.
    BuildFrustumPlanes(planes, inverse, projection);
}
} // namespace

TEST(SceneMathTest, FrustumTestIgnoresTheNearPlaneOnly)
{
    F32X4 planes[6];
    PerspectivePlanes(planes);
    struct Case
    {
        // Smallest and largest corner, not a corner and a size as the other box helpers take.
        F32X3 lo, hi;
        bool inside;
        const char* what;
    };
    // The two boxes at the near plane tell whether it is skipped: the one from -0.9 to -0.5 lies
    // wholly before near = 1 and still counts as inside. The box behind the eye fails because no
    // point with z > 0 satisfies |x| <= -z. The last box starts at x = 20 where the view reaches
    // only 10.
    const Case cases[] = {
        {{-0.1f, -0.1f, 4.0f}, {0.1f, 0.1f, 5.0f}, false, "behind the camera, cut off by the side planes"},
        {{-0.1f, -0.1f, -1.5f}, {0.1f, 0.1f, -0.5f}, true, "straddling the near plane"},
        {{-0.01f, -0.01f, -0.9f}, {0.01f, 0.01f, -0.5f}, true, "between the eye and the near plane"},
        {{-1, -1, -200}, {1, 1, -150}, false, "beyond the far plane"},
        {{20, -1, -10}, {21, 1, -9}, false, "right of the view"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBoxInFrustum(planes, c.lo, c.hi), c.inside) << c.what;
    EXPECT_NEAR(planes[0].z, -1.0f, 1e-5f) << "near faces into the view (-z)";
    EXPECT_NEAR(planes[2].x, -0.70710677f, 1e-5f) << "then far, right, left";
}

TEST(SceneMathTest, EdgeCasesOfTheHelpers)
{
    F32X3 zero{0, 0, 0};
    // A zero vector reports float epsilon as its length and stays zero; dividing by a true length
    // of 0 would fill it with NaN.
    EXPECT_FLOAT_EQ(NormalizeVector3(zero), 1.1920929e-7f);
    EXPECT_EQ(zero.x, 0.0f);

    F32X3 size{}, corner{};
    // The first box has size 0 and must be left out. Counting its corner at 5 would make the
    // united size 5 instead of 1.
    UniteBoxes(size, corner, F32X3{0, 0, 0}, F32X3{5, 5, 5}, F32X3{1, 1, 1}, F32X3{0, 0, 0});
    EXPECT_EQ(corner.x, 0.0f);
    EXPECT_EQ(size.x, 1.0f);
    // Boxes 0..1 and 2..3 on x unite to size 3. On y the second box runs from -1 to 0, which pulls
    // the corner down to -1.
    UniteBoxes(size, corner, F32X3{1, 1, 1}, F32X3{0, 0, 0}, F32X3{1, 1, 1}, F32X3{2, -1, 0});
    EXPECT_EQ(corner.y, -1.0f);
    EXPECT_EQ(size.x, 3.0f);

    // No points give an empty box. size.z was 1 from the union above, so the 0 shows that the
    // output is written.
    ComputePointBounds(corner, size, nullptr, 0);
    EXPECT_EQ(size.z, 0.0f);

    F32X3 same[8];
    for (F32X3& p : same)
        p = F32X3{1, 2, 3};
    F32X3 centre{};
    float radius = 0.0f;
    BoundingSphere8(centre, radius, same);
    EXPECT_EQ(centre.y, 2.0f);
    // Eight equal points would have radius 0; the result is kept at 1e-4.
    EXPECT_FLOAT_EQ(radius, 1e-4f);

    F32X3 cube[8];
    MakeBoxCorners(cube, F32X3{-1, -1, -1}, F32X3{2, 2, 2});
    BoundingSphere8(centre, radius, cube);
    for (const F32X3& p : cube)
    {
        const float d = std::sqrt((p.x - centre.x) * (p.x - centre.x) + (p.y - centre.y) * (p.y - centre.y) +
                                  (p.z - centre.z) * (p.z - centre.z));
        EXPECT_LE(d, radius * 1.0001f) << "every corner inside";
    }

    F32X3 corners[8];
    FrustumCorners(corners, Identity());
    EXPECT_EQ(corners[0].z, 1.0f) << "far face first";
    EXPECT_EQ(corners[6].x, -1.0f);
    EXPECT_EQ(corners[6].z, -1.0f);

    // The rigid inverse transposes: a scaled matrix is not inverted.
    F32X4X4 scaled = Identity();
    // The true inverse would have 0.5 and -1.5 here. Transposing keeps the 2, and the translation
    // becomes -(2 * 3) = -6, so this function must be given matrices without scale.
    scaled.m[0] = 2.0f;
    scaled.m[12] = 3.0f;
    F32X4X4 rigid = Identity();
    InvertRigidMatrix(rigid, scaled);
    EXPECT_EQ(rigid.m[0], 2.0f);
    EXPECT_EQ(rigid.m[12], -6.0f);
}

TEST(SceneMathTest, InstanceHalvesAreBitForBitTheFormula)
{
    // The reference of the formula, written out plainly.
    auto reference = [](float x) -> uint16_t {
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
        // Drops the sign and the low 12 bits. Scaling by 2 to the power -112 then moves the
        // exponent from a bias of 127 to one of 15, and values too small for a normal half fall
        // into the subnormals by themselves.
        uint32_t m = bits & 0x7FFFF000u;
        float f;
        std::memcpy(&f, &m, 4);
        f *= std::ldexp(1.0f, -112);
        uint32_t s;
        std::memcpy(&s, &f, 4);
        // Half of the 13 bits that are shifted out, so the shift rounds, with ties going away from
        // zero. For 1.0 the bits are 0x07800000 here and end as 0x3C00.
        s += 0x1000u;
        // The cap shifts down to 0x7C00, infinity: 70000 ends there, while 65504 is still the
        // largest finite half.
        if (s > 0x0F800000u)
            s = 0x0F800000u;
        return static_cast<uint16_t>(sign | (s >> 13));
    };
    for (float x : {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 0.33333334f, 65504.0f, 70000.0f, 1e-5f, 6e-8f, -2.75f, 1234.5678f})
        EXPECT_EQ(InstanceHalf(x), reference(x)) << x;
    // Tested apart from the list because the reference would turn NaN into infinity, 0x7C00.
    EXPECT_EQ(InstanceHalf(std::numeric_limits<float>::quiet_NaN()), 0x7E00u);
    EXPECT_EQ(InstanceHalf(-std::numeric_limits<float>::infinity()), 0xFC00u);
    EXPECT_EQ(InstanceHalf(1.0f), 0x3C00u);
    // The array form (eight at a time where it can) gives the same bits, remainder included.
    std::vector<float> many;
    // 1003 is 125 groups of eight and 3 over, so the remainder path runs. The special values below
    // fall in the first group.
    for (int i = 0; i < 1003; ++i)
        many.push_back(static_cast<float>(i) * 97.3f - 40000.0f);
    many[5] = std::numeric_limits<float>::quiet_NaN();
    many[6] = -std::numeric_limits<float>::infinity();
    many[7] = -0.0f;
    std::vector<uint16_t> halves(many.size());
    InstanceHalves(many.data(), halves.data(), many.size());
    for (size_t i = 0; i < many.size(); ++i)
        ASSERT_EQ(halves[i], InstanceHalf(many[i])) << i;
    // Rounded, not truncated: the hardware conversion with round-to-nearest agrees on plain values.
    if (__builtin_cpu_supports("f16c"))
    {
        for (float x : {0.1f, 2.5f, -7.125f, 100.3f})
            EXPECT_EQ(InstanceHalf(x), HardwareHalf(x)) << x;
    }
}

TEST(SceneMathTest, ChunksFitTheUniformBlockLimit)
{
    // llvmpipe's 64 KiB limit holds 4096 elements of 16 bytes, not 8192.
    EXPECT_EQ(InstanceChunkSize(65536, 16), 4096u);
    EXPECT_EQ(InstanceChunkSize(1 << 20, 16), 8192u);
    EXPECT_EQ(InstanceChunkSize(8, 16), 1u);
    // Counts round up to a bucket: 256 fits its bucket exactly, while 300 goes on to 1024.
    EXPECT_EQ(InstanceBucket(300, 8192), 1024u);
    EXPECT_EQ(InstanceBucket(256, 8192), 256u);
    EXPECT_EQ(InstanceBucket(9000, 8192), 8192u);
    EXPECT_EQ(InstanceBucket(9000, 4096), 4096u) << "capped at the chunk";
}

TEST(SceneMathTest, ParallelPackingEqualsOneThread)
{
    std::vector<SInstanceSource> sources(5000);
    std::vector<uint32_t> order(sources.size());
    for (uint32_t i = 0; i < sources.size(); ++i)
    {
        sources[i].positionScale = F32X4{float(i), float(i) * 0.5f, -float(i), 1.0f + float(i % 7)};
        sources[i].rotation = F32X4{0, 0, 0, 1};
        sources[i].type = float(i % 3);
        sources[i].screenId = i % 2 == 0 ? 255 : 4;
        // Reversed, so output 0 comes from source 4999. Packing that ignored the order would fail
        // the screen id checks below.
        order[i] = static_cast<uint32_t>(sources.size()) - 1 - i;
    }
    auto pack = [&](bool parallel) {
        // Fresh zeroed blocks for each run, each with room for 16 bytes an instance. Bytes that a
        // stride of 4 leaves unwritten are zero in both runs and compare equal.
        std::vector<std::vector<uint8_t>> blocks(kInstanceBufferCount, std::vector<uint8_t>(sources.size() * 16));
        SInstanceTargets targets;
        for (uint32_t b = 0; b < kInstanceBufferCount; ++b)
        {
            targets.blocks[b] = blocks[b].data();
            targets.stride[b] = b >= kInstanceRigidBone ? 4 : 16;
        }
        PackInstances(targets, sources, order.data(), static_cast<uint32_t>(order.size()), parallel);
        return blocks;
    };
    const auto serial = pack(false);
    EXPECT_EQ(pack(true), serial);
    uint32_t screen = 0;
    // Ids are sent plus one so that 0 is free to mean none: source 4999 is odd and has id 4,
    // source 4998 is even and has 255.
    std::memcpy(&screen, serial[kInstanceScreenId].data(), 4);
    EXPECT_EQ(screen, 5u) << "instance 4999 has id 4, sent as 5";
    std::memcpy(&screen, serial[kInstanceScreenId].data() + 4, 4);
    EXPECT_EQ(screen, 0u) << "255 means none, sent as 0";
}

TEST(SceneMathTest, BlackBodyColoursFollowTheFitOnEachSideOfItsJoins)
{
    struct Case
    {
        float kelvin;
        float r, g, b;
    };
    // Reference values from the fit evaluated in double precision.
    const Case cases[] = {
        {1000.0f, 1.0f, 0.26635455f, 0.0f},        // cold: no blue at all
        {1900.0f, 1.0f, 0.51672992f, 0.0f},        // the blue join is exclusive
        {2000.0f, 1.0f, 0.53673849f, 0.05452573f}, //
        {6600.0f, 1.0f, 1.0f, 1.0f},               // green clamped to 255 at the join
        {6700.0f, 0.99771388f, 0.97548149f, 1.0f}, // the hot branch
        {40000.0f, 0.5948015f, 0.72756574f, 1.0f}, //
        {0.0f, 1.0f, 0.0f, 0.0f},                  // log of 0 clamps to 0, not NaN
        {-500.0f, 1.0f, 0.0f, 0.0f},               // log of a negative is NaN: 0
    };
    for (const Case& c : cases)
    {
        F32X3 rgb{};
        ColorFromTemperature(rgb, c.kelvin);
        EXPECT_NEAR(rgb.x, c.r, 2e-6f) << c.kelvin;
        EXPECT_NEAR(rgb.y, c.g, 2e-6f) << c.kelvin;
        EXPECT_NEAR(rgb.z, c.b, 2e-6f) << c.kelvin;
    }
    F32X3 rgb{};
    // NaN must not reach the colour; green and blue are the channels held to 0 here.
    ColorFromTemperature(rgb, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(rgb.y, 0.0f);
    EXPECT_EQ(rgb.z, 0.0f);
}
