// `Tx:Render`, the node itself: its options and properties, the messages it hears, the transform
// that aligns it and its bounds. Preparing it for a view, its defines, its drawing and the packing
// of its instances are in TxRenderPrepare.cpp, TxRenderDefines.cpp, TxRenderDraw.cpp and
// TxRenderInstances.cpp; its per-view triangle work is in TxRenderPrimitives.cpp.
#include "engine/render/scene/TxRender.h"
#include "engine/render/scene/TxRenderInternal.h"

#include "engine/render/DeviceDraw.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/scene/Material.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kTxRenderSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Given to the displacement texture and heightmap references in the constructor and tested again
// in HandleMessage, where a match marks the bounds dirty.
constexpr uint32_t kBoundsMask = kMessageTouched | kMessageReady | kMessageStateGlobal;
constexpr int32_t kTxRenderS32Max = 2147483647;
} // namespace

const char16_t* const g_RenderNormalSpaceOptions[3] = {u"Tangent", u"Object", nullptr};
const char16_t* const g_RenderScreenIdModeOptions[3] = {u"Render", u"Instance", nullptr};
// The index into this list is the stored mode, and OnPropertyChanged compares it with 3 and 4 for
// the two plane modes, so the order must not change. The closing nullptr ends the list.
const char16_t* const g_RenderBillboardOptions[6] = {u"None", u"Y", u"XY", u"PlaneY", u"PlaneXY", nullptr};
const char16_t* const g_RenderOrderOptions[4] = {u"None", u"NearFirst", u"FarFirst", nullptr};
// Entries 1 to 3 of the three alignment lists are the switch cases of the anchor function in
// ComputeAlignMatrix, so reordering the names would change which edge a saved option means.
const char16_t* const g_RenderAlignHOptions[5] = {u"None", u"Center", u"Left", u"Right", nullptr};
const char16_t* const g_RenderAlignVOptions[5] = {u"None", u"Center", u"Top", u"Bottom", nullptr};
const char16_t* const g_RenderAlignDOptions[5] = {u"None", u"Center", u"Front", u"Back", nullptr};

// ColorLinear and TxAlign go without the saved flags because they are derived: PullProperty
// computes the first from Color, and ComputeAlignMatrix rebuilds the second from the mesh box.
CTxRender::CTxRender(const char16_t* name)
    : CTxMesh(name), m_Time(u"Time", u"/System/Time", u"Time", kTxRenderSavedFlags, kMessageTouched),
      m_Render(u"Render", u"/System/Material/Sprite", u"Render", kTxRenderSavedFlags, 0),
      m_Hole(u"Hole", false, kTxRenderSavedFlags), m_Downscale(u"Downscale", 0u, 4294967295u, 0u, kTxRenderSavedFlags),
      m_DownscaleTolerance(u"DownscaleTolerance", 0.0f, 1.0f, 0.5f, kTxRenderSavedFlags),
      m_TAA(u"TAA", true, kTxRenderSavedFlags), m_Shadow(u"Shadow", BoolX3{1, 1, 0}, kTxRenderSavedFlags),
      m_ShadowMaxLevel(u"ShadowMaxLevel", 0u, 3u, 3u, kTxRenderSavedFlags),
      m_ShadowBias(u"ShadowBias", -1.0f, 1.0f, 0.0f, kTxRenderSavedFlags),
      m_ZBias(u"ZBias", -FLT_MAX, FLT_MAX, 0.0f, kTxRenderSavedFlags),
      m_DepthPull(u"DepthPull", 0.0f, FLT_MAX, 0.0f, kTxRenderSavedFlags),
      m_Color(u"Color", 0.0f, 1.0f, F32X3{1, 1, 1}, kTxRenderSavedFlags),
      m_ColorLinear(u"ColorLinear", 0.0f, 1.0f, F32X3{1, 1, 1}, 0),
      m_MaskFactor(u"MaskFactor", 0.0f, 1.0f, 1.0f, kTxRenderSavedFlags),
      m_ColorMaskTexture(u"ColorMaskTexture", u"", u"Texture2", kTxRenderSavedFlags, kMessageTouched),
      m_NormalSpace(u"NormalSpace", 0, g_RenderNormalSpaceOptions, kTxRenderSavedFlags),
      m_NormalTexture(u"NormalTexture", u"", u"Texture2", kTxRenderSavedFlags, 0),
      m_OcclusionTexture(u"OcclusionTexture", u"", u"Texture2", kTxRenderSavedFlags, 0),
      m_ThicknessTexture(u"ThicknessTexture", u"", u"Texture2", kTxRenderSavedFlags, 0),
      m_ScreenIdMode(u"ScreenIdMode", 0, g_RenderScreenIdModeOptions, kTxRenderSavedFlags),
      m_ScreenId(u"ScreenId", 0u, 255u, 255u, kTxRenderSavedFlags),
      m_Displacement(u"Displacement", 0.0f, FLT_MAX, 0.0f, kTxRenderSavedFlags),
      m_DisplacementTexture(u"DisplacementTexture", u"", u"Texture2", kTxRenderSavedFlags, kBoundsMask),
      m_Heightmap(u"Heightmap", u"", u"Shape:Heightmap", kTxRenderSavedFlags, kBoundsMask),
      m_HeightmapBlend(u"HeightmapBlend", 0.0f, FLT_MAX, 1.0f, kTxRenderSavedFlags),
      m_HeightmapNormal(u"HeightmapNormal", false, kTxRenderSavedFlags),
      m_HeightmapUV(u"HeightmapUV", false, kTxRenderSavedFlags), m_Wind(u"Wind", u"", u"Wind", kTxRenderSavedFlags, 0),
      m_WindFactor(u"WindFactor", 0.0f, FLT_MAX, F32X4{1, 0, 0, 1}, kTxRenderSavedFlags),
      m_VertexRange(u"VertexRange", 0.0f, 1.0f, F32X2{0, 1}, kTxRenderSavedFlags),
      m_Flow(u"Flow", 0.0f, FLT_MAX, F32X2{0, 1}, kTxRenderSavedFlags),
      m_UvFlow(u"UvFlow", 0u, 3u, 0u, kTxRenderSavedFlags),
      m_FlowTexture(u"FlowTexture", u"", u"Texture2", kTxRenderSavedFlags, 0),
      m_Modifier(u"Modifier", nullptr, 0, u"Modifier", kTxRenderSavedFlags, 0),
      m_Instancer(u"Instancer", u"", u"Instancer", kTxRenderSavedFlags, kMessageTouched | kMessageStateGlobal),
      m_InstancerTypeCount(u"InstancerTypeCount", 1u, 4294967295u, 1u, kTxRenderSavedFlags),
      m_InstancerLOD(u"InstancerLOD", 0u, 3u, 0u, kTxRenderSavedFlags),
      m_TxUv(u"TxUv", nullptr, 0, u"Tx", kTxRenderSavedFlags, 0), m_Uv(u"Uv", 0u, 3u, 0u, kTxRenderSavedFlags),
      m_PrimitiveCull(u"PrimitiveCull", false, kTxRenderSavedFlags),
      m_BillboardNormal(u"BillboardNormal", false, kTxRenderSavedFlags),
      m_PrimitiveBillboard(u"PrimitiveBillboard", 0, g_RenderBillboardOptions, kTxRenderSavedFlags),
      m_PrimitiveOrder(u"PrimitiveOrder", 0, g_RenderOrderOptions, kTxRenderSavedFlags),
      m_ProximityDither(u"ProximityDither", false, kTxRenderSavedFlags),
      m_Orthogonal(u"Orthogonal", false, kTxRenderSavedFlags), m_PixelFit(u"PixelFit", false, kTxRenderSavedFlags),
      m_AlignH(u"AlignH", 0, g_RenderAlignHOptions, kTxRenderSavedFlags),
      m_AlignV(u"AlignV", 0, g_RenderAlignVOptions, kTxRenderSavedFlags),
      m_AlignD(u"AlignD", 0, g_RenderAlignDOptions, kTxRenderSavedFlags),
      m_TxAlign(u"TxAlign", IdentityMatrix4x4(), PropertyFlagCopied),
      m_Skinning(u"Skinning", true, kTxRenderSavedFlags),
      m_SkinningRigidBone(u"SkinningRigidBone", -kTxRenderS32Max, kTxRenderS32Max, -1, kTxRenderSavedFlags),
      m_InstanceColorMask(u"InstanceColorMask", false, kTxRenderSavedFlags),
      m_InstanceMaskLimit(u"InstanceMaskLimit", false, kTxRenderSavedFlags),
      m_Opacity(u"Opacity", 0.0f, 1.0f, 1.0f, kTxRenderSavedFlags)
{
    // Time has to stay first in this list, since the destructor names it as the point down to
    // which properties are removed.
    AddProperties({&m_Time,
                   &m_Render,
                   &m_Hole,
                   &m_Downscale,
                   &m_DownscaleTolerance,
                   &m_TAA,
                   &m_Shadow,
                   &m_ShadowMaxLevel,
                   &m_ShadowBias,
                   &m_ZBias,
                   &m_DepthPull,
                   &m_Color,
                   &m_ColorLinear,
                   &m_MaskFactor,
                   &m_ColorMaskTexture,
                   &m_NormalSpace,
                   &m_NormalTexture,
                   &m_OcclusionTexture,
                   &m_ThicknessTexture,
                   &m_ScreenIdMode,
                   &m_ScreenId,
                   &m_Displacement,
                   &m_DisplacementTexture,
                   &m_Heightmap,
                   &m_HeightmapBlend,
                   &m_HeightmapNormal,
                   &m_HeightmapUV,
                   &m_Wind,
                   &m_WindFactor,
                   &m_VertexRange,
                   &m_Flow,
                   &m_UvFlow,
                   &m_FlowTexture,
                   &m_Modifier,
                   &m_Instancer,
                   &m_InstancerTypeCount,
                   &m_InstancerLOD,
                   &m_TxUv,
                   &m_Uv,
                   &m_PrimitiveCull,
                   &m_BillboardNormal,
                   &m_PrimitiveBillboard,
                   &m_PrimitiveOrder,
                   &m_ProximityDither,
                   &m_Orthogonal,
                   &m_ZInfiniteProperty,
                   &m_PixelFit,
                   &m_AlignH,
                   &m_AlignV,
                   &m_AlignD,
                   &m_TxAlign,
                   &m_Skinning,
                   &m_SkinningRigidBone,
                   &m_InstanceColorMask,
                   &m_InstanceMaskLimit,
                   &m_Opacity});
    // -1 means that no buffer exists. The destructor and OnPropertyChanged test for it before
    // destroying one, so the array must be filled before either can run.
    m_InstanceBuffers.fill(-1);
}

CTxRender::~CTxRender()
{
    for (int32_t& buffer : m_InstanceBuffers)
        if (buffer != -1)
        {
            DestroyConstantBuffer(buffer);
            buffer = -1;
        }
    RemovePropertiesDownTo(&m_Time);
}

// The dynamic_cast runs again only when the reference points to another target; otherwise the
// cached pointer is used. That pointer does not keep the node alive, so IsAlive is asked before it
// is touched. The disabled state is read afresh on each call because it can change while the
// target stays the same.
CRender* CTxRender::GetMaterial() const
{
    const CHandle& target = m_Render.GetTargetNode();
    if (!(target == m_MaterialSeen))
    {
        m_MaterialSeen = target;
        m_MaterialCast = dynamic_cast<CRender*>(target.Get());
    }
    CRender* material = target.IsAlive() ? m_MaterialCast : nullptr;
    return material != nullptr && !material->IsDisabledGlobally() ? material : nullptr;
}

// The caller's flags are ignored: the side to hit comes from the material, or is 1 without one.
// The reference is cast directly instead of through GetMaterial, so a material that is disabled
// still decides the side, and a wired one still makes the node impossible to hit.
bool CTxRender::IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                             const F32X3& direction, uint32_t flags)
{
    static_cast<void>(flags);
    uint32_t side = 1; // "Front"
    if (auto* material = dynamic_cast<CRender*>(m_Render.GetTargetNode().Get()))
    {
        if (material->WiredProperty().Get())
            return false;
        side = material->SideProperty().GetIndex();
    }
    // With a ready instancer the mesh-level test of CTxMesh is bypassed and the call goes straight
    // to CTx.
    CNode* instancer = m_Instancer.GetTargetNode().As<CNode>();
    if (instancer != nullptr && instancer->GetReady())
        return CTx::IntersectRay(distance, triangle, point, normal, origin, direction, side);
    return CTxMesh::IntersectRay(distance, triangle, point, normal, origin, direction, side);
}

// Caches the cast together with three facts about the type, all refreshed when the target changes.
// The facts are not reset when the target dies, so they mean something only while this returns a
// mesh. Two of them go by the start of the type name and the third by the C++ class, so they need
// not agree.
CMesh* CTxRender::MeshCast() const
{
    const CHandle& target = m_MeshProperty.GetTargetNode();
    if (!(target == m_MeshSeen))
    {
        m_MeshSeen = target;
        m_MeshCast = dynamic_cast<CMesh*>(target.Get());
        static const CName kPrimitiveMeshType(u"Mesh:Primitive");
        static const CName kFrameMeshType(u"Mesh:Frame");
        m_MeshIsPrimitive = m_MeshCast != nullptr && m_MeshCast->TypeNameStartsWith(kPrimitiveMeshType);
        m_MeshIsFrame = m_MeshCast != nullptr && m_MeshCast->TypeNameStartsWith(kFrameMeshType);
        m_MeshIsFrameClass = dynamic_cast<CMeshFrame*>(m_MeshCast) != nullptr;
    }
    return target.IsAlive() ? m_MeshCast : nullptr;
}

// A disabled mesh counts as no mesh. ComputeBounds then falls back to its unit box and
// ComputeAlignMatrix to the identity.
CMesh* CTxRender::GetMesh() const
{
    CMesh* mesh = MeshCast();
    return mesh != nullptr && !mesh->IsDisabledGlobally() ? mesh : nullptr;
}

bool CTxRender::HasAlignment()
{
    return m_AlignH.GetIndex() != kAlignNone || m_AlignV.GetIndex() != kAlignNone || m_AlignD.GetIndex() != kAlignNone;
}

// The link tells which reference property the message came through. Messages that only affect the
// bounds are used up here; others, such as a ready message alone from the instancer, go on to the
// base class.
void CTxRender::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    const CObject* through = link.Get();
    if (through == &m_Instancer && (message & (kMessageTouched | kMessageStateGlobal)) != 0)
    {
        // Offset and size are marked together because ComputeBounds fills both in one go.
        m_AABBOffsetProperty.SetDirty(true);
        m_AABBSizeProperty.SetDirty(true);
        return;
    }
    if ((through == &m_DisplacementTexture || through == &m_Heightmap) && (message & kBoundsMask) != 0)
    {
        m_AABBOffsetProperty.SetDirty(true);
        m_AABBSizeProperty.SetDirty(true);
        return;
    }
    CTxMesh::HandleMessage(message, sender, link);
}

void CTxRender::OnMeshChanged(const CHandle& mesh)
{
    CTxMesh::OnMeshChanged(mesh);
    // The global matrix depends on the mesh only through the alignment, which is measured from the
    // mesh's box. Without alignment, a new mesh leaves it valid.
    if (HasAlignment())
        m_TxGlobalProperty.SetDirty(true);
}

// Turns a changed property into dirty marks on the values derived from it, which PullProperty
// rebuilds when they are read. The two early returns for the position skip the base class as well,
// so nothing further is marked.
void CTxRender::OnPropertyChanged(CProperty* property)
{
    // Layouts announce a content's place on every solve, mostly unchanged.
    if (property == &m_PositionProperty && m_TxLocalProperty.IsDirty() && m_TxGlobalProperty.IsDirty())
    {
        // Both matrices wait to be built and will read this place: marking them again would
        // only repeat the marks already spread.
        return;
    }
    // The scale must be clean because its stored value is read below without being rebuilt.
    if (property == &m_PositionProperty && !m_TxLocalProperty.IsDirty() && !m_ScaleProperty.IsDirty())
    {
        // A clean local matrix holding exactly what this place, the scale and the rotation build
        // stays valid: marking it would re-mark the whole transform below for nothing.
        const F32X4X4& local = m_TxLocalProperty.GetStored();
        const F32X3& position = m_PositionProperty.GetStored();
        const F32X3& scale = m_ScaleProperty.GetStored();
        const float scales[3] = {scale.x, scale.y, scale.z};
        float built[12];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                built[4 * r + c] = m_RotationRows.m[4 * r + c] * scales[r];
        // Three floats are compared per row; the fourth of each built row is never filled. The
        // comparison is by bits, so 0 against -0 counts as a difference and merely costs a
        // repeated mark. With no rotation, scale 2 and position (1, 0, 0), the rows must be (2, 0,
        // 0), (0, 2, 0), (0, 0, 2) and (1, 0, 0).
        bool same = std::memcmp(&local.m[12], &position, sizeof(float) * 3) == 0;
        for (int r = 0; r < 3 && same; ++r)
            same = std::memcmp(&local.m[4 * r], &built[4 * r], sizeof(float) * 3) == 0;
        if (same)
            return;
    }
    if (property == &m_Instancer || property == &m_DisplacementTexture || property == &m_Displacement ||
        property == &m_Heightmap)
    {
        m_AABBOffsetProperty.SetDirty(true);
        m_AABBSizeProperty.SetDirty(true);
    }
    else if (property == &m_AlignH || property == &m_AlignV || property == &m_AlignD || property == &m_PixelFit ||
             property == &m_ZInfiniteProperty)
        m_TxGlobalProperty.SetDirty(true);
    else if (property == &m_PrimitiveBillboard)
    {
        const uint32_t mode = m_PrimitiveBillboard.GetIndex();
        m_BillboardPlane = mode == 3 || mode == 4;
        // The cached positions and normals belong to the previous billboard mode and must not be
        // used with the new one.
        m_BillboardPositions.clear();
        m_BillboardNormals.clear();
    }
    else if (property == &m_Color)
        m_ColorLinear.SetDirty(true);
    else if (property == &m_NormalTexture || property == &m_OcclusionTexture || property == &m_ColorMaskTexture)
    {
        // The usage is written into the texture node itself, so a texture shared by several
        // references keeps the usage that was set last.
        const uint32_t usage = property == &m_NormalTexture ? 2 : property == &m_OcclusionTexture ? 5 : 1;
        if (CTexture2* texture =
                dynamic_cast<CTexture2*>(static_cast<CPropertyReference*>(property)->GetTargetNode().Get()))
            texture->UsageProperty().SetIndex(usage);
    }
    else if (property == &m_SkinningRigidBone || property == &m_InstanceColorMask || property == &m_InstanceMaskLimit)
    {
        const uint32_t which = property == &m_SkinningRigidBone   ? kInstanceRigidBone
                               : property == &m_InstanceColorMask ? kInstanceColorMask
                                                                  : kInstanceMaskLimit;
        // The buffer holds the old value of its property, so it is dropped and its slot set back
        // to -1. The other two buffers stay, and the base class is not told.
        if (m_InstanceBuffers[which] != -1)
            DestroyConstantBuffer(m_InstanceBuffers[which]);
        m_InstanceBuffers[which] = -1;
        return;
    }
    else if (property == &m_MeshProperty)
    {
        // The base class hears of a new mesh through OnMeshChanged, so its OnPropertyChanged is
        // not called as well.
        OnMeshChanged(m_MeshProperty.GetTargetNode());
        return;
    }
    CTxMesh::OnPropertyChanged(property);
}

// Builds the translation that brings the chosen edge or centre of the mesh's box to the origin on
// each axis. The result is a reference to the stored property value, which the next call
// overwrites.
const F32X4X4& CTxRender::ComputeAlignMatrix()
{
    F32X4X4& align = m_TxAlign.GetStored();
    align = IdentityMatrix4x4();
    if (CMesh* mesh = GetMesh())
    {
        F32X3 o{}, s{};
        mesh->GetAABB(o, s);
        // For origin -1 and size 4 the box runs from -1 to 3. Centre gives -1, Left gives 1 and
        // Right gives -3. With highFirst, mode 2 takes the high edge instead, so Top gives -3 and
        // Bottom 1; Front is likewise the high z side.
        auto anchor = [](uint32_t mode, float origin, float size, bool highFirst) {
            switch (mode)
            {
            case 1:
                return -(origin + size * 0.5f);
            case 2:
                return highFirst ? -(origin + size) : -origin;
            case 3:
                return highFirst ? -origin : -(origin + size);
            default:
                return 0.0f;
            }
        };
        align.m[12] = anchor(m_AlignH.GetIndex(), o.x, s.x, false);
        align.m[13] = anchor(m_AlignV.GetIndex(), o.y, s.y, true);
        align.m[14] = anchor(m_AlignD.GetIndex(), o.z, s.z, true);
    }
    m_TxAlign.NotifyChanged();
    return align;
}

// The order of the steps matters: local times parent, then the cleared translation, then the
// alignment, and the rounding last.
void CTxRender::ComputeGlobal()
{
    const F32X4X4 local = m_TxLocalProperty.Get();
    F32X4X4 parent;
    F32X4X4 m = local;
    if (GetParentTransform(parent))
        MultiplyMatrix4x4(m, local, parent);
    const float zInfinite = m_ZInfiniteProperty.Get();
    // Clearing the translation before the alignment is applied leaves the alignment's own offset
    // in the final matrix.
    if (zInfinite != 0.0f)
        m.m[12] = m.m[13] = m.m[14] = 0.0f;
    F32X4X4& global = m_TxGlobalProperty.GetStored();
    if (HasAlignment())
        MultiplyMatrix4x4(global, ComputeAlignMatrix(), m);
    else
        global = m;
    // Rounding comes last so that half sizes from a centred alignment are rounded too. Halves go
    // away from zero: 10.5 becomes 11 and -10.5 becomes -11. Rotation and scale are untouched.
    if (m_PixelFit.Get())
        for (int i = 12; i < 15; ++i)
            global.m[i] = std::round(global.m[i]);
    m_TxGlobalProperty.NotifyChanged();
}

void CTxRender::ComputeBounds()
{
    // Without a usable mesh the bounds are a unit cube around the origin.
    F32X3 offset{-0.5f, -0.5f, -0.5f};
    F32X3 size{1, 1, 1};
    if (CMesh* mesh = GetMesh())
        mesh->GetAABB(offset, size);
    // Instances are placed in this node's space: the box spans their positions, padded by the
    // mesh's far corner at the largest instance scale.
    if (auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
        instancer != nullptr && !instancer->IsDisabledGlobally() && instancer->InstanceCountProperty().Get() > 0)
    {
        const F32X3 far{offset.x + size.x, offset.y + size.y, offset.z + size.z};
        // The distance to the far corner covers that corner however an instance is turned. With
        // the far corner at (1, 1, 1) and a largest scale of 2, reach is about 3.46. A negative
        // scale counts as 0, so the box cannot shrink.
        const float reach =
            std::sqrt(far.x * far.x + far.y * far.y + far.z * far.z) * std::max(instancer->GetLargestScale(), 0.0f);
        const F32X3 o = instancer->AABBOffsetProperty().Get();
        const F32X3 z = instancer->AABBSizeProperty().Get();
        offset = F32X3{o.x - reach, o.y - reach, o.z - reach};
        size = F32X3{z.x + 2 * reach, z.y + 2 * reach, z.z + 2 * reach};
    }
    // Added after the instances, so the displacement is not multiplied by their scale. The size
    // grows by twice d because both sides move: offset -0.5 and size 1 with d = 0.25 become -0.75
    // and 1.5.
    const float d = m_Displacement.Get();
    if (d != 0.0f)
    {
        offset = F32X3{offset.x - d, offset.y - d, offset.z - d};
        size = F32X3{size.x + 2 * d, size.y + 2 * d, size.z + 2 * d};
    }
    // Both values are stored before either change is announced, so a listener woken by the first
    // never reads an old size beside a new offset.
    m_AABBOffsetProperty.GetStored() = offset;
    m_AABBSizeProperty.GetStored() = size;
    m_AABBOffsetProperty.NotifyChanged();
    m_AABBSizeProperty.NotifyChanged();
}

// Rebuilds a derived value when it is asked for. Reading another property inside a branch may in
// turn pull that one, which is how a chain of parents is resolved.
void CTxRender::PullProperty(CProperty* property)
{
    if (property == &m_TxGlobalProperty)
        ComputeGlobal();
    else if (property == &m_AABBOffsetProperty || property == &m_AABBSizeProperty)
        ComputeBounds();
    else if (property == &m_ColorLinear)
    {
        const F32X3 c = m_Color.Get();
        // A plain power of 2.2, not the piecewise sRGB curve: 0.5 becomes about 0.218, while 0 and
        // 1 stay as they are.
        m_ColorLinear.GetStored() = F32X3{std::pow(c.x, 2.2f), std::pow(c.y, 2.2f), std::pow(c.z, 2.2f)};
        m_ColorLinear.NotifyChanged();
    }
    else if (property == &m_ZLayerGlobalProperty)
    {
        CTx* parent = GetParentTx();
        // Layers add up along the parents, as the parent's value already includes its own
        // ancestors. Layer 2 under a parent at 3 gives 5; a node without a parent keeps its own.
        m_ZLayerGlobalProperty.GetStored() =
            m_ZLayerProperty.Get() + (parent != nullptr ? parent->ZLayerGlobalProperty().Get() : 0);
        m_ZLayerGlobalProperty.NotifyChanged();
    }
    else
        CTxMesh::PullProperty(property);
}

CNode* CreateTxRender(const char16_t* name)
{
    // The node is made with plain new and no pointer to it is kept here, so the caller must take
    // charge of it.
    return new CTxRender(name);
}
