// The start-up sequence: the user's folder below Documents (fresh, old marker, missing
// configuration, chunked copy, unwritable folder), and the whole sequence over the real game data.
#include "game/main/Startup.h"

#include "engine/main/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/files/FileSystem.h"
#include "engine/files/GroupFile.h"
#include "game/main/Application.h"
#include "game/main/GameTypes.h"
#include "game/app/State.h"
#include "game/app/StateLoad.h"
#include "platform/Application.h"
#include "platform/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Packs the version low byte first, whatever the machine's byte order: Marker(56) is the bytes
// 0x38, 0, 0, 0. The braces build the string from a list of four chars, so the zero bytes are kept
// and the size is 4 for any version.
std::string Marker(uint32_t version)
{
    return std::string{char(version & 0xFF), char((version >> 8) & 0xFF), char((version >> 16) & 0xFF), char(version >> 24)};
}

/// A Documents folder and a run layout with a default configuration, in a fresh folder.
class UserFolderTest : public testing::Test
{
protected:
    // Each test gets a root named after itself and emptied first, so files left by an interrupted
    // run cannot decide a result. The work file system stands at Qor/Bin/x64, while the default
    // configuration lies beside Qor, below Tarvion: the code under test has to climb out of its
    // work folder to find it.
    void SetUp() override
    {
        m_Root = fs::path(std::getenv("HOME")) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_Root);
        fs::create_directories(m_Root / "Documents");
        fs::create_directories(m_Root / "Qor" / "Bin" / "x64");
        SetDefault("DEFAULT CONFIGURATION");
        m_Documents = std::make_unique<CNativeFileSystem>((m_Root / "Documents").u16string().c_str());
        m_Work = std::make_unique<CNativeFileSystem>((m_Root / "Qor" / "Bin" / "x64").u16string().c_str());
    }
    void TearDown() override
    {
        // Write permission comes back first, because a folder left read-only by a test would keep
        // its entries from being removed. The error code overloads let the clean-up go on when the
        // folder does not exist.
        std::error_code error;
        fs::permissions(UserFolder(), fs::perms::owner_all, error);
        fs::remove_all(m_Root, error);
    }

    void SetDefault(const std::string& bytes) { WriteFileBytes(m_Root / "Tarvion" / "Data" / "Tarvion" / "User" / "Configuration.qor", bytes); }
    fs::path UserFolder() const { return m_Root / "Documents" / "Brevalin Games" / "Dunmereth"; }
    // Lends both file systems as raw pointers; the fixture keeps owning them, so a test may call
    // this repeatedly over the same folders.
    bool Prepare() { return PrepareUserFolder(m_Documents.get(), m_Work.get()); }

    fs::path m_Root;
    std::unique_ptr<CNativeFileSystem> m_Documents;
    std::unique_ptr<CNativeFileSystem> m_Work;
};
}

TEST_F(UserFolderTest, AFreshFolderGetsTheDefaultConfigurationAndMarker56)
{
    ASSERT_TRUE(Prepare());
    EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor"), "DEFAULT CONFIGURATION");
    EXPECT_EQ(ReadFileBytes(UserFolder() / "Configuration.version"), Marker(56));
    EXPECT_FALSE(fs::exists(UserFolder() / "Test.txt"));
    EXPECT_FALSE(fs::exists(UserFolder() / "ShaderCache.version"));
    EXPECT_FALSE(fs::exists(UserFolder() / "User" / "ShaderCache.qor"));
}

TEST_F(UserFolderTest, MarkerAndConfigurationCases)
{
    struct Case
    {
        const char* label;
        std::string marker;   // empty: no marker file
        const char* userFile; // null: no user configuration
        const char* expectedUserFile;
        std::string expectedMarker; // empty: the marker 56 written anew
    };
    const std::string m55 = Marker(55);
    // A marker of 56 followed by junk shows whether the marker was written again (it would shrink).
    const std::string m56 = Marker(56) + "KEEP";
    // The two rows with m56 and a user file or none separate the two reasons for a copy: an
    // outdated marker, or a missing file. The short marker is the single byte 0x38, the low byte
    // of 56, so a check that ignored the length could take it for the current version and keep
    // "MINE".
    const Case cases[] = {
        {"marker 55 replaces the user's file", m55, "MINE", "DEFAULT CONFIGURATION", ""},
        {"marker 56 keeps the user's file", m56, "MINE", "MINE", m56},
        {"marker 56 without a file copies it and keeps the marker", m56, nullptr, "DEFAULT CONFIGURATION", m56},
        {"no marker replaces the user's file", "", "MINE", "DEFAULT CONFIGURATION", ""},
        {"a short marker counts as none", "\x38", "MINE", "DEFAULT CONFIGURATION", ""},
    };
    const std::string written = Marker(56);
    for (const Case& c : cases)
    {
        // A case may plant no marker or no user file, so whatever the previous case left has to
        // go, or the third row would find a configuration already there.
        fs::remove_all(UserFolder());
        if (!c.marker.empty())
            WriteFileBytes(UserFolder() / "Configuration.version", c.marker);
        if (c.userFile != nullptr)
            WriteFileBytes(UserFolder() / "User" / "Configuration.qor", c.userFile);
        // Planted for each case, the current marker included: the old shader cache has to
        // disappear whether or not the configuration is replaced.
        WriteFileBytes(UserFolder() / "ShaderCache.version", "1");
        WriteFileBytes(UserFolder() / "User" / "ShaderCache.qor", "cache");
        ASSERT_TRUE(Prepare()) << c.label;
        EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor"), c.expectedUserFile) << c.label;
        // An empty expectedMarker stands for exactly the four bytes of version 56. The rows that
        // keep their marker expect eight bytes, with "KEEP" still at the end.
        EXPECT_EQ(ReadFileBytes(UserFolder() / "Configuration.version"), c.expectedMarker.empty() ? written : c.expectedMarker) << c.label;
        EXPECT_FALSE(fs::exists(UserFolder() / "ShaderCache.version")) << c.label;
        EXPECT_FALSE(fs::exists(UserFolder() / "User" / "ShaderCache.qor")) << c.label;
    }
}

TEST_F(UserFolderTest, TheCopyTakesWholeChunksAndTheRest)
{
    // The sizes sit around multiples of 4096: nothing at all, one byte short of a block, exactly
    // one and two blocks, and two blocks with one byte over.
    for (size_t size : {size_t(0), size_t(4095), size_t(4096), size_t(8192), size_t(8193)})
    {
        std::string bytes(size, '\0');
        // The bytes run 3, 10, 17 and so on; as 7 is odd, they pass through all 256 values before
        // repeating. Zero is among them, so a copy that stopped at a zero byte would show in the
        // longer sizes, as would one that lost a few bytes.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = char(i * 7 + 3);
        SetDefault(bytes);
        // Without this the marker 56 and the file from the previous size would still be there, and
        // the preparation would keep that file instead of copying the new default.
        fs::remove_all(UserFolder());
        ASSERT_TRUE(Prepare()) << size;
        EXPECT_EQ(ReadFileBytes(UserFolder() / "User" / "Configuration.qor"), bytes) << size;
    }
}

TEST_F(UserFolderTest, FailuresAnswerFalse)
{
    fs::remove(m_Root / "Tarvion" / "Data" / "Tarvion" / "User" / "Configuration.qor");
    EXPECT_FALSE(Prepare()) << "no default configuration";
    // The default is put back so that the next refusal can come from the blocked folder alone.
    SetDefault("DEFAULT");
    // The user's folder is a file: nothing below it can be written.
    fs::remove_all(UserFolder());
    WriteFileBytes(UserFolder(), "not a folder");
    EXPECT_FALSE(Prepare()) << "unwritable folder";
    fs::remove(UserFolder());
    EXPECT_FALSE(PrepareUserFolder(nullptr, m_Work.get())) << "no Documents";
    // With the obstacles gone the same fixture succeeds, which ties the refusals above to the
    // missing default, the blocking file and the null Documents.
    EXPECT_TRUE(Prepare());
}

TEST_F(UserFolderTest, AReadOnlyFolderRefusesWhereTheSystemEnforcesIt)
{
    fs::create_directories(UserFolder());
    fs::permissions(UserFolder(), fs::perms::owner_read | fs::perms::owner_exec);
    // Tries the permissions before relying on them: a user such as root can create files here in
    // spite of the missing write bit, and then there is no refusal to check.
    std::ofstream probe(UserFolder() / "probe");
    if (probe.good())
        GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_FALSE(Prepare());
}

// The first frame of a run whose Documents folder cannot be written shows the box (answered at
// once by the default box handler) and ends the program with exit code 1.
TEST(StartupExit, AnUnwritableDocumentsFolderEndsTheProgramWithCode1)
{
    // In this style the child runs the test program anew instead of continuing from a bare fork,
    // so it does not depend on threads the parent may have had.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process. A plain file takes the place of the user's folder, so a
    // single frame has to end the program; if UpdateGameFrame returns, the exit with 0 makes the
    // check fail. The text is matched against what the child wrote to stderr.
    EXPECT_EXIT(
        {
            const fs::path user = fs::path(std::getenv("HOME")) / "Documents" / "Brevalin Games" / "Dunmereth";
            fs::create_directories(user.parent_path());
            std::ofstream(user) << "not a folder";
            ResetStartupForTesting();
            UpdateGameFrame();
            std::exit(0);
        },
        testing::ExitedWithCode(1), "Error accessing the Documents folder");
}

TEST(StartupLanguage, SteamLanguageNamesMapToTwoLetterCodes)
{
    // A language without an entry, such as "polish", falls back to "en", and so do a null and an
    // empty name.
    const std::pair<const char*, const char16_t*> cases[] = {
        {"spanish", u"es"}, {"french", u"fr"}, {"german", u"de"}, {"english", u"en"}, {"polish", u"en"}, {nullptr, u"en"}, {"", u"en"},
    };
    // Streaming a null character pointer is undefined, so the message replaces it with a word.
    for (const auto& [name, code] : cases)
        EXPECT_EQ(LanguageCodeOfSteamLanguage(name), code) << (name != nullptr ? name : "null");
}

/// The engine and the game module over the source tree's data, entered at data/Qor/Bin/x64.
class StartupRunTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The current folder belongs to the whole process; it is kept here so that TearDown can
        // put it back for the tests that follow.
        m_Previous = fs::current_path();
        fs::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
        m_User = fs::path(std::getenv("HOME")) / "Documents" / "Brevalin Games" / "Dunmereth";
        // Removing the user's folder makes each run a first run, with the default configuration
        // copied in, unless the test then writes its own files there.
        fs::remove_all(m_User);
        SetApplicationName(kProductName);
        ResetLogForTesting();
        ResetStartupForTesting();
    }
    // Also runs after a test that stopped at a failed assertion, so the two flags tell how far the
    // start got: game types are unregistered and the engine shut down only if that part succeeded.
    // The types go while the engine is still up, and the root node is destroyed after the
    // shutdown.
    void TearDown() override
    {
        ResetStartupForTesting();
        if (m_GameTypes)
            UnregisterGameTypes();
        ClearStateTable();
        if (m_Started)
            EngineShutdown();
        DestroyRootNode();
        fs::current_path(m_Previous);
    }

    /// Starts the engine and the module and runs frames until the sequence runs the states.
    bool RunToStep4(bool withGameTypes = false)
    {
        m_Started = EngineInit();
        if (!m_Started)
            return false;
        const CHandle module = CreateGameModule();
        if (!module.IsAlive())
            return false;
        // The types are registered before the first frame, so they are known by the time the
        // sequence loads the state files.
        if (withGameTypes)
            m_GameTypes = RegisterGameTypes(module);
        // The frame limit turns a stuck sequence into a failure with a report instead of a hang.
        for (int frame = 0; frame < 3000 && GetStartupStep() < kStartupRunning; ++frame)
        {
            EngineFrame();
            UpdateGameFrame();
            // Past the user folder step the sequence waits for loading, so each frame gives up a
            // millisecond; without it the 3000 frames could be spent before the files are in.
            if (GetStartupStep() > kStartupUserFolder)
                SleepMicroseconds(1000);
        }
        if (GetStartupStep() != kStartupRunning)
        {
            const std::string log = ReadFileBytes(m_User / "Log.txt");
            std::string text;
            // The log holds two bytes per character, low byte first. A pair such as 'A', 0 gives
            // "A"; a pair with a high byte other than zero gives "?", and an odd byte at the end
            // is dropped.
            for (size_t i = 0; i + 1 < log.size(); i += 2)
                text += log[i + 1] == 0 ? log[i] : '?';
            // Records a failure without leaving the function, so the caller still gets false and
            // stops at its own ASSERT_TRUE.
            ADD_FAILURE() << "stopped at step " << GetStartupStep() << "; " << DescribeGameRoot() << "the log:\n" << text;
        }
        return GetStartupStep() == kStartupRunning;
    }

    /// The load state of "/Tarvion" and its children, for a sequence that stopped.
    static std::string DescribeGameRoot()
    {
        std::string text;
        CNode* root = FindNodeAtPath(u"/Tarvion").As<CNode>();
        if (root == nullptr)
            return "no /Tarvion; ";
        auto describe = [&text](CNode* node) {
            const std::u16string& name = node->GetNameText();
            text += std::string(name.begin(), name.end()) + " state " + std::to_string(node->GetStateIndex()) +
                    " ready " + std::to_string(node->GetReady());
            // Only group files carry a load result; for other nodes the line ends after the ready
            // flag.
            if (CGroupFile* file = dynamic_cast<CGroupFile*>(node))
                text += " loaded " + std::to_string(file->IsLoaded()) + " failed " + std::to_string(file->LastLoadFailed());
            text += "\n";
        };
        describe(root);
        for (const CHandle& child : root->GetChildren())
            if (CNode* node = child.As<CNode>())
                describe(node);
        return text;
    }

    // Answers "<missing>" when the node or its string property is not there, so that a missing
    // setting cannot be mistaken for an empty one.
    static std::u16string LanguageSetting()
    {
        CNode* node = FindNodeAtPath(kLanguageSettingPath).As<CNode>();
        CPropertyString* value = node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
        return value != nullptr ? value->Get() : u"<missing>";
    }

    fs::path m_Previous;
    fs::path m_User;
    // Set from what EngineInit answers; a test that starts the engine without RunToStep4 has to
    // set it too, or TearDown skips the shutdown.
    bool m_Started = false;
    bool m_GameTypes = false;
};

TEST_F(StartupRunTest, TheRealDataReachesTheRunningStepWithTheLanguageChosen)
{
    ASSERT_TRUE(RunToStep4());
    // The setting holds the path of the language's definition node, not the bare code "en".
    EXPECT_EQ(LanguageSetting(), u"/Tarvion/Language/List/en/Definition");
    CNode* language = FindNodeAtPath(u"/Tarvion/Language").As<CNode>();
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->GetStateIndex(), kStateEnabled);
    for (const char16_t* path : {u"/Tarvion/Mod", u"/Tarvion/User", u"/Tarvion/Loading", u"/Tarvion/Font", u"/Tarvion/State"})
    {
        CNode* node = FindNodeAtPath(path).As<CNode>();
        ASSERT_NE(node, nullptr);
        EXPECT_NE(node->GetStateIndex(), kStateDisabled);
    }
    EXPECT_TRUE(fs::exists(m_User / "User" / "Configuration.qor"));
    EXPECT_EQ(ReadFileBytes(m_User / "Configuration.version"), Marker(56));
}

namespace
{
// Shared by the handler and its test, because the handler is a plain function; the test sets it to
// zero before registering.
int g_Successes = 0;

bool CountSuccess(CEventPayload*, void*)
{
    ++g_Successes;
    return true;
}
}

// The state files drive the flow: entering State:Load posts "State:Begin" from its node file, and
// the state then loads the game's files one by one and answers "State:Success".
TEST_F(StartupRunTest, TheRealDataCompletesTheLoadState)
{
    // Registering the game types is what lets the load state's node be a CStateLoad, which the
    // cast below requires.
    ASSERT_TRUE(RunToStep4(true));
    g_Successes = 0;
    RegisterEventHandler(u"State:Success", &CountSuccess, nullptr, nullptr, nullptr);
    CStateLoad* load = GetStateLoadNode().As<CStateLoad>();
    ASSERT_NE(load, nullptr);
    for (int frame = 0; frame < 3000 && g_Successes == 0; ++frame)
    {
        EngineFrame();
        UpdateGameFrame();
        SleepMicroseconds(1000);
    }
    // Takes the same arguments as the registration, so that the handler does not stay behind to
    // count events in later tests.
    UnregisterEventHandler(u"State:Success", &CountSuccess, nullptr, nullptr, nullptr);
    // The loop ends after the first frame with a success, so a count above 1 would mean the event
    // came twice within that frame.
    EXPECT_EQ(g_Successes, 1);
    EXPECT_GE(load->ProgressProperty().GetStored(), 1.0f);
}

TEST_F(StartupRunTest, ALanguageAlreadySetStays)
{
    // The user's configuration with another language chosen, under the current marker.
    std::string configuration = ReadFileBytes(SourceTree() / "data" / "Tarvion" / "Data" / "Tarvion" / "User" / "Configuration.qor");
    // The file is text of two bytes per character, so the pattern Value:"" is 8 characters in 16
    // bytes. The length is passed explicitly because the string would otherwise end at the first
    // zero byte.
    const std::string empty("V\0a\0l\0u\0e\0:\0\"\0\"\0", 16);
    std::string chosen = std::string("V\0a\0l\0u\0e\0:\0\"\0x\0x\0\"\0", 20);
    size_t at = configuration.find(empty);
    ASSERT_NE(at, std::string::npos);
    // Replaces the first match, so the text grows by the two characters "xx", 4 bytes. That this
    // match is the language setting is confirmed by the last check of the test.
    configuration.replace(at, 16, chosen);
    WriteFileBytes(m_User / "User" / "Configuration.qor", configuration);
    // Without the current marker the start-up would take the configuration for an old one and
    // overwrite it with the default, losing "xx".
    WriteFileBytes(m_User / "Configuration.version", Marker(56));

    ASSERT_TRUE(RunToStep4());
    EXPECT_EQ(LanguageSetting(), u"xx");
}

// A node below "/Tarvion" that never becomes Ready holds the sequence at the game-data step: it
// waits on, and after the wait limit the log names the node that holds it, once.
TEST_F(StartupRunTest, AWaitForANodeThatNeverBecomesReadyNamesTheNodeOnce)
{
    // Started by hand, since RunToStep4 would run past the step at which the nodes have to be
    // added.
    m_Started = EngineInit();
    ASSERT_TRUE(m_Started);
    ASSERT_TRUE(CreateGameModule().IsAlive());
    // Sets a limit short enough for the 60 frames below to outlast it.
    SetStartupWaitNoteForTesting(200000);
    CLogCapture log;
    CHandle stuck;
    for (int frame = 0; frame < 3000 && GetStartupStep() < kStartupGameData; ++frame)
    {
        EngineFrame();
        UpdateGameFrame();
        SleepMicroseconds(1000);
    }
    // The nodes have to be in place while the sequence is still at this step; had a frame already
    // carried it further, they would hold nothing back.
    ASSERT_EQ(GetStartupStep(), kStartupGameData);
    // An enabled folder whose child is not ready; a disabled not-ready sibling does not count.
    CHandle root = FindNodeAtPath(u"/Tarvion");
    CHandle folder = CreateNode(CName(u"Group"), CName(u"Waiting"), root);
    stuck = CreateNode(CName(u"Group"), CName(u"Stuck"), folder);
    CHandle ignored = CreateNode(CName(u"Group"), CName(u"Aside"), root);
    ASSERT_TRUE(stuck.IsAlive() && ignored.IsAlive());
    ignored.As<CNode>()->SetState(kStateDisabled);
    ignored.As<CNode>()->SetOwnReady(false);
    stuck.As<CNode>()->SetOwnReady(false);
    // Sixty sleeps of 10 ms make at least 600 ms, which leaves many frames after the limit has
    // passed: a note repeated on each frame would raise the count above 1.
    for (int frame = 0; frame < 60; ++frame)
    {
        EngineFrame();
        UpdateGameFrame();
        SleepMicroseconds(10000);
    }
    log.Pump();
    EXPECT_EQ(GetStartupStep(), kStartupGameData);
    // One note in total also means that neither the parent "Waiting" nor the disabled "Aside" got
    // a note of its own; the next check shows that the path named is the deepest node.
    EXPECT_EQ(log.Count(u"Start-up: still waiting after "), 1u);
    EXPECT_EQ(log.Count(u"for /Tarvion/Waiting/Stuck to become ready"), 1u);

    // "Aside" stays not ready to the end, so reaching the running step shows that a disabled node
    // does not hold the sequence.
    stuck.As<CNode>()->SetOwnReady(true);
    for (int frame = 0; frame < 3000 && GetStartupStep() < kStartupRunning; ++frame)
    {
        EngineFrame();
        UpdateGameFrame();
        SleepMicroseconds(1000);
    }
    EXPECT_EQ(GetStartupStep(), kStartupRunning);
}
