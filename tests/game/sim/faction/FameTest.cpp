// Fame and population: a day's fame from the tribe's buildings and happiness, the achievements
// of fame and of the tribe's size, the people's counts, and the saved record.
#include "tests/game/sim/creature/ConstitutionTestSupport.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

#include "game/sim/faction/Achievements.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Fame.h"
#include "game/sim/faction/Group.h"
#include "game/sim/work/Construction.h"
#include "game/sim/world/World.h"

#include <string>
#include <vector>

namespace
{
// Both achievement services write here as text, in the order of the calls: "unlock NAME" for an
// opened achievement, "STAT NAME value/maximum" for progress. Comparing the whole list also
// catches a report too many.
std::vector<std::string> g_FameReports;

// The faction here is a plain node whose fame comes from m_Fame, a component the fixture owns and
// attaches to it. Days and minutes are sent to the faction, which hands them on to the component,
// while the tests read the result from m_Fame directly.
class FameTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        Keep(u"Entity:Global", u"Tarvion/Entity/Global");
        for (const char16_t* name : {u"FactionHappy", u"Baby", u"Pregnant"})
        {
            const std::u16string folder = std::u16string(u"Tarvion/Entity/Trait/List/") + name;
            Keep(u"Group:File", folder.c_str());
            Keep(u"Entity:Trait", (folder + u"/Entity").c_str());
        }
        m_People = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity", 2);
        ASSERT_TRUE(m_People != nullptr && m_People->IsInstanceLive(0));
        // The people carry the fame component as the faction will; its rows are made here.
        AttachEmbeddedComponents(*m_People, {&m_Fame}, m_Attached);
        // Instance 0 was live before the component was attached, so the component missed the
        // create message and has to be sent one of its own.
        m_Fame.OnEvent(kGameMessageCreate, nullptr);
        Alive()->GetAge().ScaleProperty().Set(100.0f);
        // With a scale of 100, an age level of 0.3 is 30 years and falls between 20 and 60, an
        // adult; 0.7 is 70 years and past 60, old. The population panel's counts rest on these
        // numbers.
        Alive()->GetAge().AgeStageProperty().Set(F32X3{5.0f, 20.0f, 60.0f});
        g_FameReports.clear();
        SetAchievementServices({[](const char* name) { g_FameReports.push_back(std::string("unlock ") + name); },
                                [](const char* stat, const char* name, uint32_t value, uint32_t maximum) {
                                    g_FameReports.push_back(std::string(stat) + " " + name + " " +
                                                            std::to_string(value) + "/" + std::to_string(maximum));
                                }});
    }
    void TearDown() override
    {
        // The services are global, so they are emptied here; later tests would otherwise go on
        // reporting into this file's list.
        SetAchievementServices({});
        // m_Fame is a member of the fixture, so the faction must let go of it before the base
        // takes the nodes down. The pointer can be null, because googletest runs TearDown even
        // when an ASSERT in SetUp has failed.
        if (m_People != nullptr)
            DetachEmbeddedComponents(*m_People, m_Attached);
        CreatureTest::TearDown();
    }

    void Keep(const char16_t* type, const char16_t* path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path), m_Root);
        m_Made.push_back(node);
        if (CNode* made = node.As<CNode>())
            made->SetState(kStateEnabled);
    }
    CEntityTrait* Trait(const char16_t* name) { return FindTrait(CName(name), CName(u"Trait")); }
    /// A building type holding `total` and `count` built instances of it at the level.
    CEntityConstructionBuilding* Buildings(const char16_t* path, float total, uint32_t count, float level)
    {
        auto* type = Make<CEntityConstructionBuilding>(u"Entity:Construction:Building", path, 8);
        // A single stage holds the whole mass, so an instance's progress is directly the share of
        // `total` that has been built. The type is made with room for 8 instances, which bounds
        // `count`.
        SetConstitutionStages(type->GetConstitution(), {{nullptr, total}});
        for (uint32_t k = 0; k < count; ++k)
            type->GetConstitution().SetProgress(type->CreateInstance(kNoInstanceHandle, 0), level);
        return type;
    }
    void Day() { m_People->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle); }

    CEntityFaction* m_People = nullptr;
    CComponentFame m_Fame;
    std::vector<CComponent*> m_Attached;
};
} // namespace

TEST_F(FameTest, ADayOfFameIsTheBuildingsMassByTheirStateAndTheTribesHappiness)
{
    ASSERT_NE(Trait(u"FactionHappy"), nullptr);
    SetTraitValue(m_People, 0, Trait(u"FactionHappy"), 0.5f, kNoInstanceHandle);
    auto* huts = Buildings(u"Tarvion/Entity/Hut/Entity", 12.0f, 2, 1.0f);
    Buildings(u"Tarvion/Entity/Marker/Entity", 0.0f, 3, 0.3f);
    // AccumulateFame answers the day's gain and also adds it to the fame. The factor 1.5 is 1 plus
    // the happiness of 0.5. At half progress the same huts give 2 x 0.5 x 1.5 x 12 = 18, and the
    // sum stands at 36 + 18 = 54.
    EXPECT_EQ(m_Fame.AccumulateFame(0), 36u) << "2 x 1.0 x 1.5 x 12; a type holding nothing adds nothing";
    for (uint16_t id : huts->GetUsedIds())
        huts->GetConstitution().SetProgress(id, 0.5f);
    EXPECT_EQ(m_Fame.AccumulateFame(0), 18u);
    EXPECT_EQ(m_Fame.GetFame(0), 54u);

    std::u16string text;
    m_Fame.AppendDebugText(0, text);
    EXPECT_EQ(text, u"Fame:  54\n");

    // The day's sweep visits the instance once, then the fame stays until the next day.
    Day();
    // The day message begins the sweep and the minutes carry it on; 1440 of them are its full
    // period. The one visit adds another 18, which makes 54 + 18 = 72.
    for (int minute = 0; minute < 1440; ++minute)
        m_People->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Fame.GetFame(0), 72u);
    Day();
    EXPECT_EQ(m_Fame.GetFame(0), 72u) << "the finished sweep is not run again";
}

TEST_F(FameTest, FameOpensItsAchievementsByDayAndReportsProgressBySeason)
{
    const struct
    {
        uint32_t fame;
        const char* day;
        const char* season;
    } kCases[] = {
        {4999, nullptr, "QZ_FAME QZ_FAME_0 4999/5000"},
        {5000, "unlock QZ_FAME_0", "QZ_FAME QZ_FAME_1 5000/25000"},
        {24999, "unlock QZ_FAME_0", "QZ_FAME QZ_FAME_1 24999/25000"},
        {25000, "unlock QZ_FAME_1", "QZ_FAME QZ_FAME_2 25000/100000"},
        {30000, "unlock QZ_FAME_1", "QZ_FAME QZ_FAME_2 30000/100000"},
        {200000, "unlock QZ_FAME_3", "QZ_FAME QZ_FAME_4 200000/500000"},
        {500000, "unlock QZ_FAME_4", nullptr},
    };
    // The bounds count as reached: 4999 opens nothing and 5000 opens the first. A day names only
    // the highest achievement reached, so 30000 gives QZ_FAME_1 without QZ_FAME_0, while the
    // season reports progress towards the next one. At 500000 the last is open and no progress is
    // left to report.
    for (const auto& c : kCases)
    {
        // The sweep has nothing to add: no buildings.
        m_Fame.SetFame(0, c.fame);
        g_FameReports.clear();
        Day();
        EXPECT_EQ(g_FameReports, c.day ? std::vector<std::string>{c.day} : std::vector<std::string>{}) << c.fame;
        g_FameReports.clear();
        m_People->OnEvent(kGameMessageSeason, nullptr, kNoInstanceHandle);
        EXPECT_EQ(g_FameReports, c.season ? std::vector<std::string>{c.season} : std::vector<std::string>{})
            << c.fame;
    }
}

TEST_F(FameTest, TheTribesSizeOpensThePopulationAchievements)
{
    const struct
    {
        uint32_t people;
        const char* report;
    } kCases[] = {
        {23, nullptr},
        {24, "QZ_POPULATION QZ_POPULATION_0 24/25"},
        {25, "unlock QZ_POPULATION_0"},
        {30, "QZ_POPULATION QZ_POPULATION_1 30/50"},
        {31, "unlock QZ_POPULATION_0"},
        {50, "unlock QZ_POPULATION_1"},
        {60, "QZ_POPULATION QZ_POPULATION_2 60/100"},
        {61, "unlock QZ_POPULATION_1"},
        {100, "unlock QZ_POPULATION_2"},
    };
    // One call makes at most one report, either progress towards the next achievement or the
    // highest one opened. In this table the sizes that report progress, 24, 30 and 60, are
    // multiples of 6 and the others are not, so 30 and 31 differ although both are past 25.
    for (const auto& c : kCases)
    {
        g_FameReports.clear();
        UpdatePopulationAchievements(c.people);
        EXPECT_EQ(g_FameReports, c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{})
            << c.people;
    }
}

TEST_F(FameTest, ABabyCountsAsOneMoreOfThePeopleAndThePanelShowsTheCounts)
{
    const uint16_t mother = SpawnPerson();
    const uint16_t father = SpawnPerson();
    ASSERT_NE(father, kNoInstanceId);
    Alive()->GetSex().SetSex(mother, 2);
    Alive()->GetSex().SetSex(father, 1);
    Alive()->GetAge().SetAgeLevel(mother, 0.3f);
    Alive()->GetAge().SetAgeLevel(father, 0.7f);
    // The baby is no instance of its own but a trait on the mother, with the father's handle
    // beside it. Two members and this trait make the 3 people counted below.
    SetTraitValue(Alive(), mother, Trait(u"Baby"), 0.5f, Alive()->GetInstanceHandle(father));
    m_People->GetGroup().AddMember(0, Alive()->GetInstanceHandle(mother));
    m_People->GetGroup().AddMember(0, Alive()->GetInstanceHandle(father));
    EXPECT_EQ(CountFactionPeople(), 3u);

    CNode* panel = Sheet(u"People", {{u"Group", u"Group"}});
    CHandle faction = CreateNode(CName(u"Group"), CName(u"Faction"), panel->FindChild(CName(u"Group")));
    const char16_t* names[] = {u"Male", u"Female", u"Adult", u"Old", u"Baby", u"Total", u"Working", u"Idle"};
    for (const char16_t* name : names)
        CreateNode(CName(u"U32"), CName(name), faction);
    FillPopulationPanel(*m_People, 0, panel);
    // In the order of `names`. The total holds the baby, 2 + 1 = 3, but the idle do not: they are
    // the two members, neither of whom has work.
    const uint32_t expected[] = {1, 1, 1, 1, 1, 3, 0, 2};
    for (size_t k = 0; k < std::size(names); ++k)
    {
        // The cast gives null both when the property is missing and when it is of another type,
        // and the ASSERT stops either before the value is read.
        auto* value = dynamic_cast<CPropertyU32*>(
            faction.As<CNode>()->FindChild(CName(names[k])).As<CNode>()->FindProperty(CName(u"Value")).As<CProperty>());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->Get(), expected[k]) << k;
    }
    // Only the faction's instance ends here; the mother and the father are not destroyed by the
    // test. The count goes by the tribe and not by who is on the land.
    m_People->DestroyInstance(0, nullptr, nullptr);
    EXPECT_EQ(CountFactionPeople(), 0u) << "no people, nobody counted";
}

TEST_F(FameTest, TheRecordComesBackWholeAndADamagedOneLeavesNoFame)
{
    m_Fame.SetFame(0, 1234);
    m_Fame.SetFame(1, 99);
    // Starts a sweep, so that the record is saved with one under way. No minute follows, so the
    // fame stays at 1234.
    Day();
    std::vector<uint8_t> record = Save(*m_People);
    // Wiped before loading, so that 1234 can only come back out of the record.
    m_Fame.SetFame(0, 0);
    ASSERT_TRUE(Load(*m_People, record));
    EXPECT_EQ(m_Fame.GetFame(0), 1234u);
    EXPECT_EQ(m_Fame.GetSweep().GetPeriod(), 1440.0f);

    record.resize(record.size() - 3);
    EXPECT_FALSE(Load(*m_People, record));
    // Even after a failed load there is one value for each row the faction can hold, so reading
    // the fame by row stays within bounds.
    EXPECT_EQ(m_Fame.GetFameValues().size(), m_People->GetCountLimit());
}
