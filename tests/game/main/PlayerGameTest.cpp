// A new player's walk through the program, without a scenario building anything: the main menu
// starts a new game, the land is made and shown, the people are set down, Escape opens the
// in-game menu, the game is saved from it and loaded back from its Load page, and play goes on
// with the people where they were.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileStream.h"
#include "engine/render/ImageFile.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/main/PlayerGame.h"
#include "game/platform/StateMenu.h"
#include "game/play/StatePlay.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/WindowLayers.h"

#include <filesystem>
#include <functional>
#include <string>

namespace
{
constexpr const char16_t* kGameMenu = u"/Tarvion/State/Game/State/Menu";

class PlayerGameTest : public ScenarioFixture
{
protected:
    /// Runs the program's frames with the player's road until the condition holds.
    bool RunUntil(const std::function<bool()>& done, int frameLimit)
    {
        for (int frame = 0; frame < frameLimit; ++frame)
        {
            if (done())
                return true;
            EngineFrame();
            UpdateGameFrame();
            m_Player->Update();
            SleepMicroseconds(500);
        }
        return done();
    }

    void RunFrames(int count) { RunUntil([] { return false; }, count); }

    void StartAtMenu()
    {
        ASSERT_TRUE(StartProgram());
        CPlayerGameOptions options;
        options.seedGiven = true;
        options.seed = 7;
        options.localSide = 256;
        m_Player = std::make_unique<CPlayerGame>(options);
        ASSERT_TRUE(RunUntil([] { return GetCurrentStateId() == kStateIdMenu; }, 3000));
        // The greeting of a first start, answered as the player does.
        SendEvent(u"MsgBox:Close", nullptr, nullptr);
    }

    static uint32_t UserMode()
    {
        CStateGamePlay* play = GetStateGamePlayNode().As<CStateGamePlay>();
        return play != nullptr ? play->UserModeProperty().GetIndex() : ~0u;
    }

    static CStateMenu* GameMenu() { return FindNodeAtPath(kGameMenu).As<CStateMenu>(); }

    /// A text property of a node ("" when either is missing).
    static std::u16string Text(const char16_t* path, const char16_t* property)
    {
        std::u16string text;
        if (CNode* node = FindNodeAtPath(path).As<CNode>())
            if (CProperty* value = node->FindProperty(CName(property)).As<CProperty>())
                value->GetAsString(text);
        return text;
    }

    /// The mean of a JPEG's channels (0 to 255), or -1 when it cannot be read.
    /// The mean of the colour values over the picture's middle third, where the in-game menu's
    /// dark panel would stand.
    static double MeanBrightness(const std::filesystem::path& file)
    {
        const std::string narrow = file.string();
        std::unique_ptr<CFileReader> stream = CFileReader::Open(std::u16string(narrow.begin(), narrow.end()).c_str());
        uint32_t width = 0, height = 0, format = 0, mipCount = 0;
        const uint64_t bytes = stream != nullptr ? ReadImageInfo(*stream, width, height, format, mipCount) : 0;
        std::vector<uint8_t> pixels(bytes);
        if (bytes == 0 || !ReadImageData(*stream, pixels.data()))
            return -1.0;
        const uint64_t channels = width != 0 && height != 0 ? bytes / (uint64_t{width} * height) : 0;
        if (channels == 0)
            return -1.0;
        double sum = 0.0;
        uint64_t count = 0;
        for (uint32_t y = height / 3; y < height * 2 / 3; ++y)
            for (uint32_t x = width / 3; x < width * 2 / 3; ++x)
                for (uint64_t c = 0; c < channels; ++c, ++count)
                    sum += pixels[(uint64_t{y} * width + x) * channels + c];
        return count != 0 ? sum / double(count) : -1.0;
    }

    static std::filesystem::path SaveFolder()
    {
        return std::filesystem::path(std::getenv("HOME")) / "Documents" / "Brevalin Games" / "Dunmereth" / "Save";
    }

    void TearDown() override
    {
        m_Player.reset();
        ScenarioFixture::TearDown();
    }

    std::unique_ptr<CPlayerGame> m_Player;
};
} // namespace

TEST_F(PlayerGameTest, StartSavesFromTheGameMenuAndLoadsBackWithThePeopleInPlace)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run): the land is made on the device";
    StartAtMenu();
    if (HasFatalFailure())
        return;

    // A press of Start outside the main menu's state does nothing; at the menu it makes the land.
    PostEvent(u"Menu:UI:Map:Start", 0.0);
    ASSERT_TRUE(RunUntil([] { return GetCurrentStateId() == kStateIdGamePlayLocal && UserMode() == kUserModeDeploy; },
                         20000))
        << "state " << GetCurrentStateId() << ", phase " << m_Player->GetPhase();
    EXPECT_EQ(m_Player->GetPhase(), kPlayerGamePlaying);
    // From here on the test moves the clock, as the scenario tests do.
    SetPlayClockScale(0.0);
    CEntityLocal* local = GetEntityLocal();
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->IsMapReady());
    // The window shows the new land under the play panels, not the menu.
    const std::u16string layers = WindowLayerText();
    EXPECT_EQ(layers.rfind(u"'/Tarvion/Entity/Local/Map/Scene'", 0), 0u) << std::string(layers.begin(), layers.end());
    EXPECT_NE(layers.find(u"/Tarvion/State/Game/State/Play/Hud/Overlay"), std::u16string::npos);
    EXPECT_EQ(layers.find(u"/Tarvion/Menu/"), std::u16string::npos);

    // Escape while the people wait to be set down leaves them waiting.
    PostEvent(u"Esc", 0.0);
    RunFrames(10);
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);

    ASSERT_TRUE(DeployTribeNearMiddle());
    ASSERT_TRUE(RunUntil([] { return UserMode() != kUserModeDeploy; }, 200));
    // A frame of play passes before the player presses the next key.
    RunFrames(2);
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    const PlacementRecord camp = faction->GetLocation().GetPosition(0);

    // Escape with no tool in use opens the in-game menu; its Save page saves under the typed name.
    PostEvent(u"Esc", 0.0);
    ASSERT_TRUE(RunUntil([] { return GetCurrentStateId() == kStateIdMenuInGame; }, 200))
        << "state " << GetCurrentStateId() << ", tool " << UserMode();
    ASSERT_NE(GameMenu(), nullptr);
    GameMenu()->SetMode(kMenuModeSave);
    RunFrames(20);
    // The page's action reads as what it does.
    EXPECT_EQ(Text(u"/Tarvion/Menu/Saves/Interface/Side/Act/Label", u"Text"),
              Text(u"/Tarvion/Localization/Menu/Save", u"Value"));
    EXPECT_EQ(Text(u"/Tarvion/Menu/Saves/Interface/Side/Act", u"Event"), u"Menu:Game:Save");
    PostEvent(u"Menu:Game:Save", 0.0);
    ASSERT_TRUE(RunUntil([] { return std::filesystem::exists(SaveFolder()) && !std::filesystem::is_empty(SaveFolder()); },
                         500));
    std::string folder;
    for (const auto& entry : std::filesystem::directory_iterator(SaveFolder()))
        folder = entry.path().filename().string();
    RunFrames(20);
    // The picture is of the game the menu covers (green and sunlit land), not of the menu's dark
    // panel in the middle.
    const double brightness = MeanBrightness(SaveFolder() / folder / "Screenshot.jpg");
    EXPECT_GT(brightness, 45.0);

    // Its Load page lists the save; loading it goes back into local play with the people in place.
    GameMenu()->SetMode(kMenuModeLoad);
    const std::u16string entry = u"/Tarvion/Menu/Property/Save/Pool/" + std::u16string(folder.begin(), folder.end());
    ASSERT_TRUE(RunUntil([&] { return FindNodeAtPath(entry.c_str()).IsAlive(); }, 500)) << "the list has no entry of " << folder;
    // The entry and the save's picture are drawn with the page: nothing above them is Disabled.
    EXPECT_TRUE(RunUntil([&] { return !FindNodeAtPath(entry.c_str()).As<CNode>()->IsDisabledGlobally(); }, 100));
    auto* picture = FindNodeAtPath(u"/Tarvion/Menu/Property/Save/Screenshot").As<CTexture2>();
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(RunUntil([&] { return !picture->IsDisabledGlobally() && picture->GetReady(); }, 100));
    EXPECT_GT(picture->SizeProperty().Get().x, 4u);
    EXPECT_EQ(Text(u"/Tarvion/Menu/Saves/Interface/Side/Act/Label", u"Text"),
              Text(u"/Tarvion/Localization/Menu/Load", u"Value"));
    GameMenu()->SelectSave(std::u16string(folder.begin(), folder.end()));
    PostEvent(u"Menu:Game:Load", 0.0);
    ASSERT_TRUE(RunUntil([] { return GetCurrentStateId() == kStateIdGameLoad; }, 500));
    ASSERT_TRUE(RunUntil([] { return GetCurrentStateId() == kStateIdGamePlayLocal; }, 2000))
        << "state " << GetCurrentStateId();
    faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    const PlacementRecord loaded = faction->GetLocation().GetPosition(0);
    EXPECT_FLOAT_EQ(loaded.x, camp.x);
    EXPECT_FLOAT_EQ(loaded.y, camp.y);
    EXPECT_EQ(WindowLayerText().rfind(u"'/Tarvion/Entity/Local/Map/Scene'", 0), 0u);

    // From the in-game menu's first page, Escape goes back to the game.
    PostEvent(u"Esc", 0.0);
    ASSERT_TRUE(RunUntil([] { return GetCurrentStateId() == kStateIdMenuInGame; }, 200));
    PostEvent(u"Esc", 0.0);
    ASSERT_TRUE(RunUntil([] { return GetCurrentStateId() == kStateIdGamePlayLocal; }, 200));
    EXPECT_EQ(WindowLayerText().rfind(u"'/Tarvion/Entity/Local/Map/Scene'", 0), 0u);
}
