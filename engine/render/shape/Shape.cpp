/*
 * Gives scene nodes simple collision and query shapes: a sphere, a box, a bounded plane and a
 * mesh, each placed by an offset. Each shape answers for its bounds, a ray hit and a debug
 * drawing, and some also project a point onto themselves. A Tx:Shape node links to one shape and
 * puts it in the scene, taking its box and readiness from it and forwarding queries to it. A
 * changed property touches the shape, the touch reaches the linking node as a message, and that
 * node marks its box dirty, to be pulled again when read. Debug drawings leave through one global
 * sink, whose callbacks may be null.
 */
#include "engine/render/shape/Shape.h"

#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshGenerators.h"
#include "engine/render/shape/ShapeMath.h"

#include <cfloat>
#include <cmath>

using namespace shape_math;

namespace
{
constexpr uint32_t kShapeSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// m_Type holds an index into this list, so its order has to match the plane constants the switches
// test. The null ends the list.
const char16_t* const kPlaneTypes[] = {u"yz", u"zx", u"xy", nullptr};

// One sink for all shapes. Each callback is tested before it is called, so either may be null.
CShapeDebugSink g_Sink;

// The sphere and plane drawings refill these on every call.
std::vector<uint32_t>& ScratchIndices()
{
    // Allocated once and never freed, so no destructor runs at exit. All shapes share the two
    // lists: the pointers in a draw are good only until the next sphere or plane is drawn.
    static std::vector<uint32_t>* indices = new std::vector<uint32_t>();
    return *indices;
}
std::vector<F32X3>& ScratchPositions()
{
    static std::vector<F32X3>* positions = new std::vector<F32X3>();
    return *positions;
}

// The translation occupies elements 12 to 14, the row-vector layout, so a matrix that applies
// first stands on the left of a product.
F32X4X4 Translation(const F32X3& t)
{
    F32X4X4 m = IdentityMatrix4x4();
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

void Hand(const CShapeDebugDraw& draw)
{
    if (g_Sink.draw != nullptr)
        g_Sink.draw(draw);
}
} // namespace

// The sink is copied, so the caller's object need not outlive the call; whatever its callbacks use
// must.
void SetShapeDebugSink(const CShapeDebugSink& sink)
{
    g_Sink = sink;
}

const CShapeDebugSink& GetShapeDebugSink()
{
    return g_Sink;
}

// ---- CShape -------------------------------------------------------------------------------------

CShape::CShape(const char16_t* name) : CNode(name), m_Offset(u"Offset", -FLT_MAX, FLT_MAX, F32X3{}, kShapeSaved)
{
    AddProperty(&m_Offset);
}

// Each destructor in this family takes its own properties off the node while those members still
// exist. The argument is the first property the class added, and later ones go with it.
CShape::~CShape()
{
    RemovePropertiesDownTo(&m_Offset);
}

// The touch is what makes a linking CTxShape refresh its box and readiness, so a property that
// alters the geometry must end in Touch.
void CShape::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Offset)
        Touch();
    else
        CNode::OnPropertyChanged(property);
}

// Hands the sink pointers to the caller's lists, without copying, so both lists must stay alive
// and unchanged until the sink returns.
void CShape::DrawDebugMesh(CTx& transform, const std::vector<uint32_t>& indices, const std::vector<F32X3>& positions,
                           bool atOffset)
{
    CShapeDebugDraw draw;
    draw.matrix = transform.GetModelViewProjection();
    // The offset stands on the left, so it moves the vertices in the shape's own space before the
    // node's transform and the projection apply.
    if (atOffset)
        MultiplyMatrix4x4(draw.matrix, Translation(m_Offset.Get()), transform.GetModelViewProjection());
    draw.indices = &indices;
    draw.positions = &positions;
    Hand(draw);
}

// ---- Shape:Sphere -------------------------------------------------------------------------------

CShapeSphere::CShapeSphere(const char16_t* name) : CShape(name), m_Radius(u"Radius", 0.0f, FLT_MAX, 1.0f, kShapeSaved)
{
    AddProperty(&m_Radius);
}

CShapeSphere::~CShapeSphere()
{
    RemovePropertiesDownTo(&m_Radius);
}

void CShapeSphere::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Radius)
    {
        // Validity is settled before the touch, because a linking CTxShape asks for the shape's
        // readiness as soon as the touch arrives. A radius of zero makes the sphere invalid.
        SetValid(m_Radius.Get() > 0.0f);
        Touch();
    }
    else
        CShape::OnPropertyChanged(property);
}

// The offset is the centre here, so the corner lies one radius below it on each axis. Radius 2 at
// (1, 0, 0) gives the corner (-1, -2, -2) and a size of 4 each way.
void CShapeSphere::GetBounds(F32X3& corner, F32X3& size)
{
    const float r = m_Radius.Get();
    corner = m_Offset.Get() - F32X3{r, r, r};
    size = {2.0f * r, 2.0f * r, 2.0f * r};
}

// The vertices are built about the origin; DrawDebug adds the offset through the matrix. Adding it
// here as well would move the drawing twice.
void CShapeSphere::BuildDebugGeometry(std::vector<uint32_t>& indices, std::vector<F32X3>& positions)
{
    indices.clear();
    positions.clear();
    GenerateSphere(m_Radius.Get(), 20, 10, indices, positions, nullptr, nullptr, 1.0f, 1.0f, F32X3{});
}

void CShapeSphere::DrawDebug(CTx& transform)
{
    BuildDebugGeometry(ScratchIndices(), ScratchPositions());
    DrawDebugMesh(transform, ScratchIndices(), ScratchPositions(), true);
}

// Solves the ray against the sphere as a quadratic whose leading factor is taken as 1, so the
// direction must have unit length. From (0, 0, -5) along +z with radius 1 at the origin, b is -5
// and disc is 25 - 24 = 1, so t is 4 and the hit is (0, 0, -1).
bool CShapeSphere::IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                                const F32X3& direction)
{
    const F32X3 offset = m_Offset.Get();
    const float r = m_Radius.Get();
    const F32X3 l = origin - offset;
    const float b = Dot(l, direction);
    const float disc = b * b - (Dot(l, l) - r * r);
    // Written as a negated test so that NaN counts as a miss too. A ray that only grazes the
    // sphere, with disc at zero, is also a miss.
    if (!(disc > 0.0f))
        return false;
    // The smaller root, where the ray's line enters the sphere.
    const float t = -b - std::sqrt(disc);
    distance = t;
    point = origin + direction * t;
    normal = (point - offset) * (1.0f / r);
    return true;
}

// Moves the point along its line from the centre onto the surface, whether it starts inside or
// outside, and returns whether it was inside or on it. With radius 2 at the origin, (4, 0, 0)
// gives (2, 0, 0) and false, while (1, 0, 0) gives the same point and true.
bool CShapeSphere::ProjectPoint(F32X3& out, const F32X3& point)
{
    const F32X3 offset = m_Offset.Get();
    const float r = m_Radius.Get();
    const F32X3 d = point - offset;
    const float length = Length(d);
    // The centre has no direction to the surface: any surface point stands for it.
    if (length == 0.0f)
    {
        out = offset + F32X3{r, 0.0f, 0.0f};
        return true;
    }
    out = offset + d * (r / length);
    return length <= r;
}

// ---- Shape:AABB ---------------------------------------------------------------------------------

CShapeAABB::CShapeAABB(const char16_t* name)
    : CShape(name), m_Size(u"Size", 0.0f, FLT_MAX, F32X3{1.0f, 1.0f, 1.0f}, kShapeSaved)
{
    AddProperty(&m_Size);
}

CShapeAABB::~CShapeAABB()
{
    RemovePropertiesDownTo(&m_Size);
}

void CShapeAABB::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size)
    {
        const F32X3 s = m_Size.Get();
        // All three sides must be above zero; one flat side makes the box invalid.
        SetValid(s.x > 0.0f && s.y > 0.0f && s.z > 0.0f);
        Touch();
    }
    else
        CShape::OnPropertyChanged(property);
}

void CShapeAABB::GetBounds(F32X3& corner, F32X3& size)
{
    corner = m_Offset.Get();
    size = m_Size.Get();
}

// Builds the matrix that takes 0 to 1 on each axis onto the corner to corner plus size, then
// applies the given transform. The epsilon keeps a side of zero from making the matrix singular.
F32X4X4 CShapeAABB::DebugCubeMatrix(const F32X4X4& modelViewProjection)
{
    F32X3 corner, size;
    GetBounds(corner, size);
    F32X4X4 box = Translation(corner);
    box.m[0] = size.x + FLT_EPSILON;
    box.m[5] = size.y + FLT_EPSILON;
    box.m[10] = size.z + FLT_EPSILON;
    F32X4X4 out;
    MultiplyMatrix4x4(out, box, modelViewProjection);
    return out;
}

void CShapeAABB::DrawDebug(CTx& transform)
{
    CShapeDebugDraw draw;
    // The box needs no vertex lists: the kind tells the sink to draw its unit cube, and the matrix
    // carries both size and place.
    draw.kind = CShapeDebugDraw::kUnitCube;
    draw.matrix = DebugCubeMatrix(transform.GetModelViewProjection());
    Hand(draw);
}

// Tests the box that runs from the offset to the offset plus the size. The three results are
// written only on a hit, so a miss leaves the caller's values alone.
bool CShapeAABB::IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                              const F32X3& direction)
{
    const F32X3 lo = m_Offset.Get();
    const F32X3 hi = lo + m_Size.Get();
    float entry = 0.0f;
    if (!SlabTest(entry, origin, direction, lo, hi))
        return false;
    distance = entry;
    point = origin + direction * entry;
    normal = -direction;
    return true;
}

bool CShapeAABB::ProjectPoint(F32X3& out, const F32X3& point)
{
    const F32X3 offset = m_Offset.Get();
    const F32X3 s = m_Size.Get();
    const F32X3 h{s.x * 0.5f, s.y * 0.5f, s.z * 0.5f};
    const F32X3 d = point - offset;
    const F32X3 clamped{std::fmin(std::fmax(d.x, -h.x), h.x), std::fmin(std::fmax(d.y, -h.y), h.y),
                        std::fmin(std::fmax(d.z, -h.z), h.z)};
    out = offset + clamped;
    return -h.x <= d.x && d.x <= h.x && -h.y <= d.y && d.y <= h.y && -h.z <= d.z && d.z <= h.z;
}

// ---- Shape:Plane --------------------------------------------------------------------------------

CShapePlane::CShapePlane(const char16_t* name)
    : CShape(name), m_Type(u"Type", kYZ, kPlaneTypes, kShapeSaved),
      m_Size(u"Size", 0.0f, FLT_MAX, F32X2{1.0f, 1.0f}, kShapeSaved)
{
    AddProperties({&m_Type, &m_Size});
}

CShapePlane::~CShapePlane()
{
    RemovePropertiesDownTo(&m_Type);
}

void CShapePlane::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Size)
    {
        const F32X2 s = m_Size.Get();
        // Validity depends on the size alone, which is why a change of type below only touches.
        SetValid(s.x > 0.0f && s.y > 0.0f);
        Touch();
    }
    else if (property == &m_Type)
        Touch();
    else
        CShape::OnPropertyChanged(property);
}

// The normal is the positive axis missing from the type's name: yz faces +x.
F32X3 CShapePlane::GetNormal()
{
    switch (m_Type.GetIndex())
    {
    case kZX:
        return {0.0f, 1.0f, 0.0f};
    case kXY:
        return {0.0f, 0.0f, 1.0f};
    default:
        return {1.0f, 0.0f, 0.0f};
    }
}

// The offset is the low corner and the extent along the normal is zero. Size follows the letters
// of the type in order, so for zx its x runs along z: a size of (2, 3) gives (3, 0, 2).
void CShapePlane::GetBounds(F32X3& corner, F32X3& size)
{
    const F32X2 s = m_Size.Get();
    corner = m_Offset.Get();
    switch (m_Type.GetIndex())
    {
    case kZX:
        size = {s.y, 0.0f, s.x};
        break;
    case kXY:
        size = {s.x, s.y, 0.0f};
        break;
    default:
        size = {0.0f, s.x, s.y};
        break;
    }
}

// The two edges are chosen so that first x second points along GetNormal, and both triangles wind
// the same way about it. Swapping the edges would turn the drawing's front face round. As with the
// sphere, the offset is left to the matrix.
void CShapePlane::BuildDebugGeometry(std::vector<uint32_t>& indices, std::vector<F32X3>& positions)
{
    const F32X2 s = m_Size.Get();
    F32X3 first, second;
    switch (m_Type.GetIndex())
    {
    case kZX:
        first = {0.0f, 0.0f, s.x};
        second = {s.y, 0.0f, 0.0f};
        break;
    case kXY:
        first = {s.x, 0.0f, 0.0f};
        second = {0.0f, s.y, 0.0f};
        break;
    default:
        first = {0.0f, s.x, 0.0f};
        second = {0.0f, 0.0f, s.y};
        break;
    }
    positions.assign({F32X3{}, first, second, first + second});
    indices.assign({0, 1, 2, 2, 1, 3});
}

void CShapePlane::DrawDebug(CTx& transform)
{
    BuildDebugGeometry(ScratchIndices(), ScratchPositions());
    DrawDebugMesh(transform, ScratchIndices(), ScratchPositions(), true);
}

bool CShapePlane::IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                               const F32X3& direction)
{
    const F32X3 n = GetNormal();
    const F32X3 offset = m_Offset.Get();
    const float den = Dot(n, direction);
    // A ray parallel to the plane never counts as a hit, even if it lies in it; this also keeps
    // the division below from a zero divisor.
    if (den == 0.0f)
        return false;
    // The number of direction lengths to the plane, which is a true distance only for a unit
    // direction. With a yz plane at x = 2 and a ray from the origin along +x, den is 1 and t is 2.
    const float t = (Dot(n, offset) - Dot(n, origin)) / den;
    // Written before the remaining tests, so callers may read the distance only when the result is
    // true.
    distance = t;
    if (t < 0.0f)
        return false;
    const F32X3 p = origin + direction * t;
    F32X3 corner, size;
    GetBounds(corner, size);
    const F32X3 far = corner + size;
    if (!(p.x >= corner.x && p.x <= far.x && p.y >= corner.y && p.y <= far.y && p.z >= corner.z && p.z <= far.z))
        return false;
    point = p;
    normal = n;
    return true;
}

// Clamps the point to the rectangle and drops its height along the normal. True needs both a point
// on the normal's side, or in the plane, and one within the edges. For a yz plane of size (2, 3)
// at the origin, (1, 5, 1) gives (0, 2, 1) and false because y was clamped; (-1, 1, 1) gives (0,
// 1, 1) and false because it lies behind.
bool CShapePlane::ProjectPoint(F32X3& out, const F32X3& point)
{
    const F32X3 offset = m_Offset.Get();
    const F32X2 s = m_Size.Get();
    const F32X3 d = point - offset;
    // Clears the shared flag but never sets it, so one axis out of range is enough. The negated
    // test makes NaN count as outside.
    auto clamp = [](float v, float high, bool& inside) {
        if (!(v >= 0.0f && v <= high))
            inside = false;
        return std::fmin(std::fmax(v, 0.0f), high);
    };
    bool inside = true;
    F32X3 v{};
    float n = 0.0f;
    switch (m_Type.GetIndex())
    {
    case kZX:
        // x pairs with Size.x and z with Size.y here, unlike the bounds and the ray test.
        v = {clamp(d.x, s.x, inside), 0.0f, clamp(d.z, s.y, inside)};
        n = d.y;
        break;
    case kXY:
        v = {clamp(d.x, s.x, inside), clamp(d.y, s.y, inside), 0.0f};
        n = d.z;
        break;
    default:
        v = {0.0f, clamp(d.y, s.x, inside), clamp(d.z, s.y, inside)};
        n = d.x;
        break;
    }
    out = offset + v;
    return n >= 0.0f && inside;
}

// ---- Shape:Mesh ---------------------------------------------------------------------------------

CShapeMesh::CShapeMesh(const char16_t* name)
    : CShape(name), m_Mesh(u"Mesh", u"/System/Mesh/Box", u"Mesh", kShapeSaved, kMessageTouched)
{
    AddProperty(&m_Mesh);
}

CShapeMesh::~CShapeMesh()
{
    RemovePropertiesDownTo(&m_Mesh);
}

void CShapeMesh::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Mesh)
        Touch();
    else
        CShape::OnPropertyChanged(property);
}

void CShapeMesh::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Messages that come through the mesh link end here; only a touch is passed on, as this
    // shape's own touch, so an edited mesh reaches the linking nodes.
    if (link.Get() == &m_Mesh)
    {
        if (message == kMessageTouched)
            Touch();
        return;
    }
    CShape::HandleMessage(message, sender, link);
}

void CShapeMesh::GetBounds(F32X3& corner, F32X3& size)
{
    CMesh* mesh = dynamic_cast<CMesh*>(m_Mesh.GetTargetNode().Get());
    // Without a mesh the arguments keep the caller's values, so callers must set them beforehand,
    // as CTxShape::PullProperty does with zeros.
    if (mesh != nullptr)
        mesh->GetAABB(corner, size);
}

void CShapeMesh::DrawDebug(CTx& transform)
{
    CMesh* mesh = dynamic_cast<CMesh*>(m_Mesh.GetTargetNode().Get());
    if (mesh == nullptr)
        return;
    // Holds the mesh while the sink works on references into its lists.
    const CHandle hold(mesh->GetHandle());
    const std::vector<uint32_t>& indices = mesh->IndexProperty().Get();
    const std::vector<F32X3>& positions = mesh->PositionProperty().Get();
    DrawDebugMesh(transform, indices, positions, true);
}

bool CShapeMesh::IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                              const F32X3& direction)
{
    CMesh* mesh = dynamic_cast<CMesh*>(m_Mesh.GetTargetNode().Get());
    if (mesh == nullptr)
        return false;
    const CHandle hold(mesh->GetHandle());
    const F32X3 offset = m_Offset.Get();
    // Shifts the ray into the mesh's space instead of moving the mesh. A shift changes neither
    // distance nor normal, so only the hit point needs the offset added back.
    const F32X3 local = origin - offset;
    F32X3 corner, size;
    mesh->GetAABB(corner, size);
    float entry = 0.0f;
    // A cheap test against the mesh's box spares the triangle search for rays that pass it by. The
    // entry distance itself is not used further.
    if (!IntersectRayAABB(entry, local, direction, corner, corner + size))
        return false;
    CMeshRayHit hit;
    if (!mesh->Raycast(hit, local, direction, 1, 0, -1))
        return false;
    distance = hit.distance;
    point = hit.point + offset;
    normal = hit.normal;
    return true;
}

// ---- Tx:Shape -----------------------------------------------------------------------------------

CTxShape::CTxShape(const char16_t* name) : CTx(name), m_Shape(u"Shape", u"", u"Shape", kTxSavedFlags, kMessageTouched)
{
    AddProperty(&m_Shape);
    const uint32_t all = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
    // Takes the depth offset and the two layer properties out of saving, copying and value setting
    // for this kind of node.
    m_ZOffsetProperty.ClearFlags(all);
    m_ZLayerProperty.ClearFlags(all);
    m_ZLayerGlobalProperty.ClearFlags(all);
    // Not ready until a ready shape is linked; OnPropertyChanged updates this.
    SetOwnReady(false);
}

CTxShape::~CTxShape()
{
    RemovePropertiesDownTo(&m_Shape);
}

CShape* CTxShape::GetShape() const
{
    return dynamic_cast<CShape*>(m_Shape.GetTargetNode().Get());
}

void CTxShape::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Shape)
    {
        // A touch from the shape takes the same path as linking another one, so both refresh the
        // box and the readiness.
        if (message == kMessageTouched)
            OnPropertyChanged(&m_Shape);
        return;
    }
    CTx::HandleMessage(message, sender, link);
}

void CTxShape::OnPropertyChanged(CProperty* property)
{
    if (property != &m_Shape)
    {
        CTx::OnPropertyChanged(property);
        return;
    }
    // Only marked here; PullProperty computes the bounds when one of the two is next read.
    m_AABBOffsetProperty.SetDirty(true);
    m_AABBSizeProperty.SetDirty(true);
    CShape* shape = GetShape();
    SetOwnReady(shape != nullptr && shape->GetReady());
}

// Whichever of the two is asked for, both are filled in, since one GetBounds call yields them
// together. With no ready shape the box is zero in size and sits at the origin.
void CTxShape::PullProperty(CProperty* property)
{
    if (property != &m_AABBOffsetProperty && property != &m_AABBSizeProperty)
    {
        CTx::PullProperty(property);
        return;
    }
    CShape* shape = GetShape();
    F32X3 corner{}, size{};
    if (shape != nullptr && shape->GetReady())
        shape->GetBounds(corner, size);
    m_AABBOffsetProperty.GetStored() = corner;
    m_AABBSizeProperty.GetStored() = size;
    m_AABBOffsetProperty.NotifyChanged();
    m_AABBSizeProperty.NotifyChanged();
}

const float* CTxShape::GetDebugColor() const
{
    static const float kColor[3] = {1.0f, 0.5f, 0.0f};
    return kColor;
}

// The ray goes to the shape as given, with no transform here, so it has to be in the shape's space
// already.
bool CTxShape::IntersectRay(float& distance, int32_t& /*triangle*/, F32X3& point, F32X3& normal,
                            const F32X3& origin, const F32X3& direction, uint32_t /*flags*/)
{
    CShape* shape = GetShape();
    return shape != nullptr && shape->IntersectRay(distance, point, normal, origin, direction);
}

// Takes the point into the node's space, projects it there and brings the result back to world
// space. Without a shape it returns false and leaves the output unwritten.
bool CTxShape::ProjectPoint(F32X3& out, const F32X3& point)
{
    CShape* shape = GetShape();
    if (shape == nullptr)
        return false;
    const CHandle hold(shape->GetHandle());
    const F32X3 local = TransformPoint(point, m_TxGlobalInverseProperty.Get());
    F32X3 projected = local;
    const bool inside = shape->ProjectPoint(projected, local);
    out = TransformPoint(projected, m_TxGlobalProperty.Get());
    return inside;
}

// Draws the shape three times, announcing each pass to the sink first so that it can set its state
// before the geometry arrives. The debug colour is darkened to three quarters, (0.75, 0.375, 0)
// here, and only the alpha differs between passes. The two arguments serve just the base drawing,
// used when no ready shape is linked; the shapes take their matrix from the node.
bool CTxShape::DrawDebug(const F32X4X4& viewProjection, float size)
{
    CShape* shape = GetShape();
    if (shape == nullptr || !shape->GetReady())
        return CTx::DrawDebug(viewProjection, size);
    const CHandle hold(shape->GetHandle());
    const float* rgb = GetDebugColor();
    const F32X3 c{0.75f * rgb[0], 0.75f * rgb[1], 0.75f * rgb[2]};
    const CShapeDebugPass passes[3] = {{1, {c.x, c.y, c.z, 0.5f}, false, false},
                                       {2, {c.x, c.y, c.z, 1.0f}, true, false},
                                       {3, {c.x, c.y, c.z, 0.1f}, false, true}};
    for (const CShapeDebugPass& pass : passes)
    {
        if (g_Sink.beginPass != nullptr)
            g_Sink.beginPass(pass);
        shape->DrawDebug(*this);
    }
    return true;
}

CNode* CreateTxShapeNode(const char16_t* name)
{
    return new CTxShape(name);
}
CNode* CreateShapeSphereNode(const char16_t* name)
{
    return new CShapeSphere(name);
}
CNode* CreateShapeAABBNode(const char16_t* name)
{
    return new CShapeAABB(name);
}
CNode* CreateShapePlaneNode(const char16_t* name)
{
    return new CShapePlane(name);
}
CNode* CreateShapeMeshNode(const char16_t* name)
{
    return new CShapeMesh(name);
}
