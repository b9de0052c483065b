#pragma once
// Fog volumes: transforms that thicken the shaded scene. A box fog fills its node's unit cube, a
// sphere fog its unit sphere, and an ambient fog the whole scene (it joins every view, wherever it
// stands). The views gather them per kind and the 3D layer's shading pass hands them to the
// material shaders, which compute the density. Main thread only.
#include "engine/nodes/transform/Tx.h"

extern const char16_t* const kFogAmbientHelp;
extern const char16_t* const kFogSphereHelp;
extern const char16_t* const kFogBoxHelp;

/// The fog base: density, colour, emission and an optional light scattered in the fog.
class CTxFog : public CTx
{
public:
    explicit CTxFog(const char16_t* name);
    ~CTxFog() override;

    /// ColorLinear = Color^2.2.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    const float* GetDebugColor() const override;

    CPropertyF32& DensityProperty() { return m_Density; }
    CPropertyF32& DensityBiasProperty() { return m_DensityBias; }
    CPropertyF32X3& ColorProperty() { return m_Color; }
    CPropertyF32X3& ColorLinearProperty() { return m_ColorLinear; }
    CPropertyF32& EmissionProperty() { return m_Emission; }
    CPropertyReference& LightProperty() { return m_Light; }
    CPropertyF32& LightScatteringProperty() { return m_LightScattering; }

protected:
    /// Draws the lines built from first on under diag(size) x TxGlobal, in the fog's colour.
    bool DrawFogLines(const F32X4X4& viewProjection, float size);

    CPropertyF32 m_Density;
    CPropertyF32 m_DensityBias;
    CPropertyF32X3 m_Color;
    CPropertyF32X3 m_ColorLinear;
    CPropertyF32 m_Emission;
    CPropertyReference m_Light;
    CPropertyF32 m_LightScattering;
    mutable float m_DebugColor[3] = {1, 1, 1};
};

/// `Tx:Fog:Box`: the node's scaled and turned unit cube.
class CTxFogBox : public CTxFog
{
public:
    explicit CTxFogBox(const char16_t* name) : CTxFog(name) {}
};

/// `Tx:Fog:Sphere`: the unit sphere (bounds -1 to 1) under the node's transform.
class CTxFogSphere : public CTxFog
{
public:
    explicit CTxFogSphere(const char16_t* name);
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
};

/// `Tx:Fog:Ambient`: fills the scene; takes part in every view with current matrices.
class CTxFogAmbient : public CTxFog
{
public:
    explicit CTxFogAmbient(const char16_t* name) : CTxFog(name) {}
    bool UpdateView(const CHandle& camera) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    /// Camera space to fog space, as of the last UpdateView (GetModelView is the other way).
    const F32X4X4& GetModelViewInverse() const { return m_ModelViewInverse; }

private:
    F32X4X4 m_ModelViewInverse = IdentityMatrix4x4();
};

CNode* CreateTxFogAmbient(const char16_t* name);
CNode* CreateTxFogSphere(const char16_t* name);
CNode* CreateTxFogBox(const char16_t* name);
