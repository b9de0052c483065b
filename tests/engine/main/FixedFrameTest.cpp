// Whole engine frames over trees loaded from node files, with the frame clock fixed: the same
// frames every run, whatever the machine's load.
#include "engine/main/Engine.h"

#include "engine/core/Frame.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/nodes/spatial/DockTx.h"
#include "engine/nodes/spatial/Velocity.h"
#include "engine/nodes/spatial/Wind.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxFollow.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

/// The run layout in a temporary folder (the source tree's System.qor at
/// <root>/Qor/Data/System, entered at <root>/Qor/Bin/x64), the engine started in it, and one
/// node file loaded as "/Demo".
class FixedFrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Previous = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "qor-frames-XXXXXX").string();
        m_Root = mkdtemp(pattern.data());
        fs::create_directories(m_Root / "Qor" / "Data" / "System");
        fs::create_directories(m_Root / "Qor" / "Bin" / "x64");
        const char* source = std::getenv("QOR_SOURCE_DIR");
        const fs::path tree = source != nullptr ? fs::path(source) : fs::path(__FILE__).parent_path() / ".." / ".." / "..";
        fs::copy_file(tree / "data" / "Qor" / "Data" / "System" / "System.qor", m_Root / "Qor" / "Data" / "System" / "System.qor");
        fs::current_path(m_Root / "Qor" / "Bin" / "x64");
        ASSERT_TRUE(EngineInit());
        m_Started = true;
    }
    void TearDown() override
    {
        m_Demo.Release();
        if (m_Started)
            EngineShutdown();
        SetFrameClockSource(nullptr);
        fs::current_path(m_Previous);
        std::error_code error;
        fs::remove_all(m_Root, error);
    }

    /// Writes the text as a UTF-16LE node file, loads it as "/Demo" and runs frames until it is
    /// built; its nodes run from the next frame on.
    void Load(const std::u16string& text)
    {
        const fs::path file = m_Root / "Demo.qor";
        std::ofstream out(file, std::ios::binary);
        out << "\xFF\xFE";
        for (char16_t c : text)
            out << char(c & 0xFF) << char(c >> 8);
        out.close();
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CFileNodeCore* fileNode = AsFileNode(m_Demo);
        ASSERT_NE(fileNode, nullptr);
        fileNode->SetFile(ToUtf16(file.string().c_str()));
        auto* group = dynamic_cast<CGroupFile*>(m_Demo.As<CNode>());
        ASSERT_NE(group, nullptr);
        for (int frame = 0; frame < 1000 && !group->IsLoaded() && !group->LastLoadFailed(); ++frame)
            EngineFrame();
        ASSERT_TRUE(group->IsLoaded());
    }

    template <typename T>
    T* Find(const char16_t* path)
    {
        CHandle node = FindNodeFrom(CName(path), false, GetRootNode());
        return dynamic_cast<T*>(node.As<CNode>());
    }

    fs::path m_Previous;
    fs::path m_Root;
    bool m_Started = false;
    CHandle m_Demo;
};
}

TEST(FrameClock, FixedDeltaGivesEveryFrameTheSameLengthAndTheRealClockComesBack)
{
    ResetFrameState();
    SetFixedFrameDelta(0.25);
    EXPECT_DOUBLE_EQ(GetFixedFrameDelta(), 0.25);
    BeginFrameClock();
    EXPECT_EQ(GetFrameDeltaF64(), 0.0) << "the first frame has no frame before it";
    uint64_t time = GetFrameTime();
    for (int frame = 0; frame < 3; ++frame)
    {
        BeginFrameClock();
        EXPECT_DOUBLE_EQ(GetFrameDeltaF64(), 0.25);
        EXPECT_EQ(GetFrameTime(), time + 250000);
        time = GetFrameTime();
    }
    // A new step holds from the very next frame.
    SetFixedFrameDelta(1.0 / 60.0);
    BeginFrameClock();
    EXPECT_NEAR(GetFrameDeltaF64(), 1.0 / 60.0, 1e-6);
    // Nothing that is not a length of time fixes the clock.
    for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL})
    {
        SetFixedFrameDelta(0.5);
        SetFixedFrameDelta(bad);
        EXPECT_EQ(GetFixedFrameDelta(), 0.0) << bad;
    }
    BeginFrameClock();
    EXPECT_EQ(GetFrameDeltaF64(), 0.0) << "the real clock starts afresh";
    BeginFrameClock();
    EXPECT_LT(GetFrameDeltaF64(), 0.5);
    // A source that steps back gives no time, never a wrapped delta.
    static uint64_t reading = 5000000;
    SetFrameClockSource([] { return reading; });
    BeginFrameClock();
    reading -= 1000;
    BeginFrameClock();
    EXPECT_EQ(GetFrameDeltaF64(), 0.0);
    SetFrameClockSource(nullptr);
}

// A switch starts a one-second timer whose animator slides a transform: the timer passes run
// before "Time", so each frame moves by the delta of the frame before it.
TEST_F(FixedFrameTest, TypicalRoadSlidesTheTransformAQuarterAFrameAndStops)
{
    SetFixedFrameDelta(0.25);
    Load(uR"(
Tx:{ Name:"Mover" }
Switch:
{
	Name:"Mode"
	Group:{ Name:"Idle" }
	Timer/Once:
	{
		Name:"Play"
		Duration:"1"
		F32/Animator:{ Name:"Slide" Data:"0,10" Link:"'../../../Mover.Position.x'" }
	}
}
)");
    CTx* mover = Find<CTx>(u"/Demo/Mover");
    CNode* mode = Find<CNode>(u"/Demo/Mode");
    CNode* play = Find<CNode>(u"/Demo/Mode/Play");
    ASSERT_TRUE(mover && mode && play);
    // The clock starts afresh, so the tree's first frame has no length, as the engine's first
    // frame has none; from then on every frame lasts a quarter second.
    SetFrameClockSource(nullptr);
    SetFixedFrameDelta(0.25);
    EngineFrame();
    EXPECT_EQ(GetFrameDeltaF64(), 0.0);
    EXPECT_EQ(play->GetStateIndex(), kStateDisabled);
    ASSERT_TRUE(mode->GetProperty(u"Cursor").As<CProperty>()->SetFromString(u"Play"));
    EXPECT_EQ(play->GetStateIndex(), kStateEnabled);
    // Each frame moves by the delta of the frame before it: nothing in the first.
    for (float expected : {0.0f, 2.5f, 5.0f, 7.5f, 10.0f})
    {
        EngineFrame();
        EXPECT_FLOAT_EQ(mover->PositionGlobalProperty().Get().x, expected);
    }
    EXPECT_EQ(play->GetStateIndex(), kStateDisabled);
    for (int frame = 0; frame < 3; ++frame)
    {
        EngineFrame();
        EXPECT_FLOAT_EQ(mover->PositionGlobalProperty().Get().x, 10.0f);
    }
}

// One tree over whole engine frames of 0.1 s; the test moves the body one unit before each frame.
TEST_F(FixedFrameTest, SpatialNodesTakeTheirShareOfEachFixedFrame)
{
    SetFixedFrameDelta(0.1);
    Load(uR"(
Tx:{ Name:"Goal" Position:"10,0,0" }
Tx/Follow:{ Name:"Follower" FollowTarget:"../Goal" FollowSpeed:"2,0,0" }
Tx:{ Name:"Moved" }
Tx:{ Name:"Berth" Position:"0,0,0.35" }
Dock/Tx:{ Name:"Dock" Tx:"../Moved" Target:"../Berth" Velocity:"1,0" }
Tx:
{
	Name:"Body"
	Position:"5,0,0"
	Component/Velocity:{ Name:"Velocity" Velocity:"true" }
	Wind:{ Name:"Wind" }
}
)");
    auto* follower = Find<CTxFollow>(u"/Demo/Follower");
    auto* moved = Find<CTx>(u"/Demo/Moved");
    auto* dock = Find<CDockTx>(u"/Demo/Dock");
    auto* body = Find<CTx>(u"/Demo/Body");
    auto* velocity = Find<CComponentVelocity>(u"/Demo/Body/Velocity");
    auto* wind = Find<CWind>(u"/Demo/Body/Wind");
    auto* time = Find<CTime>(u"/System/Time");
    ASSERT_TRUE(follower && moved && dock && body && velocity && wind && time);

    float remaining = 10.0f;
    for (int frame = 1; frame <= 6; ++frame)
    {
        SCOPED_TRACE(frame);
        const double totalBefore = time->GetTotal();
        body->PositionProperty().SetXYZ(body->PositionProperty().Get().x + 1.0f, 0, 0);
        EngineFrame();
        // FollowSpeed 2 over 0.1 s closes a fifth of the distance.
        remaining *= 0.8f;
        EXPECT_NEAR(10.0f - follower->PositionGlobalProperty().Get().x, remaining, 1e-4f);
        // Velocity 1 moves 0.1 a frame, then lands on the berth and reports docked.
        EXPECT_NEAR(moved->PositionGlobalProperty().Get().z, std::min(0.1f * static_cast<float>(frame), 0.35f), 1e-5f);
        EXPECT_EQ(dock->ValueProperty().Get(), frame >= 5);
        // One unit a frame of 0.1 s reads 10 once there is a frame before to measure from.
        if (frame >= 2)
        {
            EXPECT_NEAR(velocity->VelocitySpeedProperty().Get(), 10.0f, 1e-3f);
        }
        // The wind's pass runs before the time base's: its snapshot is the total of the frame before.
        EXPECT_FLOAT_EQ(wind->m_Time, static_cast<float>(totalBefore));
    }
}
