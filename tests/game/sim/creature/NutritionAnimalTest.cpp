// Animal hunger: grazing (wild, livestock, short pasture), food preferences by diet and
// plainness, bites from a store down to satiety (and a daily need of 0), the search that finds
// nothing and marks "FoodLack", the starvation mark when an eating instance ends, and the saved
// record.
#include "game/sim/creature/NutritionAnimal.h"

#include "game/sim/creature/Nutrition.h"
#include "game/sim/service/Pile.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "tests/game/sim/creature/AnimalLifeTestSupport.h"

#include <cmath>

namespace
{
/// A store of one resource: an object entity holding a fixed storage.
class CAnimalTestStore final : public CEntity
{
public:
    // The store adds nothing to CEntity but the storage component, which OnCreate attaches and the
    // destructor detaches.
    explicit CAnimalTestStore(const char16_t* name) : CEntity(name) {}
    // The stock is a member of this class and is destroyed before the CEntity base, so it is
    // detached while both ends still exist.
    ~CAnimalTestStore() override { stock.SetOwner(nullptr); }
    void OnCreate() override
    {
        CEntity::OnCreate();
        stock.SetOwner(this);
    }
    CComponentStorageFixed stock;
};

/// A resource with a Food component.
class CAnimalTestFood final : public CEntityResource
{
public:
    // Each resource made through the node factory is of this class, so each starts with a Food
    // component. A test that wants a resource that is no food has to detach it.
    explicit CAnimalTestFood(const char16_t* name) : CEntityResource(name) {}
    ~CAnimalTestFood() override { food.SetOwner(nullptr); }
    void OnCreate() override
    {
        CEntityResource::OnCreate();
        food.SetOwner(this);
    }
    CComponentFood food;
};

// Sets up one wild and one livestock species, the behaviours and the three traits that animal
// hunger reads or writes. Tests place animals with At, set their hunger directly and then call the
// nutrition component or the eating behaviour by hand, so no game clock has to run.
class NutritionAnimalTest : public AnimalLifeTest
{
protected:
    void SetUp() override
    {
        AnimalLifeTest::SetUp();
        // The node types are registered before anything is made, because Node and Species create
        // entities by these type names. Food and Store rely on the classes bound here when they
        // cast the result.
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CAnimalTestStore>, true);
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CAnimalTestFood>, true);
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        MakeBehaviors();
        m_FoodLack = TraitDef(u"FoodLack");
        m_Starved = TraitDef(u"AnimalStarved");
        m_GrazeLack = TraitDef(u"GrazeLack");
        m_Deer = Species<CEntityAnimalWild>(u"Entity:Animal:Wild", u"Deer");
        m_Goats = Species<CEntityAnimalLivestock>(u"Entity:Animal:Livestock", u"Goat");
        ASSERT_TRUE(m_Deer != nullptr && m_Goats != nullptr);
        // The best food quality is static and shared by all tests in the process. It is reset here
        // and again in TearDown, so a food of quality 1 from one test cannot shift the preferences
        // computed in another.
        CComponentFood::ResetBestFood();
    }
    void TearDown() override
    {
        // Only the pasture test attaches these traits, hence the check. They belong to the fixture
        // and not to the faction, so they are detached before the base TearDown runs.
        if (m_FactionTraits.GetOwner() != nullptr)
            m_FactionTraits.SetOwner(nullptr);
        CComponentFood::ResetBestFood();
        AnimalLifeTest::TearDown();
    }

    // Makes a food resource. The quality goes into the scale property, the type is an index of the
    // kFood constants, and the calories are kcal for one unit.
    CAnimalTestFood* Food(const char16_t* name, float quality, uint32_t type, float calorie = 100.0f)
    {
        auto* food = dynamic_cast<CAnimalTestFood*>(Node(u"Entity:Resource", std::u16string(u"Resource/") + name));
        food->food.ScaleProperty().Set(quality);
        food->food.TypeProperty().SetIndex(type);
        food->food.CalorieProperty().Set(calorie);
        return food;
    }
    /// A store instance holding the amount of the food.
    uint32_t Store(CEntityResource* food, float amount)
    {
        auto* store = dynamic_cast<CAnimalTestStore*>(Node(u"Entity:Object", u"Store", 4));
        // The weight limit is set before the food goes in, so that the amounts used here fit
        // whole.
        store->stock.StorageWeightProperty().Set(1000.0f);
        const uint16_t id = store->CreateInstance(kNoInstanceHandle, 0);
        store->stock.Add(id, food, amount);
        // Remembered so that a test can read the stock after a bite. A second call replaces it, so
        // m_Store refers to the latest store only.
        m_Store = store;
        return store->GetInstanceHandle(id);
    }

    CEntityTrait* m_FoodLack = nullptr;
    CEntityTrait* m_Starved = nullptr;
    CEntityTrait* m_GrazeLack = nullptr;
    CEntityAnimalWild* m_Deer = nullptr;
    CEntityAnimalLivestock* m_Goats = nullptr;
    CAnimalTestStore* m_Store = nullptr;
    CComponentTrait m_FactionTraits;
};
} // namespace

TEST_F(NutritionAnimalTest, GrazingFeedsTheWildAndHalfFeedsLivestockUnlessPastureIsShort)
{
    const uint16_t deer = At(*m_Deer, 8, 8);
    const uint16_t goat = At(*m_Goats, 20, 20);
    ASSERT_TRUE(deer != kNoInstanceId && goat != kNoInstanceId);
    CComponentNutritionAnimal& wild = m_Deer->GetNutrition();
    CComponentNutritionAnimal& kept = m_Goats->GetNutrition();
    // The hunger a check adds at full size, about 0.083. Livestock on good pasture gets half of
    // it, so the goat goes from 0.6 to about 0.642, while the wild deer drops to 0 in a single
    // check.
    const float b = 120.0f / 1440.0f;
    wild.SetHunger(deer, 0.6f);
    kept.SetHunger(goat, 0.6f);
    wild.CheckGrazing(deer);
    kept.CheckGrazing(goat);
    EXPECT_EQ(wild.GetHunger(deer), 0.0f);
    EXPECT_FLOAT_EQ(kept.GetHunger(goat), 0.6f + 0.5f * b);
    // Near the top the step would overshoot: 0.99 + 0.042 is 1.032. Hunger is held at 1.
    kept.SetHunger(goat, 0.99f);
    kept.CheckGrazing(goat);
    EXPECT_EQ(kept.GetHunger(goat), 1.0f);

    // The player's faction lacks pasture: everyone goes hungrier.
    auto* faction = dynamic_cast<CEntityFaction*>(Node(u"Entity:Faction", u"Faction/Player", 4));
    ASSERT_NE(faction, nullptr);
    // The trait component is attached before the create event, so that it is already there when
    // instance 0 of the faction comes to life. The asserts below make sure this is the faction the
    // grazing check will find.
    m_FactionTraits.SetOwner(faction);
    faction->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    ASSERT_TRUE(faction->IsInstanceLive(0));
    ASSERT_EQ(FindPlayerFaction(), faction);
    // With this trait set the deer no longer feeds for free and the goat loses its half rate: both
    // go from 0.5 to about 0.583.
    SetTraitValue(faction, 0, m_GrazeLack, 1.0f, kNoInstanceHandle);
    wild.SetHunger(deer, 0.5f);
    kept.SetHunger(goat, 0.5f);
    wild.CheckGrazing(deer);
    kept.CheckGrazing(goat);
    EXPECT_FLOAT_EQ(wild.GetHunger(deer), 0.5f + b);
    EXPECT_FLOAT_EQ(kept.GetHunger(goat), 0.5f + b);
}

TEST_F(NutritionAnimalTest, PreferencesFollowTheDietAndThePlainnessOfTheFood)
{
    CAnimalTestFood* berries = Food(u"Berries", 0.5f, CComponentFood::kFoodVegetal);
    CAnimalTestFood* meat = Food(u"Meat", 1.0f, CComponentFood::kFoodAnimal);
    CAnimalTestFood* apple = Food(u"Apple", 0.25f, CComponentFood::kFoodFruit);
    ASSERT_EQ(CComponentFood::GetBestFood(), 1.0f);
    auto* stone = dynamic_cast<CEntityResource*>(Node(u"Entity:Resource", u"Resource/Stone"));
    // The stone was made by the same factory as the foods, so its Food component is taken off to
    // leave a plain resource, for which a preference of 0 is expected.
    dynamic_cast<CAnimalTestFood*>(stone)->food.SetOwner(nullptr);
    // With the best food at 1.0 a food is worth 1.01 minus its quality: 0.51 for the berries, 0.01
    // for the meat and 0.76 for the apple. The plainer food is liked more, and the extra 0.01
    // keeps the best one above 0, which would mean it is not eaten.
    const float qBerries = 1.01f - 0.5f, qMeat = 1.01f - 1.0f, qApple = 1.01f - 0.25f;
    struct Case
    {
        CEntityAnimalWild* eater;
        uint32_t diet;
        float berries, meat, apple;
        const char* what;
    };
    // The factor in front is the weight the diet gives the food type, and 0 means the type is
    // refused. The omnivore, for example, values the berries at 0.255, the meat at 0.0075 and the
    // apple at 0.76. The first two rows share a diet and differ only in the species, which shows
    // that livestock accepts fruit and wild grazers do not.
    const Case cases[] = {
        {m_Deer, kNutritionHerbivore, qBerries, 0.0f, 0.0f, "wild herbivore"},
        {m_Goats, kNutritionHerbivore, qBerries, 0.0f, 0.5f * qApple, "livestock herbivore"},
        {m_Deer, kNutritionCarnivore, 0.0f, qMeat, 0.5f * qApple, "carnivore"},
        {m_Deer, kNutritionOmnivore, 0.5f * qBerries, 0.75f * qMeat, qApple, "omnivore"},
    };
    for (const Case& c : cases)
    {
        // The diet is a property of the species' component and not of one animal, so it is set
        // anew for each case. The deer serve three diets in turn.
        c.eater->GetNutrition().NutritionTypeProperty().SetIndex(c.diet);
        EXPECT_FLOAT_EQ(GetFoodPreference(berries, *c.eater), c.berries) << c.what;
        EXPECT_FLOAT_EQ(GetFoodPreference(meat, *c.eater), c.meat) << c.what;
        EXPECT_FLOAT_EQ(GetFoodPreference(apple, *c.eater), c.apple) << c.what;
        EXPECT_EQ(GetFoodPreference(stone, *c.eater), 0.0f) << c.what;
        EXPECT_EQ(GetFoodPreference(nullptr, *c.eater), 0.0f) << c.what;
    }
}

TEST_F(NutritionAnimalTest, BitesOfASixtiethOfTheDailyNeedUntilSated)
{
    CAnimalTestFood* berries = Food(u"Berries", 0.5f, CComponentFood::kFoodVegetal, 100.0f);
    const uint16_t deer = At(*m_Deer, 8, 8);
    ASSERT_NE(deer, kNoInstanceId);
    CComponentNutritionAnimal& nutrition = m_Deer->GetNutrition();
    // At a capacity of 1 the scale is the daily need itself, which keeps the numbers round: a
    // sixtieth of 6000 kcal is 100 kcal, exactly one unit of berries.
    nutrition.ScaleProperty().Set(6000.0f);
    ASSERT_FLOAT_EQ(nutrition.GetDailyNeed(deer), 6000.0f);
    const uint32_t store = Store(berries, 10.0f);
    const uint16_t storeId = HandleInstanceId(store);
    auto* eating = FindBehaviorEntity<CEntityBehaviorNutritionAnimal>();
    ASSERT_NE(eating, nullptr);

    // One bite: 6000 / (60 x 100) = 1 unit of 100 kcal, a sixtieth of the day.
    nutrition.SetHunger(deer, 0.9f);
    EXPECT_EQ(eating->EatFrom(*m_Deer, deer, store), kBehaviorStatusRunning);
    EXPECT_FLOAT_EQ(m_Store->stock.GetAmount(storeId), 9.0f);
    EXPECT_FLOAT_EQ(nutrition.GetHunger(deer), 0.9f - 1.0f / 60.0f);
    // The last bite sates.
    nutrition.SetHunger(deer, 0.01f);
    EXPECT_EQ(eating->EatFrom(*m_Deer, deer, store), kBehaviorStatusDone);
    EXPECT_EQ(nutrition.GetHunger(deer), 0.0f);
    // A bite takes at most what is left.
    m_Store->stock.Remove(storeId, 7.5f);
    nutrition.SetHunger(deer, 0.9f);
    EXPECT_EQ(eating->EatFrom(*m_Deer, deer, store), kBehaviorStatusRunning);
    EXPECT_FLOAT_EQ(nutrition.GetHunger(deer), 0.9f - 0.5f / 60.0f);
    EXPECT_EQ(m_Store->stock.GetAmount(storeId), 0.0f);
    EXPECT_EQ(eating->EatFrom(*m_Deer, deer, store), kBehaviorStatusNotPossible) << "empty";

    // An animal that needs nothing a day (capacity 0) eats nothing and is done.
    m_Store->stock.Add(storeId, berries, 5.0f);
    // Taking away the raw capacity brings the daily need to exactly 0. The bite and the hunger it
    // eases are both measured against that need, so this case has to end before either is
    // computed: stock and hunger stay as they were.
    nutrition.AddCapacity(deer, -nutrition.GetRawCapacity(deer));
    ASSERT_EQ(nutrition.GetDailyNeed(deer), 0.0f);
    EXPECT_EQ(eating->EatFrom(*m_Deer, deer, store), kBehaviorStatusDone);
    EXPECT_FLOAT_EQ(m_Store->stock.GetAmount(storeId), 5.0f);
    EXPECT_FLOAT_EQ(nutrition.GetHunger(deer), 0.9f - 0.5f / 60.0f);
    // A food without calories counts as no food.
    nutrition.AddCapacity(deer, 1.0f);
    berries->food.CalorieProperty().Set(0.0f);
    EXPECT_EQ(eating->EatFrom(*m_Deer, deer, store), kBehaviorStatusNotPossible);
    EXPECT_FLOAT_EQ(m_Store->stock.GetAmount(storeId), 5.0f);
}

TEST_F(NutritionAnimalTest, OnlyTheHungryLookForFoodAndWhoFindsNoneLacksIt)
{
    const uint16_t deer = At(*m_Deer, 8, 8);
    ASSERT_NE(deer, kNoInstanceId);
    CComponentNutritionAnimal& nutrition = m_Deer->GetNutrition();
    auto* eating = FindBehaviorEntity<CEntityBehaviorNutritionAnimal>();
    ASSERT_NE(eating, nullptr);
    const uint32_t handle = m_Deer->GetInstanceHandle(deer);
    // At 0.5 the animal is not hungry enough to search, so the first update ends the behaviour at
    // once. At 0.8 below it goes on.
    nutrition.SetHunger(deer, 0.5f);
    const uint16_t sated = eating->CreateInstance(handle, 0);
    EXPECT_EQ(eating->Update(sated, m_Deer, deer), kBehaviorStatusDone);
    // The sated instance is ended before a new one is made for the same deer, so that the two do
    // not overlap.
    eating->DestroyInstance(sated, nullptr, nullptr);

    nutrition.SetHunger(deer, 0.8f);
    const uint16_t hungry = eating->CreateInstance(handle, 0);
    EXPECT_EQ(eating->Update(hungry, m_Deer, deer), kBehaviorStatusRunning) << "a zero wait first";
    EXPECT_EQ(eating->GetStepState(hungry), kBehaviorStepSearch);
    EXPECT_EQ(eating->Update(hungry, m_Deer, deer), kBehaviorStatusNotPossible) << "no store anywhere";
    const float lack = GetTraitValue(m_Deer, deer, m_FoodLack);
    // The test pins only the range of the mark, from 0.25 to 1, and not an exact value.
    EXPECT_GE(lack, 0.25f);
    EXPECT_LE(lack, 1.0f);
}

TEST_F(NutritionAnimalTest, AnEatingInstanceThatEndsMarksOrClearsStarvation)
{
    const uint16_t deer = At(*m_Deer, 8, 8);
    ASSERT_NE(deer, kNoInstanceId);
    CComponentNutritionAnimal& nutrition = m_Deer->GetNutrition();
    auto* eating = FindBehaviorEntity<CEntityBehaviorNutritionAnimal>();
    ASSERT_NE(eating, nullptr);
    const uint32_t handle = m_Deer->GetInstanceHandle(deer);
    struct Case
    {
        float hunger;
        bool starved;
        const char* what;
    };
    // The cases run in this order on one deer and build on each other. Hunger 1 sets the mark and
    // 0.4 clears it, while 0.7 keeps whatever was there, which is why it is expected once with the
    // mark and once without.
    for (const Case& c : {Case{1.0f, true, "starving"}, Case{0.7f, true, "between: unchanged"},
                          Case{0.4f, false, "fed"}, Case{0.7f, false, "between again"}})
    {
        nutrition.SetHunger(deer, c.hunger);
        // The instance is created and destroyed without an update, so the change of the mark comes
        // from its ending alone and not from a search or a bite.
        const uint16_t instance = eating->CreateInstance(handle, 0);
        ASSERT_NE(instance, kNoInstanceId);
        eating->DestroyInstance(instance, nullptr, nullptr);
        EXPECT_EQ(HasTrait(m_Deer, deer, m_Starved), c.starved) << c.what;
        if (c.starved)
        {
            // The mark is carried by the presence of the trait; its value stays 0. Code that asks
            // for it has to use HasTrait and not compare the value.
            EXPECT_EQ(GetTraitValue(m_Deer, deer, m_Starved), 0.0f) << c.what;
        }
    }
}

TEST_F(NutritionAnimalTest, HungerAndTheGrazingSweepAreSavedAndDebugged)
{
    const uint16_t first = At(*m_Deer, 8, 8);
    const uint16_t second = At(*m_Deer, 12, 8);
    ASSERT_TRUE(first != kNoInstanceId && second != kNoInstanceId);
    CComponentNutritionAnimal& nutrition = m_Deer->GetNutrition();
    nutrition.ScaleProperty().Set(3000.0f);
    nutrition.SetHunger(first, 0.25f);
    nutrition.SetHunger(second, 0.75f);
    // The hour event fills the grazing sweep with both live deer, so that the record has a sweep
    // to save.
    nutrition.OnEvent(kGameMessageHour, nullptr);
    ASSERT_EQ(nutrition.GetGrazingSweep().GetCount(), 2u);
    std::u16string text;
    nutrition.AppendDebugText(second, text);
    // The amount is hunger times daily need: 0.75 x 3000 = 2250 kcal.
    EXPECT_EQ(Narrow(text), "Need Nutrition 2250 kcal (75%)\n");

    const std::vector<uint8_t> record = SaveEntityRecord(*m_Deer);
    // Changed after saving, so that the 0.25 expected below can only come from the record.
    nutrition.SetHunger(first, 1.0f);
    ASSERT_TRUE(LoadEntityRecord(*m_Deer, record, kSavedGameVersion));
    EXPECT_FLOAT_EQ(nutrition.GetHunger(first), 0.25f);
    EXPECT_FLOAT_EQ(nutrition.GetHunger(second), 0.75f);
    EXPECT_EQ(nutrition.GetGrazingSweep().GetCount(), 2u);
    EXPECT_EQ(nutrition.GetGrazingSweep().GetPeriod(), kGrazingPeriod);
}

TEST_F(NutritionAnimalTest, AHungryDeerTakesThePileOfItsFoodAndLeavesTheOthers)
{
    RegisterNodeType(u"Entity:Pile", u"", &CreateNewNode<CEntityPile>, true);
    CAnimalTestFood* berries = Food(u"Berries", 0.5f, CComponentFood::kFoodVegetal);
    CAnimalTestFood* meat = Food(u"Meat", 1.0f, CComponentFood::kFoodAnimal);
    // Makes a pile type for the food and one pile of 50 units in the given column of row 20. The
    // resource and the limit are set before the pile is spawned and filled. Both the entity and
    // the instance id are returned, since a handle needs the two.
    auto pile = [&](const char16_t* name, CEntityResource* food, uint32_t col) {
        auto* piles = dynamic_cast<CEntityPile*>(Node(u"Entity:Pile", std::u16string(u"Pile/") + name, 4));
        piles->GetStorage().StorageResourceProperty().SetNode(food->GetHandle());
        piles->GetStorage().StorageCountProperty().Set(1000.0f);
        const uint16_t id =
            piles->GetLocation().SpawnAt(float(col) + 0.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, kNoInstanceHandle);
        EXPECT_NE(id, kNoInstanceId);
        piles->GetStorage().Add(id, food, 50.0f);
        return std::pair{piles, id};
    };
    const auto [meatPiles, meatPile] = pile(u"Meat", meat, 8);
    const auto [berryPiles, berryPile] = pile(u"Berries", berries, 20);
    // The meat lies nearer to the deer than the berries, so a choice by distance alone would pick
    // the wrong pile.
    const uint16_t deer = At(*m_Deer, 8, 12);
    ASSERT_NE(deer, kNoInstanceId);
    auto* eating = FindBehaviorEntity<CEntityBehaviorNutritionAnimal>();
    ASSERT_NE(eating, nullptr);

    // The filter: the meat is nothing to a grazer, the berries are; animals and people are no stores.
    EXPECT_FALSE(eating->Filter(*m_Deer, deer, *meatPiles, meatPile));
    EXPECT_TRUE(eating->Filter(*m_Deer, deer, *berryPiles, berryPile));
    EXPECT_FALSE(eating->Filter(*m_Deer, deer, *m_Deer, deer));
    EXPECT_GT(eating->Score(*m_Deer, deer, *berryPiles, berryPile), 0.0f);

    // Set beforehand to show that finding food takes the mark away again.
    SetTraitValue(m_Deer, deer, m_FoodLack, 0.5f, kNoInstanceHandle);
    m_Deer->GetNutrition().SetHunger(deer, 0.8f);
    const uint16_t instance = eating->CreateInstance(m_Deer->GetInstanceHandle(deer), 0);
    EXPECT_EQ(eating->Update(instance, m_Deer, deer), kBehaviorStatusRunning);
    // The second update does the search. Its outcome is read from the stored service and the step,
    // so the returned status is not checked.
    eating->Update(instance, m_Deer, deer);
    EXPECT_EQ(eating->GetStoredService(instance), berryPiles->GetInstanceHandle(berryPile));
    EXPECT_EQ(eating->GetStepState(instance), kBehaviorStepMove);
    EXPECT_FALSE(HasTrait(m_Deer, deer, m_FoodLack)) << "found food";
    // Once there it eats, bite by bite.
    eating->SetStepState(instance, kBehaviorStepEnable);
    EXPECT_EQ(eating->Update(instance, m_Deer, deer), kBehaviorStatusRunning);
    EXPECT_EQ(eating->GetStepState(instance), kBehaviorStepEnabled);
    EXPECT_EQ(eating->Update(instance, m_Deer, deer), kBehaviorStatusRunning);
    // The deer keeps the default daily need here, so the size of the bite is not fixed and only
    // the direction of the change is checked.
    EXPECT_LT(berryPiles->GetStorage().GetAmount(berryPile), 50.0f);
    EXPECT_LT(m_Deer->GetNutrition().GetHunger(deer), 0.8f);
    EXPECT_EQ(meatPiles->GetStorage().GetAmount(meatPile), 50.0f);
}
