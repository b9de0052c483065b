#include "engine/sound/SystemSound.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/core/Window.h"
#include "platform/SoundDevice.h"

#include <cfloat>

const char16_t* const g_SoundDistanceModeOptions[8] = {u"NoAttenuation", u"Inverse",  u"InverseClamped",
                                                       u"Linear",        u"LinearClamped", u"Exponent",
                                                       u"ExponentClamped", nullptr};

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
CHandle g_SystemSound;
} // namespace

CSystemSound::CSystemSound(const char16_t* name)
    : CNode(name), m_ChannelCount(u"ChannelCount", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_DistanceMode(u"DistanceMode", 0, g_SoundDistanceModeOptions, kSavedFlags),
      m_Listener(u"Listener", u"", u"Tx", kSavedFlags, kMessageTransform),
      m_Gain(u"Gain", 0.0f, 1.0f, 0.5f, kSavedFlags), m_DopplerFactor(u"DopplerFactor", 0.0f, FLT_MAX, 0.0f, kSavedFlags),
      m_SoundSpeed(u"SoundSpeed", 0.0f, FLT_MAX, 343.3f, kSavedFlags)
{
    AddProperties({&m_ChannelCount, &m_DistanceMode, &m_Listener, &m_Gain, &m_DopplerFactor, &m_SoundSpeed});
}

CSystemSound::~CSystemSound()
{
    RemovePropertiesDownTo(&m_ChannelCount);
}

CNode* CreateSystemSoundNode(const char16_t* name)
{
    const bool fresh = !g_SystemSound.IsAlive();
    CNode* node = MakeSingleInstance<CSystemSound>(g_SystemSound, name);
    if (fresh)
        SetSoundPauseCallback(PauseSoundDevice);
    return node;
}

void UpdateSystemSoundNode(CNode* node)
{
    if (CSystemSound* sound = PassNodeAs<CSystemSound>(node))
        sound->Update();
}

