// A new game made where a river of the region runs: the river reaches the local map, carved into
// its ground with water standing in its bed, and the picture of the world shows it.
#include "game/main/scenario/WorldPicture.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/HydrologyLocal.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/sim/world/Map.h"
#include "tests/support/Picture.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/WorldPictureWater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>


namespace
{
namespace fs = std::filesystem;

/// The middle point of the longest river of the catalogue, as "Game/Region" fractions from the
/// west and the north; false when the world has no river.
bool FindLongestRiverMiddle(F32X2& place)
{
    CEntityGlobal* global = GetEntityGlobal();
    if (global == nullptr)
        return false;
    const F32X4 area = global->GetGlobalArea();
    const F32X2 size = global->GetSize();
    float longest = 0.0f;
    for (const CRiverEntry& river : global->GetCatalogues().GetRivers())
    {
        auto* list = dynamic_cast<CF32x2Vector*>(river.points.Get());
        if (list == nullptr || list->ValueProperty().Get().size() < 2)
            continue;
        const std::vector<F32X2>& points = list->ValueProperty().Get();
        float km = 0.0f;
        for (size_t i = 1; i < points.size(); ++i)
            km += global->DistanceKm(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
        if (km <= longest)
            continue;
        longest = km;
        const F32X2 middle = points[points.size() / 2];
        place = F32X2{(middle.x - area.x) / size.x, 1.0f - (middle.y - area.y) / size.y};
    }
    return longest > 0.0f;
}

using ScenarioRiverPlaceTest = ScenarioFixture;
} // namespace

TEST_F(ScenarioRiverPlaceTest, ARiverOfTheRegionRunsWithWaterOnTheLocalMap)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    const fs::path path = fs::path(std::getenv("HOME")) / "RiverPlace.png";
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Region", 7), 20000)) << "stopped at phase " << Runner().GetPhase();
    F32X2 place{};
    ASSERT_TRUE(FindLongestRiverMiddle(place)) << "the world has no river";
    RecordProperty("Place", std::to_string(place.x) + "," + std::to_string(place.y));
    ASSERT_TRUE(PlayWorldMapAt(place, path.string(), 256));
    CEntityLocal* local = GetEntityLocal();
    const F32X3 range = local->HeightRangeProperty().Get();
    ASSERT_GT(range.z, 0.0f) << "a flat map draws no river";
    auto* hydrology = dynamic_cast<CComponentHydrologyLocal*>(local->GetComponentOfKind(kComponentKindHydrology));
    ASSERT_NE(hydrology, nullptr);
    const uint32_t side = local->GetSide();
    size_t wet = 0;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            wet += local->GetCellWaterHeight(int32_t(x), int32_t(y)) > local->GetCellHeight(int32_t(x), int32_t(y));
    EXPECT_EQ(hydrology->GetRiversDrawn(), 1u) << "the river did not reach the map";
    // A river a few dozen cells wide runs across the map: the water stands in its bed, and the
    // bed is cut into the ground.
    EXPECT_GT(wet, size_t{side} * 8) << "no river's water stands on the map";
    EXPECT_LT(wet, size_t{side} * side / 2);

    // The picture shows the river: water on the pixels whose cells hold water above the ground.
    const CPicture picture = ReadPicture(path);
    ASSERT_EQ(picture.width, 2 * kWorldPictureSide);
    const CWorldWaterComparison compared = CompareWorldPictureWater(picture, *local);
    EXPECT_GT(compared.wetPixels, 0u);
    EXPECT_EQ(compared.mismatched, 0u) << "pixels whose water disagrees with the map, first " << compared.first;
}
