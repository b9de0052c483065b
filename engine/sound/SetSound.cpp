/*
 * Spreads the gain, mute and enabled state of a sound set to its sounds. The set computes no
 * product itself: it tells its member sounds that something changed, and each one walks up the
 * chain of sets through GetParentSet and multiplies. FindTime climbs the same chain to find the
 * clock.
 */
#include "engine/sound/SetSound.h"

#include "engine/nodes/time/Time.h"
#include "engine/sound/Sound.h"

#include <vector>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
}

CSetSound::CSetSound(const char16_t* name)
    : CSet(name), m_Time(u"Time", u"/System/Time", u"Time", kSavedFlags, kMessageTouched),
      m_Gain(u"Gain", 0.0f, 1.0f, 1.0f, kSavedFlags), m_Mute(u"Mute", false, kSavedFlags)
{
    // The members are the sounds that name the set; no tree or type collects them.
    m_NodeTreeProperty.SetFlags(0);
    m_NodeTypeProperty.SetFlags(0);
    AddProperties({&m_Time, &m_Gain, &m_Mute});
}

CSetSound::~CSetSound()
{
    RemovePropertiesDownTo(&m_Time);
}

CSetSound* CSetSound::GetParentSet() const
{
    return dynamic_cast<CSetSound*>(m_SetProperty.GetTargetNode().As<CNode>());
}

CTime* CSetSound::FindTime()
{
    // Sets already visited. If A sits in B and B in A, and neither has a Time, the third step
    // meets A again and returns null.
    std::vector<const CSetSound*> seen;
    for (CSetSound* set = this; set != nullptr; set = set->GetParentSet())
    {
        for (const CSetSound* s : seen)
            if (s == set)
                return nullptr;
        seen.push_back(set);
        if (CTime* time = dynamic_cast<CTime*>(set->m_Time.GetTargetNode().As<CNode>()))
            return time;
    }
    return nullptr;
}

void CSetSound::TellMembers()
{
    // A member's reaction may change the member list: walk a copy.
    const std::vector<CHandle> members = GetMembers();
    for (const CHandle& member : members)
        if (CSound* sound = dynamic_cast<CSound*>(member.As<CNode>()))
            sound->OnGainChanged();
}

void CSetSound::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Gain || property == &m_Mute)
    {
        TellMembers();
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        // The base class's reaction to the state change may end this set's life, so a handle is
        // taken first and checked before the members are told.
        const CHandle self(GetHandle());
        CSet::OnPropertyChanged(property);
        if (self.IsAlive())
            TellMembers();
        return;
    }
    CSet::OnPropertyChanged(property);
}

CNode* CreateSetSoundNode(const char16_t* name)
{
    return new CSetSound(name);
}
