// The defines a `Tx:Render` adds to its program (CollectDefines): from its mesh's streams, its
// skinning and instances, its textures, the wind, the heightmap and its modifiers; and the texture
// coordinate sets and transforms they count.
#include "engine/render/scene/TxRender.h"
#include "engine/render/scene/TxRenderInternal.h"

#include "engine/nodes/spatial/Wind.h"
#include "engine/render/Device.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Material.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/skeleton/Skeleton.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace
{
// Indexed by the highest set index, not the count: index 2 picks "UV_COUNT 3". MaxUvIndex never
// answers above 3, which keeps the lookup inside the four entries.
const char16_t* const kUvCountDefines[4] = {u"UV_COUNT 1", u"UV_COUNT 2", u"UV_COUNT 3", u"UV_COUNT 4"};

/// The define list CollectDefines answers, shared by all objects.
DefineList g_ObjectDefines;

// Define texts an instancer hands over, kept for the life of the program.
const char16_t* KeptText(const std::u16string& text)
{
    // Entries are never erased, and a rehash does not move the nodes of an unordered_map, so a
    // pointer handed out earlier stays valid while new texts are added.
    static std::unordered_map<std::u16string, std::u16string> texts;
    auto [entry, inserted] = texts.try_emplace(text, text);
    return entry->second.c_str();
}

/// Texts with a number, formatted once per number and kept for the life of the program.

const char16_t* NumberedDefine(const char16_t* stem, uint32_t number)
{
    // Keyed by the whole text, stem and number, so "INSTANCE 4" and "CLIP_PLANE 4" are separate
    // entries.
    static std::unordered_map<std::u16string, std::u16string> texts;
    std::u16string key = stem;
    key += u' ';
    for (char c : std::to_string(number))
        key += static_cast<char16_t>(c);
    auto [entry, inserted] = texts.try_emplace(key, key);
    return entry->second.c_str();
}
} // namespace

// The highest coordinate set that the object, its flow or its live material reads. With `m_Uv` 0,
// `m_UvFlow` 1 and a material maximum of 2 the answer is 2, meaning three sets.
uint32_t CTxRender::MaxUvIndex()
{
    uint32_t highest = std::max(m_Uv.Get(), m_UvFlow.Get());
    if (CRender* material = GetMaterial())
        highest = std::max(highest, material->GetUvMax());
    return std::min(highest, 3u);
}

// The caller's array needs room for MaxUvIndex() + 1 matrices, four at most. Links beyond that
// number are ignored.
uint32_t CTxRender::FillUvTransforms(F32X4X4* matrices)
{
    const uint32_t n = MaxUvIndex() + 1;
    const std::vector<CPropertyLink>& links = m_TxUv.GetLinks();
    for (uint32_t i = 0; i < n; ++i)
    {
        // A missing link, or a target that is gone or is no CTx, gives the identity, so every
        // counted set has a matrix.
        CTx* tx = i < links.size() ? dynamic_cast<CTx*>(links[i].GetTargetNode().Get()) : nullptr;
        matrices[i] = tx != nullptr ? tx->TxGlobalProperty().Get() : IdentityMatrix4x4();
    }
    return n;
}

// Relies on what the last UpdateView left behind (skinning flags, streams, instance count and
// buffers, clip planes), so that has to run for the same view first. The list is shared and
// cleared here, so a caller must use or copy it before asking another object.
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
        // The bone comes from each instance only when the draw is instanced and the rigid bone
        // block exists; a buffer id of -1 marks a block that is absent.
        if (m_SkinnedRigid && m_DrawInstanceCount > 0 && m_InstanceBuffers[kInstanceRigidBone] != -1)
            list.push_back(u"SKINNING_RIGID_INSTANCE");
        // The bone arrays of one pose are sized by the skeleton's bones.
        if (!UsesBoneTexture())
            if (CSkeletonBase* pose = GetPoseSkeleton())
                list.push_back(NumberedDefine(u"SKINNING_POSE", pose->BoneCountProperty().Get()));
        // ISkinSkeleton is cast across to CNode to reach the `Debug` property. A null skeleton
        // stays null through the cast, and the pose skeleton is asked instead.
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
    // The stream pointers are tested rather than the mesh's own arrays, because PreparePrimitives
    // may have redirected them.
    if (m_TangentStream != nullptr)
        list.push_back(u"VERTEX_TANGENT");
    if (m_MaskStream != nullptr)
        list.push_back(u"VERTEX_MASKF32");
    const uint32_t mode = mesh->ModeRGBAProperty().GetIndex();
    // Two defines come from one mode: up to 4 is color, above is wind, and the position within the
    // group of four picks the second. Mode 3 gives VERTEX_COLOR and VERTEX_AO, mode 6 gives
    // VERTEX_WIND and VERTEX_MASK, while modes 1 and 5 have no second define.
    if (mode != kModeRGBANone && m_ColorStream != nullptr)
    {
        list.push_back(mode <= 4 ? u"VERTEX_COLOR" : u"VERTEX_WIND");
        static const char16_t* const kSecond[4] = {nullptr, u"VERTEX_MASK", u"VERTEX_AO", u"VERTEX_SPLIT"};
        if (const char16_t* second = kSecond[(mode - 1) % 4])
            list.push_back(second);
    }
    if (m_MeshIsFrame)
        list.push_back(u"MESH_FRAME");
    // A mask texture with a single channel needs its own define; one with more channels adds
    // nothing here.
    if (CTexture2* mask = TextureOf(m_ColorMaskTexture))
        if (GetPixelFormatChannels(mask->PixelFormatProperty().GetIndex()) == 1)
            list.push_back(u"COLOR_OBJECT_TEXTURE_ALPHA");
    // The link text is checked first, so an object without a normal texture skips resolving the
    // target.
    if (!m_NormalTexture.GetLink().GetText().IsEmpty())
        if (CNode* normal = m_NormalTexture.GetTargetNode().As<CNode>();
            normal != nullptr && !normal->IsDisabledGlobally())
        {
            list.push_back(u"NORMAL_TEXTURE");
            list.push_back(m_NormalSpace.GetIndex() == kNormalSpaceTangent ? u"NORMAL_TAGENT_SPACE"
                                                                           : u"NORMAL_OBJECT_SPACE");
        }
    // Both are needed: a live texture with a displacement of zero or less adds nothing.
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
    // Without a render system the dither range counts as zero, which leaves the define out.
    CSystemRender* render = GetRenderSystem();
    const F32X2 dither = render != nullptr ? render->ProximityDitherProperty().Get() : F32X2{0, 0};
    if (m_ProximityDither.Get() && (dither.x != 0.0f || dither.y != 0.0f))
        list.push_back(u"PROXIMITY_DITHER");
    if (m_ZInfiniteProperty.Get() != 0.0f)
        list.push_back(u"PROJECTION_INFINITE");
    if (m_DepthPull.Get() > 0.0f)
        list.push_back(u"DEPTH_PULL");
    if (m_PixelFit.Get())
        list.push_back(u"PIXEL_FIT");
    list.push_back(kUvCountDefines[MaxUvIndex()]);
    // Only the x component of `m_Flow` switches this on; a flow with x at 0 and y above 0 adds no
    // define.
    if (m_Flow.Get().x > 0.0f && !m_FlowTexture.GetLink().GetText().IsEmpty() &&
        m_FlowTexture.GetTargetNode().IsAlive())
        list.push_back(u"FLOW");
    // A count of 0 or the initial -1 skips all instance defines.
    if (m_DrawInstanceCount > 0)
    {
        // The number is the bucket of the visible count, capped at what one instanced draw takes,
        // not the count itself.
        list.push_back(NumberedDefine(u"INSTANCE", InstanceBucket(m_DrawInstanceCount, InstanceChunk())));
        // The shaders read the blocks packed on cards that take them so (the element strides).
        if (GetGpuVendor() == kGpuVendorNvidia)
            list.push_back(u"INSTANCE_PACKED");
        // The option alone is not enough: the block must also have a buffer for this view, or the
        // shader would read data that was not supplied.
        if (m_InstanceColorMask.Get() && m_InstanceBuffers[kInstanceColorMask] != -1)
            list.push_back(u"INSTANCE_COLORMASK");
        if (m_InstanceMaskLimit.Get() && m_InstanceBuffers[kInstanceMaskLimit] != -1)
            list.push_back(u"INSTANCE_MASKLIMIT");
        if (m_InstanceBuffers[kInstanceQuaternion] != -1)
            list.push_back(u"INSTANCE_QUATERNION");
        if (m_ScreenIdInstanced)
            list.push_back(u"SCREEN_ID_INSTANCE");
        const uint32_t billboard = m_PrimitiveBillboard.GetIndex();
        // Indices 1 and 3 turn about Y, 2 and 4 about both axes. Index 5 adds neither axis define
        // but still gets the plane or point one.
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
            // Scratch strings reused by all objects and cleared on the next call, so the list gets
            // the lasting copies from KeptText instead of pointers into this vector.
            static std::vector<std::u16string> own;
            own.clear();
            instancer->AddDefines(own);
            for (const std::u16string& text : own)
                list.push_back(KeptText(text));
        }
    }
    // The plane count is part of the text, so objects with different numbers of clip planes get
    // different defines.
    if (!m_ClipPlanes.empty())
        list.push_back(NumberedDefine(u"CLIP_PLANE", static_cast<uint32_t>(m_ClipPlanes.size())));
    if (GetActiveWind() != nullptr)
        list.push_back(u"WIND");
    // Modifiers come last and receive the list itself, so their defines follow the object's own in
    // `Modifier` order.
    ForEachModifier([&](CModifier& modifier) { modifier.AddDefines(list); });
    return list;
}

CWind* CTxRender::GetActiveWind()
{
    auto* wind = dynamic_cast<CWind*>(m_Wind.GetTargetNode().Get());
    if (wind == nullptr || wind->IsDisabledGlobally() || wind->AmplitudeProperty().Get() == 0.0f)
        return nullptr;
    const F32X4 factor = m_WindFactor.Get();
    // One component other than 0 is enough: (0, 0, 0, 0.5) keeps the wind, (0, 0, 0, 0) drops it.
    return factor.x != 0.0f || factor.y != 0.0f || factor.z != 0.0f || factor.w != 0.0f ? wind : nullptr;
}

CShapeHeightmap* CTxRender::GetActiveHeightmap()
{
    auto* heightmap = dynamic_cast<CShapeHeightmap*>(m_Heightmap.GetTargetNode().Get());
    // The null test must stay first, since the later tests read the node. Only a height of exactly
    // 0 is refused, so a negative one still counts as active.
    if (heightmap == nullptr || heightmap->IsDisabledGlobally() || heightmap->HeightProperty().Get() == 0.0f ||
        !heightmap->TextureProperty().GetTargetNode().IsAlive())
        return nullptr;
    return heightmap;
}
