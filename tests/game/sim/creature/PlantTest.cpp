// Plants, bushes, trees and grass as their node types make them: each type's components and
// capacity, the properties a species node sets, the seed-month gate and the sowing window across
// the turn of the year, the pre-simulated period, and the growth factor's share of an amount.
#include "game/sim/creature/Plant.h"

#include "tests/game/sim/creature/PlantTestSupport.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace
{
std::set<uint32_t> KindsOf(CEntityBase& entity)
{
    return {entity.GetAttachedKinds().begin(), entity.GetAttachedKinds().end()};
}

TEST_F(PlantTest, EachTypeCarriesItsComponentsAndCapacity)
{
    CEntityVegetal* plant = Vegetal(u"Entity:Vegetal:Plant", u"Fern");
    CEntityVegetal* bush = Vegetal(u"Entity:Vegetal:Bush", u"Hazel");
    CEntityVegetal* tree = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    CEntityGrass* grass = Species<CEntityGrass>(u"Entity:Grass", u"Meadow");
    ASSERT_TRUE(plant && bush && tree && grass);

    // The look 8, the constitution 19, the location (grid kind 22), Age 24, Height 31, seeding 37,
    // portrait 48, storage 49, production 52, gather 57, distribution 80.
    const std::set<uint32_t> vegetal = {8, 19, 22, 24, 31, 37, 48, 49, 52, 57, 80};
    std::set<uint32_t> cropped = vegetal;
    cropped.insert(63);
    std::set<uint32_t> chopped = vegetal;
    chopped.insert({10, 39, 64});
    EXPECT_EQ(KindsOf(*plant), cropped);
    EXPECT_EQ(KindsOf(*bush), cropped);
    EXPECT_EQ(KindsOf(*tree), chopped);
    EXPECT_EQ(KindsOf(*grass), (std::set<uint32_t>{8, 22, 31, 37, 63, 80}));
    // Grass's height is the plain attribute: no size per instance, nothing grows it.
    EXPECT_EQ(dynamic_cast<CComponentAttributeLevel*>(grass->GetComponentOfKind(31)), nullptr);
    EXPECT_NE(dynamic_cast<CComponentHeightPlant*>(tree->GetComponentOfKind(31)), nullptr);
    EXPECT_EQ(tree->GetComponentOfKind(19), &tree->GetConstitution()) << "what is chopped also decays";

    EXPECT_EQ(plant->GetKind(), uint32_t(kEntityKindPlant));
    EXPECT_EQ(bush->GetKind(), uint32_t(kEntityKindBush));
    EXPECT_EQ(tree->GetKind(), uint32_t(kEntityKindTree));
    EXPECT_EQ(grass->GetKind(), uint32_t(kEntityKindGrass));

    // The capacities a species node gets when it names none.
    const std::pair<const char16_t*, uint32_t> limits[] = {{u"Entity:Vegetal:Plant", kPlantCountLimit},
                                                           {u"Entity:Vegetal:Bush", kBushCountLimit},
                                                           {u"Entity:Vegetal:Tree", kTreeCountLimit},
                                                           {u"Entity:Grass", kGrassCountLimit}};
    for (const auto& [type, limit] : limits)
    {
        CHandle node = CreateNode(CName(type), CName(u"Bare"), m_Root);
        auto* entity = node.As<CEntity>();
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->GetCountLimit(), limit) << PlantText(type);
        EXPECT_TRUE(entity->CountLimitProperty().IsDefault());
        node.As<CNode>()->Destroy();
    }
    EXPECT_EQ(kPlantCountLimit, 4095u);
    EXPECT_EQ(kGrassCountLimit, 65535u);
}

TEST_F(PlantTest, TheSpeciesPropertiesStandOnTheEntityNode)
{
    CEntityVegetal* tree = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    CEntityGrass* grass = Species<CEntityGrass>(u"Entity:Grass", u"Meadow");
    ASSERT_TRUE(tree && grass);
    for (const char16_t* name : {u"Age", u"AgeStage", u"AgeMultiplier", u"SeedMonth", u"SeedResource", u"Height",
                                 u"SeedProbability", u"SeedRadius", u"SeedLight"})
        EXPECT_TRUE(tree->FindProperty(CName(name)).IsAlive()) << PlantText(name);
    for (const char16_t* name : {u"Height", u"SeedProbability", u"SeedRadius", u"SeedLight"})
        EXPECT_TRUE(grass->FindProperty(CName(name)).IsAlive()) << PlantText(name);
    EXPECT_FALSE(grass->FindProperty(CName(u"SeedMonth")).IsAlive());
    EXPECT_FALSE(grass->FindProperty(CName(u"Age")).IsAlive());

    EXPECT_EQ(tree->GetAge().GetSeedMonth(), 3u);
    EXPECT_STREQ(reinterpret_cast<const char*>(tree->GetAge().SeedMonthProperty().GetValueText()),
                 reinterpret_cast<const char*>(u"April"));
    EXPECT_FLOAT_EQ(tree->GetSeeding().SeedProbabilityProperty().Get(), 1.0f);
    EXPECT_FLOAT_EQ(tree->GetSeeding().SeedRadiusProperty().Get().x, 0.5f);
    EXPECT_FLOAT_EQ(tree->GetSeeding().SeedRadiusProperty().Get().y, 3.0f);
    EXPECT_EQ(tree->GetSeeding().SeedLightProperty().GetIndex(), uint32_t(kSeedLightAny));
}

TEST(PlantCalendar, SowingWindowIsTheSeedMonthAndTheThreeBefore)
{
    // (current month, seed month, in the window)
    const struct
    {
        uint32_t month, seed;
        bool in;
    } cases[] = {
        {3, 3, true},   {0, 3, true},   {2, 3, true},   {4, 3, false},  {11, 3, false}, {11, 1, true},
        {10, 1, true},  {9, 1, false},  {1, 1, true},   {2, 1, false},  {11, 11, true}, {8, 11, true},
        {7, 11, false}, {0, 11, false}, {12, 3, false}, {3, 12, false}, // no month beyond December
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsMonthInPeriodWindow(c.month, c.seed), c.in) << c.month << " " << c.seed;
}

TEST(PlantCalendar, ASeedSproutsInItsSeedMonthOrTheMonthAfter)
{
    for (uint32_t month = 0; month < 12; ++month)
    {
        EXPECT_EQ(IsInSeedMonthGate(month, 11), month == 11 || month == 0) << month;
        EXPECT_EQ(IsInSeedMonthGate(month, 3), month == 3 || month == 4) << month;
    }
}

TEST(PlantGrowth, DifficultyAndClimateShareOfTheAmount)
{
    EXPECT_FLOAT_EQ(GetDensityDifficultyFactor(0), 1.25f);
    EXPECT_FLOAT_EQ(GetDensityDifficultyFactor(1), 1.0f);
    EXPECT_FLOAT_EQ(GetDensityDifficultyFactor(2), 0.75f);
    EXPECT_FLOAT_EQ(GetDensityDifficultyFactor(3), 1.25f); // Sandbox
    EXPECT_FLOAT_EQ(GetPlantGrowthAmount(0.5f, 0.0f), 0.05f);
    EXPECT_FLOAT_EQ(GetPlantGrowthAmount(0.5f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(GetPlantGrowthAmount(0.0f, 1.0f), 0.0f);
}

TEST_F(PlantTest, IsInPeriodWindowReadsTheGlobalMonthAndTheSpeciesSeedMonth)
{
    CEntityVegetal* plant = Vegetal(u"Entity:Vegetal:Plant", u"Wheat");
    ASSERT_NE(plant, nullptr);
    plant->GetAge().SeedMonthProperty().SetIndex(0); // January
    Global()->MonthProperty().SetIndex(9);                // October, three months before
    EXPECT_TRUE(IsInPeriodWindow(*plant));
    Global()->MonthProperty().SetIndex(8);
    EXPECT_FALSE(IsInPeriodWindow(*plant));
    // Grass has no seed month and is never sown.
    CEntityGrass* grass = Species<CEntityGrass>(u"Entity:Grass", u"Meadow");
    EXPECT_FALSE(IsInPeriodWindow(*grass));
}

TEST_F(PlantTest, AnUnsproutedTreeAgesOnlyInItsSeedMonthOrTheNext)
{
    CEntityVegetal* tree = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_NE(tree, nullptr);
    tree->FindProperty(CName(u"Age")).As<CPropertyF32>()->Set(10.0f);
    tree->GetAge().SeedMonthProperty().SetIndex(11); // December
    // A tree placed in play without a creator starts as a seed.
    const uint16_t id = Place(*tree, 20, 20);
    ASSERT_NE(id, kNoInstanceId);
    ASSERT_EQ(tree->GetAge().GetAgeLevel(id), 0.0f);

    for (uint32_t month : {1u, 5u, 10u})
    {
        Global()->MonthProperty().SetIndex(month);
        tree->GetAge().Step(id);
        EXPECT_EQ(tree->GetAge().GetAgeLevel(id), 0.0f) << month;
    }
    Global()->MonthProperty().SetIndex(0); // January, the month after December
    tree->GetAge().Step(id);
    const float sprouted = tree->GetAge().GetAgeLevel(id);
    EXPECT_GT(sprouted, 0.0f);
    // Once above 0 it ages in every month.
    Global()->MonthProperty().SetIndex(6);
    tree->GetAge().Step(id);
    EXPECT_GT(tree->GetAge().GetAgeLevel(id), sprouted);
}

TEST_F(PlantTest, APreSimulatedPeriodAgesEveryLivePlantByOnePeriod)
{
    CEntityVegetal* plant = Vegetal(u"Entity:Vegetal:Plant", u"Fern");
    ASSERT_NE(plant, nullptr);
    plant->FindProperty(CName(u"Age")).As<CPropertyF32>()->Set(2.0f);
    Game()->SpeedProperty().Set(2);
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < 3; ++i)
        ids.push_back(Place(*plant, 10 + 2 * i, 12));
    std::vector<float> before;
    for (uint16_t id : ids)
        before.push_back(plant->GetAge().GetAgeLevel(id));

    plant->OnEvent(kGameMessagePreSimulationBegin, nullptr, kNoInstanceHandle);
    plant->OnEvent(kGameMessagePreSimulatedPeriod, nullptr, kNoInstanceHandle);
    // One period of a 2-year life at Speed 2: 1440 / (17280 x 2).
    for (size_t i = 0; i < ids.size(); ++i)
        if (plant->IsInstanceLive(ids[i]))
        {
            EXPECT_NEAR(plant->GetAge().GetAgeLevel(ids[i]) - before[i], 1440.0f / (17280.0f * 2.0f), 1e-6f);
        }
}
} // namespace

namespace
{
TEST_F(PlantTest, HeightGrowsByTheClimateAndTheDifficulty)
{
    CEntityVegetal* tree = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_NE(tree, nullptr);
    const uint16_t id = Place(*tree, 20, 20);
    ASSERT_NE(id, kNoInstanceId);
    CComponentHeightPlant& height = tree->GetHeight();
    const auto grown = [&](float amount) {
        const float before = height.GetLevel(id);
        height.AddLevel(id, amount);
        return height.GetLevel(id) - before;
    };
    height.AddLevel(id, -1.0f);
    ASSERT_EQ(height.GetLevel(id), 0.0f);

    // The flat map's ground is 0 degrees, well inside the default range: all of it.
    EXPECT_NEAR(grown(0.1f), 0.1f, 1e-6f);
    // Outside the species' temperatures only a tenth.
    tree->GetDistribution().TemperatureRangeProperty().Set(F32X2{10.0f, 20.0f});
    EXPECT_NEAR(grown(0.1f), 0.01f, 1e-6f);
    // Density by tribe size: Hardcore takes a quarter off the climate's share.
    tree->GetDistribution().TemperatureRangeProperty().Set(F32X2{-10.0f, 10.0f});
    tree->GetDistribution().DensityByTribeSizeProperty().GetStored() = 1;
    Game()->DifficultyProperty().Set(2);
    EXPECT_NEAR(grown(0.1f), 0.1f * (0.1f + 0.9f * 0.75f), 1e-6f);
    EXPECT_EQ(grown(0.0f), 0.0f);
}

TEST_F(PlantTest, ThePlacesSuitabilityWeighsTemperatureAndHumidity)
{
    CEntityVegetal* tree = Vegetal(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_NE(tree, nullptr);
    // The flat map's ground is 0 degrees, inside the default range, and dry enough.
    EXPECT_FLOAT_EQ(CComponentDistribution::GetSuitability(tree, 12.5f, 12.5f, 0.3f), 1.0f);
    tree->GetDistribution().TemperatureRangeProperty().Set(F32X2{10.0f, 20.0f});
    EXPECT_FLOAT_EQ(CComponentDistribution::GetSuitability(tree, 12.5f, 12.5f, 0.3f), 0.0f);
    // Half the edge of a range from -10 to 10 degrees: 0 degrees lies in its middle.
    tree->GetDistribution().TemperatureRangeProperty().Set(F32X2{-10.0f, 10.0f});
    EXPECT_FLOAT_EQ(CComponentDistribution::GetSuitability(tree, 12.5f, 12.5f, 0.3f), 1.0f);
    EXPECT_FLOAT_EQ(CComponentDistribution::GetSuitability(tree, std::nanf(""), 12.5f, 0.3f), 0.0f);
    EXPECT_FLOAT_EQ(CComponentDistribution::GetSuitability(nullptr, 12.5f, 12.5f, 0.3f), 1.0f)
        << "a type without a distribution lives anywhere";
}

TEST_F(PlantTest, GrassNeverWaitsForASeedMonthNorGrows)
{
    CEntityGrass* grass = Species<CEntityGrass>(u"Entity:Grass", u"Meadow");
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->GetComponentOfKind(24), nullptr);
    const uint16_t id = Place(*grass, 12, 12);
    ASSERT_NE(id, kNoInstanceId);
    // The plain attribute answers its scale for every instance and keeps no level to grow.
    grass->GetHeight().ScaleProperty().Set(0.3f);
    grass->GetHeight().AddLevel(id, 0.5f);
    EXPECT_FLOAT_EQ(grass->GetHeight().GetEffectiveValue(id), 0.3f);
}
} // namespace
