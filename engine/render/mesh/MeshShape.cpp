/*
 * Builds the geometry of three mesh nodes: a grid raised by a heightmap, a source mesh repeated
 * along a spline, and a filled outline. A changed input or a message from a linked node only marks
 * the generated lists stale and passes a touch on; the work waits until one of the lists is
 * pulled, which runs the node's Generate. Generate restarts the lists with BeginBuild, writes
 * straight into their stored vectors and closes with FinishBuild, so the lists stay in step with
 * each other. Calls into other nodes may destroy this one, hence the handles checked before
 * members are used again. The end of the code registers these types, along with the pipeline and
 * trail meshes.
 */
#include "engine/render/mesh/MeshShape.h"

#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/mesh/MeshGenerators.h"
#include "engine/render/mesh/MeshPipeline.h"
#include "engine/render/mesh/MeshTrail.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/shape/ShapeMath.h"
#include "engine/render/shape/ShapeSpline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace shape_math;

namespace
{
constexpr uint32_t kMeshShapeSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Order matters: CMeshHeightmap::Generate tests for index 0 and sends any other choice to the
// plane generator. The null ends the list.
const char16_t* const kTopologies[] = {u"Exa", u"Square", nullptr};

bool IsType(CNode& node, const char16_t* name)
{
    CNodeType* type = node.GetNodeType();
    return type != nullptr && type->GetName() == CName(name);
}

// A globally disabled node counts as missing, so callers take the same fallback as for an empty
// link.
bool Usable(CNode* node)
{
    return node != nullptr && !node->IsDisabledGlobally();
}
} // namespace

// Reads an outline from a node's Value in one of three layouts. Two-component points are laid on
// the XZ plane with y at 0. Returns false, with points empty, when there is no Value or its layout
// is not one of these; an empty list of a known layout still returns true, so callers must check
// the count themselves.
bool ReadOutlinePoints(CNode& node, std::vector<F32X3>& points)
{
    points.clear();
    CProperty* value = node.GetProperty(u"Value").As<CProperty>();
    if (value == nullptr)
        return false;
    // The node type and the value type must both match, because the static_cast that follows
    // checks nothing itself.
    if (IsType(node, u"F32x3:Vector") && value->GetType() == ValueTypeF32X3Vector)
        points = *static_cast<const std::vector<F32X3>*>(value->GetValue());
    else if (IsType(node, u"F32x2:Vector") && value->GetType() == ValueTypeF32X2Vector)
    {
        for (const F32X2& v : *static_cast<const std::vector<F32X2>*>(value->GetValue()))
            points.push_back({v.x, 0.0f, v.y});
    }
    else if (IsType(node, u"F32:Vector") && value->GetType() == ValueTypeF32Vector)
    {
        const std::vector<float>& v = *static_cast<const std::vector<float>*>(value->GetValue());
        // Floats are taken in pairs and an odd one at the end is dropped: five floats give two
        // points. Writing j + 1 < size, not j < size - 1, keeps an empty list from wrapping round
        // to a huge bound.
        for (size_t j = 0; j + 1 < v.size(); j += 2)
            points.push_back({v[j], 0.0f, v[j + 1]});
    }
    else
        return false;
    return true;
}

// ---- Shared regeneration ------------------------------------------------------------------------

void CMeshDerived::PullProperty(CProperty* property)
{
    // A pull of any one of these six lists rebuilds the whole mesh, since the lists index into
    // each other and can't be refreshed singly.
    if (property == &m_Position || property == &m_Normal || property == &m_UV || property == &m_Index ||
        property == &m_ColorOpacity || property == &m_Mask)
    {
        Generate(property);
        return;
    }
    CMesh::PullProperty(property);
}

void CMeshDerived::OnPropertyChanged(CProperty* property)
{
    if (!IsInput(property))
    {
        CMesh::OnPropertyChanged(property);
        return;
    }
    // Taken before the lists are marked, so that a node destroyed during that call is noticed
    // before TouchesOn or Touch uses it. Marking comes before the touch so that a listener pulling
    // a list in response gets a rebuild and not the old data.
    const CHandle self(GetHandle());
    MarkListsStale();
    if (self.IsAlive() && TouchesOn(property))
        Touch();
}

// ---- Mesh:Heightmap -----------------------------------------------------------------------------

CMeshHeightmap::CMeshHeightmap(const char16_t* name)
    : CMeshDerived(name), m_Topology(u"Topology", 0, kTopologies, kMeshShapeSaved),
      m_Resolution(u"Resolution", 1u, UINT32_MAX, U32X2{1, 1}, kMeshShapeSaved),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshShapeSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshShapeSaved),
      m_Heightmap(u"Heightmap", u"", u"Shape:Heightmap", kMeshShapeSaved,
                  kMessageTouched | kMessageStateGlobal | kMessageReady),
      m_Offset(u"Offset", -FLT_MAX, FLT_MAX, F32X3{}, kMeshShapeSaved)
{
    AddProperties({&m_Topology, &m_Resolution, &m_Size, &m_Tile, &m_Heightmap, &m_Offset});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshHeightmap::~CMeshHeightmap()
{
    // Must name the first property in the constructor's AddProperties list; put a new one ahead of
    // it there and this argument has to follow.
    RemovePropertiesDownTo(&m_Topology);
}

bool CMeshHeightmap::IsInput(const CProperty* property) const
{
    return property == &m_Topology || property == &m_Size || property == &m_Resolution || property == &m_Tile ||
           property == &m_Heightmap || property == &m_Offset;
}

void CMeshHeightmap::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // The link tells which property the message came through. Everything arriving through
    // m_Heightmap ends here, including messages that cause no rebuild, and the base class doesn't
    // see it.
    if (link.Get() == &m_Heightmap)
    {
        if (message == kMessageTouched || message == kMessageStateGlobal || message == kMessageReady)
        {
            const CHandle self(GetHandle());
            MarkListsStale();
            if (self.IsAlive())
                Touch();
        }
        return;
    }
    CMeshDerived::HandleMessage(message, sender, link);
}

// Makes a flat grid first, then lifts it if a heightmap is ready. The mesh is therefore usable
// before the heightmap has loaded, and kMessageReady later brings a rebuild with the heights.
bool CMeshHeightmap::Generate(CProperty*)
{
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    const F32X2 size = m_Size.Get();
    // Only a size of zero on both axes stops the build; with one axis at zero it goes on.
    if (size.x == 0.0f && size.y == 0.0f)
        return false;
    const U32X2 r = m_Resolution.Get();
    const F32X3 t = m_Tile.Get();
    const F32X3 o = m_Offset.Get();
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    std::vector<F32X3>& normal = m_Normal.GetStored();
    bool built;
    // Both generators take the y components of size and resolution before the x ones. Tile and the
    // z of the offset reach the plane only. The plane's last argument is shifted by half the size:
    // size {4, 2} with no offset passes {1, 0, 2}.
    if (m_Topology.GetIndex() == 0)
        built = GenerateGround(index, position, uv, normal, size.y, size.x, r.y, r.x, F32X2{o.x, o.y}, F32X3{});
    else
        built = GeneratePlaneH(index, position, uv, normal, size.y, size.x, r.y, r.x, t.y, t.x, F32X2{0.0f, 0.0f},
                               F32X3{o.x + size.y * 0.5f, o.y, o.z + size.x * 0.5f});
    if (!built)
    {
        // Starts the lists over, so that nothing half-built by the generator is left behind with
        // the refusal.
        BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
        LogRefusedBuild(u"it would pass 16,777,216 vertices");
        return false;
    }
    CShapeHeightmap* heightmap = dynamic_cast<CShapeHeightmap*>(m_Heightmap.GetTargetNode().Get());
    const CHandle self(GetHandle());
    if (Usable(heightmap) && heightmap->GetReady() && self.IsAlive())
    {
        const CHandle hold(heightmap->GetHandle());
        // The sampled height replaces the y from the generator and isn't added to it. SampleHeight
        // takes z first, then x.
        for (F32X3& p : position)
            p.y = heightmap->SampleHeight(p.z, p.x);
        // The generator's normals belong to the flat grid, so they are rebuilt from the lifted
        // triangles. Each face adds its raw cross product to its three corners, which weights it
        // by area: a right triangle with legs of 1 adds length 1, one with legs of 2 adds length
        // 4. Unit at the end removes the accumulated length.
        std::fill(normal.begin(), normal.end(), F32X3{});
        for (size_t i = 0; i + 2 < index.size(); i += 3)
        {
            const uint32_t a = index[i], b = index[i + 1], c = index[i + 2];
            // Skips a triangle that points outside the position list, as the sums below index both
            // lists unchecked.
            if (a >= position.size() || b >= position.size() || c >= position.size())
                continue;
            const F32X3 face = Cross(position[b] - position[a], position[c] - position[a]);
            normal[a] = normal[a] + face;
            normal[b] = normal[b] + face;
            normal[c] = normal[c] + face;
        }
        for (F32X3& n : normal)
            n = Unit(n);
    }
    if (!self.IsAlive())
        return false;
    FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    return true;
}

// ---- Mesh:Spline --------------------------------------------------------------------------------

CMeshSpline::CMeshSpline(const char16_t* name)
    : CMeshDerived(name), m_Spline(u"Spline", u"", u"Shape:Spline", kMeshShapeSaved, kMessageTouched),
      m_Mesh(u"Mesh", u"", u"Mesh", kMeshShapeSaved, kMessageTouched),
      m_Scale(u"Scale", -FLT_MAX, FLT_MAX, 1.0f, kMeshShapeSaved),
      m_ScaleData(u"ScaleData", u"", u"F32x2:Vector", kMeshShapeSaved, kMessageTouched)
{
    AddProperties({&m_Spline, &m_Mesh, &m_Scale, &m_ScaleData});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshSpline::~CMeshSpline()
{
    RemovePropertiesDownTo(&m_Spline);
}

bool CMeshSpline::IsInput(const CProperty* property) const
{
    return property == &m_Spline || property == &m_Mesh || property == &m_Scale || property == &m_ScaleData;
}

void CMeshSpline::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    const CObject* through = link.Get();
    if (message == kMessageTouched && (through == &m_Spline || through == &m_Mesh || through == &m_ScaleData))
    {
        // A chain of references that leads back here would pass the touch round forever.
        if (m_Relaying)
            return;
        m_Relaying = true;
        const CHandle self(GetHandle());
        // All three links are reported as a change of m_Spline, which IsInput accepts, so they
        // share one route through the marking and touching code.
        OnPropertyChanged(&m_Spline);
        // The flag is a member, so it may be reset only while the node still exists.
        if (self.IsAlive())
            m_Relaying = false;
        return;
    }
    CMeshDerived::HandleMessage(message, sender, link);
}

CShapeSpline* CMeshSpline::GetSpline()
{
    CShapeSpline* spline = dynamic_cast<CShapeSpline*>(m_Spline.GetTargetNode().Get());
    return Usable(spline) ? spline : nullptr;
}

CMesh* CMeshSpline::GetSourceMesh()
{
    CMesh* source = dynamic_cast<CMesh*>(m_Mesh.GetTargetNode().Get());
    if (!Usable(source))
        return nullptr;
    // A chain of spline meshes that leads back here would build from the lists being rebuilt.
    CMesh* step = source;
    // Only spline meshes have a further Mesh to follow; any other mesh ends the walk. The limit of
    // 64 stops it when the loop lies further along and doesn't include this node: from A, the
    // chain A, B, C, B, C would otherwise go on forever.
    for (int depth = 0; step != nullptr && depth < 64; ++depth)
    {
        if (step == this)
        {
            // Logged once, since Generate comes through here at each rebuild.
            if (!m_LoggedLoop)
                PrintLog(4, u"Mesh:Spline %ls: its Mesh leads back to itself; it builds nothing.",
                         GetPathText().c_str());
            m_LoggedLoop = true;
            return nullptr;
        }
        CMeshSpline* next = dynamic_cast<CMeshSpline*>(step);
        step = next != nullptr ? dynamic_cast<CMesh*>(next->m_Mesh.GetTargetNode().Get()) : nullptr;
    }
    return source;
}

// Refreshes the distance table that Generate searches. It must run before the vertex loop; without
// a usable spline the earlier table stays as it was.
void CMeshSpline::UpdateLengthTable()
{
    CShapeSpline* spline = GetSpline();
    if (spline != nullptr)
        spline->BuildLengthTable(m_Distance, m_Segment, m_Parameter);
}

// Gives the cross-section scale at u, the fraction of the curve's length. ScaleData holds pairs of
// position and scale, which must ascend in x because the first pair at or past u ends the search.
// With pairs {0, 1} and {1, 3}, m_Scale 2 and u 0.25, the blend is 1.5 and the result 3. Past the
// last pair, or with fewer than two pairs, m_Scale alone applies.
float CMeshSpline::EvaluateScale(float u)
{
    const float scale = m_Scale.Get();
    CNode* data = m_ScaleData.GetTargetNode().As<CNode>();
    if (!Usable(data))
        return scale;
    CProperty* value = data->GetProperty(u"Value").As<CProperty>();
    if (value == nullptr || value->GetType() != ValueTypeF32X2Vector)
        return scale;
    const std::vector<F32X2>& pairs = *static_cast<const std::vector<F32X2>*>(value->GetValue());
    for (size_t i = 1; i < pairs.size(); ++i)
        if (pairs[i].x >= u)
        {
            const float span = pairs[i].x - pairs[i - 1].x;
            // Two pairs at the same x make a step: the later one wins and the division by zero is
            // avoided.
            const float t = span != 0.0f ? (u - pairs[i - 1].x) / span : 1.0f;
            return ((1.0f - t) * pairs[i - 1].y + t * pairs[i].y) * scale;
        }
    return scale;
}

// Bends copies of the source mesh along the spline, with the source's z axis running along the
// curve and x and y spanning its cross-section. Without a usable spline of at least two knots and
// a source, the lists are finished empty and the result is still true.
bool CMeshSpline::Generate(CProperty*)
{
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal, &m_ColorOpacity});
    // No mask is built here, but PullProperty sends a pull of m_Mask to this method too, so its
    // dirty flag has to be cleared.
    m_Mask.ClearFlags(PropertyFlagDirty);
    const CHandle self(GetHandle());
    // Reading the source's lists below can lead back into this method. The nested call then sees
    // no spline and builds nothing instead of recursing.
    CShapeSpline* spline = m_Generating ? nullptr : GetSpline();
    CMesh* source = spline != nullptr && spline->GetKnotCount() >= 2 ? GetSourceMesh() : nullptr;
    if (source != nullptr)
    {
        m_Generating = true;
        const CHandle holdSpline(spline->GetHandle()), holdSource(source->GetHandle());
        UpdateLengthTable();
        // Copies, not references: a later Get may make the source rebuild, and the loops need
        // lists that stay put.
        const std::vector<F32X3> srcPosition = source->PositionProperty().Get();
        const std::vector<F32X2> srcUV = source->UVProperty().Get();
        const std::vector<F32X3> srcNormal = source->NormalProperty().Get();
        const std::vector<U8X4> srcColour = source->ColorOpacityProperty().Get();
        const std::vector<uint32_t> srcIndex = source->IndexProperty().Get();
        const F32X3 box = source->AABBSizeProperty().Get();
        const F32X3 boxOffset = source->AABBOffsetProperty().Get();
        m_Generating = false;
        if (!self.IsAlive() || !holdSpline.IsAlive())
            return false;
        const size_t nv = srcPosition.size(), ni = srcIndex.size();
        const float depth = box.z, zmin = boxOffset.z;
        const float length = spline->ComputeLength();
        // As many copies as fit, rounded, from 1 to 1000. Length 10 and depth 3 give 3 copies. A
        // source with no depth makes the quotient infinite or NaN, and one copy is used.
        const float quotient = std::round(length / depth);
        uint32_t copies = std::isfinite(quotient) && quotient >= 1.0f ? static_cast<uint32_t>(std::fmin(quotient, 1000.0f)) : 1;
        if (static_cast<uint64_t>(copies) * nv > kMaxGeneratedVertices)
        {
            LogRefusedBuild(u"it would pass 16,777,216 vertices");
            // Every list size below is a multiple of copies, so zero leaves them all empty and
            // skips the loops without a separate exit.
            copies = 0;
        }
        // The curve of every segment, once: vertices locate on it many times.
        const uint32_t knots = spline->GetKnotCount();
        std::vector<CBezier> segments(knots - 1);
        for (uint32_t i = 0; i + 1 < knots; ++i)
            spline->GetSegment(segments[i], i);
        const float stored = spline->LengthProperty().Get();
        // The lower bound of 1 covers a source with fewer UVs than vertices, where the division
        // would give 0 and the few it has would be lost.
        const size_t sets = nv != 0 && !srcUV.empty() ? std::max<size_t>(1, srcUV.size() / nv) : 0;
        std::vector<F32X3>& position = m_Position.GetStored();
        std::vector<F32X3>& normal = m_Normal.GetStored();
        std::vector<F32X2>& uv = m_UV.GetStored();
        std::vector<U8X4>& colour = m_ColorOpacity.GetStored();
        std::vector<uint32_t>& index = m_Index.GetStored();
        // Sized per output vertex and zero-filled: a source list shorter than its positions
        // leaves zeros, never a write past the end.
        position.assign(copies * nv, F32X3{});
        normal.assign(copies * nv, F32X3{});
        uv.assign(copies * nv * sets, F32X2{0.0f, 0.0f});
        // A source without colours yields an empty list, not a list of transparent black.
        colour.assign(srcColour.empty() ? 0 : copies * nv, U8X4{0, 0, 0, 0});
        index.resize(copies * ni);
        const bool scaling = Usable(m_ScaleData.GetTargetNode().As<CNode>()) || m_Scale.Get() != 1.0f;
        // Stretches the copies to fill the curve exactly, making up for the rounding: 3 copies of
        // depth 3 on length 10 are each drawn out by 10 / 9.
        const float stretch = length / (static_cast<float>(copies) * depth);
        const uint32_t last = knots - 2;
        for (uint32_t c = 0; c < copies; ++c)
            for (size_t v = 0; v < nv; ++v)
            {
                const size_t o = c * nv + v;
                const F32X3 s = srcPosition[v];
                if (!colour.empty() && v < srcColour.size())
                    colour[o] = srcColour[v];
                // Distance along the curve for this vertex. In the case above, a vertex halfway
                // through the second copy gives (3 + 1.5) * 10 / 9 = 5, the middle of the curve.
                const float d = (static_cast<float>(c) * depth + s.z - zmin) * stretch;
                uint32_t segment = 0;
                float t = 0.0f;
                // Written as a negation so that NaN, which a source without depth can produce,
                // also falls to the start of the curve and doesn't reach the search.
                if (!(d > 0.0f))
                    ;
                else if (d >= stored)
                {
                    segment = last;
                    t = 1.0f;
                }
                else
                {
                    // The search starts at the second entry so that j - 1 is valid. Entry j closes
                    // segment j - 1: with distances 0, 4, 10 and d = 5, j is 2, the segment is 1
                    // and t is (5 - 4) / 6. Within a segment t is taken as proportional to
                    // distance. The entries must ascend for lower_bound to work.
                    const auto at = std::lower_bound(m_Distance.begin() + 1, m_Distance.end(), d);
                    if (at == m_Distance.end())
                    {
                        segment = last;
                        t = 1.0f;
                    }
                    else
                    {
                        const size_t j = static_cast<size_t>(at - m_Distance.begin());
                        segment = static_cast<uint32_t>(std::min<size_t>(j - 1, last));
                        const float span = m_Distance[j] - m_Distance[j - 1];
                        t = span > 0.0f ? (d - m_Distance[j - 1]) / span : 0.0f;
                    }
                }
                const CBezier& b = segments[segment];
                const F32X3 tangent = Unit(BezierDerivative(b, t));
                // Builds the frame from the world's up axis, so side stays horizontal and the
                // copies don't roll with the curve. For a tangent along +z, side is +x and up is
                // +y, which leaves the source's orientation unchanged.
                const F32X3 side = Unit(Cross(F32X3{0.0f, 1.0f, 0.0f}, tangent));
                const F32X3 up = Unit(Cross(tangent, side));
                const F32X3 p = BezierPoint(b, t);
                // The epsilon keeps a scale of 0 from flattening the section to a single point.
                // Without scaling, k is exactly 1 and the lookup is skipped.
                const float k = scaling ? EvaluateScale(d / length) + kUnitEpsilon : 1.0f;
                // Only x and y are placed in the frame; z has already been spent on d.
                position[o] = p + (side * s.x + up * s.y) * k;
                if (sets != 0 && v < srcUV.size())
                    uv[o] = srcUV[v];
                if (v < srcNormal.size())
                {
                    const F32X3 n = srcNormal[v];
                    normal[o] = Unit(side * n.x + up * n.y + tangent * n.z);
                }
            }
        for (uint32_t c = 0; c < copies; ++c)
            for (size_t j = 0; j < ni; ++j)
                index[c * ni + j] = srcIndex[j] + static_cast<uint32_t>(c * nv);
    }
    if (!self.IsAlive())
        return false;
    FinishBuild({&m_Index, &m_Position, &m_ColorOpacity, &m_UV, &m_Normal, &m_Mask});
    return true;
}

// ---- Mesh:Polygon -------------------------------------------------------------------------------

CMeshPolygon::CMeshPolygon(const char16_t* name)
    : CMeshDerived(name), m_Point(u"Point", u"0", u"", kMeshShapeSaved, kMessageTouched)
{
    AddProperty(&m_Point);
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshPolygon::~CMeshPolygon()
{
    RemovePropertiesDownTo(&m_Point);
}

void CMeshPolygon::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageTouched && link.Get() == &m_Point)
    {
        // New data in the linked node is handled as if the link itself had changed.
        OnPropertyChanged(&m_Point);
        return;
    }
    CMeshDerived::HandleMessage(message, sender, link);
}

bool CMeshPolygon::IsEar(uint32_t a, uint32_t b, uint32_t c)
{
    return IsOutlineEar(m_Position.GetStored(), a, b, c);
}

// Turns the linked outline into one filled face, using the points themselves as vertices. A
// missing source, an unknown layout or fewer than three points returns false before anything is
// written to the lists.
bool CMeshPolygon::Generate(CProperty*)
{
    BeginBuild({&m_Position, &m_Normal, &m_UV, &m_Index, &m_ColorOpacity});
    m_ColorOpacity.ClearFlags(PropertyFlagDirty);
    m_Mask.ClearFlags(PropertyFlagDirty);
    CNode* source = m_Point.GetTargetNode().As<CNode>();
    if (source == nullptr)
        return false;
    std::vector<F32X3> points;
    {
        const CHandle hold(source->GetHandle()), self(GetHandle());
        if (!ReadOutlinePoints(*source, points) || !self.IsAlive())
            return false;
    }
    // The limit is applied while the count is still a size_t, so narrowing to 32 bits can't wrap.
    // Points past the limit are left out.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(points.size(), kMaxGeneratedVertices));
    if (n < 3)
        return false;
    std::vector<F32X3>& position = m_Position.GetStored();
    position.assign(points.begin(), points.begin() + n);
    // Every normal points straight up, even where the outline's points differ in height.
    m_Normal.GetStored().assign(n, F32X3{0.0f, 1.0f, 0.0f});
    std::vector<F32X2>& uv = m_UV.GetStored();
    uv.resize(n);
    // UVs are the raw x and z, so the texture keeps its scale whatever the outline's size: a point
    // at x 2.5, z 4 gets {2.5, 4}.
    for (uint32_t i = 0; i < n; ++i)
        uv[i] = {position[i].x, position[i].z};

    // Triangulation only adds indices; on refusal the positions, normals and UVs already written
    // must go as well, so the lists are started over.
    if (!TriangulateOutline(position, m_Index.GetStored()))
    {
        BeginBuild({&m_Position, &m_Normal, &m_UV, &m_Index, &m_ColorOpacity});
        LogRefusedBuild(u"its outline passes 1,048,576 points, or 4,096 with a point beyond 1e18");
        return false;
    }
    const CHandle self(GetHandle());
    FinishBuild({&m_Index, &m_Position, &m_ColorOpacity, &m_Mask, &m_UV, &m_Normal});
    return self.IsAlive();
}

// This and the two functions below are the creators handed to the registration; each returns a new
// node by raw pointer for the caller to take over.
CNode* CreateMeshHeightmapNode(const char16_t* name)
{
    return new CMeshHeightmap(name);
}
CNode* CreateMeshSplineNode(const char16_t* name)
{
    return new CMeshSpline(name);
}
CNode* CreateMeshPolygonNode(const char16_t* name)
{
    return new CMeshPolygon(name);
}

// The pipeline and trail types also get a step for the type pass, set right after the type is
// provided. The three meshes built here have none: they rebuild when their lists are pulled.
void RegisterShapeMeshNodeTypes()
{
    ProvideRenderNodeType(u"Mesh:Heightmap", u"Handy for static terrain creation", CreateMeshHeightmapNode, true)
        .Release();
    ProvideRenderNodeType(u"Mesh:Spline", u"Replicate any mesh along a spline", CreateMeshSplineNode, true).Release();
    ProvideRenderNodeType(u"Mesh:Polygon", u"Build an irregular poligon along passed points", CreateMeshPolygonNode,
                          true)
        .Release();
    ProvideRenderNodeType(u"Mesh:Pipeline", u"Do you want ropes, here you hace ropes, or splines, or pipes...",
                          CreateMeshPipelineNode, true)
        .Release();
    SetTypePassStep(u"Mesh:Pipeline", UpdateMeshPipelineNode);
    ProvideRenderNodeType(u"Mesh:Trail", u"Dynamic mesh generated following an object motion", CreateMeshTrailNode,
                          true)
        .Release();
    SetTypePassStep(u"Mesh:Trail", UpdateMeshTrailNode);
}
