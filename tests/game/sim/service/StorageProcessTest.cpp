// The process store: a batch turned by time alone in "CraftWork" hours with its by-product spilled
// over the piles near the rack, the product's amount by the recipe's count and the capacity, the
// dilution of a batch by new input, recipes that are refused, who may take from the rack, the jobs
// it offers one after the other, and its saved record.
#include "game/sim/service/StorageProcess.h"

#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "tests/game/sim/work/ProcessTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cmath>
#include <limits>

namespace
{
class StorageProcessTest : public ProcessTestBase
{
};

TEST_F(StorageProcessTest, TimeAloneTurnsTheBatchInCraftWorkHoursAndEmptyingStartsTheNextOne)
{
    // Goods that never decay are processed all the same.
    m_Store.ScaleProperty().Set(0.0f);
    const uint16_t rack = Rack(10, 10, m_Dried);
    ASSERT_NE(rack, kNoInstanceId);
    const uint32_t self = RackHandle(rack);
    // Set to its product, the rack waits for the input.
    EXPECT_EQ(m_Store.GetStoredResource(rack), m_Berry);
    EXPECT_EQ(Jobs(rack, *m_Fill), std::vector<uint32_t>{self});
    EXPECT_TRUE(Jobs(rack, *m_Empty).empty());
    ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, 6.0f), 6.0f);
    EXPECT_TRUE(Jobs(rack, *m_Jobs).empty()) << "no process jobs: time alone works the batch";

    // "CraftWork" 2: two game hours.
    RunMinutes(110);
    EXPECT_EQ(m_Store.GetStoredResource(rack), m_Berry);
    EXPECT_GT(m_Store.GetProgress(rack), 0.8f);
    EXPECT_LT(m_Store.GetProgress(rack), 1.0f);
    RunMinutes(20);
    EXPECT_EQ(m_Store.GetStoredResource(rack), m_Dried);
    EXPECT_FLOAT_EQ(m_Store.GetAmount(rack), 2.0f);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 1.0f);
    EXPECT_EQ(Jobs(rack, *m_Empty), std::vector<uint32_t>{self});
    EXPECT_TRUE(Jobs(rack, *m_Fill).empty());
    // 1.25 Seeds a Berry at Difficulty 0, over two piles of 4.
    EXPECT_NEAR(SeedsOnPiles(), 7.5f, 1e-3f);
    EXPECT_EQ(m_SeedPiles->GetUsedIds().size(), 2u);
    EXPECT_FALSE(m_Store.CanAccept(rack, m_Berry)) << "a rack holding its product takes no input";

    // Carried away, the rack starts over.
    EXPECT_FLOAT_EQ(m_Store.Remove(rack, 2.0f), 2.0f);
    EXPECT_EQ(m_Store.GetStoredResource(rack), m_Berry);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.0f);
    EXPECT_EQ(Jobs(rack, *m_Fill), std::vector<uint32_t>{self});
    EXPECT_TRUE(Jobs(rack, *m_Empty).empty());
    EXPECT_TRUE(m_Store.CanAccept(rack, m_Berry));
    EXPECT_FALSE(m_Store.CanAccept(rack, m_Seeds));
}

TEST_F(StorageProcessTest, ABatchBecomesItsCountsShareOfProductUpToTheCapacity)
{
    struct Case
    {
        const char* what;
        float work;
        float productWeight;
        uint32_t difficulty;
        float berries;
        float product;
        float seeds;
    };
    const Case cases[] = {
        {"6 by 3 make 2, in one visit without work", 0.0f, 1.0f, 0, 6.0f, 2.0f, 7.5f},
        {"what the count does not divide stays a share", 0.0f, 1.0f, 0, 7.0f, 7.0f / 3.0f, 8.75f},
        {"the rack holds only one unit of a heavy product", 0.0f, 10.0f, 0, 6.0f, 1.0f, 7.5f},
        {"a work below 0 counts as none", -5.0f, 1.0f, 2, 6.0f, 2.0f, 4.5f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        m_Craft.WorkProperty().Set(test.work);
        m_Dried->WeightProperty().Set(test.productWeight);
        Game()->DifficultyProperty().Set(test.difficulty);
        for (uint16_t pile : std::vector<uint16_t>(m_SeedPiles->GetUsedIds()))
            m_SeedPiles->DestroyInstance(pile, nullptr, nullptr);
        const uint16_t rack = Rack(10, 10, m_Dried);
        ASSERT_NE(rack, kNoInstanceId);
        ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, test.berries), test.berries);
        m_Store.DecayStoredGoods(rack);
        EXPECT_EQ(m_Store.GetStoredResource(rack), m_Dried);
        EXPECT_FLOAT_EQ(m_Store.GetAmount(rack), test.product);
        EXPECT_NEAR(SeedsOnPiles(), test.seeds, 1e-4f);
        m_Racks->DestroyInstance(rack, nullptr, nullptr);
    }
}

TEST_F(StorageProcessTest, NewInputDilutesTheBatchAndTheByProductIsOfWhatWasProcessedOnly)
{
    const uint16_t rack = Rack(10, 10, m_Dried);
    ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, 2.0f), 2.0f);
    m_Store.AddProgress(rack, 0.5f);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.5f);
    EXPECT_NEAR(SeedsOnPiles(), 1.25f, 1e-5f);
    ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, 2.0f), 2.0f);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.25f);

    // A share beyond the batch finishes it and spills no more than the rest of it.
    m_Store.AddProgress(rack, 5.0f);
    EXPECT_EQ(m_Store.GetStoredResource(rack), m_Dried);
    EXPECT_NEAR(SeedsOnPiles(), 1.25f + 1.25f * 0.75f * 4.0f, 1e-4f);
    // Progress on a finished batch changes nothing.
    m_Store.AddProgress(rack, 0.5f);
    EXPECT_FLOAT_EQ(m_Store.GetAmount(rack), 4.0f / 3.0f);
    EXPECT_NEAR(SeedsOnPiles(), 1.25f + 1.25f * 0.75f * 4.0f, 1e-4f);
}

TEST_F(StorageProcessTest, ARecipeWithoutInputOrWithAFirstCountNotAbove0IsRefusedWithOneWarning)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        CEntityResource* input;
        float count;
    };
    const Case cases[] = {
        {"count 0", m_Berry, 0.0f},
        {"count below 0", m_Berry, -2.0f},
        {"count no number", m_Berry, nan},
        {"no input", nullptr, 3.0f},
    };
    size_t warnings = 0;
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        SetConstitutionStages(m_Recipe, {{test.input, test.count}});
        const uint16_t rack = Rack(10, 10, nullptr);
        ASSERT_NE(rack, kNoInstanceId);
        EXPECT_FALSE(m_Store.SetProduct(rack, m_Dried));
        // The log folds a line repeated at once into the first.
        warnings += LocationTest::m_Log.Take(u"\"/Tarvion/Entity/Local/Resource/List/Dried/Entity\" cannot be processed");
        EXPECT_LE(warnings, 1u);
        EXPECT_EQ(m_Store.GetProduct(rack), nullptr);
        EXPECT_TRUE(Jobs(rack, *m_Fill).empty());
        EXPECT_FALSE(m_Store.CanAccept(rack, m_Berry));
        EXPECT_FALSE(m_Place.IsUsable(rack)) << "no product, no processing";
        m_Racks->DestroyInstance(rack, nullptr, nullptr);
    }
    EXPECT_EQ(warnings, 1u);
}

TEST_F(StorageProcessTest, RawInputWaitsForItsProcessingAndFillJobsNeverTakeFromTheRack)
{
    auto* starved = MakeEntity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Starved/Entity");
    MakeNode(u"Group:File", u"Tarvion/Entity/Trait/List/Starved");
    const uint16_t rack = Rack(10, 10, m_Dried);
    ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, 6.0f), 6.0f);
    const uint16_t person = Person(12.5f, 10.5f);
    EXPECT_FALSE(m_Store.AllowsSourceFor(rack, m_People, person)) << "healthy";
    SetTraitValue(m_People, person, starved, 1.0f, kNoInstanceHandle);
    EXPECT_FALSE(m_Store.AllowsSourceFor(rack, m_People, person)) << "starving, but not looking for food";
    EXPECT_FALSE(m_Store.AllowsSourceFor(rack, m_Fill, 0));
    EXPECT_TRUE(m_Store.AllowsSourceFor(rack, m_Empty, 0)) << "others than people";

    // The product is anyone's, but no fill job's.
    m_Craft.WorkProperty().Set(0.0f);
    m_Store.DecayStoredGoods(rack);
    ASSERT_EQ(m_Store.GetStoredResource(rack), m_Dried);
    RemoveTrait(m_People, person, starved, kNoInstanceHandle);
    EXPECT_TRUE(m_Store.AllowsSourceFor(rack, m_People, person));
    EXPECT_FALSE(m_Store.AllowsSourceFor(rack, m_Fill, 0));
}

TEST_F(StorageProcessTest, FourJobsOfAQuarterAreOfferedOneAfterTheOtherWhileTheWorkKeepsUp)
{
    m_Store.TaskCountProperty().Set(4);
    m_Store.TaskWorkPercentProperty().Set(0.25f);
    const uint16_t rack = Rack(10, 10, m_Dried);
    const uint32_t self = RackHandle(rack);
    EXPECT_TRUE(Jobs(rack, *m_Jobs).empty()) << "nothing to process yet";
    ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, 6.0f), 6.0f);
    EXPECT_EQ(Jobs(rack, *m_Jobs), std::vector<uint32_t>{self});
    // While a job is open, time does not work the batch.
    RunMinutes(60);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.0f);

    for (int job = 0; job < 4; ++job)
    {
        SCOPED_TRACE(job);
        const uint16_t open = ProcessJob(rack);
        ASSERT_NE(open, kNoInstanceId);
        // One job's work, then the job ends as its worker's goal does.
        m_Store.AddProgress(rack, 0.25f);
        m_Store.AddJobDone(rack);
        m_Jobs->DestroyInstance(open, nullptr, nullptr);
        m_Store.UpdateJobs(rack);
    }
    EXPECT_EQ(m_Store.GetStoredResource(rack), m_Dried);
    EXPECT_TRUE(Jobs(rack, *m_Jobs).empty());
    EXPECT_FLOAT_EQ(m_Store.GetJobsDone(rack), 1.0f);

    // Work that falls behind the jobs done leaves the rest to time.
    ASSERT_FLOAT_EQ(m_Store.Remove(rack, 2.0f), 2.0f);
    ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, 6.0f), 6.0f);
    m_Store.AddJobDone(rack);
    m_Store.UpdateJobs(rack);
    EXPECT_TRUE(Jobs(rack, *m_Jobs).empty());
    RunMinutes(30);
    EXPECT_GT(m_Store.GetProgress(rack), 0.2f);
}

TEST_F(StorageProcessTest, TheBatchesAndTheRefreshListComeBackFromTheSavedRecord)
{
    const uint16_t rack = Rack(10, 10, m_Dried);
    ASSERT_FLOAT_EQ(m_Store.Add(rack, m_Berry, 6.0f), 6.0f);
    m_Store.AddProgress(rack, 0.375f);
    m_Store.TaskCountProperty().Set(2);
    m_Store.AddJobDone(rack);
    CVectorWriter writer;
    m_Store.OnEvent(kGameMessageWrite, &writer);
    const auto read = [&](const std::vector<uint8_t>& bytes) {
        CMemoryReader reader(bytes.data(), bytes.size());
        CStreamFormReadScope scope;
        ClearSavedGameReadFailure();
        m_Store.OnEvent(kGameMessageRead, &reader);
        return !HasSavedGameReadFailed();
    };

    m_Store.OnEvent(kGameMessageClear, nullptr);
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.0f);
    EXPECT_TRUE(read(writer.data));
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.375f);
    EXPECT_FLOAT_EQ(m_Store.GetJobsDone(rack), 0.5f);
    EXPECT_EQ(m_Store.GetProduct(rack), m_Dried);
    EXPECT_TRUE(m_Store.GetRefreshList().empty());
    EXPECT_EQ(m_Store.GetRefreshIndex(), kNoInstanceHandle);

    // A cut record is reported and leaves every batch at its start.
    EXPECT_FALSE(read(std::vector<uint8_t>(writer.data.begin(), writer.data.end() - 3)));
    EXPECT_EQ(LocationTest::m_Log.Take(u"the saved batches of \"Storage\" are damaged"), 1u);
    LocationTest::m_Log.Take(u"the stream ends early");
    EXPECT_FLOAT_EQ(m_Store.GetProgress(rack), 0.0f);
}
} // namespace
