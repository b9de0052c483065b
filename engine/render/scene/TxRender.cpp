#include "engine/render/scene/TxRender.h"

#include "engine/render/instance/InstancerSlots.h"

#include "engine/core/CastCache.h"
#include "engine/core/Log.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/core/StringFormat.h"
#include "engine/nodes/spatial/Wind.h"
#include "engine/nodes/time/Time.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/HalfFloat.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/Texture2.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/MaterialRender.h"
#include "engine/render/scene/SceneMath.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/skeleton/Skeleton.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kBoundsMask = kMessageTouched | kMessageReady | kMessageStateGlobal;
constexpr int32_t kS32Max = 2147483647;

enum : uint32_t
{
    kUnitColorMask = 0,
    kUnitThickness = 2,
    kUnitDisplacement = 4,
    kUnitHeightmap = 5,
    kUnitFlow = 13,
    kModeRGBANone = 0,
    kModeRGBAColorVSplit = 4,
    kModeRGBAWindVSplit = 8,
    kBillboardNone = 0,
    kAlignNone = 0,
    kNormalSpaceTangent = 0,
};

const char16_t* const kUvCountDefines[4] = {u"UV_COUNT 1", u"UV_COUNT 2", u"UV_COUNT 3", u"UV_COUNT 4"};

/// The define list CollectDefines answers, shared by all objects.
DefineList g_ObjectDefines;

LayoutClipCollector g_LayoutClipCollector = nullptr;

std::vector<SInstanceEntry> g_VisibleInstances;

// Define texts an instancer hands over, kept for the life of the program.
const char16_t* KeptText(const std::u16string& text)
{
    static std::unordered_map<std::u16string, std::u16string> texts;
    auto [entry, inserted] = texts.try_emplace(text, text);
    return entry->second.c_str();
}

/// Texts with a number, formatted once per number and kept for the life of the program.

const char16_t* NumberedDefine(const char16_t* stem, uint32_t number)
{
    static std::unordered_map<std::u16string, std::u16string> texts;
    std::u16string key = stem;
    key += u' ';
    for (char c : std::to_string(number))
        key += static_cast<char16_t>(c);
    auto [entry, inserted] = texts.try_emplace(key, key);
    return entry->second.c_str();
}

/// The camera a frame's walks hand every object.
CTxCamera* CameraCast(const CHandle& camera)
{
    static CCastCache<CTxCamera> cameras;
    return cameras.Get(camera);
}

CTxCamera3* PerspectiveCameraCast(const CHandle& camera)
{
    static CCastCache<CTxCamera3> cameras;
    return cameras.Get(camera);
}

CTexture2* TextureOf(CPropertyReference& reference)
{
    CTexture2* texture = dynamic_cast<CTexture2*>(reference.GetTargetNode().Get());
    return texture != nullptr && !texture->IsDisabledGlobally() ? texture : nullptr;
}

void SetMatrix(const char* name, const F32X4X4& matrix)
{
    SetUniform(name, kUniformMat4, matrix.m, 1);
}
} // namespace

const char16_t* const g_RenderNormalSpaceOptions[3] = {u"Tangent", u"Object", nullptr};
const char16_t* const g_RenderScreenIdModeOptions[3] = {u"Render", u"Instance", nullptr};
const char16_t* const g_RenderBillboardOptions[6] = {u"None", u"Y", u"XY", u"PlaneY", u"PlaneXY", nullptr};
const char16_t* const g_RenderOrderOptions[4] = {u"None", u"NearFirst", u"FarFirst", nullptr};
const char16_t* const g_RenderAlignHOptions[5] = {u"None", u"Center", u"Left", u"Right", nullptr};
const char16_t* const g_RenderAlignVOptions[5] = {u"None", u"Center", u"Top", u"Bottom", nullptr};
const char16_t* const g_RenderAlignDOptions[5] = {u"None", u"Center", u"Front", u"Back", nullptr};

CTxRender::CTxRender(const char16_t* name)
    : CTxMesh(name), m_Time(u"Time", u"/System/Time", u"Time", kSavedFlags, kMessageTouched),
      m_Render(u"Render", u"/System/Material/Sprite", u"Render", kSavedFlags, 0), m_Hole(u"Hole", false, kSavedFlags),
      m_Downscale(u"Downscale", 0u, 4294967295u, 0u, kSavedFlags),
      m_DownscaleTolerance(u"DownscaleTolerance", 0.0f, 1.0f, 0.5f, kSavedFlags), m_TAA(u"TAA", true, kSavedFlags),
      m_Shadow(u"Shadow", BoolX3{1, 1, 0}, kSavedFlags), m_ShadowMaxLevel(u"ShadowMaxLevel", 0u, 3u, 3u, kSavedFlags),
      m_ShadowBias(u"ShadowBias", -1.0f, 1.0f, 0.0f, kSavedFlags),
      m_ZBias(u"ZBias", -FLT_MAX, FLT_MAX, 0.0f, kSavedFlags),
      m_Color(u"Color", 0.0f, 1.0f, F32X3{1, 1, 1}, kSavedFlags),
      m_ColorLinear(u"ColorLinear", 0.0f, 1.0f, F32X3{1, 1, 1}, 0),
      m_MaskFactor(u"MaskFactor", 0.0f, 1.0f, 1.0f, kSavedFlags),
      m_ColorMaskTexture(u"ColorMaskTexture", u"", u"Texture2", kSavedFlags, kMessageTouched),
      m_NormalSpace(u"NormalSpace", 0, g_RenderNormalSpaceOptions, kSavedFlags),
      m_NormalTexture(u"NormalTexture", u"", u"Texture2", kSavedFlags, 0),
      m_OcclusionTexture(u"OcclusionTexture", u"", u"Texture2", kSavedFlags, 0),
      m_ThicknessTexture(u"ThicknessTexture", u"", u"Texture2", kSavedFlags, 0),
      m_ScreenIdMode(u"ScreenIdMode", 0, g_RenderScreenIdModeOptions, kSavedFlags),
      m_ScreenId(u"ScreenId", 0u, 255u, 255u, kSavedFlags),
      m_Displacement(u"Displacement", 0.0f, FLT_MAX, 0.0f, kSavedFlags),
      m_DisplacementTexture(u"DisplacementTexture", u"", u"Texture2", kSavedFlags, kBoundsMask),
      m_Heightmap(u"Heightmap", u"", u"Shape:Heightmap", kSavedFlags, kBoundsMask),
      m_HeightmapBlend(u"HeightmapBlend", 0.0f, FLT_MAX, 1.0f, kSavedFlags),
      m_HeightmapNormal(u"HeightmapNormal", false, kSavedFlags), m_HeightmapUV(u"HeightmapUV", false, kSavedFlags),
      m_Wind(u"Wind", u"", u"Wind", kSavedFlags, 0),
      m_WindFactor(u"WindFactor", 0.0f, FLT_MAX, F32X4{1, 0, 0, 1}, kSavedFlags),
      m_VertexRange(u"VertexRange", 0.0f, 1.0f, F32X2{0, 1}, kSavedFlags),
      m_Flow(u"Flow", 0.0f, FLT_MAX, F32X2{0, 1}, kSavedFlags), m_UvFlow(u"UvFlow", 0u, 3u, 0u, kSavedFlags),
      m_FlowTexture(u"FlowTexture", u"", u"Texture2", kSavedFlags, 0),
      m_Modifier(u"Modifier", nullptr, 0, u"Modifier", kSavedFlags, 0),
      m_Instancer(u"Instancer", u"", u"Instancer", kSavedFlags, kMessageTouched | kMessageStateGlobal),
      m_InstancerTypeCount(u"InstancerTypeCount", 1u, 4294967295u, 1u, kSavedFlags),
      m_InstancerLOD(u"InstancerLOD", 0u, 3u, 0u, kSavedFlags), m_TxUv(u"TxUv", nullptr, 0, u"Tx", kSavedFlags, 0),
      m_Uv(u"Uv", 0u, 3u, 0u, kSavedFlags), m_PrimitiveCull(u"PrimitiveCull", false, kSavedFlags),
      m_BillboardNormal(u"BillboardNormal", false, kSavedFlags),
      m_PrimitiveBillboard(u"PrimitiveBillboard", 0, g_RenderBillboardOptions, kSavedFlags),
      m_PrimitiveOrder(u"PrimitiveOrder", 0, g_RenderOrderOptions, kSavedFlags),
      m_ProximityDither(u"ProximityDither", false, kSavedFlags), m_Orthogonal(u"Orthogonal", false, kSavedFlags),
      m_PixelFit(u"PixelFit", false, kSavedFlags), m_AlignH(u"AlignH", 0, g_RenderAlignHOptions, kSavedFlags),
      m_AlignV(u"AlignV", 0, g_RenderAlignVOptions, kSavedFlags),
      m_AlignD(u"AlignD", 0, g_RenderAlignDOptions, kSavedFlags),
      m_TxAlign(u"TxAlign", IdentityMatrix4x4(), PropertyFlagCopied), m_Skinning(u"Skinning", true, kSavedFlags),
      m_SkinningRigidBone(u"SkinningRigidBone", -kS32Max, kS32Max, -1, kSavedFlags),
      m_InstanceColorMask(u"InstanceColorMask", false, kSavedFlags),
      m_InstanceMaskLimit(u"InstanceMaskLimit", false, kSavedFlags)
{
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
                   &m_InstanceMaskLimit});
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
    CNode* instancer = m_Instancer.GetTargetNode().As<CNode>();
    if (instancer != nullptr && instancer->GetReady())
        return CTx::IntersectRay(distance, triangle, point, normal, origin, direction, side);
    return CTxMesh::IntersectRay(distance, triangle, point, normal, origin, direction, side);
}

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

CMesh* CTxRender::GetMesh() const
{
    CMesh* mesh = MeshCast();
    return mesh != nullptr && !mesh->IsDisabledGlobally() ? mesh : nullptr;
}

bool CTxRender::HasAlignment()
{
    return m_AlignH.GetIndex() != kAlignNone || m_AlignV.GetIndex() != kAlignNone || m_AlignD.GetIndex() != kAlignNone;
}

void CTxRender::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    const CObject* through = link.Get();
    if (through == &m_Instancer && (message & (kMessageTouched | kMessageStateGlobal)) != 0)
    {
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
    if (HasAlignment())
        m_TxGlobalProperty.SetDirty(true);
}

void CTxRender::OnPropertyChanged(CProperty* property)
{
    // Layouts announce a content's place on every solve, mostly unchanged.
    if (property == &m_PositionProperty && m_TxLocalProperty.IsDirty() && m_TxGlobalProperty.IsDirty())
    {
        // Both matrices wait to be built and will read this place: marking them again would
        // only repeat the marks already spread.
        return;
    }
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
        m_BillboardPositions.clear();
        m_BillboardNormals.clear();
    }
    else if (property == &m_Color)
        m_ColorLinear.SetDirty(true);
    else if (property == &m_NormalTexture || property == &m_OcclusionTexture || property == &m_ColorMaskTexture)
    {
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
        if (m_InstanceBuffers[which] != -1)
            DestroyConstantBuffer(m_InstanceBuffers[which]);
        m_InstanceBuffers[which] = -1;
        return;
    }
    else if (property == &m_MeshProperty)
    {
        OnMeshChanged(m_MeshProperty.GetTargetNode());
        return;
    }
    CTxMesh::OnPropertyChanged(property);
}

const F32X4X4& CTxRender::ComputeAlignMatrix()
{
    F32X4X4& align = m_TxAlign.GetStored();
    align = IdentityMatrix4x4();
    if (CMesh* mesh = GetMesh())
    {
        F32X3 o{}, s{};
        mesh->GetAABB(o, s);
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

void CTxRender::ComputeGlobal()
{
    const F32X4X4 local = m_TxLocalProperty.Get();
    F32X4X4 parent;
    F32X4X4 m = local;
    if (GetParentTransform(parent))
        MultiplyMatrix4x4(m, local, parent);
    const float zInfinite = m_ZInfiniteProperty.Get();
    if (zInfinite != 0.0f)
        m.m[12] = m.m[13] = m.m[14] = 0.0f;
    F32X4X4& global = m_TxGlobalProperty.GetStored();
    if (HasAlignment())
        MultiplyMatrix4x4(global, ComputeAlignMatrix(), m);
    else
        global = m;
    if (m_PixelFit.Get())
        for (int i = 12; i < 15; ++i)
            global.m[i] = std::round(global.m[i]);
    m_TxGlobalProperty.NotifyChanged();
}

void CTxRender::ComputeBounds()
{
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
        const float reach =
            std::sqrt(far.x * far.x + far.y * far.y + far.z * far.z) * std::max(instancer->GetLargestScale(), 0.0f);
        const F32X3 o = instancer->AABBOffsetProperty().Get();
        const F32X3 z = instancer->AABBSizeProperty().Get();
        offset = F32X3{o.x - reach, o.y - reach, o.z - reach};
        size = F32X3{z.x + 2 * reach, z.y + 2 * reach, z.z + 2 * reach};
    }
    const float d = m_Displacement.Get();
    if (d != 0.0f)
    {
        offset = F32X3{offset.x - d, offset.y - d, offset.z - d};
        size = F32X3{size.x + 2 * d, size.y + 2 * d, size.z + 2 * d};
    }
    m_AABBOffsetProperty.GetStored() = offset;
    m_AABBSizeProperty.GetStored() = size;
    m_AABBOffsetProperty.NotifyChanged();
    m_AABBSizeProperty.NotifyChanged();
}

void CTxRender::PullProperty(CProperty* property)
{
    if (property == &m_TxGlobalProperty)
        ComputeGlobal();
    else if (property == &m_AABBOffsetProperty || property == &m_AABBSizeProperty)
        ComputeBounds();
    else if (property == &m_ColorLinear)
    {
        const F32X3 c = m_Color.Get();
        m_ColorLinear.GetStored() = F32X3{std::pow(c.x, 2.2f), std::pow(c.y, 2.2f), std::pow(c.z, 2.2f)};
        m_ColorLinear.NotifyChanged();
    }
    else if (property == &m_ZLayerGlobalProperty)
    {
        CTx* parent = GetParentTx();
        m_ZLayerGlobalProperty.GetStored() =
            m_ZLayerProperty.Get() + (parent != nullptr ? parent->ZLayerGlobalProperty().Get() : 0);
        m_ZLayerGlobalProperty.NotifyChanged();
    }
    else
        CTxMesh::PullProperty(property);
}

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
        const float d = std::sqrt(mv[12] * mv[12] + mv[13] * mv[13] + mv[14] * mv[14]);
        if (view != nullptr && view->GetStereoEye() != 1 && d > 0.0f)
        {
            m_TxGlobalProperty.SetDirty(true);
            F32X4X4 global = m_TxGlobalProperty.Get();
            const float s = d + 1.1920929e-7f;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c)
                    global.m[4 * r + c] *= s;
            m_TxGlobalProperty.GetStored() = global;
            m_TxGlobalProperty.NotifyChanged();
        }
    }
    CMesh* mesh = MeshCast();
    m_DrawInstanceCount = -1;
    if (mesh == nullptr)
    {
        m_IndexStream = nullptr;
        return true;
    }
    if (GetMaterial() == nullptr)
        return false;
    // The transform's view step ran the mesh's upload, which refuses empty or broken lists.
    const std::vector<uint32_t>& indices = mesh->IndexProperty().Get();
    if (indices.empty())
        return false;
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
            depth = std::min(depth, nearPlane.x * p.x + nearPlane.y * p.y + nearPlane.z * p.z + nearPlane.w);
        }
        m_ViewDepth = std::min(depth, FLT_MAX);
    }
    m_PositionStream = &mesh->PositionProperty().Get();
    const std::vector<F32X3>& normals = mesh->NormalProperty().Get();
    const std::vector<F32X3>& tangents = mesh->TangentProperty().Get();
    const std::vector<U8X4>& colors = mesh->ColorOpacityProperty().Get();
    const std::vector<float>& masks = mesh->MaskProperty().Get();
    m_NormalStream = normals.empty() ? nullptr : &normals;
    m_TangentStream = tangents.empty() ? nullptr : &tangents;
    m_ColorStream = colors.empty() ? nullptr : &colors;
    m_MaskStream = masks.empty() ? nullptr : &masks;
    m_Skinned = m_SkinnedRigid = m_SkinnedInstanced = m_ScreenIdInstanced = false;
    m_Skinned = m_Skinning.Get() && (GetSkinSkeleton() != nullptr || GetPoseSkeleton() != nullptr);
    m_SkinnedRigid = m_Skinned && !(mesh->BoneWeightProperty().Get().size() == m_PositionStream->size() &&
                                    mesh->BoneIndexProperty().Get().size() == m_PositionStream->size() &&
                                    m_SkinningRigidBone.Get() == -1);
    if (auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
        instancer != nullptr && !instancer->IsDisabledGlobally())
        return PrepareInstances(camera, *instancer);
    return PreparePrimitives(camera);
}

ISkinSkeleton* CTxRender::GetSkinSkeleton() const
{
    auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
    if (instancer == nullptr || instancer->IsDisabledGlobally())
        return nullptr;
    ISkinSkeleton* skeleton = nullptr;
    if (auto* skinned = dynamic_cast<CInstancerSkinned*>(instancer))
        skeleton = skinned->FindSkeleton();
    else if (const CHandle& node = instancer->GetSkeleton(); node.IsAlive())
        skeleton = dynamic_cast<ISkinSkeleton*>(node.Get());
    if (skeleton == nullptr || skeleton->GetSkinBoneCount() == 0)
        return nullptr;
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
    const CHandle& node = instancer->GetSkeleton();
    auto* skeleton = node.IsAlive() ? dynamic_cast<CSkeletonBase*>(node.Get()) : nullptr;
    if (skeleton == nullptr || skeleton->IsDisabledGlobally() || skeleton->BoneCountProperty().Get() == 0)
        return nullptr;
    return skeleton;
}

bool CTxRender::UsesBoneTexture() const
{
    if (!m_SkinnedInstanced || GetSkinSkeleton() == nullptr)
        return false;
    auto* skinned = dynamic_cast<CInstancerSkinned*>(m_Instancer.GetTargetNode().Get());
    return skinned != nullptr && skinned->GetBoneTexture() != 0;
}

void CTxRender::SetSkinningUniforms()
{
    if (UsesBoneTexture())
    {
        ISkinSkeleton* skeleton = GetSkinSkeleton();
        auto* skinned = static_cast<CInstancerSkinned*>(m_Instancer.GetTargetNode().Get());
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
        for (const std::vector<F32X4>* list : {rotations, positions, &quatI, &positionI})
            bones = list != nullptr ? std::min(bones, static_cast<uint32_t>(list->size())) : 0;
        const int32_t boneCount = static_cast<int32_t>(bones);
        SetUniform("BoneCount", kUniformInt, &boneCount, 1);
        if (bones > 0)
        {
            SetUniform("vBoneQuat", kUniformVec4, rotations->data(), bones);
            SetUniform("vBonePosition", kUniformVec4, positions->data(), bones);
            SetUniform("vBoneQuatNeutral", kUniformVec4, quatI.data(), bones);
            SetUniform("vBonePositionNeutral", kUniformVec4, positionI.data(), bones);
        }
    }
    if (m_SkinnedRigid && !(m_DrawInstanceCount > 0 && m_InstanceBuffers[kInstanceRigidBone] != -1))
    {
        const int32_t bone = m_SkinningRigidBone.Get();
        SetUniform("nSkinningRigidBone", kUniformInt, &bone, 1);
    }
}

uint32_t CTxRender::InstanceChunk()
{
    return InstanceChunkSize(GetDeviceMaxUniformBlockSize(), GetGpuVendor() == kGpuVendorNvidia ? 8 : 16);
}

bool CTxRender::PrepareInstances(const CHandle& camera, CInstancer& instancer)
{
    std::vector<SInstanceEntry>& entries = g_VisibleInstances;
    entries.clear();
    const uint32_t lod = m_InstancerLOD.Get() & 3;
    CRender* material = GetMaterial();
    static const CName kLightType(u"Tx:Light");
    const bool light = camera.Get() != nullptr && dynamic_cast<CNode*>(camera.Get()) != nullptr &&
                       static_cast<CNode*>(camera.Get())->TypeNameStartsWith(kLightType);
    const bool blendNone = material->BlendProperty().GetIndex() == 0;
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
    static std::vector<std::array<uint64_t, kInstanceBufferCount>> offsets;
    chunks.clear();
    const uint32_t chunk = InstanceChunk();
    const uint32_t n = static_cast<uint32_t>(entries.size());
    // Every chunk's room first (a reservation may move the staging memory), then one packing
    // pass over all entries.
    for (uint32_t first = 0; first < n; first += chunk)
    {
        const uint32_t c = std::min(chunk, n - first);
        SInstanceTargets& targets = chunks.emplace_back();
        offsets.resize(chunks.size());
        for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        {
            if (m_InstanceBuffers[k] == -1 || !wanted[k])
                continue;
            targets.stride[k] = InstanceStride(k, packed);
            const CGpuBuffer* buffer = GetConstantBufferAt(m_InstanceBuffers[k]);
            const uint64_t start = buffer != nullptr ? buffer->m_Staged : 0;
            if (ReserveConstantBuffer(m_InstanceBuffers[k], InstanceBlockBytes(k, c, packed)) == nullptr)
                return false;
            // The offset for now: the staging memory is final once every chunk is reserved.
            offsets[chunks.size() - 1][k] = start;
            targets.blocks[k] = buffer->m_Staging; // not null: the block is present
        }
    }
    for (size_t j = 0; j < chunks.size(); ++j)
        for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
            if (chunks[j].blocks[k] != nullptr)
                chunks[j].blocks[k] = GetConstantBufferAt(m_InstanceBuffers[k])->m_Staging + offsets[j][k];
    PackInstancer(chunks, chunk, instancer, entries.data(), n, lod, m_InheritProperty.Get().y != 0, true);
    for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        if (m_InstanceBuffers[k] != -1 && wanted[k])
            FlushConstantBuffer(m_InstanceBuffers[k]);
    return true;
}

uint32_t CTxRender::MaxUvIndex()
{
    uint32_t highest = std::max(m_Uv.Get(), m_UvFlow.Get());
    if (CRender* material = GetMaterial())
        highest = std::max(highest, material->GetUvMax());
    return std::min(highest, 3u);
}

uint32_t CTxRender::FillUvTransforms(F32X4X4* matrices)
{
    const uint32_t n = MaxUvIndex() + 1;
    const std::vector<CPropertyLink>& links = m_TxUv.GetLinks();
    for (uint32_t i = 0; i < n; ++i)
    {
        CTx* tx = i < links.size() ? dynamic_cast<CTx*>(links[i].GetTargetNode().Get()) : nullptr;
        matrices[i] = tx != nullptr ? tx->TxGlobalProperty().Get() : IdentityMatrix4x4();
    }
    return n;
}

template <class TVisit>
void CTxRender::ForEachModifier(TVisit&& visit)
{
    for (const CPropertyLink& link : m_Modifier.GetLinks())
    {
        CHandle target = link.GetTargetNode();
        auto* modifier = dynamic_cast<CModifier*>(target.Get());
        if (modifier != nullptr && !modifier->IsDisabledGlobally())
            visit(*modifier);
    }
}

const DefineList& CTxRender::CollectDefines()
{
    DefineList& list = g_ObjectDefines;
    list.clear();
    CMesh* mesh = MeshCast();
    if (mesh == nullptr)
        return list;
    if (!m_TAA.Get())
        list.push_back(u"TAA_EXCLUDE");
    if (m_Skinned)
    {
        list.push_back(u"SKINNING");
        if (m_SkinnedRigid)
            list.push_back(u"SKINNING_RIGID");
        if (m_SkinnedRigid && m_DrawInstanceCount > 0 && m_InstanceBuffers[kInstanceRigidBone] != -1)
            list.push_back(u"SKINNING_RIGID_INSTANCE");
        // The bone arrays of one pose are sized by the skeleton's bones.
        if (!UsesBoneTexture())
            if (CSkeletonBase* pose = GetPoseSkeleton())
                list.push_back(NumberedDefine(u"SKINNING_POSE", pose->BoneCountProperty().Get()));
        CNode* skeleton = dynamic_cast<CNode*>(GetSkinSkeleton());
        if (skeleton == nullptr)
            skeleton = GetPoseSkeleton();
        if (skeleton != nullptr && skeleton->DebugProperty().Get())
            list.push_back(u"SKINNING_DEBUG");
    }
    if (m_MeshIsPrimitive)
    {
        CProperty* type = mesh->GetProperty(u"Type").As<CProperty>();
        if (auto* options = dynamic_cast<CPropertyEnumeration*>(type); options != nullptr)
            if (const char16_t* text = options->GetValueText();
                text != nullptr && std::u16string(text) == u"PlaneH layer")
                list.push_back(u"MESH_PRIMITIVE_PLANEH_LAYER");
    }
    if (m_TangentStream != nullptr)
        list.push_back(u"VERTEX_TANGENT");
    if (m_MaskStream != nullptr)
        list.push_back(u"VERTEX_MASKF32");
    const uint32_t mode = mesh->ModeRGBAProperty().GetIndex();
    if (mode != kModeRGBANone && m_ColorStream != nullptr)
    {
        list.push_back(mode <= 4 ? u"VERTEX_COLOR" : u"VERTEX_WIND");
        static const char16_t* const kSecond[4] = {nullptr, u"VERTEX_MASK", u"VERTEX_AO", u"VERTEX_SPLIT"};
        if (const char16_t* second = kSecond[(mode - 1) % 4])
            list.push_back(second);
    }
    if (m_MeshIsFrame)
        list.push_back(u"MESH_FRAME");
    if (CTexture2* mask = TextureOf(m_ColorMaskTexture))
        if (GetPixelFormatChannels(mask->PixelFormatProperty().GetIndex()) == 1)
            list.push_back(u"COLOR_OBJECT_TEXTURE_ALPHA");
    if (!m_NormalTexture.GetLink().GetText().IsEmpty())
        if (CNode* normal = m_NormalTexture.GetTargetNode().As<CNode>();
            normal != nullptr && !normal->IsDisabledGlobally())
        {
            list.push_back(u"NORMAL_TEXTURE");
            list.push_back(m_NormalSpace.GetIndex() == kNormalSpaceTangent ? u"NORMAL_TAGENT_SPACE"
                                                                           : u"NORMAL_OBJECT_SPACE");
        }
    if (m_Displacement.Get() > 0.0f && m_DisplacementTexture.GetTargetNode().IsAlive())
        list.push_back(u"DISPLACEMENT");
    if (GetActiveHeightmap() != nullptr)
    {
        list.push_back(u"HEIGHTMAP");
        if (m_HeightmapNormal.Get())
        {
            list.push_back(u"HEIGHTMAP_NORMAL");
            list.push_back(u"VERTEX_TANGENT");
        }
        if (m_HeightmapUV.Get())
            list.push_back(u"HEIGHTMAP_UV");
    }
    CSystemRender* render = GetRenderSystem();
    const F32X2 dither = render != nullptr ? render->ProximityDitherProperty().Get() : F32X2{0, 0};
    if (m_ProximityDither.Get() && (dither.x != 0.0f || dither.y != 0.0f))
        list.push_back(u"PROXIMITY_DITHER");
    if (m_ZInfiniteProperty.Get() != 0.0f)
        list.push_back(u"PROJECTION_INFINITE");
    if (m_PixelFit.Get())
        list.push_back(u"PIXEL_FIT");
    list.push_back(kUvCountDefines[MaxUvIndex()]);
    if (m_Flow.Get().x > 0.0f && !m_FlowTexture.GetLink().GetText().IsEmpty() &&
        m_FlowTexture.GetTargetNode().IsAlive())
        list.push_back(u"FLOW");
    if (m_DrawInstanceCount > 0)
    {
        list.push_back(NumberedDefine(u"INSTANCE", InstanceBucket(m_DrawInstanceCount, InstanceChunk())));
        // The shaders read the blocks packed on cards that take them so (the element strides).
        if (GetGpuVendor() == kGpuVendorNvidia)
            list.push_back(u"INSTANCE_PACKED");
        if (m_InstanceColorMask.Get() && m_InstanceBuffers[kInstanceColorMask] != -1)
            list.push_back(u"INSTANCE_COLORMASK");
        if (m_InstanceMaskLimit.Get() && m_InstanceBuffers[kInstanceMaskLimit] != -1)
            list.push_back(u"INSTANCE_MASKLIMIT");
        if (m_InstanceBuffers[kInstanceQuaternion] != -1)
            list.push_back(u"INSTANCE_QUATERNION");
        if (m_ScreenIdInstanced)
            list.push_back(u"SCREEN_ID_INSTANCE");
        const uint32_t billboard = m_PrimitiveBillboard.GetIndex();
        if (billboard != 0)
        {
            list.push_back(u"INSTANCE_BILLBOARD");
            if (billboard == 1 || billboard == 3)
                list.push_back(u"INSTANCE_BILLBOARD_Y");
            else if (billboard == 2 || billboard == 4)
                list.push_back(u"INSTANCE_BILLBOARD_XY");
            list.push_back(m_BillboardPlane ? u"INSTANCE_BILLBOARD_PLANE" : u"INSTANCE_BILLBOARD_POINT");
            if (m_BillboardNormal.Get())
                list.push_back(u"INSTANCE_BILLBOARD_NORMAL");
        }
        if (m_InstanceTransitionUsed)
            list.push_back(u"INSTANCE_DITHER");
        if (m_InstancerTypeCount.Get() > 1)
            list.push_back(u"INSTANCE_TYPE");
        if (auto* instancer = dynamic_cast<CInstancer*>(m_Instancer.GetTargetNode().Get());
            instancer != nullptr && !instancer->IsDisabledGlobally())
        {
            static std::vector<std::u16string> own;
            own.clear();
            instancer->AddDefines(own);
            for (const std::u16string& text : own)
                list.push_back(KeptText(text));
        }
    }
    if (!m_ClipPlanes.empty())
        list.push_back(NumberedDefine(u"CLIP_PLANE", static_cast<uint32_t>(m_ClipPlanes.size())));
    if (GetActiveWind() != nullptr)
        list.push_back(u"WIND");
    ForEachModifier([&](CModifier& modifier) { modifier.AddDefines(list); });
    return list;
}

CWind* CTxRender::GetActiveWind()
{
    auto* wind = dynamic_cast<CWind*>(m_Wind.GetTargetNode().Get());
    if (wind == nullptr || wind->IsDisabledGlobally() || wind->AmplitudeProperty().Get() == 0.0f)
        return nullptr;
    const F32X4 factor = m_WindFactor.Get();
    return factor.x != 0.0f || factor.y != 0.0f || factor.z != 0.0f || factor.w != 0.0f ? wind : nullptr;
}

CShapeHeightmap* CTxRender::GetActiveHeightmap()
{
    auto* heightmap = dynamic_cast<CShapeHeightmap*>(m_Heightmap.GetTargetNode().Get());
    if (heightmap == nullptr || heightmap->IsDisabledGlobally() || heightmap->HeightProperty().Get() == 0.0f ||
        !heightmap->TextureProperty().GetTargetNode().IsAlive())
        return nullptr;
    return heightmap;
}

namespace
{
// The open frame of draw records, 0 while none is open; each frame takes a new number so that
// no record of an earlier one is taken for its own.
uint64_t g_DrawRecordFrame = 0;
uint64_t g_DrawRecordFrames = 0;
} // namespace

void CTxRender::BeginDrawRecords()
{
    g_DrawRecordFrame = ++g_DrawRecordFrames;
}

void CTxRender::EndDrawRecords()
{
    g_DrawRecordFrame = 0;
}

uint64_t CTxRender::GetOpenDrawRecordFrame()
{
    return g_DrawRecordFrame;
}

const CTxRender::SShadingRecord& CTxRender::GetShadingRecord()
{
    SShadingRecord& r = m_ShadingRecord;
    if (g_DrawRecordFrame != 0 && m_ShadingRecordFrame == g_DrawRecordFrame)
        return r;
    m_ShadingRecordFrame = g_DrawRecordFrame;
    r.hole = m_Hole.Get();
    r.downscale = m_Downscale.Get();
    r.color = m_Color.Get();
    r.colorLinear = m_ColorLinear.Get();
    auto* normal = dynamic_cast<CTexture2*>(m_NormalTexture.GetTargetNode().Get());
    r.normalLinked = normal != nullptr;
    r.normalTexture = normal != nullptr ? normal->GetDeviceTexture() : 0;
    auto* occlusion = dynamic_cast<CTexture2*>(m_OcclusionTexture.GetTargetNode().Get());
    r.occlusionLive = occlusion != nullptr && !occlusion->IsDisabledGlobally();
    r.occlusionTexture = r.occlusionLive ? occlusion->GetDeviceTexture() : 0;
    return r;
}

bool CTxRender::CanDraw(CMesh*& mesh, CRender*& material) const
{
    mesh = GetMesh();
    material = GetMaterial();
    return !(m_DrawInstanceCount == 0 || m_IndexStream == nullptr || m_IndexStream->empty() || mesh == nullptr ||
             material == nullptr || m_PositionStream == nullptr);
}

void CTxRender::FillDrawRecord(SDrawRecord& r, CMesh* mesh, CRender* material)
{
    r.surfaceUv = m_Uv.Get();
    r.frameMesh = m_MeshIsFrameClass;
    r.zBias = m_ZBias.Get();
    r.modeRGBA = mesh->ModeRGBAProperty().GetIndex();
    r.vertexRange = m_VertexRange.Get();
    CTexture2* colorMask = TextureOf(m_ColorMaskTexture);
    r.colorMask = colorMask != nullptr ? colorMask->GetDeviceTexture() : 0;
    r.maskFactor = material->MaskFactorProperty().Get() * m_MaskFactor.Get();
    CTexture2* thickness = TextureOf(m_ThicknessTexture);
    r.thickness = thickness != nullptr ? thickness->GetDeviceTexture() : 0;
    r.proximityDither = m_ProximityDither.Get();
    r.zInfinite = m_ZInfiniteProperty.Get();
    r.displacement = m_Displacement.Get();
    CTexture2* displacementTexture = r.displacement != 0.0f ? TextureOf(m_DisplacementTexture) : nullptr;
    r.displacementTexture = displacementTexture != nullptr ? displacementTexture->GetDeviceTexture() : 0;
    if (displacementTexture == nullptr)
        r.displacement = 0.0f;
    r.heightmap = GetActiveHeightmap() != nullptr;
    r.wind = GetActiveWind() != nullptr;
    r.materialDither = material->DitherProperty().Get();
    r.flow = m_Flow.Get();
    r.flowTexture =
        r.flow.x > 0.0f && !m_FlowTexture.GetLink().GetText().IsEmpty() && TextureOf(m_FlowTexture) != nullptr;
    r.zOffset = GetZOffsetGlobal();
    r.maxUv = MaxUvIndex();
    r.model = m_TxGlobalProperty.Get();
    r.modifiers = !m_Modifier.GetLinks().empty();
    r.normalBuffer = mesh->GetNormalBuffer();
    r.alpha = mesh->AlphaProperty().Get();
    r.maskBuffer = mesh->GetMaskBuffer();
    r.uvSize = mesh->UVProperty().Get().size();
    r.uvCount = mesh->UvCountProperty().Get();
    r.uvBuffer = mesh->GetUVBuffer();
    r.tangentBuffer = mesh->GetTangentBuffer();
    r.weightCount = mesh->BoneWeightProperty().Get().size();
    r.weightBuffer = mesh->GetBoneWeightBuffer();
    r.bones = &mesh->BoneIndexProperty().Get();
}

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

bool CTxRender::Draw(const CHandle& camera)
{
    CMesh* mesh = nullptr;
    CRender* material = nullptr;
    if (!CanDraw(mesh, material))
        return false;
    SDrawRecord& r = m_DrawRecord;
    if (g_DrawRecordFrame == 0 || m_DrawRecordFrame != g_DrawRecordFrame)
    {
        m_DrawRecordFrame = g_DrawRecordFrame;
        FillDrawRecord(r, mesh, material);
    }
    FillDrawTargets(r, mesh);
    return DrawRecorded(r, camera);
}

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
            const U32X4 cells = frame->CellSizeProperty().Get();
            const F32X4 cellSize{static_cast<float>(cells.x), static_cast<float>(cells.y),
                                 static_cast<float>(cells.z), static_cast<float>(cells.w)};
            SetUniform("MeshFrameCellSize", kUniformVec4, &cellSize, 1);
            const F32X3 scale = ScaleGlobalProperty().Get();
            const F32X2 frameSize{scale.x, scale.y};
            SetUniform("MeshFrameSize", kUniformVec2, &frameSize, 1);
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
    const uint32_t white = GetWhiteTexture();
    BindTexture(kUnitColorMask, r.colorMask != 0 ? r.colorMask : white);
    SetUniform("MaskFactor", kUniformFloat, &r.maskFactor, 1);
    BindTexture(kUnitThickness, r.thickness != 0 ? r.thickness : white);
    const F32X2 dither = render != nullptr ? render->ProximityDitherProperty().Get() : F32X2{0, 0};
    if (r.proximityDither && (dither.x != 0.0f || dither.y != 0.0f))
        SetUniform("ProximityDither", kUniformVec2, &dither, 1);
    const float zInfinite = r.zInfinite;
    if (zInfinite != 0.0f)
    {
        const F32X2 value{zInfinite, render != nullptr ? render->ZInfiniteProperty().Get() : 1000.0f};
        SetUniform("ZInfinite", kUniformVec2, &value, 1);
    }
    if (r.displacement != 0.0f)
    {
        SetUniform("Displacement", kUniformFloat, &r.displacement, 1);
        BindTexture(kUnitDisplacement, r.displacementTexture);
    }
    if (r.heightmap)
        if (CShapeHeightmap* heightmap = GetActiveHeightmap())
        {
            const F32X3 offset = heightmap->OffsetProperty().Get();
            const F32X4 offsetScale{offset.x, offset.y, offset.z, heightmap->HeightProperty().Get()};
            SetUniform("HeightOffsetScale", kUniformVec4, &offsetScale, 1);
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
    static F32X4X4 uvTransforms[4];
    const uint32_t uvCount = r.maxUv + 1;
    {
        static const std::vector<CPropertyLink> kNoLinks;
        const std::vector<CPropertyLink>& links = r.uvLinked ? m_TxUv.GetLinks() : kNoLinks;
        for (uint32_t i = 0; i < uvCount; ++i)
        {
            CTx* tx = i < links.size() ? dynamic_cast<CTx*>(links[i].GetTargetNode().Get()) : nullptr;
            uvTransforms[i] = tx != nullptr ? tx->TxGlobalProperty().Get() : IdentityMatrix4x4();
        }
    }
    SetUniform("TxUv", kUniformMat4, uvTransforms, uvCount);

    SetMatrix("TxModel", r.model);
    if (cameraTx != nullptr)
    {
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
        SetClipPlaneCount(static_cast<uint32_t>(std::min<size_t>(m_ClipPlanes.size(), 6)));
    }

    if (r.modifiers)
        ForEachModifier([&](CModifier& modifier) { modifier.SetUniforms(camera); });

    // Streams from the buffers the mesh's upload keeps; a missing one becomes its constant.
    const uint32_t vertices = static_cast<uint32_t>(r.positions->size());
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
    const bool colors =
        r.colors != nullptr && r.colors->size() == vertices && r.modeRGBA != kModeRGBANone;
    if (bind(2, colors, GetCachedVertexBuffer(r.colors), 20, 0, true))
        SetUniform("VertexAlpha", kUniformFloat, &r.alpha, 1);
    else
        SetVertexAttrib4(2, 1, 1, 1, 1);
    if (!bind(3, r.masks != nullptr && r.masks->size() == vertices, r.maskBuffer, 6, 0, false))
        SetVertexAttribOne();
    const uint32_t sets =
        vertices != 0 ? std::min<uint32_t>(r.uvCount, static_cast<uint32_t>(r.uvSize / vertices)) : 0;
    const uint32_t maxUv = r.maxUv;
    for (uint32_t i = 0; i < 4; ++i)
    {
        // UV sets the mesh lacks but the material reads take set 0.
        const uint32_t set = i < sets ? i : 0;
        if (!bind(4 + i, i <= maxUv && sets > 0, r.uvBuffer, 2, uint64_t{set} * 8 * vertices, false))
            ClearVertexAttrib2(4 + i);
    }
    if (!bind(8, r.tangents != nullptr && r.tangents->size() == vertices, r.tangentBuffer, 8, 0, false))
        SetVertexAttrib4(8, 1, 0, 0, 1);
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

    if (r.clipped)
        SetClipPlaneCount(0);
    if (perspective && zBias != 0.0f)
        SetDepthBias(0.0f);
    return true;
}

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
    static const char* const kBlockNames[kInstanceBufferCount] = {
        "InstancePositionX",  "InstancePositionY", "InstancePositionZ",   "InstanceScale",
        "InstanceQuaternion", "InstanceColorMask", "InstanceType",        "InstanceMaskLimit",
        "InstanceTransition", "InstanceRigidBone", "InstanceInstancerId", "InstanceScreenId"};
    bool used[kInstanceBufferCount] = {};
    for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        used[k] = m_InstanceBuffers[k] != -1;
    used[kInstanceColorMask] = used[kInstanceColorMask] && m_InstanceColorMask.Get();
    used[kInstanceMaskLimit] = used[kInstanceMaskLimit] && m_InstanceMaskLimit.Get();
    used[kInstanceTransition] = used[kInstanceTransition] && m_InstanceTransitionUsed;
    used[kInstanceInstancerId] = used[kInstanceInstancerId] && m_SkinnedInstanced;
    used[kInstanceRigidBone] = used[kInstanceRigidBone] && m_SkinnedInstanced;
    used[kInstanceScreenId] = used[kInstanceScreenId] && m_ScreenIdInstanced;
    for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
        if (used[k])
            ResetConstantBuffer(m_InstanceBuffers[k]);
    const bool packed = GetGpuVendor() == kGpuVendorNvidia;
    const uint32_t chunk = InstanceChunk();
    const uint32_t n = static_cast<uint32_t>(m_DrawInstanceCount);
    for (uint32_t first = 0; first < n; first += chunk)
    {
        const uint32_t c = std::min(chunk, n - first);
        for (uint32_t k = 0; k < kInstanceBufferCount; ++k)
            if (used[k])
                BindConstantBuffer(kBlockNames[k], m_InstanceBuffers[k], InstanceBlockBytes(k, c, packed), -1);
        DrawIndexed(*m_IndexStream, c);
    }
}

// ---- Instances ----------------------------------------------------------------------------------

uint32_t InstanceStride(uint32_t block, bool packed)
{
    switch (block)
    {
    case kInstanceInstancerId:
    case kInstanceRigidBone:
    case kInstanceScreenId:
        return 4;
    case kInstancePositionX:
    case kInstancePositionY:
    case kInstancePositionZ:
        return packed ? 4 : 16;
    case kInstanceQuaternion:
    case kInstanceColorMask:
        return packed ? 8 : 16;
    default:
        return packed ? 2 : 16;
    }
}

uint64_t InstanceBlockBytes(uint32_t block, uint32_t count, bool packed)
{
    if (block == kInstanceInstancerId || block == kInstanceRigidBone || block == kInstanceScreenId)
        return uint64_t{count / 4 + 1} * 16;
    return uint64_t{InstanceStride(block, packed)} * count;
}

void PackInstancer(const std::vector<SInstanceTargets>& chunks, uint32_t chunk, CInstancer& instancer,
                   const SInstanceEntry* entries, uint32_t count, uint32_t lod, bool inheritRotation, bool parallel)
{
    const F32X4* positions = instancer.GetPositions().data();
    const F32X4* rotations = instancer.GetRotations().data();
    const std::vector<F32X4>& weights = instancer.GetLodWeights();
    const uint32_t positionCount = static_cast<uint32_t>(instancer.GetPositions().size());
    const uint32_t rotationCount = static_cast<uint32_t>(instancer.GetRotations().size());
    auto* slots = dynamic_cast<CInstancerSlots*>(&instancer);
    auto pack = [&](uint32_t first, uint32_t last) {
        for (uint32_t e = first; e < last; ++e)
        {
            const SInstanceTargets& targets = chunks[e / chunk];
            uint8_t* const* blocks = targets.blocks;
            const uint32_t* stride = targets.stride;
            const uint32_t k = e % chunk;
            const uint32_t i = entries[e].index;
            const F32X4 p = i < positionCount ? positions[i] : F32X4{0, 0, 0, 1};
            std::memcpy(blocks[kInstancePositionX] + size_t{k} * stride[kInstancePositionX], &p.x, 4);
            std::memcpy(blocks[kInstancePositionY] + size_t{k} * stride[kInstancePositionY], &p.y, 4);
            std::memcpy(blocks[kInstancePositionZ] + size_t{k} * stride[kInstancePositionZ], &p.z, 4);
            const uint16_t scale = InstanceHalf(p.w);
            std::memcpy(blocks[kInstanceScale] + size_t{k} * stride[kInstanceScale], &scale, 2);
            float type = 0.0f, maskLimit = 1.0f;
            F32X4 colorMask{1, 1, 1, 1};
            instancer.GetSlotData(i, type, maskLimit, colorMask);
            if (uint8_t* q = blocks[kInstanceQuaternion])
            {
                const F32X4 r = inheritRotation && i < rotationCount ? rotations[i] : F32X4{0, 0, 0, 1};
                const uint16_t h[4] = {InstanceHalf(r.x), InstanceHalf(r.y), InstanceHalf(r.z), InstanceHalf(r.w)};
                std::memcpy(q + size_t{k} * stride[kInstanceQuaternion], h, 8);
            }
            if (uint8_t* m = blocks[kInstanceColorMask])
            {
                const uint16_t h[4] = {InstanceHalf(colorMask.x), InstanceHalf(colorMask.y), InstanceHalf(colorMask.z),
                                       InstanceHalf(colorMask.w)};
                std::memcpy(m + size_t{k} * stride[kInstanceColorMask], h, 8);
            }
            const uint16_t t = InstanceHalf(type);
            std::memcpy(blocks[kInstanceType] + size_t{k} * stride[kInstanceType], &t, 2);
            if (uint8_t* m = blocks[kInstanceMaskLimit])
            {
                const uint16_t h = InstanceHalf(maskLimit);
                std::memcpy(m + size_t{k} * stride[kInstanceMaskLimit], &h, 2);
            }
            if (uint8_t* m = blocks[kInstanceTransition])
            {
                const uint16_t h = InstanceHalf(i < weights.size() ? (&weights[i].x)[lod & 3] : 0.0f);
                std::memcpy(m + size_t{k} * stride[kInstanceTransition], &h, 2);
            }
            if (uint8_t* m = blocks[kInstanceInstancerId])
            {
                if (uint8_t* bone = blocks[kInstanceRigidBone])
                {
                    const int32_t b = slots != nullptr ? slots->GetRigidBone(i) : -1;
                    std::memcpy(bone + size_t{k} * 4, &b, 4);
                }
                std::memcpy(m + size_t{k} * 4, &i, 4);
            }
            if (uint8_t* m = blocks[kInstanceScreenId])
            {
                const uint32_t v = instancer.GetScreenId(i);
                const uint32_t id = v == 255 ? 0 : v + 1;
                std::memcpy(m + size_t{k} * 4, &id, 4);
            }
        }
    };
    const uint32_t threads = parallel ? std::min(8u, std::max(1u, std::thread::hardware_concurrency())) : 1u;
    if (threads <= 1 || count < 4096)
    {
        pack(0, count);
        return;
    }
    // Each worker writes the elements of its own entries only: no two touch the same bytes.
    std::vector<std::thread> workers;
    const uint32_t step = (count + threads - 1) / threads;
    for (uint32_t first = step; first < count; first += step)
        workers.emplace_back(pack, first, std::min(count, first + step));
    pack(0, std::min(count, step));
    for (std::thread& worker : workers)
        worker.join();
}

uint16_t InstanceHalf(float value)
{
    return FloatToHalfRounded(value);
}

void InstanceHalves(const float* in, uint16_t* out, size_t count)
{
    FloatsToHalves(out, in, count);
}

uint32_t InstanceChunkSize(int32_t maxUniformBlockSize, uint32_t largestStride)
{
    if (maxUniformBlockSize <= 0 || largestStride == 0)
        return kMaxInstanceChunk;
    const uint32_t fits = static_cast<uint32_t>(maxUniformBlockSize) / largestStride;
    return std::max(1u, std::min(kMaxInstanceChunk, fits));
}

uint32_t InstanceBucket(int32_t count, uint32_t chunk)
{
    const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
    const uint32_t bucket = n <= 256 ? 256 : n <= 1024 ? 1024 : n <= 4096 ? 4096 : kMaxInstanceChunk;
    return std::min(bucket, chunk);
}

void PackInstances(const SInstanceTargets& targets, const std::vector<SInstanceSource>& sources,
                   const uint32_t* indices, uint32_t count, bool parallel)
{
    auto pack = [&](uint32_t first, uint32_t last) {
        for (uint32_t k = first; k < last; ++k)
        {
            const SInstanceSource& s = sources[indices[k]];
            auto put = [&](uint32_t block, const void* value, size_t bytes) {
                if (targets.blocks[block] != nullptr)
                    std::memcpy(targets.blocks[block] + static_cast<size_t>(k) * targets.stride[block], value, bytes);
            };
            put(kInstancePositionX, &s.positionScale.x, 4);
            put(kInstancePositionY, &s.positionScale.y, 4);
            put(kInstancePositionZ, &s.positionScale.z, 4);
            const uint16_t scale = InstanceHalf(s.positionScale.w);
            put(kInstanceScale, &scale, 2);
            const uint16_t rotation[4] = {InstanceHalf(s.rotation.x), InstanceHalf(s.rotation.y),
                                          InstanceHalf(s.rotation.z), InstanceHalf(s.rotation.w)};
            put(kInstanceQuaternion, rotation, 8);
            const uint16_t mask[4] = {InstanceHalf(s.colorMask.x), InstanceHalf(s.colorMask.y),
                                      InstanceHalf(s.colorMask.z), InstanceHalf(s.colorMask.w)};
            put(kInstanceColorMask, mask, 8);
            const uint16_t type = InstanceHalf(s.type);
            put(kInstanceType, &type, 2);
            const uint16_t limit = InstanceHalf(s.maskLimit);
            put(kInstanceMaskLimit, &limit, 2);
            const uint32_t id = indices[k];
            put(kInstanceInstancerId, &id, 4);
            const uint32_t screen = s.screenId == 255 ? 0 : s.screenId + 1;
            put(kInstanceScreenId, &screen, 4);
        }
    };
    const uint32_t threads = parallel ? std::max(1u, std::thread::hardware_concurrency()) : 1u;
    if (threads <= 1 || count < 1024)
    {
        pack(0, count);
        return;
    }
    // Each worker writes the elements of its own entries only: no two touch the same bytes.
    std::vector<std::thread> workers;
    const uint32_t step = (count + threads - 1) / threads;
    for (uint32_t first = step; first < count; first += step)
        workers.emplace_back(pack, first, std::min(count, first + step));
    pack(0, std::min(count, step));
    for (std::thread& worker : workers)
        worker.join();
}

CNode* CreateTxRender(const char16_t* name)
{
    return new CTxRender(name);
}

void SetLayoutClipCollector(LayoutClipCollector collector)
{
    g_LayoutClipCollector = collector;
}
