/*
 * Calls the mesh generators directly, with no nodes or fixture, and checks the vertex and index
 * lists they fill. A test hands a CLists to a generator, which appends to its lists and returns
 * whether it built anything. Expected counts and corner positions pin the vertex order, since an
 * index has meaning only against that order. Two tests go further and rebuild face normals from
 * the finished triangles with Sub and Cross, so a flipped winding fails even when the counts still
 * match.
 */
#include "engine/render/mesh/MeshGenerators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace
{
// The output lists of one build. The generators take them as separate parameters and in differing
// order, and the bone lists are filled by the cylinder alone, so for the other shapes they stay
// empty.
struct CLists
{
    MeshIndexList index;
    MeshF3List position;
    MeshF3List normal;
    MeshF2List uv;
    std::vector<F32X4> boneWeight;
    std::vector<U8X4> boneIndex;
};

void ExpectMeshGeneratorsNear3(const F32X3& actual, const F32X3& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
}

F32X3 Sub(const F32X3& a, const F32X3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Right-handed: x cross y gives {0, 0, 1}. For a triangle a, b, c, Cross(b - a, c - a) therefore
// points to the side from which the corners run counter-clockwise. The result is not normalised;
// its length is twice the triangle's area.
F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
} // namespace

TEST(MeshGenerators, PlaneHAppendsBehindWhatIsThere)
{
    CLists l;
    ASSERT_TRUE(GeneratePlaneH(l.index, l.position, l.uv, l.normal, 1, 1, 1, 1, 1, 1, {0, 0}, {0, 0, 0}));
    ASSERT_EQ(l.position.size(), 4u);
    ExpectMeshGeneratorsNear3(l.position[0], {-0.5f, 0, 0.5f});
    ExpectMeshGeneratorsNear3(l.position[1], {0.5f, 0, 0.5f});
    ExpectMeshGeneratorsNear3(l.position[2], {-0.5f, 0, -0.5f});
    ExpectMeshGeneratorsNear3(l.position[3], {0.5f, 0, -0.5f});
    // The +z row comes first, so 0 and 1 are its ends and 2 and 3 those of the -z row. For (0, 3,
    // 2) the edges are (1, 0, -1) and (0, 0, -1), whose cross product is (0, 1, 0): the plane
    // faces up.
    EXPECT_EQ(l.index, (MeshIndexList{0, 3, 2, 0, 1, 3}));
    // The same lists go in again. The new indices must be offset by the 4 vertices already there,
    // so 0, 3, 2 becomes 4, 7, 6; without the offset the second plane would redraw the first.
    ASSERT_TRUE(GeneratePlaneH(l.index, l.position, l.uv, l.normal, 1, 1, 1, 1, 1, 1, {0, 0}, {0, 2, 0}));
    EXPECT_EQ(l.index, (MeshIndexList{0, 3, 2, 0, 1, 3, 4, 7, 6, 4, 5, 7}));
    EXPECT_EQ(l.normal.size(), 8u);
}

TEST(MeshGenerators, SphereColumnsRingsAndFirstIndices)
{
    CLists l;
    ASSERT_TRUE(GenerateSphere(1, 4, 3, l.index, l.position, &l.normal, &l.uv, 1, 1, {0, 0, 0}));
    // 4 columns need a fifth to close the seam, and 3 rings need 4 vertices from pole to pole.
    // Vertices run down a column first, so column c, row r is at c * 4 + r: index 5 is column 1,
    // row 1, and 17 is column 4, row 1.
    ASSERT_EQ(l.position.size(), 5u * 4u);
    ExpectMeshGeneratorsNear3(l.position[0], {0, 1, 0});
    ExpectMeshGeneratorsNear3(l.position[1], {0.8660254f, 0.5f, 0});
    ExpectMeshGeneratorsNear3(l.position[2], {0.8660254f, -0.5f, 0});
    ExpectMeshGeneratorsNear3(l.position[3], {0, -1, 0});
    ExpectMeshGeneratorsNear3(l.position[5], {0, 0.5f, 0.8660254f});
    ExpectMeshGeneratorsNear3(l.position[17], l.position[1]); // the seam column repeats the first
    // u falls from 1 at the first column to 0 at the seam column. The two share a position but not
    // a u, which is why the seam cannot reuse the first column's vertices.
    EXPECT_FLOAT_EQ(l.uv[1].x, 1.0f);
    EXPECT_FLOAT_EQ(l.uv[17].x, 0.0f);
    EXPECT_EQ(MeshIndexList(l.index.begin(), l.index.begin() + 6), (MeshIndexList{5, 2, 1, 6, 2, 5}));
    // Each of the 4 columns has one quad in the middle band and a single triangle at each pole: 4
    // triangles, 12 indices, 48 in all. The middle quads are written first, hence the opening 5,
    // 2, 1 rather than a pole triangle.
    EXPECT_EQ(l.index.size(), 2u * 4u * 6u);

    CLists few;
    // Null normal and uv lists are accepted, and the ring count of 1 is raised to 3, giving the
    // same 20 vertices as above.
    ASSERT_TRUE(GenerateSphere(1, 4, 1, few.index, few.position, nullptr, nullptr, 1, 1, {0, 0, 0}));
    EXPECT_EQ(few.position.size(), 5u * 4u) << "at least 3 rings";
}

TEST(MeshGenerators, BoxStartsWithTheMinusZFace)
{
    CLists l;
    ASSERT_TRUE(GenerateBox(1, 1, 1, 1, 1, 1, l.index, l.position, &l.normal, &l.uv, 1, 1, 1, {0, 0, 0}));
    // The 6 faces have 4 corners of their own, so normals and uvs can differ across an edge; with
    // 2 triangles a face that makes 36 indices.
    EXPECT_EQ(l.position.size(), 24u);
    EXPECT_EQ(l.index.size(), 36u);
    const F32X3 corners[4] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}};
    // u runs against x here: a viewer looking at the -z face from outside has -x on the right, so
    // the texture is not mirrored.
    const F32X2 uvs[4] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i)
    {
        ExpectMeshGeneratorsNear3(l.position[i], corners[i]);
        EXPECT_FLOAT_EQ(l.uv[i].x, uvs[i].x);
        EXPECT_FLOAT_EQ(l.uv[i].y, uvs[i].y);
    }
    EXPECT_EQ(MeshIndexList(l.index.begin(), l.index.begin() + 12), (MeshIndexList{3, 1, 0, 2, 3, 0, 4, 5, 7, 4, 7, 6}));
}

TEST(MeshGenerators, CylinderRingsSeamAndCaps)
{
    CLists l;
    ASSERT_TRUE(GenerateCylinder(l.index, l.boneWeight, l.boneIndex, l.position, l.uv, l.normal, 1, 2, 3, 1, 1, 1, 1,
                                 false, {0, 0, 0}));
    // Two rings of 3 + 1 vertices, the bottom ring first. The fourth repeats the first position
    // with u = 1 to close the seam. Vertex k sits at (sin, cos) of k * 120 degrees, so vertex 1
    // has z = -0.5.
    ASSERT_EQ(l.position.size(), 8u);
    ExpectMeshGeneratorsNear3(l.position[0], {0, -1, 1});
    ExpectMeshGeneratorsNear3(l.position[1], {0.8660254f, -1, -0.5f});
    ExpectMeshGeneratorsNear3(l.position[2], {-0.8660254f, -1, -0.5f});
    ExpectMeshGeneratorsNear3(l.position[3], {0, -1, 1});
    EXPECT_FLOAT_EQ(l.uv[3].x, 1.0f);
    ExpectMeshGeneratorsNear3(l.position[4], {0, 1, 1});
    EXPECT_EQ(MeshIndexList(l.index.begin(), l.index.begin() + 6), (MeshIndexList{0, 1, 5, 0, 5, 4}));
    EXPECT_EQ(l.boneWeight.size(), 8u);
    EXPECT_FLOAT_EQ(l.boneWeight[4].x, 1.0f) << "the top ring belongs to bone 1";

    CLists capped;
    ASSERT_TRUE(GenerateCylinder(capped.index, capped.boneWeight, capped.boneIndex, capped.position, capped.uv,
                                 capped.normal, 1, 2, 3, 1, 1, 1, 1, true, {0, 0, 0}));
    ASSERT_EQ(capped.position.size(), 8u + 8u);
    // The side takes 3 quads, 18 indices, and the two caps 3 triangles each, another 18. The loop
    // below starts at 18 because the side is written first.
    ASSERT_EQ(capped.index.size(), 3u * 6u + 18u);
    for (size_t i = 18; i < capped.index.size(); ++i)
        EXPECT_GE(capped.index[i], 8u) << "cap triangles share no vertex with the side";
}

TEST(MeshGenerators, ConeSideNormalKeepsItsSlopeUpToTheApex)
{
    CLists l;
    ASSERT_TRUE(GenerateCone(l.index, l.position, l.uv, l.normal, 1, 1, 3, 2, 1, 1, 1, {0, 0, 0}));
    // Three side rings and one base ring, each with 3 + 1 vertices. Per segment the side takes 2
    // quads (12 indices) and the base one triangle (3), which gives the 15 below.
    EXPECT_EQ(l.position.size(), 4u * 4u);
    EXPECT_EQ(l.index.size(), 3u * 15u);
    // ring * 4 picks the first column on each side ring. At the apex the radius is 0, so a normal
    // derived from the position there would have no direction; it must match the lower rings
    // instead.
    for (uint32_t ring = 0; ring <= 2; ++ring)
        ExpectMeshGeneratorsNear3(l.normal[ring * 4], {0, 0.57735f, 0.81650f});
}

TEST(MeshGenerators, GroundStaggersOddRowsAndFacesUp)
{
    CLists l;
    ASSERT_TRUE(GenerateGround(l.index, l.position, l.uv, l.normal, 2, 2, 2, 2, {0, 0}, {0, 0, 0}));
    // The rows hold 3, 4 and 3 vertices, the odd one having an extra vertex for its stagger. A
    // strip between 3 and 4 vertices has 5 triangles, so two strips give 10 triangles and 30
    // indices.
    EXPECT_EQ(l.position.size(), 10u);
    EXPECT_EQ(l.index.size(), 30u);
    for (size_t t = 0; t < l.index.size(); t += 3)
    {
        const F32X3 n = Cross(Sub(l.position[l.index[t + 1]], l.position[l.index[t]]),
                              Sub(l.position[l.index[t + 2]], l.position[l.index[t]]));
        EXPECT_GT(n.y, 0.0f) << "triangle " << t / 3;
    }
}

TEST(MeshGenerators, FrameWithoutItsCentre)
{
    CLists l;
    ASSERT_TRUE(GenerateFrame(l.index, l.position, l.uv, l.normal, 2, 2, 1, 0, 0, 1, 1, 1, 1, false, {0, 0, 0}));
    // A 4 x 4 grid of vertices makes 9 cells; leaving out the centre one keeps 8 * 6 = 48 indices,
    // while its vertices stay because the border cells use them.
    EXPECT_EQ(l.position.size(), 16u);
    EXPECT_EQ(l.index.size(), 48u);
    for (const F32X2& uv : l.uv)
        EXPECT_TRUE(std::isfinite(uv.x) && std::isfinite(uv.y)) << "a texture size of 0 counts as 1";
}

// Closed solids and the faced primitives wind counter-clockwise seen from outside: every face
// normal points away from the centre (or along the facing axis).
TEST(MeshGenerators, EveryTriangleFacesOutward)
{
    // The lambdas have different types, so std::function gives the table one element type. All
    // shapes lie around the origin, the skirt by its -1 offsets in x and z, because the check
    // below measures outwardness from there.
    const struct
    {
        const char* name;
        std::function<bool(CLists&)> build; // centred on the origin
    } cases[] = {
        {"sphere", [](CLists& l) { return GenerateSphere(1, 8, 6, l.index, l.position, &l.normal, &l.uv, 1, 1, {}); }},
        {"box", [](CLists& l) { return GenerateBox(1, 2, 3, 2, 3, 4, l.index, l.position, &l.normal, &l.uv, 1, 1, 1, {}); }},
        {"capsule", [](CLists& l) { return GenerateCapsule(1, 2, 8, 2, l.index, l.position, &l.normal, &l.uv, 1, 1, {}); }},
        {"cylinder",
         [](CLists& l) {
             return GenerateCylinder(l.index, l.boneWeight, l.boneIndex, l.position, l.uv, l.normal, 1, 2, 8, 2, 1, 1,
                                     1, true, {});
         }},
        {"cone", [](CLists& l) { return GenerateCone(l.index, l.position, l.uv, l.normal, 1, 2, 8, 2, 1, 1, 1, {}); }},
        {"skirt",
         [](CLists& l) { return GenerateSkirt(l.index, l.position, 2, 1, 2, 2, 2, 1, 1, l.normal, l.uv, {-1, 0.5f, -1}); }},
    };
    for (const auto& c : cases)
    {
        CLists l;
        ASSERT_TRUE(c.build(l)) << c.name;
        for (size_t t = 0; t < l.index.size(); t += 3)
        {
            const F32X3 &a = l.position[l.index[t]], &b = l.position[l.index[t + 1]], &d = l.position[l.index[t + 2]];
            const F32X3 n = Cross(Sub(b, a), Sub(d, a));
            // This compares a squared length: a triangle is skipped when its cross product is
            // shorter than 1e-5. Its normal would be rounding noise, and the sign test below would
            // fail at random.
            if (n.x * n.x + n.y * n.y + n.z * n.z < 1e-10f)
                continue; // the pole and apex triangles may collapse
            // The triangle's centroid, seen from the origin, serves as the outward direction. A
            // positive dot product with the normal means the face looks away from the centre.
            const F32X3 middle{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3};
            // The skirt is open at top and bottom: only its sideways direction counts.
            const float outward = c.name == std::string("skirt") ? n.x * middle.x + n.z * middle.z
                                                                 : n.x * middle.x + n.y * middle.y + n.z * middle.z;
            EXPECT_GT(outward, 0.0f) << c.name << " triangle " << t / 3;
        }
    }
}

TEST(MeshGenerators, RefusedBuildsWriteNothing)
{
    CLists l;
    // One vertex and one triangle are put in first, so the sizes checked below reveal both a
    // refused build that appended and one that cleared the lists.
    l.position = {{1, 2, 3}};
    l.index = {0, 0, 0};
    EXPECT_FALSE(GenerateSkirt(l.index, l.position, 0, 1, 1, 1, 1, 1, 1, l.normal, l.uv, {}));
    EXPECT_FALSE(GenerateCapsule(1, -2, 8, 2, l.index, l.position, &l.normal, &l.uv, 1, 1, {}));
    EXPECT_FALSE(GenerateCone(l.index, l.position, l.uv, l.normal, 1, 0, 8, 2, 1, 1, 1, {}));
    // 65536 columns by 65536 rows would be 4294967296 vertices, one more than a 32-bit index can
    // count.
    EXPECT_FALSE(GenerateSphere(1, 65535, 65535, l.index, l.position, &l.normal, &l.uv, 1, 1, {}));
    // The dimensions are fine here; the size is what gets refused. One 4096 x 4096 face alone has
    // 4097 * 4097 = 16785409 vertices.
    EXPECT_FALSE(GenerateBox(1, 1, 1, 4096, 4096, 1, l.index, l.position, &l.normal, &l.uv, 1, 1, 1, {}));
    EXPECT_EQ(l.position.size(), 1u);
    EXPECT_EQ(l.index.size(), 3u);

    CLists zero;
    // A segment count of 0 used as a divisor would give infinite or NaN positions, hence the
    // finite check beside the count.
    ASSERT_TRUE(GeneratePlane(1, 1, 0, 0, zero.index, zero.position, &zero.normal, &zero.uv, 1, 1, {0, 0}, {}));
    EXPECT_EQ(zero.position.size(), 4u) << "segment counts below 1 count as 1";
    for (const F32X3& p : zero.position)
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}
