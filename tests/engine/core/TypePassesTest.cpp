#include "engine/core/TypePasses.h"

#include "engine/main/Engine.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/spatial/Flock.h"
#include "engine/nodes/spatial/Nearest.h"
#include "engine/nodes/spatial/Spatial.h"
#include "engine/nodes/time/Time.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/ui/Ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The frame passes' types in frame order.
const char16_t* const kFramePassTypes[25] = {
    u"Wind",         u"Server",     u"Remote:Server", u"Remote:Client", u"Link:Remote",
    u"Timer:Once",   u"Timer:Loop", u"Time",          u"F32:Cooldown",  u"F32:Goto",
    u"Tx:Follow",    u"Tx:Tracker", u"Component:Velocity", u"Flock",    u"Nearest",
    u"Nearest:Tx",   u"Dock:Tx",    u"Input",         u"Group:File:Module", u"System:Sound",
    u"Tx:Blend",     u"Component:Projection", u"System:Layout", u"System:Ui", u"System:Render",
};

std::vector<int> g_Visits;
std::vector<CNode*> g_Visited;

template <int Index>
void RecordPass(CNode*)
{
    g_Visits.push_back(Index);
}

template <int... I>
void InstallRecorders(std::integer_sequence<int, I...>)
{
    (SetTypePassStep(kFramePassTypes[I], RecordPass<I>), ...);
}

void RecordNode(CNode* node)
{
    g_Visited.push_back(node);
}

class TypePassesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Visits.clear();
        g_Visited.clear();
        RegisterEngineNodeTypes();
    }
    void TearDown() override
    {
        // The next registration installs the engine's own steps again.
        for (const char16_t* type : kFramePassTypes)
            SetTypePassStep(type, nullptr);
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
    }

    CHandle Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), GetRootNode());
    }
};

/// A `Server` node as the walks see it: Enabled (servers start Disabled), and with no room for
/// peers, so that it never opens a socket.
CHandle MakeServer(const char16_t* name)
{
    CHandle server = CreateNode(CName(u"Server"), CName(name), GetRootNode());
    if (CNode* node = server.As<CNode>())
    {
        if (CPropertyS32* limit = node->FindProperty(CName(u"ClientLimit")).As<CPropertyS32>())
            limit->Set(0);
        node->SetState(kStateEnabled);
    }
    return server;
}

const CName kServer(u"Server");
}

TEST_F(TypePassesTest, PassOfAnUnregisteredTypeDoesNothing)
{
    WalkTypeInstances(CName(u"No:Such:Type"), RecordNode);
    UnregisterNodeType(u"Server");
    UpdateAllServer();
    RunFramePasses();
    EXPECT_TRUE(g_Visited.empty());
}

TEST_F(TypePassesTest, FramePassesRunInTheirFixedOrder)
{
    std::vector<int> expected;
    std::vector<CHandle> nodes;
    for (int i = 0; i < 25; ++i)
    {
        CNodeType* type = FindNodeType(CName(kFramePassTypes[i])).As<CNodeType>();
        ASSERT_NE(type, nullptr);
        if (type->GetFactory() == nullptr)
            continue; // a module not built yet: its pass has nothing to walk
        std::u16string name = u"N" + std::u16string(1, char16_t(u'A' + i));
        nodes.push_back(Make(kFramePassTypes[i], name.c_str()));
        ASSERT_TRUE(nodes.back().IsAlive()) << i;
        nodes.back().As<CNode>()->SetState(kStateEnabled); // timers start Disabled
        expected.push_back(i);
        if (i == 15)
            expected.insert(expected.end() - 1, 14); // a Nearest:Tx node is walked by Nearest too
    }
    std::sort(expected.begin(), expected.end());
    InstallRecorders(std::make_integer_sequence<int, 25>());
    RunFramePasses();
    EXPECT_EQ(g_Visits, expected);
}

TEST_F(TypePassesTest, PausedNodesAreWalkedAndDisabledOnesAreNot)
{
    SetTypePassStep(u"Server", RecordNode);
    CHandle enabled = MakeServer(u"A");
    CHandle paused = MakeServer(u"B");
    CHandle disabled = MakeServer(u"C");
    paused.As<CNode>()->SetState(kStatePaused);
    disabled.As<CNode>()->SetState(kStateDisabled);
    UpdateAllServer();
    ASSERT_EQ(g_Visited.size(), 2u);
    EXPECT_NE(std::find(g_Visited.begin(), g_Visited.end(), paused.As<CNode>()), g_Visited.end());
    EXPECT_EQ(std::find(g_Visited.begin(), g_Visited.end(), disabled.As<CNode>()), g_Visited.end());
}

namespace
{
CHandle g_Made;
void MakeOneServer(CNode* node)
{
    RecordNode(node);
    if (g_Made.IsNull())
        g_Made = MakeServer(u"Made");
}
}

TEST_F(TypePassesTest, NodeMadeDuringAPassIsFirstUpdatedNextFrame)
{
    SetTypePassStep(u"Server", MakeOneServer);
    CHandle first = MakeServer(u"A");
    UpdateAllServer();
    ASSERT_TRUE(g_Made.IsAlive());
    EXPECT_EQ(g_Visited, std::vector<CNode*>{first.As<CNode>()});
    g_Visited.clear();
    UpdateAllServer();
    EXPECT_EQ(g_Visited.size(), 2u);
    EXPECT_NE(std::find(g_Visited.begin(), g_Visited.end(), g_Made.As<CNode>()), g_Visited.end());
    g_Made.Release();
}

namespace
{
std::vector<CHandle> g_Walked;
CNode* g_Destroyer = nullptr;
size_t g_VictimIndex = 0;

/// count servers named SAA, SAB, ... in g_Walked, in the order made.
void MakeWalkedServers(size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const std::u16string name{u'S', static_cast<char16_t>(u'A' + i / 26), static_cast<char16_t>(u'A' + i % 26)};
        g_Walked.push_back(MakeServer(name.c_str()));
    }
}

void DestroyOnVisit(CNode* node)
{
    RecordNode(node);
    if (node == g_Destroyer)
    {
        CHandle victim = g_Walked[g_VictimIndex];
        DeleteNode(victim);
    }
}
}

TEST_F(TypePassesTest, DestroyingAWalkedNodeCutsTheWalk)
{
    struct Case
    {
        size_t destroyer;
        size_t victim;
        size_t visitedThisFrame;
    };
    // Ahead of the walk: it stops at the victim. Behind it: it stops at once.
    const Case cases[] = {{0, 1, 1}, {1, 0, 2}, {0, 2, 2}};
    for (const Case& c : cases)
    {
        g_Visited.clear();
        g_Walked.clear();
        SetTypePassStep(u"Server", RecordNode);
        for (const char16_t* name : {u"A", u"B", u"C", u"D"})
            g_Walked.push_back(MakeServer(name));
        UpdateAllServer(); // partitions: the walk order is now the list order
        CNodeType* type = FindNodeType(kServer).As<CNodeType>();
        std::vector<CHandle> order(type->GetInstances().begin(),
                                   type->GetInstances().begin() + static_cast<long>(type->GetActiveCount()));
        g_Walked = order;
        g_Visited.clear();
        g_Destroyer = g_Walked[c.destroyer].As<CNode>();
        g_VictimIndex = c.victim;
        SetTypePassStep(u"Server", DestroyOnVisit);
        UpdateAllServer();
        EXPECT_EQ(g_Visited.size(), c.visitedThisFrame) << c.destroyer << "/" << c.victim;
        g_Visited.clear();
        SetTypePassStep(u"Server", RecordNode);
        UpdateAllServer();
        EXPECT_EQ(g_Visited.size(), 3u) << "the rest waits for the next frame's partition";
        for (CHandle& node : g_Walked)
            DeleteNode(node);
        g_Walked.clear();
    }
}

// The walk reads entries some way ahead of the node it is on; a node destroyed there, or behind,
// must still cut the walk exactly as in a short list.
TEST_F(TypePassesTest, DestroyingANodeFarAheadOrBehindCutsALongWalkAtItsPlace)
{
    constexpr size_t kCount = 40;
    struct Case
    {
        size_t destroyer;
        size_t victim;
    };
    const Case cases[] = {{0, 7}, {0, 8}, {3, 16}, {3, 17}, {20, 39}, {30, 12}, {39, 38}};
    for (const Case& c : cases)
    {
        g_Walked.clear();
        SetTypePassStep(u"Server", RecordNode);
        MakeWalkedServers(kCount);
        UpdateAllServer();
        CNodeType* type = FindNodeType(kServer).As<CNodeType>();
        ASSERT_EQ(type->GetActiveCount(), kCount);
        std::vector<CHandle> order(type->GetInstances().begin(),
                                   type->GetInstances().begin() + static_cast<long>(kCount));
        g_Walked = order;
        // The victim's handle reads empty once it is gone: the walk is compared with the
        // addresses the list held before it.
        std::vector<CNode*> before;
        for (CHandle& node : g_Walked)
            before.push_back(node.As<CNode>());
        g_Visited.clear();
        g_Destroyer = g_Walked[c.destroyer].As<CNode>();
        g_VictimIndex = c.victim;
        SetTypePassStep(u"Server", DestroyOnVisit);
        UpdateAllServer();
        const size_t expected = c.victim > c.destroyer ? c.victim : c.destroyer + 1;
        ASSERT_EQ(g_Visited.size(), expected) << c.destroyer << "/" << c.victim;
        for (size_t i = 0; i < expected; ++i)
            EXPECT_EQ(g_Visited[i], before[i]) << "entry " << i;
        g_Visited.clear();
        SetTypePassStep(u"Server", RecordNode);
        UpdateAllServer();
        EXPECT_EQ(g_Visited.size(), kCount - 1);
        EXPECT_EQ(std::count(g_Visited.begin(), g_Visited.end(), nullptr), 0);
        for (CHandle& node : g_Walked)
            DeleteNode(node);
        g_Walked.clear();
    }
}

TEST_F(TypePassesTest, InputDeltaLastsOneFrame)
{
    CHandle input = Make(u"Input", u"I");
    CPropertyF32& delta = input.As<CInput>()->DeltaProperty();
    delta.Set(2.5f);
    uint64_t stamp = delta.GetChangeStamp();
    UpdateAllInput(FindNodeType(CName(u"Input")).As<CNodeType>());
    EXPECT_EQ(delta.Get(), 0.0f);
    EXPECT_GT(delta.GetChangeStamp(), stamp) << "the reset is announced";
    stamp = delta.GetChangeStamp();
    UpdateAllInput(FindNodeType(CName(u"Input")).As<CNodeType>());
    EXPECT_EQ(delta.GetChangeStamp(), stamp) << "a zero delta is left alone";
}

TEST_F(TypePassesTest, RemoteServerWithoutConnectionIsDisabled)
{
    CHandle remote = Make(u"Remote:Server", u"R");
    UpdateAllRemoteServer();
    EXPECT_EQ(remote.As<CNode>()->GetStateIndex(), kStateDisabled);
}

TEST_F(TypePassesTest, TimePassCapsTheDeltaBeforeScaling)
{
    CHandle time = Make(u"Time", u"T");
    ASSERT_NE(time.As<CTime>(), nullptr);
    time.As<CTime>()->ScaleProperty().Set(2.0f);
    SetTimeFrameDeltaSource([] { return 2.5; });
    UpdateAllTime(FindNodeType(CName(u"Time")).As<CNodeType>());
    SetTimeFrameDeltaSource(nullptr);
    EXPECT_DOUBLE_EQ(time.As<CTime>()->GetDelta(), 2.0);
}

TEST(TextCursorBlink, FlipsAndMarksAfterHalfASecond)
{
    CMeshText2 text(u"Text");
    // The caret starts visible, its cycle starting at construction.
    EXPECT_TRUE(text.IsBlinkOn());
    const uint64_t start = text.GetLastBlinkTime();
    EXPECT_GT(start, 0u);
    text.Blink(start + 499999);
    EXPECT_TRUE(text.IsBlinkOn());
    EXPECT_FALSE(text.IsMarked());
    text.Blink(start + 500000);
    EXPECT_FALSE(text.IsBlinkOn());
    EXPECT_TRUE(text.IsMarked());
    EXPECT_EQ(text.GetLastBlinkTime(), start + 500000);
    text.Blink(start + 999999);
    EXPECT_FALSE(text.IsBlinkOn());
    text.Blink(start + 1000000);
    EXPECT_TRUE(text.IsBlinkOn());
}

TEST_F(TypePassesTest, WindCopiesItsValuesTimeAndParentDirection)
{
    CHandle system = Make(u"Group", u"System");
    CHandle time = CreateNode(CName(u"Time"), CName(u"Time"), system);
    time.As<CTime>()->SetState(kStateEnabled);
    time.As<CTime>()->Step(0.25);
    CHandle tx = Make(u"Tx", u"Tx");
    F32X4X4 global{};
    global.m[8] = 0.5f;
    global.m[9] = -1.0f;
    global.m[10] = 2.0f;
    tx.As<CTx>()->TxGlobalProperty().Set(global);
    CHandle wind = CreateNode(CName(u"Wind"), CName(u"Wind"), tx);
    CWind* w = wind.As<CWind>();
    w->AmplitudeProperty().Set(3.0f);
    w->FrequencyProperty().Set(4.0f);
    UpdateAllWind(FindNodeType(CName(u"Wind")).As<CNodeType>());
    EXPECT_EQ(w->m_Amplitude, 3.0f);
    EXPECT_EQ(w->m_Frequency, 4.0f);
    EXPECT_EQ(w->m_Time, 0.25f);
    EXPECT_EQ(w->m_Direction.x, tx.As<CTx>()->TxGlobalProperty().Get().m[8]);
    EXPECT_EQ(w->m_Direction.y, tx.As<CTx>()->TxGlobalProperty().Get().m[9]);
    EXPECT_EQ(w->m_Direction.z, tx.As<CTx>()->TxGlobalProperty().Get().m[10]);
}

TEST_F(TypePassesTest, ProjectionIsComputedAgainEveryFrame)
{
    CHandle component = Make(u"Component:Projection", u"P");
    CNode* node = component.As<CNode>();
    ASSERT_NE(node, nullptr);
    CProperty* xy = node->GetProperty(u"ProjectionXY").As<CProperty>();
    CProperty* z = node->GetProperty(u"ProjectionZ").As<CProperty>();
    ASSERT_TRUE(xy != nullptr && z != nullptr);
    xy->SetDirty(false);
    z->SetDirty(false);
    UpdateAllComponentProjection();
    EXPECT_TRUE(xy->IsDirty());
    EXPECT_TRUE(z->IsDirty());
}

namespace
{
std::vector<CNode*> g_Acted;

template <class T>
void RecordActedOn(CNode* node)
{
    RecordNode(node);
    if (PassNodeAs<T>(node) != nullptr)
        g_Acted.push_back(node);
}
}

// A type's list also holds the types below it, and their classes need not derive from the pass's:
// a Flock:Agent is no CFlock, a Nearest:Tx no CNearest. The answer is cached per factory, so it is
// asked twice, and the agent is made before the flock so the first answer cached is a "no".
TEST_F(TypePassesTest, PassNodeAsPassesOverNodesOfAnotherClassBelowThePassType)
{
    CHandle agent = Make(u"Flock:Agent", u"Agent");
    CHandle flock = Make(u"Flock", u"Flock");
    CHandle nearestTx = Make(u"Nearest:Tx", u"NearestTx");
    CHandle nearest = Make(u"Nearest", u"Nearest");
    ASSERT_TRUE(agent.IsAlive() && flock.IsAlive() && nearestTx.IsAlive() && nearest.IsAlive());
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(PassNodeAs<CFlock>(agent.As<CNode>()), nullptr) << round;
        EXPECT_EQ(PassNodeAs<CFlock>(flock.As<CNode>()), flock.As<CFlock>()) << round;
        EXPECT_EQ(PassNodeAs<CNearest>(nearestTx.As<CNode>()), nullptr) << round;
        EXPECT_EQ(PassNodeAs<CNearest>(nearest.As<CNode>()), nearest.As<CNearest>()) << round;
        EXPECT_EQ(PassNodeAs<CNearestTx>(nearestTx.As<CNode>()), nearestTx.As<CNearestTx>()) << round;
        EXPECT_EQ(PassNodeAs<CNearestTx>(nearest.As<CNode>()), nullptr) << round;
    }

    // The walks reach every node of the lists, and the step acts on the pass's own class only.
    g_Acted.clear();
    SetTypePassStep(u"Flock", RecordActedOn<CFlock>);
    SetTypePassStep(u"Nearest", RecordActedOn<CNearest>);
    UpdateAllFlock();
    UpdateAllNearest();
    EXPECT_EQ(g_Visited.size(), 4u);
    EXPECT_EQ(g_Acted, (std::vector<CNode*>{flock.As<CNode>(), nearest.As<CNode>()}));

    // The engine's own steps walk the same lists; a node of the other class is passed over, not
    // cast blindly (the sanitizers would stop the test at a call on the wrong class).
    InstallNodesPassSteps();
    UpdateAllFlock();
    UpdateAllNearest();
    EXPECT_TRUE(agent.IsAlive() && flock.IsAlive() && nearestTx.IsAlive() && nearest.IsAlive());
}

namespace
{
size_t g_StepsTaken = 0;
bool g_WalkAgain = false;
std::vector<CHandle> g_MadeInWalk;

// On its first call: destroys the node g_VictimIndex entries on, makes a node, and (when asked)
// runs the same pass again from inside the walk, which partitions the list anew under it.
void DestroyMakeAndWalkAgain(CNode* node)
{
    RecordNode(node);
    if (g_StepsTaken++ != 0)
        return;
    CHandle victim = g_Walked[g_VictimIndex];
    DeleteNode(victim);
    const std::u16string name = u"New" + std::u16string(1, static_cast<char16_t>(u'A' + g_MadeInWalk.size()));
    g_MadeInWalk.push_back(MakeServer(name.c_str()));
    if (g_WalkAgain)
        UpdateAllServer();
}
} // namespace

// The walk reads the nodes that the last partition found, not their handles: a node gone or
// made since, or a partition run from inside the walk, must never leave it a node that is gone
// (the sanitizers stop the test at such a read).
TEST_F(TypePassesTest, NodesMadeAndDestroyedInAWalkNeverReachItGone)
{
    constexpr size_t kCount = 30;
    for (const bool walkAgain : {false, true})
    {
        g_Walked.clear();
        g_MadeInWalk.clear();
        SetTypePassStep(u"Server", RecordNode);
        MakeWalkedServers(kCount);
        UpdateAllServer();
        // Between frames: one node goes and one comes, so the next walk partitions first.
        DeleteNode(g_Walked[5]);
        g_MadeInWalk.push_back(MakeServer(u"Between"));
        CNodeType* type = FindNodeType(kServer).As<CNodeType>();
        g_Visited.clear();
        UpdateAllServer();
        EXPECT_EQ(g_Visited.size(), kCount);
        g_Walked.assign(type->GetInstances().begin(), type->GetInstances().begin() + static_cast<long>(kCount));

        g_StepsTaken = 0;
        g_WalkAgain = walkAgain;
        g_VictimIndex = 20;
        g_Visited.clear();
        SetTypePassStep(u"Server", DestroyMakeAndWalkAgain);
        UpdateAllServer();
        // Without the inner walk the outer one stops at the victim; with it, the inner walk
        // visits the new partition's front (the victim's place taken by the node just made),
        // and the outer one, reading that front, goes on over the rest of it.
        if (!walkAgain)
            EXPECT_EQ(g_Visited.size(), g_VictimIndex);
        else
            EXPECT_EQ(g_Visited.size(), 1 + kCount + (kCount - 1));
        for (CNode* visited : g_Visited)
            EXPECT_NE(visited, nullptr);

        g_Visited.clear();
        SetTypePassStep(u"Server", RecordNode);
        UpdateAllServer();
        std::vector<CNode*> live;
        for (CNode* node : g_Visited)
            live.push_back(node);
        std::sort(live.begin(), live.end());
        EXPECT_EQ(std::adjacent_find(live.begin(), live.end()), live.end()) << "each node once";
        EXPECT_EQ(live.size(), kCount) << walkAgain; // kCount - 1 old, two made
        for (CHandle& node : g_Walked)
            DeleteNode(node);
        for (CHandle& node : g_MadeInWalk)
            DeleteNode(node);
    }
}
