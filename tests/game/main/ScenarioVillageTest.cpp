// The Village scenario over the real data, with the clock stepped as a player's game would step
// it: twenty grown people of the player's faction round a pile of 400 berries on the Walk's land,
// eight deer, a flock of birds and ten boulders, under a sun that rises and sets with the clock.
// Over ten game days at seed 7 every person eats at least once a game day while the pile holds
// food and sleeps at least once a night; the pile holds its start less the units people picked up
// from it; a save on day 5, loaded, keeps every trait, carried load and herd link. In the real
// window (xvfb) the pixels over each person differ between noon and midnight of day 2 (standing
// and lying figures).
//
// Noon and midnight are the middles of the calendar's "Midday" and "Midnight" (the day starts at
// "Dawn"): 07:30 and 19:30 on the game's clock.
#include "engine/render/Window.h"
#include "game/entity/Definition.h"
#include "game/entity/Notification.h"
#include "game/sim/creature/Animal.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/Nutrition.h"
#include "game/sim/creature/Objects.h"
#include "game/sim/creature/Sleep.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/world/Map.h"
#include "tests/support/ScenarioVillage.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace
{
constexpr uint32_t kVillageDay = 1440;
/// The days the headless run plays and the day it saves on.
constexpr uint32_t kVillageDays = 10;
constexpr uint32_t kVillageSaveDay = 5;
/// Day fractions of noon and midnight, and of the start of "Evening", from which the night runs
/// to the next "Evening".
constexpr float kVillageNoon = 0.3125f;
constexpr float kVillageMidnight = 0.8125f;
constexpr float kVillageEvening = 0.625f;

/// What ten days showed, person by person.
struct CVillageTally
{
    /// Game days of the run (from its start) on which each person ate, and nights on which each
    /// slept.
    std::map<uint16_t, std::set<uint32_t>> ate;
    std::map<uint16_t, std::set<uint32_t>> slept;
    /// Units people took from the pile, and what it held at the end of each day of the run.
    float picked = 0.0f;
    std::vector<float> pileAtDayEnd;
    uint32_t minutes = 0;
};

class ScenarioVillageTest : public ScenarioMeadowFixture
{
protected:
    static CEntityHumanAlive* People() { return VillagePeople(); }
    static CComponentNutrition* Nutrition()
    {
        CEntityHumanAlive* people = People();
        return people != nullptr ? dynamic_cast<CComponentNutrition*>(people->GetComponentOfKind(32)) : nullptr;
    }

    /// Plays the minutes one by one from the run's minute `from`, noting meals (a person's hunger
    /// fell), sleep (tiredness fell) and what people took from the pile (what they carry grew).
    void PlayTallied(uint32_t from, uint32_t minutes, CVillageTally& tally)
    {
        CEntityHumanAlive* people = People();
        CComponentNutrition* nutrition = Nutrition();
        ASSERT_TRUE(people != nullptr && nutrition != nullptr && VillagePiles() != nullptr);
        std::map<uint16_t, std::tuple<float, float, float>> before;
        auto note = [&](uint16_t id) {
            return std::make_tuple(nutrition->GetHunger(id), people->GetSleep().GetTiredness(id),
                                   people->GetStorage().GetAmount(id));
        };
        for (uint16_t id : people->GetUsedIds())
            before[id] = note(id);
        for (uint32_t minute = from; minute < from + minutes; ++minute)
        {
            ASSERT_TRUE(AdvanceMinutes(1));
            ++tally.minutes;
            CStateGame* game = Game();
            const uint32_t night = game->GetDay() - (game->GetDayFraction() < kVillageEvening ? 1u : 0u);
            for (uint16_t id : people->GetUsedIds())
            {
                const auto now = note(id);
                const auto then = before.find(id);
                if (then != before.end())
                {
                    if (std::get<0>(now) < std::get<0>(then->second) - 1e-5f)
                        tally.ate[id].insert(minute / kVillageDay);
                    if (std::get<1>(now) < std::get<1>(then->second) - 1e-5f)
                        tally.slept[id].insert(night);
                    if (std::get<2>(now) > std::get<2>(then->second))
                        tally.picked += std::get<2>(now) - std::get<2>(then->second);
                }
                before[id] = now;
            }
            if ((minute + 1) % kVillageDay == 0)
                tally.pileAtDayEnd.push_back(VillagePileAmount());
        }
    }

    /// Steps the clock to the day fraction on the given calendar day.
    bool AdvanceTo(uint32_t day, float fraction)
    {
        for (uint32_t guard = 0; guard < 4 * kVillageDay; ++guard)
        {
            CStateGame* game = Game();
            if (game == nullptr)
                return false;
            if (game->GetDay() > day || (game->GetDay() == day && game->GetDayFraction() >= fraction))
                return true;
            if (!AdvanceMinutes(1))
                return false;
        }
        return false;
    }
};
} // namespace

TEST_F(ScenarioVillageTest, GrownPeopleOfThePlayersFactionAroundAPileWithDeerBirdsAndBoulders)
{
    ASSERT_TRUE(StartScenario(VillageOptions(7))) << "stopped at phase " << Runner().GetPhase();
    CEntityHumanAlive* people = People();
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_TRUE(people != nullptr && faction != nullptr);
    ASSERT_EQ(people->GetInstanceCount(), kVillagePeople);
    for (uint16_t id : people->GetUsedIds())
    {
        EXPECT_EQ(people->GetAge().GetStage(id), 2u) << "person " << id << " is not grown";
        EXPECT_EQ(people->GetFactionLink().GetGroup(id), faction->GetInstanceHandle(0)) << "person " << id;
    }
    // The pile holds the berries, which are food.
    CEntityPile* piles = VillagePiles();
    ASSERT_NE(piles, nullptr);
    ASSERT_EQ(piles->GetInstanceCount(), 1u);
    const uint16_t pile = piles->GetUsedIds().front();
    EXPECT_FLOAT_EQ(piles->GetStorage().GetAmount(pile), kVillageBerries);
    CEntityResource* berries = piles->GetStorage().GetStoredResource(pile);
    ASSERT_NE(berries, nullptr);
    EXPECT_EQ(berries, FindVillageEntity<CEntityResource>(kVillageBerriesPath));
    ASSERT_NE(GetFoodOf(berries), nullptr) << "berries are no food";
    EXPECT_GT(GetFoodOf(berries)->GetCalorie(), 0.0f);
    EXPECT_TRUE(piles->GetStorage().CanAccess(pile, *people, people->GetUsedIds().front()));

    ASSERT_NE(VillageDeer(), nullptr);
    EXPECT_EQ(VillageDeer()->GetInstanceCount(), kVillageDeer);
    auto* flocks = FindVillageEntity<CEntityFlock>(kVillageFlockPath);
    auto* boulders = FindVillageEntity<CEntityObject>(kVillageBoulderPath);
    ASSERT_TRUE(flocks != nullptr && boulders != nullptr);
    EXPECT_EQ(flocks->GetInstanceCount(), 1u);
    EXPECT_EQ(boulders->GetInstanceCount(), kVillageBoulders);
    EXPECT_TRUE(Game()->StarvationProperty().Get());

    // Every trait, thought and policy the simulation looks up has its definition, and every
    // notification about the people.
    const struct
    {
        const char16_t* category;
        std::vector<const char16_t*> names;
    } traits[] = {
        {u"Trait",
         {u"Young", u"Adult", u"Old", u"Male", u"Female", u"Pregnant", u"Baby", u"Leader", u"Dying", u"Starved",
          u"Unrest", u"Fear", u"Small", u"Big", u"FarmTemperature", u"FoodLack", u"AnimalStarved", u"GrazeLack",
          u"FenceLack", u"RequirementLack"}},
        {u"Thought",
         {u"AngryNutrition", u"HappyFood", u"AngryFood", u"HappySleep", u"AngrySleep", u"AngrySleepWait",
          u"AngryWork", u"AngryDead", u"LeaveSick", u"LeaveAge"}},
        {u"Policy", {u"Rationing", u"LaborAge", u"LaborTime", u"LaborCommon"}},
    };
    for (const auto& category : traits)
        for (const char16_t* name : category.names)
            EXPECT_NE(FindTrait(CName(name), CName(category.category)), nullptr)
                << std::string(name, name + std::char_traits<char16_t>::length(name));
    // The knowledge and culture the work looks up by path, which the player's people keeps in its
    // own traits.
    for (const char16_t* name : {u"Agriculture", u"Hunting", u"Fishing"})
        EXPECT_NE(dynamic_cast<CEntityKnowledge*>(FindKnowledge(name)), nullptr)
            << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_NE(dynamic_cast<CEntityCulture*>(FindCultureTrait(u"Neolithic")), nullptr);
    EXPECT_EQ(GetTraitComponent(faction), &faction->GetTraits());
    for (const char16_t* name : {u"Birth", u"DeadBaby", u"DeadAge", u"DeadStarvation", u"Adult", u"LeaderNew"})
        EXPECT_NE(dynamic_cast<CEntityNotificationTarget*>(FindNotificationEntity(*people, CName(name))), nullptr)
            << std::string(name, name + std::char_traits<char16_t>::length(name));

    // The sun: up by day, down by night.
    CEntityLocal* map = GetEntityLocal();
    ASSERT_NE(map, nullptr);
    ASSERT_TRUE(AdvanceTo(0, kVillageNoon));
    EXPECT_GT(map->GetDaylight(), 0.9f);
    ASSERT_TRUE(AdvanceTo(0, kVillageMidnight));
    EXPECT_LT(map->GetDaylight(), 0.01f);
}

// Ten game days with a save and its load on day 5.
TEST_F(ScenarioVillageTest, TenDaysEveryoneEatsDailyAndSleepsNightlyAndTheSaveKeepsTraitsLoadsAndHerds)
{
    ASSERT_TRUE(StartScenario(VillageOptions(7))) << "stopped at phase " << Runner().GetPhase();
    CVillageTally tally;
    PlayTallied(0, kVillageSaveDay * kVillageDay, tally);
    if (HasFailure())
        return;
    const CVillageRecord saved = RecordVillage();
    const float pileBefore = VillagePileAmount();
    ASSERT_FALSE(SaveAndRead(u"Village").empty());
    CScenarioOptions load = VillageOptions(7);
    load.load = u"Village";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    ExpectSameVillageRecord(saved, RecordVillage());
    EXPECT_FLOAT_EQ(VillagePileAmount(), pileBefore);
    PlayTallied(kVillageSaveDay * kVillageDay, (kVillageDays - kVillageSaveDay) * kVillageDay, tally);
    if (HasFailure())
        return;

    // The pile lost what was picked up from it, no more and no less.
    EXPECT_NEAR(VillagePileAmount(), kVillageBerries - tally.picked, 0.01f);
    EXPECT_GT(tally.picked, 0.0f) << "nobody took food from the pile";
    CEntityHumanAlive* people = People();
    ASSERT_NE(people, nullptr);
    uint32_t meals = 0, nights = 0;
    for (uint16_t id : people->GetUsedIds())
    {
        if (id >= kVillagePeople)
            continue;
        for (uint32_t day = 0; day < kVillageDays; ++day)
            if (day < tally.pileAtDayEnd.size() && tally.pileAtDayEnd[day] > 0.0f)
            {
                EXPECT_TRUE(tally.ate[id].count(day)) << "person " << id << " did not eat on day " << day;
            }
        for (uint32_t night = 0; night < kVillageDays; ++night)
            EXPECT_TRUE(tally.slept[id].count(night)) << "person " << id << " did not sleep in night " << night;
        meals += uint32_t(tally.ate[id].size());
        nights += uint32_t(tally.slept[id].size());
    }
    RecordProperty("Picked", int(tally.picked));
    RecordProperty("DaysFed", int(meals));
    RecordProperty("NightsSlept", int(nights));
}

TEST_F(ScenarioVillageTest, PixelsOverEachPersonDifferBetweenNoonAndMidnight)
{
    ASSERT_TRUE(StartScenario(VillageOptions(7))) << "stopped at phase " << Runner().GetPhase();
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Village";
    std::filesystem::create_directories(folder);
    CEntityHumanAlive* people = People();
    ASSERT_NE(people, nullptr);
    ASSERT_TRUE(AdvanceTo(2, kVillageNoon));
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    ASSERT_TRUE(TakePicture(folder / "Noon.png"));
    std::map<uint16_t, F32X3> noon;
    for (uint16_t id : people->GetUsedIds())
        noon[id] = people->GetVisual().GetWorldPosition(id);
    ASSERT_TRUE(AdvanceTo(2, kVillageMidnight - 1.0f / kVillageDay));
    // Asleep: tiredness falling.
    std::map<uint16_t, float> tiredness;
    for (uint16_t id : people->GetUsedIds())
        tiredness[id] = people->GetSleep().GetTiredness(id);
    ASSERT_TRUE(AdvanceTo(2, kVillageMidnight));
    std::set<uint16_t> sleeping;
    for (const auto& [id, before] : tiredness)
        if (people->IsInstanceLive(id) && people->GetSleep().GetTiredness(id) < before)
            sleeping.insert(id);
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    ASSERT_TRUE(TakePicture(folder / "Midnight.png"));

    const CMeadowPicture first = ReadMeadowPicture(folder / "Noon.png");
    const CMeadowPicture second = ReadMeadowPicture(folder / "Midnight.png");
    ASSERT_GT(first.width, 0u);
    ASSERT_EQ(second.width, first.width);
    ASSERT_EQ(second.height, first.height);
    const std::u16string camera = std::u16string(kVillagePath) + u"/View/Camera";
    uint32_t seen = 0, changed = 0, asleep = 0;
    for (const auto& [id, at] : noon)
    {
        if (!people->IsInstanceLive(id))
            continue;
        const int result = BodyChangedBetween(camera, first, second, at, 2);
        if (result < 0)
            continue;
        ++seen;
        changed += uint32_t(result);
        asleep += sleeping.count(id) != 0 ? 1u : 0u;
    }
    RecordProperty("InView", int(seen));
    RecordProperty("Changed", int(changed));
    RecordProperty("Asleep", int(asleep));
    // Where people idle at noon follows the draws of their pastimes, and the navigation's jobs make
    // the runs differ a little: a quarter of them in view is enough to compare the two pictures.
    ASSERT_GE(seen, kVillagePeople / 4) << "too few people in view at noon";
    EXPECT_EQ(changed, seen) << "the pictures agree over some people";
    // One may still be finding a place to lie down.
    EXPECT_GE(asleep * 10, seen * 9) << "people are awake at midnight";
}

// A mother nursing a baby holds it before her chest: with the "Baby" trait on a woman in view, the
// bundle's colour shows at her chest in the picture, and goes when the baby has grown out of her
// arms (the trait gone).
TEST_F(ScenarioVillageTest, ANursingMotherIsDrawnHoldingHerBaby)
{
    ASSERT_TRUE(StartScenario(VillageOptions(7))) << "stopped at phase " << Runner().GetPhase();
    CEntityHumanAlive* people = People();
    ASSERT_NE(people, nullptr);
    CComponentSex* sexes = VillageSexOf(people);
    CEntityTrait* baby = FindTrait(CName(u"Baby"), CName(u"Trait"));
    ASSERT_TRUE(sexes != nullptr && baby != nullptr);
    ASSERT_TRUE(AdvanceTo(0, kVillageNoon));
    const std::u16string camera = std::u16string(kVillagePath) + u"/View/Camera";
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "VillageBaby";
    std::filesystem::create_directories(folder);
    /// The bundle's flat colour (Human/3D.qor): 0.93, 0.86, 0.7.
    constexpr CMeadowColour kBundle = {"baby", 237, 219, 179};
    constexpr int32_t kReach = 6;
    auto chest = [&](uint16_t id) {
        F32X3 at = people->GetVisual().GetWorldPosition(id);
        at.y += 0.6f * people->GetVisual().GetScale(id);
        return at;
    };
    const CMeadowPicture before = ShootPicture(folder / "Before.png");
    ASSERT_GT(before.width, 0u);
    uint16_t mother = kNoInstanceId;
    for (uint16_t id : people->GetUsedIds())
        if (sexes->GetSex(id) == kSexFemale && people->GetVisual().GetInstanceNode(id) != nullptr &&
            CountColourNear(before, camera, chest(id), kReach, kBundle) == 0)
        {
            mother = id;
            break;
        }
    ASSERT_NE(mother, kNoInstanceId) << "no woman in view";

    SetTraitValue(people, mother, baby, 0.1f, kNoInstanceHandle);
    sexes->UpdateBabyVisual(mother);
    const CMeadowPicture holding = ShootPicture(folder / "Holding.png");
    ASSERT_GT(holding.width, 0u);
    EXPECT_GT(CountColourNear(holding, camera, chest(mother), kReach, kBundle), 0) << "no baby in her arms";

    ASSERT_TRUE(RemoveTrait(people, mother, baby, kNoInstanceHandle));
    sexes->UpdateBabyVisual(mother);
    const CMeadowPicture after = ShootPicture(folder / "After.png");
    EXPECT_EQ(CountColourNear(after, camera, chest(mother), kReach, kBundle), 0) << "the baby stayed drawn";
}
