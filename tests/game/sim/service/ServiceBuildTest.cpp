// The build service of constructions: when a construction needs building work, how a builder is
// scored, the start of the work when a construction is spawned (or its completion at once), the
// build and disband jobs as the disband requests come and go, and the first completion with its
// achievements and notifications.
#include "game/sim/service/ServiceBuild.h"

#include "game/entity/Notification.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/faction/Achievements.h"
#include "game/sim/location/EmbeddedComponents.h"
#include "game/sim/service/Resource.h"
#include "game/sim/work/TaskBuild.h"
#include "game/sim/work/TaskDisband.h"
#include "tests/game/sim/creature/AgeTestSupport.h"
#include "tests/support/EntityRecord.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
/// A disband flag the test sets; the disband job's target is usable while it is set.
class CTestDisband final : public CComponentService, public CInstanceDisbandFlag
{
public:
    CTestDisband() : CComponentService(u"Disband", kComponentKindDisband) {}
    bool IsDisbandRequested(uint16_t id) const override { return requested.count(id) != 0; }
    // The switch lets the service count as usable with no request on record, so a test can tell a
    // caller that asks for the flag from one that only asks for usability.
    bool IsUsable(uint16_t id) override { return usableUnasked || IsDisbandRequested(id); }
    bool HasBaseUsability() const override { return false; }
    // Changing this set sends nothing by itself. A test edits it first and then sends the matching
    // disband or withdrawal message, because the handlers may ask for the flag while the message
    // is being handled.
    std::set<uint16_t> requested;
    bool usableUnasked = false;
};

/// A construction (kind 28) with the components the build service works with.
class CTestConstruction final : public CEntity
{
public:
    explicit CTestConstruction(const char16_t* name) : CEntity(name, 16) {}
    ~CTestConstruction() override
    {
        // The components are members and are gone before the CEntity destructor runs, so they have
        // to come off here, while both they and the entity still stand.
        DetachEmbeddedComponents(*this, {&disabled, &disband, &traits, &tasks, &constitution, &build});
    }
    uint32_t GetKind() override { return kEntityKindConstruction; }
    void OnCreate() override
    {
        // Detaching first lets OnCreate run again on an entity whose components are already
        // attached. A component added to this class has to go into all four of these lists.
        DetachEmbeddedComponents(*this, {&disabled, &disband, &traits, &tasks, &constitution, &build});
        CEntity::OnCreate();
        AttachEmbeddedComponents(*this, {&disabled, &disband, &traits, &tasks, &constitution, &build});
    }
    void Destroy() override
    {
        // As in the destructor, the components come off before the base tears down, so that it
        // meets none that live inside this object.
        DetachEmbeddedComponents(*this, {&disabled, &disband, &traits, &tasks, &constitution, &build});
        CEntity::Destroy();
    }

    CComponentDisabled disabled;
    CTestDisband disband;
    CComponentTrait traits;
    CComponentTaskSet tasks;
    CComponentConstitution constitution;
    CComponentBuild build;
};

/// What the platform was told, one line per report.
std::vector<std::string>& Reports()
{
    // The service callbacks capture nothing and so cannot reach the fixture; they write to this
    // shared list instead. It outlives a single test, which is why SetUp empties it.
    static std::vector<std::string> reports;
    return reports;
}

// Prepares the world the build service works in: node types, traits, one resource, the two job
// entities and two notification targets. The tests spawn constructions, move their progress by
// hand, and read the outcome from the jobs, the Built trait, the log and the collected reports.
class ServiceBuildTest : public AgeWorldTest
{
protected:
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        // Registration comes before the Entity and Sized calls below, which create nodes by these
        // type names.
        RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
        RegisterNodeType(u"Entity:Task:Build", u"", &CreateNewNode<CEntityTaskBuild>, true);
        RegisterNodeType(u"Entity:Task:Disband", u"", &CreateNewNode<CEntityTaskDisband>, true);
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CTestConstruction>, true);
        m_Built = TraitDef(u"Built");
        m_Inaccessible = TraitDef(u"Inaccessible");
        m_LogResource = Entity<CEntityResource>(u"Entity:Resource", u"Resource/Log");
        // Both job entities have to exist before a construction is spawned, since spawning already
        // puts a build job into the first of them.
        m_BuildJobs = Sized<CEntityTaskBuild>(u"Entity:Task:Build", u"Task/Build", 64);
        m_DisbandJobs = Sized<CEntityTaskDisband>(u"Entity:Task:Disband", u"Task/Disband", 64);
        // The order matters: the tests take BuildFirst as element 0 of m_Notifications and
        // BuildReady as element 1.
        for (const char16_t* name : {u"BuildFirst", u"BuildReady"})
        {
            // The file node is made first because the target's path lies below it.
            Def(u"Group:File", std::u16string(u"Notification/") + name);
            m_Notifications.push_back(Entity<CEntityNotificationTarget>(
                u"Entity:Notification:Target", std::u16string(u"Notification/") + name + u"/Entity"));
        }
        Reports().clear();
        CAchievementServices services;
        services.unlock = [](const char* achievement) { Reports().push_back(std::string("unlock ") + achievement); };
        // One line holds the stat, the achievement and the progress, so a first finished house
        // reads "QZ_HOUSING QZ_HOUSING_0 1/5". The tests compare these lines as whole strings.
        services.updateProgress = [](const char* stat, const char* achievement, uint32_t value, uint32_t maximum) {
            Reports().push_back(std::string(stat) + " " + achievement + " " + std::to_string(value) + "/" +
                                std::to_string(maximum));
        };
        SetAchievementServices(services);
    }
    void TearDown() override
    {
        // The hooks are reset here and not in the tests, because a failed ASSERT leaves a test
        // body early and would otherwise leave its hooks set for the next test.
        SetByteRecordForms({});
        SetAchievementServices({});
        SetHousingTraitUpdater(nullptr);
        AgeWorldTest::TearDown();
    }

    template <class TEntity>
    TEntity* Sized(const char16_t* type, const std::u16string& path, uint32_t countLimit)
    {
        auto* entity = Entity<TEntity>(type, path);
        // The limit is set before the create message, so that whatever the entity sets up on
        // creation can go by it.
        entity->CountLimitProperty().Set(countLimit);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }
    /// A construction type of the category, two Log stages of 10 unless told otherwise.
    CTestConstruction* Type(const char16_t* name, const char16_t* category, std::vector<float> stages = {10.0f, 10.0f})
    {
        auto* type =
            Sized<CTestConstruction>(u"Entity:Construction:Building", std::u16string(u"Construction/") + name, 16);
        type->CategoryProperty().SetIndex(type->CategoryProperty().FindOptionIndex(category));
        const std::u16string log = m_LogResource->GetPathText();
        // One link per stage, all to the same resource. The pointers lead into the buffer of the
        // local string above, which has to stay alive and unchanged until the links are set. An
        // empty stage list gives no links and so nothing to build.
        std::vector<const char16_t*> links(stages.size(), log.c_str());
        type->constitution.ResourceProperty().SetLinkTexts(links.data(), links.size());
        // The counts run parallel to the links: entry i is the amount of resource i, so both lists
        // have the same length.
        type->constitution.CountProperty().Set(stages);
        return type;
    }
    /// A new construction as a site spawns it (its take-over starts the building work).
    static uint16_t Spawn(CTestConstruction& type) { return type.CreateInstance(kNoInstanceHandle, 0); }
    /// A spawned construction built up to whole.
    static uint16_t Finish(CTestConstruction& type)
    {
        const uint16_t id = Spawn(type);
        // Reaching 1 runs the first completion inside this call, so the trait, the reports and the
        // log can be checked as soon as Finish returns.
        type.constitution.SetProgress(id, 1.0f);
        return id;
    }
    bool IsBuilt(CTestConstruction& type, uint16_t id) { return HasTrait(&type, id, m_Built); }
    uint16_t BuildJob(CTestConstruction& type, uint16_t id)
    {
        // The answer is kNoInstanceId when the construction has no such job, which is how the
        // tests see that the work is over or was never asked for.
        return m_BuildJobs->FindFor(type, id, type.GetInstanceHandle(id));
    }
    uint16_t DisbandJob(CTestConstruction& type, uint16_t id)
    {
        return m_DisbandJobs->FindFor(type, id, type.GetInstanceHandle(id));
    }
    // Handing the list out also empties it, so each check sees only what was reported since the
    // last one.
    static std::vector<std::string> TakeReports() { return std::exchange(Reports(), {}); }

    CEntityTrait* m_Built = nullptr;
    CEntityTrait* m_Inaccessible = nullptr;
    CEntityResource* m_LogResource = nullptr;
    CEntityTaskBuild* m_BuildJobs = nullptr;
    CEntityTaskDisband* m_DisbandJobs = nullptr;
    std::vector<CEntityNotificationTarget*> m_Notifications;
};

TEST_F(ServiceBuildTest, AConstructionNeedsWorkUntilWholeAndAFinishedOneOnlyWellBelowReady)
{
    CTestConstruction& hut = *Type(u"Hut", u"Storage");
    const uint16_t id = Spawn(hut);
    ASSERT_NE(id, kNoInstanceId);
    // The limits in the table below follow from this value; with another ready share the expected
    // results would no longer hold.
    ASSERT_FLOAT_EQ(hut.constitution.GetReady(), 0.75f);
    // Ready at 0.75: a finished building is repaired below 0.75 + 0.25 / 4 = 0.8125.
    struct
    {
        float value;
        uint8_t state;
        bool usable;
    } const cases[] = {
        {0.0f, kConstitutionBuilding, true},  {0.9f, kConstitutionBuilding, true},  {0.9f, kConstitutionIntact, false},
        {0.8f, kConstitutionIntact, true},    {0.8125f, kConstitutionWorn, false},  {0.3f, kConstitutionWorn, true},
        {0.5f, kConstitutionRemoving, false}, {0.0f, kConstitutionRemoving, false},
    };
    // A construction still being built needs work at 0.9, while an intact one does not. At 0.8 the
    // intact one is below 0.8125 and is repaired; at exactly 0.8125 it is not, as the limit itself
    // is excluded. While it is being removed, even a progress of 0 asks for no work.
    for (const auto& c : cases)
    {
        // The state is set after the progress, so the pair under test is the one in the table,
        // whatever the new progress does to the state.
        hut.constitution.SetProgress(id, c.value);
        hut.constitution.SetState(id, c.state);
        EXPECT_EQ(hut.build.IsUsable(id), c.usable) << c.value << " in state " << int(c.state);
    }
    // Whole, or switched off, there is nothing to do.
    hut.constitution.SetProgress(id, 1.0f);
    // The state is put back to building to show that a progress of 1 alone ends the need for work.
    hut.constitution.SetState(id, kConstitutionBuilding);
    EXPECT_FALSE(hut.build.IsUsable(id));
    // At 0.2 there is work again, so the refusal that follows can only come from the switch.
    hut.constitution.SetProgress(id, 0.2f);
    EXPECT_TRUE(hut.build.IsUsable(id));
    hut.disabled.Disable(id);
    EXPECT_FALSE(hut.build.IsUsable(id));
    // Switched on again, so that the next two refusals come from the ids and not from the switch.
    hut.disabled.Enable(id);
    EXPECT_FALSE(hut.build.IsUsable(kNoInstanceId));
    EXPECT_FALSE(hut.build.IsUsable(id + 1)) << "not a live instance";

    // Any number of builders; the skilled and fit score higher.
    for (int i = 0; i < 300; ++i)
        hut.build.AddOccupant(id);
    EXPECT_TRUE(hut.build.HasFreePlace(id));
    auto* people = Sized<CProbeEntity>(u"Entity:Object", u"People", 4);
    CComponentAttribute skill(u"Skill", kComponentKindSkill);
    CComponentAttribute fitness(u"Fitness", kComponentKindFitness);
    // The qualified call goes past the override and gives the plain service score, so that only
    // the builder's bonus is measured.
    const float plain = hut.build.CComponentService::GetScore(id, *people, 0);
    EXPECT_FLOAT_EQ(hut.build.GetScore(id, *people, 0), plain + 5.0f) << "each counts as 1 when missing";
    Start(*people, {&skill, &fitness});
    skill.ScaleProperty().Set(0.5f);
    fitness.ScaleProperty().Set(0.8f);
    // The bonus fits 5 times skill times fitness: 5 * 1 * 1 = 5 with both missing, and 5 * 0.5 *
    // 0.8 = 2 here. The plain score is asked for again, since the earlier one was read before the
    // attributes were attached.
    EXPECT_FLOAT_EQ(hut.build.GetScore(id, *people, 0), hut.build.CComponentService::GetScore(id, *people, 0) + 2.0f);
    // Both attributes are locals, while the entity stays in the world after this test body, so
    // they have to be detached before they go.
    skill.SetOwner(nullptr);
    fitness.SetOwner(nullptr);
}

TEST_F(ServiceBuildTest, ASpawnedConstructionIsBuiltFromNothingAndItsJobEndsWithTheFirstCompletion)
{
    CTestConstruction& hut = *Type(u"Hut", u"Storage");
    const uint16_t id = Spawn(hut);
    EXPECT_FLOAT_EQ(hut.constitution.GetProgress(id), 0.0f);
    EXPECT_EQ(hut.constitution.GetState(id), kConstitutionBuilding);
    EXPECT_NE(BuildJob(hut, id), kNoInstanceId);
    EXPECT_EQ(hut.tasks.GetJobCount(id), 1u) << "one job, however many ask for it";
    EXPECT_FALSE(IsBuilt(hut, id));

    hut.constitution.SetProgress(id, 0.5f);
    EXPECT_NE(BuildJob(hut, id), kNoInstanceId) << "still under construction";
    hut.constitution.SetProgress(id, 1.0f);
    EXPECT_TRUE(IsBuilt(hut, id));
    EXPECT_FLOAT_EQ(GetTraitValue(&hut, id, m_Built), 1.0f);
    EXPECT_EQ(BuildJob(hut, id), kNoInstanceId);
    EXPECT_EQ(TakeLog(u"Notification BuildFirst"), 1u);

    // Decayed, it is repaired; whole again, it reports nothing a second time.
    hut.constitution.SetProgress(id, 0.5f);
    ASSERT_NE(BuildJob(hut, id), kNoInstanceId);
    // The first completion has left its reports in the list. They are dropped here so that the
    // check below sees only what the repair causes.
    TakeReports();
    hut.constitution.SetProgress(id, 1.0f);
    EXPECT_TRUE(IsBuilt(hut, id));
    EXPECT_TRUE(TakeReports().empty());
    // The shorter text covers BuildFirst and BuildReady alike, so neither may have been logged.
    EXPECT_EQ(TakeLog(u"Notification Build"), 0u);
    EXPECT_FALSE(hut.build.IsUsable(id)) << "the repair job is over and goes at the next search";
}

TEST_F(ServiceBuildTest, NothingToBuildTheSandboxAndTheGodModeCompleteAConstructionAtOnce)
{
    CTestConstruction& hut = *Type(u"Hut", u"Storage");
    CTestConstruction& marker = *Type(u"Marker", u"Decoration", {});
    CNode* god = CreateNodeAtPath(CName(u"Group"), CName(u"Tarvion/Debug/Property/GodMode"), m_Root).As<CNode>();
    ASSERT_NE(god, nullptr);
    CPropertyBool godMode(u"Value", false, 0);
    god->AddProperty(&godMode);
    struct
    {
        CTestConstruction* type;
        uint32_t difficulty;
        bool god;
        bool atOnce;
    } const cases[] = {
        {&marker, 0, false, true}, {&hut, 3, false, true},  {&hut, 0, true, true},
        {&hut, 2, false, false},   {&hut, 0, false, false},
    };
    // The marker has no stages and is whole from the start. The hut is whole at once with
    // difficulty 3, or with the god mode on at difficulty 0; with the god mode off, difficulties 2
    // and 0 both leave it at progress 0 with a build job.
    for (const auto& c : cases)
    {
        // Difficulty and god mode are set before the spawn, because the choice between building
        // and completing at once is made while the construction is being spawned.
        m_Difficulty.Set(c.difficulty);
        godMode.SetBool(c.god);
        const uint16_t id = Spawn(*c.type);
        ASSERT_NE(id, kNoInstanceId);
        EXPECT_EQ(IsBuilt(*c.type, id), c.atOnce) << c.difficulty << c.god;
        EXPECT_FLOAT_EQ(c.type->constitution.GetProgress(id), c.atOnce ? 1.0f : 0.0f);
        EXPECT_EQ(BuildJob(*c.type, id) == kNoInstanceId, c.atOnce);
    }
    TakeLog(u"Notification Build");
    godMode.SetBool(false);
    // The property is a local and the node outlives it, so it has to be taken off before this
    // function returns.
    god->RemoveProperty(&godMode);
}

TEST_F(ServiceBuildTest, ADisbandRequestSwapsTheBuildJobForTheDisbandJobAndBack)
{
    CTestConstruction& hut = *Type(u"Hut", u"Storage");
    const uint16_t id = Spawn(hut);
    // Progress stays below 1, so that a withdrawn request has unfinished work to go back to.
    hut.constitution.SetProgress(id, 0.4f);
    ASSERT_NE(BuildJob(hut, id), kNoInstanceId);

    hut.disband.requested.insert(id);
    EXPECT_TRUE(CEntity::Send(hut, id, kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_EQ(BuildJob(hut, id), kNoInstanceId);
    EXPECT_NE(DisbandJob(hut, id), kNoInstanceId);
    EXPECT_EQ(hut.constitution.GetState(id), kConstitutionRemoving);
    EXPECT_FALSE(hut.build.IsUsable(id));

    hut.disband.requested.erase(id);
    EXPECT_TRUE(CEntity::Send(hut, id, kInstanceMessageDisbandWithdrawn, kNoInstanceHandle, 0));
    EXPECT_EQ(DisbandJob(hut, id), kNoInstanceId);
    EXPECT_EQ(hut.constitution.GetState(id), kConstitutionBuilding) << "unfinished: building again";
    EXPECT_NE(BuildJob(hut, id), kNoInstanceId);

    // Leaving its group ends both jobs; joining one asks again for what is needed: no disband
    // job unless the player asked for it, even where the disband service would take one.
    EXPECT_TRUE(CEntity::Send(hut, id, kInstanceMessageLeftGroup, kNoInstanceHandle, 0));
    EXPECT_EQ(BuildJob(hut, id), kNoInstanceId);
    // The service now calls itself usable though nobody asked for the removal. A handler that went
    // by usability alone would make a disband job at the next message.
    hut.disband.usableUnasked = true;
    EXPECT_TRUE(CEntity::Send(hut, id, kInstanceMessageEnabled, kNoInstanceHandle, 0));
    EXPECT_NE(BuildJob(hut, id), kNoInstanceId);
    EXPECT_EQ(DisbandJob(hut, id), kNoInstanceId);
    hut.disband.usableUnasked = false;
    // This request comes without a disband message, so the constitution is not put into the
    // removing state. That is why joining the group brings back both jobs: the building is still
    // unfinished, and the flag is set.
    hut.disband.requested.insert(id);
    EXPECT_TRUE(CEntity::Send(hut, id, kInstanceMessageLeftGroup, kNoInstanceHandle, 0));
    EXPECT_EQ(BuildJob(hut, id), kNoInstanceId);
    EXPECT_EQ(DisbandJob(hut, id), kNoInstanceId);
    EXPECT_TRUE(CEntity::Send(hut, id, kInstanceMessageJoinedGroup, kNoInstanceHandle, 0));
    EXPECT_NE(BuildJob(hut, id), kNoInstanceId);
    EXPECT_NE(DisbandJob(hut, id), kNoInstanceId);

    // What nobody can reach is not taken apart: it goes at once.
    const uint16_t lost = Spawn(hut);
    SetTraitValue(&hut, lost, m_Inaccessible, 1.0f, kNoInstanceHandle);
    // The instance does not outlive this message and Send gives false, while the calls above,
    // which left their instance standing, gave true. A caller has to heed the result before it
    // uses the id again.
    EXPECT_FALSE(CEntity::Send(hut, lost, kInstanceMessageDisband, kNoInstanceHandle, 0));
    EXPECT_FALSE(hut.IsInstanceLive(lost));
    EXPECT_EQ(BuildJob(hut, lost), kNoInstanceId);
    // Only the unreachable instance goes; the other one of the same type, with its own request
    // still set, stays.
    EXPECT_TRUE(hut.IsInstanceLive(id));
}

TEST_F(ServiceBuildTest, TheHousingAchievementsFollowTheNumberOfFinishedHouses)
{
    struct
    {
        uint32_t houses;
        CHousingReport::Kind kind;
        const char* achievement;
        uint32_t maximum;
    } const cases[] = {
        {0, CHousingReport::None, nullptr, 0},
        {1, CHousingReport::Progress, "QZ_HOUSING_0", 5},
        {4, CHousingReport::Progress, "QZ_HOUSING_0", 5},
        {5, CHousingReport::Unlock, "QZ_HOUSING_0", 5},
        {6, CHousingReport::Progress, "QZ_HOUSING_1", 10},
        {7, CHousingReport::None, nullptr, 0},
        {10, CHousingReport::Unlock, "QZ_HOUSING_1", 10},
        {11, CHousingReport::None, nullptr, 0},
        {15, CHousingReport::Progress, "QZ_HOUSING_2", 25},
        {25, CHousingReport::Unlock, "QZ_HOUSING_2", 25},
        {30, CHousingReport::Progress, "QZ_HOUSING_3", 50},
        {49, CHousingReport::None, nullptr, 0},
        {50, CHousingReport::Unlock, "QZ_HOUSING_3", 50},
        {51, CHousingReport::Progress, "QZ_HOUSING_4", 100},
        {99, CHousingReport::Progress, "QZ_HOUSING_4", 100},
        {100, CHousingReport::Unlock, "QZ_HOUSING_4", 100},
        {1000, CHousingReport::Unlock, "QZ_HOUSING_4", 100},
    };
    // The goals are 5, 10, 25, 50 and 100 houses. A count that meets a goal unlocks it; a count in
    // between reports progress towards the next goal or nothing, as 6 gives 6 of 10 and 7 stays
    // silent. From 100 on there is no further goal, so 1000 unlocks the last one once more.
    for (const auto& c : cases)
    {
        const CHousingReport report = GetHousingReport(c.houses);
        EXPECT_EQ(report.kind, c.kind) << c.houses;
        // A std::string must not be made from a null pointer, so a missing achievement is compared
        // as empty text.
        EXPECT_EQ(std::string(report.achievement != nullptr ? report.achievement : ""),
                  std::string(c.achievement != nullptr ? c.achievement : ""))
            << c.houses;
        // The maximum of a row without a report is only a filler and is not compared.
        if (c.kind != CHousingReport::None)
        {
            EXPECT_EQ(report.maximum, c.maximum) << c.houses;
        }
    }

    // The count: finished houses of every housing type, this one among them; none unfinished.
    static int recounts = 0;
    // The counter is static so that the updater can use it without a capture, and it keeps its
    // value between runs of this test, hence the reset.
    recounts = 0;
    SetHousingTraitUpdater([] { ++recounts; });
    CTestConstruction& house = *Type(u"House", u"Housing");
    CTestConstruction& lodge = *Type(u"Lodge", u"Housing");
    CTestConstruction& hut = *Type(u"Hut", u"Storage");
    Finish(hut);
    Spawn(house); // under construction
    // Drops the hut's own report. The hut is already the first of three kinds, which is why the
    // lodge below counts as 2 of 3.
    TakeReports();
    EXPECT_EQ(recounts, 0) << "not a house";
    Finish(lodge);
    // The house spawned above is still under construction, so the lodge is the only finished
    // house: 1 of 5.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"QZ_HOUSING QZ_HOUSING_0 1/5", "QZ_BUILD QZ_BUILD_ALL 2/3"}));
    Finish(house);
    // Finish spawns a second house and completes that one. The first stays unfinished, so the
    // count is 2 and not 3.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"QZ_HOUSING QZ_HOUSING_0 2/5", "QZ_BUILD QZ_BUILD_ALL 3/3"}));
    EXPECT_EQ(recounts, 2);
    EXPECT_EQ(CComponentBuild::CountFinishedHouses(), 2u);
    TakeLog(u"Notification Build");
}

TEST_F(ServiceBuildTest, TheFirstOfEachKindIsAnnouncedThenTheReadinessOfThoseThatServe)
{
    CTestConstruction& hut = *Type(u"Hut", u"Storage");
    CTestConstruction& house = *Type(u"House", u"Housing");
    Type(u"Well", u"Service"); // never built here
    CTestConstruction& wall = *Type(u"Wall", u"Defense");
    wall.UiGroupProperty().SetIndex(1); // "Hidden": not counted among the kinds to build
    // Hut, house and well make 3; the wall is left out. This is the maximum in the reports below,
    // whether or not a well is ever finished.
    ASSERT_EQ(CComponentBuild::CountVisibleConstructionTypes(), 3u);
    CEntityNotificationTarget& first = *m_Notifications[0];

    Finish(hut);
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"QZ_BUILD QZ_BUILD_ALL 1/3"}));
    EXPECT_EQ(TakeLog(u"Notification BuildFirst : " + hut.GetPathText()), 1u);
    EXPECT_TRUE(first.HasPostedAbout(hut));

    Finish(hut);
    // The hut is already on the list of announced kinds, so a second one adds no progress; the
    // readiness notice takes the place of the first announcement.
    EXPECT_TRUE(TakeReports().empty());
    EXPECT_EQ(TakeLog(u"Notification BuildReady : " + hut.GetPathText()), 1u);
    EXPECT_EQ(TakeLog(u"Notification BuildFirst"), 0u);

    // Laid out along a stroke, a kind that serves is not announced as ready.
    hut.build.BuildModeProperty().SetIndex(uint32_t(BuildMode::Circle));
    // The option index and the enum value have to agree, as the property is set by index and read
    // back as the enum.
    EXPECT_EQ(hut.build.GetBuildMode(), BuildMode::Circle);
    Finish(hut);
    EXPECT_EQ(TakeLog(u"Notification Build"), 0u);
    hut.build.BuildModeProperty().SetIndex(uint32_t(BuildMode::Default));

    // A house is announced once; a second one is no news.
    Finish(house);
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"QZ_HOUSING QZ_HOUSING_0 1/5", "QZ_BUILD QZ_BUILD_ALL 2/3"}));
    EXPECT_EQ(TakeLog(u"Notification BuildFirst : " + house.GetPathText()), 1u);
    Finish(house);
    // The house is on the list already, so only the housing count moves.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"QZ_HOUSING QZ_HOUSING_0 2/5"}));
    EXPECT_EQ(TakeLog(u"Notification Build"), 0u);

    // Every kind finished enters the list, a hidden one too; a list as long as the visible kinds
    // unlocks the set and announces nothing more.
    Finish(wall);
    // The wall is the third entry after hut and house, which gives 3 against the 3 visible kinds,
    // though the wall is not one of them. Filling the list still reports progress and unlocks
    // nothing.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"QZ_BUILD QZ_BUILD_ALL 3/3"}));
    EXPECT_EQ(TakeLog(u"Notification BuildFirst : " + wall.GetPathText()), 1u);
    Finish(house);
    // The unlock comes with the next completion, which finds the list already full. Any kind will
    // do; here it is a third house.
    EXPECT_EQ(TakeReports(), (std::vector<std::string>{"QZ_HOUSING QZ_HOUSING_0 3/5", "unlock QZ_BUILD_ALL"}));
    EXPECT_EQ(TakeLog(u"Notification Build"), 0u);

    // The list goes with the saved game, so that a loaded game does not announce again; a
    // damaged one fails the load and starts empty. A new game starts over.
    InstallStreamForms();
    // A copy, so that it can still be compared after the load has replaced the target's own list.
    const std::vector<uint32_t> posted = first.GetPostedSubjects();
    ASSERT_EQ(posted.size(), 3u);
    std::vector<uint8_t> record = SaveEntityRecord(first);
    ASSERT_TRUE(LoadEntityRecord(first, record, kDefaultRecordVersion));
    EXPECT_EQ(first.GetPostedSubjects(), posted);
    // Without this check a shorter record would make the offsets below wrap around, as size() is
    // unsigned.
    ASSERT_GE(record.size(), 8u);
    // The last eight bytes are two keys of four bytes each. Exchanging them byte by byte leaves
    // the number of keys and their values as they were, so the load can only fail over their
    // order.
    std::swap(record[record.size() - 8], record[record.size() - 4]); // the keys out of order
    std::swap(record[record.size() - 7], record[record.size() - 3]);
    std::swap(record[record.size() - 6], record[record.size() - 2]);
    std::swap(record[record.size() - 5], record[record.size() - 1]);
    EXPECT_FALSE(LoadEntityRecord(first, record, kDefaultRecordVersion));
    // A failed load does not keep the three entries held before it; the list is left empty.
    EXPECT_TRUE(first.GetPostedSubjects().empty());
    EXPECT_EQ(TakeLog(u"the saved list of what was announced is damaged"), 1u);
    // After the failure the target still takes an intact record, here one saved from the other
    // target of the same type.
    ASSERT_TRUE(LoadEntityRecord(first, SaveEntityRecord(*m_Notifications[1]), kDefaultRecordVersion));
    first.OnEvent(kGameMessageClear, nullptr, kNoInstanceHandle);
    EXPECT_TRUE(first.GetPostedSubjects().empty());
}
} // namespace
