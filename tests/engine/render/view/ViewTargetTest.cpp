// Views rendering off screen, read back for real under Xvfb: a red quad into a 2D texture, a cube
// filled one face a frame, and the occlusion target of a layer with horizon-based occlusion at the
// foot of a box and on open ground.
#include "engine/render/view/ViewTarget.h"
#include "engine/core/Event.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Image.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/TextureCube.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/view/Layer3d.h"
#include "platform/Gl.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{
// Builds small scenes out of engine nodes, renders them through views and compares single texels
// read back from the GPU with values worked out from the geometry. The fixture starts the engine,
// waits for the renderer, registers a fill layer and keeps the nodes of a test under one group,
// which it deletes before the engine stops. Tests fill that group by type name and property text,
// then render either with whole engine frames or by calling a view directly when the order of
// renders matters. World points are turned into texel positions with the camera's own matrix, so
// that a scene is checked by place and not by fixed pixel numbers. The last three tests check
// state on the CPU instead: the occlusion kernel, an impostor's events and the platform cursor.
constexpr const char16_t* kCube =
    u"(0.5,-0.5,-0.5),(0.5,0.5,-0.5),(0.5,0.5,0.5),(0.5,-0.5,0.5),(-0.5,-0.5,-0.5),(-0.5,-0.5,0.5),(-0.5,0.5,0.5),"
    u"(-0.5,0.5,-0.5),(-0.5,0.5,-0.5),(-0.5,0.5,0.5),(0.5,0.5,0.5),(0.5,0.5,-0.5),(-0.5,-0.5,-0.5),(0.5,-0.5,-0.5),"
    u"(0.5,-0.5,0.5),(-0.5,-0.5,0.5),(-0.5,-0.5,0.5),(0.5,-0.5,0.5),(0.5,0.5,0.5),(-0.5,0.5,0.5),(-0.5,-0.5,-0.5),"
    u"(-0.5,0.5,-0.5),(0.5,0.5,-0.5),(0.5,-0.5,-0.5)";
// Four equal normals for each run of four positions in kCube, in the order +x, -x, +y, -y, +z, -z.
// Corners are repeated per face for this reason, so the two lists must stay in step.
constexpr const char16_t* kViewTargetCubeNormals =
    u"(1,0,0),(1,0,0),(1,0,0),(1,0,0),(-1,0,0),(-1,0,0),(-1,0,0),(-1,0,0),(0,1,0),(0,1,0),(0,1,0),(0,1,0),(0,-1,0),"
    u"(0,-1,0),(0,-1,0),(0,-1,0),(0,0,1),(0,0,1),(0,0,1),(0,0,1),(0,0,-1),(0,0,-1),(0,0,-1),(0,0,-1)";
// Two triangles for each group of four vertices: face n uses 4n, 4n+1, 4n+2 and 4n, 4n+2, 4n+3.
// Face 2, for example, is 8,9,10 and 8,10,11.
constexpr const char16_t* kCubeIndex =
    u"0,1,2,0,2,3,4,5,6,4,6,7,8,9,10,8,10,11,12,13,14,12,14,15,16,17,18,16,18,19,20,21,22,20,22,23";

/// A post layer that paints the whole colour target one colour.
class CFillLayer : public CLayerPost
{
public:
    explicit CFillLayer(const char16_t* name) : CLayerPost(name) {}
    bool Render(const CHandle& view) override
    {
        // The layer draws into the colour target of the view it is handed, so what it paints shows
        // which target that view chose.
        CViewBase* target = dynamic_cast<CViewBase*>(view.Get());
        SetRenderTargetCount(1);
        SetColorTarget(0, target->GetColorTarget()->Id(), 0, 0);
        SetDepthTarget(0, 0, 0);
        // An OpenGL clear obeys the colour mask, so a channel left masked by earlier drawing would
        // keep its old value.
        SetColorMask(true, true, true, true);
        ClearColor(0, 0, 1, 1);
        return true;
    }
};

class ViewTargetTest : public CEngineDemoTest
{
protected:
    // The base class must start the engine first, since the frames, the type registration and the
    // root node all need it. A failed start is not reported here; tests that need the engine
    // assert m_Started themselves.
    void SetUp() override
    {
        CEngineDemoTest::SetUp();
        if (m_Started)
            EngineFrame();
        // Runs frames until the white texture exists, which is taken as the sign that the
        // renderer's own resources are ready. It gives up after 2000 tries with a pause of a
        // millisecond each, and ends at once without a render device, so a machine with no display
        // does not wait.
        for (int frame = 0; frame < 2000 && GetWhiteTexture() == 0 && IsRenderDeviceRunning(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        RegisterNodeType(
            u"Layer:TestFill", u"", [](const char16_t* name) -> CNode* { return new CFillLayer(name); }, true)
            .Release();
        // The name matters: the cursor test reaches its node by the absolute path /Test/Hand.
        m_Root = CreateNode(CName(u"Group"), CName(u"Test"), GetRootNode());
    }
    void TearDown() override
    {
        // The test's nodes go while the engine that holds them is still running.
        DeleteNode(m_Root);
        CEngineDemoTest::TearDown();
    }

    // Creates a node and sets its properties from text in the order given. A failed creation is
    // recorded and returns null; an unknown property is recorded and skipped, and the rest are
    // still set. Relative links count from the new node itself, so a child of Objects writes
    // ../../Quad to reach Test/Quad.
    CNode* Make(const char16_t* type, const char16_t* name, const CHandle& parent,
                std::initializer_list<std::pair<const char16_t*, const char16_t*>> properties)
    {
        CNode* node = CreateNode(CName(type), CName(name), parent).As<CNode>();
        EXPECT_NE(node, nullptr);
        if (node == nullptr)
            return nullptr;
        for (const auto& [property, text] : properties)
        {
            CProperty* target = node->GetProperty(property).As<CProperty>();
            EXPECT_NE(target, nullptr) << "a property of the node";
            if (target != nullptr)
                target->SetFromString(text);
        }
        return node;
    }

    // Parent of the nodes a test makes, valid from the end of SetUp until TearDown deletes it.
    CHandle m_Root;
};

// Reads mip level 0 as four floats a texel, whatever the texture's own format. The texel count
// must be width times height of that level, and texel (x, y) then starts at (y * width + x) * 4.
std::vector<float> ReadLevel(uint32_t id, uint32_t texels)
{
    std::vector<float> data(static_cast<size_t>(texels) * 4);
    ReadTextureLevel(id, 0, data.data(), kPixelFormatRGBA32F);
    return data;
}

/// One face of a cube-map array's first layer, as floats.
std::vector<float> ReadFace(uint32_t id, uint32_t side, uint32_t face)
{
    std::vector<float> data(static_cast<size_t>(side) * side * 4);
    // For a cube-map array OpenGL counts faces along the z offset, so the face number goes there
    // with a depth of 1. The buffer size is in bytes: a side of 8 gives 256 floats, or 1024 bytes.
    glGetTextureSubImage(GetTextureGlName(id), 0, 0, 0, static_cast<GLint>(face), static_cast<GLsizei>(side),
                         static_cast<GLsizei>(side), 1, GL_RGBA, GL_FLOAT,
                         static_cast<GLsizei>(data.size() * sizeof(float)), data.data());
    return data;
}

/// Where a world point lands in a w x h target under the camera (false off screen).
bool PixelOf(const CTxCamera& camera, const F32X3& p, uint32_t w, uint32_t h, int& px, int& py)
{
    // The matrix is stored column by column, with the translation in elements 12 to 14. It is
    // whatever the camera last held, so the tests render before they ask for a pixel.
    const float* m = camera.viewProjection.m;
    const float x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    const float y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    const float cw = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    // Maps -1..1 to 0..w, so a point in the middle of a 256 wide target lands on 128. Row 0 is the
    // bottom one, which matches the row order of an OpenGL read-back, so y needs no flip.
    px = static_cast<int>((x / cw * 0.5f + 0.5f) * static_cast<float>(w));
    py = static_cast<int>((y / cw * 0.5f + 0.5f) * static_cast<float>(h));
    // The test on cw rejects points behind the camera, which the division would mirror back onto
    // the screen.
    return cw > 0.0f && px >= 0 && py >= 0 && px < static_cast<int>(w) && py < static_cast<int>(h);
}
} // namespace

TEST_F(ViewTargetTest, AViewDrawsARedQuadIntoATexture2Xvfb)
{
    ASSERT_TRUE(m_Started);
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    Make(u"Mesh", u"Quad", m_Root, {{u"Position", u"(-1,-1,0),(1,-1,0),(1,1,0),(-1,1,0)"}, {u"Index", u"0,1,2,0,2,3"}});
    Make(u"Render:Flat", u"Solid", m_Root, {{u"ZWrite", u"true"}});
    // With 90 degrees the view reaches 2 units to each side at a distance of 2. The quad reaches 1
    // unit, so it fills the middle half of the picture, about texels 16 to 48 of 64: the centre is
    // red and the corner is not.
    Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"90"}});
    CNode* set = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}});
    Make(u"Tx:Render", u"Quad", set->GetHandle(),
         {{u"Mesh", u"../../Quad"}, {u"Render", u"../../Solid"}, {u"Position", u"0,0,-2"}, {u"Color", u"1,0,0"}});
    Make(u"Layer:3d", u"Scene", m_Root, {{u"Set", u"'../Objects'"}});
    auto* texture = static_cast<CTexture2*>(
        Make(u"Texture2", u"Picture", m_Root, {{u"Size", u"64,64"}, {u"PixelFormat", u"RGBA16F"}}));
    auto* view =
        static_cast<CView*>(Make(u"View", u"Offscreen", m_Root,
                                 {{u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}, {u"Target", u"../Picture"}}));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(texture->GetDeviceTexture(), 0u);
    // The render module's frame renders every view before the windows.
    for (int frame = 0; frame < 2; ++frame)
        EngineFrame();
    std::vector<float> texels = ReadLevel(texture->GetDeviceTexture(), 64 * 64);
    // Row 32, column 32 of a 64 wide picture, four floats a texel: index 8320.
    const size_t centre = (32 * 64 + 32) * 4;
    EXPECT_NEAR(texels[centre + 0], 1.0f, 0.01f);
    EXPECT_NEAR(texels[centre + 1], 0.0f, 0.01f);
    EXPECT_NEAR(texels[centre + 2], 0.0f, 0.01f);
    EXPECT_NEAR(texels[0], 0.0f, 0.01f) << "a corner outside the quad keeps the clear";

    // A texture of no height is left alone.
    texture->SizeProperty().SetFromString(u"0,256");
    view->Render();
    EXPECT_EQ(view->GetRenderWidth(), 64u);
}

TEST_F(ViewTargetTest, AViewDrawsOverAnotherViewsColourAndNotIntoAnythingElseXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    Make(u"Tx:Camera3", u"Eye", m_Root, {});
    Make(u"Layer:TestFill", u"Fill", m_Root, {});
    Make(u"Texture2", u"Picture", m_Root, {{u"Size", u"16,16"}, {u"PixelFormat", u"RGBA8"}});
    auto* under = static_cast<CView*>(
        Make(u"View", u"Under", m_Root, {{u"Camera3", u"../Eye"}, {u"Target", u"../Picture"}, {u"HDR", u"false"}}));
    Make(u"Group", u"Elsewhere", m_Root, {});
    // This view's target is another view, not a texture, so it should draw on top of what that
    // view has already made.
    auto* over = static_cast<CView*>(
        Make(u"View", u"Over", m_Root, {{u"Camera3", u"../Eye"}, {u"Layer", u"'../Fill'"}, {u"Target", u"../Under"}}));
    // The renders are called by hand because their order is the point: an engine frame would
    // render every view and hide the case where the lower one has not drawn yet.
    over->Render();
    EXPECT_EQ(over->GetRenderWidth(), 0u) << "a view that has not rendered has no colour to draw over";
    under->Render();
    ASSERT_NE(under->GetColorTarget(), nullptr);
    over->Render();
    EXPECT_EQ(over->GetRenderWidth(), 16u);
    // The texels are read from the lower view's target, not the upper one's, which proves that the
    // fill went into the shared picture. The index picks the blue channel of texel (8, 8).
    const std::vector<float> texels = ReadLevel(under->GetColorTarget()->Id(), 16 * 16);
    EXPECT_NEAR(texels[(8 * 16 + 8) * 4 + 2], 1.0f, 0.01f) << "the fill of the view on top";

    auto* stray = static_cast<CView*>(Make(
        u"View", u"Stray", m_Root, {{u"Camera3", u"../Eye"}, {u"Layer", u"'../Fill'"}, {u"Target", u"../Elsewhere"}}));
    stray->Render();
    EXPECT_EQ(stray->GetRenderWidth(), 0u) << "a group is no target";
    EXPECT_EQ(stray->GetColorTarget(), nullptr);
}

TEST_F(ViewTargetTest, ADistributedCubeGetsOneFaceAFrameAndItsCameraBackXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    auto* eye =
        static_cast<CTxCamera*>(Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Fov", u"60"}, {u"Angle", u"10,20,30"}}));
    Make(u"Layer:TestFill", u"Fill", m_Root, {});
    auto* cube = static_cast<CTextureCube*>(Make(
        u"TextureCube", u"Cube", m_Root, {{u"Size", u"8"}, {u"PixelFormat", u"RGBA8"}, {u"Filter", u"Trilinear"}}));
    ASSERT_NE(cube->GetDeviceTexture(), 0u);
    auto* view = static_cast<CView*>(
        Make(u"View", u"Probe", m_Root,
             {{u"Camera3", u"../Eye"}, {u"Layer", u"'../Fill'"}, {u"Target", u"../Cube"}, {u"Distribute", u"true"}}));
    // Every face starts red; each frame paints one blue.
    const float red[4] = {1, 0, 0, 1};
    // Clears level 0 of all six faces. Red has no blue in it and the fill has no red, so two
    // channels are enough to tell an untouched face from a painted one.
    glClearTexImage(GetTextureGlName(cube->GetDeviceTexture()), 0, GL_RGBA, GL_FLOAT, red);
    // Seven frames cover a full round and the first step of the next, so that the counter's return
    // to 0 is tested too.
    for (uint32_t frame = 1; frame <= 7; ++frame)
    {
        view->Render();
        for (uint32_t face = 0; face < 6; ++face)
        {
            const std::vector<float> texels = ReadFace(cube->GetDeviceTexture(), 8, face);
            // In frame 3 faces 0 to 2 are blue, in frame 6 all of them, and in frame 7 the term is
            // (7 - 1) % 6 + 1 = 1, so only face 0.
            const bool painted = face < (frame - 1) % 6 + 1; // the faces were red again after frame 6
            EXPECT_NEAR(texels[0], painted ? 0.0f : 1.0f, 0.01f) << "frame " << frame << ", face " << face;
            EXPECT_NEAR(texels[2], painted ? 1.0f : 0.0f, 0.01f) << "frame " << frame << ", face " << face;
        }
        EXPECT_EQ(view->GetFaceCounter(), frame % 6) << "frame " << frame;
        // Rendering a face has to turn the camera, so the angle must be put back afterwards. The
        // field of view is not: it was made as 60 and is expected to stay at the 90 a cube face
        // needs.
        const F32X3 angle = eye->AngleProperty().Get();
        EXPECT_FLOAT_EQ(angle.x, 10.0f);
        EXPECT_FLOAT_EQ(angle.y, 20.0f);
        EXPECT_FLOAT_EQ(angle.z, 30.0f);
        EXPECT_FLOAT_EQ(eye->FovProperty().Get(), 90.0f);
        // Without new red, frame 7 would paint blue on blue and show nothing. Only level 0 is
        // cleared, so the smaller levels keep what they held after frame 6.
        if (frame == 6)
            glClearTexImage(GetTextureGlName(cube->GetDeviceTexture()), 0, GL_RGBA, GL_FLOAT, red);
    }
    // After the sixth face the mips follow: the smallest level is the faces' blue.
    std::vector<float> smallest(4);
    // A side of 8 has levels of 8, 4, 2 and 1, so level 3 is a single texel; offset 5 is the last
    // face. That face is red again at level 0 by now, so blue here also shows that frame 7 did not
    // rebuild the mips halfway through a round.
    glGetTextureSubImage(GetTextureGlName(cube->GetDeviceTexture()), 3, 0, 0, 5, 1, 1, 1, GL_RGBA, GL_FLOAT,
                         sizeof(float) * 4, smallest.data());
    EXPECT_NEAR(smallest[2], 1.0f, 0.02f);
    EXPECT_NEAR(smallest[0], 0.0f, 0.02f);

    // Without Distribute all six faces at once.
    glClearTexImage(GetTextureGlName(cube->GetDeviceTexture()), 0, GL_RGBA, GL_FLOAT, red);
    view->DistributeProperty().SetFromString(u"false");
    view->Render();
    for (uint32_t face = 0; face < 6; ++face)
        EXPECT_NEAR(ReadFace(cube->GetDeviceTexture(), 8, face)[2], 1.0f, 0.01f) << "face " << face;
    // The counter stood at 1 after the seventh frame, so a render of the whole cube must also
    // reset it.
    EXPECT_EQ(view->GetFaceCounter(), 0u);
}

TEST_F(ViewTargetTest, HorizonOcclusionDarkensTheFootOfABoxAndLeavesOpenGroundXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    Make(u"Mesh", u"Cube", m_Root, {{u"Position", kCube}, {u"Normal", kViewTargetCubeNormals}, {u"Index", kCubeIndex}});
    Make(u"Render:Flat", u"Solid", m_Root, {{u"ZWrite", u"true"}});
    auto* eye =
        static_cast<CTxCamera*>(Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Position", u"0,4,7"}, {u"Angle", u"-30,0,0"}}));
    CNode* set = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}});
    // Centred at -0.1 and 0.2 high, the slab has its top at y = 0. The box below spans 0 to 2 in
    // height and has its front face at z = 1.
    Make(u"Tx:Render", u"Ground", set->GetHandle(),
         {{u"Mesh", u"../../Cube"}, {u"Render", u"../../Solid"}, {u"Position", u"0,-0.1,0"}, {u"Scale", u"30,0.2,30"}});
    Make(u"Tx:Render", u"Box", set->GetHandle(),
         {{u"Mesh", u"../../Cube"}, {u"Render", u"../../Solid"}, {u"Position", u"0,1,0"}, {u"Scale", u"2,2,2"}});
    Make(u"Layer:3d", u"Scene", m_Root,
         {{u"Set", u"'../Objects'"}, {u"AOMode", u"HBAO"}, {u"AOQuality", u"High"}, {u"AO", u"1,1000,2,0.15"}});
    auto* texture = static_cast<CTexture2*>(
        Make(u"Texture2", u"Picture", m_Root, {{u"Size", u"256,192"}, {u"PixelFormat", u"RGBA8"}}));
    auto* view =
        static_cast<CView*>(Make(u"View", u"Offscreen", m_Root,
                                 {{u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}, {u"Target", u"../Picture"}}));
    ASSERT_NE(texture->GetDeviceTexture(), 0u);
    view->Render();
    ASSERT_NE(view->GetAuxTarget(), nullptr);
    EXPECT_EQ(GetOcclusionKernel().size(), 24u) << "High: 24 entries";
    const std::vector<float> texels = ReadLevel(view->GetAuxTarget()->Id(), 256 * 192);
    // Reads one channel at a world point: 0 is occlusion, 1 is contact shadow. It is bound to this
    // first read-back, so the later pictures are indexed by hand.
    auto at = [&](const F32X3& p, int channel) {
        int x = 0, y = 0;
        EXPECT_TRUE(PixelOf(*eye, p, 256, 192, x, y));
        return texels[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4 + static_cast<size_t>(channel)];
    };
    // The point lies 0.15 in front of the box's face. The open-ground point below is about 2.9
    // units from the nearest edge of the box, and the top has nothing above it.
    EXPECT_LT(at(F32X3{0.0f, 0.0f, 1.15f}, 0), 0.9f) << "the ground at the box's front foot";
    EXPECT_GE(at(F32X3{-2.5f, 0.0f, 3.5f}, 0), 0.98f) << "open ground";
    EXPECT_GE(at(F32X3{0.0f, 2.0f, 0.0f}, 0), 0.98f) << "the box's open top";
    EXPECT_NEAR(at(F32X3{0.0f, 0.0f, 1.15f}, 1), 1.0f, 0.01f) << "no contact shadows: green stays 1";

    // Downsampled, blurred and brought back up, the picture stays.
    CNode* layer = FindNodeFrom(CName(u"Scene"), false, m_Root).As<CNode>();
    layer->GetProperty(u"AODownsampling").As<CProperty>()->SetFromString(u"1");
    view->Render();
    const std::vector<float> half = ReadLevel(view->GetAuxTarget()->Id(), 256 * 192);
    int x = 0, y = 0;
    {
        // The depth copy's half-size level holds the depth the passes compare against.
        std::vector<float> full(256 * 192), coarse(128 * 96);
        const GLuint depthName = GetTextureGlName(view->GetDepthCopyTarget()->Id());
        glGetTextureImage(depthName, 0, GL_DEPTH_COMPONENT, GL_FLOAT, static_cast<GLsizei>(full.size() * 4),
                          full.data());
        glGetTextureImage(depthName, 1, GL_DEPTH_COMPONENT, GL_FLOAT, static_cast<GLsizei>(coarse.size() * 4),
                          coarse.data());
        ASSERT_TRUE(PixelOf(*eye, F32X3{-2.5f, 0.0f, 3.5f}, 256, 192, x, y));
        // Rules out an empty depth copy, where two levels full of zeros would agree and the next
        // check would pass for nothing.
        EXPECT_GT(full[static_cast<size_t>(y) * 256 + static_cast<size_t>(x)], 0.5f);
        // Pixel (x, y) of the full level falls in texel (x / 2, y / 2) of the half one. The
        // tolerance allows for the slope of the ground within those two by two pixels.
        EXPECT_NEAR(coarse[static_cast<size_t>(y / 2) * 128 + static_cast<size_t>(x / 2)],
                    full[static_cast<size_t>(y) * 256 + static_cast<size_t>(x)], 0.002f);
    }
    ASSERT_TRUE(PixelOf(*eye, F32X3{0.0f, 0.0f, 1.15f}, 256, 192, x, y));
    EXPECT_LT(half[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4], 0.9f);
    ASSERT_TRUE(PixelOf(*eye, F32X3{-2.5f, 0.0f, 3.5f}, 256, 192, x, y));
    EXPECT_GE(half[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4], 0.98f);

    // The point-sampled method darkens the same foot and leaves the same ground open.
    layer->GetProperty(u"AODownsampling").As<CProperty>()->SetFromString(u"0");
    layer->GetProperty(u"AOMode").As<CProperty>()->SetFromString(u"SSAO");
    layer->GetProperty(u"AO").As<CProperty>()->SetFromString(u"1,1000,0.5,0.15");
    view->Render();
    const std::vector<float> point = ReadLevel(view->GetAuxTarget()->Id(), 256 * 192);
    ASSERT_TRUE(PixelOf(*eye, F32X3{0.0f, 0.0f, 1.15f}, 256, 192, x, y));
    EXPECT_LT(point[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4], 0.9f) << "SSAO at the foot";
    ASSERT_TRUE(PixelOf(*eye, F32X3{-2.5f, 0.0f, 3.5f}, 256, 192, x, y));
    EXPECT_GE(point[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4], 0.98f) << "SSAO on open ground";

    // Asked for but not computed (no strength), the occlusion reads open rather than stale.
    layer->GetProperty(u"AO").As<CProperty>()->SetFromString(u"0,1000,2,0.15");
    view->Render();
    const std::vector<float> none = ReadLevel(view->GetAuxTarget()->Id(), 256 * 192);
    ASSERT_TRUE(PixelOf(*eye, F32X3{0.0f, 0.0f, 1.15f}, 256, 192, x, y));
    EXPECT_NEAR(none[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4], 1.0f, 0.01f);
}

TEST_F(ViewTargetTest, ContactShadowsDarkenTheGreenOnTheFarSideOfABoxXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    Make(u"Mesh", u"Cube", m_Root, {{u"Position", kCube}, {u"Normal", kViewTargetCubeNormals}, {u"Index", kCubeIndex}});
    Make(u"Render:Flat", u"Solid", m_Root, {{u"ZWrite", u"true"}});
    auto* eye =
        static_cast<CTxCamera*>(Make(u"Tx:Camera3", u"Eye", m_Root, {{u"Position", u"0,4,7"}, {u"Angle", u"-30,0,0"}}));
    CNode* set = Make(u"Set", u"Objects", m_Root, {{u"NodeType", u"Tx:Render"}});
    Make(u"Tx:Render", u"Ground", set->GetHandle(),
         {{u"Mesh", u"../../Cube"}, {u"Render", u"../../Solid"}, {u"Position", u"0,-0.1,0"}, {u"Scale", u"30,0.2,30"}});
    // Centred at 0.5 with a size of 1, the box stands on the ground and reaches 0.5 to each side.
    Make(u"Tx:Render", u"Box", set->GetHandle(),
         {{u"Mesh", u"../../Cube"}, {u"Render", u"../../Solid"}, {u"Position", u"0,0.5,0"}, {u"Scale", u"1,1,1"}});
    // The light stands low in the +x direction: its z axis points to it.
    auto* key = static_cast<CTx*>(Make(u"Tx:Light:Cascade", u"Key", m_Root, {{u"Angle", u"-20,90,0"}}));
    // No occlusion mode is set, so the red channel must stay open while the shadow goes into
    // green.
    Make(u"Layer:3d", u"Scene", m_Root,
         {{u"Set", u"'../Objects'"},
          {u"SSCS", u"true"},
          {u"SSCSLight", u"../Key"},
          {u"SSCSDistance", u"1.5"},
          {u"SSCSThickness", u"2"}});
    Make(u"Texture2", u"Picture", m_Root, {{u"Size", u"256,192"}, {u"PixelFormat", u"RGBA8"}});
    auto* view =
        static_cast<CView*>(Make(u"View", u"Offscreen", m_Root,
                                 {{u"Camera3", u"../Eye"}, {u"Layer", u"'../Scene'"}, {u"Target", u"../Picture"}}));
    view->Render();
    ASSERT_NE(view->GetAuxTarget(), nullptr);
    const std::vector<float> texels = ReadLevel(view->GetAuxTarget()->Id(), 256 * 192);
    auto at = [&](const F32X3& p, int channel) {
        int x = 0, y = 0;
        EXPECT_TRUE(PixelOf(*eye, p, 256, 192, x, y));
        return texels[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4 + static_cast<size_t>(channel)];
    };
    // Elements 8 to 10 are the light's z axis in world space. A pitch of -20 and a turn of 90
    // degrees give about (0.94, 0.34, 0). Reading it from the node and taking the sign of x keeps
    // the sample points on the right sides whichever way the turn goes.
    const float* g = key->TxGlobalProperty().Get().m;
    ASSERT_GT(g[9], 0.1f) << "the light is above the ground";
    ASSERT_GT(std::fabs(g[8]), 0.5f) << "and low to one side";
    const float side = g[8] > 0.0f ? 1.0f : -1.0f;
    // The point is 0.2 outside the box's far face. A ray to the light rises about 0.36 for each
    // unit along x, so it meets the box at a height of about 0.07, well within the distance of
    // 1.5. From the point on the near side the ray leads away from the box.
    EXPECT_LT(at(F32X3{-side * 0.7f, 0.0f, 0.3f}, 1), 0.5f) << "the ground just behind the box, away from the light";
    EXPECT_GT(at(F32X3{side * 0.8f, 0.0f, 0.3f}, 1), 0.99f) << "the ground before the box, towards the light";
    EXPECT_GT(at(F32X3{-2.5f, 0.0f, 3.5f}, 1), 0.99f) << "open ground";
    EXPECT_NEAR(at(F32X3{-side * 0.7f, 0.0f, 0.3f}, 0), 1.0f, 0.01f) << "no occlusion asked: red stays 1";

    // With a fall-off and with the view's TAA (their own variants), at half size, the shadow stays.
    CNode* layer = FindNodeFrom(CName(u"Scene"), false, m_Root).As<CNode>();
    layer->GetProperty(u"SSCSFalloff").As<CProperty>()->SetFromString(u"0,0.5");
    layer->GetProperty(u"SSCSDownsampling").As<CProperty>()->SetFromString(u"1");
    view->TAAProperty().SetFromString(u"true");
    view->Render();
    // The shadow is computed at half size here, but the target is still read at 256 x 192, so the
    // same pixel positions hold.
    const std::vector<float> again = ReadLevel(view->GetAuxTarget()->Id(), 256 * 192);
    int x = 0, y = 0;
    ASSERT_TRUE(PixelOf(*eye, F32X3{-side * 0.7f, 0.0f, 0.3f}, 256, 192, x, y));
    EXPECT_LT(again[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4 + 1], 0.5f);
    ASSERT_TRUE(PixelOf(*eye, F32X3{-2.5f, 0.0f, 3.5f}, 256, 192, x, y));
    EXPECT_GT(again[(static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 4 + 1], 0.99f);
}

TEST_F(ViewTargetTest, TheKernelComesFromTheSharedGeneratorShortNearItsCentre)
{
    // This replaces the one kernel that GetOcclusionKernel returns, so the reference is taken
    // afterwards. It needs no display.
    MakeOcclusionKernel(8);
    const std::vector<F32X3>& kernel = GetOcclusionKernel();
    ASSERT_EQ(kernel.size(), 8u);
    auto length = [](const F32X3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
    EXPECT_NEAR(length(kernel[0]), 0.01f, 1e-4f);
    // Both checked lengths fit 0.01 + 0.99 * i / 8, which gives 0.01 for entry 0 and 0.87625 for
    // entry 7. Samples thus reach outward step by step from the shaded point.
    EXPECT_NEAR(length(kernel[7]), 0.01f + 0.99f * 7.0f / 8.0f, 1e-4f);
    for (const F32X3& v : kernel)
        EXPECT_GT(v.z, 0.0f) << "every entry leaves the surface";
}

TEST_F(ViewTargetTest, AnImpostorDropsItsGpuObjectOnNewSettingsAndSendsItsUpdate)
{
    ASSERT_TRUE(m_Started);
    auto* impostor = static_cast<CImpostor*>(Make(u"Impostor", u"Stand", m_Root, {{u"Mode", u"Octahedron"}}));
    ASSERT_NE(impostor, nullptr);
    EXPECT_EQ(impostor->OutSizeProperty().Get(), 128u);
    // Filled by the listener through its untyped data pointer.
    struct SHeard
    {
        const CObject* source = nullptr;
        int count = 0;
    } heard;
    // It captures nothing, so it can serve as a plain function pointer; its state comes in through
    // data instead.
    auto listen = [](CEventPayload* event, void* data) {
        auto* record = static_cast<SHeard*>(data);
        record->source = event->GetSource();
        ++record->count;
        return true;
    };
    ASSERT_TRUE(RegisterEventHandler(u"Impostor:Update", listen, &heard, nullptr, nullptr));
    impostor->UpdateProperty().Send(CHandle());
    // The count is checked straight after Send with no frame between, so the handler has to run
    // within the call.
    EXPECT_EQ(heard.count, 1);
    EXPECT_EQ(heard.source, impostor) << "the impostor is the event's source";
    // The record lives on this function's stack, so the handler must be gone before the function
    // ends. The arguments repeat those of the registration.
    UnregisterEventHandler(u"Impostor:Update", listen, &heard, nullptr, nullptr);

    // Only this part creates textures, so the defaults and the event above are tested even without
    // a display.
    if (IsRenderDeviceRunning())
    {
        for (const char16_t* change : {u"Mode", u"OutSize"})
        {
            // Each round needs a new texture, because the change before it dropped the last one.
            impostor->SetGpuObject(CreateGpuTexture(4, 4, kPixelFormatRGBA8, 0, 0));
            ASSERT_NE(impostor->GetGpuObject(), nullptr);
            impostor->GetProperty(change).As<CProperty>()->SetFromString(u"1");
            // The name is spelled out again because a char16_t string cannot be streamed into the
            // message.
            EXPECT_EQ(impostor->GetGpuObject(), nullptr) << (change[0] == u'M' ? "Mode" : "OutSize");
        }
        impostor->SetGpuObject(CreateGpuTexture(4, 4, kPixelFormatRGBA8, 0, 0));
        impostor->SetProperty().SetLinkText(u"../Elsewhere");
        EXPECT_NE(impostor->GetGpuObject(), nullptr) << "other settings keep it";
    }
}

TEST_F(ViewTargetTest, ACursorBecomesThePointerAndFollowsItsHotSpot)
{
    ASSERT_TRUE(m_Started);
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    CImage* image = static_cast<CImage*>(Make(u"Image", u"Pointer", m_Root, {}));
    image->SizeProperty().Set(U32X2{2, 2});
    image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    // Red, green, blue and white, four bytes each: 16 bytes, just what a 2 x 2 RGBA8 image holds.
    const std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    image->BufferProperty().Set(pixels);
    auto* cursor = static_cast<CCursor*>(Make(u"Cursor", u"Hand", m_Root, {{u"Image", u"../Pointer"}}));
    ASSERT_NE(cursor, nullptr);
    // The render system is not under the test's group, so the link is absolute.
    GetRenderSystem()->CursorProperty().SetLinkText(u"/Test/Hand");
    std::vector<uint8_t> bgra;
    // The hot spot starts at -1 so that the 0 expected below must have been written by the call.
    int w = 0, h = 0, hotX = -1, hotY = -1;
    ASSERT_TRUE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(hotX, 0);
    // No frame runs between this and the next read, so the change must reach the platform cursor
    // at once.
    cursor->HotSpotProperty().SetFromString(u"1,1");
    ASSERT_TRUE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY));
    EXPECT_EQ(hotX, 1);
    EXPECT_EQ(hotY, 1);
    cursor->ImageProperty().Clear();
    EXPECT_FALSE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY)) << "the arrow again";
    // The render system is not one of the test's nodes, so its link is cleared here and not left
    // pointing at a cursor that TearDown deletes.
    GetRenderSystem()->CursorProperty().Clear();
}
