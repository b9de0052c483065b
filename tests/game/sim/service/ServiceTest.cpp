// Services: the place counts of "Vacant" and the 8-bit occupancy, the score of an instance by how
// full it is, the distance score against the radius (strict or lenient, containers, rain), the
// combined score, and the search over all entities for a behaviour that needs a service.
#include "game/sim/service/Service.h"

#include "game/app/SavedGame.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/location/Location.h"
#include "game/sim/service/ServiceSearch.h"
#include "game/sim/world/Weather.h"
#include "tests/game/sim/service/StoreTestSupport.h"
#include "tests/support/EntityRecord.h"

#include <cfloat>
#include <cmath>

namespace
{
class ServiceTest : public StoreTest
{
protected:
    CComponentVacant& Vacant() { return m_Piles->GetVacant(); }
    CComponentServiceLoad& Load() { return m_Piles->GetLoad(); }
    /// A pick-up behaviour instance (it needs the "Load" service) run for the person.
    uint16_t Requester(uint16_t person)
    {
        const uint16_t id = m_Pick->CreateInstance(kNoInstanceHandle, 0);
        m_Pick->SetActor(id, PersonHandle(person));
        return id;
    }
};

TEST_F(ServiceTest, VacantPlacesRoundUpSaturateAndScaleByHeight)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 1.0f);
    struct
    {
        float vacant;
        uint32_t places;
    } const cases[] = {{1.0f, 1}, {2.3f, 3}, {0.4f, 1}, {0.0f, 255}, {255.0f, 255}, {300.0f, 255}, {1e30f, 255}};
    for (const auto& c : cases)
    {
        Vacant().ScaleProperty().Set(c.vacant);
        EXPECT_EQ(Vacant().GetPlaceCount(pile), c.places) << c.vacant;
        EXPECT_EQ(m_Piles->GetUnload().GetPlaceCapacity(pile), c.places) << c.vacant;
    }

    // A size factor of 2 doubles the places above one; what does not fit in 8 bits stays 255.
    CComponentHeight height;
    height.SetOwner(m_Piles);
    height.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t big = Pile(12, 10, m_Berries, 1.0f);
    height.AddCapacity(big, 1.0f);
    ASSERT_FLOAT_EQ(height.GetRatio(big), 2.0f);
    Vacant().ScaleProperty().Set(2.3f);
    EXPECT_EQ(Vacant().GetPlaceCount(big), 6u);
    Vacant().ScaleProperty().Set(0.4f);
    EXPECT_EQ(Vacant().GetPlaceCount(big), 1u) << "one place is not scaled";
    Vacant().ScaleProperty().Set(200.0f);
    EXPECT_EQ(Vacant().GetPlaceCount(big), 255u);
    Vacant().ScaleProperty().Set(0.0f);
    EXPECT_EQ(Vacant().GetPlaceCount(big), 255u);
    height.SetOwner(nullptr);

    // An owner without a Vacant component offers 255 places.
    CComponentServiceEnter enter;
    enter.SetOwner(m_People);
    enter.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t person = Person(5.5f, 5.5f);
    EXPECT_EQ(enter.GetPlaceCapacity(person), 255u);
    enter.SetOwner(nullptr);
}

TEST_F(ServiceTest, OccupantCountsSaturateInsteadOfWrapping)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 1.0f);
    // A release without a take leaves both counts at 0.
    Load().ReleaseOccupant(pile);
    Vacant().ReleasePlace(pile);
    EXPECT_EQ(Load().GetOccupants(pile), 0u);
    EXPECT_EQ(Vacant().GetCount(pile), 0u);

    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(Load().AddOccupant(pile));
    EXPECT_EQ(Load().GetOccupants(pile), 255u);
    EXPECT_EQ(Vacant().GetCount(pile), 255u);
    Load().ReleaseOccupant(pile);
    EXPECT_EQ(Load().GetOccupants(pile), 254u);
    EXPECT_EQ(Vacant().GetCount(pile), 254u);

    std::u16string text;
    Vacant().AppendDebugText(pile, text);
    EXPECT_NE(text.find(u"Service ocupation (254/32)\n"), std::u16string::npos) << "a pile has 32 places";
}

TEST_F(ServiceTest, OccupantsAndVacanciesSurviveASaveAndADamagedRecordFailsTheLoad)
{
    const uint16_t pile = Pile(10, 10, m_Berries, 1.0f);
    Load().AddOccupant(pile);
    Load().AddOccupant(pile);
    const std::vector<uint8_t> record = SaveEntityRecord(*m_Piles);
    ASSERT_TRUE(LoadEntityRecord(*m_Piles, record, kSavedGameVersion));
    EXPECT_EQ(Load().GetOccupants(pile), 2u);
    EXPECT_EQ(Vacant().GetCount(pile), 2u);

    // The same record read by an entity with room for fewer instances than it counts.
    m_Piles->CountLimitProperty().Set(2);
    EXPECT_FALSE(LoadEntityRecord(*m_Piles, record, kSavedGameVersion));
}

TEST_F(ServiceTest, TheScoreFallsAsPlacesFillAndAValueOf0CountsAs1)
{
    // The service base's score (the load places weigh it by rules of their own).
    CComponentServiceUnload& unload = m_Piles->GetUnload();
    const uint16_t pile = Pile(10, 10, m_Berries, 1.0f);
    const uint16_t person = Person(8.5f, 8.5f);
    Vacant().ScaleProperty().Set(2.0f);
    unload.ScaleProperty().Set(3.0f);
    // Without a constitution on the owner: value x (free share² + 1).
    const float expected[] = {6.0f, 3.75f, 3.0f, 3.0f / 1.25f, 3.0f / 1.5f};
    for (uint32_t occupants = 0; occupants < 5; ++occupants)
    {
        EXPECT_FLOAT_EQ(unload.CComponentService::GetScore(pile, *m_People, person), expected[occupants]) << occupants;
        unload.AddOccupant(pile);
    }
    for (int i = 0; i < 5; ++i)
        unload.ReleaseOccupant(pile);
    unload.ScaleProperty().Set(0.0f);
    EXPECT_FLOAT_EQ(unload.CComponentService::GetScore(pile, *m_People, person), 2.0f);
}

TEST_F(ServiceTest, TheOwnersConstitutionWeighsTheScoreByKind)
{
    CRadiusEntity* trees = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Tree", u"Vegetal/Oak");
    CComponentConstitution constitution;
    CComponentChop chop;
    CComponentSpeak speak;
    for (CComponent* component : std::initializer_list<CComponent*>{&constitution, &chop, &speak})
    {
        component->SetOwner(trees);
        component->OnEvent(kGameMessageCreate, nullptr);
    }
    const std::u16string berries = m_Berries->GetPathText();
    const char16_t* stage = berries.c_str();
    constitution.ResourceProperty().SetLinkTexts(&stage, 1);
    constitution.CountProperty().Set(std::vector<float>{10.0f});
    const uint16_t tree = trees->location.SpawnAt(20.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    constitution.SetProgress(tree, 0.25f);
    ASSERT_FLOAT_EQ(constitution.GetLevel(tree), 0.25f);
    const uint16_t person = Person(8.5f, 8.5f);

    // Chopping takes from the body: 1 - (l - 1)³ = 1.421875 at l = 0.25; then the free places
    // (255 without a Vacant component) double it.
    EXPECT_FLOAT_EQ(chop.CComponentService::GetScore(tree, *m_People, person), 1.421875f * 2.0f);
    // The chop service adds 1.5 times the chopper's Fitness (1 without one).
    EXPECT_FLOAT_EQ(chop.GetScore(tree, *m_People, person), 1.421875f * 2.0f + 1.5f);
    // Other kinds want a ready owner: l + 1 - (t + (1 - t) / 4), halved for what is no
    // construction; speech is drawn by company, so an empty place keeps the factor 1.
    const float ready = constitution.GetReady();
    EXPECT_FLOAT_EQ(speak.CComponentService::GetScore(tree, *m_People, person),
                    (0.25f + 1.0f - (ready + (1.0f - ready) / 4.0f)) * 0.5f);
    EXPECT_FALSE(speak.IsUsable(tree)) << "below ConstitutionReady";
    for (CComponent* component : std::initializer_list<CComponent*>{&speak, &chop, &constitution})
        component->SetOwner(nullptr);
}

TEST_F(ServiceTest, ADisabledOrDisbandingConstructionServesNoMore)
{
    // No Disband component class keeps a flag yet: this one answers what the test sets.
    struct CDisbandFlag final : public CComponent, public CInstanceDisbandFlag
    {
        CDisbandFlag() : CComponent(u"Disband", kComponentKindDisband) {}
        bool IsDisbandRequested(uint16_t) const override { return requested; }
        bool requested = false;
    } disband;
    auto* houses = MakeEntity<CFootprintEntity>(u"Entity:Construction:Structure", u"Construction/House");
    ASSERT_EQ(houses->GetKind(), uint32_t(kEntityKindConstruction));
    CComponentServiceEnter enter;
    CComponentDisabled disabled;
    for (CComponent* component : std::initializer_list<CComponent*>{&enter, &disabled, &disband})
    {
        component->SetOwner(houses);
        component->OnEvent(kGameMessageCreate, nullptr);
    }
    const uint16_t house = houses->location.SpawnAt(20.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(house, kNoInstanceId);
    EXPECT_TRUE(enter.IsUsable(house));
    disband.requested = true;
    EXPECT_FALSE(enter.IsUsable(house));
    disband.requested = false;
    disabled.Disable(house);
    EXPECT_FALSE(enter.IsUsable(house));
    disabled.Enable(house);
    EXPECT_TRUE(enter.IsUsable(house));
    EXPECT_FALSE(enter.IsUsable(house + 1)) << "no such instance";
    for (CComponent* component : std::initializer_list<CComponent*>{&disband, &disabled, &enter})
        component->SetOwner(nullptr);
}

TEST_F(ServiceTest, PrayerKeepsItsOwnClassMaximumWhileOtherServicesShareOne)
{
    CComponentPray pray;
    CComponentSpeak speak;
    pray.SetOwner(m_People);
    speak.SetOwner(m_People);
    // The maxima only grow while the program runs: values above those of the other tests.
    pray.ScaleProperty().Set(1000.0f);
    EXPECT_FLOAT_EQ(pray.GetScaleMaximum(), 1000.0f);
    EXPECT_LT(Load().GetScaleMaximum(), 1000.0f) << "the shared maximum is not prayer's";
    speak.ScaleProperty().Set(900.0f);
    EXPECT_FLOAT_EQ(Load().GetScaleMaximum(), 900.0f) << "speech raised the shared one";
    EXPECT_FLOAT_EQ(Load().GetMaximum(), 900.0f);
    speak.ScaleProperty().Set(1.0f);
    EXPECT_FLOAT_EQ(Load().GetScaleMaximum(), 900.0f) << "never lowered";
    pray.SetOwner(nullptr);
    speak.SetOwner(nullptr);
}

TEST_F(ServiceTest, TheDistanceScoreGrowsWithTheDistanceAndEndsPastTheRadiusWhenStrict)
{
    const uint16_t pile = Pile(5, 10, m_Berries, 1.0f);
    struct
    {
        float distance;
        float strict;
        float lenient;
    } const cases[] = {
        {1.0f, 0.029701f + 1e-7f, 0.029701f + 1e-7f},    // s = 0.01
        {5.0f, 0.578125f + 1e-7f, 0.578125f + 1e-7f},    // s = 0.25: (s - 1)³ + 1
        {10.0f, 1.0f + 1e-7f, 1.0f + 1e-7f},             // s = 1: s²
        {std::sqrt(150.0f), 2.25f + 1e-7f, 2.25f + 1e-7f}, // s = 1.5: s²
        {14.2f, FLT_MAX, 2.0164f + 1e-7f},               // past √2 radii: out, or s itself
        {20.0f, FLT_MAX, 4.0f + 1e-7f},
    };
    for (const auto& c : cases)
    {
        const uint16_t person = Person(5.5f + c.distance, 10.5f);
        ASSERT_NE(person, kNoInstanceId);
        EXPECT_NEAR(ComputeDistanceScore(*m_Piles, pile, *m_People, person, 10.0f, true), c.strict,
                    c.strict * 1e-5f)
            << c.distance;
        EXPECT_NEAR(ComputeDistanceScore(*m_Piles, pile, *m_People, person, 10.0f, false), c.lenient,
                    c.lenient * 1e-5f)
            << c.distance;
        EXPECT_EQ(ComputeDistanceScore(*m_Piles, pile, *m_People, person, FLT_MAX, true), 0.0f) << "no limit";
        m_People->DestroyInstance(person, nullptr, nullptr);
    }
}

TEST_F(ServiceTest, TheRadiusIsWidestAtMidnightAndGrowsWithTheRequestersFitness)
{
    const uint16_t pile = Pile(5, 10, m_Berries, 1.0f);
    CComponentFitness fitness;
    fitness.SetOwner(m_People);
    fitness.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t person = Person(10.5f, 10.5f);
    ASSERT_FLOAT_EQ(fitness.GetEffectiveValue(person), 1.0f);
    const auto score = [&] { return ComputeDistanceScore(*m_Piles, pile, *m_People, person, 10.0f, true); };
    Game()->SetCalendar(0, 0, 0);
    EXPECT_NEAR(score(), 0.578125f, 1e-5f) << "at midnight a fitness of 1 keeps the radius";
    Game()->SetCalendar(0, 12, 0);
    // Noon: w = 0.125, R' = (0.175 w + 0.075) F R + (0.525 w + 0.225) R = 0.3875 R for F = 1.
    const float noon = 25.0f / (3.875f * 3.875f);
    EXPECT_NEAR(score(), noon * noon, 1e-4f);
    fitness.ScaleProperty().Set(2.0f);
    const float fit = 25.0f / (4.84375f * 4.84375f);
    EXPECT_NEAR(score(), fit * fit, 1e-4f);
    fitness.SetOwner(nullptr);
}

TEST_F(ServiceTest, AWalkerOnALocationsCellMakesANearPlaceWorse)
{
    auto* spots = MakeEntity<CEntityLocation>(u"Entity:Location", u"Location/Spot");
    const uint16_t spot = spots->GetLocation().SpawnAt(10.5f, 10.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    ASSERT_NE(spot, kNoInstanceId);
    const uint16_t person = Person(15.5f, 10.5f);
    const uint16_t other = Person(20.5f, 20.5f);
    const float free = ComputeDistanceScore(*spots, spot, *m_People, person, 10.0f, true);
    EXPECT_NEAR(free, 0.578125f, 1e-5f);
    // The requester itself on the cell does not count; someone else does: s x (1 + (1 - s)).
    SetLayer(kOccupancyWalkers, 10, 10, PersonHandle(person));
    EXPECT_FLOAT_EQ(ComputeDistanceScore(*spots, spot, *m_People, person, 10.0f, true), free);
    SetLayer(kOccupancyWalkers, 10, 10, PersonHandle(other));
    EXPECT_NEAR(ComputeDistanceScore(*spots, spot, *m_People, person, 10.0f, true), 0.578125f * (2.0f - 0.578125f),
                1e-5f);
    SetLayer(kOccupancyWalkers, 10, 10, kNoInstanceHandle);
}

TEST_F(ServiceTest, UnplacedInstancesAreAtHandOnlyInsideOneContainer)
{
    CFootprintEntity* huts = MakeEntity<CFootprintEntity>(u"Entity:Object", u"Object/Hut");
    CComponentContainer contents;
    contents.SetOwner(huts);
    contents.OnEvent(kGameMessageCreate, nullptr);
    const uint16_t hut = huts->location.SpawnAt(20.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    const uint16_t other = huts->location.SpawnAt(24.5f, 20.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);
    const uint16_t a = Person(10.5f, 10.5f);
    const uint16_t b = Person(11.5f, 10.5f);
    const uint16_t pile = Pile(12, 12, m_Berries, 1.0f);
    m_People->location.SetContainer(a, huts->GetInstanceHandle(hut));
    m_People->location.SetContainer(b, huts->GetInstanceHandle(hut));
    EXPECT_EQ(ComputeDistanceScore(*m_People, a, *m_People, b, 10.0f, true), 0.0f) << "one container";
    EXPECT_EQ(ComputeDistanceScore(*m_Piles, pile, *m_People, b, 10.0f, true), FLT_MAX) << "the place is out";
    const uint16_t c = Person(12.5f, 10.5f);
    EXPECT_EQ(ComputeDistanceScore(*m_People, a, *m_People, c, 10.0f, false), FLT_MAX) << "the requester is out";
    m_People->location.SetContainer(b, huts->GetInstanceHandle(other));
    EXPECT_EQ(ComputeDistanceScore(*m_People, a, *m_People, b, 10.0f, true), FLT_MAX) << "two containers";
    m_People->location.SetContainer(a, kNoInstanceHandle);
    m_People->location.SetContainer(b, kNoInstanceHandle);
    contents.SetOwner(nullptr);
}

TEST_F(ServiceTest, RainMakesPlacesInTheOpenWorseAndTheCombinedScorePutsValueOverDistance)
{
    const uint16_t pile = Pile(5, 10, m_Berries, 1.0f);
    const uint16_t person = Person(25.5f, 10.5f);
    const float dry = Load().GetDistanceScore(pile, *m_People, person);
    ASSERT_GT(dry, 0.0f);
    ASSERT_LT(dry, FLT_MAX);
    EXPECT_FLOAT_EQ(Load().GetCombinedScore(pile, *m_People, person),
                    (Load().GetScore(pile, *m_People, person) + 1.0f) / (dry + 1.0f));

    CComponentWeatherLocal& weather = Map()->GetWeather();
    weather.PrecipitationProperty().Set(0.25f);
    EXPECT_FLOAT_EQ(Load().GetDistanceScore(pile, *m_People, person), dry) << "0.25 is no rain yet";
    weather.PrecipitationProperty().Set(0.5f);
    EXPECT_FLOAT_EQ(Load().GetDistanceScore(pile, *m_People, person), dry * 2.25f);

    // An owner that shelters (a container component) keeps the dry score.
    CComponentContainer shelter;
    shelter.SetOwner(m_Piles);
    shelter.OnEvent(kGameMessageCreate, nullptr);
    EXPECT_FLOAT_EQ(Load().GetDistanceScore(pile, *m_People, person), dry);
    shelter.SetOwner(nullptr);
    weather.PrecipitationProperty().Set(0.0f);
}

TEST_F(ServiceTest, TheSearchTakesTheFirstStrictlyBestReachablePlaceForTheBehavioursService)
{
    const uint16_t far = Pile(20, 10, m_Berries, 1.0f);
    const uint16_t near = Pile(12, 10, m_Berries, 1.0f);
    const uint16_t twin = Pile(8, 10, m_Berries, 1.0f);
    const uint16_t person = Person(10.5f, 10.5f);
    const uint16_t pick = Requester(person);
    const uint32_t requester = m_Pick->GetInstanceHandle(pick);

    // Near and twin stand equally far: the lower id wins; the far one scores less.
    EXPECT_LT(GetServiceScoreFor(*m_Piles, far, requester), GetServiceScoreFor(*m_Piles, near, requester));
    EXPECT_FLOAT_EQ(GetServiceScoreFor(*m_Piles, near, requester), GetServiceScoreFor(*m_Piles, twin, requester));
    EXPECT_EQ(FindBestServiceInstance(*m_Pick, pick, {}, {}), PileHandle(near));

    // A place without room does not count.
    Load().AddOccupant(near);
    Load().AddOccupant(near);
    EXPECT_EQ(GetServiceScoreFor(*m_Piles, near, requester), 0.0f);
    EXPECT_EQ(FindBestServiceInstance(*m_Pick, pick, {}, {}), PileHandle(twin));

    // The caller's score and filter: the best is asked whether it can be reached, and a walled-in
    // one is passed over for the next.
    for (uint32_t column = 19; column <= 21; ++column)
        for (uint32_t row = 9; row <= 11; ++row)
            if (column != 20 || row != 10)
                SetLayer(kOccupancyWalkers, column, row, PileHandle(twin));
    uint32_t asked = 0;
    const ServiceInstanceScore farFirst = [&](CEntity&, uint16_t id, uint32_t from) {
        EXPECT_EQ(from, requester);
        ++asked;
        return id == far ? 10.0f : 1.0f;
    };
    EXPECT_EQ(FindBestServiceInstance(*m_Pick, pick, {}, farFirst), PileHandle(near));
    EXPECT_EQ(asked, 3u);
    const ServiceEntityFilter none = [](CEntity&, uint32_t) { return false; };
    EXPECT_EQ(FindBestServiceInstance(*m_Pick, pick, none, {}), kNoInstanceHandle);

    // A requester handle of 0 names nobody.
    EXPECT_EQ(GetServiceScoreFor(*m_Piles, twin, 0), 0.0f);
    EXPECT_FALSE(HasServiceOfRequesterKind(*m_Piles, 0));
    EXPECT_TRUE(HasServiceOfRequesterKind(*m_Piles, requester));
    EXPECT_FALSE(HasServiceOfRequesterKind(*m_People, requester));
}
} // namespace
