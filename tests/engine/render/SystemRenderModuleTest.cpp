// The render module node on the test harness's device: registration, settings and their
// reactions, the usage switches, the cursor, and a teardown that leaves the harness's device.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/Window.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/RenderTypesLeast.h"
#include "engine/render/view/Layer3d.h"
#include "engine/render/view/ViewTarget.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/SystemRender.h"
#include "platform/Window.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace
{
// Unlike a module that starts its own device, the one made here finds the harness's device already
// running. The tests can therefore delete the module and check that the device outlives it.
class SystemRenderModuleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the render node is made, so that the module meets a running device.
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        RegisterEngineNodeTypes();
        m_Render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
        ASSERT_NE(GetRenderSystem(), nullptr);
    }
    void TearDown() override
    {
        // Deletes the node itself instead of only letting the handle go. It also runs after a
        // skipped SetUp and after the test that deletes the module on its own, so the handle may
        // have no node behind it.
        DeleteNode(m_Render);
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        CancelEvents(nullptr);
    }

    CHandle Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), GetRootNode());
    }

    CHandle m_Render;
};

// Gives null for a name that is not registered, which the tests use to see that a type is gone.
// Where the result is followed directly, the type must be known to exist.
const CNodeType* Type(const char16_t* name)
{
    return FindNodeType(CName(name)).As<CNodeType>();
}
} // namespace

TEST_F(SystemRenderModuleTest, RegistersItsTypesWithParentsAndUnregistersAllButTheAbstractOnes)
{
    ASSERT_EQ(CountRenderNodeTypes(), 105u);
    std::set<std::u16string> names;
    for (size_t i = 0; i < CountRenderNodeTypes(); ++i)
    {
        names.insert(GetRenderNodeTypeName(i));
        EXPECT_NE(Type(GetRenderNodeTypeName(i)), nullptr);
    }
    // A set drops duplicates, so 105 entries from 105 rows prove that no name is listed twice.
    EXPECT_EQ(names.size(), 105u);
    EXPECT_EQ(std::u16string(GetRenderNodeTypeName(0)), u"View");
    // Index 104 is the last of the 105 rows. Together with row 0 it pins both ends of the table.
    EXPECT_EQ(std::u16string(GetRenderNodeTypeName(104)), u"Tx:ParticleEmitter");
    EXPECT_TRUE(Type(u"Window")->GetDeclaredParent() == FindNodeType(CName(u"View")));
    EXPECT_TRUE(Type(u"Texture2")->GetDeclaredParent() == FindNodeType(CName(u"Texture")));
    EXPECT_TRUE(Type(u"TextureCube")->GetDeclaredParent() == FindNodeType(CName(u"Texture")));
    EXPECT_TRUE(Type(u"Layer:3d")->GetDeclaredParent() == FindNodeType(CName(u"Layer:Tx")));
    // A null factory marks an abstract type: it serves as a parent, but no node can be made from
    // it.
    EXPECT_EQ(Type(u"Texture")->GetFactory(), nullptr);
    EXPECT_EQ(Type(u"Layer:Tx")->GetFactory(), nullptr);
    EXPECT_NE(Type(u"Layer:2d")->GetFactory(), nullptr);
    // The help text comes as a pointer and a length, so the string is built from both and does not
    // count on a closing zero.
    EXPECT_EQ(std::u16string(Type(u"Cursor")->GetHelp().text, size_t(Type(u"Cursor")->GetHelp().length)),
              u"Window Cursor.");
    EXPECT_FALSE(Type(u"Tx:Instance")->GetFlag()) << "the engine's own row is kept";
    // The question goes through the declared parent: the node's own type is Texture2, and Texture
    // is one step above it.
    EXPECT_TRUE(Make(u"Texture2", u"T").As<CNode>()->IsKindOf(FindNodeType(CName(u"Texture"))));

    // Asking for a second module returns the node that exists, even though another name was given.
    EXPECT_EQ(CreateNode(CName(u"System:Render"), CName(u"Second"), GetRootNode()).As<CNode>(),
              m_Render.As<CNode>())
        << "one render module";
    // Deleting the module unregisters the types it can make nodes of. The abstract ones stay, and
    // so does Tx:Instance, which the engine registered itself.
    DeleteNode(m_Render);
    EXPECT_EQ(GetRenderSystem(), nullptr);
    EXPECT_EQ(Type(u"Layer:3d"), nullptr);
    EXPECT_EQ(Type(u"Image"), nullptr);
    EXPECT_NE(Type(u"Texture"), nullptr);
    EXPECT_NE(Type(u"Layer:Tx"), nullptr);
    EXPECT_NE(Type(u"Tx:Instance"), nullptr);
    EXPECT_TRUE(IsRenderDeviceRunning()) << "the device the harness started is left running";
}

TEST_F(SystemRenderModuleTest, EachTypeKeepsTheHelpTextItWasRegisteredWithAndItsFullClass)
{
    auto help = [](const char16_t* name) {
        const CNodeType* type = Type(name);
        // A missing type yields a text that matches no case, so it shows up as a failed comparison
        // and does not follow a null pointer.
        return type == nullptr ? std::u16string(u"(none)")
                               : std::u16string(type->GetHelp().text, size_t(type->GetHelp().length));
    };
    // Types whose full class a folder of the module provides after the table has registered
    // them, and types only the table names.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"Layer:3d", u"3D Layer to render 3D objects. Please, remember to include the layer in a window layer list."},
        {u"Layer:DOF", u"Depth of Field"},
        {u"Instancer:Proxy", u"Instancer que referencia a otro instancer"},
        {u"Tx:Light:Omni", u"Sphere Light: Spherical area light. Oh my god, Its a glowing globe!"},
        {u"Noise:Texture2", u"its easy to create noise textures with this utility."},
        {u"Mesh:Heightmap", u"Handy for static terrain creation"},
        {u"Render:Flat", u"Simple emisive material suited for UI. Can't be iluminated."},
        {u"Skeleton:Texture:FBX", u"Skeleton that use precalculated texture animations stored in Image:Skinning node"},
        {u"Tx:Fog:Box", u"Volumetric box fog."},
        {u"Instancer:Terrain", u""},
    };
    // The name is narrowed character by character for the failure message, which is enough because
    // the type names are ASCII.
    for (const auto& [name, text] : cases)
        EXPECT_EQ(help(name), text) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_NE(Make(u"Layer:3d", u"Scene").As<CLayer3d>(), nullptr) << "the folder's class, not the least one";

    // A folder handing its class over again changes the factory and keeps the registered text.
    const NodeFactory factory = Type(u"Layer:DOF")->GetFactory();
    // The factory is the one the type already has, so the only thing that could change here is the
    // help text, and that must not.
    ProvideRenderNodeType(u"Layer:DOF", u"Another text", factory, true).Release();
    EXPECT_EQ(help(u"Layer:DOF"), u"Depth of Field");
    EXPECT_EQ(Type(u"Layer:DOF")->GetFactory(), factory);
    // Without the table, the folder registers the type with its own text.
    ProvideRenderNodeType(u"Layer:Unlisted", u"Its own text", nullptr, true).Release();
    // No row of the table has this name, so there is no earlier text to keep.
    EXPECT_EQ(help(u"Layer:Unlisted"), u"Its own text");
}

TEST_F(SystemRenderModuleTest, ShadowSettingsMakeOrDropTheirArraysAndVendorIsPulled)
{
    CSystemRender* render = GetRenderSystem();
    render->ShadowMapCascadeProperty().Set(U32X3{1024, 2, 3});
    ASSERT_NE(render->GetShadowCascadeArray(), nullptr);
    EXPECT_EQ(render->GetShadowCascadeArray()->Width(), 1024u);
    // The second and third numbers multiply into the slots: 2 * 3 = 6.
    EXPECT_EQ(render->GetShadowCascadeArray()->Slots().size(), 6u);
    // With 0 as the second number the product is 0 slots, and the array is dropped, not kept
    // empty. Setting the property is enough; no frame is run in between.
    render->ShadowMapCascadeProperty().Set(U32X3{1024, 0, 3});
    EXPECT_EQ(render->GetShadowCascadeArray(), nullptr);
    render->ShadowMapProperty().Set(U32X2{256, 4});
    ASSERT_NE(render->GetShadowMapArray(), nullptr);
    EXPECT_EQ(render->GetShadowMapArray()->Format(), 11u) << "Z16";
    // llvmpipe's vendor text names none of the known vendors.
    EXPECT_EQ(render->VendorProperty().GetIndex(), 4u) << "Mesa";
}

TEST_F(SystemRenderModuleTest, UsageSwitchesEnableAndDisableTexturesByTheirUsage)
{
    CHandle height = Make(u"Texture2", u"Height");
    CHandle normal = Make(u"Texture2", u"Normal");
    CHandle image = Make(u"Image", u"Plain");
    // A texture's usage index ties it to a switch: 7 answers to the height switch and 2 to the
    // normal switch.
    height.As<CTexture2>()->UsageProperty().SetIndex(7);
    normal.As<CTexture2>()->UsageProperty().SetIndex(2);
    CSystemRender* render = GetRenderSystem();
    // The switch acts at once on the textures that already exist. The normal map and the plain
    // image are checked as well, to show that only the matching usage is touched.
    render->TextureHeightProperty().SetBool(false);
    EXPECT_EQ(height.As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(normal.As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(image.As<CNode>()->GetStateIndex(), kStateEnabled);
    render->TextureNormalProperty().SetBool(false);
    EXPECT_EQ(normal.As<CNode>()->GetStateIndex(), kStateDisabled);
    // Turning the switch back on enables the texture again, so its state follows the switch in
    // both directions.
    render->TextureHeightProperty().SetBool(true);
    EXPECT_EQ(height.As<CNode>()->GetStateIndex(), kStateEnabled);
}

TEST_F(SystemRenderModuleTest, TheCursorFollowsItsImageAndFallsBackToTheArrow)
{
    if (!InitWindowSystem())
        GTEST_SKIP() << "no window system";
    CHandle imageNode = Make(u"Image", u"Pointer");
    CImage* image = imageNode.As<CImage>();
    // Size, format and buffer have to agree for a pointer to be built: 2 x 2 pixels of 4 bytes
    // make the 16 bytes below.
    image->SizeProperty().Set(U32X2{2, 2});
    image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    // Bottom row first, as images keep them.
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    image->BufferProperty().Set(pixels);
    CHandle cursorNode = Make(u"Cursor", u"Cursor");
    CCursor* cursor = cursorNode.As<CCursor>();
    // Links are given as paths from the root node, which is where Make puts its nodes.
    cursor->ImageProperty().SetLinkText(u"/Pointer");
    cursor->HotSpotProperty().Set(U32X2{1, 0});
    // Naming the cursor here is what makes it the current one. No frame is run before the check.
    GetRenderSystem()->CursorProperty().SetLinkText(u"/Cursor");

    std::vector<uint8_t> bgra;
    int w = 0, h = 0, hotX = 0, hotY = 0;
    // Succeeds only while the current cursor was built from an image. For the arrow it returns
    // false, which the later checks use to tell the two apart.
    ASSERT_TRUE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(hotX, 1);
    EXPECT_EQ(hotY, 0);
    // The expected bytes come from the same pixels through BuildCursorBitmap, so this checks that
    // the image reached the platform cursor and leaves the conversion itself aside.
    EXPECT_EQ(bgra, BuildCursorBitmap(pixels.data(), 2, 2));

    pixels[0] = 99;
    // Only the image's buffer is set. The cursor node and the module are not told, so the change
    // has to travel from the image through the cursor by itself.
    image->BufferProperty().Set(pixels);
    ASSERT_TRUE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY));
    EXPECT_EQ(bgra, BuildCursorBitmap(pixels.data(), 2, 2)) << "a touch of the image rebuilds the pointer";

    {
        CLogCapture log;
        // The pixels stay as they were, but one byte per pixel no longer fits what a pointer
        // needs. The rebuild is refused with a warning and the arrow takes over.
        image->PixelFormatProperty().SetIndex(kPixelFormatR8);
        image->Touch();
        log.Pump();
        EXPECT_TRUE(log.Contains(kLogWarning, u"is not 8-bit RGBA of 2 x 2; the arrow stays"));
    }
    // The arrow is a real cursor, not the absence of one, so the handle is not null although no
    // image can be read from it.
    EXPECT_NE(GetCurrentPlatformCursor(), nullptr);
    EXPECT_FALSE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY)) << "the arrow";

    image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    // Setting the buffer after the format gives the cursor a valid image again, so falling back to
    // the arrow is not final.
    image->BufferProperty().Set(pixels);
    EXPECT_TRUE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY));
    GetRenderSystem()->CursorProperty().Clear();
    EXPECT_FALSE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY)) << "no cursor: the arrow";
}

TEST_F(SystemRenderModuleTest, TxRenderRayTestFollowsItsMaterial)
{
    CHandle node = Make(u"Tx:Render", u"Object");
    CTxRender* object = node.As<CTxRender>();
    ASSERT_NE(object, nullptr);
    CHandle material = Make(u"Render:Flat", u"Flat");
    // The object finds its material by path, so the material node is made first.
    object->RenderProperty().SetLinkText(u"/Flat");
    material.As<CRender>()->WiredProperty().SetBool(true);
    float distance = 0;
    int32_t triangle = 0;
    F32X3 point{}, normal{};
    // The ray starts at z = -5 and runs along +z towards the origin. The first four arguments are
    // outputs.
    EXPECT_FALSE(object->IntersectRay(distance, triangle, point, normal, F32X3{0, 0, -5}, F32X3{0, 0, 1}, 0))
        << "a wired material is never hit";
}
