// The weather base as the planet embeds it: the temperature category with its two thresholds a
// side, the record of four values, the properties that follow the owner, and the planet's
// sea-level temperature each game minute.
#include "tests/game/sim/world/WorldTestSupport.h"

#include "engine/nodes/animation/Animator.h"
#include "game/sim/world/Climate.h"

class WeatherBaseTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        m_Global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        m_Global->SetState(kStateEnabled);
    }

    CEntityGlobal* m_Global = nullptr;
};

TEST_F(WeatherBaseTest, TheCategoryMovesOnlyPastTheThresholdOfItsDirection)
{
    CComponentWeather& weather = m_Global->GetWeather();
    weather.OnEvent(kGameMessageCreate, nullptr);
    EXPECT_EQ(weather.TemperatureDiscreteProperty().GetIndex(), static_cast<uint32_t>(kTemperatureWarm));
    const struct
    {
        float temperature;
        ETemperatureDiscrete category;
    } steps[] = {{10.0f, kTemperatureWarm}, {16.0f, kTemperatureWarm}, {26.0f, kTemperatureHot},
                 {21.0f, kTemperatureHot},  {19.0f, kTemperatureWarm}, {9.0f, kTemperatureCold},
                 {14.0f, kTemperatureCold}, {13.9f, kTemperatureWarm}, {15.0f, kTemperatureWarm},
                 {25.0f, kTemperatureWarm}, {25.5f, kTemperatureHot},  {20.0f, kTemperatureHot}};
    for (const auto& step : steps)
    {
        weather.TemperatureProperty().Set(step.temperature);
        EXPECT_EQ(weather.TemperatureDiscreteProperty().GetIndex(), static_cast<uint32_t>(step.category))
            << step.temperature;
    }
}

TEST_F(WeatherBaseTest, TheFourValuesRoundTripAndLeaveTheNodeWithTheOwner)
{
    CComponentWeather& weather = m_Global->GetWeather();
    weather.TemperatureProperty().Set(27.5f);
    weather.TemperatureSeaLevelProperty().Set(-3.25f);
    weather.ZeroDegreeHeightProperty().Set(1234.0f);
    std::vector<uint8_t> record;
    {
        CVectorWriter writer;
        weather.OnEvent(kGameMessageWrite, &writer);
        record = writer.data;
    }
    ASSERT_EQ(record.size(), 16u);
    weather.OnEvent(kGameMessageCreate, nullptr);
    weather.TemperatureProperty().Set(0.0f);
    {
        CMemoryReader reader(record.data(), record.size());
        weather.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_EQ(weather.TemperatureProperty().Get(), 27.5f);
    EXPECT_EQ(weather.TemperatureDiscreteProperty().GetIndex(), static_cast<uint32_t>(kTemperatureHot));
    EXPECT_EQ(weather.TemperatureSeaLevelProperty().Get(), -3.25f);
    EXPECT_EQ(weather.ZeroDegreeHeightProperty().Get(), 1234.0f);
    CVectorWriter again;
    weather.OnEvent(kGameMessageWrite, &again);
    EXPECT_EQ(again.data, record);

    // A category past the list reads as the default; a short record changes nothing.
    record[7] = 0x7F;
    {
        CMemoryReader reader(record.data(), record.size());
        weather.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_EQ(weather.TemperatureDiscreteProperty().GetIndex(), static_cast<uint32_t>(kTemperatureWarm));
    {
        CStreamFormReadScope scope;
        CMemoryReader reader(record.data(), 6);
        weather.OnEvent(kGameMessageRead, &reader);
    }
    TakeLog(u"ends early");
    TakeLog(u"cut short");
    EXPECT_EQ(weather.TemperatureProperty().Get(), 27.5f);

    // The values stand on the owner's node while attached, and on no node once detached.
    EXPECT_TRUE(m_Global->FindProperty(CName(u"TemperatureDiscrete")).IsAlive());
    weather.SetOwner(nullptr);
    EXPECT_FALSE(m_Global->FindProperty(CName(u"TemperatureDiscrete")).IsAlive());
    weather.SetOwner(m_Global);
    EXPECT_TRUE(m_Global->FindProperty(CName(u"TemperatureDiscrete")).IsAlive());
}

TEST_F(WeatherBaseTest, ThePlanetTakesItsSeaLevelTemperatureEachMinute)
{
    Make(u"F32", u"Tarvion/Entity/Global/Weather/Temperature/AvgEquatorial1980BC")
        ->FindProperty(CName(u"Value"))
        .As<CPropertyF32>()
        ->Set(27.0f);
    auto* season = dynamic_cast<CF32Animator*>(
        Make(u"F32:Animator", u"Tarvion/Entity/Global/Weather/Temperature/AvgSeassonDeviation/Animator"));
    season->InterpolationProperty().SetIndex(kInterpolationLinear);
    season->TimingProperty().Set({0.0f, 1.0f});
    season->DataProperty().Set({-10.0f, 10.0f});
    m_Global->YearPercentProperty().Set(0.75f);
    CComponentWeatherGlobal& weather = m_Global->GetWeather();
    weather.OnEvent(kGameMessageMinute, nullptr);
    EXPECT_NEAR(weather.TemperatureSeaLevelProperty().GetStored(), 27.0f + 5.0f, 1e-4f);

    // A loaded game keeps the value it saved: the minute the planet replays after the load is no
    // minute of the game, and the year's progress at hand is still what ran before the load.
    std::vector<uint8_t> record;
    {
        CVectorWriter writer;
        weather.OnEvent(kGameMessageWrite, &writer);
        record = writer.data;
    }
    m_Global->YearPercentProperty().Set(0.25f);
    {
        CMemoryReader reader(record.data(), record.size());
        weather.OnEvent(kGameMessageRead, &reader);
    }
    m_Global->OnEvent(kGameMessageLoaded, nullptr, 0);
    EXPECT_NEAR(weather.TemperatureSeaLevelProperty().GetStored(), 27.0f + 5.0f, 1e-4f);
    // The game's next minute is worked out again, as is every minute of a new game.
    weather.OnEvent(kGameMessageMinute, nullptr);
    EXPECT_NEAR(weather.TemperatureSeaLevelProperty().GetStored(),
                27.0f - 10.0f + 20.0f * m_Global->YearPercentProperty().Get(), 1e-4f);
    weather.OnEvent(kGameMessageCreate, nullptr);
    m_Global->OnEvent(kGameMessageLoaded, nullptr, 0);
    EXPECT_NEAR(weather.TemperatureSeaLevelProperty().GetStored(),
                27.0f - 10.0f + 20.0f * m_Global->YearPercentProperty().Get(), 1e-4f)
        << "a game saved without the record works it out";
    // Neither saved nor copied: the planet does not compute it.
    EXPECT_EQ(weather.ZeroDegreeHeightProperty().GetFlags() & (PropertyFlagSaved | PropertyFlagCopied), 0u);
}
