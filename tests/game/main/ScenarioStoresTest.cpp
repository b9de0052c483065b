// The Stores scenario over the real data: ten granaries of ten berries each at game Speed 0, made
// by the scenario's node file through the runner's Demo:Spawn and Demo:Stock, and one granary's
// storage panel bound by Demo:Watch. Berries last 51,840 x 0.05 = 2,592 minutes; the granaries'
// storage visits each of them once an hour and raises its decay by 60 / 2,592 (+ 0.0001), so that
// from the 38th visit on the watched amount reads 9, 7, 5, 3, 1, 1 and 0. Three game days leave
// every granary empty, and a save in the middle of a cycle, loaded, ends the same. In the real
// window (xvfb) the panel's two bars are read from the pixels of two pictures and agree with the
// panel's nodes.
#include "game/main/scenario/Demo.h"
#include "game/sim/creature/Objects.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t kStoresDay = 1440;
constexpr uint32_t kStoresHour = 60;
/// The visit from which the watched granary loses berries, and what it holds after each of the
/// visits from there on.
constexpr uint32_t kStoresFirstLoss = 38;
constexpr float kStoresAfterVisits[] = {9.0f, 7.0f, 5.0f, 3.0f, 1.0f, 1.0f, 0.0f};
/// The bars' tracks (Stores.qor): 200 x 12 pixels; the fill and decay colours of their fills.
constexpr uint32_t kStoresTrackPixels = 200 * 12;
constexpr CMeadowColour kStoresFillColour = {"fill bar", 51, 204, 77};
constexpr CMeadowColour kStoresDecayColour = {"decay bar", 191, 89, 38};

CScenarioOptions StoresOptions()
{
    return SeededScenarioOptions("Stores", 3);
}

CEntityObject* Granaries()
{
    return dynamic_cast<CEntityObject*>(FindNodeAtPath(kStoresGranaryPath).As<CNode>());
}

CComponentStock* GranaryStock()
{
    return FindStorage(Granaries());
}

/// The F32 value of a node below the watched panel, NAN when it is missing.
float PanelValue(const char16_t* below)
{
    CNode* node = FindNodeAtPath((std::u16string(kStoresPanelPath) + below).c_str()).As<CNode>();
    auto* value = node != nullptr ? dynamic_cast<CPropertyF32*>(node->FindProperty(CName(u"Value")).As<CProperty>())
                                  : nullptr;
    return value != nullptr ? value->Get() : NAN;
}

/// "Current" of the enabled pool items of the panel (one a resource held).
std::vector<int32_t> PanelPoolCurrents()
{
    std::vector<int32_t> currents;
    CNode* pool = FindNodeAtPath((std::u16string(kStoresPanelPath) + u"/Storage/Pool").c_str()).As<CNode>();
    if (pool == nullptr)
        return currents;
    for (size_t i = 0; i < pool->GetChildCount(); ++i)
    {
        CNode* item = pool->GetChild(i).As<CNode>();
        if (item == nullptr || item->GetStateIndex() == kStateDisabled)
            continue;
        CNode* sheet = item->FindChild(CName(u"Property")).As<CNode>();
        CNode* current = sheet != nullptr ? sheet->FindChild(CName(u"Current")).As<CNode>() : nullptr;
        auto* value = current != nullptr
                          ? dynamic_cast<CPropertyS32*>(current->FindProperty(CName(u"Value")).As<CProperty>())
                          : nullptr;
        if (value != nullptr)
            currents.push_back(value->Get());
    }
    return currents;
}

/// The instance the Demo:Watch of the scenario's node file shows; 0xFFFF without one.
uint16_t WatchedGranary()
{
    CDemoWatch* watch = FindDemoNode<CDemoWatch>(FindNodeAtPath(kDemoPath).As<CNode>());
    uint16_t id = kNoInstanceId;
    if (watch == nullptr || watch->GetWatched(id) != Granaries())
        return kNoInstanceId;
    return id;
}

/// Amount and decay of every granary, in id order.
std::vector<std::pair<float, float>> RecordGranaries()
{
    std::vector<std::pair<float, float>> record;
    CEntityObject* granaries = Granaries();
    CComponentStock* stock = GranaryStock();
    if (granaries == nullptr || stock == nullptr)
        return record;
    std::vector<uint16_t> ids = granaries->GetUsedIds();
    std::sort(ids.begin(), ids.end());
    for (uint16_t id : ids)
        record.emplace_back(stock->GetAmount(id), stock->GetDecay(id));
    return record;
}

using ScenarioStoresTest = ScenarioQuietFixture;
} // namespace

TEST_F(ScenarioStoresTest, TenGranariesOfTenFreshBerriesAndTheWatchedPanelShowsOneFull)
{
    ASSERT_TRUE(StartScenario(StoresOptions())) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(Game()->SpeedProperty().Get(), 0u);
    CEntityObject* granaries = Granaries();
    CComponentStock* stock = GranaryStock();
    auto* berries = dynamic_cast<CEntityResource*>(FindNodeAtPath(kStoresBerriesPath).As<CNode>());
    ASSERT_TRUE(granaries != nullptr && stock != nullptr && berries != nullptr);
    EXPECT_FLOAT_EQ(berries->GetDecay(), 0.05f);
    ASSERT_EQ(granaries->GetInstanceCount(), kStoresGranaries);
    CDemoSpawn* spawn = FindDemoNode<CDemoSpawn>(FindNodeAtPath(kDemoPath).As<CNode>());
    ASSERT_NE(spawn, nullptr);
    EXPECT_EQ(spawn->GetMade().size(), kStoresGranaries);
    for (uint16_t id : granaries->GetUsedIds())
    {
        EXPECT_FLOAT_EQ(stock->GetAmount(id), kStoresBerries) << "granary " << id;
        EXPECT_FLOAT_EQ(stock->GetDecay(id), 0.0f) << "granary " << id;
        EXPECT_EQ(stock->GetStoredResource(id), berries) << "granary " << id;
        EXPECT_FLOAT_EQ(stock->GetUnitCapacity(id), kStoresBerries) << "granary " << id;
        EXPECT_TRUE(granaries->GetLocation().GetPosition(id).IsPlaced()) << "granary " << id;
    }
    // The panel shows the first granary: ten berries, a full bar, nothing decayed.
    std::vector<uint16_t> ids = granaries->GetUsedIds();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(WatchedGranary(), ids.front());
    EXPECT_FLOAT_EQ(PanelValue(u"/Storage/CurrentNormalized"), 1.0f);
    EXPECT_FLOAT_EQ(PanelValue(u"/Storage/Decay"), 0.0f);
    EXPECT_EQ(PanelPoolCurrents(), std::vector<int32_t>{10});
}

// Every visit of the watched granary raises its decay; the amounts from the 38th visit on are the
// ones the decay rule gives, the panel follows each of them, and all ten granaries are empty
// within three days.
TEST_F(ScenarioStoresTest, FromTheThirtyEighthHourlyVisitTheAmountReadsNineSevenFiveThreeOneOneNothing)
{
    ASSERT_TRUE(StartScenario(StoresOptions())) << "stopped at phase " << Runner().GetPhase();
    CComponentStock* stock = GranaryStock();
    const uint16_t watched = WatchedGranary();
    ASSERT_TRUE(stock != nullptr && watched != kNoInstanceId);
    std::vector<float> afterVisit;
    std::vector<uint32_t> visitMinutes;
    float decay = stock->GetDecay(watched);
    for (uint32_t minute = 0; minute < 3 * kStoresDay; ++minute)
    {
        ASSERT_TRUE(AdvanceMinutes(1));
        const float now = stock->GetDecay(watched);
        // A visit raises the decay; the last one empties the granary, and with it the decay.
        if (now > decay || (now == 0.0f && decay > 0.0f))
        {
            afterVisit.push_back(stock->GetAmount(watched));
            visitMinutes.push_back(minute);
            EXPECT_FLOAT_EQ(PanelValue(u"/Storage/CurrentNormalized"), stock->GetAmount(watched) / kStoresBerries)
                << "visit " << afterVisit.size();
            EXPECT_FLOAT_EQ(PanelValue(u"/Storage/Decay"), now) << "visit " << afterVisit.size();
        }
        decay = now;
    }
    ASSERT_EQ(afterVisit.size(), kStoresFirstLoss - 1 + std::size(kStoresAfterVisits));
    for (uint32_t visit = 1; visit < kStoresFirstLoss; ++visit)
        EXPECT_FLOAT_EQ(afterVisit[visit - 1], kStoresBerries) << "visit " << visit;
    for (size_t i = 0; i < std::size(kStoresAfterVisits); ++i)
        EXPECT_FLOAT_EQ(afterVisit[kStoresFirstLoss - 1 + i], kStoresAfterVisits[i])
            << "visit " << kStoresFirstLoss + i;
    // One visit an hour.
    for (size_t i = 1; i < visitMinutes.size(); ++i)
        EXPECT_NEAR(double(visitMinutes[i] - visitMinutes[i - 1]), double(kStoresHour), 1.0) << "visit " << i + 1;
    for (const auto& [amount, rest] : RecordGranaries())
    {
        EXPECT_EQ(amount, 0.0f);
        EXPECT_EQ(rest, 0.0f);
    }
    EXPECT_EQ(PanelPoolCurrents(), std::vector<int32_t>{});
    RecordProperty("LastVisitMinute", int(visitMinutes.back()));
}

// A save half way through an hour's cycle, loaded, goes on exactly as the game that was saved.
TEST_F(ScenarioStoresTest, ThreeDaysEmptyEveryGranaryAndASaveMidCycleEndsTheSame)
{
    ASSERT_TRUE(StartScenario(StoresOptions())) << "stopped at phase " << Runner().GetPhase();
    // Day 1, 16:30: the decay is past three quarters, and the cycle is half done.
    const uint32_t saveAt = kStoresDay + 16 * kStoresHour + 30;
    ASSERT_TRUE(AdvanceMinutes(saveAt));
    const auto atSave = RecordGranaries();
    ASSERT_EQ(atSave.size(), kStoresGranaries);
    EXPECT_GT(atSave.front().second, 0.75f);
    ASSERT_FALSE(SaveAndRead(u"Stores").empty());
    ASSERT_TRUE(AdvanceMinutes(3 * kStoresDay - saveAt));
    const auto played = RecordGranaries();
    for (const auto& [amount, decay] : played)
    {
        EXPECT_EQ(amount, 0.0f);
        EXPECT_EQ(decay, 0.0f);
    }
    // The hour by hour record of the loaded game against the saved one's.
    CScenarioOptions load = StoresOptions();
    load.load = u"Stores";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(RecordGranaries(), atSave);
    EXPECT_NE(WatchedGranary(), kNoInstanceId) << "the loaded game's panel is not bound";
    ASSERT_TRUE(AdvanceMinutes(3 * kStoresDay - saveAt));
    EXPECT_EQ(RecordGranaries(), played);
}

// The panel in the window: a full fill bar and an empty decay bar at the start, then, with half
// the berries gone, a fill bar half as long and a decay bar near its end, each as long as the
// panel's nodes say.
TEST_F(ScenarioStoresTest, TheBarsFillAsThePanelSaysInTwoPictures)
{
    ASSERT_TRUE(StartScenario(StoresOptions())) << "stopped at phase " << Runner().GetPhase();
    CComponentStock* stock = GranaryStock();
    const uint16_t watched = WatchedGranary();
    ASSERT_TRUE(stock != nullptr && watched != kNoInstanceId);
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Stores";
    std::filesystem::create_directories(folder);
    struct CShot
    {
        float fill, decay;
        size_t fillPixels, decayPixels;
    };
    auto shoot = [&](const char* name, CShot& shot) {
        const CMeadowPicture picture = ShootPicture(folder / name);
        ASSERT_GT(picture.width, 0u) << "no picture " << name;
        shot = {PanelValue(u"/Storage/CurrentNormalized"), PanelValue(u"/Storage/Decay"),
                picture.Count(kStoresFillColour), picture.Count(kStoresDecayColour)};
    };
    CShot first{}, second{};
    ASSERT_TRUE(AdvanceMinutes(kStoresHour));
    shoot("First.png", first);
    // Until the watched granary holds half its berries.
    for (uint32_t minute = 0; minute < 3 * kStoresDay && stock->GetAmount(watched) > 5.0f; ++minute)
        ASSERT_TRUE(AdvanceMinutes(1));
    ASSERT_FLOAT_EQ(stock->GetAmount(watched), 5.0f);
    shoot("Second.png", second);
    if (HasFailure())
        return;
    RecordProperty("FirstFillPixels", int(first.fillPixels));
    RecordProperty("SecondFillPixels", int(second.fillPixels));
    RecordProperty("SecondDecayPixels", int(second.decayPixels));
    EXPECT_FLOAT_EQ(first.fill, 1.0f);
    EXPECT_FLOAT_EQ(second.fill, 0.5f);
    EXPECT_GT(second.decay, first.decay);
    // A bar's pixels against its value: within two columns of the track.
    const double slack = 2.0 * 12.0;
    for (const CShot& shot : {first, second})
    {
        EXPECT_NEAR(double(shot.fillPixels), shot.fill * kStoresTrackPixels, slack);
        EXPECT_NEAR(double(shot.decayPixels), shot.decay * kStoresTrackPixels, slack);
    }
}

// The runner's nodes say what they could not do, naming themselves, and answer false: a spawn
// whose rectangle has no room for its count, a stock of a resource the store does not hold or of
// no amount, a watch of a place past the live instances; a scenario file that is missing, or a name that is a
// path, is not read.
TEST_F(ScenarioStoresTest, DemoNodesRefuseWhatTheyCannotDoAndSayWhy)
{
    ASSERT_TRUE(StartScenario(StoresOptions())) << "stopped at phase " << Runner().GetPhase();
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    ASSERT_NE(file, nullptr);
    CDemoSpawn* granaries = FindDemoNode<CDemoSpawn>(file);
    ASSERT_NE(granaries, nullptr);

    // Three granaries asked for on a single cell next to the first ten.
    CHandle spawnNode = CreateNode(CName(u"Demo:Spawn"), CName(u"Crowd"), file->GetHandle());
    auto* spawn = spawnNode.As<CDemoSpawn>();
    ASSERT_NE(spawn, nullptr);
    spawn->EntityProperty().SetLinkText(kStoresGranaryPath);
    spawn->CountProperty().Set(3);
    spawn->RectangleProperty().Set(U32X4{110, 44, 110, 44});
    EXPECT_FALSE(spawn->Run(true));
    EXPECT_EQ(spawn->GetMade().size(), 1u);
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/Crowd: made 1 of 3 instances"), 1u);
    // A loaded game makes nothing.
    EXPECT_TRUE(spawn->Run(false));
    EXPECT_EQ(spawn->GetMade().size(), 1u);

    CHandle stockNode = CreateNode(CName(u"Demo:Stock"), CName(u"Logs"), file->GetHandle());
    auto* stock = stockNode.As<CDemoStock>();
    ASSERT_NE(stock, nullptr);
    stock->SpawnProperty().SetNode(spawnNode);
    stock->ResourceProperty().SetLinkText(u"/Tarvion/Entity/Resource/List/Log/Entity");
    stock->AmountProperty().Set(1.0f);
    EXPECT_FALSE(stock->Run(true));
    EXPECT_EQ(m_Log->Take(u"does not store /Tarvion/Entity/Resource/List/Log/Entity"), 1u);
    EXPECT_FLOAT_EQ(GranaryStock()->GetAmount(spawn->GetMade().front()), 0.0f);
    // Nothing, or a number that is none, is not stored.
    stock->ResourceProperty().SetLinkText(kStoresBerriesPath);
    for (const float amount : {0.0f, NAN})
    {
        stock->AmountProperty().Set(amount);
        EXPECT_FALSE(stock->Run(true));
        EXPECT_EQ(m_Log->Take(u"is nothing to store"), 1u);
    }
    EXPECT_FLOAT_EQ(GranaryStock()->GetAmount(spawn->GetMade().front()), 0.0f);

    CHandle watchNode = CreateNode(CName(u"Demo:Watch"), CName(u"Far"), file->GetHandle());
    auto* watch = watchNode.As<CDemoWatch>();
    ASSERT_NE(watch, nullptr);
    watch->SpawnProperty().SetNode(granaries->GetHandle());
    watch->IndexProperty().Set(kStoresGranaries + 1);
    watch->PanelProperty().SetLinkText(kStoresPanelPath);
    EXPECT_FALSE(watch->Run(false));
    EXPECT_EQ(m_Log->Take(u"has no instance at place 11 (11 live)"), 1u);
    uint16_t id = 0;
    EXPECT_EQ(watch->GetWatched(id), nullptr);

    EXPECT_FALSE(LoadDemoFile(u"../Tarvion/Tarvion").IsAlive());
    EXPECT_EQ(m_Log->Take(u"\"../Tarvion/Tarvion\" is no scenario file name"), 1u);
    EXPECT_TRUE(FindNodeAtPath(kDemoPath).IsAlive()) << "a refused name replaced the scenario's file";
    EXPECT_FALSE(LoadDemoFile(u"NoSuchScenario").IsAlive());
    EXPECT_EQ(m_Log->Take(u"NoSuchScenario.qor is missing or damaged"), 1u);
    EXPECT_FALSE(FindNodeAtPath(kDemoPath).IsAlive());
}
