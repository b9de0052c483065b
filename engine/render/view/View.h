#pragma once
// The view base `CViewBase`, shared by `Window` (onto the screen) and `View` (into a texture): its
// ordered layers, its render targets at `RenderSize`, its cameras brought up to date each frame,
// the render queue (the lights, fog volumes, billboards and LOD nodes found in the sets of its scene
// layers) and the gamma pass. Main thread only, with the render device's context current while
// rendering.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/GpuTexture.h"
#include "engine/render/TextureArray.h"
#include "engine/render/view/Layer.h"

#include <memory>
#include <vector>

/// The view base (no node type of its own).
class CViewBase : public CNode
{
public:
    explicit CViewBase(const char16_t* name);
    ~CViewBase() override;

    void OnPropertyChanged(CProperty* property) override;
    /// Placed in the tree, the view looks for its system layers, which could not resolve before;
    /// those missing still wait for their nodes.
    void SetParent(const CHandle& parent) override;

    /// Draws the view (Window and View implement it).
    virtual void Render() {}
    /// One frame of the layers into the targets; answers the texture holding the finished image
    /// (the multisample colour when `MSAA` is on and the last layer drawn was a scene layer, or
    /// none drew), null when the targets could not be made (logged once; the frame is skipped).
    virtual CGpuTexture* RenderLayers();
    /// Draws source into the bound output at the origin, to the power 1 / `Gamma`.
    void ApplyGamma(const CGpuTexture* source, int32_t x, int32_t y);

    const DefineList& GetDefines();
    /// (2^level / width, 2^level / height) of RenderSize, kept as the pixel size.
    F32X2 GetPixelSize(uint32_t level);
    /// The jitter of `JitterIndex` in clip units of a pixel.
    F32X2 GetJitterOffset();
    uint32_t GetJitterIndex() const { return m_JitterIndex; }

    CGpuTexture* GetColorTarget() const { return m_Color.get(); }
    CGpuTexture* GetMultisampleColorTarget() const { return m_MsColor.get(); }
    /// The colour layers draw into: the multisample one with `MSAA`.
    CGpuTexture* GetDrawColorTarget();
    /// The single-sample depth.
    CGpuTexture* GetSingleDepthTarget() const { return m_Depth.get(); }
    /// The multisample target when `MSAA` is on, else the single-sample one.
    CGpuTexture* GetDepthTarget();
    CGpuTexture* GetVelocityTarget();
    CGpuTexture* GetScreenIdTarget();
    CGpuTexture* GetAuxTarget();
    /// The occlusion blur's scratch: the occlusion target's size and format, with mips.
    CGpuTexture* GetOcclusionScratchTarget();
    CGpuTexture* GetDepthCopyTarget();
    CGpuTexture* GetColorCopyTarget();
    CGpuTexture* GetColorScratchTarget();
    CGpuTexture* GetHistoryTarget() const { return m_History.get(); }

    /// Resolves the multisample colour into ColorTarget and the multisample depth into the
    /// single-sample depth (nothing without `MSAA`).
    void ResolveMultisample();
    /// Copies ColorTarget into the multisample colour, so that a scene layer draws over the
    /// post-processed image.
    void CopyColorToMultisample();

    /// Rebuilds the render queue from the sets of the scene layers of `Layer`.
    void CollectRenderQueue();
    /// One node joins (or leaves) the render queue.
    void UpdateRenderQueue(const CHandle& node, bool remove);

    uint32_t GetRenderWidth() const { return m_RenderWidth; }
    uint32_t GetRenderHeight() const { return m_RenderHeight; }
    void SetRenderSize(uint32_t width, uint32_t height)
    {
        m_RenderWidth = width;
        m_RenderHeight = height;
    }
    uint32_t GetStereoEye() const { return m_StereoEye; }
    const CHandle& GetCurrentLayer() const { return m_CurrentLayer; }

    // The render queue.
    std::vector<CHandle> LightNodes;
    std::vector<CHandle> FogNodes;
    std::vector<CHandle> BillboardNodes;
    std::vector<CHandle> LodNodes;
    std::vector<CHandle> ObjectNodes;
    /// How often each tracked node was found in the sets; 32 bits, so 256 finds do not wrap.
    std::vector<uint32_t> ObjectUseCounts;

    // The lights and fog volumes taking part in this view, one list per kind (LightGather.cpp).
    std::vector<CHandle> DirectionalLights;
    std::vector<CHandle> CascadeLights;
    std::vector<CHandle> IrradianceLights;
    std::vector<CHandle> ReflectionLights;
    std::vector<CHandle> EnvironmentLights;
    std::vector<CHandle> AreaLights;
    std::vector<CHandle> SpotLights;
    std::vector<CHandle> MapLights;
    std::vector<CHandle> MapDirectionalLights;
    std::vector<CHandle> OmniLights;
    std::vector<CHandle> FillLights;
    std::vector<CHandle> PointLights;
    std::vector<CHandle> AmbientFogs;
    std::vector<CHandle> SphereFogs;
    std::vector<CHandle> BoxFogs;

    /// Sorts the fog volumes of the render queue into their lists; true when any is listed.
    bool CollectFogVolumes(const CHandle& camera);
    /// Sorts the lights into their lists (their per-view updates may render shadow maps) and
    /// writes the records of six kinds into the light constant buffers; answers true.
    bool CollectLights(const CHandle& camera);
    /// The light texture arrays (null when not made).
    CTextureArray* GetIrradianceArray() const { return m_IrradianceArray.get(); }
    CTextureArray* GetReflectionArray() const { return m_ReflectionArray.get(); }
    CTextureArray* GetMapArray() const { return m_MapArray.get(); }
    CTextureArray* GetMapDirectionalArray() const { return m_MapDirArray.get(); }
    CTextureArray* GetLightColorArray() const { return m_LightColorArray.get(); }
    CTextureArray* GetLightColorCubeArray() const { return m_LightColorCubeArray.get(); }

    CPropertyReferenceVector& LayerProperty() { return m_Layer; }
    CPropertyReferenceVector& LayerSystemProperty() { return m_LayerSystem; }
    CPropertyBool& HDRProperty() { return m_HDR; }
    CPropertyBool& MSAAProperty() { return m_MSAA; }
    CPropertyBool& TAAProperty() { return m_TAA; }
    CPropertyBool& VelocityProperty() { return m_Velocity; }
    CPropertyBool& ScreenIdProperty() { return m_ScreenId; }
    CPropertyF32& GammaProperty() { return m_Gamma; }
    CPropertyF32& TextureAAProperty() { return m_TextureAA; }
    CPropertyBool& StereoProperty() { return m_Stereo; }
    CPropertyF32& StereoIPDProperty() { return m_StereoIPD; }
    CPropertyBool& ClearProperty() { return m_Clear; }
    CPropertyReference& Camera3Property() { return m_Camera3; }
    CPropertyReference& Camera2Property() { return m_Camera2; }
    CPropertyU32& LIrradianceTextureProperty() { return m_LIrradianceTexture; }
    CPropertyU32X2& LReflectionTextureProperty() { return m_LReflectionTexture; }
    CPropertyU32X2& LMapTextureProperty() { return m_LMapTexture; }
    CPropertyU32X2& LMapDirTextureProperty() { return m_LMapDirTexture; }
    CPropertyU32X2& LColorTextureProperty() { return m_LColorTexture; }
    CPropertyU32X2& LColorCubeProperty() { return m_LColorCube; }

protected:
    /// Which of the four queue lists a node belongs in; null when none.
    std::vector<CHandle>* QueueListFor(CNode* node);
    /// Steps 1 to 4 of the frame; false when a target the frame needs could not be made.
    bool PrepareTargets();
    void DestroyAllTargets();
    /// Remakes a light texture array after its property changed; true when the property was one.
    bool OnLightTexturePropertyChanged(CProperty* property);

    CPropertyReferenceVector m_Layer;
    CPropertyReferenceVector m_LayerSystem;
    CPropertyBool m_HDR;
    CPropertyBool m_MSAA;
    CPropertyBool m_TAA;
    CPropertyBool m_Velocity;
    CPropertyBool m_ScreenId;
    CPropertyF32 m_Gamma;
    CPropertyF32 m_TextureAA;
    CPropertyBool m_Stereo;
    CPropertyF32 m_StereoIPD;
    CPropertyBool m_Clear;
    CPropertyReference m_Camera3;
    CPropertyReference m_Camera2;
    CPropertyU32 m_LIrradianceTexture;
    CPropertyU32X2 m_LReflectionTexture;
    CPropertyU32X2 m_LMapTexture;
    CPropertyU32X2 m_LMapDirTexture;
    CPropertyU32X2 m_LColorTexture;
    CPropertyU32X2 m_LColorCube;

    uint32_t m_RenderWidth = 0;
    uint32_t m_RenderHeight = 0;
    F32X2 m_PixelSize{0, 0};
    DefineList m_Defines;
    bool m_DefinesBuilt = false;
    CHandle m_CurrentLayer;
    uint32_t m_JitterIndex = 0;
    uint32_t m_StereoEye = 0;
    float m_EyeOffsets[2] = {0, 0};
    bool m_LoggedTargetFailure = false;

    std::unique_ptr<CGpuTexture> m_Color;
    std::unique_ptr<CGpuTexture> m_Depth;
    std::unique_ptr<CGpuTexture> m_MsColor;
    std::unique_ptr<CGpuTexture> m_MsDepth;
    std::unique_ptr<CGpuTexture> m_VelocityTarget;
    std::unique_ptr<CGpuTexture> m_MsVelocity;
    std::unique_ptr<CGpuTexture> m_History;
    std::unique_ptr<CGpuTexture> m_ScreenIdTarget;
    std::unique_ptr<CGpuTexture> m_Aux;
    std::unique_ptr<CGpuTexture> m_AuxScratch;
    std::unique_ptr<CGpuTexture> m_DepthCopy;
    std::unique_ptr<CGpuTexture> m_PostA;
    std::unique_ptr<CGpuTexture> m_PostB;
    std::unique_ptr<CTextureArray> m_IrradianceArray;
    std::unique_ptr<CTextureArray> m_ReflectionArray;
    std::unique_ptr<CTextureArray> m_MapArray;
    std::unique_ptr<CTextureArray> m_MapDirArray;
    std::unique_ptr<CTextureArray> m_LightColorArray;
    std::unique_ptr<CTextureArray> m_LightColorCubeArray;
};

/// Whether the node's type is exactly `Layer:3d` or `Layer:2d`.
bool IsSceneLayerNode(const CNode* node);
/// The effects' generator's next value in 0..1: per-frame noise never moves the game's sequence.
float NextViewRandom();
