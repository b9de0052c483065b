// The new-game page: its arithmetic (the start year and its fraction, the region's frame on the
// map, the planet's height under a place), then the page in the program's own menu and data: the
// culture list, the culture choice and the start year, the time line, the region's suitability,
// the landmark and the heightmap areas, and what leaving the page gives back; clicks on the
// planet's map and its landmarks through the window's own pick pass; the year reaching the game.
#include "game/platform/MenuNewGame.h"

#include "tests/game/platform/MenuProgramSupport.h"

#include "engine/core/NodeType.h"
#include "engine/core/Reference.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/Device.h"
#include "engine/render/Texture2.h"
#include "engine/render/Window.h"
#include "engine/render/view/PickPass.h"
#include "game/app/StateGameCreate.h"
#include "game/entity/Panels.h"
#include "game/platform/StateMenu.h"
#include "game/sim/faction/Culture.h"
#include "game/sim/world/Global.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
class MenuNewGameTest : public CMenuProgramTest
{
protected:
    void SetUp() override
    {
        CMenuProgramTest::SetUp();
        // The first start's greeting is answered as the player does: while it is up, the box
        // takes the clicks on its area, the map's middle among them.
        SendEvent(u"Menu:Greeting:Answered", nullptr, nullptr);
        ShowPage(kMenuModeNone);
    }
    void TearDown() override
    {
        ShowPage(kMenuModeNone);
        CMenuProgramTest::TearDown();
    }

    static CStateMenu* Menu() { return dynamic_cast<CStateMenu*>(GetStateTableEntry(kStateIdMenu).As<CNode>()); }
    static void ShowPage(uint32_t mode)
    {
        if (CStateMenu* menu = Menu())
            menu->SetMode(mode);
    }
    template <class T>
    static T* At(const char16_t* path)
    {
        return dynamic_cast<T*>(FindNodeAtPath(path).As<CNode>());
    }
    static CUiSwitch* Choice() { return At<CUiSwitch>(u"/Tarvion/Menu/Property/Map/Culture/Switch"); }
    static CGroupClone* Pool() { return At<CGroupClone>(u"/Tarvion/Menu/Property/Map/Culture/Pool"); }
    static CReference* CultureSetting() { return At<CReference>(u"/Tarvion/User/Configuration/Game/Culture"); }
    static CF32* YearSetting() { return At<CF32>(u"/Tarvion/User/Configuration/Game/YearHistoryStart"); }
    static CF32x2* RegionSetting() { return At<CF32x2>(u"/Tarvion/User/Configuration/Game/Region"); }
    static bool Suitable()
    {
        auto* flag = At<CBool>(u"/Tarvion/Menu/Property/Map/Culture/RegionSuitable");
        return flag != nullptr && flag->ValueProperty().Get();
    }
    static CEntityCulture* Culture(const char16_t* folder)
    {
        const std::u16string path = std::u16string(u"/Tarvion/Entity/Culture/List/") + folder + u"/Entity";
        return At<CEntityCulture>(path.c_str());
    }
    static CNode* Entry(const char16_t* name)
    {
        CGroupClone* pool = Pool();
        return pool != nullptr ? pool->FindChild(CName(name)).As<CNode>() : nullptr;
    }
    /// The configured start year, as the game's history range places the fraction.
    static int32_t ConfiguredYear() { return GetStartYear(); }
    /// The window the menu draws in; null when no device draws.
    static CWindow* DrawingWindow()
    {
        auto* window = At<CWindow>(u"/System/Window");
        return window != nullptr && IsRenderDeviceRunning() ? window : nullptr;
    }
    /// Frames as the program runs them: the pick layers learn what is shown.
    static void Frames(int count)
    {
        for (int frame = 0; frame < count; ++frame)
        {
            EngineFrame();
            UpdateGameFrame();
        }
    }
    /// Where a 2D node lies on the screen, in pixels from the lower left corner.
    static F32X2 ScreenPoint(const char16_t* path)
    {
        auto* node = At<CTx>(path);
        const F32X3 at = node != nullptr ? node->PositionGlobalProperty().Get() : F32X3{-1.0f, -1.0f, 0.0f};
        return {at.x, at.y};
    }
    /// The point of the planet's map at a place (fractions from its north-west corner).
    static F32X2 MapPoint(F32X2 place)
    {
        auto* planet = At<CTx>(u"/Tarvion/Menu/Interface/Planet");
        if (planet == nullptr)
            return {-1.0f, -1.0f};
        const F32X3 centre = planet->PositionGlobalProperty().Get();
        const F32X3 size = planet->ScaleGlobalProperty().Get();
        return {centre.x + (place.x - 0.5f) * size.x, centre.y + (0.5f - place.y) * size.y};
    }
    /// A left click of the pointer at a screen point, as the window's pick pass hears it: moved
    /// there, pressed, released.
    static void ClickAt(CWindow& window, F32X2 at)
    {
        const float x = at.x, y = static_cast<float>(window.SizeProperty().Get().y) - at.y;
        RunPickPass(window, x, y, 0, false, 0, u"");
        RunPickPass(window, x, y, 1, true, 0, u"");
        RunPickPass(window, x, y, 1, false, 0, u"");
    }
    /// Chooses a culture in the list as a click on its entry does.
    static void Choose(const char16_t* entry)
    {
        Choice()->ValueProperty().Set(entry);
        Choice()->ValueProperty().NotifyChanged();
    }
};

struct SYearCase
{
    const char* name;
    float fraction;
    int32_t first, last;
    int32_t rounded, truncated;
};
} // namespace

TEST_F(MenuNewGameTest, StartYearsRoundHalvesAwayFromZeroWhileTheCultureTestTruncates)
{
    const SYearCase cases[] = {
        {"first year", 0.0f, -12000, 1000, -12000, -12000},
        {"last year", 1.0f, -12000, 1000, 1000, 1000},
        {"a half below zero", 0.5f, -3, 0, -2, -1},
        {"a half above zero", 0.5f, 0, 5, 3, 2},
        {"minus nine and a half", 0.25f, -10, -8, -10, -9},
        {"one-year history", 0.7f, 500, 500, 500, 500},
    };
    for (const SYearCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StartYearOfFraction(c.fraction, c.first, c.last), c.rounded);
        EXPECT_EQ(TruncatedYearOfFraction(c.fraction, c.first, c.last), c.truncated);
    }
}

TEST_F(MenuNewGameTest, AYearBecomesItsFractionOfTheHistoryAndAOneYearHistoryGivesZero)
{
    EXPECT_FLOAT_EQ(FractionOfStartYear(-8000, -12000, 1000), 4000.0f / 13000.0f);
    EXPECT_FLOAT_EQ(FractionOfStartYear(1000, -12000, 1000), 1.0f);
    // A single year would divide by zero: the fraction stays a number.
    const float single = FractionOfStartYear(300, 300, 300);
    EXPECT_EQ(single, 0.0f);
    // Every year of a history reads back as itself, rounded or truncated: a fraction a hair past
    // the first year would truncate to the year after it.
    for (const S32X2 range : {S32X2{-12000, 1000}, S32X2{-7000, 1000}, S32X2{500, 20}})
        for (int32_t year = std::min(range.x, range.y); year <= std::max(range.x, range.y); ++year)
        {
            const float fraction = FractionOfStartYear(year, range.x, range.y);
            ASSERT_EQ(StartYearOfFraction(fraction, range.x, range.y), year);
            ASSERT_EQ(TruncatedYearOfFraction(fraction, range.x, range.y), year);
        }
}

TEST_F(MenuNewGameTest, TheRegionFrameUsesTheLatitudeOfThePlaceAndOfTheFramesEdge)
{
    // A planet of C = 36000 km (0.01 degree a km), a window from 10 to 70 degrees north.
    const float c = 36000.0f, d = 360.0f / c;
    const U32X2 size{200, 100};
    auto degrees = [](double a) { return a * std::numbers::pi / 180.0; };
    // At the northern edge (y = 0) the place lies at the maximum latitude, at the southern at the
    // minimum; both frame sides follow the first side of the region.
    struct SEdge
    {
        float y;
        double latitude;
    } edges[] = {{0.0f, 70.0}, {1.0f, 10.0}, {0.5f, 40.0}};
    for (const SEdge& edge : edges)
    {
        SCOPED_TRACE(edge.y);
        const SRegionFrame frame = ComputeRegionFrame(edge.y, 60.0f, 10.0f, c, d, size, 15);
        EXPECT_NEAR(frame.size.x, 360.0 / (std::cos(degrees(edge.latitude)) * c) * 200.0, 1e-4);
        EXPECT_NEAR(frame.size.y, 200.0 * d, 1e-6);
        const double top = edge.latitude + 100.0 * d * 0.5;
        EXPECT_NEAR(frame.margin.x, 360.0 / (std::cos(degrees(top)) * c) * 40.0, 1e-4);
        EXPECT_NEAR(frame.margin.y, 40.0 * d, 1e-6);
    }
}

TEST_F(MenuNewGameTest, TheHeightUnderAPlaceBlendsFourSamplesWithRowZeroInTheSouth)
{
    // 2 x 2 samples: the southern row (row 0) low, the northern high, west and east differing.
    const std::vector<uint16_t> samples = {0, 6553, 32767, 65535};
    auto km = [](double h) { return static_cast<float>(h * 20.0 / 65535.0); };
    struct SPlace
    {
        const char* name;
        float x, y;
        float expected;
    } places[] = {
        {"south-west texel centre", 0.25f, 0.75f, km(0)},
        {"north-east texel centre", 0.75f, 0.25f, km(65535)},
        {"middle", 0.5f, 0.5f, km((0 + 6553 + 32767 + 65535) / 4.0)},
        {"beyond the north-west corner, clamped", 0.0f, 0.0f, km(32767)},
        {"beyond the south-east corner, clamped", 1.0f, 1.0f, km(6553)},
    };
    for (const SPlace& place : places)
    {
        SCOPED_TRACE(place.name);
        EXPECT_NEAR(SampleWorldHeightKm(samples.data(), samples.size(), 2, 2, place.x, place.y), place.expected,
                    1e-4);
    }
    // A map whose samples do not fill its size is no map.
    EXPECT_EQ(SampleWorldHeightKm(samples.data(), 3, 2, 2, 0.5f, 0.5f), 0.0f);
    EXPECT_EQ(SampleWorldHeightKm(samples.data(), samples.size(), 0, 2, 0.5f, 0.5f), 0.0f);
}

TEST_F(MenuNewGameTest, ThePageListsTheCulturesByFirstYearAndChoosesTheEarliestWhenNoneIsSet)
{
    ASSERT_NE(Menu(), nullptr);
    ASSERT_NE(Pool(), nullptr);
    ASSERT_NE(CultureSetting(), nullptr);
    CultureSetting()->ReferenceNodeProperty().Clear();
    Choice()->ValueProperty().GetStored().clear();
    ShowPage(kMenuModeNew);
    ASSERT_EQ(Menu()->GetAppliedPage(), kMenuModeNew);

    // -12000, -10000 and -7000: the list's order keys follow the first years.
    CNode* meso = Entry(u"Mesolithic");
    CNode* river = Entry(u"Riverfolk");
    CNode* neo = Entry(u"Neolithic");
    ASSERT_TRUE(meso != nullptr && river != nullptr && neo != nullptr);
    auto key = [](CNode* entry) { return dynamic_cast<CGuiControl*>(entry)->GuiLayoutSortProperty().Get(); };
    EXPECT_LT(key(meso), key(river));
    EXPECT_LT(key(river), key(neo));
    for (CNode* entry : {meso, river, neo})
        EXPECT_EQ(entry->GetStateIndex(), kStateEnabled);

    // The earliest is chosen, configured and shown; its history's middle is the start year.
    EXPECT_EQ(Choice()->ValueProperty().Get(), u"Mesolithic");
    EXPECT_EQ(GetChosenCulture(), Culture(u"Mesolithic"));
    EXPECT_EQ(CultureSetting()->ReferenceNodeProperty().GetTargetNode().As<CNode>(), Culture(u"Mesolithic"));
    auto* selected = At<CPath>(u"/Tarvion/Menu/Property/Map/Culture/Selected");
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->ValueProperty().GetTargetNode().As<CNode>(), Culture(u"Mesolithic"));
    EXPECT_EQ(selected->GetStateIndex(), kStateEnabled);
    EXPECT_EQ(ConfiguredYear(), -8000);
    EXPECT_FLOAT_EQ(Culture(u"Mesolithic")->GetDistribution().GetYear(), -8000.0f);

    // Leaving lets go of every entry; the cultures' maps go back to the game's own year.
    ShowPage(kMenuModeNone);
    auto* game = dynamic_cast<CStateGame*>(GetStateTableEntry(kStateIdGame).As<CNode>());
    ASSERT_NE(game, nullptr);
    for (CNode* entry : {meso, river, neo})
    {
        EXPECT_EQ(entry->GetStateIndex(), kStateDisabled);
        EXPECT_EQ(GetPanelHandle(*entry), kNoInstanceHandle);
    }
    EXPECT_FLOAT_EQ(Culture(u"Mesolithic")->GetDistribution().GetYear(), game->YearHistoryProperty().Get());
}

TEST_F(MenuNewGameTest, AnotherCultureOrAYearAtTheEdgesOfItsHistoryMovesTheStartToTheMiddle)
{
    ShowPage(kMenuModeNew);
    Choose(u"Mesolithic");
    // Neolithic: -7000 to 1000, its middle -3000.
    Choose(u"Neolithic");
    EXPECT_EQ(ConfiguredYear(), -3000);
    struct SCase
    {
        int32_t year;
        int32_t expected;
    } cases[] = {{-6000, -6000}, {-7000, -3000}, {1000, -3000}, {-6999, -6999}};
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.year);
        SetStartYear(c.year);
        Choose(u"Neolithic");
        EXPECT_EQ(ConfiguredYear(), c.expected);
    }
    // A year inside the new culture's history still moves when the culture changes.
    SetStartYear(-5000);
    Choose(u"Riverfolk");
    EXPECT_EQ(ConfiguredYear(), -4500);
}

TEST_F(MenuNewGameTest, OnlyADoubleClickOnTheTimeLineTakesTheYearUnderThePointer)
{
    ShowPage(kMenuModeNew);
    Choose(u"Neolithic");
    SetStartYear(-6000);
    auto* date = At<CF32>(u"/Tarvion/Menu/Property/Map/Date");
    ASSERT_NE(date, nullptr);
    date->ValueProperty().Set(-4999.7f);
    for (uint32_t event : {kButtonPress, kButtonRelease, kButtonClick})
    {
        SetControlEvent(m_Press, event);
        Send(kNewGameYearEvent, m_Press);
        EXPECT_EQ(ConfiguredYear(), -6000) << "control event " << event;
    }
    Send(kNewGameYearEvent, m_Plain);
    EXPECT_EQ(ConfiguredYear(), -6000);
    SetControlEvent(m_Press, kButtonDoubleClick);
    Send(kNewGameYearEvent, m_Press);
    EXPECT_EQ(ConfiguredYear(), -4999) << "truncated, not rounded";
}

TEST_F(MenuNewGameTest, TheRegionSuitsOnlyWhereTheCultureLivedAboveTheSeaOfTheStartYear)
{
    ShowPage(kMenuModeNew);
    Choose(u"Mesolithic");
    SetStartYear(-8000);
    ASSERT_NE(RegionSetting(), nullptr);
    CEntityGlobal* global = GetEntityGlobal();
    ASSERT_NE(global, nullptr);
    CTexture2* heightmap = dynamic_cast<CTexture2*>(global->TerrainHeightProperty().GetTargetNode().As<CNode>());
    ASSERT_NE(heightmap, nullptr);
    const U32X2 size = heightmap->SizeProperty().Get();
    heightmap->BufferProperty().SetDirty(true);
    const std::vector<uint8_t> bytes = heightmap->BufferProperty().Get();
    ASSERT_GE(bytes.size(), size_t(size.x) * size.y * 2);
    const auto* samples = reinterpret_cast<const uint16_t*>(bytes.data());
    // The lowest and the highest place of the map, by its own samples (row 0 in the south).
    size_t low = 0, high = 0;
    for (size_t i = 0; i < size_t(size.x) * size.y; ++i)
    {
        low = samples[i] < samples[low] ? i : low;
        high = samples[i] > samples[high] ? i : high;
    }
    auto place = [&size](size_t i) {
        const float x = (float(i % size.x) + 0.5f) / float(size.x);
        const float y = 1.0f - (float(i / size.x) + 0.5f) / float(size.y);
        return F32X2{x, y};
    };
    const float sea = global->SeaLevelAtYear(-8000);
    ASSERT_LT(samples[low] * 20.0f / 65535.0f, sea);
    ASSERT_GT(samples[high] * 20.0f / 65535.0f, sea);

    RegionSetting()->ValueProperty().Set(place(high));
    Send(kNewGameRegionMoveEvent, m_Plain);
    EXPECT_TRUE(Suitable()) << "dry land where the Mesolithic lived";
    RegionSetting()->ValueProperty().Set(place(low));
    Send(kNewGameRegionMoveEvent, m_Plain);
    EXPECT_FALSE(Suitable()) << "the sea floor";

    // Outside the culture's history nobody of it lives anywhere.
    RegionSetting()->ValueProperty().Set(place(high));
    SetStartYear(0);
    Send(kNewGameTimeEvent, m_Plain);
    EXPECT_FALSE(Suitable());
}

TEST_F(MenuNewGameTest, TheRegionFrameWidensTowardsTheNorthAndALandmarkPlacesTheRegion)
{
    ShowPage(kMenuModeNew);
    auto* frame = At<CF32x2>(u"/Tarvion/Menu/Property/Map/RegionSize");
    auto* margin = At<CF32x2>(u"/Tarvion/Menu/Property/Map/Margin");
    ASSERT_TRUE(frame != nullptr && margin != nullptr && RegionSetting() != nullptr);
    RegionSetting()->ValueProperty().Set(F32X2{0.5f, 1.0f});
    Send(kNewGameRegionMoveEvent, m_Plain);
    const F32X2 south = frame->ValueProperty().Get();
    const F32X2 southMargin = margin->ValueProperty().Get();
    RegionSetting()->ValueProperty().Set(F32X2{0.5f, 0.0f});
    Send(kNewGameRegionMoveEvent, m_Plain);
    const F32X2 north = frame->ValueProperty().Get();
    EXPECT_GT(north.x, south.x) << "a degree of longitude is shorter in the north";
    EXPECT_FLOAT_EQ(north.y, south.y);
    EXPECT_GT(margin->ValueProperty().Get().x, southMargin.x);
    EXPECT_GT(southMargin.y, 0.0f) << "the margin keeps 25 km beyond the region's own";

    // A landmark's marker: its point lies below its "Property" child, as the markers' clones hold it.
    CHandle marker = CreateNode(CName(u"Group"), CName(u"Marker"), GetRootNode());
    CHandle property = CreateNode(CName(u"Group"), CName(u"Property"), marker);
    CHandle deep = CreateNode(CName(u"Group"), CName(u"Inner"), property);
    auto* point = dynamic_cast<CF32x3*>(CreateNode(CName(u"F32x3"), CName(u"Point"), deep).As<CNode>());
    ASSERT_NE(point, nullptr);
    point->ValueProperty().Set(F32X3{0.25f, 0.75f, 0.0f});
    Send(kNewGameLandmarkEvent, marker);
    EXPECT_FLOAT_EQ(RegionSetting()->ValueProperty().Get().x, 0.25f);
    EXPECT_FLOAT_EQ(RegionSetting()->ValueProperty().Get().y, 0.75f);
    EXPECT_FLOAT_EQ(frame->ValueProperty().Get().y, north.y);
    DeleteNode(marker);
}

TEST_F(MenuNewGameTest, AClickOnTheMapMovesTheRegionThereButNotThroughThePanel)
{
    ShowPage(kMenuModeNew);
    Choose(u"Mesolithic");
    CWindow* window = DrawingWindow();
    if (window == nullptr)
        GTEST_SKIP() << "no device draws the menu";
    ASSERT_NE(RegionSetting(), nullptr);
    auto* frame = At<CF32x2>(u"/Tarvion/Menu/Property/Map/RegionSize");
    ASSERT_NE(frame, nullptr);
    RegionSetting()->ValueProperty().Set(F32X2{0.5f, 0.5f});
    Send(kNewGameRegionMoveEvent, m_Plain);
    const float middleWidth = frame->ValueProperty().Get().x;
    Frames(3);

    // Towards the north-east: the place follows the pointer to the pixel, the frame widens with
    // the latitude and is drawn where the click was.
    const F32X3 mapSize = At<CTx>(u"/Tarvion/Menu/Interface/Planet")->ScaleGlobalProperty().Get();
    const F32X2 target{0.8f, 0.2f};
    ClickAt(*window, MapPoint(target));
    const F32X2 place = RegionSetting()->ValueProperty().Get();
    EXPECT_NEAR(place.x, target.x, 1.0f / mapSize.x);
    EXPECT_NEAR(place.y, target.y, 1.0f / mapSize.y);
    EXPECT_GT(frame->ValueProperty().Get().x, middleWidth);
    Frames(2);
    const F32X2 drawn = ScreenPoint(u"/Tarvion/Menu/Page/New/Page/RegionFrame");
    EXPECT_NEAR(drawn.x, MapPoint(target).x, 1.5f);
    EXPECT_NEAR(drawn.y, MapPoint(target).y, 1.5f);

    // The panel lies over the map's western edge: a click on it, beside its controls, stays there.
    auto* panel = At<CTx>(u"/Tarvion/Menu/Page/New/Page/Interface/Root/Panel");
    ASSERT_NE(panel, nullptr);
    const F32X3 panelCentre = panel->PositionGlobalProperty().Get();
    const F32X2 onPanel{panelCentre.x + panel->ScaleGlobalProperty().Get().x * 0.5f - 5.0f, panelCentre.y};
    ASSERT_GT(onPanel.x, MapPoint(F32X2{0.0f, 0.0f}).x) << "the panel no longer covers the map";
    ClickAt(*window, onPanel);
    EXPECT_EQ(RegionSetting()->ValueProperty().Get().x, place.x);
    EXPECT_EQ(RegionSetting()->ValueProperty().Get().y, place.y);
}

TEST_F(MenuNewGameTest, AClickOnALandmarkOfTheStartYearPutsTheRegionOnIt)
{
    ShowPage(kMenuModeNew);
    Choose(u"Neolithic");
    CWindow* window = DrawingWindow();
    if (window == nullptr)
        GTEST_SKIP() << "no device draws the menu";
    // The Grey Stones stand from 3200 BC: the time line at AD 500 shows them.
    SetStartYear(500);
    Send(kNewGameTimeEvent, m_Plain);
    auto* pool = At<CGroupClone>(u"/Tarvion/Menu/Property/Map/Landmark");
    ASSERT_NE(pool, nullptr);
    CUiButton* landmark = nullptr;
    for (const CHandle& child : pool->GetChildren())
        if (auto* entry = dynamic_cast<CUiButton*>(child.As<CNode>()); entry != nullptr && !entry->IsDisabledGlobally())
            landmark = entry;
    ASSERT_NE(landmark, nullptr) << "no landmark is shown";
    EXPECT_EQ(landmark->EventProperty().Get(), kNewGameLandmarkEvent);
    auto* point =
        dynamic_cast<CF32x3*>(FindNodeFrom(CName(u"Property/Point"), false, landmark->GetHandle()).As<CNode>());
    auto* ring = dynamic_cast<CTx*>(landmark->FindChild(CName(u"Ring")).As<CNode>());
    ASSERT_TRUE(point != nullptr && ring != nullptr);
    RegionSetting()->ValueProperty().Set(F32X2{0.9f, 0.9f});
    Frames(3);

    // A little beside the ring's centre, still on it: the region takes the landmark's own point,
    // not the pixel under the pointer.
    const F32X3 centre = ring->PositionGlobalProperty().Get();
    ClickAt(*window, F32X2{centre.x + 2.0f, centre.y - 2.0f});
    EXPECT_FLOAT_EQ(RegionSetting()->ValueProperty().Get().x, point->ValueProperty().Get().x);
    EXPECT_FLOAT_EQ(RegionSetting()->ValueProperty().Get().y, point->ValueProperty().Get().y);
    Frames(2);
    const F32X2 drawn = ScreenPoint(u"/Tarvion/Menu/Page/New/Page/RegionFrame");
    EXPECT_NEAR(drawn.x, centre.x, 0.5f);
    EXPECT_NEAR(drawn.y, centre.y, 0.5f);
}

TEST_F(MenuNewGameTest, EveryHeightmapAreaButTheBaseGetsAnEntry)
{
    CEntityGlobal* global = GetEntityGlobal();
    ASSERT_NE(global, nullptr);
    CHeightLayer base;
    base.name = u"Base";
    base.fileArea = F32X4{-30.0f, 10.0f, 60.0f, 70.0f};
    base.fileWidth = 3;
    base.fileHeight = 2;
    base.samplesPerDegree = 3.0f / 90.0f;
    global->GetHeightLayers().InsertSorted(std::move(base));
    ShowPage(kMenuModeNew);
    auto* pool = At<CGroupClone>(u"/Tarvion/Menu/Property/Map/HeightmapData");
    ASSERT_NE(pool, nullptr);
    const CHeightLayers& layers = global->GetHeightLayers();
    uint32_t listed = 0;
    for (uint32_t i = 0; i < layers.GetCount(); ++i)
    {
        const CHeightLayer& layer = layers.Get(i);
        CNode* entry = pool->FindChild(CName(layer.name.c_str())).As<CNode>();
        if (layer.name == u"Base")
        {
            EXPECT_TRUE(entry == nullptr || entry->GetStateIndex() == kStateDisabled);
            continue;
        }
        ++listed;
        ASSERT_NE(entry, nullptr) << std::string(layer.name.begin(), layer.name.end());
        EXPECT_EQ(entry->GetStateIndex(), kStateEnabled);
        auto* name = dynamic_cast<CString*>(FindNodeFrom(CName(u"Property/Name"), false, entry->GetHandle()).As<CNode>());
        auto* area = dynamic_cast<CF32x4*>(FindNodeFrom(CName(u"Property/Area"), false, entry->GetHandle()).As<CNode>());
        ASSERT_TRUE(name != nullptr && area != nullptr);
        EXPECT_EQ(name->ValueProperty().Get(), layer.name);
        EXPECT_FLOAT_EQ(area->ValueProperty().Get().z, layer.fileArea.z);
    }
    EXPECT_GT(listed, 0u);
    global->LoadHeightLayers();
}

TEST_F(MenuNewGameTest, ANewGameBeginsInTheYearChosenOnThePage)
{
    ShowPage(kMenuModeNew);
    Choose(u"Riverfolk");
    SetStartYear(-9500);
    // The program's road from the Start button (tests/game/main/PlayerGameTest) ends in this state.
    CNode* create = GetStateGameCreateNode().As<CNode>();
    ASSERT_NE(create, nullptr);
    create->SetState(kStateEnabled);
    auto* game = dynamic_cast<CStateGame*>(GetStateTableEntry(kStateIdGame).As<CNode>());
    ASSERT_NE(game, nullptr);
    bool creating = false;
    for (int frame = 0; frame < 400 && !(creating && game->YearHistoryStartProperty().Get() == -9500); ++frame)
    {
        const int32_t current = GetCurrentStateId();
        creating = creating || current == kStateIdGameCreate || current == kStateIdGameLocalCreate ||
                   current == kStateIdGameLocalSimulate || current == kStateIdGamePlayLocal ||
                   current == kStateIdGamePlayRegion;
        EngineFrame();
        UpdateGameFrame();
    }
    EXPECT_TRUE(creating) << "state " << GetCurrentStateId();
    // The game's history and the chosen people's spread begin in the year of the page.
    EXPECT_EQ(game->YearHistoryStartProperty().Get(), -9500);
    EXPECT_NEAR(game->YearHistoryProperty().Get(), -9500.0f, 1.0f);
    auto* people = dynamic_cast<CEntityCulture*>(CultureSetting()->ReferenceNodeProperty().GetTargetNode().As<CNode>());
    ASSERT_NE(people, nullptr);
    EXPECT_FLOAT_EQ(people->GetDistribution().GetYear(), game->YearHistoryProperty().Get());
}
