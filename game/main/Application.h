#pragma once
// The program's outer layer: the entry (run folder, crash guard), and the application main that
// reports an earlier crash, logs the start-up facts, warns about low memory and known troublesome
// tools, starts the engine, makes the game module "/Tarvion", registers the game's node types,
// runs the main loop until the quit flag is set and shuts everything down in reverse order.
// Main thread only.
#include "game/main/scenario/Scenario.h"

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

/// The exit codes: a normal end, a start that could not go on, a command line not understood.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

/// What the command line asks for.
struct CProgramOptions
{
    bool help = false;
    bool version = false;
    /// Message boxes as real boxes; off, they go to standard error only (scripts, tests).
    bool messageBoxes = true;
    /// The first argument not understood; empty when all were.
    std::string unknown;
    /// Why the command line was refused when the argument itself was known (a bad or missing
    /// value, options that do not go together); empty otherwise.
    std::string problem;
    /// The name given to --scenario was not a scenario's: the list is printed.
    bool unknownScenario = false;
    /// A scenario run (a developer's tool); empty name: none.
    CScenarioOptions scenario;
};
/// Reads the arguments after the program's name; false when one is not understood, or a value
/// is missing or out of range.
bool ParseProgramOptions(int argc, const char* const* argv, CProgramOptions& options);
/// The usage text printed by --help and after an unknown argument.
std::string GetProgramUsage();
/// main: the options, then the program. --help and --version print and answer 0, an unknown
/// argument or a bad value prints the usage (an unknown scenario, the list of scenarios) and
/// answers 2.
int RunProgramMain(int argc, char** argv);

/// The program's entry: makes SIGTERM and SIGINT ask to quit (also while a box is open), makes
/// the user folder (without a home or Documents folder, or when the folder cannot be made, it
/// says why and answers 1 having written nothing), takes the one-copy lock of the user folder (a
/// second copy is told and answers 1 without touching the first one's files), installs the crash
/// guard (a crash ends the process with a non-zero code and is reported at the next start), moves
/// into the run folder when started from elsewhere, runs the application main and answers 0, or 1
/// when the start could not go on (the player was shown why).
int RunProgram(const char* programPath);
/// The application main; false when the start could not go on, or the scenario run failed.
bool RunApplication();
/// The scenario the next RunApplication plays (none when the name is empty).
void SetScenarioOptions(const CScenarioOptions& options);

/// A start that cannot go on: logs, shows the box (caption, text naming the file or the cause)
/// and sets the quit flag, so the main loop ends through the normal shutdown and the program
/// answers kExitFailure.
void EndProgramWithError(const char16_t* caption, const std::u16string& text);
bool HasProgramFailed();
/// The last line of every run's log, written once everything is shut down.
inline constexpr const char16_t* kStoppedLogLine = u"Dunmereth stopped";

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
/// "Report": the crash report (game/platform/CrashReport.h): of the last run's crash once the
/// start has sent it, else of the running game (the console, the tests).
bool OnReportEvent(CEventPayload* event, void* userData);

bool IsQuitRequested();
/// Clears the quit, failure and title-pending flags and the kept crash; for tests.
void ResetApplicationForTesting();

/// Whether the free memory asks for the low-memory warning.
inline bool IsLowMemory(float freeGB)
{
    return freeGB < kLowMemoryGB;
}
/// The local date of seconds since 1970 as "%d-%02d-%02d" (year, month, day); empty when the
/// time cannot be represented.
std::u16string FormatStartDate(int64_t seconds);
