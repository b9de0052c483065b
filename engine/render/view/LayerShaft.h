#pragma once
// `Layer:Shaft`: screen-space light shafts. The light sources are the `Tx:Render` objects under
// the `Tx` roots (gathered again only after `Tx` changes); each visible source is drawn into an
// emission mask, smeared away from its screen position with a sample kernel of the chosen shape,
// and the sum of all sources, optionally blurred, is added to the view's colour. Main thread
// only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

#include <vector>

extern const char16_t* const g_LayerShaftShapeOptions[5];

/// The most samples a kernel has.
constexpr uint32_t kShaftMostSamples = 128;

/// A sample kernel: offsets (x then y per sample) and weights summing to 1.
struct SShaftKernel
{
    float offsets[kShaftMostSamples * 2] = {};
    float weights[kShaftMostSamples] = {};
    uint32_t count = 0;
};

/// Fills the kernel of a shape ("Spiral", "Polygon", "Star", "Disk": 0 to 3) and answers the
/// sample count; a kernel that would pass 128 samples stops at 127.
uint32_t BuildShaftKernel(SShaftKernel& kernel, uint32_t shape, uint32_t quality, uint32_t morphology,
                          float rotationDegrees);

class CLayerShaft : public CLayerPost
{
public:
    explicit CLayerShaft(const char16_t* name);
    ~CLayerShaft() override;

    void OnPropertyChanged(CProperty* property) override;
    /// True when there were light sources; false without a camera or sources.
    bool Render(const CHandle& view) override;

    const std::vector<CHandle>& GetSources() const { return m_Sources; }
    CPropertyReferenceVector& TxProperty() { return m_Tx; }

private:
    void Gather();

    CPropertyEnumeration m_SShape;
    CPropertyU32 m_SQuality;
    CPropertyU32 m_SMorphology;
    CPropertyF32 m_SRotation;
    CPropertyReferenceVector m_Tx;
    CPropertyF32 m_ShaftThreshold;
    CPropertyF32 m_ShaftRadius;
    CPropertyF32 m_ShaftBlur;
    CPropertyF32 m_ShaftPower;
    CPropertyF32X3 m_ShaftColor;
    bool m_GatherNeeded = false;
    std::vector<CHandle> m_Sources;
};

CNode* CreateLayerShaft(const char16_t* name);
