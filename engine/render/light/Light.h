#pragma once
// Lights. `CTxLight` is the base of the `Tx:Light:` node types: a camera (so the kinds with shadow
// maps can render the scene from the light) with a colour (set or from a colour temperature), an
// intensity, a falloff, shadow settings, a projected image and an optional set of the nodes it
// lights. The kinds (point, omni, fill, spot, directional, map, map-directional, area) add their
// range, bounds and per-view matrices. Shadow maps live in layers of the render module's
// shadow-map array; a light keeps its layer while it renders. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/SceneMath.h"

#include <cstdint>
#include <vector>

class CTextureArray;

/// The light base; no node type of its own.
class CTxLight : public CTxCamera
{
public:
    explicit CTxLight(const char16_t* name);
    ~CTxLight() override;

    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnPropertyDirty(CProperty* property) override;
    /// The transform's view test (kept going when `Overshoot`), then viewToLight.
    bool UpdateView(const CHandle& camera) override;

    /// Appends the light's usable `Map` image; answers how many images it appended.
    virtual uint32_t AddToList(std::vector<CHandle>& list);
    /// Renders the light's shadow map for the view's camera (the base has none).
    virtual void RenderShadow(const CHandle& /*camera*/) {}
    /// Gives back the light's shadow layer (the base holds none).
    virtual void ReleaseShadowSlot() {}
    /// The caster's own bias plus the light's, unless the caster's third `Shadow` flag is set.
    virtual float GetShadowBias(const CHandle& caster);

    /// `Lit` decides when set (members only; `Overshoot` skips the box test), else the box test.
    bool AffectsNode(const CHandle& node);
    /// The node's box, moved into the light's space, overlaps the light's box.
    bool DefaultAffectsNode(const CHandle& node);

    /// Renders the `Lit` members that cast into the layer of the array; false when the light has
    /// no enabled, non-empty `Lit` set.
    bool RenderShadowMap(const CHandle& camera, CTextureArray& array, int32_t layer, uint32_t cascade);

    CPropertyReference& MapProperty() { return m_Map; }
    CPropertyReference& MapTxProperty() { return m_MapTx; }
    CPropertyF32& EmissionProperty() { return m_Emission; }
    CPropertyF32& TerminatorProperty() { return m_Terminator; }
    CPropertyF32X3& ColorProperty() { return m_Color; }
    CPropertyF32X3& ColorLinearProperty() { return m_ColorLinear; }
    CPropertyF32& ColorTemperatureProperty() { return m_ColorTemperature; }
    CPropertyReference& LitProperty() { return m_Lit; }
    CPropertyF32X2& LightComponentProperty() { return m_LightComponent; }
    CPropertyF32& ShadowBiasProperty() { return m_ShadowBias; }
    CPropertyF32& ShadowBlurProperty() { return m_ShadowBlur; }
    CPropertyF32X2& FalloffProperty() { return m_Falloff; }
    CPropertyBool& OvershootProperty() { return m_Overshoot; }
    CPropertyBool& ShadowProperty() { return m_Shadow; }

    F32X4X4 scaleFreeGlobal;
    F32X4X4 viewToLight;
    F32X4X4 shadowMatrix;
    F32X4X4 cameraToShadow;
    /// The frame (engine frame count + 1) of the last shadow render.
    uint32_t lastShadowFrame = 0;

protected:
    /// The range (camera `Far`) written at once, without a pull.
    void WriteFar(float value);
    /// Stores the light's box in its own space (`AABBOffset`, `AABBSize`) as a pull's answer: the
    /// dirty flags are cleared first, so that listeners told of the change read the new box.
    void StoreBounds(const F32X3& offset, const F32X3& size);
    /// Stores the box of the falloff volume of the shape (0 none, 1 sphere, 2 box; any other keeps
    /// the box): a sphere (or no shape) of radius f + m / S.x, or a box of f + 2m / S, with (f, m)
    /// the `Falloff` and S the global scale.
    void StoreFalloffBounds(uint32_t shape);
    /// Hides inherited properties the kind does not use.
    void HideProperties(std::initializer_list<CProperty*> properties);
    /// Whether a shadow render is due this frame (at most one per engine frame); marks it done.
    bool TakeShadowFrame();
    /// The slot protocol of the spot and directional kinds on the shadow-map array.
    void RenderShadowInMapArray(const CHandle& camera);
    void ReleaseShadowInMapArray();
    /// The view camera's model-view of the light (valid after UpdateView).
    const F32X4X4& ModelView() const { return m_ModelView; }

    CPropertyReference m_Map;
    CPropertyReference m_MapTx;
    CPropertyF32 m_Emission;
    CPropertyF32 m_Terminator;
    CPropertyF32X3 m_Color;
    CPropertyF32X3 m_ColorLinear;
    CPropertyF32 m_ColorTemperature;
    CPropertyReference m_Lit;
    CPropertyF32X2 m_LightComponent;
    CPropertyF32 m_ShadowBias;
    CPropertyF32 m_ShadowBlur;
    CPropertyF32X2 m_Falloff;
    CPropertyBool m_Overshoot;
    CPropertyBool m_Shadow;
};

/// Marks the layer as the light's, stamped with the next change stamp.
void AssignStampedHandle(CTextureArray& array, int32_t layer, const CHandle& light);
/// Frees the layer (no holder, both stamps 0).
void ReleaseTextureArraySlot(CTextureArray& array, int32_t layer);
/// The layer the light holds with a non-zero assign stamp, else -1.
int32_t FindHeldShadowSlot(const CTextureArray* array, const CHandle& light);
/// One layer per light (-1 for none) into GetMappedShadowSlots(); stamps each layer found as
/// used; answers how many lights have a layer.
uint32_t MapShadowSlots(CTextureArray* array, const std::vector<CHandle>& lights);
const std::vector<int32_t>& GetMappedShadowSlots();
