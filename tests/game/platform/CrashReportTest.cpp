// The crash report against a loopback HTTPS server with an authority of its own: the 22 fields in
// order, the dump under the report number, and the boxes the player answers for each answer the
// service can give. The settings are the real configuration nodes; the boxes are answered by a
// handler that keeps what they said.
#include "game/platform/CrashReport.h"

#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/StringUtil.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Loader.h"
#include "engine/nodes/NodeFactories.h"
#include "game/app/SavedGame.h"
#include "game/app/SavedGameFolder.h"
#include "game/app/Services.h"
#include "game/app/State.h"
#include "game/app/StateGame.h"
#include "game/app/StateGameCreate.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/GameMessages.h"
#include "platform/Compress.h"
#include "platform/Dialog.h"
#include "platform/File.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LocalTlsServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Captions only, in the order shown, whether or not a box has Cancel. The box handler is a plain
// function, so what it keeps lives in globals that SetUp clears.
std::vector<std::u16string> g_ReportBoxes;
std::deque<bool> g_ReportBoxAnswers;
// -1 means the end handler was not called, which keeps that apart from the end code 1 of the
// outdated case.
int g_ReportEndCode = -1;

// The caption is kept before anything is decided, so each box is counted. A box without Cancel
// gets OK and takes no answer from the queue; one with Cancel takes the front answer, or OK once
// the queue is empty. With {true, false} the first two boxes with Cancel get OK and Cancel, and a
// third would get OK.
bool AnswerReportBox(const char16_t* caption, const char16_t*, intptr_t, bool withCancel)
{
    g_ReportBoxes.push_back(caption);
    if (!withCancel || g_ReportBoxAnswers.empty())
        return true;
    const bool ok = g_ReportBoxAnswers.front();
    g_ReportBoxAnswers.pop_front();
    return ok;
}

// Keeps the code and returns, so the test goes on and can check it.
void RecordReportEnd(int code)
{
    g_ReportEndCode = code;
}

void WriteReportTestFile(const fs::path& path, const std::string& bytes)
{
    // Binary mode keeps zero bytes and line ends as given. The stream is a temporary, closed at
    // the end of the statement, so the file is whole before the next step reads it. The folder
    // must exist already.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Widens ASCII to little-endian UTF-16 by putting a zero byte after each character, with no
// byte-order mark: "[2]" becomes 5B 00 32 00 5D 00. Text beyond ASCII would come out wrong.
std::string ReportLogBytes(const std::string& ascii)
{
    std::string bytes;
    for (char c : ascii)
    {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

/// The attachment as it left: Base64, then the zlib stream inflated.
std::string UnpackAttachment(const std::string& text, size_t size)
{
    std::vector<uint8_t> packed;
    Base64Decode(packed, std::u16string(text.begin(), text.end()).c_str());
    // The size is an upper limit for the inflated bytes, and the resize below cuts the text to
    // what was really written. A caller that can't know the length passes a generous one, such as
    // 1 << 20.
    std::string bytes(size, '\0');
    uint32_t written = 0;
    if (!InflateZlibStream(bytes.data(), static_cast<uint32_t>(size), packed.data(), static_cast<uint32_t>(packed.size()),
                           &written))
        return "not a whole zlib stream";
    bytes.resize(written);
    return bytes;
}

// Gives each test a fresh engine tree and a user folder with a dump and two logs. A test then
// starts its own server, points the settings at it with SetService and calls ReportCrash; only a
// test that needs a live game calls StartRunningGame first.
class CrashReportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterBaseNodeTypes();
        // SetService makes nodes of these two types, so they must be registered before it runs.
        RegisterNodeType(u"String", u"", FindEngineNodeFactory(u"String"), false);
        RegisterNodeType(u"U32", u"", FindEngineNodeFactory(u"U32"), false);
        g_ReportBoxes.clear();
        g_ReportBoxAnswers.clear();
        g_ReportEndCode = -1;
        SetMessageBoxHandler(&AnswerReportBox);
        SetReportEndHandler(&RecordReportEnd);
        // The attachment texts live outside the fixture, so they are cleared both before and after
        // each test.
        ClearReportAttachments();
        m_User = fs::path(PathToNative(GetGameDocumentsPath().c_str()));
        fs::create_directories(m_User);
        m_Dump = m_User / "Tarvion.dmp";
        WriteReportTestFile(m_Dump, m_DumpBytes);
        WriteReportTestFile(m_User / "Log.old.txt", ReportLogBytes("[1] the crashed run\n"));
        // The & separates fields in a form: if it were posted unescaped, the log would split and
        // the count of 22 fields would fail.
        WriteReportTestFile(m_User / "Log.txt", ReportLogBytes("[2] this run & its log\n"));
    }
    void TearDown() override
    {
        SetMessageBoxHandler(nullptr);
        SetReportEndHandler(nullptr);
        ClearReportAttachments();
        ResetSavedGameLookups();
        // Undoes InstallSavedGameServices from StartRunningGame. It runs after every test, also
        // those that never installed them.
        SetSavedGameServices({});
        // The handle is let go before the tree that holds its node is destroyed.
        m_Game.Release();
        ClearStateTable();
        DestroyEngineTree();
        ClearEntityTypeTable();
        ClearGameEntities();
    }

    /// A running game that can be saved: the game state, enabled, the save folder's file node and
    /// its loader; and a save of the player's whose name sorts above every time stamp.
    void StartRunningGame()
    {
        // All types are registered before the first node is made from them.
        RegisterFileNodeTypes();
        RegisterLoaderNodeTypes();
        for (const char16_t* type : {u"Bool", u"Group:Clone", u"String:Vector", u"U32:Vector"})
            RegisterNodeType(type, u"", FindEngineNodeFactory(type), false);
        RegisterStateBaseType();
        RegisterStateGameType();
        InstallSavedGameServices();
        m_Game = FindNodeType(CName(u"State:Game")).As<CNodeType>()->CreateNode(CName(u"Game"));
        m_Game.As<CNode>()->SetParent(GetRootNode());
        CHandle save = CreateNodeAtPath(CName(u"Group:File"), CName(u"/Tarvion/User/Save"), GetRootNode());
        save.As<CGroupFile>()->UserFolderProperty().Set(StringVector{u"Brevalin Games/Dunmereth/Save"});
        CHandle loader = CreateNode(CName(u"Group:Loader"), CName(u"Loader"), save);
        loader.As<CGroupLoader>()->TypeProperty().Set(u"Group:File");
        m_SaveFolder = m_User / "Save";
        // Saves left by an earlier run would show up in the folder listing that the test compares
        // at its end.
        fs::remove_all(m_SaveFolder);
        fs::create_directories(m_SaveFolder / "Autosave");
        // "A" (0x41) sorts after the digits (0x30 to 0x39), so code that took the last folder by
        // name for the report's own save would pick this one, and the test would notice.
        WriteReportTestFile(m_SaveFolder / "Autosave" / "Save.game", "the player's own save");
        // Enabled last, when the save folder's node, its loader and the files are all in place.
        m_Game.As<CNode>()->SetState(kStateEnabled);
    }

    // Writes the service's settings into the "Value" property of nodes under
    // kReportServiceSetting. The port and authority file come from the server, so it must exist
    // first, and a new server needs a new call. An empty host stands for no service.
    void SetService(const std::u16string& host, const CLocalTlsServer& server)
    {
        const auto text = [](const char16_t* name, const std::u16string& value) {
            const std::u16string path = std::u16string(kReportServiceSetting) + u"/" + name;
            CHandle node = CreateNodeAtPath(CName(u"String"), CName(path.c_str()), GetRootNode());
            static_cast<CPropertyString*>(node.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Set(value);
        };
        text(u"Host", host);
        text(u"Path", u"/report");
        text(u"Authority", server.AuthorityFile());
        const std::u16string port = std::u16string(kReportServiceSetting) + u"/Port";
        CHandle node = CreateNodeAtPath(CName(u"U32"), CName(port.c_str()), GetRootNode());
        static_cast<CPropertyU32*>(node.As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>())->Set(server.Port());
    }

    // Naming a dump file makes it a report of an earlier run; ReportCrash without an argument
    // reports the running game.
    CReportOrigin PreviousRun() const { return CReportOrigin{m_Dump.u16string()}; }

    fs::path m_User;
    fs::path m_Dump;
    CHandle m_Game;
    fs::path m_SaveFolder;
    // Holds signs that mean something in a form or in Base64, and line ends, so that a slip in
    // packing or unpacking shows. SetUp writes it to m_Dump.
    const std::string m_DumpBytes = "Signal 11 (SIGSEGV)\nAddress 0x0\nBacktrace:\n+/= & %\n";
};
}

TEST_F(CrashReportTest, ThePreviousRunsCrashGoesAsTheFormThenItsDumpUnderTheNumber)
{
    // One answer for each expected request: the form, then the dump. Both carry the same number,
    // which is what makes the report count as sent in full.
    CLocalTlsServer server({LocalServiceAnswer("4321"), LocalServiceAnswer("4321")});
    SetService(u"127.0.0.1", server);
    EXPECT_TRUE(ReportCrash(PreviousRun()));

    const std::vector<std::u16string> boxes = {kReportQuestionCaption, kReportWaitCaption, u"Report #4321 submitted in full"};
    EXPECT_EQ(g_ReportBoxes, boxes);
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // rfind from position 0 can match only at the very start, so this is a prefix check.
    EXPECT_EQ(requests[0].rfind("POST /report HTTP/1.1\r\n", 0), 0u);

    const auto form = SplitLocalForm(LocalRequestBody(requests[0]));
    const char* const keys[] = {"authtoken", "reportid", "gameid",   "gameversion", "cpuvendor", "cpumodel",
                                "cpucores",  "cpuspeed", "memtype",  "memsize",     "memspeed",  "mbvendor",
                                "mbmodel",   "gpuvendor", "gpumodel", "gpumemory",  "gpuresolution", "osedition",
                                "osarchitecture", "osversion", "gamelog", "username"};
    // Stops the test here on a wrong count, because the loop and the checks below index the fields
    // by position.
    ASSERT_EQ(form.size(), 22u);
    for (size_t i = 0; i < 22; ++i)
        EXPECT_EQ(form[i].first, keys[i]);
    EXPECT_FALSE(form[0].second.empty());
    // The form goes out before any number is known; the service's answer to it supplies the 4321
    // that the dump carries below.
    EXPECT_EQ(form[1].second, "");
    EXPECT_EQ(form[2].second, "Dunmereth");
    EXPECT_EQ(form[3].second, "1.0.3.19");
    // The crashed run's log first, then this run's up to the post, the report's own lines with it.
    const std::string& log = form[20].second;
    EXPECT_EQ(log.rfind("[1] the crashed run\n[2] this run & its log\n", 0), 0u) << log.substr(0, 200);
    EXPECT_EQ(form[21].second, "Unknown");

    const auto dump = SplitLocalForm(LocalRequestBody(requests[1]));
    ASSERT_EQ(dump.size(), 4u);
    EXPECT_EQ(dump[0].first, "authtoken");
    EXPECT_EQ(dump[1], std::make_pair(std::string("reportid"), std::string("4321")));
    EXPECT_EQ(dump[2], std::make_pair(std::string("gameversion"), std::string("1.0.3.19")));
    EXPECT_EQ(dump[3].first, "minidump");
    EXPECT_EQ(UnpackAttachment(dump[3].second, m_DumpBytes.size()), m_DumpBytes);
    EXPECT_TRUE(GetReportMinidumpText().empty()) << "the texts go once the report is done";
}

TEST_F(CrashReportTest, TheServicesAnswersAndThePlayersChoices)
{
    const std::u16string retry = kReportRetryCaption;
    const std::u16string question = kReportQuestionCaption;
    const std::u16string wait = kReportWaitCaption;
    const struct
    {
        const char* label;
        // One answer per request, in order. In the first case the form gets ERROR, the retry box
        // gets OK, the second form gets 77 and so does the dump: three requests for three answers.
        std::vector<std::string> answers;
        std::deque<bool> choices; // of the boxes with Cancel, in order
        // True once the form has been given a number, even if the dump then fails: with 77 for the
        // form and 78 for the dump the report is only partial, yet still true.
        bool reported;
        std::vector<std::u16string> boxes;
        int endCode;
    } cases[] = {
        {"ERROR, then asked again", {LocalServiceAnswer("ERROR"), LocalServiceAnswer("77"), LocalServiceAnswer("77")},
         {true, true}, true, {question, wait, retry, u"Report #77 submitted in full"}, -1},
        {"000000, then declined", {LocalServiceAnswer("000000")}, {true, false}, false, {question, wait, retry}, -1},
        {"000001: outdated", {LocalServiceAnswer("000001")}, {true}, false, {question, wait, kReportOutdatedCaption}, 1},
        {"the dump answered with another number",
         {LocalServiceAnswer("77"), LocalServiceAnswer("78")},
         {true, false},
         true,
         {question, wait, u"Error sending minidump data to report...", u"Report #77 partially submitted"},
         -1},
        {"the question declined", {}, {false}, false, {question}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        g_ReportBoxes.clear();
        g_ReportBoxAnswers = c.choices;
        g_ReportEndCode = -1;
        {
            // The inner block ends this server before the next case starts one, and SetService
            // then puts the new port into the same settings.
            CLocalTlsServer server(c.answers);
            SetService(u"127.0.0.1", server);
            EXPECT_EQ(ReportCrash(PreviousRun()), c.reported);
            EXPECT_EQ(server.Requests().size(), c.answers.size());
        }
        EXPECT_EQ(g_ReportBoxes, c.boxes);
        EXPECT_EQ(g_ReportEndCode, c.endCode);
        // An answer left over would mean that a box with Cancel was expected but never shown.
        EXPECT_TRUE(g_ReportBoxAnswers.empty());
        EXPECT_TRUE(GetReportMinidumpText().empty());
    }
}

TEST_F(CrashReportTest, WithoutAHostNothingIsAskedOrSentAndTheLogNamesTheDump)
{
    // It has no answers to give and only lends SetService a port and an authority file; the empty
    // host alone must stop the report.
    CLocalTlsServer server(std::vector<std::string>{});
    SetService(u"", server);
    CLogCapture log;
    EXPECT_FALSE(ReportCrash(PreviousRun()));
    EXPECT_TRUE(g_ReportBoxes.empty());
    log.Pump();
    EXPECT_TRUE(log.Contains(u"Crash report: no report service is set; the dump of the last run is " + m_Dump.u16string()));
    // Without the settings at all, the same.
    DestroyEngineTree();
    // The new tree has neither the setting nodes nor their types, so looking them up finds
    // nothing.
    StartEngineTest();
    EXPECT_FALSE(ReportCrash(PreviousRun()));
    EXPECT_TRUE(g_ReportBoxes.empty());
}

TEST_F(CrashReportTest, TheGameLogIsTheOldLogThenTheCurrentOneAsUtf16)
{
    // Seven characters make 14 bytes and the "!" is a 15th, half a UTF-16 unit, which the reader
    // must drop.
    WriteReportTestFile(m_User / "Log.txt", ReportLogBytes("[2] now") + "!");
    // Nothing is put between the two logs; the line end comes from the old log itself.
    EXPECT_EQ(ReadGameLog(true), u"[1] the crashed run\n[2] now");
    EXPECT_EQ(ReadGameLog(false), u"[2] now");
    fs::remove(m_User / "Log.old.txt");
    CLogCapture log;
    // A missing old log costs an error line but not the current log.
    EXPECT_EQ(ReadGameLog(true), u"[2] now");
    log.Pump();
    EXPECT_TRUE(log.Contains(kLogError, u"Log file Log.old.txt can't be loaded"));
}

TEST_F(CrashReportTest, AReportOfTheRunningGameSendsItsDumpAndSaveAndRemovesOnlyThatSave)
{
    StartRunningGame();
    // Three requests are expected: the form, the dump and the saved game.
    CLocalTlsServer server({LocalServiceAnswer("55"), LocalServiceAnswer("55"), LocalServiceAnswer("55")});
    SetService(u"127.0.0.1", server);
    EXPECT_TRUE(ReportCrash());
    const std::vector<std::u16string> boxes = {kReportQuestionCaption, kReportWaitCaption, u"Report #55 submitted in full"};
    EXPECT_EQ(g_ReportBoxes, boxes);

    // No window: no screenshot, which counts as sent.
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    const auto dump = SplitLocalForm(LocalRequestBody(requests[1]));
    ASSERT_EQ(dump.size(), 4u);
    EXPECT_EQ(dump[3].first, "minidump");
    // Signal 0 tells this dump from the one SetUp wrote, which starts with Signal 11.
    EXPECT_EQ(UnpackAttachment(dump[3].second, 1 << 20).rfind("Signal 0 (none)\nAddress ", 0), 0u) << "the dump of this moment";
    const auto save = SplitLocalForm(LocalRequestBody(requests[2]));
    ASSERT_EQ(save.size(), 4u);
    EXPECT_EQ(save[1].second, "55");
    EXPECT_EQ(save[3].first, "savegame");
    const std::string saved = UnpackAttachment(save[3].second, 1 << 20);
    std::vector<uint8_t> bytes(saved.begin(), saved.end());
    CSavedGameHeader header;
    EXPECT_TRUE(CheckSavedGame(bytes.data(), bytes.size(), header)) << "a whole saved game";

    // The report's save is gone again; the player's saves stay.
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(m_SaveFolder))
        folders.push_back(entry.path().filename().string());
    // The order of a directory listing is unspecified, but with a single expected name no sorting
    // is needed.
    EXPECT_EQ(folders, std::vector<std::string>{"Autosave"});
    EXPECT_EQ(ReadFileBytes(m_SaveFolder / "Autosave" / "Save.game"), "the player's own save");
}
