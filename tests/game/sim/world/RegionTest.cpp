// The region map: its place from the configuration, its conversions between cells and the
// planet's longitudes and latitudes, when it rebuilds the coast distance, its weather minute and
// its saved record.
#include "engine/nodes/transform/Tx.h"
#include "game/sim/world/Climate.h"
#include "game/sim/world/RegionComponents.h"
#include "tests/game/sim/world/WorldTestSupport.h"

#include <cmath>
#include <limits>

namespace
{
class RegionTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        m_Global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        m_Setting = Make(u"F32x2", u"Tarvion/User/Configuration/Game/Region");
        m_Region = dynamic_cast<CEntityRegion*>(Make(u"Entity:Region", u"Tarvion/Entity/Region/Entity"));
        m_Center = Make(u"Tx", u"Tarvion/Entity/Region/Entity/Center");
        m_Region->SetState(kStateEnabled);
    }

    /// Places the region at (u, v) of the planet's map, as a new game does.
    void Create(float u, float v)
    {
        static_cast<CPropertyF32X2*>(m_Setting->FindProperty(CName(u"Value")).As<CProperty>())->Set(F32X2{u, v});
        m_Region->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }

    CEntityGlobal* m_Global = nullptr;
    CNode* m_Setting = nullptr;
    CEntityRegion* m_Region = nullptr;
    CNode* m_Center = nullptr;
};

TEST_F(RegionTest, NewGamePlacesTheMapAroundTheConfiguredPlace)
{
    EXPECT_EQ(m_Region->SizeProperty().Get().x, 512u);
    EXPECT_EQ(m_Region->SizeProperty().Get().y, 1024u);
    EXPECT_EQ(m_Region->MarginProperty().Get(), 256u);
    EXPECT_FLOAT_EQ(m_Region->VisualSizeProperty().Get().x, 256.0f);
    EXPECT_FLOAT_EQ(m_Region->VisualSizeProperty().Get().y, 512.0f);
    EXPECT_FLOAT_EQ(m_Region->VisualMaginProperty().Get(), 128.0f);
    EXPECT_FLOAT_EQ(m_Region->GetExtentKm(), 1024.0f);

    Create(0.5f, 0.5f);
    const F32X4 planet = m_Global->GetGlobalArea();
    const F32X2 location = m_Region->GlobalLocationProperty().Get();
    EXPECT_FLOAT_EQ(location.x, (planet.x + planet.z) * 0.5f);
    EXPECT_FLOAT_EQ(location.y, (planet.y + planet.w) * 0.5f);
    // The map's square is 1024 km a side around it, wider in longitude than in latitude up north.
    const F32X4 area = m_Region->GlobalAreaProperty().Get();
    EXPECT_NEAR((area.y + area.w) * 0.5f, location.y, 1e-4f);
    EXPECT_NEAR(area.w - area.y, 1024.0f * m_Global->LatitudeDegreesPerKm(), 1e-3f);
    EXPECT_GT(area.z - area.x, area.w - area.y);
    const F32X2 centre = m_Region->GeoToCell(location.x, location.y);
    EXPECT_NEAR(centre.x, 512.0f, 0.01f);
    EXPECT_NEAR(centre.y, 512.0f, 0.01f);
    // The centre transform at the middle of the drawn map.
    const F32X3 middle = static_cast<CPropertyF32X3*>(m_Center->FindProperty(CName(u"Position")).As<CProperty>())->Get();
    EXPECT_FLOAT_EQ(middle.x, 256.0f);
    EXPECT_FLOAT_EQ(middle.z, 256.0f);
    // The occupancy layers cover the grid.
    EXPECT_EQ(m_Region->GetOccupancyLayer(kOccupancyObjects).size(), 1024u * 1024u);

    // v grows southwards; a place off the map is taken to its edge.
    Create(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(m_Region->GlobalLocationProperty().Get().x, planet.x);
    EXPECT_FLOAT_EQ(m_Region->GlobalLocationProperty().Get().y, planet.w);
    Create(3.0f, -1.0f);
    EXPECT_FLOAT_EQ(m_Region->GlobalLocationProperty().Get().x, planet.z);
    EXPECT_FLOAT_EQ(m_Region->GlobalLocationProperty().Get().y, planet.w);
}

TEST_F(RegionTest, APlaceThatIsNoNumberTakesTheMiddle)
{
    Create(std::nanf(""), std::numeric_limits<float>::infinity());
    const F32X4 planet = m_Global->GetGlobalArea();
    EXPECT_FLOAT_EQ(m_Region->GlobalLocationProperty().Get().x, (planet.x + planet.z) * 0.5f);
    EXPECT_FLOAT_EQ(m_Region->GlobalLocationProperty().Get().y, (planet.y + planet.w) * 0.5f);
}

TEST_F(RegionTest, CellsAndPlacesConvertBothWays)
{
    Create(0.4f, 0.3f);
    const F32X2 location = m_Region->GlobalLocationProperty().Get();
    // Far east and far north stop at the grid's end; far west and south do not.
    EXPECT_FLOAT_EQ(m_Region->GeoToCell(location.x + 60.0f, location.y).x, 1024.0f);
    EXPECT_FLOAT_EQ(m_Region->GeoToCell(location.x, location.y + 40.0f).y, 1024.0f);
    EXPECT_LT(m_Region->GeoToCell(location.x - 60.0f, location.y).x, -1000.0f);
    EXPECT_LT(m_Region->GeoToCell(location.x, location.y - 20.0f).y, -1000.0f);

    const F32X2 cells[] = {{0.0f, 0.0f}, {512.0f, 512.0f}, {100.5f, 900.25f}, {1023.0f, 1.0f}, {3.75f, 1020.0f}};
    for (const F32X2& cell : cells)
    {
        const F32X2 place = m_Region->CellToGeo(cell.x, cell.y);
        const F32X2 back = m_Region->GeoToCell(place.x, place.y);
        EXPECT_NEAR(back.x, cell.x, 0.02f) << cell.x << ", " << cell.y;
        EXPECT_NEAR(back.y, cell.y, 0.02f) << cell.x << ", " << cell.y;
    }
    // Cells are a kilometre: a step of a cell north is a kilometre of latitude.
    const F32X2 a = m_Region->CellToGeo(300.0f, 300.0f), b = m_Region->CellToGeo(300.0f, 301.0f);
    EXPECT_NEAR(m_Global->DistanceKm(a.x, a.y, b.x, b.y), 1.0f, 0.01f);
    EXPECT_FLOAT_EQ(m_Region->CellToRegion(7.0f, 9.0f).x, 7.0f);
}

TEST_F(RegionTest, CoastDistanceFollowsGameStartsAndASinkingSea)
{
    Make(u"Texture2", u"Tarvion/Entity/Region/Entity/DistanceCoast");
    struct
    {
        uint32_t code;
        float seaLevel;
        uint32_t runs;
    } const cases[] = {
        {kGameMessageCreated, 10.0f, 1}, {kGameMessageLoaded, 10.0f, 1}, {kGameMessageSeason, 10.0f, 0},
        {kGameMessageSeason, 9.9995f, 0}, {kGameMessageSeason, 9.999f, 1}, {kGameMessageSeason, 9.5f, 1},
        {kGameMessageMinute, 9.5f, 0},
    };
    for (const auto& c : cases)
    {
        m_Global->SeaLevelProperty().Set(c.seaLevel);
        const uint32_t before = m_Region->GetCoastDistanceRuns();
        m_Region->OnEvent(c.code, nullptr, kNoInstanceHandle);
        EXPECT_EQ(m_Region->GetCoastDistanceRuns() - before, c.runs) << c.code << " at " << c.seaLevel;
    }
    // Headless, the texture is still sized for the materials.
    TakeLog(u"can't be created");
    // This tree holds no display pools: the loaded game's water and landmarks say so.
    TakeLog(u"are not shown");
    auto* coast = FindNodeAtPath(u"/Tarvion/Entity/Region/Entity/DistanceCoast").As<CTexture2>();
    ASSERT_NE(coast, nullptr);
    EXPECT_EQ(coast->SizeProperty().Get().x, 1024u);
    EXPECT_EQ(coast->PixelFormatProperty().GetIndex(), 2u);
}

TEST_F(RegionTest, WeatherMinuteFollowsTheClimateAtTheMapsCentre)
{
    Create(0.5f, 0.25f);
    m_Global->SeaLevelProperty().Set(9.75f);
    m_Region->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    CComponentWeatherRegion& weather = m_Region->GetWeather();
    const F32X2 location = m_Region->GlobalLocationProperty().Get();
    CGameCalendar calendar;
    QueryGameCalendar(calendar);
    const float seaLevelTemperature =
        GetEquatorialTemperature() + EvaluateHistoricalTemperatureCurve(Game()->YearHistoryProperty().Get()) +
        LatitudeTemperatureDrop(location.y) + EvaluateSeasonTemperatureCurve(m_Global->YearPercentProperty().Get()) +
        EvaluateDayTemperatureCurve(calendar.dayFraction);
    const float lapse = GetTemperatureLapseRate();
    EXPECT_FLOAT_EQ(weather.TemperatureSeaLevelProperty().Get(), seaLevelTemperature);
    EXPECT_FLOAT_EQ(weather.ZeroDegreeHeightProperty().Get(),
                    (lapse != 0.0f ? (seaLevelTemperature + 1.0f) / lapse : 0.0f) + 9.75f);
    // Without a heightmap the ground is at the sea: only the place's deviation is added.
    const F32X2 place = m_Region->CellToGeo(512.0f, 512.0f);
    EXPECT_FLOAT_EQ(weather.TemperatureProperty().Get(),
                    RoundHalfAway(seaLevelTemperature + GeoTemperatureDeviation(place.x, place.y)));
}

TEST_F(RegionTest, HalvesRoundAwayFromZero)
{
    for (const auto& [value, rounded] : {std::pair{2.5f, 3.0f}, {-2.5f, -3.0f}, {2.49f, 2.0f}, {-0.5f, -1.0f}})
        EXPECT_FLOAT_EQ(RoundHalfAway(value), rounded) << value;
}

TEST_F(RegionTest, SavedRegionReadsBackByteForByte)
{
    Create(0.6f, 0.4f);
    m_Region->GetOccupancyLayer(kOccupancyWalkers)[5 + 7 * 1024] = 0x00150003;
    const std::vector<uint8_t> saved = Save(*m_Region);
    Create(0.1f, 0.9f);
    ASSERT_TRUE(Load(*m_Region, saved));
    EXPECT_EQ(m_Region->GetOccupant(kOccupancyWalkers, 5, 7), 0x00150003u);
    EXPECT_EQ(m_Region->SizeProperty().Get().y, 1024u);
    EXPECT_EQ(Save(*m_Region), saved);
}
}
