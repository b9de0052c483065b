// Hunger: a new person's record, an hour of digestion and a day without food, when the need is
// raised (meal times, starving, never at little hunger), the reserve that has no room, the
// switches that stop digestion, the starvation check with its thoughts and its notification,
// the foods' shared best quality, portions under rationing, the saved record and the debug line.
#include "game/sim/creature/Nutrition.h"

#include "game/entity/StreamForms.h"
#include "game/sim/service/Resource.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/creature/AgeTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <algorithm>
#include <cmath>

namespace
{
/// A location that reports every row placed, or inside the container the test names.
class CNutritionTestPlacement final : public CComponent, public CInstancePlacement
{
public:
    CNutritionTestPlacement() : CComponent(u"Location", 22, 20) {}
    // The row is ignored: one container field answers for all people at once, and naming a
    // container makes them all unplaced in the same step. A test that sets it must digest just the
    // person it means to check.
    bool IsPlaced(uint16_t) const override { return container == kNoInstanceHandle; }
    uint32_t GetContainer(uint16_t) const override { return container; }
    uint32_t container = kNoInstanceHandle;
};

/// What an actor does for the pool: a death with a cause is only recorded, so a person whose
/// fitness is gone still lives until its turn comes.
class CNutritionTestDeathKeeper final : public CComponent, public CInstanceDeathKeeper
{
public:
    CNutritionTestDeathKeeper() : CComponent(u"Actor", kDeathKeeperComponentKind) {}
    // The id is only appended and the row is left alone, so a test can still read the traits and
    // goals of a person whose death has been recorded.
    void RecordDeath(uint16_t id, uint32_t, const char16_t*) override { dying.push_back(id); }
    bool IsDeathPending(uint16_t id) const override { return std::find(dying.begin(), dying.end(), id) != dying.end(); }
    std::vector<uint16_t> dying;
};

/// One hour of a day's need.
constexpr float kHour = 60.0f / 1440.0f;

// The fixture owns the components as members and attaches them to entities in the test world, so
// each test gets fresh ones. Tests call the nutrition component directly or send it hour and
// minute messages, then read back hunger, reserve, goals and traits. What lives outside the
// fixture, the shared best food and the property on the game node, has to be undone in TearDown.
class NutritionTest : public AgeWorldTest
{
protected:
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        // The game node is given the address of a fixture member, so TearDown must take the
        // property off again before the fixture is destroyed.
        m_Game.As<CNode>()->AddProperty(&m_Starvation);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Need:Nutrition", u"", &CreateKeptNode<CEntityNeedNutrition>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        m_AngryNutrition = Trait(u"Thought", u"AngryNutrition");
        m_Starved = Trait(u"Trait", u"Starved");
        m_Rationing = Trait(u"Policy", u"Rationing");
        m_Faction = Entity<CEntityFaction>(u"Entity:Faction", u"Faction");
        // The faction needs a trait component of its own because rationing is a policy trait set
        // on the faction, not on the person.
        Start(*m_Faction, {&m_FactionTraits});
        m_Need = Entity<CEntityNeedNutrition>(u"Entity:Need:Nutrition", u"Need/Nutrition");
        m_Need->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_People = Entity<CEntity>(u"Entity:Human:Alive", u"Human/Alive");
        // The limit is set before the components are started. One test compares the length of the
        // reserves with it, and loops over case tables destroy each person at the end of a turn so
        // that eight rows suffice.
        m_People->CountLimitProperty().Set(8);
        Start(*m_People, {&m_Placement, &m_Keeper, &m_Traits, &m_Fitness, &m_Will, &m_Height, &m_Goals, &m_FactionLink,
                          &m_Nutrition});
        // Meal times come from the real world entity's time of day.
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        m_Global = Entity<CEntityGlobal>(u"Entity:Global", u"World/Global");
        ASSERT_NE(m_Global, nullptr);
        // Midday is no meal time, so a moderate hunger raises no need unless a test picks dawn or
        // dusk itself.
        SetDayTime(kDayTimeMidday);
    }
    void TearDown() override
    {
        // The foods leave their resources before the resources' properties go.
        for (auto& food : m_Foods)
            food->SetOwner(nullptr);
        if (CNode* game = m_Game.As<CNode>())
            game->RemoveProperty(&m_Starvation);
        // The best quality is shared by the whole class and would carry over into the next test,
        // where the food test expects to start from 0.
        CComponentFood::ResetBestFood();
        AgeWorldTest::TearDown();
    }

    CEntityTrait* Trait(const char16_t* category, const std::u16string& name)
    {
        // The trait's entity sits below its file node, for example Policy/List/Rationing/Entity
        // under Policy/List/Rationing, so the parent is defined as a Group:File as well.
        auto* trait = Entity<CEntityTrait>(u"Entity:Trait", std::u16string(category) + u"/List/" + name + u"/Entity");
        Def(u"Group:File", std::u16string(category) + u"/List/" + name);
        return trait;
    }

    /// A fed person of the player's faction, fit, of full will and a Height ratio of 1.
    uint16_t Person(float will = 1.0f)
    {
        // Each row is brought to known values by adding the difference to what the new instance
        // already has. The order is capacity first, then level, for fitness, will and height
        // alike.
        const uint16_t id = m_People->CreateInstance(kNoInstanceHandle, 0);
        m_Fitness.AddCapacity(id, 1.0f - m_Fitness.GetCapacity(id));
        m_Fitness.AddLevel(id, 1.0f);
        m_Will.AddCapacity(id, 1.0f - m_Will.GetCapacity(id));
        // Will is moved by the exact difference, so a test can ask for any value, including 0 for
        // a person without will.
        m_Will.AddLevel(id, will - m_Will.GetLevel(id));
        m_Height.AddCapacity(id, 1.0f - m_Height.GetCapacity(id));
        m_Height.AddLevel(id, 1.0f);
        // The faction is represented by its row 0, the same row on which the rationing test sets
        // the policy.
        m_FactionLink.SetGroup(id, m_Faction->GetInstanceHandle(0));
        return id;
    }
    void SetDayTime(uint32_t time) { m_Global->DayTimeProperty().SetIndex(time); }
    // A need exists when the person's goal set holds an entry for the nutrition entity. Checking
    // the goal set rather than the need's own rows ties the answer to this person.
    bool HasNeed(uint16_t id) { return m_Goals.FindEntry(id, m_Need, kNoInstanceHandle, false) != kNoInstanceId; }
    /// A food resource of the weight and calories.
    CEntityResource* Food(const std::u16string& name, float weight, float calorie, float quality = 1.0f)
    {
        auto* food = Entity<CEntityResource>(u"Entity:Resource", u"Resource/" + name);
        food->WeightProperty().Set(weight);
        // Each food is allocated on its own, so growing the vector never moves a component that a
        // resource already refers to.
        m_Foods.push_back(std::make_unique<CComponentFood>());
        m_Foods.back()->SetOwner(food);
        m_Foods.back()->CalorieProperty().Set(calorie);
        // Writing the quality also feeds the shared best value, so merely creating a food can
        // change what GetBestFood returns.
        m_Foods.back()->ScaleProperty().Set(quality);
        return food;
    }

    // Starvation starts on; the test of the switches turns it off for its first part.
    CPropertyBool m_Starvation{u"Starvation", true, 0};
    CEntityTrait* m_AngryNutrition = nullptr;
    CEntityTrait* m_Starved = nullptr;
    CEntityTrait* m_Rationing = nullptr;
    CEntityFaction* m_Faction = nullptr;
    CComponentTrait m_FactionTraits;
    CEntityNeedNutrition* m_Need = nullptr;
    CEntity* m_People = nullptr;
    CEntityGlobal* m_Global = nullptr;
    CNutritionTestPlacement m_Placement;
    CNutritionTestDeathKeeper m_Keeper;
    CComponentTrait m_Traits;
    CComponentFitness m_Fitness;
    CComponentWill m_Will;
    CComponentHeight m_Height;
    CComponentGoalSet m_Goals;
    CComponentFactionLink m_FactionLink;
    CComponentNutrition m_Nutrition;
    std::vector<std::unique_ptr<CComponentFood>> m_Foods;
};
} // namespace

TEST_F(NutritionTest, ANewPersonIsFedWithAFullReserveAndNeedsTheScaleADay)
{
    const uint16_t id = Person();
    EXPECT_EQ(m_Nutrition.GetKind(), 32u);
    EXPECT_EQ(m_Nutrition.GetCategory(), 23u);
    EXPECT_FLOAT_EQ(m_Nutrition.GetHunger(id), 0.0f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(id), 1.0f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetCapacity(id), 1.0f);
    m_Nutrition.ScaleProperty().Set(2000.0f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetDailyNeed(id), 2000.0f);
    // The reserve holds six days of need: 2000 x 6 = 12000.
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserveCapacity(id), 12000.0f);
    m_Nutrition.SetHunger(id, 0.5f);
    // Half hunger of a 2000 kcal day leaves 1000 kcal to eat.
    EXPECT_FLOAT_EQ(m_Nutrition.GetEffectiveValue(id), 1000.0f) << "the kcal still needed";
    m_Nutrition.ScaleProperty().Set(0.0f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetDailyNeed(id), 1.0f) << "a scale of 0 counts as 1";
}

TEST_F(NutritionTest, AnHourOfDigestionBurnsTheReserveAndRaisesHungerByWillAndReserve)
{
    m_Nutrition.ScaleProperty().Set(2000.0f);
    const uint16_t id = Person();
    // The hour burns 2000 / 24 = 83.3 kcal out of 12000, which is 1/144 or about 0.0069 of the
    // reserve.
    m_Nutrition.Digest(id);
    // A day's need is 1/6 of the reserve: an hour burns 1/144 of it.
    EXPECT_NEAR(m_Nutrition.GetReserve(id), 1.0f - 1.0f / 144.0f, 1e-6f);
    // The reserve is read after digestion because the rise of hunger is worked out from the
    // already reduced value. With 0.99306 the factor is 1 - 0.3 x 0.24306 = 0.92708, so one hour
    // adds about 0.03863.
    const float reserve = m_Nutrition.GetReserve(id);
    EXPECT_NEAR(m_Nutrition.GetHunger(id), (1.0f - 0.3f * (reserve - 0.75f)) * kHour, 1e-6f);

    // An empty reserve makes hunger come faster, and no will makes it come at the plain rate.
    const uint16_t empty = Person();
    // The reserve is already empty and cannot drop below 0, so the factor is 1 + 0.3 x 0.75 =
    // 1.225 and the hour adds about 0.05104.
    m_Nutrition.SetReserve(empty, 0.0f);
    m_Nutrition.Digest(empty);
    EXPECT_NEAR(m_Nutrition.GetHunger(empty), (1.0f + 0.3f * 0.75f) * kHour, 1e-6f);
    // Will 0 cancels the reserve's influence, so even with an empty reserve hunger rises by the
    // plain 1/24, about 0.04167.
    const uint16_t weak = Person(0.0f);
    m_Nutrition.SetReserve(weak, 0.0f);
    m_Nutrition.Digest(weak);
    EXPECT_NEAR(m_Nutrition.GetHunger(weak), kHour, 1e-6f);
}

TEST_F(NutritionTest, ADayWithoutFoodTakesASixthOfTheReserve)
{
    const uint16_t id = Person();
    // Twenty-four hours at 1/144 each make 1/6. The scale is left at its default because it
    // cancels out of the share, and the tolerance is wider than for one hour since the rounding
    // adds up.
    for (int hour = 0; hour < 24; ++hour)
        m_Nutrition.Digest(id);
    EXPECT_NEAR(m_Nutrition.GetReserve(id), 5.0f / 6.0f, 1e-5f);
}

TEST_F(NutritionTest, NobodyDigestsWithoutFitnessOrInsideABuildingButTravellersInAFactionDo)
{
    const uint16_t unfit = Person();
    // Taking away the full level leaves fitness at 0, and digestion then skips the person, so the
    // reserve remains exactly 1.
    m_Fitness.AddLevel(unfit, -1.0f);
    m_Nutrition.Digest(unfit);
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(unfit), 1.0f);

    auto* building = Entity<CEntity>(u"Entity:Object", u"Object/Hut");
    building->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t hut = building->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t inside = Person();
    // The container is set after the person is created, and it is a real instance of an entity
    // that is not a faction.
    m_Placement.container = building->GetInstanceHandle(hut);
    m_Nutrition.Digest(inside);
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(inside), 1.0f);

    // The same person is used again with only the container changed, so the kind of container is
    // all that decides between the two results.
    m_Placement.container = m_Faction->GetInstanceHandle(0);
    m_Nutrition.Digest(inside);
    EXPECT_LT(m_Nutrition.GetReserve(inside), 1.0f);
}

TEST_F(NutritionTest, TheNeedComesAtMealTimesOrWhenStarvingAndNeverAtLittleHunger)
{
    struct Case
    {
        const char* what;
        // The hunger wanted after the hour's digestion, since that is the value the decision is
        // taken on.
        float hunger;
        // The reserve before the hour's burn. That is why the boundary case adds 1/144: digestion
        // brings it down to 0.5, and with will 1 the product sits on the limit, which still counts
        // as starving.
        float reserve;
        uint32_t time;
        bool raised;
    };
    // The cases pair a moderate hunger with each time of day, then full hunger with reserves on
    // both sides of the limit, and last a hunger too small even for a meal time. Only dawn and
    // dusk let a hunger of 0.3 through.
    const Case cases[] = {
        {"0.3 at dawn", 0.3f, 1.0f, kDayTimeDawn, true},
        {"0.3 at dusk", 0.3f, 1.0f, kDayTimeDusk, true},
        {"0.3 at midday", 0.3f, 1.0f, kDayTimeMidday, false},
        {"0.3 at midnight", 0.3f, 1.0f, kDayTimeMidnight, false},
        {"full hunger with will x reserve above 0.5 waits", 1.0f, 1.0f, kDayTimeMidday, false},
        {"full hunger with will x reserve at 0.5 eats now", 1.0f, 0.5f + 1.0f / 144.0f, kDayTimeMidday, true},
        {"full hunger and an empty reserve", 1.0f, 0.0f, kDayTimeEvening, true},
        {"0.2 never, even at dawn", 0.2f, 1.0f, kDayTimeDawn, false},
    };
    for (const Case& c : cases)
    {
        SetDayTime(c.time);
        const uint16_t id = Person();
        m_Nutrition.SetReserve(id, c.reserve);
        // The hour's rise is taken off first, so that the digested level is the case's.
        const float rise = (1.0f - 0.3f * (c.reserve - 1.0f / 144.0f - 0.75f)) * kHour;
        // For 0.3 with a full reserve the rise is about 0.0386, so hunger starts at 0.2614 and
        // digestion brings it to 0.3. Full hunger is set directly, as there is no higher level to
        // reach.
        m_Nutrition.SetHunger(id, c.hunger >= 1.0f ? 1.0f : c.hunger - rise);
        m_Nutrition.Digest(id);
        EXPECT_EQ(HasNeed(id), c.raised) << c.what;
        // Removing the person each turn frees its row and its goal, on which the check after the
        // loop depends.
        m_People->DestroyInstance(id, nullptr, nullptr);
    }
    EXPECT_EQ(m_Need->GetUsedIds().size(), 0u) << "a person's goals die with it";
}

TEST_F(NutritionTest, ADigestionRaisesOneNeedAndItsPriorityFollowsHunger)
{
    // Dawn is a meal time, so the hunger of about 0.54 after the first digestion is enough to
    // raise the need.
    SetDayTime(kDayTimeDawn);
    const uint16_t id = Person();
    m_Nutrition.SetHunger(id, 0.5f);
    m_Nutrition.Digest(id);
    // The second digestion finds the need already in the goal set and must not add another, while
    // hunger goes on rising.
    m_Nutrition.Digest(id);
    ASSERT_EQ(m_Need->GetUsedIds().size(), 1u);
    const uint16_t goal = m_Need->GetUsedIds().front();
    EXPECT_EQ(m_Need->GetOwnerOf(goal), m_People->GetInstanceHandle(id));
    // The score is read from the current hunger, not from the level at which the need was raised.
    // After two hours hunger is about 0.577, giving a score of about 0.635.
    EXPECT_NEAR(m_Need->ScoreWorker(goal, *m_People, id), 1.1f * m_Nutrition.GetHunger(id), 1e-6f);
    EXPECT_FLOAT_EQ(m_Need->GetBaseWeight(), 10000.0f);
    CancelNutritionNeed(*m_People, id);
    EXPECT_FALSE(HasNeed(id));
}

TEST_F(NutritionTest, AReserveWithoutRoomStaysAsItIs)
{
    const uint16_t id = Person();
    m_Nutrition.SetReserve(id, 0.4f);
    // The amount is divided by the room, which is 6 here: 0.4 + 6 / 6 would be 1.4 and is held at
    // 1.
    EXPECT_FLOAT_EQ(m_Nutrition.AddToReserve(id, 6.0f), 1.0f) << "clamped at full";
    m_Nutrition.SetReserve(id, 0.4f);
    EXPECT_FLOAT_EQ(m_Nutrition.AddToReserve(id, -6.0f), 0.0f) << "clamped at empty";
    m_Nutrition.SetReserve(id, 0.4f);
    // 0.4 + 0.6 / 6 = 0.5, which is also the value that the cases without room must leave
    // untouched.
    EXPECT_NEAR(m_Nutrition.AddToReserve(id, 0.6f), 0.5f, 1e-6f);

    // Height ratio 0, "NutritionReserve" 0 and capacity 0 each leave no room: nothing moves, and
    // no value that is not a number gets in.
    m_Height.AddLevel(id, -1.0f);
    // A height ratio of 0 makes the room 0. Dividing by it would give an infinite or undefined
    // share, so the call returns the reserve unchanged.
    EXPECT_FLOAT_EQ(m_Nutrition.AddToReserve(id, -1.0f), 0.5f);
    m_Nutrition.Digest(id);
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(id), 0.5f);
    EXPECT_TRUE(std::isfinite(m_Nutrition.GetHunger(id)));
    // Each cause is put back before the next one is tried, so that every check has a single reason
    // for the missing room.
    m_Height.AddLevel(id, 1.0f);
    m_Nutrition.ReserveProperty().Set(0.0f);
    EXPECT_FLOAT_EQ(m_Nutrition.AddToReserve(id, 1.0f), 0.5f);
    m_Nutrition.ReserveProperty().Set(6.0f);
    m_Nutrition.AddCapacity(id, -1.0f);
    EXPECT_FLOAT_EQ(m_Nutrition.AddToReserve(id, 1.0f), 0.5f);
}

TEST_F(NutritionTest, WithStarvationOffOrGodModeOnNoNewDigestionBegins)
{
    const uint16_t id = Person();
    m_Starvation.SetBool(false);
    // An hour message begins a pass over the people and the minute messages carry it on, so three
    // hours with all their minutes would show any digestion that slipped through.
    for (int hour = 0; hour < 3; ++hour)
    {
        m_Nutrition.OnEvent(kGameMessageHour, nullptr);
        for (int minute = 0; minute < 60; ++minute)
            m_Nutrition.OnEvent(kGameMessageMinute, nullptr);
    }
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(id), 1.0f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetHunger(id), 0.0f);

    // The god mode, a debug switch, stops it too.
    m_Starvation.SetBool(true);
    CNode* god = CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/Debug/Property/GodMode"), m_Root).As<CNode>();
    ASSERT_NE(god, nullptr);
    // The property is a local variable attached to the node, so it has to be removed before the
    // test ends.
    CPropertyBool on(u"Value", true, 0);
    god->AddProperty(&on);
    EXPECT_TRUE(IsGodModeOn());
    // Hunger needs both switches in its favour: starvation is on again here, yet god mode alone is
    // enough to stop it.
    EXPECT_FALSE(IsHungerOn());
    m_Nutrition.OnEvent(kGameMessageHour, nullptr);
    for (int minute = 0; minute < 60; ++minute)
        m_Nutrition.OnEvent(kGameMessageMinute, nullptr);
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(id), 1.0f);
    on.SetBool(false);
    EXPECT_TRUE(IsHungerOn());
    m_Nutrition.OnEvent(kGameMessageHour, nullptr);
    for (int minute = 0; minute < 60; ++minute)
        m_Nutrition.OnEvent(kGameMessageMinute, nullptr);
    // A full hour of minutes and the next hour message pass before the reserve is read, so the
    // check does not hang on the exact minute in which the person's turn comes.
    m_Nutrition.OnEvent(kGameMessageHour, nullptr);
    EXPECT_LT(m_Nutrition.GetReserve(id), 1.0f) << "a cycle ran once both allow it";
    god->RemoveProperty(&on);
}

TEST_F(NutritionTest, TheStarvationCheckSetsTheThoughtAndTheTraitFromHungerAndReserve)
{
    struct Case
    {
        const char* what;
        float hunger;
        float reserve;
        float angry;
        float starved;
    };
    // Starved falls in a straight line with the reserve: 1 - 2 x 0.2 = 0.6, 1 - 2 x 0.25 = 0.5,
    // and 0 from a half-full reserve on. It does not depend on hunger, while the angry thought
    // needs both.
    const Case cases[] = {
        {"a reserve of exactly 0.5 removes both", 1.0f, 0.5f, 0.0f, 0.0f},
        {"no hunger removes the thought", 0.0f, 0.2f, 0.0f, 0.6f},
        {"empty reserve and full hunger: 1", 1.0f, 0.0f, 1.0f, 1.0f},
        {"little hunger counts as 0.5", 0.1f, 0.0f, 0.5f, 1.0f},
        {"reserve 0.25", 1.0f, 0.25f, (4.0f - 1.0f) * 0.25f, 0.5f},
    };
    for (const Case& c : cases)
    {
        const uint16_t id = Person();
        // Both traits start at 0.3, a result no case expects. A row of 0 therefore proves removal,
        // and the other rows prove that the old value is replaced and not added to.
        SetTraitValue(m_People, id, m_AngryNutrition, 0.3f, kNoInstanceHandle);
        SetTraitValue(m_People, id, m_Starved, 0.3f, kNoInstanceHandle);
        m_Nutrition.SetHunger(id, c.hunger);
        m_Nutrition.SetReserve(id, c.reserve);
        // The check is called without digesting first, so it sees exactly the hunger and reserve
        // of the case.
        m_Nutrition.CheckStarvation(id);
        EXPECT_NEAR(GetTraitValue(m_People, id, m_AngryNutrition), c.angry, 1e-6f) << c.what;
        EXPECT_NEAR(GetTraitValue(m_People, id, m_Starved), c.starved, 1e-6f) << c.what;
        // A removed thought and one kept at value 0 would read the same through GetTraitValue, so
        // its presence is tested separately.
        EXPECT_EQ(HasTrait(m_People, id, m_AngryNutrition), c.angry != 0.0f) << c.what;
        m_People->DestroyInstance(id, nullptr, nullptr);
    }
}

TEST_F(NutritionTest, AnEndedNeedChecksItsOwnerAndAPlayersPersonWithoutFitnessIsReported)
{
    Def(u"Group:File", u"Human/Notification/DeadStarvation");
    Def(u"Entity:Notification:Target", u"Human/Notification/DeadStarvation/Entity");
    SetDayTime(kDayTimeDawn);
    const uint16_t id = Person();
    // Full hunger with an empty reserve makes sure of the need, and later gives the starvation
    // check its strongest result.
    m_Nutrition.SetHunger(id, 1.0f);
    m_Nutrition.SetReserve(id, 0.0f);
    m_Nutrition.Digest(id);
    ASSERT_TRUE(HasNeed(id));
    // Fitness drops to 0 while the need is still open. The keeper only notes the death, so the row
    // is still there when the need ends.
    m_Fitness.AddLevel(id, -1.0f);
    ASSERT_TRUE(m_Keeper.IsDeathPending(id)) << "the person dies in its own time";
    // Ending the need is what runs the starvation check on its owner; the test does not call
    // CheckStarvation for this person.
    CancelNutritionNeed(*m_People, id);
    EXPECT_NEAR(GetTraitValue(m_People, id, m_Starved), 1.0f, 1e-6f);
    // The id is written as one character, which works because the limit of eight people keeps ids
    // to a single digit.
    EXPECT_EQ(TakeLog(u"Notification DeadStarvation : /Tarvion/Entity/Human/Alive #" + std::u16string(1, u'0' + id)),
              1u);

    // Not of the player's faction: no word of it.
    const uint16_t stranger = Person();
    m_FactionLink.SetGroup(stranger, kNoInstanceHandle);
    m_Fitness.AddLevel(stranger, -1.0f);
    m_Nutrition.CheckStarvation(stranger);
    // The first report was already taken from the log above, so a count of 0 here speaks for the
    // stranger alone.
    EXPECT_EQ(TakeLog(u"DeadStarvation"), 0u);
}

TEST_F(NutritionTest, FoodsShareTheBestQualityAndDescribeThemselves)
{
    EXPECT_FLOAT_EQ(CComponentFood::GetBestFood(), 0.0f);
    CEntityResource* berries = Food(u"Berries", 0.5f, 120.0f, 1.5f);
    CComponentFood* food = GetFoodOf(berries);
    ASSERT_NE(food, nullptr);
    EXPECT_EQ(food->GetKind(), 83u);
    EXPECT_FLOAT_EQ(food->GetQuality(), 1.5f);
    EXPECT_FLOAT_EQ(food->GetCalorie(), 120.0f);
    EXPECT_EQ(food->GetFoodType(), CComponentFood::kFoodVegetal);
    // The type is set by its text and read back as a number, which shows that the name is mapped
    // to the right constant.
    food->TypeProperty().SetValueText(u"Fruit");
    EXPECT_EQ(food->GetFoodType(), CComponentFood::kFoodFruit);
    EXPECT_FLOAT_EQ(CComponentFood::GetBestFood(), 1.5f);
    // GetMaximum answers with the best quality shared by all foods, not with a limit of this one.
    EXPECT_FLOAT_EQ(food->GetMaximum(), 1.5f);
    Food(u"Gruel", 1.0f, 50.0f, 0.5f);
    EXPECT_FLOAT_EQ(CComponentFood::GetBestFood(), 1.5f) << "it never falls";
    // A quality of 0 is taken as 1, which is below the 1.5 already reached, so the shared value
    // stays.
    food->ScaleProperty().Set(0.0f);
    EXPECT_FLOAT_EQ(CComponentFood::GetBestFood(), 1.5f) << "0 counts as 1";
    food->ScaleProperty().Set(3.0f);
    EXPECT_FLOAT_EQ(CComponentFood::GetBestFood(), 3.0f);
    EXPECT_EQ(GetFoodOf(nullptr), nullptr);
}

TEST_F(NutritionTest, APortionFeedsThreeQuartersOfTheHungerAtMostAndRationingCutsIt)
{
    m_Nutrition.ScaleProperty().Set(2000.0f);
    // One unit weighs 0.5 at 100 kcal per weight, which makes the 50 kcal that the portions are
    // divided by.
    CEntityResource* berries = Food(u"Berries", 0.5f, 100.0f);
    const uint16_t id = Person();
    m_Nutrition.SetHunger(id, 0.5f);
    // 2000 x 0.5 kcal of 50 kcal units.
    EXPECT_NEAR(GetPortionFor(*berries, *m_People, id), 20.0f, 1e-4f);
    // Full hunger would take 2000 / 50 = 40 units, but no more than three quarters are served:
    // 1500 / 50 = 30. The earlier hunger of 0.5 lay below that cap.
    m_Nutrition.SetHunger(id, 1.0f);
    EXPECT_NEAR(GetPortionFor(*berries, *m_People, id), 30.0f, 1e-4f);

    SetTraitValue(m_Faction, 0, m_Rationing, 0.5f, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(GetRationing(*m_People, id), 0.5f);
    // Rationing at 0.5 multiplies the portion by 0.55, not by a half: 30 units become 16.5.
    EXPECT_NEAR(GetPortionFor(*berries, *m_People, id), 30.0f * 0.55f, 1e-4f);
    m_FactionLink.SetGroup(id, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(GetRationing(*m_People, id), 0.0f) << "nobody rations a person without a faction";

    // Hunger is still full here, so the empty portion comes from the food. Without calories there
    // is nothing to divide the need by.
    CEntityResource* stone = Food(u"Stone", 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(GetPortionFor(*stone, *m_People, id), 0.0f) << "no calories, no portion";
}

TEST_F(NutritionTest, TheSavedRecordKeepsHungerReservesAndTheSweepAndABrokenOneLeavesThemFull)
{
    const uint16_t a = Person();
    const uint16_t b = Person();
    m_Nutrition.SetHunger(a, 0.4f);
    m_Nutrition.SetReserve(a, 0.7f);
    m_Nutrition.SetReserve(b, 0.2f);
    // The hour message starts a pass over both people before saving, so the record also has to
    // carry a sweep in progress.
    m_Nutrition.OnEvent(kGameMessageHour, nullptr);
    ASSERT_EQ(m_Nutrition.GetSweep().GetCount(), 2u);
    CVectorWriter writer;
    m_Nutrition.OnEvent(kGameMessageWrite, &writer);
    // The bytes are copied because they are read twice, once whole and once cut short.
    const std::vector<uint8_t> bytes = writer.data;

    // Clearing first makes sure that the values checked below come from the record and not from
    // the live component.
    m_Nutrition.OnEvent(kGameMessageClear, nullptr);
    {
        CMemoryReader reader(bytes.data(), bytes.size());
        m_Nutrition.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_FLOAT_EQ(m_Nutrition.GetHunger(a), 0.4f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(a), 0.7f);
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(b), 0.2f);
    EXPECT_EQ(m_Nutrition.GetSweep().GetCount(), 2u);
    EXPECT_FLOAT_EQ(m_Nutrition.GetSweep().GetPeriod(), 60.0f);

    // A record cut short inside the reserves: the load fails, and every row stays usable.
    m_Nutrition.OnEvent(kGameMessageClear, nullptr);
    {
        CStreamFormReadScope scope;
        CMemoryReader reader(bytes.data(), bytes.size() - 3);
        m_Nutrition.OnEvent(kGameMessageRead, &reader);
        EXPECT_TRUE(HasSavedGameReadFailed());
    }
    TakeLog(u"");
    // The array must keep one entry per possible row even after a failed load, since the next
    // lines index it by the person's id.
    ASSERT_EQ(m_Nutrition.GetReserves().size(), m_People->GetCountLimit());
    // The record held 0.2 for this person, so a reserve of 1 shows that the default is back and no
    // half-read value remained.
    EXPECT_FLOAT_EQ(m_Nutrition.GetReserve(b), 1.0f);
    m_Nutrition.Digest(b);
    EXPECT_TRUE(std::isfinite(m_Nutrition.GetHunger(b)));
}

TEST_F(NutritionTest, TheDebugLineTellsTheNeedAndTheReserve)
{
    m_Nutrition.ScaleProperty().Set(2000.0f);
    const uint16_t id = Person();
    m_Nutrition.SetHunger(id, 0.25f);
    m_Nutrition.SetReserve(id, 0.5f);
    std::u16string text;
    m_Nutrition.AppendDebugText(id, text);
    // The need is printed in kcal with the hunger behind it, 2000 x 0.25 = 500, and the reserve as
    // a whole percentage.
    EXPECT_EQ(text, u" Nutrition: Need 500(0.25) calories Reserve: 50%\n");
}
