/*
 * Checks the memory, system, processor and process queries in two ways. The parsers get fixed
 * text, so their results can be compared with exact values on whatever machine runs the tests. The
 * live queries read the running machine, so they are held only to loose bounds, or to the one
 * process sure to exist: this test program itself.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

TEST(SystemInfo, MemInfoGivesTotalAndAvailableBytes)
{
    const char* sample = "MemTotal:       16318504 kB\n"
                         "MemFree:         1183392 kB\n"
                         "MemAvailable:    9830400 kB\n"
                         "Buffers:          601852 kB\n"
                         "Cached:          8004996 kB\n";
    MemoryStatus status;
    ASSERT_TRUE(ParseMemInfo(sample, status));
    // A kB here is 1024 bytes. 16318504 * 1024 is 16710148096, which does not fit in 32 bits,
    // hence the ull suffix and a 64-bit sum.
    EXPECT_EQ(status.totalBytes, 16318504ull * 1024);
    EXPECT_EQ(status.availableBytes, 9830400ull * 1024);
}

TEST(SystemInfo, MemInfoWithoutMemAvailableCountsFreeBuffersAndCache)
{
    MemoryStatus status;
    // The three amounts use different decimal places, so a wrong total shows which field was
    // missed: 100 + 20 + 3 = 123, but 103 without Buffers.
    ASSERT_TRUE(ParseMemInfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 3 kB\n", status));
    EXPECT_EQ(status.availableBytes, 123ull * 1024);
}

TEST(SystemInfo, MemInfoWithoutTotalOrWithGarbageFails)
{
    MemoryStatus status;
    EXPECT_FALSE(ParseMemInfo("", status));
    // Free memory alone is not enough: without a total the whole parse fails.
    EXPECT_FALSE(ParseMemInfo("MemFree: 100 kB\n", status));
    EXPECT_FALSE(ParseMemInfo("MemTotal: lots\n", status));
    // The number is beyond the 64-bit range, and must be refused rather than wrapped or clamped.
    EXPECT_FALSE(ParseMemInfo("MemTotal: 99999999999999999999999 kB\n", status));
}

TEST(SystemInfo, LiveMemoryStatusIsPlausible)
{
    MemoryStatus status;
    ASSERT_TRUE(GetMemoryStatus(status));
    EXPECT_GT(status.totalBytes, 0u);
    EXPECT_LE(status.availableBytes, status.totalBytes);
    EXPECT_GT(GetFreePhysicalMemoryGB(), 0.0f);
}

TEST(SystemInfo, OsReleaseCaption)
{
    // PRETTY_NAME wins wherever it stands. Either kind of quote is stripped, backslash escapes are
    // resolved and a trailing carriage return is dropped. Without it NAME is used, followed by
    // VERSION if there is one; with neither the caption is empty.
    const struct
    {
        const char* text;
        const char16_t* caption;
    } cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n", u"Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nPRETTY_NAME='Fedora Linux 39'\n", u"Fedora Linux 39"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\n", u"Say \"hi\" $HOME"},
        {"PRETTY_NAME=Plain\r\n", u"Plain"},
        {"NAME=\"Arch Linux\"\nVERSION=\"rolling\"\n", u"Arch Linux rolling"},
        {"NAME=Alpine\n", u"Alpine"},
        {"PRETTY_NAME=\"Ünïcode OS\"\n", u"Ünïcode OS"},
        {"# nothing here\n", u""},
        {"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseOsRelease(c.text), c.caption) << c.text;
    EXPECT_FALSE(GetPlatformOsCaption().empty());
    EXPECT_FALSE(GetPlatformOsVersion().empty());
    EXPECT_FALSE(GetPlatformOsArchitecture().empty());
}

TEST(SystemInfo, CpuInfoOfAnX86MachineCountsPhysicalCores)
{
    // Two logical processors on each of two cores of one package.
    std::string sample;
    // processor / 2 gives the core ids 0, 0, 1, 1, and the speeds run from 1600 to 1900 MHz.
    for (int processor = 0; processor < 4; ++processor)
        sample += "processor\t: " + std::to_string(processor) +
                  "\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\n"
                  "cpu MHz\t\t: " + std::to_string(1600 + processor * 100) +
                  ".000\nphysical id\t: 0\ncore id\t\t: " + std::to_string(processor / 2) + "\ncpu cores\t: 2\n\n";
    CpuFacts facts;
    ASSERT_TRUE(ParseCpuInfo(sample, facts));
    EXPECT_EQ(facts.vendor, u"GenuineIntel");
    EXPECT_EQ(facts.model, u"Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
    // Four processor entries share two distinct core ids, so the answer is 2 and not 4.
    EXPECT_EQ(facts.cores, 2u);
    EXPECT_EQ(facts.speedMHz, 1900u);
}

TEST(SystemInfo, CpuInfoOfAnArmMachineFallsBackToWhatItTells)
{
    // This text has no vendor_id, model name, core id or MHz line. The vendor comes from the
    // implementer code, the model from Hardware, the core count from the two processor entries,
    // and the speed stays 0 for unknown.
    const char* sample = "processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n\n"
                         "processor\t: 1\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n\n"
                         "Hardware\t: BCM2835\n";
    CpuFacts facts;
    ASSERT_TRUE(ParseCpuInfo(sample, facts));
    EXPECT_EQ(facts.vendor, u"0x41");
    EXPECT_EQ(facts.model, u"BCM2835");
    EXPECT_EQ(facts.cores, 2u);
    EXPECT_EQ(facts.speedMHz, 0u);
    EXPECT_FALSE(ParseCpuInfo("nothing: here\n", facts));
}

TEST(SystemInfo, ProcessListHoldsThisProgram)
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    ASSERT_GT(length, 0);
    std::string self(path, static_cast<size_t>(length));
    // Process names are compared without their folder, so only the part after the last slash is
    // kept.
    self = self.substr(self.find_last_of('/') + 1);
    const std::u16string name(self.begin(), self.end()); // test program names are ASCII

    std::vector<std::u16string> names;
    ASSERT_TRUE(GetProcessNames(names));
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    // A case-sensitive substring of the name finds it; the same letters in other case do not.
    EXPECT_TRUE(IsProcessRunning(name.substr(1, name.size() - 2).c_str()));
    std::u16string upper = name;
    // Digits and punctuation stay as they are, so the check below needs a program name with at
    // least one lower-case letter; otherwise upper would equal name and be found.
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    EXPECT_FALSE(IsProcessRunning(upper.c_str()));
    EXPECT_FALSE(IsProcessRunning(u"GPU Tweak#not running"));
    EXPECT_FALSE(IsProcessRunning(nullptr));
}
