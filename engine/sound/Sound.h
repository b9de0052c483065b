#pragma once
// Sounds: a node holding one OpenAL buffer with the settings emitters play it with (`CSound`), and
// `Sound:File`, which reads its samples from a WAV file on a worker. A sound may sit in one sound
// set, whose gain and mute (and those of the sets above it) scale it. Main thread, except the
// load job's parse.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/files/FileNode.h"
#include "engine/sound/WaveFile.h"
#include "platform/SoundDevice.h"

#include <cstdint>

class CSetSound;

/// "None", "OnceDisable", "OnceEnable", "Loop": how emitters play a sound.
enum ESoundMode : uint32_t
{
    kSoundModeNone = 0,
    kSoundModeOnceDisable = 1,
    kSoundModeOnceEnable = 2,
    kSoundModeLoop = 3,
};

/// The sound settings and the buffer.
class CSound : public CNode
{
public:
    explicit CSound(const char16_t* name);
    ~CSound() override;

    void Destroy() override;
    void OnPropertyChanged(CProperty* property) override;
    /// The buffer id for emitters; 0 while there is none.
    virtual uint32_t GetBuffer() { return m_Buffer; }

    /// Recomputes the set gain from the sets above the sound and touches the node, which tells
    /// the emitters (what a change of `Gain`, of a set's gain, mute or state does).
    void OnGainChanged();
    /// The product of the gains of the sets above the sound (0 under a muted or Disabled set).
    float GetSetGain() const { return m_SetGain; }
    /// The set the sound joined, or null.
    CSetSound* GetHeldSet() const;

    uint32_t GetMode() { return m_Mode.GetIndex(); }
    uint32_t GetSampleFormat() { return m_SampleFormat.GetIndex(); }
    bool IsMono() { return IsMonoSoundFormat(GetSampleFormat()); }

    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyF32X2& GainProperty() { return m_Gain; }
    CPropertyF32X2& GainClampProperty() { return m_GainClamp; }
    CPropertyF32X2& AttenuationRangeProperty() { return m_AttenuationRange; }
    CPropertyF32X2& ConeProperty() { return m_Cone; }
    CPropertyEnumeration& SampleFormatProperty() { return m_SampleFormat; }
    CPropertyU32& SampleCountProperty() { return m_SampleCount; }
    CPropertyU32& FrequencyProperty() { return m_Frequency; }
    CPropertyF32& DurationProperty() { return m_Duration; }
    CPropertyReference& SetProperty() { return m_Set; }

protected:
    /// Releases the buffer (if any) and forgets it.
    void ReleaseBuffer();

    CPropertyEnumeration m_Mode;
    CPropertyF32X2 m_Gain;
    CPropertyF32X2 m_GainClamp;
    CPropertyF32X2 m_AttenuationRange;
    CPropertyF32X2 m_Cone;
    CPropertyEnumeration m_SampleFormat;
    CPropertyU32 m_SampleCount;
    CPropertyU32 m_Frequency;
    CPropertyF32 m_Duration;
    CPropertyReference m_Set;

    float m_SetGain = 1.0f;
    uint32_t m_Buffer = 0;
    CHandle m_HeldSet;
};

/// What the WAV load job hands the node: the file's samples, read on the worker.
class CSoundLoadResult : public CFileLoadResult
{
public:
    SWaveSound sound;
};

/// The WAV load: reads the file on a worker into the result.
class CSoundLoadJob : public CFileLoadJob
{
public:
    using CFileLoadJob::CFileLoadJob;
    bool Parse(CPostedEvent* event) override;
};

/// Node type `Sound:File`: a sound whose samples come from a WAV file.
class CSoundFile : public CFileNode<CSound>
{
public:
    explicit CSoundFile(const char16_t* name);
    ~CSoundFile() override;

    /// Reads on a worker; the node is not Ready until the buffer is built.
    bool StartLoad() override;
    /// Builds the buffer from the job's samples (the old buffer is released first).
    bool OnLoadSucceeded(CEventPayload* event) override;
    bool OnLoadFailed(CEventPayload* event) override;
    void Destroy() override;
};

CNode* CreateSoundFileNode(const char16_t* name);
