// Seeding on a real local map: the round that visits each live instance once a period, the dead
// leaving it, its saved form, the pre-simulation's passes, the count limit, where seedlings
// land, which occupants a seed replaces, and the light test against real shade.
#include "game/sim/creature/Seeding.h"

#include "game/sim/creature/Plant.h"
#include "tests/game/sim/creature/PlantTestSupport.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
/// The id of `State:Game:LocalSimulate`.
constexpr int32_t kPreSimulationStateId = 13;

// A function-local static lets the captureless lambda in SetUp read the state id while tests
// change it through the returned reference. It outlives each fixture, so its value carries over
// from one test to the next unless reset.
int32_t& CurrentState()
{
    static int32_t id = -1;
    return id;
}

class SeedingTest : public PlantTest
{
protected:
    void SetUp() override
    {
        PlantTest::SetUp();
        // Without this reset, a test that runs after one that set the pre-simulation state would
        // start in that state.
        CurrentState() = -1;
        // The source reads the id at each call, so a test can switch states halfway by assigning
        // CurrentState(), with nothing to install again. The base TearDown removes it.
        SetCurrentStateIdSource([] { return CurrentState(); });
        // Speed 2 gives the 1440-minute period that the minute counts and saved values below rely
        // on.
        Game()->SpeedProperty().Set(2);
    }

    /// A species that seeds at every visit, two to three cells away.
    template <class TEntity>
    TEntity* Seeder(const char16_t* type, const std::u16string& name, uint32_t countLimit = 64)
    {
        TEntity* entity = Species<TEntity>(type, name, countLimit);
        if (entity == nullptr)
            return nullptr;
        // A chance this large stays far above 1 after the kind factors, the smallest of which is
        // 0.45, so the tests need not depend on a lucky draw.
        entity->GetSeeding().SeedProbabilityProperty().Set(1.0e9f);
        // The parent stands at its cell's centre, at most about 0.71 from a corner, so a distance
        // of at least 2 puts each seed in another cell.
        entity->GetSeeding().SeedRadiusProperty().Set(F32X2{2.0f, 3.0f});
        return entity;
    }
    uint32_t Occupant(uint32_t column, uint32_t row)
    {
        return Local()->GetOccupant(kOccupancyObjects, static_cast<int32_t>(column), static_cast<int32_t>(row));
    }
};

// Follows one round from its start through a death to its end, then into the next round.
TEST_F(SeedingTest, APeriodStartsARoundOverTheLiveInstancesAndTheDeadLeaveIt)
{
    CEntityVegetal* tree = Species<CEntityVegetal>(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_NE(tree, nullptr);
    // With no chance to seed, no seedling can join, so the counts below change only through the
    // one death.
    tree->GetSeeding().SeedProbabilityProperty().Set(0.0f);
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < 5; ++i)
        ids.push_back(Place(*tree, 8 + 3 * i, 10));
    for (uint16_t id : ids)
        ASSERT_NE(id, kNoInstanceId);

    tree->OnEvent(kGameMessagePeriod, nullptr, kNoInstanceHandle);
    // Held by reference so that the later checks see the running round, not its state at this
    // moment.
    const CInstanceSweep& round = tree->GetSeeding().GetSweep();
    EXPECT_FLOAT_EQ(round.GetPeriod(), 1440.0f);
    EXPECT_EQ(round.GetCount(), 5u);
    EXPECT_EQ(round.GetSnapshot(), ids);
    // A second period event while the round runs changes nothing.
    tree->OnEvent(kGameMessagePeriod, nullptr, kNoInstanceHandle);
    EXPECT_EQ(round.GetCount(), 5u);

    // The fourth of five instances dies before any minute has passed, so it is still waiting for
    // its visit. The round must shrink to 4 instead of later visiting a dead id.
    tree->DestroyInstance(ids[3], nullptr, nullptr);
    EXPECT_EQ(round.GetCount(), 4u);
    // One minute more than the 1440-minute period, so the last visit is due by the end; the next
    // index then equals the count, 4.
    for (int minute = 0; minute < 1441; ++minute)
        tree->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(round.GetNext(), 4u);
    // The next period starts a fresh round over who lives now.
    tree->OnEvent(kGameMessagePeriod, nullptr, kNoInstanceHandle);
    EXPECT_EQ(round.GetCount(), 4u);
    EXPECT_EQ(round.GetNext(), 0u);
}

// Checks the round's byte layout first, then that a full save and load of the entity restores it.
TEST_F(SeedingTest, TheRoundIsSavedInItsOwnForm)
{
    CEntityVegetal* tree = Species<CEntityVegetal>(u"Entity:Vegetal:Tree", u"Oak");
    ASSERT_NE(tree, nullptr);
    tree->GetSeeding().SeedProbabilityProperty().Set(0.0f);
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_NE(Place(*tree, 10 + 4 * i, 12), kNoInstanceId);
    tree->OnEvent(kGameMessagePeriod, nullptr, kNoInstanceHandle);
    // Stopping at minute 500 of 1440 leaves the round unfinished, so the elapsed time is neither 0
    // nor the whole period.
    for (int minute = 0; minute < 500; ++minute)
        tree->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);

    CVectorWriter writer;
    // The message goes to the seeding part alone, so the buffer holds none of the entity's other
    // data and the offsets start at 0.
    tree->GetSeeding().OnEvent(kGameMessageWrite, &writer);
    const CInstanceSweep& round = tree->GetSeeding().GetSweep();
    // 26 bytes: period at 0, elapsed at 4, four bytes at 8 that are not checked here, next index
    // at 12, count at 14, the id list's length at 16, then three ids of two bytes from 20. It must
    // be an ASSERT, since the copies below read up to byte 20.
    ASSERT_EQ(writer.data.size(), 4u + 4u + 4u + 2u + 2u + 4u + 3u * 2u);
    float period = 0.0f;
    float elapsed = 0.0f;
    uint16_t cursor = 0;
    uint16_t count = 0;
    uint32_t n = 0;
    std::memcpy(&period, writer.data.data(), 4);
    std::memcpy(&elapsed, writer.data.data() + 4, 4);
    std::memcpy(&cursor, writer.data.data() + 12, 2);
    std::memcpy(&count, writer.data.data() + 14, 2);
    std::memcpy(&n, writer.data.data() + 16, 4);
    EXPECT_FLOAT_EQ(period, 1440.0f);
    EXPECT_FLOAT_EQ(elapsed, 500.0f);
    EXPECT_EQ(cursor, round.GetNext());
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(n, 3u);

    const std::vector<uint8_t> record = Save(*tree);
    // Load clears the entity before reading, so the values checked next must come from the record.
    ASSERT_TRUE(Load(*tree, record));
    EXPECT_FLOAT_EQ(round.GetPeriod(), 1440.0f);
    EXPECT_FLOAT_EQ(round.GetElapsed(), 500.0f);
    // Compared with the index taken from the bytes earlier, because the round itself has been
    // overwritten by the load.
    EXPECT_EQ(round.GetNext(), cursor);
    // Saving again must give identical bytes, which also covers fields not checked one by one.
    EXPECT_EQ(Save(*tree), record);
}

TEST_F(SeedingTest, SeedlingsLandNearTheirParentOffItsCellAndStartYoung)
{
    CEntityVegetal* bush = Seeder<CEntityVegetal>(u"Entity:Vegetal:Bush", u"Hazel");
    ASSERT_NE(bush, nullptr);
    bush->FindProperty(CName(u"Age")).As<CPropertyF32>()->Set(20.0f);
    // The first stage, 1.0, is the Young threshold that the seedlings' age is compared with below.
    bush->GetAge().AgeStageProperty().Set(F32X3{1.0f, 2.0f, 15.0f});
    const uint16_t parent = Place(*bush, 20, 20);
    ASSERT_NE(parent, kNoInstanceId);
    bush->GetAge().SetAgeLevel(parent, 0.5f);

    // A seed that lands on another bush cannot replace it, so twelve tries may give fewer than
    // twelve seedlings; the check asks only for more than the parent.
    for (int i = 0; i < 12; ++i)
        bush->GetSeeding().Spread(parent, 1.0e9f);
    EXPECT_GT(bush->GetInstanceCount(), 1u);
    const PlacementRecord& home = bush->GetLocation().GetPosition(parent);
    for (uint16_t id : bush->GetUsedIds())
    {
        if (id == parent)
            continue;
        const PlacementRecord& at = bush->GetLocation().GetPosition(id);
        const float distance = std::hypot(at.x - home.x, at.y - home.y);
        // The small margin absorbs float rounding in the position and the distance.
        EXPECT_GE(distance, 2.0f - 1e-4f);
        EXPECT_LE(distance, 3.0f + 1e-4f);
        EXPECT_FALSE(static_cast<uint32_t>(at.x) == 20 && static_cast<uint32_t>(at.y) == 20);
        // Position and occupancy grid must agree: the cell under the truncated position holds this
        // seedling's own handle.
        EXPECT_EQ(Occupant(static_cast<uint32_t>(at.x), static_cast<uint32_t>(at.y)), bush->GetInstanceHandle(id));
        // A seedling of its own species starts at the Young threshold.
        EXPECT_FLOAT_EQ(bush->GetAge().GetAgeOf(id), 1.0f);
    }
}

TEST_F(SeedingTest, AFullSpeciesNeverSeedsUntilOneDies)
{
    // The limit of 2 is used up by the two bushes placed below.
    CEntityVegetal* bush = Seeder<CEntityVegetal>(u"Entity:Vegetal:Bush", u"Hazel", 2);
    ASSERT_NE(bush, nullptr);
    const uint16_t a = Place(*bush, 12, 12);
    const uint16_t b = Place(*bush, 25, 25);
    ASSERT_NE(b, kNoInstanceId);
    bush->GetAge().SetAgeLevel(a, 0.5f);
    const uint32_t cursor = Game()->GetRandomCursor();
    bush->GetSeeding().Spread(a, 1.0e9f);
    EXPECT_EQ(bush->GetInstanceCount(), 2u);
    // A full species does not even draw.
    EXPECT_EQ(Game()->GetRandomCursor(), cursor);

    bush->DestroyInstance(b, nullptr, nullptr);
    bush->GetSeeding().Spread(a, 1.0e9f);
    // The death frees one place and the seed fills it: 2 to 1 and back to 2, never past the limit.
    EXPECT_EQ(bush->GetInstanceCount(), 2u);
}

TEST_F(SeedingTest, ASeedReplacesGrassButNeverALargerOrEqualKind)
{
    CEntityVegetal* tree = Seeder<CEntityVegetal>(u"Entity:Vegetal:Tree", u"Oak");
    CEntityVegetal* plant = Seeder<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Fern");
    // The meadow needs 13 x 13 - 1 = 168 instances, more than the default limit of 64.
    CEntityGrass* grass = Species<CEntityGrass>(u"Entity:Grass", u"Meadow", 512);
    ASSERT_TRUE(tree && plant && grass);
    // Grass on every cell around the parents' cells.
    for (uint32_t row = 14; row <= 26; ++row)
        for (uint32_t column = 14; column <= 26; ++column)
            if (!(column == 20 && row == 20))
            {
                ASSERT_NE(Place(*grass, column, row), kNoInstanceId);
            }
    const uint32_t grassBefore = grass->GetInstanceCount();
    const uint16_t oak = Place(*tree, 20, 20);
    ASSERT_NE(oak, kNoInstanceId);
    tree->GetAge().SetAgeLevel(oak, 0.5f);
    for (int i = 0; i < 5; ++i)
        tree->GetSeeding().Spread(oak, 1.0e9f);
    const uint32_t seedlings = tree->GetInstanceCount() - 1;
    EXPECT_GT(seedlings, 0u);
    // Seeds reach at most 3 from (20.5, 20.5), so cells 17 to 23, all inside the meadow. Each
    // seedling therefore costs exactly one grass.
    EXPECT_EQ(grass->GetInstanceCount(), grassBefore - seedlings);

    // A plant next to the oaks: its seeds land on grass or on a young oak, which it never takes.
    const uint32_t trees = tree->GetInstanceCount();
    // Age 0 is the one age at which an occupant may be replaced, so from here only the oaks'
    // larger kind protects them. The ids are copied so that the loop does not walk the live list.
    for (uint16_t id : std::vector<uint16_t>(tree->GetUsedIds()))
        if (id != oak)
            tree->GetAge().SetAgeLevel(id, 0.0f);
    const uint16_t fern = plant->GetUsedIds().empty() ? kNoInstanceId : plant->GetUsedIds().front();
    EXPECT_EQ(fern, kNoInstanceId);
    // The plant takes a cell of the meadow.
    const uint32_t meadow = Local()->GetOccupant(kOccupancyObjects, 20, 15);
    ASSERT_TRUE(grass->IsInstanceLive(HandleInstanceId(meadow)));
    grass->DestroyInstance(HandleInstanceId(meadow), nullptr, nullptr);
    const uint16_t parent = Place(*plant, 20, 15);
    ASSERT_NE(parent, kNoInstanceId);
    plant->GetAge().SetAgeLevel(parent, 0.5f);
    for (int i = 0; i < 20; ++i)
        plant->GetSeeding().Spread(parent, 1.0e9f);
    // The fern's seeds reach rows 12 to 18 and the oak's rows 17 to 23, so the two can meet in
    // rows 17 and 18.
    EXPECT_EQ(tree->GetInstanceCount(), trees);
}

TEST_F(SeedingTest, ALightPlantInATallerTreesShadeDiesOverTime)
{
    CEntityVegetal* tree = Species<CEntityVegetal>(u"Entity:Vegetal:Tree", u"Oak");
    CEntityVegetal* fern = Species<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Fern");
    ASSERT_TRUE(tree && fern);
    tree->GetHeight().ScaleProperty().Set(10.0f);
    fern->GetHeight().ScaleProperty().Set(1.0f);
    fern->GetSeeding().SeedLightProperty().SetIndex(kSeedLightLight);
    // No seedlings appear, so the visits below test only the death by shade.
    fern->GetSeeding().SeedProbabilityProperty().Set(0.0f);
    ASSERT_NE(Place(*tree, 20, 18), kNoInstanceId); // two rows lower: its shade reaches
    const uint16_t shaded = Place(*fern, 20, 20);
    const uint16_t open = Place(*fern, 10, 10);
    ASSERT_NE(open, kNoInstanceId);
    EXPECT_FALSE(fern->GetSeeding().PassesLightTestAt(20.5f, 20.5f));
    EXPECT_TRUE(fern->GetSeeding().PassesLightTestAt(10.5f, 10.5f));
    // Shade is only looked for on the lower-row side.
    EXPECT_TRUE(fern->GetSeeding().PassesLightTestAt(20.5f, 16.5f));

    // Each visit draws once for the death: below 0.05 the shaded fern dies.
    int visits = 0;
    // The cap keeps the loop finite; at 0.05 a visit, a shaded fern should last about 20 visits on
    // average.
    while (fern->IsInstanceLive(shaded) && visits < 2000)
    {
        fern->GetSeeding().VisitInstance(shaded);
        ++visits;
    }
    EXPECT_FALSE(fern->IsInstanceLive(shaded));
    EXPECT_GT(visits, 1);
    // At the shaded rate, surviving 200 visits would have a chance of about 0.00004, so survival
    // shows that a lit fern is spared.
    for (int i = 0; i < 200; ++i)
        fern->GetSeeding().VisitInstance(open);
    EXPECT_TRUE(fern->IsInstanceLive(open));

    // A "Shadow" species passes where it is shaded, and while a young map is pre-simulated.
    fern->GetSeeding().SeedLightProperty().SetIndex(kSeedLightShadow);
    EXPECT_TRUE(fern->GetSeeding().PassesLightTestAt(20.5f, 20.5f));
    EXPECT_FALSE(fern->GetSeeding().PassesLightTestAt(10.5f, 10.5f));
    // The same open spot that just failed must now pass, through the state alone.
    CurrentState() = kPreSimulationStateId;
    EXPECT_TRUE(fern->GetSeeding().PassesLightTestAt(10.5f, 10.5f));
}

TEST_F(SeedingTest, PreSimulationSeedsGrassOncePerYearAndTheRestOncePerPeriod)
{
    CEntityVegetal* plant = Species<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Fern");
    CEntityGrass* grass = Species<CEntityGrass>(u"Entity:Grass", u"Meadow");
    ASSERT_TRUE(plant && grass);
    // With no chance at all a visit draws once (the chance draw) and stops.
    plant->GetSeeding().SeedProbabilityProperty().Set(0.0f);
    grass->GetSeeding().SeedProbabilityProperty().Set(0.0f);
    // Only the three placed here: the pre-simulation spreads none by the distribution.
    plant->GetDistribution().DensityProperty().Set(0.0f);
    grass->GetDistribution().DensityProperty().Set(0.0f);
    ASSERT_NE(Place(*plant, 12, 12), kNoInstanceId);
    ASSERT_NE(Place(*grass, 22, 22), kNoInstanceId);
    ASSERT_NE(Place(*grass, 24, 22), kNoInstanceId);
    // Set before the begin message, so its handlers already see the pre-simulation state.
    CurrentState() = kPreSimulationStateId;
    // The casts give both list elements one type, which the braced list needs.
    for (CEntity* entity : {static_cast<CEntity*>(plant), static_cast<CEntity*>(grass)})
        entity->OnEvent(kGameMessagePreSimulationBegin, nullptr, kNoInstanceHandle);

    // Taken after the begin message, so draws made there do not count.
    uint32_t cursor = Game()->GetRandomCursor();
    grass->OnEvent(kGameMessagePreSimulatedPeriod, nullptr, kNoInstanceHandle);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor);
    grass->OnEvent(kGameMessagePreSimulatedYear, nullptr, kNoInstanceHandle);
    // Two grasses, one chance draw each.
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 2);
    cursor = Game()->GetRandomCursor();
    // Sent to the seeding part directly, so anything else the entity does on this message stays
    // out of the draw count.
    plant->GetSeeding().OnEvent(kGameMessagePreSimulatedYear, nullptr);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor);
    plant->GetSeeding().OnEvent(kGameMessagePreSimulatedPeriod, nullptr);
    EXPECT_EQ(Game()->GetRandomCursor(), cursor + 1);
}
} // namespace
