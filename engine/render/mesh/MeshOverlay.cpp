/*
 * Builds the index, position, uv and normal lists of seven procedural mesh node types. A
 * constructor registers the node's parameters and its four lists with the base class, and the
 * destructor takes the parameters out again. In Generate the usual path is to read the parameters,
 * compare the vertex count with kMaxGeneratedVertices, then fill the stored vectors between
 * BeginBuild and FinishBuild; too high a count ends in RefuseBuild. BeginBuild empties the lists,
 * which matters most to GenerateRing, because it appends where GeneratePlaneRounded replaces.
 * Bounds are given as a low corner and an extent, not as two corners.
 */
#include "engine/render/mesh/MeshOverlay.h"

#include "engine/render/Texture2.h"

#include <cfloat>
#include <cmath>

// The position in this list is the value the code works with: CMeshOutline starts at index 1 and
// its Generate compares with 1 to build the ring. Reordering the names would therefore change
// which one yields geometry; a new name belongs before the closing null.
const char16_t* const g_MeshOutlineTypeOptions[3] = {u"Rectangle", u"Circle", nullptr};

namespace
{
constexpr uint32_t kMeshOverlaySaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kTurn = 6.2831855f;
constexpr float kQuarterTurn = 1.5707964f;
// The limit is spelled out as digits in this text, so a change of kMaxGeneratedVertices has to be
// repeated here by hand.
constexpr const char16_t* kTooManyVertices = u"it would pass 16777216 vertices";

/// Zero, or not a number.
bool IsZero(float value)
{
    return !(value != 0.0f);
}
} // namespace

// ---- Generators ---------------------------------------------------------------------------------

bool GeneratePlaneRounded(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float width,
                          float height, float radiusTopLeft, float radiusTopRight, float radiusBottomRight,
                          float radiusBottomLeft, uint32_t resolution)
{
    // Three vertices give an arc its start, middle and end, and they keep n - 1, the divisor of
    // the angle step, at 2 or more.
    const uint32_t n = std::max(resolution, 3u);
    // Two corners on one edge may not together be longer than the edge; a pair of zero radii
    // sets no limit.
    float f = 1.0f;
    // Lowers the common factor f until both radii fit on the edge. With an edge of 1 and two radii
    // of 0.75, f becomes 1 / 1.5 and both radii shrink to 0.5. The same f scales all four corners,
    // so one crowded edge also shrinks the radii on the opposite side. An edge of zero or less
    // beside a nonzero radius makes f zero or negative, and then no corner passes the radius > 0
    // test and all stay sharp.
    auto limit = [&f](float edge, float a, float b) {
        if (a + b != 0.0f)
            f = std::min(f, edge / (a + b));
    };
    limit(width, radiusTopLeft, radiusTopRight);
    limit(height, radiusTopRight, radiusBottomRight);
    limit(width, radiusBottomRight, radiusBottomLeft);
    limit(height, radiusBottomLeft, radiusTopLeft);
    struct SCorner
    {
        // sx and sy are the signs of the corner's side of the centre, start is the angle in
        // radians at which its arc begins, and radius is already scaled by f.
        float sx, sy, start, radius;
    };
    // Counter-clockwise seen from +z, from the left end of the top edge.
    const SCorner corners[4] = {{-1, 1, kQuarterTurn, f * radiusTopLeft},
                                {-1, -1, 2 * kQuarterTurn, f * radiusBottomLeft},
                                {1, -1, 3 * kQuarterTurn, f * radiusBottomRight},
                                {1, 1, 0, f * radiusTopRight}};
    uint64_t rounded = 0;
    for (const SCorner& c : corners)
        rounded += c.radius > 0.0f ? 1 : 0;
    // The centre and four corner vertices make 5; a rounded corner has n vertices instead of one
    // and so adds n - 1. Four rounded corners at n = 32 give 5 + 4 * 31 = 129. The sum is 64-bit
    // because a resolution near UINT32_MAX would wrap in 32 bits, and it is checked before the
    // lists are cleared, so a refusal leaves them untouched.
    const uint64_t vertices = 5 + rounded * (n - 1);
    if (vertices > kMaxGeneratedVertices)
        return false;
    index.clear();
    position.clear();
    uv.clear();
    position.reserve(vertices);
    // The fan has one triangle per rim vertex, centre excluded: 129 vertices give 128 triangles
    // and 384 indices.
    index.reserve(3 * (4 + rounded * (n - 1)));
    position.push_back({0, 0, 0});
    const float step = kQuarterTurn / static_cast<float>(n - 1);
    for (uint32_t k = 0; k < 4; ++k)
    {
        const SCorner& c = corners[k];
        const uint32_t first = static_cast<uint32_t>(position.size());
        if (c.radius > 0.0f)
        {
            // The arc's centre lies one radius inward from both edges. For a 2 x 2 plane with
            // radius 0.5 the top left arc is centred on (-0.5, 0.5) and runs from (-0.5, 1) to
            // (-1, 0.5).
            const float cx = (width / 2 - c.radius) * c.sx, cy = (height / 2 - c.radius) * c.sy;
            float a = c.start;
            for (uint32_t i = 0; i < n; ++i, a += step)
            {
                position.push_back({c.radius * std::cos(a) + cx, c.radius * std::sin(a) + cy, 0});
                // The arc's first vertex adds no triangle here: the one that ends on it was
                // already added by the corner before, or comes from the last corner for vertex 1.
                if (i > 0)
                {
                    const uint32_t v = static_cast<uint32_t>(position.size()) - 1;
                    index.insert(index.end(), {0, v - 1, v});
                }
            }
        }
        else
            position.push_back({c.sx * width / 2, c.sy * height / 2, 0});
        static_cast<void>(first);
        const uint32_t last = static_cast<uint32_t>(position.size()) - 1;
        // Joins this corner to the next with a triangle along the straight edge. The index last +
        // 1 names a vertex that is pushed at the start of the next round; the fourth corner has no
        // next one and closes on vertex 1, the first rim vertex.
        index.insert(index.end(), {0, last, k == 3 ? 1u : last + 1});
    }
    normal.assign(position.size(), F32X3{0, 0, 1});
    // A zero side has no extent to map: its coordinate stays at the middle instead of 0 / 0.
    const float iw = width != 0.0f ? 1.0f / width : 0.0f, ih = height != 0.0f ? 1.0f / height : 0.0f;
    // Moves the centred range to 0..1: at width 2, x = -1 gives u = 0 and x = 1 gives u = 1. The
    // centre vertex gets (0.5, 0.5).
    for (const F32X3& p : position)
        uv.push_back({p.x * iw + 0.5f, p.y * ih + 0.5f});
    return true;
}

bool GenerateRing(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float radius,
                  float width, uint32_t segments, float tile)
{
    // Fewer than three segments would enclose no area, so lower values, zero included, are raised.
    const uint32_t n = std::max(segments, 3u);
    const uint64_t base = position.size();
    // The count includes what the lists already hold, since the ring is appended. It is taken in
    // 64 bits, so doubling a large segment count cannot wrap, and the check precedes the first
    // write.
    if (base + 2 * uint64_t(n) > kMaxGeneratedVertices)
        return false;
    // New indices start at the old position count. The uv and normal lists must hold as many
    // entries as position on entry, or the appended attributes would belong to the wrong vertices.
    const uint32_t b = static_cast<uint32_t>(base);
    const float share = 1.0f / static_cast<float>(n);
    const float outer = radius + width;
    for (uint32_t j = 0; j < n; ++j)
    {
        // The angle starts a full turn below zero, which is the same direction as zero: sine 0 and
        // cosine 1 put the first pair on +z, and growing angles move towards +x.
        const float theta = static_cast<float>(j) * (share * kTurn) - kTurn;
        const float u = static_cast<float>(j) * share * tile;
        const float s = std::sin(theta), c = std::cos(theta);
        position.push_back({radius * s, 0, radius * c});
        position.push_back({outer * s, 0, outer * c});
        uv.push_back({u, 0});
        uv.push_back({u, 1});
        normal.push_back({0, 1, 0});
        normal.push_back({0, 1, 0});
        // A pair holds the inner vertex at k and the outer one at k + 1, so pairs lie two indices
        // apart. With n = 3 and b = 0 the pairs start at 0, 2 and 4, and the segment from 4
        // returns to 0.
        const uint32_t k = b + 2 * j;
        // The last segment closes on the first pair: no seam copy.
        const uint32_t next = j + 1 < n ? k + 2 : b;
        // Two triangles per segment, wound counter-clockwise seen from +y to agree with the
        // normals.
        index.insert(index.end(), {k + 1, next, k, k + 1, next + 1, next});
    }
    return true;
}

// ---- Mesh:Indentation ---------------------------------------------------------------------------

CMeshIndentation::CMeshIndentation(const char16_t* name)
    : CMeshGenerated(name), m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshOverlaySaved),
      m_StepCount(u"StepCount", 1u, UINT32_MAX, 3u, kMeshOverlaySaved),
      m_StepWidth(u"StepWidth", -FLT_MAX, FLT_MAX, 0.1f, kMeshOverlaySaved),
      m_External(u"External", true, kMeshOverlaySaved)
{
    AddProperties({&m_Size, &m_StepCount, &m_StepWidth, &m_External});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshIndentation::~CMeshIndentation()
{
    // Names the first property that the constructor added. The properties are members and are
    // destroyed after this body, so they leave the node while still intact; a property added ahead
    // of m_Size would have to be named here instead.
    RemovePropertiesDownTo(&m_Size);
}

bool CMeshIndentation::IsParameter(const CProperty* property) const
{
    return property == &m_Size || property == &m_StepCount || property == &m_StepWidth || property == &m_External;
}

void CMeshIndentation::ComputeBounds()
{
    const F32X2 size = m_Size.Get();
    // Size (4, 2) gives the low corner (-2, -1, 0) and the extent (4, 2, 0.00001).
    SetBounds(F32X3{-size.x / 2, -size.y / 2, 0}, F32X3{size.x, size.y, 0.00001f});
}

bool CMeshIndentation::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    const F32X2 size = m_Size.Get();
    // Keeps the division by steps below valid even if the property should yield 0.
    const uint32_t steps = std::max(m_StepCount.Get(), 1u);
    const float w = m_StepWidth.Get();
    const bool external = m_External.Get();
    // n steps have n + 1 tick places with four vertices each. Both end places are counted even
    // when External is off and they are skipped, so the check can be slightly stricter than the
    // build needs.
    if (4 * (uint64_t(steps) + 1) > kMaxGeneratedVertices)
        return RefuseBuild(lists, kTooManyVertices);
    BeginBuild(lists);
    // With both sides zero no tick is made, yet the build is still finished, with empty lists, and
    // counts as a success.
    if (size.x != 0.0f || size.y != 0.0f)
    {
        std::vector<uint32_t>& index = m_Index.GetStored();
        std::vector<F32X3>& position = m_Position.GetStored();
        std::vector<F32X3>& normal = m_Normal.GetStored();
        std::vector<F32X2>& uv = m_UV.GetStored();
        const float spacing = size.x / static_cast<float>(steps), h = size.y / 2;
        for (uint32_t i = 0; i <= steps; ++i)
        {
            // Without External the two end ticks are dropped. Size.x 4 with 4 steps has ticks at
            // -2, -1, 0, 1 and 2, of which -1, 0 and 1 remain; a single step then leaves none.
            if (!external && (i == 0 || i == steps))
                continue;
            const float cx = spacing * static_cast<float>(i) - size.x * 0.5f;
            const uint32_t b = static_cast<uint32_t>(position.size());
            // The order is top left, top right, bottom left, bottom right. The uv rows and the
            // index pattern below rely on it, and the pattern winds counter-clockwise seen from +z
            // for a positive width and height.
            position.insert(position.end(),
                            {{cx - w / 2, h, 0}, {cx + w / 2, h, 0}, {cx - w / 2, -h, 0}, {cx + w / 2, -h, 0}});
            uv.insert(uv.end(), {{0, 1}, {1, 1}, {0, 0}, {1, 0}});
            index.insert(index.end(), {b, b + 2, b + 3, b, b + 3, b + 1});
        }
        normal.assign(position.size(), F32X3{0, 0, 1});
    }
    FinishBuild(lists);
    return true;
}

// ---- Mesh:QZCell --------------------------------------------------------------------------------

CMeshQZCell::CMeshQZCell(const char16_t* name)
    : CMeshGenerated(name), m_Cell(u"Cell", kMeshOverlaySaved | PropertyFlagBinary)
{
    AddProperties({&m_Cell});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshQZCell::~CMeshQZCell()
{
    RemovePropertiesDownTo(&m_Cell);
}

void CMeshQZCell::ComputeBounds()
{
    // The box comes with the cells: one build gives both.
    Generate(&m_AABBSize);
}

bool CMeshQZCell::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    // The cells are read before BeginBuild, so work set off by this read cannot meet half-filled
    // lists.
    const std::vector<U32X2> cells = m_Cell.Get();
    if (4 * uint64_t(cells.size()) > kMaxGeneratedVertices)
        return RefuseBuild(lists, kTooManyVertices);
    BeginBuild(lists);
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    const size_t n = cells.size();
    position.resize(4 * n);
    uv.resize(4 * n);
    index.resize(6 * n);
    // The high values may start at 0 because cell coordinates are unsigned, so no corner lies
    // below 0. The low values start at FLT_MAX so that the first corner replaces them.
    float lowX = FLT_MAX, lowZ = FLT_MAX, highX = 0.0f, highZ = 0.0f;
    for (size_t j = 0; j < n; ++j)
    {
        const float x = static_cast<float>(cells[j].x), z = static_cast<float>(cells[j].y);
        // The cell's y component becomes z. Neighbouring cells share no vertices, but since uv
        // repeats the grid coordinates, the mapping runs on unbroken from one cell to the next.
        const F32X3 corners[4] = {{x, 0, z}, {x, 0, z + 1}, {x + 1, 0, z + 1}, {x + 1, 0, z}};
        for (uint32_t k = 0; k < 4; ++k)
        {
            position[4 * j + k] = corners[k];
            uv[4 * j + k] = {corners[k].x, corners[k].z};
            lowX = std::min(lowX, corners[k].x);
            highX = std::max(highX, corners[k].x);
            lowZ = std::min(lowZ, corners[k].z);
            highZ = std::max(highZ, corners[k].z);
        }
        const uint32_t b = static_cast<uint32_t>(4 * j);
        // Both triangles wind counter-clockwise seen from +y. They share the diagonal from b + 1
        // to b + 3.
        const uint32_t quad[6] = {b, b + 1, b + 3, b + 3, b + 1, b + 2};
        std::copy(quad, quad + 6, index.begin() + 6 * j);
    }
    // No normals: the cells lie flat and their material needs none.
    FinishBuild({&m_Index, &m_Position, &m_UV});
    if (n == 0)
        SetBounds(F32X3{-0.5f, -0.5f, -0.5f}, F32X3{1, 1, 1});
    else
    {
        // Cells (2, 3) and (4, 3) span x 2..5 and z 3..4, which gives the extent (3, 50000, 1) and
        // the low corner (2, -25000, 3). The gap between the cells is inside the box.
        const F32X3 size{highX - lowX, 50000.0f, highZ - lowZ};
        SetBounds(F32X3{highX - size.x, -25000.0f, highZ - size.z}, size);
    }
    return true;
}

// ---- Mesh:Line ----------------------------------------------------------------------------------

CMeshLine::CMeshLine(const char16_t* name)
    : CMeshGenerated(name), m_Size(u"Size", -FLT_MAX, FLT_MAX, 1.0f, kMeshOverlaySaved),
      m_Data(u"Data", kMeshOverlaySaved | PropertyFlagBinary)
{
    AddProperties({&m_Size, &m_Data});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshLine::~CMeshLine()
{
    RemovePropertiesDownTo(&m_Size);
}

void CMeshLine::ComputeBounds()
{
    // This read lets a stale position list be built first. The box is set again afterwards because
    // no build runs when the list is already up to date.
    m_Position.Get();
    SetBounds(F32X3{0, 0, 0}, F32X3{4098, 4098, 4098});
}

bool CMeshLine::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    // The points are read before the lists are emptied: a stale Data brought up to date here
    // cannot start a second build into the lists being filled.
    const std::vector<F32X3> points = m_Data.Get();
    const float radius = m_Size.Get();
    // Belongs to the two 4s passed to GenerateSphere below: if that subdivision changes, this
    // count must change too, or the check would no longer match what is appended.
    constexpr uint64_t kSphereVertices = 25;
    if (points.size() * kSphereVertices > kMaxGeneratedVertices)
        return RefuseBuild(lists, kTooManyVertices);
    BeginBuild(lists);
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X3>& normal = m_Normal.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    for (const F32X3& point : points)
        GenerateSphere(radius, 4, 4, index, position, &normal, &uv, 1.0f, 1.0f, point);
    FinishBuild(lists);
    SetBounds(F32X3{0, 0, 0}, F32X3{4098, 4098, 4098});
    return true;
}

// ---- Mesh:LineGraph -----------------------------------------------------------------------------

CMeshLineGraph::CMeshLineGraph(const char16_t* name)
    : CMeshGenerated(name), m_Size(u"Size", -FLT_MAX, FLT_MAX, 1.0f, kMeshOverlaySaved),
      m_Data(u"Data", kMeshOverlaySaved | PropertyFlagBinary)
{
    AddProperties({&m_Size, &m_Data});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshLineGraph::~CMeshLineGraph()
{
    RemovePropertiesDownTo(&m_Size);
}

bool CMeshLineGraph::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    const std::vector<float> values = m_Data.Get();
    // Half the band's thickness, laid off above and below each value. The offset is vertical, not
    // at right angles to the line, so steep stretches look thinner than flat ones.
    const float h = m_Size.Get() * 0.5f;
    const size_t n = values.size();
    if (2 * uint64_t(n) > kMaxGeneratedVertices)
        return RefuseBuild(lists, kTooManyVertices);
    BeginBuild(lists);
    // A band needs two values to span one quad. With none or one the lists stay empty but the
    // build still finishes; the test also keeps 6 * n - 6 from wrapping at n = 0.
    if (n >= 2)
    {
        std::vector<uint32_t>& index = m_Index.GetStored();
        std::vector<F32X3>& position = m_Position.GetStored();
        std::vector<F32X3>& normal = m_Normal.GetStored();
        std::vector<F32X2>& uv = m_UV.GetStored();
        position.resize(2 * n);
        normal.assign(2 * n, F32X3{0, 0, 1});
        uv.resize(2 * n);
        index.resize(6 * n - 6);
        // The step is 1 / n, not 1 / (n - 1): four values stand at x = 0, 0.25, 0.5 and 0.75, so
        // the band ends one step short of 1.
        const float t = 1.0f / static_cast<float>(n);
        for (size_t j = 0; j < n; ++j)
        {
            const float x = static_cast<float>(j) * t;
            position[2 * j] = {x, values[j] + h, 0};
            position[2 * j + 1] = {x, values[j] - h, 0};
            uv[2 * j] = {0, 1};
            uv[2 * j + 1] = {0, 0};
        }
        for (uint32_t j = 1; j < n; ++j)
        {
            // Joins column j - 1 to column j. Even indices are the upper vertices and odd ones the
            // lower, and inner columns are shared by two quads: four values make 8 vertices and 18
            // indices.
            const uint32_t quad[6] = {2 * j, 2 * j - 2, 2 * j + 1, 2 * j + 1, 2 * j - 2, 2 * j - 1};
            std::copy(quad, quad + 6, index.begin() + 6 * (j - 1));
        }
    }
    FinishBuild(lists);
    return true;
}

// ---- Mesh:PlaneRounded --------------------------------------------------------------------------

CMeshPlaneRounded::CMeshPlaneRounded(const char16_t* name)
    : CMeshGenerated(name), m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshOverlaySaved),
      m_Radius(u"Radius", 0.0f, FLT_MAX, F32X4{0.25f, 0.25f, 0.25f, 0.25f}, kMeshOverlaySaved),
      m_Resolution(u"Resolution", 0u, UINT32_MAX, 32u, kMeshOverlaySaved)
{
    AddProperties({&m_Size, &m_Radius, &m_Resolution});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshPlaneRounded::~CMeshPlaneRounded()
{
    RemovePropertiesDownTo(&m_Size);
}

bool CMeshPlaneRounded::IsParameter(const CProperty* property) const
{
    return property == &m_Size || property == &m_Radius || property == &m_Resolution;
}

void CMeshPlaneRounded::ComputeBounds()
{
    const F32X2 size = m_Size.Get();
    // Rounding only cuts into the rectangle, so the box follows from Size alone and needs no
    // build.
    SetBounds(F32X3{-0.5f * size.x, -0.5f * size.y, 0}, F32X3{size.x, size.y, 0});
}

bool CMeshPlaneRounded::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    const F32X2 size = m_Size.Get();
    const F32X4 r = m_Radius.Get();
    const uint32_t resolution = m_Resolution.Get();
    BeginBuild(lists);
    // The components of Radius go clockwise from the top left: x top left, y top right, z bottom
    // right, w bottom left. The vertex count is known only inside the generator, so the refusal
    // comes after BeginBuild here; a Resolution below 3 is raised there as well.
    if (!GeneratePlaneRounded(m_Index.GetStored(), m_Position.GetStored(), m_UV.GetStored(), m_Normal.GetStored(),
                              size.x, size.y, r.x, r.y, r.z, r.w, resolution))
        return RefuseBuild(lists, kTooManyVertices);
    FinishBuild(lists);
    return true;
}

// ---- Mesh:Frame ---------------------------------------------------------------------------------

CMeshFrame::CMeshFrame(const char16_t* name)
    : CMeshGenerated(name), m_Texture(u"Texture", u"", u"Texture2", kMeshOverlaySaved, kMessageTouched),
      m_CellSize(u"CellSize", 0u, UINT32_MAX, U32X4{1, 1, 1, 1}, kMeshOverlaySaved),
      m_Padding(u"Padding", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kMeshOverlaySaved), m_Fill(u"Fill", true, kMeshOverlaySaved)
{
    AddProperties({&m_Texture, &m_CellSize, &m_Padding, &m_Fill});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshFrame::~CMeshFrame()
{
    RemovePropertiesDownTo(&m_Texture);
}

bool CMeshFrame::IsParameter(const CProperty* property) const
{
    return property == &m_Texture || property == &m_CellSize || property == &m_Padding || property == &m_Fill;
}

void CMeshFrame::ComputeBounds()
{
    SetBounds(F32X3{-0.5f, -0.5f, 0}, F32X3{1, 1, 0});
}

void CMeshFrame::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Only a touch that arrives over the Texture link is handled here, and the base class does not
    // see it. Other messages, including other kinds over the same link, are passed on.
    if (link.Get() == &m_Texture && (message & kMessageTouched) != 0)
    {
        Generate(nullptr);
        return;
    }
    CMeshGenerated::HandleMessage(message, sender, link);
}

bool CMeshFrame::Generate(CProperty*)
{
    // The cast gives null both for an empty link and for a node of another type, so one test
    // covers the two cases.
    CTexture2* texture = dynamic_cast<CTexture2*>(m_Texture.GetTargetNode().Get());
    // Until the texture can give its size, the lists stay stale and every read tries again.
    if (texture == nullptr || !texture->GetReady())
        return false;
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    // The texture and the parameters are read before BeginBuild; the early return above likewise
    // comes before the lists are emptied, so an earlier frame stays usable.
    const U32X2 texels = texture->SizeProperty().Get();
    const U32X4 cells = m_CellSize.Get();
    const F32X2 padding = m_Padding.Get();
    const bool fill = m_Fill.Get();
    BeginBuild(lists);
    GenerateFrame(m_Index.GetStored(), m_Position.GetStored(), m_UV.GetStored(), m_Normal.GetStored(), 2 * padding.x,
                  2 * padding.y, kBorderScale, texels.x, texels.y, static_cast<float>(cells.x),
                  static_cast<float>(cells.y), static_cast<float>(cells.z), static_cast<float>(cells.w), fill,
                  F32X3{0, 0, 0});
    FinishBuild(lists);
    return true;
}

// ---- Mesh:Outline -------------------------------------------------------------------------------

CMeshOutline::CMeshOutline(const char16_t* name)
    : CMeshGenerated(name), m_Type(u"Type", 1, g_MeshOutlineTypeOptions, kMeshOverlaySaved),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshOverlaySaved),
      m_Width(u"Width", -FLT_MAX, FLT_MAX, 1.0f, kMeshOverlaySaved),
      m_Resolution(u"Resolution", 0u, UINT32_MAX, U32X2{10, 10}, kMeshOverlaySaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshOverlaySaved), m_LShape(u"LShape", false, kMeshOverlaySaved)
{
    AddProperties({&m_Type, &m_Size, &m_Width, &m_Resolution, &m_Tile, &m_LShape});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshOutline::~CMeshOutline()
{
    RemovePropertiesDownTo(&m_Type);
}

bool CMeshOutline::IsParameter(const CProperty* property) const
{
    // LShape is kept and saved, but no shape reads it.
    return property == &m_Size || property == &m_Width || property == &m_Type || property == &m_Resolution ||
           property == &m_Tile;
}

bool CMeshOutline::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    BeginBuild(lists);
    const F32X2 size = m_Size.Get();
    const float width = m_Width.Get();
    // BeginBuild has already run, so this return leaves the lists emptied and skips FinishBuild.
    // Size counts as zero only if both components are.
    if ((IsZero(size.x) && IsZero(size.y)) || IsZero(width))
        return false;
    // Size.x is the inner radius, and the ring takes just the x components of Resolution and Tile.
    // The type test comes first, so for "Rectangle" the generator is not called and control goes
    // on to FinishBuild with empty lists.
    if (m_Type.GetIndex() == 1 &&
        !GenerateRing(m_Index.GetStored(), m_Position.GetStored(), m_UV.GetStored(), m_Normal.GetStored(), size.x,
                      width, m_Resolution.Get().x, m_Tile.Get().x))
        return RefuseBuild(lists, kTooManyVertices);
    FinishBuild(lists);
    return true;
}

// Like the factories below, allocates a new node per call and keeps no pointer to it.
CNode* CreateMeshIndentationNode(const char16_t* name)
{
    return new CMeshIndentation(name);
}

CNode* CreateMeshQZCellNode(const char16_t* name)
{
    return new CMeshQZCell(name);
}

CNode* CreateMeshLineNode(const char16_t* name)
{
    return new CMeshLine(name);
}

CNode* CreateMeshLineGraphNode(const char16_t* name)
{
    return new CMeshLineGraph(name);
}

CNode* CreateMeshPlaneRoundedNode(const char16_t* name)
{
    return new CMeshPlaneRounded(name);
}

CNode* CreateMeshFrameNode(const char16_t* name)
{
    return new CMeshFrame(name);
}

CNode* CreateMeshOutlineNode(const char16_t* name)
{
    return new CMeshOutline(name);
}
