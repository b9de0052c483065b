// Real frames of a window under Xvfb for an object skinned in one pose: a two-bone strip whose
// instancer is switched off, so that it is drawn once, moved by its skeleton's bones as they stand
// (a live `Skeleton` of transform nodes), or by the neutral pose of a skeleton held as data; and,
// once the instancer is on, an instance of it that no bone texture animates takes the same pose. The
// opaque lit material draws after the depth prepass with an equal depth test, so every stage
// must bend the strip alike or its pixels drop out. A proxy of an animated instance (what a person
// holds) moves with the bone it names as its source instance's bone texture poses it.
#include "engine/core/Name.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/core/FloatToHalf.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Window.h"
#include "engine/render/instance/InstancerProxy.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/Skeleton.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "tests/support/EngineSceneTest.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
bool TxRenderPoseSkinningIsGreen(const F32X3& c)
{
    return c.y > 0.9f && c.x < 0.1f && c.z < 0.1f;
}

/// A point through a row-vector transform.
F32X3 Transform(const F32X4X4& m, const F32X3& p)
{
    return F32X3{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                 p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                 p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

class TxRenderPoseSkinningTest : public CEngineSceneTest
{
protected:
    void SetUp() override
    {
        CEngineSceneTest::SetUp();
        if (!m_Started)
            return;
        // The instancers' `Skeleton` reference takes skeleton textures only; the live skeleton
        // class under a name of that family lets one offer a skeleton of transform nodes.
        RegisterNodeType(
            u"Skeleton:Texture:Live", u"A skeleton of transform nodes",
            [](const char16_t* name) -> CNode* { return new CSkeleton(name); }, true)
            .Release();
    }

    /// The scene: a sun, an eye at (0, 1, 4) looking down -z, and a strip 0.6 wide from y 0 to 2
    /// whose lower half (up to y 1) bone 0 moves and upper half bone 1.
    CWindow* MakeScene()
    {
        m_Objects = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}})->GetHandle();
        CNode* lights = Make(u"Set", u"Lights", m_Root, {{u"NodeType", u"Tx:Light"}});
        // Casting shadows, so that the shadow stage skins the strip too.
        Make(u"Tx:Light:Directional", u"Sun", lights->GetHandle(),
             {{u"Angle", u"-90,0,0"}, {u"Scale", u"20,20,20"}, {u"Shadow", u"true"}, {u"Lit", u"../../Objects"}});
        Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}, {u"Position", u"0,1,4"}});
        Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects','../Lights'"}});
        auto* strip = static_cast<CMesh*>(
            Make(u"Mesh", u"Strip", m_Root,
                 {{u"Position", u"(-0.3,0,0),(0.3,0,0),(-0.3,0.5,0),(0.3,0.5,0),(-0.3,1,0),(0.3,1,0),"
                                u"(-0.3,1.5,0),(0.3,1.5,0),(-0.3,2,0),(0.3,2,0)"},
                  {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
                  {u"Index", u"0,1,3,0,3,2,2,3,5,2,5,4,4,5,7,4,7,6,6,7,9,6,9,8"}}));
        std::vector<U8X4> bones;
        for (int row = 0; row < 5; ++row)
            for (int side = 0; side < 2; ++side)
                bones.push_back(U8X4{static_cast<uint8_t>(row < 3 ? 0 : 1), 255, 255, 255});
        strip->BoneIndexProperty().Set(bones);
        strip->BoneWeightProperty().Set(std::vector<F32X4>(10, F32X4{1, 0, 0, 0}));
        Make(u"Render:Full", u"Lit", m_Root, {{u"Lighting", u"None"}, {u"Color", u"0,1,0"}});
        Make(u"Render:Flat", u"Flat", m_Root, {{u"Color", u"0,1,0"}, {u"Side", u"Both"}});
        // Switched off: the object is drawn once, in the skeleton's pose.
        Make(u"Instancer:Instance", u"Herd", m_Root, {{u"Skeleton", u"../Bones"}, {u"State", u"Disabled"}});
        m_Render = Make(u"Tx:Render", u"Strip", m_Objects,
                        {{u"Mesh", u"../../Strip"}, {u"Render", u"../../Lit"}, {u"Instancer", u"../../Herd"}});
        return static_cast<CWindow*>(
            Make(u"Window", u"Window", m_Root,
                 {{u"Size", u"64,64"}, {u"Mode", u"Desktop"}, {u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}}));
    }

    /// Every point of the list lands on the strip's colour.
    void ExpectDrawn(const std::vector<F32X3>& points)
    {
        for (const F32X3& p : points)
            EXPECT_TRUE(TxRenderPoseSkinningIsGreen(ColourAt(p))) << "at " << p.x << "," << p.y << "," << p.z;
    }

    void Set(CNode* node, const char16_t* property, const char16_t* text)
    {
        CProperty* target = node->GetProperty(property).As<CProperty>();
        ASSERT_NE(target, nullptr) << "no property";
        target->SetFromString(text);
    }

    /// No stage's program failed to build.
    void ExpectNoErrors()
    {
        m_Log.Pump();
        EXPECT_EQ(m_Log.Count(kLogError, u""), 0u);
        for (const CLogCapture::SLine& line : m_Log.Lines())
            if (line.level == kLogError)
                ADD_FAILURE() << std::string(line.text.begin(), line.text.end());
    }

    CHandle m_Objects;
    CNode* m_Render = nullptr;
    CLogCapture m_Log;
};
} // namespace

TEST_F(TxRenderPoseSkinningTest, AStripBendsWithItsSecondBoneAndARigidOneFollowsItsBoneXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene();
    auto* base = static_cast<CTx*>(Make(u"Tx", u"Base", m_Root, {}));
    auto* tip = static_cast<CTx*>(Make(u"Tx", u"Tip", base->GetHandle(), {{u"Position", u"0,1,0"}}));
    tip->ParentProperty().SetNode(base->GetHandle());
    auto* skeleton = static_cast<CSkeleton*>(Make(u"Skeleton:Texture:Live", u"Bones", m_Root, {}));
    const char16_t* links[] = {u"../Base", u"../Base/Tip"};
    skeleton->BoneProperty().SetLinkTexts(links, 2);
    skeleton->SetNeutralProperty().Send(CHandle());

    struct SCase
    {
        const char* name;
        const char16_t* render;
        const char16_t* rigidBone;
        const char16_t* tipAngle;
    };
    const SCase cases[] = {
        {"neutral pose, lit", u"../../Lit", u"-1", u"0,0,0"},
        {"tip turned, lit", u"../../Lit", u"-1", u"0,0,90"},
        {"tip turned, flat", u"../../Flat", u"-1", u"0,0,90"},
        {"tip turned, rigid on the tip bone", u"../../Lit", u"1", u"0,0,90"},
        {"tip turned, rigid on the base bone", u"../../Lit", u"0", u"0,0,90"},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Set(m_Render, u"Render", c.render);
        Set(m_Render, u"SkinningRigidBone", c.rigidBone);
        Set(tip, u"Angle", c.tipAngle);
        if (!RenderScene(window))
            GTEST_SKIP() << "no display";
        // Where the mesh's points go: bone 0 has not moved from its neutral place (the origin);
        // bone 1 stood at (0, 1, 0) in the neutral pose.
        const F32X4X4 tipGlobal = tip->TxGlobalProperty().Get();
        const bool rigidTip = c.rigidBone[0] == u'1';
        const bool rigidBase = c.rigidBone[0] == u'0';
        std::vector<F32X3> drawn;
        for (int k = 1; k < 20; ++k)
        {
            const float y = 0.1f * static_cast<float>(k);
            const bool onTip = rigidTip || (!rigidBase && y > 1.0f);
            // The band between the halves' last and first rows is stretched between both bones.
            if (!rigidTip && !rigidBase && y > 0.95f && y < 1.55f)
                continue;
            drawn.push_back(onTip ? Transform(tipGlobal, F32X3{0, y - 1.0f, 0}) : F32X3{0, y, 0});
        }
        ExpectDrawn(drawn);
        const bool turned = c.tipAngle[4] == u'9';
        if (turned)
        {
            // The tip has left its upright place, unless all of the strip follows the base.
            EXPECT_EQ(TxRenderPoseSkinningIsGreen(ColourAt(F32X3{0, 1.9f, 0})), rigidBase);
            // Rigid on the tip, the foot has gone with it.
            EXPECT_EQ(TxRenderPoseSkinningIsGreen(ColourAt(F32X3{0, 0.2f, 0})), !rigidTip);
        }
    }
    // Drawn as an instance, with no bone texture from the instancer: the instance takes the same
    // pose.
    Set(m_Render, u"Render", u"../../Lit");
    Set(m_Render, u"SkinningRigidBone", u"-1");
    Set(tip, u"Angle", u"0,0,90");
    CNode* herd = m_Root.As<CNode>()->FindChild(CName(u"Herd")).As<CNode>();
    ASSERT_NE(herd, nullptr);
    Make(u"Instance", u"One", m_Root, {{u"Instancer", u"../Herd"}});
    Set(herd, u"State", u"Enabled");
    if (!RenderScene(window) || !RenderScene(window))
        GTEST_SKIP() << "no display";
    auto* render = static_cast<CTxRender*>(m_Render);
    EXPECT_GT(render->GetDrawInstanceCount(), 0);
    const F32X4X4 tipGlobal = tip->TxGlobalProperty().Get();
    ExpectDrawn({F32X3{0, 0.3f, 0}, F32X3{0, 0.8f, 0}, Transform(tipGlobal, F32X3{0, 0.7f, 0}),
                 Transform(tipGlobal, F32X3{0, 0.9f, 0})});
    EXPECT_FALSE(TxRenderPoseSkinningIsGreen(ColourAt(F32X3{0, 1.9f, 0})));
    ExpectNoErrors();
}

TEST_F(TxRenderPoseSkinningTest, AStripWhoseSkeletonIsHeldAsDataStandsInItsNeutralPoseXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene();
    auto* skeleton = static_cast<CSkeletonTexture*>(Make(u"Skeleton:Texture", u"Bones", m_Root, {}));
    skeleton->BoneCountProperty().Set(2u);
    skeleton->NeutralQuatProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 0, 0, 1}});
    skeleton->NeutralPositionProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 1, 0, 1}});
    skeleton->NeutralQuatIProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 0, 0, 1}});
    skeleton->NeutralPositionIProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, -1, 0, 1}});
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    ExpectDrawn({F32X3{0, 0.2f, 0}, F32X3{0, 0.8f, 0}, F32X3{0, 1.3f, 0}, F32X3{0, 1.9f, 0}});
    EXPECT_FALSE(TxRenderPoseSkinningIsGreen(ColourAt(F32X3{0, 2.3f, 0})));
    // Shown in its bones' colours (bone 0 red, under the green material's colour: dark).
    Set(skeleton, u"Debug", u"true");
    if (!RenderScene(window))
        GTEST_SKIP() << "no display";
    const F32X3 foot = ColourAt(F32X3{0, 0.2f, 0});
    EXPECT_LT(foot.y, 0.1f) << foot.x << "," << foot.y << "," << foot.z;
    ExpectNoErrors();
}

TEST_F(TxRenderPoseSkinningTest, WhatAProxyDrawsMovesWithItsSourceInstancesBoneXvfb)
{
    ASSERT_TRUE(m_Started);
    CWindow* window = MakeScene();
    // Two bones held as data, bone 1 one unit above bone 0, and one animation of two frames that
    // turns bone 1 a quarter turn about Z in its second.
    auto* skeleton = static_cast<CSkeletonTexture*>(Make(u"Skeleton:Texture", u"Bones", m_Root, {}));
    skeleton->BoneCountProperty().Set(2u);
    skeleton->BoneParentProperty().Set(std::vector<uint32_t>{kNoBone, 0});
    skeleton->NeutralQuatProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 0, 0, 1}});
    skeleton->NeutralPositionProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 1, 0, 1}});
    skeleton->NeutralQuatIProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 0, 0, 1}});
    skeleton->NeutralPositionIProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, -1, 0, 1}});
    auto* animation = static_cast<CAnimationSkinning*>(Make(u"Animation:Skinning:Image", u"Turn", m_Root, {}));
    animation->PixelFormatProperty().SetIndex(kPixelFormatRGBA16F);
    animation->SizeProperty().Set(U32X2{4, 2});
    animation->BufferProperty().Get();
    auto* halves = reinterpret_cast<uint16_t*>(animation->BufferProperty().GetStored().data());
    const float turn = 1.5707964f;
    for (uint32_t frame = 0; frame < 2; ++frame)
    {
        const float a = frame == 0 ? 0.0f : turn;
        // Per bone: its rotation, then its position in its parent.
        const float row[16] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, std::sin(a / 2), std::cos(a / 2), 0, 1, 0, 1};
        for (int i = 0; i < 16; ++i)
            FloatToHalf(halves[frame * 16 + i], row[i]);
    }
    animation->SetOwnReady(true);
    animation->SkeletonProperty().SetNode(skeleton->GetHandle());
    skeleton->BuildAtlasIfMarked();

    // The strip's instancer skins its instance from the animation; a proxy of that instance draws
    // a small square held by bone 1, half a unit above it in the neutral pose.
    CNode* herd = m_Root.As<CNode>()->FindChild(CName(u"Herd")).As<CNode>();
    ASSERT_NE(herd, nullptr);
    Set(herd, u"State", u"Enabled");
    auto* one = static_cast<CInstance*>(Make(u"Instance", u"One", m_Root, {{u"Instancer", u"../Herd"}}));
    ASSERT_NE(one, nullptr);
    one->AnimationProperty().Set(U32X4{0, 0, 0, 0});
    one->WeightProperty().Set(F32X4{1, 0, 0, 0});
    one->CursorProperty().Set(F32X4{0, 0, 0, 0});
    Make(u"Instancer:Proxy", u"Held", m_Root, {{u"Instancer", u"../Herd"}});
    Make(u"Instance:Proxy", u"HeldByOne", m_Root, {{u"Instancer", u"../Held"}, {u"Instance", u"../One"}, {u"Bone", u"1"}});
    Make(u"Mesh", u"Square", m_Root,
         {{u"Position", u"(-0.12,1.38,0.01),(0.12,1.38,0.01),(-0.12,1.62,0.01),(0.12,1.62,0.01)"},
          {u"Normal", u"(0,0,1),(0,0,1),(0,0,1),(0,0,1)"},
          {u"Index", u"0,1,3,0,3,2"}});
    Make(u"Render:Flat", u"Blue", m_Root, {{u"Color", u"0,0,1"}, {u"Side", u"Both"}});
    Make(u"Tx:Render", u"Square", m_Objects,
         {{u"Mesh", u"../../Square"}, {u"Render", u"../../Blue"}, {u"Instancer", u"../../Held"}, {u"Skinning", u"true"}});
    // The strip itself is kept out of the way: only the square is looked at.
    Set(m_Render, u"State", u"Disabled");
    const auto blue = [&](const F32X3& p) {
        const F32X3 c = ColourAt(p);
        return c.z > 0.9f && c.x < 0.1f && c.y < 0.1f;
    };
    if (!RenderScene(window) || !RenderScene(window))
        GTEST_SKIP() << "no display";
    EXPECT_TRUE(blue(F32X3{0, 1.5f, 0})) << "the first frame holds bone 1 upright";
    EXPECT_FALSE(blue(F32X3{-0.5f, 1.0f, 0}));
    one->CursorProperty().Set(F32X4{1, 0, 0, 0});
    if (!RenderScene(window) || !RenderScene(window))
        GTEST_SKIP() << "no display";
    // Bone 1 turned a quarter turn about its place (0, 1, 0): the square went with it to the left.
    EXPECT_TRUE(blue(F32X3{-0.5f, 1.0f, 0})) << "the square follows its source's bone";
    EXPECT_FALSE(blue(F32X3{0, 1.5f, 0})) << "the square stands where the neutral pose holds it";
    ExpectNoErrors();
}
