/*
 * Answers questions about the machine by reading kernel and system text files and picking values
 * out of them, with system calls for the kernel's name and the process list. The Get functions
 * fetch the text; the Parse functions work on text alone, splitting it with ForEachLine and
 * reading numbers with ParseUnsigned. A file that cannot be opened becomes an empty text, which
 * the parsers turn into false or an empty string, so a missing file needs no path of its own.
 * Nothing is kept between calls: each call reads the system anew.
 */
#include "platform/SystemInfo.h"

#include "platform/File.h"

#include <dirent.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace
{
// Reads a whole small file of /proc or /sys; their sizes read as 0, so this reads until the end.
std::string ReadSystemFile(const char* path, size_t limit = 1 << 20)
{
    std::string text;
    PlatformFile* file = OpenFile(PathFromNative(path).c_str(), EFileOpenMode::Read);
    if (file == nullptr)
        return text;
    char buffer[4096];
    for (;;)
    {
        const size_t count = ReadFile(file, buffer, sizeof(buffer));
        text.append(buffer, count);
        // The limit is tested only after a whole chunk was appended, so it bounds the work and not
        // the exact size: with a limit of 64, up to 4096 bytes can still come back.
        if (count < sizeof(buffer) || text.size() >= limit)
            break;
    }
    CloseFile(file);
    return text;
}

// The result points into the caller's buffer. Trimming a temporary string is therefore fine only
// within the same expression, where the text is copied before the temporary ends.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Calls back with (key, value) for each "key<separator>value" line.
template <typename Visit>
void ForEachLine(std::string_view text, char separator, Visit visit)
{
    while (!text.empty())
    {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only the first separator splits, so a value may contain it again. Lines without one,
        // such as the blank lines between processors, are skipped.
        const size_t split = line.find(separator);
        if (split == std::string_view::npos)
            continue;
        visit(Trim(line.substr(0, split)), Trim(line.substr(split + 1)));
    }
}

// Reads the leading digits and ignores what follows, so "16384 kB" gives 16384. False means no
// leading digit or too large a number; value may then hold a partial result and must not be used.
bool ParseUnsigned(std::string_view text, uint64_t& value)
{
    value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        // Refuses before the multiplication could wrap. The test assumes the worst next digit, 9,
        // so the topmost six values of the 64-bit range are refused as well.
        if (value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    return i > 0;
}

std::u16string FromUtf8(std::string_view text)
{
    // The copy supplies the terminating zero that a view does not have.
    return PathFromNative(std::string(text).c_str());
}

// The value of an os-release assignment: shell quoting with "...", '...' and backslash escapes.
std::string Unquote(std::string_view value)
{
    // Quotes may open and close anywhere in the value, and the other kind of quote inside a quoted
    // part is plain text. A backslash is literal within single quotes and at the very end of the
    // value.
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i)
    {
        const char c = value[i];
        if (quote == 0 && (c == '"' || c == '\''))
            quote = c;
        else if (c == quote)
            quote = 0;
        else if (c == '\\' && quote != '\'' && i + 1 < value.size())
            out += value[++i];
        else
            out += c;
    }
    return out;
}
}

bool ParseMemInfo(std::string_view text, MemoryStatus& status)
{
    status = MemoryStatus();
    uint64_t total = 0, available = 0, free = 0, buffers = 0, cached = 0;
    bool haveTotal = false, haveAvailable = false;
    ForEachLine(text, ':', [&](std::string_view key, std::string_view value) {
        uint64_t kb = 0;
        // The bound keeps the later conversion to bytes within 64 bits; a line that fails it
        // counts as absent.
        if (!ParseUnsigned(value, kb) || kb > UINT64_MAX / 1024)
            return;
        if (key == "MemTotal")
            total = kb, haveTotal = true;
        else if (key == "MemAvailable")
            available = kb, haveAvailable = true;
        else if (key == "MemFree")
            free = kb;
        else if (key == "Buffers")
            buffers = kb;
        else if (key == "Cached")
            cached = kb;
    });
    if (!haveTotal)
        return false;
    status.totalBytes = total * 1024;
    // The flag, not the value, decides, so a reported MemAvailable of 0 stays 0. Without that
    // line, 1000 free, 200 buffers and 300 cached give 1500 kB, or 1536000 bytes.
    status.availableBytes = (haveAvailable ? available : free + buffers + cached) * 1024;
    return true;
}

bool GetMemoryStatus(MemoryStatus& status)
{
    return ParseMemInfo(ReadSystemFile("/proc/meminfo"), status);
}

float GetFreePhysicalMemoryGB()
{
    MemoryStatus status;
    if (!GetMemoryStatus(status))
        return 0.0f;
    return static_cast<float>(static_cast<double>(status.availableBytes) / (1024.0 * 1024.0 * 1024.0));
}

std::u16string ParseOsRelease(std::string_view text)
{
    std::string pretty, name, version;
    // A repeated key overwrites the earlier one, so the last assignment wins.
    ForEachLine(text, '=', [&](std::string_view key, std::string_view value) {
        if (key == "PRETTY_NAME")
            pretty = Unquote(value);
        else if (key == "NAME")
            name = Unquote(value);
        else if (key == "VERSION")
            version = Unquote(value);
    });
    if (!pretty.empty())
        return FromUtf8(pretty);
    if (!name.empty() && !version.empty())
        return FromUtf8(name + " " + version);
    return FromUtf8(name);
}

std::u16string GetPlatformOsCaption()
{
    std::u16string caption = ParseOsRelease(ReadSystemFile("/etc/os-release"));
    if (caption.empty())
        caption = ParseOsRelease(ReadSystemFile("/usr/lib/os-release"));
    return caption.empty() ? u"Linux" : caption;
}

std::u16string GetPlatformOsVersion()
{
    utsname names{};
    if (uname(&names) != 0)
        return {};
    return FromUtf8(names.release);
}

std::u16string GetPlatformOsArchitecture()
{
    utsname names{};
    if (uname(&names) != 0)
        return {};
    // The width is that of this program's own pointers, while the machine name comes from the
    // kernel, so the two can differ for a 32-bit build on a 64-bit system.
    const std::u16string bits = sizeof(void*) == 8 ? u"64-bit " : u"32-bit ";
    return bits + FromUtf8(names.machine);
}

bool GetProcessNames(std::vector<std::u16string>& names)
{
    names.clear();
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return false;
    while (dirent* entry = readdir(proc))
    {
        const char* id = entry->d_name;
        // Process folders are named by number; this passes over entries such as "self" and
        // "meminfo".
        if (*id < '0' || *id > '9')
            continue;
        const std::string folder = std::string("/proc/") + id;
        // The executable's file name as the snapshot of Windows gives it: the link to the binary,
        // else the first word of the command line (scripts, processes of other users), else the
        // kernel's short name (at most 15 bytes).
        std::string name;
        char target[PATH_MAX];
        // readlink adds no terminating zero, so the string is built from the returned length. A
        // failure gives -1 and leaves the name empty for the next source.
        const ssize_t length = readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
        if (length > 0)
        {
            std::string path(target, static_cast<size_t>(length));
            // Linux adds this suffix to the link once the running binary has been removed or
            // replaced; "/usr/bin/tool (deleted)" must still give "tool".
            const std::string deleted = " (deleted)";
            if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
                path.resize(path.size() - deleted.size());
            name = path.substr(path.find_last_of('/') + 1);
        }
        if (name.empty())
        {
            // Arguments are separated by zero bytes, so the first word ends at the first of them.
            // Kernel threads have an empty command line and fall through to the short name.
            const std::string commandLine = ReadSystemFile((folder + "/cmdline").c_str(), 65536);
            const std::string first = commandLine.substr(0, commandLine.find('\0'));
            name = first.substr(first.find_last_of('/') + 1);
        }
        if (name.empty())
            name = std::string(Trim(ReadSystemFile((folder + "/comm").c_str(), 256)));
        // A process that ends during the walk can leave every source empty and is then skipped.
        // Several processes of one executable give several equal entries.
        if (!name.empty())
            names.push_back(FromUtf8(name));
    }
    closedir(proc);
    return true;
}

bool IsProcessRunning(const char16_t* text)
{
    if (text == nullptr)
        return false;
    std::vector<std::u16string> names;
    if (!GetProcessNames(names))
        return false;
    // An empty text is contained in every name, so it matches as soon as one process is listed.
    for (const std::u16string& name : names)
        if (name.find(text) != std::u16string::npos)
            return true;
    return false;
}

bool ParseCpuInfo(std::string_view text, CpuFacts& facts)
{
    facts = CpuFacts();
    std::string vendor, model, hardware, processorText;
    uint32_t processors = 0, coresPerPackage = 0;
    uint64_t physicalId = 0;
    bool anyCoreId = false;
    // Logical processors sharing a core give the same pair and count once: (0,0), (0,0), (0,1),
    // (0,1) are two cores. The physical id is part of the pair because core ids repeat from one
    // package to the next.
    std::set<std::pair<uint64_t, uint64_t>> cores; // (physical id, core id)
    double highestMHz = 0.0;
    ForEachLine(text, ':', [&](std::string_view key, std::string_view value) {
        uint64_t number = 0;
        if (key == "processor")
        {
            ++processors;
            // ARM kernels of old wrote the processor's name here instead of its number.
            if (!ParseUnsigned(value, number))
                processorText = value;
            // Each "processor" line starts a new block, so a block without a physical id does not
            // inherit the previous one's. "physical id" has to precede "core id" within a block
            // for the pair to be right.
            physicalId = 0;
        }
        else if (key == "vendor_id" && vendor.empty())
            vendor = value;
        else if (key == "CPU implementer" && vendor.empty())
            vendor = value;
        else if (key == "model name" && model.empty())
            model = value;
        else if (key == "Hardware" && hardware.empty())
            hardware = value;
        else if (key == "physical id" && ParseUnsigned(value, number))
            physicalId = number;
        else if (key == "core id" && ParseUnsigned(value, number))
        {
            cores.insert({physicalId, number});
            anyCoreId = true;
        }
        else if (key == "cpu cores" && ParseUnsigned(value, number) && coresPerPackage == 0 && number < UINT32_MAX)
            coresPerPackage = static_cast<uint32_t>(number);
        else if (key == "cpu MHz")
        {
            const double mhz = std::strtod(std::string(value).c_str(), nullptr);
            // The upper bound keeps the rounded speed within 32 bits and drops an infinite value;
            // NaN fails the first comparison.
            if (mhz > highestMHz && mhz < 1e7)
                highestMHz = mhz;
        }
    });
    if (processors == 0 && model.empty() && hardware.empty())
        return false;
    facts.vendor = FromUtf8(vendor);
    facts.model = FromUtf8(!model.empty() ? model : !hardware.empty() ? hardware : processorText);
    // Distinct core ids are preferred, then the first usable "cpu cores" value, and last the
    // number of logical processors.
    if (anyCoreId)
        facts.cores = static_cast<uint32_t>(cores.size());
    else if (coresPerPackage != 0)
        facts.cores = coresPerPackage;
    else
        facts.cores = processors;
    // Adding a half rounds to the nearest: 2394.6 becomes 2395.
    facts.speedMHz = static_cast<uint32_t>(highestMHz + 0.5);
    return true;
}

bool GetCpuFacts(CpuFacts& facts)
{
    if (!ParseCpuInfo(ReadSystemFile("/proc/cpuinfo", 4 << 20), facts))
        return false;
    // The rated top speed, as the report's field means it, when the kernel exposes it (kHz).
    uint64_t khz = 0;
    // When the file is absent the empty text fails to parse and the speed from cpuinfo stays.
    // Otherwise 4700000 kHz replaces it with 4700 MHz.
    if (ParseUnsigned(Trim(ReadSystemFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", 64)), khz) &&
        khz / 1000 < UINT32_MAX)
        facts.speedMHz = static_cast<uint32_t>(khz / 1000);
    return true;
}

void GetBoardFacts(std::u16string& vendor, std::u16string& model)
{
    // The two reads are independent, so one fact can be empty while the other is filled.
    vendor = FromUtf8(Trim(ReadSystemFile("/sys/class/dmi/id/board_vendor", 256)));
    model = FromUtf8(Trim(ReadSystemFile("/sys/class/dmi/id/board_name", 256)));
}
