// A new game on a small land (NewGame --size 256, xvfb): the land takes the planet's heights
// around its place, however small a piece of the planet it is, and so gets its trees; the tribe
// is founded from the run's seed.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/world/Map.h"
#include "game/sim/world/World.h"
#include "tests/support/ScenarioFixture.h"

#include <cstdlib>

namespace
{
/// The trees standing on the local map, of every tree type.
uint32_t CountTrees()
{
    uint32_t trees = 0;
    if (const CNodeType* type = FindNodeType(CName(u"Entity:Vegetal:Tree")).As<CNodeType>())
        for (const CHandle& handle : type->GetInstances())
            if (auto* entity = handle.As<CEntity>())
                trees += entity->GetInstanceCount();
    return trees;
}

using ScenarioFoundingTest = ScenarioFixture;
} // namespace

TEST_F(ScenarioFoundingTest, ASmallLandStandsOnThePlanetsHeightsAndGetsItsTrees)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    ASSERT_TRUE(StartScenario(SmallNewGameOptions(7), 20000)) << "stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(Game()->SeedProperty().Get(), 7u);
    CEntityFaction* faction = FindPlayerFaction();
    ASSERT_TRUE(faction != nullptr && faction->IsInstanceLive(0));
    const std::vector<uint32_t>* members = faction->GetGroup().GetMembers(0);
    EXPECT_TRUE(members != nullptr && !members->empty()) << "the tribe is founded";

    // The planet's ground around seed 7's place lies some 700 m up; a land a fraction of a
    // height sample wide stood at 0 m before, below every tree's band.
    CEntityLocal* local = GetEntityLocal();
    ASSERT_NE(local, nullptr);
    EXPECT_GT(local->GetLowestHeight(), 10100.0f);
    const uint32_t trees = CountTrees();
    RecordProperty("Trees", int(trees));
    EXPECT_GT(trees, 100u) << "a small land without its trees";
}
