// Sleep: the night checks (dark hours only, a quarter of the capacity a check, the need raised at
// 1 and dropped at 0, no thoughts of beds indoors), the judgement of a bed against the best one
// (with a best of 0 counting as an equal bed), sleeping on the ground and in a place through the
// real think step, houses holding a body, and the saved record.
#include "game/sim/creature/Sleep.h"

#include "engine/files/Stream.h"
#include "game/entity/StreamForms.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Sequence.h"
#include "game/sim/creature/Stamina.h"
#include "game/sim/world/Global.h"
#include "tests/game/sim/creature/AgeTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/// A location that reports every row placed (or none).
class CSleepTestPlacement final : public CComponent, public CInstancePlacement
{
public:
    CSleepTestPlacement() : CComponent(u"Location", 22, 20) {}
    bool IsPlaced(uint16_t) const override { return placed; }
    uint32_t GetContainer(uint16_t) const override { return kNoInstanceHandle; }
    bool placed = true;
};

/// A container (kind 18) whose instances hold what the test puts in.
class CSleepTestContainer final : public CComponent, public CInstanceContents
{
public:
    CSleepTestContainer() : CComponent(u"Component:Container", 18) {}
    const std::vector<uint32_t>* GetContents(uint16_t) const override { return &held; }
    std::vector<uint32_t> held;
};

class SleepTest : public AgeWorldTest
{
protected:
    void SetUp() override
    {
        AgeWorldTest::SetUp();
        RegisterNodeType(u"Entity:Need:Sleep", u"", &CreateKeptNode<CEntityNeedSleep>, true);
        RegisterNodeType(u"Entity:Behavior:Sleep", u"", &CreateBehaviorNode<CEntityBehaviorSleep>, true);
        RegisterNodeType(u"Entity:Behavior:Sequence:Loop", u"", &CreateBehaviorNode<CEntityBehaviorSequenceLoop>, true);
        RegisterNodeType(u"Entity:Behavior:Wait", u"", &CreateBehaviorNode<CEntityBehaviorWait>, true);
        // Huts and bodies here are bare entities that carry only the parts each case gives them.
        RegisterNodeType(u"Entity:Object", u"", &CreateNewNode<CEntity>, true);
        m_Need = Entity<CEntityNeedSleep>(u"Entity:Need:Sleep", u"Need/Sleep");
        m_Sleeping = Entity<CEntityBehaviorSleep>(u"Entity:Behavior:Sleep", u"Behavior/Sleep");
        for (CEntity* entity :
             {static_cast<CEntity*>(m_Need), static_cast<CEntity*>(m_Sleeping),
              static_cast<CEntity*>(Entity<CBehavior>(u"Entity:Behavior:Sequence:Loop", u"Behavior/Loop")),
              static_cast<CEntity*>(Entity<CBehavior>(u"Entity:Behavior:Wait", u"Behavior/Wait"))})
            entity->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
        m_Happy = Thought(u"HappySleep");
        m_Angry = Thought(u"AngrySleep");
        m_Wait = Thought(u"AngrySleepWait");
        m_People = Entity<CEntity>(u"Entity:Human:Alive", u"Human/Alive");
        m_People->CountLimitProperty().Set(8);
        Start(*m_People, {&m_Placement, &m_Traits, &m_Goals, &m_Actor, &m_Stamina, &m_Sleep});
        CComponentServiceSleep::ResetBestQuality();
    }
    void TearDown() override
    {
        CComponentServiceSleep::ResetBestQuality();
        AgeWorldTest::TearDown();
    }

    CEntityTrait* Thought(const std::u16string& name)
    {
        auto* trait = Entity<CEntityTrait>(u"Entity:Trait", u"Thought/List/" + name + u"/Entity");
        Def(u"Group:File", u"Thought/List/" + name);
        return trait;
    }
    uint16_t Person()
    {
        SetDraws({1.0f});
        return m_People->CreateInstance(kNoInstanceHandle, 0);
    }
    /// The night checks of a dark "Midnight".
    void NightChecks(uint16_t id, int checks)
    {
        for (int i = 0; i < checks; ++i)
            m_Sleep.Update(id, 0.0f, kDayTimeMidnight);
    }
    /// Whether the person's sleep need is listed for it.
    bool HasNeed(uint16_t id) { return m_Goals.FindEntry(id, m_Need, kNoInstanceHandle, false) != kNoInstanceId; }
    /// Thinks until the sleep is over (checked as in the morning) (at most `limit` thinks); answers the thinks taken.
    int SleepThrough(uint16_t id, int limit)
    {
        int thinks = 0;
        while (HasNeed(id) && thinks++ < limit)
        {
            m_Actor.Think(id);
            // The checks of the morning: no more tiredness, and the need goes once it is gone.
            m_Sleep.Update(id, 1.0f, kDayTimeMidday);
        }
        return thinks;
    }

    CEntityNeedSleep* m_Need = nullptr;
    CEntityBehaviorSleep* m_Sleeping = nullptr;
    CEntityTrait* m_Happy = nullptr;
    CEntityTrait* m_Angry = nullptr;
    CEntityTrait* m_Wait = nullptr;
    CEntity* m_People = nullptr;
    CSleepTestPlacement m_Placement;
    CComponentTrait m_Traits;
    CComponentGoalSet m_Goals;
    CComponentActor m_Actor;
    CComponentStamina m_Stamina;
    CComponentSleep m_Sleep;
};
} // namespace

TEST_F(SleepTest, TirednessGrowsOnlyInTheDarkHoursAndRaisesTheNeedAfterFourChecks)
{
    const uint16_t id = Person();
    EXPECT_EQ(m_Sleep.GetTiredness(id), 0.0f);
    EXPECT_EQ(m_Sleep.GetCapacity(id), 1.0f);
    EXPECT_EQ(m_Sleep.GetKind(), kComponentKindSleep);
    EXPECT_EQ(m_Sleep.GetCategory(), 23u);

    struct Case
    {
        const char* what;
        float daylight;
        uint32_t dayTime;
        float expected;
    };
    const Case cases[] = {
        {"daylight at 0.01 in the evening", 0.01f, kDayTimeEvening, 0.0f},
        {"dark before dusk", 0.0f, kDayTimeDusk, 0.0f},
        {"dark at dawn", 0.0f, kDayTimeDawn, 0.0f},
        {"the evening in the dark", 0.0f, kDayTimeEvening, 0.25f},
        {"late at night", 0.005f, kDayTimeLatenight, 0.25f},
    };
    for (const Case& c : cases)
    {
        m_Sleep.SetTiredness(id, 0.0f);
        m_Sleep.Update(id, c.daylight, c.dayTime);
        EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(id), c.expected) << c.what;
    }

    m_Sleep.SetTiredness(id, 0.0f);
    NightChecks(id, 3);
    EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(id), 0.75f);
    EXPECT_FALSE(HasNeed(id));
    NightChecks(id, 1);
    EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(id), 1.0f);
    EXPECT_TRUE(HasNeed(id)) << "tired out after two hours of darkness";
    NightChecks(id, 1);
    EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(id), 1.0f) << "kept at 1";
    EXPECT_EQ(m_Need->GetInstanceCount(), 1u) << "one need, not one per check";

    // A check that finds no tiredness drops the need.
    m_Sleep.SetTiredness(id, 0.0f);
    m_Sleep.Update(id, 1.0f, kDayTimeMidday);
    EXPECT_FALSE(HasNeed(id));
    EXPECT_EQ(m_Need->GetInstanceCount(), 0u);
}

TEST_F(SleepTest, APersonIndoorsLosesTheSleepThoughtsAndASleeperTiresNoMore)
{
    const uint16_t id = Person();
    SetTraitValue(m_People, id, m_Happy, 0.5f, kNoInstanceHandle);
    SetTraitValue(m_People, id, m_Angry, 0.5f, 77);
    SetTraitValue(m_People, id, m_Wait, 0.5f, kNoInstanceHandle);
    m_Placement.placed = false;
    m_Sleep.Update(id, 1.0f, kDayTimeMidday);
    EXPECT_FALSE(HasTrait(m_People, id, m_Happy));
    EXPECT_FALSE(HasTrait(m_People, id, m_Angry));
    EXPECT_FALSE(HasTrait(m_People, id, m_Wait));
    m_Placement.placed = true;

    // Asleep: the need is the actor's goal, and the night does not tire it further.
    NightChecks(id, 4);
    m_Actor.Think(id);
    ASSERT_TRUE(HasNeed(id));
    EXPECT_EQ(ResolveInstanceEntity(m_Actor.GetCurrentGoal(id)), m_Need);
    EXPECT_FLOAT_EQ(m_Need->ScoreWorker(0, *m_People, id), 1.0f);
    m_Sleep.SetTiredness(id, 0.5f);
    NightChecks(id, 1);
    EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(id), 0.5f);
}

TEST_F(SleepTest, TheShortfallOfABedComparesItWithTheBestAndABestOfZeroIsAnEqualBed)
{
    struct Case
    {
        const char* what;
        float scale;
        float best;
        float expected;
    };
    const Case cases[] = {
        {"70% of the best", 0.7f, 1.0f, 0.0f},
        {"half the best", 1.0f, 2.0f, 0.2f},
        {"the best", 2.0f, 2.0f, -0.3f},
        {"no quality counts as 1", 0.0f, 2.0f, 0.2f},
        {"no best known: as good as any", 0.5f, 0.0f, -0.3f},
        {"a broken best: as good as any", 0.5f, std::numeric_limits<float>::quiet_NaN(), -0.3f},
    };
    for (const Case& c : cases)
    {
        const float x = SleepQualityShortfall(c.scale, c.best);
        EXPECT_TRUE(std::isfinite(x)) << c.what;
        EXPECT_NEAR(x, c.expected, 1e-6f) << c.what;
    }
}

TEST_F(SleepTest, WithoutAPlaceThePersonSleepsOnTheGroundAngrierOnHarderSettings)
{
    struct Case
    {
        uint32_t difficulty;
        float wait;
    };
    // Sandbox (3) counts as the easiest setting.
    const Case cases[] = {{0, 0.05f}, {2, 0.15f}, {3, 0.05f}};
    for (const Case& c : cases)
    {
        m_Difficulty.Set(c.difficulty);
        const uint16_t id = Person();
        m_Stamina.SetLevel(id, 0.5f);
        NightChecks(id, 4);
        const int thinks = SleepThrough(id, 200);
        EXPECT_LT(thinks, 200) << "the sleep ends";
        EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(id), 0.0f);
        EXPECT_NEAR(GetTraitValue(m_People, id, m_Wait), c.wait, 1e-6f) << c.difficulty;
        EXPECT_NEAR(GetTraitValue(m_People, id, m_Angry), c.wait, 1e-6f) << c.difficulty;
        EXPECT_GT(m_Stamina.GetLevel(id), 0.5f) << "sleep gives stamina back";
        EXPECT_TRUE(m_Actor.GetStack(id).empty());
        m_People->DestroyInstance(id, nullptr, nullptr);
    }
}

TEST_F(SleepTest, ABedIsJudgedOnArrivalAndAHouseHoldingABodyIsNotSleptIn)
{
    auto* huts = Entity<CEntity>(u"Entity:Object", u"Object/Hut");
    CComponentServiceSleep bed;
    CSleepTestContainer rooms;
    Start(*huts, {&bed, &rooms});
    bed.ScaleProperty().Set(0.7f);
    const uint16_t hut = huts->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_TRUE(bed.IsUsable(hut));

    // A body inside: the hut is not used.
    auto* bodies = Entity<CEntity>(u"Entity:Object", u"Object/Body");
    CComponentDead mark;
    Start(*bodies, {&mark});
    const uint16_t body = bodies->CreateInstance(kNoInstanceHandle, 0);
    rooms.held = {bodies->GetInstanceHandle(body)};
    EXPECT_FALSE(bed.IsUsable(hut));
    EXPECT_FALSE(bed.Accept(hut, kNoInstanceHandle));
    rooms.held.clear();

    // Without constructions to compare with, the best is unknown: the bed counts as the best.
    const uint16_t id = Person();
    SetTraitValue(m_People, id, m_Angry, 0.4f, kNoInstanceHandle);
    SetTraitValue(m_People, id, m_Wait, 0.5f, kNoInstanceHandle);
    m_Difficulty.Set(2);
    NightChecks(id, 4);
    m_Actor.Think(id);
    m_Actor.Think(id);
    m_Actor.Think(id);
    m_Actor.Think(id);
    ASSERT_FALSE(m_Actor.GetStack(id).empty());
    const uint16_t sleeping = HandleInstanceId(m_Actor.GetStack(id).front());
    EXPECT_EQ(m_Sleeping->GetService(sleeping), huts->GetInstanceHandle(hut));
    EXPECT_FALSE(HasTrait(m_People, id, m_Angry)) << "a good bed ends the anger";
    // The wait fell by 0.075 - 0.025 x 2; HappySleep = min((w - 1) x x, 0.3) / 0.3 with x = -0.3.
    EXPECT_NEAR(GetTraitValue(m_People, id, m_Wait), 0.475f, 1e-6f);
    EXPECT_NEAR(GetTraitValue(m_People, id, m_Happy), std::min((0.475f - 1.0f) * -0.3f, 0.3f) / 0.3f, 1e-5f);
    EXPECT_EQ(GetTraitKey(m_People, id, m_Happy), huts->GetInstanceHandle(hut));
    EXPECT_LT(SleepThrough(id, 200), 200);
}

TEST_F(SleepTest, TheRecordKeepsTheSweepAndTheLevelsAndABrokenOneIsRefused)
{
    const uint16_t a = Person();
    const uint16_t b = Person();
    m_Sleep.SetTiredness(a, 0.25f);
    m_Sleep.SetTiredness(b, 0.75f);
    m_People->OnEvent(kGameMessageMinute, nullptr, kNoInstanceHandle);
    EXPECT_EQ(m_Sleep.GetCheckSweep().GetPeriod(), kSleepCheckMinutes) << "a cycle starts on the minute";
    EXPECT_EQ(m_Sleep.GetCheckSweep().GetCount(), 2u);

    CVectorWriter writer;
    m_Sleep.OnEvent(kGameMessageWrite, &writer);
    const std::vector<uint8_t> bytes = writer.data;

    m_Sleep.SetTiredness(a, 1.0f);
    CMemoryReader reader(bytes.data(), bytes.size());
    m_Sleep.OnEvent(kGameMessageRead, &reader);
    EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(a), 0.25f);
    EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(b), 0.75f);
    EXPECT_EQ(m_Sleep.GetCheckSweep().GetCount(), 2u);

    // A sweep that names an id beyond the count limit fails the read and starts afresh.
    std::vector<uint8_t> broken = bytes;
    const uint16_t far = 200;
    std::memcpy(broken.data() + 20, &far, sizeof far);
    CMemoryReader bad(broken.data(), broken.size());
    m_Sleep.OnEvent(kGameMessageRead, &bad);
    EXPECT_EQ(m_Sleep.GetCheckSweep().GetCount(), 0u);
    EXPECT_FLOAT_EQ(m_Sleep.GetTiredness(a), 0.0f);
}
