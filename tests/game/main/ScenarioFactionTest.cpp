// The player's tribe in a new game over the real data: NewGame on a small generated land with the
// clock moved by the test. The tribe is founded from the people's density over the region with a
// leader and its stores in piles; the faction holds its difficulty and policies; "LaborTime"
// follows the daylight; three days played, the save loads back equal; and the tribe's last living
// person gone, the game is lost.
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "game/app/State.h"
#include "game/play/StatePlay.h"
#include "game/sim/creature/Creature.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/service/Pile.h"
#include "game/sim/world/Map.h"
#include "tests/support/EntityRecord.h"
#include "tests/support/ScenarioMeadow.h"

#include <set>

namespace
{
/// Whether the play state enables its lose state on "Game:Lose" (the play state's own work).
constexpr bool kPlayEnablesTheLoseState = true;

int g_TribeLost = 0;

bool CountTribeLost(CEventPayload*, void*)
{
    ++g_TribeLost;
    return true;
}

class ScenarioFactionTest : public ScenarioMeadowFixture
{
protected:
    void TearDown() override
    {
        UnregisterEventHandler(kGameLoseEvent, &CountTribeLost, nullptr, nullptr, nullptr);
        ScenarioMeadowFixture::TearDown();
    }

    static CScenarioOptions TribeOptions()
    {
        return SmallNewGameOptions(7);
    }
    static CEntityHumanAlive* People()
    {
        return FindNodeAtPath(u"/Tarvion/Entity/Local/Human/Alive").As<CEntityHumanAlive>();
    }
    static std::vector<uint32_t> Members(CEntityFaction& faction)
    {
        const std::vector<uint32_t>* members = faction.GetGroup().GetMembers(0);
        return members != nullptr ? *members : std::vector<uint32_t>();
    }
    /// The handles of the piles the faction holds, by resource.
    static std::map<CEntityResource*, float> HeldInPiles(CEntityFaction& faction)
    {
        std::map<CEntityResource*, float> held;
        const std::vector<uint32_t>* contents = faction.GetContainer().GetContents(0);
        if (contents == nullptr)
            return held;
        for (uint32_t handle : *contents)
            if (auto* piles = dynamic_cast<CEntityPile*>(ResolveInstanceEntity(handle)))
            {
                const uint16_t id = HandleInstanceId(handle);
                if (CEntityResource* resource = piles->GetStorage().GetStoredResource(id))
                    held[resource] += piles->GetStorage().GetAmount(id);
            }
        return held;
    }
};
} // namespace

TEST_F(ScenarioFactionTest, ANewGameFoundsATribeThatPlaysThreeDaysLoadsBackAndIsLostWithItsPeople)
{
    ASSERT_TRUE(StartScenario(TribeOptions(), 20000)) << "stopped at phase " << Runner().GetPhase();
    CEntityFaction* faction = FindPlayerFaction();
    CEntityHumanAlive* people = People();
    ASSERT_TRUE(faction != nullptr && people != nullptr);
    ASSERT_TRUE(faction->IsInstanceLive(0));
    const uint32_t tribe = faction->GetInstanceHandle(0);

    // As many people as the density over the region gives, the first of them grown.
    const uint32_t expected = CComponentGroupFaction::GetFoundingCount();
    RecordProperty("TribeSize", int(expected));
    ASSERT_GT(expected, 0u);
    const std::vector<uint32_t> members = Members(*faction);
    EXPECT_EQ(members.size(), size_t{expected});
    bool grown = false;
    for (uint32_t member : members)
    {
        ASSERT_EQ(ResolveInstanceEntity(member), people);
        grown = grown || people->GetAge().GetStage(HandleInstanceId(member)) >= 2;
        EXPECT_EQ(people->GetFactionLink().GetGroup(HandleInstanceId(member)), tribe);
    }
    EXPECT_TRUE(grown);

    // One leader, who holds "Leader" keyed by the tribe.
    const uint32_t leader = faction->GetGroup().GetLeader(0);
    ASSERT_NE(leader, kNoInstanceHandle);
    EXPECT_NE(std::find(members.begin(), members.end(), leader), members.end());
    CEntityTrait* leading = FindTrait(CName(u"Leader"), CName(u"Trait"));
    ASSERT_NE(leading, nullptr);
    EXPECT_TRUE(HasTrait(people, HandleInstanceId(leader), leading));
    EXPECT_EQ(GetTraitKey(people, HandleInstanceId(leader), leading), tribe);

    // The game's difficulty and the four policies stand on the faction.
    CEntityTrait* difficulty = FindTrait(CName(u"Difficulty"), CName(u"Trait"));
    EXPECT_NE(difficulty, nullptr) << "the data defines no trait \"Difficulty\"";
    if (difficulty != nullptr)
        EXPECT_NEAR(GetTraitValue(faction, 0, difficulty),
                CEntityFaction::GetDifficultyTraitValue(Game()->DifficultyProperty().Get()), 1e-4f);
    for (const char16_t* name : {u"Rationing", u"LaborTime", u"LaborAge", u"LaborCommon"})
    {
        CEntityTrait* policy = FindTrait(CName(name), CName(u"Policy"));
        ASSERT_NE(policy, nullptr) << ToUtf8(name);
        EXPECT_TRUE(HasTrait(faction, 0, policy)) << ToUtf8(name);
    }

    // The stores lie in piles the faction holds.
    const FoundingStores stores =
        GetFoundingStores(static_cast<uint32_t>(members.size()), Game()->DifficultyProperty().Get());
    const std::map<CEntityResource*, float> held = HeldInPiles(*faction);
    const std::pair<const char16_t*, float> wanted[] = {
        {kFoundingFishPath, stores.fish}, {kFoundingLeatherPath, stores.leather}, {kFoundingSticksPath, stores.sticks}};
    for (const auto& [path, amount] : wanted)
    {
        auto* resource = FindNodeAtPath(path).As<CEntityResource>();
        ASSERT_NE(resource, nullptr) << ToUtf8(path);
        const auto at = held.find(resource);
        ASSERT_NE(at, held.end()) << ToUtf8(path) << " lies in no pile of the faction";
        EXPECT_FLOAT_EQ(at->second, amount) << ToUtf8(path);
    }

    // The clock waits, paused, until the people are set down, as a player sets them down first.
    ASSERT_TRUE(DeployTribeNearMiddle()) << "the tribe could not be set down";

    // Through the days "LaborTime" follows the region's daylight and the policy.
    CEntityRegion* region = GetEntityRegion();
    ASSERT_NE(region, nullptr);
    const float policy = GetTraitValue(faction, 0, FindTrait(CName(u"LaborTime"), CName(u"Policy")));
    std::set<bool> seen;
    for (uint32_t hour = 0; hour < 3 * 24; ++hour)
    {
        ASSERT_TRUE(AdvanceMinutes(60));
        ASSERT_TRUE(faction->IsInstanceLive(0)) << "hour " << hour;
        EXPECT_EQ(faction->GetLaborTime(), CEntityFaction::IsLaborTime(region->GetDaylight(), policy))
            << "hour " << hour << ", daylight " << region->GetDaylight();
        seen.insert(faction->GetLaborTime());
    }
    EXPECT_EQ(seen.size(), 2u) << "working time comes and goes";

    // The save of day 3 loads back equal.
    const std::vector<uint32_t> before = Members(*faction);
    const bool labor = faction->GetLaborTime();
    const std::vector<uint8_t> factionRecord = SaveEntityRecord(*faction);
    const std::vector<uint8_t> peopleRecord = SaveEntityRecord(*people);
    const std::string saved = SaveAndRead(u"Tribe");
    ASSERT_FALSE(saved.empty());
    CScenarioOptions load = TribeOptions();
    load.load = u"Tribe";
    ASSERT_TRUE(RestartScenario(load)) << "the load stopped at phase " << Runner().GetPhase();
    faction = FindPlayerFaction();
    people = People();
    ASSERT_TRUE(faction != nullptr && people != nullptr && faction->IsInstanceLive(0));
    EXPECT_EQ(Members(*faction), before) << "a loaded game founds nobody again";
    EXPECT_EQ(faction->GetGroup().GetLeader(0), leader);
    EXPECT_EQ(faction->GetLaborTime(), labor);
    // The records of the faction and its people come back byte for byte (the clock ran on while
    // the load's frames played, so the whole saves differ in the game state's time).
    EXPECT_EQ(SaveEntityRecord(*faction), factionRecord);
    EXPECT_EQ(SaveEntityRecord(*people), peopleRecord);

    // Every living person of the tribe gone, the game is lost.
    RegisterEventHandler(kGameLoseEvent, &CountTribeLost, nullptr, nullptr, nullptr);
    g_TribeLost = 0;
    const std::vector<uint32_t>* humans = faction->GetGroup().GetHumanMembers(0);
    ASSERT_NE(humans, nullptr);
    const std::vector<uint32_t> living = *humans;
    for (size_t i = 0; i < living.size(); ++i)
    {
        EXPECT_EQ(g_TribeLost, 0) << "lost with " << living.size() - i << " people left";
        people->DestroyInstance(HandleInstanceId(living[i]), nullptr, nullptr);
    }
    EXPECT_GE(g_TribeLost, 1);
    if (kPlayEnablesTheLoseState)
    {
        for (int frame = 0; frame < 10; ++frame)
            RunFrame();
        CNode* lose = GetStateGamePlayLoseNode().As<CNode>();
        ASSERT_NE(lose, nullptr);
        EXPECT_EQ(lose->GetStateIndex(), kStateEnabled);
    }
}
