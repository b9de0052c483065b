#pragma once
// Resources: each `Entity:Resource` node is one resource (a food, a material, a tool ...).
#include "engine/core/PropertyValue.h"
#include "game/entity/Entity.h"

#include <cfloat>

/// `Entity:Resource`.
class CEntityResource : public CEntity
{
public:
    explicit CEntityResource(const char16_t* name)
        : CEntity(name), m_Decay(u"Decay", 0.0f, FLT_MAX, 0.0f, PropertyFlagCopied | PropertyFlagSaved)
    {
        AddProperties({&m_Decay});
    }
    ~CEntityResource() override { RemovePropertiesDownTo(&m_Decay); }

    /// "Decay": the game years a constitution stage of this resource lasts (times the
    /// constitution's raw scale); 0, and anything that is no number above 0, never decays.
    float GetDecay()
    {
        const float decay = m_Decay.Get();
        return decay > 0.0f && decay <= FLT_MAX ? decay : 0.0f;
    }
    CPropertyF32& DecayProperty() { return m_Decay; }

private:
    CPropertyF32 m_Decay;
};
