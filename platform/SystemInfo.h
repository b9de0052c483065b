#pragma once
// Facts about the machine for the start-up log and the crash report: memory from /proc/meminfo,
// the OS caption from /etc/os-release, the running processes from /proc, the processor from
// /proc/cpuinfo and the main board from the firmware tables. Every reader is best effort: a fact
// that cannot be read comes back empty or false. The parsers take the file's text so that they
// can be tried on samples. Nothing here logs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MemoryStatus
{
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0; ///< what can be had without swapping (MemAvailable)
};

/// MemTotal and MemAvailable of a /proc/meminfo text (kB lines); kernels without MemAvailable
/// give MemFree + Buffers + Cached. False without MemTotal.
bool ParseMemInfo(std::string_view text, MemoryStatus& status);
bool GetMemoryStatus(MemoryStatus& status);
/// Available physical bytes in units of 2^30; 0 when the status cannot be read.
float GetFreePhysicalMemoryGB();

/// PRETTY_NAME of an os-release text, unquoted; else NAME and VERSION joined by a blank; else empty.
std::u16string ParseOsRelease(std::string_view text);
/// The caption of /etc/os-release (or /usr/lib/os-release); "Linux" when neither names one.
std::u16string GetPlatformOsCaption();
/// The kernel's release ("6.1.0-18-amd64").
std::u16string GetPlatformOsVersion();
/// "64-bit" or "32-bit", as the report's field expects, followed by the machine ("64-bit x86_64").
std::u16string GetPlatformOsArchitecture();

/// The executable file names (without folder) of the running processes; false when /proc
/// cannot be listed.
bool GetProcessNames(std::vector<std::u16string>& names);
/// True when the executable name of a running process contains the text (case-sensitive).
bool IsProcessRunning(const char16_t* text);

struct CpuFacts
{
    std::u16string vendor;   ///< "GenuineIntel", "AuthenticAMD", or the implementer code on ARM
    std::u16string model;    ///< "model name" (or "Hardware"/"Processor" on ARM)
    uint32_t cores = 0;      ///< physical cores when the text tells them, else logical processors
    uint32_t speedMHz = 0;   ///< the highest "cpu MHz" seen; the caller may prefer GetCpuMaxSpeedMHz
};

/// Reads a /proc/cpuinfo text; false when it names no processor at all.
bool ParseCpuInfo(std::string_view text, CpuFacts& facts);
bool GetCpuFacts(CpuFacts& facts);

/// The main board's maker and model from /sys/class/dmi/id; empty when the firmware tells none.
void GetBoardFacts(std::u16string& vendor, std::u16string& model);
