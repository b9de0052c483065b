// What a new game makes from its seed on a small land (NewGame --size 256, xvfb): the tribe
// founded during the creation is the same in two creations of one seed, member by member, and
// the small land gets its trees.
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "game/sim/creature/Age.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/creature/Sex.h"
#include "game/sim/faction/Faction.h"
#include "tests/support/ScenarioFixture.h"

#include <cstdlib>
#include <tuple>
#include <vector>

namespace
{
/// One member of the tribe: its sex, age and how grown it is, in member order.
using Member = std::tuple<uint32_t, float, uint32_t>;

std::vector<Member> TribeMakeUp()
{
    std::vector<Member> tribe;
    CEntityFaction* faction = FindPlayerFaction();
    auto* people = FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CEntityHumanAlive>();
    if (faction == nullptr || people == nullptr || !faction->IsInstanceLive(0))
        return tribe;
    const CComponentSex* sex = GetSexComponent(people);
    if (const std::vector<uint32_t>* members = faction->GetGroup().GetMembers(0))
        for (const uint32_t member : *members)
        {
            const uint16_t id = HandleInstanceId(member);
            if (ResolveInstanceEntity(member) != people || sex == nullptr)
                continue;
            tribe.emplace_back(sex->GetSex(id), people->GetAge().GetAgeOf(id), people->GetAge().GetStage(id));
        }
    return tribe;
}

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

TEST_F(ScenarioFoundingTest, OneSeedFoundsTheSameTribeAndASmallLandGetsItsTrees)
{
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
    const CScenarioOptions options = SmallNewGameOptions(7);
    ASSERT_TRUE(StartScenario(options, 20000)) << "stopped at phase " << Runner().GetPhase();
    const std::vector<Member> first = TribeMakeUp();
    ASSERT_FALSE(first.empty());
    const uint32_t trees = CountTrees();
    RecordProperty("Trees", int(trees));
    // Oaks and birches stand over much of the region: a land of 256 a side holds hundreds.
    EXPECT_GT(trees, 100u) << "a small land without its trees";

    // Creation takes its own time each run (frames, loading): the tribe depends on the seed alone.
    ASSERT_TRUE(RestartScenario(options, 20000)) << "the second creation stopped at phase " << Runner().GetPhase();
    EXPECT_EQ(TribeMakeUp(), first);
    EXPECT_EQ(CountTrees(), trees);
}
