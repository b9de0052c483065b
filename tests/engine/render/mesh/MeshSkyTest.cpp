// The skybox, frustum, fan and circle meshes: their geometry, counts and boxes from their
// parameters, headless.
#include "engine/render/mesh/MeshSky.h"

#include "tests/engine/render/mesh/MeshFixture.h"

#include <cmath>

namespace
{
class CMeshSkyTest : public CMeshTest
{
protected:
    using Properties = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;
    // Properties are set from text by name before anything is read, so the first build sees them
    // together. An empty list leaves the node at its defaults.
    CMesh* Build(const char16_t* type, Properties properties = {})
    {
        CMesh* mesh = Make<CMesh>(type, u"Built");
        for (const auto& [name, text] : properties)
            mesh->GetProperty(name).As<CProperty>()->SetFromString(text);
        return mesh;
    }
};

void ExpectNear2(const F32X2& actual, const F32X2& expected, float tolerance = 1e-6f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}
} // namespace

TEST_F(CMeshSkyTest, SkyboxMapsTheStripInsetByTheSeamAndKeepsItsUnitBox)
{
    CMesh* sky = Build(u"Mesh:Skybox");
    const std::vector<F32X2> uv = sky->UVProperty().Get();
    ASSERT_EQ(uv.size(), 24u);
    // The strip has six bands of height 1/6. With the default seam of 0.001 a face ends at 1/6 -
    // 0.001 = 0.1656667 and runs from 0.001 to 0.999 across.
    ExpectNear2(uv[0], {0.999f, 0.001f});
    ExpectNear2(uv[1], {0.001f, 0.001f});
    ExpectNear2(uv[2], {0.001f, 0.16566667f});
    ExpectNear2(uv[3], {0.999f, 0.16566667f});
    ExpectNear2(uv[8], {0.999f, 4.0f / 6 + 0.001f}); // face 2 (z = +0.5) takes band 4
    EXPECT_EQ(sky->IndexProperty().Get().size(), 36u);
    EXPECT_EQ(sky->IndexProperty().Get()[6], 6u);
    EXPECT_EQ(sky->IndexProperty().Get()[35], 20u);
    ExpectNear3(sky->AABBSizeProperty().Get(), {1, 1, 1});
    ExpectNear3(sky->AABBOffsetProperty().Get(), {-0.5f, -0.5f, -0.5f});
    // Every triangle faces the centre: its normal and the direction to the centre agree.
    const std::vector<F32X3> p = sky->PositionProperty().Get();
    const std::vector<uint32_t> index = sky->IndexProperty().Get();
    for (size_t t = 0; t < index.size(); t += 3)
    {
        const F32X3 n = MeshFaceNormal(p[index[t]], p[index[t + 1]], p[index[t + 2]]);
        const F32X3& a = p[index[t]];
        // The centre is the origin, so the direction to it from a corner is minus that corner. A
        // normal pointing inwards therefore has a negative product with the corner.
        EXPECT_LT(n.x * a.x + n.y * a.y + n.z * a.z, 0.0f) << "triangle " << t / 3;
    }

    // A copy, not a reference: the rebuild below replaces the list, and a reference would compare
    // it with itself.
    const std::vector<F32X3> before = sky->PositionProperty().Get();
    sky->GetProperty(u"SeamOffset").As<CProperty>()->SetFromString(u"0");
    // Without a seam the face fills its band up to 1/6, and the positions must not move.
    ExpectNear2(sky->UVProperty().Get()[2], {0.0f, 1.0f / 6});
    EXPECT_EQ(sky->PositionProperty().Get().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        ExpectNear3(sky->PositionProperty().Get()[i], before[i]);
}

TEST_F(CMeshSkyTest, FustrumCornersFollowTheAnglesAndDistances)
{
    // An angle of 90 gives a half extent of tan(45) = 1 per unit of distance, so the corners lie
    // at 1 on the near plane and at 10 on the far one.
    CMesh* square = Build(u"Mesh:Fustrum", {{u"Fustrum", u"90,1,1,10"}});
    const std::vector<F32X3> p = square->PositionProperty().Get();
    ASSERT_EQ(p.size(), 24u);
    ExpectNear3(p[0], {-1, 1, -1});
    ExpectNear3(p[2], {1, -1, -1});
    ExpectNear3(p[4], {10, 10, -10}, 1e-4f);
    // Both planes face outwards: the near one towards +z, the far one towards -z.
    ExpectNear3(square->NormalProperty().Get()[0], {0, 0, 1}, 1e-5f);
    ExpectNear3(square->NormalProperty().Get()[4], {0, 0, -1}, 1e-5f);
    EXPECT_EQ(square->IndexProperty().Get().size(), 36u);

    CMesh* flat = Build(u"Mesh:Fustrum", {{u"Fustrum", u"90,0.5,1,10"}});
    // The second number scales the angle and not its tangent: 90 * 0.5 = 45, and tan(22.5) =
    // 0.41421, where scaling the tangent would give 0.5.
    EXPECT_NEAR(flat->PositionProperty().Get()[0].y, 0.41421357f, 1e-6f);
    // The default has both planes at z = -1 and still builds its six quads.
    EXPECT_EQ(Build(u"Mesh:Fustrum")->PositionProperty().Get().size(), 24u);
}

TEST_F(CMeshSkyTest, FanBladesShareTheTextureHalvesAndTheirNormalModes)
{
    CMesh* fan = Build(u"Mesh:Fan", {{u"Resolution", u"1,1,2"}, {u"Size", u"2,1"}});
    const std::vector<F32X3> p = fan->PositionProperty().Get();
    const std::vector<F32X2> uv = fan->UVProperty().Get();
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(fan->IndexProperty().Get().size(), 12u);
    // A size of 2 is the full width, so a blade reaches 1 from the axis. Vertices 4 to 7 belong to
    // the second blade, on the opposite side.
    ExpectNear3(p[1], {1, 0, 0});
    ExpectNear3(p[5], {-1, 0, 0}, 1e-6f);
    EXPECT_FLOAT_EQ(uv[1].x, 0.0f) << "u 0 at x = +1";
    EXPECT_FLOAT_EQ(uv[0].x, 0.5f) << "0.5 on the axis";
    EXPECT_FLOAT_EQ(uv[5].x, 1.0f) << "1 at x = -1";
    EXPECT_FLOAT_EQ(uv[2].y, 1.0f);

    CMesh* up = Build(u"Mesh:Fan", {{u"Resolution", u"1,1,4"}, {u"NormalMode", u"Up"}});
    EXPECT_EQ(up->PositionProperty().Get().size(), 16u) << "two crossed planes";
    for (const F32X3& n : up->NormalProperty().Get())
        ExpectNear3(n, {0, 1, 0});
    CMesh* outwards = Build(u"Mesh:Fan", {{u"NormalMode", u"Outwards"}});
    ExpectNear3(outwards->NormalProperty().Get()[0], {0, 0, -1}); // the axis vertex keeps the blade normal
    ExpectNear3(outwards->NormalProperty().Get()[1], {1, 0, 0}, 1e-6f);
    // A zero size leaves the lists empty.
    EXPECT_TRUE(Build(u"Mesh:Fan", {{u"Size", u"0,0"}})->PositionProperty().Get().empty());

    // A count past 2^24 vertices builds nothing and says so once.
    CMesh* huge = Build(u"Mesh:Fan", {{u"Resolution", u"4096,4096,4"}});
    // A blade at this resolution has 4097 * 4097 = 16785409 vertices, which passes the limit even
    // before the four are added up. The index read tries again, yet the warning appears once.
    EXPECT_TRUE(huge->PositionProperty().Get().empty());
    EXPECT_TRUE(huge->IndexProperty().Get().empty());
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(kLogWarning, u"Mesh /Built builds nothing: its blades would pass 16777216 vertices"), 1u);
}

TEST_F(CMeshSkyTest, CircleRingsDiscsAndSlices)
{
    CMesh* disc = Build(u"Mesh:Circle");
    // 32 segments need 33 pairs of an inner and an outer vertex, 66 in all, and 32 * 6 = 192
    // indices. The even places are the inner ring, which a full disc draws together at the centre.
    ASSERT_EQ(disc->PositionProperty().Get().size(), 66u);
    EXPECT_EQ(disc->IndexProperty().Get().size(), 192u);
    for (size_t i = 0; i < 66; i += 2)
    {
        ExpectNear3(disc->PositionProperty().Get()[i], {0, 0, 0});
        ExpectNear2(disc->UVProperty().Get()[i], {-0.5f, -0.5f});
    }
    ExpectNear3(disc->PositionProperty().Get()[1], {1, 0, 0});
    // Counter-clockwise seen from +z.
    const std::vector<F32X3> p = disc->PositionProperty().Get();
    const std::vector<uint32_t> index = disc->IndexProperty().Get();
    // The second triangle is taken because the inner points coincide: one of the two triangles in
    // a segment has no area and so no usable normal.
    const F32X3 n = MeshFaceNormal(p[index[3]], p[index[4]], p[index[5]]);
    EXPECT_GT(n.z, 0.0f);

    // Low resolutions are raised to 3 segments, which makes (3 + 1) * 2 = 8 vertices.
    for (const char16_t* low : {u"0", u"1", u"2"})
        EXPECT_EQ(Build(u"Mesh:Circle", {{u"Resolution", low}})->PositionProperty().Get().size(), 8u) << "3 segments";
    // Half a turn with inner radius 0.5 and ring width 1. The last vertex is the outer one at 180
    // degrees, at x = -(0.5 + 1) = -1.5.
    CMesh* half = Build(u"Mesh:Circle", {{u"Slice", u"0,0.5"}, {u"Size", u"0.5,1"}});
    for (const F32X3& q : half->PositionProperty().Get())
        EXPECT_GE(q.y, -1e-5f) << "the angle is summed step by step";
    ExpectNear3(half->PositionProperty().Get().back(), {-1.5f, 0, 0}, 1e-5f);
}
