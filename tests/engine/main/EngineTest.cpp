/*
 * Runs the real engine from start to shutdown inside a throwaway run folder and checks what each
 * stage leaves behind. The fixture enters the folder, starts the engine, and afterwards shuts it
 * down and destroys the root node, so each test begins from a fresh start. The tests follow the
 * engine's life: the type table, the first frame that fills "/System", the order of work within
 * one frame, shutdown, then the window and the pointer image. Event handlers and pass steps are
 * plain functions, so they report through globals that a test must reset before use. Tests that
 * need file nodes or a display skip themselves when these are absent.
 */
#include "engine/main/Engine.h"

#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Window.h"
#include "engine/core/Job.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Reference.h"
#include "engine/core/TypePasses.h"
#include "engine/files/FileNode.h"
#include "engine/render/Window.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/support/LogCapture.h"

#include <stb_image.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>
#include <thread>
#include <chrono>

namespace
{
namespace fs = std::filesystem;

// A run layout in a temporary folder: <root>/Qor/Data/System/System.qor (the source tree's
// file), entered at <root>/Qor/Bin/x64, so "../../Data/System/System.qor" is reachable.
class CRunLayout
{
public:
    // Remembers the caller's folder before entering the new one, since the destructor has to
    // return there. Without a source system file the folders are still made and entered, only left
    // empty.
    CRunLayout()
    {
        m_Previous = fs::current_path();
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string rather
        // than a literal.
        std::string pattern = (fs::temp_directory_path() / "qor-engine-XXXXXX").string();
        m_Root = mkdtemp(pattern.data());
        fs::create_directories(m_Root / "Qor" / "Data" / "System");
        fs::create_directories(m_Root / "Qor" / "Bin" / "x64");
        fs::path source = SourceSystemFile();
        if (!source.empty())
        {
            fs::copy_file(source, m_Root / "Qor" / "Data" / "System" / "System.qor");
            // The pointer image the system file names.
            const fs::path cursor = source.parent_path() / "Cursor.png";
            if (fs::exists(cursor))
                fs::copy_file(cursor, m_Root / "Qor" / "Data" / "System" / "Cursor.png");
        }
        fs::current_path(m_Root / "Qor" / "Bin" / "x64");
    }
    ~CRunLayout()
    {
        // Steps out before the removal, so that the process is not left standing in a deleted
        // folder. The error_code overload keeps a failed removal from throwing out of a
        // destructor.
        fs::current_path(m_Previous);
        std::error_code error;
        fs::remove_all(m_Root, error);
    }

    // Gives an empty path when the file is not there; callers test for that instead of catching an
    // error.
    static fs::path SourceSystemFile()
    {
        // The variable wins when set. Otherwise three steps up from tests/engine/main lead to the
        // top of the tree.
        const char* source = std::getenv("QOR_SOURCE_DIR");
        // Run by hand, the test finds the source tree from its own path.
        fs::path tree = source != nullptr ? fs::path(source) : fs::path(__FILE__).parent_path() / ".." / ".." / "..";
        fs::path path = tree / "data" / "Qor" / "Data" / "System" / "System.qor";
        return fs::exists(path) ? path : fs::path();
    }

private:
    fs::path m_Previous;
    fs::path m_Root;

public:
    const fs::path& Root() const { return m_Root; }
};

// Finding the type is not enough: abstract ancestors are registered too, but without a factory,
// and so cannot make nodes. The answer only means something once the engine has registered its
// types.
bool HasFileNodes()
{
    CNodeType* type = FindNodeType(CName(u"Group:File")).As<CNodeType>();
    return type != nullptr && type->GetFactory() != nullptr;
}

// The layout is a member, so it is built before SetUp and destroyed after TearDown; the engine
// therefore starts and stops while the temporary folder is still the current one.
class EngineTest : public testing::Test
{
protected:
    // The result is kept rather than asserted, because a start without file nodes is expected to
    // fail and one test checks exactly that.
    void SetUp() override { m_Started = EngineInit(); }
    void TearDown() override
    {
        EngineShutdown();
        DestroyRootNode();
    }

    CRunLayout m_Layout;
    bool m_Started = false;
};

// A dead handle or a node without a type gives an empty string, so a missing node shows up as a
// failed comparison and not as a crash.
std::u16string TypeNameOf(const CHandle& node)
{
    CNode* n = node.As<CNode>();
    if (n == nullptr || n->GetNodeType() == nullptr)
        return u"";
    const CName& name = n->GetNodeType()->GetName();
    return std::u16string(name.text, static_cast<size_t>(name.length));
}
}

TEST(EngineTypeTable, Holds119TypesAnd118UnregistrationsWithoutEnumerationOrTimerOnce)
{
    ASSERT_EQ(CountEngineNodeTypes(), 119u);
    ASSERT_EQ(CountEngineUnregistrationNames(), 118u);
    // A set drops duplicates, so a size equal to the row count proves that every name is distinct.
    std::set<std::u16string> registered;
    for (uint32_t i = 0; i < CountEngineNodeTypes(); ++i)
        registered.insert(GetEngineNodeTypeName(i));
    EXPECT_EQ(registered.size(), 119u);
    std::set<std::u16string> unregistered;
    for (uint32_t i = 0; i < CountEngineUnregistrationNames(); ++i)
    {
        std::u16string name = GetEngineUnregistrationName(i);
        unregistered.insert(name);
        // Timer is the one name here that is not a table row, being an abstract ancestor. The sum
        // is 119 rows, less Enumeration and Timer:Once, plus Timer, which makes 118.
        EXPECT_TRUE(registered.count(name) == 1 || name == u"Timer");
    }
    EXPECT_EQ(unregistered.size(), 118u);
    EXPECT_EQ(unregistered.count(u"Enumeration"), 0u);
    EXPECT_EQ(unregistered.count(u"Timer:Once"), 0u);
    EXPECT_EQ(std::u16string(GetEngineUnregistrationName(117)), u"Group");
}

TEST_F(EngineTest, RegistersTheTableInOrderWithThirteenAbstractAncestors)
{
    // The 119 table rows plus the 13 ancestors listed further down. It is counted before any frame
    // has run, so the render module's own types are not in it yet.
    EXPECT_EQ(CountNodeTypes(), 132u);
    // The slots hold the engine's rows in table order, ancestors interleaved where first needed.
    std::vector<std::u16string> rows;
    for (uint32_t slot = 0; slot < kMaxNodeTypes; ++slot)
    {
        CNodeType* type = GetNodeTypeSlot(slot).As<CNodeType>();
        if (type == nullptr)
            continue;
        std::u16string name(type->GetName().text, static_cast<size_t>(type->GetName().length));
        if (name == u"Window" || name == u"Mesh:Text2")
            continue; // registered by the render module once "/System" is built
        // A name that matches no table row has to be an ancestor, which must have neither a
        // factory nor the flag.
        bool engineRow = false;
        for (uint32_t i = 0; i < CountEngineNodeTypes(); ++i)
            engineRow = engineRow || name == GetEngineNodeTypeName(i);
        if (engineRow)
            rows.push_back(name);
        else
        {
            EXPECT_EQ(type->GetFactory(), nullptr) << "abstract ancestor";
            EXPECT_FALSE(type->GetFlag());
        }
    }
    // Fatal on purpose: the loop below indexes rows up to 118.
    ASSERT_EQ(rows.size(), 119u);
    for (uint32_t i = 0; i < 119; ++i)
        EXPECT_EQ(rows[i], GetEngineNodeTypeName(i)) << i;

    for (const char16_t* ancestor : {u"Timer", u"Animator", u"Animation", u"Shape", u"Function", u"Noise", u"System",
                                     u"Remote", u"Component", u"Heightmap", u"Dock", u"Polar", u"Space"})
        EXPECT_NE(FindNodeType(CName(ancestor)).As<CNodeType>(), nullptr) << std::string(ancestor, ancestor + 1);

    for (const char16_t* falseFlag :
         {u"Tx:Instance", u"System:Localization", u"System:Render", u"System:Sound", u"System:Ui"})
        EXPECT_FALSE(FindNodeType(CName(falseFlag)).As<CNodeType>()->GetFlag());
    EXPECT_TRUE(FindNodeType(CName(u"Tx")).As<CNodeType>()->GetFlag());
    // The declared parent does not follow from the prefix of the name: both Tx types here sit
    // under Clone, not under Tx.
    const CHandle& clone = FindNodeType(CName(u"Clone"));
    EXPECT_TRUE(FindNodeType(CName(u"Tx:Clone")).As<CNodeType>()->GetDeclaredParent() == clone);
    EXPECT_TRUE(FindNodeType(CName(u"Tx:Instance")).As<CNodeType>()->GetDeclaredParent() == clone);
}

TEST_F(EngineTest, FirstFrameBuildsTheSystemNodes)
{
    if (!HasFileNodes())
        GTEST_SKIP() << "Group:File is not built";
    ASSERT_TRUE(m_Started);
    ASSERT_FALSE(CRunLayout::SourceSystemFile().empty());
    EXPECT_TRUE(FindNodeFrom(CName(u"/System"), false, GetRootNode()).IsAlive());
    // Has to be checked before the frame: the start gives "/System" itself, and its children
    // appear during the first EngineFrame.
    EXPECT_FALSE(FindNodeFrom(CName(u"/System/Time"), false, GetRootNode()).IsAlive());
    EngineFrame();
    EXPECT_EQ(TypeNameOf(FindNodeFrom(CName(u"/System/Time"), false, GetRootNode())), u"Time");
    EXPECT_EQ(TypeNameOf(FindNodeFrom(CName(u"/System/Render"), false, GetRootNode())), u"System:Render");
    EXPECT_EQ(TypeNameOf(FindNodeFrom(CName(u"/System/Window"), false, GetRootNode())), u"Window");
}

TEST_F(EngineTest, SystemNodeCannotBeMadeWithoutItsFactory)
{
    // With the file nodes built the start succeeds; without them it fails before the workers.
    EXPECT_EQ(m_Started, HasFileNodes());
    EXPECT_EQ(GetWorkerPool().GetStartedCount() > 0, m_Started);
}

TEST_F(EngineTest, FrameCountsAndStampsAndMeasuresTheDelta)
{
    EXPECT_EQ(GetFrameCount(), 0u);
    EngineFrame();
    EXPECT_EQ(GetFrameCount(), 1u);
    EXPECT_EQ(GetFrameStamp(), GetCurrentChangeStamp());
    EXPECT_LT(GetFrameDeltaF64(), 0.5) << "the first delta is taken within the same call";
    SleepMicroseconds(20000);
    EngineFrame();
    EXPECT_EQ(GetFrameCount(), 2u);
    // The sleep is 20 ms and the bound 15 ms, which leaves room for a coarse timer. There is no
    // upper bound, as a busy machine may stretch the sleep.
    EXPECT_GE(GetFrameDeltaF64(), 0.015);
    EXPECT_FLOAT_EQ(GetFrameDelta(), static_cast<float>(GetFrameDeltaF64()));
    // Frame time is in microseconds, so this bound is 1.5 billion seconds: a clock counting from
    // the Unix epoch passes it, one counting from program start does not.
    EXPECT_GT(GetFrameTime(), 1500000000000000ull);
    uint64_t previous = GetFrameStamp();
    EngineFrame();
    EXPECT_GT(GetFrameStamp(), previous);
}

namespace
{
// Each flag starts at the value that fails its check or, for eventBeforePass, at the one only a
// wrong order changes. If the pass never ran, the two flags that start true would still fail the
// test.
struct CFrameOrderProbe
{
    bool sawFinishedJob = true;
    bool sawLinkHole = true;
    bool eventBeforePass = false;
    bool passRan = false;
    bool eventAfterPass = false;
    bool sameFrameEvent = false;
};
CFrameOrderProbe g_Probe;

// Ends as soon as a worker picks it up, which leaves a finished job for the next frame to release.
class CNoWorkJob : public CJob
{
public:
    CNoWorkJob() : CJob(CHandle(), 0, true) {}
    bool Run() override { return true; }
};

// Takes the place of the Server pass step and looks at the engine from the middle of a frame.
// Finished jobs and holes in the link list must be gone by then; 0xFFFFFFFF is the answer when no
// slot is free. The event it posts has no delay, so the same frame's pump should still deliver it.
void ProbeStep(CNode*)
{
    g_Probe.passRan = true;
    g_Probe.sawFinishedJob = GetWorkerPool().GetFinishedCount() != 0;
    g_Probe.sawLinkHole = GetLinkListLowestFreeSlot() != 0xFFFFFFFFu;
    PostEvent(u"Test:SameFrame", 0.0);
}

// Tells the order from passRan alone: the event counts as early if it arrives before ProbeStep has
// run.
bool OnQueued(CEventPayload*, void*)
{
    if (g_Probe.passRan)
        g_Probe.eventAfterPass = true;
    else
        g_Probe.eventBeforePass = true;
    return true;
}

bool OnSameFrame(CEventPayload*, void*)
{
    g_Probe.sameFrameEvent = true;
    return true;
}
}

TEST_F(EngineTest, FrameReleasesJobsCompactsLinksRunsPassesThenPumpsEvents)
{
    // The probe is global, so results of an earlier run would otherwise carry over.
    g_Probe = CFrameOrderProbe();
    if (GetWorkerPool().GetStartedCount() == 0)
        StartWorkerPool(2);
    CHandle job((new CNoWorkJob())->GetHandle());
    ASSERT_TRUE(job.As<CJob>()->Start());
    job.Release();
    // Waits at most about two seconds. No frame runs meanwhile, so the finished job stays counted
    // until the EngineFrame under test.
    for (int i = 0; i < 2000 && GetWorkerPool().GetFinishedCount() == 0; ++i)
        SleepMicroseconds(1000);
    ASSERT_EQ(GetWorkerPool().GetFinishedCount(), 1u);

    // Two waiting links; the first leaves the list and leaves a hole.
    CHandle a = CreateNode(CName(u"Reference"), CName(u"A"), GetRootNode());
    CHandle b = CreateNode(CName(u"Reference"), CName(u"B"), GetRootNode());
    a.As<CReference>()->ReferenceNodeProperty().SetLinkText(u"/Nowhere");
    b.As<CReference>()->ReferenceNodeProperty().SetLinkText(u"/Nowhere");
    DeleteNode(a);
    // Without a hole beforehand, finding none during the pass would prove nothing.
    ASSERT_NE(GetLinkListLowestFreeSlot(), 0xFFFFFFFFu);

    // Pass steps are global, so the original is kept and put back after the frame.
    TypePassStep saved = GetTypePassStep(u"Server");
    SetTypePassStep(u"Server", ProbeStep);
    CHandle server = CreateNode(CName(u"Server"), CName(u"Server"), GetRootNode());
    RegisterEventHandler(u"Test:Queued", OnQueued, nullptr, nullptr, nullptr);
    RegisterEventHandler(u"Test:SameFrame", OnSameFrame, nullptr, nullptr, nullptr);
    // Already due when the frame starts, yet it must not arrive until the passes are done.
    PostEvent(u"Test:Queued", 0.0);
    uint32_t count = GetFrameCount();

    EngineFrame();

    SetTypePassStep(u"Server", saved);
    UnregisterEventHandler(u"Test:Queued", OnQueued, nullptr, nullptr, nullptr);
    UnregisterEventHandler(u"Test:SameFrame", OnSameFrame, nullptr, nullptr, nullptr);
    EXPECT_TRUE(g_Probe.passRan);
    EXPECT_FALSE(g_Probe.sawFinishedJob);
    EXPECT_FALSE(g_Probe.sawLinkHole);
    EXPECT_FALSE(g_Probe.eventBeforePass);
    EXPECT_TRUE(g_Probe.eventAfterPass);
    EXPECT_TRUE(g_Probe.sameFrameEvent) << "an event posted during the frame with no delay";
    EXPECT_EQ(GetFrameCount(), count + 1);
    EXPECT_EQ(GetFrameStamp(), GetCurrentChangeStamp());
}

TEST_F(EngineTest, ShutdownDestroysEveryNodeTypeAndPendingEvent)
{
    EngineFrame();
    // These handles do not keep the nodes alive, so IsAlive shows whether shutdown destroyed them.
    // Timer:Once and Enumeration are included because the unregistration list does not name them,
    // yet no type may remain.
    std::vector<CHandle> nodes;
    nodes.push_back(CreateNode(CName(u"Group"), CName(u"G"), GetRootNode()));
    nodes.push_back(CreateNode(CName(u"Input"), CName(u"I"), nodes[0]));
    nodes.push_back(CreateNode(CName(u"Timer:Once"), CName(u"T"), GetRootNode()));
    nodes.push_back(CreateNode(CName(u"Enumeration"), CName(u"E"), GetRootNode()));
    nodes.push_back(CreateNode(CName(u"Tx:Instance"), CName(u"X"), GetRootNode()));
    nodes.push_back(GetRootNode());
    for (const CHandle& node : nodes)
        ASSERT_TRUE(node.IsAlive());
    // The long delay keeps this event pending when shutdown comes.
    PostEvent(u"Test:Later", 100.0);

    EngineShutdown();

    for (const CHandle& node : nodes)
        EXPECT_FALSE(node.IsAlive());
    EXPECT_EQ(CountNodeTypes(), 0u);
    EXPECT_EQ(CountPendingEvents(), 0u);
    EXPECT_EQ(GetWorkerPool().GetStartedCount(), 0);
    // TearDown shuts down once more: a second shutdown finds nothing to do.
}

namespace
{
bool g_SawKey = false;
bool OnKey(CEventPayload* event, void*)
{
    auto* record = static_cast<CControlEvent*>(event);
    // Once set, the flag stays set, so a later event from another device in the same frame cannot
    // clear it.
    g_SawKey = g_SawKey || record->GetDevice() == ControlDeviceKeyboard;
    return true;
}
}

TEST_F(EngineTest, RenderUpdateMakesTheWindowAndPumpsItsMessages)
{
    if (!HasFileNodes() || !m_Started)
        GTEST_SKIP() << "Group:File is not built";
    if (!InitWindowSystem())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    EngineFrame(); // builds "/System"; its types' passes run from the next frame
    CWindow* window = FindNodeFrom(CName(u"/System/Window"), false, GetRootNode()).As<CWindow>();
    ASSERT_NE(window, nullptr);
    // The node exists after the first frame, but its platform window is only made by the second.
    EXPECT_EQ(window->GetWindowHandle(), nullptr);
    EngineFrame();
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    EXPECT_EQ(GetWindowMode(window->GetWindowHandle()), static_cast<uint32_t>(WindowModeDesktop));

    // A key message handed to the platform pump reaches the handlers as a "Control" event.
    g_SawKey = false;
    RegisterEventHandler(u"Control", OnKey, nullptr, nullptr, nullptr);
    CWindowMessage key;
    key.window = window->GetWindowHandle();
    key.type = EWindowMessage::KeyDown;
    key.virtualKey = 0x41;
    // Derived from the virtual key, so that the two codes in the message agree.
    key.scanCode = GetVirtualKeyScanCode(0x41);
    EngineWindowProc(key);
    EngineFrame();
    UnregisterEventHandler(u"Control", OnKey, nullptr, nullptr, nullptr);
    EXPECT_TRUE(g_SawKey);
}

namespace
{
// Runs frames until the loads of "/System" have ended (or a few seconds passed).
void RunFramesUntilLoaded()
{
    for (int frame = 0; frame < 400; ++frame)
    {
        EngineFrame();
        // Looked up again every frame, because the node does not exist until "/System" has been
        // built.
        CNode* image = FindNodeFrom(CName(u"/System/Cursor/Image"), false, GetRootNode()).As<CNode>();
        auto* file = dynamic_cast<CFileNodeCore*>(image);
        // A file whose load has not begun also reads as not loading, so the first three frames
        // never end the wait.
        if (frame > 2 && file != nullptr && !file->IsLoading())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EngineFrame();
}
} // namespace

TEST_F(EngineTest, ThePointerBecomesTheShippedCursorImageOnceItHasLoaded)
{
    if (!HasFileNodes() || !m_Started)
        GTEST_SKIP() << "Group:File is not built";
    if (!InitWindowSystem())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    RunFramesUntilLoaded();
    const std::string png = (CRunLayout::SourceSystemFile().parent_path() / "Cursor.png").string();
    int width = 0, height = 0, channels = 0;
    // The final 4 asks for four channels whatever the file holds, which the fixed stride of the
    // loop below relies on.
    stbi_uc* decoded = stbi_load(png.c_str(), &width, &height, &channels, 4);
    ASSERT_NE(decoded, nullptr);
    std::vector<uint8_t> expected(size_t(width) * size_t(height) * 4);
    // Top-down R, G, B, A as decoded; the cursor keeps B, G, R, A.
    for (size_t i = 0; i < expected.size(); i += 4)
    {
        // Red and blue trade places: a decoded pixel 10, 20, 30, 40 becomes 30, 20, 10, 40.
        expected[i] = decoded[i + 2];
        expected[i + 1] = decoded[i + 1];
        expected[i + 2] = decoded[i];
        expected[i + 3] = decoded[i + 3];
    }
    stbi_image_free(decoded);
    CNode* image = FindNodeFrom(CName(u"/System/Cursor/Image"), false, GetRootNode()).As<CNode>();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->GetReady());
    std::vector<uint8_t> bgra;
    // The hot spot starts at -1, so reading 0 later proves that the call wrote it.
    int w = 0, h = 0, hotX = -1, hotY = -1;
    ASSERT_TRUE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY))
        << "the pointer is still the arrow";
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(hotX, 0);
    EXPECT_EQ(hotY, 0);
    EXPECT_EQ(bgra, expected);
}

TEST_F(EngineTest, ACursorImageThatFailsToLoadLeavesTheArrow)
{
    if (!HasFileNodes() || !m_Started)
        GTEST_SKIP() << "Group:File is not built";
    if (!InitWindowSystem())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    // Removes the temporary copy, not the source tree's file. It works after the start because the
    // children of "/System" are only built in the first frame.
    fs::remove(m_Layout.Root() / "Qor" / "Data" / "System" / "Cursor.png");
    CLogCapture log;
    RunFramesUntilLoaded();
    // Extra frames give a late change of the pointer the chance to show itself before the checks.
    for (int frame = 0; frame < 20; ++frame)
        EngineFrame();
    log.Pump();
    EXPECT_TRUE(log.Contains(kLogError, u"failed to load File"));
    std::vector<uint8_t> bgra;
    int w = 0, h = 0, hotX = 0, hotY = 0;
    EXPECT_NE(GetCurrentPlatformCursor(), nullptr);
    // A pointer is set, but it has no image of its own to hand back, which is how the arrow is
    // told from a loaded cursor.
    EXPECT_FALSE(GetPlatformCursorImage(GetCurrentPlatformCursor(), bgra, w, h, hotX, hotY)) << "the arrow";
}
