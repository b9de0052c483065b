// Drawing a `Tx:Render`: the records a frame keeps of what its draws read (gathered once a frame),
// the skeleton that skins it and its uniforms, and the draw itself, once or per chunk of instances.
#include "engine/render/scene/TxRender.h"
#include "engine/render/scene/TxRenderInternal.h"

#include "engine/nodes/spatial/Wind.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/SystemRender.h"
#include "engine/render/instance/InstancerProxy.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/scene/Material.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/skeleton/Skeleton.h"
#include "engine/render/skeleton/SkeletonTexture.h"

#include <algorithm>

namespace
{
// Turns one scene object into device draw calls. A check that there is something to draw comes
// first, then a record is filled in two halves: material and mesh values, which are kept while a
// record frame is open, and streams and counts, which are fetched again for every draw. From that
// record the uniforms, textures and vertex streams are set, skinning is added, and the indices are
// drawn once or in chunks of instances. The open frame number is shared by all objects, so opening
// a frame makes their older records stale. Depth bias and clip planes are device state and are put
// back after the draw.
CTxCamera3* PerspectiveCameraCast(const CHandle& camera)
{
    static CCastCache<CTxCamera3> cameras;
    return cameras.Get(camera);
}

void SetMatrix(const char* name, const F32X4X4& matrix)
{
    SetUniform(name, kUniformMat4, matrix.m, 1);
}

/// The instancer whose bone texture poses the object's instances: the object's own, or a proxy's
/// source, so that what a proxy draws (a carried thing, a held baby) moves with its source's bones
/// instead of standing in the neutral pose. Null for an instancer that skins nothing.
CInstancerSkinned* BoneTextureInstancer(CObject* instancer)
{
    // The object's own skinned instancer is tried first, so it wins over whatever a proxy would
    // lead to.
    if (auto* skinned = dynamic_cast<CInstancerSkinned*>(instancer))
        return skinned;
    // Only one step is followed: a source that is itself just another proxy fails this cast and
    // gives null.
    if (auto* proxy = dynamic_cast<CInstancerProxy*>(instancer))
        return dynamic_cast<CInstancerSkinned*>(proxy->GetSourceInstancer());
    return nullptr;
}
} // namespace

// Finds the skeleton for instanced skinning. Unlike GetPoseSkeleton it gives null for a
// switched-off instancer, and it accepts anything that implements ISkinSkeleton. A skeleton
// without bones counts as none.
ISkinSkeleton* CTxRender::GetSkinSkeleton() const
{
    auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
    if (instancer == nullptr || instancer->IsDisabledGlobally())
        return nullptr;
    ISkinSkeleton* skeleton = nullptr;
    // Once a skinned instancer is found its answer is final: if FindSkeleton gives null, the
    // instancer's plain skeleton link is not tried instead.
    if (auto* skinned = BoneTextureInstancer(instancer))
        skeleton = skinned->FindSkeleton();
    else if (const CHandle& node = instancer->GetSkeleton(); node.IsAlive())
        skeleton = dynamic_cast<ISkinSkeleton*>(node.Get());
    if (skeleton == nullptr || skeleton->GetSkinBoneCount() == 0)
        return nullptr;
    // ISkinSkeleton need not be a node, hence the cast across. One that is not a node has no
    // switched-off state to test and passes.
    if (auto* node = dynamic_cast<CNode*>(skeleton); node != nullptr && node->IsDisabledGlobally())
        return nullptr;
    return skeleton;
}

CSkeletonBase* CTxRender::GetPoseSkeleton() const
{
    // A switched-off instancer still offers its skeleton: the object is then drawn once, in the
    // skeleton's current pose.
    auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
    if (instancer == nullptr)
        return nullptr;
    // Reads the instancer's own link and does not go through BoneTextureInstancer, so a proxy's
    // source plays no part in the single-pose case.
    const CHandle& node = instancer->GetSkeleton();
    auto* skeleton = node.IsAlive() ? dynamic_cast<CSkeletonBase*>(node.Get()) : nullptr;
    if (skeleton == nullptr || skeleton->IsDisabledGlobally() || skeleton->BoneCountProperty().Get() == 0)
        return nullptr;
    return skeleton;
}

// Decides between the two skinning paths: true needs an object set up for instanced skinning, a
// usable skeleton and a bone texture that already exists.
bool CTxRender::UsesBoneTexture() const
{
    if (!m_SkinnedInstanced || GetSkinSkeleton() == nullptr)
        return false;
    CInstancerSkinned* skinned = BoneTextureInstancer(m_Instancer.GetTargetNode().Get());
    // GetSkinSkeleton can succeed through an instancer's plain link with no skinned instancer
    // behind it, so null has to be tested again here.
    return skinned != nullptr && skinned->GetBoneTexture() != 0;
}

// Sends the bones either as a texture holding the poses of the instances or as uniform arrays
// holding one pose. With neither a bone texture nor a pose skeleton, the bone uniforms are left
// untouched.
void CTxRender::SetSkinningUniforms()
{
    // A true result means that both the skeleton and the skinned instancer were found, which is
    // why the two pointers fetched again below are used without a null test.
    if (UsesBoneTexture())
    {
        ISkinSkeleton* skeleton = GetSkinSkeleton();
        CInstancerSkinned* skinned = BoneTextureInstancer(m_Instancer.GetTargetNode().Get());
        const int32_t bones = static_cast<int32_t>(skeleton->GetSkinBoneCount());
        SetUniform("BoneCount", kUniformInt, &bones, 1);
        BindTexture(kUnitBoneTexture, skinned->GetBoneTexture());
        const std::vector<F32X4>& quat = skeleton->GetSkinNeutralQuat();
        const std::vector<F32X4>& position = skeleton->GetSkinNeutralPosition();
        if (!quat.empty())
            SetUniform("vBoneQuatNeutral", kUniformVec4, quat.data(), static_cast<uint32_t>(quat.size()));
        if (!position.empty())
            SetUniform("vBonePositionNeutral", kUniformVec4, position.data(), static_cast<uint32_t>(position.size()));
    }
    else if (CSkeletonBase* skeleton = GetPoseSkeleton())
    {
        // One pose for the whole object: a live skeleton's bones as they stand now (captured only
        // when one moved since the last capture; while the neutral pose does not match the bones
        // the arrays keep their last contents). A skeleton held as data has no pose but its
        // neutral one, so the object stands in it.
        const std::vector<F32X4>* rotations = nullptr;
        // Both pointers stay null for a skeleton of neither class handled below; the count loop
        // then turns that into zero bones.
        const std::vector<F32X4>* positions = nullptr;
        if (auto* live = dynamic_cast<CSkeleton*>(skeleton))
        {
            if (live->IsMarked())
                live->CaptureBoneTransforms();
            rotations = &live->GetBoneRotations();
            positions = &live->GetBonePositions();
        }
        else if (auto* data = dynamic_cast<CSkeletonTexture*>(skeleton))
        {
            rotations = &data->NeutralQuatProperty().Get();
            positions = &data->NeutralPositionProperty().Get();
        }
        const std::vector<F32X4>& quatI = skeleton->NeutralQuatIProperty().Get();
        const std::vector<F32X4>& positionI = skeleton->NeutralPositionIProperty().Get();
        // The shader's arrays are sized by the bone count; it reads no bone past what every array
        // holds (BoneCount).
        uint32_t bones = skeleton->BoneCountProperty().Get();
        // Takes the smallest of the bone count and the four list sizes. With 40 bones, 40
        // rotations and 38 positions, 38 are sent. A missing list gives 0, and the lists after it
        // cannot raise that again.
        for (const std::vector<F32X4>* list : {rotations, positions, &quatI, &positionI})
            bones = list != nullptr ? std::min(bones, static_cast<uint32_t>(list->size())) : 0;
        const int32_t boneCount = static_cast<int32_t>(bones);
        SetUniform("BoneCount", kUniformInt, &boneCount, 1);
        // Besides skipping empty uploads, this guards the pointers: a null rotations or positions
        // list has already forced the count to 0.
        if (bones > 0)
        {
            SetUniform("vBoneQuat", kUniformVec4, rotations->data(), bones);
            SetUniform("vBonePosition", kUniformVec4, positions->data(), bones);
            SetUniform("vBoneQuatNeutral", kUniformVec4, quatI.data(), bones);
            SetUniform("vBonePositionNeutral", kUniformVec4, positionI.data(), bones);
        }
    }
    // Stands outside the branches above, so it is sent even when no skeleton was found. An
    // instanced draw with a rigid bone buffer is left out, because there each instance brings its
    // own bone.
    if (m_SkinnedRigid && !(m_DrawInstanceCount > 0 && m_InstanceBuffers[kInstanceRigidBone] != -1))
    {
        const int32_t bone = m_SkinningRigidBone.Get();
        SetUniform("nSkinningRigidBone", kUniformInt, &bone, 1);
    }
}

namespace
{
// The open frame of draw records, 0 while none is open; each frame takes a new number so that
// no record of an earlier one is taken for its own.
uint64_t g_DrawRecordFrame = 0;
// Counts up by pre-increment and is not reset when a frame closes. The first frame is therefore 1,
// and 0 stays free to mean that none is open.
uint64_t g_DrawRecordFrames = 0;
} // namespace

// Opens a new frame, which makes the records of every object stale at once without visiting them.
// Calling it again before EndDrawRecords has the same effect.
void CTxRender::BeginDrawRecords()
{
    g_DrawRecordFrame = ++g_DrawRecordFrames;
}

// Closes the frame. Until the next one opens, Draw and GetShadingRecord read the properties again
// on every call.
void CTxRender::EndDrawRecords()
{
    g_DrawRecordFrame = 0;
}

uint64_t CTxRender::GetOpenDrawRecordFrame()
{
    return g_DrawRecordFrame;
}

// Returns the object's own record by reference, refilled at most once per open frame. A property
// changed in mid-frame after the first call shows up in the next frame.
const CTxRender::SShadingRecord& CTxRender::GetShadingRecord()
{
    SShadingRecord& r = m_ShadingRecord;
    // The test against 0 matters: a record filled while no frame was open is stamped 0 and would
    // otherwise match the closed state and be reused for good.
    if (g_DrawRecordFrame != 0 && m_ShadingRecordFrame == g_DrawRecordFrame)
        return r;
    m_ShadingRecordFrame = g_DrawRecordFrame;
    r.hole = m_Hole.Get();
    r.downscale = m_Downscale.Get();
    r.color = m_Color.Get();
    r.colorLinear = m_ColorLinear.Get();
    r.opacity = m_Opacity.Get();
    auto* normal = dynamic_cast<CTexture2*>(m_NormalTexture.GetTargetNode().Get());
    // The normal texture counts as linked even if its node is switched off, while the occlusion
    // texture below must also be switched on.
    r.normalLinked = normal != nullptr;
    r.normalTexture = normal != nullptr ? normal->GetDeviceTexture() : 0;
    auto* occlusion = dynamic_cast<CTexture2*>(m_OcclusionTexture.GetTargetNode().Get());
    r.occlusionLive = occlusion != nullptr && !occlusion->IsDisabledGlobally();
    r.occlusionTexture = r.occlusionLive ? occlusion->GetDeviceTexture() : 0;
    return r;
}

// Hands back the mesh and material along with the verdict. Both are written even when the result
// is false, and either may then be null.
bool CTxRender::CanDraw(CMesh*& mesh, CRender*& material) const
{
    mesh = GetMesh();
    material = GetMaterial();
    // An instance count of exactly 0 means that there is nothing to draw. A negative count passes
    // and later takes the single-draw branch, since only counts above 0 are drawn as instances.
    return !(m_DrawInstanceCount == 0 || m_IndexStream == nullptr || m_IndexStream->empty() || mesh == nullptr ||
             material == nullptr || m_PositionStream == nullptr);
}

// Fills the half of the record that Draw keeps for a whole frame. Anything that can differ between
// two views of the same frame belongs in FillDrawTargets instead.
void CTxRender::FillDrawRecord(SDrawRecord& r, CMesh* mesh, CRender* material)
{
    r.surfaceUv = m_Uv.Get();
    r.frameMesh = m_MeshIsFrameClass;
    r.zBias = m_ZBias.Get();
    r.modeRGBA = mesh->ModeRGBAProperty().GetIndex();
    r.vertexRange = m_VertexRange.Get();
    CTexture2* colorMask = TextureOf(m_ColorMaskTexture);
    r.colorMask = colorMask != nullptr ? colorMask->GetDeviceTexture() : 0;
    // The two factors multiply: 0.5 on the material and 0.5 on the object give 0.25.
    r.maskFactor = material->MaskFactorProperty().Get() * m_MaskFactor.Get();
    CTexture2* thickness = TextureOf(m_ThicknessTexture);
    r.thickness = thickness != nullptr ? thickness->GetDeviceTexture() : 0;
    r.proximityDither = m_ProximityDither.Get();
    r.zInfinite = m_ZInfiniteProperty.Get();
    r.displacement = m_Displacement.Get();
    CTexture2* displacementTexture = r.displacement != 0.0f ? TextureOf(m_DisplacementTexture) : nullptr;
    r.displacementTexture = displacementTexture != nullptr ? displacementTexture->GetDeviceTexture() : 0;
    // Without a texture the amount is forced to 0, so DrawRecorded can test the amount alone and
    // never binds a missing displacement texture.
    if (displacementTexture == nullptr)
        r.displacement = 0.0f;
    // For the heightmap and the wind only their presence is recorded; DrawRecorded looks the nodes
    // up again and reads their current values.
    r.heightmap = GetActiveHeightmap() != nullptr;
    r.wind = GetActiveWind() != nullptr;
    r.materialDither = material->DitherProperty().Get();
    r.flow = m_Flow.Get();
    // The texture is looked up last, after the flow amount and the link text have passed.
    r.flowTexture =
        r.flow.x > 0.0f && !m_FlowTexture.GetLink().GetText().IsEmpty() && TextureOf(m_FlowTexture) != nullptr;
    r.zOffset = GetZOffsetGlobal();
    r.depthPull = m_DepthPull.Get();
    r.maxUv = MaxUvIndex();
    r.model = m_TxGlobalProperty.Get();
    r.modifiers = !m_Modifier.GetLinks().empty();
    r.normalBuffer = mesh->GetNormalBuffer();
    r.alpha = mesh->AlphaProperty().Get();
    r.maskBuffer = mesh->GetMaskBuffer();
    // This is the length of the whole UV list, all sets together. DrawRecorded divides it by the
    // vertex count to learn how many sets are really there.
    r.uvSize = mesh->UVProperty().Get().size();
    r.uvCount = mesh->UvCountProperty().Get();
    r.uvBuffer = mesh->GetUVBuffer();
    r.tangentBuffer = mesh->GetTangentBuffer();
    r.weightCount = mesh->BoneWeightProperty().Get().size();
    r.weightBuffer = mesh->GetBoneWeightBuffer();
    // Keeps a pointer into the mesh's property, not a copy, so the mesh must live as long as the
    // record is used.
    r.bones = &mesh->BoneIndexProperty().Get();
}

// Fills the half that is refreshed on every draw, because the streams, indices and instance count
// can change from view to view. The streams are stored as pointers and must stay alive until the
// draw is done.
void CTxRender::FillDrawTargets(SDrawRecord& r, CMesh* mesh)
{
    r.mesh = mesh;
    r.positions = m_PositionStream;
    r.normals = m_NormalStream;
    r.tangents = m_TangentStream;
    r.colors = m_ColorStream;
    r.masks = m_MaskStream;
    r.indices = m_IndexStream;
    r.instanceCount = m_DrawInstanceCount;
    const auto* time = dynamic_cast<const CTime*>(m_Time.GetTargetNode().Get());
    r.time = time != nullptr;
    r.elapsed = time != nullptr ? time->GetTotalF32() : 0.0f;
    r.skinned = m_Skinned;
    r.uvLinked = !m_TxUv.GetLinks().empty();
    r.clipped = !m_ClipPlanes.empty();
}

// Fills both halves of a record the caller owns, bypassing the object's per-frame one. On false
// the record is left as it was.
bool CTxRender::RecordDraw(SDrawRecord& record)
{
    CMesh* mesh = nullptr;
    CRender* material = nullptr;
    if (!CanDraw(mesh, material))
        return false;
    FillDrawRecord(record, mesh, material);
    FillDrawTargets(record, mesh);
    return true;
}

// With two views in one open frame, the first call fills both halves of the record and the second
// only the targets. Returns false, with nothing sent to the device, when CanDraw refuses.
bool CTxRender::Draw(const CHandle& camera)
{
    CMesh* mesh = nullptr;
    CRender* material = nullptr;
    if (!CanDraw(mesh, material))
        return false;
    SDrawRecord& r = m_DrawRecord;
    // While no frame is open the number is 0 and the first test forces a refill, so a draw outside
    // a frame does not use old values.
    if (g_DrawRecordFrame == 0 || m_DrawRecordFrame != g_DrawRecordFrame)
    {
        m_DrawRecordFrame = g_DrawRecordFrame;
        FillDrawRecord(r, mesh, material);
    }
    FillDrawTargets(r, mesh);
    return DrawRecorded(r, camera);
}

// Needs a record that was filled successfully, as mesh, positions, indices and bones are used
// without null tests. It must run on the object that filled it, because clip planes, links,
// billboard lists and skinning are still read from the members.
bool CTxRender::DrawRecorded(const SDrawRecord& r, const CHandle& camera)
{
    CMesh* mesh = r.mesh;
    CSystemRender* render = GetRenderSystem();
    CTxCamera* cameraTx = CameraCast(camera);
    if (r.time)
        SetUniform("Time", kUniformFloat, &r.elapsed, 1);
    SetUniform("SurfaceUv", kUniformUint, &r.surfaceUv, 1);
    if (r.frameMesh)
        if (auto* frame = dynamic_cast<CMeshFrame*>(mesh))
        {
            // The cell sizes are unsigned integers but the uniform is a vec4 of floats, so each is
            // converted and not reinterpreted.
            const U32X4 cells = frame->CellSizeProperty().Get();
            const F32X4 cellSize{static_cast<float>(cells.x), static_cast<float>(cells.y),
                                 static_cast<float>(cells.z), static_cast<float>(cells.w)};
            SetUniform("MeshFrameCellSize", kUniformVec4, &cellSize, 1);
            const F32X3 scale = ScaleGlobalProperty().Get();
            const F32X2 frameSize{scale.x, scale.y};
            SetUniform("MeshFrameSize", kUniformVec2, &frameSize, 1);
            // A diagonal matrix that takes the object's own scale back out: a scale of 2 on an
            // axis gives a factor of about 0.5.
            F32X4X4 fix = IdentityMatrix4x4();
            fix.m[0] = 1.0f / scale.x + 1.1920929e-7f;
            fix.m[5] = 1.0f / scale.y + 1.1920929e-7f;
            fix.m[10] = 1.0f / scale.z + 1.1920929e-7f;
            SetMatrix("TxFixScale", fix);
        }
    const bool perspective = PerspectiveCameraCast(camera) != nullptr;
    const float zBias = r.zBias;
    if (perspective)
        SetDepthBias(zBias);
    // Wind meshes cut by their split value as well; without a range their shader would keep
    // whatever range it was last given.
    if (r.modeRGBA == kModeRGBAColorVSplit || r.modeRGBA == kModeRGBAWindVSplit)
        SetUniform("VertexRange", kUniformVec2, &r.vertexRange, 1);
    // White stands in for a missing mask or thickness texture, so these units do not keep what an
    // earlier draw bound.
    const uint32_t white = GetWhiteTexture();
    BindTexture(kUnitColorMask, r.colorMask != 0 ? r.colorMask : white);
    SetUniform("MaskFactor", kUniformFloat, &r.maskFactor, 1);
    BindTexture(kUnitThickness, r.thickness != 0 ? r.thickness : white);
    // Without a render system the pair is zero, which skips the uniform below.
    const F32X2 dither = render != nullptr ? render->ProximityDitherProperty().Get() : F32X2{0, 0};
    if (r.proximityDither && (dither.x != 0.0f || dither.y != 0.0f))
        SetUniform("ProximityDither", kUniformVec2, &dither, 1);
    const float zInfinite = r.zInfinite;
    if (zInfinite != 0.0f)
    {
        // Pairs the object's value with the render system's setting, or with 1000 when there is no
        // render system.
        const F32X2 value{zInfinite, render != nullptr ? render->ZInfiniteProperty().Get() : 1000.0f};
        SetUniform("ZInfinite", kUniformVec2, &value, 1);
    }
    if (r.displacement != 0.0f)
    {
        SetUniform("Displacement", kUniformFloat, &r.displacement, 1);
        BindTexture(kUnitDisplacement, r.displacementTexture);
    }
    // The flag may date from earlier in the frame, so the node is looked up and tested again
    // before use.
    if (r.heightmap)
        if (CShapeHeightmap* heightmap = GetActiveHeightmap())
        {
            const F32X3 offset = heightmap->OffsetProperty().Get();
            const F32X4 offsetScale{offset.x, offset.y, offset.z, heightmap->HeightProperty().Get()};
            SetUniform("HeightOffsetScale", kUniformVec4, &offsetScale, 1);
            // Blend and size are sent as reciprocals: a blend of 4 arrives as 0.25, a size of 200
            // by 100 as 0.005 and 0.01.
            const float blend = 1.0f / m_HeightmapBlend.Get();
            SetUniform("HeightBlend", kUniformFloat, &blend, 1);
            const F32X2 size = heightmap->SizeProperty().Get();
            const F32X2 sizeInverse{1.0f / size.x, 1.0f / size.y};
            SetUniform("HeightSizei", kUniformVec2, &sizeInverse, 1);
            if (auto* texture = dynamic_cast<CTexture2*>(heightmap->TextureProperty().GetTargetNode().Get()))
                BindTexture(kUnitHeightmap, texture->GetDeviceTexture());
        }
    if (r.wind)
        if (CWind* wind = GetActiveWind())
        {
            // The wind runs on its own time node, which may differ from the one behind the
            // object's Time uniform.
            if (const auto* time = dynamic_cast<const CTime*>(wind->TimeProperty().GetTargetNode().Get()))
            {
                const float elapsed = time->GetTotalF32();
                SetUniform("WindTime", kUniformFloat, &elapsed, 1);
            }
            // The parent's z axis; the last one the wind saw while its parent is missing.
            F32X3 direction = wind->m_Direction;
            if (auto* parent = dynamic_cast<CTx*>(wind->ParentProperty().GetTargetNode().Get()))
            {
                const F32X4X4& global = parent->TxGlobalProperty().Get();
                direction = F32X3{global.m[8], global.m[9], global.m[10]};
            }
            SetUniform("WindDirection", kUniformVec3, &direction, 1);
            const F32X4 factor = m_WindFactor.Get();
            // The object's factor scales the wind per component: x multiplies the amplitude, y and
            // z pass through, and w multiplies half the frequency. A frequency of 2 with w at 1 is
            // sent as 1.
            const F32X4 value{wind->AmplitudeProperty().Get() * factor.x, factor.y, factor.z,
                              wind->FrequencyProperty().Get() * 0.5f * factor.w};
            SetUniform("Wind", kUniformVec4, &value, 1);
        }
    if (r.materialDither > 0.0f)
        SetUniform("DitherV", kUniformFloat, &r.materialDither, 1);
    if (r.flowTexture)
        if (CTexture2* texture = TextureOf(m_FlowTexture))
        {
            const uint32_t uvFlow = m_UvFlow.Get();
            SetUniform("UvFlow", kUniformUint, &uvFlow, 1);
            SetUniform("Flow", kUniformVec2, &r.flow, 1);
            BindTexture(kUnitFlow, texture->GetDeviceTexture());
        }
    SetUniform("ZOffset", kUniformFloat, &r.zOffset, 1);
    if (r.depthPull > 0.0f)
        SetUniform("DepthPull", kUniformFloat, &r.depthPull, 1);
    static F32X4X4 uvTransforms[4];
    // The record holds the highest set index, so the count is one more: index 1 sends two
    // matrices. The array has room for four, matching the four UV attributes bound below.
    const uint32_t uvCount = r.maxUv + 1;
    {
        static const std::vector<CPropertyLink> kNoLinks;
        const std::vector<CPropertyLink>& links = r.uvLinked ? m_TxUv.GetLinks() : kNoLinks;
        for (uint32_t i = 0; i < uvCount; ++i)
        {
            // Link i belongs to UV set i. A set without a link, or whose target is not a CTx, gets
            // the identity and keeps its coordinates unchanged.
            CTx* tx = i < links.size() ? dynamic_cast<CTx*>(links[i].GetTargetNode().Get()) : nullptr;
            uvTransforms[i] = tx != nullptr ? tx->TxGlobalProperty().Get() : IdentityMatrix4x4();
        }
    }
    SetUniform("TxUv", kUniformMat4, uvTransforms, uvCount);

    SetMatrix("TxModel", r.model);
    if (cameraTx != nullptr)
    {
        // The infinite matrices need a perspective camera as well as a value; any other camera
        // keeps its ordinary view and projection.
        if (zInfinite != 0.0f && perspective)
        {
            SetMatrix("TxView", cameraTx->rotationView);
            SetMatrix("TxProjection", cameraTx->infiniteProjection);
            SetMatrix("TxProjectionI", cameraTx->infiniteProjectionInverse);
        }
        else
        {
            SetMatrix("TxView", cameraTx->TxGlobalInverseProperty().Get());
            SetMatrix("TxProjection", cameraTx->projection);
        }
        const F32X4& up = cameraTx->GetUpInView();
        SetUniform("UPv", kUniformVec3, &up, 1);
    }
    if (r.clipped)
    {
        SetUniform("ClipPlane", kUniformVec4, m_ClipPlanes.data(), static_cast<uint32_t>(m_ClipPlanes.size()));
        // All the planes go into the uniform, but at most six are switched on in the device: with
        // eight planes the count passed is 6.
        SetClipPlaneCount(static_cast<uint32_t>(std::min<size_t>(m_ClipPlanes.size(), 6)));
    }

    // Runs after the object's own uniforms above, so where a modifier sets one of the same names
    // its value wins.
    if (r.modifiers)
        ForEachModifier([&](CModifier& modifier) { modifier.SetUniforms(camera); });

    // Streams from the buffers the mesh's upload keeps; a missing one becomes its constant.
    const uint32_t vertices = static_cast<uint32_t>(r.positions->size());
    // Binds a stream and reports whether that worked. An absent stream stops at the first test,
    // and the false result tells the caller to set a constant.
    auto bind = [&](uint32_t attribute, bool present, uint32_t buffer, uint32_t type, uint64_t offset,
                    bool normalized) {
        return present && buffer != 0 && BindVertexAttribute(attribute, buffer, type, offset, 0, normalized);
    };
    // The object's own billboard lists are rewritten for every view: streamed, not kept.
    if (r.positions == &m_BillboardPositions)
        SetVertexStream(0, m_BillboardPositions.data(), 3, vertices);
    else
        SetPositionStream(*r.positions);
    if (r.normals == &m_BillboardNormals && m_BillboardNormals.size() == vertices)
        SetVertexStream(1, m_BillboardNormals.data(), 3, vertices);
    else if (!bind(1, r.normals != nullptr && r.normals->size() == vertices, r.normalBuffer, 8, 0, false))
        SetVertexAttrib4(1, 0, 0, 1, 1);
    // A list whose length differs from the vertex count is treated as missing, here and for the
    // other streams, since it could not supply one value per vertex.
    const bool colors =
        r.colors != nullptr && r.colors->size() == vertices && r.modeRGBA != kModeRGBANone;
    if (bind(2, colors, GetCachedVertexBuffer(r.colors), 20, 0, true))
        SetUniform("VertexAlpha", kUniformFloat, &r.alpha, 1);
    else
        SetVertexAttrib4(2, 1, 1, 1, 1);
    if (!bind(3, r.masks != nullptr && r.masks->size() == vertices, r.maskBuffer, 6, 0, false))
        SetVertexAttribOne();
    // Trusts the data over the declared count: 3000 UVs for 1000 vertices are three sets even if
    // four are declared. The zero test avoids dividing by an empty mesh.
    const uint32_t sets =
        vertices != 0 ? std::min<uint32_t>(r.uvCount, static_cast<uint32_t>(r.uvSize / vertices)) : 0;
    const uint32_t maxUv = r.maxUv;
    for (uint32_t i = 0; i < 4; ++i)
    {
        // UV sets the mesh lacks but the material reads take set 0.
        const uint32_t set = i < sets ? i : 0;
        // The sets lie one after another at 8 bytes per vertex, so set 2 of a 1000-vertex mesh
        // starts at byte 16000. Attributes 4 to 7 above the highest set in use are cleared.
        if (!bind(4 + i, i <= maxUv && sets > 0, r.uvBuffer, 2, uint64_t{set} * 8 * vertices, false))
            ClearVertexAttrib2(4 + i);
    }
    if (!bind(8, r.tangents != nullptr && r.tangents->size() == vertices, r.tangentBuffer, 8, 0, false))
        SetVertexAttrib4(8, 1, 0, 0, 1);
    // Without weights the first bone gets the full weight and the other three none.
    if (!bind(9, r.weightCount == vertices, r.weightBuffer, 9, 0, false))
        SetVertexAttrib4(9, 1, 0, 0, 0);
    if (!bind(10, r.bones->size() == vertices, GetCachedVertexBuffer(r.bones), 20, 0, false))
        SetVertexAttribIndexDefault();
    if (r.skinned)
        SetSkinningUniforms();

    if (r.instanceCount > 0)
        DrawInstanced(mesh);
    else
        // The culled or ordered list changes with every view: drawn from memory, as nothing keeps it.
        DrawIndexed(*r.indices, 1);

    // Clip planes outlast the draw, so they are switched off here; otherwise the next object would
    // be cut by this one's planes.
    if (r.clipped)
        SetClipPlaneCount(0);
    // Only a perspective draw with a non-zero bias has changed the depth bias, so only then is it
    // put back.
    if (perspective && zBias != 0.0f)
        SetDepthBias(0.0f);
    return true;
}

// Draws all instances in chunks that fit the constant blocks. It takes the count, buffers and
// indices from the members and not from the record, so they must not change between filling the
// record and this call.
void CTxRender::DrawInstanced(CMesh*)
{
    auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
    if (instancer != nullptr && !instancer->IsDisabledGlobally())
        instancer->BindUniforms();
    if (m_InstancerTypeCount.Get() > 1)
    {
        const float types = static_cast<float>(m_InstancerTypeCount.Get());
        SetUniform("InstanceTypeCount", kUniformFloat, &types, 1);
    }
    // The order must follow the kInstance block indices, as the same k selects the name, the
    // buffer and the block size.
    static const char* const kBlockNames[kInstanceBufferCount] = {
        "InstancePositionX",  "InstancePositionY", "InstancePositionZ",   "InstanceScale",
        "InstanceQuaternion", "InstanceColorMask", "InstanceType",        "InstanceMaskLimit",
        "InstanceTransition", "InstanceRigidBone", "InstanceInstancerId", "InstanceScreenId"};
    bool used[kInstanceBufferCount] = {};
    for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        used[k] = m_InstanceBuffers[k] != -1;
    // Having a buffer is not enough for these blocks: the matching feature must be on too, or the
    // block is neither reset nor bound.
    used[kInstanceColorMask] = used[kInstanceColorMask] && m_InstanceColorMask.Get();
    used[kInstanceMaskLimit] = used[kInstanceMaskLimit] && m_InstanceMaskLimit.Get();
    used[kInstanceTransition] = used[kInstanceTransition] && m_InstanceTransitionUsed;
    used[kInstanceInstancerId] = used[kInstanceInstancerId] && m_SkinnedInstanced;
    used[kInstanceRigidBone] = used[kInstanceRigidBone] && m_SkinnedInstanced;
    used[kInstanceScreenId] = used[kInstanceScreenId] && m_ScreenIdInstanced;
    for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        if (used[k])
            ResetConstantBuffer(m_InstanceBuffers[k]);
    // Selects the tight strides. The blocks must have been packed with the same choice, or the
    // sizes computed here would not match their contents.
    const bool packed = GetGpuVendor() == kGpuVendorNvidia;
    const uint32_t chunk = InstanceChunk();
    const uint32_t n = static_cast<uint32_t>(m_DrawInstanceCount);
    for (uint32_t first = 0; first < n; first += chunk)
    {
        // The last chunk takes the rest: 2500 instances in chunks of 1024 are drawn as 1024, 1024
        // and 452. The loop needs a chunk of at least 1 to advance.
        const uint32_t c = std::min(chunk, n - first);
        for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
            if (used[k])
                BindConstantBuffer(kBlockNames[k], m_InstanceBuffers[k], InstanceBlockBytes(k, c, packed), -1);
        DrawIndexed(*m_IndexStream, c);
    }
}
