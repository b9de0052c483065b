// Mod folders: workshop ids, the local test (whole path components), the deletion mark and the
// purge of marked folders at start-up.
#include "game/platform/ModFolders.h"

#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/nodes/NodeFactories.h"
#include "engine/nodes/value/ValueNode.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Checks the mod folder functions against real directories built below HOME. The fixture starts
// the engine, empties the folders and installs a platform whose workshop root is read from this
// string, so a test switches from no workshop to a subscribed one by assigning it. Tests lay out
// files, wrap folders in file nodes through Mod, then compare the answers, or the disk and the log
// after a purge.
std::u16string g_Workshop;

// Reads the global at each call, so a new value takes effect without installing the platform
// again.
std::u16string FixtureWorkshop()
{
    return g_Workshop;
}

class ModFoldersTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        // Mod creates its SteamModId child by this type name, so the type has to be known before a
        // test asks for an id.
        RegisterNodeType(u"U32x2", u"", FindEngineNodeFactory(u"U32x2"), false);
        m_Home = fs::path(std::getenv("HOME"));
        m_Mods = m_Home / "Documents" / "Brevalin Games" / "Dunmereth" / "Mod";
        m_WorkshopFolder = m_Home / "Workshop";
        // Leftovers of an aborted run would otherwise show up as extra mods or stale marks.
        fs::remove_all(m_Mods);
        fs::remove_all(m_WorkshopFolder);
        fs::create_directories(m_Mods);
        // The global outlives the fixture, so a workshop root set by one test must not reach the
        // next.
        g_Workshop.clear();
        CModPlatform platform;
        platform.workshopContentRoot = &FixtureWorkshop;
        SetModPlatform(platform);
    }
    void TearDown() override
    {
        SetModPlatform(CModPlatform{});
        // The handles are released before the tree they point into is destroyed.
        for (CHandle& node : m_Nodes)
            node.Release();
        DestroyEngineTree();
        fs::remove_all(m_Mods);
        fs::remove_all(m_WorkshopFolder);
    }

    /// A mod node as the list makes it, loaded from folder; with a SteamModId when given.
    CHandle Mod(const std::u16string& id, const fs::path& folder, const U32X2* steamId = nullptr)
    {
        // The mod's id is the node's name, and siblings share the root as parent, so each call in
        // a test needs its own id.
        CHandle node = CreateNode(CName(u"Group:File"), CName(id.c_str()), GetRootNode());
        AsFileNode(node)->FolderProperty().Set(folder.generic_u16string());
        if (steamId != nullptr)
        {
            CHandle child = CreateNode(CName(u"U32x2"), CName(u"SteamModId"), node);
            child.As<CU32x2>()->ValueProperty().Set(*steamId);
        }
        // Keeps a handle until TearDown; the vector's size also serves the id test as a source of
        // fresh names.
        m_Nodes.push_back(node);
        return node;
    }

    fs::path m_Home;
    fs::path m_Mods;
    fs::path m_WorkshopFolder;
    std::vector<CHandle> m_Nodes;
};
} // namespace

TEST_F(ModFoldersTest, SteamModIdsAndFolderTexts)
{
    const struct
    {
        // Low half first, then high: {7, 3} gives 3 * 2^32 + 7 = 12884901895. All ones in either
        // half means no id.
        U32X2 value;
        uint64_t id;
    } ids[] = {
        {{12, 0}, 12},
        {{7, 3}, (uint64_t(3) << 32) | 7},
        {{12, 0xFFFFFFFFu}, kNoSteamModId},  // a high half of all ones is no id
        {{0xFFFFFFFFu, 0}, kNoSteamModId},
    };
    for (const auto& c : ids)
        EXPECT_EQ(GetSteamModId(Mod(u"M" + std::u16string(1, char16_t(u'a' + m_Nodes.size())), m_Mods, &c.value)), c.id);
    EXPECT_EQ(GetSteamModId(Mod(u"NoId", m_Mods)), kNoSteamModId);
    // An empty handle is answered like a mod without the child node.
    EXPECT_EQ(GetSteamModId(CHandle()), kNoSteamModId);

    const struct
    {
        const char16_t* path;
        const char16_t* folder;
        // The folder itself counts as inside, a trailing slash makes no difference, and case
        // matters. Workshop2 shares only leading characters with Workshop, so it is outside. An
        // empty folder contains nothing.
        bool inside;
    } paths[] = {
        {u"/x/Workshop/12", u"/x/Workshop", true},
        {u"/x/Workshop", u"/x/Workshop", true},
        {u"/x/Workshop/12", u"/x/Workshop/", true},
        {u"/x/Workshop2/12", u"/x/Workshop", false},
        {u"/x/Work", u"/x/Workshop", false},
        {u"/X/Workshop/12", u"/x/Workshop", false},
        {u"/x/Workshop/12", u"", false},
    };
    for (const auto& c : paths)
        EXPECT_EQ(IsPathInFolder(c.path, c.folder), c.inside) << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));

    for (const char16_t* id : {u"", u".", u"..", u"a/b", u"a\\b", u"C:", u"tab\there"})
        EXPECT_FALSE(IsModIdSafe(id));
    // Only the exact names "." and ".." are refused, so "..x" passes, as do spaces and letters
    // beyond ASCII.
    for (const char16_t* id : {u"My Mod", u"123456789", u"..x", u"Über"})
        EXPECT_TRUE(IsModIdSafe(id));
}

TEST_F(ModFoldersTest, LocalModsByWorkshopFolderAndUnpackMarker)
{
    fs::create_directories(m_WorkshopFolder / "12");
    // This folder lies outside those the fixture clears, so the test removes it itself at the end.
    fs::create_directories(m_Home / "Workshop2" / "13");
    // An empty Mod.hms is enough to mark a folder as an unpacked copy.
    WriteFileBytes(m_Mods / "Unpacked" / "Mod.hms", "");
    fs::create_directories(m_Mods / "Own");
    const CHandle inWorkshop = Mod(u"12", m_WorkshopFolder / "12");
    const CHandle besideWorkshop = Mod(u"13", m_Home / "Workshop2" / "13");
    const CHandle unpacked = Mod(u"Unpacked", m_Mods / "Unpacked");
    const CHandle own = Mod(u"Own", m_Mods / "Own");

    // With no subscribed item every mod is local, unpacked copies included.
    for (const CHandle& mod : {inWorkshop, besideWorkshop, unpacked, own})
        EXPECT_TRUE(IsLocalMod(mod));

    // The same four nodes are asked again; only the workshop root has changed, which shows that
    // the answer is not fixed when a node is made.
    g_Workshop = m_WorkshopFolder.generic_u16string();
    EXPECT_FALSE(IsLocalMod(inWorkshop));
    EXPECT_TRUE(IsLocalMod(besideWorkshop)) << "a folder whose name only begins like the workshop's";
    EXPECT_FALSE(IsLocalMod(unpacked));
    EXPECT_TRUE(IsLocalMod(own));
    fs::remove_all(m_Home / "Workshop2");
}

TEST_F(ModFoldersTest, MarkingAndPurging)
{
    g_Workshop = m_WorkshopFolder.generic_u16string();
    fs::create_directories(m_WorkshopFolder / "12");
    WriteFileBytes(m_Mods / "Own" / "Index.qor", "record");
    WriteFileBytes(m_Mods / "Own" / "Tarvion" / "State" / "X.qor", "data");
    WriteFileBytes(m_Mods / "Kept" / "Index.qor", "record");
    // Holds both the unpack marker and the deletion mark, to show that the first does not shield a
    // folder from the purge.
    WriteFileBytes(m_Mods / "Both" / "Mod.hms", "");
    WriteFileBytes(m_Mods / "Both" / "Mod.del", "");
    WriteFileBytes(m_Mods / "Mod.del", "");
    WriteFileBytes(m_Home / "Outside" / "Keep.txt", "keep");
    fs::create_directory_symlink(m_Home / "Outside", m_Mods / "Link");
    // The link's target carries a mark too, so a purge that looked through the link would find a
    // reason to delete Outside.
    WriteFileBytes(m_Home / "Outside" / "Mod.del", "");

    const CHandle own = Mod(u"Own", m_Mods / "Own");
    MarkModForDeletion(own);
    WriteFileBytes(m_Mods / "Own" / "Mod.del", ReadFileBytes(m_Mods / "Own" / "Mod.del"));
    // Marking again with the mark already present must leave it in place and still empty.
    MarkModForDeletion(own);
    EXPECT_TRUE(fs::exists(m_Mods / "Own" / "Mod.del"));
    EXPECT_EQ(fs::file_size(m_Mods / "Own" / "Mod.del"), 0u);
    // Workshop mods go away by unsubscribing.
    MarkModForDeletion(Mod(u"12", m_WorkshopFolder / "12"));
    // Marking a workshop mod must not create a folder of that id below the user's mod folder
    // either.
    EXPECT_FALSE(fs::exists(m_Mods / "12"));

    // The capture has to exist before the purge, and Pump has to run before the lines are counted.
    CLogCapture log;
    PurgeDeletedMods();
    EXPECT_FALSE(fs::exists(m_Mods / "Own"));
    EXPECT_FALSE(fs::exists(m_Mods / "Both")) << "an unpacked copy marked for deletion goes too";
    EXPECT_TRUE(fs::exists(m_Mods / "Kept" / "Index.qor"));
    EXPECT_TRUE(fs::exists(m_Mods / "Mod.del")) << "a file in the mod folder itself is no mod";
    EXPECT_TRUE(fs::exists(m_Home / "Outside" / "Keep.txt")) << "a link is never followed into";
    log.Pump();
    // Two lines, for Own and Both; Kept, the loose Mod.del and the link add none.
    EXPECT_EQ(log.Count(kLogInfo, u"Purgued local Mod directory: "), 2u);
    fs::remove(m_Mods / "Link");
    fs::remove_all(m_Home / "Outside");

    // No mod folder at all is no error.
    fs::remove_all(m_Mods);
    PurgeDeletedMods();
}
