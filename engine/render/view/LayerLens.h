#pragma once
// `Layer:Lens`: screen-space lens effects on the view's colour, each only when enabled and in
// this order: motion blur (along the camera's motion or the prepass's velocities), a lens flare,
// bloom over five levels with an optional dirt texture, lens distortion and vignette, then eye
// adaptation into the render module's shared 1 x 1 exposure texture and tone mapping. Main
// thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

class CGpuTexture;
class CViewBase;

extern const char16_t* const g_LensMotionBlurOptions[4];
extern const char16_t* const g_LensMotionBlurQualityOptions[5];
extern const char16_t* const g_LensToneOperatorOptions[8];
extern const char16_t* const g_LensToneLuminanceOptions[6];
extern const char16_t* const g_LensTestOptions[4];

class CLayerLens : public CLayerPost
{
public:
    explicit CLayerLens(const char16_t* name);
    ~CLayerLens() override;

    void OnPropertyChanged(CProperty* property) override;
    /// True when at least one effect is enabled; false when it returned without drawing.
    bool Render(const CHandle& view) override;
    /// The layer's define list, built when empty (only `Vignette` and `Test` changes empty it).
    const DefineList& BuildDefines();
    /// The motion-blur step: waits one frame after the view's camera changed.
    void RenderMotionBlur(CViewBase& view);

    CPropertyEnumeration& MotionBlurProperty() { return m_MotionBlur; }
    CPropertyF32X2& MotionBlurParamProperty() { return m_MotionBlurParam; }
    CPropertyF32X2& BloomProperty() { return m_Bloom; }
    CPropertyF32X2& FlareProperty() { return m_Flare; }
    CPropertyEnumeration& ToneOperatorProperty() { return m_ToneOperator; }
    CPropertyF32X2& ToneExposureProperty() { return m_ToneExposure; }
    CPropertyF32X2& ToneExposureLimitProperty() { return m_ToneExposureLimit; }
    CPropertyF32X2& LensDistortionProperty() { return m_LensDistortion; }
    CPropertyF32X2& VignetteProperty() { return m_Vignette; }
    CPropertyEnumeration& TestProperty() { return m_Test; }

private:
    void RenderFlare(CViewBase& view, CGpuTexture& color, CGpuTexture& copy, CGpuTexture& scratch);
    void RenderBloom(CViewBase& view, CGpuTexture& color, CGpuTexture& copy, CGpuTexture& scratch);
    void RenderTone(CViewBase& view, CGpuTexture& color, CGpuTexture& copy);

    CPropertyEnumeration m_MotionBlur;
    CPropertyEnumeration m_MotionBlurQuality;
    CPropertyF32X2 m_MotionBlurParam;
    CPropertyU32 m_MotionBlurPasses;
    CPropertyF32X2 m_Bloom;
    CPropertyF32X2 m_BloomRadius;
    CPropertyF32X3 m_BloomColor;
    CPropertyF32 m_BloomColorPower;
    CPropertyReference m_DustTexture;
    CPropertyF32 m_Dust;
    CPropertyF32X2 m_Flare;
    CPropertyF32 m_FlareRange;
    CPropertyF32 m_FlareAberration;
    CPropertyU32 m_FlareLenses;
    CPropertyReference m_FlareShapeTexture;
    CPropertyF32X2 m_FlareBlur;
    CPropertyF32X3 m_FlareColor;
    CPropertyEnumeration m_ToneOperator;
    CPropertyEnumeration m_ToneLuminance;
    CPropertyF32X2 m_ToneExposure;
    CPropertyF32X2 m_ToneExposureLimit;
    CPropertyF32X2 m_LensDistortion;
    CPropertyF32X2 m_Vignette;
    CPropertyEnumeration m_Test;

    CHandle m_LastCamera;
};

CNode* CreateLayerLens(const char16_t* name);
/// The render module's shared exposure texture (1 x 1 RGBA16F), made on first use and holding
/// the neutral exposure 1 until its first exposure pass; null without a module or device.
CGpuTexture* GetLensExposureTexture();
