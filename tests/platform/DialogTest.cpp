/*
 * Checks how message boxes are answered and how their text is wrapped. A box goes to the plugged
 * handler if there is one, otherwise it returns the preset answer at once; both settings belong to
 * the process, so a test that changes them must put them back. RecordBox stands in as the handler
 * and keeps the latest box in g_Shown. The wrapping tests call WrapMessageText directly, and the
 * last test opens a real native box and closes it with a signal.
 */
#include "platform/Dialog.h"

#include "platform/Process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
struct CShown
{
    std::u16string caption;
    std::u16string text;
    intptr_t owner = 0;
    bool withCancel = false;
    int count = 0;
};
CShown g_Shown;

bool RecordBox(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel)
{
    // The braces build a whole new record from the old count before the assignment, so the count
    // grows while the other fields describe the latest box.
    g_Shown = {caption, text, owner, withCancel, g_Shown.count + 1};
    return false;
}
}

TEST(Dialog, HeadlessBoxesAnswerTheSetAnswerAtOnce)
{
    EXPECT_TRUE(ShowOkCancelBox(u"Caption", u"Proceed? \u00e9\U0001F600", -1)); // OK at start
    SetMessageBoxAnswer(false);
    EXPECT_FALSE(ShowOkCancelBox(u"Caption", u"Proceed?", -1));
    ShowOsMessageBox(u"Caption", u"Just so you know", -1);
    // The answer stays set after this test; the handler test relies on OK once its handler is
    // removed.
    SetMessageBoxAnswer(true);
    EXPECT_TRUE(ShowOkCancelBox(u"Caption", u"Proceed?", 0));
}

TEST(Dialog, APluggedHandlerShowsEveryBoxUntilRemoved)
{
    SetMessageBoxHandler(RecordBox);
    EXPECT_FALSE(ShowOkCancelBox(u"Quit", u"Really quit?", 1234));
    EXPECT_EQ(g_Shown.caption, u"Quit");
    EXPECT_EQ(g_Shown.text, u"Really quit?");
    EXPECT_EQ(g_Shown.owner, 1234);
    EXPECT_TRUE(g_Shown.withCancel);

    ShowOsMessageBox(u"Game Crashed!", u"Press Ok to continue", -1);
    EXPECT_EQ(g_Shown.count, 2);
    EXPECT_EQ(g_Shown.owner, -1);
    EXPECT_FALSE(g_Shown.withCancel);

    SetMessageBoxHandler(nullptr);
    EXPECT_TRUE(ShowOkCancelBox(u"Quit", u"Really quit?", 0));
    EXPECT_EQ(g_Shown.count, 2);
}

TEST(Dialog, LongLinesWrapBetweenWordsAndPathFolders)
{
    struct Case
    {
        const char* label;
        std::u16string text;
        size_t width;
        std::u16string shown;
    };
    // In the path case "/home/ann/Documents/" is exactly 20 characters and fills its line, and so
    // does "Brevalin Games/x.qor", which pushes "is missing." down. A space at a break is dropped,
    // while the break after a folder keeps its slash.
    const Case cases[] = {
        {"short lines stay", u"One line\nTwo lines", 20, u"One line\nTwo lines"},
        {"between words", u"the quick brown fox jumps", 10, u"the quick\nbrown fox\njumps"},
        {"CRLF and blank lines", u"Title\r\n\r\nBody", 20, u"Title\n\nBody"},
        {"a path after its folders", u"The file /home/ann/Documents/Brevalin Games/x.qor is missing.", 20,
         u"The file\n/home/ann/Documents/\nBrevalin Games/x.qor\nis missing."},
        {"a word with no folder", u"abcdefghijklmnop", 6, u"abcdef\nghijkl\nmnop"},
        {"leading spaces kept", u"  --help  print", 40, u"  --help  print"},
        {"exactly the width", u"abcd efgh", 4, u"abcd\nefgh"},
        {"empty", u"", 80, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapMessageText(c.text, c.width), c.shown) << c.label;

    // No line of a long message with a long path is longer than the box's line.
    std::u16string path = u"/tmp";
    // Thirty folders of 8 characters after "/tmp" make a path of 244 characters without a single
    // space, so it can be broken only after a slash or inside a name.
    for (int i = 0; i < 30; ++i)
        path += u"/folder" + std::u16string(1, char16_t(u'a' + i % 26));
    const std::u16string wrapped = WrapMessageText(u"The file " + path + u"/Tarvion.qor is missing.");
    size_t start = 0;
    for (size_t end = wrapped.find(u'\n'); start <= wrapped.size(); end = wrapped.find(u'\n', start))
    {
        const size_t length = (end == std::u16string::npos ? wrapped.size() : end) - start;
        EXPECT_LE(length, kMessageBoxLineWidth);
        if (end == std::u16string::npos)
            break;
        start = end + 1;
    }
    // Only the line breaks are taken out. Spaces lost at a break do not matter, because the path
    // has none.
    std::u16string joined;
    for (char16_t c : wrapped)
    {
        if (c != u'\n')
            joined += c;
    }
    EXPECT_NE(joined.find(path + u"/Tarvion.qor"), std::u16string::npos) << "the path is whole, only broken into lines";
}

// SDL's box waits for a click and takes no notice of signals: the wait for it ends on a quit signal.
TEST(Dialog, AQuitSignalClosesAnOpenNativeBox)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE(InstallQuitSignals());
    // The signal handlers must be in place before this thread starts, since SIGTERM would
    // otherwise end the test process. The clock starts slightly after the thread's one second,
    // hence the lower limit of 900 ms below.
    std::thread signaller([] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(::getpid(), SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool answer = ShowNativeMessageBox(u"Caption", u"Nobody clicks this box.", -1, true);
    const auto waited = std::chrono::steady_clock::now() - start;
    signaller.join();
    EXPECT_EQ(GetQuitSignal(), SIGTERM);
    RemoveQuitSignals();
    ResetQuitSignalForTesting();
    EXPECT_FALSE(answer) << "a box closed by the signal chose nothing";
    EXPECT_GE(waited, std::chrono::milliseconds(900)) << "the box was not shown";
    EXPECT_LT(waited, std::chrono::seconds(30));
}
