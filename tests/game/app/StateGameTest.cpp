// State:Game: the game clock's messages and accumulator, the calendar of a new game, the random
// table, the saved record and the correction of bad values.
#include "game/app/StateGame.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Random.h"
#include "engine/files/Stream.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/GameMessages.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// One message as the listener received it. The order in g_Heard is the order of sending, which the
// clock tests compare.
struct Heard
{
    uint32_t code;
    float value; ///< the float argument of 7 and 8, else 0
};
std::vector<Heard> g_Heard;
// The hour hook is a lambda without captures, so it reaches the test's local counter through this
// pointer. It must point at a living int before the clock completes an hour.
int* s_Hours = nullptr;

/// A stand-in play state (id 15) with the `TimeSpeed` the clock reads.
class CTestPlayState : public CState
{
public:
    // TimeSpeed starts at 1, so the clock runs in the tests that never touch it. A test sets it to
    // 0 to stop the calendar.
    explicit CTestPlayState(const char16_t* name)
        : CState(name), m_TimeSpeed(u"TimeSpeed", 0, UINT32_MAX, 1, PropertyFlagCopied | PropertyFlagAcceptsValues)
    {
        AddProperty(&m_TimeSpeed);
    }
    // The member is destroyed before the base class, so it is taken off the node's property list
    // first. Otherwise the base would be left with a pointer to a dead property.
    ~CTestPlayState() override { RemoveProperty(&m_TimeSpeed); }
    int32_t GetStateId() override { return kStateIdGamePlay; }
    CPropertyU32 m_TimeSpeed;
};

CNode* MakePlayState(const char16_t* name)
{
    return new CTestPlayState(name);
}

/// Hears every game message of the clock.
class CListener : public CNode, public CGameEntityHandler
{
public:
    using CNode::CNode;
    void OnEntityEvent(uint32_t code, void* argument) override
    {
        // Only these two messages carry a float. Others arrive with a null pointer or, for a read,
        // with a stream, so their argument must not be read as one.
        const bool withFloat = code == kGameMessageFrame || code == kGameMessageStep;
        g_Heard.push_back({code, withFloat ? *static_cast<float*>(argument) : 0.0f});
    }
};

class StateGameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        g_Heard.clear();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        // SetSetting and the start-year test create nodes of these two types by name, so both must
        // be known first.
        RegisterNodeType(u"U32", u"", FindEngineNodeFactory(u"U32"), false);
        RegisterNodeType(u"F32", u"", FindEngineNodeFactory(u"F32"), false);
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &MakePlayState, true);
        m_Root = GetRootNode();
        m_Game = Make(u"State:Game", u"Game", m_Root);
        m_Play = Make(u"State:Game:Play", u"Play", m_Game);
        m_Listener = new CListener(u"Listener");
        RegisterGameEntity(m_Listener->GetHandle(), m_Listener);
    }

    void TearDown() override
    {
        // The fixture holds a raw pointer to the listener, so the node is deleted through its
        // handle.
        CHandle listener = m_Listener->GetHandle();
        DeleteNode(listener);
        ClearGameEntities();
        ClearStateTable();
        // Drops the hooks a test installed, so that none of them is called in a later test.
        SetStateGameServices({});
        m_Game.Release();
        m_Play.Release();
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetParent(parent);
        return node;
    }

    void SetSetting(const char16_t* path, uint32_t value)
    {
        CHandle node = CreateNodeAtPath(CName(u"U32"), CName(path), m_Root);
        // In a helper a failed ASSERT ends only the helper, and the test that called it goes on.
        ASSERT_TRUE(node.IsAlive());
        static_cast<CPropertyU32*>(node.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Set(value);
    }

    CStateGame* Game() { return m_Game.As<CStateGame>(); }
    CTestPlayState* Play() { return m_Play.As<CTestPlayState>(); }

    // Strips the values so that a whole frame can be compared as one list, order included.
    std::vector<uint32_t> HeardCodes()
    {
        std::vector<uint32_t> codes;
        for (const Heard& h : g_Heard)
            codes.push_back(h.code);
        return codes;
    }

    size_t CountLogged(const char16_t* part)
    {
        // Pumped first, so that lines still on their way to the capture are counted too.
        m_Log.Pump();
        return m_Log.Count(part);
    }

    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Play;
    CListener* m_Listener = nullptr;
    CLogCapture m_Log;
};

std::vector<uint8_t> WriteRecordBytes(CStateGame* game)
{
    // Eight bytes more than a record needs. A record that is too long then shows as a wrong
    // position instead of just filling the buffer.
    CMemoryWriter writer(kStateGameRecordSize + 8);
    EXPECT_TRUE(game->WriteRecord(&writer));
    EXPECT_EQ(writer.Tell(), static_cast<int64_t>(kStateGameRecordSize));
    return std::vector<uint8_t>(writer.Data(), writer.Data() + kStateGameRecordSize);
}

// Copies bytes because many fields lie at offsets such as 14 or 38, which are not multiples of
// four. There is no bounds check: offset + 4 must stay within the vector.
void PutU32At(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}
}

TEST_F(StateGameTest, AFrameSendsMinutesAndStepsThenTheFrameMessage)
{
    EXPECT_EQ(Game()->GetStateId(), kStateIdGame);
    // 0.5 carried over plus 2.25 makes 2.75: two whole minutes are completed and 0.75 is left for
    // the next frame.
    Game()->SetMinuteAccumulator(0.5);
    Game()->AdvanceClock(2.25);
    // Each completed minute sends 9 and then a step of 1. The rest goes out as a step of 0.25, so
    // the steps add up to the 2.25 of the frame, which message 7 then reports in full.
    EXPECT_EQ(HeardCodes(), (std::vector<uint32_t>{9, 8, 9, 8, 8, 7}));
    EXPECT_FLOAT_EQ(g_Heard[1].value, 1.0f);
    EXPECT_FLOAT_EQ(g_Heard[3].value, 1.0f);
    EXPECT_FLOAT_EQ(g_Heard[4].value, 0.25f);
    EXPECT_FLOAT_EQ(g_Heard[5].value, 2.25f);
    EXPECT_DOUBLE_EQ(Game()->GetMinuteAccumulator(), 0.75);
    EXPECT_EQ(Game()->GetElapsedMinutes(), 2u);
    EXPECT_EQ(Game()->GetMinute(), 2u);
}

TEST_F(StateGameTest, StoppedOrEmptyFramesSendOnlyTheFrameMessage)
{
    // The two ways for a frame not to move the calendar: time is stopped although 3.5 minutes are
    // passed in, or time runs but no minutes are.
    const struct
    {
        uint32_t timeSpeed;
        double minutes;
    } cases[] = {{0, 3.5}, {1, 0.0}};
    for (const auto& c : cases)
    {
        g_Heard.clear();
        Play()->m_TimeSpeed.Set(c.timeSpeed);
        Game()->SetCalendar(3, 4, 5);
        Game()->AdvanceClock(c.minutes);
        EXPECT_EQ(HeardCodes(), (std::vector<uint32_t>{7}));
        // The frame message still carries the minutes passed in, even when the calendar ignores
        // them.
        EXPECT_FLOAT_EQ(g_Heard[0].value, static_cast<float>(c.minutes));
        EXPECT_EQ(Game()->GetMinute(), 5u);
        EXPECT_EQ(Game()->GetDay(), 3u);
        // Minutes passed while time is stopped are not saved up, or the clock would jump once it
        // ran again.
        EXPECT_DOUBLE_EQ(Game()->GetMinuteAccumulator(), 0.0);
    }
    // Without a play state the calendar stands still too.
    DeleteNode(m_Play);
    g_Heard.clear();
    Game()->AdvanceClock(5.0);
    EXPECT_EQ(HeardCodes(), (std::vector<uint32_t>{7}));
}

TEST_F(StateGameTest, TheLastMinuteOfTheYearCompletesHourDayAndYear)
{
    int hours = 0;
    // Only the hour hook is given. The two null entries stand for hooks this test doesn't need.
    SetStateGameServices({[] { ++*s_Hours; }, nullptr, nullptr});
    s_Hours = &hours;
    // A year at Speed 0 has 36 x 24 = 864 hours. With the same number as the factor the two
    // cancel, and one hour adds a plain 0.5.
    Game()->YearHistoryFactorProperty().Set(864);
    // Days count from 0, so day 35 at 23:59 is the last minute of the 36-day year. One more minute
    // completes the hour, the day and the year together.
    Game()->SetCalendar(35, 23, 59);
    Game()->AdvanceClock(1.0);
    // The calendar messages run from the year's 14 down to the minute's 9. The step and the frame
    // message follow, so the listeners hear of the new date before time moves on.
    EXPECT_EQ(HeardCodes(), (std::vector<uint32_t>{14, 11, 10, 9, 8, 7}));
    EXPECT_EQ(Game()->GetDay(), 0u);
    EXPECT_EQ(Game()->GetHour(), 0u);
    EXPECT_EQ(hours, 1);
    // One hour at Speed 0 and TimeSpeed 1: 0.5 x 864 / 864.
    EXPECT_FLOAT_EQ(Game()->YearHistoryProperty().Get(), 0.5f);
    // The counter is a local of this test, so the pointer is cleared before it goes away.
    s_Hours = nullptr;
}

TEST_F(StateGameTest, ANewGameStartsTwoHoursIntoItsSeason)
{
    // A season is a quarter of the year, which has 36, 24 or 12 days of 1440 minutes. At Speed 2
    // season 3 starts on day 3 x 3 = 9, and two hours later the year stands at 9 x 1440 + 120 =
    // 13080 of 17280 minutes.
    const struct
    {
        uint32_t speed;
        uint32_t season;
        uint32_t day;
        float yearFraction;
    } cases[] = {{0, 0, 0, 120.0f / 51840}, {2, 3, 9, 13080.0f / 17280}, {1, 2, 12, (2 * 8640 + 120.0f) / 34560}};
    for (const auto& c : cases)
    {
        SetSetting(u"/Tarvion/User/Configuration/Game/Speed", c.speed);
        SetSetting(u"/Tarvion/User/Configuration/Game/Difficulty", 1);
        SetSetting(u"/Tarvion/User/Configuration/Game/StartSeason", c.season);
        Game()->YearHistoryStartProperty().Set(-500);
        SendGameMessage(kGameMessageCreate, nullptr);
        EXPECT_EQ(Game()->GetSpeed(), c.speed);
        EXPECT_EQ(Game()->DifficultyProperty().Get(), 1u);
        EXPECT_EQ(Game()->GetDay(), c.day);
        EXPECT_EQ(Game()->GetHour(), 2u);
        EXPECT_EQ(Game()->GetMinute(), 0u);
        EXPECT_FLOAT_EQ(Game()->GetDayFraction(), 120.0f / 1440);
        EXPECT_FLOAT_EQ(Game()->GetYearFraction(), c.yearFraction);
        // The two hours belong to the calendar alone. The count of elapsed minutes starts at 0.
        EXPECT_EQ(Game()->GetElapsedMinutes(), 0u);
        EXPECT_FLOAT_EQ(Game()->YearHistoryProperty().Get(), -500.0f);
    }
}

TEST_F(StateGameTest, ANewGameBeginsInTheYearTheConfigurationPlacesInTheHistory)
{
    // Without the setting the start year is the state's own.
    Game()->YearHistoryRangeProperty().Set(S32X2{-12000, 1000});
    // Stands in for the start year until the setting below exists, and must come through the
    // creation unchanged.
    Game()->YearHistoryStartProperty().Set(-500);
    SendGameMessage(kGameMessageCreate, nullptr);
    EXPECT_EQ(Game()->YearHistoryStartProperty().Get(), -500);

    CHandle node = CreateNodeAtPath(CName(u"F32"), CName(u"/Tarvion/User/Configuration/Game/YearHistoryStart"), m_Root);
    auto* setting = static_cast<CPropertyF32*>(node.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>());
    // The cast passes a missing property on as null, so this is checked before the setting is
    // used.
    ASSERT_NE(setting, nullptr);
    // The fraction is laid over a range of 13000 years: 0.3077 x 13000 is about 4000, which gives
    // -12000 + 4000 = -8000. Values outside 0 to 1 are held at the nearer end with one log line.
    // Not-a-number has no nearer end and counts as the start.
    const struct
    {
        const char* name;
        float fraction;
        int32_t year;
        size_t warnings;
    } cases[] = {
        {"first year", 0.0f, -12000, 0},
        {"last year", 1.0f, 1000, 0},
        {"the shipped default", 0.3077f, -8000, 0},
        {"past the end", 1.5f, 1000, 1},
        {"before the start", -0.25f, -12000, 1},
        {"not a number", std::nanf(""), -12000, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Brings in the lines still waiting and drops them, so the count belongs to this row
        // alone.
        m_Log.Pump();
        m_Log.Clear();
        setting->Set(c.fraction);
        SendGameMessage(kGameMessageCreate, nullptr);
        EXPECT_EQ(Game()->YearHistoryStartProperty().Get(), c.year);
        EXPECT_FLOAT_EQ(Game()->YearHistoryProperty().Get(), static_cast<float>(c.year));
        EXPECT_EQ(CountLogged(u"out of range (0 to 1)"), c.warnings);
    }
}

TEST_F(StateGameTest, TheFirstYearOfSpeedZeroSeasonZeroEndsAfterItsRemainingMinutes)
{
    SetSetting(u"/Tarvion/User/Configuration/Game/StartSeason", 0);
    SendGameMessage(kGameMessageCreate, nullptr);
    g_Heard.clear();
    // The game starts 120 minutes into a year of 51840. Advancing by 51719 leaves exactly one
    // minute, so no year message may come yet.
    Game()->AdvanceClock(51840.0 - 121.0);
    size_t years = 0;
    for (const Heard& h : g_Heard)
        years += h.code == kGameMessageYear;
    EXPECT_EQ(years, 0u);
    g_Heard.clear();
    // The last remaining minute. The year message is the first one sent, ahead of those for the
    // smaller units.
    Game()->AdvanceClock(1.0);
    EXPECT_EQ(HeardCodes().front(), static_cast<uint32_t>(kGameMessageYear));
}

TEST_F(StateGameTest, SpeedAboveTwoIsClampedWithALogLine)
{
    // The property takes the 3, but the speed the game reports is held at 2.
    Game()->SpeedProperty().Set(3);
    EXPECT_EQ(Game()->GetSpeed(), 2u);
    EXPECT_EQ(CountLogged(u"Speed 3 is out of range"), 1u);
    // The length of a year is held in the same way: 7 counts as Speed 2, with 12 x 1440 = 17280
    // minutes.
    EXPECT_EQ(GetYearMinutes(7), 17280u);
}

TEST_F(StateGameTest, TheSameSeedGivesTheSameRandomTable)
{
    Game()->SeedProperty().Set(12345);
    // A copy, because the next seed overwrites the table in place.
    const std::vector<float> first(Game()->GetRandomTable().begin(), Game()->GetRandomTable().end());
    // Moves the cursor off 0, so that its return to 0 below proves something.
    Game()->DrawRandom();
    // A different seed in between changes the table, so the match below shows that it was built
    // again and not merely left alone.
    Game()->SeedProperty().Set(999);
    Game()->SeedProperty().Set(12345);
    EXPECT_EQ(Game()->GetRandomCursor(), 0u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), Game()->GetRandomTable().begin()));
    uint32_t x = 12345;
    // The first entry worked out by hand with wrapping 32-bit arithmetic: 12345 becomes
    // 2655728152, whose upper 16 bits are 40523, and 40523 / 65535 is about 0.618.
    x = x * 214013u + 13737667u;
    EXPECT_FLOAT_EQ(first[0], static_cast<float>(x >> 16) / 65535.0f);
    // Both ends are allowed, since upper bits of 65535 give exactly 1.
    for (float v : first)
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    EXPECT_EQ(HashGameSeed(0), HashGameSeed(0));
    EXPECT_NE(HashGameSeed(1), HashGameSeed(2));
}

TEST_F(StateGameTest, ANewGameAskedForASeedDrawsTheSameNumbersEachTime)
{
    // What the creation draws (the table and the shared generator) depends on the seed alone:
    // the same seed asked twice, with draws in between, starts both games alike.
    std::vector<float> draws[2];
    // The shared generator is separate from the game's own table, so the seed has to fix it as
    // well.
    uint32_t shared[2] = {};
    for (int run = 0; run < 2; ++run)
    {
        // The two runs start from different seeds. If anything of the earlier state leaked into
        // the new game, the draws would differ.
        Game()->SeedProperty().Set(run == 0 ? 1u : 4321u);
        Game()->DrawRandom();
        NextRandom();
        // The wish has to be placed before the create message, which uses it up.
        Game()->AskNewGameSeed(4321);
        SendGameMessage(kGameMessageCreate, nullptr);
        EXPECT_EQ(Game()->SeedProperty().Get(), 4321u);
        EXPECT_EQ(Game()->GetRandomCursor(), 0u);
        for (int i = 0; i < 8; ++i)
            draws[run].push_back(Game()->DrawRandom());
        // Taken after the game is created, so it shows the state the creation left the shared
        // generator in.
        shared[run] = NextRandom();
    }
    EXPECT_EQ(draws[0], draws[1]);
    EXPECT_EQ(shared[0], shared[1]);
    // Asked once: the next new game draws its own seed again.
    SendGameMessage(kGameMessageCreate, nullptr);
    EXPECT_NE(Game()->SeedProperty().Get(), 4321u);
}

TEST_F(StateGameTest, TheSavedRecordRoundTripsInItsByteLayout)
{
    CStateGame* game = Game();
    game->SpeedProperty().Set(1);
    game->DifficultyProperty().Set(3);
    game->SeedProperty().Set(0xA1B2C3D4u);
    game->StarvationProperty().SetBool(true);
    game->LocalSizeProperty().Set(256);
    game->YearHistoryProperty().Set(-1234.5f);
    game->YearHistoryStartProperty().Set(-2000);
    game->SetCalendar(17, 13, 42);
    // 0.625 and -1234.5 have exact binary forms, so they can be compared for equality after the
    // round trip.
    game->SetMinuteAccumulator(0.625);
    // Three draws put the cursor at 3, the value expected at offset 58.
    game->DrawRandom();
    game->DrawRandom();
    game->DrawRandom();
    const float dayFraction = game->GetDayFraction();
    const float yearFraction = game->GetYearFraction();

    std::vector<uint8_t> bytes = WriteRecordBytes(game);
    // The switches at 12 and 13 take one byte each, so the 4-byte fields after them lie at 14, 18
    // and 22. The accumulator fills the eight bytes from 30, and minute, hour and day follow from
    // 38.
    const struct
    {
        size_t offset;
        uint32_t value;
    } fields[] = {{0, 1}, {4, 3}, {8, 0xA1B2C3D4u}, {14, 256}, {22, static_cast<uint32_t>(-2000)},
                  {26, 0}, {38, 42}, {42, 13}, {46, 17}, {58, 3}};
    for (const auto& f : fields)
        EXPECT_EQ(U32At(bytes, f.offset), f.value) << "offset " << f.offset;
    EXPECT_EQ(bytes[12], 1);
    // Decay was left off, so its neighbour Starvation is the only switch set. Swapped switches
    // would show here.
    EXPECT_EQ(bytes[13], 0);
    float history = 0;
    std::memcpy(&history, bytes.data() + 18, 4);
    EXPECT_EQ(history, -1234.5f);
    double accumulator = 0;
    std::memcpy(&accumulator, bytes.data() + 30, 8);
    EXPECT_EQ(accumulator, 0.625);

    // Another game in between, then the record read back.
    game->SpeedProperty().Set(0);
    // Other values are put in place first, so that the checks below can only pass if the record
    // really is read back.
    game->SeedProperty().Set(7);
    game->SetCalendar(1, 1, 1);
    game->SetMinuteAccumulator(0.0);
    CMemoryReader reader(bytes.data(), bytes.size());
    // The record is read by way of the game message, as in a real load. The listener hears the
    // message too, but leaves the reader alone.
    SendGameMessage(kGameMessageRead, &reader);
    EXPECT_EQ(game->GetSpeed(), 1u);
    EXPECT_EQ(game->DifficultyProperty().Get(), 3u);
    EXPECT_EQ(game->SeedProperty().Get(), 0xA1B2C3D4u);
    EXPECT_TRUE(game->StarvationProperty().Get());
    EXPECT_FALSE(game->DecayProperty().Get());
    EXPECT_EQ(game->LocalSizeProperty().Get(), 256u);
    EXPECT_EQ(game->YearHistoryProperty().Get(), -1234.5f);
    EXPECT_EQ(game->YearHistoryStartProperty().Get(), -2000);
    EXPECT_EQ(game->GetDay(), 17u);
    EXPECT_EQ(game->GetHour(), 13u);
    EXPECT_EQ(game->GetMinute(), 42u);
    EXPECT_EQ(game->GetMinuteAccumulator(), 0.625);
    EXPECT_EQ(game->GetDayFraction(), dayFraction);
    EXPECT_EQ(game->GetYearFraction(), yearFraction);
    // The table was rebuilt from the seed and the cursor put back.
    EXPECT_EQ(game->GetRandomCursor(), 3u);
    // Writing again must give the same bytes, which also covers the fields that are not compared
    // one by one.
    EXPECT_EQ(WriteRecordBytes(game), bytes);
    EXPECT_EQ(CountLogged(u"out of range"), 0u);
}

TEST_F(StateGameTest, ASavedRecordWithBadRangesIsCorrectedWithLogLines)
{
    std::vector<uint8_t> bytes = WriteRecordBytes(Game());
    // Speed is corrected before the day is judged: 9 becomes 2, whose days run from 0 to 11. Day
    // 20 is therefore bad here, although it would fit a year at Speed 0 or 1.
    PutU32At(bytes, 0, 9);         // Speed
    PutU32At(bytes, 38, 75);       // minute
    PutU32At(bytes, 42, 30);       // hour
    PutU32At(bytes, 46, 20);       // day: Speed 2 has 12 days
    PutU32At(bytes, 58, 70000);    // random cursor
    // Taken as it is, this would stand for an endless run of whole minutes to catch up on. It has
    // to be set to 0 before the clock moves.
    const double accumulator = 1e300;
    std::memcpy(bytes.data() + 30, &accumulator, 8);
    CMemoryReader reader(bytes.data(), bytes.size());
    // A record of full length is accepted even with bad values in it. Only a short one is refused.
    EXPECT_TRUE(Game()->ReadRecord(&reader));

    EXPECT_EQ(Game()->GetSpeed(), 2u);
    EXPECT_EQ(Game()->GetMinute(), 0u);
    EXPECT_EQ(Game()->GetHour(), 0u);
    EXPECT_EQ(Game()->GetDay(), 0u);
    EXPECT_LT(Game()->GetRandomCursor(), kRandomTableSize);
    EXPECT_EQ(Game()->GetMinuteAccumulator(), 0.0);
    EXPECT_EQ(Game()->GetYearFraction(), 0.0f);
    // Each bad field must be named in one log line with its bad value. The copy to a narrow string
    // is only for the failure text and works because the parts are plain ASCII.
    for (const char16_t* part : {u"Speed 9", u"minute 75", u"hour 30", u"day 20", u"cursor 70000", u"accumulator"})
        EXPECT_EQ(CountLogged(part), 1u) << std::string(part, part + std::u16string_view(part).size());

    // A clock started from the corrected record runs normally.
    g_Heard.clear();
    // One minute gives one minute message, one step and one frame, so nothing of the huge
    // accumulator is left.
    Game()->AdvanceClock(1.0);
    EXPECT_EQ(HeardCodes(), (std::vector<uint32_t>{9, 8, 7}));
}

TEST_F(StateGameTest, AShortRecordChangesNothing)
{
    Game()->SetCalendar(5, 6, 7);
    std::vector<uint8_t> bytes = WriteRecordBytes(Game());
    // Changes the day in the bytes, so that a record applied in part would show as day 1 instead
    // of 5.
    PutU32At(bytes, 46, 1);
    // The minute field covers bytes 38 to 41, so 40 bytes cut it in half. Everything before it is
    // complete, yet none of it may be taken over.
    CMemoryReader reader(bytes.data(), 40);
    EXPECT_FALSE(Game()->ReadRecord(&reader));
    EXPECT_EQ(Game()->GetDay(), 5u);
    EXPECT_EQ(CountLogged(u"ends inside the calendar"), 1u);
}

TEST_F(StateGameTest, SandboxSwitchesAchievementsOffAndOtherDifficultiesOnUnlessModsBlockThem)
{
    // Static, so that the hooks can use them without capturing anything.
    static bool s_Suspended = false;
    static bool s_ModsBlock = false;
    CStateGameServices services;
    services.suspendAchievements = [] { s_Suspended = true; };
    services.resumeAchievements = [] { s_Suspended = false; };
    services.modsBlockAchievements = [] { return s_ModsBlock; };
    SetStateGameServices(services);
    // Difficulty 3 suspends achievements once a game is created or loaded, and the others resume
    // them. In the first four rows the starting value is the opposite of the result, so doing
    // nothing would fail. The last two must change nothing: mods block the resuming, and the
    // create message comes too early to count.
    const struct
    {
        uint32_t message;
        uint32_t difficulty;
        bool modsBlock;
        bool suspendedBefore;
        bool suspendedAfter;
    } cases[] = {
        {kGameMessageCreated, 3, false, false, true}, {kGameMessageLoaded, 3, false, false, true},
        {kGameMessageCreated, 1, false, true, false}, {kGameMessageLoaded, 0, false, true, false},
        {kGameMessageLoaded, 2, true, true, true},    {kGameMessageCreate, 3, false, false, false},
    };
    for (const auto& c : cases)
    {
        s_Suspended = c.suspendedBefore;
        s_ModsBlock = c.modsBlock;
        Game()->DifficultyProperty().Set(c.difficulty);
        SendGameMessage(c.message, nullptr);
        EXPECT_EQ(s_Suspended, c.suspendedAfter) << c.message << " " << c.difficulty << " " << c.modsBlock;
    }
    // Without the platform's hooks nothing is called.
    SetStateGameServices({});
    // With difficulty 3 the suspending hook would be wanted, but it is empty. There is nothing to
    // compare: the test passes if the message is handled without calling it.
    Game()->DifficultyProperty().Set(3);
    SendGameMessage(kGameMessageCreated, nullptr);
}
