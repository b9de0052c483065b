// Per-view triangle work of a `Tx:Render` drawn once: culling its triangles to the view, turning the
// quads of billboard meshes (four consecutive vertices each) towards the camera, and ordering the
// triangles near or far first. The results are the object's own lists, drawn in place of the mesh's.
#include "engine/core/Name.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/scene/TxRender.h"

#include <algorithm>
#include <cmath>

namespace
{
enum : uint32_t
{
    kBillboardNone = 0,
    kBillboardY = 1,
    kBillboardXY = 2,
    kBillboardPlaneY = 3,
    kOrderNone = 0,
    kOrderFarFirst = 2,
};

struct SOrderEntry
{
    uint32_t first;
    float key;
};

/// Shared by all objects: the ordering's entries and its copy of a culled list.
std::vector<SOrderEntry> g_Order;
std::vector<uint32_t> g_Scratch;

F32X3 Sub(const F32X3& a, const F32X3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
F32X3 AddScaled(const F32X3& a, const F32X3& b, float s)
{
    return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s};
}
float Dot(const F32X3& a, const F32X3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const F32X3& v)
{
    return std::sqrt(Dot(v, v));
}
/// Divided by length + 2^-23: a zero vector stays zero instead of becoming NaN.
F32X3 Unit(const F32X3& v)
{
    const float s = 1.0f / (Length(v) + 1.1920929e-7f);
    return {v.x * s, v.y * s, v.z * s};
}
F32X3 Row(const F32X4X4& m, int row)
{
    return {m.m[4 * row], m.m[4 * row + 1], m.m[4 * row + 2]};
}

/// One orthonormal frame onto another: v' = a' (a . v) + b' (b . v) + c' (c . v).
struct SFrameTurn
{
    F32X3 a, b, c, a2, b2, c2;
    F32X3 operator()(const F32X3& v) const
    {
        F32X3 out = {0, 0, 0};
        out = AddScaled(out, a2, Dot(a, v));
        out = AddScaled(out, b2, Dot(b, v));
        return AddScaled(out, c2, Dot(c, v));
    }
};

const F32X3 kY{0.0f, 1.0f, 0.0f};
} // namespace

bool CTxRender::CullPrimitives(const F32X4 (&frustum)[6])
{
    CMesh* mesh = GetMesh();
    if (mesh == nullptr)
        return false;
    const std::vector<uint32_t>& indices = mesh->IndexProperty().Get();
    const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
    m_PrimitiveIndices.resize(indices.size());
    size_t kept = 0;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size())
            continue;
        const F32X3& a = positions[i0];
        const F32X3& b = positions[i1];
        const F32X3& c = positions[i2];
        const F32X3 m{(a.x + b.x + c.x) * 0.33333334f, (a.y + b.y + c.y) * 0.33333334f,
                      (a.z + b.z + c.z) * 0.33333334f};
        const float r = std::max({Length(Sub(a, m)), Length(Sub(b, m)), Length(Sub(c, m))});
        bool inside = true;
        for (const F32X4& plane : frustum)
            if (plane.x * m.x + plane.y * m.y + plane.z * m.z + plane.w < -r)
            {
                inside = false;
                break;
            }
        if (!inside)
            continue;
        m_PrimitiveIndices[kept++] = i0;
        m_PrimitiveIndices[kept++] = i1;
        m_PrimitiveIndices[kept++] = i2;
    }
    m_PrimitiveIndices.resize(kept);
    return true;
}

void CTxRender::SortPrimitives(const F32X4X4& cameraInObject, const F32X4 (&frustum)[6],
                               const std::vector<uint32_t>& source, const std::vector<F32X3>& positions)
{
    // The source may be the list this writes: order from a copy.
    const std::vector<uint32_t>* from = &source;
    if (&source == &m_PrimitiveIndices)
    {
        g_Scratch = source;
        from = &g_Scratch;
    }
    const F32X3 camera = Row(cameraInObject, 3);
    const F32X4& plane = frustum[0];
    g_Order.clear();
    for (uint32_t t = 0; t + 2 < from->size(); t += 3)
    {
        const uint32_t i0 = (*from)[t], i1 = (*from)[t + 1], i2 = (*from)[t + 2];
        if (i0 >= positions.size() || i1 >= positions.size() || i2 >= positions.size())
            continue;
        const F32X3& a = positions[i0];
        const F32X3& b = positions[i1];
        const F32X3& c = positions[i2];
        const F32X3 m{(a.x + b.x + c.x) * 0.33333f, (a.y + b.y + c.y) * 0.33333f, (a.z + b.z + c.z) * 0.33333f};
        const F32X3 d = Sub(camera, m);
        const float key = m_BillboardPlane ? plane.x * m.x + plane.y * m.y + plane.z * m.z + plane.w : Dot(d, d);
        g_Order.push_back(SOrderEntry{t, key});
    }
    if (g_Order.empty())
        return;
    if (m_PrimitiveOrder.GetIndex() == kOrderFarFirst)
        std::sort(g_Order.begin(), g_Order.end(),
                  [](const SOrderEntry& x, const SOrderEntry& y) { return x.key > y.key; });
    else
        std::sort(g_Order.begin(), g_Order.end(),
                  [](const SOrderEntry& x, const SOrderEntry& y) { return x.key < y.key; });
    m_PrimitiveIndices.resize(g_Order.size() * 3);
    for (size_t k = 0; k < g_Order.size(); ++k)
        for (uint32_t j = 0; j < 3; ++j)
            m_PrimitiveIndices[3 * k + j] = (*from)[g_Order[k].first + j];
}

namespace
{
/// The direction a quad turns to: towards the camera, or one shared direction for plane billboards
/// and light cameras (the camera's back axis, flattened for the upright kinds).
struct SFacing
{
    bool shared;
    F32X3 direction;
    F32X3 camera;
    F32X3 For(const F32X3& centre) const { return shared ? direction : Unit(Sub(camera, centre)); }
};

SFacing Facing(const F32X4X4& cameraInObject, bool plane, bool light, bool upright)
{
    F32X3 back = Row(cameraInObject, 2);
    if (upright)
        back.y = 0.0f;
    return SFacing{plane || light, Unit(back), Row(cameraInObject, 3)};
}

F32X3 QuadCentre(const F32X3* p)
{
    return {(p[0].x + p[1].x + p[2].x + p[3].x) * 0.25f, (p[0].y + p[1].y + p[2].y + p[3].y) * 0.25f,
            (p[0].z + p[1].z + p[2].z + p[3].z) * 0.25f};
}

F32X3 QuadNormal(const F32X3* p)
{
    return Unit(Cross(Sub(p[2], p[0]), Sub(p[3], p[0])));
}

/// The turn of the full billboard: (unit(Y x N), N x R, N) onto (unit(U x T), T x R', T).
SFrameTurn TurnXY(const F32X3& n, const F32X3& up, const F32X3& facing)
{
    SFrameTurn turn;
    turn.a = Unit(Cross(kY, n));
    turn.b = Cross(n, turn.a);
    turn.c = n;
    turn.a2 = Unit(Cross(up, facing));
    turn.b2 = Cross(facing, turn.a2);
    turn.c2 = facing;
    return turn;
}

/// Turns quad q's four corners about its centre c, and its normals with them.
void TurnQuad(const SFrameTurn& turn, const F32X3& c, size_t q, const std::vector<F32X3>& positions,
              const std::vector<F32X3>& normals, std::vector<F32X3>& turnedPositions, std::vector<F32X3>& turnedNormals)
{
    for (size_t i = q; i < q + 4; ++i)
    {
        const F32X3 moved = turn(Sub(positions[i], c));
        turnedPositions[i] = {c.x + moved.x, c.y + moved.y, c.z + moved.z};
        turnedNormals[i] = turn(normals[i]);
    }
}
} // namespace

bool CTxRender::BillboardQuadsXY(const F32X4X4& cameraInObject, bool light)
{
    CMesh* mesh = GetMesh();
    if (mesh == nullptr)
        return false;
    const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
    const std::vector<F32X3>& normals = mesh->NormalProperty().Get();
    m_BillboardPositions.resize(positions.size());
    m_BillboardNormals.resize(normals.size());
    const SFacing facing = Facing(cameraInObject, m_BillboardPlane, light, false);
    const F32X3 up = Unit(Row(cameraInObject, 1));
    // A quad turns only with all four of its normals: the quads of a mesh short of normals are
    // not written (never read past its normals).
    for (size_t q = 0; q + 3 < positions.size() && q + 3 < normals.size(); q += 4)
    {
        const F32X3* p = &positions[q];
        const F32X3 c = QuadCentre(p);
        const SFrameTurn turn = TurnXY(QuadNormal(p), up, facing.For(c));
        TurnQuad(turn, c, q, positions, normals, m_BillboardPositions, m_BillboardNormals);
    }
    return true;
}

bool CTxRender::BillboardQuadsY(const F32X4X4& cameraInObject, bool light)
{
    CMesh* mesh = GetMesh();
    if (mesh == nullptr)
        return false;
    const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
    const std::vector<F32X3>& normals = mesh->NormalProperty().Get();
    m_BillboardPositions.resize(positions.size());
    m_BillboardNormals.resize(normals.size());
    if (positions.size() <= 3)
        return true;
    const SFacing facing = Facing(cameraInObject, m_BillboardPlane, light, true);
    for (size_t q = 0; q + 3 < positions.size() && q + 3 < normals.size(); q += 4)
    {
        const F32X3* p = &positions[q];
        const F32X3 c = QuadCentre(p);
        const F32X3 n = QuadNormal(p);
        const F32X3 t = facing.For(c);
        // The quad keeps its edge from p2 to p0 as the axis it turns about.
        SFrameTurn turn;
        turn.b = turn.b2 = Unit(Sub(p[0], p[2]));
        turn.a = Unit(Cross(turn.b, n));
        turn.c = Cross(turn.a, turn.b);
        turn.a2 = Unit(Cross(turn.b, t));
        turn.c2 = Cross(turn.a2, turn.b);
        TurnQuad(turn, c, q, positions, normals, m_BillboardPositions, m_BillboardNormals);
    }
    return true;
}

bool CTxRender::RotateQuadNormals(const F32X4X4& cameraInObject, bool light)
{
    CMesh* mesh = GetMesh();
    if (mesh == nullptr)
        return false;
    const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
    const std::vector<F32X3>& normals = mesh->NormalProperty().Get();
    m_BillboardPositions = positions;
    m_BillboardNormals.resize(normals.size());
    const SFacing facing = Facing(cameraInObject, m_BillboardPlane, light, false);
    const F32X3 up = Unit(Row(cameraInObject, 1));
    // Only quads with both their positions and normals are turned.
    for (size_t q = 0; q + 3 < normals.size() && q + 3 < positions.size(); q += 4)
    {
        const F32X3* p = &positions[q];
        const SFrameTurn turn = TurnXY(QuadNormal(p), up, facing.For(QuadCentre(p)));
        for (size_t i = q; i < q + 4; ++i)
            m_BillboardNormals[i] = turn(normals[i]);
    }
    return true;
}

bool CTxRender::PreparePrimitives(const CHandle& camera)
{
    if (GetMesh() == nullptr)
        return true;
    const CNode* cameraNode = camera.As<CNode>();
    static const CName kLight(u"Tx:Light", 8);
    const bool light = cameraNode != nullptr && cameraNode->TypeNameStartsWith(kLight);
    bool culled = false;
    if (m_PrimitiveCull.Get())
    {
        CullPrimitives(m_FrustumPlanes);
        if (m_PrimitiveIndices.empty())
            return false;
        m_IndexStream = &m_PrimitiveIndices;
        culled = true;
    }
    const uint32_t billboard = m_PrimitiveBillboard.GetIndex();
    if (billboard != kBillboardNone)
    {
        if (m_BillboardNormal.Get())
            RotateQuadNormals(m_CameraInNode, light);
        else if (billboard == kBillboardY || billboard == kBillboardPlaneY)
            BillboardQuadsY(m_CameraInNode, light);
        else
            BillboardQuadsXY(m_CameraInNode, light);
        if (!m_BillboardPositions.empty())
            m_PositionStream = &m_BillboardPositions;
        m_NormalStream = m_BillboardNormals.empty() ? nullptr : &m_BillboardNormals;
        m_TangentStream = nullptr;
        OnMeshChanged(m_MeshProperty.GetTargetNode());
    }
    if (m_PrimitiveOrder.GetIndex() != kOrderNone && !light)
    {
        SortPrimitives(m_CameraInNode, m_FrustumPlanes, culled ? m_PrimitiveIndices : *m_IndexStream,
                       *m_PositionStream);
        if (!m_PrimitiveIndices.empty())
            m_IndexStream = &m_PrimitiveIndices;
    }
    return true;
}
