// The machine's description: the getters' caching over a scripted source, then the real sources
// of this machine (the platform's facts, and Mesa's software driver under Xvfb for the adapter).
#include "game/platform/SystemFacts.h"

#include "engine/render/Device.h"
#include "platform/Application.h"
#include "platform/SystemInfo.h"
#include "platform/Window.h"
#include "tests/support/GlHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
// What the scripted source answers, and how often each value was asked.
std::map<SystemFact, std::u16string> g_FactAnswers;
std::map<SystemFact, int> g_FactAsked;

bool ScriptedFactQuery(SystemFact fact, std::u16string& text)
{
    ++g_FactAsked[fact];
    text = g_FactAnswers[fact];
    return !text.empty();
}

class SystemFactsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_FactAnswers.clear();
        g_FactAsked.clear();
        ResetSystemFacts();
    }
    void TearDown() override
    {
        SetSystemFactQuery(nullptr);
        ResetSystemFacts();
    }
};

std::u16string WideFactText(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

bool IsDecimalFact(const std::u16string& text)
{
    if (text.empty())
        return false;
    for (char16_t unit : text)
        if (unit < u'0' || unit > u'9')
            return false;
    return true;
}
} // namespace

TEST_F(SystemFactsTest, AValueFoundIsKeptAndAMissingOneIsAskedAgain)
{
    SetSystemFactQuery(ScriptedFactQuery);
    g_FactAnswers[SystemFact::CpuModel] = u"Ryzen 7";

    EXPECT_EQ(GetCpuModel(), u"Ryzen 7");
    g_FactAnswers[SystemFact::CpuModel] = u"changed";
    EXPECT_EQ(GetCpuModel(), u"Ryzen 7");
    EXPECT_EQ(g_FactAsked[SystemFact::CpuModel], 1);

    // The start-up log finds no caption; the crash report asks again and gets one.
    EXPECT_EQ(GetOsCaption(), u"");
    EXPECT_EQ(GetOsCaption(), u"");
    EXPECT_EQ(g_FactAsked[SystemFact::OsCaption], 2);
    g_FactAnswers[SystemFact::OsCaption] = u"Debian GNU/Linux 12 (bookworm)";
    EXPECT_EQ(GetOsCaption(), u"Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(GetOsCaption(), u"Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(g_FactAsked[SystemFact::OsCaption], 3);

    // Each getter asks for its own value only.
    EXPECT_EQ(g_FactAsked.size(), 2u);
}

TEST_F(SystemFactsTest, TheResolutionJoinsBothNumbersAndIsNeverEmpty)
{
    SetSystemFactQuery(ScriptedFactQuery);
    struct SCase
    {
        const char16_t* width;
        const char16_t* height;
        const char16_t* text;
    };
    const SCase cases[] = {
        {u"1920", u"1080", u"1920 x 1080"},
        {u"", u"", u" x "},
        {u"2560", u"", u"2560 x "},
    };
    for (const SCase& c : cases)
    {
        ResetSystemFacts();
        g_FactAsked.clear();
        g_FactAnswers[SystemFact::AdapterWidth] = c.width;
        g_FactAnswers[SystemFact::AdapterHeight] = c.height;
        EXPECT_EQ(GetAdapterResolution(), c.text) << "case " << (&c - cases);
        // Once made, the text stands for the run, even " x ".
        g_FactAnswers[SystemFact::AdapterWidth] = u"800";
        g_FactAnswers[SystemFact::AdapterHeight] = u"600";
        EXPECT_EQ(GetAdapterResolution(), c.text);
        EXPECT_EQ(g_FactAsked[SystemFact::AdapterWidth], 1);
        EXPECT_EQ(g_FactAsked[SystemFact::AdapterHeight], 1);
    }
}

TEST_F(SystemFactsTest, ThisMachinesFactsComeFromThePlatform)
{
    EXPECT_EQ(GetOsCaption(), GetPlatformOsCaption());
    EXPECT_EQ(GetOsVersion(), GetPlatformOsVersion());
    EXPECT_EQ(GetOsArchitecture().rfind(u"64-bit", 0), 0u) << "a 64-bit build runs on a 64-bit system";

    CpuFacts cpu;
    ASSERT_TRUE(GetCpuFacts(cpu));
    EXPECT_EQ(GetCpuModel(), cpu.model);
    EXPECT_EQ(GetCpuVendor(), cpu.vendor);
    EXPECT_TRUE(IsDecimalFact(GetCpuCores()));
    EXPECT_NE(GetCpuCores(), u"0");

    MemoryStatus memory;
    ASSERT_TRUE(GetMemoryStatus(memory));
    EXPECT_EQ(GetMemorySize(), WideFactText(std::to_string(memory.totalBytes)));

    // The memory modules are told only to root: both stay empty and answer false.
    std::u16string text = u"stale";
    EXPECT_FALSE(QuerySystemFact(SystemFact::MemoryType, text));
    EXPECT_EQ(text, u"");
    EXPECT_EQ(GetMemorySpeed(), u"");
    EXPECT_EQ(GetMemoryType(), u"");

    std::u16string vendor;
    std::u16string model;
    GetBoardFacts(vendor, model);
    EXPECT_EQ(GetBoardVendor(), vendor);
    EXPECT_EQ(GetBoardModel(), model);

    SetProductName();
    ASSERT_NE(GetApplicationName(), nullptr);
    EXPECT_EQ(std::u16string(GetApplicationName()), u"Dunmereth");
}

TEST_F(SystemFactsTest, TheAdapterIsDescribedByTheDriverAndTheDisplay)
{
    if (!StartTestDevice())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    EXPECT_EQ(GetAdapterVendor(), GetGpuVendorText());
    EXPECT_NE(GetAdapterModel().find(u"llvmpipe"), std::u16string::npos) << "Mesa's software driver";
    // Mesa states a memory size for every driver of its own, the software one included.
    EXPECT_GT(GetGpuMemoryBytes(), 0u);
    EXPECT_EQ(GetAdapterRam(), WideFactText(std::to_string(GetGpuMemoryBytes())));

    int width = 0;
    int height = 0;
    ASSERT_TRUE(GetScreenSize(width, height));
    EXPECT_EQ(GetAdapterResolution(), WideFactText(std::to_string(width) + " x " + std::to_string(height)));
}
