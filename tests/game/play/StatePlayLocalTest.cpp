// Local play: map points from the pointer (u = z, v = x, h = 2y + the lower bound), the walk arc's
// rule, the debug overlay switch, the ground's clicks (an area cell selects its area only while
// no tool runs, a double click moves the camera there, on water too), entering after the map's
// pre-simulation, and the deploy, disband and assign tools' set-up and take-down through the
// play state's tool switch.
#include "game/play/StatePlayLocal.h"

#include "engine/core/Frame.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Ui.h"
#include "game/app/StateGameCreate.h"
#include "game/play/CameraRadial.h"
#include "game/play/DeployTools.h"
#include "game/play/Tutorial.h"
#include "tests/game/sim/world/WorldTestSupport.h"

#include <cmath>
#include <numbers>

namespace
{
constexpr float kLower = 100.0f;
constexpr const char16_t* kPlayPath = u"Tarvion/State/Game/State/Play";
constexpr const char16_t* kLocalPath = u"Tarvion/State/Game/State/Play/State/Local";

class LocalPlayTest : public WorldTest
{
protected:
    void SetUp() override
    {
        WorldTest::SetUp();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        RegisterNodeType(u"State:Game:LocalSimulate", u"", &CreateStateGameLocalSimulateNode, true);
        RegisterNodeType(u"Tx:Camera3:Radial", u"", [](const char16_t* name) -> CNode* { return new CTxCamera3Radial(name); },
                         true)
            .Release();
        RegisterNodeType(u"String:Localization", u"",
                         [](const char16_t* name) -> CNode* { return new CStringLocalization(name); }, true)
            .Release();
        if (!FindNodeType(CName(u"Shape:Spline")).IsAlive())
            RegisterNodeType(u"Shape:Spline", u"", FindRenderNodeFactory(u"Shape:Spline"), true).Release();
        SetPlayToolHooks(&TakeDownLocalPlayTool, &SetUpLocalPlayTool);
        SetFixedFrameDelta(0.5);

        Make(u"State:Game:Play", kPlayPath)->SetOwnReady(true);
        for (const char16_t* name : {u"Time", u"TimeClamped", u"TimeReal"})
            Make(u"Time", (std::u16string(kPlayPath) + u"/" + name).c_str());
        Make(u"Input", (std::u16string(kPlayPath) + u"/Input/XRay").c_str());
        Make(u"State:Game:Play:Local", kLocalPath)->SetOwnReady(true);
        m_Pointer = dynamic_cast<CTx*>(Make(u"Tx", (std::u16string(kLocalPath) + u"/Input/Pointer").c_str()));
        m_Simulate = CreateNodeAtPath(CName(u"State:Game:LocalSimulate"), CName(u"Tarvion/State/Game/State/Simulate"), m_Root);
        m_Simulate.As<CNode>()->SetOwnReady(true);

        // A 16-cell map, flat at the middle of its range, with its camera and what it follows.
        m_Map = MakeLocal(16, 16, std::vector<float>(256, 0.5f), std::vector<float>(256, 0.0f), F32X3{kLower, 140.0f, 40.0f});
        m_Map->SetMapReady(true);
        m_Map->ClearOccupancyLayers();
        m_Camera = dynamic_cast<CTxCamera3Radial*>(Make(u"Tx:Camera3:Radial", u"Tarvion/Entity/Local/Map/View/Camera"));
        m_Target = dynamic_cast<CTx*>(Make(u"Tx", u"Tarvion/Entity/Local/Map/View/Target"));
        m_Map->CameraProperty().SetNode(m_Camera->GetHandle());

        for (const char16_t* path : {u"Tarvion/Input/Esc", u"Tarvion/Layer/Pick2D"})
            Make(u"Group", path);
        m_Marker = Make(u"Tx", u"Tarvion/Entity/Local/UI3D/Property/Deploy");
        m_Marker->SetState(kStateDisabled);
        Make(u"Bool", u"Tarvion/Entity/Local/UI3D/Property/Deploy/Check");
        for (const char16_t* value : {u"Accept", u"Caption"})
            Make(u"String", (std::u16string(u"Tarvion/GUI/Tip/Property/") + value).c_str());
        m_Tip = dynamic_cast<CStringLocalization*>(
            Make(u"String:Localization", u"Tarvion/Localization/InGameTip/LocalDeploy"));
        m_Pick = dynamic_cast<CTxPick*>(Make(u"Tx:Pick", u"Tarvion/Ground/Terrain:Pick"));
        ASSERT_TRUE(m_Pointer != nullptr && m_Camera != nullptr && m_Target != nullptr && m_Tip != nullptr && m_Pick != nullptr);
    }

    void TearDown() override
    {
        SetPlayToolHooks(nullptr, nullptr);
        SetFixedFrameDelta(0.0);
        m_Simulate.Release();
        WorldTest::TearDown();
    }

    static CStateGamePlay* Play() { return GetStateGamePlayNode().As<CStateGamePlay>(); }
    static CStateGamePlayLocal* Local() { return GetStateGamePlayLocalNode().As<CStateGamePlayLocal>(); }

    /// Puts the pointer over a map point at the map's ground.
    void PointAt(float u, float v)
    {
        const float h = m_Map->SampleHeight(u, v);
        m_Pointer->PositionProperty().Set(LocalPointToWorld(u, v, h, kLower));
    }

    /// The ground's pick tells of a happening with a button, as the pick pass does.
    void Pick(const char16_t* name, uint32_t happening, int32_t button)
    {
        m_Pick->ButtonProperty().Set(button);
        m_Pick->EventProperty().SetIndex(happening);
        SendEvent(name, m_Pick, nullptr);
    }

    static CProperty* ValueOf(const char16_t* path)
    {
        CNode* node = FindNodeAtPath(path).As<CNode>();
        return node != nullptr ? node->FindProperty(CName(u"Value")).As<CProperty>() : nullptr;
    }

    CEntityLocal* m_Map = nullptr;
    CTxCamera3Radial* m_Camera = nullptr;
    CTx* m_Target = nullptr;
    CTx* m_Pointer = nullptr;
    CNode* m_Marker = nullptr;
    CStringLocalization* m_Tip = nullptr;
    CTxPick* m_Pick = nullptr;
    CHandle m_Simulate;
};

constexpr uint32_t kPickMove = 4;
constexpr uint32_t kPickClick = 7;
constexpr uint32_t kPickDoubleClick = 8;
} // namespace

TEST(LocalPickRecord, MapPointsFollowTheWorldAxes)
{
    // Turned a quarter about +y, standing at world (10, 3, 20).
    const float c = std::cos(std::numbers::pi_v<float> / 2), s = std::sin(std::numbers::pi_v<float> / 2);
    F32X4X4 m{};
    const float values[16] = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 10, 3, 20, 1};
    std::copy(std::begin(values), std::end(values), m.m);
    const LocalPickRecord record = MakeLocalPickRecord(m, kLower);
    EXPECT_FLOAT_EQ(record.u, 20.0f);
    EXPECT_FLOAT_EQ(record.v, 10.0f);
    EXPECT_FLOAT_EQ(record.h, 106.0f);
    EXPECT_NEAR(record.yaw, std::numbers::pi_v<float> / 2, 1e-5f);
    const F32X3 back = LocalPointToWorld(record.u, record.v, record.h, kLower);
    EXPECT_FLOAT_EQ(back.x, 10.0f);
    EXPECT_FLOAT_EQ(back.y, 3.0f);
    EXPECT_FLOAT_EQ(back.z, 20.0f);
    // A degenerate matrix gives no turn rather than a division by zero.
    m.m[5] = 0.0f;
    EXPECT_EQ(MakeLocalPickRecord(m, kLower).yaw, 0.0f);
}

TEST(DestinationArc, ShownOnlyPastThreeUnitsAndRaisedAtMostFifteen)
{
    const struct
    {
        float distance;
        bool shown;
        float raise;
    } cases[] = {{0.0f, false, 0.0f}, {3.0f, false, 0.0f}, {3.01f, true, 1.505f}, {20.0f, true, 10.0f},
                 {30.0f, true, 15.0f}, {40.0f, true, 15.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.distance);
        const F32X3 start{5.0f, 2.0f, 7.0f};
        const DestinationArc arc = ComputeDestinationArc(start, F32X3{5.0f + c.distance, 2.0f, 7.0f});
        EXPECT_EQ(arc.shown, c.shown);
        if (!c.shown)
            continue;
        EXPECT_NEAR(arc.middle.x, 5.0f + c.distance / 2, 1e-4f);
        EXPECT_NEAR(arc.middle.y, 2.0f + c.raise, 1e-4f);
        EXPECT_FLOAT_EQ(arc.middle.z, 7.0f);
    }
}

TEST_F(LocalPlayTest, TheDebugSwitchLeavesTheToolsOverlaysInPlace)
{
    auto* overlay = dynamic_cast<CUiSwitch*>(Make(u"Ui:Switch", u"Tarvion/Debug/Property/Overlay"));
    ASSERT_NE(overlay, nullptr);
    Local()->SetState(kStateEnabled);
    // Layer: None 0, Debug 1, Building 3.
    const struct
    {
        uint32_t before;
        const char16_t* value;
        uint32_t after;
    } cases[] = {{0, u"None", 0}, {1, u"None", 0}, {3, u"None", 3}, {3, u"Block", 1}, {0, u"Path", 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value)));
        Local()->LayerProperty().SetIndex(c.before);
        overlay->ValueProperty().Set(c.value);
        SendEvent(u"User:Debug:Overlay", overlay, nullptr);
        EXPECT_EQ(Local()->LayerProperty().GetIndex(), c.after);
    }
    // "Layer" is the state's own: changing it neither leaves nor disturbs the state.
    EXPECT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);
}

TEST_F(LocalPlayTest, AClickSelectsTheAreaUnderItOnlyWhileNoToolRunsAndADoubleClickMovesTheCamera)
{
    Local()->SetState(kStateEnabled);
    const uint32_t area = MakeInstanceHandle(7, 3);
    m_Map->GetOccupancyLayer(kOccupancyAreas)[9 * m_Map->GetSide() + 5] = area;
    PointAt(5.5f, 9.5f);

    Play()->UserModeProperty().SetIndex(kUserModeBuild);
    Pick(u"Terrain:Pick", kPickClick, 1);
    EXPECT_EQ(Play()->GetSelection(), kNoInstanceHandle) << "a click while building selected the area";

    Play()->UserModeProperty().SetIndex(kUserModeSelection);
    Pick(u"Terrain:Pick", kPickMove, 1);
    Pick(u"Terrain:Pick", kPickClick, 3);
    EXPECT_EQ(Play()->GetSelection(), kNoInstanceHandle) << "only a left click selects";
    Pick(u"Terrain:Pick", kPickClick, 1);
    EXPECT_EQ(Play()->GetSelection(), area);

    // A cell without an area leaves the selection.
    PointAt(2.5f, 2.5f);
    Pick(u"Terrain:Pick", kPickClick, 1);
    EXPECT_EQ(Play()->GetSelection(), area);

    // A double click on water moves the camera there as on the ground.
    PointAt(12.25f, 3.75f);
    Pick(u"Water:Pick", kPickDoubleClick, 1);
    EXPECT_EQ(m_Camera->TargetProperty().GetTargetNode().As<CNode>(), m_Target);
    const F32X3 aim = m_Target->PositionProperty().Get();
    EXPECT_FLOAT_EQ(aim.x, 3.75f);
    EXPECT_FLOAT_EQ(aim.z, 12.25f);
    EXPECT_NEAR(aim.y, (m_Map->SampleHeight(12.25f, 3.75f) - kLower) / 2, 1e-3f);
    EXPECT_EQ(Play()->GetFocused(), kNoInstanceHandle);
}

TEST_F(LocalPlayTest, AfterThePreSimulationDeployWaitsPausedUntilTheCameraArrives)
{
    // The map's middle, by a "Center" node.
    auto* centre = dynamic_cast<CTx*>(Make(u"Tx", u"Tarvion/Entity/Local/Entity/Center"));
    centre->PositionProperty().Set(LocalPointToWorld(8.0f, 6.0f, 120.0f, kLower));
    m_Tip->ValueProperty().Set(u"Set them down: 100%s %n done");
    Play()->TimeSpeedProperty().SetIndex(kTimeSpeedFast);
    m_Simulate.As<CNode>()->SetState(kStateEnabled);
    ASSERT_EQ(GetCurrentStateId(), kStateIdGameLocalSimulate);
    Local()->SetState(kStateEnabled);
    ASSERT_EQ(GetCurrentStateId(), kStateIdGamePlayLocal);

    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeDeploy);
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedPaused);
    EXPECT_EQ(GetSpeedBeforeDeploy(), kTimeSpeedFast);
    EXPECT_EQ(FindNodeAtPath(u"/Tarvion/Input/Esc").As<CNode>()->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(FindNodeAtPath(u"/Tarvion/Layer/Pick2D").As<CNode>()->GetStateIndex(), kStateDisabled);
    const F32X3 aim = m_Target->PositionProperty().Get();
    EXPECT_FLOAT_EQ(aim.x, 6.0f);
    EXPECT_FLOAT_EQ(aim.z, 8.0f);
    // The camera looks at the ground as drawn under the centre, whatever height the centre node
    // holds, and stays above the ground under itself.
    EXPECT_NEAR(aim.y, m_Map->HeightToRender(m_Map->SampleHeight(8.0f, 6.0f)), 1e-3f);
    m_Camera->Update(0.5f);
    const F32X3 eye = m_Camera->PositionProperty().Get();
    EXPECT_GT(eye.y, m_Map->HeightToRender(m_Map->SampleHeight(eye.z, eye.x)));
    // The selection stays put while the people wait.
    Play()->SetSelection(MakeInstanceHandle(3, 1));
    EXPECT_EQ(Play()->GetSelection(), kNoInstanceHandle);

    // Before the camera arrives the ground's picks do nothing.
    PointAt(4.5f, 4.5f);
    Pick(u"Terrain:Pick", kPickMove, 0);
    EXPECT_EQ(m_Marker->GetStateIndex(), kStateDisabled);
    // It never gets there (nothing runs the camera here): the focus ends after a while anyway,
    // with the tip, whose text is shown as it stands.
    ASSERT_TRUE(Local()->IsCameraFocusPending());
    for (int frame = 0; frame < 10 && Local()->IsCameraFocusPending(); ++frame)
    {
        BeginFrameClock();
        Local()->Update();
    }
    EXPECT_FALSE(Local()->IsCameraFocusPending());
    PumpEvents();
    CProperty* caption = ValueOf(u"/Tarvion/GUI/Tip/Property/Caption");
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(static_cast<CPropertyString*>(caption)->Get(), u"Set them down: 100%s %n done");

    // Hovering: no people here to stand anywhere, so the marker shows a refusal; a click there
    // leaves the tool running.
    Pick(u"Terrain:Pick", kPickMove, 0);
    EXPECT_EQ(m_Marker->GetStateIndex(), kStateEnabled);
    EXPECT_FALSE(static_cast<CPropertyBool*>(ValueOf(u"/Tarvion/Entity/Local/UI3D/Property/Deploy/Check"))->Get());
    Pick(u"Terrain:Pick", kPickClick, 1);
    EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeDeploy);

    // Another tool ends it: the speed comes back, the keys and the 2-D picks too.
    Play()->UserModeProperty().SetIndex(kUserModeNone);
    EXPECT_EQ(Play()->TimeSpeedProperty().GetIndex(), kTimeSpeedFast);
    EXPECT_EQ(FindNodeAtPath(u"/Tarvion/Input/Esc").As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(FindNodeAtPath(u"/Tarvion/Layer/Pick2D").As<CNode>()->GetStateIndex(), kStateEnabled);
    EXPECT_FALSE(Play()->IsSelectionLocked());
    Pick(u"Terrain:Pick", kPickMove, 0);
    Play()->SetSelection(MakeInstanceHandle(3, 1));
    EXPECT_EQ(Play()->GetSelection(), MakeInstanceHandle(3, 1));
}

TEST_F(LocalPlayTest, WithTheGuidedTutorialTheDeployTipStaysUnsaid)
{
    m_Tip->ValueProperty().Set(u"Set them down");
    Play()->TutorialGuidedProperty().SetBool(true);
    Local()->SetState(kStateEnabled);
    Play()->UserModeProperty().SetIndex(kUserModeDeploy);
    for (int frame = 0; frame < 10 && Local()->IsCameraFocusPending(); ++frame)
    {
        BeginFrameClock();
        Local()->Update();
    }
    EXPECT_FALSE(Local()->IsCameraFocusPending());
    PumpEvents();
    EXPECT_EQ(static_cast<CPropertyString*>(ValueOf(u"/Tarvion/GUI/Tip/Property/Caption"))->Get(), u"");
    // The placing has begun all the same.
    PointAt(4.5f, 4.5f);
    Pick(u"Terrain:Pick", kPickMove, 0);
    EXPECT_EQ(m_Marker->GetStateIndex(), kStateEnabled);
    Play()->UserModeProperty().SetIndex(kUserModeNone);
}

TEST_F(LocalPlayTest, DisbandAndAssignHoldTheSelectionUntilTheRightButton)
{
    Local()->SetState(kStateEnabled);
    const uint32_t group = MakeInstanceHandle(9, 2);
    Play()->SetSelection(group);
    for (const uint32_t mode : {kUserModeActionDisbandConstruction, kUserModeActionAssign})
    {
        SCOPED_TRACE(mode);
        Play()->UserModeProperty().SetIndex(mode);
        EXPECT_TRUE(Play()->IsSelectionLocked());
        const float xray = static_cast<CPropertyF32*>(ValueOf(u"/Tarvion/State/Game/State/Play/Input/XRay"))->Get();
        EXPECT_EQ(xray, mode == kUserModeActionAssign ? 1.0f : 0.0f);
        Play()->SetSelection(MakeInstanceHandle(9, 5));
        EXPECT_EQ(Play()->GetSelection(), group);
        // A click on a bare cell or on no instance gives nothing away.
        PointAt(3.5f, 3.5f);
        Pick(u"Terrain:Pick", kPickClick, 1);
        Pick(u"Entity:Pick", kPickClick, 1);
        SendEvent(u"Mouse:Button:Right", nullptr, nullptr);
        EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeSelection);
        EXPECT_FALSE(Play()->IsSelectionLocked());
        EXPECT_EQ(static_cast<CPropertyF32*>(ValueOf(u"/Tarvion/State/Game/State/Play/Input/XRay"))->Get(), 0.0f);
        EXPECT_EQ(Play()->GetSelection(), group);
    }
    // Without a ready map both fall back to Selection at once.
    m_Map->SetMapReady(false);
    for (const uint32_t mode : {kUserModeActionDisbandConstruction, kUserModeActionAssign})
    {
        Play()->UserModeProperty().SetIndex(kUserModeNone);
        Play()->UserModeProperty().SetIndex(mode);
        EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeSelection);
        EXPECT_FALSE(Play()->IsSelectionLocked());
    }
}

TEST_F(LocalPlayTest, TheNewLandLeadsTheTutorialFromItsMigrationToItsDeployStepOnly)
{
    Play()->TutorialGuidedProperty().SetBool(true);
    // Waiting for the land (7) leads on to the deploy step (9); the welcome (1) stays.
    for (const auto& [before, after] : {std::pair{7, 9}, std::pair{1, 1}})
    {
        SCOPED_TRACE(before);
        // Leaving play ends a tutorial: the step is set on the way from the pre-simulation.
        m_Simulate.As<CNode>()->SetState(kStateEnabled);
        SetGuidedStep(before);
        Local()->SetState(kStateEnabled);
        EXPECT_EQ(Play()->UserModeProperty().GetIndex(), kUserModeDeploy);
        EXPECT_EQ(GetGuidedStep(), after);
        Play()->UserModeProperty().SetIndex(kUserModeNone);
        EndGuidedTutorial();
    }
    // The tutorial window is not part of this tree: its steps say so.
    m_Log.Pump();
    m_Log.Clear();
}
