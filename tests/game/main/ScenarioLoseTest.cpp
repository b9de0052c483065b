// The end of a game in the window (xvfb): "Game:Win" asks in the message box whether to play on,
// and "Yes" plays on on the map; "Game:Lose", posted as the developer console posts it, shows the
// lose window over the map with the end report (fame and months), and its button goes to the menu.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyString.h"
#include "engine/ui/Control.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/play/StateEnd.h"
#include "tests/support/ScenarioMeadow.h"

#include <cstdlib>
#include <filesystem>

namespace
{
constexpr const char16_t* kLoseWindow = u"/Tarvion/State/Game/State/Play/State/Lose";

/// The windows' amber edge (State/Game/PlayLose.qor, MsgBox/MsgBox.qor: 0.75, 0.55, 0.25).
bool IsLoseWindowEdge(const uint8_t* p)
{
    return std::abs(int(p[0]) - 191) < 30 && std::abs(int(p[1]) - 140) < 30 && std::abs(int(p[2]) - 64) < 30;
}

/// Edge pixels below the speed bar, where the windows stand (in the middle of the screen).
size_t LoseEdgePixels(const CMeadowPicture& picture)
{
    size_t count = 0;
    for (uint32_t y = 80; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            count += IsLoseWindowEdge(&picture.pixels[(size_t(y) * picture.width + x) * picture.channels]) ? 1 : 0;
    return count;
}

std::u16string LoseTextOf(const std::u16string& path, const char16_t* property = u"Value")
{
    CNode* node = FindNodeAtPath(path.c_str()).As<CNode>();
    CProperty* value = node != nullptr ? node->FindProperty(CName(property)).As<CProperty>() : nullptr;
    std::u16string text;
    if (value != nullptr)
        value->GetAsString(text);
    return text;
}

class ScenarioLoseTest : public ScenarioMeadowFixture
{
};
} // namespace

TEST_F(ScenarioLoseTest, WinningAsksToPlayOnAndLosingShowsTheEndReportUntilItsButtonLeadsToTheMenu)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    CScenarioOptions options = SmallNewGameOptions(7);
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path home(std::getenv("HOME"));
    const size_t before = LoseEdgePixels(ShootPicture(home / "LoseBefore.png"));

    // Won: the message box asks, "Yes" plays on where the game was.
    PostEvent(u"Game:Win", 0.0);
    for (int frame = 0; frame < 10 && GetCurrentStateId() != kStateIdGamePlayWin; ++frame)
        RunFrame();
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayWin);
    EXPECT_EQ(LoseTextOf(u"/Tarvion/MsgBox/Interface/Root/Window/Title/Text/Glyphs", u"Text"),
              u"Your people have reached the end of their road. Play on?");
    EXPECT_EQ(LoseTextOf(u"/Tarvion/MsgBox/Interface/Accept/Label", u"Text"), u"Yes");
    const size_t asked = LoseEdgePixels(ShootPicture(home / "WinAsked.png"));
    EXPECT_GT(asked, before + 100) << "no message box in " << home / "WinAsked.png";
    auto* accept = FindNodeAtPath(u"/Tarvion/MsgBox/Interface/Accept").As<CUiButton>();
    ASSERT_NE(accept, nullptr);
    accept->ControlEventProperty().SetIndex(3);
    accept->ControlEventProperty().SetIndex(0);
    RunFrame();
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);
    EXPECT_LE(LoseEdgePixels(ShootPicture(home / "WinAnswered.png")), before + 20);

    PostEvent(u"Game:Lose", 0.0);
    RunFrame();
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayLose);
    auto* game = GetStateGameNode().As<CStateGame>();
    ASSERT_NE(game, nullptr);
    const uint32_t months = GetEndReportMonths(game->GetElapsedMinutes(), game->GetSpeed());
    // The fame component is not on the faction yet: its fame reads 0.
    const std::string digits = std::to_string(months);
    const std::u16string report =
        u"\n\n\n\nFame reached: 0\n\nMonths survived: " + std::u16string(digits.begin(), digits.end());
    EXPECT_EQ(LoseTextOf(u"/Tarvion/GUI/Lose/Property/Resume"), report);
    const std::u16string window(kLoseWindow);
    EXPECT_EQ(LoseTextOf(window + u"/Interface/Root/Window/Report/Text/Glyphs", u"Text"), report);
    EXPECT_EQ(LoseTextOf(window + u"/Interface/Root/Window/Title/Text/Glyphs", u"Text"), u"Your people are no more");
    const size_t shown = LoseEdgePixels(ShootPicture(home / "LoseShown.png"));
    EXPECT_GT(shown, before + 100) << "no lose window in " << home / "LoseShown.png";

    auto* confirm = FindNodeAtPath((window + u"/Interface/Confirm").c_str()).As<CUiButton>();
    ASSERT_NE(confirm, nullptr);
    confirm->ControlEventProperty().SetIndex(3);
    confirm->ControlEventProperty().SetIndex(0);
    RunFrame();
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
}
