// The planet entity: its calendar under the real game clock (months, seasons, years and their
// announcements, the year achievements in the platform stand-in's stats file), the sea level that
// follows its animator, the sky rotations, its saved record, the menu's relief texture, and the
// sky of the game's own data.
#include "tests/game/sim/world/WorldTestSupport.h"

#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/animation/Animator.h"
#include "engine/nodes/transform/Tx.h"
#include "game/app/Services.h"
#include "game/platform/SteamLayer.h"
#include "game/sim/faction/Achievements.h"
#include "platform/File.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace
{
/// Notes the game messages it hears.
class CGlobalListener : public CGameEntityHandler
{
public:
    // Codes are kept in arrival order, repeats included, and nothing clears them, so a listener
    // registered a second time still holds what it heard the first time.
    void OnEntityEvent(uint32_t code, void*) override { heard.push_back(code); }
    size_t Count(uint32_t code) const { return static_cast<size_t>(std::count(heard.begin(), heard.end(), code)); }
    std::vector<uint32_t> heard;
};

/// A stand-in play state (id 15): the clock runs while its `TimeSpeed` is above 0.
class CGlobalPlayState : public CState
{
public:
    explicit CGlobalPlayState(const char16_t* name)
        : CState(name), m_TimeSpeed(u"TimeSpeed", 0, UINT32_MAX, 1, PropertyFlagCopied | PropertyFlagAcceptsValues)
    {
        AddProperty(&m_TimeSpeed);
    }
    // The property is a member of this class, so it is taken off the node here: members are
    // destroyed before the base class destructor runs, and the base would otherwise still list a
    // dead property.
    ~CGlobalPlayState() override { RemoveProperty(&m_TimeSpeed); }
    int32_t GetStateId() override { return kStateIdGamePlay; }
    CPropertyU32 m_TimeSpeed;
};

/// A stand-in menu state (id 2).
class CGlobalMenuState : public CState
{
public:
    using CState::CState;
    int32_t GetStateId() override { return kStateIdMenu; }
};

// Stands in for the real state source around a `Load`, so that the entity believes a saved game is
// being loaded. Whoever installs it puts `GetCurrentStateId` back afterwards.
int32_t GlobalLoadingStateId()
{
    return kStateIdGameLoad;
}

/// The achievement reports as the platform would get them.
std::vector<std::string> g_GlobalReports;
} // namespace

// Gives each test a fresh planet entity above a bare sky of Tx nodes. The sea level's animator is
// left out, because some tests need the entity without one; `MakeSeaLevel` adds it.
class GlobalTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        RegisterNodeType(u"State:Game:Play", u"", [](const char16_t* name) -> CNode* { return new CGlobalPlayState(name); },
                         true);
        RegisterNodeType(u"State:Menu", u"", [](const char16_t* name) -> CNode* { return new CGlobalMenuState(name); },
                         true);
        // The list runs from parent to child. Each node has to be a Tx, as the tests read its
        // angle through the cast in `Sky`.
        for (const char16_t* path :
             {u"Tarvion/Environment/Bearing", u"Tarvion/Environment/Bearing/Latitude",
              u"Tarvion/Environment/Bearing/Latitude/Season", u"Tarvion/Environment/Bearing/Latitude/Season/DaySecond",
              u"Tarvion/Environment/Bearing/Latitude/SeasonDiscrete"})
            Make(u"Tx", path);
        m_Global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        // A fatal failure in SetUp keeps the test body from running, so the tests use `m_Global`
        // without checking it.
        ASSERT_NE(m_Global, nullptr);
        // The list outlives the fixture, so reports from an earlier test are dropped here.
        g_GlobalReports.clear();
    }

    void TearDown() override
    {
        // Both hooks outlive a test. They are reset here as well as in the test bodies, since a
        // failed ASSERT leaves a body before its own reset.
        SetAchievementServices({});
        SetCurrentStateIdSource(&GetCurrentStateId);
        WorldTest::TearDown();
    }

    /// The sea level's animator: metres over the years.
    CF32Animator* MakeSeaLevel()
    {
        auto* sea = dynamic_cast<CF32Animator*>(Make(u"F32:Animator", u"Tarvion/Entity/Global/Entity/SeaLevel"));
        sea->InterpolationProperty().SetIndex(kInterpolationLinear);
        // The keys pair up as year and metres: 2 m a year up to year 10, then 100 m over 90 years.
        // Year 1 gives -118, year 5 gives -110, and year 55 gives -100 + 45 * 100 / 90 = -50; the
        // tests below count on these values.
        sea->TimingProperty().Set({0.0f, 10.0f, 100.0f});
        sea->DataProperty().Set({-120.0f, -100.0f, 0.0f});
        return sea;
    }

    // Null when the node at the path is not a Tx, so callers check the result before reading
    // angles.
    CTx* Sky(const char16_t* path) { return dynamic_cast<CTx*>(FindNodeAtPath(path).As<CNode>()); }

    CEntityGlobal* m_Global = nullptr;
};

TEST(CalendarTest, FractionsTurnIntoMonthsSeasonsAndTimesOfDay)
{
    // A year fraction of exactly k/12 is month k at creation, still k - 1 on a day message.
    for (uint32_t k = 1; k < 12; ++k)
    {
        // For k = 3 the fraction is 0.25: the month made at creation is 3, while a day message
        // still gives 2. The edge belongs to the later month in one function and to the earlier
        // month in the other.
        const float f = static_cast<float>(k) / 12.0f;
        EXPECT_EQ(CreationMonthOfYearFraction(f), k) << k;
        EXPECT_EQ(MonthOfYearFraction(f), k - 1) << k;
    }
    // Twelve times 1.0 would be month 12, one past the last, so both functions have to hold it at
    // 11.
    EXPECT_EQ(MonthOfYearFraction(1.0f), 11u);
    EXPECT_EQ(CreationMonthOfYearFraction(1.0f), 11u);
    EXPECT_EQ(SeasonOfYearFraction(0.25f), 0u);
    EXPECT_EQ(SeasonOfYearFraction(0.2501f), 1u);
    EXPECT_EQ(SeasonOfYearFraction(1.0f), 3u) << "the year's last day stays in autumn";
    // 03:00 is still dawn; 03:01 is morning.
    EXPECT_EQ(DayTimeOfDayFraction(180.0f / 1440.0f), kDayTimeDawn);
    // Minute 180 is the fraction 0.125 and still belongs to the earlier time of day; one minute
    // more crosses the edge. The edge is closed on its upper side, like those of the months and
    // seasons on a day message.
    EXPECT_EQ(DayTimeOfDayFraction(181.0f / 1440.0f), kDayTimeMorning);
    EXPECT_EQ(DayTimeOfDayFraction(1.0f), kDayTimeLatenight);
    // Broken fractions read as the start.
    EXPECT_EQ(MonthOfYearFraction(std::nanf("")), 0u);
    EXPECT_EQ(SeasonOfYearFraction(-0.5f), 0u);
}

TEST(CalendarTest, SkyTablesTurnTheDayAndTiltTheYear)
{
    // One day is one full negative turn: 0.3125 gives -112.5 degrees. The end of the day gives
    // -360 and is not wrapped to 0.
    for (float d : {0.0f, 0.1f, 0.25f, 0.3125f, 0.6f, 0.99f, 1.0f})
        EXPECT_NEAR(SkyDayAngle(d), -360.0f * d, 1e-3f) << d;
    // The tilt runs in straight lines between the quarters. The sample at 0.125 shows it: halfway
    // from 23 to 0 is 11.5, where a cosine would give about 16.3. Year 1.0 comes back to 23, so
    // the turn of the year has no jump.
    const struct
    {
        float year, tilt;
    } tilts[] = {{0.0f, 23.0f}, {0.125f, 11.5f}, {0.25f, 0.0f}, {0.5f, -23.0f}, {0.75f, 0.0f}, {1.0f, 23.0f}};
    for (const auto& t : tilts)
        EXPECT_NEAR(SkySeasonAngle(t.year), t.tilt, 1e-4f) << t.year;
}

TEST_F(GlobalTest, TheFactoryKeepsOneNodeAndThePropertiesStandInTheirOrder)
{
    // A second call hands back the existing node, whatever name it is given.
    EXPECT_EQ(CreateEntityGlobalNode(u"Again"), m_Global);
    const char16_t* const names[] = {u"DayPercent", u"YearPercent", u"DayTime", u"Month",      u"Season",  u"Year",
                                     u"TerrainHeight", u"Radius",  u"Size",    u"GlobalArea", u"SeaLevel"};
    std::vector<std::u16string> listed;
    for (const CHandle& property : m_Global->GetProperties())
        if (CProperty* p = property.As<CProperty>())
            listed.push_back(p->GetName());
    size_t at = 0;
    for (const char16_t* name : names)
    {
        // Each search starts just behind the previous match, so other properties may stand in
        // between, but a name that comes too early is not found.
        auto found = std::find(listed.begin() + static_cast<ptrdiff_t>(at), listed.end(), std::u16string(name));
        ASSERT_NE(found, listed.end()) << "missing or out of order";
        at = static_cast<size_t>(found - listed.begin()) + 1;
    }
    // The planet's weather stands on the node once the entity is made.
    EXPECT_TRUE(m_Global->FindProperty(CName(u"TemperatureSeaLevel")).IsAlive());
    EXPECT_EQ(m_Global->GetComponentOfKind(kComponentKindWeather), &m_Global->GetWeather());
    EXPECT_EQ(m_Global->GetComponentOfKind(kComponentKindHydrology), &m_Global->GetHydrology());
    EXPECT_EQ(m_Global->GetComponentOfKind(kComponentKindLandmark), &m_Global->GetLandmark());

    // The area starts at 0,0, so its last two values are also its width and height; an area with
    // another origin is not covered here.
    m_Global->GlobalAreaProperty().Set(F32X4{0.0f, 0.0f, 10.0f, 5.0f});
    EXPECT_EQ(m_Global->GetSize().x, 10.0f);
    EXPECT_EQ(m_Global->GetSize().y, 5.0f);
    // The circumference is 2 * pi * radius, so this value means a radius of about 6371 before the
    // test sets one. With 1000 it becomes 6283.19, and 360 degrees over that is about 0.0573
    // degrees per km.
    EXPECT_NEAR(m_Global->GetCircumference(), 40030.176f, 0.01f);
    m_Global->RadiusProperty().Set(1000.0f);
    EXPECT_NEAR(m_Global->LatitudeDegreesPerKm(), 360.0f / 6283.1855f, 1e-7f);
}

TEST_F(GlobalTest, ThirtySevenDaysOfTheClockMakeOneYearTwelveMonthsAndFourSeasons)
{
    // The platform stand-in keeps the stats in the game's Documents folder.
    const std::filesystem::path documents(PathToNative(GetGameDocumentsPath().c_str()));
    // Stats left by an earlier run would already hold the achievement, and the check at the end
    // would pass without this year being counted.
    std::filesystem::remove_all(documents);
    std::filesystem::create_directories(documents); // as the program's start makes it
    SteamClientSettings settings;
    settings.statsFile = (documents / "Stats.txt").u16string();
    ASSERT_TRUE(StartPlatform(settings));
    RunPlatformCallbacks(); // the stats arrive with the first frame's pump
    CF32Animator* sea = MakeSeaLevel();
    Make(u"State:Game:Play", u"Game/Play");
    Game()->SpeedProperty().Set(0);
    Game()->SetCalendar(0, 0, 0);
    m_Global->SetState(kStateEnabled);
    m_Global->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Global->GetYear(), 0u);
    // The animator's metres are shifted by 10000 and scaled by 0.001, so -120 m becomes 9.88.
    EXPECT_FLOAT_EQ(m_Global->GetSeaLevel(), (-120.0f + 10000.0f) * 0.001f);

    // Registered after the create message, so the counts below cover just the run of the clock and
    // not the calendar's first setting.
    CGlobalListener listener;
    RegisterGameEntity(m_Game, &listener);
    CTx* day = Sky(u"/Tarvion/Environment/Bearing/Latitude/Season/DaySecond");
    ASSERT_NE(day, nullptr);
    // Whole hours of whole minutes; at each hour's end the sky follows the day.
    for (uint32_t hour = 0; hour < 37 * 24; ++hour)
    {
        Game()->AdvanceClock(60.0);
        // 97 hours are four days and one hour, so each sample falls one hour later in the day than
        // the last, and the ten samples do not all test the same angle.
        if (hour % 97 == 0)
            EXPECT_NEAR(day->AngleProperty().Get().x, -360.0f * m_Global->DayPercentProperty().Get(), 1e-3f) << hour;
    }
    // The listener lives on this test's stack, so it is unregistered before the test can return.
    UnregisterGameEntity(m_Game);
    CompactGameEntities();

    EXPECT_EQ(m_Global->GetYear(), 1u);
    // Eleven changes lead from month 0 to month 11, and the twelfth goes back to 0 with the new
    // year. The seasons count the same way: three changes and the return to winter.
    EXPECT_EQ(listener.Count(kGameMessagePeriod), 12u);
    EXPECT_EQ(listener.Count(kGameMessageSeason), 4u);
    EXPECT_EQ(m_Global->GetMonth(), 0u);
    EXPECT_EQ(m_Global->GetSeason(), static_cast<uint32_t>(kSeasonWinter));
    // The sea follows its animator, put at the new year.
    EXPECT_FLOAT_EQ(sea->CursorProperty().Get(), 1.0f);
    EXPECT_FLOAT_EQ(m_Global->GetSeaLevel(), (sea->ValueProperty().Get() + 10000.0f) * 0.001f);
    EXPECT_FLOAT_EQ(sea->ValueProperty().Get(), -118.0f);

    // The file is read while the platform still runs, so the unlock must have been written by then
    // and not first at shutdown.
    std::ifstream in(documents / "Stats.txt");
    std::stringstream stats;
    stats << in.rdbuf();
    EXPECT_NE(stats.str().find("achievement QZ_YEARS_0 1\n"), std::string::npos) << stats.str();
    ShutdownPlatform();
}

TEST_F(GlobalTest, YearsReportProgressAndUnlockTheirAchievements)
{
    // Unlocks and progress go into one list, so a year that reported both would show up as two
    // entries and fail the size check in the loop.
    SetAchievementServices({[](const char* name) { g_GlobalReports.push_back(std::string("unlock ") + name); },
                            [](const char* stat, const char* name, uint32_t value, uint32_t maximum) {
                                g_GlobalReports.push_back(std::string(stat) + " " + name + " " + std::to_string(value) +
                                                    "/" + std::to_string(maximum));
                            }});
    m_Global->SetState(kStateEnabled);
    std::vector<std::string> byYear;
    for (uint32_t year = 1; year <= 52; ++year)
    {
        g_GlobalReports.clear();
        // The message alone moves the year on by one; the clock is not advanced in this test.
        m_Global->OnEvent(kGameMessageYear, nullptr, kNoInstanceHandle);
        ASSERT_EQ(m_Global->GetYear(), year);
        byYear.push_back(g_GlobalReports.empty() ? "" : g_GlobalReports.front());
        EXPECT_LE(g_GlobalReports.size(), 1u) << year;
    }
    // Entry n belongs to year n + 1. The goals lie at years 1, 5, 10, 20 and 50, and progress
    // names the next goal with the total years, not those since the last goal: year 6 reports
    // 6/10. From year 51 on there is no goal left and nothing is reported.
    EXPECT_EQ(byYear[0], "unlock QZ_YEARS_0");
    EXPECT_EQ(byYear[1], "QZ_YEARS QZ_YEARS_1 2/5");
    EXPECT_EQ(byYear[3], "QZ_YEARS QZ_YEARS_1 4/5");
    EXPECT_EQ(byYear[4], "unlock QZ_YEARS_1");
    EXPECT_EQ(byYear[5], "QZ_YEARS QZ_YEARS_2 6/10");
    EXPECT_EQ(byYear[9], "unlock QZ_YEARS_2");
    EXPECT_EQ(byYear[19], "unlock QZ_YEARS_3");
    EXPECT_EQ(byYear[48], "QZ_YEARS QZ_YEARS_4 49/50");
    EXPECT_EQ(byYear[49], "unlock QZ_YEARS_4");
    EXPECT_EQ(byYear[50], "");
    EXPECT_EQ(byYear[51], "");
}

TEST_F(GlobalTest, ChangesFoundOnAMinuteOrADayAreAnnouncedOnTheNextStep)
{
    m_Global->SetState(kStateEnabled);
    Game()->SpeedProperty().Set(0);
    Game()->SetCalendar(0, 0, 0);
    m_Global->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    CTx* season = Sky(u"/Tarvion/Environment/Bearing/Latitude/Season");
    CTx* discrete = Sky(u"/Tarvion/Environment/Bearing/Latitude/SeasonDiscrete");
    ASSERT_TRUE(season != nullptr && discrete != nullptr);

    // Day 10 of a 36-day year is spring.
    Game()->SetCalendar(10, 3, 1);
    // Day 10 at 03:01 lies just past two edges: 10/36 is about 0.28, above the 0.25 where spring
    // begins, and minute 181 is the first of the morning.
    m_Global->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    m_Global->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Global->GetSeason(), static_cast<uint32_t>(kSeasonSpring));
    EXPECT_EQ(m_Global->GetDayTime(), static_cast<uint32_t>(kDayTimeMorning));
    EXPECT_EQ(discrete->AngleProperty().Get().z, 0.0f) << "announced before the step";
    float step = 1.0f;
    m_Global->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    // The tilt is 0 at 0.25 and already a little negative here, so the 0 read before the step
    // cannot be mistaken for the announced angle.
    const float tilt = SkySeasonAngle(Game()->GetYearFraction());
    EXPECT_NEAR(season->AngleProperty().Get().z, tilt, 1e-4f);
    EXPECT_NEAR(discrete->AngleProperty().Get().z, tilt, 1e-4f);
}

TEST_F(GlobalTest, TheRecordRoundTripsAndALoadAnnouncesNoMonthNorSeason)
{
    MakeSeaLevel();
    m_Global->SetState(kStateEnabled);
    Game()->SpeedProperty().Set(0);
    Game()->SetCalendar(0, 0, 0);
    m_Global->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    for (int i = 0; i < 3; ++i)
        m_Global->OnEvent(kGameMessageYear, nullptr, kNoInstanceHandle);
    // A value the animator would not give: year 3 is -114 m, or 9.886. Finding 9.9123 after the
    // load shows that it came from the record and was not worked out again.
    m_Global->SeaLevelProperty().Set(9.9123f);
    const std::vector<uint8_t> record = Save(*m_Global);
    ASSERT_EQ(record.size(), 16u + 8u + 3u)
        << "the weather's four values, then Year and SeaLevel, the time of day, month and season";

    // The saved game is read with the clock in December: the game's own January and winter come
    // back, not what the clock would give, and nothing is announced.
    m_Global->YearProperty().Set(0);
    // Year and sea level are moved away from the saved values, so a load that restored nothing
    // would be noticed.
    m_Global->SeaLevelProperty().Set(10.0f);
    // Day 33 of 36 is past 0.9 of the year: month 11 and autumn, both different from the month 0
    // and winter in the record.
    Game()->SetCalendar(33, 12, 0);
    CGlobalListener listener;
    RegisterGameEntity(m_Game, &listener);
    SetCurrentStateIdSource(&GlobalLoadingStateId);
    ASSERT_TRUE(Load(*m_Global, record));
    SetCurrentStateIdSource(&GetCurrentStateId);
    UnregisterGameEntity(m_Game);
    CompactGameEntities();
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(m_Global->GetYear(), 3u);
    EXPECT_EQ(m_Global->GetSeaLevel(), 9.9123f);
    EXPECT_EQ(m_Global->GetMonth(), 0u);
    EXPECT_EQ(m_Global->GetSeason(), static_cast<uint32_t>(kSeasonWinter));
    // Saving again must give the same bytes, which also covers the weather's values and the time
    // of day that are not checked one by one.
    EXPECT_EQ(Save(*m_Global), record);

    // A calendar out of range is not taken: the load follows the clock, quietly still.
    std::vector<uint8_t> broken = record;
    // After the weather's 16 bytes and the 8 of Year and SeaLevel come the time of day at 24, the
    // month at 25 and the season at 26. Month 12 is one past the last.
    broken[16 + 9] = 12;
    RegisterGameEntity(m_Game, &listener);
    SetCurrentStateIdSource(&GlobalLoadingStateId);
    // The load still succeeds. One bad byte discards the month and the season together: the
    // record's winter was valid, yet autumn comes from the clock.
    ASSERT_TRUE(Load(*m_Global, broken));
    SetCurrentStateIdSource(&GetCurrentStateId);
    UnregisterGameEntity(m_Game);
    CompactGameEntities();
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(m_Global->GetMonth(), 11u);
    EXPECT_EQ(m_Global->GetSeason(), static_cast<uint32_t>(kSeasonAutumn));
    TakeLog(u"out of range");

    // A record cut short fails the load and leaves the values.
    std::vector<uint8_t> cut(record.begin(), record.begin() + 6);
    // Six bytes end inside the second of the weather's four values, well before Year at offset 16.
    EXPECT_FALSE(Load(*m_Global, cut));
    EXPECT_EQ(m_Global->GetYear(), 3u);
    TakeLog(u"ends early");
    TakeLog(u"cut short");
}

TEST_F(GlobalTest, SeaLevelAtAYearPutsTheCursorBackAndAMissingAnimatorKeepsTheSea)
{
    m_Global->SetState(kStateEnabled);
    m_Global->SeaLevelProperty().Set(9.95f);
    m_Global->ApplySeaLevel();
    EXPECT_EQ(m_Global->GetSeaLevel(), 9.95f);
    // With no animator to ask, any year gives the present sea level.
    EXPECT_EQ(m_Global->SeaLevelAtYear(50), 9.95f);

    CF32Animator* sea = MakeSeaLevel();
    sea->CursorProperty().Set(5.0f);
    // The animator's cursor is moved to year 55 to read -50 m, which is 9.95, and must then stand
    // at 5 again, or the next `ApplySeaLevel` would put the sea of year 55 into the running game.
    EXPECT_NEAR(m_Global->SeaLevelAtYear(55), (-50.0f + 10000.0f) * 0.001f, 1e-4f);
    EXPECT_FLOAT_EQ(sea->CursorProperty().Get(), 5.0f);
    m_Global->ApplySeaLevel();
    // The sea follows the animator's cursor and not the entity's year, which is still 0 here and
    // would give 9.88.
    EXPECT_NEAR(m_Global->GetSeaLevel(), (-110.0f + 10000.0f) * 0.001f, 1e-4f);
}

TEST_F(GlobalTest, EnteringTheMenuFillsTheReliefTextureAtItsOwnSize)
{
    auto* texture = dynamic_cast<CTexture2*>(Make(u"Texture2", u"Tarvion/Entity/Global/Entity/Shape/Heightmap/Heightmap"));
    texture->SizeProperty().Set(U32X2{30, 20});
    CNode* menu = Make(u"State:Menu", u"Menu");
    m_Global->SetState(kStateEnabled);
    // The test sets no target itself; the property has to find the texture by its place under the
    // entity.
    ASSERT_EQ(m_Global->TerrainHeightProperty().GetTargetNode().As<CTexture2>(), texture);

    // Another state leaves the texture alone.
    m_Global->OnEvent(kGameMessageStateEntered, m_Game.As<CNode>(), kNoInstanceHandle);
    EXPECT_TRUE(texture->BufferProperty().GetStored().empty());

    m_Global->OnEvent(kGameMessageStateEntered, menu, kNoInstanceHandle);
    TakeLog(u"can't be created");
    EXPECT_EQ(texture->PixelFormatProperty().GetIndex(), 2u);
    // Two bytes a texel at 30 by 20, 1200 in all: the entity fills the size it finds and does not
    // impose its own.
    EXPECT_EQ(texture->BufferProperty().GetStored().size(), 30u * 20u * 2u);

    // Without the texture the menu goes on without relief.
    m_Global->TerrainHeightProperty().Clear();
    m_Global->OnEvent(kGameMessageStateEntered, menu, kNoInstanceHandle);
    EXPECT_EQ(TakeLog(u"height texture is missing"), 1u);
}

TEST_F(GlobalTest, TheGamesSkyTurnsTheSunOverTheLand)
{
    // The game's own sky, as its node file lays it out.
    const char* source = std::getenv("QOR_SOURCE_DIR");
    // Without the variable the test fails instead of being skipped.
    ASSERT_NE(source, nullptr);
    const std::filesystem::path file =
        std::filesystem::path(source) / "data/Tarvion/Data/Tarvion/Environment/Environment.qor";
    CHandle old = FindNodeAtPath(u"/Tarvion/Environment");
    // SetUp's bare Tx nodes stand at the same path. They go first, so that lookups by path find
    // the nodes of the file.
    DeleteNode(old);
    CHandle group = CreateNodeAtPath(CName(u"Group:File"), CName(u"Tarvion/Environment"), m_Root);
    auto* loader = dynamic_cast<CGroupFile*>(group.Get());
    ASSERT_NE(loader, nullptr);
    loader->SetFile(file.u16string());
    // Loading needs this thread to pump events and clear finished jobs. The loop waits for the
    // group itself and for the loads still running under it. Running out of turns is not reported
    // here; the horizon check below catches a sky that did not arrive.
    for (int i = 0; i < 2000 && (loader->IsLoading() || loader->GetRunningLoadCount() != 0); ++i)
    {
        PumpEvents();
        DeleteFinishedJobs();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Gives -1 when the node or its property is missing, which the first check tells apart from a
    // real value of 0 or more.
    auto horizon = [] {
        CNode* node = FindNodeAtPath(u"/Tarvion/Environment/Light/Sun/HorizonValue").As<CNode>();
        CPropertyF32* value = node != nullptr ? node->FindProperty(CName(u"Value")).As<CPropertyF32>() : nullptr;
        return value != nullptr ? value->Get() : -1.0f;
    };
    ASSERT_GE(horizon(), 0.0f) << "no horizon value";
    // Looked up after the load, because the node SetUp made at this path has been deleted.
    CTx* day = Sky(u"/Tarvion/Environment/Bearing/Latitude/Season/DaySecond");
    ASSERT_NE(day, nullptr);

    // At mid-winter and at mid-summer: up by day (high enough for full daylight at the village's
    // noon), down by night.
    for (float year : {0.0f, 0.5f})
    {
        // The fractions are set directly on the properties and the sky has to follow at once, with
        // no clock and no message in between.
        m_Global->YearPercentProperty().Set(year);
        const struct
        {
            float day;
            bool up;
        } hours[] = {{0.25f, true}, {0.3125f, true}, {0.75f, false}, {0.8125f, false}};
        // Each night time is a day time plus 0.5, half a turn on: 0.3125 is -112.5 degrees and
        // 0.8125 is -292.5. The wide gap between the limits 0.4 and 0.85 keeps a sun near the
        // horizon from passing as either.
        for (const auto& h : hours)
        {
            m_Global->DayPercentProperty().Set(h.day);
            EXPECT_NEAR(day->AngleProperty().Get().x, -360.0f * h.day, 1e-3f);
            if (h.up)
                EXPECT_GT(horizon(), 0.85f) << year << " " << h.day;
            else
                EXPECT_LT(horizon(), 0.4f) << year << " " << h.day;
        }
    }
}
