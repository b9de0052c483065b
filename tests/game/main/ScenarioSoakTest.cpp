// Long scenario runs (scripts/soak runs them optimised; scripts/test leaves them out): the Kernel
// scenario through three hundred game days, minute by minute, keeps its pools whole; the Meadow
// through five game years saves alike whether or not it was saved and loaded on the way; the
// Village through sixty game days has its births, deaths and decay and loads what it saved.
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Trait.h"
#include "tests/support/ScenarioFixture.h"
#include "tests/support/ScenarioMeadow.h"
#include "tests/support/ScenarioVillage.h"

#include <map>
#include <set>

using ScenarioSoakTest = ScenarioFixture;
using ScenarioMeadowSoakTest = ScenarioMeadowFixture;

TEST_F(ScenarioSoakTest, KernelKeepsItsPoolsThroughThreeHundredDays)
{
    CScenarioOptions options;
    options.name = "Kernel";
    options.seed = 3;
    options.seedGiven = true;
    ASSERT_TRUE(StartScenario(options)) << "stopped at phase " << Runner().GetPhase();
    const std::u16string before = DescribeScenarioGame();
    const size_t pools = before.find(u", instances ");
    ASSERT_NE(pools, std::u16string::npos);
    const uint32_t start = Game()->GetElapsedMinutes();
    for (uint32_t day = 0; day < 300; ++day)
        ASSERT_TRUE(AdvanceMinutes(1440)) << "day " << day;
    EXPECT_EQ(Game()->GetElapsedMinutes(), start + 300 * 1440);
    const std::u16string after = DescribeScenarioGame();
    // Nothing in the kernel alone makes or ends instances as time passes.
    EXPECT_EQ(after.substr(after.find(u", instances ")), before.substr(pools));
}

// Five game years of the Meadow: two years, a save and its load, three more years save the same
// bytes as five years played straight; the species stay below their limits all along.
TEST_F(ScenarioMeadowSoakTest, MeadowFiveYearsWithASaveAndLoadAfterTwoSavesTheBytesOfFiveStraight)
{
    constexpr uint32_t kYear = 12 * kMeadowMonthMinutes;
    ASSERT_TRUE(StartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    for (uint32_t year = 1; year <= 5; ++year)
    {
        ASSERT_TRUE(AdvanceMinutes(kYear)) << "year " << year;
        const std::vector<uint32_t> counts = SpeciesCounts();
        for (size_t s = 0; s < counts.size(); ++s)
            EXPECT_LT(counts[s], Species(s)->GetCountLimit()) << SpeciesName(s) << " in year " << year;
    }
    ExpectSoundMap("after five years");
    const std::string straight = SaveAndRead(u"Straight");
    ASSERT_FALSE(straight.empty());

    ASSERT_TRUE(RestartScenario(MeadowOptions(7))) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(2 * kYear));
    ASSERT_FALSE(SaveAndRead(u"Two").empty());
    CScenarioOptions load = MeadowOptions(7);
    load.load = u"Two";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    ASSERT_TRUE(AdvanceMinutes(3 * kYear));
    ExpectSameBytes(straight, SaveAndRead(u"Resumed"));
}

// Sixty game days of the Village (five of its game years): with the scenario's fertile people and
// deer, women and hinds fall pregnant and give birth, every child beside its mother; old deer die
// and leave carcasses, which decay; a save on day 30, loaded, keeps every trait, pregnancy,
// carried load and herd link.
TEST_F(ScenarioMeadowSoakTest, VillageSixtyDaysOfBirthsDeathsAndDecayWithASaveOnDayThirty)
{
    ASSERT_TRUE(StartScenario(VillageOptions(7))) << "stopped at phase " << Runner().GetPhase();
    CEntityHumanAlive* people = VillagePeople();
    CEntityAnimalWild* deer = VillageDeer();
    auto* carcasses = dynamic_cast<CEntity*>(deer != nullptr ? deer->GetSuccessorEntity() : nullptr);
    ASSERT_TRUE(people != nullptr && deer != nullptr && carcasses != nullptr);
    CEntityTrait* pregnant = FindTrait(CName(u"Pregnant"), CName(u"Trait"));
    ASSERT_NE(pregnant, nullptr);
    std::set<uint16_t> pregnancies;
    std::set<uint16_t> carcassesSeen;
    std::map<uint16_t, float> carcassLevels;
    bool decayed = false;
    auto watch = [&]() {
        for (uint16_t id : people->GetUsedIds())
            if (GetTraitValue(people, id, pregnant) > 0.0f)
                pregnancies.insert(id);
        auto* constitution = dynamic_cast<CComponentConstitution*>(carcasses->GetComponentOfKind(19));
        for (uint16_t id : carcasses->GetUsedIds())
        {
            const float level = constitution != nullptr ? constitution->GetLevel(id) : 0.0f;
            const auto seen = carcassLevels.find(id);
            decayed = decayed || (seen != carcassLevels.end() && level < seen->second);
            carcassLevels[id] = level;
            carcassesSeen.insert(id);
        }
        // A carcass that is gone has decayed to its remains.
        for (auto it = carcassLevels.begin(); it != carcassLevels.end();)
            if (!carcasses->IsInstanceLive(it->first))
            {
                decayed = true;
                it = carcassLevels.erase(it);
            }
            else
                ++it;
    };
    auto play = [&](uint32_t days) {
        for (uint32_t hour = 0; hour < days * 24; ++hour)
        {
            if (!AdvanceMinutes(60))
                return false;
            watch();
        }
        return true;
    };
    ASSERT_TRUE(play(30));
    const CVillageRecord saved = RecordVillage();
    ASSERT_FALSE(SaveAndRead(u"Village30").empty());
    CScenarioOptions load = VillageOptions(7);
    load.load = u"Village30";
    ASSERT_TRUE(RestartScenario(load)) << "stopped at phase " << Runner().GetPhase();
    ExpectSameVillageRecord(saved, RecordVillage());
    people = VillagePeople();
    deer = VillageDeer();
    carcasses = dynamic_cast<CEntity*>(deer != nullptr ? deer->GetSuccessorEntity() : nullptr);
    ASSERT_TRUE(people != nullptr && deer != nullptr && carcasses != nullptr);
    ASSERT_TRUE(play(30));

    // Children: the instances with a mother, each of the mother's kind.
    uint32_t children = 0, fawns = 0;
    for (CEntity* entity : {static_cast<CEntity*>(people), static_cast<CEntity*>(deer)})
    {
        CComponentSex* sex = VillageSexOf(entity);
        ASSERT_NE(sex, nullptr);
        for (uint16_t id : entity->GetUsedIds())
        {
            if (sex->GetMother(id) == kNoInstanceHandle)
                continue;
            (entity == people ? children : fawns) += 1;
            EXPECT_EQ(ResolveInstanceEntity(sex->GetMother(id)), entity) << "child " << id << " of another kind";
        }
    }
    RecordProperty("Pregnancies", int(pregnancies.size()));
    RecordProperty("Children", int(children));
    RecordProperty("Fawns", int(fawns));
    RecordProperty("Carcasses", int(carcassesSeen.size()));
    EXPECT_GE(pregnancies.size(), 1u) << "no woman fell pregnant";
    EXPECT_GE(children, 1u) << "no child was born";
    EXPECT_GE(fawns, 1u) << "no fawn was born";
    EXPECT_GE(carcassesSeen.size(), 1u) << "no deer died of age";
    EXPECT_TRUE(decayed) << "no carcass decayed";
}
