// The engine's log. Each accepted line is stamped with the local time, handed to the rest of the
// program as a "Log" event (the developer console shows those) and appended to "Log.txt" in the
// user's folder. Any thread may log, also before the engine starts and after it stops.
//
// Lock order: the log lock is taken first; inside it the event is built (registry lock) and
// queued (pending lock), one after the other. The event code never logs while holding its locks,
// so the order cannot be turned round.
#include "engine/core/Log.h"

#include "engine/core/Event.h"
#include "engine/core/StringUtil.h"
#include "engine/files/FileSystem.h"
#include "engine/files/FileUtil.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Lock.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
/// The formatted text holds at most this many units; longer output is cut.
constexpr size_t kMaxTextLength = 16383;

constexpr char16_t kLogFileName[] = u"Log.txt";
constexpr char16_t kOldLogFileName[] = u"Log.old.txt";

struct CLogState
{
    CLock lock;
    /// Prefix and text of the last accepted line, without its stamp: the repeat test.
    std::u16string previousLine;
    /// Where "Log.txt" lives; empty until the first line of the run reaches the file.
    std::u16string folder;
    /// Native file system rooted at the folder, made with it.
    std::unique_ptr<CFileSystem> fileSystem;
    /// Reused for the bytes of each line.
    std::vector<uint8_t> bytes;
};

// Never destroyed: threads and static destructors may log while the process exits.
CLogState& LogState()
{
    static CLogState* state = new CLogState;
    return *state;
}

// The event and file layers never log on the way to writing a line; should one ever do, the
// nested call is dropped instead of recursing without end under the re-entrant log lock.
thread_local bool t_InsideLog = false;

const char16_t* PrefixOfLevel(uint32_t level)
{
    switch (level)
    {
    case kLogWarning:
        return u" Warning - ";
    case kLogError:
        return u" ERROR - ";
    default:
        return u" ";
    }
}

/// "[HH:MM:SS]" of the local time now, hours 00 to 23, written at out (kTimeStampLength units).
constexpr size_t kTimeStampLength = 10;
void WriteTimeStamp(char16_t* out)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    GetLocalDateTime(year, month, day, hour, minute, second);
    auto twoDigits = [](char16_t* at, int value) {
        if (value < 0 || value > 99)
            value = 0;
        at[0] = static_cast<char16_t>(u'0' + value / 10);
        at[1] = static_cast<char16_t>(u'0' + value % 10);
    };
    out[0] = u'[';
    twoDigits(out + 1, hour);
    out[3] = u':';
    twoDigits(out + 4, minute);
    out[6] = u':';
    twoDigits(out + 7, second);
    out[9] = u']';
}

/// A folder text without its final "/"; the root itself becomes empty (unusable for the log).
std::u16string WithoutFinalSlash(std::u16string folder)
{
    while (!folder.empty() && folder.back() == u'/')
        folder.pop_back();
    return folder;
}

/// Documents + "/Brevalin Games" + "/" + application name when one is set. Without a Documents
/// folder the log goes to the user's home, else to the working folder: never to the root of the
/// file system, where it could not be written (or would be written for every user).
std::u16string ComposeLogFolder()
{
    std::u16string base = WithoutFinalSlash(GetDocumentsPath());
    if (base.empty())
    {
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] != 0)
        {
            base = PathFromNative(home);
            NormalizePath(base);
            base = WithoutFinalSlash(base);
        }
    }
    if (base.empty())
        base = WithoutFinalSlash(GetCurrentPath());
    // When even the working folder is unknown (or is the root), a relative folder still resolves
    // against the working folder at each write.
    std::u16string folder = base.empty() ? std::u16string(u"Brevalin Games") : base + u"/Brevalin Games";
    const char16_t* application = GetApplicationName();
    if (application != nullptr && application[0] != 0)
    {
        folder += u'/';
        folder += application;
    }
    return folder;
}

/// The first line of a run starts a new log. The previous run's log is kept as "Log.old.txt"
/// (replacing the one before it): after a crash it is the only account of what happened.
void StartLogFile(CLogState& state)
{
    state.folder = ComposeLogFolder();
    state.fileSystem = CreateNativeFileSystem(state.folder.c_str());
    const std::u16string previous = state.folder + u"/" + kLogFileName;
    const std::u16string kept = state.folder + u"/" + kOldLogFileName;
    if (!FileExists(previous.c_str()) || !RenameFile(previous.c_str(), kept.c_str()))
        state.fileSystem->FileDestroy(kLogFileName);
    state.fileSystem->CreateFile(kLogFileName);
}

/// Opens, appends and closes, so the line is in the file when the call returns; a file that
/// cannot be opened loses the line silently (the event has gone out all the same).
/// The line is written with a line feed after it.
void AppendToLogFile(CLogState& state, std::u16string_view line)
{
    if (state.folder.empty())
        StartLogFile(state);
    std::unique_ptr<CStreamWriter> writer = state.fileSystem->OpenReadWrite(kLogFileName);
    if (writer == nullptr)
        return;
    // UTF-16 little-endian whatever the machine's order, without a byte-order mark.
    state.bytes.resize((line.size() + 1) * 2);
    for (size_t i = 0; i < line.size(); ++i)
    {
        state.bytes[2 * i] = static_cast<uint8_t>(line[i] & 0xFF);
        state.bytes[2 * i + 1] = static_cast<uint8_t>(line[i] >> 8);
    }
    state.bytes[2 * line.size()] = static_cast<uint8_t>(u'\n');
    state.bytes[2 * line.size() + 1] = 0;
    if (writer->Seek(writer->Size()))
        writer->Write(state.bytes.data(), state.bytes.size());
}
}

void PrintLog(uint32_t level, const char16_t* format, ...)
{
    if (level < kLogInfo || format == nullptr || t_InsideLog)
        return;

    // Formatting needs none of the shared state, so it runs before the lock is taken.
    std::u16string candidate = PrefixOfLevel(level);
    std::u16string text;
    va_list arguments;
    va_start(arguments, format);
    FormatWideV(text, kMaxTextLength, format, arguments);
    va_end(arguments);
    const size_t nul = text.find(u'\0');
    if (nul != std::u16string::npos)
        text.resize(nul);
    candidate += text;

    CLogState& state = LogState();
    CLockGuard guard(state.lock);
    t_InsideLog = true;

    // A repeat costs only this comparison: nothing is stamped, posted or written. The prefix
    // takes part, so the same text at another level is a new line.
    if (candidate == state.previousLine)
    {
        t_InsideLog = false;
        return;
    }
    state.previousLine = candidate;

    // The stamped line is built in place in the event, as the text of its payload: the line with
    // its NUL, then the level, as the writers of a posted event would put them (the line holds no
    // NUL: the text was cut at its first one). The file gets it first, as the event may be
    // delivered and gone as soon as it is queued.
    auto* event = new CTextEvent(u"Log", kTimeStampLength + candidate.size(), level);
    char16_t* line = event->GetTextData();
    WriteTimeStamp(line);
    std::copy(candidate.begin(), candidate.end(), line + kTimeStampLength);
    AppendToLogFile(state, event->GetText());
    QueueEvent(event);
    t_InsideLog = false;
}

void ResetLogForTesting()
{
    CLogState& state = LogState();
    CLockGuard guard(state.lock);
    state.previousLine.clear();
    state.folder.clear();
    state.fileSystem.reset();
}
