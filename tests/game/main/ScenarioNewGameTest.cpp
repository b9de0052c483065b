// A new game over the real data, started as the menu starts it: the Region scenario places the
// region from "Game/Region" (or the runner's --region) and plays on it, and in the window (xvfb)
// the region is drawn; the NewGame scenario goes on through the local map's creation and its
// history to play on the generated local map.
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/render/Window.h"
#include "game/app/State.h"
#include "game/entity/GameMessages.h"
#include "platform/Thread.h"
#include "tests/support/TestFiles.h"
#include "game/app/StateGameCreate.h"
#include "engine/files/GroupFile.h"
#include "game/play/CameraRadial.h"
#include "game/sim/world/World.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace
{
/// How many clones of the region's pool at the path are shown.
size_t EnabledClones(const char16_t* path)
{
    CNode* pool = FindNodeAtPath(path).As<CNode>();
    size_t enabled = 0;
    if (pool != nullptr)
        for (const CHandle& child : pool->GetChildren())
            if (CNode* clone = child.As<CNode>(); clone != nullptr && clone->GetStateIndex() == kStateEnabled)
                ++enabled;
    return enabled;
}

/// Sea blue (the ground's colours below the sea: blue well above red and green).
bool IsSeaBlue(const uint8_t* p)
{
    return p[2] > 110 && p[2] > p[0] + 50 && p[2] > p[1] + 15 && p[0] < 120;
}

/// Lowland green (green above red and blue).
bool IsLandGreen(const uint8_t* p)
{
    return p[1] > 80 && p[1] > p[0] + 12 && p[1] > p[2] + 30;
}

class ScenarioNewGameTest : public ScenarioMeadowFixture
{
protected:
    static CScenarioOptions NewGameOptions(bool region, float u, float v)
    {
        CScenarioOptions options = SeededScenarioOptions("Region", 7);
        options.regionGiven = region;
        options.region[0] = u;
        options.region[1] = v;
        return options;
    }
};
} // namespace

TEST_F(ScenarioNewGameTest, ANewGamePlaysOnTheRegionAroundTheConfiguredPlace)
{
    ASSERT_TRUE(StartScenario(NewGameOptions(false, 0.0f, 0.0f))) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayRegion);
    EXPECT_EQ(Game()->SeedProperty().Get(), 7u);
    CEntityRegion* region = GetEntityRegion();
    CEntityGlobal* global = GetEntityGlobal();
    ASSERT_NE(region, nullptr);
    ASSERT_NE(global, nullptr);
    // The shipped setting is the middle of the planet's map.
    const F32X4 planet = global->GetGlobalArea();
    EXPECT_FLOAT_EQ(region->GlobalLocationProperty().Get().x, (planet.x + planet.z) * 0.5f);
    EXPECT_FLOAT_EQ(region->GlobalLocationProperty().Get().y, (planet.y + planet.w) * 0.5f);
    EXPECT_EQ(region->SizeProperty().Get().y, 1024u);
    // The map's content is in place: its shapes, pools and distance textures.
    for (const char16_t* path :
         {u"/Tarvion/Entity/Region/Terrain/Shape/Heightmap", u"/Tarvion/Entity/Region/Terrain/ShapeVisual/Heightmap/Texture",
          u"/Tarvion/Entity/Region/River/Pool", u"/Tarvion/Entity/Region/Lake/Pool",
          u"/Tarvion/Entity/Region/Landmark/Pool", u"/Tarvion/Entity/Region/Entity/Center",
          u"/Tarvion/Entity/Region/Entity/DistanceCoast", u"/Tarvion/Entity/Region/Entity/DistanceShore"})
        EXPECT_TRUE(FindNodeAtPath(path).IsAlive()) << ToUtf8(path);
    EXPECT_NE(region->GetTerrainShape(), nullptr);
    EXPECT_GE(region->GetCoastDistanceRuns(), 1u);
    // The game goes on.
    EXPECT_TRUE(AdvanceMinutes(60));
}

TEST_F(ScenarioNewGameTest, TheRegionOptionPlacesTheRegion)
{
    ASSERT_TRUE(StartScenario(NewGameOptions(true, 0.25f, 0.75f))) << "stopped at phase " << Runner().GetPhase();
    CEntityRegion* region = GetEntityRegion();
    CEntityGlobal* global = GetEntityGlobal();
    ASSERT_TRUE(region != nullptr && global != nullptr);
    const F32X4 planet = global->GetGlobalArea();
    const F32X2 size = global->GetSize();
    EXPECT_FLOAT_EQ(region->GlobalLocationProperty().Get().x, 0.25f * size.x + planet.x);
    EXPECT_FLOAT_EQ(region->GlobalLocationProperty().Get().y, 0.25f * size.y + planet.y);
}

TEST_F(ScenarioNewGameTest, TheRegionIsDrawn)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(NewGameOptions(false, 0.0f, 0.0f))) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path path = std::filesystem::path(std::getenv("HOME")) / "NewGameRegion.png";
    const CMeadowPicture picture = ShootPicture(path);
    ASSERT_GT(picture.width, 0u);
    // Not one flat colour: the sky and the ground at least.
    std::set<uint32_t> colours;
    for (size_t i = 0; i < size_t{picture.width} * picture.height && colours.size() < 64; i += 97)
    {
        const uint8_t* p = &picture.pixels[i * picture.channels];
        colours.insert((uint32_t{p[0]} >> 3) << 10 | (uint32_t{p[1]} >> 3) << 5 | (uint32_t{p[2]} >> 3));
    }
    EXPECT_GE(colours.size(), 2u);
    // The region's relief, coloured by height: the sea and green land below the sky.
    size_t sea = 0, land = 0;
    for (size_t i = 0; i < size_t{picture.width} * picture.height; i += 7)
    {
        const uint8_t* p = &picture.pixels[i * picture.channels];
        sea += IsSeaBlue(p) ? 1 : 0;
        land += IsLandGreen(p) ? 1 : 0;
    }
    EXPECT_GT(sea, 20u) << "no sea-blue pixel in the picture " << path;
    EXPECT_GT(land, 20u) << "no land-green pixel in the picture " << path;
}

TEST_F(ScenarioNewGameTest, TheRegionShowsItsWaterLandmarksAndWeather)
{
    ASSERT_TRUE(StartScenario(NewGameOptions(false, 0.0f, 0.0f))) << "stopped at phase " << Runner().GetPhase();
    // The catalogues' rivers, lake and landmark inside the region are shown: the landmark, raised
    // in 3200 BC, once the history passes its year (the shipped start is 8000 BC).
    EXPECT_GE(EnabledClones(u"/Tarvion/Entity/Region/River/Pool"), 1u);
    EXPECT_GE(EnabledClones(u"/Tarvion/Entity/Region/Lake/Pool"), 1u);
    EXPECT_EQ(Game()->YearHistoryStartProperty().Get(), -8000);
    EXPECT_EQ(EnabledClones(u"/Tarvion/Entity/Region/Landmark/Pool"), 0u);
    Game()->YearHistoryProperty().Set(-3000.0f);
    SendGameMessage(kGameMessageYear, nullptr);
    EXPECT_GE(EnabledClones(u"/Tarvion/Entity/Region/Landmark/Pool"), 1u);
    // The weather's temperature stands on the region's node, where node files reach it.
    CEntityRegion* region = GetEntityRegion();
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(region->FindProperty(CName(u"Temperature")).IsAlive());
    // The region's camera is the radial one the view draws through, over the map's middle.
    auto* camera = FindNodeAtPath(u"/Tarvion/Entity/Region/View/Camera").As<CTxCamera3Radial>();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(region->CameraProperty().GetTargetNode().As<CNode>(), camera);
    for (int frame = 0; frame < 5; ++frame)
        RunFrame();
    const F32X3 point = camera->InterestPointProperty().Get();
    const F32X3 eye = camera->PositionProperty().Get();
    EXPECT_NEAR(point.x, 256.0f, 1.0f);
    EXPECT_NEAR(point.z, 256.0f, 1.0f);
    // Seen from the south and above: the camera stands west of the point in the render frame
    // (rows grow northwards along X) and higher.
    EXPECT_LT(eye.x, point.x);
    EXPECT_GT(eye.y, point.y + 100.0f);
}

TEST_F(ScenarioNewGameTest, TheSunCrossesTheRegionsSky)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(NewGameOptions(false, 0.0f, 0.0f))) << "stopped at phase " << Runner().GetPhase();
    CEntityGlobal* global = GetEntityGlobal();
    CTx* sun = FindNodeAtPath(u"/Tarvion/Entity/Region/SunPlace").As<CTx>();
    CTx* camera = FindNodeAtPath(u"/Tarvion/Entity/Region/View/Camera").As<CTx>();
    ASSERT_TRUE(global != nullptr && sun != nullptr && camera != nullptr);
    // Through the day the disc stands high over the map (it follows the camera, far off), and
    // under the ground at night; the ground shown is brighter by day.
    auto brightness = [&](const char* name) {
        const CMeadowPicture picture = ShootPicture(std::filesystem::path(std::getenv("HOME")) / name);
        double sum = 0.0;
        size_t count = 0;
        // The lower half of the picture: the ground, under the console and the sky.
        for (size_t y = picture.height / 2; y < picture.height; y += 3)
            for (size_t x = 0; x < picture.width; x += 3, ++count)
            {
                const uint8_t* p = &picture.pixels[(y * picture.width + x) * picture.channels];
                sum += p[0] + p[1] + p[2];
            }
        return count != 0 ? sum / count : 0.0;
    };
    // Six hours after the start the sun stands highest, eighteen hours after it lowest.
    auto sunAfter = [&](double hours) {
        Game()->AdvanceClock(hours * 60.0);
        for (int frame = 0; frame < 3; ++frame)
            RunFrame();
        return sun->PositionGlobalProperty().Get().y - camera->PositionGlobalProperty().Get().y;
    };
    const float highest = sunAfter(6.0);
    const double noon = brightness("Noon.png");
    const float lowest = sunAfter(12.0);
    const double night = brightness("Night.png");
    EXPECT_GT(highest, 500.0f) << "the sun never stands high";
    EXPECT_LT(lowest, -500.0f) << "the sun never sets";
    RecordProperty("NoonBrightness", int(noon));
    RecordProperty("NightBrightness", int(night));
    EXPECT_GT(noon, night + 30.0) << "noon " << noon << ", night " << night;
}

TEST_F(ScenarioNewGameTest, ANewGameMakesItsLocalMapAndPlaysOnIt)
{
    // The shipped terrain content writes the generated heights (Entity/Local/Terrain.qor).
    const std::string terrain =
        ReadFileBytes(SourceTree() / "data/Tarvion/Data/Tarvion/Entity/Local/Terrain.qor");
    if (terrain.find(std::string("H\0e\0i\0g\0h\0t\0", 12)) == std::string::npos)
        GTEST_SKIP() << "the data holds no terrain height texture for a generated map yet";
    CScenarioOptions options = SmallNewGameOptions(7);
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);
    CEntityLocal* local = GetEntityLocal();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->GetPathText(), u"/Tarvion/Entity/Local/Entity");
    EXPECT_TRUE(local->IsMapReady());
    EXPECT_TRUE(local->IsTerrainGenerated());
    const F32X3 range = local->HeightRangeProperty().Get();
    EXPECT_LT(range.x, range.y);
    // Heights within the range, not one flat value.
    EXPECT_EQ(local->SizeProperty().Get().x, 256u);
    EXPECT_EQ(local->GetSide(), 512u);
    const float a = local->GetCellHeight(128, 128), b = local->GetCellHeight(380, 300);
    EXPECT_TRUE(a >= range.x && a <= range.y && b >= range.x && b <= range.y);
    EXPECT_NE(local->GetSlope(256, 256) + local->GetSlope(190, 330), 0.0f);
    // Shown through the local map's camera.
    auto* window = dynamic_cast<CWindow*>(FindNodeAtPath(u"/System/Window").As<CNode>());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Camera3Property().GetTargetNode().As<CNode>(), local->GetCameraNode());
    EXPECT_TRUE(AdvanceMinutes(60));
}

TEST_F(ScenarioNewGameTest, AGenerationThatNeverEndsLeadsBackToTheMenu)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run): textures are ready only on a device";
    // A broken (or modded) generation file: all the map needs of one, but no generator that ever
    // touches the terrain.
    const std::filesystem::path broken = std::filesystem::path(std::getenv("HOME")) / "BrokenGeneration.qor";
    WriteFileBytes(broken, Utf16File(u"Switch: { Name:\"Terrain\" Group: { Name:\"None\" } Group: { Name:\"Erode\" } }\n"
                                     u"Texture2: { Name:\"HeightGlobalFar\" Size:\"8,8\" PixelFormat:\"R16\" }\n"
                                     u"Texture2: { Name:\"HeightGlobal\" Size:\"8,8\" PixelFormat:\"R16\" }\n"));
    StartScenario(SeededScenarioOptions("NewGame", 7), 1);
    for (int frame = 0; frame < 5000 && Runner().GetPhase() < kScenarioStartingGame &&
                        Runner().GetStatus() == kScenarioRunning;
         ++frame)
        RunFrame();
    ASSERT_EQ(Runner().GetPhase(), kScenarioStartingGame) << "the shipped map's file was not read";
    CEntityLocal* local = GetEntityLocal();
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->GetPathText(), u"/Tarvion/Entity/Local/Entity");
    auto* generation = dynamic_cast<CGroupFile*>(local->GetGenerationNode());
    ASSERT_NE(generation, nullptr);
    generation->SetFile(broken.u16string());
    auto* create = GetStateGameLocalCreateNode().As<CStateGameLocalCreate>();
    ASSERT_NE(create, nullptr);
    create->TimeOutProperty().Set(3.0f);
    for (int frame = 0; frame < 20000 && Runner().GetStatus() == kScenarioRunning; ++frame)
    {
        RunFrame();
        SleepMicroseconds(500);
    }
    EXPECT_EQ(Runner().GetStatus(), kScenarioFailed);
    EXPECT_TRUE(create->HasTimedOut());
    // The state files lead back to the menu; the half-made map never became ready.
    for (int frame = 0; frame < 50 && GetCurrentStateId() != kStateIdMenu; ++frame)
        RunFrame();
    EXPECT_EQ(GetCurrentStateId(), kStateIdMenu);
    EXPECT_FALSE(local->IsMapReady());
}
