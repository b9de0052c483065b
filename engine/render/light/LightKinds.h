#pragma once
// The light kinds: `Tx:Light:Point`, `Tx:Light:Omni`, `Tx:Light:Fill`, `Tx:Light:Spot`,
// `Tx:Light:Directional`, `Tx:Light:Map`, `Tx:Light:MapDirectional` and `Tx:Light:Area`. Each
// keeps its range (`Far`), bounds and per-view matrices up to date; the spot and directional
// lights render shadow maps, at most once per engine frame. Main thread only.
#include "engine/render/light/Light.h"

/// `Tx:Light:Point`: light from a point.
class CTxLightPoint : public CTxLight
{
public:
    explicit CTxLightPoint(const char16_t* name);
    /// Bounds of +-Far, as the omni light's: the transform's unit box would keep the light from
    /// every object farther than half a unit.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
};

/// `Tx:Light:Omni`: a glowing sphere.
class CTxLightOmni : public CTxLight
{
public:
    explicit CTxLightOmni(const char16_t* name);
    ~CTxLightOmni() override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    CPropertyF32& RadiusProperty() { return m_Radius; }
    CPropertyF32& EmissionSurfaceProperty() { return m_EmissionSurface; }

private:
    CPropertyF32 m_Radius;
    CPropertyF32 m_EmissionSurface;
};

/// `Tx:Light:Fill`: diffuse light inside a falloff volume (sphere or box).
class CTxLightFill : public CTxLight
{
public:
    explicit CTxLightFill(const char16_t* name);
    ~CTxLightFill() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    CPropertyEnumeration& FalloffShapeProperty() { return m_FalloffShape; }

private:
    CPropertyEnumeration m_FalloffShape;
};

/// `Tx:Light:Spot`: a cone of light with a shadow map.
class CTxLightSpot : public CTxLight
{
public:
    explicit CTxLightSpot(const char16_t* name);
    ~CTxLightSpot() override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool UpdateView(const CHandle& camera) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    void RenderShadow(const CHandle& camera) override { RenderShadowInMapArray(camera); }
    void ReleaseShadowSlot() override { ReleaseShadowInMapArray(); }

    CPropertyF32& RadiusProperty() { return m_Radius; }
    CPropertyF32X2& ConeProperty() { return m_Cone; }
    CPropertyF32& ConeFalloffProperty() { return m_ConeFalloff; }
    CPropertyBool& SpecularOvershotProperty() { return m_SpecularOvershot; }

    /// The spot's axis in the view camera's space.
    F32X3 cameraDirection{0, 0, 1};

private:
    void SetRange();

    CPropertyF32 m_Radius;
    CPropertyF32X2 m_Cone;
    CPropertyF32 m_ConeFalloff;
    CPropertyBool m_SpecularOvershot;
};

/// `Tx:Light:Directional`: parallel light along -z, shadowed through a unit box that the node's
/// transform places and scales.
class CTxLightDirectional : public CTxLight
{
public:
    explicit CTxLightDirectional(const char16_t* name);
    ~CTxLightDirectional() override;
    bool UpdateView(const CHandle& camera) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    void RenderShadow(const CHandle& camera) override { RenderShadowInMapArray(camera); }
    void ReleaseShadowSlot() override { ReleaseShadowInMapArray(); }

    CPropertyF32& RadiusProperty() { return m_Radius; }

private:
    CPropertyF32 m_Radius;
};

/// `Tx:Light:Map`: a baked light map.
class CTxLightMap : public CTxLight
{
public:
    explicit CTxLightMap(const char16_t* name);
    bool UpdateView(const CHandle& camera) override;
};

/// `Tx:Light:MapDirectional`: a baked directional light map of three images.
class CTxLightMapDirectional : public CTxLight
{
public:
    explicit CTxLightMapDirectional(const char16_t* name);
    ~CTxLightMapDirectional() override;
    bool UpdateView(const CHandle& camera) override;
    /// All three images or none.
    uint32_t AddToList(std::vector<CHandle>& list) override;

    CPropertyReference& MapYProperty() { return m_MapY; }
    CPropertyReference& MapZProperty() { return m_MapZ; }

private:
    CPropertyReference m_MapY;
    CPropertyReference m_MapZ;
};

/// `Tx:Light:Area`: a rectangle sized by the node's x and y scale.
class CTxLightArea : public CTxLight
{
public:
    explicit CTxLightArea(const char16_t* name);
    ~CTxLightArea() override;
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    bool UpdateView(const CHandle& camera) override;
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    CPropertyF32& EmissionSurfaceProperty() { return m_EmissionSurface; }

private:
    CPropertyF32 m_EmissionSurface;
};

/// The range of a point or omni light: sqrt(emission / cutoff - 1), 0 when the light never
/// reaches the cutoff, 1e6 without a cutoff.
float PointLightRange(float emission, float cutoff);
/// The spot's form of the range with its horizontal cone angle in degrees.
float SpotLightRange(float emission, float cutoff, float coneDegrees);

/// Draws light debug lines: positions, colours and index pairs under one model-view-projection.
using LightDebugLineDrawer = bool (*)(const F32X4X4& modelViewProjection, const std::vector<F32X3>& positions,
                                      const std::vector<F32X4>& colors, const std::vector<uint32_t>& indices);
/// The line draw lights hand their shapes to (null: shapes are built but not drawn).
void SetLightDebugLineDrawer(LightDebugLineDrawer drawer);
/// The last shapes built, for tests.
const std::vector<F32X3>& GetLightDebugPositions();
const std::vector<uint32_t>& GetLightDebugIndices();

/// Registers the light kinds and `Render:Full` with their factories and help texts.
void RegisterLightNodeTypes();
