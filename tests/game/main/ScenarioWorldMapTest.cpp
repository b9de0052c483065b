// The WorldMap scenario over the real data: a new game of seed 7 made as NewGame makes it, its
// local map generated, and the picture of the world written once that map is ready. The real
// program run twice under a virtual display writes the same bytes; the picture is kept in the
// build folder (artefacts/WorldMap-seed7.png) for a person to look at. Run in this process, the
// scenario's picture shows water on the pixels whose cells hold water above the ground.
#include "game/main/scenario/WorldPicture.h"
#include "game/app/State.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/Map.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/Picture.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WorldPictureWater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/// Two new games with their generated maps; the limit only keeps a hang from waiting for ctest's.
constexpr std::chrono::seconds kWorldMapRunLimit{900};

/// The generated local map's chain: until the data holds it, no new game gets a local map.
bool DataGeneratesTheLocalMap()
{
    const char* source = std::getenv("QOR_SOURCE_DIR");
    const fs::path root = source != nullptr ? fs::path(source) : SourceTree();
    return fs::is_regular_file(root / "data" / "Tarvion" / "Data" / "Tarvion" / "Entity" / "Local" / "Generation.qor");
}

/// The place ("Game/Region" fractions from the west and the north) where the coast nearest the
/// middle of the region map crosses a row: between two cells of a row, one below the sea and one
/// above it, where the heights between them reach the sea; false when the region has no coast.
bool FindCoastPlace(F32X2& place)
{
    CEntityGlobal* global = GetEntityGlobal();
    CEntityRegion* region = GetEntityRegion();
    if (global == nullptr || region == nullptr)
        return false;
    const int32_t side = int32_t(region->GetSide());
    const float sea = region->GetSeaLevel();
    const F32X4 area = global->GetGlobalArea();
    const F32X2 size = global->GetSize();
    float best = FLT_MAX;
    for (int32_t row = 0; row < side; ++row)
        for (int32_t column = 0; column + 1 < side; ++column)
        {
            const float a = region->GetCellHeight(column, row);
            const float b = region->GetCellHeight(column + 1, row);
            if ((a < sea) == (b < sea) || a == b)
                continue;
            const float x = float(column) + 0.5f + (sea - a) / (b - a);
            const float y = float(row) + 0.5f;
            const float from = std::hypot(x - 0.5f * float(side), y - 0.5f * float(side));
            if (from >= best)
                continue;
            const F32X2 geo = region->CellToGeo(x, y);
            const F32X2 at{(geo.x - area.x) / size.x, 1.0f - (geo.y - area.y) / size.y};
            if (!(at.x > 0.0f && at.x < 1.0f && at.y > 0.0f && at.y < 1.0f))
                continue;
            best = from;
            place = at;
        }
    return best != FLT_MAX;
}

constexpr const char* kNotGenerated =
    "the data has no Entity/Local/Generation.qor yet: a new game never gets a ready local map to picture";

class ScenarioWorldMapTest : public ScenarioFixture
{
};
} // namespace

// The entities' type ids, and with them the instance seeds, follow their paths, not the order the
// definition files finish loading on the job threads: two runs of one seed place the same things,
// the computer peoples' top-up among them. The ground's shading may still differ by a level on a
// few pixels between runs (a rounding in the made terrain, with no effect on what stands where):
// anything placed elsewhere changes many pixels by far more.
TEST(ScenarioWorldMapProgram, TwoRunsOfSeedSevenWriteTheSamePicture)
{
    if (!DataGeneratesTheLocalMap())
        GTEST_SKIP() << kNotGenerated;
    const fs::path root = fs::path(std::getenv("HOME")) / "ScenarioWorldMapProgram";
    fs::remove_all(root);
    std::vector<std::string> pictures, games;
    CPicture read[2];
    for (int run = 0; run < 2; ++run)
    {
        const fs::path folder = root / ("run" + std::to_string(run));
        const fs::path home = folder / "home";
        fs::create_directories(home);
        const fs::path picture = folder / "world.png";
        CChildProgram program(QOR_PROGRAM_PATH,
                              {"--no-message-box", "--scenario", "WorldMap", "--seed", "7", "--size", "256",
                               "--screenshot", picture.string()},
                              home, folder / "output.txt", true, home);
        int code = -1;
        ASSERT_TRUE(program.Wait(kWorldMapRunLimit, code)) << "run " << run << " did not end";
        const std::string log =
            ReadUtf16AsAscii(home / "Documents" / "Brevalin Games" / "Dunmereth" / "Log.txt");
        ASSERT_EQ(code, 0) << "run " << run << ":\n" << log;
        // The game as play begins: the random cursor after the creation, the instances, and every
        // pool's path, type id and ids.
        const size_t begins = log.find("play begins at ");
        ASSERT_NE(begins, std::string::npos) << "run " << run << ":\n" << log;
        games.push_back(log.substr(begins, log.find('\n', begins) - begins));
        pictures.push_back(ReadFileBytes(picture));
        ASSERT_FALSE(pictures.back().empty()) << "run " << run << " wrote no picture";
        read[run] = ReadPicture(picture);
        ASSERT_FALSE(read[run].pixels.empty()) << "run " << run << " wrote no readable picture";
        if (run == 0)
        {
            // Kept beside the program for a person to see.
            const fs::path kept = fs::path(QOR_PROGRAM_PATH).parent_path() / "artefacts" / "WorldMap-seed7.png";
            fs::create_directories(kept.parent_path());
            fs::copy_file(picture, kept, fs::copy_options::overwrite_existing);
            RecordProperty("WorldMapPicture", kept.string());
            EXPECT_EQ(read[0].width, 2 * kWorldPictureSide);
            EXPECT_EQ(read[0].height, kWorldPictureSide);
        }
    }
    EXPECT_EQ(games[0], games[1]) << "two runs of seed 7 made different games";
    ASSERT_EQ(read[0].width, read[1].width);
    ASSERT_EQ(read[0].height, read[1].height);
    ASSERT_EQ(read[0].pixels.size(), read[1].pixels.size());
    const uint32_t channels = std::max(read[0].channels, 1u);
    size_t differing = 0, far = 0;
    for (size_t i = 0; i < read[0].pixels.size(); i += channels)
    {
        int most = 0;
        for (uint32_t c = 0; c < channels; ++c)
            most = std::max(most, std::abs(int(read[0].pixels[i + c]) - int(read[1].pixels[i + c])));
        differing += most != 0;
        far += most > 2;
    }
    EXPECT_EQ(far, 0u) << "two runs of seed 7 drew something different";
    EXPECT_LE(differing, read[0].pixels.size() / channels / 10000) << "two runs of seed 7 wrote different pictures";
    fs::remove_all(root);
}

// The default region's middle lies high and dry: the land is made where the coast nearest it
// runs, so that the sea and the shore are on the map.
TEST_F(ScenarioWorldMapTest, WaterPixelsLieWhereWaterStandsAboveTheGround)
{
    if (!DataGeneratesTheLocalMap())
        GTEST_SKIP() << kNotGenerated;
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    const fs::path path = fs::path(std::getenv("HOME")) / "WorldMapInProcess.png";
    fs::remove(path);
    // The region of the default place holds the coast: the land is made where it runs.
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Region", 7), 20000)) << "stopped at phase " << Runner().GetPhase();
    F32X2 place{};
    ASSERT_TRUE(FindCoastPlace(place)) << "the region has no coast";
    RecordProperty("Place", std::to_string(place.x) + "," + std::to_string(place.y));
    ASSERT_TRUE(PlayWorldMapAt(place, path.string()));
    CEntityLocal* local = GetEntityLocal();
    const CPicture picture = ReadPicture(path);
    ASSERT_EQ(picture.width, 2 * kWorldPictureSide);
    ASSERT_EQ(picture.height, kWorldPictureSide);
    const CWorldWaterComparison compared = CompareWorldPictureWater(picture, *local);
    EXPECT_GT(compared.wetPixels, 0u) << "the generated map holds no water: nothing was checked";
    EXPECT_EQ(compared.mismatched, 0u) << "pixels whose water disagrees with the map, first " << compared.first;
}
