#pragma once
// The sound module's node (type `System:Sound`, a single instance): building it opens the audio
// device and, only when that worked, registers `Tx:Sound`, `Sound:File` and `Set:Sound`;
// destroying it unregisters them (releasing their sources and buffers while the context lives)
// and closes the device. Its properties are the listener-wide settings. Main thread only.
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

    void OnPropertyChanged(CProperty* property) override;
    /// 0x40000 through `Listener` places the listener at once; other messages through links to
    /// other nodes are ignored.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Follows the default output, places the listener, then runs the emitters' pass.
    void Update();
    /// Whether the constructor opened the device (and so registered the sound types).
    bool OwnsDevice() const { return m_OwnsDevice; }

    CPropertyF32& ChannelCountProperty() { return m_ChannelCount; }
    CPropertyEnumeration& DistanceModeProperty() { return m_DistanceMode; }
    CPropertyReference& ListenerProperty() { return m_Listener; }
    CPropertyF32& GainProperty() { return m_Gain; }
    CPropertyF32& DopplerFactorProperty() { return m_DopplerFactor; }
    CPropertyF32& SoundSpeedProperty() { return m_SoundSpeed; }

private:
    void PlaceListener();

    CPropertyF32 m_ChannelCount;
    CPropertyEnumeration m_DistanceMode;
    CPropertyReference m_Listener;
    CPropertyF32 m_Gain;
    CPropertyF32 m_DopplerFactor;
    CPropertyF32 m_SoundSpeed;

    F32X3 m_PreviousPosition{0.0f, 0.0f, 0.0f};
    bool m_OwnsDevice = false;
};

/// Keeps one `System:Sound` node: answers the live one, else makes it. Making it installs the
/// device pause of the window procedure.
CNode* CreateSystemSoundNode(const char16_t* name);
/// The live sound system node, or null.
CSystemSound* GetSystemSound();
/// The step of the `System:Sound` pass.
void UpdateSystemSoundNode(CNode* node);
