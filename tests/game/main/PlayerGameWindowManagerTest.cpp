// A new player's first game, under a virtual display with openbox managing the window and real
// clicks and keys (xdotool): the greeting, "New game", "Start"; the land is made and shown in
// place of the menu; once the people are set down, Escape opens the in-game menu over the game,
// its "Save game" page saves, "Back" and "Back to the game" return to play. Suites named
// *WindowManager* run one at a time, each on a server of its own.
#include "engine/core/Frame.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "game/main/PlayerGame.h"
#include "game/platform/StateMenu.h"
#include "tests/support/ScenarioWindowManagerFixture.h"
#include "tests/support/Screen.h"
#include "tests/support/UiClick.h"
#include "tests/support/WindowLayers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace
{
class PlayerGameWindowManagerTest : public ScenarioWindowManagerFixture
{
protected:
    void TearDown() override
    {
        m_Player.reset();
        ScenarioFixture::TearDown();
    }

    /// Runs the program's frames, with the player's road, until the test holds or the seconds pass.
    bool PlayUntil(const std::function<bool()>& test, int seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end)
        {
            EngineFrame();
            UpdateGameFrame();
            m_Player->Update();
            if (test())
                return true;
            SleepMicroseconds(500);
        }
        return test();
    }

    static CNode* Node(const char16_t* path) { return FindNodeAtPath(path).As<CNode>(); }
    static bool Shown(const char16_t* path) { return IsNodeShown(path); }
    bool Click(const char16_t* path) { return ClickLaidOutBox(m_Window, path, m_Height); }

    /// The share of the window's pixels that are the land's greens (the ground, grass and trees).
    double GreenShare()
    {
        SScreenImage image;
        if (!ReadScreenUnderWindow(m_X, image) || image.width == 0 || image.height == 0)
            return 0.0;
        uint64_t green = 0;
        for (int y = 0; y < image.height; y += 4)
            for (int x = 0; x < image.width; x += 4)
            {
                const uint8_t* p = image.At(x, y);
                green += p[1] > p[0] + 8 && p[1] > p[2] + 8;
            }
        return static_cast<double>(green) / (static_cast<double>((image.width + 3) / 4) * ((image.height + 3) / 4));
    }

    static CStateMenu* GameMenu() { return FindNodeAtPath(u"/Tarvion/State/Game/State/Menu").As<CStateMenu>(); }

    std::unique_ptr<CPlayerGame> m_Player;
    unsigned long m_X = 0;
    std::string m_Window;
    uint32_t m_Height = 0;
};
} // namespace

TEST_F(PlayerGameWindowManagerTest, ANewPlayerStartsAGameSetsThePeopleDownAndSavesFromTheGameMenu)
{
    if (!s_Managed)
        GTEST_SKIP() << "no display or no openbox (scripts/deps installs it)";
    ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is missing (scripts/deps installs it)";
    ASSERT_TRUE(StartProgram());
    CPlayerGameOptions options;
    options.seedGiven = true;
    options.seed = 7;
    options.localSide = 256;
    m_Player = std::make_unique<CPlayerGame>(options);
    ASSERT_TRUE(PlayUntil([] { return GetCurrentStateId() == kStateIdMenu; }, 60)) << "the menu never came";
    auto* window = dynamic_cast<CWindow*>(Node(u"/System/Window"));
    if (window == nullptr || window->GetWindowHandle() == nullptr || !IsRenderDeviceRunning())
        GTEST_SKIP() << "no window to draw in";
    // The developer console opens on an error line (a machine without sound logs one).
    if (CNode* console = Node(u"/System/Console/Console"))
        console->SetState(kStateDisabled);
    m_X = GetXWindow(window->GetWindowHandle());
    ASSERT_NE(m_X, 0u);
    m_Window = std::to_string(m_X);
    ASSERT_TRUE(RunXdotool("windowactivate --sync " + m_Window));
    PlayUntil([] { return false; }, 1);
    m_Height = window->SizeProperty().Get().y;

    // The greeting, then "New game" and "Start".
    ASSERT_TRUE(Click(u"/Tarvion/MsgBox/Interface/Accept/Main"));
    ASSERT_TRUE(PlayUntil([] { return !Shown(u"/Tarvion/MsgBox"); }, 10)) << "the greeting did not close";
    ASSERT_TRUE(Click(u"/Tarvion/Menu/Page/None/Page/Interface/Buttons/New/Main"));
    ASSERT_TRUE(PlayUntil([] { return Shown(u"/Tarvion/Menu/Page/New/Page"); }, 10)) << "the new-game page did not open";
    PlayUntil([] { return false; }, 1);
    ASSERT_TRUE(Click(u"/Tarvion/Menu/Page/New/Page/Interface/Start/Main"));
    ASSERT_TRUE(PlayUntil([this] { return m_Player->GetPhase() != kPlayerGameIdle; }, 10)) << "the click on Start was not heard";

    // The land is made and its history run; the people wait to be set down on it, the land on
    // the screen in place of the menu.
    ASSERT_TRUE(PlayUntil(
        [] {
            CStateGamePlay* play = Play();
            return GetCurrentStateId() == kStateIdGamePlayLocal && play != nullptr &&
                   play->UserModeProperty().GetIndex() == kUserModeDeploy;
        },
        900))
        << "state " << GetCurrentStateId() << ", phase " << m_Player->GetPhase();
    EXPECT_EQ(WindowLayerText().find(u"/Tarvion/Menu/"), std::u16string::npos) << "the menu is still drawn";
    double green = 0.0;
    EXPECT_TRUE(PlayUntil([&] { return (green = GreenShare()) > 0.3; }, 20)) << "green share " << green;

    ASSERT_TRUE(DeployTribeNearMiddle()) << "the people could not be set down";
    ASSERT_TRUE(PlayUntil([] { return Play()->UserModeProperty().GetIndex() != kUserModeDeploy; }, 10));
    PlayUntil([] { return false; }, 1);

    // Escape: the in-game menu, over the game.
    ASSERT_TRUE(RunXdotool("key --window " + m_Window + " Escape"));
    ASSERT_TRUE(PlayUntil([] { return GetCurrentStateId() == kStateIdMenuInGame; }, 10)) << "Escape was not heard";
    ASSERT_TRUE(PlayUntil([] { return Shown(u"/Tarvion/Menu/GamePage/None/Page"); }, 10));
    EXPECT_TRUE(PlayUntil([&] { return (green = GreenShare()) > 0.2; }, 10))
        << "the game does not show around the menu: green share " << green;

    // "Save game", then the page's action button saves under the name shown.
    PlayUntil([] { return false; }, 1);
    ASSERT_TRUE(Click(u"/Tarvion/Menu/GamePage/None/Page/Interface/Buttons/Save/Main"));
    ASSERT_TRUE(PlayUntil([] { return GameMenu()->ModeProperty().GetIndex() == kMenuModeSave; }, 10))
        << "the click on Save game was not heard";
    ASSERT_TRUE(PlayUntil([] { return Shown(u"/Tarvion/Menu/Saves"); }, 10));
    PlayUntil([] { return false; }, 1);
    const std::filesystem::path saves =
        std::filesystem::path(std::getenv("HOME")) / "Documents" / "Brevalin Games" / "Dunmereth" / "Save";
    ASSERT_TRUE(Click(u"/Tarvion/Menu/Saves/Interface/Side/Act/Main"));
    EXPECT_TRUE(PlayUntil([&] { return std::filesystem::exists(saves) && !std::filesystem::is_empty(saves); }, 30))
        << "no save was written";

    // "Back", then "Back to the game".
    ASSERT_TRUE(Click(u"/Tarvion/Menu/Saves/Interface/Side/Back/Main"));
    ASSERT_TRUE(PlayUntil([] { return GameMenu()->ModeProperty().GetIndex() == kMenuModeNone; }, 10))
        << "the click on Back was not heard";
    PlayUntil([] { return false; }, 1);
    ASSERT_TRUE(Click(u"/Tarvion/Menu/GamePage/None/Page/Interface/Buttons/Continue/Main"));
    ASSERT_TRUE(PlayUntil([] { return GetCurrentStateId() == kStateIdGamePlayLocal; }, 10))
        << "the click on Back to the game was not heard";
}
