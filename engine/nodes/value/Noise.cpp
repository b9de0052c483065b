#include "engine/nodes/value/Noise.h"

#include "engine/core/Convert.h"
#include "engine/core/Noise.h"
#include "engine/nodes/time/Time.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kNoiseSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

void SumOctaves(float& out, double x, double f, double l, double p, int32_t n, int32_t seed)
{
    SumGradientNoiseOctaves1(out, x, f, l, p, n, seed);
}
void SumOctaves(F32X2& out, double x, double f, double l, double p, int32_t n, int32_t seed)
{
    SumGradientNoiseOctaves2(out, x, f, l, p, n, seed);
}
void SumOctaves(F32X3& out, double x, double f, double l, double p, int32_t n, int32_t seed)
{
    SumGradientNoiseOctaves3(out, x, f, l, p, n, seed);
}

/// Clamped to [-1, 1] (a sum of octaves may exceed it), then optionally mapped to [0, 1]. NaN,
/// which a NaN persistence from a node file gives, reads as the signal's rest value 0.
float Finish(float c, bool normalized)
{
    c = std::isnan(c) ? 0.0f : std::clamp(c, -1.0f, 1.0f);
    return normalized ? c * 0.5f + 0.5f : c;
}
void FinishAll(float& v, bool normalized)
{
    v = Finish(v, normalized);
}
void FinishAll(F32X2& v, bool normalized)
{
    v.x = Finish(v.x, normalized);
    v.y = Finish(v.y, normalized);
}
void FinishAll(F32X3& v, bool normalized)
{
    v.x = Finish(v.x, normalized);
    v.y = Finish(v.y, normalized);
    v.z = Finish(v.z, normalized);
}
} // namespace

template <class TBase>
CNoiseNode<TBase>::CNoiseNode(const char16_t* name)
    : TBase(name), m_TimeProperty(this), m_LinkProperty(u"Link", nullptr, 0, nullptr, kNoiseSavedFlags, 0u),
      m_SeedProperty(u"NoiseSeed", 0u, UINT32_MAX, 0u, kNoiseSavedFlags),
      m_OctaveCountProperty(u"NoiseOctaveCount", 1u, kMaxOctaveCount, 4u, kNoiseSavedFlags),
      m_FrequencyProperty(u"NoiseFrecuency", -FLT_MAX, FLT_MAX, 0.5f, kNoiseSavedFlags),
      m_LacunarityProperty(u"NoiseLacunarity", 1.0f, FLT_MAX, 2.0f, kNoiseSavedFlags),
      m_PersistenceProperty(u"NoisePersistence", -FLT_MAX, FLT_MAX, 1.0f, kNoiseSavedFlags),
      m_NormalizedProperty(u"NoiseNormalized", false, kNoiseSavedFlags)
{
    this->AddProperties({&m_TimeProperty, &m_LinkProperty, &m_SeedProperty, &m_OctaveCountProperty,
                         &m_FrequencyProperty, &m_LacunarityProperty, &m_PersistenceProperty, &m_NormalizedProperty});
}

template <class TBase>
CNoiseNode<TBase>::~CNoiseNode()
{
    this->RemovePropertiesDownTo(&m_TimeProperty);
}

template <class TBase>
void CNoiseNode<TBase>::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message != kMessageTouched || link.Get() != &m_TimeProperty)
    {
        TBase::HandleMessage(message, sender, link);
        return;
    }
    // A paused node keeps its clock, and with it its value.
    if (this->GetStateGlobalIndex() != kStateEnabled)
        return;
    if (const CTime* time = dynamic_cast<const CTime*>(m_TimeProperty.GetTargetNode().As<CNode>()))
        m_Clock += time->GetDelta();
    const CHandle self(this->GetHandle());
    this->m_ValueProperty.SetDirty(true);
    if (!self.IsAlive())
        return;
    PushLinks();
}

template <class TBase>
void CNoiseNode<TBase>::PullProperty(CProperty* property)
{
    if (property != &this->m_ValueProperty)
    {
        TBase::PullProperty(property);
        return;
    }
    const uint32_t seed = m_SeedProperty.Get();
    const uint32_t octaves = std::min(m_OctaveCountProperty.Get(), kMaxOctaveCount);
    const float persistence = m_PersistenceProperty.Get();
    const float lacunarity = m_LacunarityProperty.Get();
    const float frequency = m_FrequencyProperty.Get();
    auto value = this->m_ValueProperty.GetStored();
    // Octave i uses the seed s + i, wrapping as the 32-bit number it is.
    SumOctaves(value, m_Clock, frequency, lacunarity, persistence, static_cast<int32_t>(octaves),
               static_cast<int32_t>(seed));
    FinishAll(value, m_NormalizedProperty.Get());
    // Stored while being pulled: neither pushed to the children's cursors nor touching the node.
    this->m_ValueProperty.Set(value);
}

template <class TBase>
void CNoiseNode<TBase>::OnPropertyChanged(CProperty* property)
{
    if (property == &m_LinkProperty)
    {
        PushLinks();
        return;
    }
    TBase::OnPropertyChanged(property);
}

template <class TBase>
void CNoiseNode<TBase>::PushLinks()
{
    m_LinkProperty.Pull();
    const CHandle self(this->GetHandle());
    const uint32_t sourceType = this->m_ValueProperty.GetType();
    // By index, re-reading the list each time: a target's reaction may change this node's links
    // or destroy the node.
    for (size_t i = 0; i < m_LinkProperty.GetLinks().size(); ++i)
    {
        CPropertyLink& link = m_LinkProperty.GetLinks()[i];
        void* target = link.GetValuePointer();
        if (target == nullptr)
            continue;
        const uint32_t targetType = link.GetPartType();
        CHandle targetProperty(link.GetTargetProperty());
        const void* source = this->m_ValueProperty.GetValue();
        // Computing the value may have moved a target that lives in a list.
        target = link.GetValuePointer();
        CProperty* property = targetProperty.As<CProperty>();
        if (target == nullptr || property == nullptr)
            continue;
        if (!ConvertValue(target, targetType, source, sourceType))
            continue;
        property->NotifyChanged();
        if (!self.IsAlive())
            return;
    }
}

template class CNoiseNode<CF32>;
template class CNoiseNode<CF32x2>;
template class CNoiseNode<CF32x3>;
