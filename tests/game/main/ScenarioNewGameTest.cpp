// The NewGame scenario over the real data: a new game started as the menu starts it, the region
// placed from "Game/Region" (or the runner's --region), play on the region map; in the window
// (xvfb) the region is drawn.
#include "game/app/State.h"
#include "game/sim/world/World.h"
#include "tests/support/ScenarioMeadow.h"

#include <filesystem>
#include <set>

namespace
{
class ScenarioNewGameTest : public ScenarioMeadowFixture
{
protected:
    static CScenarioOptions NewGameOptions(bool region, float u, float v)
    {
        CScenarioOptions options = SeededScenarioOptions("NewGame", 7);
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
}
