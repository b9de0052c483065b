#pragma once
// The program's outer layer: the entry (run folder, crash guard), and the application main that
// reports an earlier crash, logs the start-up facts, warns about low memory and known troublesome
// tools, starts the engine, makes the game module "/Tarvion", registers the game's node types,
// runs the main loop until the quit flag is set and shuts everything down in reverse order.
// Main thread only.
#include <cstdint>
#include <string>

class CEventPayload;
class CHandle;

/// The version text: logged at start and written as the window title.
inline constexpr const char16_t* kApplicationVersionText = u"Dunmereth.1.0.3.19";
/// The product name; it also names the user's folder below "Documents/Brevalin Games".
inline constexpr const char16_t* kProductName = u"Dunmereth";
/// The game module node's node file, seen from the working folder.
inline constexpr const char16_t* kGameModuleFile = u"../../../Tarvion/Data/Tarvion/Tarvion.qor";
/// Free physical memory (in units of 2^30 bytes) below which the start-up warns.
inline constexpr float kLowMemoryGB = 4.0f;
/// The GPU tuning tool known to unsettle the game.
inline constexpr const char16_t* kGpuTweakProcess = u"GPU Tweak";

/// The program's entry: moves into the run folder when started from elsewhere, installs the
/// crash guard (a crash ends the process with a non-zero code and is reported at the next
/// start), runs the application main and answers 0, or 1 when the engine could not start.
int RunProgram(const char* programPath);
/// The application main; false (logged) when the engine could not start.
bool RunApplication();

/// Creates "/Tarvion" (Group:File:Module) and sets its File, which starts the game's load.
/// The null holder when the module type is missing.
CHandle CreateGameModule();

// The application's event handlers (each answers true).
/// "Control": Shift+Escape released sets the quit flag.
bool OnControlQuit(CEventPayload* event, void* userData);
/// "Qor:Quit": sets the quit flag.
bool OnQuitEvent(CEventPayload* event, void* userData);
/// "Qor:Window": titles the main window once it exists and turns a hidden (closed) window into
/// State:Exit; re-posts itself every 0.5 s until it has done the latter.
bool OnWindowEvent(CEventPayload* event, void* userData);
/// "Report": the crash report of an earlier run (logs where its dump is).
bool OnReportEvent(CEventPayload* event, void* userData);

bool IsQuitRequested();
/// Clears the quit and title-pending flags and the kept crash; for tests.
void ResetApplicationForTesting();

/// Whether the free memory asks for the low-memory warning.
inline bool IsLowMemory(float freeGB)
{
    return freeGB < kLowMemoryGB;
}
/// The local date of seconds since 1970 as "%d-%02d-%02d" (year, month, day); empty when the
/// time cannot be represented.
std::u16string FormatStartDate(int64_t seconds);
