#pragma once
// The probe lights, which carry lighting baked beforehand rather than a light source:
// `Tx:Light:Environment` (a cube image lighting everything), `Tx:Light:Reflection` (a cube image
// for local reflections inside a falloff volume, optionally parallax-corrected against a box or
// sphere mesh) and `Tx:Light:Irradiance` (a grid of nine RGB spherical-harmonic coefficients per
// cell over a falloff volume). The cube probes are Ready exactly when their `Map` image is. Nothing
// here fills the images or coefficients: they are data. Main thread only.
#include "engine/core/PropertyList.h"
#include "engine/render/light/Light.h"

/// `Tx:Light:Environment`.
class CTxLightEnvironment : public CTxLight
{
public:
    explicit CTxLightEnvironment(const char16_t* name);
    ~CTxLightEnvironment() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Takes part in every view, whatever its bounds.
    bool UpdateView(const CHandle& camera) override;

    CPropertyReference& LightBakeLayerProperty() { return m_LightBakeLayer; }
    CPropertyBool& LightAutoUpdateProperty() { return m_LightAutoUpdate; }

    F32X4X4 lightInverse;

private:
    CPropertyReference m_LightBakeLayer;
    CPropertyBool m_LightAutoUpdate;
};

/// `Tx:Light:Reflection`.
class CTxLightReflection : public CTxLight
{
public:
    explicit CTxLightReflection(const char16_t* name);
    ~CTxLightReflection() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool UpdateView(const CHandle& camera) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    /// The parallax mode and the proxy's volume matrices from `ParallaxShape` and `ParallaxVolume`.
    void UpdateParallax();

    CPropertyEnumeration& FalloffShapeProperty() { return m_FalloffShape; }
    CPropertyEnumeration& ParallaxShapeProperty() { return m_ParallaxShape; }
    CPropertyReference& ParallaxVolumeProperty() { return m_ParallaxVolume; }
    CPropertyReference& LightBakeLayerProperty() { return m_LightBakeLayer; }
    CPropertyBool& LightAutoUpdateProperty() { return m_LightAutoUpdate; }

    F32X4X4 lightInverse;
    F32X4X4 lightToVolume;
    F32X4X4 volumeToLight;
    /// 0 none, 1 depth, 2 sphere volume, 3 box volume.
    int32_t parallaxMode = 0;

private:
    CPropertyEnumeration m_FalloffShape;
    CPropertyEnumeration m_ParallaxShape;
    CPropertyReference m_ParallaxVolume;
    CPropertyReference m_LightBakeLayer;
    CPropertyBool m_LightAutoUpdate;
};

/// `Tx:Light:Irradiance`.
class CTxLightIrradiance : public CTxLight
{
public:
    explicit CTxLightIrradiance(const char16_t* name);
    ~CTxLightIrradiance() override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    /// Samples the grid at the world position into sampledCoefficients. False, with one log line
    /// per light and cause, when the grid has cells of no size (`Falloff`.x not above 0) or fewer
    /// than nine coefficients per cell: the light then has nothing to give.
    bool PackShaderData(const F32X3& position);

    CPropertyEnumeration& FalloffShapeProperty() { return m_FalloffShape; }
    CPropertyU32X3& ResolutionProperty() { return m_Resolution; }
    CPropertyF32X3Vector& IrradianceCoeffProperty() { return m_IrradianceCoeff; }
    CPropertyReference& LightBakeLayerProperty() { return m_LightBakeLayer; }
    CPropertyBool& LightAutoUpdateProperty() { return m_LightAutoUpdate; }

    F32X3 sampledCoefficients[9] = {};

private:
    CPropertyEnumeration m_FalloffShape;
    CPropertyU32X3 m_Resolution;
    CPropertyF32X3Vector m_IrradianceCoeff;
    CPropertyReference m_LightBakeLayer;
    CPropertyBool m_LightAutoUpdate;
    /// The cause last logged (0 none, 1 no cell size, 2 short list), so a broken light logs once.
    uint32_t m_LoggedFault = 0;
};

CNode* CreateTxLightEnvironment(const char16_t* name);
CNode* CreateTxLightReflection(const char16_t* name);
CNode* CreateTxLightIrradiance(const char16_t* name);
