// Instancer:Terrain over a real Shape:Heightmap: the levels and root grid of an 8192 x 8192
// terrain and what camera heights of 3000 and 2200 draw, the order in which a split cell's
// children are listed, the two-plane cull, the defines, and the patches dropped on disabling.
#include "tests/engine/render/instance/InstanceFixture.h"

#include "engine/render/Texture2.h"
#include "engine/render/instance/InstancerTerrain.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "tests/support/GlHarness.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kInstancerTerrainR16 = 2;

class InstancerTerrainTest : public CInstanceTest
{
protected:
    void SetUp() override
    {
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        CInstanceTest::SetUp();
        m_Camera = MakeWindowCamera();
        ASSERT_NE(m_Camera, nullptr);
        m_Terrain = Make<CInstancerTerrain>(u"Instancer:Terrain", u"Terrain");
        ASSERT_NE(m_Terrain, nullptr);
    }

    /// Flat ground at height 0 over size (along z, along x), `Height` 100.
    CShapeHeightmap* FlatGround(F32X2 size)
    {
        auto* texture = Make<CTexture2>(u"Texture2", u"Heights");
        texture->SizeProperty().Set(U32X2{2, 2});
        texture->PixelFormatProperty().SetIndex(kInstancerTerrainR16);
        texture->BufferProperty().Set(std::vector<uint8_t>(8, 0));
        auto* heightmap = Make<CShapeHeightmap>(u"Shape:Heightmap", u"Ground");
        heightmap->HeightProperty().Set(100.0f);
        heightmap->SizeProperty().Set(size);
        heightmap->TextureProperty().SetNode(texture->GetHandle());
        m_Terrain->HeightmapProperty().SetNode(heightmap->GetHandle());
        return heightmap;
    }

    /// The patches of the last pass as (centre x, level distance, centre z, edge), in list order.
    std::vector<F32X4> Patches()
    {
        std::vector<F32X4> out;
        for (uint32_t i : m_Terrain->GetVisibleList(0))
            out.push_back(m_Terrain->GetPositions()[i]);
        return out;
    }

    void BuildAt(const F32X3& eye)
    {
        m_Camera->PositionProperty().Set(eye);
        m_Terrain->BuildPatches();
    }

    CTxCamera3* m_Camera = nullptr;
    CInstancerTerrain* m_Terrain = nullptr;
};

void ExpectPatch(const F32X4& actual, const F32X4& expected, const char* what)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x) << what;
    EXPECT_FLOAT_EQ(actual.y, expected.y) << what;
    EXPECT_FLOAT_EQ(actual.z, expected.z) << what;
    EXPECT_FLOAT_EQ(actual.w, expected.w) << what;
}

TEST_F(InstancerTerrainTest, EightThousandSquareTerrainAtThreeThousandAndTwentyTwoHundredXvfb)
{
    ASSERT_TRUE(FlatGround(F32X2{8192, 8192})->GetReady());
    // Defaults: `LODSizeMax` 4096, `LODSizeMin` 128, `MaxVisibleDistance` 256.
    struct SCase
    {
        F32X3 eye;
        std::vector<F32X4> patches;
        const char* what;
    };
    const SCase cases[] = {
        {{2048, 3000, 2048}, {}, "952 above the root cubes: nothing, however close"},
        {{2048, 2200, 2048}, {{2048, 256, 2048, 4096}}, "152 above the first root cube: it alone"},
        {{4096, 2200, 4096},
         {{2048, 256, 2048, 4096}, {2048, 256, 6144, 4096}, {6144, 256, 2048, 4096}, {6144, 256, 6144, 4096}},
         "above the middle: the four roots, x outer and z inner"},
        {{-5000, 0, -5000}, {}, "far outside the terrain"},
    };
    for (const SCase& c : cases)
    {
        BuildAt(c.eye);
        EXPECT_EQ(m_Terrain->LODDataProperty().Get(), (std::vector<float>{16, 32, 64, 128, 256})) << c.what;
        const std::vector<F32X4> patches = Patches();
        ASSERT_EQ(patches.size(), c.patches.size()) << c.what;
        for (size_t i = 0; i < patches.size(); ++i)
            ExpectPatch(patches[i], c.patches[i], c.what);
        EXPECT_EQ(m_Terrain->InstanceCountProperty().Get(), c.patches.size()) << c.what;
        EXPECT_EQ(m_Terrain->GetVisibleTotal(), c.patches.size()) << c.what;
        EXPECT_EQ(m_Terrain->GetRotations().size(), c.patches.size()) << c.what;
    }
    const F32X3 offset = m_Terrain->AABBOffsetProperty().Get();
    const F32X3 size = m_Terrain->AABBSizeProperty().Get();
    ExpectPatch(F32X4{offset.x, offset.y, offset.z, size.x}, F32X4{0, 0, 0, 8192}, "box corner, width");
    EXPECT_FLOAT_EQ(size.y, 100.0f);
    EXPECT_FLOAT_EQ(size.z, 8192.0f);

    // On the ground the finest level shows: patches of edge 256 around the camera, every one
    // carrying its level's distance, the whole ground under the camera covered exactly once.
    BuildAt(F32X3{1000, 10, 1000});
    const std::vector<F32X4> patches = Patches();
    ASSERT_FALSE(patches.empty());
    float smallest = 1e9f;
    int covering = 0;
    for (const F32X4& p : patches)
    {
        smallest = std::min(smallest, p.w);
        const float level = std::log2(4096.0f / p.w);
        EXPECT_FLOAT_EQ(p.y, 256.0f / std::exp2(level)) << p.w;
        if (std::abs(p.x - 1000) <= p.w / 2 && std::abs(p.z - 1000) <= p.w / 2)
            ++covering;
        ExpectPatch(m_Terrain->GetRotations()[&p - patches.data()], F32X4{0, 0, 0, 1}, "identity rotation");
    }
    EXPECT_FLOAT_EQ(smallest, 256.0f);
    EXPECT_EQ(covering, 1);
    EXPECT_FLOAT_EQ(m_Terrain->GetCameraGround().y, 10.0f);
}

TEST_F(InstancerTerrainTest, PassesThatStopEarlyKeepThePreviousPatchesXvfb)
{
    FlatGround(F32X2{8192, 8192});
    BuildAt(F32X3{4096, 2200, 4096});
    ASSERT_EQ(Patches().size(), 4u);

    // The smallest patch size equal to the root size: no levels, nothing done.
    m_Terrain->LODSizeMinProperty().Set(4096);
    BuildAt(F32X3{2048, 2200, 2048});
    EXPECT_EQ(Patches().size(), 4u);
    EXPECT_EQ(m_Terrain->InstanceCountProperty().Get(), 4u);
    EXPECT_EQ(m_Terrain->LODDataProperty().Get().size(), 5u);

    // A paused terrain is passed over; a disabled one drops its patches and tells its listeners.
    m_Terrain->LODSizeMinProperty().Set(128);
    m_Terrain->SetState(kStatePaused);
    BuildAt(F32X3{2048, 2200, 2048});
    EXPECT_EQ(Patches().size(), 4u);
    const uint64_t touched = m_Terrain->GetTouchStamp();
    m_Terrain->SetState(kStateDisabled);
    EXPECT_TRUE(m_Terrain->GetPositions().empty());
    EXPECT_TRUE(m_Terrain->GetRotations().empty());
    EXPECT_TRUE(m_Terrain->GetVisibleList(0).empty());
    EXPECT_NE(m_Terrain->GetTouchStamp(), touched);
    m_Terrain->SetState(kStateEnabled);
    BuildAt(F32X3{2048, 2200, 2048});
    EXPECT_EQ(Patches().size(), 1u);
}

TEST_F(InstancerTerrainTest, SplitCellsListTheirChildrenInTheirOrderXvfb)
{
    // 1024 units, three levels with distances (100, 200, 400); the camera on the ground in the
    // corner cell: the root splits, its (-, -) child splits again and the others stay whole.
    FlatGround(F32X2{1024, 1024});
    m_Terrain->LODSizeMaxProperty().Set(1024);
    m_Terrain->MaxVisibleDistanceProperty().Set(400);
    BuildAt(F32X3{1, 0, 1});
    EXPECT_EQ(m_Terrain->LODDataProperty().Get(), (std::vector<float>{100, 200, 400}));
    const std::vector<F32X4> expected = {
        {768, 200, 768, 512}, {384, 100, 384, 256}, {128, 100, 128, 256}, {384, 100, 128, 256},
        {128, 100, 384, 256}, {768, 200, 256, 512}, {256, 200, 768, 512},
    };
    const std::vector<F32X4> patches = Patches();
    ASSERT_EQ(patches.size(), expected.size());
    for (size_t i = 0; i < patches.size(); ++i)
        ExpectPatch(patches[i], expected[i], "child order (+,+), (-,-), (+,-), (-,+)");
}

TEST_F(InstancerTerrainTest, CullTestsTheRightAndLeftPlanesOnlyAndAppendsXvfb)
{
    FlatGround(F32X2{1024, 1024});
    m_Terrain->LODSizeMaxProperty().Set(1024);
    m_Terrain->MaxVisibleDistanceProperty().Set(400);
    BuildAt(F32X3{1, 0, 1});
    ASSERT_EQ(Patches().size(), 7u);

    SInstanceCullView view;
    // Right plane x <= 400 (its normal points inward, -x), left plane x >= 200: a patch is kept
    // when any of its box reaches between them. The near plane faces +z and is never a test.
    view.rightPlane = F32X4{-1, 0, 0, 400};
    view.leftPlane = F32X4{1, 0, 0, -200};
    view.nearPlane = F32X4{0, 0, 1, -10000};
    std::vector<SInstanceEntry> entries = {{99, 1.5f}};
    m_Terrain->CullPatches(entries, 0, view, true);
    // Boxes: 0 [512,1024] out, 1 [256,512] in, 2 [0,256] in, 3 [256,512] in, 4 [0,256] in,
    // 5 [512,1024] out, 6 [0,512] in.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].index, 99u) << "appended, not emptied";
    const uint32_t kept[] = {1, 2, 3, 4, 6};
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(entries[i + 1].index, kept[i]);
        const F32X4& p = m_Terrain->GetPositions()[kept[i]];
        EXPECT_FLOAT_EQ(entries[i + 1].depth, p.z - 10000) << "the near plane at (x, d, z, 1)";
    }

    // The box reaches up to `Height` + `Offset`.y: a plane tilted to keep only what lies above
    // y = 150 drops everything under a 100-high terrain, and keeps it at 200.
    view.rightPlane = F32X4{0, 1, 0, -150};
    view.leftPlane = F32X4{0, 1, 0, 0};
    entries.clear();
    m_Terrain->CullPatches(entries, 0, view, false);
    EXPECT_TRUE(entries.empty());
    m_Terrain->GetHeightmap()->HeightProperty().Set(200.0f);
    m_Terrain->CullPatches(entries, 0, view, false);
    EXPECT_EQ(entries.size(), 7u);

    // No heightmap: nothing.
    m_Terrain->HeightmapProperty().SetFromString(u"");
    entries.clear();
    m_Terrain->CullPatches(entries, 0, view, false);
    EXPECT_TRUE(entries.empty());
}

TEST_F(InstancerTerrainTest, DefinesFollowMorphAndDebugAndTheSplitSettingsAreNotSavedXvfb)
{
    struct SCase
    {
        float morph;
        bool debug;
        std::vector<std::u16string> defines;
    };
    const SCase cases[] = {
        {0.3f, false, {u"INSTANCER_TERRAIN", u"INSTANCER_TERRAIN_MORPH"}},
        {0.0f, false, {u"INSTANCER_TERRAIN"}},
        {0.0f, true, {u"INSTANCER_TERRAIN", u"INSTANCER_TERRAIN_DEBUG"}},
    };
    for (const SCase& c : cases)
    {
        m_Terrain->LODMorphProperty().Set(c.morph);
        m_Terrain->DebugProperty().SetFromString(c.debug ? u"true" : u"false");
        std::vector<std::u16string> defines;
        m_Terrain->AddDefines(defines);
        EXPECT_EQ(defines, c.defines) << c.morph << " " << c.debug;
    }
    float type = -1, limit = -1;
    F32X4 mask{};
    m_Terrain->GetSlotData(3, type, limit, mask);
    EXPECT_EQ(type, 0.0f);
    EXPECT_EQ(limit, 1.0f);
    ExpectPatch(mask, F32X4{1, 1, 1, 1}, "colour mask");
    EXPECT_EQ(m_Terrain->LODTransitionProperty().Get(), 0.0f);
    EXPECT_FALSE(m_Terrain->LODTransitionProperty().HasFlags(PropertyFlagSaved));
    EXPECT_FALSE(m_Terrain->LODSizeProperty().HasFlags(PropertyFlagCopied));
    EXPECT_TRUE(m_Terrain->LODTransitionProperty().IsDefault());
    EXPECT_TRUE(m_Terrain->GridResolutionProperty().HasFlags(PropertyFlagSaved));
}
} // namespace
