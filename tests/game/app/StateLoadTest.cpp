// State:Load and State:LoadShader: loading the node files one at a time behind the progress,
// the "Debug" file, a file that cannot be read, and the shader cache handed over in chunks that
// stay inside the list, empty and short lists included.
#include "game/app/StateLoad.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/value/StringVector.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/ui/Ui.h"
#include "engine/ui/Localization.h"
#include "game/entity/GameMessages.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// Current fake time in microseconds. This and the other globals sit at file scope because the
// callbacks that use them are plain function pointers. SetUp resets the clock and both lists
// before each test, but not g_ListSize, so that value means something only after a RecordCompile
// in the same test.
int64_t g_Clock = 0;
int64_t FakeClock()
{
    return g_Clock;
}

// Names in the order the handler ran. SetUp registers CaptureEvent for "State:Success",
// "State:Fail" and "State:End", so other events, "State:Begin" among them, leave no entry.
std::vector<std::u16string> g_Events;
bool CaptureEvent(CEventPayload* event, void*)
{
    g_Events.push_back(event->GetName());
    return true;
}

/// A node file whose loads the test completes by hand: Load only counts.
class CTestFile : public CGroupFile
{
public:
    using CGroupFile::CGroupFile;
    // Reports success but leaves the loaded property alone, so the file looks as if it were still
    // loading until the test calls MarkLoaded. That is what lets a test stop between two files.
    bool Load(CEventPayload*) override
    {
        ++loads;
        return true;
    }
    // Sets the property without touching loads, so a file can be loaded from the start and still
    // show that the state never started it.
    void MarkLoaded() { m_LoadedProperty.SetBool(true); }
    int loads = 0;
};
CNode* MakeTestFile(const char16_t* name)
{
    return new CTestFile(name);
}

/// Hears the game messages.
class CListener : public CNode, public CGameEntityHandler
{
public:
    using CNode::CNode;
    // The argument is dropped because the tests here only ask whether a code was heard.
    void OnEntityEvent(uint32_t code, void*) override { codes.push_back(code); }
    std::vector<uint32_t> codes;
};

// One pair of first index and count for each chunk, in the order they were handed over.
std::vector<std::pair<uint32_t, uint32_t>> g_Compiled;
uint32_t g_ListSize = 0;
// Keeps the size of the list and the range but not the names: the tests check coverage by index.
void RecordCompile(const StringVector& list, uint32_t first, uint32_t count)
{
    g_ListSize = static_cast<uint32_t>(list.size());
    g_Compiled.push_back({first, count});
}
// Pretends that two more compiles have finished at each call: a start of 4 gives 6. The result is
// not capped by the first argument, so the cursor can be compared with twice the number of frames
// whatever the list length.
uint32_t FinishTwo(uint32_t, uint32_t start)
{
    return start + 2;
}

class StateLoadTest : public testing::Test
{
protected:
    // The types must be registered before a test calls Make or MakeEnteredState, since both use
    // the result of the type lookup without checking it.
    void SetUp() override
    {
        StartEngineTest();
        g_Events.clear();
        g_Compiled.clear();
        g_Clock = 1000000;
        // The fake clock goes in before the first pump, so delays run on g_Clock and nothing waits
        // for real time.
        SetEventClockSource(&FakeClock);
        PumpEvents();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterNodeType(u"Group:File:Test", u"", &MakeTestFile, false);
        RegisterNodeType(u"Bool", u"", FindEngineNodeFactory(u"Bool"), false);
        RegisterNodeType(u"String:Vector", u"", FindEngineNodeFactory(u"String:Vector"), false);
        RegisterStateBaseType();
        RegisterStateLoadTypes();
        RegisterEventHandler(kStateSuccessEvent, &CaptureEvent, nullptr, nullptr, nullptr);
        RegisterEventHandler(kStateFailEvent, &CaptureEvent, nullptr, nullptr, nullptr);
        RegisterEventHandler(kStateEndEvent, &CaptureEvent, nullptr, nullptr, nullptr);
        m_Root = GetRootNode();
        m_Tarvion = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion"), m_Root);
        // The listener is never given a parent, so destroying the tree does not cover it and
        // TearDown deletes it by its handle.
        m_Listener = new CListener(u"Listener");
        RegisterGameEntity(m_Listener->GetHandle(), m_Listener);
        SetShaderCacheServices({&FinishTwo, &RecordCompile});
        // The cursor is shared outside the state node, so it is set back here for tests that
        // compare it with an exact number.
        SetShaderCacheCursor(0);
    }

    // Handlers are removed with the same function and null arguments they were registered with.
    // The fixture object outlives this method, so its two handles are released by hand before the
    // tree is destroyed.
    void TearDown() override
    {
        UnregisterEventHandler(kStateSuccessEvent, &CaptureEvent, nullptr, nullptr, nullptr);
        UnregisterEventHandler(kStateFailEvent, &CaptureEvent, nullptr, nullptr, nullptr);
        UnregisterEventHandler(kStateEndEvent, &CaptureEvent, nullptr, nullptr, nullptr);
        CHandle listener = m_Listener->GetHandle();
        DeleteNode(listener);
        ClearGameEntities();
        ClearStateTable();
        // Empty services take out the pointers to this file's functions, so that later tests do
        // not write into g_Compiled.
        SetShaderCacheServices({});
        m_Tarvion.Release();
        m_Root.Release();
        DestroyEngineTree();
        SetEventClockSource(nullptr);
    }

    // Creates the node through its registered type and leaves it as the factory made it: unlike
    // MakeEnteredState, it neither sets Ready nor enables the node.
    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetParent(parent);
        return node;
    }

    /// A state of the type under the root, Ready as if its node file had loaded, and entered.
    CHandle MakeEnteredState(const char16_t* type, const char16_t* name)
    {
        CHandle node = FindNodeType(CName(type)).As<CNodeType>()->CreateNode(CName(name));
        node.As<CNode>()->SetOwnReady(true);
        node.As<CNode>()->SetParent(m_Root);
        // Enabling comes last because it is what enters the state, and by then the node is Ready
        // and has its place under the root.
        node.As<CNode>()->SetState(kStateEnabled);
        return node;
    }

    // Moves the clock and pumps once: 1.0 adds 1000000 microseconds. For an event whose handler
    // posts another with a delay, call this once per delay, so that the first handler has run
    // before the clock moves on to the second.
    void Advance(double seconds)
    {
        g_Clock += static_cast<int64_t>(seconds * 1e6);
        PumpEvents();
    }

    // Counts the lines that contain the part, not the occurrences, so a line holding it twice adds
    // one.
    size_t Count(const std::vector<std::u16string>& lines, const std::u16string& part)
    {
        size_t n = 0;
        for (const auto& line : lines)
            n += line.find(part) != std::u16string::npos ? 1 : 0;
        return n;
    }

    /// The shader cache list below "/Tarvion/User/ShaderCache".
    void MakeShaderCache(size_t n)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
        // own checks.
        CHandle value = CreateNodeAtPath(CName(u"String:Vector"), CName(u"/Tarvion/User/ShaderCache/Value"), m_Root);
        ASSERT_TRUE(value.IsAlive());
        StringVector list;
        // The letters wrap after 26 entries: index 25 is "ShaderZ" and index 26 is "ShaderA"
        // again. A long list therefore holds equal names, which is why the tests tell entries
        // apart by index.
        for (size_t i = 0; i < n; ++i)
            list.push_back(u"Shader" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)));
        value.As<CStringVector>()->DataProperty().Set(list);
    }

    CHandle m_Root;
    CHandle m_Tarvion;
    CListener* m_Listener = nullptr;
    // Each test gets a new fixture object and with it a new capture. A test that loops over
    // several cases has to clear it between passes.
    CLogCapture m_Log;
};
}

TEST_F(StateLoadTest, EnterIdlesMarksShippingAndBeginStartsWithoutMessage25)
{
    // Has to exist before the state is entered, since entering is what sets its Value to true.
    CHandle shipping = CreateNodeAtPath(CName(u"Bool"), CName(u"/Tarvion/Property/Shipping"), m_Root);
    CHandle load = MakeEnteredState(u"State:Load", u"Load");
    CStateLoad* state = load.As<CStateLoad>();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(GetStateLoadNode() == load);
    EXPECT_EQ(state->ProgressProperty().Get(), -1.0f);
    EXPECT_EQ(state->FileNameProperty().Get(), u"Entity");
    CProperty* value = shipping.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>();
    EXPECT_TRUE(static_cast<CPropertyBool*>(value)->Get());

    // Without "State:Begin" an Update must not start the loading, so the progress stays at the
    // idle value -1.
    state->Update();
    EXPECT_EQ(state->ProgressProperty().Get(), -1.0f);

    // Drops what was heard while entering, so the loop below sees only what "State:Begin" caused.
    m_Listener->codes.clear();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    EXPECT_EQ(state->ProgressProperty().Get(), 0.0f);
    for (uint32_t code : m_Listener->codes)
        EXPECT_NE(code, kGameMessageStateBegin);
}

TEST_F(StateLoadTest, LoadsTheNodeFilesOneAtATimeInChildOrder)
{
    // Five considered files (a "Debug" file and a plain group do not count).
    std::vector<CHandle> files;
    for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E"})
        files.push_back(Make(u"Group:File:Test", name, m_Tarvion));
    // Same type as the five counted files, so only its name keeps it out. If it counted, the first
    // share would be 2/6 and not 0.4.
    CHandle debug = Make(u"Group:File:Test", u"Debug", m_Tarvion);
    Make(u"Group", u"Plain", m_Tarvion);
    auto file = [&](size_t i) { return files[i].As<CTestFile>(); };
    // A and B are loaded before the state begins, which gives the first step something to pass
    // over.
    file(0)->MarkLoaded();
    file(1)->MarkLoaded();

    CStateLoad* state = MakeEnteredState(u"State:Load", u"Load").As<CStateLoad>();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();

    // One step passes the two loaded files, 2/5 = 0.4, starts C and stops there. D and E must not
    // be started while C is loading.
    state->Update();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 0.4f);
    EXPECT_EQ(file(2)->loads, 1);
    EXPECT_EQ(file(3)->loads, 0);
    EXPECT_EQ(file(4)->loads, 0);

    // The file still loading is started only once.
    state->Update();
    EXPECT_EQ(file(2)->loads, 1);

    // With C done the share is 3/5 = 0.6, and the same step goes on to start D.
    file(2)->MarkLoaded();
    state->Update();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 0.6f);
    EXPECT_EQ(file(3)->loads, 1);
    EXPECT_EQ(file(4)->loads, 0);

    // E is marked loaded although the state never started it, so a single step passes both files
    // and reaches 5/5.
    file(3)->MarkLoaded();
    file(4)->MarkLoaded();
    state->Update();
    PumpEvents();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 1.0f);
    EXPECT_EQ(Count(g_Events, kStateSuccessEvent), 1u);
    EXPECT_EQ(debug.As<CTestFile>()->loads, 0);

    // Done: the step is idle.
    Make(u"Group:File:Test", u"F", m_Tarvion);
    // Counting F would make the share 5/6, so the value has to stay at 1.
    state->Update();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 1.0f);
}

TEST_F(StateLoadTest, ProgressNeverGoesDown)
{
    CHandle a = Make(u"Group:File:Test", u"A", m_Tarvion);
    a.As<CTestFile>()->MarkLoaded();
    Make(u"Group:File:Test", u"B", m_Tarvion);
    CStateLoad* state = MakeEnteredState(u"State:Load", u"Load").As<CStateLoad>();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    state->Update();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 0.5f);
    Make(u"Group:File:Test", u"C", m_Tarvion);
    Make(u"Group:File:Test", u"D", m_Tarvion);
    state->Update();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 0.5f);
}

// No file counts here, so there is no share to work out: the first step must go straight to 1 and
// post "State:Success".
TEST_F(StateLoadTest, NothingToLoadCompletesAtOnce)
{
    CStateLoad* state = MakeEnteredState(u"State:Load", u"Load").As<CStateLoad>();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    state->Update();
    PumpEvents();
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 1.0f);
    EXPECT_EQ(Count(g_Events, kStateSuccessEvent), 1u);
}

TEST_F(StateLoadTest, AFileThatCannotBeReadIsNamedOnceAndLoadingGoesOn)
{
    CHandle broken = Make(u"Group:File", u"Broken", m_Tarvion);
    CGroupFile* file = broken.As<CGroupFile>();
    // Auto-load is switched off before the path is set, so that the load attempt comes from the
    // state's own step.
    file->AutoLoadProperty().SetBool(false);
    file->FileProperty().Set(u"/nonexistent-qor-folder/Broken.qor");
    CHandle after = Make(u"Group:File:Test", u"ZAfter", m_Tarvion);
    CStateLoad* state = MakeEnteredState(u"State:Load", u"Load").As<CStateLoad>();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();

    // Several steps, because the failure must be logged once and not again at each Update, and the
    // file after it must be started once and not five times.
    for (int i = 0; i < 5; ++i)
    {
        state->Update();
        PumpEvents();
    }
    EXPECT_TRUE(file->LastLoadFailed());
    EXPECT_EQ(m_Log.Count(u"Load : Broken could not be loaded"), 1u);
    EXPECT_EQ(after.As<CTestFile>()->loads, 1);
    // The failed file counts as dealt with, while the second was started but never marked loaded:
    // 1/2 = 0.5. A broken file therefore does not hold up the progress.
    EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), 0.5f);
}

TEST_F(StateLoadTest, LeavingWithoutALanguageChoosesEnglish)
{
    // Only this test needs these two types, so they are registered here and not in SetUp.
    RegisterNodeType(u"System:Localization", u"", &CreateSystemLocalizationNode, false);
    RegisterNodeType(u"Language", u"", [](const char16_t* name) -> CNode* { return new CLanguage(name); }, false);
    CHandle localization = Make(u"System:Localization", u"Localization", m_Root);
    CNode* node = localization.As<CNode>();
    ASSERT_NE(node, nullptr);
    CProperty* language = node->FindProperty(CName(u"Language")).As<CProperty>();
    // Also guards the cast at the end of the test, which is valid only for a reference property.
    if (language == nullptr || language->GetType() != ValueTypeReference)
        GTEST_SKIP() << "the localization node has no Language link yet";
    CHandle english = CreateNodeAtPath(CName(u"Language"), CName(u"/Tarvion/Language/List/en/Definition"), m_Root);

    CHandle load = MakeEnteredState(u"State:Load", u"Load");
    // Disabling is what leaves the state. The English definition already exists by then, and the
    // Language link has been given no target, so the choice falls to the state.
    load.As<CNode>()->SetState(kStateDisabled);
    EXPECT_TRUE(static_cast<CPropertyReference*>(language)->GetTargetNode() == english);
}

// ---- State:LoadShader ---------------------------------------------------------------------

TEST_F(StateLoadTest, ShaderListIsHandedOverOnceEachEntryInsideTheList)
{
    CHandle handle = MakeEnteredState(u"State:LoadShader", u"LoadShader");
    CStateLoadShader* state = handle.As<CStateLoadShader>();
    // Left again at once, so that each pass can build its list first and then enter. Using one
    // node for all passes also shows that entering resets what the previous run left behind.
    handle.As<CNode>()->SetState(kStateDisabled);
    for (size_t n : {size_t{1}, size_t{3}, size_t{7}, size_t{300}})
    {
        SCOPED_TRACE(n);
        g_Compiled.clear();
        g_Events.clear();
        MakeShaderCache(n);
        handle.As<CNode>()->SetState(kStateEnabled);
        EXPECT_FLOAT_EQ(state->ProgressProperty().Get(), -0.01f);
        PostEvent(kStateBeginEvent, 0.0);
        PumpEvents();
        EXPECT_EQ(state->ProgressProperty().Get(), 0.0f);

        int frames = 0;
        // The frame limit turns a state that never finishes into a failed check instead of an
        // endless loop.
        while (state->ProgressProperty().Get() < 1.0f && frames < 1000)
        {
            state->Update(1.0 / 60.0);
            ++frames;
        }
        // One counter per list entry. After the loop 0 means a gap and 2 means that chunks
        // overlapped, so each must be exactly 1.
        std::vector<int> handed(n, 0);
        for (const auto& [first, count] : g_Compiled)
        {
            EXPECT_EQ(g_ListSize, n);
            // Must be an ASSERT: the loop below writes to handed by index, and a range past the
            // end would write outside the vector.
            ASSERT_LE(first + count, n);
            for (uint32_t i = first; i < first + count; ++i)
                ++handed[i];
        }
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(handed[i], 1) << i;
        if (n == 300)
        {
            // 300 programs at 2.5 a frame take 120 frames, which is two seconds at 1/60 second
            // each. One frame of tolerance allows for rounding.
            EXPECT_NEAR(frames, 120, 1);  // 2.5 programs a frame: two seconds
        }

        // "State:End" one second after the target reached 1, "State:Success" one after that.
        EXPECT_EQ(Count(g_Events, kStateEndEvent), 0u);
        // Two separate steps of one second: the first delivers "State:End", whose handling resets
        // the cursor, writes the log line and leads to "State:Success" a second later.
        Advance(1.0);
        EXPECT_EQ(Count(g_Events, kStateEndEvent), 1u);
        EXPECT_EQ(GetShaderCacheCursor(), 0u);
        EXPECT_EQ(m_Log.Count(u"Shader cache : Compiled"), 1u);
        EXPECT_EQ(Count(g_Events, kStateSuccessEvent), 0u);
        Advance(1.0);
        EXPECT_EQ(Count(g_Events, kStateSuccessEvent), 1u);

        // The next pass expects exactly one "Compiled" line again. The state is left before its
        // list is deleted, and the list is removed so that the next pass builds one of its own
        // length.
        m_Log.Clear();
        handle.As<CNode>()->SetState(kStateDisabled);
        CHandle cache = FindNodeAtPath(kShaderCachePath);
        DeleteNode(cache);
    }
}

TEST_F(StateLoadTest, ShortListAtFiveProgramsAFrame)
{
    MakeShaderCache(12);
    CStateLoadShader* state = MakeEnteredState(u"State:LoadShader", u"LoadShader").As<CStateLoadShader>();
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    EXPECT_EQ(m_Log.Count(u"Shader cache : 12 shaders will be pre-compiled"), 1u);
    // A long frame hands over at most 5 programs (6 on the first, whose lower bound lies
    // before the list), in order and without gaps.
    uint32_t next = 0;
    // Kept after the loop for the cursor check. At the limits two chunks hand over 6 + 5 = 11
    // programs, so 12 need a third.
    uint32_t frames = 0;
    for (; frames < 5 && state->ProgressProperty().Get() < 1.0f; ++frames)
        state->Update(1.0);
    ASSERT_GE(g_Compiled.size(), 2u);
    for (size_t i = 0; i < g_Compiled.size(); ++i)
    {
        EXPECT_EQ(g_Compiled[i].first, next);
        EXPECT_LE(g_Compiled[i].second, i == 0 ? 6u : 5u);
        next += g_Compiled[i].second;
    }
    EXPECT_EQ(next, 12u);
    EXPECT_EQ(state->ProgressProperty().Get(), 1.0f);
    // The chunk target runs past the end of the list while the reported progress stops at exactly
    // 1.
    EXPECT_FLOAT_EQ(state->GetChunkTarget(), 1.1f);
    // Each working frame collected finished compiles from the shared cursor.
    EXPECT_EQ(GetShaderCacheCursor(), 2u * frames);
}

TEST_F(StateLoadTest, EmptyOrMissingListCompletesAtOnce)
{
    CHandle handle = MakeEnteredState(u"State:LoadShader", u"LoadShader");
    CStateLoadShader* state = handle.As<CStateLoadShader>();
    handle.As<CNode>()->SetState(kStateDisabled);
    // The empty list comes first. The end of that pass deletes "/Tarvion/User", so the second pass
    // finds no list at all.
    for (bool missing : {false, true})
    {
        SCOPED_TRACE(missing);
        g_Compiled.clear();
        g_Events.clear();
        m_Log.Clear();
        if (!missing)
            MakeShaderCache(0);
        handle.As<CNode>()->SetState(kStateEnabled);
        PostEvent(kStateBeginEvent, 0.0);
        PumpEvents();
        EXPECT_EQ(m_Log.Count(u"will be pre-compiled"), 0u);
        // An empty list is a normal case and stays silent; a missing one is logged, once.
        EXPECT_EQ(m_Log.Count(u"has no list"), missing ? 1u : 0u);
        // A single step must reach 1 without handing over a chunk, since there is no range to
        // give.
        state->Update(1.0 / 60.0);
        EXPECT_TRUE(g_Compiled.empty());
        EXPECT_EQ(state->ProgressProperty().Get(), 1.0f);
        Advance(1.0);
        Advance(1.0);
        EXPECT_EQ(Count(g_Events, kStateEndEvent), 1u);
        EXPECT_EQ(Count(g_Events, kStateSuccessEvent), 1u);
        handle.As<CNode>()->SetState(kStateDisabled);
        // Takes the list away with its parent. The lookup is checked because the pass without a
        // list need not have this node.
        if (CNode* user = FindNodeAtPath(u"/Tarvion/User").As<CNode>())
        {
            CHandle doomed = user->GetHandle();
            DeleteNode(doomed);
        }
    }
}

TEST_F(StateLoadTest, StateEndIsHeardOnlyWhileEntered)
{
    // Entered once and left, so a subscription that survived leaving would show up here.
    CHandle handle = MakeEnteredState(u"State:LoadShader", u"LoadShader");
    handle.As<CNode>()->SetState(kStateDisabled);
    PostEvent(kStateEndEvent, 0.0);
    PumpEvents();
    // Longer than the one second between "State:End" and "State:Success", so a late event would
    // have arrived. CaptureEvent hears the posted "State:End" itself, which is why the checks look
    // at the log and at "State:Success".
    Advance(2.0);
    EXPECT_EQ(m_Log.Count(u"Shader cache : Compiled"), 0u);
    EXPECT_EQ(Count(g_Events, kStateSuccessEvent), 0u);
}
