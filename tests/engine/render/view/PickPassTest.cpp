// The window's pick pass over the post demo's pick layer, driven by pointer records dispatched as
// the window procedure queues them: which pick area hears what, and when "Pick:Tx" is posted.
#include "engine/core/Event.h"
#include "engine/core/Frame.h"
#include "engine/core/Input.h"
#include "engine/core/Name.h"
#include "engine/core/NodePath.h"
#include "engine/core/Window.h"
#include "engine/files/GroupFile.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/PickPass.h"
#include "engine/ui/Localization.h"
#include "engine/ui/Text2.h"
#include "engine/ui/Ui.h"
#include "platform/Window.h"
#include "platform/Thread.h"
#include "tests/support/EngineDemoTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
/// One happening of a pick area: which area ("One", "Two", "Three") and its `Event`.
struct CHappening
{
    std::u16string area;
    std::u16string event;
    bool operator==(const CHappening&) const = default;
};
void PrintTo(const CHappening& happening, std::ostream* out)
{
    *out << std::string(happening.area.begin(), happening.area.end()) << ' '
         << std::string(happening.event.begin(), happening.event.end());
}
std::vector<CHappening> g_Happenings;
int g_PickEvents = 0;

uint64_t g_Clock = 1000000;
/// A second between readings: no two clicks of the test make a double click.
uint64_t SlowClock()
{
    return g_Clock += 1000000;
}

bool RecordHappening(CEventPayload* event, void*)
{
    auto* area = dynamic_cast<CTxPick*>(const_cast<CObject*>(event->GetSource()));
    if (area == nullptr || area->GetParent() == nullptr)
        return true;
    area->EventProperty().GetIndex();
    const char16_t* text = area->EventProperty().GetValueText();
    g_Happenings.push_back(CHappening{area->GetParent()->GetNameText(), text != nullptr ? text : u""});
    return true;
}

bool CountPick(CEventPayload*, void*)
{
    ++g_PickEvents;
    return true;
}

class PickPassTest : public CEngineDemoTest
{
protected:
    void TearDown() override
    {
        UnregisterEventHandler(u"Area", RecordHappening, nullptr, nullptr, nullptr);
        UnregisterEventHandler(u"Pick:Tx", CountPick, nullptr, nullptr, nullptr);
        CTxPick::SetClickClock(nullptr);
        CEngineDemoTest::TearDown();
    }
    bool LoadDemo()
    {
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return false;
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        demo->FileProperty().SetFromString(u"../../Data/Demo/Post.qor");
        for (int frame = 0; frame < 3000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        for (const char16_t* name : {u"/Demo/Shafts", u"/Demo/Lens", u"/Demo/Smooth", u"/Demo/Warm", u"/Demo/Outline",
                                     u"/Demo/Cut", u"/Demo/Over", u"/Demo/Uncut"})
            if (CNode* layer = Find<CNode>(name))
                layer->StateProperty().SetIndex(kStateDisabled);
        for (int frame = 0; frame < 5; ++frame)
            EngineFrame();
        m_Window = Find<CWindow>(u"/Demo/Window");
        if (m_Window == nullptr || m_Window->GetWindowHandle() == nullptr)
            return false;
        m_WindowValue = GetWindowValue(m_Window->GetWindowHandle());
        for (const char16_t* path : {u"/Demo/Buttons/One/Area", u"/Demo/Buttons/Two/Area", u"/Demo/Buttons/Three/Area"})
            Find<CTxPick>(path)->EventSendProperty().GetStored() = 1;
        RegisterEventHandler(u"Area", RecordHappening, nullptr, nullptr, nullptr);
        RegisterEventHandler(u"Pick:Tx", CountPick, nullptr, nullptr, nullptr);
        CTxPick::SetClickClock(SlowClock);
        return true;
    }
    template <class T>
    T* Find(const char16_t* path)
    {
        return dynamic_cast<T*>(FindNodeFrom(CName(path), false, GetRootNode()).As<CNode>());
    }
    /// Over a button (0, 1 or 2), or over nothing (-1).
    void MoveOver(int button)
    {
        const int x = button < 0 ? 160 : 60 + 100 * button;
        const int y = button < 0 ? 120 : 28;
        CControlMotionEvent event(m_WindowValue, 0, x, y, x - m_X, y - m_Y);
        m_X = x;
        m_Y = y;
        DispatchEvent(&event);
    }
    void Button(uint32_t code, bool down, uint32_t modifiers = 0)
    {
        CControlButtonEvent event(m_WindowValue, ControlDeviceMouse, code, modifiers, down, m_X, m_Y, 0, 0);
        DispatchEvent(&event);
    }
    /// The happenings since the last call other than moves (and the return to "None").
    std::vector<CHappening> Take()
    {
        std::vector<CHappening> kept;
        for (const CHappening& happening : g_Happenings)
            if (happening.event != u"Move" && happening.event != u"None")
                kept.push_back(happening);
        g_Happenings.clear();
        return kept;
    }

    CWindow* m_Window = nullptr;
    uint32_t m_WindowValue = 0;
    int m_X = 0;
    int m_Y = 0;
};
} // namespace

TEST_F(PickPassTest, PressReleaseClickLooseHoverAndWheelFollowTheHeldButtonXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    using H = CHappening;
    MoveOver(-1);
    Take();

    // Moving from one area to another: Leave to the first and Enter to the second in one pass.
    MoveOver(0);
    EXPECT_EQ(Take(), (std::vector<H>{{u"One", u"Enter"}}));
    MoveOver(1);
    EXPECT_EQ(Take(), (std::vector<H>{{u"One", u"Leave"}, {u"Two", u"Enter"}}));

    // Press and release on the same area: Press, then Release and Click.
    Button(ControlMouseLeft, true);
    Button(ControlMouseLeft, false);
    EXPECT_EQ(Take(), (std::vector<H>{{u"Two", u"Press"}, {u"Two", u"Release"}, {u"Two", u"Click"}}));

    // Pressing on another area after that click: the clicked one loses the focus.
    MoveOver(2);
    Take();
    Button(ControlMouseLeft, true);
    EXPECT_EQ(Take(), (std::vector<H>{{u"Two", u"Loose"}, {u"Three", u"Press"}}));

    // The right button while the left is held: nothing, and the left stays held.
    Button(ControlMouseRight, true);
    Button(ControlMouseRight, false);
    EXPECT_EQ(Take(), (std::vector<H>{}));
    EXPECT_EQ(m_Window->GetHeldButton(), 1u);

    // Released over another area: the held one gets Loose and the other Release.
    MoveOver(0);
    Take();
    Button(ControlMouseLeft, false);
    EXPECT_EQ(Take(), (std::vector<H>{{u"Three", u"Loose"}, {u"One", u"Release"}}));
    EXPECT_EQ(m_Window->GetHeldButton(), 0u);

    // The wheel over an area steps it, once a notch (a notch comes as a press and a release).
    Button(4, true);
    Button(4, false);
    Button(5, true);
    Button(5, false);
    EXPECT_EQ(Take(), (std::vector<H>{{u"One", u"Next"}, {u"One", u"Prev"}}));

    // Losing the focus lets the held button go: the next press elsewhere is heard.
    Button(ControlMouseLeft, true);
    EXPECT_EQ(m_Window->GetHeldButton(), 1u);
    CPostedEvent focus(u"Wnd:Focus");
    focus.SetDeleteAfterDispatch(false);
    focus.WriteU32(m_WindowValue);
    focus.WriteU8(0);
    DispatchEvent(&focus);
    EXPECT_EQ(m_Window->GetHeldButton(), 0u);
    MoveOver(1);
    Take();
    Button(ControlMouseRight, true);
    Button(ControlMouseRight, false);
    EXPECT_EQ(Take(), (std::vector<H>{{u"One", u"Loose"}, {u"Two", u"Press"}, {u"Two", u"Release"}, {u"Two", u"Click"}}));

    // Every pick posts "Pick:Tx"; a window with no layers posts none and keeps its hovered node.
    PumpEvents();
    g_PickEvents = 0;
    MoveOver(0);
    PumpEvents();
    EXPECT_EQ(g_PickEvents, 1);
    CHandle hovered = m_Window->PickState().hovered;
    ASSERT_TRUE(hovered.IsAlive());
    m_Window->LayerProperty().SetFromString(u"");
    MoveOver(-1);
    Button(ControlMouseLeft, true);
    Button(ControlMouseLeft, false);
    PumpEvents();
    EXPECT_EQ(g_PickEvents, 1);
    EXPECT_EQ(m_Window->PickState().hovered.Get(), hovered.Get());
    EXPECT_EQ(m_Window->LastInput.code, 1u);
    EXPECT_EQ(m_Window->LastInput.x, 160);
}

TEST_F(PickPassTest, CtrlMiddleGoesFullscreenFromAnyOtherModeAndBackToDesktopXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    CPropertyEnumeration& mode = m_Window->ModeProperty();
    struct
    {
        uint32_t from;
        uint32_t modifiers;
        uint32_t to;
    } cases[] = {
        {WindowModeDesktop, ControlModifierControl, WindowModeFullscreen},
        {WindowModeFullscreen, ControlModifierControl, WindowModeDesktop},
        {WindowModePopup, ControlModifierControl, WindowModeFullscreen},
        {WindowModeDesktop, 0, WindowModeDesktop},
    };
    for (const auto& c : cases)
    {
        mode.GetStoredIndex() = c.from; // no window change asked: only the toggle's choice is read
        Button(ControlMouseMiddle, true, c.modifiers);
        EXPECT_EQ(mode.GetStoredIndex(), c.to) << "from " << c.from << " with modifiers " << c.modifiers;
        Button(ControlMouseMiddle, false, c.modifiers);
    }
}

// A peer's records reach the window as plain posted events: a whole one acts as the window's own
// would, and one cut short or of another shape is ignored without a read past its payload (the
// sanitizers catch a cast to a record class).
TEST_F(PickPassTest, RecordsAsPlainPayloadsActOnlyWhenWholeXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    auto post = [](const CEventPayload& record, size_t size) {
        CPostedEvent event(u"Control");
        event.WriteBytes(record.GetData(), std::min<uint64_t>(size, record.GetDataSize()));
        DispatchEvent(&event);
    };
    CPropertyEnumeration& mode = m_Window->ModeProperty();
    mode.GetStoredIndex() = WindowModeDesktop;
    const CControlButtonEvent toggle(m_WindowValue, ControlDeviceMouse, ControlMouseMiddle, ControlModifierControl,
                                     true, 0, 0, 0, 0);
    post(toggle, CControlEvent::HeadSize);
    post(toggle, CControlButtonEvent::RecordSize - 1);
    EXPECT_EQ(mode.GetStoredIndex(), static_cast<uint32_t>(WindowModeDesktop)) << "a cut press does nothing";
    post(toggle, CControlButtonEvent::RecordSize);
    EXPECT_EQ(mode.GetStoredIndex(), static_cast<uint32_t>(WindowModeFullscreen)) << "a whole press toggles";
    mode.GetStoredIndex() = WindowModeDesktop;

    const S32X2 before = m_Window->MousePositionProperty().Get();
    const CControlMotionEvent motion(m_WindowValue, 0, before.x + 7, before.y + 9, 7, 9);
    post(motion, CControlMotionEvent::RecordSize - 1);
    CControlDropEvent drop(m_WindowValue, 0, u"dropped.qor", before.x + 3, before.y + 4);
    std::vector<uint8_t> runningPast(drop.GetData(), drop.GetData() + drop.GetDataSize());
    runningPast[20] = 0xFF;
    CPostedEvent foreign(u"Control");
    foreign.WriteBytes(runningPast.data(), runningPast.size());
    DispatchEvent(&foreign);
    EXPECT_EQ(m_Window->MousePositionProperty().Get().x, before.x) << "neither moved the pointer";
    EXPECT_EQ(m_Window->MousePositionProperty().Get().y, before.y);
    post(drop, drop.GetDataSize());
    EXPECT_EQ(m_Window->MousePositionProperty().Get().x, before.x + 3) << "a whole drop is taken";
    EXPECT_EQ(m_Window->LastInput.text, u"dropped.qor");
}

TEST_F(PickPassTest, TheLocalizationAidTakesClicksOnDrawnObjectsAndCopiesALocalizedTextsPathXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!LoadDemo())
        GTEST_SKIP() << "no display";
    // The localization system makes the localized-string types; it goes with the demo.
    if (GetLocalizationSystem() == nullptr)
        CreateNode(CName(u"System:Localization"), CName(u"Localization"), m_Demo);
    CSystemLocalization* localization = GetLocalizationSystem();
    ASSERT_NE(localization, nullptr);
    // A localized text drawn in the flat layer, among the buttons' faces.
    const CHandle buttons = FindNodeFrom(CName(u"/Demo/Buttons"), false, GetRootNode());
    CNode* greeting = CreateNode(CName(u"String:Localization"), CName(u"Greeting"), buttons).As<CNode>();
    auto* words = CreateNode(CName(u"Mesh:Text2"), CName(u"Words"), buttons).As<CMeshText2>();
    auto* sign = CreateNode(CName(u"Tx:Render"), CName(u"Sign"), buttons).As<CTxRender>();
    ASSERT_TRUE(greeting != nullptr && words != nullptr && sign != nullptr);
    greeting->GetProperty(u"Value").As<CProperty>()->SetFromString(u"MMMMMMMMMMMMMMMM");
    words->TextInputProperty().SetLinkText(u"../Greeting.Value");
    sign->MeshProperty().SetLinkText(u"../Words");
    sign->GetProperty(u"Render").As<CProperty>()->SetFromString(u"/System/Font/Text");
    sign->GetProperty(u"Position").As<CProperty>()->SetFromString(u"160,120,0");
    for (int frame = 0; frame < 5; ++frame)
        EngineFrame();

    // With the aid off nothing there answers; with it on, the click is taken and answers no node.
    auto overSign = [&]() {
        for (int x = 40; x <= 280; x += 3)
            for (int y = 100; y <= 140; y += 3)
            {
                CControlMotionEvent motion(m_WindowValue, 0, x, y, x - m_X, y - m_Y);
                m_X = x;
                m_Y = y;
                DispatchEvent(&motion);
                Button(ControlMouseMiddle, true);
                const bool marked = sign->DebugProperty().Get();
                Button(ControlMouseMiddle, false);
                if (marked)
                    return true;
            }
        return false;
    };
    EXPECT_FALSE(overSign()) << "the aid is off";
    localization->DebugProperty().GetStored() = 1;
    SetClipboardText(u"before");
    ASSERT_TRUE(overSign()) << "a middle press over the localized text marks it";
    EXPECT_FALSE(sign->DebugProperty().Get()) << "the release unmarks it";
    EXPECT_FALSE(m_Window->PickState().hovered.IsAlive()) << "the aid answers no node";
    std::u16string clipboard;
    ASSERT_TRUE(GetPlatformClipboardText(clipboard));
    EXPECT_EQ(clipboard, greeting->GetPathText());
    EXPECT_EQ(clipboard, u"/Demo/Buttons/Greeting");
    localization->DebugProperty().GetStored() = 0;
}

namespace
{
/// A ground plane 10 units up, under a parent that lifts and stretches heights as the region's
/// relief does, seen from above at a slant; a pick area on it moves the marker "Hit".
constexpr const char16_t* kSlantedGround = uR"(Mesh/Primitive:
{
	Name:"Plane"
	Type:"PlaneH"
	Size:"400,400,0"
	Resolution:"4,4,1"
}

Render/Flat:
{
	Name:"Earth"
	Color:"0.4,0.6,0.3"
}

Tx/Camera3:
{
	Name:"Eye"
	Position:"5,60,80"
	Angle:"-35,12,0"
}

Tx:
{
	Name:"Relief"
	Position:"0,-70,0"
	Scale:"1,8,1"
}

Tx:
{
	Name:"Hit"
}

Set:
{
	Name:"Drawn"
	NodeType:"Tx:Render"

	Tx/Render:
	{
		Name:"Ground"
		Parent:"../../Relief"
		Position:"0,10,0"
		Mesh:"../../Plane"
		Render:"../../Earth"
	}
}

Set:
{
	Name:"Areas"
	NodeType:"Tx:Pick"

	Tx/Pick:
	{
		Name:"Area"
		Parent:"../../Drawn/Ground"
		Intersection:"../../Hit"
	}
}

Layer/3d:
{
	Name:"Scene"
	Set:"'../Drawn'"
}

Layer/Pick:
{
	Name:"Picking"
	Camera:"3D"
	Set:"'../Areas'"
}

Window:
{
	Name:"Window"
	Title:"Pick ray"
	Size:"320,240"
	Mode:"Desktop"
	Camera3:"../Eye"
	Layer:"'../Scene','../Picking'"
}
)";

class PickRayTest : public CEngineDemoTest
{
protected:
    bool LoadGround()
    {
        EngineFrame();
        if (!IsRenderDeviceRunning())
            return false;
        const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                           ("pick-ray-" + std::to_string(::getpid()) + ".qor");
        {
            std::ofstream out(file, std::ios::binary);
            out.put(char(0xff)).put(char(0xfe));
            for (const char16_t c : std::u16string_view(kSlantedGround))
                out.put(char(c & 0xff)).put(char(c >> 8));
        }
        m_File = file;
        m_Demo = CreateNode(CName(u"Group:File"), CName(u"Demo"), GetRootNode());
        CGroupFile* demo = m_Demo.As<CGroupFile>();
        const std::string path = file.string();
        demo->FileProperty().SetFromString(std::u16string(path.begin(), path.end()));
        for (int frame = 0; frame < 3000 && !demo->IsLoaded() && !demo->LastLoadFailed(); ++frame)
        {
            EngineFrame();
            SleepMicroseconds(1000);
        }
        EXPECT_TRUE(demo->IsLoaded());
        for (int frame = 0; frame < 5; ++frame)
            EngineFrame();
        m_Window = Find<CWindow>(u"/Demo/Window");
        return m_Window != nullptr && m_Window->GetWindowHandle() != nullptr;
    }
    void TearDown() override
    {
        if (!m_File.empty())
            std::filesystem::remove(m_File);
        CEngineDemoTest::TearDown();
    }
    template <class T>
    T* Find(const char16_t* path)
    {
        return dynamic_cast<T*>(FindNodeFrom(CName(path), false, GetRootNode()).As<CNode>());
    }

    std::filesystem::path m_File;
    CWindow* m_Window = nullptr;
};
} // namespace

// The pick ray through a pixel meets the ground where the drawing puts that pixel: the marker lands
// on the plane, and the camera's own view-projection sends it back to the pixel it was picked at.
// A stereo pair draws each eye in half the window: a pixel picks in the half it lies in.
TEST_F(PickRayTest, APickedPointLiesOnTheGroundUnderItsPixelXvfb)
{
    ASSERT_TRUE(m_Started);
    if (!LoadGround())
        GTEST_SKIP() << "no display";
    auto* hit = Find<CTx>(u"/Demo/Hit");
    auto* eye = Find<CTxCamera>(u"/Demo/Eye");
    ASSERT_NE(hit, nullptr);
    ASSERT_NE(eye, nullptr);
    const float width = float(m_Window->SizeProperty().Get().x), height = float(m_Window->SizeProperty().Get().y);
    ASSERT_GT(width, 0.0f);
    const struct
    {
        float x, y;
    } pixels[] = {{160, 120}, {20, 200}, {300, 150}, {80, 110}, {250, 230}};
    for (const bool stereo : {false, true})
    {
        SCOPED_TRACE(stereo ? "stereo" : "one view");
        m_Window->StereoIPDProperty().Set(0.0f);
        m_Window->StereoProperty().SetBool(stereo);
        for (int frame = 0; frame < 3; ++frame)
            EngineFrame();
        const float eyeWidth = stereo ? width * 0.5f : width;
        for (const auto& pixel : pixels)
        {
            EngineFrame();
            RunPickPass(*m_Window, pixel.x, pixel.y, 0, false, 0, u"");
            ASSERT_TRUE(m_Window->PickState().hovered.IsAlive()) << pixel.x << ", " << pixel.y;
            const F32X3 at = hit->PositionGlobalProperty().Get();
            EXPECT_NEAR(at.y, 10.0f, 0.05f) << pixel.x << ", " << pixel.y;
            const float* m = eye->GetCameraMatrices()->viewProjection.m;
            const float cx = at.x * m[0] + at.y * m[4] + at.z * m[8] + m[12];
            const float cy = at.x * m[1] + at.y * m[5] + at.z * m[9] + m[13];
            const float cw = at.x * m[3] + at.y * m[7] + at.z * m[11] + m[15];
            ASSERT_GT(cw, 0.0f) << pixel.x << ", " << pixel.y;
            const float left = pixel.x >= eyeWidth ? eyeWidth : 0.0f;
            EXPECT_NEAR(left + (cx / cw + 1.0f) * 0.5f * eyeWidth, pixel.x, 0.5f) << pixel.y;
            EXPECT_NEAR((1.0f - cy / cw) * 0.5f * height, pixel.y, 0.5f) << pixel.x;
        }
    }
    // The pixel at the middle of the one view looks along the camera's axis.
    m_Window->StereoProperty().SetBool(false);
    for (int frame = 0; frame < 3; ++frame)
        EngineFrame();
    RunPickPass(*m_Window, width * 0.5f, height * 0.5f, 0, false, 0, u"");
    const F32X4X4& eyeGlobal = eye->TxGlobalProperty().Get();
    const F32X3 from{eyeGlobal.m[12], eyeGlobal.m[13], eyeGlobal.m[14]};
    const F32X3 forward{-eyeGlobal.m[8], -eyeGlobal.m[9], -eyeGlobal.m[10]};
    const float t = (10.0f - from.y) / forward.y;
    const F32X3 at = hit->PositionGlobalProperty().Get();
    EXPECT_NEAR(at.x, from.x + t * forward.x, 0.05f);
    EXPECT_NEAR(at.z, from.z + t * forward.z, 0.05f);
}
