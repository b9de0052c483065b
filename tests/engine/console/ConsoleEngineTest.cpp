// The console as the program has it: built from the system file, opened and typed into with
// keys queued as the window procedure queues them.
#include "engine/console/Console.h"
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/Window.h"
#include "engine/files/GroupFile.h"
#include "engine/files/Stream.h"
#include "engine/render/Device.h"
#include "engine/render/ImageFile.h"
#include "engine/render/Window.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/support/EngineDemoTest.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
constexpr uint32_t kF1 = 282, kF11 = 292, kTab = 9, kReturn = 13, kBackspace = 8;

class ConsoleEngineTest : public CEngineDemoTest
{
protected:
    bool Open()
    {
        if (!m_Started || !InitWindowSystem())
            return false;
        EngineFrame(); // builds "/System"
        EngineFrame(); // makes the window
        window = FindNodeFrom(CName(u"/System/Window"), false, GetRootNode()).As<CWindow>();
        console = FindNodeFrom(CName(u"/System/Console/Console"), false, GetRootNode()).As<CConsole>();
        output = FindNodeFrom(CName(u"/System/ConsoleFile/Log"), false, GetRootNode()).As<CNode>();
        prompt = FindNodeFrom(CName(u"/System/ConsoleFile/Command"), false, GetRootNode()).As<CNode>();
        return window != nullptr && window->GetWindowHandle() != nullptr;
    }
    uint32_t WindowValue() const { return GetWindowValue(window->GetWindowHandle()); }
    void Key(uint32_t code)
    {
        QueueEvent(new CControlButtonEvent(WindowValue(), ControlDeviceKeyboard, code, 0, true, 0, 0, 0, 0));
        QueueEvent(new CControlButtonEvent(WindowValue(), ControlDeviceKeyboard, code, 0, false, 0, 0, 0, 0));
    }
    void Type(const std::u16string& text)
    {
        for (char16_t c : text)
            QueueEvent(new CControlCharEvent(WindowValue(), 0, c));
    }
    /// Types the line, enters it and lets a frame deliver everything.
    std::u16string Enter(const std::u16string& line)
    {
        Type(line);
        Key(kReturn);
        EngineFrame();
        return Text(output);
    }
    static std::u16string Text(CNode* node, const char16_t* name = u"Text")
    {
        std::u16string text;
        if (CProperty* property = node->GetProperty(name).As<CProperty>())
            property->GetAsString(text);
        return text;
    }

    CWindow* window = nullptr;
    CConsole* console = nullptr;
    CNode* output = nullptr;
    CNode* prompt = nullptr;
};

TEST_F(ConsoleEngineTest, F1OpensTheConsoleOverTheLogAndTheCommandsPrintTheirTexts)
{
    ASSERT_TRUE(m_Started);
    if (!Open())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_NE(console, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(prompt, nullptr);
    PrintLog(kLogInfo, u"A line before the console opened");
    EngineFrame();
    EXPECT_EQ(console->GetStateIndex(), kStateDisabled);

    CNode* panel = FindNodeFrom(CName(u"/System/ConsoleFile/Interface/Panel"), false, GetRootNode()).As<CNode>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetStateIndex(), kStateDisabled);
    Key(kF1);
    EngineFrame();
    EXPECT_EQ(console->GetStateIndex(), kStateEnabled);
    // The boxes that show the console follow its state.
    EXPECT_EQ(panel->GetStateIndex(), kStateEnabled);
    EXPECT_NE(Text(output).find(u"A line before the console opened"), std::u16string::npos);
    EXPECT_EQ(Text(prompt), u">");

    Enter(u"Node /System");
    EXPECT_EQ(Text(prompt), u"/System/ >");
    std::u16string shown = Enter(u"List -r");
    EXPECT_NE(shown.find(u"\n/System\t(Group:File)\n"), std::u16string::npos);
    EXPECT_NE(shown.find(u"\n/System/Window\t(Window)"), std::u16string::npos);
    EXPECT_NE(shown.find(u"\n/System/Console/Console\t(Console)"), std::u16string::npos);
    shown = Enter(u"Property");
    EXPECT_NE(shown.find(u"\n\nGroup:File\nThis node is like a Group node"), std::u16string::npos);
    EXPECT_NE(shown.find(u"\nPath\t\tString\t/System\t\n"), std::u16string::npos);
    shown = Enter(u"Help");
    EXPECT_NE(shown.find(u"\n\nType Help followed by the name of the command"), std::u16string::npos);
    EXPECT_NE(shown.find(u"\nWaitEventTrigger\tPause execution until some event, with trigger in the active node, "
                         u"happens\nStudio\tShows Studio tool controls\n"),
              std::u16string::npos);
    shown = Enter(u"Help Wait");
    EXPECT_NE(shown.find(u"\nHelp Wait\n\nPause execution a certain amount of time\n\nSyntax:\nWait <Seconds>"),
              std::u16string::npos);
    // The kept text is the one the entries make.
    std::u16string expected;
    for (const std::u16string& entry : console->GetEntries())
        expected += u"\n" + entry;
    EXPECT_EQ(Text(output), expected);

    Type(u"Node /System/Win");
    Key(kTab);
    EngineFrame();
    EXPECT_EQ(console->GetInputLine(), u"Node /System/Window/");
    EXPECT_EQ(Text(prompt), u"/System/ >Node /System/Window/");
    Key(kBackspace);
    Enter(u"");
    EXPECT_EQ(console->GetScript().GetActiveNode().As<CNode>(), window);
    // F11 swaps the backdrop for the test image beside it, and back.
    CNode* texel = FindNodeFrom(CName(u"/System/Console/Console/Texel"), false, GetRootNode()).As<CNode>();
    ASSERT_NE(texel, nullptr);
    CLogCapture log;
    Key(kF11);
    for (int i = 0; i < 3; ++i)
        EngineFrame();
    log.Pump();
    EXPECT_EQ(Text(texel, u"File"), u"Test.dds");
    EXPECT_FALSE(log.Contains(u"failed to load"));
    Key(kF11);
    EngineFrame();
    EXPECT_EQ(Text(texel, u"File"), u"Console.tga");
    // F1 again closes it; the UI gets its keys back.
    Key(kF1);
    EngineFrame();
    EXPECT_EQ(console->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(panel->GetStateIndex(), kStateDisabled);
}

TEST_F(ConsoleEngineTest, TheConsoleDrawsOverTheLayersAnotherFileGaveTheSystemWindowXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!Open())
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    // A node file that, like a game state, hands its own layer and camera to the system window.
    CHandle game = CreateNode(CName(u"Group"), CName(u"Tarvion"), GetRootNode());
    m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), game);
    CGroupFile* file = m_Demo.As<CGroupFile>();
    file->FileProperty().SetFromString(u"../../Data/Demo/Ui/Language.qor");
    for (int frame = 0; frame < 2000 && !file->IsLoaded() && !file->LastLoadFailed(); ++frame)
    {
        EngineFrame();
        SleepMicroseconds(1000);
    }
    ASSERT_TRUE(file->IsLoaded());
    window->LayerProperty().SetFromString(u"'/Tarvion/Demo/Overlay'");
    window->Camera2Property().SetFromString(u"/Tarvion/Demo/Flat");
    EngineFrame();

    const uint32_t width = window->SizeProperty().Get().x, height = window->SizeProperty().Get().y;
    // Mean colours of the right quarter of a band of rows (counted from the bottom, as read
    // back), where the file draws nothing: the top band lies under the console's panel when it
    // is open, the bottom band is the game's at all times.
    struct SBands
    {
        std::array<double, 3> top, bottom;
    };
    auto bands = [&] {
        window->Render(0);
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, width, height);
        auto mean = [&](uint32_t from, uint32_t to) {
            double sum[3] = {0, 0, 0};
            size_t count = 0;
            for (uint32_t y = from; y < to; ++y)
                for (uint32_t x = width * 3 / 4; x < width; ++x, ++count)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += pixels[(static_cast<size_t>(y) * width + x) * 4 + c];
            return std::array<double, 3>{sum[0] / count, sum[1] / count, sum[2] / count};
        };
        // A few rows kept clear of the panel's lower edge on either side.
        return SBands{mean(height * 3 / 4, height), mean(0, height / 2 - 8)};
    };
    const SBands closed = bands();
    Key(kF1);
    EngineFrame();
    ASSERT_EQ(console->GetStateIndex(), kStateEnabled);
    // The panel's boxes are laid out over the next frames.
    for (int i = 0; i < 3; ++i)
        EngineFrame();
    const SBands open = bands();
    EXPECT_GT(open.top[2], closed.top[2] + 20.0) << "the blue-grey backdrop lies over the file's layer";
    EXPECT_GT(open.top[2], open.top[0]);
    // The panel takes the upper half only: below it the game's picture is untouched.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(open.bottom[c], closed.bottom[c], 2.0) << "channel " << c;
    // Its lower edge lies at the middle of the window: the row above it is the panel's, the row
    // below it the game's.
    window->Render(0);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, width, height);
    auto blueAt = [&](uint32_t y) { return static_cast<int>(pixels[(static_cast<size_t>(y) * width + width - 4) * 4 + 2]); };
    EXPECT_GT(blueAt(height / 2 + 3), blueAt(height / 2 - 4) + 20);
    Key(kF1);
    for (int i = 0; i < 3; ++i)
        EngineFrame();
    const SBands again = bands();
    EXPECT_NEAR(again.top[2], closed.top[2], 2.0);
}

TEST(ConsoleBackdrop, BothImagesBesideTheSystemFileRead)
{
    for (const char* name : {"Console.tga", "Test.dds"})
    {
        std::ifstream in(SourceTree() / "data" / "Qor" / "Data" / "System" / name, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        CMemoryReader reader(bytes.data(), bytes.size());
        uint32_t width = 0, height = 0, format = 0, mips = 0;
        const uint64_t size = ReadImageInfo(reader, width, height, format, mips);
        ASSERT_GT(size, 0u) << name;
        EXPECT_EQ(width, 8u) << name;
        EXPECT_EQ(height, 8u) << name;
        std::vector<uint8_t> pixels(size);
        EXPECT_TRUE(ReadImageData(reader, pixels.data())) << name;
    }
}
} // namespace
