#pragma once
// The render module's node (type `System:Render`, a single instance): the render settings as its
// properties, the texture arrays it owns for materials and shadows, the screen triangle and cube
// draws every full-screen pass uses, the mouse cursor, and its per-frame update (the render-side
// passes in their order, ending by rendering every window). Making it starts the render device
// (unless something else already did) and registers the render module's node types; destroying
// it unregisters them, drops the shader programs and stops the device it started.
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Image.h"
#include "engine/render/Texture2.h"
#include "engine/render/TextureArray.h"
#include "engine/render/generators/TextureGenerators.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// "Disabled", "Enabled", "Window": the swap interval every window sets when it presents.
extern const char16_t* const g_RenderVSyncOptions[4];

/// The node type `System:Render`.
class CSystemRender : public CNode
{
public:
    explicit CSystemRender(const char16_t* name);
    ~CSystemRender() override;

    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// A touch of the `Cursor` node rebuilds the cursor; everything else as the node base.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    /// One full-screen triangle with the "FrameSize", "ViewSize", "PixelSize" and "ViewOffset"
    /// uniforms of the viewport, drawn with the current program.
    static void DrawScreenTriangle();
    /// The unit cube (0..1 on each axis, 36 indices) with the current program.
    static void DrawCube();
    /// Releases the vertex buffers of the two draws (made again on their next use).
    static void ReleaseDrawBuffers();
    /// Enables or disables each node with a "Usage" of Normal, Cavity, Occlusion or Height by the
    /// matching `Texture...` setting.
    void ApplyTextureUsageSwitches(const std::vector<CHandle>& nodes);
    /// The system cursor from the `Cursor` node's image, else the arrow.
    void UpdateCursor();
    /// Whether windows made from now on are aware of the display's density (`DisplayScale` false).
    void ApplyDisplayScale();

    /// Material arrays: 0 SRGBA8, 1 RGBA8, 2 SRGB8, 3 R8 (made by the frame from the settings).
    std::unique_ptr<CTextureArray>& MaterialArray(uint32_t index) { return m_MaterialArrays[index & 3]; }
    CTextureArray* GetShadowCascadeArray() const { return m_ShadowCascadeArray.get(); }
    /// Cascades per cascaded light: `ShadowMapCascade` z clamped to 1..4, the most a light's record holds.
    uint32_t GetCascadeCount();
    CTextureArray* GetShadowMapArray() const { return m_ShadowMapArray.get(); }
    /// The lens layer's scratch texture, kept here.
    std::unique_ptr<CGpuTexture>& LensScratch() { return m_LensScratch; }
    /// `Material:Render` nodes whose constant records were packed this frame, in record order.
    std::vector<CHandle>& MaterialRecords() { return m_MaterialRecords; }

    /// The render module's frame: the render-side passes, in order, then every window renders.
    void Update();
    /// Renders every `Window`, the last created first.
    void RenderAllWindows();

    CPropertyEnumeration& VendorProperty() { return m_Vendor; }
    CPropertyU32X2& ResolutionProperty() { return m_Resolution; }
    CPropertyEnumeration& VSyncProperty() { return m_VSync; }
    CPropertyEvent& ShaderUpdateProperty() { return m_ShaderUpdate; }
    CPropertyU32X2& MaterialSRGBA8Property() { return m_MaterialSRGBA8; }
    CPropertyU32X2& MaterialRGBA8Property() { return m_MaterialRGBA8; }
    CPropertyU32X2& MaterialSRGB8Property() { return m_MaterialSRGB8; }
    CPropertyU32X2& MaterialR8Property() { return m_MaterialR8; }
    CPropertyU32X3& ShadowMapCascadeProperty() { return m_ShadowMapCascade; }
    CPropertyU32X2& ShadowMapProperty() { return m_ShadowMap; }
    CPropertyEnumeration& ShadowQualityProperty() { return m_ShadowQuality; }
    CPropertyEnumeration& LightingProperty() { return m_Lighting; }
    CPropertyF32& ZInfiniteProperty() { return m_ZInfinite; }
    CPropertyF32& LODFactorProperty() { return m_LODFactor; }
    CPropertyBool& LODTransitionProperty() { return m_LODTransition; }
    CPropertyF32X2& ProximityDitherProperty() { return m_ProximityDither; }
    CPropertyBool& TextureNormalProperty() { return m_TextureNormal; }
    CPropertyBool& TextureHeightProperty() { return m_TextureHeight; }
    CPropertyBool& TextureCavityProperty() { return m_TextureCavity; }
    CPropertyBool& TextureOcclusionProperty() { return m_TextureOcclusion; }
    CPropertyString& ShaderCacheProperty() { return m_ShaderCache; }
    CPropertyU32& QuadTreeSizeProperty() { return m_QuadTreeSize; }
    CPropertyU32& QuadTreeMaxDeephProperty() { return m_QuadTreeMaxDeeph; }
    CPropertyReference& CursorProperty() { return m_Cursor; }
    CPropertyBool& DisplayScaleProperty() { return m_DisplayScale; }

private:
    CPropertyEnumeration m_Vendor;
    CPropertyU32X2 m_Resolution;
    CPropertyEnumeration m_VSync;
    CPropertyEvent m_ShaderUpdate;
    CPropertyU32X2 m_MaterialSRGBA8;
    CPropertyU32X2 m_MaterialRGBA8;
    CPropertyU32X2 m_MaterialSRGB8;
    CPropertyU32X2 m_MaterialR8;
    CPropertyU32X3 m_ShadowMapCascade;
    CPropertyU32X2 m_ShadowMap;
    CPropertyEnumeration m_ShadowQuality;
    CPropertyEnumeration m_Lighting;
    CPropertyF32 m_ZInfinite;
    CPropertyF32 m_LODFactor;
    CPropertyBool m_LODTransition;
    CPropertyF32X2 m_ProximityDither;
    CPropertyBool m_TextureNormal;
    CPropertyBool m_TextureHeight;
    CPropertyBool m_TextureCavity;
    CPropertyBool m_TextureOcclusion;
    CPropertyString m_ShaderCache;
    CPropertyEvent m_ShaderCacheSave;
    CPropertyEvent m_ShaderCacheLoad;
    CPropertyU32 m_QuadTreeSize;
    CPropertyU32 m_QuadTreeMaxDeeph;
    CPropertyReference m_Cursor;
    CPropertyBool m_DisplayScale;

    std::unique_ptr<CTextureArray> m_MaterialArrays[4];
    std::unique_ptr<CTextureArray> m_ShadowCascadeArray;
    std::unique_ptr<CTextureArray> m_ShadowMapArray;
    std::unique_ptr<CGpuTexture> m_LensScratch;
    std::vector<CHandle> m_MaterialRecords;
    /// Whether this node started the device (a device started before it is left running).
    bool m_OwnsDevice = false;
};

/// The handle of the live render module (null holder when none).
const CHandle& GetRenderModuleHandle();

/// Keeps one `System:Render` node: answers the live one, else makes it (and registers the
/// render module's types).
CNode* CreateSystemRenderNode(const char16_t* name);
/// The live render module node, or null.
CSystemRender* GetRenderSystem();
/// Registers the render module's 105 types in their fixed order, with their pass steps.
void RegisterRenderNodeTypes();
/// Unregisters them in the module's teardown order (`Texture` and `Layer:Tx` stay).
void UnregisterRenderNodeTypes();
/// The registration table: its length and the name at a position (null past the end).
size_t CountRenderNodeTypes();
const char16_t* GetRenderNodeTypeName(size_t index);
/// `Mesh:Text2` is drawn here but made by the interface layer above: that layer hands over its
/// factory and its cursor-blink step, and RegisterRenderNodeTypes registers the type with them
/// (without a factory, and so abstract, when nobody has).
void SetTextMeshType(NodeFactory factory, TypePassStep blink);
/// The factory of a model node type (`FBX:Mesh`, ...) that the model layer above makes; installed
/// before the render module registers its types.
void SetModelNodeFactory(const char16_t* typeName, NodeFactory factory);
/// The step of the `System:Render` pass.
void UpdateSystemRenderNode(CNode* node);
/// The image step: an image that is not disabled forgets its changed rectangles (uploads read
/// them earlier in the frame).
void UpdateImageNode(CNode* node);
