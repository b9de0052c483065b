// Shape:Heightmap over a real Texture2: validity, texel formats, samples and slope, the quad-split
// ray test against every grid triangle, the debug grid, and Heightmap:Tx on top of it.
#include "tests/engine/render/shape/ShapeFixture.h"

#include "engine/nodes/spatial/DockTx.h"
#include "engine/render/mesh/MeshShape.h"
#include "tests/support/GlHarness.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>

namespace
{
constexpr uint32_t kR8 = 1, kShapeHeightmapR16 = 2, kRGBA8 = 6, kR16F = 18, kR32F = 24;

class ShapeHeightmapTest : public CShapeTest
{
protected:
    // The device check comes first, since the macro returns from here: without a display no node
    // types are registered and the test body does not run.
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        CShapeTest::SetUp();
        RegisterShapeMeshNodeTypes();
    }

    // Size and format are set before the bytes they describe. An empty `bytes` leaves the Buffer
    // property untouched, and `format` is the index of the pixel format, one of the constants
    // above.
    CTexture2* MakeTexture(uint32_t w, uint32_t h, uint32_t format, const std::vector<uint8_t>& bytes,
                           const char16_t* name = u"Heights")
    {
        CTexture2* texture = Make<CTexture2>(u"Texture2", name);
        texture->SizeProperty().Set(U32X2{w, h});
        texture->PixelFormatProperty().SetIndex(format);
        if (!bytes.empty())
            texture->BufferProperty().Set(bytes);
        return texture;
    }

    // Copies the values in the machine's own byte order, two bytes each: {0, 65535} becomes 00 00
    // FF FF. The half-float case uses it too, with the bit patterns as values.
    static std::vector<uint8_t> R16(std::initializer_list<uint16_t> values)
    {
        std::vector<uint8_t> bytes(values.size() * 2);
        std::memcpy(bytes.data(), std::data(values), bytes.size());
        return bytes;
    }
    static std::vector<uint8_t> R32F(const std::vector<float>& values)
    {
        std::vector<uint8_t> bytes(values.size() * 4);
        std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }

    // Size.x runs along z, over the texture's columns, and Size.y along x, over its rows. The
    // texture must outlive the use of the shape, which gets only its handle.
    CShapeHeightmap* MakeHeightmap(CTexture2* texture, F32X2 size, float height, F32X3 offset = {})
    {
        CShapeHeightmap* heightmap = Make<CShapeHeightmap>(u"Shape:Heightmap", u"Ground");
        heightmap->OffsetProperty().Set(offset);
        heightmap->HeightProperty().Set(height);
        heightmap->SizeProperty().Set(size);
        heightmap->TextureProperty().SetNode(texture->GetHandle());
        return heightmap;
    }
};

TEST_F(ShapeHeightmapTest, TwoByTwoR16SamplesAndSlope)
{
    // Each row is 0 then 65535, so the ground rises along z alone, from 0 to 1 before Height and
    // Offset are applied.
    CTexture2* texture = MakeTexture(2, 2, kShapeHeightmapR16, R16({0, 65535, 0, 65535}));
    CShapeHeightmap* heightmap = MakeHeightmap(texture, {2, 2}, 10, {0, 5, 0});
    ASSERT_TRUE(heightmap->GetReady());
    EXPECT_EQ(heightmap->GridWidth(), 2u);
    EXPECT_EQ(heightmap->GridHeight(), 2u);
    // Texel centres lie at 0.5 and 1.5, so position 1 is halfway between the columns: 0.5 * 10 + 5
    // = 10.
    EXPECT_FLOAT_EQ(heightmap->SampleHeight(1, 1), 10.0f);
    F32X2 slope{};
    // On the centre of the first texel the sample is 0, leaving the offset 5. The slope is the
    // rise to the next column, 10 over one unit, along z, and 0 along x.
    EXPECT_FLOAT_EQ(heightmap->SampleHeight(0.5f, 0.5f, &slope), 5.0f);
    EXPECT_FLOAT_EQ(slope.x, 10.0f);
    EXPECT_FLOAT_EQ(slope.y, 0.0f);
    EXPECT_FLOAT_EQ(heightmap->SampleHeightTexel(0.5f, 0.5f), 5.0f);
    // Half a texel before the first centre the sample is clamped to the edge. Wrapping round would
    // blend in the column of ones and give more than 5.
    EXPECT_FLOAT_EQ(heightmap->SampleHeightTexel(0, 0), 5.0f);
    EXPECT_FLOAT_EQ(heightmap->SampleHeightTexel(1.5f, 0.5f), 15.0f);
    F32X3 corner{}, size{};
    heightmap->GetBounds(corner, size);
    ExpectNear3(corner, {0, 5, 0});
    // The box is given as corner and extent, so y holds the Height of 10 above a corner at 5, not
    // the top at 15.
    ExpectNear3(size, {2, 10, 2});

    // A new height re-evaluates and the grid is rebuilt from the texture (its CPU copy was let go).
    heightmap->HeightProperty().Set(20);
    // The same halfway sample with the new height: 0.5 * 20 + 5 = 15.
    EXPECT_FLOAT_EQ(heightmap->SampleHeight(1, 1), 15.0f);
}

TEST_F(ShapeHeightmapTest, EachHeightFormatConvertsByItsOwnTexels)
{
    struct Case
    {
        uint32_t format;
        std::vector<uint8_t> bytes;
    };
    // 0 and 1 in each format; the halves are 0x0000 and 0x3C00.
    const Case cases[] = {{kR8, {0, 255, 0, 255}},
                          {kShapeHeightmapR16, R16({0, 65535, 0, 65535})},
                          {kR16F, R16({0, 0x3C00, 0, 0x3C00})},
                          {kR32F, R32F({0, 1, 0, 1})}};
    // The same two columns are written in four formats, so every turn must end with the same grid
    // and the same halfway sample, 0.5 * 10 = 5.
    for (const Case& c : cases)
    {
        CTexture2* texture = MakeTexture(2, 2, c.format, c.bytes);
        CShapeHeightmap* heightmap = MakeHeightmap(texture, {2, 2}, 10);
        ASSERT_TRUE(heightmap->GetReady()) << c.format;
        const float* grid = heightmap->GetHeights();
        ASSERT_NE(grid, nullptr) << c.format;
        // The grid holds plain fractions from 0 to 1. Height and Offset are applied when sampling,
        // not stored in it.
        EXPECT_FLOAT_EQ(grid[0], 0.0f) << c.format;
        EXPECT_FLOAT_EQ(grid[1], 1.0f) << c.format;
        EXPECT_FLOAT_EQ(heightmap->SampleHeight(1, 1), 5.0f) << c.format;
        // Both nodes go before the next turn, which makes a new pair under the same names.
        heightmap->Destroy();
        texture->Destroy();
    }
    // 0xC000 has the sign bit set and exponent bits 16, less the bias of 15: -2. 0x0001 is the
    // smallest subnormal half, 1/1024 * 2^-14 = 2^-24, which a conversion that handles only normal
    // numbers gets wrong.
    EXPECT_FLOAT_EQ(HalfBitsToFloat(0xC000), -2.0f);
    EXPECT_FLOAT_EQ(HalfBitsToFloat(0x0001), std::ldexp(1.0f, -24));
}

TEST_F(ShapeHeightmapTest, InvalidOrUnreadableHeightmapsAnswerTheOffset)
{
    CTexture2* texture = MakeTexture(2, 2, kShapeHeightmapR16, R16({100, 200, 300, 400}));
    CShapeHeightmap* heightmap = MakeHeightmap(texture, {0, 0}, 1, {0, 7, 0});
    EXPECT_FALSE(heightmap->GetReady()) << "Size left at (0, 0)";
    EXPECT_EQ(heightmap->GridWidth(), 0u);
    EXPECT_EQ(heightmap->GridHeight(), 0u);
    // Without a grid both samplers still answer, with Offset.y alone, so a caller gets a finite
    // height and must ask GetReady to tell it from real ground.
    EXPECT_FLOAT_EQ(heightmap->SampleHeight(0.5f, 0.5f), 7.0f);
    EXPECT_FLOAT_EQ(heightmap->SampleHeightTexel(0.5f, 0.5f), 7.0f);
    float t = 0.0f;
    F32X3 p{}, n{};
    EXPECT_FALSE(heightmap->IntersectRay(t, p, n, {0.5f, 10, 0.5f}, {0, -1, 0}));

    // Sixteen bytes are exactly 2 x 2 texels of four, so the format alone, not a short buffer,
    // makes the shape unready.
    CTexture2* colour = MakeTexture(2, 2, kRGBA8, std::vector<uint8_t>(16, 255), u"Colour");
    heightmap->SizeProperty().Set(F32X2{2, 2});
    heightmap->TextureProperty().SetNode(colour->GetHandle());
    EXPECT_FALSE(heightmap->GetReady()) << "RGBA8 is never a height format";

    // A buffer shorter than its texels: not ready, nothing read past its end, one log line.
    heightmap->TextureProperty().SetNode(texture->GetHandle());
    // The shape recovers once its link names a height texture again. This also makes sure that the
    // failure below comes from the short buffer.
    ASSERT_TRUE(heightmap->GetReady());
    // A CPU copy that stays as it is (not pulled from the device again), three bytes long.
    texture->BufferProperty().GetStored().assign(3, 0);
    texture->BufferProperty().ClearFlags(PropertyFlagDirty);
    // The new height makes the shape evaluate again and so look at the buffer, where it finds 3
    // bytes instead of 2 * 2 * 2 = 8.
    heightmap->HeightProperty().Set(2);
    EXPECT_EQ(heightmap->GetHeights(), nullptr);
    EXPECT_FALSE(heightmap->GetReady());
    EXPECT_FLOAT_EQ(heightmap->SampleHeight(1, 1), 7.0f);
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(u"fewer than its 2 x 2 texels"));
}

// Compares IntersectRay with a brute-force loop over every triangle. The loop shares only the
// sampler and the grid with the code under test, so a patch skipped by the faster search shows up
// as a miss or a larger distance.
TEST_F(ShapeHeightmapTest, RayTestFindsTheNearestGridTriangle)
{
    constexpr uint32_t w = 37, h = 23;
    // The fixed seed makes each run use the same terrain and rays, so a failing index can be run
    // again.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> values(w * h);
    for (float& v : values)
        v = unit(random);
    CTexture2* texture = MakeTexture(w, h, kR32F, R32F(values));
    const F32X3 offset{-3, 2, 4};
    // The odd, unequal texture sides catch a swap of rows and columns. The Size is half of them,
    // 37 / 18.5 = 23 / 11.5 = 2 texels a unit, so a mix-up of units and texels shows too.
    CShapeHeightmap* heightmap = MakeHeightmap(texture, {18.5f, 11.5f}, 4, offset);
    ASSERT_TRUE(heightmap->GetReady());

    // Every grid triangle in the ray test's own corner sampling, by a plain loop.
    const float* grid = heightmap->GetHeights();
    const F32X2 scale = heightmap->GetTexelScale();
    // Samples are the core's cell-centred bilinear sample, bit for bit, inside and at the edges.
    for (int i = 0; i < 2000; ++i)
    {
        // z runs from -0.25 to 18.75 and x from -0.25 to 11.75, a little past both ends of the
        // 18.5 by 11.5 Size.
        const float z = unit(random) * 19.0f - 0.25f, x = unit(random) * 12.0f - 0.25f;
        const float expected =
            SampleFloatGridBilinear(grid, w, h, z * scale.x + offset.z, x * scale.y + offset.x, nullptr) * 4 + offset.y;
        // The comparison is exact, so the expression above must keep its order of operations: a
        // regrouped sum or product could differ in the last bit.
        ASSERT_EQ(heightmap->SampleHeight(z, x), expected) << z << ", " << x;
    }
    // Vertices sit on texel corners, not on centres. A corner inside the grid is therefore the
    // mean of the four texels around it. Rows advance x and columns advance z.
    auto vertex = [&](uint32_t r, uint32_t c) {
        return F32X3{r / scale.y + offset.x,
                     SampleFloatGridBilinear(grid, w, h, float(c), float(r), nullptr) * 4 + offset.y,
                     c / scale.x + offset.z};
    };
    // Leaves `best` at FLT_MAX when no triangle is met, which the caller uses as the sign of a
    // miss.
    auto brute = [&](const F32X3& o, const F32X3& d, float& best) {
        best = FLT_MAX;
        auto tri = [&](F32X3 a, F32X3 b, F32X3 c) {
            const F32X3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            const F32X3 pv{d.y * e2.z - d.z * e2.y, d.z * e2.x - d.x * e2.z, d.x * e2.y - d.y * e2.x};
            const float det = e1.x * pv.x + e1.y * pv.y + e1.z * pv.z;
            // A determinant near 0 means that the ray runs along the triangle's plane, where the
            // divisions below would blow up. The sign is not looked at, so both faces count.
            if (std::fabs(det) < 1e-12f)
                return;
            const F32X3 tv{o.x - a.x, o.y - a.y, o.z - a.z};
            const float u = (tv.x * pv.x + tv.y * pv.y + tv.z * pv.z) / det;
            const F32X3 qv{tv.y * e1.z - tv.z * e1.y, tv.z * e1.x - tv.x * e1.z, tv.x * e1.y - tv.y * e1.x};
            const float v = (d.x * qv.x + d.y * qv.y + d.z * qv.z) / det;
            const float t = (e2.x * qv.x + e2.y * qv.y + e2.z * qv.z) / det;
            // u and v are the weights of b and c: the point is inside while neither is negative
            // and their sum is at most 1. Hits behind the origin, with t below 0, are dropped.
            if (u >= 0 && v >= 0 && u + v <= 1 && t >= 0 && t < best)
                best = t;
        };
        // The loops go through the last row and column, so vertices are also taken at r = 23 and c
        // = 37, where the sampler clamps. That makes 37 x 23 quads, 1702 triangles a ray.
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c)
            {
                // Both triangles share the diagonal from (r, c + 1) to (r + 1, c). Splitting along
                // the other one would give a different surface wherever the four corners are not
                // in one plane.
                tri(vertex(r, c), vertex(r, c + 1), vertex(r + 1, c));
                tri(vertex(r, c + 1), vertex(r + 1, c + 1), vertex(r + 1, c));
            }
    };
    int hits = 0;
    for (int i = 0; i < 200; ++i)
    {
        // Starts at 9, above the highest possible ground of 1 * 4 + 2 = 6, at a random place over
        // the grid.
        const F32X3 o{offset.x + unit(random) * 11.5f, 9.0f, offset.z + unit(random) * 18.5f};
        F32X3 d{unit(random) - 0.5f, -1.0f, unit(random) - 0.5f};
        const float l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // With a direction of length 1, t is a distance in units, and the tolerance of 1e-3 below
        // means the same for every ray.
        d = {d.x / l, d.y / l, d.z / l};
        float t = 0.0f, expected = 0.0f;
        F32X3 p{}, n{};
        const bool hit = heightmap->IntersectRay(t, p, n, o, d);
        brute(o, d, expected);
        if (expected == FLT_MAX)
            continue; // leaves the grid before meeting it
        ++hits;
        ASSERT_TRUE(hit) << i;
        EXPECT_NEAR(t, expected, 1e-3f) << i;
        EXPECT_GT(n.y, 0.0f) << i;
    }
    // Guards against a test that passes because nearly all its rays were skipped above.
    EXPECT_GT(hits, 100);
}

TEST_F(ShapeHeightmapTest, FlatGroundIsHitStraightDownWithAnUpNormal)
{
    CTexture2* texture = MakeTexture(4, 4, kShapeHeightmapR16,
                                     R16({32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768,
                                          32768, 32768, 32768, 32768, 32768}));
    CShapeHeightmap* heightmap = MakeHeightmap(texture, {4, 4}, 2, {0, 1, 0});
    // Debug must be on before the ray test, as that is when the tested patches are collected.
    heightmap->DebugProperty().GetStored() = 1;
    float t = 0.0f;
    F32X3 p{}, n{};
    ASSERT_TRUE(heightmap->IntersectRay(t, p, n, {1.3f, 10, 2.6f}, {0, -1, 0}));
    // The mid-grey texel is 32768 / 65535, a little over a half, so the ground lies just above 2.
    EXPECT_NEAR(p.y, 1.0f + 32768.0f / 65535.0f * 2.0f, 1e-5f);
    ExpectNear3(n, {0, 1, 0}, 1e-6f);
    EXPECT_FALSE(heightmap->GetDebugIndices().empty()) << "the tested patches are kept for the debug view";
}

TEST_F(ShapeHeightmapTest, DebugGridHasAVertexEveryTenthTexel)
{
    CTexture2* wide = MakeTexture(25, 12, kR8, std::vector<uint8_t>(25 * 12, 0));
    CShapeHeightmap* heightmap = MakeHeightmap(wide, {25, 12}, 1);
    std::vector<uint32_t> indices;
    std::vector<F32X3> positions;
    heightmap->BuildDebugGrid(indices, positions);
    // Ten texels a step: 25 columns give two steps and three vertices, 12 rows give one step and
    // two vertices.
    EXPECT_EQ(positions.size(), 3u * 2u);
    // Vertices are numbered row by row, three to a row, so the first quad is 0, 1, 3, 4, split
    // from 1 to 3 like the quads of the ray test.
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 3, 1, 4, 3, 1, 2, 4, 2, 5, 4}));
    // The last vertex lies on the far corner of the Size, x = 12 and z = 25, not at texel 10 or
    // 20.
    ExpectNear3(positions[5], {12, 0, 25});

    // With Debug on, a ray test's patches follow the coarse grid in one draw only.
    CTx* tx = Make<CTx>(u"Tx", u"Place");
    heightmap->DebugProperty().GetStored() = 1;
    float t = 0.0f;
    F32X3 p{}, n{};
    // Only the patches it leaves behind matter here, so its result is not looked at.
    heightmap->IntersectRay(t, p, n, {3, 5, 3}, {0, -1, 0});
    RecordedDraws().clear();
    heightmap->DrawDebug(*tx);
    EXPECT_EQ(RecordedDraws().size(), 2u);
    RecordedDraws().clear();
    heightmap->DrawDebug(*tx);
    // The first drawing used the patches up, so only the coarse grid is left.
    EXPECT_EQ(RecordedDraws().size(), 1u);

    // Nine columns are less than one step, so no quad fits, whatever the 40 rows allow. The
    // vectors still hold the first grid, so this also checks that they are emptied.
    CTexture2* narrow = MakeTexture(9, 40, kR8, std::vector<uint8_t>(9 * 40, 0), u"Narrow");
    heightmap->TextureProperty().SetNode(narrow->GetHandle());
    heightmap->BuildDebugGrid(indices, positions);
    EXPECT_TRUE(positions.empty());
}

TEST_F(ShapeHeightmapTest, HeightmapTxSitsItsParentOnTheGround)
{
    CTexture2* texture = MakeTexture(2, 2, kShapeHeightmapR16, R16({0, 65535, 0, 65535}));
    CShapeHeightmap* heightmap = MakeHeightmap(texture, {2, 2}, 10, {0, 5, 0});
    CTx* parent = Make<CTx>(u"Tx", u"Walker");
    parent->PositionProperty().Set(F32X3{1, 0, 1});
    CNode* fit = Make<CNode>(u"Heightmap:Tx", u"Fit", parent);
    CHeightmapTx* heightmapTx = dynamic_cast<CHeightmapTx*>(fit);
    ASSERT_NE(heightmapTx, nullptr);
    heightmapTx->HeightmapProperty().SetNode(heightmap->GetHandle());
    // Element 13 is the y translation. The parent's own y is 0, so the 10 comes from the ground
    // under (1, 1): 0.5 * 10 + 5. Reading the parent's global transform is enough to bring the
    // child's fit in.
    EXPECT_FLOAT_EQ(parent->TxGlobalProperty().Get().m[13], 10.0f);
}

TEST_F(ShapeHeightmapTest, TerrainMeshGridsAndTheirLiftOntoTheHeights)
{
    CMeshHeightmap* mesh = Make<CMeshHeightmap>(u"Mesh:Heightmap", u"Terrain");
    EXPECT_EQ(mesh->PositionProperty().Get().size(), 5u);
    EXPECT_EQ(mesh->IndexProperty().Get().size(), 9u);
    for (const F32X3& n : mesh->NormalProperty().Get())
        ExpectNear3(n, {0, 1, 0});

    mesh->TopologyProperty().SetIndex(1);
    mesh->SizeProperty().Set(F32X2{4, 2});
    mesh->ResolutionProperty().Set(U32X2{2, 1});
    mesh->OffsetProperty().Set(F32X3{10, 0, 20});
    // Starts inside out, so that the first position replaces every bound.
    F32X3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (const F32X3& p : mesh->PositionProperty().Get())
    {
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    // A resolution of 2 by 1 counts cells, so there are 3 by 2 vertices. Size.x = 4 spreads along
    // z, from 20 to 24, and Size.y = 2 along x, from 10 to 12.
    EXPECT_EQ(mesh->PositionProperty().Get().size(), 3u * 2u);
    ExpectNear3(lo, {10, 0, 20});
    ExpectNear3(hi, {12, 0, 24});

    mesh->SizeProperty().Set(F32X2{0, 0});
    EXPECT_TRUE(mesh->PositionProperty().Get().empty());

    // Lifted onto a height shape: each y is the shape's sample, each normal the sum of its faces.
    std::vector<float> values(8 * 8);
    // Gives uneven but repeatable heights between 0 and 10/11: texel 1 holds 37 % 11 = 4, so 4/11.
    for (uint32_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>((i * 37) % 11) / 11.0f;
    CTexture2* texture = MakeTexture(8, 8, kR32F, R32F(values));
    CShapeHeightmap* heightmap = MakeHeightmap(texture, {8, 8}, 3);
    mesh->SizeProperty().Set(F32X2{8, 8});
    mesh->OffsetProperty().Set(F32X3{});
    mesh->ResolutionProperty().Set(U32X2{8, 8});
    mesh->HeightmapProperty().SetNode(heightmap->GetHandle());
    const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
    const std::vector<uint32_t>& index = mesh->IndexProperty().Get();
    const std::vector<F32X3>& normals = mesh->NormalProperty().Get();
    // Eight cells a side make 9 x 9 = 81 vertices, one unit apart.
    ASSERT_EQ(positions.size(), 81u);
    for (const F32X3& p : positions)
        EXPECT_FLOAT_EQ(p.y, heightmap->SampleHeight(p.z, p.x));
    // Vertex 40 is row 4, column 4, the middle of the mesh, so its normal gathers faces from all
    // sides.
    F32X3 sum{};
    for (size_t i = 0; i < index.size(); i += 3)
        if (index[i] == 40 || index[i + 1] == 40 || index[i + 2] == 40)
        {
            const F32X3 a = positions[index[i]], b = positions[index[i + 1]], c = positions[index[i + 2]];
            const F32X3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            // Adds the cross product of two edges without normalising it, so a larger face weighs
            // more. Only the finished sum is brought to length 1.
            sum = {sum.x + e1.y * e2.z - e1.z * e2.y, sum.y + e1.z * e2.x - e1.x * e2.z,
                   sum.z + e1.x * e2.y - e1.y * e2.x};
        }
    const float l = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    ExpectNear3(normals[40], {sum.x / l, sum.y / l, sum.z / l}, 1e-5f);

    // A touch of the height shape rebuilds on the next read.
    heightmap->HeightProperty().Set(6);
    EXPECT_FLOAT_EQ(mesh->PositionProperty().Get()[40].y, heightmap->SampleHeight(positions[40].z, positions[40].x));
}
} // namespace
