// Praying: who is restless enough to pray, what a shrine can give at each difficulty, the shrines
// a person's prayer has outgrown, one prayer step with and without houses of worship near, the
// end once the thought reaches the cap, and the start that wants a person on the map.
#include "game/sim/behavior/Pray.h"
#include "game/sim/creature/Constitution.h"
#include "game/sim/creature/TraitAttributes.h"
#include "game/sim/faction/Faction.h"
#include "game/sim/faction/Trait.h"
#include "game/sim/location/LocationBuilding.h"
#include "game/sim/service/ServicePray.h"
#include "game/sim/work/Construction.h"
#include "game/app/StateGame.h"
#include "tests/game/sim/service/StoreTestSupport.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

namespace
{
// SetUp leaves one shrine kind, the pray behaviour and the people's traits ready, but places no
// shrine; tests spawn shrines and persons through the helpers. The first Think of a person makes
// the idle choice and reserves a place, and the next one runs a prayer step, so a test that wants
// to see the thought grow has to think twice.
class PrayTest : public StoreTest
{
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The types have to be registered before the MakeEntity calls below that create nodes by
        // these type names.
        RegisterNodeType(u"Entity:Global", u"", &CreateNewNode<CEntity>, true);
        RegisterNodeType(u"Entity:Trait", u"", &CreateNewNode<CEntityTrait>, true);
        RegisterNodeType(u"Entity:Thought", u"", &CreateNewNode<CEntityThought>, true);
        RegisterNodeType(u"Entity:Behavior:Pray", u"", &CreateBehaviorNode<CEntityBehaviorPray>, true);
        RegisterNodeType(u"Entity:Construction:Structure", u"", &CreateNewNode<CEntityConstruction>, true);
        MakeEntity<CEntityBase>(u"Entity:Global", u"Global/Entity");
        MakeNode(u"Group:File", u"Tarvion/Entity/Trait/List/Unrest");
        m_Unrest = MakeEntity<CEntityTrait>(u"Entity:Trait", u"Trait/List/Unrest/Entity");
        MakeNode(u"Group:File", u"Tarvion/Entity/Thought/List/Pray");
        m_PrayThought = MakeEntity<CEntityThought>(u"Entity:Thought", u"Thought/List/Pray/Entity");
        Attach(m_Traits, m_People);
        Attach(m_Will, m_People);

        m_Shrines = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"Shrine", 8);
        // The attached pray service is what makes this plant kind a shrine; the houses of worship
        // test turns a temple into one in the same way.
        Attach(m_PrayService, m_Shrines);
        m_Shrines->location.RadiusProperty().Set(1.0f);
        m_Pray = MakeEntity<CEntityBehaviorPray>(u"Entity:Behavior:Pray", u"Behavior/Pray", 16);
    }

    /// A person at the position with the Unrest and Will given.
    uint16_t Restless(float unrest, float will = 1.0f, float x = 10.5f, float y = 10.5f)
    {
        const uint16_t id = Person(x, y);
        // Both Add calls take a difference, so adding 1 minus the present value lands on exactly 1
        // whatever the spawn gave. With capacity and level full, the scale alone decides the
        // effective Will.
        m_Will.AddCapacity(id, 1.0f - m_Will.GetRawCapacity(id));
        m_Will.AddLevel(id, 1.0f - m_Will.GetLevel(id));
        // The scale belongs to the component and not to the person, so a later call with another
        // will also changes everyone made before. Tests that mix wills must let each person think
        // before making the next.
        m_Will.ScaleProperty().Set(will);
        // With zero unrest the trait is left unset instead of being stored as 0, which covers the
        // person who has no Unrest at all.
        if (unrest > 0.0f)
            SetTraitValue(m_People, id, m_Unrest, unrest, kNoInstanceHandle);
        return id;
    }
    /// A shrine at the position.
    uint16_t Shrine(float x, float y)
    {
        return m_Shrines->location.SpawnAt(x, y, 0.0f, 0.0f, kNoInstanceHandle, 0);
    }
    /// One think of the person, whose idle choice is the prayer: its answer.
    BehaviorStatus Think(uint16_t person)
    {
        m_Actor.idle = [this](uint16_t row) { return StartPrayIdle(*m_Pray, *m_People, row); };
        m_Actor.Think(person);
        return m_Actor.statuses.back();
    }
    float Prayer(uint16_t person) { return GetTraitValue(m_People, person, m_PrayThought); }
    /// A house of worship of the stage counts, with one instance at the position, built to the
    /// progress.
    uint16_t Temple(CEntityConstruction*& temples, float x, float y, float progress)
    {
        // The caller's pointer stands for the kind: a null one creates a new kind and fills the
        // pointer, and passing it again adds another instance of the same kind. Category and
        // services apply to the whole kind, so a test that varies them needs a separate pointer.
        if (temples == nullptr)
        {
            // The counter gives each new kind its own path, TempleA, then TempleB and so on, so
            // that several kinds can live in one test.
            temples = MakeEntity<CEntityConstruction>(u"Entity:Construction:Structure",
                                                      u"Temple" + std::u16string(1, char16_t(u'A' + m_Temples++)) +
                                                          u"/Entity");
            temples->CategoryProperty().SetIndex(kEntityCategoryReligion);
            // Two costs of the same resource, 600 and 400, show that the counts are summed: one
            // temple weighs 1000 units.
            const char16_t* texts[] = {u"/Tarvion/Entity/Resource/Stone", u"/Tarvion/Entity/Resource/Stone"};
            temples->GetConstitution().ResourceProperty().SetLinkTexts(texts, 2);
            temples->GetConstitution().CountProperty().Set({600.0f, 400.0f});
        }
        const uint16_t id = temples->GetLocation().SpawnAt(x, y, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        if (id != kNoInstanceId)
            temples->GetConstitution().SetProgress(id, progress);
        return id;
    }

    CEntityTrait* m_Unrest = nullptr;
    CEntityThought* m_PrayThought = nullptr;
    CComponentTrait m_Traits;
    CComponentWill m_Will;
    CRadiusEntity* m_Shrines = nullptr;
    // Serves m_Shrines alone; its scale is the value of every shrine of that kind.
    CComponentPray m_PrayService;
    /// A second pray service a test gives another entity.
    CComponentPray m_OtherPray;
    CEntityBehaviorPray* m_Pray = nullptr;
    uint32_t m_Temples = 0;
};
} // namespace

TEST_F(PrayTest, OnlyThoseWhoseUnrestReachesHalfTheirWillPray)
{
    // One shrine within reach of everyone, so that a refusal below comes from the unrest and not
    // from a missing place.
    Shrine(14.5f, 10.5f);
    const struct
    {
        float unrest, will;
        BehaviorStatus status;
    } rows[] = {
        {0.4f, 1.0f, kBehaviorStatusDone},    // 0.4 < 0.5: no need
        {0.5f, 1.0f, kBehaviorStatusRunning}, // at the threshold: prays
        {0.3f, 0.5f, kBehaviorStatusRunning}, // a weak will gives in sooner
        {0.0f, 1.0f, kBehaviorStatusDone},    // no unrest at all
    };
    // Each row's person stands one cell further on, from 8.5 to 11.5, short of the shrine at 14.5.
    float x = 8.5f;
    for (const auto& row : rows)
    {
        const uint16_t person = Restless(row.unrest, row.will, x++, 10.5f);
        ASSERT_NE(person, kNoInstanceId);
        // Guards the fixture: the threshold is a share of the effective Will, so the row means
        // nothing unless that equals the will given. For the third row the threshold is 0.5 x 0.5
        // = 0.25, which 0.3 passes.
        ASSERT_FLOAT_EQ(m_Will.GetEffectiveValue(person), row.will);
        EXPECT_EQ(Think(person), row.status) << row.unrest << " " << row.will;
        EXPECT_EQ(m_Actor.GetStack(person).empty(), row.status != kBehaviorStatusRunning);
    }
    EXPECT_EQ(m_Pray->GetUnrestThreshold(), kPrayIdleUnrestThreshold);
}

TEST_F(PrayTest, APersonNotOnTheMapCannotStartToPray)
{
    const uint16_t shrine = Shrine(14.5f, 10.5f);
    // Inside the shrine, not on the map.
    const uint16_t person = m_People->location.Spawn(m_Shrines->GetInstanceHandle(shrine), kNoInstanceHandle);
    ASSERT_NE(person, kNoInstanceId);
    SetTraitValue(m_People, person, m_Unrest, 1.0f, kNoInstanceHandle);
    // Called directly and not through Think, so the answer is that of the start itself. The unrest
    // of 1 rules out a refusal for lack of need, which would be Done.
    EXPECT_EQ(StartPrayIdle(*m_Pray, *m_People, person), kBehaviorStatusNotPossible);
    // Being inside the shrine is not the same as holding a prayer place, and the refused start
    // must not leave one reserved.
    EXPECT_EQ(m_PrayService.GetOccupants(shrine), 0u);
}

TEST_F(PrayTest, WhatAPlaceCanGiveFallsWithTheDifficulty)
{
    const struct
    {
        float value;
        uint32_t difficulty;
        float cap;
    } rows[] = {
        {1.0f, 0, 1.0f},  // 1.25 capped
        {1.0f, 1, 1.0f},  // exactly 1
        {1.0f, 2, 0.75f},
        {1.0f, 3, 1.0f},  // the sandbox plays as the easiest
        {0.4f, 0, 0.5f},
        {0.4f, 2, 0.3f},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0.0f},
        {-1.0f, 0, 0.0f},
    };
    for (const auto& row : rows)
        EXPECT_FLOAT_EQ(GetPrayPlaceCap(row.value, row.difficulty), row.cap) << row.value << " " << row.difficulty;
    // The service reads the difficulty when asked, so changing it on the game changes the cap of
    // the same service at once.
    Game()->DifficultyProperty().Set(2);
    EXPECT_FLOAT_EQ(m_PrayService.GetPlaceCap(), 0.75f);
    Game()->DifficultyProperty().Set(3);
    EXPECT_FLOAT_EQ(m_PrayService.GetPlaceCap(), 1.0f);
    EXPECT_EQ(m_PrayService.GetSearchRadius(0), 250.0f);
}

TEST_F(PrayTest, OnePrayerStepWithoutHousesOfWorshipAddsTheBareGainBeforeTheCurve)
{
    const uint16_t shrine = Shrine(14.5f, 10.5f);
    const uint16_t person = Restless(1.0f);
    // Walking (none in this game) ends at once and the prayer begins.
    EXPECT_EQ(Think(person), kBehaviorStatusRunning);
    // Only the prayer itself is on the stack; no walk is left above it.
    ASSERT_EQ(m_Actor.GetStack(person).size(), 1u);
    const uint16_t id = HandleInstanceId(m_Actor.GetStack(person).front());
    EXPECT_EQ(m_Pray->GetStepState(id), kBehaviorStepEnabled);
    uint32_t single = 0;
    EXPECT_EQ(m_Pray->GetTarget(id, single), m_Shrines->GetInstanceHandle(shrine));
    EXPECT_EQ(m_PrayService.GetOccupants(shrine), 1u);
    EXPECT_EQ(Prayer(person), 0.0f);

    // The second think is the first real step: p = 0 + 1/2400, and the stored thought is 2p - p^2,
    // about 0.000833.
    EXPECT_EQ(Think(person), kBehaviorStatusRunning);
    const float gain = 1.0f / 2400.0f;
    EXPECT_FLOAT_EQ(Prayer(person), 2.0f * gain - gain * gain);
    EXPECT_FLOAT_EQ(GetPrayReligiousBonus(*m_People, person), 1.0f);
}

TEST_F(PrayTest, AShrineThePrayerHasOutgrownIsNeverChosen)
{
    // The near shrine gives 0.625 (value 0.5), the far one 1.
    const uint16_t near = Shrine(12.5f, 10.5f);
    // The scale counts for the whole kind, so the better shrine needs an entity and a service of
    // its own.
    m_PrayService.ScaleProperty().Set(0.5f);
    auto* far = MakeEntity<CRadiusEntity>(u"Entity:Vegetal:Plant", u"GreatShrine", 8);
    CComponentPray& greatService = m_OtherPray;
    Attach(greatService, far);
    far->location.RadiusProperty().Set(1.0f);
    const uint16_t great = far->location.SpawnAt(24.5f, 10.5f, 0.0f, 0.0f, kNoInstanceHandle, 0);

    // The person stands one cell from the near shrine and 13 from the great one, so choosing by
    // distance alone would pick the wrong one.
    const uint16_t devout = Restless(1.0f, 1.0f, 11.5f, 10.5f);
    SetTraitValue(m_People, devout, m_PrayThought, 0.7f, kNoInstanceHandle);
    EXPECT_EQ(Think(devout), kBehaviorStatusRunning);
    EXPECT_EQ(greatService.GetOccupants(great), 1u);
    EXPECT_EQ(m_PrayService.GetOccupants(near), 0u) << "the near one gives no more than 0.625";

    // Without the great shrine nothing is left to give: no place.
    const uint16_t other = Restless(1.0f, 1.0f, 9.5f, 10.5f);
    SetTraitValue(m_People, other, m_PrayThought, 0.7f, kNoInstanceHandle);
    // The great shrine still stands, but now gives 0.5 x 1.25 = 0.625 as well, below the thought
    // of 0.7.
    greatService.ScaleProperty().Set(0.5f);
    EXPECT_EQ(Think(other), kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Actor.GetStack(other).empty());
}

TEST_F(PrayTest, ThePrayerEndsOnceTheThoughtReachesWhatThePlaceGives)
{
    Game()->DifficultyProperty().Set(2);
    const uint16_t shrine = Shrine(14.5f, 10.5f);
    const uint16_t person = Restless(1.0f);
    // Just under the cap of 0.75, so the shrine can still be chosen and a single step is enough to
    // end the prayer.
    SetTraitValue(m_People, person, m_PrayThought, 0.74f, kNoInstanceHandle);
    EXPECT_EQ(Think(person), kBehaviorStatusRunning);
    // p = 0.74 + 1/2400 stays below the cap 0.75; 2p - p^2 passes it.
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    // The stored value is about 0.9326, above the cap: the cap limits p before the curve and not
    // the result. That is why 0.9 in the last check is cut to 0.75 and comes out as 0.9375.
    const float p = 0.74f + 1.0f / 2400.0f;
    EXPECT_FLOAT_EQ(Prayer(person), 2.0f * p - p * p);
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
    EXPECT_EQ(m_PrayService.GetOccupants(shrine), 0u) << "the place is given back";
    EXPECT_FLOAT_EQ(GetPrayStepThought(0.9f, 1.0f, 0.75f), 2.0f * 0.75f - 0.75f * 0.75f) << "never past the cap";
}

TEST_F(PrayTest, OnlyReadyHousesOfWorshipWithinReachLendTheirWeight)
{
    const uint16_t person = Restless(1.0f, 1.0f, 15.5f, 22.5f);
    CEntityConstruction* temples = nullptr;
    CEntityConstruction* building = nullptr;
    CEntityConstruction* others = nullptr;
    CEntityConstruction* shrines = nullptr;
    ASSERT_NE(Temple(temples, 25.5f, 22.5f, 1.0f), kNoInstanceId); // 10 away, ready: counts
    ASSERT_NE(Temple(temples, 27.5f, 8.5f, 1.0f), kNoInstanceId);  // 12 and 14: within 20
    ASSERT_NE(Temple(temples, 27.5f, 6.5f, 1.0f), kNoInstanceId);  // 12 and 16: 20, out of reach
    // Four cells away, well within reach, as are the storage and the shrine below, so distance
    // cannot be what excludes them.
    const uint16_t unfinished = Temple(building, 15.5f, 18.5f, 1.0f);
    ASSERT_NE(unfinished, kNoInstanceId);
    // The progress stays at 1; the building state alone makes the house not ready.
    building->GetConstitution().SetState(unfinished, kConstitutionBuilding);
    ASSERT_NE(Temple(others, 11.5f, 22.5f, 1.0f), kNoInstanceId); // no house of worship
    // Replaces the religion category that Temple gave this kind.
    others->CategoryProperty().SetIndex(kEntityCategoryStorage);
    ASSERT_NE(Temple(shrines, 15.5f, 26.5f, 1.0f), kNoInstanceId); // a shrine itself
    Attach(m_OtherPray, shrines);

    // Two temples of 1000 units each.
    const float bonus = GetPrayReligiousBonus(*m_People, person);
    // 2000 x 0.00001 adds 0.02, giving 1.02. The third temple, at a distance of exactly 20, would
    // make it 1.03, so the reach excludes its own limit.
    EXPECT_FLOAT_EQ(bonus, 1.0f + 2000.0f * 0.00001f);
    EXPECT_FLOAT_EQ(GetPrayStepThought(0.0f, bonus, 1.0f), 2.0f * bonus / 2400.0f - std::pow(bonus / 2400.0f, 2.0f));

    // Finished, the house counts.
    building->GetConstitution().SetState(unfinished, 0);
    EXPECT_FLOAT_EQ(GetPrayReligiousBonus(*m_People, person), 1.0f + 3000.0f * 0.00001f);
}

TEST_F(PrayTest, WithoutThePrayThoughtThePersonDoesNotKneelForEver)
{
    Shrine(14.5f, 10.5f);
    const uint16_t person = Restless(1.0f);
    EXPECT_EQ(Think(person), kBehaviorStatusRunning);
    // Deletes the thought in the middle of a prayer. m_PrayThought is not reset, so Prayer must
    // not be called after this point.
    for (CHandle& node : m_Nodes)
        if (node.As<CNode>() == m_PrayThought)
            DeleteNode(node);
    ASSERT_EQ(FindPrayThought(), nullptr);
    // With no thought to raise, the cap could never be reached, so the step has to end the prayer
    // itself.
    EXPECT_EQ(Think(person), kBehaviorStatusDone);
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
}

TEST_F(PrayTest, AShrineThatIsGoneSendsThePersonToLookAgain)
{
    const uint16_t first = Shrine(12.5f, 10.5f);
    const uint16_t person = Restless(1.0f);
    EXPECT_EQ(Think(person), kBehaviorStatusRunning);
    ASSERT_EQ(m_PrayService.GetOccupants(first), 1u);
    // Spawned while the first still lives, so it cannot take over the first one's id, and only
    // after the first was reserved, so the choice before was certain.
    const uint16_t second = Shrine(20.5f, 10.5f);
    m_Shrines->DestroyInstance(first, nullptr, nullptr);
    // One think both drops the lost place and reserves the new one; the prayer keeps running and
    // does not fail.
    EXPECT_EQ(Think(person), kBehaviorStatusRunning);
    EXPECT_EQ(m_PrayService.GetOccupants(second), 1u);
    const uint16_t id = HandleInstanceId(m_Actor.GetStack(person).front());
    EXPECT_EQ(m_Pray->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_EQ(Prayer(person), 0.0f) << "the walk to the new place comes first";

    // Nothing left to pray at: no place.
    m_Shrines->DestroyInstance(second, nullptr, nullptr);
    EXPECT_EQ(Think(person), kBehaviorStatusNotPossible);
    EXPECT_TRUE(m_Actor.GetStack(person).empty());
}
