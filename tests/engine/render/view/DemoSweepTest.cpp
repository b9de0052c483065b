// Every demo a modder can open with scripts/view draws something: each node file of the demo folder
// (the parts that other demos load, in Parts/, aside) loaded as /Demo with the engine started over
// the source tree's data, and the window the viewer would screenshot read back. The clock demo only
// changes the window's title and is left out.
#include "engine/core/Node.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "platform/Thread.h"
#include "tests/support/DemoWindowTest.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

/// The demos by name relative to the demo folder, without ".qor" (as scripts/view takes them).
std::vector<std::string> ListDemos()
{
    const fs::path folder = SourceTree() / "data" / "Qor" / "Data" / "Demo";
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if (!it->is_regular_file() || it->path().extension() != ".qor")
            continue;
        std::string name = fs::relative(it->path(), folder).replace_extension().generic_string();
        if (name != "Clock" && name.rfind("Parts/", 0) != 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DemoSweepTest : public CDemoWindowTest, public testing::WithParamInterface<std::string>
{
protected:
    /// The newest window the demo made, as the viewer's screenshot picks it; the main window when
    /// the demo made none (it hands its layers to that one).
    static CWindow* NewestWindow(CNode* demo)
    {
        CWindow* newest = nullptr;
        std::vector<CNode*> pending{demo};
        while (!pending.empty())
        {
            CNode* node = pending.back();
            pending.pop_back();
            if (node == nullptr)
                continue;
            if (auto* window = dynamic_cast<CWindow*>(node); window != nullptr && window->GetWindowHandle() != nullptr)
                newest = window;
            for (size_t i = node->GetChildCount(); i > 0; --i)
                pending.push_back(node->GetChild(i - 1).As<CNode>());
        }
        return newest != nullptr ? newest : FindNodeFrom(CName(u"/System/Window"), false, GetRootNode()).As<CWindow>();
    }
};

std::string TestName(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}
} // namespace

TEST_P(DemoSweepTest, TheDemoDrawsSomethingXvfb)
{
    ASSERT_TRUE(m_Started);
    EngineFrame();
    if (!IsRenderDeviceRunning())
        GTEST_SKIP() << "no display";
    const std::string file = "../../Data/Demo/" + GetParam() + ".qor";
    ASSERT_TRUE(Load(std::u16string(file.begin(), file.end()).c_str())) << file;
    // Time for the demo's jobs (textures, generators, models) and its first moves.
    for (int frame = 0; frame < 60; ++frame)
    {
        EngineFrame();
        SleepMicroseconds(2000);
    }
    CWindow* window = NewestWindow(m_Demo.As<CNode>());
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->GetWindowHandle(), nullptr);
    const U32X2 size = window->SizeProperty().Get();
    window->Render(0);
    std::vector<uint8_t> pixels;
    ReadBackBufferRGBA8(pixels, size.x, size.y);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(size.x) * size.y * 4);

    // Something is drawn over the background: at least 1 % of the frame differs from its most
    // common colour.
    std::map<uint32_t, size_t> colours;
    for (size_t i = 0; i < pixels.size(); i += 4)
        ++colours[pixels[i] | pixels[i + 1] << 8 | pixels[i + 2] << 16];
    size_t background = 0;
    for (const auto& [colour, count] : colours)
        background = std::max(background, count);
    const size_t total = pixels.size() / 4;
    EXPECT_GE((total - background) * 100, total)
        << GetParam() << ": " << colours.size() << " colours, " << background << " of " << total << " pixels alike";
}

INSTANTIATE_TEST_SUITE_P(EveryDemo, DemoSweepTest, testing::ValuesIn(ListDemos()), TestName);
