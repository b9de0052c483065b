// Production: the season around the year, the daily amount by capacity, age, climate and
// difficulty, the initial fill of new instances and after the pre-simulation, the day's cycle,
// and its saved record. A real bush species with berries stands on the plant tests' flat map.
#include "game/sim/service/Production.h"

#include "game/sim/creature/Age.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Storage.h"
#include "tests/game/sim/creature/PlantTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Fixture with one bush species whose store holds berries, ten to a fully grown plant. SetUp links
// resource, store and production and sets June; the tests then pick a season, place bushes and
// drive production by the day message or by direct calls. Expected amounts are computed again in
// the tests, so a change to the production formula must be repeated here.
class ProductionTest : public PlantTest
{
protected:
    void SetUp() override
    {
        PlantTest::SetUp();
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        m_ResourceNode = CreateNodeAtPath(CName(u"Entity:Resource"), CName(u"Tarvion/Entity/Resource/Berries"), m_Root);
        m_Berries = m_ResourceNode.As<CEntityResource>();
        ASSERT_NE(m_Berries, nullptr);
        m_Bush = Vegetal(u"Entity:Vegetal:Bush", u"Blackberry");
        ASSERT_NE(m_Bush, nullptr);
        // The store is set up before any bush is placed, because a bush may get its first goods
        // the moment it is made.
        m_Bush->GetStorage().StorageResourceProperty().SetNode(m_Berries->GetHandle());
        m_Bush->GetStorage().StorageCountProperty().Set(10.0f);
        m_Production = dynamic_cast<CComponentProduction*>(m_Bush->GetComponentOfKind(kComponentKindProduction));
        ASSERT_NE(m_Production, nullptr);
        // Adult from the start: the age test has its own case.
        m_Bush->GetAge().AgeStageProperty().Set(F32X3{0.0f, 0.0f, 100.0f});
        Global()->MonthProperty().SetIndex(5); // June
    }
    void TearDown() override
    {
        // The animal test hangs components that are members of this fixture on its entities. They
        // are detached while the handles still hold those entities; for the other tests the list
        // is empty.
        for (CComponent* component : m_Attached)
            component->SetOwner(nullptr);
        m_Herds.Release();
        m_Animals.Release();
        m_ResourceNode.Release();
        PlantTest::TearDown();
    }

    /// A bush at the cell, grown to its full height so that it holds its whole capacity.
    uint16_t Bush(uint32_t column, uint32_t row)
    {
        const uint16_t id = Place(*m_Bush, column, row);
        if (id != kNoInstanceId)
            m_Bush->GetHeight().AddLevel(id, 1.0f);
        return id;
    }
    // The start is a month index with 0 for January, the duration a number of months: 0 means no
    // season, 12 the whole year. With the June of SetUp, Season(5, 3) is in season.
    void Season(uint32_t start, uint32_t duration)
    {
        m_Production->StartProperty().SetIndex(start);
        m_Production->DurationProperty().Set(duration);
    }
    CComponentStorageFixed& Stock() { return m_Bush->GetStorage(); }
    /// One day's goods for a capacity a (already scaled) over a season of `months` at speed 0.
    static float Daily(float a, float months) { return ((1.0f - a) * 0.05f + a) * 1440.0f / (4320.0f * months); }

    CHandle m_ResourceNode;
    CHandle m_Herds;
    CHandle m_Animals;
    std::vector<CComponent*> m_Attached;
    CComponentAge m_HerdAge;
    CComponentHeight m_HerdHeight;
    CComponentStorageFixed m_AnimalStock;
    CComponentProduction m_AnimalProduction;
    CComponentMember m_AnimalMember;
    CEntityResource* m_Berries = nullptr;
    CEntityVegetal* m_Bush = nullptr;
    CComponentProduction* m_Production = nullptr;
};
} // namespace

// Each case lists its months, and both queries are held against that list: the one given a month
// and the one reading the calendar. November for three months is the case that wraps, to 10, 11
// and 0; a plain comparison with start + duration would lose January.
TEST_F(ProductionTest, TheSeasonRunsFromItsStartMonthCountedAroundTheYear)
{
    struct Case
    {
        const char* what;
        uint32_t start;
        uint32_t duration;
        std::vector<uint32_t> months;
    };
    const Case cases[] = {
        {"no season", 0, 0, {}},
        {"all year", 7, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"November for three months", 10, 3, {10, 11, 0}},
        {"June for three months", 5, 3, {5, 6, 7}},
        {"December alone", 11, 1, {11}},
    };
    for (const Case& c : cases)
    {
        Season(c.start, c.duration);
        for (uint32_t month = 0; month < 12; ++month)
        {
            const bool in = std::find(c.months.begin(), c.months.end(), month) != c.months.end();
            EXPECT_EQ(m_Production->IsMonthInSeason(month), in) << c.what << ", month " << month;
            Global()->MonthProperty().SetIndex(month);
            EXPECT_EQ(m_Production->IsInSeason(), in) << c.what << ", the calendar at " << month;
        }
    }
}

TEST_F(ProductionTest, TheDifficultyFactorCountsSandboxAsBeginner)
{
    EXPECT_FLOAT_EQ(GetDifficultyOutputFactor(0), 1.25f);
    EXPECT_FLOAT_EQ(GetDifficultyOutputFactor(1), 1.0f);
    EXPECT_FLOAT_EQ(GetDifficultyOutputFactor(2), 0.75f);
    EXPECT_FLOAT_EQ(GetDifficultyOutputFactor(3), 1.25f);
    EXPECT_FLOAT_EQ(GameMonthMinutes(0), 4320.0f);
    EXPECT_FLOAT_EQ(GameMonthMinutes(2), 1440.0f);
}

// The factor scales the capacity before the 0.05 share is blended in, so the yield is not
// proportional to it. With capacity 10 and speed 0 the season has nine days: factor 1.25 gives
// 11.925 / 9 = 1.325 a day, 0.75 gives 7.175 / 9 = 0.797. At speed 2 it has three days, and factor
// 1 gives 9.55 / 3 = 3.183.
TEST_F(ProductionTest, ADayInSeasonGivesEveryBushItsShareScaledByClimateAndDifficulty)
{
    Season(5, 3);
    const uint16_t first = Bush(10, 10);
    const uint16_t second = Bush(14, 10);
    ASSERT_NE(second, kNoInstanceId);
    const float capacity = Stock().GetUnitCapacity(first);
    ASSERT_EQ(capacity, 10.0f);
    ASSERT_EQ(Stock().GetAmount(first), 0.0f) << "a seasonal producer starts empty";

    struct Case
    {
        const char* what;
        uint32_t difficulty;
        uint32_t speed;
        float factor;
    };
    const Case cases[] = {
        {"beginner", 0, 0, 1.25f},
        {"hardcore", 2, 0, 0.75f},
        {"sandbox counts as beginner", 3, 0, 1.25f},
        {"a faster game has shorter months", 1, 2, 1.0f},
    };
    for (const Case& c : cases)
    {
        // Takes out more than a bush can hold, which leaves it at zero, so each case measures one
        // day alone.
        Stock().DecreaseAmount(first, 100.0f);
        Stock().DecreaseAmount(second, 100.0f);
        Game()->DifficultyProperty().Set(c.difficulty);
        Game()->SpeedProperty().Set(c.speed);
        m_Bush->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
        const float a = capacity * c.factor;
        const float expected = ((1.0f - a) * 0.05f + a) * 1440.0f / (GameMonthMinutes(c.speed) * 3.0f);
        EXPECT_NEAR(Stock().GetAmount(first), expected, 1e-4f) << c.what;
        EXPECT_NEAR(Stock().GetAmount(second), expected, 1e-4f) << c.what;
    }
    EXPECT_FLOAT_EQ(m_Production->GetCycle().GetPeriod(), 1440.0f);
    EXPECT_FLOAT_EQ(m_Production->GetCycle().GetElapsed(), 1440.0f) << "the day's cycle is over at once";

    // A species out of its temperatures bears only the least share; outside the season nothing
    // happens.
    Stock().DecreaseAmount(first, 100.0f);
    // Out of its range the scaled capacity is 0 and only the 0.05 remains: 0.05 x 1440 / 4320 =
    // 0.0167. The month length is read for speed 2 because the last case left the game there.
    m_Bush->GetDistribution().TemperatureRangeProperty().Set(F32X2{10.0f, 20.0f});
    m_Bush->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    const float least = 0.05f * 1440.0f / (GameMonthMinutes(2) * 3.0f);
    EXPECT_NEAR(Stock().GetAmount(first), least, 1e-6f);
    // The narrow range is lifted first, so that the season alone stops the bush: 5, 6 and 7 are in
    // it, 8 is the first month outside.
    m_Bush->GetDistribution().TemperatureRangeProperty().Set(F32X2{0.0f, 0.0f});
    Global()->MonthProperty().SetIndex(8);
    m_Bush->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    EXPECT_NEAR(Stock().GetAmount(first), least, 1e-6f);
}

// Difficulty 1 has factor 1, so a day brings 9.55 / 9 = 1.061. The tenth day would reach 10.61,
// but the store takes only the 0.45 still free. The produced total follows what was accepted and
// stays at 10 on the eleventh call.
TEST_F(ProductionTest, AFullSeasonAboutFillsTheStoreAndAFullOneGetsNothing)
{
    Season(5, 3);
    Game()->DifficultyProperty().Set(1);
    const uint16_t id = Bush(10, 10);
    ASSERT_NE(id, kNoInstanceId);
    // The nine days of the slowest game's three months: 0.95 x 10 + 0.05 in all.
    for (int day = 0; day < 9; ++day)
        m_Production->ProduceDaily(id);
    EXPECT_NEAR(Stock().GetAmount(id), 9.55f, 1e-3f);
    EXPECT_NEAR(m_Production->GetProducedTotal(), Stock().GetAmount(id), 1e-4);
    EXPECT_FALSE(Stock().IsFull(id));
    // What does not fit is not counted as made.
    m_Production->ProduceDaily(id);
    EXPECT_EQ(Stock().GetAmount(id), 10.0f);
    EXPECT_NEAR(m_Production->GetProducedTotal(), 10.0, 1e-4);
    m_Production->ProduceDaily(id);
    EXPECT_NEAR(m_Production->GetProducedTotal(), 10.0, 1e-4);
}

// Bearing begins at young + (adult - young) / 4, which is 1.5 years for the stages 1 and 3 set
// here. The cases 1.4 and 1.6 lie close on either side.
TEST_F(ProductionTest, ABushBearsOnlyFromAQuarterOfTheWayFromYoungToAdult)
{
    Season(0, 12);
    Game()->DifficultyProperty().Set(1);
    const uint16_t id = Bush(10, 10);
    ASSERT_NE(id, kNoInstanceId);
    m_Bush->GetAge().AgeStageProperty().Set(F32X3{1.0f, 3.0f, 10.0f});
    const float life = m_Bush->GetAge().GetEffectiveScale();
    ASSERT_GT(life, 0.0f);
    struct Case
    {
        float years;
        bool bears;
    };
    for (const Case c : {Case{0.0f, false}, Case{1.4f, false}, Case{1.6f, true}, Case{3.0f, true}, Case{9.0f, true}})
    {
        Stock().DecreaseAmount(id, 100.0f);
        // The age level is a fraction of the effective scale, not a number of years, hence the
        // division.
        m_Bush->GetAge().SetAgeLevel(id, c.years / life);
        ASSERT_NEAR(m_Bush->GetAge().GetAgeOf(id), c.years, 1e-4f);
        m_Production->ProduceDaily(id);
        EXPECT_EQ(Stock().GetAmount(id) > 0.0f, c.bears) << c.years << " years";
    }
}

// The first fill is (0.25c + 0.75c x r) times the difficulty factor, rounded up and cut to the
// capacity c. Without a season it happens as the bush is placed, with one at the end of the
// pre-simulation. For c = 10 and factor 1.25, r = 0.5 gives 7.8125 and so 8, while r = 0.8 gives
// 11, cut to 10.
TEST_F(ProductionTest, NewBushesOfNoSeasonStartWithARandomShareAndSeasonalOnesAfterThePreSimulation)
{
    // No season: a new instance gets between a quarter and all of its capacity, times 1.25.
    Season(0, 0);
    for (uint32_t i = 0; i < 6; ++i)
    {
        const uint16_t id = Place(*m_Bush, 5 + 2 * i, 20);
        ASSERT_NE(id, kNoInstanceId);
        const float c = Stock().GetUnitCapacity(id);
        ASSERT_GT(c, 0.0f);
        // The lower bound is cut to c too, since rounding up can pass a small capacity: c = 0.5
        // gives 0.156, rounded to 1.
        EXPECT_GE(Stock().GetAmount(id), std::min(std::ceil(0.25f * c * 1.25f), c));
        EXPECT_LE(Stock().GetAmount(id), c);
        // The share is the next draw of the game's table, rounded up.
        Stock().DecreaseAmount(id, 100.0f);
        // Looked up before the fill, which uses up this same draw; another draw in between would
        // shift it.
        const float r = NextDraw();
        m_Production->FillInitially(id);
        EXPECT_FLOAT_EQ(Stock().GetAmount(id), std::min(std::ceil((0.25f * c + 0.75f * c * r) * 1.25f), c)) << r;
    }
    // An instance made by another one of its kind is no new plant of the table: it starts empty.
    const uint16_t made = m_Bush->GetLocation().SpawnAt(20.5f, 24.5f, 0.0f, FLT_MAX, m_Bush->GetInstanceHandle(0),
                                                         kNoInstanceHandle);
    ASSERT_NE(made, kNoInstanceId);
    EXPECT_EQ(Stock().GetAmount(made), 0.0f);
    m_Bush->OnEvent(kGameMessagePreSimulationEnd, nullptr, kNoInstanceHandle);

    // In season they start empty, and the end of the pre-simulation fills them all.
    m_Bush->OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    m_Bush->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    Season(5, 3);
    Game()->DifficultyProperty().Set(2);
    const uint16_t a = Bush(10, 10);
    const uint16_t b = Bush(12, 10);
    ASSERT_NE(b, kNoInstanceId);
    EXPECT_EQ(Stock().GetAmount(a), 0.0f);
    // The fill takes the bushes in the order they were placed, so a gets the next draw and b the
    // one after. With factor 0.75 the result lies between 2 and 8, below the capacity.
    const float ra = NextDraw(0), rb = NextDraw(1);
    m_Bush->OnEvent(kGameMessagePreSimulationEnd, nullptr, kNoInstanceHandle);
    EXPECT_FLOAT_EQ(Stock().GetAmount(a), std::min(std::ceil((2.5f + 7.5f * ra) * 0.75f), 10.0f));
    EXPECT_FLOAT_EQ(Stock().GetAmount(b), std::min(std::ceil((2.5f + 7.5f * rb) * 0.75f), 10.0f));

}

// The day's cycle is over at once, so the record holds no ids and only its fixed part is written:
// 12 + 4 + 4 = 20 bytes.
TEST_F(ProductionTest, TheCycleRecordReadsBackAndADamagedOneIsDropped)
{
    Season(5, 3);
    for (uint32_t i = 0; i < 3; ++i)
        Bush(10 + 2 * i, 10);
    m_Bush->OnEvent(kGameMessageDay, nullptr, kNoInstanceHandle);
    CVectorWriter writer;
    m_Production->OnEvent(kGameMessageWrite, &writer);
    // F32 period, F32 elapsed, F32 fraction, u16 next, u16 count, u32 n, n u16 ids.
    ASSERT_EQ(writer.data.size(), 20u);
    float period = 0.0f;
    std::memcpy(&period, writer.data.data(), 4);
    EXPECT_FLOAT_EQ(period, 1440.0f);

    // The failure flag lives outside the component. It is cleared before each read so that the
    // result speaks for that read alone, and once more at the end of the test.
    const auto read = [&](const std::vector<uint8_t>& bytes) {
        CMemoryReader reader(bytes.data(), bytes.size());
        CStreamFormReadScope scope;
        ClearSavedGameReadFailure();
        m_Production->OnEvent(kGameMessageRead, &reader);
        return !HasSavedGameReadFailed();
    };
    EXPECT_TRUE(read(writer.data));
    EXPECT_FLOAT_EQ(m_Production->GetCycle().GetPeriod(), 1440.0f);

    // A snapshot longer than the species can hold.
    std::vector<uint8_t> bad(writer.data);
    // Bytes 16 to 19 hold n. On a little-endian machine this makes it 65535 ids, none of which
    // follow in the record. After the failed read the period is 0, so the earlier cycle does not
    // survive either.
    bad[16] = 0xFF;
    bad[17] = 0xFF;
    EXPECT_FALSE(read(bad));
    EXPECT_EQ(m_Log.Take(u"Tarvion/Entity/Local/Vegetal/Blackberry: the saved production cycle is damaged"), 1u);
    m_Log.Take(u"");
    EXPECT_EQ(m_Production->GetCycle().GetPeriod(), 0.0f);
    ClearSavedGameReadFailure();
}

// The goat has a store, production and membership but no age or height component; both values come
// from the herd it joins. Capacity 10 at herd height 0.5 counts as 5.
TEST_F(ProductionTest, AnAnimalWithoutAgeOfItsOwnBearsAsOldAndAsBigAsItsGroup)
{
    RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CEntity>, true);
    m_Herds = CreateNodeAtPath(CName(u"Entity:Animal:Wild"), CName(u"Tarvion/Entity/Herd"), m_Root);
    m_Animals = CreateNodeAtPath(CName(u"Entity:Animal:Wild"), CName(u"Tarvion/Entity/Goat"), m_Root);
    auto* herds = m_Herds.As<CEntity>();
    auto* animals = m_Animals.As<CEntity>();
    ASSERT_TRUE(herds != nullptr && animals != nullptr);
    m_Attached = {&m_HerdAge, &m_HerdHeight, &m_AnimalStock, &m_AnimalProduction, &m_AnimalMember};
    m_HerdAge.SetOwner(herds);
    m_HerdHeight.SetOwner(herds);
    for (CComponent* component : std::initializer_list<CComponent*>{&m_AnimalStock, &m_AnimalProduction,
                                                                    &m_AnimalMember})
        component->SetOwner(animals);
    for (CEntity* entity : {herds, animals})
    {
        entity->CountLimitProperty().Set(8);
        entity->SetState(kStateEnabled);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }
    m_AnimalStock.StorageResourceProperty().SetNode(m_Berries->GetHandle());
    m_AnimalStock.StorageCountProperty().Set(10.0f);
    m_AnimalProduction.DurationProperty().Set(12);
    m_HerdAge.AgeStageProperty().Set(F32X3{1.0f, 3.0f, 10.0f});

    const uint16_t herd = herds->CreateInstance(kNoInstanceHandle, 0);
    const uint16_t goat = animals->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_TRUE(herd != kNoInstanceId && goat != kNoInstanceId);
    ASSERT_EQ(m_AnimalStock.GetAmount(goat), 0.0f) << "a seasonal producer that is no flock starts empty";
    ASSERT_TRUE(m_AnimalMember.AddGroup(goat, herds->GetInstanceHandle(herd)));
    // AddLevel is relative, so the difference to the present level is passed to land on 0.5.
    m_HerdHeight.AddLevel(herd, 0.5f - m_HerdHeight.GetLevel(herd));
    ASSERT_FLOAT_EQ(m_HerdHeight.GetEffectiveValue(herd), 0.5f);
    const float life = m_HerdAge.GetEffectiveScale();

    // A young herd gives nothing; a grown one a day's share of the capacity times its height.
    m_HerdAge.SetAgeLevel(herd, 1.2f / life);
    // The herd's 1.2 years decide here: with stages 1 and 3, bearing begins at 1.5.
    m_AnimalProduction.ProduceDaily(goat);
    EXPECT_EQ(m_AnimalStock.GetAmount(goat), 0.0f);
    m_HerdAge.SetAgeLevel(herd, 5.0f / life);
    m_AnimalProduction.ProduceDaily(goat);
    EXPECT_NEAR(m_AnimalStock.GetAmount(goat), Daily(5.0f, 12.0f), 1e-5f) << "no climate, no difficulty";

    // The first goods are a share of the capacity times the group's height.
    m_AnimalStock.DecreaseAmount(goat, 100.0f);
    const float r = NextDraw();
    m_AnimalProduction.FillInitially(goat);
    // Unlike the daily amount, the first fill carries the factor 1.25: r = 0 gives 1.5625 and so
    // 2, and any r above 0.52 already rounds up to the full 5.
    EXPECT_FLOAT_EQ(m_AnimalStock.GetAmount(goat), std::min(std::ceil((1.25f + 3.75f * r) * 1.25f), 5.0f));
}
