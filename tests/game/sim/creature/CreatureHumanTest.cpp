// The living and the dead humans as a whole: every component at its kind, carrying and setting
// down, the repair of people left in limbo by a save, the half-hourly work mood (with its early
// end outside working time), new adults and leaders told to the player, and the mourning of a
// body by its family until it lies in a house of worship.
#include "game/sim/creature/Creature.h"

#include "game/entity/Notification.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/service/Resource.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/creature/CreatureTestSupport.h"

namespace
{
std::u16string Narrow16(uint32_t value)
{
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

/// A group component (kind 38) that names the successor the test chooses.
class CHumanTestSuccession final : public CComponent, public CInstanceLeaderSuccession
{
public:
    CHumanTestSuccession() : CComponent(u"Group", kComponentKindGroup) {}
    uint32_t GetNewLeader(uint16_t) override { return successor; }
    uint32_t successor = kNoInstanceHandle;
};

class HumanLifeTest : public CreatureTest
{
protected:
    void SetUp() override
    {
        CreatureTest::SetUp();
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Notification:Target", u"", &CreateNewNode<CEntityNotificationTarget>, true);
        RegisterNodeType(u"Entity:Construction:Building", u"", &CreateNewNode<CEntityConstructionBuilding>, true);
        RegisterNodeType(u"Entity:Group", u"", &CreateNewNode<CEntity>, true);
        Keep(CreateNodeAtPath(CName(u"Entity:Global"), CName(u"Tarvion/Entity/Global"), m_Root));
        m_AngryWork = Trait(u"Thought", u"AngryWork");
        m_AngryDead = Trait(u"Thought", u"AngryDead");
        m_Leader = Trait(u"Trait", u"Leader");
        for (const char16_t* name : {u"Adult", u"LeaderNew"})
        {
            const std::u16string folder = std::u16string(u"Tarvion/Entity/Notification/") + name;
            Keep(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
            CHandle node = Keep(
                CreateNodeAtPath(CName(u"Entity:Notification:Target"), CName((folder + u"/Entity").c_str()), m_Root));
            node.As<CNode>()->SetState(kStateEnabled);
        }
    }

    CHandle Keep(CHandle node)
    {
        m_Defs.push_back(node);
        return node;
    }
    CEntityTrait* Trait(const char16_t* category, const char16_t* name)
    {
        const std::u16string folder = std::u16string(u"Tarvion/Entity/") + category + u"/List/" + name;
        Keep(CreateNodeAtPath(CName(u"Group:File"), CName(folder.c_str()), m_Root));
        CHandle node = Keep(CreateNodeAtPath(CName(u"Entity:Trait"), CName((folder + u"/Entity").c_str()), m_Root));
        node.As<CEntityTrait>()->SetState(kStateEnabled);
        return node.As<CEntityTrait>();
    }
    /// An entity of the type at the path, enabled and sized.
    template <class TEntity>
    TEntity* Make(const char16_t* type, const char16_t* path, std::initializer_list<CComponent*> components = {})
    {
        CHandle node = Keep(CreateNodeAtPath(CName(type), CName(path), m_Root));
        auto* entity = node.As<TEntity>();
        entity->SetState(kStateEnabled);
        for (CComponent* component : components)
            component->SetOwner(entity);
        entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        return entity;
    }

    CEntityTrait* m_AngryWork = nullptr;
    CEntityTrait* m_AngryDead = nullptr;
    CEntityTrait* m_Leader = nullptr;
};
} // namespace

TEST_F(CreatureTest, TheLivingAndTheDeadHoldEveryComponentInItsPlace)
{
    const uint32_t living[] = {22, 13, 40, 7,  3,  80, 55, 9,  47, 48, 25, 26, 27, 28, 29, 30, 24,
                               31, 15, 35, 32, 11, 12, 49, 46, 14, 44, 33, 34, 43, 10, 54, 41, 2};
    for (const uint32_t kind : living)
        EXPECT_NE(Alive()->GetComponentOfKind(kind), nullptr) << "living, kind " << kind;
    const uint32_t dead[] = {22, 13, 7, 3, 9, 24, 47, 48, 35, 31, 46, 14, 49, 58, 2, 19, 10, 40, 54, 36};
    for (const uint32_t kind : dead)
        EXPECT_NE(Dead()->GetComponentOfKind(kind), nullptr) << "dead, kind " << kind;
    for (const uint32_t kind : {55u, 33u, 32u})
        EXPECT_EQ(Dead()->GetComponentOfKind(kind), nullptr) << "a body neither acts, sleeps nor eats: " << kind;
    EXPECT_EQ(Alive()->GetKind(), static_cast<uint32_t>(kEntityKindHuman));
    EXPECT_EQ(Dead()->GetKind(), static_cast<uint32_t>(kEntityKindHuman));
    // The living's reserve is theirs to set in the node files.
    EXPECT_TRUE(Alive()->FindProperty(CName(u"NutritionReserve")).IsAlive());
    // Bodies take their definitions from the folder above their own: "Tarvion/Entity/Human/Dead".
    EXPECT_EQ(Dead()->GetDefinitionName(), u"Entity");
}

TEST_F(CreatureTest, TheBodyAPersonTurnsIntoHoldsThePersonsTool)
{
    RegisterNodeType(u"Entity:Resource", u"", &CreateNewNode<CEntityResource>, true);
    auto* axe = dynamic_cast<CEntityResource*>(Def(u"Entity:Resource", u"Axe/Entity"));
    ASSERT_NE(axe, nullptr);
    axe->SetState(kStateEnabled);
    const uint16_t person = SpawnPerson();
    ASSERT_NE(person, kNoInstanceId);
    CComponentTool& tools = Alive()->GetTool();
    tools.SetStoredResource(person, axe);
    tools.AddResource(person, 1.0f, 0.5f);
    EXPECT_EQ(tools.GetUnitCapacity(person), 1.0f);

    const uint16_t body = SpawnOnLand(*Dead(), Alive()->GetInstanceHandle(person));
    ASSERT_NE(body, kNoInstanceId);
    EXPECT_EQ(Dead()->GetTool().GetStoredResource(body), axe);
    EXPECT_EQ(Dead()->GetTool().GetAmount(body), 1.0f);
    EXPECT_FLOAT_EQ(Dead()->GetTool().GetDecay(body), 0.5f);
    EXPECT_EQ(Dead()->GetTool().GetUnitCapacity(body), 1.0f);
    const uint16_t stranger = SpawnOnLand(*Dead());
    EXPECT_EQ(Dead()->GetTool().GetStoredResource(stranger), nullptr);

    // A death with the body as successor hands the tool on the same way.
    const uint32_t before = Dead()->GetInstanceCount();
    Alive()->DestroyInstance(person, Dead(), nullptr);
    ASSERT_EQ(Dead()->GetInstanceCount(), before + 1);
    const uint16_t last = Dead()->GetUsedIds().back();
    EXPECT_EQ(Dead()->GetTool().GetStoredResource(last), axe);
}

TEST_F(CreatureTest, APersonCarriesOneThingSetsItDownAndLetsGoWhenEitherDies)
{
    const uint16_t person = SpawnPerson();
    const uint16_t body = SpawnOnLand(*Dead());
    ASSERT_NE(person, kNoInstanceId);
    ASSERT_NE(body, kNoInstanceId);
    const uint32_t held = Dead()->GetInstanceHandle(body);
    const uint32_t carrier = Alive()->GetInstanceHandle(person);

    EXPECT_FALSE(Alive()->Carry(person, kNoInstanceHandle));
    EXPECT_FALSE(Alive()->Carry(person, carrier)) << "nobody carries himself";
    ASSERT_TRUE(Alive()->Carry(person, held));
    EXPECT_EQ(Alive()->GetCarried(person), held);
    EXPECT_EQ(Dead()->GetLocation().GetContainer(body), carrier);
    const auto& links = Dead()->GetLinkLists()[body];
    EXPECT_NE(std::find(links.begin(), links.end(), carrier), links.end()) << "the carried thing knows its carrier";

    // Set down at a place: out of the person, on the ground there.
    const PlacementRecord at = Alive()->GetLocation().GetPosition(person);
    PlacementRecord there{at.x + 2.0f, at.y, 0.0f, 0.5f};
    Alive()->DropCarriedAt(person, there);
    EXPECT_EQ(Alive()->GetCarried(person), kNoInstanceHandle);
    EXPECT_EQ(Dead()->GetLocation().GetContainer(body), kNoInstanceHandle);
    EXPECT_NEAR(Dead()->GetLocation().GetPosition(body).x, there.x, 0.5f);
    EXPECT_TRUE(Dead()->GetLinkLists()[body].empty());
    Alive()->DropCarried(person, kNoInstanceHandle);
    EXPECT_EQ(Alive()->GetCarried(person), kNoInstanceHandle) << "nothing to drop changes nothing";

    // The carried thing dies: the hands are empty.
    ASSERT_TRUE(Alive()->Carry(person, held));
    Dead()->DestroyInstance(body, nullptr, nullptr);
    EXPECT_EQ(Alive()->GetCarried(person), kNoInstanceHandle);

    // The carrier dies: the carried thing no longer names it.
    const uint16_t other = SpawnOnLand(*Dead());
    ASSERT_TRUE(Alive()->Carry(person, Dead()->GetInstanceHandle(other)));
    Alive()->DestroyInstance(person, nullptr, nullptr);
    EXPECT_TRUE(Dead()->GetLinkLists()[other].empty());
    EXPECT_EQ(Alive()->GetCarried(person), kNoInstanceHandle);

    // The slot is kept with the game, and a save naming something beyond the count is refused.
    const uint16_t again = SpawnPerson();
    ASSERT_TRUE(Alive()->Carry(again, Dead()->GetInstanceHandle(other)));
    const std::vector<uint8_t> record = Save(*Alive());
    ASSERT_TRUE(Load(*Alive(), record));
    EXPECT_EQ(Alive()->GetCarried(again), Dead()->GetInstanceHandle(other));
    // A save whose carried thing is gone loads with empty hands.
    Dead()->DestroyInstance(other, nullptr, nullptr);
    ASSERT_TRUE(Load(*Alive(), record));
    EXPECT_EQ(TakeLog(u"Corrupt game : Human #" + Narrow16(again) + u" carries a missing instance : Dropped"), 1u);
    EXPECT_EQ(Alive()->GetCarried(again), kNoInstanceHandle);
}

TEST_F(CreatureTest, PeoplePlacedNowhereAndHeldByNothingAfterALoadAreRemoved)
{
    const uint16_t a = SpawnPerson();
    const uint16_t b = SpawnPerson();
    const uint16_t c = SpawnPerson();
    ASSERT_NE(c, kNoInstanceId);
    // Two neighbours in the live list lose their place; the third keeps it.
    for (const uint16_t id : {a, b})
    {
        Alive()->GetLocation().SetPosition(id, 0.0f, 0.0f, 0.0f, 0.0f);
        ASSERT_FALSE(Alive()->GetLocation().GetStoredPosition(id).IsPlaced());
    }
    Alive()->OnEvent(kGameMessageLoaded, nullptr, kNoInstanceHandle);
    EXPECT_EQ(TakeLog(u"Corrupt game : Human  #0 in limbo : Fixed"), 1u);
    EXPECT_EQ(TakeLog(u"Corrupt game : Human  #1 in limbo : Fixed"), 1u);
    EXPECT_FALSE(Alive()->IsInstanceLive(a));
    EXPECT_FALSE(Alive()->IsInstanceLive(b));
    EXPECT_TRUE(Alive()->IsInstanceLive(c));
}

TEST_F(HumanLifeTest, WorkSoursTheMoodEveryHalfHourAndOutsideWorkingTimeThePassEndsAtTheFirstWorker)
{
    struct Case
    {
        uint32_t difficulty;
        float will;
        float fitness;
        float expected;
    };
    const Case cases[] = {
        {0, 0.0f, 0.0f, 0.0084375f},
        {2, 0.0f, 0.0f, 0.0140625f},
        {0, 1.0f, 1.0f, 0.0084375f - 0.000234375f - 0.000703125f},
        {1, 1.0f, 1.0f, 0.0112500f - (2.0f * 0.000234375f + 0.000078125f + 0.000703125f)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ComputeWorkMoodChange(c.difficulty, c.will, c.fitness), c.expected, 1e-7f) << c.difficulty;

    const uint16_t a = SpawnPerson();
    const uint16_t b = SpawnPerson();
    const uint16_t c = SpawnPerson();
    for (const uint16_t id : {a, b, c})
        SetTraitValue(Alive(), id, m_AngryWork, 0.5f, kNoInstanceHandle);
    const auto onlyB = [b](uint16_t id) { return id == b; };

    // Outside working time: a rests and cheers up, b works and ends the pass, c keeps its mood.
    Alive()->UpdateWorkMood(false, onlyB);
    EXPECT_NEAR(GetTraitValue(Alive(), a, m_AngryWork), 0.5f - 0.0045f, 1e-6f);
    EXPECT_FLOAT_EQ(GetTraitValue(Alive(), b, m_AngryWork), 0.5f);
    EXPECT_FLOAT_EQ(GetTraitValue(Alive(), c, m_AngryWork), 0.5f);

    // In working time the worker sours by its will and fitness, and the pass goes on.
    const float w =
        ComputeWorkMoodChange(0, Alive()->GetWill().GetEffectiveValue(b), Alive()->GetFitness().GetEffectiveValue(b));
    Alive()->UpdateWorkMood(true, onlyB);
    EXPECT_NEAR(GetTraitValue(Alive(), b, m_AngryWork), 0.5f + w, 1e-6f);
    EXPECT_NEAR(GetTraitValue(Alive(), c, m_AngryWork), 0.5f - 0.0045f, 1e-6f);
    // A rested person without the thought does not get one.
    const uint16_t d = SpawnPerson();
    Alive()->UpdateWorkMood(true, onlyB);
    EXPECT_FALSE(HasTrait(Alive(), d, m_AngryWork));
}

TEST_F(HumanLifeTest, ANewAdultOfThePlayersPeopleAndANewLeaderAreToldToThePlayer)
{
    RegisterNodeType(u"Entity:Faction", u"", &CreateNewNode<CEntityFaction>, true);
    auto* faction = Make<CEntityFaction>(u"Entity:Faction", u"Tarvion/Entity/Faction/Entity");
    ASSERT_TRUE(faction->IsInstanceLive(0));
    const uint16_t ours = SpawnPerson();
    const uint16_t theirs = SpawnPerson();
    Alive()->GetFactionLink().SetGroup(ours, faction->GetInstanceHandle(0));

    CAgeChange change;
    change.previousStage = 1;
    change.stage = 2;
    for (const uint16_t id : {ours, theirs})
        Alive()->OnInstanceMessage(id, kInstanceMessageAgeStage, kNoInstanceHandle, MessageWordOf(&change));
    EXPECT_EQ(TakeLog(u"Notification Adult : /Tarvion/Entity/Human/Alive #" + Narrow16(ours)), 1u);
    EXPECT_EQ(TakeLog(u"Notification Adult"), 0u) << "a person of another people is no news";

    // The leader of a group dies; the group names the successor.
    CHumanTestSuccession succession;
    auto* groups = Make<CEntity>(u"Entity:Group", u"Tarvion/Entity/Group/Entity", {&succession});
    const uint16_t group = groups->CreateInstance(kNoInstanceHandle, 0);
    SetTraitValue(Alive(), ours, m_Leader, 1.0f, groups->GetInstanceHandle(group));
    Alive()->DestroyInstance(theirs, nullptr, nullptr);
    EXPECT_EQ(TakeLog(u"Notification LeaderNew"), 0u) << "the death of one who led nothing";
    const uint16_t heir = SpawnPerson();
    succession.successor = Alive()->GetInstanceHandle(heir);
    Alive()->DestroyInstance(ours, nullptr, nullptr);
    EXPECT_EQ(TakeLog(u"Notification LeaderNew : /Tarvion/Entity/Human/Alive #" + Narrow16(heir)), 1u);

    // No successor named: nothing.
    SetTraitValue(Alive(), heir, m_Leader, 1.0f, groups->GetInstanceHandle(group));
    succession.successor = kNoInstanceHandle;
    Alive()->DestroyInstance(heir, nullptr, nullptr);
    EXPECT_EQ(TakeLog(u"Notification LeaderNew"), 0u);
}

TEST_F(HumanLifeTest, TheFamilyMournsABodyUntilItLiesInAHouseOfWorship)
{
    auto* temples = Make<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Tarvion/Entity/Temple/Entity");
    temples->CategoryProperty().SetIndex(kEntityCategoryReligion);
    const uint32_t temple = temples->GetInstanceHandle(temples->CreateInstance(kNoInstanceHandle, 0));
    auto* huts = Make<CEntityConstructionBuilding>(u"Entity:Construction:Building", u"Tarvion/Entity/Hut/Entity");
    const uint32_t hut = huts->GetInstanceHandle(huts->CreateInstance(kNoInstanceHandle, 0));
    EXPECT_TRUE(CEntityHumanDead::IsReligiousContainer(temple));
    EXPECT_FALSE(CEntityHumanDead::IsReligiousContainer(hut));

    const uint16_t mother = SpawnPerson();
    const uint16_t stranger = SpawnPerson();
    const uint16_t body = SpawnOnLand(*Dead());
    const uint32_t corpse = Dead()->GetInstanceHandle(body);
    Dead()->GetSex().SetMother(body, Alive()->GetInstanceHandle(mother));

    // The body replaces the person: the mother mourns, the stranger does not.
    Dead()->OnInstanceMessage(body, kInstanceMessageTakeOver, kNoInstanceHandle, 0);
    EXPECT_TRUE(HasTrait(Alive(), mother, m_AngryDead));
    EXPECT_EQ(GetTraitKey(Alive(), mother, m_AngryDead), corpse);
    EXPECT_FALSE(HasTrait(Alive(), stranger, m_AngryDead));

    // Into a hut changes nothing; into the temple ends everyone's mourning for it.
    SetTraitValue(Alive(), stranger, m_AngryDead, 0.3f, corpse);
    Dead()->OnInstanceMessage(body, kInstanceMessageEntered, hut, 0);
    EXPECT_TRUE(HasTrait(Alive(), mother, m_AngryDead));
    Dead()->OnInstanceMessage(body, kInstanceMessageEntered, temple, 0);
    EXPECT_FALSE(HasTrait(Alive(), mother, m_AngryDead));
    EXPECT_FALSE(HasTrait(Alive(), stranger, m_AngryDead));

    // Carried out again: the family mourns again.
    Dead()->OnInstanceMessage(body, kInstanceMessageLeft, temple, 0);
    EXPECT_TRUE(HasTrait(Alive(), mother, m_AngryDead));
    EXPECT_FALSE(HasTrait(Alive(), stranger, m_AngryDead));
}
