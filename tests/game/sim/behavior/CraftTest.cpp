// The craft behaviour: the work step by tool, skill, knowledge, work and speed; the unit made at
// a progress of 1 with the status that ends the goal; the whole trip from the piles to the
// workshop; and the ingredients set aside, which go back when the worker cancels or an
// ingredient or a place cannot be had.
#include "tests/game/sim/work/CraftTestSupport.h"

#include "engine/files/Stream.h"
#include "game/app/SavedGame.h"
#include "game/entity/StreamForms.h"
#include "tests/support/VectorWriter.h"

#include <cmath>

namespace
{
// Drives the craft behaviour at three depths: the bare rate formula, one update from a chosen step
// state, and whole trips in which the test actor thinks turn after turn. In the trips the actor's
// idle callback hands the person to the job's Step, whose status shows whether crafting still
// runs, made its unit or failed. The craft instance holds what was fetched, while the job holds
// progress and the ingredient index, so tests read both, along with the worker's load and the
// piles. Recipe, workshop and entities come from the base fixture, and tests change the recipe or
// work amount before the job is created.
class CraftTest : public CraftTestBase
{
protected:
    /// Thinks until the job's craft answers something other than Running (at most `thinks`).
    BehaviorStatus ThinkUntilDone(uint16_t person, uint32_t thinks)
    {
        // The turn limit keeps a craft that never finishes from hanging the test: the loop gives
        // up and hands back Running, which fails the caller's expectation.
        for (uint32_t turn = 0; turn < thinks; ++turn)
        {
            // Emptied before each think, so the check below sees only what this turn reported and
            // not an ending left from an earlier one.
            m_Actor.statuses.clear();
            m_Actor.Think(person);
            // A turn may report no status at all; it counts as unfinished. The empty check must
            // come first, since back() on an empty vector is undefined.
            if (!m_Actor.statuses.empty() && m_Actor.statuses.back() != kBehaviorStatusRunning)
                return m_Actor.statuses.back();
        }
        return kBehaviorStatusRunning;
    }
    /// The spear's recipe of three: Log, Stone and Berries, one of each.
    void ThreeIngredients() { SetConstitutionStages(m_Recipe, {{m_Log, 1.0f}, {m_Stone, 1.0f}, {m_Berries, 1.0f}}); }
};

// Checks the formula alone, with no person, job or recipe involved, so a wrong rate shows here
// before it blurs the tests of whole steps.
TEST_F(CraftTest, TheStepRateFollowsToolSkillKnowledgeAndWork)
{
    struct Case
    {
        const char* what;
        float tool;
        float skill;
        float completion;
        float work;
        float rate;
    };
    // Tool 0, skill 1 and work 1 at half the knowledge: 0.016667 + 0.003125 + 0.005208 = 0.025.
    // That is below 0.027083, the midpoint between 1/60 without knowledge and 0.0375 with all of
    // it, so a straight blend of the two ends would fail this row.
    const float half = 1.0f / 60.0f + 0.75f / 240.0f + 0.25f / 48.0f;
    // The first row gives 3 x 1.5 / 120 = 0.0375. The row without work also has a skill of 0 and
    // still expects 1, so missing work must be decided before skill is multiplied in; it also
    // avoids dividing by zero. With work present, a skill of 0 yields 0 whatever the knowledge.
    const Case cases[] = {
        {"no knowledge: (T + 1) S / 60 W", 2.0f, 1.5f, 0.0f, 2.0f, 3.0f * 1.5f / 120.0f},
        {"all of it: (T + 1) S 0.0375 / W", 0.0f, 1.0f, 1.0f, 2.0f, 0.0375f / 2.0f},
        {"half of it", 0.0f, 1.0f, 0.5f, 1.0f, half},
        {"no work: one step", 5.0f, 0.0f, 0.0f, 0.0f, 1.0f},
        {"a negative work is no work", 0.0f, 1.0f, 0.0f, -3.0f, 1.0f},
        {"a skill of 0 makes nothing", 0.0f, 0.0f, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        EXPECT_NEAR(CEntityBehaviorCraft::ComputeStepRate(test.tool, test.skill, test.completion, test.work), test.rate,
                    1e-6f);
    }
}

// Each row starts the craft directly in its work step and runs it once, so the change in the job's
// progress is that one step and no walking or fetching is involved.
TEST_F(CraftTest, AWorkStepAddsTheRateTimesTheSpeedAndTheUnitIsMadeAtOne)
{
    CComponentAttribute skill(u"Skill", kComponentKindSkill);
    // Declared after the skill so that it is destroyed before it; swapping the two lines would
    // leave the guard holding a destroyed component.
    const CScopedAttach skillAttached(skill, m_People);
    struct Case
    {
        const char* what;
        float skill;
        float knowledge;
        float work;
        uint32_t speed;
        float before;
        float after;
    };
    // With skill 2, all the knowledge and work 2 the step is 2 x 0.0375 / 2 = 0.0375, taking 0.5
    // to 0.5375. The last row would pass 1 even at speed 0, as 0.99 + 1/60 is about 1.0067, so it
    // proves the cap. The row without work has a skill of only 0.25 and still finishes, because
    // skill plays no part there.
    const Case cases[] = {
        {"plain", 1.0f, 0.0f, 1.0f, 0, 0.0f, 1.0f / 60.0f},
        {"speed 1 doubles it", 1.0f, 0.0f, 1.0f, 1, 0.0f, 2.0f / 60.0f},
        {"skill 2 and all the knowledge", 2.0f, 1.0f, 2.0f, 0, 0.5f, 0.5f + 0.0375f},
        {"no work finishes at once", 0.25f, 0.0f, 0.0f, 0, 0.0f, 1.0f},
        {"never past 1", 1.0f, 0.0f, 1.0f, 2, 0.99f, 1.0f},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        skill.ScaleProperty().Set(test.skill);
        m_Craft.WorkProperty().Set(test.work);
        SetSpeed(test.speed);
        const uint16_t person = Person(20.5f, 21.5f);
        // The knowledge of the row goes in as the person's Masonry trait, which the craft must
        // read for itself; the formula test passes it as a plain number instead.
        SetTraitValue(m_People, person, Trait(u"Masonry"), test.knowledge, kNoInstanceHandle);
        const uint16_t job = Job();
        ASSERT_NE(job, kNoInstanceId);
        // Set before the craft runs, since the step adds to whatever the job already holds:
        // progress belongs to the job and not to the worker.
        m_Jobs->SetProgress(job, test.before);
        const uint16_t id = Crafting(person, job, kBehaviorStepEnabled);
        ASSERT_NE(id, kNoInstanceId);
        const BehaviorStatus status = Run(id, person);
        EXPECT_NEAR(m_Jobs->GetProgress(job), test.after, 1e-5f);
        // The expected progress picks the branch: a row that reaches 1 must hand over the unit in
        // that same update, and a row below 1 must leave the load without any part of a spear.
        if (test.after >= 1.0f)
        {
            // The status that ends the goal, one unit in the load, nothing left to give back.
            EXPECT_EQ(status, kCraftStatusUnitMade);
            // Pins the number behind the named constant as well, so renumbering the status is
            // noticed here.
            EXPECT_EQ(status, 4);
            EXPECT_FLOAT_EQ(Carried(person, m_Spear), 1.0f);
            EXPECT_EQ(m_Crafting->GetStepState(id), kBehaviorStepDone);
        }
        else
        {
            EXPECT_EQ(status, kBehaviorStatusRunning);
            EXPECT_FLOAT_EQ(Carried(person, m_Spear), 0.0f);
        }
        // The rows share one fixture, so craft, job and person go before the next row makes its
        // own.
        m_Crafting->DestroyInstance(id, nullptr, nullptr);
        m_Jobs->DestroyInstance(job, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(CraftTest, ACrafterFetchesEachIngredientWorksAtTheWorkshopAndLeavesWithTheUnit)
{
    // Two steps make the unit.
    m_Craft.WorkProperty().Set(1.0f / 30.0f);
    ASSERT_NE(Pile(24, 24, m_Log, 5.0f), kNoInstanceId);
    ASSERT_NE(Pile(16, 24, m_Stone, 5.0f), kNoInstanceId);
    const uint16_t person = Person(20.5f, 18.5f);
    const uint16_t job = Job();
    ASSERT_NE(job, kNoInstanceId);
    // The row is the person the actor is thinking for; the job id is captured by value and stays
    // valid for the whole test. Whatever Step answers is what ThinkUntilDone waits on.
    m_Actor.idle = [this, job](uint16_t row) { return static_cast<BehaviorStatus>(m_Jobs->Step(job, *m_People, row)); };

    // Forty turns are only a ceiling for the two fetches, the walk and the work; the test does not
    // fix how many are really used.
    EXPECT_EQ(ThinkUntilDone(person, 40), kCraftStatusUnitMade);
    EXPECT_FLOAT_EQ(Carried(person, m_Spear), 1.0f);
    // Exactly one of each went in.
    EXPECT_FLOAT_EQ(InPiles(m_Log), 4.0f);
    EXPECT_FLOAT_EQ(InPiles(m_Stone), 4.0f);
    // The index counts the stages already fetched, so for Log and Stone it ends at 2, one past the
    // last stage.
    EXPECT_EQ(m_Jobs->GetIngredientIndex(job), 2u);
    EXPECT_FLOAT_EQ(m_Jobs->GetProgress(job), 1.0f);
}

TEST_F(CraftTest, ACuttingRecipeWithoutAToolToBeHadIsCraftedAtAToolValueOfZero)
{
    m_Craft.ToolProperty().SetIndex(1);
    // Guards the choice by index above: if the order of the tool kinds changed, the test would
    // otherwise go on with another tool and prove nothing about cutting.
    ASSERT_EQ(m_Craft.GetToolKind(), kComponentKindToolCut);
    m_Craft.WorkProperty().Set(1.0f / 30.0f);
    ASSERT_NE(Pile(24, 24, m_Log, 5.0f), kNoInstanceId);
    ASSERT_NE(Pile(16, 24, m_Stone, 5.0f), kNoInstanceId);
    const uint16_t person = Person(20.5f, 18.5f);
    const uint16_t job = Job();
    m_Actor.idle = [this, job](uint16_t row) { return static_cast<BehaviorStatus>(m_Jobs->Step(job, *m_People, row)); };
    // The tool search finds nothing; the work goes on, two steps of 0.5 as without a tool.
    EXPECT_EQ(ThinkUntilDone(person, 40), kCraftStatusUnitMade);
    EXPECT_FLOAT_EQ(Carried(person, m_Spear), 1.0f);
}

// Covers the split on cancelling: the first ingredient ends up in the worker's load, and the
// others return to piles.
TEST_F(CraftTest, CancellingAfterThreeIngredientsPutsTwoDownAndKeepsTheFirstInTheLoad)
{
    ThreeIngredients();
    // Work that takes long: the worker is at it when the cancel comes.
    m_Craft.WorkProperty().Set(100.0f);
    ASSERT_NE(Pile(24, 24, m_Log, 5.0f), kNoInstanceId);
    ASSERT_NE(Pile(16, 24, m_Stone, 5.0f), kNoInstanceId);
    ASSERT_NE(Pile(24, 16, m_Berries, 5.0f), kNoInstanceId);
    const uint16_t person = Person(20.5f, 18.5f);
    const uint16_t job = Job();
    m_Actor.idle = [this, job](uint16_t row) { return static_cast<BehaviorStatus>(m_Jobs->Step(job, *m_People, row)); };
    // Stops at the first sign of progress, when fetching is over. At a work of 100 a plain step
    // adds 1/60 / 100, about 0.00017, so the unit cannot be finished within these turns.
    for (uint32_t turn = 0; turn < 20 && m_Jobs->GetProgress(job) <= 0.0f; ++turn)
        m_Actor.Think(person);
    ASSERT_GT(m_Jobs->GetProgress(job), 0.0f);
    // Exactly one craft may be live, or front() below could pick an instance other than this
    // worker's.
    ASSERT_EQ(m_Crafting->GetUsedIds().size(), 1u);
    const uint16_t id = m_Crafting->GetUsedIds().front();
    ASSERT_EQ(m_Crafting->GetFetchedResources(id).size(), 3u);
    EXPECT_EQ(m_Crafting->GetFetchedAmounts(id), (std::vector<float>{1.0f, 1.0f, 1.0f}));

    // Cancel answers false while it still has something to put down, so it is called again until
    // it answers true; ten calls are the limit.
    bool done = false;
    for (uint32_t turn = 0; turn < 10 && !done; ++turn)
        done = m_Crafting->Cancel(id, m_People, person);
    EXPECT_TRUE(done);
    EXPECT_TRUE(m_Crafting->GetFetchedResources(id).empty());
    EXPECT_FLOAT_EQ(Carried(person, m_Log), 1.0f);
    EXPECT_FLOAT_EQ(InPiles(m_Stone), 5.0f);
    EXPECT_FLOAT_EQ(InPiles(m_Berries), 5.0f);
    // Together with the one carried this makes the 5 Logs of the start, so none was lost or
    // doubled.
    EXPECT_FLOAT_EQ(InPiles(m_Log), 4.0f);
    // The job keeps its progress for the next worker.
    EXPECT_GT(m_Jobs->GetProgress(job), 0.0f);
}

TEST_F(CraftTest, AFailureGivesTheIngredientsSetAsideBack)
{
    struct Case
    {
        const char* what;
        bool stone;
        bool workshop;
    };
    // No Stone anywhere: the Log fetched first comes back; no place to craft: Log and Stone.
    const Case cases[] = {{"an ingredient nowhere", false, true}, {"no craft place", true, false}};
    // The order of the rows matters: the second destroys the workshop and nothing builds it again,
    // so a row that needs the workshop must come before it.
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        ASSERT_NE(Pile(24, 24, m_Log, 5.0f), kNoInstanceId);
        if (test.stone)
            ASSERT_NE(Pile(16, 24, m_Stone, 5.0f), kNoInstanceId);
        if (!test.workshop)
            m_Houses->DestroyInstance(m_Workshop, nullptr, nullptr);
        const uint16_t person = Person(20.5f, 18.5f);
        const uint16_t job = Job();
        ASSERT_NE(job, kNoInstanceId);
        m_Actor.idle = [this, job](uint16_t row) {
            return static_cast<BehaviorStatus>(m_Jobs->Step(job, *m_People, row));
        };
        EXPECT_EQ(ThinkUntilDone(person, 20), kBehaviorStatusNotPossible);
        // Nothing was lost: what is not in the load lies in a pile again.
        EXPECT_FLOAT_EQ(Carried(person, m_Log) + InPiles(m_Log), 5.0f);
        // Without a Stone pile the total must stay 0, which also shows that giving back does not
        // create goods that were never fetched.
        EXPECT_FLOAT_EQ(Carried(person, m_Stone) + InPiles(m_Stone), test.stone ? 5.0f : 0.0f);
        EXPECT_FLOAT_EQ(Carried(person, m_Log), 1.0f);
        // A failure ends only the behaviour: the job stays for the next worker.
        EXPECT_TRUE(m_Jobs->IsInstanceLive(job));
        // Walks a copy of the ids, so that destroying piles cannot disturb the list being looped
        // over. Piles left behind would spoil the totals of the next row.
        for (uint16_t pile : std::vector<uint16_t>(m_Piles->GetUsedIds()))
            m_Piles->DestroyInstance(pile, nullptr, nullptr);
        m_Jobs->DestroyInstance(job, nullptr, nullptr);
        m_People->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(CraftTest, ARecipeWithMoreResourcesThanCountsUsesOnlyTheCountedStages)
{
    std::vector<const char16_t*> links;
    const std::u16string log = m_Log->GetPathText();
    const std::u16string stone = m_Stone->GetPathText();
    // The array holds bare pointers into the two strings, so both strings must outlive the
    // SetLinkTexts call.
    links = {log.c_str(), stone.c_str()};
    m_Recipe.ResourceProperty().SetLinkTexts(links.data(), links.size());
    // Two resources but a single count: the shorter list decides, giving one stage.
    m_Recipe.CountProperty().Set(std::vector<float>{1.0f});
    EXPECT_EQ(GetCraftRecipe(SpearKey()).stages, 1u);

    // No work means a rate of 1, so the first work step completes the unit. No Stone pile is
    // placed, so a recipe that still asked for Stone would end as not possible.
    m_Craft.WorkProperty().Set(0.0f);
    ASSERT_NE(Pile(24, 24, m_Log, 5.0f), kNoInstanceId);
    const uint16_t person = Person(20.5f, 18.5f);
    const uint16_t job = Job();
    m_Actor.idle = [this, job](uint16_t row) { return static_cast<BehaviorStatus>(m_Jobs->Step(job, *m_People, row)); };
    // No Stone is needed: the unit is made from the Log alone.
    EXPECT_EQ(ThinkUntilDone(person, 20), kCraftStatusUnitMade);
    EXPECT_FLOAT_EQ(Carried(person, m_Spear), 1.0f);
    EXPECT_FLOAT_EQ(InPiles(m_Log), 4.0f);
}

TEST_F(CraftTest, TheIngredientListsAndJobLinksComeBackFromASave)
{
    ThreeIngredients();
    m_Craft.WorkProperty().Set(100.0f);
    ASSERT_NE(Pile(24, 24, m_Log, 5.0f), kNoInstanceId);
    ASSERT_NE(Pile(16, 24, m_Stone, 5.0f), kNoInstanceId);
    ASSERT_NE(Pile(24, 16, m_Berries, 5.0f), kNoInstanceId);
    const uint16_t person = Person(20.5f, 18.5f);
    const uint16_t job = Job();
    m_Actor.idle = [this, job](uint16_t row) { return static_cast<BehaviorStatus>(m_Jobs->Step(job, *m_People, row)); };
    for (uint32_t turn = 0; turn < 20 && m_Jobs->GetProgress(job) <= 0.0f; ++turn)
        m_Actor.Think(person);
    ASSERT_EQ(m_Crafting->GetUsedIds().size(), 1u);
    const uint16_t id = m_Crafting->GetUsedIds().front();
    // A copy taken before saving, to compare with what the read brings back.
    const std::vector<uint32_t> fetched = m_Crafting->GetFetchedResources(id);
    ASSERT_EQ(fetched.size(), 3u);
    const float progress = m_Jobs->GetProgress(job);

    CVectorWriter behaviors;
    m_Crafting->OnEvent(kGameMessageWrite, &behaviors, kNoInstanceHandle);
    CVectorWriter jobs;
    m_Jobs->OnEvent(kGameMessageWrite, &jobs, kNoInstanceHandle);
    // Wipes the job's values after writing, so that the checks below can pass only if the read
    // restored them.
    m_Jobs->SetProgress(job, 0.0f);
    m_Jobs->SetIngredientIndex(job, 0);

    ClearSavedGameReadFailure();
    // The read version is global state: it is set before any read and put back to 0 afterwards, so
    // later tests do not inherit it.
    SetSavedGameReadVersion(kSavedGameVersion);
    {
        CStreamFormReadScope scope;
        CMemoryReader behaviorReader(behaviors.data.data(), behaviors.data.size());
        m_Crafting->OnEvent(kGameMessageRead, &behaviorReader, kNoInstanceHandle);
    }
    {
        CStreamFormReadScope scope;
        CMemoryReader jobReader(jobs.data.data(), jobs.data.size());
        m_Jobs->OnEvent(kGameMessageRead, &jobReader, kNoInstanceHandle);
    }
    SetSavedGameReadVersion(0);
    EXPECT_FALSE(HasSavedGameReadFailed());
    ASSERT_TRUE(m_Crafting->IsInstanceLive(id));
    EXPECT_EQ(m_Crafting->GetFetchedResources(id), fetched);
    EXPECT_EQ(m_Crafting->GetFetchedAmounts(id), (std::vector<float>{1.0f, 1.0f, 1.0f}));
    // The link is compared as a handle, which shows that the craft still points at the same job
    // after both streams were read.
    EXPECT_EQ(m_Crafting->GetJob(id), JobHandle(job));
    EXPECT_FLOAT_EQ(m_Jobs->GetProgress(job), progress);
    EXPECT_EQ(m_Jobs->GetIngredientIndex(job), 3u);

    // A record cut short is refused without a crash, and the lists start empty.
    ClearSavedGameReadFailure();
    SetSavedGameReadVersion(kSavedGameVersion);
    {
        CStreamFormReadScope scope;
        // Offers only the first 6 bytes of the written stream, so the reader runs out of data
        // partway.
        CMemoryReader cut(behaviors.data.data(), 6);
        m_Crafting->OnEvent(kGameMessageRead, &cut, kNoInstanceHandle);
    }
    SetSavedGameReadVersion(0);
    EXPECT_TRUE(HasSavedGameReadFailed());
    // The failure flag outlives the read, so it is cleared here to keep it from reaching another
    // test.
    ClearSavedGameReadFailure();
}
} // namespace
