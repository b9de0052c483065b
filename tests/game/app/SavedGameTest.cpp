// Saved games end to end over real entities and the real save folder (a temporary Documents):
// a save and its load keep every id, link, value and the random cursor; damaged and hostile
// saves are refused without crashing and without touching any save folder; a failing disk keeps
// the older save; the save list, its neighbours and the mod check.
#include "game/app/SavedGame.h"

#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileUtil.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/platform/StateMenu.h"
#include "game/entity/Entity.h"
#include "game/entity/InstanceArrays.h"
#include "game/entity/StreamForms.h"
#include "tests/fuzz/support/SavedGameWorld.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/VectorWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Makes the node for both entity types SetUp registers, so trees and humans are the same class and
// differ in type name and node name. The 64 sizes the per-instance arrays: a fresh entity's values
// hold 64 entries, which the first test checks on the late tree.
CNode* MakeTestEntity(const char16_t* name)
{
    return new CSavedWorldEntity(name, 64);
}

// The time that saves see, set afresh by SetUp and moved on by hand in the tests. Save folders
// take their names from it, so a test that wants a second folder name without a suffix has to
// change it between two saves.
CSavedGameTime g_Now;
CSavedGameTime Now()
{
    return g_Now;
}

/// Every file below a folder with its size and bytes, to prove a folder untouched.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    // Keyed by path, so two snapshots compare equal when the same paths hold the same bytes.
    // Folders are entered as "<dir>", which makes a leftover empty folder show up as a difference
    // too. A missing folder gives the same empty map as an empty one.
    std::map<std::string, std::string> files;
    // The recursive iterator throws on a folder that does not exist, so this has to be asked
    // first.
    if (!fs::exists(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files[entry.path().string()] = entry.is_regular_file() ? ReadFileBytes(entry.path()) : std::string("<dir>");
    return files;
}

/// A disk that fails one chosen step, for the saves that must survive a failing disk.
class CFailingDisk : public CSavedGameDisk
{
public:
    // Each value names the step that fails; with None the disk passes its calls straight to the
    // inner one. A save is written under a .tmp name and then renamed, so the steps cover both
    // sides of that rename.
    enum class EFault
    {
        None,
        OpenGame,
        WriteGameHalfway,
        CloseGame,
        RenameGame,
        WriteIndex,
        CreateFolder
    };
    explicit CFailingDisk(CSavedGameDisk& inner) : m_Inner(inner) {}
    EFault fault = EFault::None;

    bool Exists(const std::u16string& path) override { return m_Inner.Exists(path); }
    bool CreateFolder(const std::u16string& path) override
    {
        // The fault is tested first, so a failing call leaves no folder behind on the real disk.
        return fault != EFault::CreateFolder && m_Inner.CreateFolder(path);
    }
    std::unique_ptr<CStreamReader> OpenRead(const std::u16string& path) override { return m_Inner.OpenRead(path); }
    std::unique_ptr<CStreamWriter> OpenWrite(const std::u16string& path) override
    {
        // Matches the temporary name, since that is the name the game data is written under; a
        // direct open of Save.game would pass untouched.
        const bool game = Ends(path, u"Save.game.tmp");
        if (fault == EFault::OpenGame && game)
            return nullptr;
        std::unique_ptr<CStreamWriter> writer = m_Inner.OpenWrite(path);
        // The real file is opened before the writer is wrapped, so a truncated .tmp file does land
        // on disk and the save has to clean it up. The 200 byte budget bites only when the file is
        // longer than that; a shorter one would be written whole and the fault would not show.
        if (writer != nullptr && ((fault == EFault::WriteGameHalfway && game) ||
                                  (fault == EFault::WriteIndex && Ends(path, u"Index.qor.tmp"))))
            return std::make_unique<CShortWriter>(std::move(writer), 200);
        return writer;
    }
    // The inner close comes first in the expression, so the real file is closed even when the
    // fault then reports failure. Swapping the two operands would skip the close and leave the
    // writer to be destroyed unclosed by this disk.
    bool Close(std::unique_ptr<CStreamWriter> writer) override
    {
        const bool failing = fault == EFault::CloseGame && m_LastWasGame;
        return m_Inner.Close(std::move(writer)) && !failing;
    }
    bool Rename(const std::u16string& from, const std::u16string& to) override
    {
        // Cleared before the fault is looked at, so even a refused rename ends the span in which
        // CloseGame can fail.
        m_LastWasGame = false;
        // Matches the final name, so the index may still be renamed. The refusal does not reach
        // the inner disk, which leaves the finished .tmp file lying there for the save to remove.
        if (fault == EFault::RenameGame && Ends(to, u"Save.game"))
            return false;
        return m_Inner.Rename(from, to);
    }
    bool FileDestroy(const std::u16string& path) override { return m_Inner.FileDestroy(path); }
    bool DestroyFolder(const std::u16string& path) override { return m_Inner.DestroyFolder(path); }

private:
    /// Takes a budget of bytes, then no more.
    class CShortWriter : public CStreamWriter
    {
    public:
        CShortWriter(std::unique_ptr<CStreamWriter> inner, size_t budget) : m_Inner(std::move(inner)), m_Budget(budget)
        {}
        size_t Write(const void* bytes, size_t count) override
        {
            // Failure is shown by a short count. With a budget of 200, writes of 150, 100 and 10
            // bytes return 150, 50 and 0, and the last does not reach the inner writer at all.
            const size_t taken = std::min(count, m_Budget);
            m_Budget -= taken;
            return taken == 0 ? 0 : m_Inner->Write(bytes, taken);
        }
        bool Seek(uint64_t offset) override { return m_Inner->Seek(offset); }
        int64_t Tell() override { return m_Inner->Tell(); }
        bool Truncate(uint64_t size) override { return m_Inner->Truncate(size); }
        uint64_t Size() override { return m_Inner->Size(); }
        // A second writer would come without the budget and let the rest of the file through, so
        // none is handed out.
        std::unique_ptr<CStreamWriter> Reopen() override { return nullptr; }
        bool Flush() override { return m_Inner->Flush(); }

    private:
        std::unique_ptr<CStreamWriter> m_Inner;
        size_t m_Budget;
    };

    static bool Ends(const std::u16string& text, const std::u16string& end)
    {
        // The length test must come first: for a text shorter than the ending the subtraction
        // would wrap to a huge position, and compare throws on a position past the end.
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    }

    // Borrowed, not owned: the wrapped disk has to outlive this one.
    CSavedGameDisk& m_Inner;
    // True from construction until the first rename, and nothing sets it back. CloseGame therefore
    // fails closes only before this disk has seen a rename, so a test reusing one disk must try
    // that fault before the ones that get as far as renaming.
    bool m_LastWasGame = true;
};

class SavedGameTest : public testing::Test
{
protected:
    // The order matters: node types are registered before the nodes made from them, and the save
    // folder on disk is emptied before a test saves anything. The two entities come last, with no
    // instances yet; MakeWorld adds those for the tests that need them.
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        RegisterFileNodeTypes();
        RegisterLoaderNodeTypes();
        for (const char16_t* type : {u"String", u"Bool", u"Group:Clone", u"String:Vector", u"U32:Vector"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), false);
        RegisterNodeType(u"Entity:Vegetal:Tree", u"", &MakeTestEntity, false);
        RegisterNodeType(u"Entity:Human:Alive", u"", &MakeTestEntity, false);
        RegisterStateBaseType();
        RegisterStateGameType();
        RegisterStateMenuType();
        InstallSavedGameServices();
        g_Now = CSavedGameTime{2026, 12, 15, 23, 4, 5};
        // With the clock fixed, the first save of a test lands in a folder whose name is known
        // beforehand: 2026, 12, 15, 23, 4, 5 gives 20261215230405.
        SetSavedGameClock(&Now);

        m_Root = GetRootNode();
        m_Game = FindNodeType(CName(u"State:Game")).As<CNodeType>()->CreateNode(CName(u"Game"));
        m_Game.As<CNode>()->SetParent(m_Root);
        m_Menu = FindNodeType(CName(u"State:Menu")).As<CNodeType>()->CreateNode(CName(u"Menu"));
        m_Menu.As<CNode>()->SetParent(m_Root);

        CHandle save = CreateNodeAtPath(CName(u"Group:File"), CName(u"/Tarvion/User/Save"), m_Root);
        // This relative path and the one m_SaveFolder is built from below must name the same
        // folder. If one changes alone, the tests look at a place the saves do not go to.
        save.As<CGroupFile>()->UserFolderProperty().Set(StringVector{u"Brevalin Games/Dunmereth/Save"});
        CHandle loader = CreateNode(CName(u"Group:Loader"), CName(u"Loader"), save);
        loader.As<CGroupLoader>()->TypeProperty().Set(u"Group:File");
        CHandle saveSwitch = CreateNodeAtPath(CName(u"String"), CName(u"/Tarvion/Menu/Property/Save"), m_Root);
        m_Pool = CreateNode(CName(u"Group:Clone"), CName(u"Pool"), saveSwitch);
        CreateNodeAtPath(CName(u"Bool"), CName(u"/Tarvion/Property/SavedGameExist"), m_Root);
        const std::u16string documents = GetDocumentsPath();
        // Each UTF-16 unit is narrowed to one char, which holds as long as the Documents path is
        // plain ASCII.
        m_SaveFolder =
            fs::path(std::string(documents.begin(), documents.end())) / "Brevalin Games" / "Dunmereth" / "Save";
        // The test program's Documents folder outlives a test.
        fs::remove_all(m_SaveFolder);

        m_Tree = AddEntity(u"Entity:Vegetal:Tree", u"Tree");
        m_Human = AddEntity(u"Entity:Human:Alive", u"Human");
    }

    void TearDown() override
    {
        // A disk installed by a test lives on the stack of that test's body and is already gone
        // here, so the pointer to it is dropped before anything else runs.
        SetSavedGameDisk(nullptr);
        SetSavedGameClock(nullptr);
        ResetSavedGameLookups();
        SetSavedGameServices({});
        m_Log.Pump();
        // The fixture's handles let go of their nodes before the tree is destroyed. A test that
        // takes a handle of its own for longer, such as the late tree, releases it itself.
        m_Tree.Release();
        m_Human.Release();
        m_Pool.Release();
        m_Game.Release();
        m_Menu.Release();
        m_Root.Release();
        ClearStateTable();
        DestroyEngineTree();
        ClearEntityTypeTable();
        ClearGameEntities();
        m_Log.Clear();
    }

    CHandle AddEntity(const char16_t* type, const char16_t* name)
    {
        CHandle folder = CreateNodeAtPath(CName(u"Group"), CName(u"/Tarvion/Entity"), m_Root);
        CHandle entity = CreateNode(CName(type), CName(name), folder);
        entity.As<CNode>()->SetState(kStateEnabled);
        return entity;
    }

    CSavedWorldEntity& Tree() { return *m_Tree.As<CSavedWorldEntity>(); }
    CSavedWorldEntity& Human() { return *m_Human.As<CSavedWorldEntity>(); }

    /// Five trees (id 2 dies again), three humans each linked to a tree, values on both.
    void MakeWorld()
    {
        // Sent before the first instance is made, as the entities get their create message ahead
        // of any CreateInstance. It must return void, because the ASSERT macros below leave by a
        // plain return; they end this helper, not the calling test.
        BroadcastEntityEvent(kGameMessageCreate, nullptr);
        for (int i = 0; i < 5; ++i)
            ASSERT_NE(Tree().CreateInstance(kNoInstanceHandle, 0), kNoInstanceId);
        // Leaves ids 0, 1, 3 and 4 in use with a gap at 2, so a load that merely renumbered the
        // living trees would give different id lists.
        Tree().DestroyInstance(2, nullptr, nullptr);
        for (uint16_t i = 0; i < 3; ++i)
        {
            const uint16_t id = Human().CreateInstance(kNoInstanceHandle, 0);
            ASSERT_NE(id, kNoInstanceId);
            Human().component.values.Set(id, 1000u + id);
            // Humans 0, 1 and 2 get trees 0, 1 and 4. The last skips id 2, which is dead and has
            // no instance to link to.
            Human().component.links.SetLink(id, Tree().GetInstanceHandle(static_cast<uint16_t>(i == 2 ? 4 : i)));
        }
        Tree().component.values.Set(3, 0xCAFEu);
        if (CStateGame* game = m_Game.As<CStateGame>())
        {
            // Draws made before the save put the cursor somewhere a load has to restore, rather
            // than where a new game state starts.
            game->DrawRandom();
            game->DrawRandom();
        }
    }

    // Gives the name of the new folder, or an empty string when the save was refused. In that case
    // each captured log line becomes a test failure, so the reason shows in the test output;
    // ASSERT cannot be used here because the function returns a value.
    std::u16string SaveAs(const std::u16string& name)
    {
        if (!SaveGameToFolder(m_Menu, name))
        {
            m_Log.Pump();
            for (const std::u16string& line : m_Log.Texts())
                ADD_FAILURE() << "save failed: " << std::string(line.begin(), line.end());
            m_Log.Clear();
            return std::u16string();
        }
        return GetLastSaveFolder();
    }

    fs::path FolderPath(const std::u16string& folder) const
    {
        // Narrowing unit by unit is enough, as save folder names are made of digits and an
        // underscore.
        return m_SaveFolder / std::string(folder.begin(), folder.end());
    }

    /// Takes the log lines a refused load wrote.
    void TakeLog()
    {
        // Pumped before clearing, so that waiting lines are thrown away as well and do not turn up
        // in the next check.
        m_Log.Pump();
        m_Log.Clear();
        ResetLogForTesting();
    }

    CLogCapture m_Log;
    CHandle m_Root;
    CHandle m_Game;
    CHandle m_Menu;
    CHandle m_Pool;
    CHandle m_Tree;
    CHandle m_Human;
    fs::path m_SaveFolder;
};

TEST_F(SavedGameTest, ASaveAndItsLoadKeepIdsLinksValuesAndTheRandomCursor)
{
    MakeWorld();
    // Everything the load must bring back is copied before the save, since the world is cleared
    // and changed in between.
    const std::vector<uint16_t> treeUsed = Tree().GetUsedIds();
    const std::vector<uint16_t> treeFree = Tree().GetFreeIds();
    const auto treeLinks = Tree().GetLinkLists();
    const std::vector<uint32_t> humanLinks = Human().component.links.Values();
    const uint16_t treeId = Tree().GetEntityTypeId();
    const uint16_t humanId = Human().GetEntityTypeId();
    const uint32_t cursor = m_Game.As<CStateGame>()->GetRandomCursor();

    const std::u16string folder = SaveAs(u"First");
    // The folder name is the clock with each part after the year padded to two digits: month 12,
    // day 15, 23 hours, 04 minutes, 05 seconds.
    EXPECT_EQ(folder, u"20261215230405");
    for (const char* file : {"Save.game", "Index.qor", "Screenshot.jpg"})
        EXPECT_TRUE(fs::exists(FolderPath(folder) / file)) << file;
    // The temporary name is gone once the file has been renamed into place.
    EXPECT_FALSE(fs::exists(FolderPath(folder) / "Save.game.tmp"));
    const std::string index = ReadUtf16AsAscii(FolderPath(folder) / "Index.qor");
    EXPECT_NE(index.find("\"First\""), std::string::npos);
    EXPECT_NE(index.find("\"2026.12.15 - 23:04:05\""), std::string::npos);
    // No mods are set up in this test, so the saved mod list is the bare mark with no id in it.
    EXPECT_NE(index.find("\"##\""), std::string::npos);
    const std::string jpeg = ReadFileBytes(FolderPath(folder) / "Screenshot.jpg");
    ASSERT_GE(jpeg.size(), 2u);
    // FF D8 is the marker every JPEG stream begins with.
    EXPECT_EQ(static_cast<uint8_t>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(jpeg[1]), 0xD8);

    // The world moves on, and an entity the save does not know joins it.
    BroadcastEntityEvent(kGameMessageClear, nullptr);
    BroadcastEntityEvent(kGameMessageCreate, nullptr);
    // A stray tree in the cleared world: the load has to replace it, not add the saved trees to
    // it.
    Tree().CreateInstance(kNoInstanceHandle, 0);
    CHandle late = AddEntity(u"Entity:Vegetal:Tree", u"Late");
    // Emptied so that the line count below covers the load alone.
    m_Log.Pump();
    m_Log.Clear();

    ASSERT_TRUE(LoadSavedGameFolder(folder));
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(kLogInfo, u"Loading saved game : 'First' from folder '20261215230405'"));
    EXPECT_TRUE(m_Log.Contains(kLogInfo, u"Saved game version : Dunmereth.1.0.3.19 (181)"));
    EXPECT_TRUE(m_Log.Contains(kLogInfo, u"Saved Game Loaded"));
    // Only the entity the save lacks is named as new, by its path.
    EXPECT_EQ(m_Log.Count(u"is not in the save"), 1u);
    EXPECT_TRUE(m_Log.Contains(kLogInfo, u"Loading saved game : " + late.As<CNode>()->GetPathText() +
                                             u" is not in the save and starts empty"));
    m_Log.Clear();

    // Handles name an entity as well as an instance, so the type ids have to come back unchanged
    // although a third entity now exists; otherwise the restored links would resolve to another
    // entity.
    EXPECT_EQ(Tree().GetEntityTypeId(), treeId);
    EXPECT_EQ(Human().GetEntityTypeId(), humanId);
    EXPECT_EQ(Tree().GetUsedIds(), treeUsed);
    EXPECT_EQ(Tree().GetFreeIds(), treeFree);
    EXPECT_EQ(Tree().GetLinkLists(), treeLinks);
    EXPECT_EQ(Human().component.links.Values(), humanLinks);
    EXPECT_EQ(Human().component.values.Get(1), 1001u);
    EXPECT_EQ(Tree().component.values.Get(3), 0xCAFEu);
    // Human 2 was linked to tree 4; following the restored handle to the living entity shows that
    // the link works, beyond its number being equal.
    EXPECT_EQ(ResolveInstanceEntity(Human().component.links.Get(2)), &Tree());
    EXPECT_EQ(m_Game.As<CStateGame>()->GetRandomCursor(), cursor);
    EXPECT_EQ(m_Game.As<CStateGame>()->GetLoadedSaveVersion(), kSavedGameVersion);
    // The entity the save lacks comes after the saved ids and starts fresh.
    CSavedWorldEntity* lateEntity = late.As<CSavedWorldEntity>();
    ASSERT_NE(lateEntity, nullptr);
    EXPECT_GT(lateEntity->GetEntityTypeId(), std::max(treeId, humanId));
    EXPECT_EQ(lateEntity->GetInstanceCount(), 0u);
    EXPECT_EQ(lateEntity->component.values.Values().size(), 64u);
    late.Release();
}

TEST_F(SavedGameTest, ALinkArrayLeavesItsTargetWhenItsInstanceDiesAndClearsWhenTheTargetDies)
{
    MakeWorld();
    // Human 0 watches tree 0, human 2 watches tree 4.
    const uint32_t human0 = Human().GetInstanceHandle(0);
    // The lists are indexed by the target's id and hold the handles of its watchers, so entry 0 of
    // the trees holds human 0.
    ASSERT_EQ(Tree().GetLinkLists()[0], std::vector<uint32_t>{human0});
    Human().DestroyInstance(0, nullptr, nullptr);
    EXPECT_TRUE(Tree().GetLinkLists()[0].empty()) << "the back-link goes with the watcher";
    EXPECT_EQ(Human().component.links.Get(0), kNoInstanceHandle);

    // The other direction: tree 4 dies while human 2 lives, and the human's entry is reset through
    // the back-link. Human 1, linked to tree 1, must be left alone.
    Tree().DestroyInstance(4, nullptr, nullptr);
    EXPECT_EQ(Human().component.links.Get(2), kNoInstanceHandle) << "a dead target clears the entry";
    EXPECT_EQ(Human().component.links.Get(1), Tree().GetInstanceHandle(1));
}

TEST_F(SavedGameTest, DamagedAndHostileSavesAreRefusedWithoutTouchingAnySaveFolder)
{
    MakeWorld();
    const std::u16string folder = SaveAs(u"Good");
    const std::string good = ReadFileBytes(FolderPath(folder) / "Save.game");
    ASSERT_GT(good.size(), 128u);
    // Where the table starts: found the way the reader finds it.
    CSavedGameHeader header;
    // Fills the header with the offsets at which the damages below are aimed, so they follow the
    // layout if its size changes.
    ASSERT_TRUE(CheckSavedGame(reinterpret_cast<const uint8_t*>(good.data()), good.size(), header));
    const size_t table = static_cast<size_t>(header.tableOffset);
    const size_t records = static_cast<size_t>(header.recordsOffset);
    const std::u16string treePath = Tree().GetPathText();
    // The path is stored as UTF-16, so the search runs over its raw bytes, two for each unit.
    const size_t treeAt = good.find(std::string(reinterpret_cast<const char*>(treePath.data()), treePath.size() * 2));
    ASSERT_NE(treeAt, std::string::npos);

    struct CDamage
    {
        std::string name;
        std::string bytes;
        bool clearsGame; ///< refused only after the game was cleared
    };
    std::vector<CDamage> damages;
    // Starts with an empty file and goes on in steps of 64 bytes. A cut before the records breaks
    // the header or the table and is refused with the game intact; from the records offset on, the
    // table is whole, so the load has already cleared the game when it runs out of data.
    for (size_t cut = 0; cut < good.size(); cut += 64)
        damages.push_back({"cut at " + std::to_string(cut), good.substr(0, cut), cut >= records});
    // Works on a copy of the good save and overwrites four bytes, leaving the length and
    // everything else as they were.
    const auto patched = [&](size_t at, uint32_t value) {
        std::string bytes = good;
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    // The version is the first four bytes of the file. One below the oldest and one above the
    // newest test both ends of the accepted range.
    damages.push_back({"a version older than read", patched(0, kSavedGameOldestVersion - 1), false});
    damages.push_back({"a version newer than written", patched(0, kSavedGameVersion + 1), false});
    damages.push_back({"table count 0xFFFFFFFF", patched(table, 0xFFFFFFFFu), false});
    // A shorter table is still a table: the records after it are found damaged only once read.
    damages.push_back({"table count 2", patched(table, 2), true});
    // The first record (the human's used ids) with a count past CountLimit, then one in range but
    // with ids that make no sorted list.
    damages.push_back({"used id count past CountLimit", patched(records, 0x10000u), true});
    // The save holds three humans, so a count of 10 makes the reader take seven values of the data
    // that follows as ids.
    damages.push_back({"used id count that does not match its data", patched(records, 10), true});
    std::string hostile = good;
    // As long as the tree's path, with one letter changed, so the rest of the file stays in place
    // and the failed lookup is the one thing wrong.
    const std::u16string other = u"/Tarvion/Entity/Xree";
    std::memcpy(hostile.data() + treeAt, other.data(), other.size() * 2);
    damages.push_back({"a path naming no entity", hostile, false});
    hostile = good;
    const std::u16string climb = u"/../../../../../etc";
    // The smaller length keeps the patch inside the old path. The new text has 19 units against
    // 20, so the last letter of the old path stays behind it and the terminator is not touched.
    std::memcpy(hostile.data() + treeAt, climb.data(), std::min(climb.size(), treePath.size()) * 2);
    damages.push_back({"a climbing path", hostile, false});
    hostile = good;
    const std::u16string state = u"/Game";
    // This path is shorter, so the file is rebuilt around it: the bytes before, the new path, then
    // everything after the old one, terminator included. The game state does exist under that
    // path, so the lookup succeeds and the refusal must come from its kind.
    std::string renamed = good.substr(0, treeAt);
    renamed.append(reinterpret_cast<const char*>(state.data()), state.size() * 2);
    renamed += good.substr(treeAt + treePath.size() * 2);
    damages.push_back({"a path naming a node that is no entity", renamed, false});
    // Keeps the valid version number, so the check gets past it and on to a text that has no zero
    // anywhere up to the end of the file.
    std::string unterminated(good.substr(0, 4));
    unterminated.append(std::string(20000, 'A'));
    damages.push_back({"an unterminated version text", unterminated, false});
    const uint32_t liveTrees = Tree().GetInstanceCount();
    for (const CDamage& damage : damages)
    {
        SCOPED_TRACE(damage.name);
        const fs::path damaged = m_SaveFolder / "Damaged";
        fs::create_directories(damaged);
        WriteFileBytes(damaged / "Save.game", damage.bytes);
        WriteFileBytes(damaged / "Index.qor", "");
        // Taken after the damaged files are written, so the comparison covers the refused save
        // itself as well as the good one beside it.
        const auto before = Snapshot(m_SaveFolder);
        EXPECT_FALSE(LoadSavedGameFolder(u"Damaged"));
        EXPECT_EQ(Snapshot(m_SaveFolder), before);
        if (!damage.clearsGame)
            EXPECT_EQ(Tree().GetInstanceCount(), liveTrees) << "a refused save must leave the game as it was";
        else
            EXPECT_EQ(Tree().GetInstanceCount() + Human().GetInstanceCount(), 0u) << "never half loaded";
        TakeLog();
        // Back to the world the next damage is checked against.
        if (Tree().GetInstanceCount() != liveTrees)
        {
            ASSERT_TRUE(LoadSavedGameFolder(folder));
            TakeLog();
        }
    }
}

TEST_F(SavedGameTest, TheOldestReadVersionLoadsAndAMissingFileIsNamed)
{
    MakeWorld();
    const std::u16string folder = SaveAs(u"Old");
    std::string bytes = ReadFileBytes(FolderPath(folder) / "Save.game");
    const uint32_t oldest = kSavedGameOldestVersion;
    // Changes the version number alone; the rest keeps the form in which it was just written. The
    // load must take it and report the number found in the file.
    std::memcpy(bytes.data(), &oldest, sizeof oldest);
    WriteFileBytes(FolderPath(folder) / "Save.game", bytes);
    EXPECT_TRUE(LoadSavedGameFolder(folder));
    EXPECT_EQ(m_Game.As<CStateGame>()->GetLoadedSaveVersion(), kSavedGameOldestVersion);
    EXPECT_EQ(Tree().GetInstanceCount(), 4u);
    TakeLog();

    EXPECT_FALSE(LoadSavedGameFolder(u"19990101000000"));
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Contains(kLogError, u"Loading saved game : File 19990101000000/Save.game does not exit."));
    EXPECT_EQ(Tree().GetInstanceCount(), 4u) << "a missing save leaves the game as it was";
    TakeLog();
}

TEST_F(SavedGameTest, PlainFolderNamesOnly)
{
    // Covers the empty name, the two dot names, both kinds of separator, a drive letter and an
    // absolute path. Loading and removing have to refuse them as well as the check itself, since
    // both take a folder name from their caller.
    for (const char16_t* name : {u"", u".", u"..", u"../Save", u"a/b", u"a\\b", u"C:x", u"/etc"})
    {
        EXPECT_FALSE(IsPlainSaveFolderName(name));
        EXPECT_FALSE(LoadSavedGameFolder(name));
        EXPECT_FALSE(RemoveSavedGameEntry(m_Menu, name));
    }
    // The underscore form has to pass, because the game makes such names itself when two saves
    // fall in one second.
    EXPECT_TRUE(IsPlainSaveFolderName(u"20261215230405_2"));
    TakeLog();
}

TEST_F(SavedGameTest, AFailingDiskKeepsTheOlderSaveOfTheName)
{
    MakeWorld();
    const std::u16string first = SaveAs(u"Slot");
    const auto before = Snapshot(m_SaveFolder);
    // The disk in use is fetched before the failing one is installed, so the wrapper forwards to
    // the real disk and not to itself.
    CFailingDisk disk(GetSavedGameDisk());
    SetSavedGameDisk(&disk);
    using EFault = CFailingDisk::EFault;
    // CloseGame stands before RenameGame and WriteIndex on purpose of the shared disk object:
    // after its first rename that fault no longer takes effect.
    for (EFault fault : {EFault::OpenGame, EFault::WriteGameHalfway, EFault::CloseGame, EFault::RenameGame,
                         EFault::WriteIndex, EFault::CreateFolder})
    {
        SCOPED_TRACE(static_cast<int>(fault));
        disk.fault = fault;
        // Each try gets a folder name of its own, from second 06 to second 11, so anything a
        // failed save leaves behind appears in the snapshot as a new path.
        g_Now.second += 1;
        EXPECT_FALSE(SaveGameToFolder(m_Menu, u"Slot"));
        EXPECT_EQ(Snapshot(m_SaveFolder), before);
        CNode* loader = FindSaveLoader().As<CNode>();
        ASSERT_NE(loader, nullptr);
        // The list in memory must agree with the disk: the failed save adds no entry and the older
        // one keeps its own.
        ASSERT_EQ(loader->GetChildCount(), 1u);
        EXPECT_EQ(loader->GetChild(0).As<CNode>()->GetNameText(), first);
        TakeLog();
    }
    // Once the disk works again the new save replaces the old one of the name.
    disk.fault = EFault::None;
    g_Now.second += 1;
    const std::u16string second = SaveAs(u"Slot");
    EXPECT_NE(second, first);
    // The older folder goes only with a save that succeeded; the failed tries above had to leave
    // it in place.
    EXPECT_FALSE(fs::exists(FolderPath(first)));
    EXPECT_TRUE(fs::exists(FolderPath(second) / "Save.game"));
    EXPECT_EQ(FindSaveLoader().As<CNode>()->GetChildCount(), 1u);
    TakeLog();
}

TEST_F(SavedGameTest, TwoSavesInOneSecondGetFoldersOfTheirOwn)
{
    const std::u16string a = SaveAs(u"A");
    const std::u16string b = SaveAs(u"B");
    EXPECT_EQ(a, u"20261215230405");
    // The clock stands still between the two saves, so the second finds the folder name taken and
    // gets the suffix _2. Different save names are needed here, since a second save of the same
    // name would remove the first.
    EXPECT_EQ(b, u"20261215230405_2");
    EXPECT_EQ(GetSaveEntryName(FindSaveLoader().As<CNode>()->FindChild(CName(a.c_str()))), u"A");
    EXPECT_EQ(GetSaveEntryName(FindSaveLoader().As<CNode>()->FindChild(CName(b.c_str()))), u"B");
}

TEST_F(SavedGameTest, ASaveAskedForByTheGameStateAndNotTheMenuIsMade)
{
    const std::u16string first = SaveAs(u"Mine");
    // Gives the second save the folder 20261215230505, without a suffix.
    g_Now.minute += 1;
    // A second save of the name also removes the first, telling the menu of both.
    ASSERT_TRUE(SaveGameToFolder(m_Game, u"Mine"));
    const std::u16string second = GetLastSaveFolder();
    EXPECT_NE(second, first);
    EXPECT_FALSE(fs::exists(FolderPath(first)));
    EXPECT_TRUE(fs::exists(FolderPath(second) / "Save.game"));
    EXPECT_EQ(FindNewestSaveFolder(u"Mine"), second);
    CProperty* exist = FindNodeFrom(CName(u"/Tarvion/Property/SavedGameExist"), true, m_Root)
                           .As<CNode>()
                           ->FindProperty(CName(u"Value"))
                           .As<CProperty>();
    // The Bool property's value is read as a single byte, where any value but zero counts as true.
    EXPECT_TRUE(*static_cast<const uint8_t*>(exist->GetValue()));
}

TEST_F(SavedGameTest, TheNewestSaveOfANameIsFoundAlsoBeforeItsIndexLoaded)
{
    const std::u16string other = SaveAs(u"Other");
    g_Now.minute += 1;
    // The first save of a name stays when another name is saved later.
    const std::u16string named = SaveAs(u"First");
    g_Now.minute += 1;
    // This third save, at 23:06, replaces the first one and leaves the save in between alone, so
    // the newest save overall is not the newest of the name looked for.
    SaveAs(u"Other");
    EXPECT_EQ(FindNewestSaveFolder(u"First"), named);
    // Names are compared with case, and a name without a save gives an empty string.
    EXPECT_EQ(FindNewestSaveFolder(u"first"), u"");
    // As after start-up, before the entry's index has loaded: the index on disk is read.
    CNode* entry = FindSaveLoader().As<CNode>()->FindChild(CName(named.c_str())).As<CNode>();
    ASSERT_NE(entry, nullptr);
    CHandle name(entry->FindChild(CName(u"Name")));
    // Without its Name child the entry no longer knows its save name, so the search has to get it
    // from the index file.
    DeleteNode(name);
    EXPECT_EQ(FindNewestSaveFolder(u"First"), named);
    EXPECT_FALSE(fs::exists(FolderPath(other))) << "the older save of the name went";
}

TEST_F(SavedGameTest, RemovingASaveSelectsItsNeighbourAndDeletesItsFolder)
{
    std::vector<std::u16string> folders;
    for (const char16_t* name : {u"One", u"Two", u"Three"})
    {
        folders.push_back(SaveAs(name));
        g_Now.minute += 1;
    }
    CPropertyString* selected =
        static_cast<CPropertyString*>(FindNodeFrom(CName(u"/Tarvion/Menu/Property/Save"), true, m_Root)
                                          .As<CNode>()
                                          ->FindProperty(CName(u"Value"))
                                          .As<CProperty>());
    // A plain name that has no entry is refused too, not just names with a path in them.
    EXPECT_FALSE(RemoveSavedGameEntry(CHandle(), u"19990101000000"));
    // Without a menu the list's Value names the neighbour: the first selects the one after it,
    // any other the one before it. (A menu selects through its own list: MenuSavesTest.)
    ASSERT_TRUE(RemoveSavedGameEntry(CHandle(), folders[0]));
    EXPECT_EQ(selected->Get(), folders[1]);
    EXPECT_FALSE(fs::exists(FolderPath(folders[0])));
    // With the first gone, the list holds the second and third; removing the third selects the one
    // before it, which is the second again.
    ASSERT_TRUE(RemoveSavedGameEntry(CHandle(), folders[2]));
    EXPECT_EQ(selected->Get(), folders[1]);
    // A value no save has, so a write would be noticed: the last entry has no neighbour and its
    // removal must leave the selection as it is.
    selected->Set(u"unchanged");
    ASSERT_TRUE(RemoveSavedGameEntry(CHandle(), folders[1]));
    EXPECT_EQ(selected->Get(), u"unchanged");
    EXPECT_EQ(FindSaveLoader().As<CNode>()->GetChildCount(), 0u);
    CProperty* exist = FindNodeFrom(CName(u"/Tarvion/Property/SavedGameExist"), true, m_Root)
                           .As<CNode>()
                           ->FindProperty(CName(u"Value"))
                           .As<CProperty>();
    EXPECT_FALSE(*static_cast<const uint8_t*>(exist->GetValue()));
}

TEST_F(SavedGameTest, TheModCheckComparesTheSavedModsWithTheModsInUse)
{
    // Mods: a and b (typed), lang (a language pack), c (typed, not used at save time).
    for (const char16_t* id : {u"a", u"b", u"c", u"lang"})
    {
        const std::u16string base = std::u16string(u"/Tarvion/Mod/List/") + id;
        CHandle type = CreateNodeAtPath(CName(u"String"), CName((base + u"/Type").c_str()), m_Root);
        static_cast<CPropertyString*>(type.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())
            ->Set(std::u16string(id) == u"lang" ? u"Language" : u"Gameplay");
        CHandle title = CreateNodeAtPath(CName(u"String"), CName((base + u"/Title").c_str()), m_Root);
        static_cast<CPropertyString*>(title.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())
            ->Set(std::u16string(u"Title ") + id);
    }
    CHandle ids = CreateNodeAtPath(CName(u"String:Vector"), CName(u"/Tarvion/User/Configuration/Mod/Id"), m_Root);
    static_cast<CPropertyStringVector*>(ids.As<CNode>()->FindProperty(CName(u"Data")).As<CProperty>())
        ->Set(StringVector{u"a", u"b", u"c", u"lang"});
    CHandle enabledNode =
        CreateNodeAtPath(CName(u"U32:Vector"), CName(u"/Tarvion/User/Configuration/Mod/Enabled"), m_Root);
    auto* enabled =
        static_cast<CPropertyU32Vector*>(enabledNode.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>());
    // Runs parallel to the ids, entry by entry: a and b on, c off, the language pack on.
    enabled->Set(std::vector<uint32_t>{1, 1, 0, 1});

    std::u16string mods;
    std::u16string names;
    MakeSavedGameModTexts(mods, names);
    // The ids come in the reverse order of the list, each between double marks. c is missing
    // because it is off, and lang because language packs do not count towards a save.
    EXPECT_EQ(mods, u"##b##a##");
    EXPECT_EQ(names, u"##Title b##Title a##");

    const std::u16string folder = SaveAs(u"Modded");
    // The menu item the check looks at.
    CHandle item = CreateNode(CName(u"Group"), CName(folder.c_str()), m_Pool);
    CHandle properties = CreateNode(CName(u"Group"), CName(u"Property"), item);
    CreateNode(CName(u"String"), CName(u"Name"), properties);
    CreateNode(CName(u"Bool"), CName(u"Obsolete"), properties);

    struct CCase
    {
        const char* name;
        std::vector<uint32_t> enabled;
        bool compatible;
    } cases[] = {
        {"the mods of the save", {1, 1, 0, 1}, true}, {"the language pack off", {1, 1, 0, 0}, true},
        {"b off later", {1, 0, 0, 1}, false},         {"b at -1 later", {1, 0xFFFFFFFFu, 0, 1}, false},
        {"c on later", {1, 1, 1, 1}, false},
    };
    // Each case changes just the mods in use; the save keeps a and b. A mod missing or added makes
    // it incompatible, while the language pack may change freely. The entry 0xFFFFFFFF is -1 as
    // unsigned and counts as off, so testing for nonzero would be wrong.
    for (const CCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        enabled->Set(c.enabled);
        EXPECT_EQ(CheckSavedGameMods(m_Root, folder), c.compatible);
    }
    enabled->Set(std::vector<uint32_t>{1, 1, 0, 1});
    CNode* entry = FindSaveLoader().As<CNode>()->FindChild(CName(folder.c_str())).As<CNode>();
    auto* savedMods = static_cast<CPropertyString*>(
        entry->FindChild(CName(u"Mods")).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>());
    // a and b are in use again, so the form of the text alone decides: no opening mark, no closing
    // mark, nothing at all, too short for a frame, and a single # where the double one should part
    // the ids.
    for (const char16_t* unframed : {u"b##a##", u"##b##a", u"", u"#", u"##b#a##"})
    {
        savedMods->Set(unframed);
        EXPECT_FALSE(CheckSavedGameMods(m_Root, folder));
    }
    savedMods->Set(u"##");
    EXPECT_FALSE(CheckSavedGameMods(m_Root, folder)) << "a and b are in use but the save had none";
    enabled->Set(std::vector<uint32_t>{0, 0, 0, 1});
    // An empty list matches when no counted mod is on; the language pack is still on and makes no
    // difference.
    EXPECT_TRUE(CheckSavedGameMods(m_Root, folder));

    // A save of version 159 is obsolete whatever its mods; a missing index too.
    std::string bytes = ReadFileBytes(FolderPath(folder) / "Save.game");
    const uint32_t old = 159;
    std::memcpy(bytes.data(), &old, sizeof old);
    WriteFileBytes(FolderPath(folder) / "Save.game", bytes);
    // The mods matched just above, so the refusal here comes from the version alone.
    EXPECT_FALSE(CheckSavedGameMods(m_Root, folder));
    EXPECT_FALSE(CheckSavedGameMods(m_Root, u"19990101000000"));
    EXPECT_FALSE(CheckSavedGameMods(m_Root, u"../etc"));
}
} // namespace
