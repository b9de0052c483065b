/*
 * Exercises the render module as a whole: its default settings, the image and wave texture steps,
 * and windows with their focus, cursor, screenshots and GL context. The fixture makes the
 * System:Render node, which registers the node types the tests then create under the root node.
 * Tests of plain node state run without a display, while those that need the GL device or a native
 * window ask IsRenderDeviceRunning first and skip. Frames are driven by hand through Update, so
 * each check sits between two known steps.
 */
#include "engine/render/SystemRender.h"

#include "engine/main/Engine.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/Window.h"
#include "platform/Gl.h"
#include "platform/Window.h"

#include <SDL.h>
#include <stb_image.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Carries the module node from set-up to tear-down. It does not skip by itself, so a test that
// needs the device has to ask for it.
class SystemRenderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        m_Render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
    }
    void TearDown() override
    {
        // The module's handle goes first, then the types, then the root node that the test's nodes
        // hang from.
        m_Render.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    CHandle Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), GetRootNode());
    }

    CHandle m_Render;
};
} // namespace

TEST_F(SystemRenderTest, MakingTheRenderNodeRegistersItsTypesAndSettings)
{
    // The global accessor and the handle must lead to the same node, as the tests below use either
    // one.
    ASSERT_EQ(GetRenderSystem(), m_Render.As<CSystemRender>());
    for (const char16_t* type : {u"Image", u"Image:Texture", u"Texture2", u"Noise:Texture2", u"Wave:Texture2", u"Window",
                                 u"Mesh:Text2"})
        EXPECT_NE(FindNodeType(CName(type)).As<CNodeType>(), nullptr);
    CSystemRender* render = GetRenderSystem();
    EXPECT_EQ(render->VSyncProperty().GetIndex(), 2u) << "Window";
    EXPECT_EQ(render->LightingProperty().GetIndex(), 5u);
    // The third number is already 3 before anything is set.
    EXPECT_EQ(render->ShadowMapCascadeProperty().Get().z, 3u);
    EXPECT_FLOAT_EQ(render->ZInfiniteProperty().Get(), 1000.0f);
}

TEST_F(SystemRenderTest, ImageStepEmptiesTheChangedRectanglesOfEnabledImages)
{
    CHandle on = Make(u"Image", u"On");
    CHandle off = Make(u"Image", u"Off");
    for (const CHandle& node : {on, off})
    {
        node.As<CImage>()->SizeProperty().Set(U32X2{16, 16});
        node.As<CImage>()->AddDirtyRect(1, 1, 2, 2);
    }
    // Disabled only after its rectangle was added, so both images enter the step with the same
    // list.
    off.As<CNode>()->SetState(kStateDisabled);
    // The image step is called directly and not through a frame, so this test needs no device.
    UpdateAllImage();
    EXPECT_TRUE(on.As<CImage>()->GetDirtyRects().empty());
    EXPECT_EQ(off.As<CImage>()->GetDirtyRects().size(), 1u) << "a disabled image keeps its list";
}

TEST_F(SystemRenderTest, WaveRendersOnceTheFramePeriodIsReached)
{
    CHandle node = Make(u"Wave:Texture2", u"W");
    CWaveTexture2* wave = node.As<CWaveTexture2>();
    EXPECT_DOUBLE_EQ(wave->m_FramePeriod, 0.0) << "every frame until the rate is set";
    wave->FramesPerSecondProperty().Set(10.0f);
    // The period is 1 / rate: 10 frames per second give 0.1 seconds.
    EXPECT_DOUBLE_EQ(wave->m_FramePeriod, 0.1);
    wave->Step(0.06);
    EXPECT_NEAR(wave->m_AccumulatedTime, 0.06, 1e-12);
    wave->Step(0.06);
    // The two steps add up to 0.12, which passes the period of 0.1. One period is taken off and
    // 0.02 is carried over, so the rate stays right on average.
    EXPECT_NEAR(wave->m_AccumulatedTime, 0.02, 1e-12) << "one period paid";
    wave->Step(5.0);
    // 0.02 + 5.0 - 0.1 = 4.92: a long frame pays for one render only, and the remaining time stays
    // on the account.
    EXPECT_NEAR(wave->m_AccumulatedTime, 4.92, 1e-9) << "at most one render per frame";

    wave->FramesPerSecondProperty().Set(500.0f);
    // The rate is held between 1 and 60: 500 counts as 60, and 0 as 1, which also keeps the
    // division away from zero.
    EXPECT_DOUBLE_EQ(wave->m_FramePeriod, 1.0 / 60.0);
    wave->FramesPerSecondProperty().Set(0.0f);
    EXPECT_DOUBLE_EQ(wave->m_FramePeriod, 1.0);
}

TEST_F(SystemRenderTest, WindowNodeStartsHiddenWithItsDefaultsAndHalfSizeCenter)
{
    CHandle node = Make(u"Window", u"Window");
    CWindow* window = node.As<CWindow>();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->ModeProperty().GetIndex(), static_cast<uint32_t>(WindowModeHidden));
    EXPECT_EQ(window->TitleProperty().Get(), u"Qor Untitled Window");
    EXPECT_EQ(window->CenterProperty().Get().x, 320u);
    window->SizeProperty().Set(U32X2{1281, 720});
    // The halves are whole numbers rounded down: 1281 / 2 = 640. The 320 above is in the same way
    // half of a width of 640.
    EXPECT_EQ(window->CenterProperty().Get().x, 640u);
    EXPECT_EQ(window->CenterProperty().Get().y, 360u);
    EXPECT_FALSE(window->FocusProperty().Get());
    EXPECT_TRUE(window->MouseProperty().Get());
    // Without a native window, records are for another window.
    EXPECT_FALSE(window->OnFocus(nullptr));
}

TEST_F(SystemRenderTest, MouseFalseHidesTheCursorOnlyWhileTheWindowHasTheFocus)
{
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    CHandle first = Make(u"Window", u"First");
    CHandle second = Make(u"Window", u"Second");
    CWindow* a = first.As<CWindow>();
    CWindow* b = second.As<CWindow>();
    // The cursor's visibility is shared by all windows, so the checks only mean something if it
    // starts out shown.
    ASSERT_TRUE(IsSystemCursorShown());
    a->MouseProperty().SetFromString(u"false");
    EXPECT_TRUE(IsSystemCursorShown()) << "without the focus";
    // The wish to hide was stored while the focus was elsewhere and takes effect now, without
    // being set again.
    a->FocusProperty().SetFromString(u"true");
    EXPECT_FALSE(IsSystemCursorShown()) << "the focus gained";
    a->MouseProperty().SetFromString(u"true");
    EXPECT_TRUE(IsSystemCursorShown());
    a->MouseProperty().SetFromString(u"false");
    EXPECT_FALSE(IsSystemCursorShown());
    // The second window asks for a visible cursor and is told it has no focus. Neither may undo
    // what the focused window has hidden.
    b->MouseProperty().SetFromString(u"true");
    b->FocusProperty().SetFromString(u"false");
    EXPECT_FALSE(IsSystemCursorShown()) << "a window that never had the focus leaves the cursor alone";
    a->FocusProperty().SetFromString(u"false");
    EXPECT_TRUE(IsSystemCursorShown()) << "the focus lost";
    a->FocusProperty().SetFromString(u"true");
    EXPECT_FALSE(IsSystemCursorShown());
    // Deleted while its cursor is hidden, which is the case under test. The pointer a must not be
    // used after this.
    DeleteNode(first);
    EXPECT_TRUE(IsSystemCursorShown()) << "a window that hid it gives it back as it goes";
}

TEST_F(SystemRenderTest, WindowsRenderAndTheBackBufferReadsBackUpright)
{
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    // The source tree's shaders, so that the window's gamma pass really draws.
    const char* source = std::getenv("QOR_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ctest names the source tree";
    const std::u16string savedFolder = GetShaderFolder();
    const std::string folder = std::string(source) + "/data/Qor/Data/System/Shader/";
    SetShaderFolder(std::u16string(folder.begin(), folder.end()));
    // Programs already built from the previous folder would otherwise be taken from the cache, and
    // the new folder would not be read.
    ResetShaderPrograms(true);
    CHandle node = Make(u"Window", u"Window");
    CWindow* window = node.As<CWindow>();
    window->SizeProperty().Set(U32X2{64, 32});
    // A hidden window presents nothing: the mode that shows it.
    window->ModeProperty().SetIndex(WindowModeDesktop);
    // The native window appears only with this update. Size and mode are set before it, so it is
    // made with both.
    window->Update();
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    for (int frame = 0; frame < 3; ++frame)
        GetRenderSystem()->Update();

    // A known frame: red below, green above, written before it is presented.
    MakeContextCurrent(window->GetWindowHandle());
    SetViewport(0, 0, 64, 32);
    ClearColor(1, 0, 0, 1);
    glEnable(GL_SCISSOR_TEST);
    // GL counts rows from the bottom, so y from 16 to 31 is the upper half of the 32 rows. The
    // clear obeys the scissor and leaves the lower half red.
    glScissor(0, 16, 64, 16);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Puts back the colour last given to ClearColor, since the direct GL call changed it without
    // going through that function.
    glClearColor(1, 0, 0, 1);
    glDisable(GL_SCISSOR_TEST);
    const std::string path = testing::TempDir() + "/window.png";
    // Read before any present, because the contents of a back buffer are not defined after a swap.
    ASSERT_TRUE(SaveBackBufferPng(path, 64, 32));
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument asks for four channels whatever the file holds, so a pixel is always four
    // bytes in the offsets below.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(pixels[1], 255) << "top row is green";
    EXPECT_EQ(pixels[0], 0);
    // The loader returns the top row first, so the last row starts at 31 * 64 * 4 = 7936. Red
    // there and green at 0 prove that the rows were turned over on saving.
    const size_t bottom = (31u * 64u) * 4u;
    EXPECT_EQ(pixels[bottom], 255) << "bottom row is red";
    EXPECT_EQ(pixels[bottom + 1], 0);
    stbi_image_free(pixels);

    // The window's own render clears to black and the screenshot sees it.
    window->RequestScreenshot(path);
    window->Render(0);
    ASSERT_TRUE(window->WasScreenshotWritten());
    pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    // The three values are unsigned, so a sum of 0 means that each one is 0.
    EXPECT_EQ(pixels[0] + pixels[1] + pixels[2], 0);
    stbi_image_free(pixels);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Drops the programs of the source tree before the old folder returns, for the same reason as
    // the reset at the start.
    ResetShaderPrograms(true);
    SetShaderFolder(savedFolder);
}

TEST_F(SystemRenderTest, TheContextStaysOnTheWindowBetweenFramesAndLeavesItAsItCloses)
{
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    CHandle node = Make(u"Window", u"Window");
    CWindow* window = node.As<CWindow>();
    window->SizeProperty().Set(U32X2{32, 32});
    window->ModeProperty().SetIndex(WindowModeDesktop);
    window->Update();
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    // SDL reports the current drawable as its own window type, so both platform windows are
    // reduced to that for the comparison.
    auto* native = static_cast<SDL_Window*>(GetPlatformWindowNative(window->GetWindowHandle()));
    auto* device = static_cast<SDL_Window*>(GetPlatformWindowNative(GetDeviceWindow()));
    ASSERT_NE(native, nullptr);
    ASSERT_NE(device, nullptr);
    // Each move of the context to another drawable costs the window a fresh back buffer on
    // software drivers: from one frame to the next it stays where it drew.
    for (int frame = 0; frame < 2; ++frame)
    {
        GetRenderSystem()->Update();
        // Checked after the frame has ended: the module must not hand the context back to the
        // device's window in between.
        EXPECT_EQ(SDL_GL_GetCurrentWindow(), native) << "frame " << frame;
    }
    // Closing the window hands the context back to the device's own before the drawable goes;
    // the next frame's work still has a surface.
    DeleteNode(node);
    EXPECT_EQ(SDL_GL_GetCurrentWindow(), device);
    // A frame with no window left, followed by real texture work, shows that the context is still
    // usable and not merely reported as current.
    GetRenderSystem()->Update();
    const uint32_t id = CreateTexture2D(2, 2, kPixelFormatRGBA8);
    ASSERT_NE(id, 0u);
    const uint8_t sent[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // 2 x 2 pixels of 4 bytes are 16, the size of the array. Upload and read both return the
    // number of bytes moved.
    EXPECT_EQ(UploadTextureLevel(id, 0, 0, sent, 0), sizeof(sent));
    uint8_t back[16] = {};
    EXPECT_EQ(ReadTextureLevel(id, 0, back, 0), sizeof(back));
    EXPECT_EQ(std::memcmp(sent, back, sizeof(sent)), 0);
    uint32_t gone = id;
    DestroyTexture(gone);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
