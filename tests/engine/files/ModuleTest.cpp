/*
 * Tests Group:File:Module, a node file that also loads a shared library named after the node and
 * forwards property changes, reads, messages and steps to it. The test libraries keep a text
 * record of the calls they receive, each entry ending in a semicolon, and CTestLibrary reads and
 * resets that record through exported functions. The fixture opens both libraries itself, points
 * the module folder at them and clears their records. A test then makes a node, acts on it and
 * compares the record, often resetting it first to drop the entries from creation.
 */
#include "engine/files/Module.h"

#include "engine/core/Event.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/files/GroupFile.h"
#include "platform/Library.h"
#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

#ifndef QOR_TEST_MODULE_FOLDER
#error "the build passes the folder of the test modules"
#endif

namespace
{
/// One of the test libraries, opened by the test itself so that its record outlives the node's
/// use of it.
class CTestLibrary
{
public:
    explicit CTestLibrary(const char16_t* name)
    {
        const std::u16string path = std::u16string(QOR_TEST_MODULE_FOLDER) + u"/" + name;
        m_Library = LoadLibraryFile(path.c_str());
    }
    // Gives up this object's own hold on the library; any hold the node took is released
    // separately.
    ~CTestLibrary() { FreeLibraryFile(m_Library); }
    bool IsOpen() const { return m_Library != nullptr; }
    std::string Log() const
    {
        // A symbol that is not found gives an empty record, so a test expecting entries fails in
        // its comparison and no null function is called.
        auto log = reinterpret_cast<const char* (*)()>(GetLibrarySymbol(m_Library, "TestModuleLog"));
        return log != nullptr ? log() : "";
    }
    const void* LastNode() const
    {
        auto last = reinterpret_cast<const void* (*)()>(GetLibrarySymbol(m_Library, "TestModuleLastNode"));
        return last != nullptr ? last() : nullptr;
    }
    // Empties the record and sets what the library's next Begin answers. It must run before the
    // node is made if Begin is to refuse.
    void Reset(bool beginResult) const
    {
        if (auto reset = reinterpret_cast<void (*)(bool)>(GetLibrarySymbol(m_Library, "TestModuleReset")))
            reset(beginResult);
    }

private:
    void* m_Library = nullptr;
};

class ModuleTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // Must be set before a module node is made, because the library is looked up while the
        // node is being created.
        SetModuleFolder(QOR_TEST_MODULE_FOLDER);
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterModuleNodeTypes();
        root = GetRootNode();
        ASSERT_TRUE(root.IsAlive());
        ASSERT_TRUE(library.IsOpen());
        ASSERT_TRUE(other.IsOpen());
        library.Reset(true);
        other.Reset(true);
    }

    void TearDown() override
    {
        // Runs events still queued while the nodes exist. The libraries are members of the
        // fixture, so they stay open until after this function.
        PumpEvents();
        root.Release();
        DestroyRootNode();
        PumpEvents();
        SetModuleFolder(nullptr);
        TempFolderTest::TearDown();
    }

    CGroupFileModule* Make(const char16_t* name)
    {
        return CreateNode(CName(u"Group:File:Module"), CName(name), root).As<CGroupFileModule>();
    }

    // The node must not be used afterwards, so callers copy what they still want to compare first.
    void Delete(CNode* node)
    {
        CHandle holder(node->GetHandle());
        DeleteNode(holder);
    }

    /// Whether the entries appear in the record in this order (others may come between).
    static bool InOrder(const std::string& log, std::initializer_list<const char*> entries)
    {
        size_t at = 0;
        for (const char* entry : entries)
        {
            // The semicolon stops an entry from matching the start of a longer one:
            // Write:File=Maps/Start does not match Write:File=Maps/Start.qor.
            const size_t found = log.find(std::string(entry) + ";", at);
            if (found == std::string::npos)
                return false;
            at = found + 1;
        }
        return true;
    }

    CTestLibrary library{u"TestModule"};
    CTestLibrary other{u"TestModuleOther"};
    CHandle root;
};

TEST_F(ModuleTest, TheLibraryNamedAfterTheNodeIsBegunWithTheNodesHandle)
{
    CGroupFileModule* module = Make(u"TestModule");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->IsLibraryLoaded());
    // Searching backwards from position 0 can match only at the very start, so Begin must be the
    // first entry.
    EXPECT_EQ(library.Log().rfind("Begin;", 0), 0u) << library.Log();
    // Compares addresses: the library is given the node's own handle, not a copy of it.
    EXPECT_EQ(library.LastNode(), &module->GetHandle());
    EXPECT_TRUE(module->IsOwnReady());
    const CNodeType* type = module->GetNodeType();
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->GetHelp().ToString(), u"Load a module with same name as node");
    EXPECT_TRUE(module->IsKindOf(FindNodeType(CName(u"Group:File")).As<CNodeType>()));
}

TEST_F(ModuleTest, WriteHearsAChangeBeforeTheNodeHandlesIt)
{
    CGroupFileModule* module = Make(u"TestModule");
    ASSERT_NE(module, nullptr);
    // Done before the reset, so the change of AutoLoad leaves no entry and the new File text
    // starts no load.
    module->AutoLoadProperty().SetBool(false);
    library.Reset(true);
    module->FileProperty().Set(u"Maps/Start");
    // The first Write sees the text as set, before the node completes it with ".qor".
    EXPECT_TRUE(InOrder(library.Log(), {"Write:File=Maps/Start", "Write:File=Maps/Start.qor"})) << library.Log();
    EXPECT_EQ(module->FileProperty().Get(), u"Maps/Start.qor");
}

TEST_F(ModuleTest, MessagesPullsAndStepsReachTheLibrary)
{
    CGroupFileModule* module = Make(u"TestModule");
    ASSERT_NE(module, nullptr);
    library.Reset(true);
    module->HandleMessage(kMessageRefresh, module->GetHandle(), GetNullHandle());
    EXPECT_EQ(library.Log(), "Notify:800:1:1;");

    library.Reset(true);
    // Marks the value as out of date, so that the following Get has to pull it and the library is
    // asked first.
    module->FolderProperty().SetDirty(true);
    module->FolderProperty().Get();
    EXPECT_TRUE(InOrder(library.Log(), {"Read:Folder"})) << library.Log();

    library.Reset(true);
    const TypePassStep step = GetTypePassStep(u"Group:File:Module");
    ASSERT_NE(step, nullptr);
    WalkTypeInstances(CName(u"Group:File:Module"), step);
    EXPECT_EQ(library.Log(), "Step;");
    // A Disabled module is not stepped.
    module->SetState(kStateDisabled);
    library.Reset(true);
    WalkTypeInstances(CName(u"Group:File:Module"), step);
    // Called directly as well, so the check for Disabled holds outside the type walk too.
    module->Step();
    EXPECT_EQ(library.Log(), "");
}

TEST_F(ModuleTest, DestroyingTheNodeEndsTheLibrary)
{
    CGroupFileModule* module = Make(u"TestModule");
    ASSERT_NE(module, nullptr);
    // Taken while the node is alive; after Delete the address is compared but never followed.
    const void* handleAddress = &module->GetHandle();
    library.Reset(true);
    Delete(module);
    const std::string log = library.Log();
    ASSERT_GE(log.size(), 4u);
    // Other entries may be recorded during destruction, but End has to be the last one.
    EXPECT_EQ(log.substr(log.size() - 4), "End;") << log;
    EXPECT_EQ(library.LastNode(), handleAddress);
}

TEST_F(ModuleTest, ABeginThatRefusesLeavesTheLibraryLoadedWithoutHooks)
{
    library.Reset(false);
    CGroupFileModule* module = Make(u"TestModule");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->IsLibraryLoaded());
    EXPECT_FALSE(module->IsOwnReady());
    module->AutoLoadProperty().SetBool(false);
    // Neither the message nor the step adds an entry, since a refused Begin leaves the node
    // without hooks.
    module->HandleMessage(kMessageRefresh, module->GetHandle(), GetNullHandle());
    module->Step();
    EXPECT_EQ(library.Log(), "Begin;");
    // "End" still runs when the library is released.
    Delete(module);
    EXPECT_EQ(library.Log(), "Begin;End;");
}

TEST_F(ModuleTest, RenamingEndsTheOldLibraryAndBeginsTheNewOne)
{
    CGroupFileModule* module = Make(u"TestModule");
    ASSERT_NE(module, nullptr);
    library.Reset(true);
    module->SetName(u"TestModuleOther");
    // The old library still hears of the new name before it is ended, and the new library's record
    // starts with Begin.
    EXPECT_TRUE(InOrder(library.Log(), {"Write:Name=TestModuleOther", "End"})) << library.Log();
    EXPECT_EQ(other.Log().rfind("Begin;", 0), 0u) << other.Log();
    EXPECT_TRUE(module->IsLibraryLoaded());
    // The hooks are now the new library's.
    library.Reset(true);
    other.Reset(true);
    module->Step();
    EXPECT_EQ(library.Log(), "");
    EXPECT_EQ(other.Log(), "Step;");
}

TEST_F(ModuleTest, AMissingLibraryLeavesAPlainNodeFile)
{
    const std::u16string text = u"\nGroup:\n{\n\tName:\"Inside\"\n}\n";
    std::string bytes("\xFF\xFE", 2);
    for (char16_t unit : text)
    {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    WriteBytes("Module.qor", bytes);
    CGroupFileModule* module = Make(u"NoSuchModule");
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(module->IsLibraryLoaded());
    // With no library and no node file loaded yet, the node is not ready; loading Module.qor below
    // makes it so.
    EXPECT_FALSE(module->IsOwnReady());
    module->FileProperty().Set(Wide("Module.qor"));
    for (int i = 0; i < 5; ++i)
        PumpEvents();
    EXPECT_TRUE(module->FindChild(CName(u"Inside")).IsAlive());
    EXPECT_TRUE(module->IsOwnReady());
}

TEST_F(ModuleTest, LibrariesLoadOnlyByPlainNamesFromTheModuleFolder)
{
    struct SCase
    {
        const char16_t* name;
        bool plain;
    };
    // A dot inside a name is allowed, as in Game.v2. Empty names, names made up of one or two
    // dots, and names with a slash, backslash or colon are refused, as those could lead out of the
    // folder.
    const SCase cases[] = {
        {u"TestModule", true},   {u"Game.v2", true},        {u"", false},
        {u".", false},           {u"..", false},            {u"../TestModule", false},
        {u"sub/TestModule", false}, {u"sub\\TestModule", false}, {u"C:TestModule", false},
        {u"/tmp/TestModule", false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(IsPlainModuleName(c.name), c.plain) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));

    // A name that climbs out of the module folder is refused even though the library is there.
    std::u16string climbing = u"../modules/TestModule";
    // Made through the factory directly, without a parent, so the test deletes it itself.
    CNode* refused = CreateGroupFileModuleNode(climbing.c_str());
    EXPECT_FALSE(static_cast<CGroupFileModule*>(refused)->IsLibraryLoaded());
    EXPECT_EQ(library.Log(), "");
    Delete(refused);

    // Only the module folder is searched.
    SetModuleFolder(Wide().c_str());
    CGroupFileModule* elsewhere = Make(u"TestModule");
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_FALSE(elsewhere->IsLibraryLoaded());
    EXPECT_EQ(library.Log(), "");
}
}
