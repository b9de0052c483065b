// The tribe's hourly needs and mood: the arithmetic of each trait on its own, then the hour run on
// the real faction with living people as its members (which steps run at which hour, members'
// traits read, dead people skipped, traits set and removed on the faction's instance 0).
#include "tests/game/sim/creature/ConstitutionTestSupport.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "game/sim/faction/Faction.h"
#include "game/sim/faction/FactionSteps.h"
#include "game/sim/creature/Sleep.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/work/Construction.h"
#include "game/sim/world/World.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace
{
// The presence check is fatal because the values are dereferenced after it. It leaves only this
// helper, so the calling test goes on to its next value, and the label tells which one failed.
void ExpectStepValue(const std::optional<float>& got, std::optional<float> want, const std::string& what)
{
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (want.has_value())
    {
        EXPECT_NEAR(*got, *want, 1e-6f) << what;
    }
}
} // namespace

// The span above the threshold is cut into four equal parts: (1 - 0.25) / 4 = 0.1875. A bucket
// includes its upper end, so 0.4375 is still 1 and 0.8125 still 3.
TEST(FactionStepsArithmetic, MembersFallIntoTheUnrestBucketsAboveTheThreshold)
{
    // T = 0.25: the buckets end at 0.25, 0.4375, 0.625 and 0.8125.
    const struct
    {
        float unrest;
        // 4 means past the last bucket; the mood arrays have only the slots 0 to 3. NAN lands
        // there as well, since it compares as not below any end.
        uint32_t bucket;
    } kCases[] = {{0.0f, 0}, {0.25f, 0}, {0.3f, 1}, {0.4375f, 1}, {0.5f, 2}, {0.8f, 3}, {0.8125f, 3}, {0.82f, 4},
                  {1.0f, 4}, {NAN, 4}};
    for (const auto& c : kCases)
        EXPECT_EQ(GetUnrestBucket(c.unrest, 0.25f), c.bucket) << c.unrest;
}

TEST(FactionStepsArithmetic, TheBucketsGiveTheTribesMood)
{
    const struct
    {
        std::array<uint32_t, 4> buckets;
        uint32_t members;
        // The level is the highest one whose bucket holds at least as many members as all the
        // buckets before it together, so a tie goes to the worse level. For 1, 0, 2, 0: level 3
        // fails as 3 > 0, level 2 holds as 1 <= 2.
        uint32_t level;
        // Set to the calm members over all members, at level 0 and only when the first bucket is
        // at least as large as the other three together: 5 >= 3 gives 5 / 8.
        std::optional<float> happy;
        // A fixed value for each level, 0.101, 0.401 or 0.701, that does not depend on how many
        // members are restless. Level 0 gives none.
        std::optional<float> unrest;
    } kCases[] = {
        // 4 > 3: calm, but 4 < 3 + 2 + 1: neither happy nor restless.
        {{4, 3, 2, 1}, 10, 0, std::nullopt, std::nullopt},
        {{5, 1, 1, 1}, 8, 0, 5.0f / 8.0f, std::nullopt},
        {{1, 1, 1, 5}, 8, 3, std::nullopt, 0.701f},
        {{1, 2, 0, 0}, 3, 1, std::nullopt, 0.101f},
        {{1, 0, 2, 0}, 3, 2, std::nullopt, 0.401f},
        // A member past the last bucket counts among the members only.
        {{5, 0, 0, 0}, 6, 0, 5.0f / 6.0f, std::nullopt},
        // Everybody past the buckets: 0 + 0 + 0 <= 0 is the worst level.
        {{0, 0, 0, 0}, 4, 3, std::nullopt, 0.701f},
        // No members: neither trait.
        {{0, 0, 0, 0}, 0, 3, std::nullopt, std::nullopt},
    };
    for (const auto& c : kCases)
    {
        // The label spells out the whole row, since the cases share the same check lines and a
        // failure would otherwise not say which one it was.
        const std::string what = std::to_string(c.buckets[0]) + "," + std::to_string(c.buckets[1]) + "," +
                                 std::to_string(c.buckets[2]) + "," + std::to_string(c.buckets[3]) + " of " +
                                 std::to_string(c.members);
        EXPECT_EQ(GetUnrestLevel(c.buckets), c.level) << what;
        const CFactionMood mood = ComputeFactionMood(c.buckets, c.members);
        ExpectStepValue(mood.happy, c.happy, what + " happy");
        ExpectStepValue(mood.unrest, c.unrest, what + " unrest");
    }
}

TEST(FactionStepsArithmetic, HousingFoodAndSharesFollowTheirFormulas)
{
    // The value is the share of members without a place: 1 - 6 / 10 = 0.4. Enough places give no
    // trait at all, not a zero. The last argument says whether the tribe is settled; on the way
    // nobody lacks a house.
    ExpectStepValue(ComputeHousingValue(16, 10, true), std::nullopt, "16 places for 10");
    ExpectStepValue(ComputeHousingValue(10, 10, true), std::nullopt, "10 places for 10");
    ExpectStepValue(ComputeHousingValue(6, 10, true), 0.4f, "6 places for 10");
    ExpectStepValue(ComputeHousingValue(6, 10, false), std::nullopt, "6 places for 10 on the way");
    ExpectStepValue(ComputeHousingValue(0, 0, true), std::nullopt, "nobody");

    // Food is measured against 4 for each member: 30 / 40 leaves a lack of 0.25, and 40 / 40 or
    // more leaves no trait.
    ExpectStepValue(ComputeFoodValue(30.0f, 10), 0.25f, "30 for 10");
    ExpectStepValue(ComputeFoodValue(40.0f, 10), std::nullopt, "40 for 10");
    ExpectStepValue(ComputeFoodValue(39.0f, 10), 1.0f - 0.975f, "39 for 10");
    ExpectStepValue(ComputeFoodValue(0.0f, 10), 1.0f, "nothing left");
    // No members: the 0 / 0 of an empty tribe leaves no trait (nor a NaN) behind.
    ExpectStepValue(ComputeFoodValue(0.0f, 0), std::nullopt, "nothing for nobody");
    ExpectStepValue(ComputeFoodValue(5.0f, 0), std::nullopt, "food for nobody");
    ExpectStepValue(ComputeFoodValue(NAN, 10), std::nullopt, "a count that is no number");

    // A share of zero is no trait, and a total of zero must be caught before the division.
    ExpectStepValue(ComputeShareValue(3, 10), 0.3f, "3 of 10");
    ExpectStepValue(ComputeShareValue(0, 10), std::nullopt, "none of 10");
    ExpectStepValue(ComputeShareValue(1, 0), std::nullopt, "of nothing");
}

TEST(FactionStepsArithmetic, GrazingFailsInTheWrongWeather)
{
    const struct
    {
        // Filled in order: settled, the region's temperature, the humidity, then the two cover
        // values.
        CGrazingWeather weather;
        bool poor;
    } kCases[] = {
        {{false, 15.0f, 0.0f, {1.0f, 1.0f}}, false},  // travelling: only the region's warmth counts
        {{false, 0.9f, 1.0f, {0.0f, 0.0f}}, true},
        {{false, 1.0f, 1.0f, {0.0f, 0.0f}}, false},
        {{false, 30.0f, 1.0f, {0.0f, 0.0f}}, false},
        {{false, 30.5f, 1.0f, {0.0f, 0.0f}}, true},
        {{true, -20.0f, 0.5f, {0.0f, 0.0f}}, false},  // settled: only the local weather counts
        {{true, 15.0f, 0.39f, {0.0f, 0.0f}}, true},
        {{true, 15.0f, 0.4f, {0.75f, 0.25f}}, false},
        {{true, 15.0f, 0.5f, {0.0f, 0.26f}}, true},
        {{true, 15.0f, 0.5f, {0.76f, 0.0f}}, true},
    };
    // The limits themselves still pass. On the way 1 to 30 degrees is fine; when settled the
    // humidity must reach 0.4, the first cover value may go up to 0.75 and the second up to 0.25.
    // The rows step just past each limit in turn.
    for (const auto& c : kCases)
        EXPECT_EQ(IsGrazingPoor(c.weather), c.poor)
            << c.weather.settled << " " << c.weather.regionTemperature << " " << c.weather.humidity << " "
            << c.weather.cover.x << "/" << c.weather.cover.y;
}

namespace
{
// Holds the player's real faction with four living people in its instance 0. Tests set traits on
// the people, send an hour with Hour and read back the faction's own traits with Value.
class FactionStepsTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        // Turned off before the faction is made, so that the only members are those added below.
        // The switch is set through a free function, so TearDown has to turn it back on.
        SetTribeFoundingEnabled(false);
        // A node can only be made from a registered type, so these come before any call to Keep,
        // Definition or Make.
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Thought", u"", &CreateNewNode<CEntityThought>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        Keep(u"Entity:Global", u"Tarvion/Entity/Global");
        // The traits and thoughts are looked up by name, so those the tests set or read must be
        // defined here.
        for (const char16_t* name : {u"FactionHappy", u"FactionUnrest", u"Unrest", u"FactionWork", u"FactionLivestock",
                                     u"AnimalStarved", u"Humidity", u"GrazeLack", u"FactionFood", u"FactionNutrition",
                                     u"FactionHousing"})
            Definition(u"Entity:Trait", u"Trait", name);
        for (const char16_t* name : {u"AngryWork", u"AngryNutrition"})
            Definition(u"Entity:Thought", u"Thought", name);
        // With 0.2 the unrest buckets end at 0.2, 0.4, 0.6 and 0.8; the values the tests give to
        // people are chosen around these.
        Trait(u"Unrest")->UIThresholdProperty().Set(0.2f);
        Thought(u"AngryWork")->UIThresholdProperty().Set(0.3f);
        Thought(u"AngryNutrition")->UIThresholdProperty().Set(0.3f);
        m_Faction = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 2);
        ASSERT_TRUE(m_Faction != nullptr && m_Faction->IsInstanceLive(0));
        ASSERT_EQ(FindPlayerFaction(), m_Faction);
        for (int i = 0; i < 4; ++i)
        {
            // People join by instance handle, while m_People keeps the bare ids, in spawn order,
            // for SetPerson to index.
            const uint16_t person = SpawnPerson();
            ASSERT_NE(person, kNoInstanceId);
            m_Faction->GetGroup().AddMember(0, Alive()->GetInstanceHandle(person));
            m_People.push_back(person);
        }
        ASSERT_EQ(Members(), 4u);
    }
    void TearDown() override
    {
        SetTribeFoundingEnabled(true);
        CreatureTest::TearDown();
    }

    // Makes an enabled node and stores its handle in m_Made with the fixture's other nodes.
    void Keep(const char16_t* type, const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Made.push_back(node);
        if (CNode* made = node.As<CNode>())
            made->SetState(kStateEnabled);
    }
    // A definition is two nodes: the folder that carries its name and the entity inside it. The
    // folder has to come first as the parent.
    void Definition(const char16_t* type, const char16_t* category, const char16_t* name)
    {
        const std::u16string folder = std::u16string(u"Tarvion/Entity/") + category + u"/List/" + name;
        Keep(u"Group:File", folder);
        Keep(type, folder + u"/Entity");
    }
    CEntityTrait* Trait(const char16_t* name) { return FindTrait(CName(name), CName(u"Trait")); }
    CEntityTrait* Thought(const char16_t* name) { return FindTrait(CName(name), CName(u"Thought")); }
    size_t Members()
    {
        // A faction without a member list gives null, which counts as no members.
        const std::vector<uint32_t>* members = m_Faction->GetGroup().GetHumanMembers(0);
        return members != nullptr ? members->size() : 0;
    }
    /// The faction's value of the trait; none when it has no entry.
    std::optional<float> Value(const char16_t* name)
    {
        CEntityTrait* trait = Trait(name);
        // Asked before the value is read, so that a missing trait is not mistaken for one with the
        // value 0.
        if (!HasTrait(m_Faction, 0, trait))
            return std::nullopt;
        return GetTraitValue(m_Faction, 0, trait);
    }
    // Takes the position in m_People, 0 to 3, and not an instance id.
    void SetPerson(size_t person, CEntityTrait* trait, float value)
    {
        SetTraitValue(Alive(), m_People[person], trait, value, kNoInstanceHandle);
    }
    /// The hour message at the hour of the day.
    void Hour(uint32_t hour)
    {
        // The calendar is set before the message because the steps choose by its hour whether to
        // run. No hours in between are played, so a test can jump from 16 to 0.
        Game()->SetCalendar(0, hour, 0);
        m_Faction->OnEvent(kGameMessageHour, nullptr, kNoInstanceHandle);
    }

    CEntityFaction* m_Faction = nullptr;
    std::vector<uint16_t> m_People;
};
} // namespace

TEST_F(FactionStepsTest, TheHourSetsTheMoodFromTheMembersAndTheOtherStepsOnTheirHours)
{
    // Three calm people and one past every bucket: 3 >= 0, happy by 3 / 4.
    SetPerson(3, Trait(u"Unrest"), 0.99f);
    // Two of four angry at work (above 0.3 + 0.1), one hungry (above 0.3).
    SetPerson(0, Thought(u"AngryWork"), 0.45f);
    SetPerson(1, Thought(u"AngryWork"), 0.45f);
    // Above the thought's threshold of 0.3 but not above 0.4, so this person is not counted as
    // angry at work.
    SetPerson(2, Thought(u"AngryWork"), 0.35f);
    SetPerson(2, Thought(u"AngryNutrition"), 0.31f);

    // Hour 1: mood and housing only.
    Hour(1);
    // The three people without an Unrest trait count as calm. The fourth is past the last bucket
    // and so appears only in the divisor.
    ExpectStepValue(Value(u"FactionHappy"), 0.75f, "hour 1 happy");
    ExpectStepValue(Value(u"FactionUnrest"), std::nullopt, "hour 1 unrest");
    ExpectStepValue(Value(u"FactionWork"), std::nullopt, "hour 1 work");
    ExpectStepValue(Value(u"FactionNutrition"), std::nullopt, "hour 1 nutrition");
    ExpectStepValue(Value(u"FactionHousing"), std::nullopt, "not settled");

    // Hour 3: the work and the grazing; still no food step.
    Hour(3);
    // Two of the four are above 0.4: 2 / 4 = 0.5.
    ExpectStepValue(Value(u"FactionWork"), 0.5f, "hour 3 work");
    ExpectStepValue(Value(u"FactionNutrition"), std::nullopt, "hour 3 nutrition");
    ExpectStepValue(Value(u"GrazeLack"), std::nullopt, "no region: the pastures are not judged poor");

    // Hour 16: the food step. Nothing within reach, but hunger already felt takes its place.
    Hour(16);
    // One of four is above the hunger threshold: 1 / 4 = 0.25.
    ExpectStepValue(Value(u"FactionNutrition"), 0.25f, "hour 16 nutrition");
    ExpectStepValue(Value(u"FactionFood"), std::nullopt, "the food warning gives way to hunger");
    // Lowered to exactly the threshold; only a value above it counts, so the hunger trait must be
    // removed and the food warning can return.
    SetPerson(2, Thought(u"AngryNutrition"), 0.3f);
    // Hour 0 runs the food step as well, so it shows the change at once.
    Hour(0);
    ExpectStepValue(Value(u"FactionNutrition"), std::nullopt, "at the threshold nobody counts");
    ExpectStepValue(Value(u"FactionFood"), 1.0f, "nothing left to eat");

    // A restless tribe: two past the last bucket, one in the last, one calm (1 + 0 + 0 <= 1).
    SetPerson(0, Trait(u"Unrest"), 0.99f);
    // 0.8 is the upper end of the last bucket with a threshold of 0.2, so this person is still
    // inside it.
    SetPerson(1, Trait(u"Unrest"), 0.8f);
    Hour(5);
    // The 0.75 set at hour 1 has to be taken away, not just left unrefreshed, when the mood turns.
    ExpectStepValue(Value(u"FactionHappy"), std::nullopt, "restless 5 happy");
    ExpectStepValue(Value(u"FactionUnrest"), 0.701f, "restless 5 unrest");

}

TEST_F(FactionStepsTest, ATribeWithoutMembersLosesItsNeedsAndKeepsNoNaN)
{
    SetPerson(0, Thought(u"AngryWork"), 1.0f);
    SetPerson(0, Thought(u"AngryNutrition"), 1.0f);
    // At hour 0 the mood, work and food steps all run, so one message sets the three traits
    // asserted next. Without them the removal below would prove nothing.
    Hour(0);
    ASSERT_TRUE(Value(u"FactionHappy").has_value());
    ASSERT_TRUE(Value(u"FactionWork").has_value());
    ASSERT_TRUE(Value(u"FactionNutrition").has_value());
    // Someone's food warning of an earlier hour, to be gone with the people.
    SetTraitValue(m_Faction, 0, Trait(u"FactionFood"), 0.5f, kNoInstanceHandle);
    // Set by hand, because this tribe is happy and hungry and so would have neither this trait nor
    // the food warning of its own accord.
    SetTraitValue(m_Faction, 0, Trait(u"FactionUnrest"), 0.401f, kNoInstanceHandle);

    for (uint16_t person : m_People)
        m_Faction->GetGroup().RemoveMember(0, Alive()->GetInstanceHandle(person));
    // Removing the last member logs that the game is lost; the message is expected here and taken
    // out of the log.
    TakeLog(u"the game is lost");
    ASSERT_EQ(Members(), 0u);
    // The same hour again, now with no members to divide by: each step must remove its trait and
    // not store 0 / 0.
    Hour(0);
    for (const char16_t* name : {u"FactionHappy", u"FactionUnrest", u"FactionWork", u"FactionNutrition",
                                 u"FactionFood", u"FactionHousing"})
        EXPECT_FALSE(Value(name).has_value()) << Narrow(name);
}

TEST_F(FactionStepsTest, TheHousingWalkCountsFinishedHousesUntilTheirPlacesCoverTheMembers)
{
    RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
    auto* huts = Make<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Tarvion/Entity/Hut/Entity", 8);
    ASSERT_NE(huts, nullptr);
    // The category marks the type as housing for the walk, which also asks for finished houses and
    // for a bed.
    huts->CategoryProperty().SetIndex(kEntityCategoryHousing);
    SetConstitutionStages(huts->GetConstitution(), {{nullptr, 10.0f}});
    huts->GetVacant().ScaleProperty().Set(3.0f);
    // Makes one hut with the given building progress and state, and returns its id so that its
    // places can be looked up.
    const auto hut = [&](float level, uint8_t state) {
        const uint16_t id = huts->CreateInstance(kNoInstanceHandle, 0);
        huts->GetConstitution().SetProgress(id, level);
        huts->GetConstitution().SetState(id, state);
        return id;
    };
    // Five huts, of which only this one and the worn one count. The others are under construction,
    // being removed, or intact with no progress.
    const uint16_t first = hut(1.0f, kConstitutionIntact);
    hut(1.0f, kConstitutionBuilding);
    hut(1.0f, kConstitutionRemoving);
    hut(0.0f, kConstitutionIntact);
    const uint16_t worn = hut(1.0f, kConstitutionWorn);
    const uint32_t places = huts->GetVacant().GetPlaceCount(first);
    // With zero places the sums below would match whatever the walk counted.
    ASSERT_GT(places, 0u);

    // Without a bed the type houses nobody.
    EXPECT_EQ(CountHousingPlaces(UINT32_MAX), 0u);
    CComponentServiceSleep beds;
    // Attaching the sleep service to the type is enough to make the huts that already stand count.
    beds.SetOwner(huts);
    // Only the houses standing finished count: neither being built nor taken down, and ready.
    EXPECT_EQ(CountHousingPlaces(UINT32_MAX), places + huts->GetVacant().GetPlaceCount(worn));
    // The walk stops once the places cover the members.
    EXPECT_EQ(CountHousingPlaces(1), places);
    // No members are covered by no places, so the walk ends before the first hut.
    EXPECT_EQ(CountHousingPlaces(0), 0u);
    // The beds are a local that ends with this test while the huts' node lives on, so they are
    // detached first.
    beds.SetOwner(nullptr);
}
