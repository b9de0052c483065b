#pragma once
// Two small per-frame spatial nodes: `Wind`, a wind the renderer animates vertices with, and
// `Tx:Blend`, a transform mixed every frame from weighted source transforms.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"

/// Node type `Wind`: amplitude, frequency, the running time of its time base and the Z axis of its
/// `Parent` transform, gathered each frame into a snapshot for the renderer.
class CWind : public CTxAttachedNode
{
public:
    explicit CWind(const char16_t* name);
    ~CWind() override;

    /// The "Wind" pass step (Enabled and Paused nodes alike): refreshes the snapshot. Time and
    /// direction keep their last values while the time base or the Parent transform is missing.
    void Update();

    CPropertyF32& AmplitudeProperty() { return m_AmplitudeProperty; }
    CPropertyF32& FrequencyProperty() { return m_FrequencyProperty; }
    CTimeReference& TimeProperty() { return m_TimeProperty; }
    CPropertyReference& ParentProperty() { return m_ParentProperty; }

    // The snapshot the renderer reads: the 3D layer's prepass sends m_Time and m_Direction as the
    // uniforms "WindTime0" and "WindDirection0"; render objects that reference the node read
    // m_Amplitude and m_Frequency. All zero until the first pass.
    float m_Amplitude = 0.0f;
    float m_Frequency = 0.0f;
    /// Seconds.
    float m_Time = 0.0f;
    F32X3 m_Direction{0.0f, 0.0f, 0.0f};

private:
    CTimeReference m_TimeProperty;
    CPropertyF32 m_AmplitudeProperty;
    CPropertyF32 m_FrequencyProperty;
};

/// Node type `Tx:Blend`: each frame its Position, Quaternion and Scale are mixed from the nodes that
/// bear its name in the weighted `Source` transforms of itself and of the blends up its Parent
/// chain, so one blend at the root of a rig mixes whole poses bone by bone.
class CTxBlend : public CTx
{
public:
    /// Inputs one update collects at most; further sources are ignored.
    static constexpr uint32_t kMaxInputs = 256;
    /// Transforms the upward walk visits at most, so a Parent cycle ends.
    static constexpr uint32_t kMaxWalkDepth = 4096;

    explicit CTxBlend(const char16_t* name);
    ~CTxBlend() override;

    /// The "Tx:Blend" pass step; a Paused blend holds its transform.
    void Update();

    CPropertyReferenceVector& SourceProperty() { return m_SourceProperty; }
    CPropertyF32Vector& WeightProperty() { return m_WeightProperty; }

private:
    /// Fills the shared input arrays from this blend and the blends above it; answers the count.
    uint32_t CollectInputs();

    CPropertyReferenceVector m_SourceProperty;
    /// One weight per Source entry, in the same order.
    CPropertyF32Vector m_WeightProperty;
};
