// The file-node template: path resolution, loads and saves with their events and log lines, the
// busy rules, read-only saves, and the check of the file on disk.
#include "engine/files/FileNode.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/files/GroupFile.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
/// A file node that holds its file's bytes; its write can be made to fail half way.
class CTextFileNode : public CFileNode<CNode>
{
public:
    using CFileNode<CNode>::CFileNode;

    bool ReadFile(const CHandle&, CStreamReader* reader, CPostedEvent*) override
    {
        if (reader == nullptr)
            return false;
        // The text gets its full size before the read. After a short read the load fails, and the
        // unread part of the text is left as zero bytes.
        text.assign(static_cast<size_t>(reader->Size()), '\0');
        return reader->Read(text.data(), text.size()) == text.size();
    }
    bool WriteFile(const CHandle&, CStreamWriter* writer, CPostedEvent*) override
    {
        if (writer == nullptr)
            return false;
        // A failing write still puts out the first half, 8 of the 16 characters of "replacement
        // text", so the save breaks off with real bytes already written.
        const size_t count = failWrite ? text.size() / 2 : text.size();
        return writer->Write(text.data(), count) == count && !failWrite;
    }

    std::string text;
    bool failWrite = false;
};

// Factory registered for Test:TextFile in SetUp. Nodes created under that type name are therefore
// of this class, which MakeText relies on when it casts.
CNode* MakeTextFile(const char16_t* name)
{
    return new CTextFileNode(name);
}

// Names of the file events in the order they were seen. It is global because the handler is a
// plain function registered without a context, so SetUp must empty it before each test.
std::vector<std::u16string> g_Events;

bool CaptureFileEvents(CEventPayload* event, void*)
{
    const std::u16string name = event->GetName();
    // With a start position of 0, rfind can match only at the front, which makes this a prefix
    // test.
    if (name.rfind(u"File:", 0) == 0)
        g_Events.push_back(name);
    return true;
}

class FileNodeTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        // The temporary folder is made first and, in TearDown, removed last, so it is there for as
        // long as the nodes that use it.
        TempFolderTest::SetUp();
        StartEngineTest();
        g_Events.clear();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterNodeType(u"Test:TextFile", u"a text file", &MakeTextFile, false);
        RegisterEventHandler(u"", &CaptureFileEvents, nullptr, nullptr, nullptr);
        m_Root = GetRootNode();
    }

    void TearDown() override
    {
        m_Root.Release();
        // Takes the handler off with the same arguments it was registered with, before the tree
        // goes, so events seen during the destruction are no longer recorded.
        UnregisterEventHandler(u"", &CaptureFileEvents, nullptr, nullptr, nullptr);
        DestroyEngineTree();
        TempFolderTest::TearDown();
    }

    // Creates a text node and holds its handle for the rest of the test. AutoLoad is set here,
    // before the caller names a file, because SetFile starts a load at once when it is on.
    CTextFileNode* MakeText(const char16_t* name, const CHandle& parent, bool autoLoad = true)
    {
        m_Nodes.push_back(CreateNode(CName(u"Test:TextFile"), CName(name), parent));
        auto* node = dynamic_cast<CTextFileNode*>(m_Nodes.back().As<CNode>());
        node->AutoLoadProperty().SetBool(autoLoad);
        return node;
    }

    int CountLogged(uint32_t level, const std::u16string& part) const
    {
        return static_cast<int>(m_Log.Count(level, part));
    }

    CHandle m_Root;
    CLogCapture m_Log;
    // TearDown does not clear this list, so the handles are let go with the fixture itself, after
    // the tree has been destroyed.
    std::vector<CHandle> m_Nodes;
};
} // namespace

TEST_F(FileNodeTest, AutoLoadLoadsWhenFileIsSet)
{
    WriteBytes("a.txt", "hello");
    CTextFileNode* node = MakeText(u"A", m_Root);
    EXPECT_FALSE(node->IsOwnReady());
    node->SetFile(Wide("a.txt"));
    // The bytes are read at once; the node learns of the end at the next dispatch.
    EXPECT_EQ(node->text, "hello");
    EXPECT_TRUE(node->IsLoading());
    // The bytes are already in, but the node counts as busy until the end of the load has been
    // dispatched, so a second load is refused.
    EXPECT_FALSE(node->Load(nullptr));
    PumpEvents();
    EXPECT_FALSE(node->IsLoading());
    EXPECT_TRUE(node->IsOwnReady());
    EXPECT_EQ(g_Events, std::vector<std::u16string>{u"File:Load:Success"});
    EXPECT_GT(node->GetRecordedTime(), 1);
}

TEST_F(FileNodeTest, WithoutAutoLoadSettingFileOnlyResolves)
{
    CTextFileNode* node = MakeText(u"A", m_Root, false);
    // The backslash comes back as a slash, and the folder is what stands before the last slash.
    // The file need not exist, because nothing tries to read it.
    node->SetFile(Wide("sub\\a.txt"));
    EXPECT_EQ(node->FileProperty().Get(), Wide("sub/a.txt"));
    EXPECT_EQ(node->FolderProperty().Get(), Wide("sub"));
    EXPECT_EQ(node->GetFullPath(), Wide("sub/a.txt"));
    EXPECT_FALSE(node->IsLoading());
    PumpEvents();
    EXPECT_TRUE(g_Events.empty());
}

TEST_F(FileNodeTest, RelativeFileUsesTheEnclosingGroupFileFolder)
{
    CHandle group = CreateNode(CName(u"Group:File"), CName(u"G"), m_Root);
    auto* file = dynamic_cast<CGroupFile*>(group.As<CNode>());
    file->AutoLoadProperty().SetBool(false);
    file->SetFile(Wide("data/Index.qor"));
    CTextFileNode* node = MakeText(u"T", group, false);
    node->SetFile(u"maps/m.txt");
    // The group's file data/Index.qor gives the folder data, and the child's maps/m.txt is
    // resolved beneath it.
    EXPECT_EQ(node->GetFullPath(), Wide("data/maps/m.txt"));
    // Moving the group's file moves the child's resolution with it.
    file->SetFile(Wide("other/Index.qor"));
    EXPECT_EQ(node->GetFullPath(), Wide("other/maps/m.txt"));
}

TEST_F(FileNodeTest, FailuresAreLoggedOnceAndRecoveryOnce)
{
    CTextFileNode* node = MakeText(u"A", m_Root, false);
    node->SetFile(Wide("missing.txt"));
    for (int i = 0; i < 2; ++i)
    {
        // Load answers true for a missing file too: it tells that the load began, not how it ends.
        // The failure comes out in the pump, and the second failure in a row adds no log line.
        EXPECT_TRUE(node->Load(nullptr));
        PumpEvents();
    }
    EXPECT_EQ(CountLogged(8, u"failed to load File"), 1);
    EXPECT_FALSE(node->IsOwnReady());
    WriteBytes("missing.txt", "now here");
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(node->Load(nullptr));
        PumpEvents();
    }
    // Only the change from failing to working is logged; the second good load stays silent.
    EXPECT_EQ(CountLogged(2, u"loaded File"), 1);
    EXPECT_TRUE(node->IsOwnReady());
}

TEST_F(FileNodeTest, EmptyFileRefusesToLoad)
{
    CTextFileNode* node = MakeText(u"A", m_Root);
    // AutoLoad is on, but without a path there is nothing to load. The call is refused at once and
    // leaves no busy state behind.
    EXPECT_FALSE(node->Load(nullptr));
    EXPECT_FALSE(node->IsLoading());
}

TEST_F(FileNodeTest, SaveWritesAndReportsSuccess)
{
    CTextFileNode* node = MakeText(u"A", m_Root, false);
    node->SetFile(Wide("new/out.txt"));
    node->text = "written";
    EXPECT_TRUE(node->Save(nullptr));
    EXPECT_TRUE(node->IsSaving());
    // Until the pump delivers the end of the save, the node refuses a second save and a load
    // alike.
    EXPECT_FALSE(node->Save(nullptr));
    EXPECT_FALSE(node->Load(nullptr));
    PumpEvents();
    EXPECT_FALSE(node->IsSaving());
    // The folder "new" did not exist before, so the save made it.
    EXPECT_EQ(ReadBytes("new/out.txt"), "written");
    EXPECT_FALSE(Has("new/out.txt.saving~"));
    EXPECT_EQ(g_Events, std::vector<std::u16string>{u"File:Save:Success"});
    EXPECT_GT(node->GetRecordedTime(), 1);
}

TEST_F(FileNodeTest, FailedSaveKeepsTheOldFileAndLogs)
{
    WriteBytes("keep.txt", "precious");
    CTextFileNode* node = MakeText(u"A", m_Root, false);
    node->SetFile(Wide("keep.txt"));
    node->text = "replacement text";
    node->failWrite = true;
    EXPECT_TRUE(node->Save(nullptr));
    PumpEvents();
    // Save answered true because it had begun; the failure shows in the event and the log. Half of
    // the new text was written, yet none of it may reach the old file.
    EXPECT_EQ(ReadBytes("keep.txt"), "precious");
    EXPECT_FALSE(Has("keep.txt.saving~"));
    // Stays 0 because this node has neither loaded nor saved the file with success.
    EXPECT_EQ(node->GetRecordedTime(), 0);
    EXPECT_EQ(CountLogged(8, u"failed to save"), 1);
    EXPECT_EQ(g_Events, std::vector<std::u16string>{u"File:Save:Failure"});

    // A failed save of a file that did not exist leaves none behind.
    node->SetFile(Wide("fresh.txt"));
    // The failWrite switch is still on, so this save breaks off half way as well.
    EXPECT_TRUE(node->Save(nullptr));
    PumpEvents();
    EXPECT_FALSE(Has("fresh.txt"));
}

TEST_F(FileNodeTest, ReadOnlyNodeSkipsSavesOwnedByOthers)
{
    CHandle group = CreateNode(CName(u"Group:File"), CName(u"G"), m_Root);
    CTextFileNode* node = MakeText(u"T", m_Root, false);
    node->SetFile(Wide("t.txt"));
    node->text = "x";
    // A request whose target is another node binds that node as owner: nothing is written.
    CPostedEvent request(u"File:Save");
    request.SetTarget(group.Get());
    // The answer is true although nothing will be written, so the test has to look at IsSaving and
    // the disk to tell a skipped save from a real one.
    EXPECT_TRUE(node->Save(&request));
    EXPECT_FALSE(node->IsSaving());
    EXPECT_FALSE(Has("t.txt"));
    // Its own Save property names the node itself.
    node->SaveProperty().Post(GetNullHandle(), 0.0);
    PumpEvents();
    PumpEvents();
    EXPECT_EQ(ReadBytes("t.txt"), "x");
}

TEST_F(FileNodeTest, CheckFileSchedulesACheckOrRequestsALoad)
{
    WriteBytes("c.txt", "1");
    CTextFileNode* node = MakeText(u"A", m_Root);
    node->SetFile(Wide("c.txt"));
    PumpEvents();
    g_Events.clear();
    // Other events may already be waiting, so the test compares with the count taken before the
    // call.
    const size_t before = CountPendingEvents();
    EXPECT_TRUE(node->CheckFile());
    EXPECT_EQ(CountPendingEvents(), before + 1);
    PumpEvents();
    EXPECT_TRUE(g_Events.empty()); // due 7.5 to 15 s later

    // With the file gone, CheckFile asks for a load straight away instead of putting off a check.
    std::filesystem::remove(Native("c.txt"));
    EXPECT_TRUE(node->CheckFile());
    PumpEvents();
    ASSERT_FALSE(g_Events.empty());
    EXPECT_EQ(g_Events.front(), u"File:Load");
    // The load it requested cancelled the pending check and failed on the missing file.
    PumpEvents();
    EXPECT_EQ(g_Events.back(), u"File:Load:Failure");
}

TEST_F(FileNodeTest, RefreshReloadsOnlyChangedFiles)
{
    WriteBytes("r.txt", "old");
    CTextFileNode* node = MakeText(u"A", m_Root);
    node->SetFile(Wide("r.txt"));
    PumpEvents();
    g_Events.clear();
    // The message is given to the root and reaches the text node below it. The file still has its
    // recorded time, so no load follows.
    m_Root.As<CNode>()->HandleMessage(kMessageRefresh, m_Root, GetNullHandle());
    PumpEvents();
    EXPECT_TRUE(g_Events.empty());
    WriteBytes("r.txt", "new");
    // The new content is as long as the old, and a rewrite this soon could carry the same time in
    // whole seconds. Moving the time five seconds on makes the change certain to be seen.
    std::filesystem::last_write_time(Native("r.txt"),
                                     std::filesystem::last_write_time(Native("r.txt")) + std::chrono::seconds(5));
    m_Root.As<CNode>()->HandleMessage(kMessageRefresh, m_Root, GetNullHandle());
    PumpEvents();
    PumpEvents();
    EXPECT_EQ(node->text, "new");
}
