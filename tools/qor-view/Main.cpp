// qor-view: the engine on its own, for demos, tests and modders. It starts the engine as the
// game does (the system node file, the main window), loads one node file under "/Demo" and
// runs frames until the main window is closed, Escape is pressed or a number of frames has run.
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/Window.h"
#include "engine/files/FileNode.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "platform/Application.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/Utf.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace
{
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: qor-view [--frames N] [--delta SECONDS] [--screenshot FILE.png] [--] FILE.qor\n"
    "Runs the engine on one node file, loaded as \"/Demo\", until the window is closed, Escape\n"
    "is pressed or N frames of the loaded file have run.\n"
    "  --frames N             stop after N frames (1 or more)\n"
    "  --delta SECONDS        every frame lasts SECONDS (more than 0, at most 3600), whatever the clock says;\n"
    "                         the clock stands while the file loads\n"
    "  --screenshot FILE.png  write the last frame of the newest window as a PNG\n"
    "  --help                 print this and end\n";

/// Frames of waiting for the load before the viewer gives up on it (about a minute at the
/// frame rate the loop keeps).
constexpr uint32_t kLoadFrameLimit = 12000;

struct Options
{
    uint32_t frames = 0; ///< 0: no limit
    double delta = 0.0;  ///< 0: the real clock
    std::string screenshot;
    std::string file;
    bool help = false;
};

bool g_EscapePressed = false;

bool ParseFrames(const char* text, uint32_t& frames)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value == 0 || value > 0xFFFFFFFFull)
        return false;
    frames = static_cast<uint32_t>(value);
    return true;
}

bool ParseDelta(const char* text, double& delta)
{
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno != 0 || !std::isfinite(value) || value <= 0.0 || value > 3600.0)
        return false;
    delta = value;
    return true;
}

/// The reason for a bad command line, or nothing when it is good.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        const bool takesValue = argument == "--frames" || argument == "--delta" || argument == "--screenshot";
        // An option after it is no value: "--frames -- FILE" (as scripts/view passes the file) or
        // "--frames --delta 1" lacks the number rather than naming a strange one.
        if (takesValue && (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0))
            return argument + " needs a value";
        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
            return std::nullopt;
        }
        if (argument == "--frames")
        {
            if (!ParseFrames(argv[++i], options.frames))
                return std::string("--frames takes a whole number from 1: ") + argv[i];
        }
        else if (argument == "--delta")
        {
            if (!ParseDelta(argv[++i], options.delta))
                return std::string("--delta takes seconds above 0 and at most 3600: ") + argv[i];
        }
        else if (argument == "--screenshot")
        {
            options.screenshot = argv[++i];
            if (options.screenshot.empty())
                return "--screenshot needs a file name";
        }
        else if (argument == "--")
        {
            if (i + 2 != argc || !options.file.empty())
                return "one node file is expected";
            options.file = argv[++i];
        }
        else if (argument.size() > 1 && argument[0] == '-')
            return "unknown option " + argument;
        else if (!options.file.empty())
            return "one node file is expected, not two";
        else
            options.file = argument;
    }
    if (options.file.empty())
        return "no node file given";
    return std::nullopt;
}

/// The engine finds its node files relative to the working folder: when the viewer is started
/// elsewhere, it moves into the run folder of the source tree above the program.
bool EnterRunFolder(const char* program)
{
    std::error_code error;
    if (fs::exists(ToUtf8(kSystemFilePath), error))
        return true;
    fs::path folder = fs::absolute(program, error).parent_path();
    for (; !folder.empty(); folder = folder.parent_path())
    {
        const fs::path run = folder / "data" / "Qor" / "Bin" / "x64";
        if (fs::is_directory(run, error))
        {
            fs::current_path(run, error);
            return !error;
        }
        if (folder == folder.parent_path())
            break;
    }
    return false;
}

bool OnControl(CEventPayload* event, void*)
{
    // Read from the bytes, never cast: a peer's or a stray poster's payload is not a record class.
    CControlRecord record;
    if (!record.Read(event))
        return true;
    if (record.GetDevice() == ControlDeviceKeyboard && record.GetKind() == ControlKindButton &&
        record.GetCode() == GetKeyCodeOfVirtualKey(0x1B) && record.IsPressed())
        g_EscapePressed = true;
    return true;
}

CWindow* FindMainWindow()
{
    CHandle node = FindNodeFrom(CName(u"/System/Window"), false, GetRootNode());
    return dynamic_cast<CWindow*>(node.As<CNode>());
}

/// Closing the main window hides it; the node's Mode does not follow, the native window does.
bool IsMainWindowClosed()
{
    CWindow* window = FindMainWindow();
    return window != nullptr && window->GetWindowHandle() != nullptr &&
           GetWindowMode(window->GetWindowHandle()) == WindowModeHidden;
}

/// The newest window the demo made: the file builds its nodes in order, so the last one a
/// depth-first walk meets; the main window when the demo made none.
CWindow* FindScreenshotWindow(CNode* demo)
{
    CWindow* newest = nullptr;
    std::vector<CNode*> pending{demo};
    while (!pending.empty())
    {
        CNode* node = pending.back();
        pending.pop_back();
        if (node == nullptr)
            continue;
        if (auto* window = dynamic_cast<CWindow*>(node); window != nullptr && window->GetWindowHandle() != nullptr)
            newest = window;
        for (size_t i = node->GetChildCount(); i > 0; --i)
            pending.push_back(node->GetChild(i - 1).As<CNode>());
    }
    return newest != nullptr ? newest : FindMainWindow();
}

enum class Outcome
{
    Ended,
    LoadFailed,
    ScreenshotFailed,
};

Outcome RunDemo(const Options& options, const std::u16string& file, std::string& reason)
{
    CHandle demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
    CFileNodeCore* fileNode = AsFileNode(demo);
    if (fileNode == nullptr)
    {
        reason = "the node \"/Demo\" could not be made";
        return Outcome::LoadFailed;
    }
    fileNode->SetFile(file);

    bool loaded = false;
    uint32_t framesRun = 0;
    uint32_t framesWaited = 0;
    // With a fixed step the demo's clocks stand until everything has loaded, however long the
    // workers take: every run then shows the same moment after the same number of frames.
    if (options.delta != 0.0)
        SetTimeFrameDeltaSource([] { return 0.0; });
    while (true)
    {
        if (const int signal = GetQuitSignal())
        {
            PrintLog(2, u"Quitting on signal %d", signal);
            break;
        }
        EngineFrame();
        auto* group = dynamic_cast<CGroupFile*>(demo.As<CNode>());
        if (group == nullptr)
        {
            reason = "the node \"/Demo\" was destroyed";
            return Outcome::LoadFailed;
        }
        if (!loaded)
        {
            if (group->LastLoadFailed())
            {
                SetTimeFrameDeltaSource(nullptr);
                reason = ToUtf8(file.c_str()) + " could not be loaded (Log.txt says why)";
                return Outcome::LoadFailed;
            }
            loaded = group->IsLoaded();
            if (loaded)
                SetTimeFrameDeltaSource(nullptr);
            if (!loaded && ++framesWaited >= kLoadFrameLimit)
            {
                reason = ToUtf8(file.c_str()) + " did not finish loading";
                return Outcome::LoadFailed;
            }
        }
        else if (options.frames != 0 && ++framesRun >= options.frames)
            break;
        if (g_EscapePressed || IsMainWindowClosed())
            break;
        // The renderer does not wait for the display yet: leave the processor to others.
        SleepMicroseconds(5000);
    }

    if (options.screenshot.empty())
        return Outcome::Ended;
    if (!IsRenderDeviceRunning())
    {
        reason = "--screenshot needs the render device, which is not running (no display?)";
        return Outcome::ScreenshotFailed;
    }
    CWindow* window = FindScreenshotWindow(demo.As<CNode>());
    if (window == nullptr || window->GetWindowHandle() == nullptr)
    {
        reason = "--screenshot found no window to read";
        return Outcome::ScreenshotFailed;
    }
    // The window is drawn once more exactly as the last frame drew it, and read before the swap.
    window->RequestScreenshot(options.screenshot);
    window->Render(0);
    if (!window->WasScreenshotWritten())
    {
        reason = options.screenshot + " could not be written";
        return Outcome::ScreenshotFailed;
    }
    return Outcome::Ended;
}
}

int main(int argc, char** argv)
{
    Options options;
    if (std::optional<std::string> error = ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr, "qor-view: %s\n%s", error->c_str(), kUsage);
        return 2;
    }
    if (options.help)
    {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Both paths are taken from where the viewer was started, before it moves to its run folder.
    std::error_code error;
    const fs::path file = fs::absolute(options.file, error);
    if (!error && fs::is_directory(file, error))
    {
        std::fprintf(stderr, "qor-view: %s is a folder, not a node file\n", options.file.c_str());
        return 1;
    }
    if (error || !fs::is_regular_file(file, error))
    {
        std::fprintf(stderr, "qor-view: %s: no such node file\n", options.file.c_str());
        return 1;
    }
    if (!options.screenshot.empty())
        options.screenshot = fs::absolute(options.screenshot, error).string();
    if (!EnterRunFolder(argv[0]))
    {
        std::fprintf(stderr, "qor-view: the engine's data (%s) is not reachable from here\n",
                     ToUtf8(kSystemFilePath).c_str());
        return 1;
    }

    SetApplicationName(u"QorView");
    InstallQuitSignals();
    SetFixedFrameDelta(options.delta);
    if (!EngineInit())
    {
        std::fprintf(stderr, "qor-view: the engine could not start\n");
        EngineShutdown();
        return 1;
    }
    RegisterEventHandler(u"Control", OnControl, nullptr, nullptr, nullptr);
    std::string reason;
    const Outcome outcome = RunDemo(options, ToUtf16(file.string().c_str()), reason);
    UnregisterEventHandler(u"Control", OnControl, nullptr, nullptr, nullptr);
    EngineShutdown();
    RemoveQuitSignals();
    if (outcome != Outcome::Ended)
    {
        std::fprintf(stderr, "qor-view: %s\n", reason.c_str());
        return 1;
    }
    return 0;
}
