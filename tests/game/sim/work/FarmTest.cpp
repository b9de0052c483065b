// Farms: the crops a farm may grow, the crop's season and warmth, the refresh that clears the
// cells before any plowing and keeps no more jobs than the farm's workers can take, "SeedWait",
// removed cells, the player's crop choice through the panel switch, the saved crops, and the
// farmers' group.
#include "game/sim/work/Farm.h"

#include "engine/core/PropertyValue.h"
#include "engine/nodes/logic/GroupClone.h"
#include "engine/nodes/value/ValueNode.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/location/Area.h"
#include "game/sim/work/TaskFarm.h"
#include "game/sim/work/TaskGather.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/work/ChopTestSupport.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// Builds a farm on the chop tests' map and checks how its refresh sets its jobs, traits and panel.
// The fixture makes the world clock, the traits, one grain species and the farm type, while the
// plowing and sowing job types stay out until a test asks for them. A farm gets its crop first and
// its cells second, and adding the cells already runs a refresh. Tests then run it again through
// OnCellsChanged, a removed cell, a crop switch or the minute and step events, and read the jobs
// and "SeedWait" that result.
class FarmTest : public ChopTestBase
{
protected:
    void SetUp() override
    {
        ChopTestBase::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Vegetal:Plant", u"", &CreateEntityVegetalPlantNode, true);
        RegisterNodeType(u"Entity:Task:Gather", u"", &CreateKeptNode<CEntityTaskGather>, true);
        // Registering the two field job types lists no field work by itself. A farm made before
        // MakeFieldTasks has no plow or plant jobs, which the "SeedWait" test relies on.
        RegisterNodeType(u"Entity:Task:Plow", u"", &CreateKeptNode<CEntityTaskPlow>, true);
        RegisterNodeType(u"Entity:Task:Plant", u"", &CreateKeptNode<CEntityTaskPlant>, true);
        RegisterNodeType(u"Entity:Work:Farm", u"", &CreateNewNode<CEntityWorkFarm>, true);
        m_Global = MakeEntity<CEntityGlobal>(u"Entity:Global", u"World/Global");
        // The tests set month and year through m_Global, so the global lookup has to return this
        // very entity. A failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_EQ(GetEntityGlobalNode().As<CEntityGlobal>(), m_Global);
        for (const char16_t* name : {u"SeedWait", u"FarmTemperature"})
        {
            const std::u16string folder = std::u16string(u"Trait/List/") + name;
            m_Traits.push_back(MakeEntity<CEntityTrait>(u"Entity:Trait", folder + u"/Entity"));
            MakeNode(u"Group:File", u"Tarvion/Entity/" + folder);
        }
        // Made before the grain, because Crop reads m_Seeds to name the seed of the species.
        m_Seeds = MakeEntity<CEntityResource>(u"Entity:Resource", u"Resource/GrainSeed");
        m_Grain = Crop(u"Grain", 4);
        m_Gathers = MakeEntity<CEntityTaskGather>(u"Entity:Task:Gather", u"Task/Gather", 64);
        m_Farms = MakeEntity<CEntityAreaFarm>(u"Entity:Area:Farm", u"Farm/Entity", 8);
        // Month 2: the grain (sown in month 4) may be plowed and sown.
        m_Global->MonthProperty().SetIndex(2);
    }

    /// A plant species sown in the month, from the grain seed.
    CEntityVegetal* Crop(const std::u16string& name, uint32_t seedMonth, bool seeded = true)
    {
        MakeNode(u"Group:File", u"Tarvion/Entity/Local/Vegetal/" + name);
        auto* species = MakeEntity<CEntityVegetal>(u"Entity:Vegetal:Plant", u"Local/Vegetal/" + name + u"/Entity", 32);
        // A null species fails later in the test that uses it, so Crop stops here before touching
        // its components.
        if (species == nullptr)
            return nullptr;
        species->GetAge().SeedMonthProperty().SetIndex(seedMonth);
        // Without a seed resource the species still exists and has a seed month, but the farm does
        // not offer it as a crop.
        if (seeded)
            species->GetAge().SeedResourceProperty().SetNode(m_Seeds->GetHandle());
        // A ripe plant holds a few seeds to gather.
        species->GetStorage().StorageCountProperty().Set(10.0f);
        return species;
    }
    // Call this before Farm when a test needs field jobs: the refresh that runs as the cells are
    // added lists plowing straight away, and the tests count those jobs with no further call.
    void MakeFieldTasks()
    {
        m_Plows = MakeEntity<CEntityTaskPlow>(u"Entity:Task:Plow", u"Task/Plow", 64);
        m_Plants = MakeEntity<CEntityTaskPlant>(u"Entity:Task:Plant", u"Task/Plant", 64);
    }
    /// A farm of the cells in the rectangle, growing the crop (null: none).
    uint16_t Farm(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, CEntity* crop)
    {
        const uint16_t id = m_Farms->CreateInstance(kNoInstanceHandle, 0);
        EXPECT_NE(id, kNoInstanceId);
        // The crop is set before the cells, so the refresh run by AddCells already sees it. In the
        // other order the first job list would be made for a farm without a crop.
        m_Farms->SetTarget(id, Whole(crop));
        std::vector<GridCell> cells;
        // Both corners belong to the farm: 10, 10 to 13, 13 gives 4 by 4 = 16 cells, and 10, 10 to
        // 11, 10 gives two.
        for (uint32_t y = y0; y <= y1; ++y)
            for (uint32_t x = x0; x <= x1; ++x)
                cells.push_back({x, y});
        EXPECT_TRUE(m_Farms->AddCells(id, cells));
        return id;
    }
    /// A plant of the species at the cell holding the seeds given.
    uint16_t Sown(CEntityVegetal& species, uint32_t x, uint32_t y, float seeds = 0.0f)
    {
        // The half puts the plant in the middle of its cell, so cell 12 becomes 12.5 and the plant
        // is clear of the border with the next cell.
        const uint16_t id = species.GetLocation().SpawnAt(float(x) + 0.5f, float(y) + 0.5f, 0.0f, FLT_MAX,
                                                          kNoInstanceHandle, kNoInstanceHandle);
        EXPECT_NE(id, kNoInstanceId);
        if (id != kNoInstanceId && seeds > 0.0f)
        {
            // The resource is set on the whole species, not on this one plant. It also changes the
            // season of farms growing it, which then runs over the production months instead of
            // the life span; a call without seeds leaves that alone.
            species.GetStorage().StorageResourceProperty().SetNode(m_Seeds->GetHandle());
            species.GetStorage().AddResource(id, seeds, 0.0f);
        }
        return id;
    }
    // Names a species rather than one plant, by pairing its type id with no instance. Farm targets
    // and the list of selectable crops hold this form, and null becomes the handle that means no
    // crop.
    static uint32_t Whole(const CEntity* entity)
    {
        return entity != nullptr ? MakeInstanceHandle(entity->GetEntityTypeId(), kNoInstanceId) : kNoInstanceHandle;
    }
    uint32_t Jobs(uint16_t farm) { return m_Farms->GetTaskSet().GetJobCount(farm); }
    /// The jobs of one task type listed for the farm.
    uint32_t JobsOf(uint16_t farm, const CEntityBase& type)
    {
        uint32_t n = 0;
        // The upper 16 bits of a job handle are the id of its task type. The comparison counts as
        // 1 or 0, so the sum is the number of matching jobs.
        for (uint32_t at = 0; at < Jobs(farm); ++at)
            n += (m_Farms->GetTaskSet().GetJob(farm, at) >> 16) == type.GetEntityTypeId();
        return n;
    }
    CEntityTrait* FarmTrait(const char16_t* name) const
    {
        // The slashes on both sides make the name match a whole path step, as "/SeedWait/" does in
        // "Trait/List/SeedWait/Entity". A name that is not found gives null.
        for (CEntityTrait* trait : m_Traits)
            if (trait->GetPathText().find(std::u16string(u"/") + name + u"/") != std::u16string::npos)
                return trait;
        return nullptr;
    }
    bool SeedWait(uint16_t farm) { return HasTrait(m_Farms, farm, FarmTrait(u"SeedWait")); }
    /// A crop list entry bound to the plant type, with its "Property/Item/Selected" switch.
    CNode* Switch(const std::u16string& entry, const CEntity& type)
    {
        const std::u16string path = u"Ui/Farm/Selection/Pool/" + entry;
        CNode* node = MakeNode(u"Group", path);
        MakeNode(u"Group", path + u"/Property");
        MakeNode(u"Group", path + u"/Property/Item");
        CNode* selected = MakeNode(u"Bool", path + u"/Property/Item/Selected");
        // The plant handle goes on the list entry, three levels above the switch. The farm learns
        // from that entry which crop the switch stands for.
        if (node != nullptr)
            SetPanelHandle(*node, Whole(&type));
        return selected;
    }
    // The switch takes its new value before the message goes out, so the farm finds the control as
    // the player left it. The message is sent straight to the farm, with no panel bound.
    void Flip(uint16_t farm, CNode& control, bool on)
    {
        SetUiBool(control, on);
        CEntity::Send(*m_Farms, farm, kInstanceMessageControlChanged, kNoInstanceHandle, MessageWordOf(&control));
    }

    CEntityGlobal* m_Global = nullptr;
    CEntityResource* m_Seeds = nullptr;
    CEntityVegetal* m_Grain = nullptr;
    CEntityTaskGather* m_Gathers = nullptr;
    // This and m_Plants stay null until MakeFieldTasks runs, so JobsOf must not be given either of
    // them before that.
    CEntityTaskPlow* m_Plows = nullptr;
    CEntityTaskPlant* m_Plants = nullptr;
    CEntityAreaFarm* m_Farms = nullptr;
};
} // namespace

TEST_F(FarmTest, OnlyListedPlantTypesThatNameASeedAreOfferedAsCrops)
{
    CEntityVegetal* wild = Crop(u"Thistle", 5, false);
    // Rye names a seed like the grain does, so it is its interface group alone that keeps it off
    // the list.
    CEntityVegetal* hidden = Crop(u"Rye", 6);
    hidden->UiGroupProperty().SetIndex(1);
    // The list of crops is built by this event, so the species have to exist before it is sent.
    m_Farms->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    // The tree of the chop fixture names no seed either.
    EXPECT_EQ(m_Farms->GetSelectableTypes(), std::vector<uint32_t>{Whole(m_Grain)});
    ASSERT_NE(wild, nullptr);

    CEntityVegetal* barley = Crop(u"Barley", 3);
    EXPECT_EQ(m_Farms->GetSelectableTypes().size(), 1u) << "rebuilt only on a new or loaded game";
    // A new game builds the list again and barley joins it. The comparison is by order too: grain
    // was made first and stays first, and the two unlisted species are still left out.
    m_Farms->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Farms->GetSelectableTypes(), (std::vector<uint32_t>{Whole(m_Grain), Whole(barley)}));
}

TEST_F(FarmTest, TheSeasonRunsFromTheSeedMonthOverTheProductionOrTheLifeSpan)
{
    const uint16_t farm = Farm(10, 10, 10, 10, m_Grain);
    const uint16_t bare = Farm(12, 10, 12, 10, nullptr);
    auto* production = FindComponentAs<CComponentProduction>(m_Grain, kComponentKindProduction);
    ASSERT_NE(production, nullptr);
    // Sown in month 4 (a third of the year), ripe from month 6 for 2 months: a season of a third.
    production->StartProperty().SetIndex(6);
    production->DurationProperty().Set(2);
    m_Grain->GetStorage().StorageResourceProperty().SetNode(m_Seeds->GetHandle());
    // The life span is set to 2 years already here, while a product is set. If it were used too
    // early, the year 0.5 would give about 0.083 in the table below instead of 0.5.
    m_Grain->GetAge().ScaleProperty().Set(2.0f);
    const struct
    {
        float year;
        float progress;
    } seasons[] = {{0.2f, 0.0f}, {1.0f / 3.0f, 0.0f}, {0.5f, 0.5f}, {0.95f, 1.0f}};
    // The season starts at 4/12 and ends when production does, at (6 + 2)/12, so it is 4/12 long.
    // Year 0.5 gives (0.5 - 0.333) / 0.333 = 0.5. Year 0.95 would give 1.85 and is held at 1, and
    // 0.2 lies before sowing and gives 0.
    for (const auto& season : seasons)
    {
        m_Global->YearPercentProperty().Set(season.year);
        EXPECT_NEAR(m_Farms->GetSeasonProgress(farm), season.progress, 1e-5f) << season.year;
        EXPECT_EQ(m_Farms->GetSeasonProgress(bare), 0.0f);
    }
    // Without a product the plant's life span (2 years) is the season.
    m_Grain->GetStorage().StorageResourceProperty().SetNode(CHandle());
    // The production component is still there, so it is the missing product that switches to the
    // life span: 0.1667 / 2 is about 0.083.
    m_Global->YearPercentProperty().Set(0.5f);
    EXPECT_NEAR(m_Farms->GetSeasonProgress(farm), (0.5f - 1.0f / 3.0f) / 2.0f, 1e-5f);

    // Plowing from three months before the seed month to it, around the year.
    for (const auto& [month, open] :
         std::vector<std::pair<uint32_t, bool>>{{0, false}, {1, true}, {4, true}, {5, false}})
    {
        // For a seed month of 4 the window is months 1 to 4 with both ends included, so 0 and 5
        // lie just outside. The month 2 set in SetUp is inside it, which is why the other tests
        // see plowing.
        m_Global->MonthProperty().SetIndex(month);
        EXPECT_EQ(m_Farms->IsInPlowWindow(farm), open) << month;
        EXPECT_FALSE(m_Farms->IsInPlowWindow(bare));
    }
    EXPECT_EQ(m_Farms->GetSeedResource(farm), m_Seeds);
    EXPECT_EQ(m_Farms->GetSeedResource(bare), nullptr);
    // A crop that is no plant (a damaged save) is no crop.
    m_Farms->SetTarget(bare, Whole(m_LogResource));
    EXPECT_EQ(m_Farms->GetSeedResource(bare), nullptr);
    EXPECT_EQ(m_Farms->GetSeasonProgress(bare), 0.0f);
}

TEST_F(FarmTest, TheFarmsWarmthFollowsSuitabilityAndDifficultyWithinItsBounds)
{
    const struct
    {
        float suitability;
        uint32_t difficulty;
        float warmth;
    } cases[] = {
        {0.5f, 2, 0.375f}, {0.5f, 3, 0.625f}, {0.5f, 0, 0.625f}, {0.0f, 1, 0.001f}, {1.0f, 0, 1.0f}, {NAN, 1, 0.001f},
    };
    // Results stay between 0.001 and 1. A suitability of 0.5 drops by 0.125 at difficulty 2 and
    // rises by 0.125 at 0 and 3. NaN has to come out as the lower bound, since it would otherwise
    // spread into the trait value.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ComputeFarmTemperature(c.suitability, c.difficulty), c.warmth)
            << c.suitability << " at " << c.difficulty;

    // A farm with a crop carries it; without one it loses it.
    const uint16_t farm = Farm(10, 10, 11, 11, m_Grain);
    CEntityTrait* warmth = FarmTrait(u"FarmTemperature");
    EXPECT_TRUE(HasTrait(m_Farms, farm, warmth));
    EXPECT_GE(GetTraitValue(m_Farms, farm, warmth), 0.001f);
    // Clearing the target is followed by an explicit refresh, so the check does not depend on the
    // timed one.
    m_Farms->SetTarget(farm, kNoInstanceHandle);
    EXPECT_TRUE(m_Farms->OnCellsChanged(farm));
    EXPECT_FALSE(HasTrait(m_Farms, farm, warmth));
}

TEST_F(FarmTest, TheJobsListedStayWithinThreePerBookedWorkerAndAtLeastTwo)
{
    MakeFieldTasks();
    const uint16_t farm = Farm(10, 10, 13, 13, m_Grain);
    // The limit is the larger of 2 and three times the booked workers: 2 for none, 3 for one, 6
    // for two. With 16 cells to plow, it is this limit and not the field that stops the list.
    EXPECT_EQ(Jobs(farm), 2u);
    EXPECT_EQ(JobsOf(farm, *m_Plows), 2u) << "plowing comes first";
    m_Farms->GetTaskSet().Book(farm);
    EXPECT_TRUE(m_Farms->OnCellsChanged(farm));
    EXPECT_EQ(Jobs(farm), 3u);
    m_Farms->GetTaskSet().Book(farm);
    EXPECT_TRUE(m_Farms->OnCellsChanged(farm));
    EXPECT_EQ(Jobs(farm), 6u);
    EXPECT_FALSE(SeedWait(farm));

    // A farm without a crop gets no field work.
    const uint16_t bare = Farm(16, 10, 17, 11, nullptr);
    // The plow and plant types exist and the month is right, so the missing crop is the sole
    // reason for the empty list.
    EXPECT_EQ(Jobs(bare), 0u);
    // The worker demand grows with the cells: 16 cells ask for 1, 900 for 27.9.
    EXPECT_FLOAT_EQ(m_Farms->GetAreaRadius(farm), 1.0f);
    EXPECT_EQ(m_Farms->GetCellLimit(), 900u);
}

TEST_F(FarmTest, WhatStandsOnTheCellsIsClearedBeforeAnyPlowing)
{
    MakeFieldTasks();
    const uint16_t farm = Farm(10, 10, 13, 13, m_Grain);
    // Making the farm has already listed plow jobs. They are dropped so that the counts below show
    // what a refresh lists with the tree standing.
    m_Farms->GetTaskSet().DestroyAllTasks(farm);
    // A tree that took root on the farm.
    const uint16_t tree = Tree(12, 12);
    EXPECT_TRUE(m_Farms->OnCellsChanged(farm));
    EXPECT_NE(m_Tasks->FindFor(*m_Farms, farm, TreeHandle(tree)), kNoInstanceId);
    EXPECT_EQ(JobsOf(farm, *m_Plows), 0u) << "the cells are not clear yet";
    // One job is below the limit of two, so it is the tree and not the limit that holds plowing
    // back. A single tree does so for all 16 cells.
    EXPECT_EQ(Jobs(farm), 1u);

    // The tree gone, plowing starts.
    m_Trees->DestroyInstance(tree, nullptr, nullptr);
    EXPECT_TRUE(m_Farms->OnCellsChanged(farm));
    EXPECT_EQ(JobsOf(farm, *m_Plows), 2u);
}

TEST_F(FarmTest, AFarmWaitsForSeedOnlyWithACropNothingPlantedAndNoJob)
{
    // No plowing or sowing job types here: nothing to do until the crop grows.
    const uint16_t farm = Farm(10, 10, 11, 10, m_Grain);
    EXPECT_TRUE(SeedWait(farm));
    EXPECT_FLOAT_EQ(GetTraitValue(m_Farms, farm, FarmTrait(u"SeedWait")), 1.0f);

    // A grown crop counts as planted, and holding grain it is harvested.
    const uint16_t plant = Sown(*m_Grain, 11, 10, 3.0f);
    EXPECT_TRUE(m_Farms->OnCellsChanged(farm));
    EXPECT_FALSE(SeedWait(farm));
    // Gather jobs are found by the handle of the plant, while field jobs are found by the key of
    // their cell.
    EXPECT_NE(m_Gathers->FindFor(*m_Farms, farm, m_Grain->GetInstanceHandle(plant)), kNoInstanceId);

    // A disabled farm drops the wait and keeps its jobs.
    m_Farms->GetTaskSet().DestroyAllTasks(farm);
    m_Grain->DestroyInstance(plant, nullptr, nullptr);
    EXPECT_TRUE(m_Farms->OnCellsChanged(farm));
    EXPECT_TRUE(SeedWait(farm));
    m_Farms->GetDisabled().Disable(farm);
    // A disabled farm answers false, yet "SeedWait" is gone once the call returns. The result
    // alone does not say whether the traits have changed.
    EXPECT_FALSE(m_Farms->OnCellsChanged(farm));
    EXPECT_FALSE(SeedWait(farm));

    // No crop, no wait; given one, the farm is looked at again within the game minute.
    const uint16_t bare = Farm(14, 10, 14, 10, nullptr);
    EXPECT_FALSE(SeedWait(bare));
    m_Farms->SetTarget(bare, Whole(m_Grain));
    float step = 0.5f;
    // No OnCellsChanged here: one minute event and two steps of 0.5 have to bring the new crop to
    // a refresh, which covers the timed path.
    m_Farms->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    m_Farms->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    m_Farms->OnEvent(kGameMessageStep, &step, kNoInstanceHandle);
    EXPECT_TRUE(SeedWait(bare));
}

TEST_F(FarmTest, ThePanelShowsTheSeasonOnceTheCropHasGrownAndNothingWithoutACrop)
{
    // Builds the list of crops from the grain. The selection block is expected to be enabled
    // because that list is not empty.
    m_Farms->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    const uint16_t farm = Farm(10, 10, 11, 10, m_Grain);
    CNode* panel = MakeNode(u"Group", u"Ui/Panel");
    CNode* storage = MakeNode(u"Group", u"Ui/Panel/Storage");
    auto* process = dynamic_cast<CF32*>(MakeNode(u"F32", u"Ui/Panel/Storage/Process"));
    MakeNode(u"Group", u"Ui/Panel/Farm");
    CNode* selection = MakeNode(u"Group", u"Ui/Panel/Farm/Selection");
    MakeNode(u"Group", u"Ui/Panel/Area");
    CNode* area = MakeNode(u"Group", u"Ui/Panel/Area/Farm");
    ASSERT_TRUE(panel != nullptr && storage != nullptr && process != nullptr && selection != nullptr &&
                area != nullptr);
    // Half the year gone, a sixth of the way past the seed month over a life of a year.
    m_Global->YearPercentProperty().Set(0.5f);
    const auto fill = [&](uint32_t code) {
        CEntity::Send(*m_Farms, farm, code, kNoInstanceHandle, MessageWordOf(panel));
    };

    fill(kInstanceMessageFillUi);
    EXPECT_EQ(storage->GetStateIndex(), uint32_t(kStateEnabled));
    EXPECT_EQ(selection->GetStateIndex(), uint32_t(kStateEnabled)) << "a crop to choose";
    EXPECT_EQ(area->GetStateIndex(), uint32_t(kStateEnabled));
    // The year is already past the seed month, so the season alone would give 0.1667. Zero shows
    // that the panel also looks at what grows on the cells.
    EXPECT_FLOAT_EQ(process->ValueProperty().Get(), 0.0f) << "nothing grows yet";

    // Sown without seeds, the grain keeps no product, so its season is the life span of one year
    // and the panel should show (0.5 - 0.333) / 1.
    const uint16_t plant = Sown(*m_Grain, 11, 10);
    m_Grain->GetHeight().AddLevel(plant, 1.0f);
    fill(kInstanceMessageFillPanel);
    EXPECT_NEAR(process->ValueProperty().Get(), (0.5f - 1.0f / 3.0f), 1e-5f);

    m_Farms->SetTarget(farm, kNoInstanceHandle);
    fill(kInstanceMessageFillPanel);
    EXPECT_NE(storage->GetStateIndex(), uint32_t(kStateEnabled));
    fill(kInstanceMessagePanelUnbound);
    EXPECT_NE(selection->GetStateIndex(), uint32_t(kStateEnabled));
}

TEST_F(FarmTest, ARemovedCellsCropIsStillGatheredAndItsFieldJobsGo)
{
    MakeFieldTasks();
    const uint16_t farm = Farm(10, 10, 11, 10, m_Grain);
    ASSERT_EQ(JobsOf(farm, *m_Plows), 2u);
    const uint16_t plant = Sown(*m_Grain, 10, 10, 3.0f);
    const uint32_t crop = m_Grain->GetInstanceHandle(plant);
    // RemoveCell brings the jobs up to date itself. The harvest of the lost cell has to be listed
    // by this call, as the cell no longer belongs to the farm afterwards.
    EXPECT_TRUE(m_Farms->RemoveCell(farm, {10, 10}));
    EXPECT_NE(m_Gathers->FindFor(*m_Farms, farm, crop), kNoInstanceId);
    EXPECT_EQ(m_Plows->FindFor(*m_Farms, farm, MakeCellKey(10, 10)), kNoInstanceId);
    EXPECT_NE(m_Plows->FindFor(*m_Farms, farm, MakeCellKey(11, 10)), kNoInstanceId);
    // A cell that is not the farm's changes nothing.
    EXPECT_FALSE(m_Farms->RemoveCell(farm, {10, 10}));
    EXPECT_FALSE(m_Farms->RemoveCell(farm, {20, 20}));
}

TEST_F(FarmTest, ThePlayersCropChoiceDropsEveryJobAndRefreshesAtOnce)
{
    MakeFieldTasks();
    CEntityVegetal* barley = Crop(u"Barley", 3);
    m_Farms->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    const uint16_t farm = Farm(10, 10, 13, 13, nullptr);
    CNode* grainSwitch = Switch(u"Grain", *m_Grain);
    CNode* barleySwitch = Switch(u"Barley", *barley);
    ASSERT_TRUE(grainSwitch != nullptr && barleySwitch != nullptr);

    // The new target and its plow jobs are there as soon as the message returns, with no refresh
    // call from the test.
    Flip(farm, *grainSwitch, true);
    EXPECT_EQ(m_Farms->GetTarget(farm), Whole(m_Grain));
    EXPECT_EQ(JobsOf(farm, *m_Plows), 2u);
    // A job no refresh makes: it goes with the choice all the same.
    const uint16_t outside = Sown(*m_Grain, 20, 20, 3.0f);
    // One booked worker raises the limit to three. The booking outlives the change of crop, which
    // is why the barley then gets three plow jobs where the grain had two.
    m_Farms->GetTaskSet().Book(farm);
    ASSERT_NE(m_Gathers->CreateFor(*m_Farms, farm, m_Grain->GetInstanceHandle(outside)), kNoInstanceId);

    // Barley is sown in month 3, so month 2 is in its plow window as well and the refresh can list
    // plowing at once.
    Flip(farm, *barleySwitch, true);
    EXPECT_EQ(m_Farms->GetTarget(farm), Whole(barley));
    EXPECT_FALSE(GetUiBool(*grainSwitch)) << "the previous crop's switch goes off";
    EXPECT_EQ(m_Gathers->FindFor(*m_Farms, farm, m_Grain->GetInstanceHandle(outside)), kNoInstanceId);
    EXPECT_EQ(JobsOf(farm, *m_Plows), 3u);

    // Turning off the switch of the current crop means no crop at all, and the job list ends up
    // empty even though a worker is still booked.
    Flip(farm, *barleySwitch, false);
    EXPECT_EQ(m_Farms->GetTarget(farm), kNoInstanceHandle);
    EXPECT_EQ(Jobs(farm), 0u);
    // A control that is no crop switch is not a choice.
    CNode* loose = MakeNode(u"Bool", u"Ui/Farm/Selected");
    ASSERT_NE(loose, nullptr);
    // This switch has no list entry above it that is bound to a plant, so there is no crop to take
    // from it.
    Flip(farm, *loose, true);
    EXPECT_EQ(m_Farms->GetTarget(farm), kNoInstanceHandle);
}

TEST_F(FarmTest, TheCropsSurviveASaveAndADamagedRecordLeavesNone)
{
    const uint16_t farm = Farm(10, 10, 11, 10, m_Grain);
    const uint16_t bare = Farm(14, 10, 14, 10, nullptr);
    const std::vector<uint8_t> record = Save(*m_Farms);
    ASSERT_TRUE(Load(*m_Farms, record));
    EXPECT_EQ(m_Farms->GetTarget(farm), Whole(m_Grain));
    EXPECT_EQ(m_Farms->GetTarget(bare), kNoInstanceHandle);
    // Saving again after the load has to give the same bytes, which also covers saved state that
    // the two target checks do not look at.
    EXPECT_EQ(Save(*m_Farms), record);

    std::vector<uint8_t> damaged = record;
    ASSERT_TRUE(DamageLastBlockCount(damaged, m_Farms->GetCountLimit()));
    EXPECT_FALSE(Load(*m_Farms, damaged));
    m_Log.Take(u"");
    // The farm was growing grain before this load, so an empty target shows that a failed load
    // clears the crop instead of keeping the old one.
    EXPECT_EQ(m_Farms->GetTarget(farm), kNoInstanceHandle);
}

TEST_F(FarmTest, TheFarmersGroupGoesAtOnceWhenDisbanded)
{
    auto* groups = MakeEntity<CEntityWorkFarm>(u"Entity:Work:Farm", u"Work/Farm/Entity", 4);
    const uint16_t group = groups->CreateInstance(kNoInstanceHandle, 0);
    ASSERT_NE(group, kNoInstanceId);
    EXPECT_TRUE(groups->GetTaskEntities().empty());
    // The false result does not mean that the group refused: it is destroyed during the call, so
    // its id must not be used as a live group afterwards.
    EXPECT_FALSE(CEntity::Send(*groups, group, kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_FALSE(groups->IsInstanceLive(group));
}

TEST_F(FarmTest, TheCropListShowsEachCropWithItsSwitchAndASwitchChoosesTheCrop)
{
    MakeFieldTasks();
    CEntityVegetal* barley = Crop(u"Barley", 3);
    m_Farms->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    const uint16_t farm = Farm(10, 10, 11, 10, m_Grain);
    // A master that clones as it stands.
    RegisterNodeType(u"Group:File", u"", &CreateGroupNode, true);
    MakeNode(u"Group:File", u"Ui/CropMaster");
    MakeNode(u"Reference", u"Ui/CropMaster/Main");
    MakeNode(u"Bool", u"Ui/CropMaster/Property/Item/Selected");
    CNode* panel = MakeNode(u"Group", u"Ui/Panel");
    auto* pool = dynamic_cast<CGroupClone*>(MakeNode(u"Group:Clone", u"Ui/Panel/Farm/Selection/Pool"));
    ASSERT_TRUE(panel != nullptr && pool != nullptr);
    // The link has to be set before the panel is filled, because the pool makes its entries from
    // this master.
    pool->AssetProperty().SetLinkText(u"/Ui/CropMaster");
    // Entries are tagged with the type id of their crop. Any missing step on the way down to the
    // switch gives null, so the ASSERT below reports it before the switch is used.
    const auto selected = [&](const CEntity& crop) -> CNode* {
        CNode* item = pool->FindByTag(static_cast<int32_t>(crop.GetEntityTypeId())).As<CNode>();
        CNode* property = item != nullptr ? item->FindChild(CName(u"Property")).As<CNode>() : nullptr;
        CNode* entry = property != nullptr ? property->FindChild(CName(u"Item")).As<CNode>() : nullptr;
        return entry != nullptr ? entry->FindChild(CName(u"Selected")).As<CNode>() : nullptr;
    };

    CEntity::Send(*m_Farms, farm, kInstanceMessageFillUi, kNoInstanceHandle, MessageWordOf(panel));
    CNode* grainSwitch = selected(*m_Grain);
    CNode* barleySwitch = selected(*barley);
    ASSERT_TRUE(grainSwitch != nullptr && barleySwitch != nullptr);
    EXPECT_TRUE(GetUiBool(*grainSwitch));
    EXPECT_FALSE(GetUiBool(*barleySwitch));

    // The player turns the barley on: the list's own callback brings the change.
    SetUiBool(*barleySwitch, true);
    EXPECT_EQ(m_Farms->GetTarget(farm), Whole(barley));
    EXPECT_FALSE(GetUiBool(*grainSwitch));
    // Closing the panel is expected to leave the entries of the pool disabled, so none stays shown
    // for a farm that is no longer bound.
    CEntity::Send(*m_Farms, farm, kInstanceMessagePanelUnbound, kNoInstanceHandle, MessageWordOf(panel));
    EXPECT_TRUE(pool->IsAllDisabled());
}
