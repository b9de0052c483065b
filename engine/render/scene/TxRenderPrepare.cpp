// Preparing a `Tx:Render` for a view (UpdateView): the streams its draw reads, the clipping its
// layout asks for, its depth in the view, whether it is skinned, and the instances its instancer
// makes visible there, culled, ordered and packed for the draw.
#include "engine/render/scene/TxRender.h"
#include "engine/render/scene/TxRenderInternal.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/SystemRender.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace
{
// Null means that no layout clips: UpdateView then leaves m_ClipPlanes empty and skips the plane
// test.
LayoutClipCollector g_LayoutClipCollector = nullptr;

// Shared by all objects and refilled by each PrepareInstances, so its contents hold only until the
// next object is prepared. PackInstancer has copied what it needs into the staging memory before
// that call returns.
std::vector<SInstanceEntry> g_VisibleInstances;
} // namespace

// False means the object is not drawn in this view. The order matters: the base step refreshes the
// transform and the mesh, the clip and depth tests read those, and the stream pointers are set
// last, before either PrepareInstances or PreparePrimitives finishes the work. An object without a
// mesh still returns true, with a null index stream.
bool CTxRender::UpdateView(const CHandle& camera)
{
    // A new view may align the object or upload its mesh anew: what Draw read is read again.
    m_DrawRecordFrame = 0;
    m_ShadingRecordFrame = 0;
    if (!CTxMesh::UpdateView(camera))
        return false;
    CTxCamera* cameraTx = CameraCast(camera);
    if (m_Orthogonal.Get() && cameraTx != nullptr)
    {
        const CViewBase* view = dynamic_cast<const CViewBase*>(cameraTx->GetRenderView().Get());
        const float* mv = m_ModelView.m;
        // The model-view translation sits in elements 12 to 14, so d is the distance from the
        // camera to the object's origin. Scaling by it cancels the perspective shrinking: at
        // distance 10 the object is ten times as large and looks the same size.
        const float d = std::sqrt(mv[12] * mv[12] + mv[13] * mv[13] + mv[14] * mv[14]);
        if (view != nullptr && view->GetStereoEye() != 1 && d > 0.0f)
        {
            // Marked dirty first so that Get pulls the matrix afresh. Without this the scale of an
            // earlier view would still be in it and the factors would multiply up.
            m_TxGlobalProperty.SetDirty(true);
            F32X4X4 global = m_TxGlobalProperty.Get();
            const float s = d + 1.1920929e-7f;
            // Only the three axis rows are scaled. Row 3 holds the translation, so the object
            // grows about its own origin and does not move.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    global.m[4 * r + c] *= s;
            m_TxGlobalProperty.GetStored() = global;
            m_TxGlobalProperty.NotifyChanged();
        }
    }
    CMesh* mesh = MeshCast();
    // Minus one stands for an object drawn without instances; PrepareInstances replaces it with a
    // count of zero or more.
    m_DrawInstanceCount = -1;
    if (mesh == nullptr)
    {
        m_IndexStream = nullptr;
        return true;
    }
    // PrepareInstances uses the material without testing it again, so this check has to stay ahead
    // of that call.
    if (GetMaterial() == nullptr)
        return false;
    // The transform's view step ran the mesh's upload, which refuses empty or broken lists.
    const std::vector<uint32_t>& indices = mesh->IndexProperty().Get();
    if (indices.empty())
        return false;
    // The streams are pointers into the mesh's own lists, not copies, so they hold only while
    // those lists stay as they are. PreparePrimitives may redirect them to the object's lists.
    m_IndexStream = &indices;

    F32X3 corners[8];
    MakeBoxCorners(corners, m_AABBOffsetProperty.Get(), m_AABBSizeProperty.Get());
    m_ClipPlanes.clear();
    if (g_LayoutClipCollector != nullptr)
        if (CTx* parent = GetParentTx())
        {
            g_LayoutClipCollector(parent, m_ClipPlanes, GetHandle());
            // Wholly outside one plane: not drawn in this view.
            for (const F32X4& plane : m_ClipPlanes)
            {
                // The corners are not transformed, so the planes have to be in the object's space,
                // with the visible side at zero or above. For the plane (1, 0, 0, -2) and a box
                // from x = 0 to 1, the corners give -2 and -1, and the object is dropped. One
                // corner at zero or above keeps it. The test runs before the list is cut to six,
                // so later planes still cull.
                bool outside = true;
                for (const F32X3& corner : corners)
                    if (plane.x * corner.x + plane.y * corner.y + plane.z * corner.z + plane.w >= 0.0f)
                    {
                        outside = false;
                        break;
                    }
                if (outside)
                    return false;
            }
            // The device clips with at most six planes.
            if (m_ClipPlanes.size() > 6)
                m_ClipPlanes.resize(6);
        }
    if (cameraTx != nullptr && m_ZInfiniteProperty.Get() != 0.0f)
    {
        // Drawn at the far end of the depth range (skies): the farthest of all in the blended
        // part's back-to-front order, so that nothing drawn without depth writes is painted over.
        m_ViewDepth = FLT_MAX;
    }
    else if (cameraTx != nullptr)
    {
        // Distance of the nearest corner in front of the camera's near plane (world space).
        const F32X4& nearPlane = cameraTx->GetCameraFrustumPlanes()[0];
        const F32X4X4& global = m_TxGlobalProperty.Get();
        float depth = FLT_MAX;
        for (const F32X3& corner : corners)
        {
            F32X3 p;
            TransformPoint3(p, corner, global);
            // The smallest signed distance wins: corners at 3 and 5 give 3, and a box reaching
            // behind the plane gives a negative depth.
            depth = std::min(depth, nearPlane.x * p.x + nearPlane.y * p.y + nearPlane.z * p.z + nearPlane.w);
        }
        m_ViewDepth = std::min(depth, FLT_MAX);
    }
    m_PositionStream = &mesh->PositionProperty().Get();
    const std::vector<F32X3>& normals = mesh->NormalProperty().Get();
    const std::vector<F32X3>& tangents = mesh->TangentProperty().Get();
    const std::vector<U8X4>& colors = mesh->ColorOpacityProperty().Get();
    const std::vector<float>& masks = mesh->MaskProperty().Get();
    // An empty list becomes a null pointer, so a stream that is set has at least one element.
    m_NormalStream = normals.empty() ? nullptr : &normals;
    m_TangentStream = tangents.empty() ? nullptr : &tangents;
    m_ColorStream = colors.empty() ? nullptr : &colors;
    m_MaskStream = masks.empty() ? nullptr : &masks;
    m_Skinned = m_SkinnedRigid = m_SkinnedInstanced = m_ScreenIdInstanced = false;
    m_Skinned = m_Skinning.Get() && (GetSkinSkeleton() != nullptr || GetPoseSkeleton() != nullptr);
    // Per-vertex skinning needs one weight and one index entry for each position and no fixed
    // bone. A mesh of 100 vertices without weights is rigid, and so is any skinned mesh once
    // m_SkinningRigidBone is other than -1.
    m_SkinnedRigid = m_Skinned && !(mesh->BoneWeightProperty().Get().size() == m_PositionStream->size() &&
                                    mesh->BoneIndexProperty().Get().size() == m_PositionStream->size() &&
                                    m_SkinningRigidBone.Get() == -1);
    // An enabled instancer takes over completely: the triangle culling, billboard turning and
    // ordering of PreparePrimitives run only for objects drawn once.
    if (auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
        instancer != nullptr && !instancer->IsDisabledGlobally())
        return PrepareInstances(camera, *instancer);
    return PreparePrimitives(camera);
}

// The number of instances put in one uniform block, derived from the device's block size limit.
// PrepareInstances splits its list by this count, so code that walks the blocks has to use the
// same one.
uint32_t CTxRender::InstanceChunk()
{
    return InstanceChunkSize(GetDeviceMaxUniformBlockSize(), GetGpuVendor() == kGpuVendorNvidia ? 8 : 16);
}

// Returns false when no instance is visible or a buffer cannot be reserved. The count and the
// skinning and screen id flags are set before the first of these exits, so they describe this view
// even then.
bool CTxRender::PrepareInstances(const CHandle& camera, CInstancer& instancer)
{
    std::vector<SInstanceEntry>& entries = g_VisibleInstances;
    entries.clear();
    // The mask keeps the level within 0 to 3; a value of 5 becomes 1.
    const uint32_t lod = m_InstancerLOD.Get() & 3;
    CRender* material = GetMaterial();
    static const CName kLightType(u"Tx:Light");
    const bool light = camera.Get() != nullptr && dynamic_cast<CNode*>(camera.Get()) != nullptr &&
                       static_cast<CNode*>(camera.Get())->TypeNameStartsWith(kLightType);
    const bool blendNone = material->BlendProperty().GetIndex() == 0;
    // Order can be ignored only when depth writes settle what is in front and the colours do not
    // blend, or the view is a light's. A blended material seen by a normal camera is ordered even
    // if it writes depth.
    const bool order = !(material->ZWriteProperty().Get() && (blendNone || light));
    instancer.CullInstances(entries, lod, this, order);
    m_DrawInstanceCount = static_cast<int32_t>(entries.size());
    m_SkinnedInstanced = m_Skinned && m_DrawInstanceCount > 0;
    bool screenIds = false;
    if (m_DrawInstanceCount > 0 && m_ScreenIdMode.GetIndex() == 1 && !light)
        if (auto* cameraTx = dynamic_cast<CTxCamera*>(camera.Get()))
            if (auto* view = dynamic_cast<CViewBase*>(cameraTx->GetRenderView().Get()))
                screenIds = view->ScreenIdProperty().Get();
    m_ScreenIdInstanced = screenIds;
    if (m_DrawInstanceCount == 0)
        return false;
    if (order)
    {
        // Without blending the nearest come first; with blending the farthest do, so that nearer
        // ones are laid over them. Depths 5, 2, 9 become 2, 5, 9 or 9, 5, 2. The stable sort keeps
        // the culling's order among equal depths.
        if (blendNone)
            std::stable_sort(entries.begin(), entries.end(),
                             [](const SInstanceEntry& a, const SInstanceEntry& b) { return a.depth < b.depth; });
        else
            std::stable_sort(entries.begin(), entries.end(),
                             [](const SInstanceEntry& a, const SInstanceEntry& b) { return a.depth > b.depth; });
    }

    // Buffers: made when first needed, kept until the property that governs them changes.
    const bool billboard = m_PrimitiveBillboard.GetIndex() != 0;
    CSystemRender* render = GetRenderSystem();
    const bool transition = render != nullptr && render->LODTransitionProperty().Get() &&
                            instancer.LODTransitionProperty().Get() > 0.0f && !instancer.GetLodWeights().empty();
    bool wanted[kInstanceBufferCount] = {};
    wanted[kInstancePositionX] = wanted[kInstancePositionY] = wanted[kInstancePositionZ] = true;
    wanted[kInstanceType] = wanted[kInstanceScale] = true;
    wanted[kInstanceQuaternion] = !billboard;
    wanted[kInstanceColorMask] = m_InstanceColorMask.Get();
    wanted[kInstanceTransition] = transition;
    wanted[kInstanceMaskLimit] = m_InstanceMaskLimit.Get();
    wanted[kInstanceInstancerId] = m_SkinnedInstanced;
    wanted[kInstanceRigidBone] = m_SkinnedInstanced && m_SkinnedRigid && m_SkinningRigidBone.Get() == -1;
    wanted[kInstanceScreenId] = m_ScreenIdInstanced;
    if (billboard && m_InstanceBuffers[kInstanceQuaternion] != -1)
    {
        DestroyConstantBuffer(m_InstanceBuffers[kInstanceQuaternion]);
        m_InstanceBuffers[kInstanceQuaternion] = -1;
    }
    for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        if (wanted[k] && m_InstanceBuffers[k] == -1)
            m_InstanceBuffers[k] = CreateConstantBuffer();
    for (int32_t buffer : m_InstanceBuffers)
        if (buffer != -1)
            ResetConstantBuffer(buffer);
    m_InstanceTransitionUsed = wanted[kInstanceTransition] && m_InstanceBuffers[kInstanceTransition] != -1;

    const bool packed = GetGpuVendor() == kGpuVendorNvidia;
    static std::vector<SInstanceTargets> chunks;
    // Only resized, never cleared: an offset is read back only where the chunk has a block, and
    // there it was written in the same call.
    static std::vector<std::array<uint64_t, kInstanceBufferCount>> offsets;
    chunks.clear();
    const uint32_t chunk = InstanceChunk();
    const uint32_t n = static_cast<uint32_t>(entries.size());
    // Every chunk's room first (a reservation may move the staging memory), then one packing
    // pass over all entries.
    for (uint32_t first = 0; first < n; first += chunk)
    {
        // The last chunk takes the remainder: 250 instances in chunks of 100 give 100, 100 and 50.
        const uint32_t c = std::min(chunk, n - first);
        SInstanceTargets& targets = chunks.emplace_back();
        offsets.resize(chunks.size());
        for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        {
            if (m_InstanceBuffers[k] == -1 || !wanted[k])
                continue;
            targets.stride[k] = InstanceStride(k, packed);
            const CGpuBuffer* buffer = GetConstantBufferAt(m_InstanceBuffers[k]);
            // The fill level before the reservation is where this chunk's block will start.
            const uint64_t start = buffer != nullptr ? buffer->m_Staged : 0;
            if (ReserveConstantBuffer(m_InstanceBuffers[k], InstanceBlockBytes(k, c, packed)) == nullptr)
                return false;
            // The offset for now: the staging memory is final once every chunk is reserved.
            offsets[chunks.size() - 1][k] = start;
            targets.blocks[k] = buffer->m_Staging; // not null: the block is present
        }
    }
    // Replaces each placeholder with the final address: the buffer's present staging base plus the
    // offset noted above. Unused buffers keep their null block.
    for (size_t j = 0; j < chunks.size(); ++j)
        for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
            if (chunks[j].blocks[k] != nullptr)
                chunks[j].blocks[k] = GetConstantBufferAt(m_InstanceBuffers[k])->m_Staging + offsets[j][k];
    PackInstancer(chunks, chunk, instancer, entries.data(), n, lod, m_InheritProperty.Get().y != 0, true);
    // Flushing has to follow the packing, as the blocks hold no instance data before it.
    for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        if (m_InstanceBuffers[k] != -1 && wanted[k])
            FlushConstantBuffer(m_InstanceBuffers[k]);
    return true;
}

void SetLayoutClipCollector(LayoutClipCollector collector)
{
    g_LayoutClipCollector = collector;
}
