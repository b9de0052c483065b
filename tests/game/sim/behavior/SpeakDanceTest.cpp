// Speaking and dancing: what a meeting place is worth to a newcomer, who may start dancing, and
// the two behaviours from the mood draw through the search and the walk to their end, the place
// given back each time.
#include "game/sim/behavior/Dance.h"
#include "game/sim/behavior/Speak.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Knowledge.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/service/ServiceSpeak.h"
#include "game/sim/world/Global.h"
#include "game/sim/world/World.h"
#include "tests/game/sim/ScriptedDrawsTestSupport.h"
#include "tests/game/sim/service/GatherTestSupport.h"

#include <initializer_list>

namespace
{
class SpeakDanceTest : public GatherTest, public ScriptedDraws
{
protected:
    void SetUp() override
    {
        GatherTest::SetUp();
        StartDraws(kIdleDraw);
        RegisterNodeType(u"Entity:Global", u"", &CreateEntityGlobalNode, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Knowledge", u"", &CreateNewNode<CEntityKnowledge>, true);
        RegisterNodeType(u"Entity:Behavior:Speak", u"", &CreateBehaviorNode<CEntityBehaviorSpeak>, true);
        RegisterNodeType(u"Entity:Behavior:Dance", u"", &CreateBehaviorNode<CEntityBehaviorDance>, true);
        m_Global = MakeEntity<CEntityGlobal>(u"Entity:Global", u"Global/Entity");
        m_Global->DayTimeProperty().SetIndex(kDayTimeDusk);
        MakeNode(u"Group:File", u"Tarvion/Entity/Trait/List/Unrest");
        m_Unrest = MakeEntity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Unrest/Entity");
        m_Hunting = MakeEntity<CEntityKnowledge>(u"Entity:Knowledge", u"Knowledge/List/Hunting/Entity");
        m_Fishing = MakeEntity<CEntityKnowledge>(u"Entity:Knowledge", u"Knowledge/List/Fishing/Entity");
        m_Speak = MakeEntity<CEntityBehaviorSpeak>(u"Entity:Behavior:Speak", u"Behavior/Speak", 16);
        m_Dance = MakeEntity<CEntityBehaviorDance>(u"Entity:Behavior:Dance", u"Behavior/Dance", 16);

        m_Places = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Village/Place", 8);
        for (CComponent* component : PlaceComponents())
            component->SetOwner(m_Places);
        m_Vacant.ScaleProperty().Set(4.0f);
        m_Places->location.RadiusProperty().Set(1.0f);
        m_Places->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);

        for (CComponent* component : std::initializer_list<CComponent*>{&m_Charisma, &m_Traits, &m_Knowledge})
            component->SetOwner(m_People);
        m_Traits.OnEvent(kGameMessageCreate, nullptr);
        m_Charisma.OnEvent(kGameMessageCreate, nullptr);
    }
    void TearDown() override
    {
        for (CComponent* component : std::initializer_list<CComponent*>{&m_Charisma, &m_Traits, &m_Knowledge})
            component->SetOwner(nullptr);
        for (CComponent* component : PlaceComponents())
            component->SetOwner(nullptr);
        StopDraws();
        GatherTest::TearDown();
    }
    std::vector<CComponent*> PlaceComponents() { return {&m_SpeakPlace, &m_DancePlace, &m_Vacant, &m_Disabled}; }

    uint16_t Place(float x, float y) { return m_Places->location.SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0); }
    uint32_t PlaceHandle(uint16_t id) const { return m_Places->GetInstanceHandle(id); }
    /// A person of the Charisma (0 to 1: the level; every person shares the scale 1) beside the
    /// places.
    uint16_t Villager(float charisma, float fitness = 1.0f)
    {
        const uint16_t id = Worker(1.0f, fitness);
        SetLevel(m_Charisma, id, charisma);
        return id;
    }
    /// The behaviour's instance at the bottom of the person's stack.
    uint16_t Running(uint16_t person)
    {
        const std::vector<uint32_t>& stack = m_Actor.GetStack(person);
        return stack.empty() ? kNoInstanceId : HandleInstanceId(stack.front());
    }
    /// Past the test's draws: nobody starts, stops or learns.
    static constexpr float kIdleDraw = 0.5f;

    CEntityGlobal* m_Global = nullptr;
    CEntityTrait* m_Unrest = nullptr;
    CEntityKnowledge* m_Hunting = nullptr;
    CEntityKnowledge* m_Fishing = nullptr;
    CEntityBehaviorSpeak* m_Speak = nullptr;
    CEntityBehaviorDance* m_Dance = nullptr;
    CRadiusEntity* m_Places = nullptr;
    CComponentSpeak m_SpeakPlace;
    CComponentDance m_DancePlace;
    CComponentVacant m_Vacant;
    CComponentDisabled m_Disabled;
    CComponentCharisma m_Charisma;
    CComponentTrait m_Traits;
    CComponentKnowledge m_Knowledge;
};
} // namespace

TEST_F(SpeakDanceTest, APlaceScoresByCharismaCompanyAndValue)
{
    const uint16_t place = Place(12.5f, 12.5f);
    const uint16_t charming = Villager(1.0f);
    const uint16_t plain = Villager(0.5f);
    const uint16_t repellent = Villager(0.0f);
    m_Charisma.ScaleProperty().Set(1.5f);
    // Nobody there yet: the newcomer is the only company, or nobody would ever come first.
    EXPECT_FLOAT_EQ(m_DancePlace.GetScore(place, *m_People, charming), 1.5f);
    EXPECT_FLOAT_EQ(m_SpeakPlace.GetScore(place, *m_People, plain), 0.75f);
    EXPECT_EQ(m_DancePlace.GetScore(place, *m_People, repellent), 0.0f);
    // Two already there (on any service of the place) and a value of 2.
    m_DancePlace.AddOccupant(place);
    m_SpeakPlace.AddOccupant(place);
    m_DancePlace.ScaleProperty().Set(2.0f);
    EXPECT_FLOAT_EQ(m_DancePlace.GetScore(place, *m_People, charming), 1.5f * 3.0f * 2.0f);
    EXPECT_FLOAT_EQ(m_SpeakPlace.GetScore(place, *m_People, plain), 0.75f * 3.0f);
    // Without a Vacant component the company does not count.
    m_Vacant.SetOwner(nullptr);
    EXPECT_FLOAT_EQ(m_DancePlace.GetScore(place, *m_People, charming), 1.5f * 2.0f);
}

TEST_F(SpeakDanceTest, PeopleGatherWhereOthersAlready)
{
    const uint16_t empty = Place(11.5f, 12.5f);
    const uint16_t busy = Place(13.5f, 12.5f);
    m_DancePlace.AddOccupant(busy);
    const uint16_t person = Villager(1.0f);
    m_Actor.idle = [this](uint16_t row) { return StartDanceBehavior(*m_Dance, *m_People, row); };
    Draws({0.01f, 0.5f});
    m_Actor.Think(person);
    ASSERT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    const uint16_t id = Running(person);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(m_Dance->GetStoredService(id), PlaceHandle(busy));
    EXPECT_EQ(m_Vacant.GetCount(busy), 2u);
    EXPECT_EQ(m_Vacant.GetCount(empty), 0u);
}

TEST_F(SpeakDanceTest, OnlyTheCalmTheFitAndTheLateDance)
{
    const uint16_t person = Villager(1.0f);
    const struct
    {
        float unrest, fitness;
        uint32_t time;
        bool dances;
    } rows[] = {
        {0.0f, 1.0f, kDayTimeDusk, true},         {0.001f, 1.0f, kDayTimeDusk, false},
        {0.0f, 0.9f, kDayTimeDusk, true},         {0.0f, 0.89f, kDayTimeDusk, false},
        {0.0f, 1.0f, kDayTimeAfternoon, false},   {0.0f, 1.0f, kDayTimeDawn, false},
        {0.0f, 1.0f, kDayTimeEvening, true},      {0.0f, 1.0f, kDayTimeMidnight, true},
        {0.0f, 1.0f, kDayTimeLatenight, true},
    };
    for (const auto& row : rows)
    {
        SetTraitValue(m_People, person, m_Unrest, row.unrest, kNoInstanceHandle);
        SetValue(m_Fitness, person, row.fitness);
        m_Global->DayTimeProperty().SetIndex(row.time);
        EXPECT_EQ(IsFreeToDance(*m_People, person), row.dances)
            << row.unrest << " " << row.fitness << " " << row.time;
    }
    // Someone without a Fitness counts as fit.
    m_Global->DayTimeProperty().SetIndex(kDayTimeDusk);
    SetTraitValue(m_People, person, m_Unrest, 0.0f, kNoInstanceHandle);
    m_Fitness.SetOwner(nullptr);
    EXPECT_TRUE(IsFreeToDance(*m_People, person));
    // A refused start draws nothing and makes no instance.
    m_Global->DayTimeProperty().SetIndex(kDayTimeAfternoon);
    Draws({0.0f});
    EXPECT_EQ(StartDanceBehavior(*m_Dance, *m_People, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(s_Draws.size(), 1u);
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
}

TEST_F(SpeakDanceTest, ADanceTakesThePlaceTiresAndGivesItBack)
{
    const uint16_t place = Place(12.5f, 12.5f);
    const uint16_t person = Villager(1.0f);
    m_Actor.idle = [this](uint16_t row) { return StartDanceBehavior(*m_Dance, *m_People, row); };
    // In the mood (0.01 <= 1/60); arrived at once, and the dance goes on (0.5 <= 1 - 1/30).
    Draws({0.01f, 0.5f});
    m_Actor.Think(person);
    ASSERT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    const uint16_t id = Running(person);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(m_Dance->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_EQ(m_DancePlace.GetOccupants(place), 1u);
    EXPECT_EQ(m_Vacant.GetCount(place), 1u);
    const float fresh = m_Stamina.GetLevel(person);
    EXPECT_EQ(fresh, 1.0f) << "the walk and the first step cost nothing";
    // Dancing on tires; a draw above 1 - 1/30 ends it and frees the place.
    Draws({0.5f});
    EXPECT_EQ(m_Dance->Update(id, m_People, person), kBehaviorStatusRunning);
    EXPECT_LT(m_Stamina.GetLevel(person), fresh);
    Draws({0.97f});
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusDone);
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
    EXPECT_EQ(m_DancePlace.GetOccupants(place), 0u);
    EXPECT_EQ(m_Vacant.GetCount(place), 0u);
}

TEST_F(SpeakDanceTest, NoMoodNoPlaceOrALostPlaceEndsTheDance)
{
    const uint16_t person = Villager(1.0f);
    const uint16_t dull = Villager(0.0f);
    m_Actor.idle = [this](uint16_t row) { return StartDanceBehavior(*m_Dance, *m_People, row); };
    Draws({0.02f});
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusNotPossible) << "0.02 is above 1/60";
    Draws({0.0f});
    m_Actor.Think(dull);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusNotPossible) << "no Charisma, no mood";
    Draws({0.01f});
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusNotPossible) << "no dance ground";
    // A ground switched off while dancing is given up.
    const uint16_t place = Place(12.5f, 12.5f);
    Draws({0.01f, 0.5f});
    m_Actor.Think(person);
    ASSERT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    const uint16_t id = Running(person);
    m_Disabled.Disable(place);
    EXPECT_EQ(m_Dance->Update(id, m_People, person), kBehaviorStatusNotPossible);
    EXPECT_EQ(m_DancePlace.GetOccupants(place), 0u);
    m_Disabled.Enable(place);
    ASSERT_NE(m_Dance->SetService(id, PlaceHandle(place)), kNoInstanceHandle);
    m_Dance->SetStepState(id, 200);
    EXPECT_EQ(m_Dance->Update(id, m_People, person), kBehaviorStatusFailed);
}

TEST_F(SpeakDanceTest, ATalkExercisesAKnowledgeUntilItEnds)
{
    const uint16_t place = Place(12.5f, 12.5f);
    const uint16_t person = Villager(1.0f);
    SetTraitValue(m_People, person, m_Hunting, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_People, person, m_Fishing, 0.5f, kNoInstanceHandle);
    m_Actor.idle = [this](uint16_t row) { return StartSpeakBehavior(*m_Speak, *m_People, row); };
    // In the mood (0.03 <= 1/30), arrived at once: the talk starts without a stop draw.
    Draws({0.03f});
    m_Actor.Think(person);
    ASSERT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    const uint16_t id = Running(person);
    ASSERT_NE(id, kNoInstanceId);
    EXPECT_EQ(m_Speak->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_FALSE(m_Speak->FoundNoPlace(id));
    EXPECT_EQ(m_SpeakPlace.GetOccupants(place), 1u);
    EXPECT_TRUE(s_Draws.empty());
    // Talking on (0.5 is above 0.75/60); the pick 0.0 and the pick 0.9999 name the first and the
    // last knowledge, each exercised (0.1 is below the learning chance, so the lesson takes its
    // draw). Speaking never pulls a learner up to its people, and here no place teaches more than
    // the talkers know: the values stay.
    const float hunting = GetTraitValue(m_People, person, m_Hunting);
    const float fishing = GetTraitValue(m_People, person, m_Fishing);
    for (const float pick : {0.0f, 0.9999f, 0.4f})
    {
        Draws({0.5f, pick, 0.1f});
        EXPECT_EQ(m_Speak->Update(id, m_People, person), kBehaviorStatusRunning);
        EXPECT_TRUE(s_Draws.empty()) << pick;
    }
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, person, m_Hunting), hunting);
    EXPECT_FLOAT_EQ(GetTraitValue(m_People, person, m_Fishing), fishing);
    // A draw below 0.75/60 ends the talk and frees the place.
    Draws({0.012f});
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusDone);
    EXPECT_EQ(m_SpeakPlace.GetOccupants(place), 0u);
}

TEST_F(SpeakDanceTest, TheDullNeverStartAndOnceTalkingStopSoonest)
{
    const uint16_t place = Place(12.5f, 12.5f);
    const uint16_t person = Villager(0.0f);
    m_Actor.idle = [this](uint16_t row) { return StartSpeakBehavior(*m_Speak, *m_People, row); };
    Draws({0.0f});
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusNotPossible);
    // Set talking: the stop chance is 1.75/60 (about 0.02917).
    const uint16_t id = m_Speak->CreateInstance(PersonHandle(person), 0);
    ASSERT_NE(id, kNoInstanceId);
    ASSERT_NE(m_Speak->SetService(id, PlaceHandle(place)), kNoInstanceHandle);
    m_Speak->SetStepState(id, kBehaviorStepEnabled);
    Draws({0.0295f});
    EXPECT_EQ(m_Speak->Update(id, m_People, person), kBehaviorStatusRunning);
    Draws({0.029f});
    EXPECT_EQ(m_Speak->Update(id, m_People, person), kBehaviorStatusDone);
}

TEST_F(SpeakDanceTest, ASpeakerWithoutAPlaceOrCharismaFails)
{
    const uint16_t person = Villager(1.0f);
    m_Actor.idle = [this](uint16_t row) { return StartSpeakBehavior(*m_Speak, *m_People, row); };
    Draws({0.01f});
    m_Actor.Think(person);
    EXPECT_EQ(m_Actor.statuses.back(), kBehaviorStatusFailed) << "it reaches the walk with no place";
    // A place lost while talking fails the talk too.
    const uint16_t place = Place(12.5f, 12.5f);
    Draws({0.01f});
    m_Actor.Think(person);
    ASSERT_EQ(m_Actor.statuses.back(), kBehaviorStatusRunning);
    const uint16_t id = Running(person);
    m_Disabled.Disable(place);
    EXPECT_EQ(m_Speak->Update(id, m_People, person), kBehaviorStatusFailed);
    EXPECT_EQ(m_SpeakPlace.GetOccupants(place), 0u);
    // Nobody without a Charisma component speaks.
    m_Charisma.SetOwner(nullptr);
    EXPECT_EQ(StartSpeakBehavior(*m_Speak, *m_People, person), kBehaviorStatusFailed);
}
