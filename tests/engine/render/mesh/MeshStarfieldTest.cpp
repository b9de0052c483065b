// The star field: its random and catalogue skies, the distributions of sizes and colours, and the
// room its lists take, headless.
#include "engine/render/mesh/MeshStarfield.h"
#include "engine/render/mesh/StarCatalogue.h"

#include "tests/engine/render/mesh/MeshFixture.h"

#include <cmath>

namespace
{
class CMeshStarfieldTest : public CMeshTest
{
protected:
    using Properties = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;
    CMesh* Build(Properties properties = {}, const char16_t* name = u"Stars")
    {
        CMesh* mesh = Make<CMesh>(u"Mesh:Starfield", name);
        for (const auto& [property, text] : properties)
            mesh->GetProperty(property).As<CProperty>()->SetFromString(text);
        return mesh;
    }
    static float Length(const F32X3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
};
} // namespace

TEST_F(CMeshStarfieldTest, DefaultFieldIsAHundredWhiteHotTrianglesOnTheUnitSphere)
{
    CMesh* stars = Build();
    EXPECT_EQ(stars->ModeRGBAProperty().GetIndex(), 2u) << "ColorMask";
    EXPECT_EQ(stars->ModeRGBAProperty().GetFlags(), PropertyFlagCopied);
    const std::vector<F32X3> p = stars->PositionProperty().Get();
    ASSERT_EQ(p.size(), 300u);
    EXPECT_EQ(stars->UvCountProperty().Get(), 1u);
    EXPECT_EQ(stars->UVProperty().Get().size(), 300u);
    const std::vector<U8X4> colors = stars->ColorOpacityProperty().Get();
    ASSERT_EQ(colors.size(), 300u);
    for (const U8X4& c : colors)
        EXPECT_EQ(c.w, 255);
    // The triangle's corners lie around its star, about a unit from the centre.
    for (size_t i = 0; i < p.size(); i += 3)
    {
        const F32X3 centre{(p[i].x + p[i + 1].x) / 2, (p[i].y + p[i + 1].y) / 2, (p[i].z + p[i + 1].z) / 2};
        EXPECT_NEAR(Length(centre), 1.0f, 1.5f);
    }
    ExpectNear3(stars->AABBSizeProperty().Get(), {2, 2, 2});
    ExpectNear3(stars->AABBOffsetProperty().Get(), {-1, -1, -1});
    EXPECT_EQ(stars->IndexProperty().Get()[7], 7u);
}

TEST_F(CMeshStarfieldTest, TheSeedDecidesTheSky)
{
    CMesh* a = Build({{u"StarSize", u"0.01,0.01"}}, u"A");
    CMesh* b = Build({{u"StarSize", u"0.01,0.01"}}, u"B");
    const std::vector<F32X3> first = a->PositionProperty().Get();
    EXPECT_EQ(b->PositionProperty().Get().size(), first.size());
    for (size_t i = 0; i < first.size(); ++i)
        ExpectNear3(b->PositionProperty().Get()[i], first[i], 0.0f);
    // Built again from the same settings: the same stars.
    a->GetProperty(u"Radius").As<CProperty>()->SetFromString(u"1");
    a->GetProperty(u"Seed").As<CProperty>()->SetFromString(u"1");
    ExpectNear3(a->PositionProperty().Get()[5], first[5], 0.0f);
    a->GetProperty(u"Seed").As<CProperty>()->SetFromString(u"2");
    EXPECT_NE(a->PositionProperty().Get()[5].x, first[5].x);
    // Small stars lie on their sphere.
    for (const F32X3& q : b->PositionProperty().Get())
        EXPECT_NEAR(Length(q), 1.0f, 0.02f);
}

TEST_F(CMeshStarfieldTest, DistributionsFillTheirBucketsInOrder)
{
    std::vector<float> factors;
    SampleDistribution(factors, 10, std::pow(0.25f, 2.2f), 0.0f, 0.0f);
    ASSERT_EQ(factors.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(factors[i], 0.01f * static_cast<float>(i), 1e-5f);
    // No bucket reaches a whole star: the mode (0) fills every place.
    SampleDistribution(factors, 4, 1.0f, 0.5f, 0.0f);
    EXPECT_EQ(factors, (std::vector<float>{0, 0, 0, 0}));
    SampleDistribution(factors, 1000, 0.01f, 0.3f, 0.0f);
    for (size_t i = 1; i < factors.size(); ++i)
        EXPECT_GE(factors[i], factors[i - 1]);
}

TEST_F(CMeshStarfieldTest, HemisphereBlinkAndEmptySkies)
{
    for (const F32X3& q : Build({{u"StarHemisphere", u"true"}, {u"StarSize", u"0,0"}})->PositionProperty().Get())
        EXPECT_GE(q.y, -1e-5f);
    CMesh* blink = Build({{u"BlinkUV", u"true"}}, u"Blink");
    EXPECT_EQ(blink->UVProperty().Get().size(), 600u);
    EXPECT_EQ(blink->UvCountProperty().Get(), 2u);
    const F32X2 second = blink->UVProperty().Get()[300];
    EXPECT_GE(second.x, 0.0f);
    EXPECT_LE(second.x, 1.0f);
    EXPECT_TRUE(Build({{u"Radius", u"-1"}}, u"Inside")->PositionProperty().Get().empty());
    EXPECT_TRUE(Build({{u"StarCount", u"0"}}, u"None")->IndexProperty().Get().empty());
}

TEST_F(CMeshStarfieldTest, ListsHoldThePlacedStarsOnly)
{
    // A huge count costs no more than the stars placed.
    EXPECT_EQ(Build({{u"StarCount", u"4000000000"}, {u"StarSize", u"0.01,0.01"}})->PositionProperty().Get().size(),
              3u * kMaxPlacedStars);
    CMesh* real = Build({{u"RealSky", u"true"}, {u"StarCount", u"5000"}}, u"Real");
    EXPECT_EQ(real->PositionProperty().Get().size(), 3u * kStarCatalogueSize);
    EXPECT_EQ(real->IndexProperty().Get().back(), 3u * kStarCatalogueSize - 1);
}

TEST_F(CMeshStarfieldTest, RealSkyPlacesTheBrightestStarFirst)
{
    CMesh* real = Build({{u"RealSky", u"true"}, {u"StarCount", u"1"}, {u"StarSize", u"0.5,2"}}, u"Real");
    const std::vector<F32X3> p = real->PositionProperty().Get();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(real->ColorOpacityProperty().Get()[0].w, 255) << "magnitude -1.44 has brightness 1";
    // The corners (-0.5, 1.5) and (1.5, -0.5) are 2 sqrt(2) sides apart: the side is StarSize.y.
    const F32X3 d{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    EXPECT_NEAR(Length(d), 2.0f * std::sqrt(2.0f) * 2.0f, 1e-4f);
    // The catalogue's direction (x, z, -y), tilted 23.5 degrees about x.
    const float* row = g_StarCatalogue[0];
    F32X4X4 tilt{};
    tilt.m[15] = 1.0f;
    EulerToMatrix(tilt, 23.5f * 0.017453294f, 0.0f, 0.0f);
    const F32X3 tilted{row[0] * tilt.m[0] + row[2] * tilt.m[4] - row[1] * tilt.m[8],
                       row[0] * tilt.m[1] + row[2] * tilt.m[5] - row[1] * tilt.m[9],
                       row[0] * tilt.m[2] + row[2] * tilt.m[6] - row[1] * tilt.m[10]};
    const F32X3 square{p[2].x + (p[0].x - p[2].x + p[1].x - p[2].x) / 4,
                       p[2].y + (p[0].y - p[2].y + p[1].y - p[2].y) / 4,
                       p[2].z + (p[0].z - p[2].z + p[1].z - p[2].z) / 4};
    const float length = Length(tilted);
    ExpectNear3(square, {tilted.x / length, tilted.y / length, tilted.z / length}, 1e-4f);
}
