#pragma once
// The render module's node (type `System:Render`, a single instance) as far as the engine and
// the game need it now: its settings, its per-frame update (the render-side passes in their
// order, the window's among them, so the window messages are pumped once per frame), the image
// and texture node classes whose per-frame steps the update runs. Making it starts the render
// device and registers the render module's node types; destroying it drops the shader programs
// and stops the device. Its frame ends by rendering every window.
#include "engine/core/Node.h"
#include "engine/core/NodeType.h"
#include "engine/core/PropertyEvent.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Image.h"
#include "engine/render/Texture2.h"
#include "engine/render/generators/TextureGenerators.h"

#include <cstdint>
#include <string>

/// "Disabled", "Enabled", "Window": the swap interval every window sets when it presents.
extern const char16_t* const g_RenderVSyncOptions[4];

/// The node type `System:Render`.
class CSystemRender : public CNode
{
public:
    explicit CSystemRender(const char16_t* name);
    ~CSystemRender() override;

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
};

/// Keeps one `System:Render` node: answers the live one, else makes it (and registers the
/// render module's types).
CNode* CreateSystemRenderNode(const char16_t* name);
/// The live render module node, or null.
CSystemRender* GetRenderSystem();
/// Registers the render module's types (`Image`, `Image:File`, `Image:Texture`, `Texture2`,
/// `Texture2:File`, `Noise:Texture2`, `Wave:Texture2`, `Window`, `Mesh:Text2`, the mesh types) with their
/// pass steps.
void RegisterRenderNodeTypes();
/// `Mesh:Text2` is drawn here but made by the interface layer above: that layer hands over its
/// factory and its cursor-blink step, and RegisterRenderNodeTypes registers the type with them
/// (without a factory, and so abstract, when nobody has).
void SetTextMeshType(NodeFactory factory, TypePassStep blink);
/// The step of the `System:Render` pass.
void UpdateSystemRenderNode(CNode* node);
/// The image step: an image that is not disabled forgets its changed rectangles (uploads read
/// them earlier in the frame).
void UpdateImageNode(CNode* node);
