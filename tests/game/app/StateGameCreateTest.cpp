// The game-creation states: the clear and create messages of a new game, the saved-game load
// and its answers, the map remembered in the saved game (and a damaged index), the local
// creation's progress and the fifty years of pre-simulation with its message counts.
#include "game/app/StateGameCreate.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/files/Stream.h"
#include "game/entity/GameMessages.h"
#include "game/app/StateExit.h"
#include "game/app/StateGame.h"
#include "game/platform/StateMenu.h"
#include "game/sim/world/World.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
std::vector<std::u16string> g_Trace;
std::vector<std::u16string> g_Answers;
std::vector<std::u16string> g_Loaded;
// The result FakeLoad gives back. A test can turn it off before sending the begin event, and SetUp
// turns it on again.
bool g_LoadSucceeds = true;

// Registered for both the success and the fail event. Keeping names instead of a count shows which
// answer came and whether it came twice.
bool CaptureAnswer(CEventPayload* event, void*)
{
    g_Answers.push_back(event->GetName());
    return true;
}
bool FakeLoad(const std::u16string& folder)
{
    g_Loaded.push_back(folder);
    return g_LoadSucceeds;
}

std::u16string Code(uint32_t code)
{
    return std::u16string(1, static_cast<char16_t>(u'0' + code / 10)) +
           std::u16string(1, static_cast<char16_t>(u'0' + code % 10));
}

class CTraceEntity : public CNode, public CGameEntityHandler
{
public:
    using CNode::CNode;
    void OnEntityEvent(uint32_t code, void*) override
    {
        g_Trace.push_back(GetNameText() + u":" + Code(code));
        // The pre-simulation sends too many messages to compare as a trace, so they are also
        // counted by code. Reading a missing code with [] adds a zero entry, which is why the
        // checks for an empty map clear it first.
        ++counts[code];
    }
    std::map<uint32_t, int> counts;
};

/// A play sub-state of a chosen id (16 local, 17 region).
int32_t g_NextId = kStateIdGamePlayLocal;
class CTestPlay : public CState
{
public:
    // A node factory receives only the name, so the id comes through g_NextId. It is copied here:
    // set g_NextId before making the node, as a later change doesn't reach a living one.
    explicit CTestPlay(const char16_t* name) : CState(name), m_Id(g_NextId) {}
    int32_t GetStateId() override { return m_Id; }

private:
    int32_t m_Id;
};
CNode* MakePlay(const char16_t* name)
{
    return new CTestPlay(name);
}

class StateGameCreateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        g_Trace.clear();
        g_Answers.clear();
        g_Loaded.clear();
        g_LoadSucceeds = true;
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterStateGameCreateTypes();
        RegisterStateMenuType();
        RegisterStateExitType();
        RegisterNodeType(u"State:Game:Play:Test", u"", &MakePlay, true);
        // The real global entity: its `Month` is U32, which the states must read as such.
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, false);
        RegisterEventHandler(kStateSuccessEvent, &CaptureAnswer, nullptr, nullptr, nullptr);
        RegisterEventHandler(kStateFailEvent, &CaptureAnswer, nullptr, nullptr, nullptr);
        SetSavedGameServices({&FakeLoad, nullptr});
        m_Root = GetRootNode();
        m_Game = MakeState(u"State:Game", u"Game", m_Root);
        m_States = CreateNode(CName(u"Group"), CName(u"State"), m_Game);
        // A is registered before B, and the expected traces depend on that order.
        m_A = AddEntity(u"A");
        m_B = AddEntity(u"B");
    }

    void TearDown() override
    {
        UnregisterEventHandler(kStateSuccessEvent, &CaptureAnswer, nullptr, nullptr, nullptr);
        UnregisterEventHandler(kStateFailEvent, &CaptureAnswer, nullptr, nullptr, nullptr);
        for (CHandle* entity : {&m_A, &m_B})
            DeleteNode(*entity);
        ClearGameEntities();
        ClearStateTable();
        SetSavedGameServices({});
        m_Game.Release();
        m_States.Release();
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle MakeState(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetOwnReady(true);
        node.As<CNode>()->SetParent(parent);
        return node;
    }

    CHandle AddEntity(const char16_t* name)
    {
        CTraceEntity* entity = new CTraceEntity(name);
        RegisterGameEntity(entity->GetHandle(), entity);
        return entity->GetHandle();
    }

    // The month is signed here but stored as unsigned, so -1 is held as 4294967295. The states
    // must cope with that as with any month past the year.
    CHandle MakeGlobalEntity(int32_t month)
    {
        CHandle global = CreateNode(CName(u"Entity:Global"), CName(u"Global"), m_Root);
        // Months outside the year are stored past the property's range, as a damaged save could.
        global.As<CEntityGlobal>()->MonthProperty().GetStoredIndex() = static_cast<uint32_t>(month);
        return global;
    }

    /// Enters the state (made under the game's sub-states when it does not live yet) and sends
    /// "State:Begin".
    CHandle Begin(const char16_t* type, const char16_t* name)
    {
        // Loops call Begin again with the same name, and the node of the round before is then used
        // again instead of a second one being made beside it.
        CHandle state = m_States.As<CNode>()->FindChild(CName(name));
        if (!state.IsAlive())
            state = MakeState(type, name, m_States);
        state.As<CNode>()->SetState(kStateEnabled);
        // Cleared between entering and the begin event, so the trace holds only what the event
        // caused. Just one pump follows; a test that wants the answer pumps once more itself.
        g_Trace.clear();
        PostEvent(kStateBeginEvent, 0.0);
        PumpEvents();
        return state;
    }

    // Does no pumping of its own, so the callers run PumpEvents before they count.
    size_t CountLogged(const std::u16string& part)
    {
        return m_Log.Count(part);
    }

    CTraceEntity* A() { return m_A.As<CTraceEntity>(); }

    CHandle m_Root;
    CHandle m_Game;
    CHandle m_States;
    CHandle m_A;
    CHandle m_B;
    CLogCapture m_Log;
};
}

// ---- State:Game:Create --------------------------------------------------------------------

TEST_F(StateGameCreateTest, CreateClearsLastEntityFirstThenCreatesInOrder)
{
    // With a living, ready global entity the state has nothing to complain about, which the count
    // of 0 log lines below confirms.
    CHandle global = MakeGlobalEntity(0);
    Begin(u"State:Game:Create", u"Create");
    // Three passes: 25 in registration order, 03 in reverse, then 01 in registration order. The
    // old world is cleared completely before the first entity is told to create.
    EXPECT_EQ(g_Trace, (std::vector<std::u16string>{u"A:25", u"B:25", u"B:03", u"A:03", u"A:01", u"B:01"}));
    PumpEvents();
    EXPECT_EQ(g_Answers, std::vector<std::u16string>{kStateSuccessEvent});
    EXPECT_EQ(CountLogged(u"Global entity should be ready"), 0u);
}

TEST_F(StateGameCreateTest, CreateGoesOnWithAGlobalEntityThatIsNotReady)
{
    // The first round has no global entity at all, the second has one that is not ready. Both give
    // one log line and still end in success.
    for (bool exists : {false, true})
    {
        SCOPED_TRACE(exists);
        ResetLogForTesting();  // the log drops a line equal to the one before
        m_Log.Clear();
        g_Answers.clear();
        CHandle global;
        if (exists)
        {
            global = MakeGlobalEntity(0);
            // Readiness is taken away after creation. The two checks below show that the entity
            // can be found and is merely not ready, so the second round doesn't just repeat the
            // first.
            global.As<CNode>()->SetOwnReady(false);
            EXPECT_FALSE(global.As<CNode>()->GetReady());
            EXPECT_TRUE(FindGlobalEntity() == global);
        }
        CHandle state = Begin(u"State:Game:Create", u"Create");
        PumpEvents();
        EXPECT_EQ(CountLogged(u"GameCreate : Global entity should be ready"), 1u);
        EXPECT_EQ(g_Answers, std::vector<std::u16string>{kStateSuccessEvent});
        EXPECT_EQ(A()->counts[kGameMessageCreate], exists ? 2 : 1);  // counted over both rounds
        // Left here so that Begin in the second round enters the state anew.
        state.As<CNode>()->SetState(kStateDisabled);
    }
}

TEST_F(StateGameCreateTest, LeavingCreateSendsCreationFinished)
{
    CHandle state = Begin(u"State:Game:Create", u"Create");
    // Drops the messages of the creation itself, so the first two entries are the ones sent on
    // leaving.
    g_Trace.clear();
    state.As<CNode>()->SetState(kStateDisabled);
    // Guards the two index reads below. More messages may follow them, so the size is not fixed at
    // two.
    ASSERT_GE(g_Trace.size(), 2u);
    EXPECT_EQ(g_Trace[0], u"A:02");
    EXPECT_EQ(g_Trace[1], u"B:02");
}

// ---- State:Game:Load ----------------------------------------------------------------------

TEST_F(StateGameCreateTest, LoadAnswersSuccessOrFail)
{
    // One node serves both rounds, so the failing round also shows that an earlier success is not
    // remembered.
    CHandle state = MakeState(u"State:Game:Load", u"Load", m_States);
    for (bool succeeds : {true, false})
    {
        g_LoadSucceeds = succeeds;
        g_Answers.clear();
        g_Loaded.clear();
        // The path must be set before the begin event, and it has to reach the loader unchanged.
        state.As<CStateGameLoad>()->GameFileProperty().Set(u"Saves/Game 1");
        state.As<CNode>()->SetState(kStateEnabled);
        PostEvent(kStateBeginEvent, 0.0);
        // One pump for the begin event and one for the answer posted in reply to it.
        PumpEvents();
        PumpEvents();
        EXPECT_EQ(g_Loaded, std::vector<std::u16string>{u"Saves/Game 1"});
        EXPECT_EQ(g_Answers, std::vector<std::u16string>{succeeds ? kStateSuccessEvent : kStateFailEvent});
        state.As<CNode>()->SetState(kStateDisabled);
    }
}

TEST_F(StateGameCreateTest, LoadWithoutASavedGameReaderFails)
{
    // Takes away the loader that SetUp installed. The state must then answer with a failure
    // instead of calling a function that isn't there.
    SetSavedGameServices({});
    Begin(u"State:Game:Load", u"Load");
    PumpEvents();
    EXPECT_EQ(g_Answers, std::vector<std::u16string>{kStateFailEvent});
}

// One way to reach the moment of saving. The stored number is an option index: 1 for the local
// play state and 0 for the region one.
struct SavedMapCase
{
    int32_t playId;
    int path;  ///< 0 play state current, 1 in-game menu over it, 2 exit through that menu
    uint32_t stored;
};

class SavedMapTest : public StateGameCreateTest, public testing::WithParamInterface<SavedMapCase>
{
};

TEST_P(SavedMapTest, SavedGameRemembersTheMapOfThePlayState)
{
    const SavedMapCase& c = GetParam();
    CHandle load = MakeState(u"State:Game:Load", u"Load", m_States);
    CStateGameLoad* state = load.As<CStateGameLoad>();
    CHandle menu = MakeState(u"State:Menu", u"Menu", m_States);
    CHandle exit = MakeState(u"State:Exit", u"Exit", m_Root);
    // Must come before the play state is made, since its constructor copies the id.
    g_NextId = c.playId;
    CHandle play = MakeState(u"State:Game:Play:Test", u"Play", m_States);
    // Start from the other option, so that the written value shows.
    state->GameStateProperty().SetIndex(1 - c.stored);
    // The states are entered in turn, and path 2 passes through the menu as well. On paths 1 and 2
    // the play state is no longer the current one, yet the map must still be the one it was
    // playing.
    play.As<CNode>()->SetState(kStateEnabled);
    if (c.path >= 1)
        menu.As<CNode>()->SetState(kStateEnabled);
    if (c.path >= 2)
        exit.As<CNode>()->SetState(kStateEnabled);

    // Asked directly: State:Game writes its own record ahead of it in a whole save.
    CMemoryWriter writer(16);
    state->OnGameMessage(kGameMessageWrite, &writer);
    // The whole record is one 4-byte index. Stopping here on any other length keeps the copy below
    // from reading bytes that were not written.
    ASSERT_EQ(writer.Tell(), 4);
    // 99 is neither option, so a value that was never copied can't pass for a right one.
    uint32_t written = 99;
    std::memcpy(&written, writer.Data(), 4);
    EXPECT_EQ(written, c.stored);
    EXPECT_EQ(state->GameStateProperty().GetIndex(), c.stored);
}

// Each of the two play ids is tried on all three paths. The expected index changes with the id and
// never with the path.
INSTANTIATE_TEST_SUITE_P(Paths, SavedMapTest,
                         testing::Values(SavedMapCase{kStateIdGamePlayLocal, 0, 1}, SavedMapCase{kStateIdGamePlayLocal, 1, 1},
                                         SavedMapCase{kStateIdGamePlayLocal, 2, 1}, SavedMapCase{kStateIdGamePlayRegion, 0, 0},
                                         SavedMapCase{kStateIdGamePlayRegion, 1, 0},
                                         SavedMapCase{kStateIdGamePlayRegion, 2, 0}));

TEST_F(StateGameCreateTest, ReadingTheMapChecksTheIndex)
{
    // The bytes are little-endian, so {7, 0, 0, 0} is 7 and four 0xff bytes are 4294967295. Both
    // lie past the options and fall back to 0 with a log line, while a record of two bytes leaves
    // the old value alone.
    const struct
    {
        std::vector<uint8_t> bytes;
        uint32_t expected;
        const char16_t* logged;
    } cases[] = {
        {{1, 0, 0, 0}, 1, nullptr},
        {{0, 0, 0, 0}, 0, nullptr},
        {{7, 0, 0, 0}, 0, u"GameState 7 read from the saved game is not an option"},
        {{0xff, 0xff, 0xff, 0xff}, 0, u"is not an option"},
        {{0, 0}, 1, u"ends before GameState"},  // short: the value stays
    };
    CHandle load = MakeState(u"State:Game:Load", u"Load", m_States);
    CStateGameLoad* state = load.As<CStateGameLoad>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bytes.size());
        ResetLogForTesting();
        // Starting from 1 tells the two failures apart: a bad index ends at 0, a short record
        // stays at 1.
        state->GameStateProperty().SetIndex(1);
        PumpEvents();
        // Lines caused by the preparation are thrown away, so the counts below belong to the read
        // alone.
        m_Log.Clear();
        CMemoryReader reader(c.bytes.data(), c.bytes.size());
        state->OnGameMessage(kGameMessageRead, &reader);
        PumpEvents();
        EXPECT_EQ(state->GameStateProperty().GetIndex(), c.expected);
        // The index must have an option text, which shows that the property was not left outside
        // its options.
        EXPECT_NE(state->GameStateProperty().GetValueText(), nullptr);
        if (c.logged != nullptr)
        {
            EXPECT_EQ(CountLogged(c.logged), 1u);
        }
        else
        {
            // A valid index must pass without any log line, not just without the ones named above.
            EXPECT_TRUE(m_Log.Empty());
        }
    }
}

// ---- State:Game:LocalCreate ---------------------------------------------------------------

TEST_F(StateGameCreateTest, LocalCreateProgressRisesAndStopsAtOne)
{
    CHandle handle = MakeState(u"State:Game:LocalCreate", u"LocalCreate", m_States);
    CStateGameLocalCreate* state = handle.As<CStateGameLocalCreate>();
    // A value other than zero, so that the reset on entering the state can be seen.
    state->ProgressProperty().Set(0.5f);
    handle.As<CNode>()->SetState(kStateEnabled);
    EXPECT_EQ(state->ProgressProperty().Get(), 0.0f);
    state->Update();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 0.02f);
    // The cap takes effect one update late: 0.99 + 0.02 gives 1.01, the next update brings it to
    // 1, and there it stays.
    state->ProgressProperty().Set(0.99f);
    state->Update();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 1.01f);
    state->Update();
    EXPECT_EQ(state->ProgressProperty().Get(), 1.0f);
    state->Update();
    EXPECT_EQ(state->ProgressProperty().Get(), 1.0f);
}

TEST_F(StateGameCreateTest, LocalCreateThatNeverEndsFailsOnceAfterItsTimeOut)
{
    CHandle handle = MakeState(u"State:Game:LocalCreate", u"LocalCreate", m_States);
    CStateGameLocalCreate* state = handle.As<CStateGameLocalCreate>();
    // The default limit is 300 seconds, so the first update below is well within it.
    EXPECT_EQ(state->TimeOutProperty().Get(), 300.0f);
    handle.As<CNode>()->SetState(kStateEnabled);
    // Within the time: only progress.
    state->Update();
    PumpEvents();
    EXPECT_FALSE(state->HasTimedOut());
    EXPECT_TRUE(g_Answers.empty());
    // A generation file that never touches its terrain: given up at the time-out, once.
    state->TimeOutProperty().Set(0.0f);
    // Kept to show that the progress goes on rising after the state has given up.
    const float progress = state->ProgressProperty().Get();
    // Three frames past the limit must still give one fail event and one log line. The state has
    // to remember that it timed out, or it would answer in every frame.
    for (int frame = 0; frame < 3; ++frame)
        state->Update();
    PumpEvents();
    EXPECT_TRUE(state->HasTimedOut());
    EXPECT_EQ(g_Answers, std::vector<std::u16string>{kStateFailEvent});
    EXPECT_EQ(m_Log.Take(u"was not made within 0 seconds"), 1u);
    // The message box is shown (here, without the game's panels, only its absence is logged).
    EXPECT_EQ(m_Log.Take(u"MsgBox"), 1u);
    EXPECT_GT(state->ProgressProperty().Get(), progress);
    // Entered again: the clock starts afresh.
    handle.As<CNode>()->SetState(kStateDisabled);
    // The limit goes back up before the state is entered again, because with 0 the first update
    // would time out at once even with a fresh clock.
    state->TimeOutProperty().Set(300.0f);
    handle.As<CNode>()->SetState(kStateEnabled);
    state->Update();
    EXPECT_FALSE(state->HasTimedOut());
}

// ---- State:Game:LocalSimulate -------------------------------------------------------------

TEST_F(StateGameCreateTest, PreSimulatedYearMessageCountsBySpeed)
{
    CHandle global = MakeGlobalEntity(0);
    for (uint32_t speed : {0u, 1u, 2u})
    {
        SCOPED_TRACE(speed);
        // Speed belongs to State:Game, so it is set there and not on the simulating state.
        m_Game.As<CStateGame>()->SpeedProperty().Set(speed);
        A()->counts.clear();
        CHandle handle = Begin(u"State:Game:LocalSimulate", u"LocalSimulate");
        CStateGameLocalSimulate* state = handle.As<CStateGameLocalSimulate>();
        // The begin event sends the opening message once and puts the year at 0. No days have been
        // simulated yet.
        EXPECT_EQ(A()->counts[kGameMessagePreSimulationBegin], 1);
        EXPECT_EQ(state->GetYear(), 0);
        // Removes the opening message, so the counts below are those of a single update, which is
        // one whole year.
        A()->counts.clear();
        state->Update();
        // A period has 3 - Speed days, which makes 36, 24 or 12 days a year. The 12 periods and 4
        // seasons stay the same at every speed.
        EXPECT_EQ(A()->counts[kGameMessagePreSimulatedDay], static_cast<int>(12 * (3 - speed)));
        EXPECT_EQ(A()->counts[kGameMessagePreSimulatedPeriod], 12);
        EXPECT_EQ(A()->counts[kGameMessagePreSimulatedSeason], 4);
        EXPECT_EQ(A()->counts[kGameMessagePreSimulatedYear], 1);
        EXPECT_EQ(A()->counts[kGameMessagePreSimulationEnd], 0);
        EXPECT_EQ(state->GetYear(), 1);
        // One year of fifty: 1 / 50 = 0.02.
        EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 0.02f);
        // The last day of the year: 11 periods and the days before it of a 36 - 12 x Speed day year.
        const float days = static_cast<float>(36 - 12 * speed);
        // The share is that of the last day's start, so it stays below 1: 35/36 at Speed 0 and
        // 11/12 at Speed 2.
        EXPECT_FLOAT_EQ(global.As<CEntityGlobal>()->YearPercentProperty().Get(), (days - 1.0f) / days);
        handle.As<CNode>()->SetState(kStateDisabled);
    }
}

TEST_F(StateGameCreateTest, PreSimulationEndsInYearFiftyAtTheMonth)
{
    // A month from 0 to 11 is the number of periods run in the last frame. Month 5 gives 5 x 3 =
    // 15 days and one full season of three periods; month 11 gives 33 days and 3 seasons. A month
    // outside that range, or no global entity, runs all 12 periods: 36 days and 4 seasons.
    const struct
    {
        bool global;
        int32_t month;
        int days;     ///< messages 19 in the last frame (Speed 0: 3 a period)
        int seasons;  ///< messages 21 in the last frame
    } cases[] = {
        {true, 0, 0, 0},  {true, 5, 15, 1},  {true, 11, 33, 3},
        {true, 12, 36, 4}, {true, -1, 36, 4}, {true, 99, 36, 4}, {false, 0, 36, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.global << " " << c.month);
        CHandle global;
        if (c.global)
            global = MakeGlobalEntity(c.month);
        g_Answers.clear();
        CHandle handle = Begin(u"State:Game:LocalSimulate", u"LocalSimulate");
        CStateGameLocalSimulate* state = handle.As<CStateGameLocalSimulate>();
        // Fifty updates bring the progress to 1, but the state has not answered yet. The part of a
        // year up to the month is left for one more update.
        for (int year = 0; year < 50; ++year)
            state->Update();
        EXPECT_EQ(state->GetYear(), 50);
        EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 1.0f);
        PumpEvents();
        EXPECT_TRUE(g_Answers.empty());

        A()->counts.clear();
        state->Update();
        // -1 means that no simulation is running, the same value the state has before its begin
        // event.
        EXPECT_EQ(state->GetYear(), -1);
        EXPECT_EQ(A()->counts[kGameMessagePreSimulatedDay], c.days);
        EXPECT_EQ(A()->counts[kGameMessagePreSimulatedSeason], c.seasons);
        // The last frame sends no year message, even when all 12 periods are run because the month
        // can't be used.
        EXPECT_EQ(A()->counts[kGameMessagePreSimulatedYear], 0);
        EXPECT_EQ(A()->counts[kGameMessagePreSimulationEnd], 1);
        PumpEvents();
        EXPECT_EQ(g_Answers, std::vector<std::u16string>{kStateSuccessEvent});
        if (c.global)
        {
            // The simulated year gives way to the game's own calendar, so the entity must end with
            // the fraction State:Game reports.
            EXPECT_FLOAT_EQ(global.As<CEntityGlobal>()->YearPercentProperty().Get(), m_Game.As<CStateGame>()->GetYearFraction());
        }

        // Idle from now on.
        A()->counts.clear();
        state->Update();
        EXPECT_TRUE(A()->counts.empty());
        handle.As<CNode>()->SetState(kStateDisabled);
        // Removed so that the next round finds only its own global entity. The last row depends on
        // finding none.
        if (c.global)
            DeleteNode(global);
    }
}

TEST_F(StateGameCreateTest, EnteringSimulateIdlesUntilBegin)
{
    CHandle handle = MakeState(u"State:Game:LocalSimulate", u"LocalSimulate", m_States);
    // Enters the state directly instead of through Begin, so no begin event is sent. An update
    // must then send nothing.
    handle.As<CNode>()->SetState(kStateEnabled);
    CStateGameLocalSimulate* state = handle.As<CStateGameLocalSimulate>();
    EXPECT_EQ(state->GetYear(), -1);
    A()->counts.clear();
    state->Update();
    EXPECT_TRUE(A()->counts.empty());
}
