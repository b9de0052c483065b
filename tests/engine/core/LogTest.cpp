// The log's file form byte for byte, its "Log" event, repeat suppression, cutting and the folder.
#include "engine/core/Log.h"

#include "engine/core/Event.h"
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// One event payload as CaptureLogEvent decodes it; level stays 0 unless the payload has exactly
// the expected size.
struct LoggedEvent
{
    std::u16string line;
    uint32_t level = 0;
    bool wellFormed = false;  ///< text, NUL, 32-bit level and nothing more
};

// Splits units by shifting, low byte first, so the expected bytes do not depend on the host's byte
// order: U+4E2D gives 2D 4E.
std::vector<uint8_t> ToUtf16Le(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    for (char16_t unit : text)
    {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::u16string FromUtf16Le(const std::vector<uint8_t>& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}

// A missing file reads as an empty vector, not as an error; the level test relies on this for its
// first size.
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// "[HH:MM:SS]" of the local time now, taken independently of the engine's clock layer.
std::u16string LocalStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "[%H:%M:%S]", &local);
    return std::u16string(text, text + std::strlen(text));
}

// A last line without a line feed is kept, while a closing line feed adds no empty line: "a\nb"
// gives two lines, "a\n" gives one.
std::vector<std::u16string> SplitLines(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == u'\n')
        {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Gives each test a reset log, an emptied default log folder and its own capture of the "Log"
// event. HOME must be set, since Home() hands the value of getenv straight to a path and SetUp
// deletes the log folder below it.
class LogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetApplicationName(u"LogTest");
        ResetLogForTesting();
        CancelEvents(nullptr);
        // Every test starts as a fresh run with no log of its own yet.
        fs::remove_all(Home() / "Documents" / "Brevalin Games");
        // The static handler finds m_Events through this pointer, so TearDown has to unregister it
        // before the fixture is destroyed.
        RegisterEventHandler(u"Log", &LogTest::CaptureLogEvent, this, nullptr, nullptr);
    }

    void TearDown() override
    {
        UnregisterEventHandler(u"Log", &LogTest::CaptureLogEvent, this, nullptr, nullptr);
        CancelEvents(nullptr);
        SetApplicationName(nullptr);
        ResetLogForTesting();
    }

    // Reads 16-bit units up to the first zero unit, then takes what follows as the level. It is
    // static because it is registered as a plain function.
    static bool CaptureLogEvent(CEventPayload* event, void* userData)
    {
        LoggedEvent logged;
        const uint8_t* data = event->GetData();
        const uint64_t size = event->GetDataSize();
        size_t i = 0;
        // Both bytes are tested together because a Latin letter has a zero high byte, which alone
        // must not end the text.
        while (i + 1 < size && (data[i] | data[i + 1]) != 0)
        {
            logged.line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            i += 2;
        }
        // Here i stands on the NUL: two bytes for it and four for the level must use up the
        // payload. Three units of text make 6 + 2 + 4 = 12 bytes.
        if (i + 2 + 4 == size)
        {
            // Copied rather than read through a pointer, since the level need not lie on a 4-byte
            // boundary: two units of text put it at offset 6.
            std::memcpy(&logged.level, data + i + 2, 4);
            logged.wellFormed = true;
        }
        static_cast<LogTest*>(userData)->m_Events.push_back(logged);
        return true;
    }

    /// Delivers the queued "Log" events and answers those captured so far.
    const std::vector<LoggedEvent>& Events()
    {
        PumpEvents();
        return m_Events;
    }

    static fs::path Home() { return fs::path(std::getenv("HOME")); }
    static fs::path LogFile() { return Home() / "Documents" / "Brevalin Games" / "LogTest" / "Log.txt"; }
    static std::u16string FileText() { return FromUtf16Le(ReadBytes(LogFile())); }
    static std::vector<std::u16string> FileLines() { return SplitLines(FileText()); }

    std::vector<LoggedEvent> m_Events;
};

/// A line as written for one level, compared byte for byte with the stamp the clock had around the call.
struct LevelCase
{
    uint32_t level;
    const char16_t* prefix;
};

TEST_F(LogTest, FileLineIsUtf16LeStampPrefixTextAndOneLineFeed)
{
    // Only warning and error have a word in the prefix; 3, 16 and the largest 32-bit value get the
    // same single space as an information line.
    const LevelCase cases[] = {
        {kLogInfo, u" "}, {kLogWarning, u" Warning - "}, {kLogError, u" ERROR - "},
        {3, u" "},        {16, u" "},                   {0xFFFFFFFFu, u" "},
    };
    std::vector<uint8_t> expected;
    for (const LevelCase& c : cases)
    {
        const size_t before = ReadBytes(LogFile()).size();
        // The second may change during the call, so the stamp is taken on both sides and either
        // one is accepted.
        const std::u16string stampBefore = LocalStamp();
        PrintLog(c.level, u"level %u: \u00e9\u4e2d %ls %d", c.level, u"x", -5);
        const std::u16string stampAfter = LocalStamp();

        const std::vector<uint8_t> file = ReadBytes(LogFile());
        // The stamp is ten units, thus 20 bytes; with fewer, the iterator range below would run
        // past the end.
        ASSERT_GE(file.size(), before + 20u) << "level " << c.level;
        const std::u16string stamp = FromUtf16Le(std::vector<uint8_t>(file.begin() + before, file.begin() + before + 20));
        EXPECT_TRUE(stamp == stampBefore || stamp == stampAfter) << "level " << c.level;

        std::u16string text = u"level ";
        for (char c16 : std::to_string(c.level))
            text += static_cast<char16_t>(c16);
        text += u": \u00e9\u4e2d x -5";
        const std::vector<uint8_t> line = ToUtf16Le(stamp + c.prefix + text + u"\n");
        expected.insert(expected.end(), line.begin(), line.end());
    }
    // No byte-order mark, no carriage return, no NUL: exactly the lines.
    EXPECT_EQ(ReadBytes(LogFile()), expected);
}

TEST_F(LogTest, LevelsBelowTwoWriteAndPostNothing)
{
    PrintLog(0, u"debug zero");
    PrintLog(kLogDebug, u"debug one");
    EXPECT_FALSE(fs::exists(LogFile()));
    EXPECT_TRUE(Events().empty());

    // A dropped debug line does not count as the previous line either.
    PrintLog(kLogInfo, u"same");
    // Had this line replaced the remembered one, the second "same" would count as new and the file
    // would have two lines.
    PrintLog(kLogDebug, u"other");
    PrintLog(kLogInfo, u"same");
    EXPECT_EQ(FileLines().size(), 1u);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(LogTest, RepeatedLineIsWrittenAndPostedOnce)
{
    // The seven calls leave five lines. The comparison uses the formatted text, so the second call
    // repeats the first; "repeat 1" is written again once "other" lies between; and the same text
    // at another level is a new line.
    PrintLog(kLogInfo, u"repeat %d", 1);
    PrintLog(kLogInfo, u"repeat 1");
    PrintLog(kLogInfo, u"other");
    PrintLog(kLogInfo, u"repeat 1");
    PrintLog(kLogWarning, u"same text");
    PrintLog(kLogError, u"same text");
    PrintLog(kLogError, u"same text");

    const std::vector<std::u16string> lines = FileLines();
    const std::u16string tails[] = {u" repeat 1", u" other", u" repeat 1", u" Warning - same text", u" ERROR - same text"};
    ASSERT_EQ(lines.size(), std::size(tails));
    ASSERT_EQ(Events().size(), std::size(tails));
    for (size_t i = 0; i < std::size(tails); ++i)
    {
        // Ten units skip the "[HH:MM:SS]" stamp, whose value the test cannot foresee.
        EXPECT_EQ(lines[i].substr(10), tails[i]);
        EXPECT_EQ(m_Events[i].line, lines[i]);
    }
}

TEST_F(LogTest, RepeatInALaterSecondIsStillDropped)
{
    PrintLog(kLogInfo, u"tick");
    // Taken after the first line, so once the loop ends the second call falls in a later second.
    // The stamped lines would differ, so the repeat can be found only by comparing without the
    // stamp.
    const std::u16string first = LocalStamp();
    while (LocalStamp() == first)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PrintLog(kLogInfo, u"tick");
    EXPECT_EQ(FileLines().size(), 1u);
    EXPECT_EQ(Events().size(), 1u);
}

TEST_F(LogTest, FirstLineOfARunReplacesThePreviousLogAndKeepsItAsLogOld)
{
    const std::string previous = "previous run's log, longer than what follows";
    fs::create_directories(LogFile().parent_path());
    {
        std::ofstream old(LogFile(), std::ios::binary);
        old << previous;
    }
    PrintLog(kLogInfo, u"first");
    PrintLog(kLogInfo, u"second");
    const std::vector<std::u16string> lines = FileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(10), u" first");
    EXPECT_EQ(lines[1].substr(10), u" second");
    // After a crash the previous run's log is the only account of it: kept byte for byte.
    const fs::path kept = LogFile().parent_path() / "Log.old.txt";
    EXPECT_EQ(ReadBytes(kept), std::vector<uint8_t>(previous.begin(), previous.end()));

    // Only the first line of a run starts the file anew; a new run keeps this run's log in
    // place of the older one.
    const std::vector<uint8_t> thisRun = ReadBytes(LogFile());
    // Acts as a restart: the next PrintLog is again the first of a run and moves the two-line log
    // to the kept file.
    ResetLogForTesting();
    PrintLog(kLogInfo, u"next run");
    ASSERT_EQ(FileLines().size(), 1u);
    EXPECT_EQ(FileLines()[0].substr(10), u" next run");
    EXPECT_EQ(ReadBytes(kept), thisRun);
}

TEST_F(LogTest, LogEventCarriesStampedLineWithNulThenLevel)
{
    PrintLog(kLogWarning, u"careful %hs", "now");
    const std::vector<LoggedEvent>& events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].wellFormed);
    EXPECT_EQ(events[0].level, 4u);
    EXPECT_EQ(events[0].line.find(u'\n'), std::u16string::npos);
    EXPECT_EQ(events[0].line + u"\n", FileText());
    EXPECT_EQ(events[0].line.substr(10), u" Warning - careful now");
}

TEST_F(LogTest, TextIsCutAt16383UnitsAndAtItsFirstNul)
{
    // The limit counts the message alone, without stamp and prefix: "ab" and 16381 of the 20000
    // letters make 16383 units.
    const std::u16string longText(20000, u'x');
    PrintLog(kLogError, u"ab%ls", longText.c_str());
    // %c with 0 puts a NUL in the middle of the formatted text, so the line ends after "before".
    PrintLog(kLogInfo, u"before%cafter", 0);

    const std::vector<std::u16string> lines = FileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(10), u" ERROR - ab" + std::u16string(16381, u'x'));
    EXPECT_EQ(lines[1].substr(10), u" before");
    ASSERT_EQ(Events().size(), 2u);
    EXPECT_EQ(m_Events[0].line, lines[0]);
    EXPECT_EQ(m_Events[1].line, lines[1]);
}

TEST_F(LogTest, FolderIsBrevalinGamesAndApplicationNameUnderDocuments)
{
    SetApplicationName(nullptr);
    PrintLog(kLogInfo, u"without a name");
    EXPECT_TRUE(fs::exists(Home() / "Documents" / "Brevalin Games" / "Log.txt"));

    // The folder is composed by the first line of a run and then kept.
    SetApplicationName(u"LogTest");
    PrintLog(kLogInfo, u"named later");
    EXPECT_FALSE(fs::exists(LogFile()));

    ResetLogForTesting();
    PrintLog(kLogInfo, u"with a name");
    ASSERT_EQ(FileLines().size(), 1u);
    EXPECT_EQ(FileLines()[0].substr(10), u" with a name");
}

TEST_F(LogTest, FolderFollowsXdgDocumentsFolder)
{
    const fs::path documents = Home() / "xdg-documents";
    setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
    PrintLog(kLogInfo, u"into xdg");
    unsetenv("XDG_DOCUMENTS_DIR");
    EXPECT_TRUE(fs::exists(documents / "Brevalin Games" / "LogTest" / "Log.txt"));
    EXPECT_FALSE(fs::exists(LogFile()));
}

TEST_F(LogTest, WithoutHomeTheLogFollowsTheDocumentsFolderNotTheWorkingFolder)
{
    // Without HOME the home folder would come from the password database, which is the real one:
    // an absolute XDG_DOCUMENTS_DIR keeps the test inside its own folder.
    const std::string home = std::getenv("HOME");
    // The working folder would reveal a relative path, built from an empty home folder; the last
    // check looks for the same mistake at the root.
    const fs::path working = fs::path(home) / "working";
    const fs::path documents = fs::path(home) / "Documents elsewhere";
    fs::create_directories(working);
    const fs::path previous = fs::current_path();
    fs::current_path(working);
    unsetenv("HOME");
    setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);

    PrintLog(kLogInfo, u"no home");

    // Restored before the checks, because Home() reads HOME on each call and the next SetUp needs
    // it.
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DOCUMENTS_DIR");
    fs::current_path(previous);
    EXPECT_TRUE(fs::exists(documents / "Brevalin Games" / "LogTest" / "Log.txt"));
    EXPECT_FALSE(fs::exists(working / "Brevalin Games"));
    EXPECT_FALSE(fs::exists("/Brevalin Games/LogTest/Log.txt"));
}

TEST_F(LogTest, LinesFromManyThreadsArriveWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back([t] {
            // Thread and line number make every text unique, so repeat suppression drops none of
            // them, in whatever order the threads run.
            for (int i = 0; i < kLines; ++i)
                PrintLog(kLogInfo, u"thread %d line %03d %ls", t, i, u"with some padding text");
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    // Holds the texts without their stamps: 400 different texts among 400 lines mean that none was
    // lost, doubled or mixed with another.
    std::set<std::u16string> seen;
    for (const std::u16string& line : FileLines())
        seen.insert(line.substr(10));
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(FileLines().size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_TRUE(seen.count(u" thread 3 line 099 with some padding text"));
    EXPECT_EQ(Events().size(), static_cast<size_t>(kThreads * kLines));
}
}
