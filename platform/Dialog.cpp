#include "platform/Dialog.h"

#include "platform/Process.h"
#include "platform/Utf.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace
{
std::atomic<MessageBoxHandler> g_Handler{nullptr};
std::atomic<bool> g_Answer{true};

void WriteBoxLine(const char16_t* caption, const char16_t* text, bool withCancel, bool answer)
{
    std::string line = "[message box] ";
    line += ToUtf8(caption);
    line += ": ";
    line += ToUtf8(text);
    line += withCancel ? (answer ? " -> OK\n" : " -> Cancel\n") : "\n";
    std::fputs(line.c_str(), stderr);
}

// Nobody could answer a box here: show it on standard error and go on.
bool DefaultMessageBox(const char16_t* caption, const char16_t* text, intptr_t, bool withCancel)
{
    const bool answer = withCancel ? g_Answer.load() : true;
    WriteBoxLine(caption, text, withCancel, answer);
    return answer;
}

bool ShowBox(const char16_t* caption, const char16_t* text, intptr_t owner, bool withCancel)
{
    const MessageBoxHandler handler = g_Handler.load();
    return (handler != nullptr ? handler : DefaultMessageBox)(caption, text, owner, withCancel);
}
}

std::u16string WrapMessageText(const std::u16string& text, size_t width)
{
    if (width == 0)
        width = 1;
    std::u16string wrapped;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        std::u16string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r')
            line.pop_back();
        // Greedy filling, word by word. The spaces between words are kept as written (a run of
        // them is the writer's layout) except where the line breaks.
        std::u16string current;
        size_t spaces = 0;
        bool broken = false;
        size_t at = 0;
        for (bool first = true; at <= line.size(); first = false)
        {
            const size_t space = line.find(u' ', at);
            const size_t stop = space == std::u16string::npos ? line.size() : space;
            std::u16string word = line.substr(at, stop - at);
            at = stop + 1;
            if (!first)
                ++spaces;
            if (word.empty())
                continue;
            const size_t join = current.empty() && broken ? 0 : spaces;
            if (current.size() + join + word.size() <= width)
            {
                current.append(join, u' ');
                current += word;
                spaces = 0;
                continue;
            }
            if (!current.empty())
                wrapped += current + u'\n';
            broken = true;
            spaces = 0;
            while (word.size() > width)
            {
                // After the last "/" that keeps the piece within the line, so that the folders
                // of a path stay whole.
                size_t cut = word.rfind(u'/', width - 1);
                cut = cut == std::u16string::npos || cut == 0 ? width : cut + 1;
                wrapped += word.substr(0, cut) + u'\n';
                word.erase(0, cut);
            }
            current = word;
        }
        wrapped += current;
        if (end == text.size())
            break;
        wrapped += u'\n';
        start = end + 1;
    }
    return wrapped;
}

namespace
{
/// What the box's process tells its parent.
struct CBoxAnswer
{
    int32_t shown = 0;
    int32_t chosen = 1;
};

constexpr int kAnswerChannel = 3;
constexpr char kChannelVariable[] = "QOR_BOX_CHANNEL";
constexpr char kTitleVariable[] = "QOR_BOX_TITLE";
constexpr char kTextVariable[] = "QOR_BOX_TEXT";
constexpr char kCancelVariable[] = "QOR_BOX_CANCEL";
/// Far below the kernel's limit on one environment entry (128 KiB), so that the start never fails.
constexpr size_t kLongestBoxText = 64 * 1024;

SDL_MessageBoxData BoxData(const char* title, const char* message, bool withCancel)
{
    static const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "Cancel"},
    };
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_ERROR;
    data.title = title;
    data.message = message;
    data.numbuttons = withCancel ? 2 : 1;
    data.buttons = buttons;
    return data;
}

/// The box's own process: a fresh start of this program's file, asked for by the environment
/// ShowBoxInChild gives it. It shows the box before anything else of the program starts, tells
/// the waiting program the answer and ends. Nothing else runs there: only a process that was
/// started afresh may open the display, since a process forked from one with running threads (the
/// GL driver's, the jobs', the sound's) inherits every lock they held at that moment, and the
/// loader's or the allocator's left locked hangs the box for good.
__attribute__((constructor(101))) void RunBoxProcessIfAsked()
{
    const char* channel = std::getenv(kChannelVariable);
    if (channel == nullptr || std::strcmp(channel, "3") != 0)
        return;
    struct stat answer
    {
    };
    // Only the program that asked leaves a pipe there: a stray variable starts nothing.
    if (::fstat(kAnswerChannel, &answer) != 0 || !S_ISFIFO(answer.st_mode))
        return;
    const char* title = std::getenv(kTitleVariable);
    const char* text = std::getenv(kTextVariable);
    const char* cancel = std::getenv(kCancelVariable);
    const SDL_MessageBoxData data =
        BoxData(title != nullptr ? title : "", text != nullptr ? text : "", cancel != nullptr && cancel[0] == '1');
    CBoxAnswer result;
    result.shown = SDL_ShowMessageBox(&data, &result.chosen) == 0 ? 1 : 0;
    const bool told = ::write(kAnswerChannel, &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::_exit(told ? 0 : 1);
}

/// Shows the box in a child process and waits for it, or for a quit signal, whichever comes
/// first. SDL's box waits for a click and for nothing else (it takes signals and goes on
/// waiting), so the caller must not be the one inside it. False when it was not shown.
bool ShowBoxInChild(const std::string& title, std::string message, bool withCancel, int& chosen, bool& interrupted)
{
    interrupted = false;
    if (message.size() > kLongestBoxText)
    {
        size_t cut = kLongestBoxText;
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80)
            --cut;
        message.resize(cut);
    }
    // Everything the child needs is made here: between fork and exec only calls that are safe in a
    // copy of a process with threads may run.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string_view text = *entry;
        if (!text.starts_with("QOR_BOX_"))
            environment.emplace_back(text);
    }
    environment.push_back(std::string(kChannelVariable) + "=3");
    environment.push_back(std::string(kTitleVariable) + "=" + title);
    environment.push_back(std::string(kTextVariable) + "=" + message);
    environment.push_back(std::string(kCancelVariable) + "=" + (withCancel ? "1" : "0"));
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char name[] = "message-box";
    char* argv[] = {name, nullptr};
    sigset_t defaults;
    sigemptyset(&defaults);

    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
    {
        ::close(channel[0]);
        ::close(channel[1]);
        return false;
    }
    if (child == 0)
    {
        // A group of its own, so that one kill also reaches the process SDL starts for the box.
        // This process goes when the program goes; SDL's own box process outlives only a program
        // killed outright, as it always has.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        // Neither the program's quit handlers nor its crash guard belong to the box.
        struct sigaction plain
        {
        };
        plain.sa_handler = SIG_DFL;
        for (int number : {SIGTERM, SIGINT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            ::sigaction(number, &plain, nullptr);
        ::sigprocmask(SIG_SETMASK, &defaults, nullptr);
        // Only the answer's channel and the standard streams: a box left open must not hold the
        // program's files, the one-copy lock above all, once the program is gone.
        if (channel[1] == kAnswerChannel)
            ::fcntl(kAnswerChannel, F_SETFD, 0);
        else if (::dup2(channel[1], kAnswerChannel) != kAnswerChannel)
            ::_exit(1);
        ::close_range(kAnswerChannel + 1, ~0U, 0);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::setpgid(child, child);
    ::close(channel[1]);
    CBoxAnswer answer;
    size_t got = 0;
    for (;;)
    {
        if (GetQuitSignal() != 0)
        {
            interrupted = true;
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            break;
        }
        // A short wait: a signal that lands between the check and the poll is seen at the next turn.
        pollfd watch{channel[0], POLLIN, 0};
        const int ready = ::poll(&watch, 1, 50);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t part = ::read(channel[0], reinterpret_cast<char*>(&answer) + got, sizeof answer - got);
        if (part < 0 && errno == EINTR)
            continue;
        if (part <= 0)
            break;
        got += static_cast<size_t>(part);
        if (got == sizeof answer)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (interrupted || got != sizeof answer || answer.shown == 0)
        return false;
    chosen = answer.chosen;
    return true;
}
}

bool ShowNativeMessageBox(const char16_t* caption, const char16_t* text, intptr_t, bool withCancel)
{
    const std::string title = ToUtf8(caption != nullptr ? caption : u"");
    const std::string message = ToUtf8(WrapMessageText(text != nullptr ? text : u"").c_str());
    int chosen = 1;
    bool interrupted = false;
    // SDL's box opens its own connection to the display and needs neither SDL_Init nor a window;
    // without a display it fails at once.
    const bool shown = ShowBoxInChild(title, message, withCancel, chosen, interrupted);
    // Asked to quit while the box was open: nothing was chosen, so nothing is agreed to.
    const bool answer = interrupted ? !withCancel : (!shown || chosen != 0);
    WriteBoxLine(caption != nullptr ? caption : u"", text != nullptr ? text : u"", withCancel, answer);
    return answer;
}

void SetMessageBoxHandler(MessageBoxHandler handler)
{
    g_Handler.store(handler);
}

void SetMessageBoxAnswer(bool ok)
{
    g_Answer.store(ok);
}

bool ShowOkCancelBox(const char16_t* caption, const char16_t* text, intptr_t owner)
{
    return ShowBox(caption, text, owner, true);
}

void ShowOsMessageBox(const char16_t* caption, const char16_t* text, intptr_t owner)
{
    ShowBox(caption, text, owner, false);
}
