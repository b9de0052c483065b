/*
 * Tests how a Group:Loader node turns the files or folders matched by its Filter into child nodes,
 * and how it treats them on reload, on saving and in readiness checks. The fixture builds a root,
 * a Group:File rooted at a temporary folder and a loader below it. A typical test writes files
 * there, sets Type and Filter, and calls Load directly or lets a posted event start it.
 * CTestFileNode children record what the loader sets on them, and CRecorderNode sits above the
 * loader to record what it reports. Node files load through events, so tests that look inside one
 * pump events first.
 */
#include "engine/files/Loader.h"

#include "engine/core/Event.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Random.h"
#include "engine/files/GroupFile.h"
#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Shared by the three properties of CTestFileNode; File adds PropertyFlagFileName on top.
constexpr uint32_t kSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// A stand-in for the file node types a loader makes from file patterns (images, sounds): a File
/// text, two settable properties, and a count of File changes.
class CTestFileNode : public CNode
{
public:
    explicit CTestFileNode(const char16_t* name)
        : CNode(name), file(u"File", u"", kSaved | PropertyFlagFileName), value(u"Value", INT32_MIN, INT32_MAX, 0, kSaved),
          flag(u"Flag", false, kSaved)
    {
        // The properties are members, so they are registered here in the body, once they have been
        // constructed.
        AddProperty(&file);
        AddProperty(&value);
        AddProperty(&flag);
    }
    ~CTestFileNode() override
    {
        // This body runs before the members and the CNode base are destroyed, so the node lets go
        // of the properties while their addresses are still valid.
        RemoveProperty(&flag);
        RemoveProperty(&value);
        RemoveProperty(&file);
    }
    void OnPropertyChanged(CProperty* property) override
    {
        // Stores the text held at this moment, before the base class reacts, so an earlier value
        // can still be checked after File is set again.
        if (property == &file)
            fileTexts.push_back(file.Get());
        CNode::OnPropertyChanged(property);
    }

    CPropertyString file;
    CPropertyS32 value;
    CPropertyBool flag;
    std::vector<std::u16string> fileTexts;
};

/// Records the load messages that reach it from below.
class CRecorderNode : public CNode
{
public:
    using CNode::CNode;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override
    {
        // Recorded messages still go on to CNode below, so the recorder listens without taking
        // them out of normal handling.
        if (message == kMessageLoadStarted || message == kMessageLoadFinished)
            messages.emplace_back(message, sender.Get());
        CNode::HandleMessage(message, sender, link);
    }
    // In order of arrival. The senders are plain pointers for comparing addresses and do not keep
    // the objects alive.
    std::vector<std::pair<uint32_t, const CObject*>> messages;
};

// Has the signature RegisterNodeType takes, so that CreateNode and the loader can make the type by
// its registered name. The new node is handed to the caller.
CNode* CreateTestFileNode(const char16_t* name)
{
    return new CTestFileNode(name);
}

CNode* CreateRecorderNode(const char16_t* name)
{
    return new CRecorderNode(name);
}

// Cuts each UTF-16 unit to one char, which is right for the ASCII names and paths used here; a
// unit above 0xFF would lose its high byte.
std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class LoaderTest : public TempFolderTest
{
protected:
    // Types come first because CreateNode finds them by name, then each parent before its child:
    // root, Files, Loader. A failed ASSERT returns at once, before a null pointer is used.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterLoaderNodeTypes();
        RegisterNodeType(u"Test:File", u"", &CreateTestFileNode, true);
        RegisterNodeType(u"Test:Recorder", u"", &CreateRecorderNode, true);
        root = GetRootNode();
        ASSERT_TRUE(root.IsAlive());
        // The loader's file system comes from the nearest Group:File above it: this one is
        // rooted at the test folder and loads nothing itself.
        files = CreateNode(CName(u"Group:File"), CName(u"Files"), root);
        CGroupFile* group = files.As<CGroupFile>();
        ASSERT_NE(group, nullptr);
        // Must come before File is set: with AutoLoad on, setting File starts a load, and Root.qor
        // is never written.
        group->AutoLoadProperty().SetBool(false);
        group->FileProperty().Set(Wide("Root.qor"));
        loaderHandle = CreateNode(CName(u"Group:Loader"), CName(u"Loader"), files);
        loader = loaderHandle.As<CGroupLoader>();
        ASSERT_NE(loader, nullptr);
    }

    void TearDown() override
    {
        // Events a test left in the queue run now, while the nodes they concern still exist.
        PumpEvents();
        // The fixture's own handles are dropped, children before parents, ahead of the root's
        // destruction. From here on the plain pointer loader must not be used.
        loaderHandle.Release();
        files.Release();
        root.Release();
        DestroyRootNode();
        PumpEvents();
        TempFolderTest::TearDown();
    }

    /// A node file in UTF-16LE behind the byte-order mark.
    void WriteNodeFile(const std::string& relative, const std::u16string& text)
    {
        std::string bytes = "\xFF\xFE";
        for (char16_t unit : text)
        {
            // Low byte first: the unit 0x0041 (A) becomes the bytes 41 00. The high byte is
            // written even when it is zero.
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        WriteBytes(relative, bytes);
    }

    /// Children as "name=File" (or the bare name for a child without File), in child order.
    std::vector<std::string> Children(CNode* node)
    {
        std::vector<std::string> out;
        for (const CHandle& holder : node->GetChildren())
        {
            CNode* child = holder.As<CNode>();
            std::string entry = Narrow(child->GetNameText());
            // The cast yields null for a child without a File property, which leaves the bare
            // name. A child a with File a.png gives "a=a.png", a plain Group named W gives "W".
            if (CPropertyString* file = child->FindProperty(CName(u"File")).As<CPropertyString>())
                entry += "=" + Narrow(file->Get());
            out.push_back(entry);
        }
        return out;
    }

    // Callers check the result against null before using it, since the child may not have been
    // made.
    CTestFileNode* TestChild(const char16_t* name)
    {
        return loader->FindChild(CName(name)).As<CTestFileNode>();
    }

    CHandle root;
    CHandle files;
    CHandle loaderHandle;
    // Borrowed from loaderHandle and valid as long as that node lives.
    CGroupLoader* loader = nullptr;
};

TEST_F(LoaderTest, StartsDisabledEmptyAndWithThatStateAsDefault)
{
    EXPECT_EQ(loader->StateProperty().GetIndex(), kStateDisabled);
    EXPECT_EQ(loader->StateGlobalProperty().GetIndex(), kStateDisabled);
    EXPECT_TRUE(loader->StateProperty().IsDefault());
    EXPECT_EQ(loader->TypeProperty().Get(), u"Group:File");
    EXPECT_EQ(loader->FilterProperty().Get(), u"*");
    EXPECT_EQ(loader->GetChildCount(), 0u);
    const CNodeType* type = loader->GetNodeType();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetHelp().ToString(), u"Load files or folders of a type with filter");
    // Property order after the clearable group's Clear.
    std::vector<std::u16string> names;
    for (const CHandle& holder : loader->GetProperties())
        names.push_back(holder.As<CProperty>()->GetName());
    // Compares the last eight names, so properties added by the base classes ahead of Clear do not
    // matter here.
    const std::vector<std::u16string> tail(names.end() - 8, names.end());
    EXPECT_EQ(tail, (std::vector<std::u16string>{u"Clear", u"Type", u"Filter", u"PropertyName", u"PropertyValue",
                                                 u"Child", u"Random", u"Load"}));
}

TEST_F(LoaderTest, FilePatternsMakeOneChildPerMatchingFile)
{
    for (const char* file : {"a.png", "b.png", "c.txt", "x.y.png", "Icons/d.png", "Icons/e.png"})
        WriteBytes(file, "x");
    struct SCase
    {
        const char16_t* filter;
        std::vector<std::string> children;
    };
    // The child's name is the file name without its folder, cut at the first dot: x.y.png gives x,
    // and Icons/d.png gives d. File keeps the folder. The pattern *.png stays in the top folder
    // and does not reach into Icons.
    const SCase cases[] = {
        {u"*.png", {"a=a.png", "b=b.png", "x=x.y.png"}},
        {u"Icons/*.png", {"d=Icons/d.png", "e=Icons/e.png"}},
        {u"*.txt", {"c=c.txt"}},
        {u"*.none", {}},
    };
    loader->TypeProperty().Set(u"Test:File");
    // One loader runs through all the cases, so each row also shows that the children of the row
    // before are gone. The last pattern matches nothing and still leaves the loader ready.
    for (const SCase& c : cases)
    {
        loader->FilterProperty().Set(c.filter);
        loader->Load();
        EXPECT_EQ(Children(loader), c.children) << Narrow(c.filter);
        EXPECT_TRUE(loader->IsOwnReady());
    }
}

TEST_F(LoaderTest, FilesWithTheSameStemShareOneChild)
{
    WriteBytes("a.png", "x");
    WriteBytes("a.jpg", "x");
    loader->TypeProperty().Set(u"Test:File");
    // Both a.png and a.jpg give the name a, so the second file finds the child made for the first
    // and sets its File again.
    loader->FilterProperty().Set(u"a.*");
    loader->Load();
    ASSERT_EQ(loader->GetChildCount(), 1u);
    CTestFileNode* a = TestChild(u"a");
    ASSERT_NE(a, nullptr);
    // File is set once per listed file and keeps the last.
    ASSERT_EQ(a->fileTexts.size(), 2u);
    // The order in which the two files are listed is left open; the test asks for two different
    // texts, with the later one kept.
    EXPECT_NE(a->fileTexts[0], a->fileTexts[1]);
    EXPECT_EQ(a->file.Get(), a->fileTexts[1]);
}

TEST_F(LoaderTest, ReloadReplacesFileChildrenAndKeepsHandMadeOnes)
{
    WriteBytes("a.png", "x");
    WriteBytes("b.png", "x");
    loader->TypeProperty().Set(u"Test:File");
    loader->FilterProperty().Set(u"*.png");
    loader->Load();
    // A handle rather than a pointer, so the test can ask after the reload whether the first child
    // named a still lives.
    CHandle oldA(loader->FindChild(CName(u"a")));
    CHandle handMade = CreateNode(CName(u"Group"), CName(u"Kept"), loaderHandle);
    ASSERT_TRUE(handMade.IsAlive());
    std::filesystem::remove(Native("b.png"));
    WriteBytes("c.png", "x");
    loader->Load();
    // Kept comes first because the old a and b are removed and the new children are appended
    // behind it. The child a is a new node even though its file did not change, which is why oldA
    // is dead.
    EXPECT_EQ(Children(loader), (std::vector<std::string>{"Kept", "a=a.png", "c=c.png"}));
    EXPECT_FALSE(oldA.IsAlive());
    EXPECT_TRUE(handMade.IsAlive());
}

TEST_F(LoaderTest, PropertyValuesAreAppliedByIndexAfterFile)
{
    WriteBytes("a.png", "x");
    loader->TypeProperty().Set(u"Test:File");
    loader->FilterProperty().Set(u"*.png");
    // Missing properties are skipped; a name without a value is left alone.
    loader->PropertyNameProperty().Set({u"Missing", u"Value", u"Flag"});
    // The lists pair up by index: Missing with 1, Value with 42, and Flag with nothing because
    // this list is one shorter. The text 42 is converted to the number.
    loader->PropertyValueProperty().Set({u"1", u"42"});
    loader->Load();
    CTestFileNode* a = TestChild(u"a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->file.Get(), u"a.png");
    EXPECT_EQ(a->value.Get(), 42);
    EXPECT_NE(a->value.GetChangeStamp(), 0u);
    EXPECT_FALSE(a->flag.Get());
    // A stamp of 0 shows that Flag was never set. Its value alone could not tell that apart from
    // being set to false.
    EXPECT_EQ(a->flag.GetChangeStamp(), 0u);
}

// File is set before the listed properties, and setting it starts the load while AutoLoad is still
// on. Turning AutoLoad off afterwards does not call that load back, so Inside still appears once
// events are pumped.
TEST_F(LoaderTest, AutoLoadFalseFromTheListComesAfterTheLoadThatFileStarted)
{
    WriteNodeFile("Part.qor", u"\nGroup:\n{\n\tName:\"Inside\"\n}\n");
    loader->FilterProperty().Set(u"*.qor");
    loader->PropertyNameProperty().Set({u"AutoLoad"});
    loader->PropertyValueProperty().Set({u"false"});
    loader->Load();
    CGroupFile* part = loader->FindChild(CName(u"Part")).As<CGroupFile>();
    ASSERT_NE(part, nullptr);
    EXPECT_FALSE(part->AutoLoadProperty().Get());
    for (int i = 0; i < 5; ++i)
        PumpEvents();
    EXPECT_TRUE(part->FindChild(CName(u"Inside")).IsAlive());
}

TEST_F(LoaderTest, AnUnregisteredTypeMakesNothing)
{
    WriteBytes("a.png", "x");
    WriteBytes("b.png", "x");
    loader->TypeProperty().Set(u"No:Such:Type");
    loader->FilterProperty().Set(u"*.png");
    loader->Load();
    EXPECT_EQ(loader->GetChildCount(), 0u);
    // A load that makes no child still counts as done, so the loader does not stay unready.
    EXPECT_TRUE(loader->IsOwnReady());
}

TEST_F(LoaderTest, ATypeWithoutFileEndsTheListingAfterTheFirstChild)
{
    WriteBytes("a.png", "x");
    WriteBytes("b.png", "x");
    // Group has no File property to receive the path, so b.png gets no child of its own although
    // it matches.
    loader->TypeProperty().Set(u"Group");
    loader->FilterProperty().Set(u"*.png");
    loader->Load();
    EXPECT_EQ(loader->GetChildCount(), 1u);
}

TEST_F(LoaderTest, FolderModeMakesANodeFilePerSubFolderWithAnIndex)
{
    WriteNodeFile("Mods/X/Index.qor", u"\nGroup:\n{\n\tName:\"Inside\"\n}\n");
    WriteBytes("Mods/Y/Other.txt", "x");
    WriteNodeFile("Mods/W/Index.qor", u"\nGroup:\n{\n\tName:\"Inside\"\n}\n");
    WriteNodeFile("Mods/_Hidden/Index.qor", u"\nGroup:\n{\n\tName:\"Inside\"\n}\n");
    WriteNodeFile("Mods/Z/Index.qor", u"\nGroup:\n{\n\tName:\"Inside\"\n}\n");
    // Made before the load, so it holds the name W when the folder Mods/W is reached. It is a
    // plain Group without File, which is why it shows up below as a bare W, and first.
    CHandle existing = CreateNode(CName(u"Group"), CName(u"W"), loaderHandle);
    // With the default type Group:File this pattern lists folders, and each child's File points at
    // the Index.qor inside its folder.
    loader->FilterProperty().Set(u"Mods/*");
    loader->Load();
    // W already had a child of its name; Y holds no index; folders beginning with "_" are left out
    // and the listing goes on past them.
    EXPECT_EQ(Children(loader), (std::vector<std::string>{"W", "X=Mods/X/Index.qor", "Z=Mods/Z/Index.qor"}));
    EXPECT_TRUE(existing.IsAlive());
    CNode* x = loader->FindChild(CName(u"X")).As<CNode>();
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->GetNodeType()->GetName().ToString(), u"Group:File");
    // The child loads its index node file.
    for (int i = 0; i < 5; ++i)
        PumpEvents();
    EXPECT_TRUE(x->FindChild(CName(u"Inside")).IsAlive());
    // Every load start counted from the children has been matched by a finish.
    EXPECT_EQ(loader->GetRunningLoadCount(), 0);
}

TEST_F(LoaderTest, TheDefaultFilterListsTheTopFolders)
{
    WriteNodeFile("A/Index.qor", u"\nGroup:\n{\n\tName:\"Inside\"\n}\n");
    // Type and Filter keep their defaults, Group:File and *, which is enough to find the folder A
    // through its index.
    loader->Load();
    EXPECT_EQ(Children(loader), (std::vector<std::string>{"A=A/Index.qor"}));
}

TEST_F(LoaderTest, RandomPicksAChildWithTheSharedGenerator)
{
    // With no children there is nothing to pick. The old text makes sure the empty result was
    // really written and was not just left over.
    loader->ChildProperty().Set(u"stale");
    loader->RandomProperty().Send(GetNullHandle());
    EXPECT_EQ(loader->ChildProperty().Get(), u"");

    for (const char16_t* name : {u"A", u"B", u"C"})
        CreateNode(CName(u"Group"), CName(name), loaderHandle);
    for (uint32_t seed : {0u, 1u, 12345u, 0xFFFFFFFFu})
    {
        SetRandomSeed(seed);
        // Repeats the generator's step, wrapping at 32 bits. For seed 0, x is 13737667, x >> 16 is
        // 209 and 209 % 3 is 2, so the third child, C, is picked.
        const uint32_t x = seed * 214013u + 13737667u;
        const char16_t* expected[] = {u"/Files/Loader/A", u"/Files/Loader/B", u"/Files/Loader/C"};
        loader->RandomProperty().Send(GetNullHandle());
        EXPECT_EQ(loader->ChildProperty().Get(), expected[(x >> 16) % 3]) << seed;
        // The seed moves on by exactly one step, so each Random draws a single number. A second
        // draw would shift the results of later users of the shared generator.
        EXPECT_EQ(GetRandomSeed(), x);
    }
}

TEST_F(LoaderTest, OnlyLoadEventsFromTheLoaderPopulateIt)
{
    WriteBytes("a.png", "x");
    loader->TypeProperty().Set(u"Test:File");
    loader->FilterProperty().Set(u"*.png");
    CHandle stranger = CreateNode(CName(u"Group"), CName(u"Stranger"), root);
    // Same kind of event, but from a node other than the loader, so it must not populate it.
    PostEventTo(u"File:Load", stranger.Get(), nullptr, 0.0);
    PumpEvents();
    EXPECT_EQ(loader->GetChildCount(), 0u);
    // Posting queues the load; the child exists only after the pump.
    loader->LoadProperty().Post(GetNullHandle(), 0.0);
    PumpEvents();
    EXPECT_EQ(Children(loader), (std::vector<std::string>{"a=a.png"}));
}

TEST_F(LoaderTest, ReadyWaitsForEveryChildToBeReadyAndEnabled)
{
    WriteBytes("a.png", "x");
    loader->TypeProperty().Set(u"Test:File");
    loader->FilterProperty().Set(u"*.png");
    loader->Load();
    CTestFileNode* a = TestChild(u"a");
    ASSERT_NE(a, nullptr);
    // The node base passes over children Disabled by their own State; the loader does not.
    a->SetState(kStateDisabled);
    EXPECT_FALSE(loader->IsReady());
    a->SetState(kStateEnabled);
    EXPECT_TRUE(loader->IsReady());
    // Being enabled is not enough: a child that is not ready itself also holds the loader back.
    a->SetOwnReady(false);
    EXPECT_FALSE(loader->IsReady());
}

TEST_F(LoaderTest, LoadsBelowAreReportedUpOnceAtTheFirstStartAndTheLastEnd)
{
    CHandle recorderHandle = CreateNode(CName(u"Test:Recorder"), CName(u"Recorder"), root);
    CRecorderNode* recorder = recorderHandle.As<CRecorderNode>();
    ASSERT_NE(recorder, nullptr);
    // The recorder becomes the direct parent, so it receives what the loader sends upwards.
    loader->SetParent(recorderHandle);
    CHandle child = CreateNode(CName(u"Group"), CName(u"C"), loaderHandle);
    // The running count goes 1, 2, 1, 0 over the four calls. A message goes up on the step from 0
    // to 1 and on the step from 1 to 0, so after three calls the recorder holds one. The loader
    // names itself as sender, not the child.
    loader->HandleMessage(kMessageLoadStarted, child, GetNullHandle());
    loader->HandleMessage(kMessageLoadStarted, child, GetNullHandle());
    loader->HandleMessage(kMessageLoadFinished, child, GetNullHandle());
    EXPECT_EQ(recorder->messages.size(), 1u);
    loader->HandleMessage(kMessageLoadFinished, child, GetNullHandle());
    ASSERT_EQ(recorder->messages.size(), 2u);
    EXPECT_EQ(recorder->messages[0], std::make_pair(static_cast<uint32_t>(kMessageLoadStarted), static_cast<const CObject*>(loader)));
    EXPECT_EQ(recorder->messages[1], std::make_pair(static_cast<uint32_t>(kMessageLoadFinished), static_cast<const CObject*>(loader)));
    EXPECT_EQ(loader->GetRunningLoadCount(), 0);
}

TEST_F(LoaderTest, ANodeFileBuildsTheLoaderWhichThenPopulatesItselfAndSavesWithoutItsFileChildren)
{
    WriteBytes("Art/a.png", "x");
    // The file spells the type with a slash, while the element built on saving is named
    // Group:Loader with a colon.
    WriteNodeFile("Scene.qor", u"\nGroup/Loader:\n{\n\tName:\"Icons\"\n\tType:\"Test:File\"\n\tFilter:\"Art/*.png\"\n}\n");
    CGroupFile* scene = CreateNode(CName(u"Group:File"), CName(u"Scene"), root).As<CGroupFile>();
    ASSERT_NE(scene, nullptr);
    CHandle sceneHandle(scene->GetHandle());
    scene->FileProperty().Set(Wide("Scene.qor"));
    for (int i = 0; i < 5; ++i)
        PumpEvents();
    CGroupLoader* icons = scene->FindChild(CName(u"Icons")).As<CGroupLoader>();
    ASSERT_NE(icons, nullptr);
    EXPECT_EQ(Children(icons), (std::vector<std::string>{"a=Art/a.png"}));

    // Added after the load, so the loader now holds one child of each origin and the saved
    // document has to tell them apart.
    CreateNode(CName(u"Group"), CName(u"HandMade"), icons->GetHandle());
    std::unique_ptr<CXmlDocument> document = scene->BuildDocument(sceneHandle);
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(document->GetChildren().size(), 1u);
    CXmlElement* element = dynamic_cast<CXmlElement*>(document->GetChildren()[0]);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->GetName(), u"Group:Loader");
    ASSERT_NE(element->FindAttribute(u"Filter"), nullptr);
    EXPECT_EQ(*element->FindAttribute(u"Filter"), u"Art/*.png");
    ASSERT_NE(element->FindAttribute(u"Type"), nullptr);
    EXPECT_EQ(element->FindAttribute(u"State"), nullptr);
    // The hand-made child is written, the one made from a file is not.
    ASSERT_EQ(element->GetChildren().size(), 1u);
    CXmlElement* child = dynamic_cast<CXmlElement*>(element->GetChildren()[0]);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(child->FindAttribute(u"Name"), nullptr);
    EXPECT_EQ(*child->FindAttribute(u"Name"), u"HandMade");
}
}
