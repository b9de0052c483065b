#pragma once
// The description of the player's machine that the crash report sends and the start-up log
// opens with: operating system, graphics adapter, main board, memory and processor. Each value
// is one cached text, read from its source only while the text is empty: a value found is read
// once per run, a missing one is asked again at the next call. The operating system, processor,
// board and memory come from the platform's facts (platform/SystemInfo.h); the adapter's maker
// and model from the OpenGL driver's strings, its memory from the driver where the driver tells
// it, and the resolution from the desktop's display mode. Memory type and speed stay empty: the
// firmware tables that hold them are readable by root only. Main thread only.
#include <string>

/// The product name, as the log and the user's folder name read it.
inline constexpr const char16_t* kGameProductName = u"Dunmereth";

/// One value a getter asks its source for.
enum class SystemFact
{
    OsVersion,
    OsArchitecture,
    OsCaption,
    AdapterWidth,
    AdapterHeight,
    AdapterRam,
    AdapterModel,
    AdapterVendor,
    BoardModel,
    BoardVendor,
    MemorySpeed,
    MemorySize,
    MemoryType,
    CpuSpeed,
    CpuCores,
    CpuModel,
    CpuVendor,
};

/// Asks the machine for one value. Empties the text first, so a failed query leaves it empty;
/// answers whether the value is known. Numbers are written in decimal.
bool QuerySystemFact(SystemFact fact, std::u16string& text);

/// The getters: each answers its cached text, possibly empty.
const std::u16string& GetOsVersion();
const std::u16string& GetOsArchitecture();
const std::u16string& GetOsCaption();
/// Width and height joined by " x " ("1920 x 1080"). Never empty after the first call: with
/// neither number known it is " x " for the rest of the run.
const std::u16string& GetAdapterResolution();
/// The adapter's memory in bytes.
const std::u16string& GetAdapterRam();
const std::u16string& GetAdapterModel();
const std::u16string& GetAdapterVendor();
const std::u16string& GetBoardModel();
const std::u16string& GetBoardVendor();
/// In MHz.
const std::u16string& GetMemorySpeed();
/// The installed memory in bytes.
const std::u16string& GetMemorySize();
const std::u16string& GetMemoryType();
/// The processor's highest clock in MHz.
const std::u16string& GetCpuSpeed();
const std::u16string& GetCpuCores();
const std::u16string& GetCpuModel();
const std::u16string& GetCpuVendor();

/// Sets the process-wide product name to "Dunmereth".
void SetProductName();

/// What the getters ask; QuerySystemFact unless a test puts its own in (null: back to it).
using SystemFactQuery = bool (*)(SystemFact fact, std::u16string& text);
void SetSystemFactQuery(SystemFactQuery query);
/// Empties every cached text; for tests.
void ResetSystemFacts();
