// The mod list at start-up over the real game data and the Steam layer's stand-in client, with
// fixture mod and workshop folders below the test's HOME: purged and unlisted copies, failed checks, the unpack of workshop items, a
// hostile package, and the configuration lists with the load order they give.
#include "game/platform/ModList.h"

#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/value/StringVector.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/app/State.h"
#include "game/main/Application.h"
#include "game/main/Startup.h"
#include "game/platform/ModFolders.h"
#include "game/platform/SteamLayer.h"
#include "game/platform/Workshop.h"
#include "platform/Application.h"
#include "platform/Steam.h"
#include "platform/Thread.h"
#include "platform/Zip.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/// A mod record: type, title and, when not 0, the workshop id's low half.
std::string Record(const std::u16string& title, uint32_t steamId, const char16_t* type = u"Generic")
{
    std::u16string text = u"String: { Name:\"Type\" Value:\"" + std::u16string(type) + u"\" }\nString: { Name:\"Title\" Value:\"" +
                          title + u"\" }\n";
    if (steamId != 0)
    {
        const std::string number = std::to_string(steamId);
        text += u"U32x2: { Name:\"SteamModId\" Value:\"" + std::u16string(number.begin(), number.end()) + u",0\" }\n";
    }
    return Utf16File(text);
}

/// A UTF-16LE node file's bytes.
std::string NodeFile()
{
    return Utf16File(u"Group: { Name:\"X\" }\n");
}

void SetTime(const fs::path& path, int64_t secondsSince1970)
{
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secondsSince1970))));
}

struct SEntry
{
    std::string name;
    std::string bytes;
};

/// A package with every entry at that time (seconds since 1970, even).
void WritePackage(const fs::path& path, const std::vector<SEntry>& entries, int64_t time)
{
    fs::create_directories(path.parent_path());
    PlatformZipWriter* writer = OpenZipWriter(path.generic_u16string().c_str());
    ASSERT_NE(writer, nullptr);
    for (const SEntry& entry : entries)
        ASSERT_TRUE(AddZipMemoryEntry(writer, entry.name, entry.bytes.data(), entry.bytes.size(), 6, time));
    ASSERT_TRUE(FinishZipWriter(writer));
}

/// The engine and the game module over the source tree's data, entered at data/Qor/Bin/x64, with
/// the mod steps installed over fixture platform answers.
class ModListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Previous = fs::current_path();
        fs::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
        m_Home = fs::path(std::getenv("HOME"));
        m_User = m_Home / "Documents" / "Brevalin Games" / "Dunmereth";
        m_Mods = m_User / "Mod";
        m_Workshop = m_Home / "Workshop" / "content";
        fs::remove_all(m_User);
        fs::remove_all(m_Home / "Workshop");
        SetApplicationName(kProductName);
        ResetLogForTesting();
        ResetStartupForTesting();
        ResetModFlagsForTesting();
        InstallModSteps();
    }
    void TearDown() override
    {
        ShutdownPlatform();
        ResetStartupForTesting();
        ClearStateTable();
        if (m_Started)
            EngineShutdown();
        DestroyRootNode();
        SetModPlatform(CModPlatform{});
        SetStartupServices(CStartupServices{});
        ResetModFlagsForTesting();
        fs::current_path(m_Previous);
        fs::remove_all(m_User);
        fs::remove_all(m_Home / "Workshop");
    }

    /// The stand-in client's: the game's data is below data/, and every folder of the workshop
    /// folder named by an item id is a subscribed item.
    SteamClientSettings PlatformSettings() const
    {
        SteamClientSettings settings;
        std::u16string install = (SourceTree() / "data").lexically_normal().generic_u16string();
        while (!install.empty() && install.back() == u'/')
            install.pop_back();
        settings.installFolder = install;
        settings.workshopFolder = m_Workshop.generic_u16string();
        return settings;
    }

    /// Starts the engine and the module and runs frames until the sequence has applied the mods.
    bool RunStartup()
    {
        EXPECT_TRUE(StartPlatform(PlatformSettings()));
        m_Started = EngineInit();
        if (!m_Started || !CreateGameModule().IsAlive())
            return false;
        for (int frame = 0; frame < 3000 && GetStartupStep() < kStartupLanguage; ++frame)
        {
            EngineFrame();
            UpdateGameFrame();
            if (GetStartupStep() > kStartupUserFolder)
                SleepMicroseconds(1000);
        }
        EXPECT_GE(GetStartupStep(), kStartupLanguage) << "the sequence stopped before the mods were applied";
        return GetStartupStep() >= kStartupLanguage;
    }

    /// A subscribed workshop item: record, thumbnail and package.
    void WriteItem(const std::string& id, uint32_t steamId, const std::vector<SEntry>& entries, int64_t time)
    {
        WriteFileBytes(m_Workshop / id / "Index.qor", Record(u"Item " + std::u16string(id.begin(), id.end()), steamId));
        WriteFileBytes(m_Workshop / id / "Thumbnail.jpg", "JPEG");
        WritePackage(m_Workshop / id / "Mod.zip", entries, time);
    }

    static CPropertyStringVector& Ids()
    {
        return FindNodeAtPath(kModIdPath).As<CStringVector>()->DataProperty();
    }
    static CPropertyU32Vector& Enabled()
    {
        return FindNodeAtPath(kModEnabledPath).As<CU32Vector>()->ValueProperty();
    }
    static uint32_t EnabledOf(const std::u16string& id)
    {
        const StringVector& ids = Ids().Get();
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                return Enabled().Get()[i];
        ADD_FAILURE() << "no id " << std::string(id.begin(), id.end());
        return 12345;
    }
    static StringVector OtherFolders(const char16_t* path)
    {
        CGroupFile* node = dynamic_cast<CGroupFile*>(FindNodeAtPath(path).As<CNode>());
        return node != nullptr ? node->OtherFolderProperty().Get() : StringVector{u"<missing>"};
    }
    std::u16string ModFolder(const char* id) const { return (m_Mods / id).generic_u16string(); }

    fs::path m_Previous;
    fs::path m_Home;
    fs::path m_User;
    fs::path m_Mods;
    fs::path m_Workshop;
    bool m_Started = false;
};

constexpr int64_t kPackageTime = 1700000000;

std::vector<uint64_t> g_WorkshopAnswers;
void RecordWorkshopAnswer(uint64_t number)
{
    g_WorkshopAnswers.push_back(number);
}
} // namespace

// Marked folders go before the list loads; an unpacked copy whose item is no longer subscribed
// is only left out while other items are, and deleted once none is.
TEST_F(ModListTest, MarkedFoldersGoAndUnsubscribedCopiesAreUnlistedOrPurged)
{
    for (bool anySubscribed : {true, false})
    {
        SCOPED_TRACE(anySubscribed ? "another item subscribed" : "nothing subscribed");
        WriteFileBytes(m_Mods / "Marked" / "Index.qor", Record(u"Marked", 0));
        WriteFileBytes(m_Mods / "Marked" / "Mod.del", "");
        WriteFileBytes(m_Mods / "Own" / "Index.qor", Record(u"Own", 0));
        WriteFileBytes(m_Mods / "Old" / "Index.qor", Record(u"Old", 30));
        WriteFileBytes(m_Mods / "Old" / "Mod.hms", "");
        if (anySubscribed)
        {
            WriteItem("20", 20, {{"Tarvion/Note.txt", "note"}}, kPackageTime);
        }
        CLogCapture log;
        ASSERT_TRUE(RunStartup());
        log.Pump();
        EXPECT_FALSE(fs::exists(m_Mods / "Marked"));
        EXPECT_TRUE(log.Contains(kLogInfo, u"Purgued local Mod directory: " + ModFolder("Marked")));
        EXPECT_EQ(fs::exists(m_Mods / "Old" / "Index.qor"), anySubscribed);
        EXPECT_EQ(log.Contains(kLogInfo, u"Purged unsubscribed Mod directory: " + ModFolder("Old")), !anySubscribed);
        const StringVector expected = anySubscribed ? StringVector{u"20", u"Own"} : StringVector{u"Own"};
        EXPECT_EQ(Ids().Get(), expected);
        EXPECT_EQ(Enabled().Get(), std::vector<uint32_t>(expected.size(), kModEnabled));
        EXPECT_FALSE(ModsAutoDisabled());
        TearDown();
        SetUp();
    }
}

// A local published mod with a file older than the game's, or a node file in UTF-8, is disabled
// by the game; the other mods keep their state, and only a mod already enabled in the
// configuration turns achievements off.
TEST_F(ModListTest, FailedChecksDisableTheirModsAndNodeFilesBlockAchievements)
{
    WriteFileBytes(m_Mods / "Stale" / "Index.qor", Record(u"Stale", 40));
    WriteFileBytes(m_Mods / "Stale" / "Tarvion" / "Mod" / "Mod.qor", NodeFile());
    SetTime(m_Mods / "Stale" / "Tarvion" / "Mod" / "Mod.qor", 1000000);
    WriteFileBytes(m_Mods / "Utf8" / "Index.qor", Record(u"Utf8", 41));
    WriteFileBytes(m_Mods / "Utf8" / "Tarvion" / "State" / "New.qor", "\xEF\xBB\xBFGroup: { Name:\"X\" }");
    WriteFileBytes(m_Mods / "Heavy" / "Index.qor", Record(u"Heavy", 42));
    WriteFileBytes(m_Mods / "Heavy" / "Tarvion" / "State" / "A.qor", NodeFile());
    WriteFileBytes(m_Mods / "Heavy" / "Tarvion" / "State" / "B.qor", NodeFile());
    WriteFileBytes(m_Mods / "Speech" / "Index.qor", Record(u"Speech", 43, u"Language"));
    WriteFileBytes(m_Mods / "Speech" / "Tarvion" / "Language" / "pt" / "Index.qor", NodeFile());
    // Low half at most 10: listed without any check.
    WriteFileBytes(m_Mods / "Seven" / "Index.qor", Record(u"Seven", 7));
    WriteFileBytes(m_Mods / "Seven" / "Tarvion" / "State" / "New.qor", "UTF-8 text");

    CLogCapture log;
    ASSERT_TRUE(RunStartup());
    log.Pump();
    EXPECT_EQ(Ids().Get(), (StringVector{u"Heavy", u"Seven", u"Speech", u"Stale", u"Utf8"}));
    EXPECT_EQ(Enabled().Get(), (std::vector<uint32_t>{1, 1, 1, 1, 1})) << "new mods enter after the checks";
    EXPECT_TRUE(ModsAutoDisabled());
    EXPECT_FALSE(ModsBlockAchievements()) << "a new mod is not in the configuration yet when it is examined";
    EXPECT_FALSE(AreAchievementsSuspended());
    EXPECT_TRUE(log.Contains(kLogWarning, u"This Mod file needs to be updated: " + ModFolder("Stale")));
    EXPECT_TRUE(log.Contains(kLogWarning, u"Local Mod file it's not in UTF16LE format: " + ModFolder("Utf8") + u"/Tarvion/State/New.qor"));

    // The next pass sees the configuration: the failed mods turn to -1, the enabled mod with two
    // node files blocks achievements, the language mod with its one file does not.
    log.Clear();
    LoadModList();
    log.Pump();
    EXPECT_EQ(EnabledOf(u"Stale"), kModAutoDisabled);
    EXPECT_EQ(EnabledOf(u"Utf8"), kModAutoDisabled);
    EXPECT_EQ(EnabledOf(u"Heavy"), kModEnabled);
    EXPECT_EQ(EnabledOf(u"Speech"), kModEnabled);
    EXPECT_EQ(EnabledOf(u"Seven"), kModEnabled);
    EXPECT_TRUE(ModsBlockAchievements());
    EXPECT_TRUE(AreAchievementsSuspended());
    EXPECT_EQ(log.Count(u"disables Achievements (Heavy)"), 1u);
    EXPECT_EQ(log.Count(u"disables Achievements"), 1u);

    // Disabled by the game, a mod stays so until the player enables it again.
    LoadModList();
    EXPECT_EQ(EnabledOf(u"Stale"), kModAutoDisabled);
}

// A subscribed item unpacks into the user mod folder once; while "Mod.hms" keeps the package's
// newest time the copy is left as it is, and a newer package unpacks again.
TEST_F(ModListTest, AnItemUnpacksOnceWhileItsMarkerIsCurrent)
{
    WriteItem("555", 555, {{"Tarvion/", ""}, {"Tarvion/State/Extra.qor", NodeFile()}, {"Tarvion/Note.txt", "first"}}, kPackageTime);
    ASSERT_TRUE(RunStartup());
    const fs::path copy = m_Mods / "555";
    EXPECT_EQ(ReadFileBytes(copy / "Tarvion" / "Note.txt"), "first");
    EXPECT_EQ(ReadFileBytes(copy / "Index.qor"), ReadFileBytes(m_Workshop / "555" / "Index.qor"));
    EXPECT_EQ(ReadFileBytes(copy / "Thumbnail.jpg"), "JPEG");
    ASSERT_TRUE(fs::exists(copy / "Mod.hms"));
    const auto marked = fs::last_write_time(copy / "Mod.hms");
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::to_sys(marked).time_since_epoch()).count(),
              kPackageTime) << "the marker keeps the package's newest entry time";
    EXPECT_EQ(OtherFolders(u"/Tarvion/Mod/List/555"), StringVector{(m_Workshop / "555").generic_u16string()});
    EXPECT_EQ(EnabledOf(u"555"), kModEnabled);

    WriteFileBytes(copy / "Tarvion" / "Note.txt", "edited");
    LoadModList();
    EXPECT_EQ(ReadFileBytes(copy / "Tarvion" / "Note.txt"), "edited") << "a current copy is not unpacked again";
    EXPECT_EQ(fs::last_write_time(copy / "Mod.hms"), marked);
    EXPECT_EQ(OtherFolders(u"/Tarvion/Mod/List/555"), StringVector{(m_Workshop / "555").generic_u16string()});

    WritePackage(m_Workshop / "555" / "Mod.zip", {{"Tarvion/Note.txt", "second"}}, kPackageTime + 3600);
    LoadModList();
    EXPECT_EQ(ReadFileBytes(copy / "Tarvion" / "Note.txt"), "second");
    EXPECT_GT(fs::last_write_time(copy / "Mod.hms"), marked);
    EXPECT_FALSE(ModsAutoDisabled());
}

// Entry names that would leave the mod folder fail the item before anything is written; a
// package whose second pass fails leaves no half-unpacked folder.
TEST_F(ModListTest, AHostilePackageWritesNothingOutside)
{
    const fs::path item = m_Home / "Workshop" / "content" / "9";
    const fs::path target = m_Mods / "9";
    const std::string absolute = (m_Home / "Absolute.txt").string();
    const std::vector<std::vector<SEntry>> packages = {
        {{"Tarvion/Fine.txt", "fine"}, {"../Escaped.txt", "out"}},
        {{"Tarvion/../../Escaped.txt", "out"}},
        {{absolute, "out"}},
        {{"Tarvion\\..\\..\\Escaped.txt", "out"}},
    };
    for (const std::vector<SEntry>& entries : packages)
    {
        SCOPED_TRACE(entries.back().name);
        WritePackage(item / "Mod.zip", entries, kPackageTime);
        const CModPackageResult result = CheckAndUnpackModPackage(item.generic_u16string().c_str(),
                                                                  target.generic_u16string().c_str(), u"", u"Hostile");
        EXPECT_TRUE(result.failed);
        EXPECT_FALSE(result.unpacked);
        EXPECT_FALSE(fs::exists(m_Mods / "Escaped.txt"));
        EXPECT_FALSE(fs::exists(m_Home / "Absolute.txt"));
        EXPECT_FALSE(fs::exists(target));
    }
    // A node file that is not UTF-16LE fails in the second pass: the folder goes again.
    WritePackage(item / "Mod.zip", {{"Tarvion/Good.txt", "x"}, {"Tarvion/Bad.qor", "plain"}}, kPackageTime);
    const CModPackageResult result =
        CheckAndUnpackModPackage(item.generic_u16string().c_str(), target.generic_u16string().c_str(), u"", u"Hostile");
    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(fs::exists(target));
    // No package at all.
    fs::remove(item / "Mod.zip");
    EXPECT_TRUE(CheckAndUnpackModPackage(item.generic_u16string().c_str(), target.generic_u16string().c_str(), u"", u"Hostile").failed);
}

// The configuration keeps the configured order, drops gone and repeated ids (a repeated id keeps
// its first Enabled), appends new mods in id order; the load order lists enabled mods from the
// last to the first, and ModLoad false leaves the module's folders alone.
TEST_F(ModListTest, ConfigurationListsAndLoadOrder)
{
    for (const char* id : {"A", "B", "C", "D"})
        WriteFileBytes(m_Mods / id / "Index.qor", Record(u"Mod " + std::u16string(1, char16_t(id[0])), 0));
    WriteFileBytes(m_Mods / "E" / "Index.qor", Utf16File(u"String: { Name:\"Title\" Value:\"E\" }\nBool: { Name:\"Enabled\" Value:\"false\" }\n"));
    CLogCapture log;
    ASSERT_TRUE(RunStartup());
    log.Pump();
    EXPECT_EQ(Ids().Get(), (StringVector{u"A", u"B", u"C", u"D", u"E"}));
    EXPECT_EQ(Enabled().Get(), (std::vector<uint32_t>{1, 1, 1, 1, 0})) << "E's record starts it disabled";
    EXPECT_TRUE(log.Contains(kLogWarning, u"Invalid or missing type in Mod 4294967295"));
    // The start-up laid the enabled mods over the game's data, last first, then the content packs.
    const StringVector folders = OtherFolders(u"/Tarvion");
    ASSERT_EQ(folders.size(), 6u);
    EXPECT_EQ(StringVector(folders.begin(), folders.begin() + 4),
              (StringVector{ModFolder("D") + u"/Tarvion", ModFolder("C") + u"/Tarvion", ModFolder("B") + u"/Tarvion",
                            ModFolder("A") + u"/Tarvion"}));

    Ids().Set({u"C", u"Gone", u"A", u"C", u"B"});
    Enabled().Set({0, 1, 1, 1, kModAutoDisabled});
    fs::remove_all(m_Mods / "D");
    LoadModList();
    // D's node is still listed, but a mod without workshop id needs its record on disk.
    EXPECT_EQ(Ids().Get(), (StringVector{u"C", u"A", u"B", u"E"}));
    EXPECT_EQ(Enabled().Get(), (std::vector<uint32_t>{0, 1, kModAutoDisabled, 0}));

    Ids().Set({u"A", u"B", u"C"});
    Enabled().Set({1, 1, 1});
    ApplyModLoadOrder();
    EXPECT_EQ(OtherFolders(u"/Tarvion"), (StringVector{ModFolder("C") + u"/Tarvion", ModFolder("B") + u"/Tarvion", ModFolder("A") + u"/Tarvion"}));
    Enabled().Set({1, 0, kModAutoDisabled});
    ApplyModLoadOrder();
    EXPECT_EQ(OtherFolders(u"/Tarvion"), StringVector{ModFolder("A") + u"/Tarvion"});

    CPropertyBool& modLoad = FindNodeAtPath(kModLoadPath).As<CBool>()->ValueProperty();
    modLoad.GetStored() = 0;
    modLoad.NotifyChanged();
    Enabled().Set({1, 1, 1});
    ApplyModLoadOrder();
    EXPECT_EQ(OtherFolders(u"/Tarvion"), StringVector{ModFolder("A") + u"/Tarvion"});
}

// A new record, once prepared below Documents, is written through the list's file system into
// the user mod folder (not the game's data folder) and its Folder resolves there.
TEST_F(ModListTest, ANewRecordIsWrittenIntoTheUserModFolder)
{
    ASSERT_TRUE(RunStartup());
    ASSERT_TRUE(PrepareUserModRecord(u"Fresh"));
    EXPECT_FALSE(PrepareUserModRecord(u"../Escape"));
    CHandle record = CreateNode(CName(u"Group:File"), CName(u"Fresh"), FindNodeAtPath(kModListPath));
    CGroupFile* file = record.As<CGroupFile>();
    ASSERT_NE(file, nullptr);
    file->AutoLoadProperty().GetStored() = 0;
    file->FileProperty().Set(u"Fresh/Index.qor");
    CHandle title = CreateNode(CName(u"String"), CName(u"Title"), record);
    title.As<CString>()->ValueProperty().Set(u"Fresh");
    file->SaveProperty().Send(record);
    EXPECT_EQ(file->FolderProperty().Get(), ModFolder("Fresh"));
    EXPECT_NE(ReadFileBytes(m_Mods / "Fresh" / "Index.qor").find(std::string("F\0r\0e\0s\0h", 9)), std::string::npos);
    EXPECT_FALSE(fs::exists(SourceTree() / "data" / "Tarvion" / "Data" / "Tarvion" / "Mod" / "Fresh"));
    record.Release();
    title.Release();
}

// A mod published from here stays the player's own mod: the upload subscribes nobody, so the next
// start lists it once, as the local mod, and unpacks no copy of the item beside it.
TEST_F(ModListTest, AModPublishedFromHereIsListedOnceAtTheNextStart)
{
    ASSERT_TRUE(StartPlatform(PlatformSettings()));
    g_WorkshopAnswers.clear();
    CreateWorkshopItem(kNoWorkshopItem, &RecordWorkshopAnswer);
    RunPlatformCallbacks();
    ASSERT_EQ(g_WorkshopAnswers.size(), 1u);
    const uint64_t item = g_WorkshopAnswers[0];
    ASSERT_FALSE(IsWorkshopFailure(item));
    WriteFileBytes(m_Mods / "Rivers" / "Index.qor", Record(u"Rivers", static_cast<uint32_t>(item)));
    WriteFileBytes(m_Mods / "Rivers" / "Thumbnail.jpg", "JPEG");
    WriteFileBytes(m_Mods / "Rivers" / "Tarvion" / "Note.txt", "note");
    ASSERT_TRUE(PublishWorkshopMod(item, (m_Mods / "Rivers").generic_u16string().c_str(), u"Rivers", u"More rivers",
                                   u"First", u"22", &RecordWorkshopAnswer));
    RunPlatformCallbacks();
    ASSERT_EQ(g_WorkshopAnswers, (std::vector<uint64_t>{item, item}));
    ShutdownWorkshop();
    ShutdownPlatform();

    ASSERT_TRUE(RunStartup());
    EXPECT_EQ(Ids().Get(), StringVector{u"Rivers"});
    EXPECT_EQ(EnabledOf(u"Rivers"), kModEnabled);
    EXPECT_FALSE(fs::exists(m_Mods / std::to_string(item)));
}
