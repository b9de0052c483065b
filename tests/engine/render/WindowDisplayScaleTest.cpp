// The render module's `DisplayScale` on Linux: false makes new windows ask for drawables at the
// display's full pixel density and the views size their targets by the drawable; true leaves the
// scaling to the system.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Window.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <SDL.h>

namespace
{
class WindowDisplayScaleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterEngineNodeTypes();
        m_Render = CreateNode(CName(u"System:Render"), CName(u"Render"), GetRootNode());
    }
    void TearDown() override
    {
        m_Window.Release();
        m_Render.Release();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    CHandle m_Render;
    CHandle m_Window;
};
} // namespace

TEST_F(WindowDisplayScaleTest, WindowsAskForHighDensityDrawablesOnlyWhenNotScaledBySystemXvfb)
{
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    CSystemRender* render = GetRenderSystem();
    ASSERT_NE(render, nullptr);
    EXPECT_TRUE(render->DisplayScaleProperty().Get()) << "the system scales by default";
    for (const bool scale : {false, true})
    {
        SCOPED_TRACE(scale ? "DisplayScale true" : "DisplayScale false");
        render->DisplayScaleProperty().SetBool(scale);
        m_Window = CreateNode(CName(u"Window"), CName(u"Window"), GetRootNode());
        CWindow* window = m_Window.As<CWindow>();
        ASSERT_NE(window, nullptr);
        window->SizeProperty().Set(U32X2{48, 32});
        window->ModeProperty().SetIndex(WindowModeDesktop);
        window->Update();
        ASSERT_NE(window->GetWindowHandle(), nullptr);
        auto* native = static_cast<SDL_Window*>(GetPlatformWindowNative(window->GetWindowHandle()));
        ASSERT_NE(native, nullptr);
        EXPECT_EQ((SDL_GetWindowFlags(native) & SDL_WINDOW_ALLOW_HIGHDPI) != 0, !scale);
        GetRenderSystem()->Update();
        // The targets are the drawable's pixels (on X11 the drawable is the window's size).
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(native, &width, &height);
        EXPECT_EQ(window->GetRenderWidth(), static_cast<uint32_t>(width));
        EXPECT_EQ(window->GetRenderHeight(), static_cast<uint32_t>(height));
        EXPECT_EQ(width, 48);
        EXPECT_EQ(height, 32);
        CHandle gone = std::move(m_Window);
        DeleteNode(gone);
    }
}
