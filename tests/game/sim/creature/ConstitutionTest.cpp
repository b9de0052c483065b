// Constitution: the stage walk and the stage operations, AddProgress within a stage and by the
// size factor, the 48 and 49 crossings and the repair ask, decay per cycle (with the Sandbox
// slowdown that must slow, the resource-less rate, fuel, the carried, the emptied), the catch-up
// cycle, the saved record, the stage rows of the panels and the debug text.
#include "game/sim/creature/Constitution.h"
#include "engine/files/Stream.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/entity/ComponentSet.h"
#include "game/entity/StreamForms.h"
#include "game/sim/service/Resource.h"
#include "game/sim/service/Service.h"
#include "game/sim/service/Storage.h"
#include "game/sim/work/Work.h"
#include "tests/game/sim/creature/AgeTestSupport.h"
#include "tests/game/sim/creature/ConstitutionTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cmath>

namespace
{
/// A location that says which container holds each instance.
class CContainerProbe : public CLocationProbe
{
public:
    // The id is ignored, so one value answers for every instance, and a test that changes it moves
    // all of them at once.
    uint32_t GetContainer(uint16_t) const override { return container; }
    uint32_t container = kNoInstanceHandle;
};

/// A pile's storage that counts how often its look was asked to follow the fill.
class CPileProbe : public CComponentStorageFixed
{
public:
    void UpdateVisual(uint16_t id) override
    {
        // The id is noted before the base call, which keeps the pile's own behaviour intact while
        // the probe listens.
        refreshed.push_back(id);
        CComponentStorageFixed::UpdateVisual(id);
    }
    std::vector<uint16_t> refreshed;
};

// Fixture for one house entity and two resources. A test declares its constitution component
// locally, attaches it with StartHouse, gives it stages with SetConstitutionStages, and then makes
// instances with House. Stages may be replaced between instances, as the stage walk test does,
// because amounts are worked out from the stage list and the stored progress.
class ConstitutionTest : public AgeWorldTest
{
protected:
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        // The types must be registered before the entities below are made, since those are created
        // by type name.
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        RegisterNodeType(u"Entity:Task:Build", u"", &CreateNewNode<CEntityTaskBuild>, true);
        RegisterNodeType(u"Entity:Human:Alive", u"", &CreateNewNode<CEntityHumanAlive>, true);
        m_Wood = Entity<CEntityResource>(u"Entity:Resource", u"Resource/Wood");
        m_Stone = Entity<CEntityResource>(u"Entity:Resource", u"Resource/Stone");
        m_House = Entity<CEntity>(u"Entity:Object", u"Object/House");
        // The limit has to be in place before StartHouse sends the create message. The saved
        // record test relies on it, expecting 16 progress values and an empty slot 15.
        m_House->CountLimitProperty().Set(16);
    }

    /// Attaches the components (the constitution first) and starts a game.
    void StartHouse(CComponentConstitution& constitution, std::initializer_list<CComponent*> others = {})
    {
        // Owners are set before the create message goes out, so the house already has its
        // components when it starts. Components that are attached later need that message sent
        // again.
        constitution.SetOwner(m_House);
        for (CComponent* component : others)
            component->SetOwner(m_House);
        m_Probe.SetOwner(m_House);
        m_House->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    }

    /// A house at a progress.
    uint16_t House(CComponentConstitution& constitution, float progress)
    {
        const uint16_t id = m_House->CreateInstance(kNoInstanceHandle, 0);
        constitution.SetProgress(id, progress);
        // Creating the instance and setting its progress can themselves send messages. Forgetting
        // them here means Heard counts just what the test does afterwards.
        m_Probe.heard.clear();
        return id;
    }

    /// How often the probe heard the message for the instance.
    size_t Heard(uint16_t id, uint32_t code) const
    {
        size_t count = 0;
        // Both id and code must match, so messages for other houses in the same test do not
        // disturb the count.
        for (const auto& heard : m_Probe.heard)
            count += heard.id == id && heard.code == code ? 1 : 0;
        return count;
    }

    /// One whole decay cycle of the sweep: the hour that starts it and its 480 minutes.
    static void RunCycle(CComponentConstitutionDecaying& constitution)
    {
        constitution.OnEvent(kGameMessageHour, nullptr);
        // The bound is inclusive, so the sweep gets one minute message more than the constant
        // says, which takes it to the end of its period.
        for (int minute = 0; minute <= static_cast<int>(kConstitutionDecayMinutes); ++minute)
            constitution.OnEvent(kGameMessageMinute, nullptr);
    }

    CEntityResource* m_Wood = nullptr;
    CEntityResource* m_Stone = nullptr;
    CEntity* m_House = nullptr;
    CProbeComponent m_Probe{60};
};

/// Stage amounts of a decay: a stage of `count` with "Decay" `years` over `minutes` at Speed 0.
float DecayAmount(float count, float years, float minutes)
{
    // For example, 10 units at 2 years over 480 minutes lose 4800 / 103680, about 0.0463. The loss
    // follows the stage's full count, not what is left of it. Years must not be 0, so the test of
    // "Decay" 0 compares with the earlier amount instead.
    return count * minutes / (51840.0f * years);
}
} // namespace

TEST_F(ConstitutionTest, TheStageWalkFindsWhereMaterialGoesAndWhereItComesFrom)
{
    CComponentConstitution constitution;
    StartHouse(constitution);
    struct Case
    {
        float wood, stone, progress;
        int32_t stage, fromEnd;
        float used, usedFromEnd;
        float missing;
    };
    // In the first row the total is 30 and half of it, 15, is present: the wood is full with 10
    // and the stone holds 5, so 15 are missing. In the second row 10 of 20 are present, exactly on
    // the border between the stages, which is where the two walks must give different answers.
    const Case cases[] = {
        {10.0f, 20.0f, 0.5f, 1, 1, 5.0f, 5.0f, 15.0f},
        // A full stage: material goes on to the next, and is taken from the full one.
        {10.0f, 10.0f, 0.5f, 1, 0, 0.0f, 10.0f, 10.0f},
        {10.0f, 20.0f, 0.0f, 0, 0, 0.0f, 0.0f, 10.0f},
        // Complete: nothing to add to.
        {10.0f, 20.0f, 1.0f, -1, 1, 0.0f, 20.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        // The stages change on a component that is already running, so the total and both walks
        // must follow the new counts without another create message.
        SetConstitutionStages(constitution, {{m_Wood, c.wood}, {m_Stone, c.stone}});
        EXPECT_FLOAT_EQ(constitution.GetTotal(), c.wood + c.stone);
        const uint16_t id = House(constitution, c.progress);
        const CConstitutionStage stage = constitution.GetStage(id);
        const CConstitutionStage fromEnd = constitution.GetStageFromEnd(id);
        EXPECT_EQ(stage.stage, c.stage) << c.progress;
        EXPECT_FLOAT_EQ(stage.used, c.used) << c.progress;
        EXPECT_EQ(fromEnd.stage, c.fromEnd) << c.progress;
        EXPECT_FLOAT_EQ(fromEnd.used, c.usedFromEnd) << c.progress;
        const CConstitutionMissing missing = constitution.GetMissingAmount(id);
        EXPECT_EQ(missing.stage, c.stage);
        // A stage of -1 means that there is nothing left to add to, and then no resource may be
        // named either.
        EXPECT_EQ(missing.resource, c.stage == 1 ? m_Stone : c.stage == 0 ? m_Wood : nullptr);
        EXPECT_FLOAT_EQ(missing.amount, c.missing);
        // Resource, stage amount and remaining amount follow the walk from the end, because they
        // describe the stage that material is taken from. The missing amount above follows the
        // forward walk.
        EXPECT_EQ(constitution.GetStageResource(id), c.fromEnd == 1 ? m_Stone : m_Wood);
        EXPECT_FLOAT_EQ(constitution.GetStageAmount(id), c.fromEnd == 1 ? c.stone : c.wood);
        EXPECT_FLOAT_EQ(constitution.GetRemainingAmount(id), c.usedFromEnd);
        m_House->DestroyInstance(id, nullptr, nullptr);
    }

    // Without stages every stage function is neutral, and the level is full.
    SetConstitutionStages(constitution, {});
    const uint16_t bare = House(constitution, 0.5f);
    EXPECT_EQ(constitution.GetStage(bare).stage, -1);
    EXPECT_EQ(constitution.GetStageFromEnd(bare).stage, -1);
    EXPECT_EQ(constitution.GetStageResource(bare), nullptr);
    EXPECT_EQ(constitution.GetStageAmount(bare), 0.0f);
    EXPECT_EQ(constitution.GetMissingAmount(bare).resource, nullptr);
    EXPECT_EQ(constitution.AddProgress(bare, 5.0f), 0.0f);
    // The stored progress was set to 0.5, but without stages there is no total to take a share of,
    // so the level does not follow it.
    EXPECT_EQ(constitution.GetLevel(bare), 1.0f);
    std::u16string text;
    constitution.AppendDebugText(bare, text);
    EXPECT_TRUE(text.empty());
}

TEST_F(ConstitutionTest, AddProgressStaysWithinOneStageAndCountsInTheSizeFactor)
{
    CComponentConstitution constitution;
    CComponentHeight height;
    StartHouse(constitution, {&height});
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}, {m_Stone, 20.0f}});
    for (const float size : {1.0f, 2.0f})
    {
        const uint16_t id = House(constitution, 0.5f);
        // AddCapacity takes a difference, so subtracting the present capacity brings it to exactly
        // the wanted size whatever it was at creation.
        height.AddCapacity(id, size - height.GetCapacity(id));
        height.AddLevel(id, 1.0f);
        // The amounts below are all multiples of this factor, so the test stops here if the height
        // did not give the expected size.
        ASSERT_FLOAT_EQ(constitution.GetSizeFactor(id), size);
        EXPECT_FLOAT_EQ(constitution.GetStageAmount(id), 20.0f * size) << "a big one holds more";

        m_Probe.heard.clear();
        // At size 1, 15 of 30 are present, 5 of them stone, so 15 fit. At size 2, 30 of 60 are
        // present, 10 of them stone, so 30 fit. The result is the amount really moved, not the 100
        // asked for.
        EXPECT_FLOAT_EQ(constitution.AddProgress(id, 100.0f), 15.0f * size) << "only to the end of the stone";
        EXPECT_FLOAT_EQ(constitution.GetProgress(id), 1.0f);
        EXPECT_EQ(Heard(id, kInstanceMessageConstitutionFull), 1u);
        EXPECT_EQ(constitution.AddProgress(id, 1.0f), 0.0f) << "nothing is added to a full one";

        constitution.SetProgress(id, 0.5f);
        EXPECT_FLOAT_EQ(constitution.AddProgress(id, -100.0f), -5.0f * size) << "only to the start of the stone";
        // The stone is gone and the wood untouched, which is 10 of 30 or 20 of 60. Progress is a
        // share of the total, so it is a third at either size.
        EXPECT_NEAR(constitution.GetProgress(id), 1.0f / 3.0f, 1e-6f);
        // Progress now stands on the border, where the walk from the end picks the full wood
        // stage. One call never crosses a border, so taking from two stages needs two calls.
        EXPECT_FLOAT_EQ(constitution.AddProgress(id, -3.0f * size), -3.0f * size) << "the next call takes wood";
        m_House->DestroyInstance(id, nullptr, nullptr);
    }
    // What a pile holds is shown again whenever its constitution moves.
    CPileProbe pile;
    pile.SetOwner(m_House);
    // The pile joins after the house has started, so the create message is sent once more before
    // the next instance is made.
    m_House->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t heap = House(constitution, 0.5f);
    // Setting up the heap may already have refreshed the pile, and the check below wants exactly
    // the one refresh that AddProgress causes.
    pile.refreshed.clear();
    constitution.AddProgress(heap, -1.0f);
    EXPECT_EQ(pile.refreshed, std::vector<uint16_t>{heap});

    // A size of 0 holds nothing, and moves nothing.
    const uint16_t id = House(constitution, 0.5f);
    height.AddLevel(id, -1.0f);
    // With a size of 0 the stage amount is 0 too, so an amount cannot be turned into a share of
    // progress. The call must report 0 and leave the stored 0.5 alone.
    EXPECT_EQ(constitution.AddProgress(id, -1.0f), 0.0f);
    EXPECT_FLOAT_EQ(constitution.GetProgress(id), 0.5f);
}

TEST_F(ConstitutionTest, FallingBelowReadySendsLowOnceAndAsksForARepairOfWhatCanBeBuilt)
{
    CComponentConstitution constitution;
    CComponentService build(u"Build", kComponentKindServiceBuild);
    CComponentTaskSet tasks;
    auto* buildTask = Entity<CEntityTaskBuild>(u"Entity:Task:Build", u"Task/Build");
    // The task entity is started before the house, so it can take a job as soon as a house falls
    // below the repair line.
    buildTask->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    StartHouse(constitution, {&build, &tasks});
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}});
    // The repair line works out at 0.25 x 0.25 + 0.75 = 0.8125. A progress of 0.8 is under it yet
    // still ready, so the repair is asked for while the house remains usable.
    const uint16_t id = House(constitution, 0.8f);
    EXPECT_TRUE(constitution.IsReady(id));
    EXPECT_EQ(buildTask->GetInstanceCount(), 1u) << "0.8 is below (1 - 0.75) x 0.25 + 0.75";

    // This step goes from ready to not ready, which is what sends the low message. The step to 0.6
    // starts below the line already and stays silent.
    constitution.SetProgress(id, 0.7f);
    EXPECT_EQ(Heard(id, kInstanceMessageConstitutionLow), 1u);
    EXPECT_FALSE(constitution.IsReady(id));
    constitution.SetProgress(id, 0.6f);
    EXPECT_EQ(Heard(id, kInstanceMessageConstitutionLow), 1u) << "once per crossing";
    EXPECT_EQ(buildTask->GetInstanceCount(), 1u) << "the same repair job, asked again";
    // There is exactly one job at this point, so the first used id is the repair of this house,
    // and its owner must be the house's own handle.
    const uint32_t owner = buildTask->GetOwnerOf(buildTask->GetUsedIds().front());
    EXPECT_EQ(owner, m_House->GetInstanceHandle(id));

    // Just above the repair line nothing is asked; the full one is intact again.
    const uint16_t sound = House(constitution, 1.0f);
    // 0.82 is above 0.8125, so the job count stays at the one that belongs to the first house.
    constitution.SetProgress(sound, 0.82f);
    EXPECT_EQ(Heard(sound, kInstanceMessageConstitutionLow), 0u);
    EXPECT_EQ(buildTask->GetInstanceCount(), 1u);
    // The progress of 0.82 would be enough on its own, so it is the building state alone that
    // makes the house unready.
    constitution.SetState(sound, kConstitutionBuilding);
    EXPECT_FALSE(constitution.IsReady(sound)) << "not usable while being built";
    // Reaching 1.0 ends the building state without a separate SetState call. House dropped the
    // messages of its own set-up, so the single full message counted below comes from this step.
    constitution.SetProgress(sound, 1.0f);
    EXPECT_EQ(constitution.GetState(sound), kConstitutionIntact);
    EXPECT_EQ(Heard(sound, kInstanceMessageConstitutionFull), 1u);

    // Disbanding marks the state; a withdrawal leaves it worn.
    CEntity::Send(*m_House, sound, kInstanceMessageDisband, kNoInstanceHandle, 0);
    EXPECT_EQ(constitution.GetState(sound), kConstitutionRemoving);
    // The progress is still 1.0 here, so the worn state comes from the withdrawal and not from any
    // loss of material.
    CEntity::Send(*m_House, sound, kInstanceMessageDisbandWithdrawn, kNoInstanceHandle, 0);
    EXPECT_EQ(constitution.GetState(sound), kConstitutionWorn);
}

TEST_F(ConstitutionTest, ACycleDecaysTheStageByItsResourcesYears)
{
    CComponentConstitutionDecaying constitution;
    StartHouse(constitution);
    // The resource holds the years, not the constitution, so a stage's rate changes with the
    // material it is made of.
    m_Wood->DecayProperty().Set(2.0f);
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}});
    const uint16_t id = House(constitution, 1.0f);
    RunCycle(constitution);
    EXPECT_NEAR(constitution.GetRemainingAmount(id), 10.0f - DecayAmount(10.0f, 2.0f, 480.0f), 1e-4f)
        << "about 0.0463 a cycle";
    EXPECT_EQ(constitution.GetState(id), kConstitutionWorn);

    // Twice the speed, a year of a third of the length: three times the loss.
    m_Speed.Set(2);
    // The second cycle is measured from here, because the first has already taken about 0.0463.
    // This one should take about 0.139, still reckoned from the full 10.
    const float before = constitution.GetRemainingAmount(id);
    RunCycle(constitution);
    EXPECT_NEAR(before - constitution.GetRemainingAmount(id), 3.0f * DecayAmount(10.0f, 2.0f, 480.0f), 1e-4f);

    // "Decay" 0 never decays; neither does a raw scale of 0 (no cycle starts).
    m_Speed.Set(0);
    m_Wood->DecayProperty().Set(0.0f);
    const float kept = constitution.GetRemainingAmount(id);
    RunCycle(constitution);
    EXPECT_FLOAT_EQ(constitution.GetRemainingAmount(id), kept);
    // The wood can decay again, so that the scale of 0 is the only thing that stops the loss in
    // the next cycle.
    m_Wood->DecayProperty().Set(2.0f);
    constitution.ScaleProperty().Set(0.0f);
    RunCycle(constitution);
    EXPECT_FLOAT_EQ(constitution.GetRemainingAmount(id), kept);
    // A period of 0 shows that the hour started no sweep at all, rather than one that ran and took
    // nothing.
    EXPECT_EQ(constitution.GetSweep().GetPeriod(), 0.0f);
}

TEST_F(ConstitutionTest, TheSandboxSlowdownRemovesATenthAndCarriesTheTimeLeftAtTheSameRate)
{
    CComponentConstitutionDecaying constitution;
    CComponentService build(u"Build", kComponentKindServiceBuild);
    StartHouse(constitution, {&build});
    m_Wood->DecayProperty().Set(2.0f);
    m_Stone->DecayProperty().Set(2.0f);
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}, {m_Stone, 20.0f}});
    // This is 20 x 480 / 103680, about 0.0926, so the slowed house below may lose only about
    // 0.0093.
    const float wholeCycle = DecayAmount(20.0f, 2.0f, 480.0f);

    // Difficulty 3 on a building: a tenth of the loss, in one round.
    m_Difficulty.Set(3);
    const uint16_t slowed = House(constitution, 1.0f);
    constitution.DecayOver(slowed, 480.0f);
    EXPECT_NEAR(20.0f - constitution.GetRemainingAmount(slowed), 0.1f * wholeCycle, 1e-5f);

    // A stone stage with a hair left: it goes, and the time it did not use goes on into the wood
    // at the same slowed rate. Counting the time used as moved x P / d (the old rule) would let
    // the wood lose several times more.
    const float hair = 0.001f;
    // The wood is full and 0.001 of stone remains, so the walk from the end begins in the stone
    // and empties it almost at once.
    const uint16_t ruin = House(constitution, (10.0f + hair) / 30.0f);
    constitution.DecayOver(ruin, 480.0f);
    const float asked = 0.1f * wholeCycle;
    // The slowed loss asked of the stone is about 0.00926 and only 0.001 is there, so about 0.108
    // of the time is used. Some 428 minutes are left, in which the wood loses about 0.0041.
    const float left = 480.0f * (1.0f - hair / asked);
    EXPECT_EQ(constitution.GetStageFromEnd(ruin).stage, 0);
    EXPECT_NEAR(10.0f - constitution.GetRemainingAmount(ruin), 0.1f * DecayAmount(10.0f, 2.0f, left), 2e-5f);

    // The plain rate elsewhere: Difficulty 3 without a build service, or a build service on
    // another difficulty.
    m_Difficulty.Set(0);
    // The build service is still attached, so the difficulty is all that differs from the slowed
    // house above.
    const uint16_t plain = House(constitution, 1.0f);
    constitution.DecayOver(plain, 480.0f);
    EXPECT_NEAR(20.0f - constitution.GetRemainingAmount(plain), wholeCycle, 1e-5f);
    // The arguments are the minutes, the amount moved and the amount asked for, with losses
    // negative. Half of the asked amount moved means half of the time was used, and 240 minutes go
    // on to the next stage.
    EXPECT_FLOAT_EQ(ConstitutionDecayTimeUsed(480.0f, -0.5f, -1.0f), 240.0f);
    EXPECT_FLOAT_EQ(ConstitutionDecayTimeUsed(480.0f, -1.0f, -1.0f), 480.0f);
    // When nothing was asked for, all the time counts as used. This avoids a division by zero and
    // leaves no minutes to carry over.
    EXPECT_FLOAT_EQ(ConstitutionDecayTimeUsed(480.0f, 0.0f, 0.0f), 480.0f);
}

TEST_F(ConstitutionTest, WhatDecaysAwayIsDestroyedUnlessItCanBeRebuilt)
{
    CComponentConstitutionDecaying constitution;
    CComponentService build(u"Build", kComponentKindServiceBuild);
    // The build service is deliberately left out at first, so that the house counts as one that
    // cannot be rebuilt.
    StartHouse(constitution);
    // A stage without a resource loses 1 / scale of its amount a day.
    SetConstitutionStages(constitution, {{nullptr, 3.0f}});
    const uint16_t day = House(constitution, 1.0f);
    constitution.DecayOver(day, 1440.0f);
    EXPECT_NEAR(constitution.GetRemainingAmount(day), 2.0f, 1e-5f);
    constitution.ScaleProperty().Set(2.0f);
    // This day takes 0.5, from 2.0 down to 1.5, where the day before took 1.0.
    constitution.DecayOver(day, 1440.0f);
    EXPECT_NEAR(constitution.GetRemainingAmount(day), 1.5f, 1e-5f);

    // Emptied: destroyed, with the entity's successor.
    const uint16_t gone = House(constitution, 0.1f);
    constitution.DecayOver(gone, 1440.0f);
    EXPECT_FALSE(m_House->IsInstanceLive(gone));

    // With a build service it stays, a ruin at 0.
    build.SetOwner(m_House);
    // The service was attached after the start, so the create message goes out again before the
    // house is made that should survive.
    m_House->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    const uint16_t ruin = House(constitution, 0.1f);
    constitution.DecayOver(ruin, 1440.0f);
    EXPECT_TRUE(m_House->IsInstanceLive(ruin));
    EXPECT_EQ(constitution.GetProgress(ruin), 0.0f);
    // A ruin at 0 is visited again by later cycles, and that must not destroy it either.
    constitution.DecayOver(ruin, 1440.0f);
    EXPECT_TRUE(m_House->IsInstanceLive(ruin));
}

TEST_F(ConstitutionTest, FuelBurnsFastAndWhatTheLivingCarryDoesNotDecay)
{
    CComponentConstitutionDecaying constitution;
    CContainerProbe location;
    StartHouse(constitution, {&location});
    m_Wood->DecayProperty().Set(2.0f);
    m_Stone->DecayProperty().Set(2.0f);
    // The order matters, since the fuel rate applies to the last stage only. The wood is put last
    // to burn and the stone before it to decay normally.
    SetConstitutionStages(constitution, {{m_Stone, 10.0f}, {m_Wood, 10.0f}});
    constitution.DecayFuelProperty().SetBool(true);
    const uint16_t fire = House(constitution, 1.0f);
    constitution.DecayOver(fire, 480.0f);
    // At Speed 0 the factor is 30, so the wood loses about 1.39 of its 10 instead of 0.0463.
    EXPECT_NEAR(10.0f - constitution.GetRemainingAmount(fire), 30.0f * DecayAmount(10.0f, 2.0f, 480.0f), 1e-4f)
        << "the last stage goes 10 x (3 - Speed) times as fast";
    // Half of the progress leaves the wood gone and the stone full, so the stone is now the stage
    // that decays.
    constitution.SetProgress(fire, 0.5f);
    constitution.DecayOver(fire, 480.0f);
    EXPECT_NEAR(10.0f - constitution.GetRemainingAmount(fire), DecayAmount(10.0f, 2.0f, 480.0f), 1e-4f)
        << "the stages before it at their own rate";

    auto* people = Entity<CEntityHumanAlive>(u"Entity:Human:Alive", u"Human/People");
    // The handle leads to an entity of living humans, which is what makes the house count as
    // carried. The probe gives the same container for every house.
    location.container = people->GetInstanceHandle(0);
    const uint16_t carried = House(constitution, 1.0f);
    constitution.DecayOver(carried, 480.0f);
    EXPECT_FLOAT_EQ(constitution.GetProgress(carried), 1.0f);
    // The visit still marks the house as worn, although its progress has not moved.
    EXPECT_EQ(constitution.GetState(carried), kConstitutionWorn);
    // The same house now lies in a container that is not a living human, so only the kind of
    // container differs between the two calls.
    location.container = m_Wood->GetInstanceHandle(0);
    constitution.DecayOver(carried, 480.0f);
    EXPECT_LT(constitution.GetProgress(carried), 1.0f) << "any other container lets it decay";
}

TEST_F(ConstitutionTest, TheCatchUpVisitsEveryInstanceAtOnceAndTheNextHourStartsAfresh)
{
    CComponentConstitutionDecaying constitution;
    StartHouse(constitution);
    m_Wood->DecayProperty().Set(2.0f);
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}});
    const uint16_t a = House(constitution, 1.0f);
    const uint16_t b = House(constitution, 1.0f);
    // An ordinary sweep is started first, so the catch-up has to replace one that is already under
    // way.
    constitution.OnEvent(kGameMessageHour, nullptr);
    constitution.OnEvent(kGameMessagePreSimulatedPeriod, nullptr);
    for (uint16_t id : {a, b})
        EXPECT_NEAR(10.0f - constitution.GetRemainingAmount(id), DecayAmount(10.0f, 2.0f, 4320.0f), 1e-4f);
    // The catch-up covers 4320 minutes, nine ordinary cycles, which costs each house about 0.417.
    // Elapsed equal to the period and an empty snapshot show that the sweep is finished, so later
    // minutes cannot visit anyone twice.
    EXPECT_EQ(constitution.GetSweep().GetPeriod(), 4320.0f);
    EXPECT_EQ(constitution.GetSweep().GetElapsed(), 4320.0f);
    EXPECT_TRUE(constitution.GetSweep().GetSnapshot().empty());
    constitution.OnEvent(kGameMessageHour, nullptr);
    EXPECT_EQ(constitution.GetSweep().GetPeriod(), kConstitutionDecayMinutes);
    // Both houses are taken up again, under the ordinary period and not the long one of the
    // catch-up.
    EXPECT_EQ(constitution.GetSweep().GetCount(), 2u);
}

TEST_F(ConstitutionTest, TheRecordKeepsProgressStatesAndSweepAndADamagedOneLeavesTheLivingComplete)
{
    CComponentConstitutionDecaying constitution;
    StartHouse(constitution);
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}});
    const uint16_t a = House(constitution, 0.25f);
    const uint16_t b = House(constitution, 0.5f);
    // The state is set after the progress and does not follow from it, so it can only come back if
    // the record holds it.
    constitution.SetState(b, kConstitutionBuilding);
    // The hour starts a sweep, so the record is written with one in progress and the reading must
    // restore its count and period.
    constitution.OnEvent(kGameMessageHour, nullptr);
    CVectorWriter writer;
    constitution.OnEvent(kGameMessageWrite, &writer);

    // Only the component is cleared. The house keeps its instances, so a and b are still live when
    // the record is read back.
    constitution.OnEvent(kGameMessageClear, nullptr);
    {
        CMemoryReader reader(writer.data.data(), writer.data.size());
        CStreamFormReadScope scope;
        constitution.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_FLOAT_EQ(constitution.GetProgress(a), 0.25f);
    EXPECT_FLOAT_EQ(constitution.GetProgress(b), 0.5f);
    EXPECT_EQ(constitution.GetState(b), kConstitutionBuilding);
    EXPECT_EQ(constitution.GetProgressValues().size(), 16u);
    EXPECT_EQ(constitution.GetSweep().GetCount(), 2u);
    EXPECT_EQ(constitution.GetSweep().GetPeriod(), kConstitutionDecayMinutes);

    // Cut short: a clear line, and the living stand complete.
    std::vector<uint8_t> cut(writer.data.begin(), writer.data.begin() + 12);
    {
        CMemoryReader reader(cut.data(), cut.size());
        CStreamFormReadScope scope;
        constitution.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_TRUE(HasSavedGameReadFailed());
    EXPECT_EQ(TakeLog(u"the saved constitution is damaged"), 1u);
    TakeLog(u"");
    // Neither the values read so far nor the earlier 0.25 and 0.5 may survive a damaged record.
    EXPECT_FLOAT_EQ(constitution.GetProgress(a), 1.0f);
    EXPECT_FLOAT_EQ(constitution.GetProgress(b), 1.0f);
    // Slot 15 has no live instance, so it is not filled up to complete like the others.
    EXPECT_EQ(constitution.GetProgress(15), 0.0f);
    // The failure mark stays until it is cleared. Left standing, it would let the next check pass
    // without a new failure.
    ClearSavedGameReadFailure();

    // A count beyond the count limit is refused before anything is taken.
    CVectorWriter big;
    WriteStreamU32(big, 100000);
    WriteStreamU32(big, 0);
    {
        CMemoryReader reader(big.data.data(), big.data.size());
        CStreamFormReadScope scope;
        constitution.OnEvent(kGameMessageRead, &reader);
    }
    EXPECT_TRUE(HasSavedGameReadFailed());
    // The array still has the house's 16 slots, so the count of 100000 was rejected before any
    // resizing.
    EXPECT_EQ(constitution.GetProgressValues().size(), 16u);
    TakeLog(u"");
}

TEST_F(ConstitutionTest, TheDebugTextListsTheStagesUpToTheCurrentOne)
{
    CComponentConstitution constitution;
    StartHouse(constitution);
    // The total is 35 and half of it is 17.5: the wood is full with 10 and the stone holds 7.5.
    // The third stage has not been reached, so the text leaves it out.
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}, {m_Stone, 20.0f}, {m_Wood, 5.0f}});
    const uint16_t id = House(constitution, 0.5f);
    std::u16string text;
    constitution.AppendDebugText(id, text);
    const std::u16string wood = m_Wood->GetDefinitionName();
    const std::u16string stone = m_Stone->GetDefinitionName();
    EXPECT_EQ(text, u"Constitution : 50.0%\n -" + wood + u" (10.0/10.0)\n -" + stone + u" (7.5/20.0)\n\n");
}

TEST_F(ConstitutionTest, ThePanelsShowARowPerStageWithWhatIsPresent)
{
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    const auto ui = [this](const char16_t* type, const std::u16string& path) {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        // The handle is kept in the fixture's list as well, since the lambda hands out only a
        // plain pointer.
        m_Nodes.push_back(node);
        return node.As<CNode>();
    };
    ui(u"Group:File", u"Ui/StageMaster");
    ui(u"Reference", u"Ui/StageMaster/Main");
    ui(u"S32", u"Ui/StageMaster/Property/Total");
    ui(u"S32", u"Ui/StageMaster/Property/Current");
    CNode* panel = ui(u"Group", u"Ui/House");
    auto* normalized = dynamic_cast<CF32*>(ui(u"F32", u"Ui/House/Constitution/CurrentNormalized"));
    auto* pool = dynamic_cast<CGroupClone*>(ui(u"Group:Clone", u"Ui/House/Constitution/Pool"));
    ASSERT_TRUE(pool != nullptr && normalized != nullptr);
    // The pool makes its rows from this master, so the link must be set before a panel is filled.
    pool->AssetProperty().SetLinkText(u"/Ui/StageMaster");

    CComponentConstitution constitution;
    StartHouse(constitution);
    // The middle stage's reference resolves to nothing: it gets no row.
    SetConstitutionStages(constitution, {{m_Wood, 10.0f}, {nullptr, 4.0f}, {m_Stone, 20.5f}});
    const uint16_t id = House(constitution, 0.5f);
    const auto value = [](CNode* row, const char16_t* name) {
        auto* node =
            dynamic_cast<CS32*>(row->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(name)).As<CNode>());
        // A node of another type gives -1, which no expected total or current amount equals, so
        // the check fails clearly.
        return node != nullptr ? node->ValueProperty().Get() : -1;
    };

    CEntity::Send(*m_House, id, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    // Rows are tagged with the stage's index and not with their position, so the stone keeps tag 2
    // although the middle stage has no row.
    CNode* wood = pool->FindByTag(0).As<CNode>();
    CNode* stone = pool->FindByTag(2).As<CNode>();
    ASSERT_TRUE(wood != nullptr && stone != nullptr);
    EXPECT_EQ(pool->FindByTag(1).As<CNode>(), nullptr);
    // 17.25 present: all the wood, the missing stage, 3.25 of the stone (rounded down).
    EXPECT_EQ(value(wood, u"Total"), 10);
    // The total is 34.5 and half is 17.25. The stage without a row still takes its 4 after the
    // wood's 10, which leaves 3.25 for the stone.
    EXPECT_EQ(value(wood, u"Current"), 10);
    EXPECT_EQ(value(stone, u"Total"), 21) << "totals round up";
    EXPECT_EQ(value(stone, u"Current"), 3);
    EXPECT_FLOAT_EQ(normalized->ValueProperty().Get(), 0.5f);

    // A refresh (bound panels hear it through the components) moves the normalized value;
    // clearing lets the rows go.
    constitution.SetProgress(id, 0.25f);
    // The message goes straight to the component here, with the panel as its message word, instead
    // of through the house.
    constitution.OnInstanceMessage(id, kInstanceMessageFillPanel, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_FLOAT_EQ(normalized->ValueProperty().Get(), 0.25f);
    CEntity::Send(*m_House, id, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_EQ(wood->GetStateIndex(), kStateDisabled);
    EXPECT_EQ(stone->GetStateIndex(), kStateDisabled);

    // The entity's panel: totals without a size factor, nothing present.
    constitution.OnEvent(kGameMessageFillUi, panel);
    // The earlier rows were let go when the panel was unbound, so the stone's row is looked up
    // again and not reused from the old pointer.
    stone = pool->FindByTag(2).As<CNode>();
    ASSERT_NE(stone, nullptr);
    EXPECT_EQ(value(stone, u"Total"), 21);
    EXPECT_EQ(
        stone->FindChild(CName(u"Property")).As<CNode>()->FindChild(CName(u"Current")).As<CNode>()->GetStateIndex(),
        kStateDisabled);
}
