/*
 * Holds the work that instancers share: splitting instances into up to four level-of-detail lists,
 * publishing the result, and picking the entries for a draw. BeginSplit empties the lists and
 * derives the level scale from the window camera; the lists are filled next, and FinishSplit
 * counts them and publishes count and bounds. At draw time the cull and list methods read
 * m_Visible, whose values are indices into m_Positions, so the two have to stay in step.
 */
#include "engine/render/instance/Instancer.h"

#include "engine/core/NodePath.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/SystemRender.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/shape/Shape.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kInstancerSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

float RenderLodFactor()
{
    CSystemRender* render = GetRenderSystem();
    // Without a render system the factor is 1, which leaves the level scale unchanged.
    return render != nullptr ? render->LODFactorProperty().Get() : 1.0f;
}

bool RenderLodTransition()
{
    CSystemRender* render = GetRenderSystem();
    return render != nullptr && render->LODTransitionProperty().Get();
}

// Both pointers are set from the start and SetInstancerSettings replaces a null with the default,
// so BeginSplit can call them without a check.
SInstancerSettings g_Settings{RenderLodFactor, RenderLodTransition};

float Length3(const F32X3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The perspective camera the window draws through, or null.
CTxCamera* FindWindowCamera()
{
    CNode* root = GetRootNode().As<CNode>();
    if (root == nullptr)
        return nullptr;
    CNode* window = FindNodeFrom(CName(u"System/Window"), false, GetRootNode()).As<CNode>();
    if (window == nullptr)
        return nullptr;
    // The camera is looked up anew on each call, so a changed Camera3 target takes effect at the
    // next split and no stale pointer is kept.
    CProperty* property = window->GetProperty(u"Camera3").As<CProperty>();
    auto* camera3 = dynamic_cast<CPropertyReference*>(property);
    if (camera3 == nullptr)
        return nullptr;
    return dynamic_cast<CTxCamera*>(camera3->GetTargetNode().Get());
}
} // namespace

void SetInstancerSettings(const SInstancerSettings& settings)
{
    g_Settings.lodFactor = settings.lodFactor != nullptr ? settings.lodFactor : RenderLodFactor;
    g_Settings.lodTransition = settings.lodTransition != nullptr ? settings.lodTransition : RenderLodTransition;
}

const SInstancerSettings& GetInstancerSettings()
{
    return g_Settings;
}

// The count and the two box properties carry only the copied flag, as they are results of a split
// and not settings to be saved.
CInstancer::CInstancer(const char16_t* name)
    : CNode(name), m_LODData(u"LODData", kInstancerSaved),
      m_LODTransition(u"LODTransition", 0.0f, FLT_MAX, 0.0f, kInstancerSaved),
      m_LODSize(u"LODSize", 0.0f, FLT_MAX, 1.0f, kInstancerSaved),
      m_InstanceCount(u"InstanceCount", 0u, UINT32_MAX, 0u, PropertyFlagCopied),
      m_AABBOffset(u"AABBOffset", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, PropertyFlagCopied),
      m_AABBSize(u"AABBSize", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, PropertyFlagCopied),
      m_InstanceShape(u"InstanceShape", u"", u"Shape", kInstancerSaved, 0)
{
    AddProperties(
        {&m_LODData, &m_LODTransition, &m_LODSize, &m_InstanceCount, &m_AABBOffset, &m_AABBSize, &m_InstanceShape});
}

CInstancer::~CInstancer()
{
    RemovePropertiesDownTo(&m_LODData);
    // A proxy takes the level properties off its list; the outputs are then the first.
    RemovePropertiesDownTo(&m_InstanceCount);
}

void CInstancer::PullProperty(CProperty* property)
{
    // Nothing is computed on read: the outputs are written by the split.
    property->ClearFlags(PropertyFlagDirty);
}

// Level settings start no work when they change; BeginSplit reads them afresh.
void CInstancer::OnPropertyChanged(CProperty* property)
{
    CNode::OnPropertyChanged(property);
}

const CHandle& CInstancer::GetInstanceShape()
{
    return m_InstanceShape.GetTargetNode();
}

const CHandle& CInstancer::GetSkeleton()
{
    return GetNullHandle();
}

bool CInstancer::BeginSplit(SLodSplitInput& input)
{
    for (std::vector<uint32_t>& list : m_Visible)
        list.clear();
    // The fade weights are emptied only when this split will not cross-fade (SortByLod): a
    // cross-fading split writes every entry it lists and none other is read, so refilling the
    // whole vector with zeros each frame would be wasted.
    if (m_VisibleTotal == 0 && m_InstanceCount.Get() != 0)
    {
        // Reached when an earlier split stopped after resetting m_VisibleTotal, leaving the old
        // count published. The count is corrected here and this call does no split.
        m_InstanceCount.Set(0);
        Touch();
        return false;
    }
    m_VisibleTotal = 0;
    input.levels = 0;
    CTxCamera* camera = FindWindowCamera();
    const std::vector<float>& data = m_LODData.Get();
    // There are four visible lists, so thresholds after the fourth are ignored.
    const uint32_t levels = static_cast<uint32_t>(std::min<size_t>(data.size(), 4));
    if (camera == nullptr || levels == 0)
    {
        // With no camera or no thresholds the split still goes ahead, with zero levels and an
        // unlimited visible distance.
        m_VisibleDistance = FLT_MAX;
        return true;
    }
    const float vendor = GetGpuVendor() == kGpuVendorAmd ? 40.0f : 50.0f;
    const float factor = g_Settings.lodFactor();
    // With a projection element, LODSize and factor of 1 each, the scale is 50, or 40 on an AMD
    // GPU.
    input.levelScale = camera->projection.m[0] * m_LODSize.Get() * factor * vendor;
    // Written as a negation so that NaN stops the split too, as does an LODSize of 0.
    if (!(input.levelScale > 0.0f))
        return false;
    input.camera = camera->PositionGlobalProperty().Get();
    input.levels = levels;
    for (uint32_t i = 0; i < levels; ++i)
        input.thresholds[i] = data[i];
    const float transition = m_LODTransition.Get();
    // A factor of 1 and a transition of 2 give a band of 0.7; a band of 0 means no cross-fade.
    input.band = g_Settings.lodTransition() && transition > 0.0f ? factor * transition * 0.35f : 0.0f;
    return true;
}

void CInstancer::FinishSplit(const F32X4& minimum, const F32X4& maximum)
{
    uint32_t total = 0;
    // Counts list entries, so an instance listed at two levels counts twice.
    for (const std::vector<uint32_t>& list : m_Visible)
        total += static_cast<uint32_t>(list.size());
    // A box from (-1, 0, 2) to (3, 4, 2) is published as that minimum and size (4, 4, 0). The w of
    // the maximum carries the largest scale. With nothing visible the corners are not used and
    // zeros go out.
    if (total > 0)
        PublishSplit(total, F32X3{minimum.x, minimum.y, minimum.z},
                     F32X3{maximum.x - minimum.x, maximum.y - minimum.y, maximum.z - minimum.z}, maximum.w);
    else
        PublishSplit(0, F32X3{0, 0, 0}, F32X3{0, 0, 0}, 0.0f);
}

void CInstancer::PublishSplit(uint32_t total, const F32X3& offset, const F32X3& size, float largestScale)
{
    // Setting a property can run handlers that destroy this node. The handle lets the code notice
    // that before it touches a member again.
    const CHandle self(GetHandle());
    m_VisibleTotal = total;
    m_LargestScale = largestScale;
    m_AABBOffset.Set(offset);
    m_AABBSize.Set(size);
    if (!self.IsAlive())
        return;
    if (m_InstanceCount.Get() != total)
        m_InstanceCount.Set(total);
    if (self.IsAlive())
        Touch();
}

// Lists and positions are emptied together, since an index left behind would point at a position
// that is gone.
void CInstancer::ClearInstances()
{
    m_InstanceCount.Set(0);
    m_VisibleTotal = 0;
    m_LodWeights.clear();
    m_Positions.clear();
    m_Rotations.clear();
    for (std::vector<uint32_t>& list : m_Visible)
        list.clear();
}

bool CInstancer::TakeCullView(SInstanceCullView& view, CTx* drawing)
{
    // False means the view was not filled in, so callers must not use it.
    if (drawing == nullptr)
        return false;
    const F32X4(&planes)[6] = drawing->GetFrustumPlanes();
    view.nearPlane = planes[0];
    view.rightPlane = planes[2];
    view.leftPlane = planes[3];
    const F32X4X4& camera = drawing->GetCameraInNode();
    view.camera = F32X3{camera.m[12], camera.m[13], camera.m[14]};
    auto* render = dynamic_cast<CTxRender*>(drawing);
    const uint32_t billboard = render != nullptr ? render->PrimitiveBillboardProperty().GetIndex() : 0;
    view.billboard = billboard == 3 || billboard == 4; // "PlaneY", "PlaneXY"
    F32X3 corner{0, 0, 0};
    F32X3 size{0, 0, 0};
    // Skinned instances are bounded by their shape, others by the mesh being drawn. With neither,
    // the radius is 0 and each instance is tested as a point.
    CShape* shape = IsSkinned() ? dynamic_cast<CShape*>(GetInstanceShape().Get()) : nullptr;
    if (shape != nullptr)
        shape->GetBounds(corner, size);
    else if (auto* txMesh = dynamic_cast<CTxMesh*>(drawing))
    {
        if (auto* mesh = dynamic_cast<CMesh*>(txMesh->MeshProperty().GetTargetNode().Get()))
        {
            corner = mesh->AABBOffsetProperty().Get();
            size = mesh->AABBSizeProperty().Get();
        }
    }
    // An upper bound on how far any box point lies from the instance's origin, so it holds under
    // any rotation. A box from (-1, -1, -1) to (1, 1, 1) gives about 3.46, twice the exact 1.73.
    view.radius = Length3(F32X3{corner.x + size.x, corner.y + size.y, corner.z + size.z}) + Length3(corner);
    return true;
}

void CInstancer::CullWith(std::vector<SInstanceEntry>& entries, uint32_t level, const SInstanceCullView& view,
                          bool wantDepth) const
{
    entries.clear();
    // The mask keeps the index within the four lists: level 5 reads list 1.
    const std::vector<uint32_t>& list = m_Visible[level & 3];
    const F32X4* positions = m_Positions.data();
    const uint32_t count = static_cast<uint32_t>(m_Positions.size());
    entries.reserve(list.size());
    // Planes as columns: one multiply-add per coordinate tests all three planes at once.
    const __m128 nx = _mm_setr_ps(view.nearPlane.x, view.rightPlane.x, view.leftPlane.x, 0.0f);
    const __m128 ny = _mm_setr_ps(view.nearPlane.y, view.rightPlane.y, view.leftPlane.y, 0.0f);
    const __m128 nz = _mm_setr_ps(view.nearPlane.z, view.rightPlane.z, view.leftPlane.z, 0.0f);
    const __m128 nw = _mm_setr_ps(view.nearPlane.w, view.rightPlane.w, view.leftPlane.w, 1.0f);
    const __m128 minusRadius = _mm_set1_ps(-view.radius);
    for (uint32_t i : list)
    {
        // Drops an index that has no position.
        if (i >= count)
            continue;
        const F32X4& p = positions[i];
        const __m128 distance =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, _mm_set1_ps(p.x)), _mm_mul_ps(ny, _mm_set1_ps(p.y))),
                       _mm_add_ps(_mm_mul_ps(nz, _mm_set1_ps(p.z)), nw));
        // The w of a position scales the radius: 3.46 at scale 2 lets an instance lie up to 6.92
        // behind a plane before it is dropped.
        const __m128 limit = _mm_mul_ps(minusRadius, _mm_set1_ps(p.w));
        // Lane 3 compares 1 with -r s, true for any sane radius; only lanes 0 to 2 count.
        if ((_mm_movemask_ps(_mm_cmpgt_ps(distance, limit)) & 7) != 7)
            continue;
        float key = 0.0f;
        if (wantDepth)
        {
            if (view.billboard)
                key = _mm_cvtss_f32(distance);
            else
            {
                const float dx = p.x - view.camera.x;
                const float dy = p.y - view.camera.y;
                const float dz = p.z - view.camera.z;
                // The squared distance sorts in the same order as the distance and saves the root.
                key = dx * dx + dy * dy + dz * dz;
            }
        }
        entries.push_back(SInstanceEntry{i, key});
    }
}

void CInstancer::CullInstances(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing, bool wantDepth)
{
    SInstanceCullView view;
    if (!TakeCullView(view, drawing))
    {
        // Emptied so that the caller does not draw entries from an earlier cull.
        entries.clear();
        return;
    }
    CullWith(entries, level, view, wantDepth);
}

// Computes depth keys without culling or sorting. Entries are appended to what the caller holds,
// whereas CullWith starts from an empty list.
void CInstancer::ListInstancesByDepth(std::vector<SInstanceEntry>& entries, uint32_t level, CTx* drawing)
{
    SInstanceCullView view;
    const bool known = TakeCullView(view, drawing);
    for (uint32_t i : m_Visible[level & 3])
    {
        float key = 0.0f;
        // Without a view or a position the instance is still listed, with key 0.
        if (known && i < m_Positions.size())
        {
            const F32X4& p = m_Positions[i];
            if (view.billboard)
                key = view.nearPlane.x * p.x + view.nearPlane.y * p.y + view.nearPlane.z * p.z + view.nearPlane.w;
            else
            {
                const float dx = p.x - view.camera.x;
                const float dy = p.y - view.camera.y;
                const float dz = p.z - view.camera.z;
                key = dx * dx + dy * dy + dz * dz;
            }
        }
        entries.push_back(SInstanceEntry{i, key});
    }
}

// Appends the whole level without culling; the keys are all 0 and carry no order.
void CInstancer::ListInstances(std::vector<SInstanceEntry>& entries, uint32_t level)
{
    for (uint32_t i : m_Visible[level & 3])
        entries.push_back(SInstanceEntry{i, 0.0f});
}
