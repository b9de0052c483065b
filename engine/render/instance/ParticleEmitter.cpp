/*
 * Creates particles in the slots of linked particle instancers and draws the emission cone for
 * debugging. Every target link has a credit in seconds, topped up by the target's time delta or
 * set to 1.0 for a burst; rate times credit, truncated, is the number owed. EmitWith works that
 * out and calls SpawnParticles at the emitter's own transform, or at the visible instances of a
 * replica instancer, then deducts what was created so that fractions carry over. SpawnParticles
 * takes slot numbers from the target's free list and fills its parallel arrays at that index.
 */
#include "engine/core/MathUtil.h"
#include "engine/core/Random.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/instance/Particle.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/shape/Shape.h"
#include "engine/render/shape/ShapeHeightmap.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kParticleEmitterSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kParticleEmitterEpsilon = 1.1920929e-7f;

// The upper end is included: a draw of 65535 gives exactly 1.0, so code that turns the result into
// an index must cap it.
double Uniform()
{
    return static_cast<double>(NextEffectRandom()) / 65535.0;
}

// lo + (hi - lo) x u, the product in double as the emitter's draws are.
float Range(float lo, float hi)
{
    return lo + static_cast<float>(static_cast<double>(hi - lo) * NextEffectRandom() * (1.0 / 65535.0));
}

// A draw of 0 gives -1 and a draw of 65535 gives 1.
float SignedUnit()
{
    return static_cast<float>(static_cast<double>(NextEffectRandom()) * 2.0 / 65535.0 - 1.0);
}

// A target that is no particle instancer, or has no Time node, yields 0, which EmitWith treats as
// no time passed.
double TargetDelta(CNode* target)
{
    auto* particle = dynamic_cast<CInstancerParticle*>(target);
    if (particle == nullptr)
        return 0.0;
    auto* time = dynamic_cast<CTime*>(particle->TimeProperty().GetTargetNode().Get());
    return time != nullptr ? time->GetDelta() : 0.0;
}

// The colour the debug cone is drawn in.
constexpr F32X4 kConeColour{1.0f, 0.2196f, 0.0f, 1.0f};
} // namespace

// A rate of 10 with a credit of 0.25 s owes trunc(2.5) = 2.
uint32_t ParticleCount(double frequency, double credit)
{
    const double count = std::trunc(frequency * credit);
    // Written as a negated comparison so that NaN also ends here.
    if (!(count > 0.0))
        return 0;
    // Converting a double beyond the range of uint32_t is undefined, so the cap has to come before
    // the cast.
    return count >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(count);
}

void BuildEmitterCone(F32X3 (&positions)[10], uint32_t (&indices)[34], float angleDegrees)
{
    // The factor is pi / 360: it halves the angle and turns degrees into radians, so 90 degrees
    // gives h = 45 degrees.
    const float h = angleDegrees * 0.008726646f;
    const float s = std::sin(h);
    const float c = std::cos(h);
    // The diagonal rim points need sin 45 on both axes to lie at the same distance s from the z
    // axis as the others.
    const float k = 0.707f * s;
    const F32X3 cone[10] = {{0, 0, 0},  {0, s, c},  {-k, k, c}, {-s, 0, c}, {-k, -k, c},
                            {0, -s, c}, {k, -k, c}, {s, 0, c},  {k, k, c},  {0, 1.25f, c}};
    std::copy(cone, cone + 10, positions);
    // Eight lines run from the apex to the rim, eight close the rim and the last joins rim point 1
    // to point 9, a tick on the +y side: 17 lines, 34 indices.
    const uint32_t lines[34] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 1,
                                2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 1, 1, 9};
    std::copy(lines, lines + 34, indices);
}

CTxParticleEmitter::CTxParticleEmitter(const char16_t* name)
    : CTx(name), m_Instancer(u"Instancer", u"", u"Instancer", kParticleEmitterSaved, 0),
      m_ParticleSystem(u"ParticleSystem", nullptr, 0, u"Instancer", kParticleEmitterSaved, 0x81),
      m_Frequency(u"Frequency", -FLT_MAX, FLT_MAX, 0.0f, kParticleEmitterSaved),
      m_Volume(u"Volume", false, kParticleEmitterSaved),
      m_Heightmap(u"Heightmap", nullptr, 0, u"Shape:Heightmap", kParticleEmitterSaved, 0x81),
      m_Impulse(u"Impulse", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kParticleEmitterSaved),
      m_ImpulseAngle(u"ImpulseAngle", 0.0f, 360.0f, 0.0f, kParticleEmitterSaved),
      m_ParticleColor(u"ParticleColor", kParticleEmitterSaved),
      m_ParticleExplosion(u"ParticleExplosion", false, kParticleEmitterSaved),
      m_ParticleScale(u"ParticleScale", -FLT_MAX, FLT_MAX, 1.0f, kParticleEmitterSaved)
{
    // The default palette is a single white entry; an emptied list also gives white in
    // SpawnParticles.
    m_ParticleColor.GetStored().push_back(F32X3{1, 1, 1});
    AddProperties({&m_Instancer, &m_ParticleSystem, &m_Frequency, &m_Volume, &m_Heightmap, &m_Impulse, &m_ImpulseAngle,
                   &m_ParticleColor, &m_ParticleExplosion, &m_ParticleScale});
}

CTxParticleEmitter::~CTxParticleEmitter()
{
    // m_Instancer is the first property the constructor adds, so it marks where this class's own
    // properties begin.
    RemovePropertiesDownTo(&m_Instancer);
}

// A burst starts with a full second, so a rate of 50 owes 50 particles at once. Otherwise the
// random start staggers the targets: at a rate of 4, a credit of 0.6 already owes 2.
void CTxParticleEmitter::ResetCredits(bool burst)
{
    m_Credits.resize(m_ParticleSystem.GetLinks().size());
    for (double& credit : m_Credits)
        credit = burst ? 1.0 : Uniform();
}

void CTxParticleEmitter::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        const uint32_t before = GetPreviousStateGlobal();
        // The handle shows after the base call whether this node still exists; members must not be
        // touched if it does not.
        const CHandle self(GetHandle());
        CTx::OnPropertyChanged(property);
        // Credits restart only on the change from disabled to another state; other state changes
        // keep what has accumulated.
        if (!self.IsAlive() || before != kStateDisabled || m_StateGlobalProperty.GetStoredIndex() == kStateDisabled)
            return;
        const bool burst = m_ParticleExplosion.Get();
        ResetCredits(burst);
        if (burst)
            Emit();
        return;
    }
    if (property == &m_ParticleSystem)
    {
        // Credits are matched to links by index, so a changed list makes the old values
        // meaningless.
        ResetCredits(false);
        return;
    }
    if (property == &m_Impulse)
    {
        // The pair is a minimum and maximum speed, so {5, 2} becomes {5, 5}. Should the
        // notification lead back here, the test is then false and the recursion ends.
        F32X2& impulse = m_Impulse.GetStored();
        if (impulse.y < impulse.x)
        {
            impulse.y = impulse.x;
            m_Impulse.NotifyChanged();
        }
        return;
    }
    CTx::OnPropertyChanged(property);
}

void CTxParticleEmitter::Emit()
{
    EmitWith(TargetDelta);
}

void CTxParticleEmitter::EmitWith(double (*delta)(CNode* target))
{
    double f = m_Frequency.Get();
    if (m_Volume.Get())
    {
        const F32X3 s = m_ScaleGlobalProperty.Get();
        // With Volume set, the frequency counts particles per unit of global scale volume: 2 at a
        // scale of (2, 3, 1) becomes 12 per second.
        f = f * s.z * (s.y * s.x);
    }
    // A negative or NaN rate emits nothing.
    if (!(f > 0.0))
        return;
    const CHandle self(GetHandle());
    const size_t n = m_ParticleSystem.GetLinks().size();
    if (m_Credits.size() < n)
        m_Credits.resize(n, 0.0);
    const bool burst = m_ParticleExplosion.Get();
    // The node and its link list are checked again on each pass, because the calls in the body may
    // change either.
    for (size_t i = 0; i < n && self.IsAlive() && i < m_ParticleSystem.GetLinks().size(); ++i)
    {
        CHandle targetHandle = m_ParticleSystem.GetLinks()[i].GetTargetNode();
        // Only a particle instancer holds particle storage; other instancers are skipped.
        auto* target = dynamic_cast<CInstancerParticle*>(targetHandle.Get());
        if (target == nullptr || target->GetStateGlobalIndex() != kStateEnabled)
            continue;
        double& credit = m_Credits[i];
        // A burst adds no time: once its credit is spent, further calls emit nothing until
        // ResetCredits runs. If a limit let through 30 of 50, the remaining 0.4 s still owes 20.
        if (!burst)
        {
            const double dt = delta(target);
            if (!(dt > 0.0))
                continue;
            // A long frame counts as one second at most, so a stall does not release a flood of
            // particles.
            credit += std::min(dt, 1.0);
        }
        uint32_t count = ParticleCount(f, credit);
        if (count == 0)
            continue;
        uint32_t spawned = 0;
        // Replicas are optional; when the link names the target itself, the emitter's own
        // transform is used.
        auto* replicas = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
        if (replicas != nullptr && replicas != target)
        {
            const F32X4X4& global = m_TxGlobalProperty.Get();
            // The list is copied, whereas the positions and rotations below are references into
            // the replica instancer.
            const std::vector<uint32_t> visible = replicas->GetVisibleList(0);
            const std::vector<F32X4>& positions = replicas->GetPositions();
            const std::vector<F32X4>& rotations = replicas->GetRotations();
            for (uint32_t j : visible)
            {
                if (j >= positions.size() || j >= rotations.size())
                    continue;
                F32X4X4 place = IdentityMatrix4x4();
                QuaternionToMatrix(place, rotations[j]);
                place.m[12] = positions[j].x;
                place.m[13] = positions[j].y;
                place.m[14] = positions[j].z;
                place.m[15] = 1.0f;
                F32X4X4 matrix;
                // The emitter's transform applies first, then the instance's placement, so the
                // emitter acts as a local offset on each replica.
                MultiplyMatrix4x4(matrix, global, place);
                // Each instance receives the full count, not a share: 2 owed with 3 visible
                // instances makes up to 6. The answer feeds the next call, so a count cut by the
                // limit stays cut.
                count = SpawnParticles(*target, matrix, count, m_ParticleScale.Get());
            }
            spawned = count;
        }
        else
            spawned = SpawnParticles(*target, m_TxGlobalProperty.Get(), count, m_ParticleScale.Get());
        // Paying back spawned / f seconds keeps the fraction: at a rate of 10, a credit of 0.25
        // with 2 spawned leaves 0.05. The max stops rounding from leaving a negative credit.
        credit = std::max(credit - static_cast<double>(spawned) / f, 0.0);
    }
}

uint32_t CTxParticleEmitter::SpawnParticles(CInstancerParticle& p, const F32X4X4& m, uint32_t count, float k)
{
    if (p.GetStateGlobalIndex() != kStateEnabled)
        return 0;
    const uint32_t limit = p.ParticleLimitProperty().Get();
    const uint32_t visible = p.GetVisibleTotal();
    // A limit of 0 means no cap. The sum is taken in 64 bits so that a large count cannot wrap
    // past the test; with limit 100 and 95 visible, a request for 10 becomes 5.
    if (limit != 0 && static_cast<uint64_t>(visible) + count > limit)
    {
        // The visible total can already exceed the limit, and the unsigned subtraction below would
        // then wrap.
        if (visible > limit)
            return 0;
        count = limit - visible;
        if (count == 0)
            return 0;
    }
    std::vector<uint32_t>& free = p.FreeSlots();
    // The loop pops one number per particle without checking for an empty list, so the shortfall
    // must be made up first.
    if (free.size() < count)
        p.GrowSlots(count - static_cast<uint32_t>(free.size()));
    // The origin is the emitter's global position even when the matrix places the particles at a
    // replica.
    const F32X3 origin = m_PositionGlobalProperty.Get();
    const F32X3 o = m_AABBOffsetProperty.Get();
    const F32X3 s = m_AABBSizeProperty.Get();
    const bool typed = p.ParticleTypeProperty().Get();
    const std::vector<F32X3>& colours = m_ParticleColor.Get();
    const F32X2 impulse = m_Impulse.Get();
    // The angle as a fraction of 360 degrees, which is also the share of the sphere that
    // directions are drawn from.
    const float g = m_ImpulseAngle.Get() * 0.0027777778f;
    const F32X2 scale = p.ParticleScaleProperty().Get();
    const F32X3 angle = p.ParticleAngleProperty().Get();
    const F32X2 life = p.ParticleLifeTimeProperty().Get();
    const F32X2 random = p.RandomForceProperty().Get();
    const F32X2 mass = p.ParticleMassProperty().Get();
    const std::vector<F32X3>& overLife = p.ColorProperty().Get();
    const bool fadeIn = p.ParticleFadeProperty().Get().x > 0.0f;
    const F32X3 rotation = p.ParticleRotationProperty().Get();
    std::vector<CShapeHeightmap*> heightmaps;
    for (const CPropertyLink& link : m_Heightmap.GetLinks())
        if (auto* heightmap = dynamic_cast<CShapeHeightmap*>(link.GetTargetNode().Get()))
            heightmaps.push_back(heightmap);
    for (uint32_t n = 0; n < count; ++n)
    {
        const uint32_t slot = free.back();
        ParticleState r;
        r.origin = origin;
        // FreeSlot marks a free slot through its type value, so this write also makes the slot
        // count as live, typed or not.
        p.Types()[slot] = typed ? static_cast<float>(Uniform()) : 0.0f;
        // Draws come from a shared sequence, so separate statements fix their order; swapping them
        // changes every later value.
        const float z = o.z + s.z * static_cast<float>(Uniform());
        const float y = o.y + s.y * static_cast<float>(Uniform());
        const float x = o.x + s.x * static_cast<float>(Uniform());
        F32X3 q;
        TransformPoint3(q, F32X3{x, y, z}, m);
        float best = -FLT_MAX;
        for (CShapeHeightmap* heightmap : heightmaps)
        {
            const F32X2 size = heightmap->SizeProperty().Get();
            // The heightmap's first axis runs along z and its second along x, hence the swapped
            // size and sample arguments. The upper edges are excluded.
            if (q.x >= 0.0f && q.x < size.y && q.z >= 0.0f && q.z < size.x)
                best = std::max(best, heightmap->SampleHeight(q.z, q.x));
        }
        // The highest covering heightmap wins; a point outside all of them keeps its own height.
        if (best != -FLT_MAX)
            q.y = best;
        r.color = F32X3{1, 1, 1};
        if (!colours.empty())
        {
            const size_t c = colours.size();
            // Rounds to the nearest index, so the end colours come up half as often as the middle
            // ones: with 3 colours, u below 0.25 picks 0, up to 0.75 picks 1 and the rest pick 2.
            const size_t pick = static_cast<size_t>(static_cast<double>(c - 1) * Uniform() + 0.5);
            r.color = colours[std::min(pick, c - 1)];
        }
        if (impulse.x == 0.0f && impulse.y == 0.0f)
            r.velocity = F32X3{0, 0, 0};
        else
        {
            const float a = static_cast<float>(Uniform()) * 6.2831855f;
            const float u2 = static_cast<float>(Uniform());
            // This equals 1 - 2g(1 - u2), uniform in the cosine and therefore even over the
            // spherical cap around +z. An angle of 180 gives g = 0.5 and cosines from 0 to 1, a
            // hemisphere; 360 gives the whole sphere. The clamp keeps rounding from handing acos a
            // value outside its domain.
            const float cosine = std::clamp(2.0f * (1.0f - g) + 2.0f * (u2 * g) - 1.0f, -1.0f, 1.0f);
            const float theta = std::acos(cosine);
            const F32X3 local{std::cos(a) * std::sin(theta), std::sin(a) * std::sin(theta), cosine};
            // Uses just the 3x3 part, since a direction must not be translated; normalizing then
            // removes any scale in the matrix.
            F32X3 direction{local.x * m.m[0] + local.y * m.m[4] + local.z * m.m[8],
                            local.x * m.m[1] + local.y * m.m[5] + local.z * m.m[9],
                            local.x * m.m[2] + local.y * m.m[6] + local.z * m.m[10]};
            NormalizeVector3(direction);
            const float speed = impulse.x + (impulse.y - impulse.x) * static_cast<float>(Uniform());
            r.velocity = F32X3{direction.x * speed, direction.y * speed, direction.z * speed};
        }
        const float size = Range(scale.x, scale.y) * k;
        p.Positions()[slot] = F32X4{q.x, q.y, q.z, size};
        // The property is a full spread in degrees centred on zero: 90 gives an angle between -45
        // and 45 degrees, stored in radians.
        r.angle.z = angle.z * 0.017453292f * static_cast<float>(Uniform()) - angle.z * 0.008726646f;
        r.angle.y = angle.y * 0.017453292f * static_cast<float>(Uniform()) - angle.y * 0.008726646f;
        r.angle.x = angle.x * 0.017453292f * static_cast<float>(Uniform()) - angle.x * 0.008726646f;
        F32X4 turn;
        QuaternionFromEuler(turn, r.angle.x, r.angle.y, r.angle.z);
        // One Newton step towards 1 / length, accurate because the quaternion is already near unit
        // length: a squared length of 1.002 gives 0.999.
        const float renorm = (3.0f - (turn.x * turn.x + turn.y * turn.y + turn.z * turn.z + turn.w * turn.w)) * 0.5f;
        p.Rotations()[slot] = F32X4{turn.x * renorm, turn.y * renorm, turn.z * renorm, turn.w * renorm};
        if (life.x == 0.0f && life.y == 0.0f)
            r.lifeTime = 0;
        else
            r.lifeTime = static_cast<uint64_t>(std::trunc(static_cast<double>(Range(life.x, life.y)) * 1000000.0)) + 1;
        // random.y is a rate per second, so 4 gives a period of 250000 microseconds. At zero or
        // below the timer stays 0.
        if (random.y > 0.0f)
            r.forceTimer = static_cast<uint64_t>(1000000.0f / random.y);
        r.mass = Range(mass.x, mass.y);
        // A mass of zero or less gets an inverse of 0, which avoids the division.
        r.inverseMass = r.mass > 0.0f ? 1.0f / r.mass : 0.0f;
        // The tint goes into the displayed colour alone; r.color keeps the untinted pick.
        F32X3 rgb = r.color;
        if (!overLife.empty())
            rgb = F32X3{overLife[0].x * rgb.x, overLife[0].y * rgb.y, overLife[0].z * rgb.z};
        // With a fade-in time set, the particle starts fully transparent.
        p.Colors()[slot] = F32X4{rgb.x, rgb.y, rgb.z, fadeIn ? 0.0f : 1.0f};
        if (rotation.x == 0.0f && rotation.y == 0.0f && rotation.z == 0.0f)
            r.spin = F32X3{0, 0, 0};
        else
        {
            r.spin.x = SignedUnit() * rotation.x * 0.017453292f;
            r.spin.y = SignedUnit() * rotation.y * 0.017453292f;
            r.spin.z = SignedUnit() * rotation.z * 0.017453292f;
        }
        p.Particles()[slot] = r;
        free.pop_back();
    }
    // Updated once after the loop; the next call, such as for the next replica, measures the limit
    // against this total.
    p.SetVisibleTotal(visible + count);
    return count;
}

bool CTxParticleEmitter::DrawDebug(const F32X4X4& viewProjection, float size)
{
    F32X3 positions[10];
    uint32_t indices[34];
    BuildEmitterCone(positions, indices, m_ImpulseAngle.Get());
    const F32X3 box = m_AABBSizeProperty.Get();
    F32X4X4 scale = IdentityMatrix4x4();
    // The epsilon keeps a zero box size from collapsing that axis to a zero scale.
    scale.m[0] = box.x * 0.5f * size + kParticleEmitterEpsilon;
    scale.m[5] = box.y * 0.5f * size + kParticleEmitterEpsilon;
    scale.m[10] = box.z * 0.5f * size + kParticleEmitterEpsilon;
    F32X4X4 rigid;
    // The global scale is stripped so that the box size alone sets the cone's proportions.
    RemoveMatrixScale(rigid, m_TxGlobalProperty.Get());
    F32X4X4 model;
    MultiplyMatrix4x4(model, scale, rigid);
    MultiplyMatrix4x4(m_DebugMatrix, model, viewProjection);
    std::vector<F32X3> points(positions, positions + 10);
    std::vector<uint32_t> lines(indices, indices + 34);
    std::vector<F32X4> colours(10, kConeColour);
    CShapeDebugDraw draw;
    draw.kind = CShapeDebugDraw::kLines;
    draw.matrix = m_DebugMatrix;
    // These point at local vectors, so the sink must finish with them before it returns.
    draw.indices = &lines;
    draw.positions = &points;
    draw.colours = &colours;
    if (GetShapeDebugSink().draw != nullptr)
        GetShapeDebugSink().draw(draw);
    return true;
}

CNode* CreateTxParticleEmitterNode(const char16_t* name)
{
    return new CTxParticleEmitter(name);
}
