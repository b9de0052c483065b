/*
 * Plays one sound per emitter through an OpenAL source that is taken and given back as state, gain
 * and readiness of the sound change. `OnPropertyChanged` is the centre: it decides whether a
 * source is held, attaches the buffer, then pushes the settings and starts playback, with
 * `created` forcing every setting into a new source. The frame step calls it first as if `Gain`
 * had changed, then sends position, velocity and pitch and reads the progress back into `Value`.
 * Each source taken or released moves the sound system's channel count by one.
 */
#include "engine/sound/TxSound.h"

#include "engine/core/Frame.h"
#include "engine/core/MathUtil.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/time/Time.h"
#include "engine/sound/SetSound.h"
#include "engine/sound/Sound.h"
#include "engine/sound/SystemSound.h"
#include "platform/SoundDevice.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

/// A new change stamp and the property-changed message to the listeners, without the owner's
/// reaction (which would seek the source to where it already plays).
void MarkChanged(CProperty& property)
{
    // The stamp is renewed even when nobody listens; only the message is skipped.
    property.TakeChangeStamp();
    if (property.GetListenerCount() != 0)
        if (CNode* owner = property.GetOwnerNode())
            owner->NotifyListeners(NodeMessagePropertyChanged, owner->GetHandle(), property.GetHandle());
}

void ChangeChannelCount(float delta)
{
    // Without a live sound system the count is not kept.
    if (CSystemSound* system = GetSystemSound())
        system->ChannelCountProperty().Set(system->ChannelCountProperty().Get() + delta);
}
} // namespace

CTxSound::CTxSound(const char16_t* name)
    : CTx(name), m_Sound(u"Sound", u"", u"Sound", kSavedFlags, kMessageTouched | kMessageReady | kMessageNotReady),
      m_Gain(u"Gain", 0.0f, 1.0f, 1.0f, kSavedFlags), m_Attenuation(u"Attenuation", 0.0f, 1.0f, 1.0f, kSavedFlags),
      m_Pitch(u"Pitch", 0.0f, 10.0f, 1.0f, kSavedFlags), m_Value(u"Value", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_Duration(u"Duration", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied)
{
    AddProperties({&m_Sound, &m_Gain, &m_Attenuation, &m_Pitch, &m_Value, &m_Duration});
    // Unlike other transforms an emitter starts silent: the node file or a user enables it.
    m_StateProperty.GetStoredIndex() = kStateDisabled;
    m_StateProperty.ResetChangeStamp();
    m_StateGlobalProperty.GetStoredIndex() = kStateDisabled;
    m_StateGlobalProperty.ResetChangeStamp();
    // The remembered states start at Disabled too, so that they agree with the stored ones.
    m_LastState = kStateDisabled;
    m_PreviousStateGlobal = kStateDisabled;
}

CTxSound::~CTxSound()
{
    // Needed here as well as in `Destroy`; the second call finds the id at 0 and does nothing, so
    // the channel count drops once.
    DeleteSource();
    RemovePropertiesDownTo(&m_Sound);
}

void CTxSound::Destroy()
{
    DeleteSource();
    CTx::Destroy();
}

CSound* CTxSound::GetSound() const
{
    return dynamic_cast<CSound*>(m_Sound.GetTargetNode().As<CNode>());
}

float CTxSound::GetEffectiveGain()
{
    CSound* sound = GetSound();
    // Set gain 0.5 and `Gain` 0.5 give 0.25; a muted set gives 0, which makes `ReactToGain`
    // release the source.
    return sound != nullptr ? sound->GetSetGain() * m_Gain.Get() : 0.0f;
}

bool CTxSound::CreateSource()
{
    CSound* sound = GetSound();
    if (sound == nullptr || !sound->GetReady())
        return false;
    // Overwrites the id, so call this only while no source is held. The gain is not tested here;
    // `ReactToGain` does that.
    m_Source = CreateSoundSource();
    if (m_Source == 0)
        return false;
    ChangeChannelCount(1.0f);
    return true;
}

void CTxSound::DeleteSource()
{
    if (m_Source == 0)
        return;
    MuteSource(m_Source);
    DeleteSoundSource(m_Source);
    // Clearing the id is what makes a repeated call harmless and tells the other methods that no
    // source is held.
    m_Source = 0;
    ChangeChannelCount(-1.0f);
}

void CTxSound::SetGains()
{
    CSound* sound = GetSound();
    if (sound == nullptr)
        return;
    const float effective = GetEffectiveGain();
    const F32X2& gain = sound->GainProperty().Get();
    // Both gains of the sound are scaled alike: an effective gain of 0.25 turns (0.8, 0.4) into
    // (0.2, 0.1).
    SetSourceGain(m_Source, effective * gain.x, effective * gain.y);
}

void CTxSound::ApplySettings()
{
    CSound* sound = GetSound();
    if (sound == nullptr || m_Source == 0)
        return;
    SetGains();
    const F32X2& clamp = sound->GainClampProperty().Get();
    SetSourceGainRange(m_Source, clamp.x, clamp.y);
    const F32X2& cone = sound->ConeProperty().Get();
    SetSourceCone(m_Source, cone.x, cone.y);
    const F32X2& range = sound->AttenuationRangeProperty().Get();
    // A maximum of 0, or one below the minimum, means no limit: (1, 0) and (10, 5) both end at
    // FLT_MAX, while (1, 20) is kept.
    float maximum = range.y;
    if (maximum == 0.0f || !(maximum >= range.x))
        maximum = FLT_MAX;
    SetSourceDistance(m_Source, range.x, maximum);
    // The next update places the source again.
    m_TxGlobalProperty.TakeChangeStamp();
    SetSourcePitch(m_Source, m_Pitch.Get());
    // Only the Loop mode repeats in OpenAL; the other modes run to the end of the buffer and
    // `Update` deals with the stop.
    SetSourceLooping(m_Source, sound->GetMode() == kSoundModeLoop);
}

bool CTxSound::ReactToGain(bool created)
{
    if (m_Source == 0)
    {
        // A source is taken only if the emitter is Enabled, has a sound and would be heard; the
        // result tells the caller to set it up from scratch.
        if (m_Gain.Get() > 0.0f && GetStateGlobalIndex() == kStateEnabled && GetSound() != nullptr &&
            GetEffectiveGain() > 0.0f)
            created = CreateSource() || created;
    }
    else if (!(GetEffectiveGain() > 0.0f))
        DeleteSource();
    return created;
}

void CTxSound::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Sound)
    {
        // A touched sound has new settings but the same source. Ready and not ready go through the
        // `Sound` reaction, which drops the source while the sound is not ready and takes a new
        // one once it is.
        if (message == kMessageTouched)
            ApplySettings();
        else if (message == kMessageReady || message == kMessageNotReady)
            OnPropertyChanged(&m_Sound);
        return;
    }
    CTx::HandleMessage(message, sender, link);
}

void CTxSound::OnPropertyChanged(CProperty* property)
{
    // Setting a property can run code that destroys this node, so the handle is checked before
    // members are used again.
    const CHandle self(GetHandle());
    m_Sound.GetTargetNode();
    bool created = false;
    if (property == &m_StateGlobalProperty)
    {
        const uint32_t now = m_StateGlobalProperty.GetIndex();
        const uint32_t before = GetPreviousStateGlobal();
        // Only the step into Enabled takes a source and rewinds `Value` to 0; being told Enabled
        // twice does not restart the sound.
        if (now == kStateEnabled && before != kStateEnabled)
        {
            created = CreateSource();
            m_Value.Set(0.0f);
        }
        else if (now != kStateEnabled)
        {
            if (before == kStateEnabled && IsSourcePlaying(m_Source))
                SetSourcePlaying(m_Source, false);
            DeleteSource();
        }
    }
    if (property == &m_Gain)
        created = ReactToGain(created);
    if (property == &m_Sound || created)
    {
        // Reached for a changed sound and for a source made just above, since a new source has no
        // buffer yet.
        CSound* sound = GetSound();
        bool attach = false;
        if (m_Source != 0)
        {
            if (sound != nullptr && sound->GetReady())
                attach = true;
            else
                DeleteSource();
        }
        else if (GetStateGlobalIndex() == kStateEnabled)
        {
            // Setting `created` here makes the blocks below treat the source as new and push
            // everything into it.
            created = CreateSource();
            attach = created && sound != nullptr && sound->GetReady();
        }
        if (attach)
        {
            m_Duration.Set(sound->DurationProperty().Get());
            if (!self.IsAlive())
                return;
            // The buffer goes in before the offset and the start below, which both need one.
            SetSourceBuffer(m_Source, sound->GetBuffer());
        }
    }
    if (m_Source != 0)
    {
        if (property == &m_Value || created)
        {
            // `Value` is a fraction of the length: 0.25 of a 4 s sound seeks to 1 s. An equal
            // offset is left alone, as seeking there would be pointless.
            const float target = m_Duration.Get() * m_Value.Get();
            if (GetSourceOffset(m_Source) != target)
                SetSourceOffset(m_Source, target);
            m_Value.PushToNodes(GetChildren(), u"Value");
        }
        if (property == &m_Duration || created)
        {
            m_Value.NotifyChanged();
            if (created)
                ApplySettings();
        }
        if (property == &m_Gain || created)
            SetGains();
        if (property == &m_Pitch || created)
            SetSourcePitch(m_Source, m_Pitch.Get());
        if (property == &m_Attenuation || created)
        {
            // Playback starts in this last block, so a new source already has its buffer, offset,
            // gains and pitch when it is first heard.
            SetSourceRolloff(m_Source, m_Attenuation.Get());
            if (created && !IsSourcePlaying(m_Source))
                SetSourcePlaying(m_Source, true);
        }
    }
    // The base reaction comes last, and only if the node outlived the steps above.
    if (self.IsAlive())
        CTx::OnPropertyChanged(property);
}

void CTxSound::Update()
{
    // A set gain that fell to 0 releases the source, one that rose takes one (and starts it).
    const CHandle self(GetHandle());
    OnPropertyChanged(&m_Gain);
    if (!self.IsAlive())
        return;
    if (GetStateGlobalIndex() != kStateEnabled || m_Source == 0)
        return;
    // The clock comes from the set the sound joined; without a set or a clock, neither placement
    // nor progress is updated.
    CSound* sound = GetSound();
    CSetSound* set = sound != nullptr ? sound->GetHeldSet() : nullptr;
    CTime* time = set != nullptr ? set->FindTime() : nullptr;
    if (time == nullptr)
        return;
    const uint32_t mode = sound->GetMode();
    // A finished OnceEnable sound stays Enabled with `Value` at 1, so there is nothing left to
    // follow.
    if (mode == kSoundModeOnceEnable && m_Value.Get() == 1.0f)
        return;
    // OpenAL positions mono buffers only; stereo ones play without distance or direction, so
    // placing them would have no effect.
    if (sound->IsMono())
    {
        // The matrix is sent only if it changed since the last touch, which the end of this method
        // renews; `ApplySettings` takes a new stamp to force a resend.
        if (m_TxGlobalProperty.GetChangeStamp() > GetTouchStamp())
            SetSourceTransform(m_Source, m_TxGlobalProperty.Get().m);
        CSystemSound* system = GetSystemSound();
        if (system != nullptr && system->DopplerFactorProperty().Get() != 0.0f)
        {
            // Stays zero for an emitter that did not move; a move of 0.2 units in 0.1 s gives 2
            // units per second.
            F32X3 velocity{0.0f, 0.0f, 0.0f};
            const F32X3& position = m_PositionGlobalProperty.Get();
            const double delta = GetFrameDeltaF64();
            // A frame of no time would make the velocity infinite: that frame measures nothing.
            if (delta > 0.0 && (position.x != m_PreviousPosition.x || position.y != m_PreviousPosition.y ||
                                position.z != m_PreviousPosition.z))
            {
                const float inverse = static_cast<float>(1.0 / delta);
                velocity = {(position.x - m_PreviousPosition.x) * inverse, (position.y - m_PreviousPosition.y) * inverse,
                            (position.z - m_PreviousPosition.z) * inverse};
                m_PreviousPosition = position;
            }
            SetSourceVelocity(m_Source, velocity.x, velocity.y, velocity.z);
        }
    }
    // Time scales up to 2 leave the pitch as it is; beyond that it is divided by half the scale,
    // so scale 4 halves it.
    SetSourcePitch(m_Source, m_Pitch.Get() / std::max(0.5f * time->ScaleProperty().Get(), 1.0f));

    const float duration = m_Duration.Get();
    if (mode != kSoundModeNone)
    {
        // The inverse of the seek: 1 s into a 4 s sound is 0.25. A length of 0 gives 0 instead of
        // a division by zero.
        const float ratio = duration > 0.0f ? GetSourceOffset(m_Source) / duration : 0.0f;
        if (mode == kSoundModeLoop)
        {
            // Progress that went backwards means the loop wrapped: from 0.98 to 0.03, listeners
            // are told 1, then 0, and 0.03 at the end of this method.
            if (!(ratio >= m_Value.GetStored()))
            {
                m_Value.GetStored() = 1.0f;
                MarkChanged(m_Value);
                m_Value.GetStored() = 0.0f;
                MarkChanged(m_Value);
            }
            // Written to the stored value directly, because `Set` would bring on the seek reaction
            // for a position just read from the source.
            m_Value.GetStored() = ratio;
        }
        else if (IsSourcePlaying(m_Source))
            m_Value.GetStored() = ratio;
        else
        {
            // A one-shot source that no longer plays has finished, whatever offset it reports.
            m_Value.GetStored() = 1.0f;
            if (mode == kSoundModeOnceDisable)
            {
                const CHandle self(GetHandle());
                // Listeners hear of the end before the state change, which releases the source and
                // may lead to the node's destruction.
                MarkChanged(m_Value);
                SetState(kStateDisabled);
                if (!self.IsAlive())
                    return;
            }
            else if (IsSourcePlaying(m_Source))
                SetSourcePlaying(m_Source, false);
        }
    }
    MarkChanged(m_Value);
    Touch();
}

bool CTxSound::DrawDebug(const F32X4X4& viewProjection, float size)
{
    F32X4X4 frame;
    // Scale is taken out so that the cones and circles are sized by the box alone, not by the
    // node's scaling as well.
    RemoveMatrixScale(frame, m_TxGlobalProperty.Get());
    const F32X3 box = m_AABBSizeProperty.Get();
    F32X4X4 scale = IdentityMatrix4x4();
    // The small addition keeps a flat box from making the matrix singular.
    scale.m[0] = box.x * 0.5f * size + FLT_EPSILON;
    scale.m[5] = box.y * 0.5f * size + FLT_EPSILON;
    scale.m[10] = box.z * 0.5f * size + FLT_EPSILON;
    F32X4X4 scaled;
    MultiplyMatrix4x4(scaled, scale, frame);
    MultiplyMatrix4x4(m_DebugMatrix, scaled, viewProjection);

    // Drawn when there is no sound: a full cone, whose rim shrinks to about the point (0, 0, -1).
    F32X2 cone{360.0f, 360.0f};
    F32X2 range{1.0f, 20.0f};
    if (CSound* sound = GetSound())
    {
        cone = sound->ConeProperty().Get();
        range = sound->AttenuationRangeProperty().Get();
    }
    // Half the cone angle in radians: 120 degrees gives 60, so the rim has radius 0.87 at z = 0.5.
    const float outer = cone.y * float(M_PI) / 360.0f;
    const float inner = cone.x * float(M_PI) / 360.0f;
    // Rounded cosine of 45 degrees, which turns eight points into a regular ring.
    const float c = 0.707f;
    CDebugLines& lines = GetDebugLineBuffers();
    lines.Clear();
    auto rim = [&](float s, float h) {
        const F32X3 points[] = {{0, s, h},  {-c * s, c * s, h}, {-s, 0, h}, {-c * s, -c * s, h},
                                {0, -s, h}, {c * s, -c * s, h}, {s, 0, h}, {c * s, c * s, h}};
        lines.positions.insert(lines.positions.end(), std::begin(points), std::end(points));
    };
    auto circle = [&](float r) {
        const F32X3 points[] = {{0, 0, r},  {-c * r, 0, c * r}, {-r, 0, 0}, {-c * r, 0, -c * r},
                                {0, 0, -r}, {c * r, 0, -c * r}, {r, 0, 0}, {c * r, 0, c * r}};
        lines.positions.insert(lines.positions.end(), std::begin(points), std::end(points));
    };
    // The order of the points is fixed, since the colours and indices below use their numbers: 0
    // origin, 1 to 8 outer rim, 9 marker, 10 to 17 inner rim, 18 progress, 19 to 34 circles.
    lines.positions.push_back({0, 0, 0});
    rim(std::sin(outer), std::cos(outer));
    lines.positions.push_back({0, 1, std::cos(outer)});
    rim(std::sin(inner), std::cos(inner));
    // Joined to the origin by a line that grows along z with `Value`, up to one unit at the end of
    // the sound.
    lines.positions.push_back({0, 0, m_Value.Get()});
    circle(range.x);
    circle(range.y);
    // Outer cone, marker and progress are opaque; the inner rim and the distance circles are half
    // transparent.
    for (uint32_t i = 0; i < lines.positions.size(); ++i)
        lines.colours.push_back(i <= 9 || i == 18 ? F32X4{0.0f, 0.5f, 1.0f, 1.0f} : F32X4{0.0f, 0.5f, 1.0f, 0.5f});
    auto line = [&](uint32_t a, uint32_t b) {
        lines.indices.push_back(a);
        lines.indices.push_back(b);
    };
    auto ring = [&](uint32_t first) {
        // The remainder closes the ring: from 10, the last line runs from 17 back to 10.
        for (uint32_t i = 0; i < 8; ++i)
            line(first + i, first + (i + 1) % 8);
    };
    for (uint32_t i = 1; i <= 8; ++i)
        line(0, i);
    ring(1);
    line(1, 9);
    ring(10);
    line(18, 0);
    ring(19);
    ring(27);
    SubmitDebugLines(m_DebugMatrix, lines);
    return true;
}

CNode* CreateTxSoundNode(const char16_t* name)
{
    return new CTxSound(name);
}

void UpdateTxSoundNode(CNode* node)
{
    if (CTxSound* emitter = PassNodeAs<CTxSound>(node))
        emitter->Update();
}
