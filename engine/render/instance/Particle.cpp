/*
 * Moves particles in fixed time steps and writes their placement and colour into the instance
 * arrays. SimulateFor banks the frame time, has GatherShapes and PrepareStep turn the nodes'
 * properties into plain world-space values, runs Step once per whole grain in the bank and then
 * sorts the slots by level of detail. GatherShapes must come first, as PrepareStep reads the
 * volume it found. A particle is one index into m_Particles, m_Types, m_Colors, m_Positions and
 * m_Rotations; GrowSlots lengthens them together, and FreeSlot marks a slot for reuse without
 * moving the others.
 */
#include "engine/render/instance/Particle.h"

#include "engine/core/MathUtil.h"
#include "engine/core/NodeType.h"
#include "engine/core/Random.h"
#include "engine/nodes/spatial/Wind.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/shape/Shape.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kParticleSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kParticleEpsilon = 1.1920929e-7f;
// Stored in m_Types to mark a slot without a particle, so a live particle must not have this type
// value.
constexpr float kFreeSlot = FLT_MAX;

float SignedDraw()
{
    // Maps a draw of 0 to -1 and one of 65535 to 1.
    return static_cast<float>(static_cast<double>(NextEffectRandom()) * 2.0 / 65535.0 - 1.0);
}

F32X3 Sub(const F32X3& a, const F32X3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

float Dot(const F32X3& a, const F32X3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float PlaneSide(const F32X4& plane, const F32X3& p)
{
    return plane.x * p.x + plane.y * p.y + plane.z * p.z + plane.w;
}

// A random unit direction (d3, d2, d1) of three signed draws, times the magnitude.
F32X3 RandomVector(float d1, float d2, float d3, float magnitude)
{
    // The epsilon keeps three zero draws from dividing by zero; the result is then a zero vector.
    const float scale = magnitude / (std::sqrt(d1 * d1 + d2 * d2 + d3 * d3) + kParticleEpsilon);
    return {d3 * scale, d2 * scale, d1 * scale};
}

// The exact types of the shapes the simulation knows, learnt once.
struct SShapeTypes
{
    CHandle sphere;
    CHandle plane;
    CHandle box;
};

// Looks the type up again when the kept handle is no longer alive, so the usual call costs no
// search by name. Callers compare the pointer for equality, which leaves derived types out and
// makes their static_cast to the shape class valid.
const CNodeType* ExactType(const CHandle& kept, const char16_t* name, CHandle& slot)
{
    if (!slot.IsAlive())
        slot = FindNodeType(CName(name));
    static_cast<void>(kept);
    return slot.As<CNodeType>();
}

// The `Tx:Shape` a reference names when it and its shape are usable, with its shape.
CTxShape* UsableShape(const CHandle& target, CShape*& shape)
{
    // A missing node, a node of another type, a disabled one and one without a shape all give
    // null, and callers treat them as if nothing were referenced.
    auto* tx = dynamic_cast<CTxShape*>(target.Get());
    if (tx == nullptr || tx->GetStateIndex() == kStateDisabled)
        return nullptr;
    shape = tx->GetShape();
    return shape != nullptr ? tx : nullptr;
}

// Builds the six planes in the node's own space and moves them to world space, so rotated boxes
// are tested as they stand. PlaneSide is positive outside such a plane.
void WorldBoxPlanes(F32X4* out, CTxShape& tx)
{
    F32X4 local[6];
    MakeBoxPlanes(local, tx.AABBOffsetProperty().Get(), tx.AABBSizeProperty().Get());
    const F32X4X4& global = tx.TxGlobalProperty().Get();
    const F32X4X4& inverse = tx.TxGlobalInverseProperty().Get();
    for (int i = 0; i < 6; ++i)
        TransformPlane(out[i], local[i], global, inverse);
}
} // namespace

// The share of velocity lost per step: the squared approximate cube root of the volume, times a
// quarter of the grain, times the density. Volume 1, grain 0.05 and density 1.2225 give about
// 0.0153. The cap of 1 keeps drag from turning a particle around, and the negated test sends a NaN
// to 0.
float ParticleDrag(float volume, float grain, float density)
{
    const float root = std::pow(volume, 0.33f);
    const float drag = root * grain * 0.25f * root * density;
    if (!(drag > 0.0f))
        return 0.0f;
    return std::min(drag, 1.0f);
}

// Returns false when the particle must be freed. The volume is tested before the exclusions, so a
// particle moved across a continuous sphere is checked against them at its new place. p may have
// changed even when the result is false.
bool KeepParticle(const SParticleShapes& shapes, F32X3& p, const F32X3& velocity)
{
    if (shapes.volume == SParticleShapes::kSphere)
    {
        const F32X3 c{shapes.sphere.x, shapes.sphere.y, shapes.sphere.z};
        const float r2 = shapes.sphere.w;
        F32X3 offset = Sub(p, c);
        float d2 = Dot(offset, offset);
        if (d2 > r2)
        {
            if (!shapes.continuous)
                return false;
            // Motion relative to the volume decides where the particle left the sphere, so a
            // moving volume carries its border along. n points back along that motion.
            const F32X3 u = Sub(velocity, shapes.volumeVelocity);
            const float inverse = -1.0f / (std::sqrt(Dot(u, u)) + kParticleEpsilon);
            const F32X3 n{u.x * inverse, u.y * inverse, u.z * inverse};
            const float b = Dot(n, offset);
            const float disc = b * b - (d2 - r2);
            // The nearer hit of the backward ray is the exit point q. The particle re-enters
            // opposite q and keeps its overshoot: radius 10 around 0, p at x 11 moving along +x
            // gives b -11, disc 100, t 1 and q 10, so p becomes -10 + 1 = -9. If the ray misses, t
            // is 0 and p is only mirrored, which leaves it as far out as before, and the test
            // below frees it.
            const float t = disc > 0.0f ? -b - std::sqrt(disc) : 0.0f;
            const F32X3 q{p.x + n.x * t, p.y + n.y * t, p.z + n.z * t};
            p = F32X3{2 * c.x - q.x + (p.x - q.x), 2 * c.y - q.y + (p.y - q.y), 2 * c.z - q.z + (p.z - q.z)};
            offset = Sub(p, c);
            d2 = Dot(offset, offset);
            if (d2 > r2)
                return false;
        }
    }
    else if (shapes.volume == SParticleShapes::kBox)
    {
        // Being outside one plane is enough to leave the box. VolumeContinuous has no effect here.
        for (const F32X4& plane : shapes.box)
            if (PlaneSide(plane, p) > 0.0f)
                return false;
    }
    for (const F32X4& plane : shapes.planes)
        if (PlaneSide(plane, p) < 0.0f)
            return false;
    for (const F32X4& sphere : shapes.spheres)
    {
        const F32X3 offset{p.x - sphere.x, p.y - sphere.y, p.z - sphere.z};
        if (Dot(offset, offset) <= sphere.w)
            return false;
    }
    // Six planes in a row form one box, and a particle is inside only when none of them has it on
    // the outer side.
    for (size_t b = 0; b + 6 <= shapes.boxes.size(); b += 6)
    {
        bool inside = true;
        for (size_t i = 0; i < 6 && inside; ++i)
            inside = PlaneSide(shapes.boxes[b + i], p) <= 0.0f;
        if (inside)
            return false;
    }
    return true;
}

// ---- Instancer:Particle -------------------------------------------------------------------------

CInstancerParticle::CInstancerParticle(const char16_t* name)
    : CInstancer(name), m_Time(this), m_Volume(u"Volume", u"", u"Tx:Shape", kParticleSaved, 0),
      m_VolumeContinuous(u"VolumeContinuous", false, kParticleSaved),
      m_VolumeFade(u"VolumeFade", 0.0f, FLT_MAX, 0.0f, kParticleSaved),
      m_Exclusion(u"Exclusion", nullptr, 0, u"Tx:Shape", kParticleSaved, 1), m_Color(u"Color", kParticleSaved),
      m_RandomForce(u"RandomForce", 0.0f, FLT_MAX, F32X2{0, 0}, kParticleSaved),
      m_ParticleRandomForce(u"ParticleRandomForce", 0.0f, FLT_MAX, F32X2{0, 0}, kParticleSaved),
      m_EmitterForce(u"EmitterForce", -FLT_MAX, FLT_MAX, 0.0f, kParticleSaved),
      m_ParticleMass(u"ParticleMass", FLT_MIN, 1000.0f, F32X2{1.2f, 1.2f}, kParticleSaved),
      m_Gravity(u"Gravity", -FLT_MAX, FLT_MAX, 9.807f, kParticleSaved),
      m_ParticleVolume(u"ParticleVolume", FLT_MIN, 1000.0f, 1.0f, kParticleSaved),
      m_MediumDensity(u"MediumDensity", FLT_MIN, 5.0f, 1.2225f, kParticleSaved),
      m_ParticleLifeTime(u"ParticleLifeTime", 0.0f, 1000.0f, F32X2{1, 1}, kParticleSaved),
      m_ParticleScale(u"ParticleScale", 0.0f, 100.0f, F32X2{1, 1}, kParticleSaved),
      m_ParticleAngle(u"ParticleAngle", 0.0f, 360.0f, F32X3{0, 0, 0}, kParticleSaved),
      m_ParticleRotation(u"ParticleRotation", 0.0f, FLT_MAX, F32X3{0, 0, 0}, kParticleSaved),
      m_Grain(u"Grain", 0.01f, 1.0f, 0.05f, kParticleSaved),
      m_ParticleFade(u"ParticleFade", 0.0f, 1.0f, F32X2{0.1f, 0.9f}, kParticleSaved),
      m_ParticleExpansion(u"ParticleExpansion", -100.0f, 100.0f, 0.0f, kParticleSaved),
      m_ParticleType(u"ParticleType", false, kParticleSaved),
      m_ParticleLimit(u"ParticleLimit", 0u, UINT32_MAX, 0u, kParticleSaved),
      m_Wind(u"Wind", u"", u"Wind", kParticleSaved, 0)
{
    // One white entry: Step multiplies a single list colour into the particle's own, so this
    // default leaves it unchanged.
    m_Color.GetStored().push_back(F32X3{1, 1, 1});
    AddProperties({&m_Time,
                   &m_Volume,
                   &m_VolumeContinuous,
                   &m_VolumeFade,
                   &m_Exclusion,
                   &m_Color,
                   &m_RandomForce,
                   &m_ParticleRandomForce,
                   &m_EmitterForce,
                   &m_ParticleMass,
                   &m_Gravity,
                   &m_ParticleVolume,
                   &m_MediumDensity,
                   &m_ParticleLifeTime,
                   &m_ParticleScale,
                   &m_ParticleAngle,
                   &m_ParticleRotation,
                   &m_Grain,
                   &m_ParticleFade,
                   &m_ParticleExpansion,
                   &m_ParticleType,
                   &m_ParticleLimit,
                   &m_Wind});
}

CInstancerParticle::~CInstancerParticle()
{
    RemovePropertiesDownTo(&m_Time);
}

void CInstancerParticle::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        // The slots go before the base class sees the change, and the bank is emptied so that time
        // saved up earlier is not simulated on return. Touch may destroy the node, hence the
        // handle check before the base call.
        if (m_StateGlobalProperty.GetStoredIndex() == kStateDisabled && !m_Particles.empty())
        {
            m_Types.clear();
            m_Colors.clear();
            m_Particles.clear();
            m_FreeSlots.clear();
            m_TimeBank = 0;
            const CHandle self(GetHandle());
            Touch();
            if (!self.IsAlive())
                return;
        }
        CInstancer::OnPropertyChanged(property);
        return;
    }
    if (property == &m_ParticleFade)
    {
        F32X2& fade = m_ParticleFade.GetStored();
        // Keeps the start of the fade-out from lying before the end of the fade-in: (0.6, 0.4)
        // becomes (0.6, 0.6).
        if (fade.y < fade.x)
        {
            fade.y = fade.x;
            m_ParticleFade.SetDirty(true);
        }
        return;
    }
    // These are minimum and maximum pairs. A maximum below its minimum is raised to it, so (5, 2)
    // becomes (5, 5); once that is done the test is false, and another notification changes
    // nothing. The base handler is not called for them.
    for (CPropertyF32X2* range : {&m_ParticleLifeTime, &m_ParticleMass, &m_ParticleScale})
        if (property == range)
        {
            F32X2& value = range->GetStored();
            if (value.y < value.x)
            {
                value.y = value.x;
                range->NotifyChanged();
            }
            return;
        }
    if (property == &m_ParticleLimit)
        return;
    CInstancer::OnPropertyChanged(property);
}

void CInstancerParticle::GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask)
{
    // The marker value must not get out as a type, so a free slot reports 0, as does an index past
    // the end.
    const bool live = index < m_Types.size() && m_Types[index] != kFreeSlot;
    type = live ? m_Types[index] : 0.0f;
    maskLimit = 1.0f;
    colorMask = index < m_Colors.size() ? m_Colors[index] : F32X4{1, 1, 1, 1};
}

void CInstancerParticle::ResetInstances()
{
    m_VolumeLast = F32X3{0, 0, 0};
    m_VolumeVelocity = F32X3{0, 0, 0};
    m_TimeBank = 0;
    m_Particles.clear();
    m_FreeSlots.clear();
    ClearInstances();
}

// New slots start free and are listed in rising order. All five arrays end at the same size, which
// Step relies on when it indexes them by particle.
void CInstancerParticle::GrowSlots(uint32_t count)
{
    const uint32_t n = static_cast<uint32_t>(m_Particles.size());
    for (uint32_t i = 0; i < count; ++i)
        m_FreeSlots.push_back(n + i);
    const size_t size = static_cast<size_t>(n) + count;
    m_Particles.resize(size);
    m_Types.resize(size, kFreeSlot);
    m_Colors.resize(size, F32X4{1, 1, 1, 1});
    m_Positions.resize(size, F32X4{0, 0, 0, 1});
    m_Rotations.resize(size, F32X4{0, 0, 0, 1});
}

// Call it once per live slot: a second call would list the index twice, and two particles could
// then be given the same slot.
void CInstancerParticle::FreeSlot(uint32_t i)
{
    m_Types[i] = kFreeSlot;
    m_FreeSlots.push_back(i);
}

void CInstancerParticle::SortParticlesByLod()
{
    const float* types = m_Types.data();
    // The shorter array sets the count, since the Disabled branch above clears the types but not
    // the positions.
    const uint32_t count = static_cast<uint32_t>(std::min(m_Types.size(), m_Positions.size()));
    SortByLod(count, [types](uint32_t i) { return types[i] != kFreeSlot; });
}

void CInstancerParticle::Simulate()
{
    auto* time = dynamic_cast<CTime*>(m_Time.GetTargetNode().Get());
    if (time == nullptr)
        return;
    SimulateFor(time->GetDeltaF32());
}

void CInstancerParticle::GatherShapes(SParticleShapes& shapes)
{
    static SShapeTypes s_Types;
    const CNodeType* sphereType = ExactType(CHandle(), u"Shape:Sphere", s_Types.sphere);
    const CNodeType* planeType = ExactType(CHandle(), u"Shape:Plane", s_Types.plane);
    const CNodeType* boxType = ExactType(CHandle(), u"Shape:AABB", s_Types.box);
    // The caller passes the same object every time, so lists and volume kind are reset first. The
    // sphere and box values may be stale and count only when the volume kind names them.
    shapes.planes.clear();
    shapes.spheres.clear();
    shapes.boxes.clear();
    shapes.volume = SParticleShapes::kNone;
    shapes.continuous = m_VolumeContinuous.Get();
    shapes.volumeVelocity = m_VolumeVelocity;
    for (const CPropertyLink& link : m_Exclusion.GetLinks())
    {
        CShape* shape = nullptr;
        CTxShape* tx = UsableShape(link.GetTargetNode(), shape);
        if (tx == nullptr)
            continue;
        const CNodeType* type = shape->GetNodeType();
        if (type != nullptr && type == planeType)
        {
            // The type picks which basis row of the global matrix is the normal, and the clamp
            // keeps the row within the first three.
            const uint32_t axis = std::min(static_cast<CShapePlane*>(shape)->TypeProperty().GetIndex(), 2u);
            const F32X4X4& global = tx->TxGlobalProperty().Get();
            F32X3 n{global.m[4 * axis], global.m[4 * axis + 1], global.m[4 * axis + 2]};
            NormalizeVector3(n);
            const F32X3 p = tx->PositionGlobalProperty().Get();
            // With this w, PlaneSide is the signed distance from the plane. A y plane at height 2
            // is (0, 1, 0, -2): a particle at y 1.5 gives -0.5 and is freed.
            shapes.planes.push_back(F32X4{n.x, n.y, n.z, -Dot(n, p)});
        }
        else if (type != nullptr && type == sphereType)
        {
            const F32X3 c = tx->PositionGlobalProperty().Get();
            const F32X3 s = tx->ScaleGlobalProperty().Get();
            // The largest axis scale counts, so the result stays a sphere: radius 2 under scale
            // (1, 3, 1) gives 6, stored as 36 because the tests compare squared distances.
            const float r = std::max({s.x, s.y, s.z}) * static_cast<CShapeSphere*>(shape)->RadiusProperty().Get();
            shapes.spheres.push_back(F32X4{c.x, c.y, c.z, r * r});
        }
        else if (type != nullptr && type == boxType)
        {
            F32X4 planes[6];
            WorldBoxPlanes(planes, *tx);
            shapes.boxes.insert(shapes.boxes.end(), planes, planes + 6);
        }
    }
    CShape* shape = nullptr;
    CTxShape* tx = UsableShape(m_Volume.GetTargetNode(), shape);
    // Without a usable volume the kind stays kNone, and particles are not confined.
    if (tx == nullptr)
        return;
    const CNodeType* type = shape->GetNodeType();
    if (type != nullptr && type == sphereType)
    {
        const F32X3 c = tx->PositionGlobalProperty().Get();
        const F32X3 s = tx->ScaleGlobalProperty().Get();
        const float r = std::max({s.x, s.y, s.z}) * static_cast<CShapeSphere*>(shape)->RadiusProperty().Get();
        shapes.volume = SParticleShapes::kSphere;
        shapes.sphere = F32X4{c.x, c.y, c.z, r * r};
    }
    else if (type != nullptr && type == boxType)
    {
        shapes.volume = SParticleShapes::kBox;
        WorldBoxPlanes(shapes.box, *tx);
    }
}

void CInstancerParticle::PrepareStep(SParticleStep& step, const SParticleShapes& shapes)
{
    const float grain = m_Grain.Get();
    step.grain = grain;
    // Ages, timers and the bank are whole microseconds, so they add up without rounding: a grain
    // of 0.05 is 50000.
    step.step = static_cast<uint64_t>(grain * 1000000.0f);
    const float volume = m_ParticleVolume.Get();
    const float density = m_MediumDensity.Get();
    step.gravity = m_Gravity.Get();
    step.drag = ParticleDrag(volume, grain, density);
    step.growth = grain * m_ParticleExpansion.Get();
    step.buoyancy = step.gravity * density * volume;
    m_ColorList = m_Color.Get();
    step.fade = m_ParticleFade.Get();
    step.fadeIn = step.fade.x > 0.0f;
    // A start of 0 or an end of 1 turns that fade off, which also avoids the division by zero in
    // its factor.
    step.fadeOut = step.fade.y < 1.0f;
    step.fadeInFactor = step.fadeIn ? 1.0f / step.fade.x : 0.0f;
    step.fadeOutFactor = step.fadeOut ? 1.0f / (1.0f - step.fade.y) : 0.0f;
    step.volumeFade = false;
    const float fade = m_VolumeFade.Get();
    if (shapes.volume == SParticleShapes::kSphere && fade != 0.0f)
    {
        step.volumeFade = true;
        // The fade is linear in squared distance. With radius 10 and fade 6 the band starts at 100
        // - 36 = 64, which is distance 8; at distance 9 the alpha is (100 - 81) / 36, about 0.53.
        step.fadeBand = shapes.sphere.w - fade * fade;
        step.fadeScale = 1.0f / (fade * fade);
    }
    step.wind = false;
    if (auto* wind = dynamic_cast<CWind*>(m_Wind.GetTargetNode().Get()))
    {
        auto* parent = dynamic_cast<CTx*>(wind->ParentProperty().GetTargetNode().Get());
        const float amplitude = wind->AmplitudeProperty().Get();
        if (wind->GetStateGlobalIndex() == kStateEnabled && amplitude != 0.0f && parent != nullptr)
        {
            const F32X4X4& m = parent->TxGlobalProperty().Get();
            step.wind = true;
            // The wind blows along the third basis row of the parent. The row is not normalised,
            // so the parent's scale adds to the strength; amplitude 3 on a unit row gives 6.
            step.windForce = F32X3{m.m[8] * 2 * amplitude, m.m[9] * 2 * amplitude, m.m[10] * 2 * amplitude};
        }
    }
    step.emitterForce = m_EmitterForce.Get();
    const F32X2 shared = m_RandomForce.Get();
    step.sharedForce = shared.y != 0.0f;
    // shared.y is a rate per second: 4 gives 250000 microseconds between pushes.
    step.sharedPeriod = step.sharedForce ? static_cast<uint64_t>(1000000.0f / shared.y) : 0;
    // Three statements fix the order of the draws, which function arguments would not. They are
    // made even when no shared force is set.
    const float d1 = SignedDraw();
    const float d2 = SignedDraw();
    const float d3 = SignedDraw();
    m_Random = RandomVector(d1, d2, d3, shared.x);
    step.particleForce = m_ParticleRandomForce.Get().x;
}

// Advances each live particle by one grain: age and borders first, then forces, velocity,
// position, rotation, size and colour. The state is worked on as a copy and stored at the end; a
// freed slot skips that store.
void CInstancerParticle::Step(const SParticleStep& step, const SParticleShapes& shapes)
{
    const uint32_t n = static_cast<uint32_t>(m_Particles.size());
    const size_t colours = m_ColorList.size();
    const F32X3 centre{shapes.sphere.x, shapes.sphere.y, shapes.sphere.z};
    for (uint32_t i = 0; i < n; ++i)
    {
        if (m_Types[i] == kFreeSlot)
            continue;
        ParticleState r = m_Particles[i];
        F32X4& place = m_Positions[i];
        r.age += step.step;
        // A life time of 0 means the particle does not age out.
        if (r.lifeTime != 0 && r.age > r.lifeTime)
        {
            FreeSlot(i);
            continue;
        }
        F32X3 p{place.x, place.y, place.z};
        if (!KeepParticle(shapes, p, r.velocity))
        {
            FreeSlot(i);
            continue;
        }
        // Lift minus weight. With the default gravity, density, volume and a mass of 1.2 this is
        // 9.807 * (1.2225 - 1.2), about 0.22 upwards.
        F32X3 force{0.0f, step.buoyancy - r.mass * step.gravity, 0.0f};
        if (step.sharedForce)
        {
            // The timer is unsigned; subtracting only while it exceeds the step keeps it from
            // wrapping around.
            if (r.forceTimer > step.step)
                r.forceTimer -= step.step;
            else
            {
                // Blends 30 percent towards the random vector instead of adding it, so part of
                // gravity and lift is given up: a y force of -10 with a random y of 20 becomes -1.
                force = F32X3{force.x + (m_Random.x - force.x) * 0.3f, force.y + (m_Random.y - force.y) * 0.3f,
                              force.z + (m_Random.z - force.z) * 0.3f};
                r.forceTimer += step.sharedPeriod;
            }
        }
        if (step.particleForce > 0.0f)
        {
            const float d1 = SignedDraw();
            const float d2 = SignedDraw();
            const float d3 = SignedDraw();
            const float q = static_cast<float>(NextEffectRandom());
            // Between half and the whole of the set force.
            const float magnitude = (q * 0.5f / 65535.0f + 0.5f) * step.particleForce;
            // The latest per-particle vector stays as the shared one for the rest of the call.
            m_Random = RandomVector(d1, d2, d3, magnitude);
            force = F32X3{force.x + (m_Random.x - force.x) * 0.3f, force.y + (m_Random.y - force.y) * 0.3f,
                          force.z + (m_Random.z - force.z) * 0.3f};
        }
        // Wind and emitter force come after the blends, so those do not weaken them.
        if (step.wind)
            force = F32X3{force.x + step.windForce.x, force.y + step.windForce.y, force.z + step.windForce.z};
        if (step.emitterForce != 0.0f)
        {
            // Pushes away from the particle's origin, or towards it when the force is negative. At
            // the origin itself d is zero and so is the push.
            const F32X3 d = Sub(p, r.origin);
            const float scale = step.emitterForce / (std::sqrt(Dot(d, d)) + kParticleEpsilon);
            force = F32X3{force.x + d.x * scale, force.y + d.y * scale, force.z + d.z * scale};
        }
        // The velocity is updated before the position uses it, so a force acts within the same
        // step; swapping the two would delay it by one.
        const float push = r.inverseMass * step.grain;
        r.velocity = F32X3{r.velocity.x + force.x * push, r.velocity.y + force.y * push, r.velocity.z + force.z * push};
        r.velocity = F32X3{r.velocity.x - step.drag * r.velocity.x, r.velocity.y - step.drag * r.velocity.y,
                           r.velocity.z - step.drag * r.velocity.z};
        p = F32X3{p.x + r.velocity.x * step.grain, p.y + r.velocity.y * step.grain, p.z + r.velocity.z * step.grain};
        const float spinKeep = 1.0f - 0.25f * step.drag;
        r.spin = F32X3{r.spin.x * spinKeep, r.spin.y * spinKeep, r.spin.z * spinKeep};
        r.angle = F32X3{r.angle.x + r.spin.x * step.grain, r.angle.y + r.spin.y * step.grain,
                        r.angle.z + r.spin.z * step.grain};
        if (r.angle.x == 0.0f && r.angle.y == 0.0f && r.angle.z == 0.0f)
            m_Rotations[i] = F32X4{0, 0, 0, 1};
        else
        {
            F32X4 q;
            QuaternionFromEuler(q, r.angle.x, r.angle.y, r.angle.z);
            // One Newton step towards unit length instead of a square root, good for lengths
            // already close to 1: a squared length of 1.02 gives the factor 0.99.
            const float renorm = (3.0f - (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w)) * 0.5f;
            m_Rotations[i] = F32X4{q.x * renorm, q.y * renorm, q.z * renorm, q.w * renorm};
        }
        // w is the particle's size. The floor keeps a shrinking particle above zero, so its size
        // cannot turn negative.
        place = F32X4{p.x, p.y, p.z, std::max(place.w + step.growth, kParticleEpsilon)};
        float e = 0.0f;
        if (r.lifeTime != 0)
            e = std::clamp(static_cast<float>(r.age) / static_cast<float>(r.lifeTime), 0.0f, 1.0f);
        F32X3 rgb = r.color;
        if (colours == 1)
            rgb = F32X3{m_ColorList[0].x * rgb.x, m_ColorList[0].y * rgb.y, m_ColorList[0].z * rgb.z};
        else if (colours >= 2)
        {
            // Spreads the list evenly over the life: three colours at e 0.75 give w 1.5, halfway
            // between the second and the third. At e 1 both indices stop at the last colour.
            // Without a life time e is 0 and the first colour stays.
            const float w = static_cast<float>(colours - 1) * e;
            const size_t k = static_cast<size_t>(w);
            const size_t k2 = std::min(k + 1, colours - 1);
            const float t = w - static_cast<float>(k);
            const F32X3& a = m_ColorList[std::min(k, colours - 1)];
            const F32X3& b = m_ColorList[k2];
            rgb = F32X3{((1 - t) * a.x + t * b.x) * rgb.x, ((1 - t) * a.y + t * b.y) * rgb.y,
                        ((1 - t) * a.z + t * b.z) * rgb.z};
        }
        float alpha = 1.0f;
        if (step.volumeFade)
        {
            const F32X3 d = Sub(p, centre);
            const float d2 = Dot(d, d);
            if (d2 > step.fadeBand)
                alpha = (shapes.sphere.w - d2) * step.fadeScale;
        }
        if (r.lifeTime != 0)
        {
            // With fades at 0.1 and 0.9 the factors are 10, so e 0.05 and e 0.95 both halve the
            // alpha. The result multiplies the volume fade.
            if (step.fadeIn && e < step.fade.x)
                alpha = e * step.fadeInFactor * alpha;
            if (step.fadeOut && e >= step.fade.y)
                alpha = (1.0f - e) * step.fadeOutFactor * alpha;
        }
        m_Colors[i] = F32X4{rgb.x, rgb.y, rgb.z, alpha};
        m_Particles[i] = r;
    }
}

void CInstancerParticle::SimulateFor(float dt)
{
    // Also keeps the division by dt below from being reached with zero.
    if (dt == 0.0f)
        return;
    auto* volume = dynamic_cast<CTx*>(m_Volume.GetTargetNode().Get());
    if (volume != nullptr)
    {
        const F32X3 p = volume->PositionGlobalProperty().Get();
        const double inverse = 1.0 / static_cast<double>(dt);
        m_VolumeVelocity = F32X3{static_cast<float>((static_cast<double>(p.x) - m_VolumeLast.x) * inverse),
                                 static_cast<float>((static_cast<double>(p.y) - m_VolumeLast.y) * inverse),
                                 static_cast<float>((static_cast<double>(p.z) - m_VolumeLast.z) * inverse)};
        m_VolumeLast = p;
    }
    // A paused system banks no new time, but with a volume it goes on, so that the volume's
    // position and velocity stay current.
    const uint32_t state = GetStateGlobalIndex();
    if (state == kStatePaused && volume == nullptr)
        return;
    if (state != kStatePaused)
    {
        // The upper bound lies below 2^64, which keeps the conversion to the 64-bit bank defined.
        const float micro = dt * 1000000.0f;
        // A negative or non-finite delta adds nothing.
        if (micro > 0.0f && micro < 1.8e19f)
            m_TimeBank += static_cast<uint64_t>(micro);
    }
    // Kept between calls so that its lists reuse their memory. All instancers share it, which is
    // sound only on one thread and because GatherShapes resets it.
    static SParticleShapes s_Shapes;
    SParticleStep step;
    GatherShapes(s_Shapes);
    PrepareStep(step, s_Shapes);
    // A step of 0 would never drain the bank. Otherwise time is used in whole grains and the rest
    // waits: 125000 banked with a step of 50000 runs two steps and keeps 25000.
    if (step.step != 0)
        while (m_TimeBank >= step.step)
        {
            m_TimeBank -= step.step;
            Step(step, s_Shapes);
        }
    // Runs even when no step was due, since the split may change without the particles moving.
    SortParticlesByLod();
}

CNode* CreateInstancerParticleNode(const char16_t* name)
{
    return new CInstancerParticle(name);
}
