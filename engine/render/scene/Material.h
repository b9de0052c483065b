#pragma once
// Materials: the base `CRender` (the contract every material answers: shader file, lighting
// model, opacity, UV needs, defines, mask uniforms and uniforms; the common properties and the
// render state they map to) and the flat materials `Render:Flat` and `Render:QZNewMap`. Several
// objects may share one material. Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

class CTexture2;

/// The uniform value types of SetUniform.
enum : uint32_t
{
    kUniformInt = 0,
    kUniformFloat = 1,
    kUniformVec2 = 2,
    kUniformVec3 = 3,
    kUniformVec4 = 4,
    kUniformMat4 = 5,
    /// Int arrays go up whole under this type; kUniformInt sends only the first value.
    kUniformIntArray = 10,
    kUniformUint = 14,
};

extern const char16_t* const g_MaterialZTestOptions[10];
extern const char16_t* const g_MaterialSideOptions[4];
extern const char16_t* const g_MaterialBlendOptions[7];
extern const char16_t* const g_MaterialMaskModeOptions[7];

/// The material base; no node type of its own.
class CRender : public CNode
{
public:
    explicit CRender(const char16_t* name);
    ~CRender() override;

    /// ColorLinear = Color^2.2 x HsvToRgb(ColorHSV)^2.2.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

    virtual const char16_t* GetShaderFile() const = 0;
    /// 0: unlit.
    virtual uint32_t GetLighting() { return 0; }
    virtual bool AcceptsSSR() { return false; }
    virtual bool IsRefractive() { return false; }
    /// Enabled, writes depth and does not blend.
    virtual bool IsOpaque();
    /// The highest UV set the material reads.
    virtual uint32_t GetUvMax() { return 0; }
    /// Rebuilds the define list (the render module's per-frame material pass calls it).
    virtual void AddDefines();
    virtual void SetMaskUniforms(const CHandle& context);
    /// Mask uniforms, "Color" (linear unless the camera's view has `Gamma` 1.0), "Emission".
    virtual void SetUniforms(const CHandle& camera);
    /// The device state of the table: blending, culling, wire mode, alpha to coverage; the depth
    /// state is the pass's.
    void ApplyRenderState();

    const DefineList& GetDefineList() const { return m_Defines; }

    CPropertyBool& ZWriteProperty() { return m_ZWrite; }
    CPropertyEnumeration& ZTestProperty() { return m_ZTest; }
    CPropertyEnumeration& SideProperty() { return m_Side; }
    CPropertyBool& SidePreserveNormalProperty() { return m_SidePreserveNormal; }
    CPropertyEnumeration& BlendProperty() { return m_Blend; }
    CPropertyBool& WiredProperty() { return m_Wired; }
    CPropertyF32& MaskFactorProperty() { return m_MaskFactor; }
    CPropertyF32X2& MaskLimitProperty() { return m_MaskLimit; }
    CPropertyBool& AlphaToCoverageProperty() { return m_AlphaToCoverage; }
    CPropertyF32& DitherProperty() { return m_Dither; }
    CPropertyF32X3& ColorProperty() { return m_Color; }
    CPropertyF32X3& ColorLinearProperty() { return m_ColorLinear; }
    CPropertyF32X3& ColorHSVProperty() { return m_ColorHSV; }
    CPropertyF32X2& EmissionProperty() { return m_Emission; }
    CPropertyReference& MaskTextureProperty() { return m_MaskTexture; }
    CPropertyF32& MaskDistanceFieldProperty() { return m_MaskDistanceField; }

protected:
    /// The texture a set link names when its target is live, else null.
    static CTexture2* LiveTexture(CPropertyReference& reference);

    CPropertyBool m_ZWrite;
    CPropertyEnumeration m_ZTest;
    CPropertyEnumeration m_Side;
    CPropertyBool m_SidePreserveNormal;
    CPropertyEnumeration m_Blend;
    CPropertyBool m_Wired;
    CPropertyF32 m_MaskFactor;
    CPropertyF32X2 m_MaskLimit;
    CPropertyBool m_AlphaToCoverage;
    CPropertyF32 m_Dither;
    CPropertyF32X3 m_Color;
    CPropertyF32X3 m_ColorLinear;
    CPropertyF32X3 m_ColorBalance;
    CPropertyF32X3 m_ColorHSV;
    CPropertyF32X2 m_Emission;
    CPropertyReference m_MaskTexture;
    CPropertyU32 m_UvMask;
    CPropertyBool m_MaskTextureInvert;
    CPropertyEnumeration m_MaskTextureMode;
    CPropertyF32 m_MaskDistanceField;
    DefineList m_Defines;
};

/// `Render:Flat`: unlit, emissive, with an optional colour texture on unit 7.
class CRenderFlat : public CRender
{
public:
    explicit CRenderFlat(const char16_t* name);
    ~CRenderFlat() override;

    const char16_t* GetShaderFile() const override { return u"ForwardFlat.glsl"; }
    uint32_t GetUvMax() override { return m_Uv.Get(); }
    void AddDefines() override;
    /// With a `ColorTexture` link, unit 7 gets its texture, or White when it is not live.
    void SetMaskUniforms(const CHandle& context) override;

    CPropertyU32& UvProperty() { return m_Uv; }
    CPropertyReference& ColorTextureProperty() { return m_ColorTexture; }

private:
    CPropertyU32 m_Uv;
    CPropertyReference m_ColorTexture;
};

/// `Render:QZNewMap`: the world map's material.
class CRenderQZNewMap : public CRender
{
public:
    explicit CRenderQZNewMap(const char16_t* name);
    ~CRenderQZNewMap() override;

    const char16_t* GetShaderFile() const override { return u"QZNewMap.glsl"; }
    uint32_t GetUvMax() override { return m_Uv.Get(); }
    void AddDefines() override;
    void SetMaskUniforms(const CHandle& context) override;
    void SetUniforms(const CHandle& camera) override;

private:
    CPropertyU32 m_Uv;
    CPropertyReference m_Heightmap;
    CPropertyReference m_TexOcean;
    CPropertyReference m_TexLand;
    CPropertyReference m_TmpAvgGeoDeviation;
    CPropertyF32 m_SeaLevel;
    CPropertyBool m_IceSheet;
    CPropertyF32X2 m_LatitudeRange;
    CPropertyF32X2 m_AvgTempData;
    CPropertyF32 m_AvgTempDeviation;
};

/// The device texture of "/System/Texture/White" (looked up once and kept), 0 when it has none.
uint32_t GetWhiteTexture();

CNode* CreateRenderFlat(const char16_t* name);
CNode* CreateRenderQZNewMap(const char16_t* name);
/// The step of the render module's per-frame material pass: AddDefines.
void AddMaterialDefinesStep(CNode* node);
