#pragma once
// Node type `Set:Sound`: a set of sounds whose gain and mute scale all of them, which can be
// disabled as a whole, and whose `Time` node is the clock their emitters follow. A set may sit in
// another set through `Set`; chains are followed upwards and stop at a set met before, so a
// cycle of sets neither hangs nor counts twice. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/value/Set.h"

class CTime;

class CSetSound : public CSet
{
public:
    explicit CSetSound(const char16_t* name);
    ~CSetSound() override;

    /// `Gain`, `Mute` and `StateGlobal` make every member recompute its set gain.
    void OnPropertyChanged(CProperty* property) override;

    /// The set this one forwards to (its `Set`), when that is a sound set.
    CSetSound* GetParentSet() const;
    /// The `Time` node of this set, else of the sets above it; null when none has one.
    CTime* FindTime();

    CPropertyReference& TimeProperty() { return m_Time; }
    CPropertyF32& GainProperty() { return m_Gain; }
    CPropertyBool& MuteProperty() { return m_Mute; }

private:
    void TellMembers();

    CPropertyReference m_Time;
    CPropertyF32 m_Gain;
    CPropertyBool m_Mute;
};

CNode* CreateSetSoundNode(const char16_t* name);
