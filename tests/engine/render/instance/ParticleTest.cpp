// Particle systems and emitters: the default particle after one step, the time bank, range
// corrections, containment and exclusion surfaces, colour over life, the drag limit, the
// emitter's credit with a seeded generator, bursts, limits, skipped targets and the debug cone.
#include "tests/engine/render/instance/InstanceFixture.h"

#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/instance/Particle.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/shape/Shape.h"

#include <cmath>
#include <limits>

namespace
{
// The tests drive a particle system and an emitter by hand, with given frame lengths, so that each
// result can be worked out on paper. The emitter turns time into credit, credit into a number of
// particles, and places them in slots of the system. The system then steps them with
// SimulateFor(), which ages, moves, colours and frees them. Both work on the same slot arrays,
// where a type of FLT_MAX marks a freed slot and a list of free slots decides what is reused next.
// The system has to be enabled and linked to the emitter before anything is emitted.
class ParticleTest : public CInstanceTest
{
protected:
    void SetUp() override
    {
        CInstanceTest::SetUp();
        m_System = Make<CInstancerParticle>(u"Instancer:Particle", u"Smoke");
        m_Emitter = Make<CTxParticleEmitter>(u"Tx:ParticleEmitter", u"Vent");
        ASSERT_NE(m_System, nullptr);
        ASSERT_NE(m_Emitter, nullptr);
        m_System->SetState(kStateEnabled);
        // The emitter finds its targets by path text, so this relies on the name Smoke given
        // above.
        m_Emitter->ParticleSystemProperty().SetLinkTexts(std::array<const char16_t*, 1>{u"/Smoke"}.data(), 1);
    }

    /// One particle at rest at p, with the defaults of the system.
    uint32_t Spawn(const F32X3& p)
    {
        F32X4X4 place = IdentityMatrix4x4();
        place.m[12] = p.x;
        place.m[13] = p.y;
        place.m[14] = p.z;
        // The slot has to be worked out before the spawn, which changes both the free list and the
        // count. The last slot freed is used first, and only when none is free does the table grow
        // by one.
        const uint32_t slot = m_System->FreeSlots().empty() ? m_System->GetSlotCount() : m_System->FreeSlots().back();
        // A non-fatal check, since GoogleTest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(m_Emitter->SpawnParticles(*m_System, place, 1, 1.0f), 1u);
        return slot;
    }

    // Frame lengths handed to EmitWith() in place of a clock, so the credit sums do not depend on
    // real time.
    static double HalfSecond(CNode*) { return 0.5; }
    static double TwoSeconds(CNode*) { return 2.0; }

    CInstancerParticle* m_System = nullptr;
    CTxParticleEmitter* m_Emitter = nullptr;
};

TEST_F(ParticleTest, TheDefaultParticleRisesAfterOneStep)
{
    const uint32_t slot = Spawn({0, 0, 0});
    // Read back after the spawn, so that only the distance moved is checked, not where the
    // particle was put.
    const float start = m_System->GetPositions()[slot].y;
    m_System->SimulateFor(0.05f);
    const ParticleState& r = m_System->Particles()[slot];
    // For a first argument of 1 the drag is 0.05 x 1.2225 / 4 = 0.0152813.
    EXPECT_NEAR(ParticleDrag(1.0f, 0.05f, 1.2225f), 0.0152813f, 1e-6f);
    EXPECT_NEAR(r.velocity.y, 0.0090536f, 2e-6f);
    // The step moves the particle with its new velocity: 0.0090536 x 0.05 = 0.00045268. Moving it
    // with the old velocity of 0 would give no rise at all.
    EXPECT_NEAR(m_System->GetPositions()[slot].y - start, 0.00045268f, 1e-7f);
    // Ages are whole microseconds, so 0.05 s is exactly 50000.
    EXPECT_EQ(r.age, 50000u);
    EXPECT_EQ(m_System->InstanceCountProperty().Get(), 1u) << "the split lists the live particle";
}

// Time is spent in whole steps of 50000 microseconds and the rest is carried over. 125000 gives
// two steps and leaves 25000; adding 62500 makes 87500, which gives one more step and leaves
// 37500.
TEST_F(ParticleTest, TheTimeBankKeepsWhatIsShorterThanAStep)
{
    const uint32_t slot = Spawn({0, 0, 0});
    m_System->SimulateFor(0.125f);
    EXPECT_EQ(m_System->Particles()[slot].age, 100000u);
    EXPECT_EQ(m_System->GetTimeBank(), 25000u);
    m_System->SimulateFor(0.0625f);
    EXPECT_EQ(m_System->Particles()[slot].age, 150000u);
    EXPECT_EQ(m_System->GetTimeBank(), 37500u);
    m_System->SimulateFor(0.0f);
    EXPECT_EQ(m_System->GetTimeBank(), 37500u) << "a frame of 0 changes nothing";
}

// A range holds its minimum in x and its maximum in y. A maximum below the minimum is raised to it
// when the value is set, so code that reads a range can rely on x <= y.
TEST_F(ParticleTest, RangesBelowTheirMinimumAreRaised)
{
    m_System->ParticleFadeProperty().Set(F32X2{0.5f, 0.3f});
    m_System->ParticleLifeTimeProperty().Set(F32X2{3, 2});
    m_Emitter->ImpulseProperty().Set(F32X2{5, 2});
    EXPECT_FLOAT_EQ(m_System->ParticleFadeProperty().Get().y, 0.5f);
    EXPECT_FLOAT_EQ(m_System->ParticleLifeTimeProperty().Get().y, 3.0f);
    EXPECT_FLOAT_EQ(m_Emitter->ImpulseProperty().Get().y, 5.0f);
}

// The edge cases differ by kind. A particle exactly on a containing volume or on an exclusion
// plane is kept, while one exactly on an exclusion sphere or box is removed.
TEST_F(ParticleTest, SurfacesOfVolumesAndExclusions)
{
    SParticleShapes box;
    box.volume = SParticleShapes::kBox;
    MakeBoxPlanes(box.box, F32X3{0, 0, 0}, F32X3{1, 1, 1});
    SParticleShapes plane;
    plane.planes.push_back(F32X4{0, 1, 0, 0});
    SParticleShapes sphere;
    // The fourth component is the squared radius, so 4 means a radius of 2.
    sphere.spheres.push_back(F32X4{0, 0, 0, 4});
    SParticleShapes cube;
    F32X4 faces[6];
    MakeBoxPlanes(faces, F32X3{0, 0, 0}, F32X3{1, 1, 1});
    // Exclusion boxes lie one after another in a flat list, six planes to a box.
    cube.boxes.assign(faces, faces + 6);
    const struct
    {
        const SParticleShapes* shapes;
        F32X3 p;
        bool kept;
    } cases[] = {
        {&box, {1, 0.5f, 0.5f}, true},       // on a face of the volume
        {&box, {1.001f, 0.5f, 0.5f}, false}, // just outside it
        {&plane, {3, 0, 3}, true},           // on the exclusion plane
        {&plane, {3, -0.001f, 3}, false},    // behind it
        {&sphere, {2, 0, 0}, false},         // on the exclusion sphere
        {&sphere, {2.001f, 0, 0}, true},
        {&cube, {0, 0.5f, 0.5f}, false}, // on the exclusion box
        {&cube, {-0.001f, 0.5f, 0.5f}, true},
    };
    for (const auto& c : cases)
    {
        // KeepParticle() may move the point it is given, so it gets a copy of the constant case.
        F32X3 p = c.p;
        EXPECT_EQ(KeepParticle(*c.shapes, p, F32X3{0, 0, 0}), c.kept) << p.x << "," << p.y << "," << p.z;
    }

    // A wrapping sphere: out on one side, back in on the other with the overshoot.
    SParticleShapes wrap;
    wrap.volume = SParticleShapes::kSphere;
    wrap.sphere = F32X4{0, 0, 0, 100};
    wrap.continuous = true;
    F32X3 p{10.5f, 0, 0};
    // The radius is 10 (100 squared in w) and the point is 0.5 past it. It is put back at -10 +
    // 0.5 = -9.5 and counts as kept.
    EXPECT_TRUE(KeepParticle(wrap, p, F32X3{1, 0, 0}));
    EXPECT_NEAR(p.x, -9.5f, 1e-4f);
}

// The box is taken where the Tx:Shape stands, at x = 10. The particle at 11 stays, and the one at
// 0 is removed in the first step.
TEST_F(ParticleTest, ABoxVolumeFromATxShapeRemovesWhatLeavesIt)
{
    auto* shape = Make<CShapeAABB>(u"Shape:AABB", u"Box");
    shape->SizeProperty().Set(F32X3{2, 2, 2});
    auto* tx = Make<CTxShape>(u"Tx:Shape", u"Room");
    tx->ShapeProperty().SetNode(shape->GetHandle());
    tx->PositionProperty().Set(F32X3{10, 0, 0});
    m_System->VolumeProperty().SetNode(tx->GetHandle());
    const uint32_t inside = Spawn({11, 1, 1});
    const uint32_t outside = Spawn({0, 1, 1});
    m_System->SimulateFor(0.05f);
    EXPECT_NE(m_System->Types()[inside], FLT_MAX);
    EXPECT_EQ(m_System->Types()[outside], FLT_MAX);
    EXPECT_EQ(m_System->FreeSlots().back(), outside);
    EXPECT_EQ(Spawn({11, 1, 1}), outside) << "the last slot freed is the first reused";
    // The freed slot was filled again, so the table has not grown.
    EXPECT_EQ(m_System->GetSlotCount(), 2u);
}

TEST_F(ParticleTest, ASphereVolumeFadesItsRimAndAPauseHoldsTheParticles)
{
    auto* ball = Make<CShapeSphere>(u"Shape:Sphere", u"Ball");
    ball->RadiusProperty().Set(10.0f);
    auto* tx = Make<CTxShape>(u"Tx:Shape", u"Bubble");
    tx->ShapeProperty().SetNode(ball->GetHandle());
    m_System->VolumeProperty().SetNode(tx->GetHandle());
    m_System->VolumeFadeProperty().Set(2.0f);
    // Gravity and life time are set to 0 so that the particles stay where they are put and alpha
    // shows the rim fade alone.
    m_System->GravityProperty().Set(0.0f);
    m_System->ParticleLifeTimeProperty().Set(F32X2{0, 0});
    const uint32_t rim = Spawn({0, 0, 0});
    const uint32_t inner = Spawn({0, 0, 0});
    // Written after the spawn to fix the exact distance from the centre.
    m_System->Positions()[rim] = F32X4{9.9f, 0, 0, 1};
    m_System->Positions()[inner] = F32X4{9.7f, 0, 0, 1};
    m_System->SimulateFor(0.05f);
    EXPECT_NEAR(m_System->Colors()[rim].w, 0.4975f, 1e-3f) << "(100 - 98.01) / 4";
    // The fade is measured in squares, with 4 as the square of VolumeFade 2. At 9.7 it gives (100
    // - 94.09) / 4 = 1.48, which is held to 1.
    EXPECT_FLOAT_EQ(m_System->Colors()[inner].w, 1.0f);

    const uint64_t age = m_System->Particles()[inner].age;
    m_System->SetState(kStatePaused);
    m_System->SimulateFor(0.5f);
    EXPECT_EQ(m_System->Particles()[inner].age, age) << "paused: no step";
    // The count is still published during a pause, so the held particles go on being listed.
    EXPECT_EQ(m_System->InstanceCountProperty().Get(), 2u) << "the volume keeps the split running";
}

TEST_F(ParticleTest, ColourRunsThroughTheListOverLifeAndFades)
{
    m_System->ColorProperty().Set({F32X3{1, 0, 0}, F32X3{0, 1, 0}, F32X3{0, 0, 1}});
    m_System->ParticleLifeTimeProperty().Set(F32X2{1, 1});
    m_System->ParticleFadeProperty().Set(F32X2{0.1f, 0.5f});
    const uint32_t slot = Spawn({0, 0, 0});
    // Life time and age are written directly, so that the step of 50000 ends at exactly three
    // quarters of the life.
    m_System->Particles()[slot].lifeTime = 1000000;
    m_System->Particles()[slot].age = 700000;
    m_System->SimulateFor(0.05f); // age 750000: w = 1.5
    const F32X4 colour = m_System->Colors()[slot];
    // Three colours span two intervals, so w = 0.75 x 2 = 1.5 lies halfway between the second and
    // the third: half green, half blue.
    EXPECT_NEAR(colour.y, 0.5f, 1e-5f);
    EXPECT_NEAR(colour.z, 0.5f, 1e-5f);
    EXPECT_NEAR(colour.w, 0.5f, 1e-5f) << "(1 - 0.75) / (1 - 0.5)";
    // Age equal to the life time still lives; past it the slot is freed.
    m_System->Particles()[slot].age = 950000;
    m_System->SimulateFor(0.05f);
    EXPECT_NE(m_System->Types()[slot], FLT_MAX);
    // The previous step ended at exactly 1000000. This one reaches 1050000, past the life time,
    // and frees the slot.
    m_System->SimulateFor(0.05f);
    EXPECT_EQ(m_System->Types()[slot], FLT_MAX);
}

TEST_F(ParticleTest, DragIsHeldToOneSoTheDenseSlowStepStaysFinite)
{
    EXPECT_FLOAT_EQ(ParticleDrag(1000.0f, 1.0f, 5.0f), 1.0f);
    // NaN gives no drag at all, so a bad input does not spread into the velocity.
    EXPECT_EQ(ParticleDrag(std::numeric_limits<float>::quiet_NaN(), 1.0f, 5.0f), 0.0f);
    // Volume 1000, grain 1 and density 5 are the same values as in the direct ParticleDrag() call
    // above, where the result is held at its limit.
    m_System->ParticleVolumeProperty().Set(1000.0f);
    m_System->MediumDensityProperty().Set(5.0f);
    m_System->GrainProperty().Set(1.0f);
    m_System->ParticleLifeTimeProperty().Set(F32X2{0, 0});
    const uint32_t slot = Spawn({0, 0, 0});
    // Many steps are run because a velocity that grows from step to step would need several to
    // leave the range of a float.
    for (int i = 0; i < 50; ++i)
        m_System->SimulateFor(1.0f);
    EXPECT_TRUE(std::isfinite(m_System->GetPositions()[slot].y));
    EXPECT_TRUE(std::isfinite(m_System->Particles()[slot].velocity.y));
}

TEST_F(ParticleTest, CreditCarriesTheFractionOfAParticle)
{
    m_Emitter->FrequencyProperty().Set(2.5f);
    // Credit is kept in seconds, not in particles. 0.9 + 0.5 = 1.4 s at 2.5 per second gives 3.5,
    // so 3 particles are made. They cost 3 / 2.5 = 1.2 s, and 0.2 s is carried over.
    m_Emitter->Credits() = {0.9};
    m_Emitter->EmitWith(HalfSecond);
    EXPECT_EQ(m_System->GetVisibleTotal(), 3u);
    EXPECT_NEAR(m_Emitter->Credits()[0], 0.2, 1e-9);
    // A frame longer than a second adds one second of credit.
    m_Emitter->Credits() = {0.0};
    m_Emitter->EmitWith(TwoSeconds);
    // One second at 2.5 per second makes 2 more, on top of the 3 already there.
    EXPECT_EQ(m_System->GetVisibleTotal(), 5u);

    // The same seed gives the same particles.
    SetEffectRandomSeed(77);
    // Impulse and cone angle are given a spread so that the velocity depends on random draws;
    // otherwise equal seeds would prove nothing.
    m_Emitter->ImpulseProperty().Set(F32X2{1, 2});
    m_Emitter->ImpulseAngleProperty().Set(90.0f);
    const uint32_t a = Spawn({0, 0, 0});
    const F32X3 first = m_System->Particles()[a].velocity;
    SetEffectRandomSeed(77);
    // Particles draw from the effects' generator alone: the game's shared sequence stays put.
    SetRandomSeed(5);
    const uint32_t b = Spawn({0, 0, 0});
    EXPECT_EQ(m_System->Particles()[b].velocity.x, first.x);
    EXPECT_EQ(GetRandomSeed(), 5u);
    // Within 60 degrees of +z for a 90-degree cone.
    const float speed = std::sqrt(first.x * first.x + first.y * first.y + first.z * first.z);
    EXPECT_GE(first.z / speed, 0.5f - 1e-4f);
}

// The number worked out from the credit applies to each visible instance, and the credit is
// charged once. Half a second at 4 per second makes 2 at each of three instances, 6 in all.
TEST_F(ParticleTest, AReplicatedEmitterEmitsAtEveryVisibleInstance)
{
    auto* crowd = Make<CInstancerTx>(u"Instancer:Tx", u"Crowd");
    m_Emitter->InstancerProperty().SetNode(crowd->GetHandle());
    m_Emitter->FrequencyProperty().Set(4.0f);
    m_Emitter->Credits() = {0.0};
    crowd->Update();
    m_Emitter->EmitWith(HalfSecond);
    EXPECT_EQ(m_System->GetSlotCount(), 0u) << "no visible instance: nothing made";
    // Spending it anyway keeps instances that appear later from getting a burst for the time when
    // there were none.
    EXPECT_NEAR(m_Emitter->Credits()[0], 0.0, 1e-12) << "but the credit is spent";
    for (float x : {10.0f, 20.0f, 30.0f})
    {
        auto* tx = Make<CTxInstance>(u"Tx:Instance", (u"I" + std::u16string(1, char16_t(u'0' + int(x) / 10))).c_str());
        tx->PositionProperty().Set(F32X3{x, 0, 0});
        tx->SetInstancer(crowd->GetHandle());
        tx->SetState(kStateEnabled);
    }
    // The emitter goes by the crowd's visible list, so the new instances count only after this
    // split.
    crowd->Update();
    m_Emitter->EmitWith(HalfSecond);
    EXPECT_EQ(m_System->GetVisibleTotal(), 6u);
    EXPECT_NEAR(m_Emitter->Credits()[0], 0.0, 1e-12);
    float highest = 0.0f;
    for (uint32_t i = 0; i < m_System->GetSlotCount(); ++i)
        highest = std::max(highest, m_System->GetPositions()[i].x);
    // Shows that the last instance got particles of its own, and that they were not all made at
    // the first.
    EXPECT_GE(highest, 30.0f);
}

// A full second of credit is put in for each bad rate, so that the rate alone has to stop the
// emission.
TEST_F(ParticleTest, BadRatesAndOtherInstancersEmitNothing)
{
    for (float rate : {-5.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f})
    {
        m_Emitter->FrequencyProperty().Set(rate);
        m_Emitter->Credits() = {1.0};
        m_Emitter->EmitWith(HalfSecond);
        EXPECT_EQ(m_System->GetSlotCount(), 0u) << rate;
    }
    // The count is held to the range of uint32_t before it is converted, since converting a double
    // that does not fit is undefined in C++.
    EXPECT_EQ(ParticleCount(1e300, 1.0), 4294967295u);
    EXPECT_EQ(ParticleCount(-3.0, 1.0), 0u);
    Make<CInstancerTx>(u"Instancer:Tx", u"Crowd");
    // The link now names an Instancer:Tx. It is an instancer but not a particle system, and the
    // emitter has to pass over it.
    m_Emitter->ParticleSystemProperty().SetLinkTexts(std::array<const char16_t*, 1>{u"/Crowd"}.data(), 1);
    m_Emitter->FrequencyProperty().Set(10.0f);
    m_Emitter->EmitWith(HalfSecond);
    EXPECT_EQ(m_System->GetSlotCount(), 0u);
}

TEST_F(ParticleTest, ABurstOnSwitchOnAndTheLimit)
{
    // Disabled first so that enabling it again is a real change of state, with the burst and the
    // rate already set. One second's worth, 50 particles, then appears at once without EmitWith().
    m_Emitter->SetState(kStateDisabled);
    m_Emitter->ParticleExplosionProperty().SetBool(true);
    m_Emitter->FrequencyProperty().Set(50.0f);
    m_Emitter->SetState(kStateEnabled);
    EXPECT_EQ(m_System->GetVisibleTotal(), 50u);

    m_System->ParticleLimitProperty().Set(100);
    // The limit is checked against the visible total, so setting that to 95 leaves room for 5 of
    // the 10 asked for. The spawn raises the total to 100, and the next call gets nothing.
    m_System->SetVisibleTotal(95);
    EXPECT_EQ(m_Emitter->SpawnParticles(*m_System, IdentityMatrix4x4(), 10, 1.0f), 5u);
    EXPECT_EQ(m_Emitter->SpawnParticles(*m_System, IdentityMatrix4x4(), 10, 1.0f), 0u);

    // Disabling the system drops every particle.
    m_System->SetState(kStateDisabled);
    // The table itself is emptied, not just its slots marked as free, so the next spawn starts
    // again at slot 0.
    EXPECT_EQ(m_System->GetSlotCount(), 0u);
}

// Two indices make a line, so 34 of them give 17 lines.
TEST_F(ParticleTest, TheDebugConeHasTenVerticesAndSeventeenLines)
{
    F32X3 positions[10];
    uint32_t indices[34];
    BuildEmitterCone(positions, indices, 90.0f);
    // Half of the 90-degree opening, 45 degrees in radians, gives the radius of the rim.
    const float s = std::sin(0.785398f);
    EXPECT_NEAR(positions[1].y, s, 1e-5f);
    EXPECT_NEAR(positions[2].x, -0.707f * s, 1e-5f);
    EXPECT_NEAR(positions[9].y, 1.25f, 1e-6f);
    // Eight lines take up indices 0 to 15. The ninth starts the rim from vertex 1 to vertex 2, and
    // the last line joins vertex 1 to vertex 9.
    EXPECT_EQ(indices[16], 1u);
    EXPECT_EQ(indices[17], 2u);
    EXPECT_EQ(indices[32], 1u);
    EXPECT_EQ(indices[33], 9u);

    // The emitter hands the cone to the debug sink as lines with a colour per vertex.
    static size_t s_Positions = 0;
    static size_t s_Indices = 0;
    CShapeDebugSink sink;
    sink.draw = [](const CShapeDebugDraw& draw) {
        s_Positions = draw.positions->size();
        s_Indices = draw.indices->size();
    };
    SetShapeDebugSink(sink);
    EXPECT_TRUE(m_Emitter->DrawDebug(IdentityMatrix4x4(), 1.0f));
    // The default sink is put back before the checks, so that later drawing does not reach this
    // test's lambda.
    SetShapeDebugSink(CShapeDebugSink());
    EXPECT_EQ(s_Positions, 10u);
    EXPECT_EQ(s_Indices, 34u);
}
} // namespace
