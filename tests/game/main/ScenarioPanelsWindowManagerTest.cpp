// The scenario "Panels" as a player meets it, under a virtual display: twelve people listed one
// row each (a name from the human lists, the noun and the description, a portrait colour); the
// first person's name typed over in the person panel and the person marked a favourite through
// injected pointer and key records; then the game saved, the program's game torn down and the
// save loaded: the new name, the mark and every row's name and colour as before. The rows' texts
// are read from their nodes, the portrait colours from the pixels the window drew and from what
// the screen shows. Injected pointer records would mix with real ones from other tests' windows:
// the name holds "WindowManager", so that the test runs on a server of its own.
#include "engine/core/Event.h"
#include "engine/core/Input.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/Window.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/ui/Control.h"
#include "engine/ui/Ui.h"
#include "game/app/SavedGameFolder.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/Screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr const char16_t* kUi = u"/Tarvion/Scenario/Panels";
/// The names of the human definition's two lists (the general one, then the culture's).
const std::set<std::u16string> kNames = {
    u"Aldra",  u"Berun",  u"Caddo", u"Dessa", u"Eoric", u"Fenna",  u"Garth",  u"Hesta",  u"Ivor",  u"Jorna", u"Kell",
    u"Liss",   u"Marro",  u"Nyssa", u"Orrin", u"Pella", u"Ashwin", u"Brooka", u"Cerrin", u"Dunna", u"Ebbe",  u"Fordal",
    u"Glenna", u"Hollin", u"Isca",  u"Jarra", u"Kelda", u"Lunn",   u"Merrow", u"Nessa",  u"Otter", u"Pool"};
constexpr const char16_t* kNoun = u"Villager";
constexpr const char16_t* kDescription = u"Lives by the river and keeps the fire burning.";
constexpr const char16_t* kNewName = u"Zephyrine";

uint64_t g_Clock = 1000000;
/// A second between readings: no two clicks make a double click.
uint64_t SlowClock()
{
    return g_Clock += 1000000;
}

/// What one row of the list shows.
struct CRow
{
    int32_t id = -1;
    std::u16string name;
    std::u16string noun;
    std::u16string description;
    F32X3 color{-1, -1, -1};
    /// The colour drawn at the left edge of the portrait square (8 bits a channel).
    int drawn[3] = {-1, -1, -1};
    /// Where that pixel lies in the window, from its top left (-1 when the square is off it).
    int x = -1;
    int y = -1;

    bool SameLook(const CRow& other) const
    {
        return color.x == other.color.x && color.y == other.color.y && color.z == other.color.z;
    }
};

CNode* Find(const std::u16string& path)
{
    return FindNodeFrom(CName(path.c_str()), false, GetRootNode()).As<CNode>();
}

CNode* Child(CNode* node, const char16_t* path)
{
    return node != nullptr ? FindNodeFrom(CName(path), false, node->GetHandle()).As<CNode>() : nullptr;
}

std::u16string Text(CNode* node)
{
    auto* text =
        node != nullptr ? dynamic_cast<CPropertyString*>(node->FindProperty(CName(u"Value")).As<CProperty>()) : nullptr;
    return text != nullptr ? text->Get() : u"<none>";
}

std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

class ScenarioPanelsWindowManagerTest : public ScenarioFixture
{
protected:
    void TearDown() override
    {
        CTxPick::SetClickClock(nullptr);
        CUiTextField::SetClickClock(nullptr);
        ScenarioFixture::TearDown();
    }

    /// The program's game ends and starts again over the same user's folder (the saves stay).
    bool Restart(const CScenarioOptions& options)
    {
        ScenarioFixture::TearDown();
        std::filesystem::current_path(SourceTree() / "data" / "Qor" / "Bin" / "x64");
        SetApplicationName(kProductName);
        ResetLogForTesting();
        ResetStartupForTesting();
        return Start(options);
    }

    /// Runs the scenario into play; false (a failure noted) when it does not get there, or
    /// (nothing noted) when there is no window to draw and click in.
    bool Start(const CScenarioOptions& options)
    {
        if (!StartScenario(options))
        {
            ADD_FAILURE() << "the scenario did not start: phase " << Runner().GetPhase();
            return false;
        }
        Frames(5);
        m_Window = dynamic_cast<CWindow*>(Find(u"/System/Window"));
        if (m_Window == nullptr || m_Window->GetWindowHandle() == nullptr || !IsRenderDeviceRunning())
            return false;
        m_WindowValue = GetWindowValue(m_Window->GetWindowHandle());
        CTxPick::SetClickClock(SlowClock);
        CUiTextField::SetClickClock(SlowClock);
        return true;
    }

    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            EngineFrame();
            UpdateGameFrame();
        }
    }

    /// The rows in use, by the people's ids, with the colour drawn at each portrait.
    std::vector<CRow> Rows()
    {
        std::vector<CRow> rows;
        CNode* pool = Find(std::u16string(kUi) + u"/Rows");
        if (pool == nullptr || m_Window == nullptr)
            return rows;
        m_Window->Render(0);
        const U32X2 size = m_Window->SizeProperty().Get();
        std::vector<uint8_t> pixels;
        ReadBackBufferRGBA8(pixels, size.x, size.y);
        for (const CHandle& handle : pool->GetChildren())
        {
            CNode* row = handle.As<CNode>();
            if (row == nullptr || row->GetStateIndex() == kStateDisabled)
                continue;
            CRow shown;
            shown.id = row->GetTag();
            shown.name = Text(Child(row, u"Property/Name"));
            shown.noun = Text(Child(row, u"Kind/Noun"));
            shown.description = Text(Child(row, u"Kind/Description"));
            if (CNode* color = Child(row, u"Property/Portrait/Color"))
                if (auto* value = dynamic_cast<CPropertyF32X3*>(color->FindProperty(CName(u"Value")).As<CProperty>()))
                    shown.color = value->Get();
            // The square's left edge, beside the face drawn over its middle.
            if (auto* square = dynamic_cast<CTx*>(Child(row, u"Box/Portrait/Color")))
            {
                const F32X3 p = square->PositionGlobalProperty().Get();
                const F32X3 s = square->ScaleGlobalProperty().Get();
                const int x = static_cast<int>(p.x - s.x * 0.45f);
                const int y = static_cast<int>(p.y);
                if (x >= 0 && y >= 0 && uint32_t(x) < size.x && uint32_t(y) < size.y)
                {
                    for (int c = 0; c < 3; ++c)
                        shown.drawn[c] = pixels[(size_t(y) * size.x + x) * 4 + c];
                    shown.x = x;
                    shown.y = static_cast<int>(size.y) - 1 - y;
                }
            }
            rows.push_back(shown);
        }
        std::sort(rows.begin(), rows.end(), [](const CRow& a, const CRow& b) { return a.id < b.id; });
        return rows;
    }

    /// Every row shows a listed name, the noun, the description, and its colour on screen.
    static void ExpectShown(const std::vector<CRow>& rows, const std::u16string& renamed = u"")
    {
        for (const CRow& row : rows)
        {
            SCOPED_TRACE(row.id);
            EXPECT_TRUE(kNames.count(row.name) != 0 || (row.id == 0 && !renamed.empty() && row.name == renamed))
                << Narrow(row.name);
            EXPECT_EQ(row.noun, kNoun);
            EXPECT_EQ(row.description, kDescription);
            const float linear[3] = {row.color.x, row.color.y, row.color.z};
            for (int c = 0; c < 3; ++c)
            {
                ASSERT_GE(linear[c], 0.0f) << "no portrait colour";
                // The portrait's colour reaches the screen as it stands.
                EXPECT_NEAR(row.drawn[c], 255.0 * linear[c], 4.0) << "channel " << c;
            }
        }
    }

    /// The portraits' colours reach the screen itself, not only the frame drawn: what the X server
    /// shows under the window, read as a player sees it.
    void ExpectOnScreen(const std::vector<CRow>& rows)
    {
        const unsigned long window = GetXWindow(m_Window->GetWindowHandle());
        ASSERT_NE(window, 0u);
        auto matches = [&](const SScreenImage& image) {
            for (const CRow& row : rows)
            {
                if (row.x < 0 || row.x >= image.width || row.y >= image.height)
                    return false;
                const uint8_t* p = image.At(row.x, row.y);
                for (int c = 0; c < 3; ++c)
                    if (std::abs(int(p[c]) - row.drawn[c]) > 4)
                        return false;
            }
            return true;
        };
        SScreenImage screen;
        const bool shown = WaitForScreen(window, screen, matches, std::chrono::seconds(10));
        EXPECT_TRUE(shown) << "the portraits' colours are not on the screen";
        if (!shown)
            for (const CRow& row : rows)
                if (row.x >= 0 && row.x < screen.width && row.y < screen.height)
                    ADD_FAILURE() << "row " << row.id << " drew " << row.drawn[0] << "," << row.drawn[1] << ","
                                  << row.drawn[2] << "; the screen shows " << screen.Describe(row.x, row.y);
    }

    /// The centre of a box in client pixels (from the top left).
    void Click(CTx* box)
    {
        ASSERT_NE(box, nullptr);
        const F32X3 p = box->PositionGlobalProperty().Get();
        const int x = static_cast<int>(p.x);
        const int y = static_cast<int>(m_Window->SizeProperty().Get().y) - static_cast<int>(p.y);
        CControlMotionEvent motion(m_WindowValue, 0, x, y, 0, 0);
        DispatchEvent(&motion);
        for (bool down : {true, false})
        {
            CControlButtonEvent event(m_WindowValue, ControlDeviceMouse, ControlMouseLeft, 0, down, x, y, 0, 0);
            DispatchEvent(&event);
        }
        Frames(2);
    }
    void Key(uint32_t code)
    {
        for (bool down : {true, false})
        {
            CControlButtonEvent event(m_WindowValue, ControlDeviceKeyboard, code, 0, down, 0, 0, 0, 0);
            DispatchEvent(&event);
        }
    }
    void Type(const std::u16string& text)
    {
        for (char16_t unit : text)
        {
            CControlCharEvent event(m_WindowValue, 0, unit);
            DispatchEvent(&event);
        }
    }

    CWindow* m_Window = nullptr;
    uint32_t m_WindowValue = 0;
};

CScenarioOptions Panels()
{
    CScenarioOptions options;
    options.name = "Panels";
    options.seed = 7;
    return options;
}
}

TEST_F(ScenarioPanelsWindowManagerTest, TheListAndTheTypedNameAndFavouriteOutliveASaveAndALoadXvfb)
{
    if (!Start(Panels()))
    {
        if (!HasFailure())
            GTEST_SKIP() << "no display";
        return;
    }
    const std::vector<CRow> before = Rows();
    ASSERT_EQ(before.size(), 12u);
    ExpectShown(before);
    ExpectOnScreen(before);
    // People differ, and a person looks the same every time the rows are filled.
    std::set<std::u16string> names;
    std::set<std::vector<float>> colors;
    for (const CRow& row : before)
    {
        names.insert(row.name);
        colors.insert({row.color.x, row.color.y, row.color.z});
    }
    EXPECT_GE(names.size(), 2u);
    EXPECT_GE(colors.size(), 2u);
    ASSERT_TRUE(ShowPanelsScenario());
    Frames(2);
    const std::vector<CRow> again = Rows();
    ASSERT_EQ(again.size(), before.size());
    for (size_t i = 0; i < again.size(); ++i)
    {
        EXPECT_EQ(again[i].name, before[i].name);
        EXPECT_TRUE(again[i].SameLook(before[i])) << again[i].id;
    }

    // The player types a new name over the first person's and ticks "Favorite".
    const std::u16string person = std::u16string(kUi) + u"/Interface/Person";
    auto* field = dynamic_cast<CUiTextField*>(Find(person + u"/Name"));
    auto* favorite = dynamic_cast<CUiButton*>(Find(std::u16string(kUi) + u"/Interface/FavoriteToggle"));
    ASSERT_TRUE(field != nullptr && favorite != nullptr);
    ASSERT_EQ(field->TextProperty().Get(), before.front().name) << "the person panel shows the first person";
    Click(dynamic_cast<CTx*>(Find(person + u"/Name/Main")));
    ASSERT_EQ(field->GuiStateProperty().GetIndex(), GuiStateFocus);
    constexpr uint32_t kBackspace = 8, kEnd = 279, kReturn = 13;
    Key(kEnd);
    for (size_t i = 0; i < 64 && !field->TextProperty().Get().empty(); ++i)
        Key(kBackspace);
    Type(kNewName);
    Key(kReturn);
    Frames(2);
    EXPECT_EQ(favorite->ToggleStateProperty().GetIndex(), 0u);
    Click(dynamic_cast<CTx*>(Find(std::u16string(kUi) + u"/Interface/FavoriteToggle/Main")));
    EXPECT_EQ(favorite->ToggleStateProperty().GetIndex(), 1u);
    const std::vector<CRow> edited = Rows();
    ASSERT_EQ(edited.size(), 12u);
    EXPECT_EQ(edited.front().name, kNewName) << "the row follows the panel's edit";
    ExpectShown(edited, kNewName);

    ASSERT_TRUE(SaveGameToFolder(GetStateGameNode(), u"Panels"));
    CScenarioOptions load = Panels();
    load.load = u"Panels";
    ASSERT_TRUE(Restart(load)) << "the save could not be loaded";
    const std::vector<CRow> loaded = Rows();
    ASSERT_EQ(loaded.size(), 12u);
    ExpectShown(loaded, kNewName);
    ExpectOnScreen(loaded);
    for (size_t i = 0; i < loaded.size(); ++i)
    {
        SCOPED_TRACE(loaded[i].id);
        EXPECT_EQ(loaded[i].id, edited[i].id);
        EXPECT_EQ(loaded[i].name, edited[i].name);
        EXPECT_TRUE(loaded[i].SameLook(edited[i]));
    }
    field = dynamic_cast<CUiTextField*>(Find(person + u"/Name"));
    favorite = dynamic_cast<CUiButton*>(Find(std::u16string(kUi) + u"/Interface/FavoriteToggle"));
    ASSERT_TRUE(field != nullptr && favorite != nullptr);
    EXPECT_EQ(field->TextProperty().Get(), kNewName);
    EXPECT_EQ(favorite->ToggleStateProperty().GetIndex(), 1u) << "the tick survives the save";
}
