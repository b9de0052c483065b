#pragma once
// `Tx:Light:Cascade`: a directional light whose shadow is split along the view camera's depth
// into up to four cascades. Every update it splits the camera's range between its near plane and
// `CascadeFar`, fits a sphere around each slice of the camera frustum and builds an orthographic
// light-space view-projection per slice (snapped to the shadow map's texels with
// `Stabilization`). Each light holds a group of consecutive layers of the render module's cascade
// array, one layer per cascade, kept from frame to frame as shadow-map lights keep their layer.
// Main thread only.
#include "engine/render/light/Light.h"

/// The cascades per light: the render module's `ShadowMapCascade` z clamped to 1..4 (4 without a
/// render module).
uint32_t GetCascadeCount();

/// `Tx:Light:Cascade`.
class CTxLightCascade : public CTxLight
{
public:
    static constexpr uint32_t kMaxCascades = 4;

    /// One cascade's matrices and bounding sphere.
    struct SCascade
    {
        F32X4X4 viewProjection = IdentityMatrix4x4();
        F32X4X4 viewProjectionInverse = IdentityMatrix4x4();
        F32X4X4 viewToShadow = IdentityMatrix4x4();
        F32X3 sphereCentre{0, 0, 0};
        float sphereRadius = 0.0f;
        float splitFar = 0.0f;
    };

    explicit CTxLightCascade(const char16_t* name);
    ~CTxLightCascade() override;

    void PullProperty(CProperty* property) override;
    /// Fits the cascades to the view's camera (or `DebugCamera`), places the `Map` projection and
    /// renders the cascades' shadow maps; always takes part (`Overshoot`).
    bool UpdateView(const CHandle& camera) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    void RenderShadow(const CHandle& camera) override;
    void ReleaseShadowSlot() override;

    /// Fills the cascades, their planes and the light's box from `cascadeCamera`.
    void ComputeCascades();

    CPropertyF32& RadiusProperty() { return m_Radius; }
    CPropertyF32& CascadeBiasProperty() { return m_CascadeBias; }
    CPropertyF32& CascadeFarProperty() { return m_CascadeFar; }
    CPropertyReference& DebugCameraProperty() { return m_DebugCamera; }
    CPropertyBool& StabilizationProperty() { return m_Stabilization; }

    const SCascade& GetCascade(uint32_t index) const { return m_Cascades[index]; }
    const F32X4 (&GetCascadePlanes(uint32_t index) const)[6] { return m_CascadePlanes[index]; }
    const CHandle& GetCascadeCamera() const { return m_CascadeCamera; }

private:
    CPropertyF32 m_Radius;
    CPropertyF32 m_CascadeBias;
    CPropertyF32 m_CascadeFar;
    CPropertyReference m_DebugCamera;
    CPropertyBool m_Stabilization;
    SCascade m_Cascades[kMaxCascades];
    F32X4 m_CascadePlanes[kMaxCascades][6] = {};
    CHandle m_CascadeCamera;
};

/// The group of cascade layers a light may render into: its own group, else the first group
/// whose first layer is free or held by a dead or disabled node; -1 when none. A group g is
/// layers g x count .. g x count + count - 1.
int32_t FindCascadeGroup(const CTextureArray& array, const CHandle& light, uint32_t count);
/// The first layer of the group the light rendered into last, or -1.
int32_t FindHeldCascadeLayer(const CTextureArray* array, const CHandle& light, uint32_t count);

CNode* CreateTxLightCascade(const char16_t* name);
