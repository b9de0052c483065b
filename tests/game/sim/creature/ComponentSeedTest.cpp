// Component:Seed on the real humans: one draw of the game's random table per creation without a
// foreign creator, a fresh seed for a child of the same entity, the living human's seed for its
// body, and every seed kept by a save and its load.
#include "game/sim/creature/ComponentSeed.h"

#include "tests/game/sim/creature/CreatureTestSupport.h"

#include <cmath>
#include <limits>
#include <set>

namespace
{
using ComponentSeedTest = CreatureTest;

TEST(SeedFromDraw, ScalesTheDrawToThirtyTwoBitsAndMixesThem)
{
    struct Case
    {
        float draw;
        uint32_t scaled;
    };
    const Case cases[] = {
        {0.0f, 0u},
        {0.5f, 0x80000000u},
        {0.25f, 0x40000000u},
        // A draw of exactly 1 is 2^32, whose low 32 bits are 0; above 1 counts as 1.
        {1.0f, 0u},
        {1.5f, 0u},
        {std::nextafter(1.0f, 0.0f), 0xFFFFFF00u},
        {std::numeric_limits<float>::quiet_NaN(), 0u},
        {-0.5f, 0u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SeedFromDraw(c.draw), MixSeedBits(c.scaled)) << c.draw;
    // Sixteen draws spread over sixteen names: the scaled draws alone all end in four zero bits.
    std::set<uint32_t> names;
    for (int i = 0; i < 16; ++i)
        names.insert(SeedFromDraw(0.3f + 0.04f * static_cast<float>(i)) % 16);
    EXPECT_GE(names.size(), 6u);
}

TEST_F(ComponentSeedTest, ASpawnAndABirthEachTakeOneDrawAndTheChildGetsItsOwn)
{
    const uint32_t start = Game()->GetRandomCursor();
    const float first = NextDraw();
    const uint16_t mother = SpawnPerson();
    ASSERT_NE(mother, kNoInstanceId);
    EXPECT_EQ(Alive()->GetInstanceSeed(mother), SeedFromDraw(first));
    // Each person placed on the land treads it, and the treading draws as well.
    EXPECT_EQ(Game()->GetRandomCursor(), start + 1 + kSpawnAttributeDraws + kTreadDraws);

    const float second = NextDraw();
    const uint16_t child = SpawnPerson(Alive()->GetInstanceHandle(mother));
    ASSERT_NE(child, kNoInstanceId);
    EXPECT_EQ(Alive()->GetInstanceSeed(child), SeedFromDraw(second));
    EXPECT_NE(Alive()->GetInstanceSeed(child), Alive()->GetInstanceSeed(mother));
    EXPECT_EQ(Game()->GetRandomCursor(), start + 2 + kSpawnAttributeDraws + kBirthAttributeDraws + 2 * kTreadDraws);
}

TEST_F(ComponentSeedTest, TheBodyOfAHumanKeepsItsSeedWithoutADraw)
{
    const uint16_t first = SpawnPerson();
    const uint16_t second = SpawnPerson();
    const uint32_t seed = Alive()->GetInstanceSeed(second);
    const uint32_t cursor = Game()->GetRandomCursor();

    Alive()->DestroyInstance(second, Dead(), nullptr);

    ASSERT_EQ(Dead()->GetUsedIds().size(), 1u);
    const uint16_t body = Dead()->GetUsedIds().front();
    EXPECT_EQ(Dead()->GetInstanceSeed(body), seed);
    // Only the body's sex trait draws.
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + kBodySexDraws);
    EXPECT_TRUE(Alive()->IsInstanceLive(first));
}

TEST_F(ComponentSeedTest, ASaveAndItsLoadKeepEverySeed)
{
    for (int i = 0; i < 5; ++i)
        SpawnPerson();
    Alive()->DestroyInstance(2, nullptr, nullptr);
    const std::vector<uint32_t> seeds = Alive()->GetSeed().GetSeeds();

    const std::vector<uint8_t> record = Save(*Alive());
    ASSERT_TRUE(Load(*Alive(), record));

    for (uint16_t id : {0, 1, 3, 4})
        EXPECT_EQ(Alive()->GetInstanceSeed(id), seeds[id]) << id;
    EXPECT_EQ(Alive()->GetSeed().GetSeeds().size(), 16u);
}
} // namespace
