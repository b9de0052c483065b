#pragma once
// The sound module's node (type `System:Sound`, a single instance) as far as the engine needs it
// now: its listener settings, its per-frame step, and the device pause the window procedure
// runs on a suspend notification. The OpenAL device, sources and emitters come with the sound
// subsystem; until then no device is ever open, so pausing finds nothing to pause.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>

/// "NoAttenuation", "Inverse", "InverseClamped", "Linear", "LinearClamped", "Exponent",
/// "ExponentClamped": the distance model by index.
extern const char16_t* const g_SoundDistanceModeOptions[8];

/// The node type `System:Sound`.
class CSystemSound : public CNode
{
public:
    explicit CSystemSound(const char16_t* name);
    ~CSystemSound() override;
    /// The sound module's per-frame step; nothing to mix yet.
    void Update() {}

    CPropertyF32& ChannelCountProperty() { return m_ChannelCount; }
    CPropertyEnumeration& DistanceModeProperty() { return m_DistanceMode; }
    CPropertyReference& ListenerProperty() { return m_Listener; }
    CPropertyF32& GainProperty() { return m_Gain; }
    CPropertyF32& DopplerFactorProperty() { return m_DopplerFactor; }
    CPropertyF32& SoundSpeedProperty() { return m_SoundSpeed; }

private:
    CPropertyF32 m_ChannelCount;
    CPropertyEnumeration m_DistanceMode;
    CPropertyReference m_Listener;
    CPropertyF32 m_Gain;
    CPropertyF32 m_DopplerFactor;
    CPropertyF32 m_SoundSpeed;
};

/// Keeps one `System:Sound` node: answers the live one, else makes it. Making it installs the
/// device pause of the window procedure.
CNode* CreateSystemSoundNode(const char16_t* name);
/// The step of the `System:Sound` pass.
void UpdateSystemSoundNode(CNode* node);

