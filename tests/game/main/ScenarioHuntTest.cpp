// The Hunt scenario over the real data: at dawn in June on the Walk's land (Speed 2), four hunters
// with spears who know hunting make a hunters' group; six grown deer, three of them stags, graze
// beyond the camp; six villagers, two of them restless, idle by a shrine, a dance ground and a
// speaking place. Over three game days the hunters kill every deer and strip every carcass into
// meat, all of it kept; while one to three deer are left, their hunt jobs say the species runs
// low. In the window (xvfb) a blood puddle shows by a carcass on the first day and by no deer at
// the start; after dusk people dance on the dance ground.
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/transform/Tx.h"
#include "game/main/scenario/Demo.h"
#include "game/sim/behavior/Dance.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionAI.h"
#include "game/sim/faction/FactionResource.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Tool.h"
#include "game/sim/work/Work.h"
#include "game/sim/world/Global.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScenarioMeadow.h"

#include <cmath>
#include <vector>

namespace
{
constexpr uint32_t kHuntDay = 1440;
constexpr uint32_t kHuntHour = 60;
constexpr uint32_t kHuntDays = 3;
/// How often the dance ground is watched, in game minutes.
constexpr uint32_t kDanceWatch = 10;
/// How near a dancer stands to the dance ground's middle: its ring is 1.45 across, the places
/// round it a cell further.
constexpr float kHuntDanceReach = 3.0f;
/// The blood puddle (Effect/Effect.qor), drawn unshaded.
constexpr CMeadowColour kBloodPuddle = {"blood puddle", 102, 10, 10};
/// Where the camera looks at a point from: above and behind it, towards the point.
constexpr float kHuntCameraHeight = 9.0f;
constexpr float kHuntCameraBack = 7.5f;
constexpr float kHuntCameraPitch = -50.0f;

CEntity* HuntEntity(const char16_t* path)
{
    return FindNodeAtPath(path).As<CEntity>();
}

uint32_t HuntLiveCount(const char16_t* path)
{
    CEntity* entity = HuntEntity(path);
    return entity != nullptr ? entity->GetInstanceCount() : 0u;
}

template <class TNode>
TNode* HuntDemoStep(const char16_t* name)
{
    CNode* file = FindNodeAtPath(kDemoPath).As<CNode>();
    return file != nullptr ? dynamic_cast<TNode*>(file->FindChild(CName(name)).As<CNode>()) : nullptr;
}

/// The live hunt jobs, and how many of them carry "SpeciesLow".
struct CHuntJobs
{
    uint32_t live = 0;
    uint32_t low = 0;
};

CHuntJobs CountHuntJobs()
{
    CHuntJobs jobs;
    CEntity* tasks = HuntEntity(kHuntTaskPath);
    CEntityTrait* low = FindTrait(CName(u"SpeciesLow"), CName(u"Trait"));
    if (tasks == nullptr || low == nullptr)
        return jobs;
    for (uint16_t id : tasks->GetUsedIds())
    {
        ++jobs.live;
        jobs.low += HasTrait(tasks, id, low) ? 1 : 0;
    }
    return jobs;
}

/// The planar position of an instance on the map.
PlacementRecord HuntPlace(CEntity& entity, uint16_t id)
{
    CComponentLocation* location = CComponentLocation::Of(&entity);
    return location != nullptr ? location->GetPosition(id) : PlacementRecord{};
}

/// The people that run a dance on the dance ground.
uint32_t CountDancersOnGround()
{
    auto* dances = FindNodeAtPath(u"/Tarvion/Entity/Behavior/Dance").As<CEntityBehaviorDance>();
    CEntity* grounds = HuntEntity(kHuntDanceGroundPath);
    if (dances == nullptr || grounds == nullptr || grounds->GetInstanceCount() != 1)
        return 0;
    const PlacementRecord ground = HuntPlace(*grounds, grounds->GetUsedIds().front());
    uint32_t dancers = 0;
    for (uint16_t id : dances->GetUsedIds())
    {
        const uint32_t actor = dances->GetActor(id);
        CEntity* person = ResolveLiveInstanceEntity(actor);
        if (person == nullptr)
            continue;
        const PlacementRecord at = HuntPlace(*person, HandleInstanceId(actor));
        if (std::hypot(at.x - ground.x, at.y - ground.y) <= kHuntDanceReach)
            ++dancers;
    }
    return dancers;
}

class ScenarioHuntTest : public ScenarioQuietFixture
{
protected:
    /// Points the Hunt's camera at a world point from above and behind it.
    static void LookAt(const F32X3& p)
    {
        CTx* camera = FindNodeAtPath((std::u16string(kHuntPath) + u"/View/Camera").c_str()).As<CTx>();
        ASSERT_NE(camera, nullptr);
        camera->PositionProperty().Set(F32X3{p.x, p.y + kHuntCameraHeight, p.z + kHuntCameraBack});
        camera->AngleProperty().Set(F32X3{kHuntCameraPitch, 0.0f, 0.0f});
    }

    /// The puddle's pixels near an instance of the entity in a picture taken looking at it; -1
    /// when it is out of the picture or no picture was taken.
    int PuddleNear(CEntity& entity, uint16_t id, const std::filesystem::path& path)
    {
        CComponent3D* visual = GetEntityVisual(entity);
        if (visual == nullptr)
            return -1;
        const F32X3 p = visual->GetWorldPosition(id);
        LookAt(p);
        const CMeadowPicture picture = ShootPicture(path);
        if (picture.width == 0)
            return -1;
        return CountColourNear(picture, std::u16string(kHuntPath) + u"/View/Camera", p, int32_t(picture.width / 12),
                               kBloodPuddle);
    }
};
} // namespace

TEST_F(ScenarioHuntTest, TheHuntStartsWithArmedHuntersDeerRestlessVillagersAndThePlaces)
{
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Hunt", 5))) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(HuntLiveCount(kBandHumanPath), kHuntPeople);
    EXPECT_EQ(HuntLiveCount(kHuntDeerPath), kHuntDeer);
    for (const char16_t* place : {kHuntShrinePath, kHuntDanceGroundPath, kHuntSpeakingPlacePath})
        EXPECT_EQ(HuntLiveCount(place), 1u) << ToUtf8(place);

    // Three stags, three hinds.
    CEntity* deer = HuntEntity(kHuntDeerPath);
    ASSERT_NE(deer, nullptr);
    CComponentSex* sex = GetSexComponent(deer);
    ASSERT_NE(sex, nullptr);
    uint32_t stags = 0;
    for (uint16_t id : deer->GetUsedIds())
        stags += sex->GetSex(id) == kSexMale ? 1 : 0;
    EXPECT_EQ(stags, kHuntStags);

    // The people's faction knows hunting; each hunter knows some and holds a spear with a reach.
    CEntityTrait* hunting = FindKnowledge(u"Hunting");
    ASSERT_NE(hunting, nullptr);
    EXPECT_TRUE(PlayerFactionKnows(hunting));
    auto* group = HuntDemoStep<CDemoGroup>(u"HuntersGroup");
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->GetMembers().size(), size_t{kHuntHunters});
    CEntity* people = HuntEntity(kBandHumanPath);
    ASSERT_NE(people, nullptr);
    for (uint16_t id : group->GetMembers())
    {
        EXPECT_GT(GetTraitValue(people, id, hunting), 0.0f) << "hunter " << id;
        EXPECT_GT(GetHeldToolValue(*people, id, kComponentKindToolHunt), 0.0f) << "hunter " << id;
    }

    // The hunters' panel lists the deer, not chosen: every species is hunted.
    auto* pool = FindNodeAtPath((std::u16string(kHuntPath) + u"/Interface/Group/Create/Hunt/Species/Pool").c_str())
                     .As<CGroupClone>();
    ASSERT_NE(pool, nullptr);
    CNode* line = pool->FindByTag(static_cast<int32_t>(deer->GetInstanceHandle(kNoInstanceId))).As<CNode>();
    ASSERT_NE(line, nullptr) << "the deer are not listed";
    CNode* selected = line;
    for (const char16_t* name : {u"Property", u"Item", u"Selected"})
        selected = selected != nullptr ? selected->FindChild(CName(name)).As<CNode>() : nullptr;
    ASSERT_NE(selected, nullptr);
    EXPECT_FALSE(GetUiBool(*selected));

    // A computer people draws a trade pair of two different goods that peoples trade.
    auto* peoples = FindNodeAtPath(u"/Tarvion/Entity/Faction/AI/Entity").As<CEntityFactionAI>();
    ASSERT_NE(peoples, nullptr);
    // A people comes with a place on the region map, as the day's top-up gives it one.
    if (peoples->GetUsedIds().empty())
        peoples->GetDistribution().Populate(1);
    ASSERT_FALSE(peoples->GetUsedIds().empty());
    const uint16_t people0 = peoples->GetUsedIds().front();
    CComponentFactionResource& pair = peoples->GetTradeResources();
    CEntityResource* offered = pair.GetOfferedResource(people0);
    CEntityResource* wanted = pair.GetWantedResource(people0);
    ASSERT_TRUE(offered != nullptr && wanted != nullptr);
    EXPECT_NE(offered, wanted);
    for (CEntityResource* good : {offered, wanted})
        EXPECT_NE(good->GetComponentOfKind(kComponentKindResourceTrade), nullptr) << ToUtf8(good->GetPathText().c_str());
    EXPECT_GT(pair.GetOfferLevel(people0), 0.0f);
    EXPECT_GT(pair.GetDemandLevel(people0), 0.0f);

    // Two restless villagers.
    CEntityTrait* unrest = FindTrait(CName(u"Unrest"), CName(u"Trait"));
    ASSERT_NE(unrest, nullptr);
    uint32_t restless = 0;
    for (uint16_t id : people->GetUsedIds())
        restless += GetTraitValue(people, id, unrest) > 0.0f ? 1 : 0;
    EXPECT_EQ(restless, kHuntRestless);
}

// Three game days: every deer killed and every carcass stripped; the meat of all the carcasses'
// stages is kept in piles and loads; while one to three deer are left, their hunt jobs carry
// "SpeciesLow", never while more are left.
TEST_F(ScenarioHuntTest, InThreeDaysEveryDeerIsKilledAndStrippedIntoMeat)
{
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Hunt", 5))) << "stopped at phase " << Runner().GetPhase();
    // The meat keeps for the test, in the carcasses as in the piles, so that what the carcasses
    // held can be counted again when it is all cut off.
    auto* meat = dynamic_cast<CEntityResource*>(FindNodeAtPath(kHuntMeatPath).As<CNode>());
    ASSERT_NE(meat, nullptr);
    meat->DecayProperty().Set(0.0f);
    uint32_t lowSamples = 0;
    for (uint32_t hour = 1; hour <= kHuntDays * kHuntDay / kHuntHour; ++hour)
    {
        KeepPeopleFed(kBandHumanPath);
        ASSERT_TRUE(AdvanceMinutes(kHuntHour));
        const uint32_t left = HuntLiveCount(kHuntDeerPath);
        const CHuntJobs jobs = CountHuntJobs();
        if (left >= 4)
            EXPECT_EQ(jobs.low, 0u) << "hour " << hour << ": " << left << " deer left";
        else if (left >= 1 && jobs.live > 0)
        {
            EXPECT_GT(jobs.low, 0u) << "hour " << hour << ": " << left << " deer left, " << jobs.live << " jobs";
            ++lowSamples;
        }
    }
    EXPECT_GT(lowSamples, 0u) << "no hour saw the last deer hunted";

    EXPECT_EQ(HuntLiveCount(kHuntDeerPath), 0u) << "deer still alive";
    EXPECT_EQ(HuntLiveCount(kHuntCarcassPath), 0u) << "carcasses not stripped";
    EXPECT_NEAR(HeldEverywhere(meat), kHuntDeer * kHuntCarcassMeat, 1e-2f);
}

// In the window: no blood by any deer at the start; people dancing on the dance ground after
// dusk; a blood puddle by a carcass within the first day.
TEST_F(ScenarioHuntTest, BloodShowsByTheKillsAndPeopleDanceAfterDusk)
{
    ASSERT_TRUE(StartScenario(SeededScenarioOptions("Hunt", 5))) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Hunt";
    std::filesystem::create_directories(folder);
    CEntity* deer = HuntEntity(kHuntDeerPath);
    ASSERT_TRUE(deer != nullptr && deer->GetInstanceCount() > 0);
    const int before = PuddleNear(*deer, deer->GetUsedIds().front(), folder / "Day0.png");
    ASSERT_GE(before, 0) << "no picture, or the deer out of it";
    EXPECT_EQ(before, 0) << "blood before any kill";

    CEntity* carcasses = HuntEntity(kHuntCarcassPath);
    ASSERT_NE(carcasses, nullptr);
    uint32_t mostDancers = 0;
    int blood = -1;
    for (uint32_t hour = 1; hour <= kHuntDay / kHuntHour; ++hour)
    {
        KeepPeopleFed(kBandHumanPath);
        // The dancing lasts only while the sun's last light does, and the picture frames move the
        // clock by real time: the ground is watched every ten minutes from dusk on, by the calendar.
        for (uint32_t minute = 0; minute < kHuntHour; minute += kDanceWatch)
        {
            ASSERT_TRUE(AdvanceMinutes(kDanceWatch));
            CEntityGlobal* global = GetEntityGlobal();
            if (global != nullptr && global->GetDayTime() >= kDayTimeDusk)
                mostDancers = std::max(mostDancers, CountDancersOnGround());
        }
        if (blood <= 0 && carcasses->GetInstanceCount() > 0)
            blood = PuddleNear(*carcasses, carcasses->GetUsedIds().front(), folder / "Day1.png");
    }
    RecordProperty("Day1Blood", blood);
    RecordProperty("Dancers", int(mostDancers));
    EXPECT_GT(blood, 0) << "no blood puddle by a carcass on the first day";
    EXPECT_GT(mostDancers, 0u) << "nobody danced on the dance ground after dusk";
}
