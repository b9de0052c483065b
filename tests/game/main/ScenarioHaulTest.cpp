// The Haul scenario over the real data: twenty loose piles of five logs on the Walk's land, a
// stockpile of 4 x 4 cells with Log chosen and five grown people of the player's faction, made by
// the scenario's node file through the runner's Demo:Spawn, Demo:Stock and Demo:Area. Within three
// game days the people carry every log onto the stockpile: a hundred logs in ten full piles on its
// cells, no pile left outside, and at every game hour the logs held by every store in the game
// (the piles and the people's hands) add up to a hundred. In the real window (xvfb) the logs'
// colour fills the stockpile's part of the picture and leaves the rest.
#include "game/main/scenario/Demo.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3DTx.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/service/StorageArea.h"
#include "game/sim/world/Map.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t kHaulDay = 1440;
constexpr uint32_t kHaulHour = 60;
constexpr float kHaulLogs = kHaulLoosePiles * kHaulLogsPerPile;
/// The logs' flat colour (Pile/Log.qor and the carried load): 0.55, 0.33, 0.12.
constexpr CMeadowColour kHaulLogColour = {"log", 140, 84, 31};

CScenarioOptions HaulOptions()
{
    return SeededScenarioOptions("Haul", 5);
}

CEntity* LogPiles()
{
    return FindNodeAtPath(kHaulPilePath).As<CEntity>();
}

CEntityResource* Logs()
{
    return dynamic_cast<CEntityResource*>(FindNodeAtPath(kHaulLogPath).As<CNode>());
}

CEntityAreaStorage* Stockpiles()
{
    return dynamic_cast<CEntityAreaStorage*>(FindNodeAtPath(kHaulAreaPath).As<CNode>());
}

bool OnStockpile(uint32_t x, uint32_t y)
{
    return x >= kHaulAreaLeft && x < kHaulAreaLeft + kHaulAreaSide && y >= kHaulAreaTop &&
           y < kHaulAreaTop + kHaulAreaSide;
}

/// What the log piles hold, split by where they stand.
struct CHaulPiles
{
    std::vector<float> inside;
    std::vector<float> outside;
    float Sum(const std::vector<float>& amounts) const
    {
        float sum = 0.0f;
        for (float amount : amounts)
            sum += amount;
        return sum;
    }
};

CHaulPiles CountPiles()
{
    CHaulPiles piles;
    CEntity* entity = LogPiles();
    CComponentStock* stock = FindStorage(entity);
    CComponentLocation* location = entity != nullptr ? CComponentLocation::Of(entity) : nullptr;
    if (stock == nullptr || location == nullptr)
        return piles;
    for (uint16_t id : entity->GetUsedIds())
    {
        const PlacementRecord p = location->GetPosition(id);
        const bool inside = p.IsPlaced() && OnStockpile(static_cast<uint32_t>(p.x), static_cast<uint32_t>(p.y));
        (inside ? piles.inside : piles.outside).push_back(stock->GetAmount(id));
    }
    return piles;
}

using ScenarioHaulTest = ScenarioQuietFixture;
} // namespace

TEST_F(ScenarioHaulTest, TwentyLoosePilesOfFiveLogsFivePeopleAndAStockpileChoosingLog)
{
    ASSERT_TRUE(StartScenario(HaulOptions())) << "stopped at phase " << Runner().GetPhase();
    CEntityAreaStorage* areas = Stockpiles();
    CEntityResource* logs = Logs();
    ASSERT_TRUE(areas != nullptr && logs != nullptr && LogPiles() != nullptr);
    const CHaulPiles piles = CountPiles();
    EXPECT_EQ(piles.outside, std::vector<float>(kHaulLoosePiles, kHaulLogsPerPile));
    // The stockpile may have grown its first, empty pile already.
    EXPECT_EQ(piles.Sum(piles.inside), 0.0f);
    EXPECT_FLOAT_EQ(HeldEverywhere(Logs()), kHaulLogs);
    CEntity* people = FindNodeAtPath(kBandHumanPath).As<CEntity>();
    ASSERT_NE(people, nullptr);
    EXPECT_EQ(people->GetInstanceCount(), kHaulPeople);

    CDemoArea* demo = FindDemoNode<CDemoArea>(FindNodeAtPath(kDemoPath).As<CNode>());
    ASSERT_NE(demo, nullptr);
    const uint16_t area = demo->GetMade();
    ASSERT_TRUE(areas->IsInstanceLive(area));
    EXPECT_EQ(areas->GetInstanceCount(), 1u);
    EXPECT_EQ(areas->GetLocation().GetCellList(area).Size(), kHaulAreaSide * kHaulAreaSide);
    EXPECT_EQ(areas->GetSelection(area), std::vector<uint32_t>{logs->GetInstanceHandle(kNoInstanceId)});
    EXPECT_FALSE(areas->IsLocked(area));
    for (uint32_t y = kHaulAreaTop; y < kHaulAreaTop + kHaulAreaSide; ++y)
        for (uint32_t x = kHaulAreaLeft; x < kHaulAreaLeft + kHaulAreaSide; ++x)
        {
            uint32_t instance = kNoInstanceHandle;
            EXPECT_EQ(CEntityAreaStorage::AtCell(x, y, instance), areas) << x << "," << y;
            EXPECT_EQ(instance, areas->GetInstanceHandle(area)) << x << "," << y;
        }
    // The area works for the player's people, whose workers the people are.
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    EXPECT_EQ(areas->GetOwnerFaction(area), faction->GetInstanceHandle(0));
}

// Three game days: the logs move from the loose piles to the stockpile, never more nor less of
// them anywhere, and end as ten full piles on its cells.
TEST_F(ScenarioHaulTest, InThreeDaysAHundredLogsLieInTenFullPilesOnTheStockpileAndNoneWereLost)
{
    ASSERT_TRUE(StartScenario(HaulOptions())) << "stopped at phase " << Runner().GetPhase();
    float firstDayInside = 0.0f;
    for (uint32_t hour = 1; hour <= 3 * kHaulDay / kHaulHour; ++hour)
    {
        ASSERT_TRUE(AdvanceMinutes(kHaulHour));
        ASSERT_NEAR(HeldEverywhere(Logs()), kHaulLogs, 1e-3f) << "hour " << hour;
        if (hour == kHaulDay / kHaulHour)
        {
            const CHaulPiles piles = CountPiles();
            firstDayInside = piles.Sum(piles.inside);
        }
    }
    RecordProperty("LogsOnTheStockpileAfterDay1", int(firstDayInside));
    EXPECT_GT(firstDayInside, 0.0f) << "nobody carried a log in the first day";
    const CHaulPiles piles = CountPiles();
    RecordProperty("LogsOutside", int(piles.Sum(piles.outside)));
    RecordProperty("PilesOutside", int(piles.outside.size()));
    EXPECT_TRUE(piles.outside.empty()) << piles.outside.size() << " piles left outside holding "
                                       << piles.Sum(piles.outside);
    // Ten full piles; a stockpile whose piles are all full grows the next one, empty.
    std::vector<float> held;
    for (float amount : piles.inside)
        if (amount > 0.0f)
            held.push_back(amount);
    EXPECT_EQ(held, std::vector<float>(10, 10.0f));
    EXPECT_LE(piles.inside.size(), 11u);
    EXPECT_FLOAT_EQ(piles.Sum(piles.inside), kHaulLogs);
}

// The window: the logs' colour inside the stockpile's part of the picture grows between day 0 and
// day 3, and outside it shrinks.
TEST_F(ScenarioHaulTest, TheLogsColourMovesIntoTheStockpileBetweenTwoPictures)
{
    ASSERT_TRUE(StartScenario(HaulOptions())) << "stopped at phase " << Runner().GetPhase();
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    const std::u16string camera = std::u16string(kHaulPath) + u"/View/Camera";
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Haul";
    std::filesystem::create_directories(folder);
    struct CCounts
    {
        size_t inside = 0, outside = 0;
    };
    auto shoot = [&](const char* name, CCounts& counts) {
        const CMeadowPicture picture = ShootPicture(folder / name);
        ASSERT_GT(picture.width, 0u) << "no picture " << name;
        // The stockpile's part: the box round its corners as the camera sees them, a log's height
        // above the ground.
        int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
        for (const float dx : {0.0f, float(kHaulAreaSide)})
            for (const float dy : {0.0f, float(kHaulAreaSide)})
                for (const float up : {0.0f, 0.5f})
                {
                    const float x = float(kHaulAreaLeft) + dx;
                    const float y = float(kHaulAreaTop) + dy;
                    F32X3 w = map->PositionToRender(CMapPosition{x, y, map->SampleHeight(x, y)});
                    w.y += up;
                    int32_t px = 0, py = 0;
                    ASSERT_TRUE(ProjectThroughCamera(camera, w, picture.width, picture.height, px, py));
                    left = std::min(left, px);
                    right = std::max(right, px);
                    top = std::min(top, py);
                    bottom = std::max(bottom, py);
                }
        ASSERT_TRUE(left >= 0 && top >= 0 && right < int32_t(picture.width) && bottom < int32_t(picture.height))
            << "the stockpile lies outside the picture";
        for (uint32_t py = 0; py < picture.height; ++py)
            for (uint32_t px = 0; px < picture.width; ++px)
            {
                if (!picture.Is(size_t(py) * picture.width + px, kHaulLogColour))
                    continue;
                const bool in = int32_t(px) >= left && int32_t(px) <= right && int32_t(py) >= top &&
                                int32_t(py) <= bottom;
                ++(in ? counts.inside : counts.outside);
            }
    };
    CCounts first, second;
    shoot("Day0.png", first);
    ASSERT_TRUE(AdvanceMinutes(3 * kHaulDay));
    shoot("Day3.png", second);
    if (HasFailure())
        return;
    RecordProperty("Day0Inside", int(first.inside));
    RecordProperty("Day0Outside", int(first.outside));
    RecordProperty("Day3Inside", int(second.inside));
    RecordProperty("Day3Outside", int(second.outside));
    EXPECT_GT(first.outside, 0u) << "no loose log in the first picture";
    EXPECT_GT(second.inside, first.inside);
    EXPECT_LT(second.outside, first.outside);
}

// A person carrying a log shows it on the shoulder: with a carrier walking clear of every pile and
// of the stockpile, the log's colour stands at the carrier's place a head's height above the
// ground in the picture, and stays off that place once the person's figure shows no load.
TEST_F(ScenarioHaulTest, ACarrierIsDrawnWithTheLogItCarries)
{
    ASSERT_TRUE(StartScenario(HaulOptions())) << "stopped at phase " << Runner().GetPhase();
    CEntity* people = FindNodeAtPath(kBandHumanPath).As<CEntity>();
    CComponentStock* loads = FindStorage(people);
    CComponent3DTx* visual = people != nullptr ? GetEntityVisualTx(*people) : nullptr;
    CEntity* piles = LogPiles();
    ASSERT_TRUE(loads != nullptr && visual != nullptr && piles != nullptr);
    CComponentLocation* walkers = CComponentLocation::Of(people);
    CComponentLocation* heaps = CComponentLocation::Of(piles);
    ASSERT_TRUE(walkers != nullptr && heaps != nullptr);
    auto clear = [&](const PlacementRecord& at) {
        if (OnStockpile(uint32_t(at.x), uint32_t(at.y)))
            return false;
        for (uint16_t pile : piles->GetUsedIds())
        {
            const PlacementRecord p = heaps->GetPosition(pile);
            if (std::hypot(p.x - at.x, p.y - at.y) < 3.0f)
                return false;
        }
        return true;
    };
    uint16_t carrier = kNoInstanceId;
    for (uint32_t minute = 0; minute < kHaulDay && carrier == kNoInstanceId; ++minute)
    {
        ASSERT_TRUE(AdvanceMinutes(1));
        for (uint16_t id : people->GetUsedIds())
        {
            const PlacementRecord at = walkers->GetPosition(id);
            if (loads->GetStoredResource(id) == Logs() && loads->GetAmount(id) >= 1.0f && at.IsPlaced() &&
                visual->GetInstanceNode(id) != nullptr && clear(at))
            {
                carrier = id;
                break;
            }
        }
    }
    ASSERT_NE(carrier, kNoInstanceId) << "nobody carried a log clear of the piles in a day";

    const std::u16string camera = std::u16string(kHaulPath) + u"/View/Camera";
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "HaulCarrier";
    std::filesystem::create_directories(folder);
    constexpr int32_t kReach = 8;
    const CMeadowPicture carrying = ShootPicture(folder / "Carrying.png");
    ASSERT_GT(carrying.width, 0u);
    // The log lies on the shoulder, 0.8 above the feet (Log/Load in Resource.qor).
    F32X3 shoulder = visual->GetWorldPosition(carrier);
    shoulder.y += 0.8f * visual->GetScale(carrier);
    const int shown = CountColourNear(carrying, camera, shoulder, kReach, kHaulLogColour);
    ASSERT_GE(shown, 0) << "the carrier is out of the picture";
    EXPECT_GT(shown, 0) << "no log drawn at the carrier";

    // The same person and place with the figure's load slot emptied: the colour was the load's.
    ASSERT_TRUE(visual->SetSlotTarget(carrier, CName(u"Load"), CHandle()));
    const CMeadowPicture bare = ShootPicture(folder / "Bare.png");
    EXPECT_EQ(CountColourNear(bare, camera, shoulder, kReach, kHaulLogColour), 0);
}

// Demo:Area says what it cannot do, naming itself: a rectangle of more cells than an area holds,
// one beyond the map's edge, or a choice that names no resource.
TEST_F(ScenarioHaulTest, DemoAreaRefusesWhatNoAreaCanBeAndSaysWhy)
{
    ASSERT_TRUE(StartScenario(HaulOptions())) << "stopped at phase " << Runner().GetPhase();
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    CEntityAreaStorage* areas = Stockpiles();
    ASSERT_TRUE(file != nullptr && areas != nullptr);
    const uint32_t before = areas->GetInstanceCount();
    CHandle node = CreateNode(CName(u"Demo:Area"), CName(u"Wrong"), file->GetHandle());
    auto* area = node.As<CDemoArea>();
    ASSERT_NE(area, nullptr);
    area->EntityProperty().SetLinkText(kHaulAreaPath);
    area->ResourceProperty().SetLinkText(kHaulLogPath);
    struct CCase
    {
        U32X4 rectangle;
        const char16_t* said;
    };
    const CCase cases[] = {
        {U32X4{20, 20, 28, 23}, u"are no area of at most 32 cells"},
        {U32X4{20, 20, 19, 23}, u"are no area of at most 32 cells"},
        {U32X4{4000, 20, 4001, 21}, u"are no area of at most 32 cells"},
    };
    for (const CCase& c : cases)
    {
        area->RectangleProperty().Set(c.rectangle);
        EXPECT_FALSE(area->Run(true));
        EXPECT_EQ(m_Log->Take(c.said), 1u) << c.rectangle.x << "," << c.rectangle.y;
        EXPECT_EQ(area->GetMade(), kNoInstanceId);
    }
    area->RectangleProperty().Set(U32X4{20, 20, 21, 21});
    area->ResourceProperty().SetLinkText(u"/Tarvion/Entity/Resource/List/NoSuchThing/Entity");
    EXPECT_FALSE(area->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/Wrong: the chosen resource names none"), 1u);
    EXPECT_EQ(areas->GetInstanceCount(), before);
    // A loaded game keeps its areas: nothing is made.
    EXPECT_TRUE(area->Run(false));
    EXPECT_EQ(areas->GetInstanceCount(), before);
}
