// The program's entry, kept small until the application shell exists: it starts the engine,
// runs frames until the window is closed, Shift+Escape is pressed or "Qor:Quit" arrives, and
// stops the engine. The full application main (crash guard, user folder, game module, states)
// replaces it later.
#include "engine/core/Engine.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/render/Window.h"
#include "platform/Application.h"
#include "platform/Thread.h"

#include <filesystem>
#include <system_error>

namespace
{
bool g_Quit = false;

bool OnQuit(CEventPayload*, void*)
{
    g_Quit = true;
    return true;
}

bool OnControl(CEventPayload* event, void*)
{
    auto* record = static_cast<CControlEvent*>(event);
    if (event->GetDataSize() >= CControlButtonEvent::RecordSize && record->GetDevice() == ControlDeviceKeyboard &&
        record->GetKind() == ControlKindButton && record->GetCode() == GetKeyCodeOfVirtualKey(0x1B) &&
        (record->GetModifiers() & ControlModifierShift) != 0 && static_cast<CControlButtonEvent*>(event)->IsPressed())
        g_Quit = true;
    return true;
}

// The engine finds its node files relative to the working folder; when started from elsewhere
// (the build folder), move into the run folder of the source tree above the program.
void EnterRunFolder(const char* program)
{
    std::error_code error;
    if (std::filesystem::exists("../../Data/System/System.qor", error))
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

// Whether the main window has been shown and is hidden again (closing it hides it), or could
// not be made at all.
bool WindowGone(bool& wasShown)
{
    CWindow* window = dynamic_cast<CWindow*>(FindNodeFrom(CName(u"/System/Window"), false, GetRootNode()).As<CNode>());
    if (window == nullptr)
    {
        // The system file builds its nodes in the first frame; a window that never appears
        // means the engine's data could not be read.
        if (GetFrameCount() < 300)
            return false;
        PrintLog(8, u"No main window: is ../../Data/System/System.qor readable?");
        return true;
    }
    if (!window->WasCreationAttempted())
        return false;
    if (window->GetWindowHandle() == nullptr)
        return true;
    bool shown = IsPlatformWindowShown(window->GetWindowHandle());
    if (shown)
        wasShown = true;
    return wasShown && !shown;
}
}

int main(int, char** argv)
{
    EnterRunFolder(argv[0]);
    SetApplicationName(u"Dunmereth");
    EngineInit();
    RegisterEventHandler(u"Qor:Quit", OnQuit, nullptr, nullptr, nullptr);
    RegisterEventHandler(u"Control", OnControl, nullptr, nullptr, nullptr);

    bool wasShown = false;
    while (!g_Quit && !WindowGone(wasShown))
    {
        EngineFrame();
        // Nothing is drawn yet: leave the processor to others between frames.
        SleepMicroseconds(10000);
    }

    UnregisterEventHandler(u"Control", OnControl, nullptr, nullptr, nullptr);
    UnregisterEventHandler(u"Qor:Quit", OnQuit, nullptr, nullptr, nullptr);
    EngineShutdown();
    return 0;
}
