// The game's state content (data/Tarvion/Data/Tarvion/State): every node file parses, the tree
// loads with each state in its slot and each state's own file loaded, and State:Load completes
// over it.
#include "game/app/StateExit.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/app/StateLoad.h"
#include "game/platform/StateMenu.h"

#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/files/FileStream.h"
#include "engine/files/XmlDocument.h"
#include "engine/nodes/NodeFactories.h"
#include "game/entity/GameMessages.h"
#include "game/play/StatePlay.h"
#include "tests/support/EngineReset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
/// The content folder, found from this source file's place in the tree.
std::filesystem::path StateFolder()
{
    // Four steps up from this file lead through app, game and tests to the root of the source
    // tree. Moving the file to another depth means changing the number of steps.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "data" /
           "Tarvion" / "Data" / "Tarvion" / "State";
}

// Copies each char into one UTF-16 unit without decoding, so it is right for ASCII paths only.
std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// Counts kStateSuccessEvent through the handler below. It is global, so SetUp sets it back to 0.
int g_Successes = 0;
bool CountSuccess(CEventPayload*, void*)
{
    ++g_Successes;
    return true;
}

// Registers the state types the content names and loads the real content files into a fresh tree.
class StateContentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        g_Successes = 0;
        // All types have to be known before LoadStateTree runs, because the content creates its
        // nodes by type name.
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterNodeType(u"Event", u"", FindEngineNodeFactory(u"Event"), false);
        RegisterStateBaseType();
        RegisterStateLoadTypes();
        RegisterStateMenuType();
        RegisterStateExitType();
        RegisterStateGameType();
        RegisterStateGameCreateTypes();
        RegisterNodeType(u"State:Game:Play", u"", &CreateStateGamePlayNode, true);
        RegisterNodeType(u"State:Game:Play:Local", u"", &CreateStateGamePlayLocalNode, true);
        RegisterNodeType(u"State:Game:Play:Region", u"", &CreateStateGamePlayRegionNode, true);
        RegisterNodeType(u"State:Game:Play:Win", u"", &CreateStateGamePlayWinNode, true);
        RegisterNodeType(u"State:Game:Play:Lose", u"", &CreateStateGamePlayLoseNode, true);
        RegisterEventHandler(kStateSuccessEvent, &CountSuccess, nullptr, nullptr, nullptr);
        m_Root = GetRootNode();
    }

    void TearDown() override
    {
        // Uses the same arguments as the registration, so that exactly this handler is removed.
        UnregisterEventHandler(kStateSuccessEvent, &CountSuccess, nullptr, nullptr, nullptr);
        // The game entities and the state table are emptied while the tree still stands. The node
        // types go only after the root has been destroyed.
        ClearGameEntities();
        ClearStateTable();
        m_Root.Release();
        DestroyRootNode();
        DeleteFinishedJobs();
        DestroyAllNodeTypes();
        CancelEvents(nullptr);
        CompactLinkList();
    }

    /// "/Tarvion/State" loaded from the content folder (loads run at once without a worker pool).
    CGroupFile* LoadStateTree()
    {
        CHandle tarvion = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion"), m_Root);
        m_State = CreateNode(CName(u"Group:File"), CName(u"State"), tarvion);
        CGroupFile* state = m_State.As<CGroupFile>();
        // Switched off before the file name is set, so that the load starts once, at the Send
        // below, and not as soon as a file is known.
        state->AutoLoadProperty().SetBool(false);
        state->FileProperty().Set(Widen((StateFolder() / "State.qor").string()));
        state->LoadProperty().Send(CHandle());
        // One finished load can start others for the states' own files, so the loop waits until
        // nothing is loading or running any more. The limit of 50 rounds keeps a broken load from
        // hanging the test; the tree is returned either way, and the caller has to check it.
        for (int i = 0; i < 50 && !(state->IsLoaded() && state->GetRunningLoadCount() == 0 && !state->IsLoading()); ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
        }
        return state;
    }

    CHandle m_Root;
    CHandle m_State;
};
}

// Reads the files directly, without the node tree, so a broken file is reported by its own path.
TEST_F(StateContentTest, EveryStateFileParses)
{
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(StateFolder()))
    {
        if (entry.path().extension() != ".qor")
            continue;
        SCOPED_TRACE(entry.path().string());
        ++files;
        // Binary mode keeps the bytes as they are on disk; the byte order mark and the two-byte
        // units would not survive a translation of line ends.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Stops here for a shorter file, since the next two lines read bytes 0 and 1.
        ASSERT_GE(bytes.size(), 2u);
        // FF FE is the byte order mark of little-endian UTF-16.
        EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
        EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
        CMemoryReader reader(bytes.data(), bytes.size());
        std::unique_ptr<CXmlDocument> document = ParseMarkupDocument(reader);
        ASSERT_NE(document, nullptr);
        EXPECT_FALSE(document->GetChildren().empty());
    }
    // Pages and editor states add files of their own; the walk must at least find the game's states.
    EXPECT_GE(files, 17u);
}

TEST_F(StateContentTest, TheStateTreeLoadsWithEveryStateInItsSlot)
{
    CGroupFile* tree = LoadStateTree();
    ASSERT_TRUE(tree->IsLoaded());
    EXPECT_FALSE(tree->LastLoadFailed());

    // Pairs each path with the id its state must report. The two menus are separate states: the
    // one inside the game has kStateIdMenuInGame.
    const struct
    {
        const char16_t* path;
        int32_t id;
    } states[] = {
        {u"/Tarvion/State/Load", kStateIdLoad},
        {u"/Tarvion/State/LoadShader", kStateIdLoadShader},
        {u"/Tarvion/State/Menu", kStateIdMenu},
        {u"/Tarvion/State/Exit", kStateIdExit},
        {u"/Tarvion/State/Game", kStateIdGame},
        {u"/Tarvion/State/Game/State/Menu", kStateIdMenuInGame},
        {u"/Tarvion/State/Game/State/Create", kStateIdGameCreate},
        {u"/Tarvion/State/Game/State/Load", kStateIdGameLoad},
        {u"/Tarvion/State/Game/State/LocalCreate", kStateIdGameLocalCreate},
        {u"/Tarvion/State/Game/State/LocalSimulate", kStateIdGameLocalSimulate},
        {u"/Tarvion/State/Game/State/Play", kStateIdGamePlay},
        {u"/Tarvion/State/Game/State/Play/State/Local", kStateIdGamePlayLocal},
        {u"/Tarvion/State/Game/State/Play/State/Region", kStateIdGamePlayRegion},
        {u"/Tarvion/State/Game/State/Play/State/Win", kStateIdGamePlayWin},
        {u"/Tarvion/State/Game/State/Play/State/Lose", kStateIdGamePlayLose},
    };
    for (const auto& s : states)
    {
        // Narrows the path for the trace message, which works because these paths are plain ASCII.
        SCOPED_TRACE(std::string(s.path, s.path + std::char_traits<char16_t>::length(s.path)));
        CHandle node = FindNodeAtPath(s.path);
        CState* state = node.As<CState>();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->GetStateId(), s.id);
        // The table has to lead back to this very node; a second state with the same id would take
        // the slot and fail here.
        EXPECT_TRUE(GetStateTableEntry(s.id) == node);
        EXPECT_TRUE(state->IsLoaded());
        EXPECT_FALSE(state->LastLoadFailed());
        EXPECT_TRUE(state->GetReady());
        // Loading must not start a state: each one is ready but still disabled.
        EXPECT_EQ(state->GetStateIndex(), kStateDisabled);
    }
    // Game and Play hold further states below their own State node, as the paths above show.
    EXPECT_TRUE(FindNodeAtPath(u"/Tarvion/State/Game").As<CState>()->IsComposite());
    EXPECT_TRUE(FindNodeAtPath(u"/Tarvion/State/Game/State/Play").As<CState>()->IsComposite());
    EXPECT_TRUE(FindNodeAtPath(u"/Tarvion/State/Load/Begin").IsAlive());
    // The play state's time bases, which its speeds scale.
    for (const char16_t* time : {u"/Tarvion/State/Game/State/Play/Time", u"/Tarvion/State/Game/State/Play/TimeClamped",
                                 u"/Tarvion/State/Game/State/Play/TimeReal"})
        EXPECT_TRUE(FindNodeAtPath(time).IsAlive());
}

TEST_F(StateContentTest, LoadCompletesOverTheContent)
{
    LoadStateTree();
    CHandle load = FindNodeAtPath(u"/Tarvion/State/Load");
    CStateLoad* state = load.As<CStateLoad>();
    ASSERT_NE(state, nullptr);
    // Enabling the state is enough to make it the current one, as the next line checks.
    state->SetState(kStateEnabled);
    EXPECT_EQ(GetCurrentStateId(), kStateIdLoad);
    // The content's event node asks for the work once the engine's `Event` node posts; here the
    // test asks in its place.
    PostEvent(kStateBeginEvent, 0.0);
    PumpEvents();
    // Progress is made in Update and success arrives as an event, so each round does both. It
    // stops at the first success, or after ten frames if none comes, and the checks below then
    // fail.
    for (int frame = 0; frame < 10 && g_Successes == 0; ++frame)
    {
        state->Update();
        PumpEvents();
    }
    EXPECT_EQ(state->ProgressProperty().Get(), 1.0f);
    EXPECT_GE(g_Successes, 1);
}
