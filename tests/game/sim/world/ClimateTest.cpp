// The climate functions over their nodes: the latitude drop, the height lapse, the mean and the
// extremes of a place, the geographic deviation map and the humidity bands.
#include "tests/game/sim/world/WorldTestSupport.h"

#include "engine/nodes/animation/Animator.h"
#include "game/sim/world/Climate.h"

#include <cmath>

class ClimateTest : public WorldTest
{
protected:
    static constexpr const char16_t* kRoot = u"Tarvion/Entity/Global/Weather/Temperature/";

    void SetUp() override
    {
        WorldTest::SetUp();
        m_Global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        SetValue(u"AvgEquatorial1980BC", 27.0f);
        SetValue(u"DeltaTempHeightKm", 6.5f);
        SetValue(u"PlanetaryConstant", 45.0f);
    }

    void SetValue(const char16_t* name, float value)
    {
        CNode* node = Make(u"F32", (std::u16string(kRoot) + name).c_str());
        node->FindProperty(CName(u"Value")).As<CPropertyF32>()->Set(value);
    }

    CF32Animator* MakeCurve(const char16_t* name, std::vector<float> times, std::vector<float> values)
    {
        auto* curve = dynamic_cast<CF32Animator*>(
            Make(u"F32:Animator", (std::u16string(kRoot) + name + u"/Animator").c_str()));
        curve->InterpolationProperty().SetIndex(kInterpolationLinear);
        curve->TimingProperty().Set(times);
        curve->DataProperty().Set(values);
        return curve;
    }

    CTexture2* MakeDeviationMap(uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes)
    {
        auto* map = dynamic_cast<CTexture2*>(Make(u"Texture2", (std::u16string(kRoot) + u"AvgGeoDeviation").c_str()));
        map->SizeProperty().Set(U32X2{width, height});
        map->PixelFormatProperty().SetIndex(1);
        map->BufferProperty().Set(bytes);
        TakeLog(u"can't be created");
        return map;
    }

    CEntityGlobal* m_Global = nullptr;
};

TEST_F(ClimateTest, LatitudeAndHeightTakeTheirShareOfTheMean)
{
    EXPECT_FLOAT_EQ(GetEquatorialTemperature(), 27.0f);
    EXPECT_FLOAT_EQ(GetTemperatureLapseRate(), 6.5f);
    EXPECT_NEAR(LatitudeTemperatureDrop(90.0f), -45.0f, 1e-4f);
    EXPECT_NEAR(LatitudeTemperatureDrop(-90.0f), -45.0f, 1e-4f);
    EXPECT_NEAR(LatitudeTemperatureDrop(45.0f), -11.25f, 1e-4f);
    EXPECT_EQ(LatitudeTemperatureDrop(0.0f), 0.0f);
    // Heights on the -10,000 m datum against the sea level 10 km.
    EXPECT_NEAR(HeightTemperatureTerm(10000.0f), 0.0f, 1e-5f);
    EXPECT_NEAR(HeightTemperatureTerm(11000.0f), -6.5f, 1e-4f);
    m_Global->SeaLevelProperty().Set(9.9f);
    EXPECT_NEAR(HeightTemperatureTerm(9900.0f), 0.0f, 1e-4f);
}

TEST_F(ClimateTest, APlaceTakesItsMeanAndTheCurvesGiveItsExtremes)
{
    MakeCurve(u"AvgHistoricalDeviation", {-10000.0f, 0.0f}, {-5.0f, 0.0f});
    CF32Animator* season = MakeCurve(u"AvgSeassonDeviation", {0.0f, 0.65f, 1.0f}, {-9.0f, 9.0f, -9.0f});
    MakeCurve(u"AvgDayDeviation", {0.0f, 0.35f, 1.0f}, {-4.0f, 5.0f, -4.0f});
    Game()->YearHistoryProperty().Set(-5000.0f);
    // No region map: the place counts as at sea level, so only latitude and history remain.
    const float mean = 27.0f - 2.5f - 45.0f * (30.0f / 90.0f) * (30.0f / 90.0f);
    EXPECT_NEAR(ComputeTemperatureAt(10.0f, 30.0f), mean, 1e-3f);
    EXPECT_NEAR(ColdestTemperatureAt(10.0f, 30.0f), mean - 9.0f - 4.0f, 1e-3f);
    EXPECT_NEAR(WarmestTemperatureAt(10.0f, 30.0f), mean + 9.0f + 5.0f, 1e-3f);
    // An evaluation leaves the cursor where it put it.
    EXPECT_FLOAT_EQ(season->CursorProperty().Get(), 0.65f);
    EXPECT_NEAR(EvaluateSeasonTemperatureCurve(0.325f), 0.0f, 1e-4f);
}

TEST_F(ClimateTest, TheDeviationMapSpansMinusToPlusTenAndIsNothingWhileDisabled)
{
    // A window of 2 x 1 degrees and a map of one texel a degree; row 0 is the south.
    m_Global->GlobalAreaProperty().Set(F32X4{0.0f, 0.0f, 2.0f, 2.0f});
    CTexture2* map = MakeDeviationMap(2, 2, {0, 255, 128, 128});
    EXPECT_NEAR(GeoTemperatureDeviation(0.5f, 0.5f), -10.0f, 1e-4f);
    EXPECT_NEAR(GeoTemperatureDeviation(1.5f, 0.5f), 10.0f, 1e-4f);
    EXPECT_NEAR(GeoTemperatureDeviation(1.0f, 0.5f), 0.0f, 0.05f);
    EXPECT_NEAR(GeoTemperatureDeviation(0.5f, 1.5f), 0.0392f, 1e-3f);
    // Outside the window the border texel holds.
    EXPECT_NEAR(GeoTemperatureDeviation(-20.0f, -5.0f), -10.0f, 1e-4f);
    map->SetState(kStateDisabled);
    EXPECT_EQ(GeoTemperatureDeviation(0.5f, 0.5f), 0.0f);
    map->SetState(kStateEnabled);
    // A map whose pixels are not one byte a texel is not read as one.
    map->BufferProperty().Set(std::vector<uint8_t>(3, 0));
    EXPECT_EQ(GeoTemperatureDeviation(0.5f, 0.5f), 0.0f);
}

TEST(ClimateHumidityTest, TheBandsJoinAndHeightDriesTheAir)
{
    // Without a global entity the sea stands at 10 km on the datum.
    const struct
    {
        float latitude, humidity;
    } bands[] = {{0.0f, 0.2f}, {36.0f, 0.45f}, {45.0f, 0.8f}, {60.0f, 0.95f}, {90.0f, 0.2f}, {-45.0f, 0.8f}};
    for (const auto& b : bands)
        EXPECT_NEAR(ComputeHumidity(0.0f, b.latitude, 10000.0f), b.humidity, 1e-4f) << b.latitude;
    for (float edge : {36.0f, 45.0f, 60.0f})
        EXPECT_NEAR(ComputeHumidity(0.0f, edge - 1e-3f, 10000.0f), ComputeHumidity(0.0f, edge, 10000.0f), 1e-3f)
            << edge;
    EXPECT_NEAR(ComputeHumidity(0.0f, 36.0f, 13000.0f), 0.0f, 1e-5f);
    EXPECT_EQ(ComputeHumidity(0.0f, 20.0f, 5000.0f), ComputeHumidity(0.0f, 20.0f, 10000.0f))
        << "below the sea the height counts as none";
    EXPECT_NEAR(ComputeHumidity(0.0f, 0.0f, 10050.0f), 0.1f + 0.05f, 1e-3f);
}

TEST(ClimateGridTest, BilinearSamplesAtTexelCentresClampedAtTheBorders)
{
    const unsigned char grid[4] = {0, 100, 200, 100};
    EXPECT_FLOAT_EQ(SampleGridBilinear(grid, 2, 2, 0.5f, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(SampleGridBilinear(grid, 2, 2, 1.0f, 0.5f), 50.0f);
    EXPECT_FLOAT_EQ(SampleGridBilinear(grid, 2, 2, 1.0f, 1.0f), 100.0f);
    EXPECT_FLOAT_EQ(SampleGridBilinear(grid, 2, 2, 9.0f, 9.0f), 100.0f);
    EXPECT_EQ(SampleGridBilinear(nullptr, 2, 2, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(SampleGridBilinear(grid, 2, 2, std::nanf(""), 0.5f), 0.0f);
}
