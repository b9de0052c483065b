#pragma once
// Noise nodes: value nodes whose `Value` is a smooth pseudo-random function of their own clock,
// one fractal gradient-noise signal per component, advanced by a time base's touches. Properties
// follow the noise through links that read `Value` or by being listed in the node's `Link` list,
// which the node writes on every clock step.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/value/ValueNode.h"

#include <cstdint>

/// The shared body of the three noise types; TBase is the value node class (CF32, CF32x2,
/// CF32x3), whose `Value` receives one noise signal per component. The members are defined and
/// instantiated for those three in Noise.cpp.
template <class TBase>
class CNoiseNode : public TBase
{
public:
    /// More octaves add detail far below what a value node can show; node files asking for more
    /// get this many, so that a huge count cannot stall the frame.
    static constexpr uint32_t kMaxOctaveCount = 8;

    explicit CNoiseNode(const char16_t* name);
    ~CNoiseNode() override;

    /// Message 128 from the time base (through `Time`): an Enabled node advances its clock by the
    /// time base's delta, marks `Value` dirty and writes the `Link` targets.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Computes `Value` from the clock and the noise parameters when it is read.
    void PullProperty(CProperty* property) override;
    /// `Link`: writes the targets; the rest as the value node.
    void OnPropertyChanged(CProperty* property) override;

    /// Writes `Value` (computed when dirty) into every resolved `Link` target that it converts to.
    void PushLinks();
    /// Seconds of the time base summed over the clock steps of this node (never saved).
    double GetClock() const { return m_Clock; }

    CTimeReference& TimeProperty() { return m_TimeProperty; }
    CPropertyReferenceVector& LinkProperty() { return m_LinkProperty; }
    CPropertyU32& SeedProperty() { return m_SeedProperty; }
    CPropertyU32& OctaveCountProperty() { return m_OctaveCountProperty; }
    CPropertyF32& FrequencyProperty() { return m_FrequencyProperty; }
    CPropertyF32& LacunarityProperty() { return m_LacunarityProperty; }
    CPropertyF32& PersistenceProperty() { return m_PersistenceProperty; }
    CPropertyBool& NormalizedProperty() { return m_NormalizedProperty; }

protected:
    CTimeReference m_TimeProperty;
    CPropertyReferenceVector m_LinkProperty;
    CPropertyU32 m_SeedProperty;
    CPropertyU32 m_OctaveCountProperty;
    /// Named `NoiseFrecuency` in node files.
    CPropertyF32 m_FrequencyProperty;
    CPropertyF32 m_LacunarityProperty;
    CPropertyF32 m_PersistenceProperty;
    CPropertyBool m_NormalizedProperty;
    double m_Clock = 0.0;
};

/// Node type `Noise:F32`: one noise signal; a `Value` set from outside goes on to the children's
/// `Cursor` as with `F32`.
class CNoiseF32 : public CNoiseNode<CF32>
{
public:
    explicit CNoiseF32(const char16_t* name) : CNoiseNode(name) {}
};

/// Node type `Noise:F32x2`: two independent signals.
class CNoiseF32x2 : public CNoiseNode<CF32x2>
{
public:
    explicit CNoiseF32x2(const char16_t* name) : CNoiseNode(name) {}
};

/// Node type `Noise:F32x3`: three independent signals.
class CNoiseF32x3 : public CNoiseNode<CF32x3>
{
public:
    explicit CNoiseF32x3(const char16_t* name) : CNoiseNode(name) {}
};

extern template class CNoiseNode<CF32>;
extern template class CNoiseNode<CF32x2>;
extern template class CNoiseNode<CF32x3>;
