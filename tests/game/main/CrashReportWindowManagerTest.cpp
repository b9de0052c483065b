// The crash report as a player meets it: the real program under a virtual display of its own with
// a fresh HOME is killed by SIGSEGV and started again. With the report service pointed at a
// loopback HTTPS server (an authority of its own), the question is a real X window; after OK the
// server gets the report's form, then the dump under the report number, and the last box names
// the number. With the default settings no box shows and the log names the dump.
#include "tests/support/ChildProgram.h"
#include "tests/support/LocalTlsServer.h"
#include "tests/support/TestFiles.h"

#include "engine/core/StringUtil.h"
#include "platform/Compress.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/// Long enough for a sanitized build on a busy machine; a hang fails well before ctest's limit.
constexpr std::chrono::seconds kStartLimit{120};
constexpr std::chrono::seconds kEndLimit{120};

std::u16string Widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

/// A node file's text (UTF-16LE after its byte-order mark) as UTF-16.
std::u16string ReadNodeText(const fs::path& path)
{
    const std::string bytes = ReadFileBytes(path);
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    return text;
}

class CrashReportWindowManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = fs::path(std::getenv("HOME")) / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_Root);
        fs::create_directories(Home());
        fs::create_directories(m_Root / "tree");
        fs::copy(SourceTree() / "data", m_Root / "tree" / "data", fs::copy_options::recursive);
        fs::create_directories(m_Root / "tree" / "bin");
        fs::create_symlink(QOR_PROGRAM_PATH, Program());
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_Root, error);
    }

    fs::path Program() const { return m_Root / "tree" / "bin" / "dunmereth"; }
    fs::path Home() const { return m_Root / "home"; }
    fs::path Output() const { return m_Root / "output.txt"; }
    fs::path UserFolder() const { return Home() / "Documents" / "Brevalin Games" / "Dunmereth"; }
    std::string Log() const { return ReadUtf16AsAscii(UserFolder() / "Log.txt"); }

    /// A run that reaches the loading screen and is killed there.
    void Crash()
    {
        CChildProgram run(Program(), {"--no-message-box"}, Home(), Output(), true, Home());
        ASSERT_TRUE(WaitFor([&] { return Log().find("State:Load entered") != std::string::npos; }, kStartLimit))
            << ReadFileBytes(Output());
        ASSERT_TRUE(run.Signal(SIGSEGV, kStartLimit));
        int code = 0;
        ASSERT_TRUE(run.Wait(kEndLimit, code));
        ASSERT_EQ(code, 128 + SIGSEGV);
        ASSERT_TRUE(fs::exists(UserFolder() / "Tarvion.dmp"));
    }

    /// Waits for the box of that title (a real window of the display) and presses Return on it,
    /// which chooses OK.
    bool PressOk(CChildProgram& run, const std::string& title)
    {
        std::string id;
        const bool found = WaitFor(
            [&] {
                // xdotool's search by name cannot read the UTF-8 title SDL gives the box.
                std::istringstream windows(RunCommand("xdotool search --onlyvisible --class '' 2>/dev/null"));
                for (std::string window; std::getline(windows, window);)
                {
                    const std::string name = RunCommand("xdotool getwindowname " + window + " 2>/dev/null");
                    if (name == title + "\n")
                        id = window;
                    // A warning of the machine's own (little free memory) may come first.
                    else if (name == "Low memory available.\n")
                        RunCommand("xdotool windowfocus --sync " + window + " key --window " + window + " Return");
                }
                return !id.empty();
            },
            kStartLimit);
        if (found)
            RunCommand("xdotool windowfocus --sync " + id + " key --window " + id + " Return");
        (void)run;
        return found;
    }

    /// Ends the run with SIGTERM: the normal shutdown, code 0.
    void EndCleanly(CChildProgram& run)
    {
        ASSERT_TRUE(run.Signal(SIGTERM, kStartLimit));
        int code = -1;
        ASSERT_TRUE(run.Wait(kEndLimit, code));
        EXPECT_EQ(code, 0) << ReadFileBytes(Output());
    }

    fs::path m_Root;
};
}

TEST_F(CrashReportWindowManagerTest, AfterTheOkTheServiceGetsTheFormThenTheDumpUnderTheNumber)
{
    ASSERT_EQ(std::system("command -v xdotool >/dev/null 2>&1"), 0) << "xdotool is missing (scripts/deps installs it)";
    Crash();
    const std::string crashedLog = ReadUtf16AsAscii(UserFolder() / "Log.txt");
    const std::string dump = ReadFileBytes(UserFolder() / "Tarvion.dmp");

    CLocalTlsServer server({LocalServiceAnswer("4321"), LocalServiceAnswer("4321")});
    // The player's settings point the report at the server.
    const fs::path settings = UserFolder() / "User" / "Configuration.qor";
    std::u16string text = ReadNodeText(settings);
    const auto set = [&](const std::u16string& name, const std::u16string& from, const std::u16string& to) {
        const std::u16string old = u"Name:\"" + name + u"\"\n\t\t\tValue:\"" + from + u"\"";
        const size_t at = text.find(old);
        ASSERT_NE(at, std::u16string::npos) << "no setting " << std::string(name.begin(), name.end());
        text.replace(at, old.size(), u"Name:\"" + name + u"\"\n\t\t\tValue:\"" + to + u"\"");
    };
    set(u"Host", u"", u"127.0.0.1");
    set(u"Path", u"", u"/report");
    set(u"Port", u"443", Widen(std::to_string(server.Port())));
    set(u"Authority", u"", server.AuthorityFile());
    WriteFileBytes(settings, Utf16File(text));

    CChildProgram run(Program(), {}, Home(), Output(), true, Home());
    ASSERT_TRUE(WaitFor([&] { return run.ProgramPid() > 0; }, kStartLimit));
    run.UseDisplay();
    ASSERT_TRUE(PressOk(run, "Do you want to send a report to the developers?")) << ReadFileBytes(Output());
    ASSERT_TRUE(PressOk(run, "Reporting to Brevalin Games")) << ReadFileBytes(Output());
    ASSERT_TRUE(PressOk(run, "Report #4321 submitted in full")) << ReadFileBytes(Output());
    EndCleanly(run);

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto form = SplitLocalForm(LocalRequestBody(requests[0]));
    const char* const keys[] = {"authtoken", "reportid",  "gameid",   "gameversion",   "cpuvendor", "cpumodel",
                                "cpucores",  "cpuspeed",  "memtype",  "memsize",       "memspeed",  "mbvendor",
                                "mbmodel",   "gpuvendor", "gpumodel", "gpumemory",     "gpuresolution", "osedition",
                                "osarchitecture", "osversion", "gamelog", "username"};
    ASSERT_EQ(form.size(), 22u);
    for (size_t i = 0; i < 22; ++i)
        EXPECT_EQ(form[i].first, keys[i]);
    EXPECT_EQ(form[2].second, "Dunmereth");
    EXPECT_EQ(form[3].second, "1.0.3.19");
    // The crashed run's log, then this run's, which names the crash.
    const std::string& log = form[20].second;
    EXPECT_EQ(log.rfind(crashedLog, 0), 0u) << log.substr(0, 300);
    EXPECT_NE(log.find("Exception code 11 - SIGSEGV", crashedLog.size()), std::string::npos);
    // The report's own lines come before its post.
    EXPECT_NE(log.find("Internal Game Hash ", crashedLog.size()), std::string::npos);
    EXPECT_NE(log.find("Username: ", crashedLog.size()), std::string::npos);

    const auto attachment = SplitLocalForm(LocalRequestBody(requests[1]));
    ASSERT_EQ(attachment.size(), 4u);
    EXPECT_EQ(attachment[1], std::make_pair(std::string("reportid"), std::string("4321")));
    EXPECT_EQ(attachment[3].first, "minidump");
    std::vector<uint8_t> packed;
    Base64Decode(packed, Widen(attachment[3].second).c_str());
    std::string unpacked(dump.size(), '\0');
    uint32_t written = 0;
    ASSERT_TRUE(InflateZlibStream(unpacked.data(), static_cast<uint32_t>(unpacked.size()), packed.data(),
                                  static_cast<uint32_t>(packed.size()), &written));
    EXPECT_EQ(written, dump.size());
    EXPECT_EQ(unpacked, dump);
}

TEST_F(CrashReportWindowManagerTest, WithTheDefaultSettingsNoBoxShowsAndTheLogNamesTheDump)
{
    Crash();
    CChildProgram run(Program(), {}, Home(), Output(), true, Home());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(UserFolder() / "Log.old.txt"); }, kStartLimit));
    const std::string named = "Crash report: no report service is set; the dump of the last run is ";
    ASSERT_TRUE(WaitFor([&] { return Log().find(named) != std::string::npos; }, kStartLimit)) << Log();
    EXPECT_NE(Log().find(named + (UserFolder() / "Tarvion.dmp").string()), std::string::npos) << Log();
    EndCleanly(run);
    EXPECT_EQ(ReadFileBytes(Output()).find("Do you want to send a report"), std::string::npos) << ReadFileBytes(Output());
}
