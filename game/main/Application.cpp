#include "game/main/Application.h"

#include "engine/main/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/core/StringUtil.h"
#include "engine/core/Window.h"
#include "engine/files/FileSystem.h"
#include "engine/files/Module.h"
#include "engine/render/Window.h"
#include "game/main/GameTypes.h"
#include "game/main/PlayerGame.h"
#include "game/app/Services.h"
#include "game/sim/faction/InfoPost.h"
#include "game/main/Startup.h"
#include "game/app/State.h"
#include "game/platform/CrashReport.h"
#include "game/platform/SystemFacts.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/CrashGuard.h"
#include "platform/Dialog.h"
#include "platform/File.h"
#include "platform/Process.h"
#include "platform/SystemInfo.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "platform/Window.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace
{
bool g_Quit = false;
/// A start-up error ended the program (EndProgramWithError).
bool g_Failed = false;
/// True while the window title still has to be written (at start, and after the window was lost).
bool g_TitlePending = true;
/// The marker of the last run's crash, kept for the "Report" handler until it has reported it.
bool g_HasPreviousCrash = false;
PreviousCrash g_PreviousCrash;
/// Whether the last run's crash has been handed to "Report" (once the user settings are there).
bool g_PreviousCrashSent = false;
/// The scenario the program plays, if any.
CScenarioOptions g_ScenarioOptions;

constexpr const char16_t* kLowMemoryCaption = u"Low memory available.";
constexpr const char16_t* kLowMemoryText =
    u"You need a minimum between 4 and 6 GB of FREE memory\nto be able to run the game properly.\n\n"
    u"Best to close some programs and launch the game again.";
constexpr const char16_t* kGpuToolText =
    u"Normally, these types of programs can cause\n\ninstability in the system to run the game correctly.\n\n"
    u"It is better to disable it and start a new game.";
constexpr double kWindowWatchDelay = 5.0;
constexpr double kWindowWatchPeriod = 0.5;

// The engine finds its node files relative to the working folder; when started from elsewhere
// (the build folder), move into the run folder of the source tree above the program. False
// when neither the working folder nor a folder above the program holds the game's data.
bool EnterRunFolder(const char* program)
{
    std::error_code error;
    if (std::filesystem::exists(kSystemFilePath, error))
        return true;
    if (program == nullptr)
        return false;
    std::filesystem::path folder = std::filesystem::absolute(program, error).parent_path();
    for (; !folder.empty(); folder = folder.parent_path())
    {
        std::filesystem::path run = folder / "data" / "Qor" / "Bin" / "x64";
        if (std::filesystem::is_directory(run, error))
        {
            std::filesystem::current_path(run, error);
            return !error;
        }
        if (folder == folder.parent_path())
            return false;
    }
    return false;
}

/// The crash guard and the one-copy lock live in the user's folder, which must exist first.
/// Creates it folder by folder (Documents itself may not exist yet in a fresh home); on failure
/// problem names the folder that could not be made and the system's reason.
bool CreateUserFolder(const std::u16string& folder, std::u16string& problem)
{
    for (size_t end = folder.find(u'/', 1);; end = folder.find(u'/', end + 1))
    {
        const std::u16string part = folder.substr(0, end);
        if (!part.empty() && !IsFolder(part.c_str()))
        {
            if (FileExists(part.c_str()))
            {
                problem = u"cannot create the folder " + folder + u": " + part + u" is a file, not a folder";
                return false;
            }
            if (!CreateFolder(part.c_str()))
            {
                // Read at once: the check below sets the error number of its own.
                const std::u16string reason = GetLastSystemErrorText();
                // Another start may have made it meanwhile.
                if (!IsFolder(part.c_str()))
                {
                    problem = u"cannot create the folder " + part + u": " + reason;
                    return false;
                }
            }
        }
        if (end == std::u16string::npos)
            return true;
    }
}

/// The one-copy lock, held until the process ends.
CInstanceLock g_InstanceLock;
constexpr const char16_t* kInstanceLockFile = u"/Dunmereth.lock";
constexpr const char16_t* kAlreadyRunningCaption = u"Dunmereth is already running";

/// Takes the crash of the previous run, which could not be reported inside the fault. The report
/// waits for the user settings, which say where reports go (SendPreviousCrashReport).
void TakeCrashOfPreviousRun()
{
    const std::u16string& folder = GetGameDocumentsPath();
    if (folder.empty() || !TakePreviousCrash(folder.c_str(), g_PreviousCrash))
        return;
    g_HasPreviousCrash = true;
    PrintLog(kLogError, u"Exception code %u - %ls", static_cast<uint32_t>(g_PreviousCrash.signal),
             g_PreviousCrash.signalName.c_str());
}

/// Sends "Report" for the previous run's crash once the user settings have loaded.
void SendPreviousCrashReport()
{
    if (!g_HasPreviousCrash || g_PreviousCrashSent || GetStartupStep() < kStartupLanguage)
        return;
    g_PreviousCrashSent = true;
    SendEvent(u"Report", nullptr, nullptr);
}

/// The service's "outdated" answer ends the program through the normal shutdown, with code 1.
void EndAfterOutdatedReport(int)
{
    g_Failed = true;
    g_Quit = true;
}

void LogStartFacts()
{
    PrintLog(kLogInfo, u"%ls", FormatStartDate(Time64()).c_str());
    PrintLog(kLogInfo, u"Time Drift: %d", GetTimeDrift());
    PrintLog(kLogInfo, u"%ls", kApplicationVersionText);
    PrintLog(kLogInfo, u"WorkPath: %ls", GetPlatformCurrentFolder().c_str());

    PrintLog(kLogInfo, u"Physical memory available %.3f GB", static_cast<double>(GetFreePhysicalMemoryGB()));
    if (IsLowMemory(GetFreePhysicalMemoryGB()))
        ShowOsMessageBox(kLowMemoryCaption, kLowMemoryText, -1);

    if (IsProcessRunning(kGpuTweakProcess))
    {
        std::u16string caption = std::u16string(u"Incompatible ") + kGpuTweakProcess + u" program detected.";
        PrintLog(kLogInfo, u"%ls", caption.c_str());
        ShowOsMessageBox(caption.c_str(), kGpuToolText, -1);
    }
    PrintLog(kLogInfo, u"%ls", GetOsCaption().c_str());
}

/// Whether a quit signal has come; logs it.
bool LogQuitSignal()
{
    const int signal = GetQuitSignal();
    if (signal != 0)
        PrintLog(kLogInfo, u"Quitting on signal %d (%ls)", signal, signal == SIGINT ? u"SIGINT" : u"SIGTERM");
    return signal != 0;
}

void RegisterHandlers()
{
    RegisterEventHandler(u"Control", OnControlQuit, nullptr, nullptr, nullptr);
    RegisterEventHandler(u"Qor:Quit", OnQuitEvent, nullptr, nullptr, nullptr);
    RegisterEventHandler(u"Qor:Window", OnWindowEvent, nullptr, nullptr, nullptr);
}

void UnregisterHandlers()
{
    UnregisterEventHandler(u"Qor:Window", OnWindowEvent, nullptr, nullptr, nullptr);
    UnregisterEventHandler(u"Qor:Quit", OnQuitEvent, nullptr, nullptr, nullptr);
    UnregisterEventHandler(u"Control", OnControlQuit, nullptr, nullptr, nullptr);
    UnregisterEventHandler(u"Report", OnReportEvent, nullptr, nullptr, nullptr);
}

/// A game library left in the working folder by an older version would be loaded by the module.
void DeleteStaleGameLibrary()
{
    if (CFileSystem* work = GetWorkFolder())
    {
        work->FileDestroy(u"Tarvion.dll");
        work->FileDestroy(u"Tarvion.so");
    }
}

/// The window's mode as the screen shows it: closing the window hides it without touching the
/// node's Mode, so the native window is asked when there is one.
uint32_t ShownWindowMode(CWindow* window)
{
    if (window->GetWindowHandle() != nullptr)
        return GetWindowMode(window->GetWindowHandle());
    return window->ModeProperty().GetIndex();
}
}

std::u16string FormatStartDate(int64_t seconds)
{
    std::tm local{};
    if (!LocalTime64(seconds, local))
        return u"";
    std::u16string text;
    FormatString(text, 32, u"%d%c%02d%c%02d", local.tm_year + 1900, u'-', local.tm_mon + 1, u'-', local.tm_mday);
    return text;
}

bool OnControlQuit(CEventPayload* event, void*)
{
    // Read from the bytes, never cast: a peer's or a stray poster's payload is not a record class.
    CControlRecord record;
    if (!record.Read(event))
        return true;
    if (record.GetDevice() == ControlDeviceKeyboard && record.GetKind() == ControlKindButton &&
        record.GetCode() == GetKeyCodeOfVirtualKey(0x1B) && (record.GetModifiers() & ControlModifierShift) != 0 &&
        !record.IsPressed())
        g_Quit = true;
    return true;
}

bool OnQuitEvent(CEventPayload*, void*)
{
    g_Quit = true;
    return true;
}

bool OnWindowEvent(CEventPayload*, void*)
{
    if (GetRootNode().IsAlive())
    {
        // Looked up at every run: the window node may be replaced or destroyed at any time.
        CHandle node = FindNodeFrom(CName(u"/System/Window"), false, GetRootNode());
        CWindow* window = dynamic_cast<CWindow*>(node.As<CNode>());
        if (window == nullptr)
        {
            g_TitlePending = true;
        }
        else
        {
            if (g_TitlePending)
            {
                window->TitleProperty().Set(kApplicationVersionText);
                g_TitlePending = false;
            }
            if (ShownWindowMode(window) == WindowModeHidden)
            {
                if (CNode* exitState = GetStateTableEntry(kStateIdExit).As<CNode>())
                {
                    exitState->SetState(kStateEnabled);
                    return true;
                }
            }
        }
    }
    PostEvent(u"Qor:Window", kWindowWatchPeriod);
    return true;
}

bool OnReportEvent(CEventPayload*, void*)
{
    CReportOrigin origin;
    if (g_HasPreviousCrash)
    {
        PrintLog(kLogInfo, u"Crash report: the log of the last run is %ls/Log.old.txt", GetGameDocumentsPath().c_str());
        origin.previousDump = g_PreviousCrash.dumpPath;
        // Reported once: a later "Report" is about the running game.
        g_HasPreviousCrash = false;
    }
    ReportCrash(origin);
    return true;
}

bool IsQuitRequested()
{
    return g_Quit;
}

void EndProgramWithError(const char16_t* caption, const std::u16string& text)
{
    PrintLog(kLogError, u"%ls: %ls", caption, text.c_str());
    if (!g_Failed)
        ShowSystemMessage(caption, text.c_str());
    g_Failed = true;
    g_Quit = true;
}

bool HasProgramFailed()
{
    return g_Failed;
}

void ResetApplicationForTesting()
{
    g_Quit = false;
    g_Failed = false;
    ResetQuitSignalForTesting();
    g_TitlePending = true;
    g_HasPreviousCrash = false;
    g_PreviousCrash = PreviousCrash();
    g_PreviousCrashSent = false;
}

CHandle CreateGameModule()
{
    // The module loads its library only from the working folder, never from a search path.
    SetModuleFolder(GetPlatformCurrentFolder().c_str());
    CHandle module = CreateNode(CName(u"Group:File:Module"), CName(u"Tarvion"), GetRootNode());
    CFileNodeCore* file = AsFileNode(module);
    if (file == nullptr)
    {
        PrintLog(kLogError, u"The game module \"Tarvion\" could not be made");
        return CHandle();
    }
    file->SetFile(kGameModuleFile);
    return module;
}

bool RunApplication()
{
    RegisterEventHandler(u"Report", OnReportEvent, nullptr, nullptr, nullptr);
    SetReportEndHandler(&EndAfterOutdatedReport);
    SetProductName();
    TakeCrashOfPreviousRun();
    LogStartFacts();
    // Asked to quit while a warning box was open: nothing has started that would need an end.
    if (LogQuitSignal())
    {
        UnregisterEventHandler(u"Report", OnReportEvent, nullptr, nullptr, nullptr);
        PrintLog(kLogInfo, u"%ls", kStoppedLogLine);
        return true;
    }

    // Without a display the window can never open, and nobody could see or end the program.
    if (!InitWindowSystem())
    {
        EndProgramWithError(kStartupFailedCaption, u"No display could be opened: " + GetWindowSystemError() + u".");
        UnregisterEventHandler(u"Report", OnReportEvent, nullptr, nullptr, nullptr);
        return false;
    }
    if (!EngineInit())
    {
        EndProgramWithError(kStartupFailedCaption, std::u16string(u"The engine could not start: is ") + kSystemFilePath +
                                                       u" readable from " + GetPlatformCurrentFolder() + u"?");
        UnregisterEventHandler(u"Report", OnReportEvent, nullptr, nullptr, nullptr);
        return false;
    }
    RegisterHandlers();
    DeleteStaleGameLibrary();
    CHandle module = CreateGameModule();
    RegisterGameTypes(module);
    InstallGamePlaySteps();
    InstallModSteps();
    PostEvent(u"Qor:Window", kWindowWatchDelay);
    std::unique_ptr<CScenarioRunner> scenario;
    // Without a scenario the player starts and loads games from the menu.
    std::unique_ptr<CPlayerGame> player;
    if (!g_ScenarioOptions.name.empty())
        scenario = std::make_unique<CScenarioRunner>(g_ScenarioOptions);
    else
        player = std::make_unique<CPlayerGame>();

    while (!g_Quit)
    {
        if (LogQuitSignal())
        {
            g_Quit = true;
            break;
        }
        EngineFrame();
        UpdateGameFrame();
        SendPreviousCrashReport();
        if (player != nullptr)
            player->Update();
        if (scenario != nullptr && scenario->Update() != kScenarioRunning)
        {
            if (scenario->GetStatus() == kScenarioFailed)
                g_Failed = true;
            g_Quit = true;
        }
        // The renderer does not wait for the display yet: leave the processor to others.
        SleepMicroseconds(5000);
    }

    scenario.reset();
    player.reset();
    UnregisterGameTypes();
    module.Release();
    UnregisterHandlers();
    // A game-information post under way (the closing one of the game just left) is sent first.
    ShutdownInfoPosts();
    EngineShutdown();
    PrintLog(kLogInfo, u"%ls", kStoppedLogLine);
    return !g_Failed;
}

namespace
{
/// A whole decimal number without sign within [low, high].
bool ReadWholeNumber(const char* text, uint32_t low, uint32_t high, uint32_t& value)
{
    if (*text == '\0')
        return false;
    uint64_t number = 0;
    for (const char* c = text; *c != '\0'; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;
        number = number * 10 + static_cast<uint64_t>(*c - '0');
        if (number > high)
            return false;
    }
    if (number < low)
        return false;
    value = static_cast<uint32_t>(number);
    return true;
}

/// A finite decimal number above 0 and at most high, the whole text read.
bool ReadPositiveNumber(const char* text, double high, double& value)
{
    if (*text == '\0' || *text == ' ' || *text == '\t')
        return false;
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(number) || number <= 0.0 || number > high)
        return false;
    value = number;
    return true;
}

/// "U,V": two fractions from 0 to 1, each a whole decimal number text.
bool ReadRegionPlace(const char* text, float (&place)[2])
{
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr)
        return false;
    const std::string parts[2] = {std::string(text, comma), std::string(comma + 1)};
    float values[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        const std::string& part = parts[i];
        if (part.empty() || part.front() == ' ' || part.front() == '\t')
            return false;
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(part.c_str(), &end);
        if (errno != 0 || end == part.c_str() || *end != '\0' || !std::isfinite(number) || number < 0.0 ||
            number > 1.0)
            return false;
        values[i] = static_cast<float>(number);
    }
    place[0] = values[0];
    place[1] = values[1];
    return true;
}

/// A save's name: printable text of up to 64 characters, without the quotes and back slashes
/// that the save's index would have to escape, nor leading or trailing blanks.
bool ReadSaveName(const char* text, std::u16string& name)
{
    const std::u16string wide = ToUtf16(text);
    if (wide.empty() || wide.size() > kMaxScenarioSaveName || wide.front() == u' ' || wide.back() == u' ')
        return false;
    for (char16_t c : wide)
    {
        if (c < 0x20 || c == 0x7F || c == u'"' || c == u'\\' || c == 0xFFFD)
            return false;
    }
    name = wide;
    return true;
}

bool EndsWithPng(const std::string& path)
{
    if (path.size() < 5 || path[path.size() - 5] == '/')
        return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".png";
}
}

bool ParseProgramOptions(int argc, const char* const* argv, CProgramOptions& options)
{
    CScenarioOptions& scenario = options.scenario;
    // Which value options were given, so that one given twice is refused rather than guessed.
    std::string given;
    bool scenarioOption = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i] != nullptr ? argv[i] : "";
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0)
        {
            options.help = true;
            continue;
        }
        if (std::strcmp(argument, "--version") == 0)
        {
            options.version = true;
            continue;
        }
        if (std::strcmp(argument, "--no-message-box") == 0)
        {
            options.messageBoxes = false;
            continue;
        }
        static const char* const kValueOptions[] = {"--scenario", "--seed", "--speed",      "--days",
                                                    "--save",     "--load", "--screenshot", "--region",
                                                    "--size"};
        bool known = false;
        for (const char* option : kValueOptions)
            known = known || std::strcmp(argument, option) == 0;
        if (!known)
        {
            options.unknown = argument;
            return false;
        }
        const std::string option = argument;
        if (given.find(option + " ") != std::string::npos)
        {
            options.problem = option + " is given twice";
            return false;
        }
        given += option + " ";
        if (i + 1 >= argc || argv[i + 1] == nullptr)
        {
            options.problem = option + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        bool good = true;
        if (option == "--scenario")
        {
            scenario.name = value;
            scenario.startsPaused = true;
            if (FindScenario(scenario.name) == nullptr)
            {
                options.unknownScenario = true;
                options.problem = "unknown scenario '" + scenario.name + "'";
                return false;
            }
            continue;
        }
        scenarioOption = true;
        if (option == "--seed")
        {
            good = ReadWholeNumber(value, 0, UINT32_MAX, scenario.seed);
            scenario.seedGiven = good;
        }
        else if (option == "--speed")
            good = ReadPositiveNumber(value, kMaxScenarioSpeed, scenario.speed);
        else if (option == "--days")
            good = ReadWholeNumber(value, 1, kMaxScenarioDays, scenario.days);
        else if (option == "--save")
            good = ReadSaveName(value, scenario.save);
        else if (option == "--load")
            good = ReadSaveName(value, scenario.load);
        else if (option == "--size")
        {
            good = ReadWholeNumber(value, 16, 4096, scenario.localSize);
            scenario.localSizeGiven = good;
        }
        else if (option == "--region")
        {
            good = ReadRegionPlace(value, scenario.region);
            scenario.regionGiven = good;
        }
        else
        {
            scenario.screenshot = value;
            good = EndsWithPng(scenario.screenshot);
        }
        if (!good)
        {
            options.problem = "bad value '" + std::string(value) + "' for " + option;
            return false;
        }
    }
    if (scenarioOption && scenario.name.empty())
    {
        options.problem = "the scenario options need --scenario NAME";
        return false;
    }
    if (scenario.localSizeGiven && !scenario.load.empty())
    {
        options.problem = "--size shapes a new game's land: a saved game keeps its own";
        return false;
    }
    if (scenario.regionGiven && !scenario.load.empty())
    {
        options.problem = "--region places a new game: a saved game keeps its own region";
        return false;
    }
    if (scenario.seedGiven && !scenario.load.empty())
    {
        options.problem = "--seed starts a new game and --load continues a saved one: give one of them";
        return false;
    }
    // A scenario that ends by itself (WorldMap) writes its picture when it ends, not after days.
    const CScenario* chosen = FindScenario(scenario.name);
    const bool endsItself = chosen != nullptr && chosen->poll != nullptr;
    if (endsItself && scenario.screenshot.empty())
    {
        options.problem = "--scenario " + scenario.name + " writes a picture: it needs --screenshot F.png";
        return false;
    }
    if ((!scenario.save.empty() || (!scenario.screenshot.empty() && !endsItself)) && scenario.days == 0)
    {
        options.problem = "--save and --screenshot happen when the days are over: they need --days D";
        return false;
    }
    return true;
}

std::string GetProgramUsage()
{
    return "Usage: dunmereth [--help] [--version] [--no-message-box]\n"
           "       dunmereth --scenario NAME [--seed N] [--speed S] [--days D] [--save TEXT] [--load TEXT]\n"
           "                 [--screenshot F.png] [--region U,V] [--size N]\n"
           "\n"
           "Starts Dunmereth. Shift+Escape or closing the window quits.\n"
           "\n"
           "  --help            print this text and exit\n"
           "  --version         print the version and exit\n"
           "  --no-message-box  write errors to standard error only, without a message box\n"
           "\n"
           "Scenarios (a developer's tool): once the game's files are loaded, start a new game made\n"
           "for one purpose in place of the menu. A scenario run shows no message boxes.\n"
           "  --scenario NAME   the scenario to play, one of:\n" +
           DescribeScenarios() +
           "  --seed N          the new game's seed, 0 to 4294967295 (default 1)\n"
           "  --speed S         game minutes per real second, above 0 up to 1000000 (default 1)\n"
           "  --days D          end after D game days, 1 to 100000 (default: play until quit)\n"
           "  --save TEXT       when the days are over, save the game under the name TEXT\n"
           "  --load TEXT       continue the newest saved game named TEXT instead of a new game\n"
           "  --screenshot F.png  when the days are over, write the last frame to F.png (WorldMap:\n"
           "                    the picture of the world, once the local map is made)\n"
           "  --region U,V      a new game's region: fractions 0 to 1 of the planet's map from the\n"
           "                    west and from the north (default: the setting \"Game/Region\", 0.5,0.5)\n"
           "  --size N          the playable side, 16 to 4096 cells, of the local map a new game\n"
           "                    makes (default 2048)\n"
           "Ends with 0 when the days were played, 1 when the game could not start, load or save,\n"
           "2 when the command line is not understood.\n"
           "\n"
           "The settings, the log (Log.txt, and Log.old.txt of the run before) and the saved games\n"
           "are in ~/Documents/Brevalin Games/Dunmereth/ ($XDG_DOCUMENTS_DIR in place of ~/Documents\n"
           "when it is set).\n";
}

void SetScenarioOptions(const CScenarioOptions& options)
{
    g_ScenarioOptions = options;
}

int RunProgramMain(int argc, char** argv)
{
    CProgramOptions options;
    if (!ParseProgramOptions(argc, argv, options))
    {
        if (options.unknownScenario)
            std::fprintf(stderr, "dunmereth: %s; the scenarios are:\n%s", options.problem.c_str(),
                         DescribeScenarios().c_str());
        else if (!options.problem.empty())
            std::fprintf(stderr, "dunmereth: %s\n\n%s", options.problem.c_str(), GetProgramUsage().c_str());
        else
            std::fprintf(stderr, "dunmereth: unknown argument '%s'\n\n%s", options.unknown.c_str(),
                         GetProgramUsage().c_str());
        return kExitUsage;
    }
    if (options.help)
    {
        std::fputs(GetProgramUsage().c_str(), stdout);
        return kExitNormal;
    }
    if (options.version)
    {
        std::printf("%s\n", ToUtf8(kApplicationVersionText).c_str());
        return kExitNormal;
    }
    // Nobody watches a scenario run: a box would wait for a click that never comes.
    if (options.messageBoxes && options.scenario.name.empty())
        SetMessageBoxHandler(&ShowNativeMessageBox);
    SetScenarioOptions(options.scenario);
    return RunProgram(argc > 0 ? argv[0] : nullptr);
}

namespace
{
/// Without a folder for the settings and the log the game would scatter them into the folder it
/// was started from (or the data folder), with no one-copy lock: it says what is missing and
/// ends, writing nothing.
bool CheckDocumentsFolder()
{
    if (!GetPlatformDocumentsFolder().empty())
        return true;
    const std::u16string text = u"Dunmereth has no folder to keep its settings and log in: " +
                                GetPlatformDocumentsFolderProblem() +
                                u".\n\nStart the game with HOME set to your home folder, or XDG_DOCUMENTS_DIR to "
                                u"your Documents folder.";
    ShowOsMessageBox(kStartupFailedCaption, text.c_str(), -1);
    return false;
}

int RunProgramWithSignals(const char* programPath)
{
    if (!CheckDocumentsFolder())
        return kExitFailure;
    const std::u16string& folder = GetGameDocumentsPath();
    std::u16string problem;
    if (!CreateUserFolder(folder, problem))
    {
        // Nothing can be kept (settings, log, lock): the same box as a Documents folder that
        // cannot be written, naming the folder and the system's reason.
        ShowOsMessageBox(kDocumentsErrorCaption,
                         (std::u16string(kDocumentsErrorText) + u"\r\n\r\nThe system says: " + problem + u".").c_str(), -1);
        return kExitFailure;
    }
    // Before the first log line: a second copy must not start a new log over the first's.
    const std::u16string lockPath = folder + kInstanceLockFile;
    std::u16string reason;
    switch (g_InstanceLock.Take(lockPath.c_str(), &reason))
    {
    case CInstanceLock::kLockHeldElsewhere:
        ShowOsMessageBox(kAlreadyRunningCaption,
                         (u"Dunmereth is already running for this user (it holds " + lockPath +
                          u").\n\nSwitch to the running game, or close it before starting the game again.")
                             .c_str(),
                         -1);
        return kExitFailure;
    case CInstanceLock::kLockFailed:
        std::fprintf(stderr, "dunmereth: cannot lock %s: %s; going on without the one-copy check\n",
                     ToUtf8(lockPath.c_str()).c_str(), ToUtf8(reason.c_str()).c_str());
        break;
    default:
        break;
    }
    InstallCrashGuard(folder.c_str());
    if (!EnterRunFolder(programPath))
    {
        SetProductName();
        std::u16string where = programPath != nullptr ? ToUtf16(programPath) : std::u16string(u"the program");
        EndProgramWithError(kStartupFailedCaption,
                            u"The game's data folder is missing: neither the working folder " + GetPlatformCurrentFolder() +
                                u" nor a folder above " + where + u" holds data/Qor/Bin/x64 with " + kSystemFilePath + u".");
        return kExitFailure;
    }
    return RunApplication() ? kExitNormal : kExitFailure;
}
}

int RunProgram(const char* programPath)
{
    // From the first box on: a signal while a box waits for a click ends the program.
    InstallQuitSignals();
    const int code = RunProgramWithSignals(programPath);
    RemoveQuitSignals();
    g_InstanceLock.Release();
    return code;
}
