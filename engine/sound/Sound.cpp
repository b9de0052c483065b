/*
 * Keeps a sound's settings, its place in a sound set and its device buffer, and loads wave files
 * into that buffer. CSound follows its Set property with m_HeldSet, the set it last joined, and
 * reduces the chain above it to one factor in m_SetGain. CSoundFile starts a job that parses the
 * file into a result object; the success handler then copies the values to the properties and
 * creates the buffer. Each change that matters for playback ends in a Touch, which tells whoever
 * follows the sound.
 */
#include "engine/sound/Sound.h"

#include "engine/core/Log.h"
#include "engine/sound/SetSound.h"
#include "platform/SoundDevice.h"

#include <cfloat>
#include <vector>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
const char16_t* const kModeOptions[] = {u"None", u"OnceDisable", u"OnceEnable", u"Loop", nullptr};
// OnLoadSucceeded uses the wave's format number directly as an index into this list, so the order
// of the names must match the format values.
const char16_t* const kFormatOptions[] = {u"Mono8", u"Mono16", u"Stereo8", u"Stereo16", u"Unknown", nullptr};
} // namespace

// ---- CSound -------------------------------------------------------------------------------------

CSound::CSound(const char16_t* name)
    : CNode(name), m_Mode(u"Mode", kSoundModeOnceDisable, kModeOptions, kSavedFlags),
      m_Gain(u"Gain", 0.0f, 1.0f, F32X2{1.0f, 0.1f}, kSavedFlags),
      m_GainClamp(u"GainClamp", 0.0f, 1.0f, F32X2{0.0f, 1.0f}, kSavedFlags),
      m_AttenuationRange(u"AttenuationRange", -FLT_MAX, FLT_MAX, F32X2{1.0f, 20.0f}, kSavedFlags),
      m_Cone(u"Cone", 0.0f, 360.0f, F32X2{360.0f, 360.0f}, kSavedFlags),
      m_SampleFormat(u"SampleFormat", kSoundFormatUnknown, kFormatOptions, kSavedFlags),
      m_SampleCount(u"SampleCount", 0u, 4294967295u, 0u, PropertyFlagCopied),
      m_Frequency(u"Frequency", 0u, 4294967295u, 0u, PropertyFlagCopied),
      m_Duration(u"Duration", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_Set(u"Set", u"", u"Set:Sound", kSavedFlags, 0)
{
    AddProperties({&m_Mode, &m_Gain, &m_GainClamp, &m_AttenuationRange, &m_Cone, &m_SampleFormat, &m_SampleCount,
                   &m_Frequency, &m_Duration, &m_Set});
}

CSound::~CSound()
{
    ReleaseBuffer();
    RemovePropertiesDownTo(&m_Mode);
    m_HeldSet.Release();
}

void CSound::Destroy()
{
    // Leaves the set while the node still exists and its handle is good; afterwards the set would
    // go on listing a destroyed sound.
    if (CSet* set = dynamic_cast<CSet*>(m_HeldSet.As<CNode>()))
        set->Remove(GetHandle());
    m_HeldSet.Release();
    ReleaseBuffer();
    CNode::Destroy();
}

void CSound::ReleaseBuffer()
{
    if (m_Buffer != 0)
        ReleaseSoundBuffer(m_Buffer);
    // Zero means no buffer. Resetting it makes repeated calls harmless, which is needed because
    // Destroy and the destructors all call this.
    m_Buffer = 0;
}

CSetSound* CSound::GetHeldSet() const
{
    return dynamic_cast<CSetSound*>(m_HeldSet.As<CNode>());
}

// Recomputes the factor from the sets alone; the sound's own Gain is not part of it. A set with
// gain 0.5 inside one with 0.8 gives 0.4, a muted set gives 0, and a sound without a set keeps 1.
void CSound::OnGainChanged()
{
    float gain = 1.0f;
    // A chain of sets may loop back on itself: each set counts once.
    std::vector<const CSetSound*> seen;
    for (CSetSound* set = GetHeldSet(); set != nullptr; set = set->GetParentSet())
    {
        bool again = false;
        for (const CSetSound* s : seen)
            again = again || s == set;
        if (again)
            break;
        seen.push_back(set);
        // One disabled set anywhere in the chain silences the sound, so the sets above it no
        // longer matter.
        if (set->IsDisabledGlobally())
        {
            gain = 0.0f;
            break;
        }
        gain *= set->MuteProperty().Get() ? 0.0f : set->GainProperty().Get();
    }
    m_SetGain = gain;
    Touch();
}

void CSound::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Set)
    {
        CHandle target(m_Set.GetTargetNode());
        // Nothing to do when the target is the set already held; otherwise the sound would leave
        // and rejoin the same set.
        if (target == m_HeldSet)
            return;
        // Taken before leaving the old set, because the reaction to Remove may destroy this sound;
        // the check below then stops before any member is touched.
        const CHandle self(GetHandle());
        if (CSet* held = dynamic_cast<CSet*>(m_HeldSet.As<CNode>()))
            held->Remove(self);
        if (!self.IsAlive())
            return;
        if (CSet* set = dynamic_cast<CSet*>(target.As<CNode>()); set != nullptr && target != self)
            set->Add(self);
        // Held also when the set's filter refused the sound: it still counts for the gain.
        m_HeldSet = target;
        OnGainChanged();
        return;
    }
    if (property == &m_Cone)
    {
        // The outer angle (y) may not be smaller than the inner one (x): {90, 45} becomes {90,
        // 90}.
        F32X2& cone = m_Cone.GetStored();
        // Written so that a NaN outer angle is mended too.
        if (!(cone.y >= cone.x))
            m_Cone.Set(F32X2{cone.x, cone.x});
        Touch();
        return;
    }
    if (property == &m_Gain)
    {
        OnGainChanged();
        return;
    }
    if (property == &m_Mode || property == &m_GainClamp || property == &m_AttenuationRange)
    {
        Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
}

// ---- Sound:File ---------------------------------------------------------------------------------

bool CSoundLoadJob::Parse(CPostedEvent*)
{
    // The static_cast relies on StartLoad, which pairs this job with a CSoundLoadResult. Parsing
    // fills only that result; the node's properties wait for OnLoadSucceeded.
    auto* result = static_cast<CSoundLoadResult*>(m_Result.get());
    if (result == nullptr || m_Reader == nullptr)
        return false;
    return ReadWaveSound(*m_Reader, result->sound);
}

CSoundFile::CSoundFile(const char16_t* name) : CFileNode<CSound>(name)
{
    // The format comes from the file here, so it loses the flags for saving and accepting values
    // that CSound gave it.
    m_SampleFormat.SetFlags(PropertyFlagCopied);
    m_SampleCount.SetFlags(PropertyFlagCopied);
    m_Frequency.SetFlags(PropertyFlagCopied);
    m_Saving.SetFlags(0);
    m_SaveEvent.SetFlags(0);
    // Sounds are never written back: the template's saving skips read-only nodes.
    m_ReadOnly.GetStored() = true;
    // The value above was written straight into storage, and clearing the stamp keeps this default
    // from counting as a change.
    m_ReadOnly.ResetChangeStamp();
    m_ReadOnly.SetFlags(PropertyFlagCopied);
}

CSoundFile::~CSoundFile()
{
    // The base destructor releases again, but finds zero and does nothing.
    ReleaseBuffer();
}

void CSoundFile::Destroy()
{
    ReleaseBuffer();
    CFileNode<CSound>::Destroy();
}

bool CSoundFile::StartLoad()
{
    // The node stops being ready before the job starts, so others do not use it while its content
    // is being replaced.
    SetOwnReady(false);
    auto result = std::make_shared<CSoundLoadResult>();
    return StartLoadJob(std::make_unique<CSoundLoadJob>(GetHandle(), OpenFileForLoad(), result));
}

bool CSoundFile::OnLoadSucceeded(CEventPayload* event)
{
    std::shared_ptr<CFileLoadResult> taken = TakeLoadResult();
    auto* result = dynamic_cast<CSoundLoadResult*>(taken.get());
    if (result == nullptr)
        return OnLoadFailed(event);
    // The old buffer goes before the new data is examined, so a load that fails further down
    // leaves the sound with no buffer, not with the former one.
    ReleaseBuffer();
    const SWaveSound& sound = result->sound;
    m_SampleCount.Set(sound.count);
    m_SampleFormat.SetIndex(sound.format);
    m_Frequency.Set(sound.frequency);
    m_Duration.Set(static_cast<float>(WaveDuration(sound.format, sound.count, sound.frequency)));
    // Catches an empty sound. The product is widened to 64 bits because 4 bytes times 1073741824
    // is 2^32, which would wrap to 0 in 32 bits and look empty.
    if (uint64_t(SoundFormatBytes(sound.format)) * sound.count == 0)
        return OnLoadFailed(event);
    m_Buffer = CreateSoundBuffer(sound.samples.data(), sound.format, sound.count, sound.frequency);
    if (m_Buffer == 0)
        return OnLoadFailed(event);
    return CFileNodeCore::OnLoadSucceeded(event);
}

bool CSoundFile::OnLoadFailed(CEventPayload* event)
{
    // Taken only to be dropped, so the parsed samples do not stay in memory after a failure.
    TakeLoadResult();
    return CFileNodeCore::OnLoadFailed(event);
}

CNode* CreateSoundFileNode(const char16_t* name)
{
    return new CSoundFile(name);
}
