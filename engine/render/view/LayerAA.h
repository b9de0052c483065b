#pragma once
// `Layer:AA`: anti-aliasing of the view's colour. FXAA is one screen pass; TAA accumulates the
// jittered frames in the view's history target along the prepass's velocities (a velocity-error
// compute pass first when asked), then sharpens or copies the history back. Main thread only.
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

class CViewBase;

extern const char16_t* const g_LayerAAOperatorOptions[3];

class CLayerAA : public CLayerPost
{
public:
    explicit CLayerAA(const char16_t* name);
    ~CLayerAA() override;

    /// Always true.
    bool Render(const CHandle& view) override;
    void RenderTemporal(CViewBase& view);

    CPropertyEnumeration& OperatorProperty() { return m_Operator; }
    CPropertyBool& TAAProperty() { return m_TAA; }
    CPropertyU32& ComputeGroupSizeProperty() { return m_ComputeGroupSize; }
    /// The engine frame of the last TAA run (0 before the first).
    uint32_t GetLastTemporalFrame() const { return m_LastTemporalFrame; }

private:
    CPropertyEnumeration m_Operator;
    CPropertyF32 m_FXAAQuality;
    CPropertyF32 m_FXAAEdgeThreshold;
    CPropertyF32 m_FXAAEdgeThresholdMin;
    CPropertyBool m_TAA;
    CPropertyBool m_TAAODissocludedFix;
    CPropertyBool m_TAASharpen;
    CPropertyBool m_TAACompute;
    CPropertyU32 m_ComputeGroupSize;
    uint32_t m_LastTemporalFrame = 0;
    bool m_TemporalRan = false;
};

CNode* CreateLayerAA(const char16_t* name);
