#include "game/app/Application.h"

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
#include "game/app/Services.h"
#include "game/app/Startup.h"
#include "game/app/State.h"
#include "platform/Application.h"
#include "platform/Clock.h"
#include "platform/CrashGuard.h"
#include "platform/Dialog.h"
#include "platform/File.h"
#include "platform/SystemInfo.h"
#include "platform/Thread.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#if __has_include("game/app/GameTypes.h")
#include "game/app/GameTypes.h"
#define QOR_HAVE_GAME_TYPES 1
#else
#define QOR_HAVE_GAME_TYPES 0
#endif

namespace
{
bool g_Quit = false;
/// True while the window title still has to be written (at start, and after the window was lost).
bool g_TitlePending = true;
/// The marker of the last run's crash, kept for the "Report" handler.
bool g_HasPreviousCrash = false;
PreviousCrash g_PreviousCrash;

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
// (the build folder), move into the run folder of the source tree above the program.
void EnterRunFolder(const char* program)
{
    std::error_code error;
    if (std::filesystem::exists(kSystemFilePath, error) || program == nullptr)
        return;
    std::filesystem::path folder = std::filesystem::absolute(program, error).parent_path();
    for (; !folder.empty(); folder = folder.parent_path())
    {
        std::filesystem::path run = folder / "data" / "Qor" / "Bin" / "x64";
        if (std::filesystem::is_directory(run, error))
        {
            std::filesystem::current_path(run, error);
            return;
        }
        if (folder == folder.parent_path())
            return;
    }
}

/// The crash guard writes into the user's folder, which must exist before anything can fail.
void InstallGuard()
{
    const std::u16string& folder = GetGameDocumentsPath();
    if (folder.empty())
        return;
    const std::u16string parent = folder.substr(0, folder.rfind(u'/'));
    CreateFolder(parent.c_str());
    CreateFolder(folder.c_str());
    InstallCrashGuard(folder.c_str());
}

/// Reports the crash of the previous run, which could not be reported inside the fault.
void ReportPreviousCrash()
{
    const std::u16string& folder = GetGameDocumentsPath();
    if (folder.empty() || !TakePreviousCrash(folder.c_str(), g_PreviousCrash))
        return;
    g_HasPreviousCrash = true;
    PrintLog(8, u"Exception code %u - %ls", static_cast<uint32_t>(g_PreviousCrash.signal),
             g_PreviousCrash.signalName.c_str());
    SendEvent(u"Report", nullptr, nullptr);
}

void LogStartFacts()
{
    PrintLog(2, u"%ls", FormatStartDate(Time64()).c_str());
    PrintLog(2, u"Time Drift: %d", GetTimeDrift());
    PrintLog(2, u"%ls", kApplicationVersionText);
    PrintLog(2, u"WorkPath: %ls", GetPlatformCurrentFolder().c_str());

    PrintLog(2, u"Physical memory available %.3f GB", static_cast<double>(GetFreePhysicalMemoryGB()));
    if (IsLowMemory(GetFreePhysicalMemoryGB()))
        ShowOsMessageBox(kLowMemoryCaption, kLowMemoryText, -1);

    if (IsProcessRunning(kGpuTweakProcess))
    {
        std::u16string caption = std::u16string(u"Incompatible ") + kGpuTweakProcess + u" program detected.";
        PrintLog(2, u"%ls", caption.c_str());
        ShowOsMessageBox(caption.c_str(), kGpuToolText, -1);
    }
    PrintLog(2, u"%ls", GetPlatformOsCaption().c_str());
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
    if (event == nullptr || event->GetDataSize() < CControlButtonEvent::RecordSize)
        return true;
    auto* record = static_cast<CControlButtonEvent*>(event);
    if (record->GetDevice() == ControlDeviceKeyboard && record->GetKind() == ControlKindButton &&
        record->GetCode() == GetKeyCodeOfVirtualKey(0x1B) && (record->GetModifiers() & ControlModifierShift) != 0 &&
        !record->IsPressed())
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
    if (g_HasPreviousCrash)
        PrintLog(2, u"Crash report: the dump of the last run is %ls", g_PreviousCrash.dumpPath.c_str());
    return true;
}

bool IsQuitRequested()
{
    return g_Quit;
}

void ResetApplicationForTesting()
{
    g_Quit = false;
    g_TitlePending = true;
    g_HasPreviousCrash = false;
    g_PreviousCrash = PreviousCrash();
}

CHandle CreateGameModule()
{
    // The module loads its library only from the working folder, never from a search path.
    SetModuleFolder(GetPlatformCurrentFolder().c_str());
    CHandle module = CreateNode(CName(u"Group:File:Module"), CName(u"Tarvion"), GetRootNode());
    CFileNodeCore* file = AsFileNode(module);
    if (file == nullptr)
    {
        PrintLog(8, u"The game module \"Tarvion\" could not be made");
        return CHandle();
    }
    file->SetFile(kGameModuleFile);
    return module;
}

bool RunApplication()
{
    RegisterEventHandler(u"Report", OnReportEvent, nullptr, nullptr, nullptr);
    SetApplicationName(kProductName);
    ReportPreviousCrash();
    LogStartFacts();

    if (!EngineInit())
    {
        PrintLog(8, u"The engine could not start: is %ls readable?", kSystemFilePath);
        UnregisterEventHandler(u"Report", OnReportEvent, nullptr, nullptr, nullptr);
        return false;
    }
    RegisterHandlers();
    DeleteStaleGameLibrary();
    CHandle module = CreateGameModule();
#if QOR_HAVE_GAME_TYPES
    RegisterGameTypes(module);
#endif
    PostEvent(u"Qor:Window", kWindowWatchDelay);

    while (!g_Quit)
    {
        EngineFrame();
        UpdateGameFrame();
        // The renderer does not wait for the display yet: leave the processor to others.
        SleepMicroseconds(5000);
    }

#if QOR_HAVE_GAME_TYPES
    UnregisterGameTypes();
#endif
    module.Release();
    UnregisterHandlers();
    EngineShutdown();
    return true;
}

int RunProgram(const char* programPath)
{
    EnterRunFolder(programPath);
    InstallGuard();
    return RunApplication() ? 0 : 1;
}
