// The guided tutorial in a new game (xvfb), with "Game/Tutorial" on in the player's configuration:
// the window greets the player at the bottom of the screen with the welcome's text and its
// chime, its button leads to the next step (a new text and a new chime), and Escape's event ends
// it; a placed migration moves on to the wait and the deploy step waits for the tribe.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/sound/Sound.h"
#include "engine/sound/TxSound.h"
#include "engine/ui/Control.h"
#include "game/app/State.h"
#include "game/main/Startup.h"
#include "game/play/StatePlay.h"
#include "game/play/Tutorial.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/service/ComponentKinds.h"
#include "tests/support/ScenarioMeadow.h"
#include "tests/support/TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{
constexpr const char16_t* kCaption = u"/Tarvion/GUI/TutorialGuided/Main/Root/Window/Text/Text/Glyphs";

/// The window's amber edge (GUI/TutorialGuided/TutorialGuided.qor: 0.75, 0.55, 0.25).
bool IsEdge(const uint8_t* p)
{
    return std::abs(int(p[0]) - 191) < 30 && std::abs(int(p[1]) - 140) < 30 && std::abs(int(p[2]) - 64) < 30;
}

/// Edge pixels in the lower third of the picture, where the tutorial's window stands.
size_t LowerEdgePixels(const CMeadowPicture& picture)
{
    size_t count = 0;
    for (uint32_t y = picture.height * 2 / 3; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
            count += IsEdge(&picture.pixels[(size_t(y) * picture.width + x) * picture.channels]) ? 1 : 0;
    return count;
}

std::u16string TextOf(const char16_t* path, const char16_t* property)
{
    CNode* node = FindNodeAtPath(path).As<CNode>();
    CProperty* value = node != nullptr ? node->FindProperty(CName(property)).As<CProperty>() : nullptr;
    std::u16string text;
    if (value != nullptr)
        value->GetAsString(text);
    return text;
}

/// The shipped configuration with the tutorial switched on, as the player's own, with the
/// version marker that keeps the start-up from replacing it.
void WriteConfigurationWithTutorial()
{
    const std::filesystem::path user =
        std::filesystem::path(std::getenv("HOME")) / "Documents" / "Brevalin Games" / "Dunmereth";
    std::filesystem::create_directories(user / "User");
    std::string text = ReadFileBytes(SourceTree() / "data/Tarvion/Data/Tarvion/User/Configuration.qor");
    std::u16string units(reinterpret_cast<const char16_t*>(text.data() + 2), (text.size() - 2) / 2);
    size_t at = units.find(u"Name:\"Tutorial\"");
    ASSERT_NE(at, std::u16string::npos) << "the shipped configuration has no Game/Tutorial";
    at = units.find(u"\"false\"", at);
    ASSERT_NE(at, std::u16string::npos);
    units.replace(at, 7, u"\"true\"");
    std::ofstream out(user / "User" / "Configuration.qor", std::ios::binary);
    out.write(text.data(), 2);
    out.write(reinterpret_cast<const char*>(units.data()), static_cast<std::streamsize>(units.size() * 2));
    const uint8_t version[4] = {kConfigurationVersion & 0xFF, (kConfigurationVersion >> 8) & 0xFF,
                                (kConfigurationVersion >> 16) & 0xFF, kConfigurationVersion >> 24};
    std::ofstream marker(user / "Configuration.version", std::ios::binary);
    marker.write(reinterpret_cast<const char*>(version), 4);
}

class ScenarioTutorialTest : public ScenarioMeadowFixture
{
};
} // namespace

TEST_F(ScenarioTutorialTest, ANewGameWithTheTutorialGreetsThePlayerAloud)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    WriteConfigurationWithTutorial();
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    auto* play = GetStateGamePlayNode().As<CStateGamePlay>();
    ASSERT_NE(play, nullptr);
    EXPECT_TRUE(play->TutorialGuidedProperty().Get());
    ASSERT_EQ(GetGuidedStep(), 1);

    // The welcome on screen: the window, its text and its button.
    const std::filesystem::path home(std::getenv("HOME"));
    const CMeadowPicture greeted = ShootPicture(home / "TutorialWelcome.png");
    EXPECT_GT(LowerEdgePixels(greeted), 300u) << "no tutorial window in " << home / "TutorialWelcome.png";
    EXPECT_EQ(TextOf(kCaption, u"Text").rfind(u"Welcome, chieftain!", 0), 0u) << ToUtf8(TextOf(kCaption, u"Text").c_str())
        << " / caption " << ToUtf8(TextOf(u"/Tarvion/GUI/TutorialGuided/Property/Caption", u"ReferenceNode").c_str())
        << " / text " << ToUtf8(TextOf(u"/Tarvion/GUI/TutorialGuided/Localization/Welcome", u"Value").c_str());
    EXPECT_EQ(TextOf(u"/Tarvion/GUI/TutorialGuided/Main/Accept", u"Event"), u"Guided:Welcome");
    EXPECT_EQ(TextOf(u"/Tarvion/GUI/TutorialGuided/Main/Accept/Label", u"Text"), u"Continue");

    // Aloud: the voice node holds the welcome's chime and its emitter plays it.
    auto* sound = FindNodeAtPath(u"/Tarvion/GUI/TutorialGuided/Audio/Sound").As<CSound>();
    auto* voice = FindNodeAtPath(u"/Tarvion/GUI/TutorialGuided/Audio/Voice").As<CTxSound>();
    ASSERT_NE(sound, nullptr);
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(TextOf(u"/Tarvion/GUI/TutorialGuided/Audio/Sound", u"File"), u"Audio/Welcome.en.wav");
    for (int frame = 0; frame < 200 && voice->GetSource() == 0; ++frame)
        RunFrame();
    EXPECT_GT(sound->DurationProperty().Get(), 0.5f);
    EXPECT_NE(voice->GetSource(), 0u) << "the welcome's chime does not play: state " << voice->GetStateGlobalIndex()
                                      << " gain " << voice->GetEffectiveGain() << " ready " << sound->GetReady()
                                      << " set gain " << sound->GetSetGain() << " own gain " << voice->GainProperty().Get();

    // The button leads on: the next text and the next chime.
    auto* accept = FindNodeAtPath(u"/Tarvion/GUI/TutorialGuided/Main/Accept").As<CUiButton>();
    ASSERT_NE(accept, nullptr);
    accept->ControlEventProperty().SetIndex(3);
    accept->ControlEventProperty().SetIndex(0);
    RunFrame();
    EXPECT_EQ(GetGuidedStep(), 3);
    EXPECT_EQ(TextOf(kCaption, u"Text").rfind(u"Your tribe lives by the land", 0), 0u);
    EXPECT_EQ(TextOf(u"/Tarvion/GUI/TutorialGuided/Audio/Sound", u"File"), u"Audio/Migration/00_Welcome.en.wav");

    // Escape's event ends it: the window goes and the game plays at the normal speed.
    PostEvent(u"Esc", 0.0);
    RunFrame();
    EXPECT_EQ(GetGuidedStep(), 0);
    EXPECT_LE(LowerEdgePixels(ShootPicture(home / "TutorialEnded.png")), 20u);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);

    // The polls over the real people: a placed migration goal (here an entry of the people's goal
    // set) moves step 5 on to the wait.
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    auto* goals = dynamic_cast<CComponentSet*>(faction->GetComponentOfKind(kComponentKindGoalSet));
    ASSERT_NE(goals, nullptr);
    const uint32_t goal = faction->GetInstanceHandle(0);
    ASSERT_GE(goals->Add(0, goal, 0), 0);
    SetGuidedStep(5);
    EXPECT_EQ(GetGuidedStep(), 7);
    EXPECT_EQ(TextOf(u"/Tarvion/GUI/TutorialGuided/Main/Pick", u"State"), u"Disabled");
    goals->Remove(0, goal, 0);
    // The people wait in their camp until the player deploys them: step 9 waits for that.
    SetGuidedStep(8);
    EXPECT_EQ(GetGuidedStep(), 9);
    EXPECT_EQ(TextOf(u"/Tarvion/GUI/TutorialGuided/Main/Pick", u"State"), u"Enabled");
    EXPECT_EQ(TextOf(kCaption, u"Text").rfind(u"You have arrived.", 0), 0u);
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    EndGuidedTutorial();
}
