#pragma once
// `Layer:ColorCorrection`: grades the view's colour in one full-screen pass (grading lookup,
// hue/saturation/value/contrast balance, white balance by colour temperature, overlay, film
// noise, sharpening, coloured vignette), each feature a define of "ColorCorrection.glsl". Main
// thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

class CLayerColorCorrection : public CLayerPost
{
public:
    explicit CLayerColorCorrection(const char16_t* name);
    ~CLayerColorCorrection() override;

    void OnPropertyChanged(CProperty* property) override;
    bool Render(const CHandle& view) override;

    /// The defines of the last render, in order.
    const DefineList& GetPassDefines() const { return m_PassDefines; }
    /// The colour of the temperature `ColorTemperature` selects.
    F32X3 GetTemperatureColor() const { return m_TemperatureColor; }

    CPropertyF32& ColorTemperatureProperty() { return m_ColorTemperature; }
    CPropertyF32X4& BalanceHSVCProperty() { return m_BalanceHSVC; }

private:
    CPropertyReference m_ColorGradingTexture;
    CPropertyF32 m_ColorTemperature;
    CPropertyF32X4 m_BalanceHSVC;
    CPropertyReference m_OverlayTexture;
    CPropertyF32 m_OverlayFactor;
    CPropertyReference m_NoiseTexture;
    CPropertyF32 m_NoisePower;
    CPropertyF32X2 m_NoiseScale;
    CPropertyF32 m_Sharpen;
    CPropertyBool m_SharpenCorrection;
    CPropertyF32X2 m_Vignette;
    CPropertyF32X3 m_VignetteColor;
    CPropertyF32 m_VignetteWeight;

    F32X3 m_TemperatureColor{1, 1, 1};
    DefineList m_PassDefines;
};

CNode* CreateLayerColorCorrection(const char16_t* name);
/// The kelvin of `ColorTemperature` t: 1000 K at 0, 5000 K at 0.5, 40000 K at 1.
float ColorTemperatureKelvin(float t);
