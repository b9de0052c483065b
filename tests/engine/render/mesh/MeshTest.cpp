/*
 * Checks what a mesh works out from its lists without a drawing device: counts and bounding box,
 * the grid partition, ray casts, and texture coordinates at a point. A test fills the position,
 * index and other lists through their properties, then reads a derived value or casts a ray and
 * looks at the hit. Casts go either over a range of triangles or, from partition level 1 up,
 * through grid cells in x and z; the tests pin down where the two ways differ. Broken input, such
 * as an index past the positions, is skipped rather than read. The last test follows the same
 * answers through a Tx:Mesh node that links to a mesh.
 */
#include "tests/engine/render/mesh/MeshFixture.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>
#include <limits>

TEST_F(CMeshTest, DerivedValuesFollowTheLists)
{
    CMesh* mesh = Make<CMesh>(u"Mesh", u"M");
    EXPECT_EQ(mesh->VertexCountProperty().Get(), 0u);
    EXPECT_EQ(mesh->TriangleCountProperty().Get(), 0u);
    EXPECT_EQ(mesh->UvCountProperty().Get(), 0u);
    ExpectNear3(mesh->AABBSizeProperty().Get(), {0, 0, 0});

    // The box runs from -1 to 3 in x, 0 to 5 in y and -2 to 2 in z, which gives the offset (-1, 0,
    // -2) and the size (4, 5, 4) checked below.
    mesh->PositionProperty().Set({{-1, 0, 2}, {3, 5, -2}, {0, 0, 0}, {0, 0, 0}});
    mesh->IndexProperty().Set({0, 1, 2, 0, 2, 3});
    EXPECT_EQ(mesh->VertexCountProperty().Get(), 4u);
    EXPECT_EQ(mesh->TriangleCountProperty().Get(), 2u);
    mesh->UVProperty().Set(std::vector<F32X2>(8));
    EXPECT_EQ(mesh->UvCountProperty().Get(), 2u);
    // Sets are counted in whole multiples of the vertex count: 8 pairs over 4 vertices are two
    // sets, 7 are one, and the incomplete rest is ignored.
    mesh->UVProperty().Set(std::vector<F32X2>(7));
    EXPECT_EQ(mesh->UvCountProperty().Get(), 1u);
    mesh->IndexProperty().Set({0, 1, 2, 0, 2, 3, 1});
    EXPECT_EQ(mesh->TriangleCountProperty().Get(), 2u) << "a trailing partial triangle does not count";
    ExpectNear3(mesh->AABBOffsetProperty().Get(), {-1, 0, -2});
    ExpectNear3(mesh->AABBSizeProperty().Get(), {4, 5, 4});

    // A list filled by hand does not survive the switch going on and off again: turning it off
    // empties the stored tangents.
    mesh->TangentProperty().Set({{1, 0, 0}});
    mesh->TangentSpaceProperty().SetBool(true);
    mesh->TangentSpaceProperty().SetBool(false);
    EXPECT_TRUE(mesh->TangentProperty().GetStored().empty());
}

TEST_F(CMeshTest, PartitionLevelIsClampedAndItsMemoryReported)
{
    CMesh* mesh = MakeUnitSquare();
    mesh->SpacePartitionLevelProperty().Set(12);
    EXPECT_EQ(mesh->SpacePartitionLevelProperty().Get(), 10u);
    // Each level doubles the cells along both axes: 1, 4, 16 and so on up to 1048576 at level 10,
    // which is why the level has to be limited.
    for (uint32_t level = 0; level <= 10; ++level)
        EXPECT_EQ(mesh->GetPartitionLevel(level).size(), size_t(1) << (2 * level)) << level;
    EXPECT_GE(mesh->SpacePartitionMemoryProperty().Get(), 42u);
    // Lowering the level drops the deeper grids. What is left of level 1 reads as 0 because the
    // figure is counted in a unit far larger than a cell.
    mesh->SpacePartitionLevelProperty().Set(1);
    EXPECT_TRUE(mesh->GetPartitionLevel(2).empty());
    EXPECT_EQ(mesh->SpacePartitionMemoryProperty().Get(), 0u);
}

// Mode 1 hits the square from above, mode 0 from below and mode 2 from both sides. At level 2 the
// grid has 4 x 4 cells of 0.25, and a triangle is listed in the cells of its corners. The ray at
// (0.6, 0.4) crosses cell (2, 1), where no corner lies, so it misses a triangle that level 0 hits.
// The table records this difference; a change to the partition shows up here.
TEST_F(CMeshTest, UnitSquareCastsByCullModeAndPartition)
{
    const struct
    {
        F32X3 origin;
        float dy;
        uint32_t cull;
        uint32_t level;
        int32_t triangle; // -1: miss
    } cases[] = {
        {{0.5f, 1, 0.25f}, -1, 1, 0, 1},  {{0.5f, 1, 0.25f}, -1, 0, 0, -1}, {{0.5f, 1, 0.25f}, -1, 2, 0, 1},
        {{0.5f, -1, 0.25f}, 1, 0, 0, 1},  {{0.5f, -1, 0.25f}, 1, 2, 0, 1},  {{0.5f, -1, 0.25f}, 1, 1, 0, -1},
        {{0.5f, 1, 0.5f}, -1, 2, 0, -1}, // on the shared diagonal: an edge sign of 0 on each side
        {{0.2f, 1, 0.1f}, -1, 1, 2, 1},  // cell (0, 0) holds vertex 0 of both triangles
        {{0.6f, 1, 0.4f}, -1, 1, 0, 1},  {{0.6f, 1, 0.4f}, -1, 1, 2, -1}, // no corner in the cells crossed
        {{0.2f, -1, 0.1f}, 1, 0, 0, 1},  {{0.2f, -1, 0.1f}, 1, 0, 2, -1}, // the partition culls as mode 1
    };
    CMesh* mesh = MakeUnitSquare();
    for (const auto& c : cases)
    {
        mesh->SpacePartitionLevelProperty().Set(c.level);
        CMeshRayHit hit;
        // The last two arguments are the first triangle and how many to test; -1 means up to the
        // end.
        const bool found = mesh->Raycast(hit, c.origin, {0, c.dy, 0}, c.cull, 0, -1);
        EXPECT_EQ(found, c.triangle >= 0) << c.origin.x << "," << c.origin.y << "," << c.origin.z << " cull " << c.cull
                                          << " level " << c.level;
        EXPECT_EQ(hit.triangle, c.triangle);
        if (found)
        {
            EXPECT_FLOAT_EQ(hit.distance, 1.0f);
            ExpectNear3(hit.point, {c.origin.x, 0, c.origin.z});
        }
    }
}

TEST_F(CMeshTest, HitNormalIsTheFaceNormalOrTheBlendedVertexNormals)
{
    CMesh* mesh = MakeUnitSquare();
    CMeshRayHit hit;
    ASSERT_TRUE(mesh->Raycast(hit, {0.5f, 1, 0.25f}, {0, -1, 0}, 1, 0, -1));
    // 1.1920929e-7 is 2^-23, added to the length before dividing so that a zero normal does not
    // divide by zero. A unit normal therefore comes out a hair short of 1.
    EXPECT_FLOAT_EQ(hit.normal.y, 1.0f / (1.0f + 1.1920929e-7f));
    EXPECT_EQ(hit.normal.x, 0.0f);

    // Vertex normals tilted toward +x at x = 1: the point (0.5, 0, 0.25) weighs both sides equally.
    mesh->NormalProperty().Set({{0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {0, 1, 0}});
    ASSERT_TRUE(mesh->Raycast(hit, {0.5f, 1, 0.25f}, {0, -1, 0}, 1, 0, -1));
    // Vertex 0 weighs 0.5 and the two at x = 1 weigh 0.25 each, so the blend is (0.5, 1, 0), about
    // 1.118 long before it is normalised.
    const float length = std::sqrt(0.25f + 1.0f) + 1.1920929e-7f;
    ExpectNear3(hit.normal, {0.5f / length, 1.0f / length, 0});
    ExpectNear3(hit.point, {0.5f, 0, 0.25f});
}

TEST_F(CMeshTest, EqualDistancesKeepTheLowerTriangleAndRangesLimitTheCast)
{
    CMesh* mesh = Make<CMesh>(u"Mesh", u"Twice");
    mesh->PositionProperty().Set({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}});
    // The same triangle three times, so the ray meets the three at one distance and only the rule
    // for ties decides.
    mesh->IndexProperty().Set({0, 1, 2, 0, 1, 2, 0, 1, 2});
    CMeshRayHit hit;
    ASSERT_TRUE(mesh->Raycast(hit, {0.2f, 1, 0.2f}, {0, -1, 0}, 2, 0, -1));
    EXPECT_EQ(hit.triangle, 0);
    ASSERT_TRUE(mesh->Raycast(hit, {0.2f, 1, 0.2f}, {0, -1, 0}, 2, 1, 1));
    // The number reported counts from the start of the index list, not from the start of the
    // range.
    EXPECT_EQ(hit.triangle, 1);
    EXPECT_FALSE(mesh->Raycast(hit, {0.2f, 1, 0.2f}, {0, -1, 0}, 2, 3, -1)) << "a range past the last triangle";
    // A count of 0 tests nothing; it must not be taken for the -1 that means the rest of the list.
    EXPECT_FALSE(mesh->Raycast(hit, {0.2f, 1, 0.2f}, {0, -1, 0}, 2, 1, 0));
}

// The whole cast tests triangles in groups; a cast over a range of one triangle tests it alone.
// Both must agree on every ray: hit or miss, triangle and the very same distance, with ties,
// repeated and degenerate triangles, both facings, indices past the positions and the last vertex.
TEST_F(CMeshTest, WholeCastAgreesWithTriangleByTriangleCasts)
{
    // A fixed seed, so that a failing ray comes back on the next run.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<F32X3> positions;
    // A 4 x 4-cell grid first, so that rays through its lines and corners meet shared edges.
    for (int z = 0; z <= 4; ++z)
        for (int x = 0; x <= 4; ++x)
            positions.push_back({float(x), 0.0f, float(z)});
    std::vector<uint32_t> indices;
    for (uint32_t z = 0; z < 4; ++z)
        for (uint32_t x = 0; x < 4; ++x)
        {
            // Rows of the grid are five points long, so b is the point below a in the next row.
            // Cell x = 1, z = 2 gives a = 11 and b = 16, hence the triangles 11, 16, 17 and 11,
            // 17, 12, which share the diagonal.
            const uint32_t a = z * 5 + x, b = a + 5;
            indices.insert(indices.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
    while (positions.size() < 60)
        positions.push_back({unit(random) * 4, unit(random) * 2 - 1, unit(random) * 4});
    const uint32_t count = static_cast<uint32_t>(positions.size());
    for (int t = 0; t < 150; ++t)
    {
        uint32_t a = random() % count, b = random() % count, c = random() % count;
        // The order of these steps matters at t = 0, where each of them applies: b takes the old
        // a, c goes past the end, then a becomes the last vertex. From t = 17 on, the multiples of
        // 17 give a real degenerate triangle.
        if (t % 17 == 0)
            b = a; // degenerate
        if (t % 23 == 0)
            c = count + 5; // past the positions
        if (t % 13 == 0)
            a = count - 1; // the last vertex
        indices.insert(indices.end(), {a, b, c});
        if (t % 11 == 0)
            indices.insert(indices.end(), {a, b, c}); // an exact tie with the lower one
    }
    CMesh* mesh = Make<CMesh>(u"Mesh", u"Mixed");
    // The positions are moved out here, so their number was taken beforehand. The index list is
    // copied because its size is still needed below.
    mesh->PositionProperty().Set(std::move(positions));
    mesh->IndexProperty().Set(indices);
    const uint32_t triangles = static_cast<uint32_t>(indices.size() / 3);

    std::vector<std::pair<F32X3, F32X3>> rays;
    // Points at half steps over a grid of whole steps: each of these 81 rays goes through a grid
    // corner, an edge or the middle of a diagonal, where neighbouring triangles meet.
    for (int x = 0; x <= 8; ++x)
        for (int z = 0; z <= 8; ++z)
            rays.push_back({{x * 0.5f, 3.0f, z * 0.5f}, {0, -1, 0}});
    for (int r = 0; r < 300; ++r)
    {
        const F32X3 from{unit(random) * 8 - 2, unit(random) * 8 - 4, unit(random) * 8 - 2};
        const F32X3 to{unit(random) * 4, unit(random) * 2 - 1, unit(random) * 4};
        // The direction keeps the length of the way to the target and is not normalised, so the
        // casts are also compared for directions that are not unit vectors.
        rays.push_back({from, {to.x - from.x, to.y - from.y, to.z - from.z}});
    }
    int hits = 0;
    for (uint32_t cull : {0u, 1u, 2u})
        for (const auto& [origin, direction] : rays)
        {
            CMeshRayHit whole, one;
            const bool found = mesh->Raycast(whole, origin, direction, cull, 0, -1);
            int32_t expected = -1;
            float nearest = 0.0f;
            // The reference result: the strict comparison keeps the lower triangle on a tie, the
            // rule the whole cast has to follow. The cast stands first in the condition because it
            // fills in the distance compared after it.
            for (uint32_t j = 0; j < triangles; ++j)
                if (mesh->Raycast(one, origin, direction, cull, j, 1) && (expected < 0 || one.distance < nearest))
                {
                    expected = static_cast<int32_t>(j);
                    nearest = one.distance;
                }
            ASSERT_EQ(found, expected >= 0) << "cull " << cull;
            ASSERT_EQ(whole.triangle, expected) << "cull " << cull;
            if (found)
            {
                // Compared without a tolerance: a difference in the last bit could already pick
                // another triangle among near ties.
                ASSERT_EQ(whole.distance, nearest);
                ++hits;
            }
        }
    // Without this, two casts that both missed everything would agree and pass.
    EXPECT_GT(hits, 300) << "the rays should mostly hit";
}

TEST_F(CMeshTest, BarycentricWeightsOfCornerCentroidAndOutside)
{
    const F32X3 a{0, 0, 0}, b{3, 0, 0}, c{0, 3, 0};
    F32X3 w{};
    EXPECT_TRUE(BarycentricWeights(w, a, a, b, c));
    ExpectNear3(w, {1, 0, 0});
    EXPECT_TRUE(BarycentricWeights(w, {1, 1, 0}, a, b, c));
    ExpectNear3(w, {1.0f / 3, 1.0f / 3, 1.0f / 3});
    // The weights are written even when the point is outside. For (4, 4, 0) they are -5/3, 4/3 and
    // 4/3, and the negative one tells which side was crossed.
    EXPECT_FALSE(BarycentricWeights(w, {4, 4, 0}, a, b, c));
    EXPECT_LT(std::min({w.x, w.y, w.z}), 0.0f);
}

TEST_F(CMeshTest, TextureCoordinateIsBlendedFromTheFirstSet)
{
    CMesh* mesh = MakeUnitSquare();
    // The second set is filled with 9 so that reading from it would show. Weights of 0.5 for
    // vertex 0 and 0.25 each for vertices 1 and 2 give (0.5, 0.25).
    mesh->UVProperty().Set({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {9, 9}, {9, 9}, {9, 9}, {9, 9}});
    F32X2 uv{};
    EXPECT_TRUE(mesh->GetUV(uv, 1, {0.5f, 0, 0.25f}));
    EXPECT_NEAR(uv.x, 0.5f, 1e-6f);
    EXPECT_NEAR(uv.y, 0.25f, 1e-6f);
    // Asking for a missing triangle still returns true; the coordinate is set to zero rather than
    // left at the previous answer.
    EXPECT_TRUE(mesh->GetUV(uv, 7, {0.5f, 0, 0.25f}));
    EXPECT_EQ(uv.x, 0.0f) << "a triangle that does not exist";
}

TEST_F(CMeshTest, IndicesPastThePositionsAreSkippedWithOneLine)
{
    CMesh* mesh = MakeUnitSquare(u"Bad");
    mesh->SpacePartitionLevelProperty().Set(2);
    mesh->IndexProperty().Set({0, 3, 2, 0, 2, 1, 0, 1, 400000});
    mesh->PositionProperty().Set(mesh->PositionProperty().Get()); // rebuilds the partition
    CMeshRayHit hit;
    EXPECT_TRUE(mesh->Raycast(hit, {0.2f, 1, 0.1f}, {0, -1, 0}, 1, 0, -1));
    mesh->SpacePartitionLevelProperty().Set(0);
    EXPECT_TRUE(mesh->Raycast(hit, {0.2f, 1, 0.1f}, {0, -1, 0}, 1, 0, -1));
    F32X2 uv{};
    // The third use of the broken triangle, after a cast through the cells and one without them.
    // The three share a single log line, counted below.
    EXPECT_TRUE(mesh->GetUV(uv, 2, {0, 0, 0}));
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(4, u"Mesh /Bad: triangle 2 names a vertex beyond its 4 positions"), 1u);
}

TEST_F(CMeshTest, PartitionOfAFlatAxisPutsEveryVertexInColumnZero)
{
    // Every x is the same: the box's x size is 0, and x / 0 meets 0 x infinity.
    CMesh* mesh = Make<CMesh>(u"Mesh", u"Wall");
    mesh->PositionProperty().Set({{2, 0, 0}, {2, 1, 0}, {2, 0, 1}});
    mesh->IndexProperty().Set({0, 1, 2});
    mesh->SpacePartitionLevelProperty().Set(1);
    const std::vector<CMeshPartitionCell>& cells = mesh->GetPartitionLevel(1);
    // Cells run row by row within a column: 0 and 1 are column 0, 2 and 3 column 1. Vertices 0 and
    // 1 both fall into cell 0, yet the triangle is listed there once.
    EXPECT_EQ(cells[0].triangles, std::vector<uint32_t>{0}) << "z = 0 in row 0";
    EXPECT_EQ(cells[1].triangles, std::vector<uint32_t>{0}) << "z = 1 limited to row 1";
    EXPECT_TRUE(cells[2].triangles.empty());
    EXPECT_FLOAT_EQ(cells[0].highY, 1.0f);
}

TEST_F(CMeshTest, TxMeshTakesItsBoxAndHitsFromTheMesh)
{
    CMesh* mesh = MakeUnitSquare();
    CTxMesh* tx = Make<CTxMesh>(u"Tx:Mesh", u"Holder");
    tx->MeshProperty().SetLinkText(u"/Square");
    ExpectNear3(tx->AABBSizeProperty().Get(), {1, 0, 1});
    float distance = 0;
    // Starts as a miss, so a cast that returned true without filling in the triangle would be
    // noticed.
    int32_t triangle = -1;
    F32X3 point{}, normal{};
    EXPECT_TRUE(tx->IntersectRay(distance, triangle, point, normal, {0.5f, 1, 0.25f}, {0, -1, 0}, 1));
    EXPECT_EQ(triangle, 1);
    F32X2 uv{};
    // Set on the mesh after the link was made: the holder reads the mesh's current lists.
    mesh->UVProperty().Set({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_TRUE(tx->GetTexCoordAt(uv, 1, {0.5f, 0, 0.25f}));
    EXPECT_NEAR(uv.x, 0.5f, 1e-6f);
}
