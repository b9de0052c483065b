// The model demo drawn for real under Xvfb: the cube read from its FBX file drawn where its box
// projects, the strips' animation atlas holding, bit for bit, the halves of the strip's two takes,
// the strips bending from one frame to another, and one strip's tip turning about its joint while
// its base stays; and loaded again and again, the same frame without a warning, whichever of the
// loads of the strip's file (its mesh, its bones, its two takes) ends first.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/model/FbxReader.h"
#include "engine/model/FbxSamples.h"
#include "engine/model/FbxSkeletonNodes.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Window.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"
#include "platform/Gl.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "tests/support/DemoWindowTest.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
class ModelDemoTest : public CDemoWindowTest
{};
} // namespace

TEST_F(ModelDemoTest, TheCubeIsDrawnAndTheAtlasHoldsTheStripsKeysXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    ASSERT_TRUE(Load(u"../../Data/Demo/Model/Model.qor"));
    auto* bones = Find<CSkeletonTextureFbx>(u"/Demo/Bones");
    auto* cube = Find<CMesh>(u"/Demo/Cube");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    ASSERT_NE(bones, nullptr);
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(eye, nullptr);
    // The animations load on workers, which a loaded machine can keep waiting.
    for (int frame = 0; frame < 5000 && bones->AnimationCountProperty().Get() < 2; ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    EXPECT_EQ(cube->IndexProperty().Get().size(), 36u);
    EXPECT_EQ(cube->PositionProperty().Get().size(), 24u);
    ASSERT_EQ(bones->AnimationCountProperty().Get(), 2u);
    ASSERT_NE(bones->GetAtlasTexture(), 0u);

    // The atlas: the strip's two takes, "Bend" above "Sway" (the animations sort by name).
    const std::vector<uint8_t> file = WriteFbx(MakeFbxSkinnedStrip(), EFbxForm::Binary7400);
    std::unique_ptr<CFbxScene> scene = ParseFbx(file.data(), file.size(), kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr);
    SFbxAnimationImage bend, sway;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Bend", u"/Demo", bend, warning));
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Sway", u"/Demo", sway, warning));
    const U32X2 size = bones->TextureSizeProperty().Get();
    ASSERT_EQ(size.x, 4u);
    ASSERT_EQ(size.y, 90u);
    std::vector<uint8_t> atlas(static_cast<size_t>(size.x) * size.y * 8);
    glGetTextureImage(GetTextureGlName(bones->GetAtlasTexture()), 0, GL_RGBA, GL_HALF_FLOAT,
                      static_cast<GLsizei>(atlas.size()), atlas.data());
    EXPECT_EQ(std::memcmp(atlas.data(), bend.texels.data(), bend.texels.size()), 0);
    EXPECT_EQ(std::memcmp(atlas.data() + bend.texels.size(), sway.texels.data(), sway.texels.size()), 0);

    // The cube's centre is drawn in its colour.
    int x = 0, y = 0;
    Project(*eye, F32X3{3.0f, 1.8f, -8.0f}, x, y);
    const std::vector<uint8_t> pixels = Draw();
    ASSERT_FALSE(pixels.empty());
    const uint8_t* at = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
    EXPECT_GT(at[2], at[0]) << "blue over red at the cube's centre";
    EXPECT_GT(at[2], 60);

    // The strips bend as the timer drives their cursors: two frames half a second apart differ.
    EngineFrame();
    const std::vector<uint8_t> before = Draw();
    SleepMicroseconds(500000);
    EngineFrame();
    const std::vector<uint8_t> after = Draw();
    ASSERT_EQ(before.size(), after.size());
    size_t differing = 0;
    for (size_t i = 0; i + 3 < before.size(); i += 4)
        if (std::memcmp(&before[i], &after[i], 3) != 0)
            ++differing;
    EXPECT_GT(differing, 100u);

    // The bend itself, on one strip with the timer paused: "Bend" turns the second bone 87 degrees
    // about the strip's y axis at its joint (1.5, 0, -0.5), so the tip swings sideways in the
    // strip's plane while the base stays. Pixels are sampled on the strip's centre line.
    FindNodeFrom(CName(u"/Demo/Play"), false, GetRootNode())
        .As<CNode>()
        ->FindProperty(CName(u"State"))
        .As<CProperty>()
        ->SetFromString(u"Paused");
    auto* strip = Find<CTx>(u"/Demo/S44");
    ASSERT_NE(strip, nullptr);
    auto orangeAt = [&](const std::vector<uint8_t>& image, const F32X3& local) {
        F32X3 world;
        TransformPoint3(world, local, strip->TxGlobalProperty().Get());
        int px = 0, py = 0;
        Project(*eye, world, px, py);
        if (px < 0 || py < 0 || px >= static_cast<int>(kWidth) || py >= static_cast<int>(kHeight))
            return false;
        const uint8_t* c = &image[(static_cast<size_t>(py) * kWidth + px) * 4];
        return c[0] > 120 && c[0] > c[2] + 60;
    };
    auto drawAt = [&](float cursor) {
        for (int i = 0; i < 100; ++i)
        {
            const std::u16string path =
                u"/Demo/S" + std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10) + u"/Instance";
            if (auto* instance = Find<CInstance>(path.c_str()))
                instance->CursorProperty().Set(F32X4{i == 44 ? cursor : 0.0f, 0, 0, 0});
        }
        EngineFrame();
        EngineFrame();
        return Draw();
    };
    const F32X3 base{0.25f, 0, -0.5f};
    const F32X3 restTip{2.85f, 0, -0.5f};
    const float turn = 87.0f * 0.017453292f;
    const F32X3 bentMiddle{1.5f + 0.7f * std::cos(turn), 0, -0.5f - 0.7f * std::sin(turn)};
    const std::vector<uint8_t> straight = drawAt(0.0f);
    const std::vector<uint8_t> bent = drawAt(1.0f);
    ASSERT_FALSE(straight.empty());
    ASSERT_FALSE(bent.empty());
    EXPECT_TRUE(orangeAt(straight, base));
    EXPECT_TRUE(orangeAt(bent, base)) << "the base stays";
    EXPECT_TRUE(orangeAt(straight, restTip));
    EXPECT_FALSE(orangeAt(bent, restTip)) << "the tip has left its rest place";
    EXPECT_FALSE(orangeAt(straight, bentMiddle));
    EXPECT_TRUE(orangeAt(bent, bentMiddle)) << "the outer half lies along the turned bone";
    log.Pump();
}

TEST_F(ModelDemoTest, EveryLoadGivesTheSameFrameWithoutAWarningXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    std::vector<uint8_t> first;
    for (int run = 0; run < 20; ++run)
    {
        // The clock stands while the files load, however long the workers take, and then steps
        // a fixed time a frame: every run draws the same moment.
        SetTimeFrameDeltaSource([] { return 0.0; });
        ASSERT_TRUE(Load(u"../../Data/Demo/Model/Model.qor")) << "run " << run;
        auto* bones = Find<CSkeletonTextureFbx>(u"/Demo/Bones");
        ASSERT_NE(bones, nullptr);
        for (int frame = 0; frame < 3000 && bones->AnimationCountProperty().Get() < 2; ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        ASSERT_EQ(bones->AnimationCountProperty().Get(), 2u) << "run " << run;
        // One step on: the atlas packs and the strips leave their first pose.
        SetTimeFrameDeltaSource([] { return 0.016; });
        EngineFrame();
        const std::vector<uint8_t> pixels = Draw();
        SetTimeFrameDeltaSource(nullptr);
        ASSERT_FALSE(pixels.empty());
        if (run == 0)
            first = pixels;
        else
            EXPECT_TRUE(pixels == first) << "run " << run << " drew another frame";
        log.Pump();
        for (const CLogCapture::SLine& line : log.Lines())
            EXPECT_TRUE(line.level != kLogWarning && line.level != kLogError)
                << "run " << run << ": " << ToUtf8(line.text.c_str());
        log.Clear();
        DeleteNode(m_Demo);
        EngineFrame();
    }
}
