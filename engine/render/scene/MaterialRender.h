#pragma once
// `Material:Render`: a surface that objects blend in as a layer (through `Render:Full` or an
// environment modifier). It draws nothing itself: once a frame the render module asks it for its
// 336-byte constant record, which it packs again only after a change of its values, and for the
// places of its textures in the four shared material arrays; the shaders read the records as the
// block "Material". Also the modifiers that `Tx:Render` objects list
// (`Modifier:Environment`). Main thread only.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/MaterialRecords.h"
#include "engine/render/view/Layer.h"

#include <cstdint>

class CSystemRender;

/// Byte offsets of the fields of a material record.
enum EMaterialRecordOffset : uint32_t
{
    kRecordColorLayers = 0,
    kRecordColorLinear = 128,
    kRecordOpacity = 140,
    kRecordMaskFactor = 144,
    kRecordMaskLimit = 148,
    kRecordFlow = 156,
    kRecordMaskHeightmap = 160,
    kRecordMaskDirection = 176,
    kRecordMaskFlow = 192,
    kRecordMaskDistance = 208,
    kRecordMaskIsoline = 216,
    kRecordSpecular = 224,
    kRecordGloss = 236,
    kRecordMaskNoise = 240,
    kRecordMaskFrac = 248,
    kRecordUvTile = 256,
    kRecordUvOffset = 264,
    kRecordUvTileFar = 272,
    kRecordNormalScale = 280,
    kRecordGlint = 284,
    kRecordRadiance = 288,
    kRecordHeight = 292,
    kRecordShadowBlur = 296,
    kRecordUv = 300,
    kRecordSpecularLayer = 304,
    kRecordCavityLayer = 308,
    kRecordRadianceLayer = 312,
    kRecordHeightLayer = 316,
    kRecordNormalLayer = 320,
    kRecordNormalFarLayer = 324,
    kRecordColorFarLayer = 328,
    kRecordColorCount = 332,
};

/// The four material arrays, in the order of the render module's settings and units 15 to 18.
enum EMaterialArray : uint32_t
{
    kMaterialArrayColor = 0,
    kMaterialArrayNormal = 1,
    kMaterialArraySpecular = 2,
    kMaterialArraySingle = 3,
};

/// Node type `Material:Render`.
class CMaterialRender : public CNode, public IMaterialRecord
{
public:
    explicit CMaterialRender(const char16_t* name);
    ~CMaterialRender() override;

    /// ColorLinear = Color^2.2.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnPropertyDirty(CProperty* property) override;
    /// A copy put the property's default back without announcing it: the values are packed again,
    /// and ColorLinear follows a Color put back.
    void OnDefaultCopied(CProperty& property);

    float ReadMaskFactor() override { return m_MaskFactor.Get(); }
    /// The record and the define list, packed again after a change of any value; while a texture
    /// is linked its placements are asked every call (textures that find no layer in their array
    /// grow its setting, so they get one a frame later). The stamp changes only with the bytes or
    /// the defines.
    const uint8_t* PackConstants(uint64_t& stamp) override;
    const DefineList& GetDefineList() const { return m_Defines; }

    CPropertyF32& MaskFactorProperty() { return m_MaskFactor; }
    CPropertyF32X2& MaskNoiseProperty() { return m_MaskNoise; }
    CPropertyF32X2& MaskFracProperty() { return m_MaskFrac; }
    CPropertyF32X3& ColorProperty() { return m_Color; }
    CPropertyF32X3& ColorLinearProperty() { return m_ColorLinear; }
    CPropertyReferenceVector& ColorOpacityTextureProperty() { return m_ColorOpacityTexture; }
    CPropertyReference& NormalGlossTextureProperty() { return m_NormalGlossTexture; }
    CPropertyReference& RadianceTextureProperty() { return m_RadianceTexture; }
    CPropertyF32& RadianceProperty() { return m_Radiance; }
    CPropertyBool& FlowProperty() { return m_Flow; }
    CPropertyU32& UvProperty() { return m_Uv; }

private:
    CPropertyF32 m_MaskFactor;
    CPropertyF32X2 m_MaskLimit;
    CPropertyF32X2 m_MaskDistance;
    CPropertyF32X4 m_MaskDirection;
    CPropertyF32X4 m_MaskFlow;
    CPropertyF32X4 m_MaskHeightmap;
    CPropertyF32X2 m_MaskIsoline;
    CPropertyF32X2 m_MaskNoise;
    CPropertyF32X2 m_MaskFrac;
    CPropertyF32X3 m_Color;
    CPropertyF32X3 m_ColorLinear;
    CPropertyF32 m_Opacity;
    CPropertyReferenceVector m_ColorOpacityTexture;
    CPropertyF32 m_Glint;
    CPropertyF32 m_Gloss;
    CPropertyF32 m_NormalScale;
    CPropertyReference m_NormalGlossTexture;
    CPropertyF32X3 m_Specular;
    CPropertyReference m_SpecularTexture;
    CPropertyReference m_CavityTexture;
    CPropertyF32 m_Radiance;
    CPropertyReference m_RadianceTexture;
    CPropertyF32 m_Height;
    CPropertyReference m_HeightTexture;
    CPropertyF32 m_Anisotropy;
    CPropertyReference m_AnisotropyTexture;
    CPropertyF32 m_ShadowBlur;
    CPropertyU32 m_Uv;
    CPropertyF32X2 m_UvTile;
    CPropertyF32X2 m_UvOffset;
    CPropertyReference m_Direction;
    CPropertyBool m_Flow;
    CPropertyReference m_NormalGlossTextureFar;
    CPropertyReference m_ColorOpacityTextureFar;
    CPropertyF32X2 m_UvTileFar;

    /// The fields and defines of the values (every field but the texture layers).
    void PackValues(uint8_t* record, DefineList& defines);
    /// The texture layers and their defines.
    void PlaceTextures(uint8_t* record, DefineList& defines);
    bool AnyTextureLinked();

    /// The values' defines, then the textures'.
    DefineList m_Defines;
    /// The list being packed (kept for its room).
    DefineList m_PackDefines;
    size_t m_ValueDefineCount = 0;
    alignas(16) uint8_t m_Record[kMaterialRecordBytes] = {};
    /// The change stamp of the record's last change (0: never packed).
    uint64_t m_RecordStamp = 0;
    /// A value changed since the last packing.
    bool m_ValuesDirty = true;
    /// A texture reference was set at the last packing.
    bool m_TexturesLinked = false;
};

/// Adds one layer to a material-array setting (x: resolution, y: layers) whose resolution is not
/// 0, up to the device's largest layer count; at that count it stays and says so once. Answers
/// whether it grew.
bool GrowMaterialArray(CPropertyU32X2& setting);
/// Puts the image into the render module's material array (kMaterialArray...): its layer, or -1
/// when it has none yet (the array is then grown when it is missing or full).
int32_t PlaceMaterialTexture(CSystemRender& render, uint32_t array, CNode& image);
/// The record index of a material packed this frame, or -1.
int32_t FindPackedMaterial(const CNode* material);

/// A feature set that objects add to their material: base of the modifier node types.
class CModifier : public CNode
{
public:
    explicit CModifier(const char16_t* name) : CNode(name) {}
    void PullProperty(CProperty* property) override { (void)property; }
    /// Appends the modifier's defines to the object's list.
    virtual void AddDefines(DefineList& defines) = 0;
    /// Sets the modifier's uniforms and textures on the current program.
    virtual void SetUniforms(const CHandle& camera) = 0;
};

/// Node type `Modifier:Environment`: water and wetness, occlusion terms, puddles, and snow, moss
/// and caustic layer materials.
class CModifierEnvironment : public CModifier
{
public:
    explicit CModifierEnvironment(const char16_t* name);
    ~CModifierEnvironment() override;

    void AddDefines(DefineList& defines) override;
    void SetUniforms(const CHandle& camera) override;
    /// A set `Water` shape that is not Disabled, with a non-zero `Height` and a `Texture` that
    /// resolves.
    bool HasWater();

    CPropertyF32& AOFadeProperty() { return m_AOFade; }
    CPropertyF32X2& AOContactProperty() { return m_AOContact; }
    CPropertyBool& PuddleProperty() { return m_Puddle; }
    CPropertyReference& SnowProperty() { return m_Snow; }
    int32_t GetSnowIndex() const { return m_SnowIndex; }

private:
    CPropertyReference m_Water;
    CPropertyReference m_Caustic;
    CPropertyF32X2 m_Wetness;
    CPropertyReference m_AO;
    CPropertyF32 m_AOFade;
    CPropertyF32 m_AOSpherical;
    CPropertyF32X2 m_AOContact;
    CPropertyBool m_Puddle;
    CPropertyF32 m_PuddleValue;
    CPropertyReference m_Snow;
    CPropertyReference m_Moss;

    int32_t m_CausticIndex = -1;
    int32_t m_SnowIndex = -1;
    int32_t m_MossIndex = -1;
    uint32_t m_MaterialCount = 0;
    bool m_SnowListed = false;
    bool m_MossListed = false;
};

CNode* CreateMaterialRender(const char16_t* name);
CNode* CreateModifierEnvironment(const char16_t* name);
/// Registers `Material:Render` and `Modifier:Environment` (replacing what was registered before).
void RegisterLayerMaterialTypes();
