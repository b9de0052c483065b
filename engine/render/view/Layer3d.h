#pragma once
// The scene layer `CLayer3d` of the node types `Layer:3d` (the 3D renderer) and `Layer:2d` (the
// same with lighting and fog off, drawn back to front): its object list of `Tx:Render` nodes,
// the frame (camera choice, targets, gathering and sorting, the passes) and the forward shading
// pass, where each object is drawn with its material's program; the depth prepass, the buffer view
// and the debug lines live in PrePass.cpp and LayerDebug.cpp, occlusion and contact shadows in
// Layer3dOcclusion.cpp. Main thread only.
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer.h"

#include <cstdint>
#include <vector>

class CViewBase;
class CRender;

extern const char16_t* const g_LayerTransparencyOptions[4];
extern const char16_t* const g_LayerAOModeOptions[4];
extern const char16_t* const g_LayerAOQualityOptions[5];
extern const char16_t* const g_LayerSSROptions[5];
extern const char16_t* const g_LayerTestOptions[20];

/// `Layer:3d` and `Layer:2d`.
class CLayer3d : public CLayerScene
{
public:
    explicit CLayer3d(const char16_t* name);
    ~CLayer3d() override;

    /// One frame into the view; false when the view has no camera for the layer.
    bool Render(const CHandle& view) override;
    /// Only `Tx:Render` nodes join.
    void AddOrRemoveObject(const CHandle& node, bool remove) override;
    void RefreshObjects() override;
    /// Picks only while the localization aid (`System:Localization`'s `Debug`) is on: a pick area
    /// under the pointer is answered; a drawn object takes the pick and answers nothing, and a middle
    /// click on a localized text marks it while held and copies its string's path on release.
    CHandle Pick(F32X3& hit, F32X3& direction, int32_t& primitive, float x, float y, int32_t button,
                 bool pressed) override;

    /// Fills the shared draw list: opaque objects first (by InstancerLOD, then ZLayerGlobal,
    /// larger first), then refracting and other blended ones back to front; `Layer:2d` all back
    /// to front. True when anything is to be drawn.
    bool GatherObjects();
    /// The forward pass over the draw list; false when it is empty.
    bool RenderLighting(CViewBase& view);
    /// The depth prepass over the opaque objects of the draw list, last to first, with its optional
    /// front, velocity and screen-id outputs (PrePass.cpp).
    bool RenderPrepass(const std::vector<CHandle>& drawList, CViewBase& view);
    /// Ambient occlusion into the red of the view's occlusion target (Layer3dOcclusion.cpp).
    bool RenderAmbientOcclusion(CViewBase& view);
    /// Contact shadows towards `SSCSLight` into the green of the occlusion target.
    bool RenderContactShadows(CViewBase& view);
    /// The buffer view `Test` selects; false when that buffer is not made for this view and layer.
    bool RenderBufferTest(CViewBase& view);
    /// Debug lines of the visible objects and of the view's render-queue nodes whose `Debug` is on.
    void RenderDebug(CViewBase& view);

    bool IsLayer2d() const;
    /// The layer's define list of the frame (screen-space effects, jitter, debug view, shadow
    /// quality); empty for `Layer:2d`.
    void SelectDefines(const CHandle& view);
    /// The light defines and index lists of the draw list's objects (none without lighting).
    void SelectObjectLights(CViewBase& view);
    /// A 3D layer with `Lighting` on.
    bool UsesLights();
    const std::vector<CHandle>& GetObjects() const { return m_Objects; }
    int32_t GetTransparencyStart() const { return m_TransparencyStart; }
    const DefineList& GetDefines() const { return m_Defines; }

    CPropertyBool& ZClearProperty() { return m_ZClear; }
    CPropertyBool& LightingProperty() { return m_Lighting; }
    CPropertyBool& FogProperty() { return m_Fog; }
    CPropertyEnumeration& TransparencyProperty() { return m_Transparency; }
    CPropertyEnumeration& AOModeProperty() { return m_AOMode; }
    CPropertyBool& SSCSProperty() { return m_SSCS; }
    CPropertyBool& TAAJitterProperty() { return m_TAAJitter; }
    CPropertyEnumeration& TestProperty() { return m_Test; }

private:
    CPropertyBool m_ZClear;
    CPropertyReference m_ZSteal;
    CPropertyBool m_Lighting;
    CPropertyBool m_Fog;
    CPropertyEnumeration m_Transparency;
    CPropertyEnumeration m_AOMode;
    CPropertyEnumeration m_AOQuality;
    CPropertyF32X4 m_AO;
    CPropertyF32 m_AOBlur;
    CPropertyU32 m_AODownsampling;
    CPropertyBool m_SSCS;
    CPropertyReference m_SSCSLight;
    CPropertyF32 m_SSCSDistance;
    CPropertyF32 m_SSCSThickness;
    CPropertyF32X2 m_SSCSFalloff;
    CPropertyU32 m_SSCSDownsampling;
    CPropertyEnumeration m_SSR;
    CPropertyBool m_TAAJitter;
    CPropertyEnumeration m_Test;

    std::vector<CHandle> m_Objects;
    DefineList m_Defines;
    int32_t m_TransparencyStart = -1;
    /// What the prepass learnt of each entry of this frame's draw list, kept for the shading pass
    /// (nothing between the two changes it): the object's collected defines, whether it drew it,
    /// and what the object's draw reads. The shading pass of a known entry reads this dense list
    /// instead of the objects, whose scattered lines the frame's other draws have evicted.
    enum : uint8_t
    {
        kFrameDefinesKnown = 1,
        kFramePrepassDrawn = 2,
        /// The entry's draw record is filled (the object would draw).
        kFrameDrawRecorded = 4,
        /// The object's pass defines are not empty: the shading pass reads them from the object.
        kFramePassDefines = 8,
    };
    struct SFrameEntry
    {
        CTxRender* object;
        CRender* material;
        /// The collected defines: count entries of m_FrameDefinePool from first.
        uint32_t definesFirst;
        uint32_t definesCount;
        uint8_t flags;
        /// RecordDraw filled the draw record (the object would draw).
        bool drawable;
        /// The gathering's sort keys: `InstancerLOD` and `ZLayerGlobal`.
        uint32_t lod;
        int32_t zLayer;
        CTxRender::SShadingRecord shading;
        CTxRender::SDrawRecord draw;
    };
    std::vector<SFrameEntry> m_FrameEntries;
    std::vector<const char16_t*> m_FrameDefinePool;
    /// The entry of each draw-list position, kNoFrameEntry where there is none. The gathering makes
    /// the entries of the opaque objects while it reads them anyway, before it sorts them.
    std::vector<uint32_t> m_FrameOrder;
    static constexpr uint32_t kNoFrameEntry = 0xFFFFFFFFu;
    /// Reads into a new entry what the passes read of an object: its shading and draw records and
    /// its collected defines (valid once its view is updated).
    SFrameEntry& RecordFrameEntry(CTxRender* object, CRender* material);
    bool m_FrameKnown = false;
    /// The gathering of this render left the draw list with this many objects the prepass draws
    /// at its front (it checked the same as IsPrepassObject); false until it ran.
    bool m_Gathered = false;
    size_t m_GatheredOpaque = 0;
    /// SelectObjectLights ran over the draw list since its gathering: an object has pass defines
    /// only when the layer uses lights and its material is lit.
    bool m_LightsSelected = false;
    /// The visible objects whose `Debug` was on when the gathering read them (all the debug
    /// lines take of the visible list), known once it ran in this render.
    std::vector<CHandle> m_VisibleDebug;
    bool m_VisibleDebugKnown = false;
};

/// The draw list of the last layer render (shared by all 3D and 2D layers).
const std::vector<CHandle>& GetLayerDrawList();
/// Whether the depth prepass draws the object: a live `Tx:Render` (exactly) that is not downscaled,
/// with a live enabled mesh and a live opaque material.
bool IsPrepassObject(const CHandle& handle);
/// The output defines of the last prepass, in attachment order ("OUTPUT_FRONT Output0", ...).
const std::vector<const char16_t*>& GetPrepassOutputDefines();

/// The HBAO kernel as last made, and its making from the shared random generator.
const std::vector<F32X3>& GetOcclusionKernel();
void MakeOcclusionKernel(uint32_t size);
/// A new layer frame: the contact shadows reuse only mip levels built after this.
void MarkOcclusionFrame();

CNode* CreateLayer3d(const char16_t* name);
CNode* CreateLayer2d(const char16_t* name);
