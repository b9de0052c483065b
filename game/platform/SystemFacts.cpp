/*
 * Answers questions about the player's machine as cached texts. A getter names its fact to
 * CachedFact, which hands back a slot of g_Facts and, while that slot is empty, has AskFact fill
 * it through the installed query or QuerySystemFact. QuerySystemFact turns platform and driver
 * values into text, with an empty text as its one sign for "unknown". The resolution takes its own
 * path, because it joins two facts in one slot. The getters return references into static storage,
 * so a later reset shows through them.
 */
#include "game/platform/SystemFacts.h"

#include "engine/render/Device.h"
#include "platform/Application.h"
#include "platform/SystemInfo.h"
#include "platform/Window.h"

#include <cstdint>

namespace
{

// Counts on CpuVendor being the last enumerator: a fact added behind it would index past the end
// of g_Facts.
constexpr int kFactCount = static_cast<int>(SystemFact::CpuVendor) + 1;

// Indexed by the enumerator's value. The AdapterWidth slot is the exception in content: it holds
// the joined resolution, not the bare width.
std::u16string g_Facts[kFactCount];
// The resolution's height is asked into a text of its own, then joined into the width's.
std::u16string g_ResolutionHeight;
// Null selects QuerySystemFact. ResetSystemFacts leaves this pointer alone, so a test has to put
// it back separately.
SystemFactQuery g_FactQuery = nullptr;

// The digits come out lowest first, so each goes in front: 1080 grows as "0", "80", "080", "1080".
// The loop tests at its end so that 0 would still give "0" and not an empty text.
std::u16string FactDecimal(uint64_t value)
{
    std::u16string text;
    do
    {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return text;
}

// The query writes straight into the caller's text, which for the getters is the cache itself.
bool AskFact(SystemFact fact, std::u16string& text)
{
    return (g_FactQuery != nullptr ? g_FactQuery : QuerySystemFact)(fact, text);
}

// The text alone decides whether a fact is cached; the query's answer is not looked at. A
// replacement query that returns false but leaves characters behind would have them kept as the
// value.
const std::u16string& CachedFact(SystemFact fact)
{
    std::u16string& text = g_Facts[static_cast<int>(fact)];
    if (text.empty())
        AskFact(fact, text);
    return text;
}

// Zero means the source does not know the number. The text is then left untouched, so the caller
// must have emptied it beforehand, as QuerySystemFact does.
bool SetFactNumber(std::u16string& text, uint64_t value)
{
    if (value == 0)
        return false;
    text = FactDecimal(value);
    return true;
}

} // namespace

bool QuerySystemFact(SystemFact fact, std::u16string& text)
{
    text.clear();
    switch (fact)
    {
    case SystemFact::OsVersion:
        text = GetPlatformOsVersion();
        break;
    case SystemFact::OsArchitecture:
        text = GetPlatformOsArchitecture();
        break;
    case SystemFact::OsCaption:
        text = GetPlatformOsCaption();
        break;
    case SystemFact::AdapterWidth:
    case SystemFact::AdapterHeight:
    {
        int width = 0;
        int height = 0;
        // Both sides must be positive even though one is asked for, so a half-known size counts as
        // unknown. The check also keeps a negative int from widening to a huge unsigned number.
        if (GetScreenSize(width, height) && width > 0 && height > 0)
            SetFactNumber(text, static_cast<uint64_t>(fact == SystemFact::AdapterWidth ? width : height));
        break;
    }
    case SystemFact::AdapterRam:
        SetFactNumber(text, GetGpuMemoryBytes());
        break;
    case SystemFact::AdapterModel:
        text = GetGpuRendererText();
        break;
    case SystemFact::AdapterVendor:
        text = GetGpuVendorText();
        break;
    case SystemFact::BoardModel:
    case SystemFact::BoardVendor:
    {
        std::u16string vendor;
        std::u16string model;
        GetBoardFacts(vendor, model);
        text = fact == SystemFact::BoardModel ? model : vendor;
        break;
    }
    case SystemFact::MemorySize:
    {
        MemoryStatus status;
        if (GetMemoryStatus(status))
            SetFactNumber(text, status.totalBytes);
        break;
    }
    case SystemFact::MemorySpeed:
    case SystemFact::MemoryType:
        // The memory modules are described only in the firmware tables, which root alone reads.
        break;
    case SystemFact::CpuSpeed:
    case SystemFact::CpuCores:
    case SystemFact::CpuModel:
    case SystemFact::CpuVendor:
    {
        CpuFacts cpu;
        if (!GetCpuFacts(cpu))
            break;
        // The two numbers go through SetFactNumber, so a zero clock or core count ends as unknown;
        // the two names are taken as they are.
        if (fact == SystemFact::CpuSpeed || fact == SystemFact::CpuCores)
            SetFactNumber(text, fact == SystemFact::CpuSpeed ? cpu.speedMHz : cpu.cores);
        else
            text = fact == SystemFact::CpuModel ? cpu.model : cpu.vendor;
        break;
    }
    }
    // Judged by the text, so an empty string from the platform counts as unknown just like a
    // failed call or a zero.
    return !text.empty();
}

const std::u16string& GetOsVersion() { return CachedFact(SystemFact::OsVersion); }
const std::u16string& GetOsArchitecture() { return CachedFact(SystemFact::OsArchitecture); }
const std::u16string& GetOsCaption() { return CachedFact(SystemFact::OsCaption); }
const std::u16string& GetAdapterRam() { return CachedFact(SystemFact::AdapterRam); }
const std::u16string& GetAdapterModel() { return CachedFact(SystemFact::AdapterModel); }
const std::u16string& GetAdapterVendor() { return CachedFact(SystemFact::AdapterVendor); }
const std::u16string& GetBoardModel() { return CachedFact(SystemFact::BoardModel); }
const std::u16string& GetBoardVendor() { return CachedFact(SystemFact::BoardVendor); }
const std::u16string& GetMemorySpeed() { return CachedFact(SystemFact::MemorySpeed); }
const std::u16string& GetMemorySize() { return CachedFact(SystemFact::MemorySize); }
const std::u16string& GetMemoryType() { return CachedFact(SystemFact::MemoryType); }
const std::u16string& GetCpuSpeed() { return CachedFact(SystemFact::CpuSpeed); }
const std::u16string& GetCpuCores() { return CachedFact(SystemFact::CpuCores); }
const std::u16string& GetCpuModel() { return CachedFact(SystemFact::CpuModel); }
const std::u16string& GetCpuVendor() { return CachedFact(SystemFact::CpuVendor); }

const std::u16string& GetAdapterResolution()
{
    // The separator is appended whatever the queries answer, so the slot is filled after one pass
    // and the numbers are not asked again until a reset.
    std::u16string& text = g_Facts[static_cast<int>(SystemFact::AdapterWidth)];
    if (text.empty())
    {
        AskFact(SystemFact::AdapterWidth, text);
        // The height cannot be asked into the same text: QuerySystemFact clears what it is given,
        // and the width would be lost.
        AskFact(SystemFact::AdapterHeight, g_ResolutionHeight);
        text += u" x ";
        text += g_ResolutionHeight;
    }
    return text;
}

void SetProductName()
{
    SetApplicationName(kGameProductName);
}

void SetSystemFactQuery(SystemFactQuery query)
{
    g_FactQuery = query;
}

// References handed out earlier stay valid but read as empty until a getter fills the slot again.
void ResetSystemFacts()
{
    for (std::u16string& text : g_Facts)
        text.clear();
    g_ResolutionHeight.clear();
}
