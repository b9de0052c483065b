/*
 * Builds vertex, normal, UV and index lists for procedural meshes on demand from a few size,
 * resolution and tiling parameters. A parameter write reaches OnPropertyChanged, which only marks
 * the lists stale; a later read of one of them arrives through PullProperty and runs Generate,
 * which fills all of them in one go. Each Generate follows the same order: BeginBuild, the
 * generator, a check for finite coordinates, then FinishBuild on success or RefuseBuild on
 * failure. The bounding box takes a separate path through ComputeBounds, which works from the
 * parameters alone, so its formulas have to agree with what the generators produce.
 */
#include "engine/render/mesh/MeshPrimitive.h"

#include "engine/render/mesh/MeshGenerators.h"

#include <cfloat>
#include <cmath>

// The position of a name is its EType value, since Build switches on the stored index: "Box" is
// entry 13 and kTypeBox is 13. Inserting or reordering a name means changing the enum in the same
// way. The closing null takes the nineteenth slot.
const char16_t* const g_MeshPrimitiveTypeOptions[19] = {
    u"None",           u"Plane",  u"PlaneH",         u"PlaneH layer", u"PlaneH skirted",  u"Ground", u"Ground skirted",
    u"Skirt",          u"PlaneBillboard", u"PlaneBillboardY", u"Sphere", u"BoxSphere", u"Capsule", u"Box",
    u"Cylinder",       u"Cone",   u"Sprite",         u"Frame",        nullptr};

namespace
{
// Every parameter of the five node types is created with these flags.
constexpr uint32_t kMeshPrimitiveSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kMeshPrimitiveEpsilon = 1.1920929e-7f;

// A box from parameters that overflow or divide by zero would poison every user of the bounds.
F32X3 Finite(double x, double y, double z)
{
    // The caller computes in double and narrowing comes last, so an intermediate such as 2 *
    // FLT_MAX still exists; as a float it becomes infinity and is stored as 0. Each component is
    // judged alone, so one bad axis leaves the other two intact.
    auto f = [](double v) {
        const float narrowed = static_cast<float>(v);
        return std::isfinite(narrowed) ? narrowed : 0.0f;
    };
    return {f(x), f(y), f(z)};
}
} // namespace

// ---- Shared regeneration ------------------------------------------------------------------------

void CMeshGenerated::PullProperty(CProperty* property)
{
    // Whichever of the four lists is read, Generate builds all of them; the overrides here ignore
    // which property asked. The bone lists are not in this test, so reading one goes to CMesh and
    // does not start a build from here.
    if (property == &m_Position || property == &m_Normal || property == &m_UV || property == &m_Index)
    {
        Generate(property);
        return;
    }
    // Size and offset are written together by one ComputeBounds call, and the vertex lists stay as
    // they are: asking for the box never costs a build.
    if (property == &m_AABBSize || property == &m_AABBOffset)
    {
        ComputeBounds();
        return;
    }
    CMesh::PullProperty(property);
}

void CMeshGenerated::OnPropertyChanged(CProperty* property)
{
    // Properties that are not parameters keep the plain mesh behaviour; parameters return without
    // going through CMesh::OnPropertyChanged.
    if (!IsParameter(property))
    {
        CMesh::OnPropertyChanged(property);
        return;
    }
    // The handle is taken before the marking because the node may not survive it. IsAlive must
    // stay first in the condition below: TouchesOn is a virtual call on this object and would be
    // invalid on a destroyed node.
    const CHandle self(GetHandle());
    MarkGeneratedStale({&m_Position, &m_Normal, &m_UV, &m_Index});
    if (self.IsAlive() && TouchesOn(property))
        Touch();
}

// The second BeginBuild discards what a generator added before it gave up, for example the plane
// of a skirted type whose skirt was refused. No FinishBuild follows, so users are not told of new
// lists. The constant false lets callers write the refusal as their return statement.
bool CMeshGenerated::RefuseBuild(std::initializer_list<CProperty*> lists, const char16_t* why)
{
    BeginBuild(lists);
    LogRefusedBuild(why);
    return false;
}

// Only positions are tested, not normals or UVs, and the first bad component ends the scan. An
// empty list passes, which lets type "None" finish as an empty mesh.
bool CMeshGenerated::PositionsFinite()
{
    for (const F32X3& p : m_Position.GetStored())
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;
    return true;
}

// ---- Mesh:Primitive -----------------------------------------------------------------------------

CMeshPrimitive::CMeshPrimitive(const char16_t* name)
    : CMeshGenerated(name), m_Type(u"Type", kTypeNone, g_MeshPrimitiveTypeOptions, kMeshPrimitiveSaved),
      m_Resolution(u"Resolution", 1u, UINT32_MAX, U32X3{1, 1, 1}, kMeshPrimitiveSaved),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshPrimitiveSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshPrimitiveSaved),
      m_UvOffset(u"UvOffset", -FLT_MAX, FLT_MAX, F32X3{}, kMeshPrimitiveSaved),
      m_Offset(u"Offset", -FLT_MAX, FLT_MAX, F32X3{}, kMeshPrimitiveSaved)
{
    // m_Type has to stay first in this list, because the destructor removes properties back to it.
    AddProperties({&m_Type, &m_Resolution, &m_Size, &m_Tile, &m_UvOffset, &m_Offset});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshPrimitive::~CMeshPrimitive()
{
    // Removal happens in the destructor body, while the members still exist; they are destroyed
    // right after it and before the CMesh base, which must not be left with pointers to them.
    RemovePropertiesDownTo(&m_Type);
}

// A new parameter has to be added here as well. Otherwise OnPropertyChanged hands it to CMesh and
// the lists keep the old shape.
bool CMeshPrimitive::IsParameter(const CProperty* property) const
{
    return property == &m_Type || property == &m_Resolution || property == &m_Size || property == &m_Tile ||
           property == &m_UvOffset || property == &m_Offset;
}

// The generators add to the same lists, so composed types are made by successive calls, and the
// lists must be empty on entry. A refusal can leave partial output behind, which Generate clears
// through RefuseBuild.
bool CMeshPrimitive::Build(uint32_t type)
{
    const F32X3& s = m_Size.GetStored();
    const U32X3& r = m_Resolution.GetStored();
    const F32X3& t = m_Tile.GetStored();
    // Only x and y of UvOffset are used, and only the plane, PlaneH and ground generators receive
    // them; the other types ignore the property.
    const F32X2 w{m_UvOffset.GetStored().x, m_UvOffset.GetStored().y};
    const F32X3& o = m_Offset.GetStored();
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X3>& normal = m_Normal.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    // The horizontal types take their X extent from Size.y and their Z extent from Size.x.
    auto planeH = [&](const F32X3& at) { return GeneratePlaneH(index, position, uv, normal, s.y, s.x, r.x, r.y, t.x, t.y, w, at); };
    // Size.z is the skirt's height here, while Size.y and Size.x remain the X and Z extents as for
    // the plane it borders.
    auto skirt = [&](const F32X3& at) {
        return GenerateSkirt(index, position, s.y, s.z, s.x, r.x, r.y, t.x, t.y, normal, uv, at);
    };
    auto ground = [&]() { return GenerateGround(index, position, uv, normal, s.y, s.x, r.x, r.y, w, o); };
    switch (type)
    {
    case kTypePlane:
        return GeneratePlane(s.x, s.y, r.x, r.y, index, position, &normal, &uv, t.x, t.y, w, o);
    case kTypePlaneH:
        return planeH(o);
    case kTypePlaneHLayer:
    {
        const uint64_t perLayer = (uint64_t(std::max(r.x, 1u)) + 1) * (uint64_t(std::max(r.y, 1u)) + 1);
        if (perLayer * r.z > kMaxGeneratedVertices)
            return false;
        // Dividing by the layer count plus one keeps the top layer below Size.z: with Size.z 4 and
        // 3 layers the spacing is 1 and the layers lie at 0, 1 and 2 above the offset. Multiplying
        // by i instead of summing avoids accumulated rounding.
        const double spacing = static_cast<double>(s.z) / (static_cast<double>(r.z) + 1.0);
        for (uint32_t i = 0; i < r.z; ++i)
            if (!planeH(F32X3{o.x, static_cast<float>(o.y + i * spacing), o.z}))
                return false;
        return true;
    }
    case kTypePlaneHSkirted:
        // The plane is centred on the offset but the skirt starts at its corner, hence the shift
        // by half the extents. With Size 4, 6, 1 the plane spans 6 in X and 4 in Z, so the skirt
        // begins at -3, -2 from the offset.
        return planeH(o) && skirt(F32X3{o.x - s.y / 2, o.y, o.z - s.x / 2});
    case kTypeGround:
        return ground();
    case kTypeGroundSkirted:
        // Ground already starts at the offset with its corner, so its skirt needs no shift.
        return ground() && skirt(o);
    case kTypeSkirt:
        return skirt(o);
    case kTypePlaneBillboard:
        return GeneratePlaneBillboard(index, position, uv, normal, s.x, s.y, t.x, t.y, o);
    case kTypePlaneBillboardY:
        return GeneratePlaneBillboardY(index, position, uv, normal, s.x, s.y, t.x, t.y, o);
    case kTypeSphere:
        return GenerateSphere(s.x, r.x, r.y, index, position, &normal, &uv, t.x, t.y, o);
    case kTypeBoxSphere:
    {
        // The box is built around the origin, without the offset, because the loop below reads
        // each position as a direction from the centre. Size.y and Size.z therefore only influence
        // how the vertices spread over the sphere; the radius is Size.x.
        if (!GenerateBox(s.x, s.y, s.z, r.x, r.y, r.z, index, position, &normal, &uv, t.x, t.y, t.z, F32X3{}))
            return false;
        for (size_t i = 0; i < position.size(); ++i)
        {
            F32X3& p = position[i];
            // With Size 2, 2, 2 the corner 1, 1, 1 has length 1.732, so n is about 0.577 per axis
            // and the vertex moves to 1.155 per axis, which is 2 from the centre. A vertex exactly
            // at the centre divides 0 by 0, and the resulting NaN makes Generate refuse the build.
            const float length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            const F32X3 n{p.x / length, p.y / length, p.z / length};
            const float f = 1.0f / (std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) + kMeshPrimitiveEpsilon);
            normal[i] = {n.x * f, n.y * f, n.z * f};
            // The offset is added after the scaling, so it moves the sphere without distorting it.
            p = {n.x * s.x + o.x, n.y * s.x + o.y, n.z * s.x + o.z};
        }
        return true;
    }
    case kTypeCapsule:
        return GenerateCapsule(s.x, s.y, r.x, r.y, index, position, &normal, &uv, t.x, t.y, o);
    case kTypeBox:
        return GenerateBox(s.x, s.y, s.z, r.x, r.y, r.z, index, position, &normal, &uv, t.x, t.y, t.z, o);
    case kTypeCylinder:
        // This is the one type that fills the bone lists, and its caps are always on;
        // Mesh:Cylinder has a property for them.
        return GenerateCylinder(index, m_BoneWeight.GetStored(), m_BoneIndex.GetStored(), position, uv, normal, s.x,
                                s.y, r.x, r.y, t.x, t.y, t.z, true, o);
    case kTypeCone:
        return GenerateCone(index, position, uv, normal, s.x, s.y, r.x, r.y, t.x, t.y, t.z, o);
    case kTypeSprite:
        // The quad stays centred; the offset moves its texture coordinates.
        return GeneratePlane(s.x, s.y, r.x, r.y, index, position, &normal, &uv, t.x, t.y, F32X2{o.x, o.y}, F32X3{});
    case kTypeFrame:
        // Size.z is a divisor here, so zero is refused before the reciprocal is formed.
        if (s.z == 0.0f)
            return false;
        return GenerateFrame(index, position, uv, normal, s.x, s.y, 1.0f / s.z, r.x, r.y, t.x, t.x, t.y, t.z, true, o);
    default:
        return true; // "None" and unknown values build nothing
    }
}

bool CMeshPrimitive::Generate(CProperty*)
{
    // The old contents go first, so a zero size returns with these lists emptied, but neither
    // announced nor logged. Type "None" with a nonzero size differs: it runs through to
    // FinishBuild and returns true with empty lists.
    BeginBuild({&m_Position, &m_Normal, &m_UV, &m_Index});
    const F32X3& size = m_Size.GetStored();
    if (size.x == 0.0f && size.y == 0.0f && size.z == 0.0f)
        return false;
    const uint32_t type = m_Type.GetStoredIndex();
    // The bone lists belong to the cylinder alone; another type leaves none behind.
    const bool bones = type == kTypeCylinder;
    // Switching from cylinder to box finds old weights and clears them once. The next box build
    // finds them empty and leaves the bone lists out altogether.
    const bool dropBones = !bones && (!m_BoneIndex.GetStored().empty() || !m_BoneWeight.GetStored().empty());
    if (bones || dropBones)
        BeginBuild({&m_BoneWeight, &m_BoneIndex});
    if (!Build(type))
        return RefuseBuild({&m_Position, &m_Normal, &m_UV, &m_Index, &m_BoneWeight, &m_BoneIndex},
                           u"its sizes divide by zero or it would pass 16,777,216 vertices");
    // Checked only after the whole shape exists: large but valid parameters, such as a size and an
    // offset both near FLT_MAX, can overflow when they are combined.
    if (!PositionsFinite())
        return RefuseBuild({&m_Position, &m_Normal, &m_UV, &m_Index, &m_BoneWeight, &m_BoneIndex},
                           u"its coordinates are not finite");
    // The bone lists are finished exactly when they were begun above, so other types do not
    // announce lists they never changed.
    if (bones || dropBones)
        FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal, &m_BoneWeight, &m_BoneIndex});
    else
        FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    return true;
}

// Repeats the extents of Build case by case, so a change to a shape there needs the same change
// here. corner is the starting corner and size the extent from it; "None" and a frame with zero
// Size.z keep both at zero before the offset is applied.
void CMeshPrimitive::ComputeBounds()
{
    const F32X3& s = m_Size.GetStored();
    const F32X3& t = m_Tile.GetStored();
    const F32X3& o = m_Offset.GetStored();
    // Widened to double so that sums and doublings below cannot overflow before Finite judges the
    // result.
    const double x = s.x, y = s.y, z = s.z;
    F32X3 size{}, corner{};
    switch (m_Type.GetStoredIndex())
    {
    case kTypePlane:
    case kTypePlaneBillboard:
    case kTypePlaneBillboardY:
    case kTypeSprite:
        size = Finite(x, y, 0);
        corner = Finite(-x / 2, -y / 2, 0);
        break;
    case kTypePlaneH:
    case kTypePlaneHLayer:
        // The axes are swapped as in Build: Size 4, 6, 1 gives a box of 6 by 1 by 4 that starts at
        // -3, 0, -2.
        size = Finite(y, z, x);
        corner = Finite(-y / 2, 0, -x / 2);
        break;
    case kTypePlaneHSkirted:
        // The Y extent is negated: with Size.z 1 the box starts at the plane's height and runs to
        // 1 below it. Code that reads this box meets a negative extent for a positive Size.z.
        size = Finite(y, -z, x);
        corner = Finite(-y / 2, 0, -x / 2);
        break;
    case kTypeGround:
        // corner stays zero because the ground begins at the offset and is not centred on it.
        size = Finite(y, z, x);
        break;
    case kTypeGroundSkirted:
    case kTypeSkirt:
        size = Finite(y, -z, x);
        break;
    case kTypeSphere:
    case kTypeBoxSphere:
        size = Finite(2 * x, 2 * x, 2 * x);
        corner = Finite(-x, -x, -x);
        break;
    case kTypeCapsule:
        // Size.y is the straight part between two half spheres: radius 1 and Size.y 2 give a
        // height of 4, from -2 to 2.
        size = Finite(2 * x, 2 * x + y, 2 * x);
        corner = Finite(-x, -(2 * x + y) / 2, -x);
        break;
    case kTypeBox:
        size = Finite(x, y, z);
        corner = Finite(-x / 2, -y / 2, -z / 2);
        break;
    case kTypeCylinder:
    case kTypeCone:
        size = Finite(2 * x, y, 2 * x);
        corner = Finite(-x, -y / 2, -x);
        break;
    case kTypeFrame:
        if (z != 0.0)
        {
            // Tile holds border widths that are divided by Size.z. With Size 2, 1, 100 and Tile
            // 10, 20, 30 the width is 2 + 0.2 = 2.2 and the height 1 + 0.5 = 1.5. The bottom
            // border is Tile.z, so the box starts at -0.5 - 0.3 = -0.8.
            const double width = x + 2 * t.x / z;
            size = Finite(width, y + (double(t.y) + t.z) / z, 0);
            corner = Finite(-width / 2, -y / 2 - t.z / z, 0);
        }
        break;
    default:
        break;
    }
    // A sprite's vertices stay centred (the offset moves its texture), and so does its box.
    if (m_Type.GetStoredIndex() != kTypeSprite)
        corner = Finite(double(corner.x) + o.x, double(corner.y) + o.y, double(corner.z) + o.z);
    SetBounds(corner, size);
}

// ---- Mesh:Box -----------------------------------------------------------------------------------

CMeshBox::CMeshBox(const char16_t* name)
    : CMeshGenerated(name), m_Resolution(u"Resolution", 1u, UINT32_MAX, U32X3{1, 1, 1}, kMeshPrimitiveSaved),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshPrimitiveSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshPrimitiveSaved)
{
    // The casts give the braced list a single element type; with three different pointer types the
    // loop would not compile.
    for (CProperty* property :
         {static_cast<CProperty*>(&m_Resolution), static_cast<CProperty*>(&m_Size), static_cast<CProperty*>(&m_Tile)})
        AddProperty(property);
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshBox::~CMeshBox()
{
    // The base class outlives these members, so they are taken out of the node before they are
    // destroyed.
    for (CProperty* property :
         {static_cast<CProperty*>(&m_Resolution), static_cast<CProperty*>(&m_Size), static_cast<CProperty*>(&m_Tile)})
        RemoveProperty(property);
}

// All three make the lists stale, but TouchesOn picks out Size alone: a new resolution or tiling
// shows up at the next read without touching the node.
bool CMeshBox::IsParameter(const CProperty* property) const
{
    return property == &m_Resolution || property == &m_Size || property == &m_Tile;
}

// Unlike Mesh:Primitive, a zero size is a success here and returns true. A box with only one or
// two zero sizes still goes to the generator.
bool CMeshBox::Generate(CProperty*)
{
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    const F32X3& s = m_Size.GetStored();
    const U32X3& r = m_Resolution.GetStored();
    const F32X3& t = m_Tile.GetStored();
    // A box of no size is an empty mesh, announced as such.
    if (s.x != 0.0f || s.y != 0.0f || s.z != 0.0f)
    {
        if (!GenerateBox(s.x, s.y, s.z, r.x, r.y, r.z, m_Index.GetStored(), m_Position.GetStored(),
                         &m_Normal.GetStored(), &m_UV.GetStored(), t.x, t.y, t.z, F32X3{}))
            return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal}, u"it would pass 16,777,216 vertices");
        if (!PositionsFinite())
            return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal}, u"its coordinates are not finite");
    }
    FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    return true;
}

void CMeshBox::ComputeBounds()
{
    const F32X3& s = m_Size.GetStored();
    // Centred on the origin: Size 2, 4, 6 gives the corner -1, -2, -3.
    SetBounds(Finite(-double(s.x) / 2, -double(s.y) / 2, -double(s.z) / 2), Finite(s.x, s.y, s.z));
}

// ---- Mesh:Sphere --------------------------------------------------------------------------------

CMeshSphere::CMeshSphere(const char16_t* name)
    : CMeshGenerated(name), m_Resolution(u"Resolution", 1u, UINT32_MAX, U32X2{16, 16}, kMeshPrimitiveSaved),
      m_Size(u"Size", 0.0f, FLT_MAX, 1.0f, kMeshPrimitiveSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshPrimitiveSaved)
{
    for (CProperty* property :
         {static_cast<CProperty*>(&m_Resolution), static_cast<CProperty*>(&m_Size), static_cast<CProperty*>(&m_Tile)})
        AddProperty(property);
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshSphere::~CMeshSphere()
{
    for (CProperty* property :
         {static_cast<CProperty*>(&m_Resolution), static_cast<CProperty*>(&m_Size), static_cast<CProperty*>(&m_Tile)})
        RemoveProperty(property);
}

bool CMeshSphere::IsParameter(const CProperty* property) const
{
    return property == &m_Resolution || property == &m_Size || property == &m_Tile;
}

bool CMeshSphere::Generate(CProperty*)
{
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    const float radius = m_Size.GetStored();
    // The property's range starts at 0, so zero is the only degenerate radius to catch. The lists
    // have already been emptied and, without FinishBuild, the change is not announced.
    if (radius == 0.0f)
        return false;
    const U32X2& r = m_Resolution.GetStored();
    const F32X2& t = m_Tile.GetStored();
    if (!GenerateSphere(radius, r.x, r.y, m_Index.GetStored(), m_Position.GetStored(), &m_Normal.GetStored(),
                        &m_UV.GetStored(), t.x, t.y, F32X3{}))
        return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal}, u"it would pass 16,777,216 vertices");
    if (!PositionsFinite())
        return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal}, u"its coordinates are not finite");
    FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    return true;
}

void CMeshSphere::ComputeBounds()
{
    const double r = m_Size.GetStored();
    // Near the top of the range the diameter no longer fits a float: a radius of FLT_MAX keeps its
    // corner, but the extent falls back to 0.
    SetBounds(Finite(-r, -r, -r), Finite(2 * r, 2 * r, 2 * r));
}

// ---- Mesh:Cylinder ------------------------------------------------------------------------------

CMeshCylinder::CMeshCylinder(const char16_t* name)
    : CMeshGenerated(name), m_Resolution(u"Resolution", 1u, UINT32_MAX, U32X2{16, 16}, kMeshPrimitiveSaved),
      m_Size(u"Size", 0.0f, FLT_MAX, F32X2{1, 1}, kMeshPrimitiveSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshPrimitiveSaved), m_Cap(u"Cap", true, kMeshPrimitiveSaved)
{
    // m_Resolution has to stay first, because the destructor removes properties back to it.
    AddProperties({&m_Resolution, &m_Size, &m_Tile, &m_Cap});
    // The bone lists keep the mesh's flags: they are filled here but never marked stale.
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshCylinder::~CMeshCylinder()
{
    RemovePropertiesDownTo(&m_Resolution);
}

bool CMeshCylinder::IsParameter(const CProperty* property) const
{
    return property == &m_Resolution || property == &m_Size || property == &m_Tile || property == &m_Cap;
}

bool CMeshCylinder::Generate(CProperty*)
{
    // The bone lists are part of every build here, so they are begun, refused and finished with
    // the others, and the weights always match the current vertices.
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal, &m_BoneWeight, &m_BoneIndex});
    const F32X2& s = m_Size.GetStored();
    // Both must be zero to stop here; a cylinder with only a zero radius or only a zero height is
    // still passed to the generator.
    if (s.x == 0.0f && s.y == 0.0f)
        return false;
    const U32X2& r = m_Resolution.GetStored();
    const F32X3& t = m_Tile.GetStored();
    if (!GenerateCylinder(m_Index.GetStored(), m_BoneWeight.GetStored(), m_BoneIndex.GetStored(),
                          m_Position.GetStored(), m_UV.GetStored(), m_Normal.GetStored(), s.x, s.y, r.x, r.y, t.x, t.y,
                          t.z, m_Cap.GetStored(), F32X3{}))
        return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal, &m_BoneWeight, &m_BoneIndex},
                           u"it would pass 16,777,216 vertices");
    if (!PositionsFinite())
        return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal, &m_BoneWeight, &m_BoneIndex},
                           u"its coordinates are not finite");
    FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal, &m_BoneWeight, &m_BoneIndex});
    return true;
}

void CMeshCylinder::ComputeBounds()
{
    const F32X2& s = m_Size.GetStored();
    // Size.x is a radius and Size.y a full height: 1, 3 gives the corner -1, -1.5, -1 and the
    // extent 2, 3, 2.
    SetBounds(Finite(-double(s.x), -double(s.y) / 2, -double(s.x)), Finite(2.0 * s.x, s.y, 2.0 * s.x));
}

// ---- Mesh:Cone ----------------------------------------------------------------------------------

CMeshCone::CMeshCone(const char16_t* name)
    : CMeshGenerated(name), m_Resolution(u"Resolution", 1u, UINT32_MAX, U32X2{1, 1}, kMeshPrimitiveSaved),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshPrimitiveSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshPrimitiveSaved)
{
    for (CProperty* property :
         {static_cast<CProperty*>(&m_Resolution), static_cast<CProperty*>(&m_Size), static_cast<CProperty*>(&m_Tile)})
        AddProperty(property);
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshCone::~CMeshCone()
{
    for (CProperty* property :
         {static_cast<CProperty*>(&m_Resolution), static_cast<CProperty*>(&m_Size), static_cast<CProperty*>(&m_Tile)})
        RemoveProperty(property);
}

// No parameter touches the node for this type, so a change only leaves the lists stale until
// something reads them.
bool CMeshCone::IsParameter(const CProperty* property) const
{
    return property == &m_Resolution || property == &m_Size || property == &m_Tile;
}

bool CMeshCone::Generate(CProperty*)
{
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    const F32X2& s = m_Size.GetStored();
    // A zero height with a nonzero radius gets past this test and is refused by the generator,
    // with a logged line; a cone of no size at all ends silently.
    if (s.x == 0.0f && s.y == 0.0f)
        return false;
    const U32X2& r = m_Resolution.GetStored();
    const F32X3& t = m_Tile.GetStored();
    if (!GenerateCone(m_Index.GetStored(), m_Position.GetStored(), m_UV.GetStored(), m_Normal.GetStored(), s.x, s.y,
                      r.x, r.y, t.x, t.y, t.z, F32X3{}))
        return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal},
                           u"its height is zero or it would pass 16,777,216 vertices");
    if (!PositionsFinite())
        return RefuseBuild({&m_Index, &m_Position, &m_UV, &m_Normal}, u"its coordinates are not finite");
    FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    return true;
}

void CMeshCone::ComputeBounds()
{
    const F32X2& s = m_Size.GetStored();
    // The same box as a cylinder of equal radius and height, although the cone does not fill it.
    SetBounds(Finite(-double(s.x), -double(s.y) / 2, -double(s.x)), Finite(2.0 * s.x, s.y, 2.0 * s.x));
}

// The node is returned as a bare pointer and nothing here keeps hold of it, so its lifetime is up
// to the caller. The same goes for the four functions below.
CNode* CreateMeshPrimitiveNode(const char16_t* name)
{
    return new CMeshPrimitive(name);
}

CNode* CreateMeshBoxNode(const char16_t* name)
{
    return new CMeshBox(name);
}

CNode* CreateMeshSphereNode(const char16_t* name)
{
    return new CMeshSphere(name);
}

CNode* CreateMeshCylinderNode(const char16_t* name)
{
    return new CMeshCylinder(name);
}

CNode* CreateMeshConeNode(const char16_t* name)
{
    return new CMeshCone(name);
}
