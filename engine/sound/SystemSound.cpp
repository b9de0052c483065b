/*
 * Runs the listener side of the sound engine through one node, which opens the device and
 * registers the emitter, sound and set types only if that succeeded. Property changes go straight
 * to OpenAL as they happen. The frame step then follows the default output, places the listener
 * from the referenced transform, derives its velocity and walks the emitters. Teardown goes the
 * other way: types first, device last. A file-level handle to the node serves both the factory and
 * `GetSystemSound`.
 */
#include "engine/sound/SystemSound.h"

#include "engine/core/Frame.h"
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/core/Window.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/sound/SetSound.h"
#include "engine/sound/Sound.h"
#include "engine/sound/TxSound.h"
#include "platform/SoundDevice.h"

#include <cfloat>

// The position in this table is the number handed to `SetDistanceModel`, so the order must not
// change; the closing null marks the end.
const char16_t* const g_SoundDistanceModeOptions[8] = {u"NoAttenuation", u"Inverse",  u"InverseClamped",
                                                       u"Linear",        u"LinearClamped", u"Exponent",
                                                       u"ExponentClamped", nullptr};

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
CHandle g_SystemSound;

void LogSoundLine(uint32_t level, const std::u16string& text)
{
    // The text goes in as an argument, so a percent sign inside it is not read as a format.
    PrintLog(level, u"%ls", text.c_str());
}

/// The window's suspend notice pauses the device; the window keeps a copy of the paused flag.
void PauseOnSuspend()
{
    PauseSoundDevice();
    SetSoundDevicePaused(IsSoundOutputPaused());
}

CTx* ListenerNode(CPropertyReference& listener)
{
    // Null both when nothing is referenced and when the target is not a transform.
    return dynamic_cast<CTx*>(listener.GetTargetNode().As<CNode>());
}
} // namespace

CSystemSound::CSystemSound(const char16_t* name)
    : CNode(name), m_ChannelCount(u"ChannelCount", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_DistanceMode(u"DistanceMode", 0, g_SoundDistanceModeOptions, kSavedFlags),
      m_Listener(u"Listener", u"", u"Tx", kSavedFlags, kMessageTransform),
      m_Gain(u"Gain", 0.0f, 1.0f, 0.5f, kSavedFlags), m_DopplerFactor(u"DopplerFactor", 0.0f, FLT_MAX, 0.0f, kSavedFlags),
      m_SoundSpeed(u"SoundSpeed", 0.0f, FLT_MAX, 343.3f, kSavedFlags)
{
    AddProperties({&m_ChannelCount, &m_DistanceMode, &m_Listener, &m_Gain, &m_DopplerFactor, &m_SoundSpeed});
    // Set before the device is opened, so that lines logged while opening already have somewhere
    // to go.
    SetSoundLogSink(LogSoundLine);
    m_OwnsDevice = OpenSoundDevice();
    if (!m_OwnsDevice)
        return;
    // OpenAL keeps its own listener defaults until a property changes.
    RegisterNodeType(u"Tx:Sound", u"Qor Sound Emitter", CreateTxSoundNode, true);
    RegisterNodeType(u"Sound:File", u"Sound from file", CreateSoundFileNode, true);
    RegisterNodeType(u"Set:Sound", u"Set Sound", CreateSetSoundNode, true);
    SetTypePassStep(u"Tx:Sound", UpdateTxSoundNode);
}

CSystemSound::~CSystemSound()
{
    if (m_OwnsDevice)
    {
        // The instances go while the context lives, so their sources and buffers are released.
        UnregisterNodeType(u"Tx:Sound");
        UnregisterNodeType(u"Sound:File");
        UnregisterNodeType(u"Set:Sound");
        // Must follow the three unregistrations, because sources and buffers can only be released
        // while their context exists.
        CloseSoundDevice();
        SetSoundDevicePaused(false);
    }
    // Names the first property this class added; a new one placed before it in the constructor
    // must be named here instead.
    RemovePropertiesDownTo(&m_ChannelCount);
}

void CSystemSound::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Gain)
        SetListenerGain(m_Gain.Get());
    else if (property == &m_StateGlobalProperty)
    {
        // A state other than Enabled silences the listener with gain 0 and leaves `Gain` itself
        // alone, so enabling again restores it.
        SetListenerGain(m_StateGlobalProperty.GetIndex() == kStateEnabled ? m_Gain.Get() : 0.0f);
        CNode::OnPropertyChanged(property);
    }
    else if (property == &m_Listener)
    {
    }
    else if (property == &m_DistanceMode)
        SetDistanceModel(static_cast<int>(m_DistanceMode.GetIndex()));
    else if (property == &m_DopplerFactor)
        SetDopplerFactor(m_DopplerFactor.Get());
    else if (property == &m_SoundSpeed)
        SetSpeedOfSound(m_SoundSpeed.Get());
    else
        CNode::OnPropertyChanged(property);
    // What the reactions left in OpenAL's error state is not reported.
    TakeSoundError();
}

void CSystemSound::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Listener)
    {
        if (message == kMessageTransform)
            PlaceListener();
        return;
    }
    // Messages through any other link end here; those without a link go on to the base node.
    if (link.Get() != nullptr)
        return;
    CNode::HandleMessage(message, sender, link);
}

void CSystemSound::PlaceListener()
{
    if (CTx* listener = ListenerNode(m_Listener))
        SetListenerTransform(listener->TxGlobalProperty().Get().m);
}

void CSystemSound::Update()
{
    FollowDefaultSoundDevice();
    SetSoundDevicePaused(IsSoundOutputPaused());
    if (CTx* listener = ListenerNode(m_Listener))
    {
        SetListenerTransform(listener->TxGlobalProperty().Get().m);
        const double delta = GetFrameDeltaF64();
        // A frame of no time measures no velocity (it would be infinite): the last one stands.
        if (m_DopplerFactor.Get() > 0.0f)
        {
            if (delta > 0.0)
            {
                // Distance moved over frame time: 0.5 units in 0.02 s is 0.5 * 50 = 25 units per
                // second.
                const F32X3 position = listener->PositionGlobalProperty().Get();
                const float inverse = static_cast<float>(1.0 / delta);
                SetListenerVelocity((position.x - m_PreviousPosition.x) * inverse,
                                    (position.y - m_PreviousPosition.y) * inverse,
                                    (position.z - m_PreviousPosition.z) * inverse);
                m_PreviousPosition = position;
            }
        }
        else
            SetListenerVelocity(0.0f, 0.0f, 0.0f);
    }
    // Emitters run after the listener is placed, so they play against this frame's position;
    // without a device their type was not registered here.
    if (m_OwnsDevice)
        WalkTypeInstances(CName(u"Tx:Sound"), UpdateTxSoundNode);
}

CNode* CreateSystemSoundNode(const char16_t* name)
{
    // Taken before the call below, which may make the node; afterwards a new node could not be
    // told from an old one.
    const bool fresh = !g_SystemSound.IsAlive();
    CNode* node = MakeSingleInstance<CSystemSound>(g_SystemSound, name);
    if (fresh)
        SetSoundPauseCallback(PauseOnSuspend);
    return node;
}

CSystemSound* GetSystemSound()
{
    return g_SystemSound.As<CSystemSound>();
}

void UpdateSystemSoundNode(CNode* node)
{
    if (CSystemSound* sound = PassNodeAs<CSystemSound>(node))
        sound->Update();
}
