// The play state: the clock of State:Game runs by frame time while the play state is active, at
// the speed's scale and the play clock's, and stops exactly at the stop whatever the frame times;
// the keys' events pause and resume it; the speeds scale the time bases (a step faster on the
// region map, fast at night until the player picks a speed); the saved record, the new-game and
// load resets, the tools' fallbacks and the autosave.
#include "game/play/StatePlay.h"

#include "engine/core/Frame.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/files/Stream.h"
#include "engine/nodes/time/Time.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"
#include "tests/support/EngineReset.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// A small tree of State:Game, Play and Local, with frames fixed at half a second. Play is not
// enabled by hand: enabling its child Local is what makes it active, and UpdateGamePlay then
// advances the clock held by State:Game.
class StatePlayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        m_Root = GetRootNode();
        m_Game = Make(u"State:Game", u"Game", m_Root);
        m_Play = Make(u"State:Game:Play", u"Play", m_Game);
        m_Local = Make(u"State:Game:Play:Local", u"Local", m_Play);
        SetFixedFrameDelta(0.5);
        // After these two frame starts the frame delta reads 0.5, which the first test asserts
        // before relying on it.
        BeginFrameClock();
        BeginFrameClock();
    }

    void TearDown() override
    {
        // The fixed delta, clock scale and clock stop are global settings rather than part of the
        // tree, so they are put back here; otherwise they would carry over into the next test.
        SetFixedFrameDelta(0.0);
        SetPlayClockScale(1.0);
        SetPlayClockStop(kNoPlayClockStop);
        ClearStateTable();
        // The handles are released before the tree they point into is destroyed.
        m_Game.Release();
        m_Play.Release();
        m_Local.Release();
        m_Root.Release();
        DestroyEngineTree();
    }

    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        // The looked-up type is used without a null check, so it must have been registered before
        // Make is called.
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetParent(parent);
        // Ready as if its node file had loaded.
        node.As<CNode>()->SetOwnReady(true);
        return node;
    }

    CStateGame* Game() { return m_Game.As<CStateGame>(); }

    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Play;
    CHandle m_Local;
};
}

// At scale 1 and normal speed one second of frame time is one game minute. Four frames of 0.5 s
// give 2 minutes; at scale 600 a single frame adds 0.5 × 600 = 300, which makes 302. A paused
// frame adds nothing, whatever the scale.
TEST_F(StatePlayTest, TheClockRunsOnlyWhileThePlayStateIsActive)
{
    ASSERT_DOUBLE_EQ(GetFrameDeltaF64(), 0.5);
    UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 0u);

    m_Local.As<CState>()->SetState(kStateEnabled);
    ASSERT_FALSE(m_Play.As<CNode>()->IsDisabledGlobally());
    for (int frame = 0; frame < 4; ++frame)
        UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 2u);

    SetPlayClockScale(600.0);
    UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 302u);

    m_Play.As<CStateGamePlay>()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 302u);
}

TEST_F(StatePlayTest, TheStopEndsTheClockOnItsMinuteWhateverTheFrames)
{
    m_Local.As<CState>()->SetState(kStateEnabled);
    // Frame lengths that sum to no whole number of minutes on their own.
    SetPlayClockScale(7.3);
    // Each frame is worth 0.5 × 7.3 = 3.65 minutes, so 789 frames reach 2879.85 and the next one
    // has to be cut to end on 2880. The limit of 2000 frames ends the loop even if the clock never
    // gets there.
    SetPlayClockStop(2880);
    for (int frame = 0; frame < 2000 && Game()->GetElapsedMinutes() < 2880; ++frame)
        UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 2880u);
    // Further frames at the stop must add nothing, neither whole minutes nor a growing fraction in
    // the accumulator.
    for (int frame = 0; frame < 10; ++frame)
        UpdateGamePlay();
    EXPECT_EQ(Game()->GetElapsedMinutes(), 2880u);
    EXPECT_LT(Game()->GetMinuteAccumulator(), 1e-3);
}

// Checks the calculation alone, with no tree or fixture: minutes are seconds × speed × scale,
// limited by what is left before the stop. A negative or non-finite scale, or negative or NaN
// seconds, gives 0 rather than moving the clock backwards or spoiling the accumulator.
TEST(PlayFrameMinutes, ScaleAndStopCases)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The accumulator is the fraction of a minute already gathered, so the time left is stop -
    // elapsed - accumulator. With stop 100, elapsed 95 and accumulator 0.5 that is 4.5, less than
    // the 10 the frame would give. With elapsed 120 the stop is already behind, and the answer
    // must be 0 and not a wrapped unsigned difference.
    const struct
    {
        double scale;
        uint64_t stop;
        double seconds;
        uint32_t timeSpeed;
        uint32_t elapsed;
        double accumulator;
        double minutes;
    } cases[] = {
        {1.0, kNoPlayClockStop, 0.25, 1, 0, 0.0, 0.25},
        {1.0, kNoPlayClockStop, 0.25, 3, 0, 0.0, 0.75},
        {100.0, kNoPlayClockStop, 0.5, 1, 0, 0.0, 50.0},
        {-2.0, kNoPlayClockStop, 0.5, 1, 0, 0.0, 0.0},
        {nan, kNoPlayClockStop, 0.5, 1, 0, 0.0, 0.0},
        {inf, kNoPlayClockStop, 0.5, 1, 0, 0.0, 0.0},
        {1.0, kNoPlayClockStop, -1.0, 1, 0, 0.0, 0.0},
        {1.0, kNoPlayClockStop, nan, 1, 0, 0.0, 0.0},
        // Short of the stop: the frame as it is.
        {10.0, 100, 1.0, 1, 50, 0.5, 10.0},
        // Past the stop: cut to just over what is left.
        {10.0, 100, 1.0, 1, 95, 0.5, 4.5},
        {10.0, 100, 1.0, 1, 100, 0.0, 0.0},
        {10.0, 100, 1.0, 1, 100, 0.25, 0.0},
        {10.0, 100, 1.0, 1, 120, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.scale << " " << c.stop << " " << c.seconds << " " << c.elapsed);
        SetPlayClockScale(c.scale);
        SetPlayClockStop(c.stop);
        // The tolerance leaves room for a cut frame being slightly longer than the time left,
        // which lets the last minute complete.
        EXPECT_NEAR(GetPlayFrameMinutes(c.seconds, c.timeSpeed, c.elapsed, c.accumulator), c.minutes, 1e-5);
    }
    // No fixture restores these two global settings here, so the test does it itself.
    SetPlayClockScale(1.0);
    SetPlayClockStop(kNoPlayClockStop);
}

TEST_F(StatePlayTest, ThePlayStepRunsTheRadialCamerasByRealTimeEvenWithTheClockStopped)
{
    // The camera type is registered by this test alone; the fixture does not need it.
    RegisterNodeType(u"Tx:Camera3:Radial", u"", &CreateNewNode<CTxCamera3Radial>, false).Release();
    CHandle node = Make(u"Tx:Camera3:Radial", u"Camera", m_Root);
    auto* camera = node.As<CTxCamera3Radial>();
    ASSERT_NE(camera, nullptr);
    camera->SetState(kStateEnabled);
    camera->AutoRotateProperty().SetBool(true);

    UpdateGamePlay(); // the play state is not active yet
    EXPECT_EQ(camera->LongitudeProperty().Get(), 0.0f);

    m_Local.As<CState>()->SetState(kStateEnabled);
    // Paused on purpose: the camera must still turn by the frame's real time while the game clock,
    // checked at the end, stays at 0.
    m_Play.As<CStateGamePlay>()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    UpdateGamePlay();
    // A frame of half a second: the turn reaches its top speed of 10 degrees a second at once.
    EXPECT_FLOAT_EQ(camera->LongitudeProperty().Get(), 5.0f);
    EXPECT_EQ(Game()->GetElapsedMinutes(), 0u);
    node.Release();
}

// ---- The play state's events, speeds, record and resets ----------------------------------------

namespace
{
/// Hears game message 15 and 27 as every state does.
int g_SpeedMessages = 0;
// Counts kGameMessagePlayInput, which the test of leaving the local map expects once for each
// Game:Local:Destroy. Like the counter above it is global, so a test zeroes it before counting.
int g_LocalDestroyedMessages = 0;
class CListeningState : public CState
{
public:
    using CState::CState;
    // Answers the menu's id, so this listener is not mistaken for one of the play states.
    int32_t GetStateId() override { return kStateIdMenu; }
    void OnGameMessage(uint32_t code, void*) override
    {
        // Each comparison adds 1 when the code matches and 0 otherwise, so other messages leave
        // both counters alone.
        g_SpeedMessages += code == kGameMessageSpeedChanged;
        g_LocalDestroyedMessages += code == kGameMessagePlayInput;
    }
};

/// Play under the game state with its time bases, its map sub-states and its end states, the
/// planet whose day the fast nights and the autosave read, and the windows' nodes of the record.
class PlayStateTest : public testing::Test
{
protected:
    // Types are registered first, then the nodes are made at the full paths by which the play code
    // and the tests find them. No state is enabled here, so a test begins with play not yet
    // entered and chooses the map itself.
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        RegisterNodeType(u"State:Game:Play:Region", u"", &CreateStateGamePlayRegionNode, true);
        RegisterNodeType(u"State:Game:Play:Win", u"", &CreateStateGamePlayWinNode, true);
        RegisterNodeType(u"State:Game:Play:Lose", u"", &CreateStateGamePlayLoseNode, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        for (const char16_t* type : {u"Time", u"Bool", u"F32x2", u"String"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), true);
        // The entity type table and the read-failure flag are global, so both are cleared in case
        // an earlier test left something in them.
        ClearEntityTypeTable();
        ClearSavedGameReadFailure();
        m_Root = GetRootNode();
        Make(u"State:Game", u"Tarvion/State/Game");
        Make(u"State:Game:Play", u"Tarvion/State/Game/State/Play");
        for (const char16_t* name : {u"Time", u"TimeClamped", u"TimeReal"})
            Make(u"Time", (std::u16string(u"Tarvion/State/Game/State/Play/") + name).c_str());
        for (const char16_t* path : {u"Tarvion/State/Game/State/Play/State/Local", u"Tarvion/State/Game/State/Play/State/Region",
                                     u"Tarvion/State/Game/State/Play/State/Win", u"Tarvion/State/Game/State/Play/State/Lose"})
        {
            // The node type is built from the last part of the path: ".../State/Win" gives
            // "State:Game:Play:Win". A state added to this list must therefore have a path ending
            // in the name its type was registered under.
            const std::u16string p(path);
            const std::u16string type = u"State:Game:Play:" + p.substr(p.rfind(u'/') + 1);
            Make(type.c_str(), path);
        }
        m_Global = dynamic_cast<CEntityGlobal*>(Make(u"Entity:Global", u"Tarvion/Entity/Global/Entity"));
        // WindowBuild gets an open flag but no Drag node below, so only the other three windows
        // have a position in this world.
        for (const char16_t* name : {u"WindowResource", u"WindowKnowledge", u"WindowGroup", u"WindowBuild"})
            Make(u"Bool", (std::u16string(u"Tarvion/GUI/Property/Main/") + name).c_str());
        for (const char16_t* window : {u"WindowResource", u"WindowKnowledge", u"WindowGroup"})
            Make(u"F32x2", (std::u16string(u"Tarvion/GUI/") + window + u"/Main/Main/Drag").c_str());
        SetFixedFrameDelta(0.5);
        BeginFrameClock();
        BeginFrameClock();
    }

    // The save services and the autosave lookup are global too and go back to their defaults, so
    // no later test calls RecordSave by accident. The handles are dropped before the tree is
    // destroyed.
    void TearDown() override
    {
        SetFixedFrameDelta(0.0);
        SetPlayClockScale(1.0);
        SetPlayClockStop(kNoPlayClockStop);
        SetSavedGameServices({});
        ResetAutosaveSettingLookup();
        ClearStateTable();
        m_Nodes.clear();
        m_Root.Release();
        DestroyEngineTree();
        ClearEntityTypeTable();
    }

    // Creates a node at a path below the root and marks it ready, as if its file had loaded. The
    // handle is kept in m_Nodes until TearDown; the raw pointer returned is null if no CNode was
    // made.
    CNode* Make(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        if (CNode* made = node.As<CNode>())
            made->SetOwnReady(true);
        m_Nodes.push_back(node);
        return node.As<CNode>();
    }

    // The listener is made under State beside the game, not under play, and no test enables it. It
    // still has to hear messages, which shows that they go to every state and not just to the
    // current one.
    void MakeListener()
    {
        RegisterNodeType(u"State:Menu", u"", [](const char16_t* name) -> CNode* { return new CListeningState(name); }, true);
        Make(u"State:Menu", u"Tarvion/State/Menu");
    }

    // Found through the same global lookups that the game code uses, so the tests act on the node
    // that the code under test sees.
    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }
    static CStateGame* Game() { return GetStateGameNode().As<CStateGame>(); }
    static float Scale(const char16_t* child)
    {
        // Works for the three time bases made in SetUp; a missing child would be dereferenced as
        // null.
        return Play()->FindChild(CName(child)).As<CTime>()->ScaleProperty().Get();
    }
    static void Enable(const CHandle& state) { state.As<CNode>()->SetState(kStateEnabled); }
    static bool IsCurrent(int32_t id) { return GetCurrentStateId() == id; }
    // Takes a path with a leading slash, unlike Make. The node must already exist, because neither
    // lookup is checked.
    CProperty* Value(const char16_t* path) { return FindNodeAtPath(path).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>(); }

    CHandle m_Root;
    std::vector<CHandle> m_Nodes;
    CEntityGlobal* m_Global = nullptr;
};

std::vector<std::u16string> g_Saves;
// A plain function, as it is stored in CSavedGameServices as a function pointer; that is why it
// records into a global.
void RecordSave(const CHandle&, const char16_t* name)
{
    g_Saves.push_back(name);
}
}

TEST_F(PlayStateTest, ThePropertiesStartAsAPlayerFindsThem)
{
    CStateGamePlay* play = Play();
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);
    EXPECT_EQ(std::u16string_view(play->TimeSpeedProperty().GetOptionText(kTimeSpeedNight)), u"Night");
    EXPECT_EQ(std::u16string_view(play->UserModeProperty().GetOptionText(kUserModeDebugLocal)), u"DebugLocal");
    // kUserModeCount is one past the last mode, and its text must be null. It is compared as a
    // pointer because a string_view must not be built from null.
    EXPECT_EQ(play->UserModeProperty().GetOptionText(kUserModeCount), nullptr);
    EXPECT_EQ(std::u16string_view(play->CinematicModeProperty().GetValueText()), u"Migration");
    EXPECT_TRUE(play->TimeFastNightProperty().Get());
    EXPECT_EQ(play->GetRememberedSpeed(), kTimeSpeedNormal);
    EXPECT_EQ(play->GetSelection(), kNoInstanceHandle);
    EXPECT_EQ(play->GetFocused(), kNoInstanceHandle);
    EXPECT_EQ(play->GetHistoryIndex(), 0u);
}

// Pausing stores the current speed and pausing again restores it: Ultra, Paused, Ultra. The first
// event is sent before play is entered and must change nothing, since play subscribes to the keys
// on entering.
TEST_F(PlayStateTest, PauseTogglesBackToTheSpeedBeforeItAndOnlyWhilePlayGoesOn)
{
    CStateGamePlay* play = Play();
    // Not entered yet: nobody hears the keys.
    SendEvent(u"Time:Paused", nullptr, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);

    // Enabling the Local child also enters Play, its parent, which is what subscribes the key
    // events.
    Enable(GetStateGamePlayLocalNode());
    ASSERT_TRUE(IsCurrent(kStateIdGamePlayLocal));
    play->TimeSpeedProperty().SetIndex(kTimeSpeedUltra);
    SendEvent(u"Time:Paused", nullptr, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
    EXPECT_EQ(play->GetRememberedSpeed(), kTimeSpeedUltra);
    SendEvent(u"Time:Paused", nullptr, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedUltra);
    SendEvent(u"Time:Normal", nullptr, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);

    // Losing leaves the map for the lose state; play (its parent) still hears the keys.
    SendEvent(u"Game:Lose", nullptr, nullptr);
    // Lose is a child of Play just as the maps are, so changing to it leaves Play entered and its
    // key events subscribed.
    EXPECT_TRUE(IsCurrent(kStateIdGamePlayLose));
    SendEvent(u"Time:Paused", nullptr, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
    SendEvent(u"Game:Win", nullptr, nullptr);
    EXPECT_TRUE(IsCurrent(kStateIdGamePlayWin));
}

TEST_F(PlayStateTest, SpeedsScaleTheTimeBasesAndRunTheClock)
{
    // Without a ready local map play is on the region map: its middle speeds run a step faster.
    const struct
    {
        uint32_t speed;
        float time, clamped, real;
        uint32_t minutesPerFourSeconds;
    } cases[] = {
        {kTimeSpeedPaused, 0.001f, 0.001f, 0.001f, 0},
        {kTimeSpeedNormal, 1.0f, 1.0f, 1.0f, 4},
        {kTimeSpeedFast, 6.0f, 1.5f, 1.0f, 24},
        {kTimeSpeedUltra, 12.0f, 1.5f, 1.0f, 48},
        {kTimeSpeedUltraFast, 72.0f, 1.5f, 1.0f, 288},
        {kTimeSpeedNight, 72.0f, 1.5f, 1.0f, 288},
    };
    MakeListener();
    Enable(GetStateGamePlayLocalNode());
    // Fast night is switched off so that the hour of day cannot replace the speed under test.
    Play()->TimeFastNightProperty().SetBool(false);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.speed);
        // Going through Paused first makes each of the other speeds a real change of the property.
        Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
        Play()->TimeSpeedProperty().SetIndex(c.speed);
        // Zeroed after the two property changes, so that just the message of the direct
        // ApplyTimeSpeed call is counted.
        g_SpeedMessages = 0;
        Play()->ApplyTimeSpeed(c.speed);
        EXPECT_EQ(g_SpeedMessages, 1);
        EXPECT_FLOAT_EQ(Scale(u"Time"), c.time);
        EXPECT_FLOAT_EQ(Scale(u"TimeClamped"), c.clamped);
        EXPECT_FLOAT_EQ(Scale(u"TimeReal"), c.real);
        // Paused stops the calendar outright; the other speeds run it at the time base's scale.
        const uint32_t before = Game()->GetElapsedMinutes();
        for (int frame = 0; frame < 8; ++frame)
            UpdateGamePlay();
        EXPECT_EQ(Game()->GetElapsedMinutes() - before, c.minutesPerFourSeconds);
    }
}

// Day percent 0.5 counts as day and 0.75 as night. At night the time base runs at the Night scale
// of 72 although the player's chosen speed stays Normal, so fast night is laid over the choice and
// does not replace it.
TEST_F(PlayStateTest, FastNightRunsTheNightAndAChosenSpeedEndsIt)
{
    Enable(GetStateGamePlayLocalNode());
    m_Global->DayPercentProperty().Set(0.5f);
    UpdateGamePlay();
    EXPECT_FALSE(Play()->IsFastNightActive());
    EXPECT_FLOAT_EQ(Scale(u"Time"), 1.0f);

    m_Global->DayPercentProperty().Set(0.75f);
    UpdateGamePlay();
    EXPECT_TRUE(Play()->IsFastNightActive());
    EXPECT_FLOAT_EQ(Scale(u"Time"), 72.0f);

    // The player picks a speed at night: fast night is off until switched on again.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    EXPECT_FALSE(Play()->TimeFastNightProperty().Get());
    EXPECT_FALSE(Play()->IsFastNightActive());
    EXPECT_FLOAT_EQ(Scale(u"Time"), 0.001f);
    // It is still night at 0.75, so this frame shows that fast night does not come back by itself
    // after the player has chosen a speed.
    UpdateGamePlay();
    EXPECT_FLOAT_EQ(Scale(u"Time"), 0.001f);
    // The order matters: choosing a speed switches fast night off, so it is switched on after the
    // speed is set. Switching it on at night takes effect at once, without waiting for a frame.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    Play()->TimeFastNightProperty().SetBool(true);
    EXPECT_TRUE(Play()->IsFastNightActive());
    EXPECT_FLOAT_EQ(Scale(u"Time"), 72.0f);
}

TEST_F(PlayStateTest, FastNightSwitchesOnlyOnFramesTheClockRuns)
{
    Enable(GetStateGamePlayLocalNode());
    // The speed is set before fast night, as choosing a speed would switch fast night off again.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    Play()->TimeFastNightProperty().SetBool(true);
    m_Global->DayPercentProperty().Set(0.5f);
    UpdateGamePlay();
    ASSERT_FALSE(Play()->IsFastNightActive());

    // Three days and nights: "Night" once each night, the chosen speed back each morning (0.7 is
    // still day).
    const float hours[] = {0.6f, 0.71f, 0.8f, 0.95f, 0.1f, 0.7f, 0.71f, 0.9f, 0.3f, 0.75f, 0.2f};
    // Keeps only changes of scale, not one value per hour. The hours 0.71, 0.8 and 0.95 give a
    // single 72, and 0.1 then gives a single 1; three such nights make the six values expected.
    std::vector<float> scales;
    float last = Scale(u"Time");
    for (float day : hours)
    {
        m_Global->DayPercentProperty().Set(day);
        UpdateGamePlay();
        if (Scale(u"Time") != last)
            scales.push_back(last = Scale(u"Time"));
    }
    EXPECT_EQ(scales, (std::vector<float>{72.0f, 1.0f, 72.0f, 1.0f, 72.0f, 1.0f}));

    // Paused: no time passes, so the hour crossing into night changes nothing.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    // Pausing has just switched fast night off, so it is switched on again. Without this the check
    // below would pass for the wrong reason.
    Play()->TimeFastNightProperty().SetBool(true);
    const uint32_t minutes = Game()->GetElapsedMinutes();
    m_Global->DayPercentProperty().Set(0.9f);
    UpdateGamePlay();
    UpdateGamePlay();
    EXPECT_FALSE(Play()->IsFastNightActive());
    EXPECT_FLOAT_EQ(Scale(u"Time"), 0.001f);
    EXPECT_EQ(Game()->GetElapsedMinutes(), minutes);
    // Nor does an ended game.
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedNormal);
    Play()->TimeFastNightProperty().SetBool(true);
    // Fast night was switched on while the day percent was still 0.9, so it is night speed that is
    // running. The hour then moves to day, which would normally bring the chosen speed back; once
    // the game is won the frame must leave the scale as it is.
    m_Global->DayPercentProperty().Set(0.5f);
    Enable(GetStateGamePlayWinNode());
    // Taken after the win state is entered, so that only the effect of the following frame is
    // compared.
    const float before = Scale(u"Time");
    UpdateGamePlay();
    EXPECT_FLOAT_EQ(Scale(u"Time"), before);
}

// The thoughts in the pool take turns, and the Main child of the current one is enabled while the
// others are off. With frames of 0.5 s, 1.5 s is still too short for a change and 2.0 s is enough,
// so the change comes on the fourth frame after the first thought was taken.
TEST_F(PlayStateTest, ThoughtsTakeTurnsEveryOneAndThreeQuarterSeconds)
{
    Enable(GetStateGamePlayLocalNode());
    std::vector<CNode*> thoughts;
    for (const char16_t* name : {u"A", u"B", u"C"})
    {
        // Each thought needs its own Main child, because that child and not the thought itself is
        // what gets shown and hidden.
        const std::u16string path = std::u16string(u"Tarvion/GUI/WindowEntity/Window/Property/Thought/Pool/") + name;
        thoughts.push_back(Make(u"String", path.c_str()));
        Make(u"String", (path + u"/Main").c_str());
    }
    thoughts[1]->SetState(kStateDisabled); // not a thought of the selection
    const auto main = [&](int i) { return thoughts[i]->FindChild(CName(u"Main")).As<CNode>()->GetStateIndex(); };

    UpdateGamePlay(); // half a second a frame
    EXPECT_EQ(Play()->GetCurrentThought(), thoughts[0]->GetHandle());
    EXPECT_EQ(main(0), kStateEnabled);
    EXPECT_EQ(main(2), kStateDisabled);
    for (int i = 0; i < 3; ++i)
        UpdateGamePlay();
    EXPECT_EQ(Play()->GetCurrentThought(), thoughts[0]->GetHandle()); // 1.5 s
    UpdateGamePlay();
    EXPECT_EQ(Play()->GetCurrentThought(), thoughts[2]->GetHandle()); // past 1.75 s: the next shown one
    // The remainder is carried over: 2.0 - 1.75 = 0.25 s already counts for the new thought, so
    // the average turn stays at 1.75 s although frames do not divide it evenly. Thought B was
    // skipped because it is disabled.
    EXPECT_DOUBLE_EQ(Play()->GetThoughtSeconds(), 0.25);
    EXPECT_EQ(main(0), kStateDisabled);
    EXPECT_EQ(main(2), kStateEnabled);

    // One thought left: it is taken again, its time from 0.
    thoughts[0]->SetState(kStateDisabled);
    // These frames bring the time from 0.25 to 2.25 s, past the turn's end. With no other thought
    // to change to, the same one is taken again and its time is 0, not a carried 0.5.
    for (int i = 0; i < 4; ++i)
        UpdateGamePlay();
    EXPECT_EQ(Play()->GetCurrentThought(), thoughts[2]->GetHandle());
    EXPECT_DOUBLE_EQ(Play()->GetThoughtSeconds(), 0.0);
}

// The active pointer follows the current map state. Before any map is entered both lookups answer
// null, so callers have to be ready for that.
TEST_F(PlayStateTest, ThePointerAndTheMapAreThoseOfTheMapShown)
{
    CNode* localPointer = Make(u"Group", u"Tarvion/State/Game/State/Play/State/Local/Input/Pointer");
    CNode* regionPointer = Make(u"Group", u"Tarvion/State/Game/State/Play/State/Region/Input/Pointer");
    EXPECT_EQ(GetActivePointerInput(), nullptr);
    EXPECT_EQ(GetActiveMapEntity(), nullptr);
    Enable(GetStateGamePlayLocalNode());
    EXPECT_EQ(GetActivePointerInput(), localPointer);
    Enable(GetStateGamePlayRegionNode());
    EXPECT_EQ(GetActivePointerInput(), regionPointer);
    EXPECT_EQ(GetActiveMapEntity(), nullptr); // no region entity in this world
}

// The event is sent once from the region map and once from the local map. Both times play must end
// on the region and send one message, even when the region was already current.
TEST_F(PlayStateTest, LeavingTheLocalMapGoesToTheRegionAndTellsEveryone)
{
    MakeListener();
    g_LocalDestroyedMessages = 0;
    Enable(GetStateGamePlayRegionNode());
    SendEvent(u"Game:Local:Destroy", nullptr, nullptr);
    EXPECT_TRUE(IsCurrent(kStateIdGamePlayRegion));
    EXPECT_EQ(g_LocalDestroyedMessages, 1);
    Enable(GetStateGamePlayLocalNode());
    SendEvent(u"Game:Local:Destroy", nullptr, nullptr);
    EXPECT_TRUE(IsCurrent(kStateIdGamePlayRegion));
    EXPECT_EQ(g_LocalDestroyedMessages, 2);
}

// A tool that cannot start changes the mode property again from within the change, so right after
// SetIndex the property already holds the fallback. GetActiveMode has to agree with it.
TEST_F(PlayStateTest, ToolsWithoutALocalMapFallBackAndLeavingSettlesTheMode)
{
    Enable(GetStateGamePlayLocalNode());
    CStateGamePlay* play = Play();
    // No local map is ready: the area tools fall back (to None, as nothing is selected).
    play->UserModeProperty().SetIndex(kUserModeActionChop);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeNone);
    EXPECT_EQ(play->GetActiveMode(), kUserModeNone);
    // This tool ends at Selection instead of None although nothing is selected, so the fallback
    // depends on the tool that was asked for.
    play->UserModeProperty().SetIndex(kUserModeActionDisbandConstruction);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeSelection);
    EXPECT_FALSE(play->IsPickAction());
    // "Migrate" goes to the region map.
    play->UserModeProperty().SetIndex(kUserModeMigrate);
    EXPECT_TRUE(IsCurrent(kStateIdGamePlayRegion));
    // Nothing to build on either: "Build" falls back as well.
    play->UserModeProperty().SetIndex(kUserModeBuild);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeNone);
    // A tool still up when play ends: the mode settles at None (nothing selected).
    play->UserModeProperty().SetIndex(kUserModeBlueprint);
    EXPECT_EQ(play->GetActiveMode(), kUserModeBlueprint);
    // Leave is called directly, without a change of state, to see what it cleans up by itself.
    Play()->Leave(CHandle());
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeNone);
    SendEvent(u"Time:Normal", nullptr, nullptr);
    // The property can still be set after leaving, but the event that follows must no longer reach
    // play; if it did, the speed would be back at Normal.
    play->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    SendEvent(u"Time:Normal", nullptr, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused) << "still subscribed after leaving";
}

// Writes a record and reads it back cut short, whole and damaged. A short record must be refused
// before anything is applied, while a bad value inside a whole one is skipped and the rest is
// taken.
TEST_F(PlayStateTest, TheRecordRoundTripsAndAShortOneChangesNothing)
{
    CStateGamePlay* play = Play();
    play->TutorialGuidedProperty().SetBool(true);
    play->WikiProperty().SetBool(true);
    // The text has 17 characters, but the record has room for 15 units and a terminator, so it
    // comes back as "Fire and its us".
    play->WikiPageProperty().Set(u"Fire and its uses");
    Value(u"/Tarvion/GUI/Property/Main/WindowKnowledge")->SetBool(true);
    Value(u"/Tarvion/GUI/WindowGroup/Main/Main/Drag")->SetF32X2(0.25f, 0.75f);
    CVectorWriter writer;
    play->OnGameMessage(kGameMessageWrite, &writer);
    ASSERT_EQ(writer.data.size(), kPlayRecordSize);
    EXPECT_EQ(writer.data[0], 1);
    EXPECT_EQ(writer.data[1], 1);
    // 15 units of the page and a terminator.
    EXPECT_EQ(writer.data[2], 'F');
    // Units are two bytes, so byte 28 of the page is unit 14, the second 's', and byte 30 is unit
    // 15, the terminator. The page therefore fills bytes 2 to 33 of the record.
    EXPECT_EQ(writer.data[2 + 28], 's');
    EXPECT_EQ(writer.data[2 + 30], 0);

    // A cut record fails the load and leaves everything as it was.
    play->WikiPageProperty().Set(u"00");
    // One byte short is enough to fail. The page was changed to "00" before, so finding "00"
    // afterwards shows that not even the early fields were taken.
    CMemoryReader cut(writer.data.data(), kPlayRecordSize - 1);
    play->OnGameMessage(kGameMessageRead, &cut);
    EXPECT_TRUE(HasSavedGameReadFailed());
    // The failure flag stays set until cleared, and would otherwise spoil the check after the next
    // read.
    ClearSavedGameReadFailure();
    EXPECT_EQ(play->WikiPageProperty().Get(), u"00");

    // A whole one: the windows and the page come back; the tutorial and the speed do not.
    Value(u"/Tarvion/GUI/WindowGroup/Main/Main/Drag")->SetF32X2(0.0f, 0.0f);
    // Speed and mode are moved away from their defaults so that their reset by the load can be
    // seen.
    play->TimeSpeedProperty().SetIndex(kTimeSpeedFast);
    play->UserModeProperty().SetIndex(kUserModeDrag);
    CMemoryReader whole(writer.data.data(), writer.data.size());
    play->OnGameMessage(kGameMessageRead, &whole);
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_EQ(play->WikiPageProperty().Get(), u"Fire and its us");
    EXPECT_TRUE(play->WikiProperty().Get());
    // It was true when the record was written, so the load resets this flag and does not restore
    // it.
    EXPECT_FALSE(play->TutorialGuidedProperty().Get());
    EXPECT_TRUE(static_cast<CPropertyBool*>(Value(u"/Tarvion/GUI/Property/Main/WindowKnowledge"))->Get());
    EXPECT_FALSE(static_cast<CPropertyBool*>(Value(u"/Tarvion/GUI/Property/Main/WindowResource"))->Get());
    const F32X2 position = static_cast<CPropertyF32X2*>(Value(u"/Tarvion/GUI/WindowGroup/Main/Main/Drag"))->Get();
    EXPECT_FLOAT_EQ(position.x, 0.25f);
    EXPECT_FLOAT_EQ(position.y, 0.75f);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
    EXPECT_EQ(play->UserModeProperty().GetIndex(), kUserModeNone);
    EXPECT_TRUE(play->TimeFastNightProperty().Get());
    // The reader must stand exactly at the end, or whatever is read after this record would start
    // at the wrong byte.
    EXPECT_EQ(whole.Tell(), static_cast<int64_t>(kPlayRecordSize));

    // A damaged position is not taken; the page ends at its first zero.
    std::vector<uint8_t> bad = writer.data;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The page ends at byte 34 and a window takes 9 bytes, an open flag and two 4-byte floats.
    // Passing two windows and the third one's flag gives 34 + 9 + 9 + 1 = 53, the x of
    // WindowGroup. memcpy is used because that offset is not aligned for a float.
    std::memcpy(&bad[34 + 9 + 9 + 1], &nan, 4);
    // Zeroing bytes 4 and 5 of the page clears unit 2, so only "Fi" is left in front of the
    // terminator.
    bad[2 + 4] = 0;
    bad[2 + 5] = 0;
    CMemoryReader damaged(bad.data(), bad.size());
    play->OnGameMessage(kGameMessageRead, &damaged);
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_EQ(play->WikiPageProperty().Get(), u"Fi");
    // The x from the previous read is still there: the NaN was dropped without failing the load.
    EXPECT_FLOAT_EQ(static_cast<CPropertyF32X2*>(Value(u"/Tarvion/GUI/WindowGroup/Main/Main/Drag"))->Get().x, 0.25f);
}

TEST_F(PlayStateTest, ANewGameStartsPausedWithTheWindowsInTheirPlaces)
{
    CStateGamePlay* play = Play();
    // The wiki and a window are opened first, so that the create message has something to close.
    play->WikiProperty().SetBool(true);
    Value(u"/Tarvion/GUI/Property/Main/WindowGroup")->SetBool(true);
    play->OnGameMessage(kGameMessageCreate, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
    EXPECT_EQ(play->WikiPageProperty().Get(), u"00");
    EXPECT_FALSE(play->WikiProperty().Get());
    EXPECT_FALSE(static_cast<CPropertyBool*>(Value(u"/Tarvion/GUI/Property/Main/WindowGroup"))->Get());
    const F32X2 knowledge = static_cast<CPropertyF32X2*>(Value(u"/Tarvion/GUI/WindowKnowledge/Main/Main/Drag"))->Get();
    EXPECT_FLOAT_EQ(knowledge.x, 0.8403f);
    EXPECT_FLOAT_EQ(knowledge.y, 0.3367f);
    // Space then starts the clock at the normal speed.
    Enable(GetStateGamePlayLocalNode());
    // The game starts paused without anyone having pressed pause, so the remembered speed must
    // already be Normal for this toggle to start the clock.
    SendEvent(u"Time:Paused", nullptr, nullptr);
    EXPECT_EQ(play->TimeSpeedProperty().GetIndex(), kTimeSpeedNormal);
}

// A save needs both a minute of real time since the last one and an hour message in the morning.
// 118 frames of 0.5 s are 59 s, one short of the minute; 4 more make 61 s.
TEST_F(PlayStateTest, AnAutosaveNeedsRealTimeAndAMorningHour)
{
    Make(u"String", u"Tarvion/User/Configuration/Input/Autosave");
    Value(u"/Tarvion/User/Configuration/Input/Autosave")->SetFromString(u"1");
    // The lookup is reset because the setting's node has only just been made and an earlier answer
    // may still be held.
    ResetAutosaveSettingLookup();
    ASSERT_EQ(GetAutosaveSetting(), 1u);
    CSavedGameServices services;
    // Just the save callback is set; the other services keep their defaults.
    services.saveGame = &RecordSave;
    SetSavedGameServices(services);
    g_Saves.clear();
    Enable(GetStateGamePlayLocalNode());
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedPaused);
    for (int frame = 0; frame < 118; ++frame) // 59 seconds, paused: real time still counts
        UpdateGamePlay();
    m_Global->DayTimeProperty().SetIndex(kDayTimeMorning);
    // The hour message is sent by hand, because the paused clock will not produce one.
    Play()->OnGameMessage(kGameMessageHour, nullptr);
    EXPECT_TRUE(g_Saves.empty()) << "a save before a minute of real time";
    for (int frame = 0; frame < 4; ++frame)
        UpdateGamePlay();
    m_Global->DayTimeProperty().SetIndex(kDayTimeMidday);
    Play()->OnGameMessage(kGameMessageHour, nullptr);
    EXPECT_TRUE(g_Saves.empty()) << "a save outside the morning";
    m_Global->DayTimeProperty().SetIndex(kDayTimeMorning);
    Play()->OnGameMessage(kGameMessageHour, nullptr);
    EXPECT_EQ(g_Saves, std::vector<std::u16string>{u"Autosave"});
    // The save sets the timer back to zero, which is why the next morning hour directly after it
    // saves nothing.
    EXPECT_EQ(Play()->GetAutosaveSeconds(), 0.0);
    Play()->OnGameMessage(kGameMessageHour, nullptr);
    EXPECT_EQ(g_Saves.size(), 1u);
}

namespace
{
// Calls in order, written as tool, direction and mode: "A-0" is A's take-down for mode 0, the one
// being left, and "A+20" is A's set-up for mode 20, the new one.
std::vector<std::string> g_ToolCalls;
void TakeDownA(uint32_t mode) { g_ToolCalls.push_back("A-" + std::to_string(mode)); }
void SetUpA(uint32_t mode) { g_ToolCalls.push_back("A+" + std::to_string(mode)); }
void TakeDownB(uint32_t mode) { g_ToolCalls.push_back("B-" + std::to_string(mode)); }
// Falls back from "Group" to "Selection", as a tool without what it needs does.
void SetUpB(uint32_t mode)
{
    // Recorded before the fallback, so that B's own call stands ahead of the calls of the round it
    // starts.
    g_ToolCalls.push_back("B+" + std::to_string(mode));
    if (mode == kUserModeGroup)
        GetStateGamePlayNode().As<CStateGamePlay>()->UserModeProperty().SetIndex(kUserModeSelection);
}
void SetUpC(uint32_t mode) { g_ToolCalls.push_back("C+" + std::to_string(mode)); }
void Noop(uint32_t) {}
} // namespace

TEST_F(PlayStateTest, EveryToolHearsEveryModeChangeTakeDownsFirstAndAFallBackEndsTheRound)
{
    g_ToolCalls.clear();
    // Starts the list afresh with A as its only pair; the Add calls below append to it in order.
    SetPlayToolHooks(&TakeDownA, &SetUpA);
    EXPECT_TRUE(AddPlayToolHooks(&TakeDownB, &SetUpB));
    EXPECT_TRUE(AddPlayToolHooks(&TakeDownA, &SetUpA)) << "a pair already there is not added twice";
    // Either half of a pair may be null. C has no take-down, so no "C-" entry appears in the lists
    // below.
    EXPECT_TRUE(AddPlayToolHooks(nullptr, &SetUpC));
    CStateGamePlay* play = Play();

    play->UserModeProperty().SetIndex(kUserModeStore);
    EXPECT_EQ(g_ToolCalls, (std::vector<std::string>{"A-0", "B-0", "A+20", "B+20", "C+20"}));

    // B's set-up falls back to Selection: that change runs its own round, and the rest of the
    // Group round (C) is not run for a mode no longer current.
    g_ToolCalls.clear();
    play->UserModeProperty().SetIndex(kUserModeGroup);
    // Modes 20, 14 and 2 are Store, Group and Selection. The Group round stops after "B+14"; the
    // inner change then takes down 14 and sets up 2 for all tools. There is no "C+14", because C
    // would have been set up for a mode already gone.
    EXPECT_EQ(g_ToolCalls, (std::vector<std::string>{"A-20", "B-20", "A+14", "B+14", "A-14", "B-14", "A+2", "B+2", "C+2"}));
    EXPECT_EQ(play->GetActiveMode(), kUserModeSelection);

    // A pair taken out hears nothing more; the others keep their order.
    RemovePlayToolHooks(&TakeDownA, &SetUpA);
    g_ToolCalls.clear();
    play->UserModeProperty().SetIndex(kUserModeNone);
    EXPECT_EQ(g_ToolCalls, (std::vector<std::string>{"B-2", "B+0", "C+0"}));

    // B and C are still in the list, so these two make four pairs and the fifth below is refused.
    // Pairs are compared by both halves, so the three uses of Noop count as different.
    EXPECT_TRUE(AddPlayToolHooks(&Noop, nullptr));
    EXPECT_TRUE(AddPlayToolHooks(nullptr, &Noop));
    EXPECT_FALSE(AddPlayToolHooks(&Noop, &Noop)) << "the slots are full";
    // Empties the list, as the unchanged record below confirms. The hooks are global, so this also
    // keeps these functions from being called in later tests.
    SetPlayToolHooks(nullptr, nullptr);
    g_ToolCalls.clear();
    play->UserModeProperty().SetIndex(kUserModeStore);
    EXPECT_TRUE(g_ToolCalls.empty());
}
