// The Farm scenario over the real data: in March on the Walk's land (Speed 0, a month of three
// days), a farm of 4 x 4 cells given grain through the runner's Demo:Area, two farmers with two
// plows and 20 units of seed grain on a stockpile, two fishers at two spots of 20 fish, two herders
// with three goats, a crafter who picks spears with two logs and two flints lying by a craft place,
// and a drying rack set to dried berries that holds 6 berries. Over five game days the farmers plow
// every cell and sow it, one grain plant a cell a little off its centre; the fishers land fish, each
// catch one whole fish out of its spot; the herders walk up to their goats and milk them; the
// crafter makes a spear of each log and flint; the rack dries its berries into dried berries. In
// the window (xvfb) the grain's blades show at the farm's cells on the fifth day and not on the
// first.
#include "game/main/scenario/Demo.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Group.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/Area.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/Mask.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScenarioMeadow.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace
{
constexpr uint32_t kFarmDay = 1440;
constexpr uint32_t kFarmHour = 60;
constexpr uint32_t kFarmDays = 5;
constexpr float kFarmStartSeed = 20.0f;
constexpr float kFarmSpotFish = 20.0f;
constexpr uint32_t kFarmSpots = 2;
constexpr float kFarmStartLogs = 2.0f;
constexpr float kFarmStartFlints = 2.0f;
constexpr float kFarmRackBerries = 6.0f;
/// Two berries dry into one.
constexpr float kFarmDriedBerries = 3.0f;
constexpr const char16_t* kFarmMilkPath = u"/Tarvion/Entity/Local/Resource/List/Milk/Entity";
/// How far a sown plant may stand off its cell's centre in each axis: a sower who knows nothing of
/// farming scatters by up to 0.375.
constexpr float kFarmScatter = 0.375f;
/// A cell is sown once plowed this far.
constexpr float kFarmSowablePlow = 0.75f;
/// The grain's blades (Vegetal/Grain.qor), drawn unshaded.
constexpr CMeadowColour kGrainBlades = {"grain blades", 133, 194, 51};

CScenarioOptions FarmOptions()
{
    return SeededScenarioOptions("Farm", 11);
}

CEntity* FarmEntityAt(const char16_t* path)
{
    return FindNodeAtPath(path).As<CEntity>();
}

uint32_t FarmLiveCount(const char16_t* path)
{
    CEntity* entity = FarmEntityAt(path);
    return entity != nullptr ? entity->GetInstanceCount() : 0u;
}

CEntityResource* FarmResource(const char16_t* path)
{
    return dynamic_cast<CEntityResource*>(FindNodeAtPath(path).As<CNode>());
}

template <class TNode>
TNode* FarmDemoStep(const char16_t* name)
{
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    return file != nullptr ? dynamic_cast<TNode*>(file->FindChild(CName(name)).As<CNode>()) : nullptr;
}

/// What each fishing spot holds, in the order of its ids.
std::vector<float> FarmSpotStocks()
{
    std::vector<float> stocks;
    CEntity* spots = FarmEntityAt(kFarmSpotPath);
    CComponentStock* stock = FindStorage(spots);
    if (stock == nullptr)
        return stocks;
    std::vector<uint16_t> ids = spots->GetUsedIds();
    std::sort(ids.begin(), ids.end());
    for (uint16_t id : ids)
        stocks.push_back(stock->GetAmount(id));
    return stocks;
}

/// The milk the goats hold in their own stores.
float FarmMilkInGoats()
{
    CEntity* goats = FarmEntityAt(kFarmGoatPath);
    auto* store = goats != nullptr
                      ? dynamic_cast<CComponentStock*>(goats->GetComponentOfKind(kComponentKindStorageMilk))
                      : nullptr;
    float sum = 0.0f;
    if (store != nullptr)
        for (uint16_t id : goats->GetUsedIds())
            sum += store->GetAmount(id);
    return sum;
}

using ScenarioFarmTest = ScenarioQuietFixture;
} // namespace

TEST_F(ScenarioFarmTest, TheFarmStartsWithItsCropSeedPlowsFishGoatsAndMaterials)
{
    ASSERT_TRUE(StartScenario(FarmOptions())) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(FarmLiveCount(kBandHumanPath), kFarmPeople);
    EXPECT_EQ(FarmLiveCount(kFarmGoatPath), kFarmGoats);
    EXPECT_EQ(FarmLiveCount(kFarmGrainPath), 0u);

    // One farm of 16 cells whose crop is the grain as a whole.
    auto* area = FarmDemoStep<CDemoArea>(u"GrainFarm");
    ASSERT_NE(area, nullptr);
    auto* farms = dynamic_cast<CEntityAreaFarm*>(area->GetEntity());
    CEntity* grain = FarmEntityAt(kFarmGrainPath);
    ASSERT_TRUE(farms != nullptr && grain != nullptr);
    ASSERT_TRUE(farms->IsInstanceLive(area->GetMade()));
    EXPECT_EQ(farms->GetLocation().GetCellList(area->GetMade()).Size(), size_t{kFarmSide * kFarmSide});
    EXPECT_EQ(farms->GetTarget(area->GetMade()), grain->GetInstanceHandle(kNoInstanceId));
    // The farm is the player's people's, whose workers find its jobs through their groups.
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_NE(faction, nullptr);
    auto* peoples = dynamic_cast<CComponentGroup*>(faction->GetComponentOfKind(kComponentKindGroup));
    ASSERT_NE(peoples, nullptr);
    EXPECT_TRUE(peoples->IsMember(0, farms->GetInstanceHandle(area->GetMade())));

    // The goods where the node file put them.
    struct CHeldCase
    {
        const char16_t* path;
        float amount;
    };
    const CHeldCase held[] = {
        {kFarmSeedPath, kFarmStartSeed},
        {kFarmFishPath, kFarmSpotFish * kFarmSpots},
        {kFarmLogPath, kFarmStartLogs},
        {kFarmFlintPath, kFarmStartFlints},
        {kFarmBerriesPath, kFarmRackBerries},
        {kFarmSpearPath, 0.0f},
        {kFarmDriedBerriesPath, 0.0f},
    };
    for (const CHeldCase& c : held)
    {
        CEntityResource* resource = FarmResource(c.path);
        ASSERT_NE(resource, nullptr) << ToUtf8(c.path);
        EXPECT_FLOAT_EQ(HeldEverywhere(resource), c.amount) << ToUtf8(c.path);
    }
    EXPECT_EQ(FarmSpotStocks(), std::vector<float>(kFarmSpots, kFarmSpotFish));
    CComponentStock* rack = FindStorage(FarmEntityAt(kFarmRackPath));
    ASSERT_NE(rack, nullptr);
    ASSERT_EQ(FarmLiveCount(kFarmRackPath), 1u);
    EXPECT_EQ(rack->GetStoredResource(FarmEntityAt(kFarmRackPath)->GetUsedIds().front()),
              FarmResource(kFarmBerriesPath));

    // The people's faction lives the Neolithic way and knows farming and fishing.
    for (CEntityTrait* lore : {FindCultureTrait(u"Neolithic"), FindKnowledge(u"Agriculture"), FindKnowledge(u"Fishing")})
    {
        ASSERT_NE(lore, nullptr);
        EXPECT_TRUE(PlayerFactionKnows(lore)) << ToUtf8(lore->GetPathText().c_str());
    }

    // The groups with their people; the herders' keeps the goats as well.
    struct CGroupCase
    {
        const char16_t* step;
        size_t people;
        size_t members;
    };
    const CGroupCase groups[] = {
        {u"FarmersGroup", 2, 2}, {u"FishersGroup", 2, 2}, {u"HerdersGroup", 2, 2 + kFarmGoats}, {u"CraftersGroup", 1, 1}};
    for (const CGroupCase& c : groups)
    {
        SCOPED_TRACE(ToUtf8(c.step));
        auto* step = FarmDemoStep<CDemoGroup>(c.step);
        ASSERT_NE(step, nullptr);
        auto* work = dynamic_cast<CWork*>(step->GetEntity());
        ASSERT_NE(work, nullptr);
        ASSERT_TRUE(work->IsInstanceLive(step->GetMade()));
        EXPECT_EQ(step->GetMembers().size(), c.people);
        const std::vector<uint32_t>* members = work->GetGroupWork().GetMembers(step->GetMade());
        ASSERT_NE(members, nullptr);
        EXPECT_EQ(members->size(), c.members);
    }
}

// Five game days: every cell plowed and sown, one grain plant a cell; the fish only ever leave
// their spots one whole fish at a time; a goat milked; a spear of each log and flint; the berries
// dried. The window shows the grain where the farm is on the fifth day and not on the first.
TEST_F(ScenarioFarmTest, InFiveDaysTheFarmIsSownFishAreLandedSpearsMadeAndBerriesDried)
{
    ASSERT_TRUE(StartScenario(FarmOptions())) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Farm";
    std::filesystem::create_directories(folder);
    const CMeadowPicture first = ShootPicture(folder / "Day0.png");
    ASSERT_GT(first.width, 0u);

    CEntityResource* milk = FarmResource(kFarmMilkPath);
    ASSERT_NE(milk, nullptr);
    float milked = 0.0f;
    for (uint32_t hour = 1; hour <= kFarmDays * kFarmDay / kFarmHour; ++hour)
    {
        KeepPeopleFed(kBandHumanPath);
        ASSERT_TRUE(AdvanceMinutes(kFarmHour));
        for (float fish : FarmSpotStocks())
            ASSERT_EQ(fish, std::floor(fish)) << "hour " << hour << ": a catch took part of a fish";
        milked = std::max(milked, HeldEverywhere(milk) - FarmMilkInGoats());
    }

    // The herders reached their goats and drew milk into their loads, whence it may go on.
    EXPECT_GT(milked, 0.0f) << "no goat was milked";

    // One grain plant on each cell of the farm, a little off its centre, on plowed ground.
    CEntity* grain = FarmEntityAt(kFarmGrainPath);
    CEntityLocal* map = GetEntityLocal();
    ASSERT_TRUE(grain != nullptr && map != nullptr);
    CComponentLocation* location = CComponentLocation::Of(grain);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(grain->GetInstanceCount(), kFarmSide * kFarmSide);
    std::set<std::pair<uint32_t, uint32_t>> sown;
    for (uint16_t id : grain->GetUsedIds())
    {
        const PlacementRecord& at = location->GetPosition(id);
        const uint32_t x = static_cast<uint32_t>(at.x), y = static_cast<uint32_t>(at.y);
        EXPECT_TRUE(x >= kFarmLeft && x < kFarmLeft + kFarmSide && y >= kFarmTop && y < kFarmTop + kFarmSide)
            << "grain off the farm at " << at.x << "," << at.y;
        EXPECT_LE(std::fabs(at.x - (float(x) + 0.5f)), kFarmScatter) << at.x;
        EXPECT_LE(std::fabs(at.y - (float(y) + 0.5f)), kFarmScatter) << at.y;
        EXPECT_TRUE(sown.insert({x, y}).second) << "two plants on " << x << "," << y;
    }
    for (uint32_t y = kFarmTop; y < kFarmTop + kFarmSide; ++y)
        for (uint32_t x = kFarmLeft; x < kFarmLeft + kFarmSide; ++x)
            EXPECT_GE(map->GetMaskPlow().GetCell(int32_t(x), int32_t(y)), kFarmSowablePlow) << x << "," << y;
    // What was sown came out of the seed grain.
    CEntityResource* seed = FarmResource(kFarmSeedPath);
    ASSERT_NE(seed, nullptr);
    EXPECT_LT(HeldEverywhere(seed), kFarmStartSeed);

    // Fish were landed: whole fish left the spots.
    std::vector<float> spots = FarmSpotStocks();
    ASSERT_EQ(spots.size(), size_t{kFarmSpots});
    float caught = 0.0f;
    for (float fish : spots)
        caught += kFarmSpotFish - fish;
    EXPECT_GE(caught, 1.0f) << "no fish was landed";

    // Each spear took one log and one flint.
    CEntityResource* spear = FarmResource(kFarmSpearPath);
    CEntityResource* logs = FarmResource(kFarmLogPath);
    CEntityResource* flints = FarmResource(kFarmFlintPath);
    ASSERT_TRUE(spear != nullptr && logs != nullptr && flints != nullptr);
    const float spears = HeldEverywhere(spear);
    EXPECT_GE(spears, 1.0f) << "no spear was made";
    EXPECT_NEAR(kFarmStartLogs - HeldEverywhere(logs), spears, 1e-3f);
    EXPECT_NEAR(kFarmStartFlints - HeldEverywhere(flints), spears, 1e-3f);

    // The rack's six berries became three dried berries.
    CEntityResource* berries = FarmResource(kFarmBerriesPath);
    CEntityResource* dried = FarmResource(kFarmDriedBerriesPath);
    ASSERT_TRUE(berries != nullptr && dried != nullptr);
    EXPECT_NEAR(HeldEverywhere(berries), 0.0f, 1e-3f);
    EXPECT_NEAR(HeldEverywhere(dried), kFarmDriedBerries, 1e-2f);

    // The grain's blades where each plant stands, 0.3 above its place: none before anything was
    // sown, on the fifth day at every plant in the picture.
    CComponent3D* visual = GetEntityVisual(*grain);
    ASSERT_NE(visual, nullptr);
    const CMeadowPicture last = ShootPicture(folder / "Day5.png");
    ASSERT_EQ(last.width, first.width);
    const int32_t reach = int32_t(first.width / 64);
    int firstBlades = 0, lastBlades = 0, shown = 0;
    for (uint16_t id : grain->GetUsedIds())
    {
        F32X3 p = visual->GetWorldPosition(id);
        p.y += 0.3f;
        const int before = CountColourNear(first, std::u16string(kFarmPath) + u"/View/Camera", p, reach, kGrainBlades);
        const int after = CountColourNear(last, std::u16string(kFarmPath) + u"/View/Camera", p, reach, kGrainBlades);
        if (before < 0 || after < 0)
            continue;
        ++shown;
        firstBlades += before;
        lastBlades += after;
        EXPECT_GT(after, 0) << "no grain shows where plant " << id << " stands";
    }
    RecordProperty("Day0Blades", firstBlades);
    RecordProperty("Day5Blades", lastBlades);
    EXPECT_EQ(shown, int(grain->GetInstanceCount())) << "plants out of the picture";
    EXPECT_EQ(firstBlades, 0) << "grain before anything was sown";
}

// The runner's steps say what they cannot do, naming themselves: a farm whose crop is no plant
// that is sown, a store set to a product that makes nothing, a herd that names no spawn.
TEST_F(ScenarioFarmTest, FarmsProductsAndHerdsRefuseWhatCannotBe)
{
    ASSERT_TRUE(StartScenario(FarmOptions())) << "stopped at phase " << Runner().GetPhase();
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    ASSERT_NE(file, nullptr);

    // A birch has no seed to sow: no farm grows it, and none is marked.
    auto* farm = CreateNode(CName(u"Demo:Area"), CName(u"WrongFarm"), file->GetHandle()).As<CDemoArea>();
    ASSERT_NE(farm, nullptr);
    farm->EntityProperty().SetLinkText(kFarmAreaPath);
    farm->RectangleProperty().Set(U32X4{90, 40, 91, 41});
    farm->TargetProperty().SetLinkText(kHarvestTreePath);
    const uint32_t farms = FarmLiveCount(kFarmAreaPath);
    EXPECT_FALSE(farm->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongFarm: the crop names no plant that is sown"), 1u);
    EXPECT_EQ(FarmLiveCount(kFarmAreaPath), farms);

    // A fishing spot's store is fixed: it is set to no product.
    auto* stock = CreateNode(CName(u"Demo:Stock"), CName(u"WrongStock"), file->GetHandle()).As<CDemoStock>();
    ASSERT_NE(stock, nullptr);
    stock->SpawnProperty().SetLinkText(u"../FishingSpots");
    stock->ResourceProperty().SetLinkText(kFarmFishPath);
    stock->ProductProperty().SetLinkText(kFarmDriedBerriesPath);
    stock->AmountProperty().Set(1.0f);
    EXPECT_FALSE(stock->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongStock: /Tarvion/Entity/Local/Object/List/FishingSpot/Entity is "
                          u"set to no product"),
              1u);
    EXPECT_EQ(FarmSpotStocks(), std::vector<float>(kFarmSpots, kFarmSpotFish));

    // A herd that names a group step, not a spawn.
    auto* group = CreateNode(CName(u"Demo:Group"), CName(u"WrongHerd"), file->GetHandle()).As<CDemoGroup>();
    ASSERT_NE(group, nullptr);
    group->EntityProperty().SetLinkText(u"/Tarvion/Entity/Local/Work/Herd/Entity");
    group->SpawnProperty().SetLinkText(u"../Herders");
    group->HerdProperty().SetLinkText(u"../HerdersGroup");
    EXPECT_FALSE(group->Run(true));
    EXPECT_EQ(m_Log->Take(u"/Tarvion/Entity/Demo/WrongHerd: the herd names no spawn"), 1u);
}
