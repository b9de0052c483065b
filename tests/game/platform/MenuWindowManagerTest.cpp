// The main menu as a new user meets it, under a virtual display with openbox managing the window
// and real clicks (xdotool): after the files load and the shader cache is compiled, the menu
// greets once with the first-launch box; its button closes it; "Load game" opens the saved
// games' page and "Back" returns to the main page. Suites named *WindowManager* run one at a
// time, each on a server of its own.
#include "engine/core/Frame.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "game/platform/StateMenu.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/Screen.h"
#include "tests/support/UiClick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace
{
class MenuWindowManagerTest : public ScenarioFixture
{
protected:
    static void SetUpTestSuite()
    {
        if (std::getenv("DISPLAY") == nullptr)
            return;
        s_Manager = new CWindowManagerProcess;
        s_Managed = s_Manager->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_Manager;
        s_Manager = nullptr;
    }

    /// Runs frames until the test holds or the seconds pass.
    static bool FramesUntil(const std::function<bool()>& test, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            EngineFrame();
            UpdateGameFrame();
            if (test())
                return true;
            SleepMicroseconds(500);
        }
        return test();
    }

    static CNode* Node(const char16_t* path) { return FindNodeAtPath(path).As<CNode>(); }
    static bool Shown(const char16_t* path) { return IsNodeShown(path); }
    static CStateMenu* Menu() { return FindNodeAtPath(u"/Tarvion/State/Menu").As<CStateMenu>(); }

    static bool Click(const std::string& window, const char16_t* path, uint32_t height)
    {
        return ClickLaidOutBox(window, path, height);
    }

    /// The path of a main-page button's box whose middle lies inside the laid-out box, or empty.
    static std::u16string MenuButtonUnder(const char16_t* boxPath)
    {
        static const std::u16string buttons = u"/Tarvion/Menu/Page/None/Page/Interface/Buttons";
        auto* box = dynamic_cast<CTx*>(Node(boxPath));
        CNode* row = Node(buttons.c_str());
        if (box == nullptr || row == nullptr)
            return {};
        const F32X3 at = box->PositionGlobalProperty().Get();
        const F32X3 size = box->ScaleGlobalProperty().Get();
        for (const CHandle& child : row->GetChildren())
        {
            CNode* button = child.As<CNode>();
            if (button == nullptr)
                continue;
            const std::u16string path = buttons + u"/" + std::u16string(button->NameProperty().Get()) + u"/Main";
            auto* main = dynamic_cast<CTx*>(Node(path.c_str()));
            if (main == nullptr || !Shown(path.c_str()))
                continue;
            const F32X3 p = main->PositionGlobalProperty().Get();
            if (std::abs(p.x - at.x) < size.x * 0.5f - 4.0f && std::abs(p.y - at.y) < size.y * 0.5f - 4.0f)
                return path;
        }
        return {};
    }

    static inline CWindowManagerProcess* s_Manager = nullptr;
    static inline bool s_Managed = false;
};
} // namespace

TEST_F(MenuWindowManagerTest, ANewUserIsGreetedOnceAndWalksToTheSavedGamesAndBack)
{
    if (!s_Managed)
        GTEST_SKIP() << "no display or no openbox (scripts/deps installs it)";
    ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is missing (scripts/deps installs it)";
    ASSERT_TRUE(StartProgram());
    ASSERT_TRUE(FramesUntil([] { return GetCurrentStateId() == kStateIdMenu; }, 60)) << "the menu never came";
    auto* window = dynamic_cast<CWindow*>(Node(u"/System/Window"));
    if (window == nullptr || window->GetWindowHandle() == nullptr || !IsRenderDeviceRunning())
        GTEST_SKIP() << "no window to draw in";
    // The developer console opens on an error line (a machine without sound logs one).
    if (CNode* console = Node(u"/System/Console/Console"))
        console->SetState(kStateDisabled);
    const unsigned long x = GetXWindow(window->GetWindowHandle());
    ASSERT_NE(x, 0u);
    const std::string id = std::to_string(x);
    ASSERT_TRUE(RunXdotool("windowactivate --sync " + id));
    // Let the layouts settle.
    FramesUntil([] { return false; }, 1);
    const uint32_t height = window->SizeProperty().Get().y;

    // The first launch: the greeting, marked in the configuration, with one button.
    EXPECT_TRUE(Shown(u"/Tarvion/MsgBox"));
    EXPECT_TRUE(Node(u"/Tarvion/User/Configuration/Game/Launched") != nullptr);
    EXPECT_FALSE(Shown(u"/Tarvion/MsgBox/Interface/Cancel"));

    // A click on the greeting's body, where a menu button lies beneath it, stays with the box.
    const std::u16string under = MenuButtonUnder(u"/Tarvion/MsgBox/Interface/Root/Window");
    ASSERT_FALSE(under.empty()) << "no menu button lies under the greeting";
    ASSERT_TRUE(Click(id, under.c_str(), height));
    FramesUntil([] { return false; }, 1);
    EXPECT_TRUE(Shown(u"/Tarvion/MsgBox")) << "the click went through the box";
    EXPECT_EQ(Menu()->ModeProperty().GetIndex(), kMenuModeNone) << "the button under the box was pressed";

    ASSERT_TRUE(Click(id, u"/Tarvion/MsgBox/Interface/Accept/Main", height));
    ASSERT_TRUE(FramesUntil([] { return !Shown(u"/Tarvion/MsgBox"); }, 10)) << "the greeting did not close";

    // The main page, then the saved games' page and back.
    EXPECT_TRUE(Shown(u"/Tarvion/Menu/Page/None/Page"));
    ASSERT_TRUE(Click(id, u"/Tarvion/Menu/Page/None/Page/Interface/Buttons/Load/Main", height));
    ASSERT_TRUE(FramesUntil([] { return Menu()->ModeProperty().GetIndex() == kMenuModeLoad; }, 10))
        << "the click on Load game was not heard";
    ASSERT_TRUE(FramesUntil([] { return Shown(u"/Tarvion/Menu/Saves"); }, 5));
    EXPECT_FALSE(Shown(u"/Tarvion/Menu/Page/None/Page"));
    FramesUntil([] { return false; }, 1);
    ASSERT_TRUE(Click(id, u"/Tarvion/Menu/Saves/Interface/Side/Back/Main", height));
    ASSERT_TRUE(FramesUntil([] { return Menu()->ModeProperty().GetIndex() == kMenuModeNone; }, 10))
        << "the click on Back was not heard";
    EXPECT_TRUE(FramesUntil([] { return !Shown(u"/Tarvion/Menu/Saves"); }, 5));
}
