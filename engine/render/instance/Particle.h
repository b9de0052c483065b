#pragma once
// Particles: `Instancer:Particle` holds a particle system whose slots are its instances and moves
// them in fixed steps of `Grain` seconds; `Tx:ParticleEmitter` creates particles in one or more of
// them at a rate or in bursts. Both run on the main thread inside the render module's update;
// the random draws come from the shared generator, interleaved with the rest of the program.
#include "engine/core/PropertyList.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/instance/Instancer.h"

#include <cstdint>
#include <vector>

/// The state of one particle; fields in the order of the stored record.
struct ParticleState
{
    uint64_t age = 0;        ///< microseconds since spawn
    uint64_t lifeTime = 0;   ///< microseconds; 0 = unlimited
    uint64_t forceTimer = 0; ///< microseconds until the next shared random force
    float mass = 0.0f;
    float inverseMass = 0.0f;
    F32X3 angle{};
    F32X3 color{};
    F32X3 velocity{};
    F32X3 spin{};
    F32X3 origin{};
};

/// The shapes one call of Simulate reads; the planes hold (n, d) with n.p + d > 0 outside.
struct SParticleShapes
{
    enum EVolume
    {
        kNone,
        kSphere,
        kBox
    };
    EVolume volume = kNone;
    F32X4 sphere{}; ///< centre and squared radius
    F32X4 box[6] = {};
    bool continuous = false;
    F32X3 volumeVelocity{};
    std::vector<F32X4> planes;
    std::vector<F32X4> spheres;
    std::vector<F32X4> boxes; ///< six planes per box
};

/// The per-call constants of one step.
struct SParticleStep
{
    uint64_t step = 0;
    float grain = 0.0f;
    float drag = 0.0f;
    float growth = 0.0f;
    float buoyancy = 0.0f;
    float gravity = 0.0f;
    bool fadeIn = false;
    bool fadeOut = false;
    F32X2 fade{};
    float fadeInFactor = 0.0f;
    float fadeOutFactor = 0.0f;
    bool volumeFade = false;
    float fadeBand = 0.0f;
    float fadeScale = 0.0f;
    bool wind = false;
    F32X3 windForce{};
    float emitterForce = 0.0f;
    bool sharedForce = false;
    uint64_t sharedPeriod = 0;
    float particleForce = 0.0f;
};

/// The containment and exclusion test on a particle's position (which a wrapping sphere moves).
bool KeepParticle(const SParticleShapes& shapes, F32X3& p, const F32X3& velocity);
/// The step's drag factor from the particle volume, grain and medium density, held to [0, 1]: above 1 the
/// velocity would flip sign and grow each step.
float ParticleDrag(float volume, float grain, float density);

/// `Instancer:Particle`.
class CInstancerParticle : public CInstancer
{
public:
    explicit CInstancerParticle(const char16_t* name);
    ~CInstancerParticle() override;

    void OnPropertyChanged(CProperty* property) override;
    void GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask) override;
    void ResetInstances() override;

    /// The per-frame update: steps, then the level split.
    void Simulate();
    /// Simulate with a given frame delta in seconds (Simulate reads the Time node's).
    void SimulateFor(float dt);
    /// Gathers the exclusion and volume shapes of this frame into the scratch.
    void GatherShapes(SParticleShapes& shapes);
    /// The per-call constants.
    void PrepareStep(SParticleStep& step, const SParticleShapes& shapes);
    /// Runs one step over every live slot.
    void Step(const SParticleStep& step, const SParticleShapes& shapes);
    /// Frees slot i (its type value becomes the free mark).
    void FreeSlot(uint32_t i);
    /// The split over the live slots.
    void SortParticlesByLod();
    /// Makes room for count slots at the end and pushes their numbers as free.
    void GrowSlots(uint32_t count);

    std::vector<ParticleState>& Particles() { return m_Particles; }
    std::vector<float>& Types() { return m_Types; }
    std::vector<F32X4>& Colors() { return m_Colors; }
    std::vector<uint32_t>& FreeSlots() { return m_FreeSlots; }
    uint64_t GetTimeBank() const { return m_TimeBank; }
    void SetTimeBank(uint64_t bank) { m_TimeBank = bank; }
    uint32_t GetSlotCount() const { return static_cast<uint32_t>(m_Particles.size()); }
    /// The shared random vector as the last step left it.
    const F32X3& GetRandomVector() const { return m_Random; }

    CPropertyReference& TimeProperty() { return m_Time; }
    CPropertyReference& VolumeProperty() { return m_Volume; }
    CPropertyBool& VolumeContinuousProperty() { return m_VolumeContinuous; }
    CPropertyF32& VolumeFadeProperty() { return m_VolumeFade; }
    CPropertyReferenceVector& ExclusionProperty() { return m_Exclusion; }
    CPropertyF32X3Vector& ColorProperty() { return m_Color; }
    CPropertyF32X2& RandomForceProperty() { return m_RandomForce; }
    CPropertyF32X2& ParticleRandomForceProperty() { return m_ParticleRandomForce; }
    CPropertyF32& EmitterForceProperty() { return m_EmitterForce; }
    CPropertyF32X2& ParticleMassProperty() { return m_ParticleMass; }
    CPropertyF32& GravityProperty() { return m_Gravity; }
    CPropertyF32& ParticleVolumeProperty() { return m_ParticleVolume; }
    CPropertyF32& MediumDensityProperty() { return m_MediumDensity; }
    CPropertyF32X2& ParticleLifeTimeProperty() { return m_ParticleLifeTime; }
    CPropertyF32X2& ParticleScaleProperty() { return m_ParticleScale; }
    CPropertyF32X3& ParticleAngleProperty() { return m_ParticleAngle; }
    CPropertyF32X3& ParticleRotationProperty() { return m_ParticleRotation; }
    CPropertyF32& GrainProperty() { return m_Grain; }
    CPropertyF32X2& ParticleFadeProperty() { return m_ParticleFade; }
    CPropertyF32& ParticleExpansionProperty() { return m_ParticleExpansion; }
    CPropertyBool& ParticleTypeProperty() { return m_ParticleType; }
    CPropertyU32& ParticleLimitProperty() { return m_ParticleLimit; }
    CPropertyReference& WindProperty() { return m_Wind; }

private:
    CTimeReference m_Time;
    CPropertyReference m_Volume;
    CPropertyBool m_VolumeContinuous;
    CPropertyF32 m_VolumeFade;
    CPropertyReferenceVector m_Exclusion;
    CPropertyF32X3Vector m_Color;
    CPropertyF32X2 m_RandomForce;
    CPropertyF32X2 m_ParticleRandomForce;
    CPropertyF32 m_EmitterForce;
    CPropertyF32X2 m_ParticleMass;
    CPropertyF32 m_Gravity;
    CPropertyF32 m_ParticleVolume;
    CPropertyF32 m_MediumDensity;
    CPropertyF32X2 m_ParticleLifeTime;
    CPropertyF32X2 m_ParticleScale;
    CPropertyF32X3 m_ParticleAngle;
    CPropertyF32X3 m_ParticleRotation;
    CPropertyF32 m_Grain;
    CPropertyF32X2 m_ParticleFade;
    CPropertyF32 m_ParticleExpansion;
    CPropertyBool m_ParticleType;
    CPropertyU32 m_ParticleLimit;
    CPropertyReference m_Wind;

    std::vector<ParticleState> m_Particles;
    std::vector<float> m_Types;
    std::vector<F32X4> m_Colors;
    std::vector<uint32_t> m_FreeSlots;
    std::vector<F32X3> m_ColorList; ///< this call's copy of `Color`
    F32X3 m_VolumeLast{};
    F32X3 m_VolumeVelocity{};
    uint64_t m_TimeBank = 0;
    F32X3 m_Random{};
};

/// `Tx:ParticleEmitter`.
class CTxParticleEmitter : public CTx
{
public:
    explicit CTxParticleEmitter(const char16_t* name);
    ~CTxParticleEmitter() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Hands the emission cone to the debug sink; the transform's own drawing does not run.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    /// One emission into every target (the pass, or a burst).
    void Emit();
    /// Emit with the targets' time deltas given by dt(target) (tests and the pass share it).
    void EmitWith(double (*delta)(CNode* target));
    /// Creates up to count particles in the instancer, placed by the matrix; answers how many.
    uint32_t SpawnParticles(CInstancerParticle& target, const F32X4X4& matrix, uint32_t count, float scale);

    std::vector<double>& Credits() { return m_Credits; }

    CPropertyReference& InstancerProperty() { return m_Instancer; }
    CPropertyReferenceVector& ParticleSystemProperty() { return m_ParticleSystem; }
    CPropertyF32& FrequencyProperty() { return m_Frequency; }
    CPropertyBool& VolumeProperty() { return m_Volume; }
    CPropertyReferenceVector& HeightmapProperty() { return m_Heightmap; }
    CPropertyF32X2& ImpulseProperty() { return m_Impulse; }
    CPropertyF32& ImpulseAngleProperty() { return m_ImpulseAngle; }
    CPropertyF32X3Vector& ParticleColorProperty() { return m_ParticleColor; }
    CPropertyBool& ParticleExplosionProperty() { return m_ParticleExplosion; }
    CPropertyF32& ParticleScaleProperty() { return m_ParticleScale; }

private:
    void ResetCredits(bool burst);

    CPropertyReference m_Instancer;
    CPropertyReferenceVector m_ParticleSystem;
    CPropertyF32 m_Frequency;
    CPropertyBool m_Volume;
    CPropertyReferenceVector m_Heightmap;
    CPropertyF32X2 m_Impulse;
    CPropertyF32 m_ImpulseAngle;
    CPropertyF32X3Vector m_ParticleColor;
    CPropertyBool m_ParticleExplosion;
    CPropertyF32 m_ParticleScale;
    std::vector<double> m_Credits;
};

/// The emission cone of the debug drawing: 10 positions and 34 line indices for a half-angle
/// whose sine and cosine are given.
void BuildEmitterCone(F32X3 (&positions)[10], uint32_t (&indices)[34], float angleDegrees);
/// Count of particles owed: f x credit truncated, held to 0 .. 2^32 - 1 (NaN gives 0).
uint32_t ParticleCount(double frequency, double credit);

CNode* CreateInstancerParticleNode(const char16_t* name);
CNode* CreateTxParticleEmitterNode(const char16_t* name);
