/*
 * Gives a transform the shape of the mesh it references, and builds the line grid shown in the
 * debug view. The mesh transform works on the mesh only through one table of hooks shared by all
 * such transforms, for bounds, upload, ray hits, texture coordinates and drawing, and tests each
 * entry for null before calling it. Its box is lazy: a mesh change marks it dirty, and the next
 * read of either half computes both. The grid rebuilds its lines at once when one of its sizes
 * changes, but also leaves its box to the next read.
 */
#include "engine/nodes/transform/TxMesh.h"

#include "engine/core/Log.h"

#include <cfloat>
#include <cmath>

namespace
{
CTxMeshHooks g_MeshHooks;

// The offset is the box's lowest corner, not its centre, so this pair spans -0.5 to 0.5 on each
// axis.
const F32X3 kUnitBoxOffset{-0.5f, -0.5f, -0.5f};
const F32X3 kUnitBoxSize{1.0f, 1.0f, 1.0f};

} // namespace

// Replaces the whole table, so an entry left null switches its feature off: bounds fall back to
// the unit box, rays miss, and a view update without upload still counts as visible.
void SetTxMeshHooks(const CTxMeshHooks& hooks)
{
    g_MeshHooks = hooks;
}

const CTxMeshHooks& GetTxMeshHooks()
{
    return g_MeshHooks;
}

// ---- Tx:Mesh ------------------------------------------------------------------------------------

CTxMesh::CTxMesh(const char16_t* name)
    : CTx(name), m_MeshProperty(u"Mesh", u"/System/Mesh/Plane", u"Mesh", kTxSavedFlags, kMessageTouched)
{
    AddProperty(&m_MeshProperty);
    // The box is the mesh's: computed on the first read.
    m_AABBSizeProperty.SetDirty(true);
    m_AABBOffsetProperty.SetDirty(true);
}

CTxMesh::~CTxMesh()
{
    // Names the first property this class added, and runs in the destructor body while the members
    // still exist.
    RemovePropertiesDownTo(&m_MeshProperty);
}

CNode* CTxMesh::GetMeshNode() const
{
    return m_MeshProperty.GetTargetNode().As<CNode>();
}

void CTxMesh::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Both conditions matter: the mesh's contents changed while the reference still names the same
    // node. Messages through other links, such as Parent, belong to the base.
    if (link.Get() == &m_MeshProperty && message == kMessageTouched)
    {
        OnMeshChanged(m_MeshProperty.GetTargetNode());
        return;
    }
    CTx::HandleMessage(message, sender, link);
}

void CTxMesh::OnPropertyChanged(CProperty* property)
{
    if (property == &m_MeshProperty)
        OnMeshChanged(m_MeshProperty.GetTargetNode());
    else
        CTx::OnPropertyChanged(property);
}

void CTxMesh::OnMeshChanged(const CHandle& /*mesh*/)
{
    // The box goes dirty before Touch, so whoever reads it in response gets the new mesh's bounds.
    m_AABBSizeProperty.SetDirty(true);
    m_AABBOffsetProperty.SetDirty(true);
    Touch();
}

const float* CTxMesh::GetDebugMeshColor() const
{
    static const float kColor[3] = {0.6314f, 0.498f, 0.3843f};
    return kColor;
}

void CTxMesh::PullProperty(CProperty* property)
{
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
        UpdateBounds();
    else
        CTx::PullProperty(property);
}

void CTxMesh::UpdateBounds()
{
    F32X3 offset = kUnitBoxOffset;
    F32X3 size = kUnitBoxSize;
    CNode* mesh = GetMeshNode();
    // Without a mesh or a hook the unit box stands. A hook that fails may already have written to
    // offset or size, so both are set again.
    if (mesh != nullptr && g_MeshHooks.getAABB != nullptr && !g_MeshHooks.getAABB(*mesh, offset, size))
    {
        offset = kUnitBoxOffset;
        size = kUnitBoxSize;
    }
    // Both halves are stored before either notice goes out, so a listener to the first never sees
    // a new offset with an old size.
    m_AABBOffsetProperty.GetStored() = offset;
    m_AABBSizeProperty.GetStored() = size;
    m_AABBOffsetProperty.NotifyChanged();
    m_AABBSizeProperty.NotifyChanged();
}

bool CTxMesh::UpdateView(const CHandle& camera)
{
    // The base call must come first: it culls the node and fills the frustum planes and the camera
    // matrix used below.
    if (!CTx::UpdateView(camera))
        return false;
    CNode* mesh = GetMeshNode();
    if (mesh == nullptr || g_MeshHooks.upload == nullptr)
        return true;
    const F32X3 cameraInNode{m_CameraInNode.m[12], m_CameraInNode.m[13], m_CameraInNode.m[14]};
    // The hook's answer becomes the visibility result, so a false from it hides the node just as
    // culling does.
    return g_MeshHooks.upload(*mesh, m_FrustumPlanes, cameraInNode, camera);
}

bool CTxMesh::IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                           const F32X3& direction, uint32_t flags)
{
    // The box test rejects most misses before the triangles are tried. It also writes the outputs
    // on a box hit, so they mean something to the caller only when the final answer is true.
    if (!CTx::IntersectRay(distance, triangle, point, normal, origin, direction, flags))
        return false;
    CNode* mesh = GetMeshNode();
    // Only the triangles decide: a box without a mesh is no hit.
    if (mesh == nullptr || g_MeshHooks.raycast == nullptr)
        return false;
    return g_MeshHooks.raycast(*mesh, distance, triangle, point, normal, origin, direction, flags, 0, -1);
}

bool CTxMesh::GetTexCoordAt(F32X2& uv, int32_t triangle, const F32X3& point)
{
    CNode* mesh = GetMeshNode();
    // The null test has to stay first, since the type check calls into the node. A target whose
    // type name does not begin with Mesh has no texture coordinates here.
    if (mesh == nullptr || !mesh->TypeNameStartsWith(CName(u"Mesh", 4)) || g_MeshHooks.getUV == nullptr)
        return false;
    return g_MeshHooks.getUV(*mesh, uv, triangle, point);
}

bool CTxMesh::DrawDebug(const F32X4X4& /*viewProjection*/, float /*size*/)
{
    CNode* mesh = GetMeshNode();
    if (mesh == nullptr || !m_DebugProperty.Get() || g_MeshHooks.drawDebug == nullptr)
        return false;
    // The matrix is the caller's current program state.
    return g_MeshHooks.drawDebug(*mesh, GetDebugMeshColor());
}

// ---- Tx:Grid ------------------------------------------------------------------------------------

CTxGrid::CTxGrid(const char16_t* name)
    : CTx(name), m_GridSizeProperty(u"GridSize", 0.0f, FLT_MAX, 10.0f, kTxSavedFlags),
      m_GapIntervalProperty(u"GapInterval", 0.0f, FLT_MAX, 1.0f, kTxSavedFlags),
      m_GapSizeProperty(u"GapSize", 0.0f, FLT_MAX, 10.0f, kTxSavedFlags)
{
    AddProperties({&m_GridSizeProperty, &m_GapIntervalProperty, &m_GapSizeProperty});
    // A grid exists for the debug view: visible there from the start.
    m_DebugProperty.SetBool(true);
}

CTxGrid::~CTxGrid()
{
    RemovePropertiesDownTo(&m_GridSizeProperty);
}

void CTxGrid::OnPropertyChanged(CProperty* property)
{
    if (property == &m_GridSizeProperty || property == &m_GapIntervalProperty || property == &m_GapSizeProperty)
    {
        // The lines depend on all three sizes, the box on GridSize alone; marking it dirty for the
        // others costs only a recomputation.
        m_LinesBuilt = BuildLines();
        m_AABBSizeProperty.SetDirty(true);
        m_AABBOffsetProperty.SetDirty(true);
    }
    else
        CTx::OnPropertyChanged(property);
}

void CTxGrid::PullProperty(CProperty* property)
{
    if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
    {
        // A cube around the origin reaching GridSize each way: a size of 10 gives offset -10 and
        // extent 20.
        const float d = m_GridSizeProperty.Get();
        m_AABBOffsetProperty.GetStored() = F32X3{-d, -d, -d};
        m_AABBSizeProperty.GetStored() = F32X3{2.0f * d, 2.0f * d, 2.0f * d};
        m_AABBOffsetProperty.NotifyChanged();
        m_AABBSizeProperty.NotifyChanged();
    }
    else
        CTx::PullProperty(property);
}

bool CTxGrid::BuildLines()
{
    const float d = m_GridSizeProperty.Get();
    const float g = m_GapIntervalProperty.Get();
    const float h = m_GapSizeProperty.Get();
    m_Points.clear();
    m_Colors.clear();
    m_Indices.clear();

    // Three points per axis (negative end, centre, positive end), so i / 3 below picks the axis
    // colour and each axis is drawn as two segments.
    const F32X3 axes[9] = {{-d, 0, 0}, {0, 0, 0}, {d, 0, 0}, {0, -d, 0}, {0, 0, 0},
                           {0, d, 0},  {0, 0, -d}, {0, 0, 0}, {0, 0, d}};
    const F32X4 axisColors[3] = {{1, 0, 0, 0.5f}, {0, 1, 0, 0.5f}, {0, 0.5f, 1, 0.5f}};
    for (int i = 0; i < 9; ++i)
    {
        m_Points.push_back(axes[i]);
        m_Colors.push_back(axisColors[i / 3]);
    }
    static const uint32_t kAxisLines[12] = {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8};
    m_Indices.assign(kAxisLines, kAxisLines + 12);

    // The defaults 10 and 1 give 10 ticks. A GapInterval of 0 gives infinity or NaN, which the
    // finite test turns into no ticks, leaving the axes alone.
    const float ticks = std::floor(d / g);
    uint32_t n = 0;
    if (std::isfinite(ticks) && ticks > 0.0f)
    {
        // Compared as floats before the cast, because converting a float too large for uint32_t is
        // undefined.
        if (ticks > static_cast<float>(kMaxTicks))
        {
            PrintLog(kLogWarning, u"Grid '%ls' would need %g ticks per axis; drawing the first %u", GetPathText().c_str(),
                     static_cast<double>(ticks), kMaxTicks);
            n = kMaxTicks;
        }
        else
            n = static_cast<uint32_t>(ticks);
    }
    // Each tick adds 9 points and 12 indices: 10 ticks make 99 points and 132 indices.
    m_Points.reserve(9 + 9 * static_cast<size_t>(n));
    m_Colors.reserve(m_Points.capacity());
    m_Indices.reserve(12 + 12 * static_cast<size_t>(n));
    // Within each group of three, the first point lies on the axis and is joined to the other two.
    // With interval 1 and GapSize 10, tick 2 on x draws (2, 0, 0) to (2, 10, 0) and to (2, 0, 10).
    static const uint32_t kTickLines[12] = {0, 1, 0, 2, 3, 4, 3, 5, 6, 7, 6, 8};
    const F32X4 tickColor{1, 1, 1, 0.1f};
    for (uint32_t i = 1; i <= n; ++i)
    {
        const float o = static_cast<float>(i) * g;
        const F32X3 tick[9] = {{o, 0, 0}, {o, h, 0}, {o, 0, h}, {0, o, 0}, {0, o, h},
                               {h, o, 0}, {0, 0, o}, {0, h, o}, {h, 0, o}};
        // The axes occupy points 0 to 8, so tick 1 starts at 9; this holds only because i counts
        // from 1 and each tick adds exactly nine points.
        const uint32_t base = 9 * i;
        for (const F32X3& p : tick)
        {
            m_Points.push_back(p);
            m_Colors.push_back(tickColor);
        }
        for (uint32_t line : kTickLines)
            m_Indices.push_back(base + line);
    }
    return true;
}

// The points are in node space, so TxGlobal is applied before the view-projection. On false the
// debug matrix keeps its earlier value.
bool CTxGrid::DrawDebug(const F32X4X4& viewProjection, float /*size*/)
{
    if (!m_LinesBuilt || !m_DebugProperty.Get())
        return false;
    // The device draws GetPoints / GetColors / GetIndices as lines with this as
    // "TxModelViewProjection".
    MultiplyMatrix4x4(m_DebugMatrix, m_TxGlobalProperty.Get(), viewProjection);
    return true;
}
