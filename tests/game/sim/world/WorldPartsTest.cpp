// The parts of the world the simulation reads beside the map: the spiral table, the terrain masks,
// the local weather value and the distribution factors.
#include "tests/game/sim/world/WorldTestSupport.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace
{
// A 4 x 4 map whose playable square is its middle 2 x 2.
const std::vector<float> kFlat(16, 0.5f);
} // namespace

TEST(SpiralTest, WalksOneSquareSpiralWhateverTheCalls)
{
    const std::pair<int, int> first[25] = {{0, 0},  {0, -1}, {-1, -1}, {-1, 0}, {-1, 1},  {0, 1},   {1, 1},
                                           {1, 0},  {1, -1}, {1, -2},  {0, -2}, {-1, -2}, {-2, -2}, {-2, -1},
                                           {-2, 0}, {-2, 1}, {-2, 2},  {-1, 2}, {0, 2},   {1, 2},   {2, 2},
                                           {2, 1},  {2, 0},  {2, -1},  {2, -2}};
    // The table is the process's: it may have grown already, and grows in steps here.
    EXPECT_EQ(EnsureSpiralOffsets(9), 9u);
    EXPECT_EQ(EnsureSpiralOffsets(25), 25u);
    EXPECT_EQ(EnsureSpiralOffsets(4), 4u);
    ASSERT_GE(GetSpiralOffsetCount(), 25u);
    for (int i = 0; i < 25; ++i)
    {
        EXPECT_EQ(GetSpiralOffsets()[i].x, static_cast<float>(first[i].first)) << i;
        EXPECT_EQ(GetSpiralOffsets()[i].y, static_cast<float>(first[i].second)) << i;
    }
    // The first (2k + 1)^2 entries are exactly the square of radius k.
    const uint32_t radius = 12;
    EnsureSpiralOffsets((2 * radius + 1) * (2 * radius + 1));
    for (int k = 0; k <= static_cast<int>(radius); ++k)
    {
        std::set<std::pair<int, int>> seen;
        const int count = (2 * k + 1) * (2 * k + 1);
        for (int i = 0; i < count; ++i)
        {
            const F32X2 d = GetSpiralOffsets()[i];
            EXPECT_LE(std::max(std::fabs(d.x), std::fabs(d.y)), static_cast<float>(k)) << k << ", " << i;
            seen.insert({static_cast<int>(d.x), static_cast<int>(d.y)});
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(count)) << k;
    }
}

TEST_F(WorldTest, SetCellSpreadsTheChangeToTheNeighboursOnTheGrid)
{
    CEntityLocal* local = MakeLocal(2, 4, kFlat, kFlat, F32X3{0.0f, 40.0f, 40.0f});
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    CComponentMask& tread = local->GetMaskTread();
    ASSERT_EQ(tread.GetValues().size(), 16u);
    EXPECT_FLOAT_EQ(tread.GetCell(2, 2), 1.0f);
    EXPECT_FLOAT_EQ(local->GetMaskPlow().GetCell(2, 2), 0.0f);

    // A corner has three neighbours on the grid, each drawing once: right, below, diagonal.
    const float u[3] = {NextDraw(0), NextDraw(1), NextDraw(2)};
    const uint32_t cursor = Game()->GetRandomCursor();
    tread.SetCell(0, 0, 0.2f, 0.0f, 1.0f);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 3);
    const float d = 0.2f - 1.0f;
    EXPECT_FLOAT_EQ(tread.GetCell(0, 0), 0.2f);
    EXPECT_FLOAT_EQ(tread.GetCell(1, 0), 1.0f + d * 0.00625f * (1.0f + u[0]) * 10.0f);
    EXPECT_FLOAT_EQ(tread.GetCell(0, 1), 1.0f + d * 0.00625f * (1.0f + u[1]) * 10.0f);
    EXPECT_FLOAT_EQ(tread.GetCell(1, 1), 1.0f + d * 0.00625f * (1.0f + u[2]));
    EXPECT_FLOAT_EQ(tread.GetCell(2, 0), 1.0f);
    EXPECT_TRUE(tread.IsDirty());

    // The change spreads from the value asked for, not the clamped one; all stay in bounds.
    const float below = NextDraw(0);
    tread.SetCell(3, 3, -9.0f, 0.0f, 1.0f);
    EXPECT_EQ(tread.GetCell(3, 3), 0.0f);
    EXPECT_EQ(tread.GetCell(2, 3), 0.0f);
    EXPECT_FLOAT_EQ(tread.GetCell(2, 2), std::max(1.0f - 10.0f * 0.00625f * (1.0f + below), 0.0f));
    // Off the grid nothing changes and nothing is drawn.
    const uint32_t before = Game()->GetRandomCursor();
    tread.SetCell(4, 0, 0.0f, 0.0f, 1.0f);
    tread.SetCell(-1, 2, 0.0f, 0.0f, 1.0f);
    EXPECT_EQ(Game()->GetRandomCursor(), before);
}

TEST_F(WorldTest, TrodGroundGrowsBackInThirtyOneDays)
{
    CEntityLocal* local = MakeLocal(2, 4, kFlat, kFlat, F32X3{0.0f, 40.0f, 40.0f});
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    local->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    CComponentMask& tread = local->GetMaskTread();
    // Bare everywhere: the setting and its spread both held at 0.
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
            tread.SetCell(column, row, 0.0f, 0.0f, 0.0f);
    auto day = [&] {
        tread.OnEvent(kGameMessageDay, nullptr);
        for (int minute = 0; minute < 1440; ++minute)
            tread.OnEvent(kGameMessageMinute, nullptr);
    };
    day();
    // Within a day the sweep finishes the playable rows, first to last; a restart completes them.
    tread.OnEvent(kGameMessageDay, nullptr);
    EXPECT_FLOAT_EQ(tread.GetCell(1, 1), 0.0825f);
    EXPECT_FLOAT_EQ(tread.GetCell(2, 2), 0.0825f);
    EXPECT_EQ(tread.GetCell(0, 0), 0.0f);
    EXPECT_EQ(tread.GetCell(3, 2), 0.0f);
    for (int minute = 0; minute < 1440; ++minute)
        tread.OnEvent(kGameMessageMinute, nullptr);
    tread.OnEvent(kGameMessageDay, nullptr);
    EXPECT_NEAR(tread.GetCell(1, 2), 0.1588f, 1e-4f);
    for (int n = 3; n <= 30; ++n)
        day();
    EXPECT_LT(tread.GetCell(1, 1), 1.0f);
    day();
    tread.OnEvent(kGameMessageDay, nullptr);
    EXPECT_EQ(tread.GetCell(1, 1), 1.0f);
}

TEST_F(WorldTest, TheSweepSpreadsOverItsPeriod)
{
    CEntityLocal* local = MakeLocal(2, 4, kFlat, kFlat, F32X3{0.0f, 40.0f, 40.0f});
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    local->OnEvent(kGameMessageLocalMapCreated, nullptr, kNoInstanceHandle);
    CComponentMask& plow = local->GetMaskPlow();
    plow.SetCell(1, 1, 1.0f, 1.0f, 1.0f);
    // Speed 2: a calendar period of 1440 minutes; half-way one of the two rows is done.
    SetGameStateSlotSource([](int32_t slot) { return slot == kGameStateSlotGame ? s_Game : GetNullHandle(); });
    Game()->SpeedProperty().Set(2);
    plow.OnEvent(kGameMessagePeriod, nullptr);
    for (int minute = 0; minute < 720; ++minute)
        plow.OnEvent(kGameMessageMinute, nullptr);
    EXPECT_FLOAT_EQ(plow.GetCell(1, 1), 0.945f);
    EXPECT_FLOAT_EQ(plow.GetCell(1, 2), 1.0f);
    for (int minute = 720; minute < 1440; ++minute)
        plow.OnEvent(kGameMessageMinute, nullptr);
    EXPECT_FLOAT_EQ(plow.GetCell(1, 2), 0.945f);
    EXPECT_FLOAT_EQ(plow.GetCell(1, 1), 0.945f);
    // Speed 0: 4320 minutes; a restart before the period is over changes nothing.
    Game()->SpeedProperty().Set(0);
    plow.OnEvent(kGameMessagePeriod, nullptr);
    for (int minute = 0; minute < 4319; ++minute)
        plow.OnEvent(kGameMessageMinute, nullptr);
    plow.OnEvent(kGameMessagePeriod, nullptr);
    EXPECT_FLOAT_EQ(plow.GetCell(1, 2), 0.945f - 0.055f);
    EXPECT_FLOAT_EQ(plow.GetCell(1, 1), 0.945f - 0.055f);
    SetGameStateSlotSource(nullptr);
}

TEST_F(WorldTest, DamagedMaskRecordIsRefused)
{
    CEntityLocal* local = MakeLocal(2, 4, kFlat, kFlat, F32X3{0.0f, 40.0f, 40.0f});
    local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    CComponentMask& tread = local->GetMaskTread();
    CVectorWriter writer;
    tread.OnEvent(kGameMessageWrite, &writer);
    // The record: three floats and two counts of the sweep, then the grid's size and byte count.
    struct
    {
        size_t offset;
        uint32_t value;
    } cases[] = {{20, 5000}, {24, 3}, {28, 60}, {12, 5}};
    for (const auto& c : cases)
    {
        std::vector<uint8_t> bytes = writer.data;
        std::memcpy(bytes.data() + c.offset, &c.value, sizeof(c.value));
        CMemoryReader reader(bytes.data(), bytes.size());
        CStreamFormReadScope scope;
        tread.OnEvent(kGameMessageRead, &reader);
        EXPECT_TRUE(HasSavedGameReadFailed()) << c.offset;
        EXPECT_EQ(tread.GetValues().size(), 16u);
    }
    // The log holds a repeated line once.
    EXPECT_EQ(TakeLog(u"mask record out of range"), 1u);
}

TEST_F(WorldTest, LocalWeatherValueFollowsHeightSeasonAndWetness)
{
    // Ground at 10 of 40 metres: a quarter of the way up.
    CEntityLocal* local = MakeLocal(2, 4, std::vector<float>(16, 0.25f), kFlat, F32X3{0.0f, 40.0f, 40.0f});
    auto* global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
    CComponentWeatherLocal& weather = local->GetWeather();
    weather.HumidityRangeProperty().Set(F32X2{0.6f, 0.4f});
    struct
    {
        float year, height, cover, value;
    } cases[] = {
        {0.125f, FLT_MAX, 0.0f, 0.75f * 0.55f},
        {0.375f, 40.0f, 0.0f, 1.15f * 0.4f},
        {0.625f, 0.0f, 0.5f, 0.55f * 0.6f + 0.05f},
        // Round the turn of the year, half-way from the last quarter's value to the first's.
        {0.0f, 0.0f, 0.0f, (0.90f + 0.75f) * 0.5f * 0.6f},
        {0.375f, 0.0f, 1.0f, 1.15f * 0.6f + 0.1f},
    };
    for (const auto& c : cases)
    {
        global->YearPercentProperty().Set(c.year);
        weather.PrecipitationCoverProperty().Set(F32X2{c.cover, 0.0f});
        EXPECT_NEAR(weather.EvaluateLocalWeatherValue(1, 1, c.height), c.value, 1e-5f) << c.year << " " << c.height;
    }
    // Never above 1.
    weather.HumidityRangeProperty().Set(F32X2{0.9f, 0.9f});
    EXPECT_EQ(weather.EvaluateLocalWeatherValue(1, 1, 0.0f), 1.0f);
    weather.HumidityRangeProperty().Set(F32X2{0.6f, 0.4f});
    // A flat map counts every height as its lowest.
    local->HeightRangeProperty().Set(F32X3{5.0f, 5.0f, 0.0f});
    weather.PrecipitationCoverProperty().Set(F32X2{0.0f, 0.0f});
    global->YearPercentProperty().Set(0.125f);
    EXPECT_NEAR(weather.EvaluateLocalWeatherValue(1, 1), 0.75f * 0.6f, 1e-5f);
    // The node file's constants stand on the map node.
    EXPECT_NE(local->FindProperty(CName(u"TemperatureRange")).As<CProperty>(), nullptr);
    EXPECT_NE(local->FindProperty(CName(u"Precipitation")).As<CProperty>(), nullptr);
}

