// Walking one leg: arrival, turning on the spot, acceleration and deceleration, the step that
// never overshoots nor leaves the map, the gait values, the drawn figure between two movement
// steps, walkers without a figure or skeleton, the particle emitter by the ground under the
// walker, cancelling where the walker is seen, the starters and the saved arrays.
#include "tests/game/sim/location/LocationTestSupport.h"

#include "engine/render/instance/Particle.h"
#include "game/sim/behavior/Actor.h"
#include "game/sim/behavior/BehaviorBasic.h"
#include "game/sim/behavior/BehaviorTypes.h"
#include "game/sim/behavior/Move.h"
#include "game/sim/creature/Attribute.h"
#include "game/sim/location/LocationMove.h"
#include "game/sim/present/Component3D.h"
#include "game/sim/present/ComponentEffect.h"
#include "game/sim/world/Weather.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
/// A drawn figure that records where it was put and answers a set position.
class CMoveTestVisual final : public CComponent3D
{
public:
    CMoveTestVisual() : CComponent3D(u"3D:Test", kVisualCategory) {}
    bool HasVisual(uint16_t) const override { return true; }
    PlacementRecord GetPosition(uint16_t) override { return shown; }
    void SetTransform(uint16_t, const PlacementRecord& position) override
    {
        shown = position;
    }
    float GetHeightAboveGround(uint16_t) override { return 0.0f; }
    void SetHeightAboveGround(uint16_t, float) override {}
    void SetAngle(uint16_t, float) override {}
    void SetScale(uint16_t, float) override {}
    void Rebind(uint16_t) override {}
    void SetColor(uint16_t, const F32X4&) override {}
    void SetAlpha(uint16_t, float) override {}

    PlacementRecord shown;
};

/// A Height attribute with one value for every instance.
class CMoveTestHeight final : public CComponentAttribute
{
public:
    CMoveTestHeight() : CComponentAttribute(u"Height", 31) {}
    float GetEffectiveValue(uint16_t) override { return value; }
    float value = 1.0f;
};

using CMoveWalkerEntity = TLocatedEntity<CComponentLocationMove>;

constexpr float kPi = 3.14159265f;

class MoveTest : public LocationTest
{
protected:
    void SetUp() override
    {
        LocationTest::SetUp();
        RegisterNodeType(u"Entity:Animal:Wild", u"", &CreateNewNode<CMoveWalkerEntity>, true);
        RegisterNodeType(u"Entity:Behavior:Move", u"", &CreateBehaviorNode<CEntityBehaviorMove>, true);
        RegisterNodeType(u"Entity:Behavior:Stand", u"", &CreateBehaviorNode<CEntityBehaviorStand>, true);
        RegisterNodeType(u"Tx:ParticleEmitter", u"", &CreateNewNode<CTxParticleEmitter>, true);
        m_Walkers = MakeEntity<CMoveWalkerEntity>(u"Entity:Animal:Wild", u"Deer/Entity", 8);
        // Speeds 1, 2 and 3 map units per movement step; a turn of at most 1 radian.
        m_Walkers->location.SpeedProperty().Set(F32X4{3.6f, 7.2f, 10.8f, 1.0f});
        m_Move = MakeEntity<CEntityBehaviorMove>(u"Entity:Behavior:Move", u"Behavior/Move", 16);
    }
    void TearDown() override
    {
        for (CComponent* component : m_Extras)
            component->SetOwner(nullptr);
        m_Extras.clear();
        LocationTest::TearDown();
    }

    template <class TComponent>
    TComponent& Attach(CEntity& entity, TComponent& component)
    {
        component.SetOwner(&entity);
        m_Extras.push_back(&component);
        return component;
    }

    CComponentLocationMove& Location() { return m_Walkers->location; }

    /// A walker at (x, y) facing the heading, with a Move instance for it that has run its first
    /// update (ENABLED) toward the target.
    uint16_t Walker(float x, float y, float heading, const PlacementRecord& target, uint32_t speedClass,
                    uint16_t* row = nullptr)
    {
        // Placed inside the playable square first: a walker may stand where it may not be made.
        const uint16_t deer = Location().SpawnAt(10.5f, 10.5f, heading, FLT_MAX, kNoInstanceHandle, 0);
        EXPECT_NE(deer, kNoInstanceId);
        Location().SetPosition(deer, x, y, 10.0f, heading);
        const uint16_t id = m_Move->CreateInstance(m_Walkers->GetInstanceHandle(deer), 0);
        EXPECT_NE(id, kNoInstanceId);
        m_Move->SetRequest(id, target, speedClass);
        m_Move->Update(id, m_Walkers, deer);
        if (row != nullptr)
            *row = deer;
        return id;
    }
    PlacementRecord Where(uint16_t row) { return Location().GetPosition(row); }
    float Speed(uint16_t row) { return Location().GetMotion(row).speed; }

    CMoveWalkerEntity* m_Walkers = nullptr;
    CEntityBehaviorMove* m_Move = nullptr;
    std::vector<CComponent*> m_Extras;
    CMoveTestVisual m_Visual;
    CComponentEffect m_Effect;
    CMoveTestHeight m_Height;
    CComponentActor m_Actor;
};
} // namespace

TEST_F(MoveTest, ArrivesOnlyWithinAQuarterInTheTargetCellFacingItsHeading)
{
    struct Case
    {
        float x, angle;
        BehaviorStatus status;
        const char* what;
    };
    // The walker stands at (10.5, 10.5) facing heading 0.
    const Case cases[] = {
        {10.7f, 0.03f, kBehaviorStatusDone, "within 0.25, same cell, heading within 0.031416"},
        {10.7f, 0.05f, kBehaviorStatusRunning, "heading off by 0.05"},
        {10.76f, 0.0f, kBehaviorStatusRunning, "0.26 away"},
        {10.7f, FLT_MAX, kBehaviorStatusDone, "no heading asked"},
    };
    for (const Case& c : cases)
    {
        const uint16_t deer = Location().SpawnAt(10.5f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
        const uint16_t id = m_Move->CreateInstance(m_Walkers->GetInstanceHandle(deer), 0);
        m_Move->SetRequest(id, PlacementRecord{c.x, 10.5f, 0.0f, c.angle}, 1);
        EXPECT_EQ(m_Move->Update(id, m_Walkers, deer), c.status) << c.what;
        EXPECT_EQ(m_Move->IsActive(id), c.status == kBehaviorStatusRunning) << c.what;
        EXPECT_EQ(m_Move->GetStepState(id), c.status == kBehaviorStatusDone ? kBehaviorStepDone : kBehaviorStepEnabled);
        m_Move->DestroyInstance(id, nullptr, nullptr);
        m_Walkers->DestroyInstance(deer, nullptr, nullptr);
    }
    // Close by but across a cell border is not there yet.
    const uint16_t deer = Location().SpawnAt(10.9f, 10.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    const uint16_t id = m_Move->CreateInstance(m_Walkers->GetInstanceHandle(deer), 0);
    m_Move->SetRequest(id, PlacementRecord{11.05f, 10.5f, 0.0f, 0.0f}, 1);
    EXPECT_EQ(m_Move->Update(id, m_Walkers, deer), kBehaviorStatusRunning);
    // Any unknown state fails.
    m_Move->SetStepState(id, kBehaviorStepGather);
    EXPECT_EQ(m_Move->Update(id, m_Walkers, deer), kBehaviorStatusFailed);
}

TEST_F(MoveTest, TurnsOnTheSpotThenAcceleratesByTwoThenTwoThirds)
{
    uint16_t deer = 0;
    // Heading 0 faces -x; the target lies along +x: half a turn first.
    const uint16_t id = Walker(5.5f, 5.5f, 0.0f, PlacementRecord{25.5f, 5.5f, 0.0f, 0.0f}, 2, &deer);
    ASSERT_EQ(m_Move->GetStepState(id), kBehaviorStepEnabled);
    EXPECT_EQ(m_Move->GetProgress(id), 1.0f);
    float heading = 0.0f;
    for (float turn : {1.0f, 1.0f, 1.0f, kPi - 3.0f})
    {
        m_Move->Advance(id);
        heading += turn;
        EXPECT_NEAR(Where(deer).angle, heading, 1e-5f);
        EXPECT_EQ(Speed(deer), 0.0f);
        EXPECT_EQ(Where(deer).x, 5.5f);
    }
    // Standing and turning shows a little of the walk.
    EXPECT_NEAR(m_Move->GetGait(id).y, std::min(0.1f + 1.25f * (kPi - 3.0f), 0.6f), 1e-5f);
    float x = 5.5f;
    for (float speed : {2.0f, 2.0f + 2.0f / 3.0f, 3.0f, 3.0f})
    {
        m_Move->Advance(id);
        x += speed;
        EXPECT_NEAR(Speed(deer), speed, 1e-5f);
        EXPECT_NEAR(Where(deer).x, x, 1e-4f);
        EXPECT_NEAR(Where(deer).y, 5.5f, 1e-4f);
    }
    // The fastest class's speed is gait 3.
    EXPECT_NEAR(m_Move->GetGait(id).x, 3.0f, 1e-5f);
    EXPECT_NEAR(Location().GetMotion(deer).directionX, 1.0f, 1e-5f);
}

TEST_F(MoveTest, SlowsByATenthLessOneNeverBelowTheWantedSpeed)
{
    struct Case
    {
        float speed;
        uint32_t speedClass;
        float expected;
    };
    const Case cases[] = {{30.0f, 0, 2.0f}, {10.0f, 0, 1.0f}, {2.5f, 1, 2.0f}, {2.0f, 1, 2.0f}};
    for (const Case& c : cases)
    {
        uint16_t deer = 0;
        // Facing the target along -x.
        const uint16_t id = Walker(28.5f, 7.5f, 0.0f, PlacementRecord{0.5f, 7.5f, 0.0f, 0.0f}, c.speedClass, &deer);
        Location().SetMotion(deer, MotionRecord{-1.0f, 0.0f, c.speed, 0.0f});
        m_Move->Advance(id);
        EXPECT_NEAR(Speed(deer), c.expected, 1e-5f) << c.speed;
        EXPECT_NEAR(Where(deer).x, 28.5f - c.expected, 1e-4f) << c.speed;
        m_Move->DestroyInstance(id, nullptr, nullptr);
        // The walker stops with its leg.
        EXPECT_EQ(Speed(deer), 0.0f);
        m_Walkers->DestroyInstance(deer, nullptr, nullptr);
    }
}

TEST_F(MoveTest, StepsNeverOvershootNorLeaveTheMap)
{
    struct Case
    {
        float x, heading, targetX, expectedX;
        const char* what;
    };
    const float edge = std::nextafter(float(kSide), 0.0f);
    const Case cases[] = {
        {10.5f, kPi, 12.0f, 12.0f, "1.5 to go at speed 2: lands on the target"},
        {0.8f, 0.0f, -6.0f, 0.0f, "a target off the near edge: stops at 0"},
        {31.2f, kPi, 40.0f, edge, "a target off the far edge: stops inside the last cell"},
    };
    for (const Case& c : cases)
    {
        uint16_t deer = 0;
        const uint16_t id = Walker(c.x, 9.5f, c.heading, PlacementRecord{c.targetX, 9.5f, 0.0f, c.heading}, 2, &deer);
        m_Move->Advance(id);
        EXPECT_NEAR(Where(deer).x, c.expectedX, 1e-5f) << c.what;
        EXPECT_LT(Where(deer).x, float(kSide)) << c.what;
        m_Move->DestroyInstance(id, nullptr, nullptr);
        m_Walkers->DestroyInstance(deer, nullptr, nullptr);
    }
}

TEST_F(MoveTest, NearTheTargetCreepsAtTheSlowestSpeedAndTurnsToItsHeading)
{
    uint16_t deer = 0;
    const uint16_t id = Walker(10.5f, 10.5f, 0.0f, PlacementRecord{10.9f, 10.5f, 0.0f, 2.0f}, 2, &deer);
    m_Move->Advance(id);
    EXPECT_NEAR(Where(deer).x, 10.9f, 1e-5f);
    EXPECT_NEAR(Where(deer).angle, 1.0f, 1e-5f);
    // 0.4 at speed 1: four tenths of the walk.
    EXPECT_NEAR(m_Move->GetGait(id).y, 0.4f, 1e-5f);
    m_Move->Advance(id);
    EXPECT_NEAR(Where(deer).angle, 2.0f, 1e-5f);
    // Standing still after moving: the gait falls to 0 with a turn's share before.
    EXPECT_EQ(Speed(deer), 0.0f);
    EXPECT_EQ(m_Move->GetGait(id).y, 0.0f);
    EXPECT_NEAR(m_Move->GetGait(id).x, 0.6f, 1e-5f);
    m_Move->Advance(id);
    EXPECT_EQ(m_Move->Update(id, m_Walkers, deer), kBehaviorStatusDone);
}

TEST_F(MoveTest, TroddenGroundIsWalkedFaster)
{
    uint16_t deer = 0;
    const uint16_t id = Walker(20.5f, 12.5f, 0.0f, PlacementRecord{2.5f, 12.5f, 0.0f, 0.0f}, 0, &deer);
    Map()->GetMaskTread().SetCell(20, 12, 0.25f, 0.0f, 1.0f);
    Location().SetMotion(deer, MotionRecord{-1.0f, 0.0f, 1.0f, 0.0f});
    m_Move->Advance(id);
    EXPECT_NEAR(Speed(deer), 1.0f + 0.25f * 0.75f, 1e-5f);
}

TEST_F(MoveTest, FramesPlaceTheFigureBetweenTwoStepsAndBareWalkersSkipThat)
{
    uint16_t deer = 0;
    const uint16_t id = Walker(5.5f, 5.5f, kPi, PlacementRecord{25.5f, 5.5f, 0.0f, kPi}, 1, &deer);
    // Without a figure, skeleton or effects the walk goes on all the same.
    m_Move->SetStepLength(0.25f);
    m_Move->Step(id, m_Walkers, deer);
    EXPECT_NEAR(Where(deer).x, 7.5f, 1e-5f);
    EXPECT_NEAR(m_Move->GetProgress(id), 0.25f, 1e-6f);
    m_Move->Step(id, m_Walkers, deer);
    m_Move->Step(id, m_Walkers, deer);
    EXPECT_NEAR(Where(deer).x, 7.5f, 1e-5f);

    Attach(*m_Walkers, m_Visual);
    m_Move->Step(id, m_Walkers, deer);
    // Progress 1: the next movement step is due and runs first.
    EXPECT_NEAR(Where(deer).x, 9.5f, 1e-5f);
    EXPECT_NEAR(m_Move->GetProgress(id), 0.0f, 1e-6f);
    EXPECT_NEAR(m_Visual.shown.x, 7.5f, 1e-5f);
    m_Move->Step(id, m_Walkers, deer);
    EXPECT_NEAR(m_Visual.shown.x, 8.0f, 1e-5f);
    EXPECT_NEAR(m_Visual.shown.y, 5.5f, 1e-5f);
    EXPECT_EQ(m_Visual.shown.height, 10.0f);

    // A walker inside a container leaves the frame list.
    const uint16_t den = Location().SpawnAt(20.5f, 20.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    Location().SetContainer(deer, m_Walkers->GetInstanceHandle(den));
    m_Move->SetProgress(id, 1.0f);
    m_Move->Step(id, m_Walkers, deer);
    EXPECT_FALSE(m_Move->IsActive(id));
}

TEST_F(MoveTest, CancelStopsTheWalkerWhereItIsSeen)
{
    uint16_t deer = 0;
    const uint16_t id = Walker(5.5f, 5.5f, kPi, PlacementRecord{25.5f, 5.5f, 0.0f, kPi}, 1, &deer);
    m_Move->Advance(id);
    Attach(*m_Walkers, m_Visual);
    m_Visual.shown = PlacementRecord{6.25f, 5.5f, 10.0f, 3.0f};
    EXPECT_TRUE(m_Move->Cancel(id, m_Walkers, deer));
    EXPECT_EQ(Where(deer).x, 6.25f);
    EXPECT_EQ(Where(deer).angle, 3.0f);
    EXPECT_FALSE(m_Move->IsActive(id));

    // A cancel that lets the animation run out ends at once without a skeleton.
    uint16_t fawn = 0;
    const uint16_t other = Walker(15.5f, 15.5f, kPi, PlacementRecord{25.5f, 15.5f, 0.0f, kPi}, 1, &fawn);
    m_Move->SetStepState(other, kBehaviorStepCancel);
    m_Move->Step(other, m_Walkers, fawn);
    EXPECT_EQ(m_Move->GetStepState(other), kBehaviorStepDone);
    EXPECT_FALSE(m_Move->IsActive(other));
}

TEST_F(MoveTest, TheEmitterFollowsTheGroundUnderTheWalker)
{
    Attach(*m_Walkers, m_Effect);
    Attach(*m_Walkers, m_Height);
    m_Walkers->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    m_Height.value = 2.0f;
    // The effect as its playback will make it: a node with an emitter child, and the instancers
    // the emitter is pointed at, found from the top of its tree.
    CNode* effect = MakeNode(u"Group", u"Tarvion/Effect/Move");
    auto* emitter = dynamic_cast<CTxParticleEmitter*>(MakeNode(u"Tx:ParticleEmitter", u"Tarvion/Effect/Move/Emitter"));
    ASSERT_NE(emitter, nullptr);
    CNode* splash = MakeNode(u"Group", u"Tarvion/Entity/Local/Effect/Particle/Splash/Instancer");
    CNode* snow = MakeNode(u"Group", u"Tarvion/Entity/Local/Effect/Particle/SnowPath/Instancer");
    CNode* dust = MakeNode(u"Group", u"Tarvion/Entity/Local/Effect/Particle/Dust/Instancer");
    ASSERT_NE(dust, nullptr);
    SetGameRandomSource([] { return 0.5f; });
    Location().RadiusProperty().Set(0.4f);
    const float radius = Location().GetRadius(0);
    ASSERT_GT(radius, 0.0f);

    uint16_t deer = 0;
    const uint16_t id = Walker(5.5f, 5.5f, kPi, PlacementRecord{25.5f, 5.5f, 0.0f, kPi}, 1, &deer);
    m_Move->SetEffect(id, effect->GetHandle());
    m_Move->SetStepLength(0.5f);
    // Two frames: two movement steps at speed 2, from 7.5 to 9.5, gait 2 throughout; each case's
    // frame then stands half way, on cell (8, 5).
    m_Move->Step(id, m_Walkers, deer);
    m_Move->Step(id, m_Walkers, deer);
    const float gait = 2.0f;
    ASSERT_EQ(m_Move->GetGait(id).x, gait);

    struct Case
    {
        float water;
        float precipitationCover;
        float frequencyPerGait;
        float scale;
        CNode* system;
        const char* what;
    };
    const Case cases[] = {
        {10.5f, 0.0f, 7.5f, 1.5f * 2.5f, splash, "0.5 deep: splashes"},
        {9.5f, 0.5f, 10.0f, 0.75f + 0.25f * 0.5f, snow, "dry under snow cover: a snow path"},
        {9.5f, 0.0f, 2.0f, 0.75f, dust, "dry, still air, bare ground: dust"},
        {9.8f, 0.0f, 0.0f, 1.0f, nullptr, "damp ground: nothing"},
    };
    for (const Case& c : cases)
    {
        Map()->SetWater(8, 5, c.water);
        Map()->GetWeather().PrecipitationCoverProperty().Set(F32X2{0.0f, c.precipitationCover});
        Map()->GetWeather().PrecipitationProperty().Set(0.0f);
        Map()->GetWeather().HumidityProperty().Set(0.2f);
        m_Move->SetProgress(id, 0.0f);
        m_Move->Step(id, m_Walkers, deer);
        EXPECT_NEAR(emitter->FrequencyProperty().Get(), gait * c.frequencyPerGait, 1e-4f) << c.what;
        EXPECT_NEAR(emitter->ParticleScaleProperty().Get(), c.scale * radius * 2.0f, 1e-4f) << c.what;
        if (c.system != nullptr)
        {
            ASSERT_EQ(emitter->ParticleSystemProperty().GetLinks().size(), 1u) << c.what;
            const CName& text = emitter->ParticleSystemProperty().GetLinks()[0].GetText();
            EXPECT_EQ(std::u16string(text.text, text.length), c.system->GetPathText()) << c.what;
        }
    }
    EXPECT_EQ(m_Move->GetEffect(id), effect->GetHandle());

    // Standing still lets the effect go.
    Location().SetMotion(deer, MotionRecord{});
    m_Move->SetStepState(id, kBehaviorStepEnabled);
    m_Move->SetRequest(id, Where(deer), 1);
    for (int i = 0; i < 2; ++i)
    {
        m_Move->SetProgress(id, 0.99f);
        m_Move->Step(id, m_Walkers, deer);
    }
    EXPECT_EQ(m_Move->GetGait(id).x, 0.0f);
    EXPECT_EQ(m_Move->GetGait(id).y, 0.0f);
    EXPECT_TRUE(m_Move->GetEffect(id).IsNull());
    EXPECT_EQ(effect->GetStateIndex(), kStateDisabled);
    SetGameRandomSource(nullptr);
}

TEST_F(MoveTest, StartersLowerTheClassForShortLegsAndFinishAtOnceInPlace)
{
    Attach(*m_Walkers, m_Actor);
    m_Walkers->OnEvent(kGameMessageCreate, nullptr, kNoInstanceHandle);
    MakeEntity<CEntityBehaviorStand>(u"Entity:Behavior:Stand", u"Behavior/Stand", 16);
    const uint16_t deer = Location().SpawnAt(5.5f, 5.5f, 0.0f, FLT_MAX, kNoInstanceHandle, 0);
    EXPECT_EQ(StartMoveTowardPoint(*m_Walkers, deer, F32X2{5.5f, 5.5f}, F32X2{5.5f, 5.5f}, 2), kBehaviorStatusDone);

    struct Case
    {
        float length;
        uint32_t expected;
    };
    // L = length + 0.25; the class drops while 0.75 L is at most its speed (1, 2, 3).
    const Case cases[] = {{10.0f, 2}, {3.85f, 2}, {3.7f, 1}, {2.5f, 1}, {2.4f, 0}, {0.5f, 0}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(StartMoveTowardPoint(*m_Walkers, deer, F32X2{5.5f - c.length, 5.5f}, F32X2{5.5f, 5.5f}, 2),
                  kBehaviorStatusRunning);
        // Outside a think the run goes onto the plan; the one live Move is this request's.
        ASSERT_EQ(m_Move->GetUsedIds().size(), 1u);
        const uint16_t id = *m_Move->GetUsedIds().begin();
        EXPECT_EQ(m_Move->GetActor(id), m_Walkers->GetInstanceHandle(deer));
        EXPECT_EQ(m_Move->GetSpeedClass(id), c.expected) << c.length;
        // Heading along the leg: toward -x is heading 0.
        EXPECT_NEAR(m_Move->GetMoveTarget(id).angle, 0.0f, 1e-5f);
        EXPECT_EQ(m_Move->GetMoveTarget(id).height, 0.0f);
        m_Move->DestroyInstance(id, nullptr, nullptr);
    }
    EXPECT_EQ(LowerSpeedClassForStamina(2, true, 0.35f), 1u);
    EXPECT_EQ(LowerSpeedClassForStamina(2, true, 0.2f), 0u);
    EXPECT_EQ(LowerSpeedClassForStamina(1, true, 0.3f), 1u);
    EXPECT_EQ(LowerSpeedClassForStamina(2, false, 0.0f), 2u);
    EXPECT_EQ(LowerSpeedClassForStamina(0, true, 0.0f), 0u);
}

TEST_F(MoveTest, SavedArraysComeBackInTheirOrderAndDamageIsRefused)
{
    uint16_t deer = 0;
    const uint16_t id = Walker(5.5f, 5.5f, kPi, PlacementRecord{25.5f, 6.5f, 0.0f, 1.0f}, 2, &deer);
    m_Move->Advance(id);
    m_Move->Advance(id);
    m_Move->SetProgress(id, 0.375f);
    const PlacementRecord previous = m_Move->GetPrevious(id);
    const F32X2 gait = m_Move->GetGait(id);
    const std::vector<uint8_t> record = Save(*m_Move);
    m_Move->SetRequest(id, PlacementRecord{}, 0);
    m_Move->SetProgress(id, 0.0f);
    ASSERT_TRUE(Load(*m_Move, record));
    EXPECT_EQ(m_Move->GetMoveTarget(id).x, 25.5f);
    EXPECT_EQ(m_Move->GetMoveTarget(id).angle, 1.0f);
    EXPECT_EQ(m_Move->GetSpeedClass(id), 2u);
    EXPECT_EQ(m_Move->GetProgress(id), 0.375f);
    EXPECT_EQ(m_Move->GetPrevious(id).x, previous.x);
    EXPECT_EQ(m_Move->GetGait(id).y, gait.y);
    EXPECT_TRUE(m_Move->IsActive(id));
    EXPECT_EQ(Save(*m_Move), record);

    // The progress values close the record: a count beyond "CountLimit" fails the read.
    std::vector<uint8_t> damaged = record;
    uint32_t count = 0;
    // Find the last compressed vector's count: the record ends with u32 count, u32 size, bytes.
    size_t at = record.size();
    for (size_t i = 0; i + 8 <= record.size(); ++i)
    {
        uint32_t c = 0, s = 0;
        std::memcpy(&c, &record[i], 4);
        std::memcpy(&s, &record[i + 4], 4);
        if (c == 16 && i + 8 + s == record.size())
            at = i;
    }
    ASSERT_LT(at, record.size());
    count = 17;
    std::memcpy(&damaged[at], &count, 4);
    EXPECT_FALSE(Load(*m_Move, damaged));
    EXPECT_EQ(m_Log.Take(u"Loading saved game"), 1u);
    m_Log.Take(u"saved moves are damaged");
    EXPECT_EQ(m_Move->GetProgress(id), 0.0f);
}
