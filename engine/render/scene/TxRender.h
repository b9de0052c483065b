#pragma once
// `Tx:Render`: the node that puts something on the screen. It joins a mesh (the `Mesh` reference
// of `Tx:Mesh`), a material (`Render`, a node of a type below "Render") and its own transform and
// options. Each pass prepares it for a camera (UpdateView), builds its program from its defines
// (CollectDefines, then the material's and the pass's) and draws it (Draw). Main thread only,
// except the per-instance packing, which splits one loop over the processor cores.
#include "engine/core/PropertyList.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/view/Layer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CRender;
class CMesh;
class CInstancer;
class ISkinSkeleton;
class CSkeletonBase;
class CWind;
class CShapeHeightmap;
struct SInstanceEntry;

/// The texture unit the drawing shaders read instance bone poses from.
constexpr uint32_t kUnitBoneTexture = 21;

extern const char16_t* const g_RenderNormalSpaceOptions[3];
extern const char16_t* const g_RenderScreenIdModeOptions[3];
extern const char16_t* const g_RenderBillboardOptions[6];
extern const char16_t* const g_RenderOrderOptions[4];
extern const char16_t* const g_RenderAlignHOptions[5];
extern const char16_t* const g_RenderAlignVOptions[5];
extern const char16_t* const g_RenderAlignDOptions[5];

/// The per-instance blocks, in the order of the instance buffer ids.
enum EInstanceBuffer : uint32_t
{
    kInstancePositionX,
    kInstancePositionY,
    kInstancePositionZ,
    kInstanceScale,
    kInstanceQuaternion,
    kInstanceColorMask,
    kInstanceType,
    kInstanceMaskLimit,
    kInstanceTransition,
    kInstanceRigidBone,
    kInstanceInstancerId,
    kInstanceScreenId,
    kInstanceBufferCount,
};

/// The largest number of instances one instanced draw takes.
constexpr uint32_t kMaxInstanceChunk = 8192;

/// The lights reaching an object in the current frame, written by the 3D layer's variant
/// selection: per constant-buffer kind (directional, cascade, environment, spot, omni, fill) the
/// indices into the view's list, and per array kind (map, map-directional, point, irradiance,
/// reflection, area) the count.
struct SObjectLights
{
    std::vector<int32_t> indices[6];
    uint32_t counts[6] = {};
    bool shadow = false;
};

/// Node type `Tx:Render`.
/// Fills the clip planes of a drawable whose `Parent` is a clipping interface box (the layout
/// layer above installs it): planes in the drawable's local space, a point inside when
/// a x + b y + c z + d >= 0. Null: no clipping.
using LayoutClipCollector = void (*)(CTx* parent, std::vector<F32X4>& planes, const CHandle& drawable);
void SetLayoutClipCollector(LayoutClipCollector collector);

class CTxRender : public CTxMesh
{
public:
    explicit CTxRender(const char16_t* name);
    ~CTxRender() override;

    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    void OnMeshChanged(const CHandle& mesh) override;
    /// The transform's view step, then the object's own preparation for the camera.
    bool UpdateView(const CHandle& camera) override;
    /// A wired material is never hit; an object drawn by a ready instancer is tested by its box,
    /// any other by the mesh's triangles on the material's side (without a material "Front").
    bool IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction, uint32_t flags) override;

    /// Sets every per-object uniform, texture and stream and draws; false when nothing was drawn.
    virtual bool Draw(const CHandle& camera);
    /// The object's share of the program's defines (valid until the next call on any object).
    const DefineList& CollectDefines();
    /// Writes the `TxUv` matrices (identity where missing) and answers how many.
    uint32_t FillUvTransforms(F32X4X4* matrices);
    uint32_t MaxUvIndex();
    bool HasAlignment();
    const F32X4X4& ComputeAlignMatrix();

    /// The live material, or null.
    CRender* GetMaterial() const;
    /// Opens a frame in which each object's Draw reads the object, mesh and material once and
    /// its later draws reuse what it read; EndDrawRecords closes it. Only for passes between
    /// which none of those can change.
    static void BeginDrawRecords();
    static void EndDrawRecords();
    /// The number of the open frame of draw records, 0 while none is open.
    static uint64_t GetOpenDrawRecordFrame();

    /// What the shading pass reads of the object itself, read once in a frame of draw records
    /// (the prepass asks first, while it reads the object anyway) and at every call outside one.
    struct SShadingRecord
    {
        F32X3 color;
        F32X3 colorLinear;
        /// `Opacity`, which scales the alpha of the shaders that read it (the flat one).
        float opacity;
        uint32_t downscale;
        /// The device texture of `NormalTexture` when it links to a texture (bound even when 0).
        uint32_t normalTexture;
        /// The device texture of `OcclusionTexture` when it links to an enabled texture.
        uint32_t occlusionTexture;
        bool hole;
        bool normalLinked;
        bool occlusionLive;
    };
    const SShadingRecord& GetShadingRecord();

    /// What one draw reads of the object, its mesh and its material: the prepass and the shading
    /// pass draw the same object, and nothing between them changes these, so a pass may read them
    /// once into a record of its own and draw from it without touching the object again (only the
    /// rarer features, such as instances, skinning, wind or clip planes, read the object itself).
    struct SDrawRecord
    {
        F32X4X4 model;
        F32X2 vertexRange;
        F32X2 flow;
        uint32_t surfaceUv;
        uint32_t modeRGBA;
        uint32_t colorMask;
        uint32_t thickness;
        uint32_t displacementTexture;
        uint32_t normalBuffer;
        uint32_t maskBuffer;
        uint32_t uvBuffer;
        uint32_t uvCount;
        uint32_t tangentBuffer;
        uint32_t weightBuffer;
        uint32_t maxUv;
        float zBias;
        float maskFactor;
        float zInfinite;
        float displacement;
        float materialDither;
        float alpha;
        float zOffset;
        float depthPull;
        size_t uvSize;
        size_t weightCount;
        const std::vector<U8X4>* bones;
        bool proximityDither;
        bool frameMesh;
        bool heightmap;
        bool wind;
        bool flowTexture;
        bool modifiers;
        // Read at every draw of the object itself (the rest once in a frame of draw records).
        CMesh* mesh;
        const std::vector<F32X3>* positions;
        const std::vector<F32X3>* normals;
        const std::vector<F32X3>* tangents;
        const std::vector<U8X4>* colors;
        const std::vector<float>* masks;
        const std::vector<uint32_t>* indices;
        int32_t instanceCount;
        /// `Time`'s total when it links to a time node.
        float elapsed;
        bool time;
        bool skinned;
        /// `TxUv` lists transforms (else every UV matrix is the identity).
        bool uvLinked;
        bool clipped;
    };
    /// Fills the record as Draw would read it; false when Draw would draw nothing.
    bool RecordDraw(SDrawRecord& record);
    /// Draw from a record RecordDraw filled in the same frame of draw records.
    bool DrawRecorded(const SDrawRecord& record, const CHandle& camera);
    /// The live mesh, or null.
    CMesh* GetMesh() const;
    /// The mesh target when it is a mesh, enabled or not, else null.
    CMesh* MeshCast() const;
    int32_t GetDrawInstanceCount() const { return m_DrawInstanceCount; }
    /// The skeleton the instancer offers when it is live and has bones, else null.
    ISkinSkeleton* GetSkinSkeleton() const;
    /// The skeleton the instancer offers (the instancer may be switched off) when it is live and
    /// has bones, else null: when no bone texture skins the draw, its current pose does.
    CSkeletonBase* GetPoseSkeleton() const;
    /// The wind that bends the object: live, blowing (`Amplitude` not 0) and not switched off by an
    /// all-zero `WindFactor`; else null.
    CWind* GetActiveWind();
    /// The heightmap the object is laid on: live, with a `Height` and a `Texture`; else null.
    CShapeHeightmap* GetActiveHeightmap();
    /// Instances one instanced draw takes on this device.
    static uint32_t InstanceChunk();
    int32_t GetInstanceBuffer(uint32_t block) const { return m_InstanceBuffers[block % kInstanceBufferCount]; }
    bool IsSkinned() const { return m_Skinned; }
    const std::vector<F32X4>& GetClipPlanes() const { return m_ClipPlanes; }

    /// The pass's per-object define list (light and fog defines of the pass that draws it).
    DefineList& PassDefines() { return m_PassDefines; }
    SObjectLights& ObjectLights() { return m_ObjectLights; }

    CPropertyReference& RenderProperty() { return m_Render; }
    CPropertyU32& DownscaleProperty() { return m_Downscale; }
    CPropertyF32& DownscaleToleranceProperty() { return m_DownscaleTolerance; }
    CPropertyBool& HoleProperty() { return m_Hole; }
    CPropertyBoolX3& ShadowProperty() { return m_Shadow; }
    CPropertyU32& ShadowMaxLevelProperty() { return m_ShadowMaxLevel; }
    CPropertyF32& ShadowBiasProperty() { return m_ShadowBias; }
    CPropertyBool& TAAProperty() { return m_TAA; }
    CPropertyF32& ZBiasProperty() { return m_ZBias; }
    /// World units by which the object's depth is brought nearer the eye along each pixel's own
    /// ray: it stays where it is on the screen but wins the depth test against whatever stands
    /// less than that in front of it (marks laid on the ground over the grass).
    CPropertyF32& DepthPullProperty() { return m_DepthPull; }
    CPropertyF32X3& ColorProperty() { return m_Color; }
    CPropertyF32X3& ColorLinearProperty() { return m_ColorLinear; }
    /// The object's own opacity, times the alpha of a flat material; it shows only through a
    /// material that blends (one UI part fading on its own, with a material shared by many).
    CPropertyF32& OpacityProperty() { return m_Opacity; }
    CPropertyF32& MaskFactorProperty() { return m_MaskFactor; }
    CPropertyReference& ColorMaskTextureProperty() { return m_ColorMaskTexture; }
    CPropertyReference& NormalTextureProperty() { return m_NormalTexture; }
    CPropertyReference& OcclusionTextureProperty() { return m_OcclusionTexture; }
    CPropertyReference& ThicknessTextureProperty() { return m_ThicknessTexture; }
    CPropertyF32& DisplacementProperty() { return m_Displacement; }
    CPropertyU32& InstancerLODProperty() { return m_InstancerLOD; }
    CPropertyU32& UvProperty() { return m_Uv; }
    CPropertyBool& OrthogonalProperty() { return m_Orthogonal; }
    CPropertyBool& PixelFitProperty() { return m_PixelFit; }
    CPropertyEnumeration& AlignHProperty() { return m_AlignH; }
    CPropertyEnumeration& AlignVProperty() { return m_AlignV; }
    CPropertyEnumeration& AlignDProperty() { return m_AlignD; }
    CPropertyF32X4X4& TxAlignProperty() { return m_TxAlign; }
    CPropertyEnumeration& PrimitiveBillboardProperty() { return m_PrimitiveBillboard; }
    CPropertyEnumeration& ScreenIdModeProperty() { return m_ScreenIdMode; }
    CPropertyU32& ScreenIdProperty() { return m_ScreenId; }
    CPropertyReference& WindProperty() { return m_Wind; }

    /// Per-view triangle work of an object drawn once (TxRenderPrimitives.cpp): each answers false,
    /// doing nothing, when `Mesh` does not resolve. Culling keeps the triangles whose bounding
    /// sphere is not wholly outside a plane of the node-space frustum.
    bool CullPrimitives(const F32X4 (&frustum)[6]);
    /// Orders the source's triangles into the primitive indices by `PrimitiveOrder`: by distance
    /// to the camera, or for plane billboards by distance along the first frustum plane.
    void SortPrimitives(const F32X4X4& cameraInObject, const F32X4 (&frustum)[6], const std::vector<uint32_t>& source,
                        const std::vector<F32X3>& positions);
    /// Turns each quad's normals (or the whole quad) towards the camera; light cameras and plane
    /// billboards use one direction for all quads.
    bool RotateQuadNormals(const F32X4X4& cameraInObject, bool light);
    bool BillboardQuadsXY(const F32X4X4& cameraInObject, bool light);
    bool BillboardQuadsY(const F32X4X4& cameraInObject, bool light);
    /// Culling, billboards and ordering in that order, redirecting the streams to their results;
    /// false when culling left nothing to draw.
    bool PreparePrimitives(const CHandle& camera);
    const std::vector<uint32_t>& GetPrimitiveIndices() const { return m_PrimitiveIndices; }
    const std::vector<F32X3>& GetBillboardPositions() const { return m_BillboardPositions; }
    const std::vector<F32X3>& GetBillboardNormals() const { return m_BillboardNormals; }
    CPropertyBool& PrimitiveCullProperty() { return m_PrimitiveCull; }
    CPropertyBool& BillboardNormalProperty() { return m_BillboardNormal; }
    CPropertyEnumeration& PrimitiveOrderProperty() { return m_PrimitiveOrder; }

    /// The model matrix of the last velocity prepass that drew the object (its motion is measured
    /// from it); modelPreviousSet is false until one did.
    F32X4X4 modelPrevious{};
    bool modelPreviousSet = false;

protected:
    /// Calls visit with each live modifier of `Modifier`, in list order.
    template <class TVisit>
    void ForEachModifier(TVisit&& visit);
    /// The instanced preparation: visible instances culled, ordered and packed.
    bool PrepareInstances(const CHandle& camera, CInstancer& instancer);
    void DrawInstanced(CMesh* mesh);
    /// Skinning by the instancer's bone texture: instanced, and the skeleton's baked poses are there.
    bool UsesBoneTexture() const;
    /// The bone texture or the one pose, and the rigid bone, for the draw.
    void SetSkinningUniforms();
    void ComputeGlobal();
    void ComputeBounds();
    /// The parts of a draw record read once in a frame of draw records, and those read at every draw.
    void FillDrawRecord(SDrawRecord& r, CMesh* mesh, CRender* material);
    void FillDrawTargets(SDrawRecord& r, CMesh* mesh);
    /// Draw's early checks: the mesh and material it draws with, or false.
    bool CanDraw(CMesh*& mesh, CRender*& material) const;

    CPropertyReference m_Time;
    CPropertyReference m_Render;
    CPropertyBool m_Hole;
    CPropertyU32 m_Downscale;
    CPropertyF32 m_DownscaleTolerance;
    CPropertyBool m_TAA;
    CPropertyBoolX3 m_Shadow;
    CPropertyU32 m_ShadowMaxLevel;
    CPropertyF32 m_ShadowBias;
    CPropertyF32 m_ZBias;
    CPropertyF32 m_DepthPull;
    CPropertyF32X3 m_Color;
    CPropertyF32X3 m_ColorLinear;
    CPropertyF32 m_MaskFactor;
    CPropertyReference m_ColorMaskTexture;
    CPropertyEnumeration m_NormalSpace;
    CPropertyReference m_NormalTexture;
    CPropertyReference m_OcclusionTexture;
    CPropertyReference m_ThicknessTexture;
    CPropertyEnumeration m_ScreenIdMode;
    CPropertyU32 m_ScreenId;
    CPropertyF32 m_Displacement;
    CPropertyReference m_DisplacementTexture;
    CPropertyReference m_Heightmap;
    CPropertyF32 m_HeightmapBlend;
    CPropertyBool m_HeightmapNormal;
    CPropertyBool m_HeightmapUV;
    CPropertyReference m_Wind;
    CPropertyF32X4 m_WindFactor;
    CPropertyF32X2 m_VertexRange;
    CPropertyF32X2 m_Flow;
    CPropertyU32 m_UvFlow;
    CPropertyReference m_FlowTexture;
    CPropertyReferenceVector m_Modifier;
    CPropertyReference m_Instancer;
    CPropertyU32 m_InstancerTypeCount;
    CPropertyU32 m_InstancerLOD;
    CPropertyReferenceVector m_TxUv;
    CPropertyU32 m_Uv;
    CPropertyBool m_PrimitiveCull;
    CPropertyBool m_BillboardNormal;
    CPropertyEnumeration m_PrimitiveBillboard;
    CPropertyEnumeration m_PrimitiveOrder;
    CPropertyBool m_ProximityDither;
    CPropertyBool m_Orthogonal;
    CPropertyBool m_PixelFit;
    CPropertyEnumeration m_AlignH;
    CPropertyEnumeration m_AlignV;
    CPropertyEnumeration m_AlignD;
    CPropertyF32X4X4 m_TxAlign;
    CPropertyBool m_Skinning;
    CPropertyS32 m_SkinningRigidBone;
    CPropertyBool m_InstanceColorMask;
    CPropertyBool m_InstanceMaskLimit;
    CPropertyF32 m_Opacity;

    std::vector<uint32_t> m_PrimitiveIndices;
    std::vector<F32X3> m_BillboardPositions;
    std::vector<F32X3> m_BillboardNormals;

    // The type checks of the last material and mesh targets: a frame asks for both many times
    // per object. The handles held keep their blocks, so an equal block is the same node.
    mutable CHandle m_MaterialSeen;
    mutable CRender* m_MaterialCast = nullptr;
    mutable CHandle m_MeshSeen;
    mutable CMesh* m_MeshCast = nullptr;
    // What the mesh's node type says (it never changes for a node): a Mesh:Frame, a Mesh:Primitive.
    mutable bool m_MeshIsFrame = false;
    mutable bool m_MeshIsPrimitive = false;
    mutable bool m_MeshIsFrameClass = false;

    // What Draw read for the passes of one frame (see SDrawRecord). Valid while m_DrawRecordFrame
    // is the open frame of BeginDrawRecords.
    SDrawRecord m_DrawRecord{};
    uint64_t m_DrawRecordFrame = 0;
    SShadingRecord m_ShadingRecord{};
    uint64_t m_ShadingRecordFrame = 0;

    // Per-view state of the last UpdateView.
    int32_t m_DrawInstanceCount = -1;
    std::array<int32_t, kInstanceBufferCount> m_InstanceBuffers;
    bool m_Skinned = false;
    bool m_SkinnedRigid = false;
    bool m_SkinnedInstanced = false;
    bool m_ScreenIdInstanced = false;
    bool m_InstanceTransitionUsed = false;
    bool m_BillboardPlane = false;
    const std::vector<F32X3>* m_PositionStream = nullptr;
    const std::vector<F32X3>* m_NormalStream = nullptr;
    const std::vector<F32X3>* m_TangentStream = nullptr;
    const std::vector<U8X4>* m_ColorStream = nullptr;
    const std::vector<float>* m_MaskStream = nullptr;
    const std::vector<uint32_t>* m_IndexStream = nullptr;
    std::vector<F32X4> m_ClipPlanes;
    DefineList m_PassDefines;
    SObjectLights m_ObjectLights;
};

/// IEEE half of a float as the instance blocks need it, bit for bit: NaN 0x7E00, infinity
/// 0x7C00 (signed); otherwise |x| with its low 12 bits cleared, times 2^-112, plus 0x1000 in its
/// bits, limited to 0x0F800000, shifted right by 13, with the sign as bit 15.
uint16_t InstanceHalf(float value);
/// InstanceHalf over an array, eight at a time where the processor has AVX2.
void InstanceHalves(const float* in, uint16_t* out, size_t count);

/// The number of instances a chunk may hold under a uniform-block limit: min(8192, limit /
/// largest element stride), at least 1.
uint32_t InstanceChunkSize(int32_t maxUniformBlockSize, uint32_t largestStride);
/// The "INSTANCE %u" bucket of a visible-instance count, capped at the chunk.
uint32_t InstanceBucket(int32_t count, uint32_t chunk);

/// One instance as the packing reads it.
struct SInstanceSource
{
    F32X4 positionScale; ///< x, y, z, uniform scale
    F32X4 rotation;
    F32X4 colorMask;
    float type = 0.0f;
    float maskLimit = 0.0f;
    uint32_t screenId = 255;
};

/// Where a chunk's blocks are written (null: the block is absent) and their element strides.
struct SInstanceTargets
{
    uint8_t* blocks[kInstanceBufferCount] = {};
    uint32_t stride[kInstanceBufferCount] = {};
};

/// Packs entries first .. last of the chunk (indices into sources) into the targets, spread over
/// the engine's worker pool when parallel is true and the count is large enough to pay.
void PackInstances(const SInstanceTargets& targets, const std::vector<SInstanceSource>& sources,
                   const uint32_t* indices, uint32_t count, bool parallel);

/// Bytes of one element of a per-instance block (packed: the NVIDIA layout).
uint32_t InstanceStride(uint32_t block, bool packed);
/// Bytes a chunk of count instances takes in a block.
uint64_t InstanceBlockBytes(uint32_t block, uint32_t count, bool packed);
/// Packs count entries straight from the instancer's arrays into the blocks of their chunks (entry
/// e goes to element e % chunk of chunks[e / chunk]; present blocks only; rotations only when
/// inherited, else the identity), spread over the engine's worker pool when parallel is true and the
/// count is large enough to pay.
void PackInstancer(const std::vector<SInstanceTargets>& chunks, uint32_t chunk, CInstancer& instancer,
                   const SInstanceEntry* entries, uint32_t count, uint32_t lod, bool inheritRotation, bool parallel);

CNode* CreateTxRender(const char16_t* name);
