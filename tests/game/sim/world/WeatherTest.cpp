// The local weather's hour: the ground's rain, snow, melt and drying, the random walk of clouds
// and precipitation with its draws in order, the events that run it, and its record. (The
// weather value over height and season: WorldPartsTest.)
#include "tests/game/sim/world/WorldTestSupport.h"

#include <cmath>

namespace
{
// The 16 values fill the 4 x 4 grid that MakeMap asks for. At 0.5 the ground lies half-way up the
// height range: 11000 on a map from 10000 to 12000.
const std::vector<float> kWeatherFlat(16, 0.5f);

// Answers false for an infinity as well as for a value that is not a number. An empty list answers
// true.
bool AllFinite(std::initializer_list<float> values)
{
    for (float value : values)
        if (!std::isfinite(value))
            return false;
    return true;
}
} // namespace

class WeatherTest : public WorldTest
{
protected:
    /// A ready map high above the sea (3 to 4 km): dry air, so that the walk can be steered.
    CEntityLocal* MakeMap(F32X3 range = F32X3{13000.0f, 14000.0f, 1000.0f})
    {
        m_Global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        CEntityLocal* local = MakeLocal(2, 4, kWeatherFlat, kWeatherFlat, range);
        local->SeaLevelProperty().Set(10000.0f);
        local->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        // Without this the hour returns before it draws anything, so the tests that step the
        // weather would see no change.
        local->SetMapReady(true);
        return local;
    }

    // Null until MakeMap runs. The handle kept in m_Nodes holds the node, so the pointer is good
    // until TearDown clears that list.
    CEntityGlobal* m_Global = nullptr;
};

TEST(WeatherGroundTest, RainSnowMeltAndDrying)
{
    struct
    {
        const char* what;
        float t, p;
        // In both covers x is the wetness and y the snow or frost, each from 0 to 1.
        F32X2 before;
        // The type follows from the temperature alone, so it is set even in an hour when nothing
        // falls.
        uint32_t type;
        F32X2 after;
    } cases[] = {
        {"rain from 1.5 degrees", 1.5f, 0.0f, {0.0f, 0.0f}, kPrecipitationRain, {0.0f, 0.0f}},
        {"snow below", 1.49f, 0.0f, {0.0f, 0.0f}, kPrecipitationSnow, {0.0f, 0.0f}},
        {"dry hour at 1 degree", 1.0f, 0.0f, {0.5f, 0.0f}, kPrecipitationSnow, {0.4975f, 0.0f}},
        {"dry hour below 1 dries as at 1, frost covers", -4.0f, 0.0f, {0.5f, 0.0f}, kPrecipitationSnow, {0.4975f, 0.1f}},
        {"dry hour at 10 degrees", 10.0f, 0.0f, {0.5f, 0.0f}, kPrecipitationRain, {0.475f, 0.0f}},
        {"thaw wets the ground", 8.0f, 0.0f, {0.0f, 0.5f}, kPrecipitationRain, {0.01f, 0.49f}},
        // melt 0.5 x 4 x 0.025 = 0.05: snow 0.45, wet 0.2 + 0.0125 + 0.075.
        {"rain on snow", 4.0f, 0.5f, {0.2f, 0.5f}, kPrecipitationRain, {0.2875f, 0.45f}},
        {"rain wets up to 1", 20.0f, 1.0f, {0.95f, 0.0f}, kPrecipitationRain, {1.0f, 0.0f}},
        {"snow covers", -4.0f, 0.5f, {0.0f, 0.0f}, kPrecipitationSnow, {0.0f, 0.125f}},
    };
    for (const auto& c : cases)
    {
        // Each case starts with no type, so a matching type can only have been written by the
        // update itself.
        SWeatherGround ground{c.p, kPrecipitationNone, c.before};
        UpdateWeatherGround(ground, c.t);
        EXPECT_EQ(ground.type, c.type) << c.what;
        EXPECT_NEAR(ground.cover.x, c.after.x, 1e-6f) << c.what;
        EXPECT_NEAR(ground.cover.y, c.after.y, 1e-6f) << c.what;
    }
}

// Each hour is worked out a second time here from the same draws and compared with the component.
// Both the formulas and the number of draws are pinned, because every draw moves the cursor that
// the game's other draws share.
TEST_F(WeatherTest, HourDrawsInOrderAndKeepsEveryValueInBounds)
{
    // Ground from 0 to 2 km above the sea at 50 degrees north: humid enough for clouds and rain.
    CEntityLocal* local = MakeMap(F32X3{10000.0f, 12000.0f, 2000.0f});
    local->GlobalLocationProperty().Set(F32X2{10.0f, 50.0f});
    CComponentWeatherLocal& weather = local->GetWeather();
    const float mid = 11000.0f;
    // The middle of the map lies 1000 above the sea, which gives 1.4. The chance of precipitation
    // below is then 1.26 times ch: 0.63 at a ch of 0.5, and certain from about 0.8.
    const float raise = 1.0f + 0.0004f * 1000.0f;
    uint32_t rained = 0;
    // Sixty days take the year from 0 to 0.7195 in steps of 1/2000, while the day goes round every
    // 24 hours.
    for (int hour = 0; hour < 24 * 60; ++hour)
    {
        m_Global->YearPercentProperty().Set(static_cast<float>(hour % 2000) / 2000.0f);
        m_Global->DayPercentProperty().Set(static_cast<float>(hour % 24) / 24.0f);
        // The hour overwrites both values, and its steps start from the old ones, so they are read
        // before the event.
        const float coverage = weather.CoverageProperty().Get();
        const float precipitation = weather.PrecipitationProperty().Get();
        // NextDraw looks ahead without moving the cursor. Five values are read because the hour
        // takes three or five, and which it is depends on the third.
        const float u[5] = {NextDraw(0), NextDraw(1), NextDraw(2), NextDraw(3), NextDraw(4)};
        const uint32_t cursor = Game()->GetRandomCursor();
        weather.OnEvent(kGameMessageHour, nullptr);

        // The clouds' step, then the precipitation's, from the value after the ground's step.
        const float h = weather.EvaluateLocalWeatherValue(0, 0, mid);
        // In 95 of 100 hours the clouds take a step, otherwise they jump to a fresh value. With
        // coverage 0.5, h 0.6 and u[1] 0.5 the step gives 0.5 + 0.045 - 0.07 = 0.475, and the jump
        // gives 0.375.
        const float clouds = u[0] < 0.95f ? std::clamp(coverage + 0.15f * h * u[1] - 0.35f * (1.0f - h) * (1.0f - u[1]),
                                                       0.0f, 1.0f)
                                          : std::min(1.25f * h * u[1], 1.0f);
        ASSERT_NEAR(weather.CoverageProperty().Get(), clouds, 1e-5f) << hour;
        // The precipitation works from the clouds of this hour, not from those of the hour before.
        const float ch = clouds * h;
        float p = precipitation;
        uint32_t draws = 3;
        // The third draw is taken in every hour; the fourth and fifth only when it falls below the
        // chance.
        if (u[2] < raise * 0.9f * ch)
        {
            draws = 5;
            // A step can also lower the precipitation. With ch and u[4] at 0.5 it is -0.06875 +
            // 0.03375 = -0.035; with ch at 1 it is -0.0125 + 0.0675 = 0.055. The rare jump takes a
            // share of the clouds instead.
            p = u[3] < 0.95f ? p + (-0.25f + 0.225f * ch) * (1.0f - u[4]) + 0.135f * ch * u[4] : u[4] * clouds;
            ++rained;
        }
        else
            p = std::max(p - 0.15f, 0.0f);
        // The cursor wraps at the end of the table, so the expected value has to wrap as well.
        ASSERT_EQ(Game()->GetRandomCursor(), (cursor + draws) % kRandomTableSize) << hour;
        // The bounds come last: not below 0, then not above the clouds, which may have shrunk in
        // this same hour.
        ASSERT_NEAR(weather.PrecipitationProperty().Get(), std::min(std::max(p, 0.0f), clouds), 1e-5f) << hour;

        const float now = weather.PrecipitationProperty().Get();
        const F32X2 cover = weather.PrecipitationCoverProperty().Get();
        ASSERT_GE(now, 0.0f);
        ASSERT_LE(now, weather.CoverageProperty().Get());
        ASSERT_TRUE(cover.x >= 0.0f && cover.x <= 1.0f && cover.y >= 0.0f && cover.y <= 1.0f) << hour;
        ASSERT_TRUE(AllFinite({weather.TemperatureProperty().Get(), weather.ZeroDegreeHeightProperty().Get(),
                               weather.HumidityProperty().Get(), weather.TemperatureSeaLevelProperty().Get()}));
        // The temperature at the lowest point is whole.
        ASSERT_EQ(weather.TemperatureProperty().Get(), std::round(weather.TemperatureProperty().Get()));
    }
    // Without one such hour the branch with five draws would have gone unchecked.
    EXPECT_GT(rained, 0u);
}

TEST_F(WeatherTest, DryAirClearsTheSkyAndPrecipitationNeverOutrunsTheClouds)
{
    CEntityLocal* local = MakeMap();
    CComponentWeatherLocal& weather = local->GetWeather();
    // Both start at their upper bound, so the exact zeros at the end have to come from the walk
    // and its clamping.
    weather.CoverageProperty().Set(1.0f);
    weather.PrecipitationProperty().Set(1.0f);
    for (int hour = 0; hour < 48; ++hour)
    {
        weather.OnEvent(kGameMessageHour, nullptr);
        // Checked every hour because a dry hour takes only 0.15 off the precipitation while the
        // clouds can lose up to 0.35, so the cap has to act on the way down.
        EXPECT_LE(weather.PrecipitationProperty().Get(), weather.CoverageProperty().Get()) << hour;
    }
    // No humidity up there: no clouds, so nothing falls.
    EXPECT_EQ(weather.HumidityRangeProperty().Get().x, 0.0f);
    EXPECT_EQ(weather.CoverageProperty().Get(), 0.0f);
    EXPECT_EQ(weather.PrecipitationProperty().Get(), 0.0f);
}

TEST_F(WeatherTest, FlatMapGivesNumbersEverywhere)
{
    // Lowest and highest are equal and the span is 0, so a plain division by the span would give
    // an infinity or not a number.
    CEntityLocal* local = MakeMap(F32X3{10500.0f, 10500.0f, 0.0f});
    CComponentWeatherLocal& weather = local->GetWeather();
    weather.OnEvent(kGameMessageLocalMapCreated, nullptr);
    for (int hour = 0; hour < 24; ++hour)
        weather.OnEvent(kGameMessageHour, nullptr);
    const F32X2 humidity = weather.HumidityRangeProperty().Get(), temperatures = weather.TemperatureRangeProperty().Get(),
                average = weather.TemperatureAvgRangeProperty().Get(),
                cover = weather.PrecipitationCoverProperty().Get();
    EXPECT_TRUE(AllFinite({weather.EvaluateLocalWeatherValue(1, 1), weather.EvaluateLocalWeatherValue(1, 1, 99999.0f),
                           weather.HumidityProperty().Get(), humidity.x, humidity.y, temperatures.x, temperatures.y,
                           average.x, average.y, cover.x, cover.y, weather.CoverageProperty().Get(),
                           weather.PrecipitationProperty().Get(), weather.TemperatureProperty().Get(),
                           weather.ZeroDegreeHeightProperty().Get(), weather.GetBaseTemperature()}));
    // Every height of a flat map is its lowest.
    EXPECT_EQ(weather.EvaluateLocalWeatherValue(1, 1, 99999.0f), weather.EvaluateLocalWeatherValue(1, 1, 0.0f));
}

TEST_F(WeatherTest, TheHourWaitsForTheMapButNotForPreSimulation)
{
    CEntityLocal* local = MakeMap();
    CComponentWeatherLocal& weather = local->GetWeather();
    local->SetMapReady(false);
    // The cursor shows whether the weather ran: it stays put when an event is turned away and
    // moves when an hour draws.
    const uint32_t cursor = Game()->GetRandomCursor();
    weather.OnEvent(kGameMessageHour, nullptr);
    weather.OnEvent(kGameMessageLocalMapCreated, nullptr);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor);
    // A pre-simulated day runs the weather although the map is still not ready, and its ground
    // step replaces the type None.
    weather.OnEvent(kGameMessagePreSimulatedDay, nullptr);
    EXPECT_NE(Game()->GetRandomCursor(), cursor);
    EXPECT_NE(weather.PrecipitationTypeProperty().GetIndex(), kPrecipitationNone);

    // The end of pre-simulation: snow from the last cold, clouds as humid as the air, dry.
    weather.TemperatureProperty().Set(-3.0f);
    weather.HumidityProperty().Set(0.4f);
    weather.PrecipitationProperty().Set(0.3f);
    weather.OnEvent(kGameMessagePreSimulationEnd, nullptr);
    EXPECT_FLOAT_EQ(weather.PrecipitationCoverProperty().Get().y, 0.3f);
    EXPECT_EQ(weather.PrecipitationCoverProperty().Get().x, 0.0f);
    EXPECT_FLOAT_EQ(weather.CoverageProperty().Get(), 0.4f);
    EXPECT_EQ(weather.PrecipitationProperty().Get(), 0.0f);

    // Once ready, the map's readiness starts the weather at once.
    local->SetMapReady(true);
    const uint32_t before = Game()->GetRandomCursor();
    weather.OnEvent(kGameMessageLocalMapCreated, nullptr);
    EXPECT_NE(Game()->GetRandomCursor(), before);
    EXPECT_TRUE(std::isfinite(weather.GetBaseTemperature()));

    // A scenario's designed climate stays as it was set.
    weather.SetFixedClimate(true);
    weather.HumidityRangeProperty().Set(F32X2{0.55f, 0.45f});
    const uint32_t fixed = Game()->GetRandomCursor();
    weather.OnEvent(kGameMessageHour, nullptr);
    EXPECT_EQ(Game()->GetRandomCursor(), fixed);
    EXPECT_EQ(weather.HumidityRangeProperty().Get().x, 0.55f);
}

TEST_F(WeatherTest, RecordRoundTripsAndRefusesNotANumber)
{
    CEntityLocal* local = MakeMap(F32X3{10000.0f, 12000.0f, 2000.0f});
    CComponentWeatherLocal& weather = local->GetWeather();
    // The map's weather data keeps a copy of the clouds.
    auto* value = Make(u"F32", u"Tarvion/Entity/Local/Weather/Property/Coverage");
    ASSERT_NE(value, nullptr);
    weather.OnEvent(kGameMessageLocalMapCreated, nullptr);
    for (int hour = 0; hour < 30; ++hour)
        weather.OnEvent(kGameMessageHour, nullptr);
    // 0.625 is exact in binary, so it can be compared for equality after the round trip.
    weather.CoverageProperty().Set(0.625f);
    CVectorWriter writer;
    weather.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> record = writer.data;

    // Creating resets the coverage to 0, so whatever stands there after the read came from the
    // record.
    weather.OnEvent(kGameMessageCreate, nullptr);
    EXPECT_EQ(weather.CoverageProperty().Get(), 0.0f);
    SetSavedGameReadVersion(kSavedGameVersion);
    {
        CMemoryReader reader(record.data(), record.size());
        CStreamFormReadScope scope;
        weather.OnEvent(kGameMessageRead, &reader);
        EXPECT_FALSE(HasSavedGameReadFailed());
    }
    CVectorWriter again;
    weather.OnEvent(kGameMessageWrite, &again);
    // Comparing all the bytes covers every saved field, not just the coverage.
    EXPECT_EQ(again.data, record);
    auto* coverage = dynamic_cast<CPropertyF32*>(value->FindProperty(CName(u"Value")).As<CProperty>());
    ASSERT_NE(coverage, nullptr);
    EXPECT_EQ(coverage->Get(), 0.625f);

    // A value that is not a number never enters the weather. The base's 16 bytes come first.
    std::vector<uint8_t> broken = record;
    const float nan = std::nanf("");
    // Past the base's 16 bytes this skips two values of four bytes, so bytes 24 to 27 are
    // overwritten.
    std::memcpy(broken.data() + 16 + 4 * 2, &nan, 4);
    CMemoryReader reader(broken.data(), broken.size());
    CStreamFormReadScope scope;
    weather.OnEvent(kGameMessageRead, &reader);
    EXPECT_TRUE(HasSavedGameReadFailed());
    // Taking the line also keeps TearDown from failing on a warning left in the log.
    EXPECT_EQ(TakeLog(u"local weather record out of range"), 1u);
    EXPECT_TRUE(std::isfinite(weather.HumidityProperty().Get()));
}

// A scenario's designed climate goes with the save, so that a loaded game goes on as one played
// straight; a game saved before the byte existed, and a cleared game, have none.
TEST_F(WeatherTest, TheFixedClimateIsSavedAndEndsWithTheGame)
{
    CEntityLocal* local = MakeMap(F32X3{10000.0f, 12000.0f, 2000.0f});
    CComponentWeatherLocal& weather = local->GetWeather();
    weather.SetFixedClimate(true);
    CVectorWriter writer;
    weather.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> record = writer.data;
    ASSERT_FALSE(record.empty());
    // The flag is the record's last byte, which lets the cases below cut it off or change it
    // without knowing the rest of the layout.
    EXPECT_EQ(record.back(), 1u);

    weather.OnEvent(kGameMessageClear, nullptr);
    EXPECT_FALSE(weather.IsFixedClimate());

    struct SCase
    {
        const char* what;
        uint32_t version;
        std::vector<uint8_t> bytes;
        bool fails;
        bool fixed;
    };
    const std::vector<uint8_t> older(record.begin(), record.end() - 1);
    std::vector<uint8_t> odd = record;
    odd.back() = 2;
    // The second and third cases read the same short bytes. Only the version decides whether the
    // missing byte is expected, with the flag off, or is an error.
    const SCase cases[] = {
        {"this version", kSavedGameVersion, record, false, true},
        {"a version before the byte", kFixedClimateVersion - 1, older, false, false},
        {"the byte missing", kFixedClimateVersion, older, true, false},
        {"a byte neither 0 nor 1", kFixedClimateVersion, odd, true, false},
    };
    for (const SCase& c : cases)
    {
        // Clearing drops the flag that the case before may have set, so each result stands for its
        // own read.
        weather.OnEvent(kGameMessageClear, nullptr);
        SetSavedGameReadVersion(c.version);
        CMemoryReader reader(c.bytes.data(), c.bytes.size());
        CStreamFormReadScope scope;
        weather.OnEvent(kGameMessageRead, &reader);
        EXPECT_EQ(HasSavedGameReadFailed(), c.fails) << c.what;
        EXPECT_EQ(weather.IsFixedClimate(), c.fixed) << c.what;
        // Only a read that succeeds must use up the record; bytes left over would mean that reader
        // and writer disagree on its length.
        if (!c.fails)
        {
            EXPECT_EQ(GetStreamBytesLeft(reader), 0u) << c.what;
        }
    }
    EXPECT_EQ(TakeLog(u"the stream ends early"), 1u);
    EXPECT_EQ(TakeLog(u"local weather record out of range"), 1u);
}
