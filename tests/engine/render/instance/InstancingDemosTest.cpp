// The instancing and skinning demos drawn for real under Xvfb: the engine started over the source
// tree's data, a demo loaded (or a scene built in code), its window's back buffer read after the
// gamma pass.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/time/Time.h"
#include "engine/model/FbxSkeletonNodes.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/scene/TxRender.h"
#include "platform/Thread.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include "tests/support/DemoWindowTest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
class InstancingDemosTest : public CDemoWindowTest
{
protected:
    /// A node of the type under parent, its properties set from texts.
    static CNode* Make(const char16_t* type, const char16_t* name, const CHandle& parent,
                       std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        CNode* node = CreateNode(CName(type), CName(name), parent).As<CNode>();
        EXPECT_NE(node, nullptr);
        if (node != nullptr)
            for (const auto& [property, text] : properties)
                if (CProperty* p = node->GetProperty(property).As<CProperty>())
                    p->SetFromString(text);
        return node;
    }

    /// A scene in code: a unit quad facing +Z drawn by the Tx:Render "/Demo/Drawn/Quads" (with the
    /// given properties besides) over the Instancer:Tx "/Demo/Crowd", whose slots the test fills
    /// with the Tx:Instance "/Demo/One"; a window of 320 x 240 looks down -Z from the origin.
    CNode* BuildQuadScene(std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        m_Demo = CreateNode(CName(u"Group"), CName(u"Demo"), GetRootNode());
        Make(u"Mesh", u"Quad", m_Demo,
             {{u"Position", u"(-0.5,-0.5,0),(0.5,-0.5,0),(0.5,0.5,0),(-0.5,0.5,0)"}, {u"Index", u"0,1,2,0,2,3"}});
        Make(u"Render:Flat", u"Solid", m_Demo, {{u"ZWrite", u"true"}});
        CNode* crowd = Make(u"Instancer:Tx", u"Crowd", m_Demo, {});
        Make(u"Tx:Instance", u"One", m_Demo, {});
        CNode* drawn = Make(u"Set", u"Drawn", m_Demo, {{u"NodeType", u"Tx:Render"}});
        if (drawn == nullptr)
            return nullptr;
        CNode* quads = Make(u"Tx:Render", u"Quads", drawn->GetHandle(),
                            {{u"Mesh", u"../../Quad"}, {u"Render", u"../../Solid"}, {u"Instancer", u"../../Crowd"}});
        for (const auto& [property, text] : properties)
            if (CProperty* p = quads != nullptr ? quads->GetProperty(property).As<CProperty>() : nullptr)
                p->SetFromString(text);
        Make(u"Tx:Camera3", u"Eye", m_Demo, {});
        Make(u"Layer:3d", u"Scene", m_Demo, {{u"Set", u"'../Drawn'"}});
        Make(u"Window", u"Window", m_Demo,
             {{u"Size", u"320,240"}, {u"Mode", u"Desktop"}, {u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}});
        return crowd;
    }
};
} // namespace

TEST_F(InstancingDemosTest, InstancesAreDrawnWhereTheyProjectAtTheirLevelOfDetailXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    ASSERT_TRUE(Load(u"../../Data/Demo/Instancing.qor"));
    for (int frame = 0; frame < 4; ++frame)
        EngineFrame();
    auto* trees = Find<CInstancerInstance>(u"/Demo/Trees");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    ASSERT_NE(trees, nullptr);
    ASSERT_NE(eye, nullptr);
    EXPECT_EQ(trees->GetSlots().size(), 40u);
    EXPECT_EQ(trees->GetVisibleTotal(), 40u);
    const std::vector<uint8_t> pixels = Draw();
    ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight * 4);

    // Each level has instances, and each is drawn in its level's colour at its place.
    const SRgba colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    std::vector<bool> covered(static_cast<size_t>(kWidth) * kHeight, false);
    for (uint32_t level = 0; level < 3; ++level)
    {
        const std::vector<uint32_t>& list = trees->GetVisibleList(level);
        EXPECT_FALSE(list.empty()) << "level " << level;
        for (uint32_t i : list)
        {
            const F32X4& p = trees->GetPositions()[i];
            int x = 0, y = 0;
            Project(*eye, F32X3{p.x, p.y, p.z}, x, y);
            if (x < 1 || y < 1 || x + 1 >= static_cast<int>(kWidth) || y + 1 >= static_cast<int>(kHeight))
                continue;
            covered[static_cast<size_t>(y) * kWidth + x] = true;
            EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, x, y, 1, 1, colours[level], 8))
                << "instance " << i << " of level " << level << " at " << x << ", " << y;
        }
    }
    // Beside the grid nothing is drawn.
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, 0, kHeight - 12, 12, 12, SRgba{0, 0, 0, 1}, 8));
    log.Pump();
}

TEST_F(InstancingDemosTest, SkinnedColumnsBendByTheDemosOwnBonesAndTheTimerPlaysOneXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    ASSERT_TRUE(Load(u"../../Data/Demo/Skinned.qor"));
    // The demo's own bones and their take, read from its FBX file on workers, which a loaded
    // machine can keep waiting.
    auto* bones = Find<CSkeletonTextureFbx>(u"/Demo/Bones");
    ASSERT_NE(bones, nullptr);
    for (int frame = 0; frame < 5000 && bones->AnimationCountProperty().Get() < 1; ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_EQ(bones->AnimationCountProperty().Get(), 1u);
    auto* bending = Find<CInstancerInstance>(u"/Demo/Bending");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    auto* straight = Find<CInstance>(u"/Demo/Straight/Instance");
    ASSERT_NE(bending, nullptr);
    ASSERT_NE(eye, nullptr);
    ASSERT_NE(straight, nullptr);
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    ASSERT_TRUE(bending->IsSkinned());

    // The straight column's tip (0.8 up its axis at x -2) and where a quarter turn at the middle
    // takes it (0.8 along -x from the middle).
    int tipX = 0, tipY = 0, bentX = 0, bentY = 0;
    Project(*eye, F32X3{-2.0f, 0.8f, -6.0f}, tipX, tipY);
    Project(*eye, F32X3{-2.8f, 0.0f, -6.0f}, bentX, bentY);
    const SRgba column{1, 0.6f, 0.1f, 1};
    std::vector<uint8_t> pixels = Draw();
    ASSERT_FALSE(pixels.empty());
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, tipX - 1, tipY - 1, 3, 3, column, 12)) << "straight tip";
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, bentX - 1, bentY - 1, 3, 3, SRgba{0, 0, 0, 1}, 12))
        << "nothing beside the straight column";
    // As the demo stands, its third column (x 2, cursor 1) is bent: its tip lies to the left of
    // its middle, and above the middle nothing is drawn.
    int bentTipX = 0, bentTipY = 0, aboveX = 0, aboveY = 0;
    Project(*eye, F32X3{1.2f, 0.0f, -6.0f}, bentTipX, bentTipY);
    Project(*eye, F32X3{2.0f, 0.8f, -6.0f}, aboveX, aboveY);
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, bentTipX - 1, bentTipY - 1, 3, 3, column, 12))
        << "the bent column's tip";
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, aboveX - 1, aboveY - 1, 3, 3, SRgba{0, 0, 0, 1}, 12))
        << "nothing above the bent column's middle";

    straight->CursorProperty().Set(F32X4{1, 0, 0, 0});
    EngineFrame();
    pixels = Draw();
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, tipX - 1, tipY - 1, 3, 3, SRgba{0, 0, 0, 1}, 12))
        << "the tip has left";
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, bentX - 1, bentY - 1, 3, 3, column, 12)) << "bent tip";

    // The middle column's timer plays its cursor to 1 and back every two seconds: stepped a tenth
    // of a second a frame, the frames near each end show it straight and bent.
    auto* swinging = Find<CInstance>(u"/Demo/Half/Instance");
    ASSERT_NE(swinging, nullptr);
    int upX = 0, upY = 0, leftX = 0, leftY = 0;
    Project(*eye, F32X3{0.0f, 0.8f, -6.0f}, upX, upY);
    Project(*eye, F32X3{-0.8f, 0.0f, -6.0f}, leftX, leftY);
    bool sawStraight = false, sawBent = false;
    SetTimeFrameDeltaSource([] { return 0.1; });
    for (int frame = 0; frame < 30; ++frame)
    {
        EngineFrame();
        const float cursor = swinging->CursorProperty().Get().x;
        if (cursor > 0.1f && cursor < 0.9f)
            continue;
        pixels = Draw();
        const bool straightNow = cursor <= 0.1f;
        (straightNow ? sawStraight : sawBent) = true;
        EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, upX - 1, upY - 1, 3, 3,
                                straightNow ? column : SRgba{0, 0, 0, 1}, 12))
            << "above the middle at cursor " << cursor;
        EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, leftX - 1, leftY - 1, 3, 3,
                                straightNow ? SRgba{0, 0, 0, 1} : column, 12))
            << "left of the middle at cursor " << cursor;
    }
    SetTimeFrameDeltaSource(nullptr);
    EXPECT_TRUE(sawStraight);
    EXPECT_TRUE(sawBent);

    // With the skeleton's Debug set the columns show the colours of their bones: the foot follows
    // bone 0 alone, in red; the bent tip of the first column, mostly bone 1, is neither red nor
    // the column's own colour.
    bones->DebugProperty().SetFromString(u"true");
    EngineFrame();
    int footX = 0, footY = 0;
    Project(*eye, F32X3{-2.0f, -0.75f, -6.0f}, footX, footY);
    pixels = Draw();
    ASSERT_FALSE(pixels.empty());
    auto at = [&](int x, int y) { return &pixels[(static_cast<size_t>(y) * kWidth + x) * 4]; };
    const uint8_t* foot = at(footX, footY);
    EXPECT_TRUE(foot[0] > 150 && foot[1] < 60 && foot[2] < 60)
        << "foot " << int(foot[0]) << "," << int(foot[1]) << "," << int(foot[2]);
    const uint8_t* top = at(bentX, bentY);
    EXPECT_FALSE(PixelsMatch(pixels, kWidth, kHeight, bentX, bentY, 1, 1, column, 40));
    EXPECT_TRUE(top[0] + 40 < foot[0] && top[1] > foot[1])
        << "top " << int(top[0]) << "," << int(top[1]) << "," << int(top[2]);
    log.Pump();
}

TEST_F(InstancingDemosTest, InstancesPastTheFirstChunkAreDrawnWhereTheyStandInTheirColourXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    auto* crowd = static_cast<CInstancerTx*>(BuildQuadScene({{u"InstanceColorMask", u"true"}}));
    auto* one = Find<CTxInstance>(u"/Demo/One");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    ASSERT_NE(crowd, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(eye, nullptr);
    // 5,000 live slots (one node stands in all, its colour mask red): specks at the centre, and at
    // slot 4,500, past a full chunk, a unit quad up and to the right, turned a quarter turn about Z.
    one->colorMask = F32X4{1, 0, 0, 1};
    const uint32_t count = 5000;
    for (uint32_t i = 0; i < count; ++i)
        crowd->AddInstance(one->GetHandle());
    for (uint32_t i = 0; i < count; ++i)
        crowd->Positions()[i] = F32X4{0, 0, -5, 0.001f};
    crowd->Positions()[4500] = F32X4{1.5f, 1.0f, -5, 1};
    crowd->Rotations()[4500] = F32X4{0, 0, 0.70710677f, 0.70710677f};
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    ASSERT_EQ(crowd->GetVisibleTotal(), count);
    ASSERT_LT(CTxRender::InstanceChunk(), count) << "the device takes every instance in one draw";
    const std::vector<uint8_t> pixels = Draw();
    ASSERT_FALSE(pixels.empty());
    auto* quads = Find<CTxRender>(u"/Demo/Drawn/Quads");
    ASSERT_NE(quads, nullptr);
    EXPECT_EQ(quads->GetDrawInstanceCount(), static_cast<int32_t>(count));

    int x = 0, y = 0, cornerX = 0, cornerY = 0;
    Project(*eye, F32X3{1.5f, 1.0f, -5}, x, y);
    Project(*eye, F32X3{2.3f, 1.8f, -5}, cornerX, cornerY);
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, x - 2, y - 2, 5, 5, SRgba{1, 0, 0, 1}, 8)) << "the quad";
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, cornerX, cornerY, 4, 4, SRgba{0, 0, 0, 1}, 8))
        << "past its corner";
    EXPECT_TRUE(PixelsMatch(pixels, kWidth, kHeight, 10, 10, 60, 60, SRgba{0, 0, 0, 1}, 8)) << "elsewhere";
    log.Pump();
}

TEST_F(InstancingDemosTest, BillboardInstancesTurnTheirQuadTowardsTheCameraXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CLogCapture log;
    // The eye turned 60 degrees about Y looks at a quad that faces +Z: seen plainly it would be half
    // as wide as it is high; as a Y billboard it faces the eye and is as wide as high.
    auto* crowd = static_cast<CInstancerTx*>(BuildQuadScene({{u"PrimitiveBillboard", u"Y"}}));
    auto* one = Find<CTxInstance>(u"/Demo/One");
    auto* eye = Find<CTxCamera3>(u"/Demo/Eye");
    ASSERT_NE(crowd, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(eye, nullptr);
    eye->AngleProperty().Set(F32X3{0, 60, 0});
    const F32X4X4& global = eye->TxGlobalProperty().Get();
    const F32X3 ahead{-global.m[8] * 5, -global.m[9] * 5, -global.m[10] * 5};
    crowd->AddInstance(one->GetHandle());
    crowd->Positions()[0] = F32X4{ahead.x, ahead.y, ahead.z, 1};
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    const std::vector<uint8_t> pixels = Draw();
    ASSERT_FALSE(pixels.empty());
    int x = 0, y = 0;
    Project(*eye, ahead, x, y);
    ASSERT_NEAR(x, static_cast<int>(kWidth / 2), 2);
    auto run = [&](bool across) {
        int n = 0;
        for (int k = 0; k < static_cast<int>(across ? kWidth : kHeight); ++k)
        {
            const size_t at = (static_cast<size_t>(across ? y : k) * kWidth + (across ? k : x)) * 4;
            n += pixels[at] > 200 && pixels[at + 1] > 200 && pixels[at + 2] > 200 ? 1 : 0;
        }
        return n;
    };
    const int wide = run(true);
    const int high = run(false);
    ASSERT_GT(high, 10);
    EXPECT_NEAR(wide, high, 3) << wide << " across, " << high << " up";
    log.Pump();
}
