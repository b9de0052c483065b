#pragma once
// Node type `Tx:Sound`: an emitter, a transform that plays one sound through its own OpenAL
// source placed where the node is. It holds a source only while it is Enabled, its sound is Ready
// and its effective gain is above 0; the sources held are counted in the sound system's
// `ChannelCount`. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"

class CSound;

class CTxSound : public CTx
{
public:
    explicit CTxSound(const char16_t* name);
    ~CTxSound() override;

    void Destroy() override;
    /// Through `Sound`: 128 (touched) applies the sound's settings; 2 and 4 (ready, not ready)
    /// count as a change of `Sound`. Everything else goes to the transform.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;

    /// The per-frame step of the sound system's emitter pass.
    void Update();
    /// Pushes the sound's gains, cone, distances, pitch and looping into the source.
    void ApplySettings();
    /// The emitter's cones, progress and distance circles as 42 lines over 35 points in the node's
    /// frame, left in the shared debug-line buffers; the matrix is S x N x viewProjection with N
    /// the global matrix without scale and S the box size (times half the size) per axis.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    /// The referenced sound, or null.
    CSound* GetSound() const;
    /// The set gain of the sound times `Gain`; 0 without a sound.
    float GetEffectiveGain();
    uint32_t GetSource() const { return m_Source; }

    CPropertyReference& SoundProperty() { return m_Sound; }
    CPropertyF32& GainProperty() { return m_Gain; }
    CPropertyF32& AttenuationProperty() { return m_Attenuation; }
    CPropertyF32& PitchProperty() { return m_Pitch; }
    CPropertyF32& ValueProperty() { return m_Value; }
    CPropertyF32& DurationProperty() { return m_Duration; }

private:
    bool CreateSource();
    void DeleteSource();
    /// Reaction 2 of the property reactions and the gain part of 4.
    bool ReactToGain(bool created);
    void SetGains();

    CPropertyReference m_Sound;
    CPropertyF32 m_Gain;
    CPropertyF32 m_Attenuation;
    CPropertyF32 m_Pitch;
    CPropertyF32 m_Value;
    CPropertyF32 m_Duration;

    uint32_t m_Source = 0;
    F32X3 m_PreviousPosition{0.0f, 0.0f, 0.0f};
};

CNode* CreateTxSoundNode(const char16_t* name);
/// The step of the `Tx:Sound` pass.
void UpdateTxSoundNode(CNode* node);
