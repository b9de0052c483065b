/*
 * Declares a renderable that always names the same shader file and steers it through its
 * properties, which become shader defines and uniforms in the overridden hooks. The properties are
 * private, and just the lighting choice and the colour texture are handed out for changing. The
 * layer material state (record indices, mask layers and the mask array) is kept side by side in
 * the object and exposed through plain accessors, so that outside code can look at it without
 * taking it over.
 */
#pragma once
// `Render:Full`, the lit material of 3D objects ("ForwardRender.glsl"): a lighting model, colour,
// normal-gloss, specular, cavity and height textures, refraction, Fresnel, scattering, glint, the
// depth, distance and heightmap masks, detail, and layer materials blended by mask images.
// Main thread only.
#include "engine/render/scene/Material.h"

#include <memory>
#include <vector>

class CTextureArray;

// Eight entries, so an index into it has to stay within 0 to 7.
extern const char16_t* const g_MaterialLightingOptions[8];

class CRenderFull : public CRender
{
public:
    explicit CRenderFull(const char16_t* name);
    // Defined out of line because `m_MaterialMaskArray` owns a type that is only declared here:
    // deleting it through the `unique_ptr` needs the complete class.
    ~CRenderFull() override;

    void OnPropertyChanged(CProperty* property) override;
    const char16_t* GetShaderFile() const override { return u"ForwardRender.glsl"; }
    /// `Lighting`, or the render module's when "Inherit".
    uint32_t GetLighting() override;
    bool AcceptsSSR() override;
    // Read from the property at each call, so a change shows at once; exactly 0 means no
    // refraction.
    bool IsRefractive() override { return m_Refraction.Get() > 0.0f; }
    bool IsOpaque() override;
    uint32_t GetUvMax() override;
    void AddDefines() override;
    void SetMaskUniforms(const CHandle& context) override;
    void SetUniforms(const CHandle& camera) override;

    const std::vector<int32_t>& MaterialIndices() const { return m_MaterialIndices; }
    const std::vector<int32_t>& MaterialMaskLayers() const { return m_MaterialMaskLayers; }
    // A borrowed pointer, null while no array is held. This object keeps ownership, so the caller
    // must not delete it.
    CTextureArray* MaterialMaskArray() const { return m_MaterialMaskArray.get(); }

    CPropertyEnumeration& LightingProperty() { return m_Lighting; }
    CPropertyReference& ColorOpacityTextureProperty() { return m_ColorOpacityTexture; }

private:
    void AddLayerMaterialDefines();

    CPropertyF32 m_Refraction;
    CPropertyF32X3 m_RefractionAbsortion;
    CPropertyEnumeration m_Lighting;
    CPropertyU32 m_Uv;
    CPropertyF32 m_Fresnel;
    CPropertyF32X2 m_Opacity;
    CPropertyReference m_ColorOpacityTexture;
    CPropertyF32 m_Glint;
    CPropertyF32X2 m_Gloss;
    CPropertyF32 m_NormalScale;
    CPropertyReference m_NormalGlossTexture;
    CPropertyF32X3 m_Specular;
    CPropertyReference m_SpecularTexture;
    CPropertyBool m_SSR;
    CPropertyReference m_CavityTexture;
    CPropertyF32X4 m_Scattering;
    CPropertyF32X3 m_ScatteringColor;
    CPropertyF32 m_MaskDepth;
    CPropertyF32X2 m_MaskDistance;
    CPropertyReference m_MaskDistanceTarget;
    CPropertyBool m_MaskDistanceFlip;
    CPropertyF32X4 m_MaskHeightmap;
    CPropertyF32 m_Height;
    CPropertyReference m_HeightTexture;
    CPropertyReferenceVector m_Material;
    CPropertyReferenceVector m_MaterialMask;
    CPropertyReference m_Dust;
    CPropertyReference m_DustMask;
    CPropertyF32 m_FogFactor;
    CPropertyF32X3 m_Detail;

    std::unique_ptr<CTextureArray> m_MaterialMaskArray;
    std::vector<int32_t> m_MaterialIndices;
    std::vector<int32_t> m_MaterialMaskLayers;
};

CNode* CreateRenderFull(const char16_t* name);
