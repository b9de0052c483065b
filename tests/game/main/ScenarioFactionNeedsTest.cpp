// The tribe's needs over ten game days of a new game (seed 7, a small land, the clock moved by the
// test minute by minute): every hour the faction's mood, housing and food traits are what the
// tribe's people, houses and stores give by their formulas; every day each knowledge of the
// people is its best member's and the culture mix is that of its adults; fame grows each day by
// the day's sum of the buildings and the happiness; and the faction's record loads back equal.
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionSteps.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/ComponentLocation.h"
#include "game/sim/service/ComponentKinds.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/world/Weather.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/NarrowText.h"
#include "tests/support/ScenarioMeadow.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
// The test keeps no expected values written down: it recomputes them from the live game and
// compares them with what the faction holds. The fixture's static helpers read both sides, Held
// giving the faction's trait and Expect the value due from people, houses and stores. One scenario
// run is stepped through nested loops of days, hours and minutes, with checks after the minute,
// the hour and the day. The tribe must be set down before the loops start, and after the final
// reload the faction has to be looked up again.
constexpr uint32_t kNeedsDays = 10;

/// What the faction's traits should be at an hour, from the tribe's state.
struct CExpectedNeeds
{
    CFactionMood mood;
    // No value means that the faction should not hold the trait at all, which is not the same as
    // holding it at 0.
    std::optional<float> housing;
    std::optional<float> food;
    std::optional<float> nutrition;
};

class ScenarioFactionNeedsTest : public ScenarioMeadowFixture
{
protected:
    static CEntityHumanAlive* People()
    {
        return FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CEntityHumanAlive>();
    }
    static CEntityTrait* Trait(const char16_t* name, const char16_t* category = u"Trait")
    {
        return FindTrait(CName(name), CName(category));
    }
    // An unknown trait name and a trait not held both give no value. A misspelt name would
    // therefore match an expected "none", which is why the test first asserts that the names it
    // uses exist.
    static std::optional<float> Held(CEntityFaction& faction, const char16_t* name)
    {
        CEntityTrait* trait = Trait(name);
        if (trait == nullptr || !HasTrait(&faction, 0, trait))
            return std::nullopt;
        return GetTraitValue(&faction, 0, trait);
    }
    // Returns a copy, so a caller can go through it whatever happens to the group's own list; a
    // group without a list gives an empty vector.
    static std::vector<uint32_t> Humans(CEntityFaction& faction)
    {
        const std::vector<uint32_t>* humans = faction.GetGroup().GetHumanMembers(0);
        return humans != nullptr ? *humans : std::vector<uint32_t>();
    }

    /// The places of the finished houses of the land, all of them.
    static uint32_t HousePlaces()
    {
        uint32_t places = 0;
        for (CEntityBase* base : GetEntityListEntities())
        {
            auto* houses = dynamic_cast<CEntity*>(base);
            // Only constructions of the housing category that also have the sleep service count;
            // other entities are passed over before their places are looked at.
            if (houses == nullptr || houses->GetKind() != kEntityKindConstruction ||
                houses->CategoryProperty().GetIndex() != kEntityCategoryHousing ||
                houses->GetComponentOfKind(kComponentKindServiceSleep) == nullptr)
                continue;
            auto* vacant = dynamic_cast<CComponentVacant*>(houses->GetComponentOfKind(kComponentKindVacant));
            auto* constitution = dynamic_cast<CComponentConstitution*>(houses->GetComponentOfKind(kComponentKindConstitution));
            if (vacant == nullptr)
                continue;
            // One entity stands for many houses, told apart by id. A house counts if it is neither
            // being built nor removed and its level has reached the ready mark; an entity without
            // a constitution has no such state, so its live houses all count.
            for (uint16_t id : houses->GetUsedIds())
                if (houses->IsInstanceLive(id) &&
                    (constitution == nullptr ||
                     (constitution->GetState(id) != kConstitutionBuilding && constitution->GetState(id) != kConstitutionRemoving &&
                      constitution->GetLevel(id) >= constitution->GetReady())))
                    places += vacant->GetPlaceCount(id);
        }
        return places;
    }

    // Reads the state at the moment of the call and changes nothing, so the hourly check can call
    // it on both sides of the hour. It uses the unrest and hunger traits without a null check in
    // its loop, so both must be known to exist before it is called.
    static CExpectedNeeds Expect(CEntityFaction& faction)
    {
        CExpectedNeeds needs;
        CEntityHumanAlive* people = People();
        const std::vector<uint32_t> humans = Humans(faction);
        const uint32_t m = static_cast<uint32_t>(humans.size());
        CEntityTrait* unrest = Trait(u"Unrest");
        CEntityTrait* hunger = Trait(u"AngryNutrition", u"Thought");
        const float t = unrest != nullptr ? unrest->GetUIThreshold() : 0.0f;
        std::array<uint32_t, 4> buckets{0, 0, 0, 0};
        uint32_t hungry = 0;
        for (uint32_t human : humans)
        {
            const float u = GetTraitValue(people, HandleInstanceId(human), unrest);
            // Sorts a person into the first bucket whose upper bound holds their unrest; the break
            // keeps them out of the later ones. With t = 0.2 the bounds are 0.2, 0.4, 0.6 and 0.8,
            // so 0.5 lands in bucket 2. Somebody at 0.9 lands in none, yet still counts in m, so
            // the buckets may add up to less than m.
            for (uint32_t i = 0; i < 4; ++i)
                if (u <= t + static_cast<float>(i) * (1.0f - t) * 0.25f)
                {
                    ++buckets[i];
                    break;
                }
            if (GetTraitValue(people, HandleInstanceId(human), hunger) > hunger->GetUIThreshold())
                ++hungry;
        }
        needs.mood = ComputeFactionMood(buckets, m);
        CComponentLocation* location = CComponentLocation::Of(&faction);
        // Being inside a container is what counts as settled; a missing location component counts
        // as not settled.
        const bool settled = location != nullptr && location->GetContainer(0) != kNoInstanceHandle;
        needs.housing = ComputeHousingValue(HousePlaces(), m, settled);
        auto* food = FindNodeAtPath(u"/Tarvion/Entity/Local/Resource/Type/List/Food/Entity").As<CEntityResource>();
        const float reach = food != nullptr ? CountAccessibleResourceOfType(faction, 0, food, false) : 0.0f;
        needs.nutrition = ComputeShareValue(hungry, m);
        // Food and nutrition exclude each other: as soon as a hungry share exists, no food value
        // is expected, however much food is within reach.
        needs.food = needs.nutrition.has_value() ? std::nullopt : ComputeFoodValue(reach, m);
        return needs;
    }

    /// Whether the held value is the expected one (both none, or within 1e-4).
    static bool Same(const std::optional<float>& held, const std::optional<float>& want)
    {
        // The order matters: the values are read only once both sides are known to hold one. None
        // against 0.0 is a mismatch, while 0.50005 against 0.5 passes.
        return held.has_value() == want.has_value() && (!held.has_value() || std::fabs(*held - *want) < 1e-4f);
    }
    static std::string Text(const std::optional<float>& value)
    {
        return value.has_value() ? std::to_string(*value) : std::string("none");
    }
};
} // namespace

TEST_F(ScenarioFactionNeedsTest, TenDaysOfATribesNeedsFollowItsStateAndLoadBackEqual)
{
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    // The clock waits, paused, until the people are set down, as a player sets them down first.
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";
    CEntityFaction* faction = FindPlayerFaction();
    CEntityHumanAlive* people = People();
    ASSERT_TRUE(faction != nullptr && people != nullptr && faction->IsInstanceLive(0));
    for (const char16_t* name : {u"FactionHappy", u"FactionUnrest", u"Unrest", u"FactionHousing", u"FactionFood",
                                 u"FactionNutrition", u"GrazeLack", u"Humidity"})
        ASSERT_NE(Trait(name), nullptr) << Narrow(name);
    // Expect reads this trait's threshold directly, so a missing one has to stop the test here.
    ASSERT_NE(Trait(u"AngryNutrition", u"Thought"), nullptr);
    ASSERT_NE(FindNodeAtPath(u"/Tarvion/Entity/Local/Resource/Type/List/Food/Entity").As<CEntityResource>(), nullptr);
    auto* fame = dynamic_cast<CComponentFame*>(faction->GetComponentOfKind(kComponentKindFame));
    auto* cultures = dynamic_cast<CComponentCulture*>(people->GetComponentOfKind(kComponentKindCulture));
    ASSERT_TRUE(fame != nullptr && cultures != nullptr);
    std::vector<CEntityKnowledge*> knowledges;
    for (CEntityBase* base : GetEntityListEntities())
        if (auto* knowledge = dynamic_cast<CEntityKnowledge*>(base))
            knowledges.push_back(knowledge);
    // With no knowledge found, the daily comparison with the best member would pass without
    // checking anything.
    ASSERT_FALSE(knowledges.empty());
    RecordProperty("TribeSize", int(Humans(*faction).size()));

    uint32_t moodHours = 0;
    uint32_t foodHours = 0;
    uint32_t fameDays = 0;
    bool sawMood = false;
    bool sawFood = false;
    for (uint32_t day = 0; day < kNeedsDays; ++day)
    {
        // Declared inside the day loop, so it starts false each day and a second growth on the
        // same day is reported.
        bool fameGrew = false;
        // One game minute; the day's one visit of the fame adds trunc(sum + 0.5) of the buildings
        // and the happiness as they stood.
        const auto minute = [&]() {
            // Both values are taken before the clock moves, because the step may change the
            // happiness that the day's fame is worked out from. A sum of 3.4 gives trunc(3.9) = 3,
            // and 3.5 gives 4.
            const float happy = Held(*faction, u"FactionHappy").value_or(0.0f);
            const uint32_t before = fame->GetFame(0);
            // The lambda returns a bool, so it cannot use a fatal ASSERT itself; it reports
            // failure and the caller asserts on it.
            if (!AdvanceMinutes(1))
                return false;
            if (fame->GetFame(0) != before)
            {
                EXPECT_FALSE(fameGrew) << "fame grew twice on day " << day;
                EXPECT_EQ(fame->GetFame(0) - before, static_cast<uint32_t>(std::trunc(SumDailyFame(happy) + 0.5)))
                    << "day " << day;
                fameGrew = true;
            }
            return true;
        };
        for (uint32_t hour = 0; hour < 24; ++hour)
        {
            // These 59 minutes and the single one below make up the hour, which leaves room to
            // take the expected state just before the hour turns.
            for (uint32_t m = 0; m < 59; ++m)
                ASSERT_TRUE(minute());
            // The steps meet the state of the minute before the hour, or (when the hour message
            // of an entity before the people moved it) the state after: either must match.
            const CExpectedNeeds before = Expect(*faction);
            CEntityLocal* local = GetEntityLocal();
            ASSERT_NE(local, nullptr);
            // Kept for the same reason as the expected needs: the faction may have taken the
            // humidity from either side of the hour.
            const float humidityBefore = local->GetWeather().HumidityProperty().Get();
            ASSERT_TRUE(minute());
            ASSERT_TRUE(faction->IsInstanceLive(0));
            const CExpectedNeeds after = Expect(*faction);
            // The hour comes from the game's clock and not from the loop counter, since the first
            // pass need not start at midnight.
            const uint32_t h = Game()->GetHour();
            const std::string at = "day " + std::to_string(day) + " hour " + std::to_string(h);
            const auto check = [&](const char16_t* name, const std::optional<float>& a, const std::optional<float>& b) {
                const std::optional<float> held = Held(*faction, name);
                EXPECT_TRUE(Same(held, a) || Same(held, b))
                    << Narrow(name) << " at " << at << ": " << Text(held) << ", expected " << Text(a) << " or " << Text(b);
            };
            check(u"FactionHappy", before.mood.happy, after.mood.happy);
            check(u"FactionUnrest", before.mood.unrest, after.mood.unrest);
            check(u"FactionHousing", before.housing, after.housing);
            ++moodHours;
            // Two missing values compare as equal, so the hourly checks could pass with no mood
            // ever held. This flag, asserted at the end, rules that out.
            sawMood = sawMood || Held(*faction, u"FactionHappy").has_value() || Held(*faction, u"FactionUnrest").has_value();
            // Food and nutrition are compared at hours 0, 8 and 16 only; in the other hours the
            // held values are not measured against the tribe's present state.
            if (h % 8 == 0)
            {
                check(u"FactionFood", before.food, after.food);
                check(u"FactionNutrition", before.nutrition, after.nutrition);
                sawFood = sawFood || Held(*faction, u"FactionFood").has_value();
                ++foodHours;
            }
            // Settled, the humidity is the local weather's; travelling there is none. "GrazeLack"
            // stays within its bounds.
            if (h % 3 == 0)
            {
                CComponentLocation* location = CComponentLocation::Of(faction);
                const bool settled = location != nullptr && location->GetContainer(0) != kNoInstanceHandle;
                const std::optional<float> humidity = Held(*faction, u"Humidity");
                if (settled)
                    check(u"Humidity", humidityBefore, local->GetWeather().HumidityProperty().Get());
                else
                    EXPECT_FALSE(humidity.has_value()) << at;
                // A faction without the trait is read as 0, which passes the bounds.
                const float lack = Held(*faction, u"GrazeLack").value_or(0.0f);
                EXPECT_TRUE(lack >= 0.0f && lack <= 1.0f) << at;
            }
        }
        // A day without growth is right only if the sum rounds to nothing: 0.4 gives trunc(0.9) =
        // 0, while 0.5 would already give 1. The happiness used here is the one held at the day's
        // end.
        if (fameGrew)
            ++fameDays;
        else
            EXPECT_EQ(std::trunc(SumDailyFame(Held(*faction, u"FactionHappy").value_or(0.0f)) + 0.5), 0.0)
                << "no fame on day " << day << " though the buildings would give some";

        // Each knowledge of the people is its best member's.
        const std::vector<uint32_t> humans = Humans(*faction);
        for (CEntityKnowledge* knowledge : knowledges)
        {
            // Starting from 0 means that a knowledge nobody has, or a tribe without people,
            // expects 0 of the faction. Members at 0.2, 0.7 and 0.4 expect 0.7, not their mean.
            float best = 0.0f;
            for (uint32_t human : humans)
                best = std::max(best, GetTraitValue(people, HandleInstanceId(human), knowledge));
            EXPECT_NEAR(GetTraitValue(faction, 0, knowledge), best, 1e-5f)
                << Narrow(knowledge->GetPathText()) << " on day " << day;
        }
        // The culture mix is that of the adults.
        std::map<uint32_t, float> tally;
        float adults = 0.0f;
        for (uint32_t human : humans)
        {
            const uint16_t id = HandleInstanceId(human);
            if (!IsCultureAdult(people->GetAge().GetAgeOf(id), people->GetAge().GetAgeStageThresholds()))
                continue;
            const uint32_t culture = cultures->GetCulture(id);
            // An adult without a culture is left out of both the tally and the divisor, so the
            // shares add up to 1. Three adults of one culture, one of another and one of none give
            // 0.75 and 0.25.
            if (culture == kNoInstanceHandle)
                continue;
            tally[culture] += 1.0f;
            adults += 1.0f;
        }
        std::vector<uint32_t> mix;
        std::vector<float> shares;
        GetCultureProportions(faction, 0, mix, shares);
        // With no adult counted, both sides must be empty; the loop below then does not run and
        // nothing is divided by zero.
        ASSERT_EQ(mix.size(), tally.size()) << "day " << day;
        for (size_t i = 0; i < mix.size(); ++i)
        {
            // Has to come before the lookup below, because indexing the map with an unknown
            // culture would insert it with a tally of 0.
            ASSERT_EQ(tally.count(mix[i]), 1u) << "day " << day;
            EXPECT_NEAR(shares[i], tally[mix[i]] / adults, 1e-5f) << "day " << day;
        }
    }
    EXPECT_EQ(moodHours, kNeedsDays * 24);
    // Any 24 hours in a row hold three that divide by 8, so the count comes to 30 wherever in the
    // day the run began.
    EXPECT_EQ(foodHours, kNeedsDays * 3);
    EXPECT_TRUE(sawMood) << "ten days without a mood";
    RecordProperty("FameDays", int(fameDays));
    // Only recorded, not asserted: a tribe with a hungry share at those hours rightly holds no
    // food trait.
    RecordProperty("FoodTraitSeen", sawFood ? 1 : 0);

    // The faction's record, traits and all, loads back equal.
    const std::vector<uint8_t> record = SaveEntityRecord(*faction);
    // These are copies of values, taken before the restart so that they can be compared with the
    // loaded game.
    const std::optional<float> happy = Held(*faction, u"FactionHappy");
    const std::optional<float> housing = Held(*faction, u"FactionHousing");
    const std::string saved = SaveAndRead(u"Needs");
    ASSERT_FALSE(saved.empty());
    CScenarioOptions load = SmallNewGameOptions(7);
    // Must be the name given to SaveAndRead above, or the restart would not load this save.
    load.load = u"Needs";
    ASSERT_TRUE(RestartScenario(load)) << "the load stopped at phase " << Runner().GetPhase();
    // The pointer is looked up afresh in the loaded game. The people, fame, culture and knowledge
    // pointers still come from before the restart and must not be used from here on.
    faction = FindPlayerFaction();
    ASSERT_TRUE(faction != nullptr && faction->IsInstanceLive(0));
    EXPECT_EQ(SaveEntityRecord(*faction), record);
    EXPECT_TRUE(Same(Held(*faction, u"FactionHappy"), happy));
    EXPECT_TRUE(Same(Held(*faction, u"FactionHousing"), housing));
}
