// Group:File: node trees to node files and back, through the worker pool and without one, the
// count of running loads, the folder overlays, and broken node files.
#include "engine/files/GroupFile.h"

#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/PropertyList.h"
#include "engine/files/FileStream.h"
#include "engine/files/FileUtil.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
constexpr uint32_t kSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Used for the numeric and byte lists; the string list AStrings stays with kSaved.
constexpr uint32_t kSavedList = kSaved | PropertyFlagBinary;
// The null pointer ends the list, because the enumeration property is given no count. The position
// is the value, so "High" is 2.
const char16_t* const kOptions[] = {u"Low", u"Middle", u"High", nullptr};

/// A node with a saved property of every value type that has a property class and a text form.
class CAllTypesNode : public CNode
{
public:
    explicit CAllTypesNode(const char16_t* name)
        : CNode(name),
          m_Bool(u"ABool", false, kSaved),
          m_BoolX3(u"ABoolX3", BoolX3{}, kSaved),
          m_S32(u"AS32", -100, 100, 0, kSaved),
          m_S32X2(u"AS32X2", -100, 100, S32X2{}, kSaved),
          m_S32X3(u"AS32X3", -100, 100, S32X3{}, kSaved),
          m_U32(u"AU32", 0, 100, 0, kSaved),
          m_U32X2(u"AU32X2", 0, 100, U32X2{}, kSaved),
          m_U32X3(u"AU32X3", 0, 100, U32X3{}, kSaved),
          m_U32X4(u"AU32X4", 0, 100, U32X4{}, kSaved),
          m_F32(u"AF32", 0.0f, 1.0f, 0.0f, kSaved),
          m_F32X2(u"AF32X2", 0.0f, 1.0f, F32X2{}, kSaved),
          m_F32X3(u"AF32X3", 0.0f, 1.0f, F32X3{}, kSaved),
          m_F32X4(u"AF32X4", 0.0f, 1.0f, F32X4{}, kSaved),
          m_F32X4X4(u"AF32X4X4", F32X4X4{}, kSaved),
          m_Enumeration(u"AEnumeration", 0, kOptions, kSaved),
          m_String(u"AString", u"", kSaved),
          m_Strings(u"AStrings", nullptr, 0, kSaved),
          m_U32s(u"AU32s", kSavedList),
          m_U32X2s(u"AU32X2s", kSavedList),
          m_S32s(u"AS32s", kSavedList),
          m_F32s(u"AF32s", kSavedList),
          m_F32X2s(u"AF32X2s", kSavedList),
          m_F32X3s(u"AF32X3s", kSavedList),
          m_F32X4s(u"AF32X4s", kSavedList),
          m_Bytes(u"ABytes", kSavedList),
          m_U8X4s(u"AU8X4s", kSavedList)
    {
        // The node is handed pointers to its own members, which are all constructed by the time
        // this body runs.
        for (CProperty* property : All())
            AddProperty(property);
    }
    // Takes the properties out while they still exist. The members are destroyed right after this
    // body and before the CNode destructor runs, which must not meet pointers to them.
    ~CAllTypesNode() override
    {
        const std::vector<CProperty*> all = All();
        // The test runs before the decrement, so 26 entries are visited from 25 down to 0 and the
        // unsigned index never wraps inside the body.
        for (size_t i = all.size(); i-- > 0;)
            RemoveProperty(all[i]);
    }
    // The one list that both the constructor and the destructor walk. A new property has to be
    // added here as well as to the members, or it is never registered and so neither saved nor
    // described.
    std::vector<CProperty*> All()
    {
        return {&m_Bool,   &m_BoolX3, &m_S32,    &m_S32X2,  &m_S32X3, &m_U32,         &m_U32X2,
                &m_U32X3,  &m_U32X4,  &m_F32,    &m_F32X2,  &m_F32X3, &m_F32X4,       &m_F32X4X4,
                &m_Enumeration, &m_String, &m_Strings, &m_U32s, &m_U32X2s, &m_S32s, &m_F32s,
                &m_F32X2s, &m_F32X3s, &m_F32X4s, &m_Bytes, &m_U8X4s};
    }

    CPropertyBool m_Bool;
    CPropertyBoolX3 m_BoolX3;
    CPropertyS32 m_S32;
    CPropertyS32X2 m_S32X2;
    CPropertyS32X3 m_S32X3;
    CPropertyU32 m_U32;
    CPropertyU32X2 m_U32X2;
    CPropertyU32X3 m_U32X3;
    CPropertyU32X4 m_U32X4;
    CPropertyF32 m_F32;
    CPropertyF32X2 m_F32X2;
    CPropertyF32X3 m_F32X3;
    CPropertyF32X4 m_F32X4;
    CPropertyF32X4X4 m_F32X4X4;
    CPropertyEnumeration m_Enumeration;
    CPropertyString m_String;
    CPropertyStringVector m_Strings;
    CPropertyU32Vector m_U32s;
    CPropertyU32X2Vector m_U32X2s;
    CPropertyS32Vector m_S32s;
    CPropertyF32Vector m_F32s;
    CPropertyF32X2Vector m_F32X2s;
    CPropertyF32X3Vector m_F32X3s;
    CPropertyF32X4Vector m_F32X4s;
    CPropertyByteVector m_Bytes;
    CPropertyU8X4Vector m_U8X4s;
};

// Registered for "Test:AllTypes" in SetUp, so that CreateNode and node files naming this type get
// a CAllTypesNode.
CNode* MakeAllTypes(const char16_t* name)
{
    return new CAllTypesNode(name);
}

/// Counts the load messages that reach it from below.
class CLoadCounter : public CNode
{
public:
    using CNode::CNode;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        if (message == kMessageLoadStarted)
            ++starts;
        if (message == kMessageLoadFinished)
            ++ends;
        // The base handler still gets both messages, so counting does not change how they are
        // treated.
        CNode::HandleMessage(message, sender, link);
    }
    // Totals since the node was made, over all groups below it. A group's nested loads are not
    // counted apart: an outer file with three nested ones adds one start and one end.
    int starts = 0;
    int ends = 0;
};

CNode* MakeLoadCounter(const char16_t* name)
{
    return new CLoadCounter(name);
}

class GroupFileTest : public TempFolderTest
{
protected:
    // The order matters: node types must be registered before a test creates nodes or loads files
    // that name them, and the pool is running before the first load can start.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterNodeType(u"Test:AllTypes", u"every value type", &MakeAllTypes, false);
        RegisterNodeType(u"Test:LoadCounter", u"counts loads", &MakeLoadCounter, false);
        // The virtual call reaches the override of the derived fixture because SetUp runs on the
        // complete object; in a constructor it would not.
        if (UsesPool())
            StartWorkerPool(3);
        m_Root = GetRootNode();
    }

    // Lets go of the root handle first, then destroys the nodes, and the node types only after the
    // nodes that use them. The pool is stopped before the base class ends the temporary folder, so
    // no job is still reading there.
    void TearDown() override
    {
        m_Root.Release();
        DestroyRootNode();
        StopWorkerPool();
        DestroyAllNodeTypes();
        CancelEvents(nullptr);
        CompactLinkList();
        TempFolderTest::TearDown();
    }

    virtual bool UsesPool() const { return false; }

    CHandle Make(const char16_t* type, const char16_t* name, const CHandle& parent)
    {
        return CreateNode(CName(type), CName(name), parent);
    }

    // Gives null when the node is of another class. The tests use the result unchecked, so they
    // may pass only Group:File nodes.
    static CGroupFile* AsGroup(const CHandle& node) { return dynamic_cast<CGroupFile*>(node.As<CNode>()); }

    /// Delivers events and releases finished jobs until the predicate holds (bounded).
    template <class Predicate>
    bool PumpUntil(Predicate done)
    {
        // At most 2000 rounds with a sleep of at least 1 ms each, so a load that hangs makes the
        // test fail after two seconds or more instead of blocking the run.
        for (int i = 0; i < 2000; ++i)
        {
            // The predicate is asked after the pumping, so even a condition that already holds
            // gets one round of events delivered first.
            PumpEvents();
            DeleteFinishedJobs();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    /// Pumps until the node's subtree has no running load.
    bool WaitLoaded(CGroupFile* group)
    {
        // A failed load ends the wait as well. Tests that care about the outcome check IsOwnReady,
        // the children or the log afterwards.
        return PumpUntil([group] { return group->GetRunningLoadCount() == 0 && !group->IsLoading(); });
    }

    bool Logged(uint32_t level, const std::u16string& part) const
    {
        return m_Log.Contains(level, part);
    }

    /// A subtree as text: every node's type, path and saved properties, depth first.
    static std::u16string Describe(CNode* node, const std::u16string& rootPath)
    {
        std::u16string out;
        for (const CHandle& child : node->GetChildren())
        {
            CNode* c = child.As<CNode>();
            // The path must begin with rootPath, which is cut off by length so that trees below
            // different groups compare equal: "/Source/Alpha" without the 7 characters of
            // "/Source" becomes "/Alpha".
            std::u16string path = c->GetPathText();
            const CName& type = c->GetNodeType()->GetName();
            out += path.substr(rootPath.size()) + u" [" + std::u16string(type.text, static_cast<size_t>(type.length)) + u"]";
            for (const CHandle& holder : c->GetProperties())
            {
                CProperty* p = holder.As<CProperty>();
                std::u16string text;
                ByteVector bytes;
                // An unsaved property does not survive a save and load, so it would make equal
                // trees differ.
                if (!p->HasFlags(PropertyFlagSaved))
                    continue;
                // Properties without a text form fall back to bytes, one letter each: 0, 1, 2, 255
                // gives A, B, C, V, as 255 % 26 is 21. Bytes that are 26 apart share a letter, so
                // the text can miss such a change.
                if (p->GetAsString(text))
                    out += std::u16string(u" ") + p->GetName() + u"=" + text;
                else if (p->GetAsBytes(bytes))
                    for (uint8_t byte : bytes)
                        out += std::u16string(u" ") + p->GetName() + u"#" + static_cast<char16_t>(u'A' + byte % 26);
            }
            out += u"\n";
            // The nested file node itself is listed, but not its children, which belong to another
            // file.
            if (dynamic_cast<CGroupFile*>(c) == nullptr)
                out += Describe(c, rootPath);
        }
        return out;
    }

    /// Fills a tree below the group: every value type, lists at and past the attribute limit, a
    /// Byte Vector, a disabled node, and a nested Group:File.
    void FillTree(const CHandle& group)
    {
        CHandle a = Make(u"Test:AllTypes", u"Alpha", group);
        // Stays valid through the function because the tree below the group owns the node, not
        // this pointer.
        auto* all = a.As<CAllTypesNode>();
        const std::pair<CProperty*, const char16_t*> texts[] = {
            {&all->m_Bool, u"true"},
            {&all->m_BoolX3, u"true,false,true"},
            {&all->m_S32, u"-42"},
            {&all->m_S32X2, u"-1,2"},
            {&all->m_S32X3, u"3,-4,5"},
            {&all->m_U32, u"4000000000"},
            {&all->m_U32X2, u"1,2"},
            {&all->m_U32X3, u"1,2,3"},
            {&all->m_U32X4, u"1,2,3,4"},
            {&all->m_F32, u"0.25"},
            {&all->m_F32X2, u"0.5,-1.5"},
            {&all->m_F32X3, u"1,2,3.5"},
            {&all->m_F32X4, u"1,2,3,4"},
            {&all->m_F32X4X4, u"1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1"},
            {&all->m_Enumeration, u"High"},
            {&all->m_String, u"Quote \" amp & brace } end"},
            {&all->m_Strings, u"'one','two, three'"},
            {&all->m_U32s, u"1,2,3"},
            {&all->m_U32X2s, u"(1,2),(3,4)"},
            {&all->m_S32s, u"-1,0,1"},
            {&all->m_F32X2s, u"(0.5,1)"},
            {&all->m_F32X3s, u"(1,2,3)"},
            {&all->m_F32X4s, u"(1,2,3,4)"},
            {&all->m_U8X4s, u"(1,2,3,4)"},
        };
        // The assertion leaves just this function, and the calling test goes on. The message holds
        // the first three characters of the property's name, so "AU32X2" shows as "AU3".
        for (const auto& [property, text] : texts)
            ASSERT_TRUE(property->SetFromString(text)) << std::string(property->GetName(), property->GetName() + 3);
        // 0x7B and 0x7D are the characters { and }, which have a meaning in the node file's text.
        // Together with 0 and 255 they show that the bytes come back unread as syntax.
        all->m_Bytes.Set(ByteVector{0, 1, 2, 255, 0x7B, 0x7D});
        // One element past the 256 that are still written as an attribute; Beta's list below sits
        // exactly on that limit.
        all->m_F32s.Set(std::vector<float>(257, 1.5f));

        CHandle b = Make(u"Test:AllTypes", u"Beta", a);
        b.As<CAllTypesNode>()->m_F32s.Set(std::vector<float>(256, -2.0f));
        b.As<CNode>()->SetState(kStateDisabled);
        Make(u"Group", u"Gamma", b);

        WriteBytes("Nested.qor", Utf16File(u"Group:{Name:\"InNested\"}"));
        CHandle nested = Make(u"Group:File", u"Nested", group);
        // Auto load is left on here, so setting the file starts a load. Callers have to wait for
        // it before they save or build a document.
        AsGroup(nested)->SetFile(Wide("Nested.qor"));
    }

    // Must be released before the root node is destroyed, as TearDown does.
    CHandle m_Root;
    CLogCapture m_Log;
};

// Runs the same fixture with worker threads, so that loads pass through another thread before
// their results reach the node.
class GroupFilePoolTest : public GroupFileTest
{
protected:
    bool UsesPool() const override { return true; }
};
} // namespace

TEST_F(GroupFileTest, SavesAndLoadsEveryValueTypeAndListLimits)
{
    CHandle source = Make(u"Group:File", u"Source", m_Root);
    CGroupFile* group = AsGroup(source);
    // Tree.qor does not exist yet. With auto load on, SetFile would start a load that fails, and a
    // failed load leaves the group without children.
    group->AutoLoadProperty().SetBool(false);
    group->SetFile(Wide("Tree.qor"));
    FillTree(source);
    ASSERT_TRUE(WaitLoaded(group));

    ASSERT_TRUE(group->Save(nullptr));
    // The true from Save is not the result of the writing, which can still fail; the file is
    // looked at only after the events are delivered.
    PumpEvents();
    ASSERT_TRUE(Has("Tree.qor"));
    // The content is first written under this name beside the target, and a finished save leaves
    // nothing of it behind.
    EXPECT_FALSE(Has("Tree.qor.saving~"));

    // 257 elements and the Byte Vector go to blobs, 256 elements stay an attribute.
    std::unique_ptr<CXmlDocument> document = group->BuildDocument(source);
    // Alpha was created first below the group, so its element is the first child of the document.
    auto* alpha = static_cast<CXmlElement*>(document->GetChildren()[0]);
    EXPECT_EQ(alpha->GetName(), u"Test:AllTypes");
    EXPECT_EQ(alpha->FindAttribute(u"AF32s"), nullptr);
    EXPECT_EQ(alpha->FindAttribute(u"ABytes"), nullptr);
    int blobs = 0;
    CXmlElement* beta = nullptr;
    // Blobs show up as text children between the child elements. Beta is Alpha's only child node,
    // so the one element found here is Beta's.
    for (CXmlNode* child : alpha->GetChildren())
    {
        if (child->GetKind() == XmlKindText)
            ++blobs;
        if (child->GetKind() == XmlKindElement)
            beta = static_cast<CXmlElement*>(child);
    }
    // One for AF32s with its 257 elements and one for ABytes, which has just 6 bytes but is
    // written as a blob all the same.
    EXPECT_EQ(blobs, 2);
    ASSERT_NE(beta, nullptr);
    EXPECT_NE(beta->FindAttribute(u"AF32s"), nullptr);
    ASSERT_NE(beta->FindAttribute(u"State"), nullptr);
    EXPECT_EQ(*beta->FindAttribute(u"State"), u"Disabled");
    // Alpha's state was never changed, and an unchanged state is left out of the file.
    EXPECT_EQ(alpha->FindAttribute(u"State"), nullptr);

    CHandle copy = Make(u"Group:File", u"Copy", m_Root);
    AsGroup(copy)->SetFile(Wide("Tree.qor"));
    ASSERT_TRUE(WaitLoaded(AsGroup(copy)));
    EXPECT_TRUE(AsGroup(copy)->IsLoaded());
    const std::u16string described = Describe(group, u"/Source");
    // Looks for known values, because comparing the two descriptions alone would also pass if both
    // lacked them. A and B stand for the bytes 0 and 1.
    EXPECT_NE(described.find(u"ABytes#A ABytes#B"), std::u16string::npos);
    EXPECT_NE(described.find(u"AString=Quote \" amp & brace } end"), std::u16string::npos);
    EXPECT_EQ(Describe(copy.As<CNode>(), u"/Copy"), described);
    // The nested node file's own children came from its own file.
    const CHandle& inNested = FindNodeFrom(CName(u"/Copy/Nested/InNested"), false, m_Root);
    // Describe stops at a nested Group:File, so the comparison above says nothing about this node.
    EXPECT_TRUE(inNested.IsAlive());
}

TEST_F(GroupFileTest, ReadsTheSameTreeFromItsXmlForm)
{
    CHandle source = Make(u"Group:File", u"Source", m_Root);
    AsGroup(source)->AutoLoadProperty().SetBool(false);
    AsGroup(source)->SetFile(Wide("Tree.qor"));
    FillTree(source);
    ASSERT_TRUE(WaitLoaded(AsGroup(source)));
    std::unique_ptr<CXmlDocument> document = AsGroup(source)->BuildDocument(source);
    {
        // The inner block destroys the writer, and so closes the file, before it is read back.
        auto writer = CFileWriter::Create(Wide("Xml.qor").c_str());
        ASSERT_TRUE(document->WriteXml(*writer, 0));
    }
    // Skips the two bytes of the byte order mark and expects "<" with its low byte first. This
    // makes sure that the file really is XML, since its name ends in .qor like the other form and
    // the loader has to tell them apart by content.
    ASSERT_EQ(ReadBytes("Xml.qor").substr(2, 2), std::string("<\0", 2));

    CHandle copy = Make(u"Group:File", u"Copy", m_Root);
    AsGroup(copy)->SetFile(Wide("Xml.qor"));
    ASSERT_TRUE(WaitLoaded(AsGroup(copy)));
    EXPECT_EQ(Describe(copy.As<CNode>(), u"/Copy"), Describe(source.As<CNode>(), u"/Source"));
}

TEST_F(GroupFileTest, ReadsCommentsPathElementsAndUnknownTypes)
{
    // A type may be written with "/" in place of ":", so Test/AllTypes makes a Test:AllTypes node.
    // Path is taken from the file node: "A/D" ends up at /Hand/A/D.
    WriteBytes("Hand.qor", Utf16File(u"Group:{Name:\"A\"\n"
                                     u"  /* a comment */\n"
                                     u"  No/Such/Type:{Name:\"B\"}\n"
                                     u"  Wrapper:{Group:{Name:\"C\"}}\n"
                                     u"}\n"
                                     u"Test/AllTypes:{Path:\"A/D\" AS32:\"7\" State:\"Disabled\"}\n"
                                     u"Test/AllTypes:{Path:\"A/D\" AU32:\"9\"}\n"));
    CHandle group = Make(u"Group:File", u"Hand", m_Root);
    AsGroup(group)->SetFile(Wide("Hand.qor"));
    ASSERT_TRUE(WaitLoaded(AsGroup(group)));
    EXPECT_TRUE(AsGroup(group)->IsLoaded());
    const CHandle& b = FindNodeFrom(CName(u"/Hand/A/B"), false, m_Root);
    ASSERT_TRUE(b.IsAlive());
    // An unknown type becomes a plain Group, which keeps the node's name and place in the tree.
    EXPECT_EQ(b.As<CNode>()->GetNodeType()->GetName().CompareText(u"Group"), 0);
    // An element without Name or Path makes no node; its children attach to the enclosing one.
    EXPECT_TRUE(FindNodeFrom(CName(u"/Hand/A/C"), false, m_Root).IsAlive());
    // The second Path element reuses the node and sets only what it carries.
    auto* d = FindNodeFrom(CName(u"/Hand/A/D"), false, m_Root).As<CAllTypesNode>();
    ASSERT_NE(d, nullptr);
    // Set by the first element and still there after the second, which carries only AU32.
    EXPECT_EQ(d->m_S32.Get(), 7);
    EXPECT_EQ(d->m_U32.Get(), 9u);
    EXPECT_EQ(d->GetStateIndex(), static_cast<uint32_t>(kStateDisabled));
}

TEST_F(GroupFileTest, AppendsQorUnlessTheTextHoldsIt)
{
    CHandle group = Make(u"Group:File", u"G", m_Root);
    AsGroup(group)->AutoLoadProperty().SetBool(false);
    // Without ".qor" in the text the ending is added, giving "Maps/Start.qor". In "Maps/a.qor.bak"
    // below it occurs in the middle, and that is enough to leave the text alone.
    AsGroup(group)->SetFile(u"Maps/Start");
    EXPECT_EQ(AsGroup(group)->FileProperty().Get(), u"Maps/Start.qor");
    EXPECT_EQ(AsGroup(group)->GetFileName(), u"Start.qor");
    AsGroup(group)->SetFile(u"Maps/a.qor.bak");
    EXPECT_EQ(AsGroup(group)->FileProperty().Get(), u"Maps/a.qor.bak");
}

TEST_F(GroupFileTest, LoadedTurnsTrueOnceAfterNestedLoads)
{
    WriteBytes("Inner.qor", Utf16File(u"Group:{Name:\"Leaf\"}"));
    WriteBytes("Outer.qor", Utf16File(u"Group/File:{Name:\"One\" File:\"Inner.qor\"}\n"
                                      u"Group/File:{Name:\"Two\" File:\"Inner.qor\"}\n"
                                      u"Group/File:{Name:\"Missing\" File:\"Missing.qor\"}\n"));
    // The counter has to be above the file node, because load messages travel from a node towards
    // its parents.
    CHandle counter = Make(u"Test:LoadCounter", u"Counter", m_Root);
    CHandle outer = Make(u"Group:File", u"Outer", counter);
    AsGroup(outer)->SetFile(Wide("Outer.qor"));
    // Even without worker threads a load is not complete when SetFile returns; it needs events to
    // be pumped.
    EXPECT_FALSE(AsGroup(outer)->IsLoaded());
    ASSERT_TRUE(WaitLoaded(AsGroup(outer)));
    EXPECT_TRUE(AsGroup(outer)->IsLoaded());
    // Four files are asked for, Outer.qor, Inner.qor twice and Missing.qor, yet the parent sees a
    // single load.
    EXPECT_EQ(counter.As<CLoadCounter>()->starts, 1);
    EXPECT_EQ(counter.As<CLoadCounter>()->ends, 1);
    EXPECT_TRUE(FindNodeFrom(CName(u"/Counter/Outer/One/Leaf"), false, m_Root).IsAlive());
    EXPECT_TRUE(FindNodeFrom(CName(u"/Counter/Outer/Two/Leaf"), false, m_Root).IsAlive());
    // A failed nested load counts as ended, and leaves that node empty.
    EXPECT_TRUE(Logged(8, u"failed to load File"));
}

TEST_F(GroupFilePoolTest, LoadsThroughTheWorkerPool)
{
    WriteBytes("Inner.qor", Utf16File(u"Group:{Name:\"Leaf\"}"));
    WriteBytes("Outer.qor", Utf16File(u"Group/File:{Name:\"One\" File:\"Inner.qor\"}"));
    // Without running threads the test could pass without ever touching the pool.
    ASSERT_GT(GetWorkerPool().GetStartedCount(), 0);
    CHandle counter = Make(u"Test:LoadCounter", u"Counter", m_Root);
    CHandle outer = Make(u"Group:File", u"Outer", counter);
    AsGroup(outer)->SetFile(Wide("Outer.qor"));
    ASSERT_TRUE(WaitLoaded(AsGroup(outer)));
    EXPECT_TRUE(AsGroup(outer)->IsLoaded());
    EXPECT_TRUE(FindNodeFrom(CName(u"/Counter/Outer/One/Leaf"), false, m_Root).IsAlive());
    EXPECT_EQ(counter.As<CLoadCounter>()->starts, 1);
    EXPECT_EQ(counter.As<CLoadCounter>()->ends, 1);

    // Destroyed while its load runs: the parent's count still returns to zero.
    CHandle again = Make(u"Group:File", u"Again", counter);
    AsGroup(again)->SetFile(Wide("Outer.qor"));
    // The start is reported from within SetFile, as no events have been pumped since.
    EXPECT_EQ(counter.As<CLoadCounter>()->starts, 2);
    // Nothing was pumped after SetFile, so the load's result cannot have reached the node yet.
    DeleteNode(again);
    EXPECT_EQ(counter.As<CLoadCounter>()->ends, 2);
    // The job of the deleted node is still the pool's to finish and release. Waiting for it here
    // shows that it gets by without its node.
    ASSERT_TRUE(PumpUntil([] { return GetWorkerPool().GetQueuedCount() == 0 && GetWorkerPool().GetFinishedCount() == 0; }));
    // Delivers what that job may have posted while its node is already gone.
    PumpEvents();
}

TEST_F(GroupFileTest, FailedLoadLeavesNoChildrenAndRefusesToOverwriteTheFile)
{
    // The text stops after the inner "Name:", so the outer element has been read in part when the
    // error turns up.
    const std::string broken = Utf16File(u"Group:{Name:\"A\" Group:{Name:");
    WriteBytes("User.qor", broken);
    CHandle group = Make(u"Group:File", u"User", m_Root);
    // Present before the load, to show that a failed load also drops the children the node had.
    Make(u"Group", u"Old", group);
    AsGroup(group)->SetFile(Wide("User.qor"));
    ASSERT_TRUE(WaitLoaded(AsGroup(group)));
    EXPECT_EQ(group.As<CNode>()->GetChildCount(), 0u);
    // Loaded means that the load has ended, not that it went well; IsOwnReady on the next line
    // tells the two apart.
    EXPECT_TRUE(AsGroup(group)->IsLoaded());
    EXPECT_FALSE(group.As<CNode>()->IsOwnReady());
    EXPECT_TRUE(Logged(8, u"failed to load File"));

    // The group is empty after the failure, so writing it would replace the user's file with
    // nothing. Save still returns true; the refusal shows in the log and in the unchanged bytes.
    EXPECT_TRUE(AsGroup(group)->Save(nullptr));
    PumpEvents();
    EXPECT_EQ(ReadBytes("User.qor"), broken);
    EXPECT_TRUE(Logged(8, u"not saved"));
    EXPECT_TRUE(Logged(8, u"failed to save"));
}

TEST_F(GroupFileTest, SaveFailureKeepsTheOldFile)
{
    const std::string old = Utf16File(u"Group:{Name:\"Kept\"}");
    WriteBytes("Keep.qor", old);
    CHandle group = Make(u"Group:File", u"Keep", m_Root);
    AsGroup(group)->SetFile(Wide("Keep.qor"));
    // The load has to succeed first: after a failed one the save would be refused, and the file
    // would stay the same for another reason.
    ASSERT_TRUE(WaitLoaded(AsGroup(group)));
    // Makes the tree differ from the file, so that the later successful save must change the
    // bytes.
    Make(u"Group", u"New", group);
    // A folder in the temporary file's place makes the write fail.
    std::filesystem::create_directories(Native("Keep.qor.saving~"));
    EXPECT_TRUE(AsGroup(group)->Save(nullptr));
    PumpEvents();
    EXPECT_EQ(ReadBytes("Keep.qor"), old);
    EXPECT_TRUE(Logged(8, u"failed to save"));
    // The progress reaches its end after a failure too, so whoever watches it is not left waiting.
    EXPECT_FLOAT_EQ(AsGroup(group)->SavingProperty().Get(), 1.0f);

    std::filesystem::remove(Native("Keep.qor.saving~"));
    // A failed write, unlike a failed load, does not block later saves.
    EXPECT_TRUE(AsGroup(group)->Save(nullptr));
    PumpEvents();
    EXPECT_NE(ReadBytes("Keep.qor"), old);
}

TEST_F(GroupFileTest, NestedReadOnlyFileIsNotWrittenByTheEnclosingSave)
{
    WriteBytes("Inner.qor", Utf16File(u"Group:{Name:\"Leaf\"}"));
    WriteBytes("Outer.qor", Utf16File(u"Group/File:{Name:\"One\" File:\"Inner.qor\"}"));
    CHandle outer = Make(u"Group:File", u"Outer", m_Root);
    AsGroup(outer)->SetFile(Wide("Outer.qor"));
    ASSERT_TRUE(WaitLoaded(AsGroup(outer)));
    const std::string inner = ReadBytes("Inner.qor");
    CHandle one = FindNodeFrom(CName(u"/Outer/One"), false, m_Root);
    // Gives One a change that its file does not have; without it, a write of Inner.qor might leave
    // the same bytes and go unnoticed.
    Make(u"Group", u"Added", one);
    EXPECT_TRUE(AsGroup(outer)->Save(nullptr));
    PumpEvents();
    // The second round delivers what the first one may have posted, such as a save passed on to
    // the nested node.
    PumpEvents();
    EXPECT_EQ(ReadBytes("Inner.qor"), inner);
    // Its own Save property writes it.
    AsGroup(one)->SaveProperty().Post(GetNullHandle(), 0.0);
    // Post only queues the change, so the save starts when the events are pumped.
    PumpEvents();
    EXPECT_NE(ReadBytes("Inner.qor"), inner);
}

TEST_F(GroupFileTest, UserFolderIsPreferredForTopLevelFiles)
{
    const std::u16string documents = GetDocumentsPath();
    ASSERT_FALSE(documents.empty());
    std::filesystem::create_directories(std::filesystem::path(documents) / "Prefs");
    {
        // The inner block closes the stream, so the text is on disk before the load reads it.
        std::ofstream out(std::filesystem::path(documents) / "Prefs" / "Settings.qor", std::ios::binary);
        out << Utf16File(u"Group:{Name:\"FromUser\"}");
    }
    WriteBytes("Settings.qor", Utf16File(u"Group:{Name:\"FromOwn\"}"));
    CHandle group = Make(u"Group:File", u"Settings", m_Root);
    // Keeps SetFile from loading at once; Load is then called with both the user folder and the
    // file set.
    AsGroup(group)->AutoLoadProperty().SetBool(false);
    AsGroup(group)->UserFolderProperty().Set(StringVector{u"Prefs"});
    AsGroup(group)->SetFile(Wide("Settings.qor"));
    AsGroup(group)->Load(nullptr);
    ASSERT_TRUE(WaitLoaded(AsGroup(group)));
    // Both files exist and SetFile names the other one, so finding FromUser proves that the user
    // folder goes first.
    EXPECT_TRUE(FindNodeFrom(CName(u"/Settings/FromUser"), false, m_Root).IsAlive());
    // Prefs was made below the documents folder, so it is removed here to keep later tests from
    // finding it.
    std::filesystem::remove_all(std::filesystem::path(documents) / "Prefs");
}

struct BrokenFile
{
    const char* label;
    std::string bytes;
    bool loads; ///< the file parses; the bad part is skipped
    // Part of the message the load has to log; the level it is looked for at depends on loads.
    const char16_t* logged;
};

TEST_F(GroupFileTest, BrokenNodeFilesFailCleanly)
{
    std::u16string deep;
    // 3000 elements, each inside the one before and none closed. The reader has to end with an
    // error at this depth, not with a crash.
    for (int i = 0; i < 3000; ++i)
        deep += u"Group:{Name:\"D\" ";
    // Names and paths past the limits would be kept in the string table for good.
    const std::u16string longName(kNodeFileMaxNameLength + 1, u'n');
    // Two characters over the limit, because "A/" comes on top of the full length.
    const std::u16string longPath = u"A/" + std::u16string(kNodeFileMaxPathLength, u'p');
    std::u16string longNesting;
    // Each level adds 20 characters to the path, a slash and a name of 19, so no single name is
    // too long. With L as the limit, L / 20 + 2 levels give at least L + 21 characters, whatever
    // the division rounds away.
    for (size_t i = 0; i < kNodeFileMaxPathLength / 20 + 2; ++i)
        longNesting += u"Group:{Name:\"" + std::u16string(19, static_cast<char16_t>(u'a' + i % 26)) + u"\" ";
    // Closes each level again, so that the text is well formed and the length of the path is all
    // that is wrong with it.
    for (size_t i = 0; i < kNodeFileMaxPathLength / 20 + 2; ++i)
        longNesting += u"}";
    // The first five rows fail as a whole, the others load without their bad part. In the blob row
    // the explicit length 8 keeps the zero bytes in the string, and substr(2) drops the second
    // byte order mark, which would otherwise land in the middle of the file.
    const BrokenFile cases[] = {
        {"empty", "", false, u"failed to load File"},
        {"garbage", "\x01\x02\x03\x04\x05", false, u"failed to load File"},
        {"truncated", Utf16File(u"Group:{Name:\"A\" Group:{Nam"), false, u"failed to load File"},
        {"blob past the end", Utf16File(u"Test/AllTypes:{Name:\"A\" ABytes:(") + std::string("\xFF\xFF\xFF\0\0\0\0\0", 8) + Utf16File(u")}").substr(2), false, u"failed to load File"},
        {"too deep", Utf16File(deep), false, u"failed to load File"},
        {"empty name", Utf16File(u"Group:{Name:\"\"}"), true, u"unusable Name"},
        {"slash in name", Utf16File(u"Group:{Name:\"a/b\"}"), true, u"unusable Name"},
        {"name too long", Utf16File(u"Group:{Name:\"" + longName + u"\"}"), true, u"over the limits"},
        {"nesting makes the path too long", Utf16File(longNesting), true, u"over the limits"},
        {"path too long", Utf16File(u"Group:{Path:\"" + longPath + u"\"}"), true, u"over the limit of"},
        {"path to the file node", Utf16File(u"Test/AllTypes:{Path:\".\"}"), true, u"would replace the file node"},
        {"path to the root", Utf16File(u"Test/AllTypes:{Path:\"/\"}"), true, u"would replace the file node"},
        {"includes itself", Utf16File(u"Group/File:{Name:\"Self\" File:\"Bad.qor\"}"), true, u"already loaded by its ancestor"},
    };
    for (const BrokenFile& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Several rows expect the same message, so one left from an earlier row would pass for
        // this one.
        m_Log.Clear();
        ResetLogForTesting();
        WriteBytes("Bad.qor", c.bytes);
        CHandle group = Make(u"Group:File", u"Bad", m_Root);
        AsGroup(group)->SetFile(Wide("Bad.qor"));
        ASSERT_TRUE(WaitLoaded(AsGroup(group)));
        EXPECT_TRUE(AsGroup(group)->IsLoaded());
        EXPECT_EQ(group.As<CNode>()->IsOwnReady(), c.loads);
        // A file that fails must log at level 8. For one that loads, the message may come at level
        // 4 or 8.
        EXPECT_TRUE(Logged(c.loads ? 4 : 8, c.logged) || Logged(8, c.logged));
        // The rows with the paths "." and "/" aim at the file node and the root; both must still
        // be in place.
        EXPECT_TRUE(m_Root.As<CNode>()->FindChild(CName(u"Bad")).IsAlive());
        // Frees the name, as the next row makes its own node called Bad below the same root.
        DeleteNode(group);
    }
}

TEST_F(GroupFileTest, NamesAtTheLengthLimitStillLoad)
{
    // Exactly at the limit; one character more is the "name too long" row above.
    const std::u16string name(kNodeFileMaxNameLength, u'n');
    WriteBytes("Long.qor", Utf16File(u"Group:{Name:\"" + name + u"\" Group:{Name:\"Inner\"}}"));
    CHandle group = Make(u"Group:File", u"Long", m_Root);
    AsGroup(group)->SetFile(Wide("Long.qor"));
    ASSERT_TRUE(WaitLoaded(AsGroup(group)));
    EXPECT_TRUE(FindNodeFrom(CName((u"/Long/" + name + u"/Inner").c_str()), false, m_Root).IsAlive());
    // This shorter text is part of both messages, "over the limits" and "over the limit of", so
    // neither may have been logged.
    EXPECT_FALSE(Logged(4, u"over the limit"));
}

// A file a game loads on demand, drops when done and loads again later (the new local map's
// terrain generation): cleared while disabled, it must take the next load like the first.
TEST_F(GroupFileTest, ClearedFileLoadsAgain)
{
    WriteBytes("Again.qor", Utf16File(u"Group:{Name:\"Made\" Group:{Name:\"Inner\"}}\n"
                                      u"Group/File:{Name:\"Nested\" File:\"Inner.qor\"}"));
    WriteBytes("Inner.qor", Utf16File(u"Group:{Name:\"Leaf\"}"));
    CHandle counter = Make(u"Test:LoadCounter", u"Counter", m_Root);
    CHandle node = Make(u"Group:File", u"Again", counter);
    CGroupFile* group = AsGroup(node);
    // Loads happen only through the explicit calls below, so the counter can be compared with the
    // number of rounds.
    group->AutoLoadProperty().SetBool(false);
    group->SetState(kStateDisabled);
    group->SetFile(Wide("Again.qor"));
    EXPECT_EQ(group->GetChildCount(), 0u);
    // The second round is the point: it finds whatever the first load and Clear left behind in the
    // node.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // Each round takes the node from disabled to paused for the load, then through enabled
        // back to disabled, where it is cleared.
        group->SetState(kStatePaused);
        ASSERT_TRUE(group->Load(nullptr));
        ASSERT_TRUE(WaitLoaded(group));
        EXPECT_TRUE(group->IsLoaded());
        EXPECT_TRUE(group->IsOwnReady());
        EXPECT_TRUE(FindNodeFrom(CName(u"/Counter/Again/Made/Inner"), false, m_Root).IsAlive());
        EXPECT_TRUE(FindNodeFrom(CName(u"/Counter/Again/Nested/Leaf"), false, m_Root).IsAlive());
        group->SetState(kStateEnabled);
        group->SetState(kStateDisabled);
        // Removes the nested file node along with the rest, so the next round has to create and
        // load it anew.
        ASSERT_TRUE(group->Clear());
        EXPECT_EQ(group->GetChildCount(), 0u);
        EXPECT_FALSE(group->IsLoading());
        EXPECT_EQ(group->GetRunningLoadCount(), 0);
        // One start and one end per round: the nested file is not reported apart, and Clear adds
        // no message of its own.
        EXPECT_EQ(counter.As<CLoadCounter>()->starts, round + 1);
        EXPECT_EQ(counter.As<CLoadCounter>()->ends, round + 1);
    }
}
