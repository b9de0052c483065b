/*
 * Builds four procedural meshes from their parameters: an inward-facing cube, a view volume,
 * blades standing around the y axis and a flat ring sector. When a generated list is read stale,
 * Generate opens the lists with BeginBuild, appends vertices and triangles straight into their
 * stored vectors and closes them with FinishBuild. The vectors run in parallel, so a vertex needs
 * one entry in position, normal and UV alike. The fan and the ring check their vertex count first
 * and end in RefuseBuild when it is too large.
 */
#include "engine/render/mesh/MeshSky.h"

#include "engine/render/mesh/MeshGenerators.h"

#include <cfloat>
#include <cmath>

// The order is a contract with CMeshFan::Generate, which compares the chosen index with 1, 2 and
// 3; index 0 keeps the blade's own normal. The null closes the list.
const char16_t* const g_MeshFanNormalModeOptions[5] = {u"Normal", u"Up", u"Down", u"Outwards", nullptr};

namespace
{
constexpr uint32_t kMeshSkySaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr float kMeshSkyEpsilon = 1.1920929e-7f;
constexpr float kTurn = 6.2831855f;

// The epsilon in the divisor keeps a zero vector at (0, 0, 0) instead of dividing by zero.
F32X3 UnitOf(const F32X3& v)
{
    const float f = 1.0f / (std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + kMeshSkyEpsilon);
    return {v.x * f, v.y * f, v.z * f};
}
} // namespace

// ---- Mesh:Skybox --------------------------------------------------------------------------------

CMeshSkybox::CMeshSkybox(const char16_t* name)
    : CMeshGenerated(name), m_SeamOffset(u"SeamOffset", 0.0f, 1.0f, 0.001f, kMeshSkySaved)
{
    AddProperties({&m_SeamOffset});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshSkybox::~CMeshSkybox()
{
    // The argument is the first property the constructor added. The properties are members,
    // destroyed after this body, so they leave the node here first.
    RemovePropertiesDownTo(&m_SeamOffset);
}

void CMeshSkybox::ComputeBounds()
{
    SetBounds(F32X3{-0.5f, -0.5f, -0.5f}, F32X3{1, 1, 1});
}

bool CMeshSkybox::Generate(CProperty*)
{
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    // Faces are listed in drawing order while band says which sixth of the strip a face takes, so
    // the third entry, +Z, reads band 4. Corners 0 and 1 lie on the band's top edge, 2 and 3 on
    // its bottom edge.
    struct SFace
    {
        uint32_t band;
        F32X3 normal;
        F32X3 corners[4];
    };
    // Each face's normal points to the centre; the strip holds +X, -X, +Y, -Y, +Z, -Z top down.
    static const SFace kFaces[6] = {
        {0, {-1, 0, 0}, {{0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}}},
        {1, {1, 0, 0}, {{-0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}}},
        {4, {0, 0, -1}, {{0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}}},
        {5, {0, 0, 1}, {{-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}}},
        {2, {0, -1, 0}, {{0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
        {3, {0, 1, 0}, {{0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}}},
    };
    const float s = m_SeamOffset.Get();
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X3>& normal = m_Normal.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    for (uint32_t f = 0; f < 6; ++f)
    {
        const SFace& face = kFaces[f];
        const float top = static_cast<float>(face.band) / 6.0f, bottom = static_cast<float>(face.band + 1) / 6.0f;
        for (const F32X3& corner : face.corners)
        {
            position.push_back(corner);
            normal.push_back(face.normal);
        }
        // SeamOffset draws the corners in from the band's edges, so that filtered samples stay off
        // the neighbouring band. In band 1 with 0.01, u runs from 0.01 to 0.99 and v from 0.1767
        // to 0.3233. At 1/12 the v range has shrunk to nothing.
        uv.push_back({1 - s, top + s});
        uv.push_back({s, top + s});
        uv.push_back({s, bottom - s});
        uv.push_back({1 - s, bottom - s});
        const uint32_t b = 4 * f;
        // Both branches give the same two triangles with the same winding; the first face starts
        // them at another corner, as (0, 2, 1) is (2, 1, 0) rotated.
        if (f == 0)
            index.insert(index.end(), {0, 2, 1, 0, 3, 2});
        else
            index.insert(index.end(), {b + 2, b + 1, b, b + 3, b + 2, b});
    }
    FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    return true;
}

// ---- Mesh:Fustrum -------------------------------------------------------------------------------

CMeshFustrum::CMeshFustrum(const char16_t* name)
    : CMeshGenerated(name), m_Fustrum(u"Fustrum", 0.0f, FLT_MAX, F32X4{1, 1, 1, 1}, kMeshSkySaved)
{
    AddProperties({&m_Fustrum});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshFustrum::~CMeshFustrum()
{
    RemovePropertiesDownTo(&m_Fustrum);
}

bool CMeshFustrum::Generate(CProperty*)
{
    BeginBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    const F32X4 f = m_Fustrum.Get();
    const float a = f.x * 0.008726646f; // half the angle, in radians
    // The factor scales the angle and not the height: 90 degrees with y = 0.5 and the near plane
    // at 1 gives xn = 1 but yn = tan(22.5 degrees), about 0.414.
    const float b = a * f.y;
    const float n = f.z, far = f.w;
    const float xn = std::tan(a) * n, yn = std::tan(b) * n, xf = std::tan(a) * far, yf = std::tan(b) * far;
    // Corners 0 to 3 go round the near rectangle from its top left; 4 to 7 go round the far one
    // from its top right, which is the top left seen from behind.
    const F32X3 c[8] = {{-xn, yn, -n},  {xn, yn, -n},    {xn, -yn, -n},    {-xn, -yn, -n},
                        {xf, yf, -far}, {-xf, yf, -far}, {-xf, -yf, -far}, {xf, -yf, -far}};
    // Near, far, top, bottom, left, right.
    static const uint32_t kQuads[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {5, 4, 1, 0},
                                          {3, 2, 7, 6}, {5, 0, 3, 6}, {1, 4, 7, 2}};
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X3>& normal = m_Normal.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    for (const auto& quad : kQuads)
    {
        // The quads list their corners so that e3 x e1 points out of the volume: the near face has
        // e1 = +x and e3 = -y, which gives +z, back towards the eye.
        const F32X3 &p0 = c[quad[0]], &p1 = c[quad[1]], &p3 = c[quad[3]];
        const F32X3 e1 = UnitOf({p1.x - p0.x, p1.y - p0.y, p1.z - p0.z});
        const F32X3 e3 = UnitOf({p3.x - p0.x, p3.y - p0.y, p3.z - p0.z});
        // Not normalised again: shorter than 1 where the edges are not square.
        const F32X3 face{e3.y * e1.z - e3.z * e1.y, e3.z * e1.x - e3.x * e1.z, e3.x * e1.y - e3.y * e1.x};
        const uint32_t base = static_cast<uint32_t>(position.size());
        static const F32X2 kUvs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (uint32_t k = 0; k < 4; ++k)
        {
            position.push_back(c[quad[k]]);
            normal.push_back(face);
            uv.push_back(kUvs[k]);
        }
        // The quad is split between corners 0 and 2 and wound to agree with the outward normal.
        // Quads share no vertices, so a face keeps its own flat normal.
        index.insert(index.end(), {base, base + 3, base + 2, base, base + 2, base + 1});
    }
    FinishBuild({&m_Index, &m_Position, &m_UV, &m_Normal});
    return true;
}

// ---- Mesh:Fan -----------------------------------------------------------------------------------

CMeshFan::CMeshFan(const char16_t* name)
    : CMeshGenerated(name), m_Resolution(u"Resolution", 1u, UINT32_MAX, U32X3{1, 1, 1}, kMeshSkySaved),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshSkySaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X3{1, 1, 1}, kMeshSkySaved),
      m_Offset(u"Offset", -FLT_MAX, FLT_MAX, F32X3{}, kMeshSkySaved),
      m_NormalMode(u"NormalMode", 0, g_MeshFanNormalModeOptions, kMeshSkySaved)
{
    AddProperties({&m_Resolution, &m_Size, &m_Tile, &m_Offset, &m_NormalMode});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshFan::~CMeshFan()
{
    RemovePropertiesDownTo(&m_Resolution);
}

bool CMeshFan::IsParameter(const CProperty* property) const
{
    return property == &m_Resolution || property == &m_Size || property == &m_Tile || property == &m_Offset ||
           property == &m_NormalMode;
}

bool CMeshFan::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    const U32X3 res = m_Resolution.Get();
    const F32X2 size = m_Size.Get();
    const F32X3 tile = m_Tile.Get();
    const F32X3 o = m_Offset.Get();
    const uint32_t mode = m_NormalMode.GetIndex();
    const uint32_t R = std::max(res.x, 1u), H = std::max(res.y, 1u), S = std::max(res.z, 1u);
    const uint64_t perBlade = (uint64_t(H) + 1) * (uint64_t(R) + 1);
    // Tested before BeginBuild and the reserves below, so a refused resolution allocates nothing
    // here.
    if (perBlade * S > kMaxGeneratedVertices)
        return RefuseBuild(lists, u"its blades would pass 16777216 vertices");
    BeginBuild(lists);
    if (size.x == 0.0f && size.y == 0.0f)
    {
        FinishBuild(lists);
        return true;
    }
    // A blade reaches from the axis to half the width, so two opposite blades together span
    // size.x.
    const float r0 = size.x / 2, h = size.y;
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X3>& normal = m_Normal.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    position.reserve(perBlade * S);
    normal.reserve(perBlade * S);
    uv.reserve(perBlade * S);
    index.reserve(uint64_t(R) * H * S * 6);
    const float step = kTurn / static_cast<float>(S);
    float t = 0.0f;
    for (uint32_t k = 0; k < S; ++k, t += step)
    {
        const float c = std::cos(t), s = std::sin(t);
        const F32X3 face{s, 0, -c};
        const uint32_t first = static_cast<uint32_t>(position.size());
        for (uint32_t l = 0; l <= H; ++l)
            for (uint32_t m = 0; m <= R; ++m)
            {
                const float rho = static_cast<float>(m) * (r0 / static_cast<float>(R));
                const F32X3 p{rho * c + o.x, static_cast<float>(l) * (h / static_cast<float>(H)) + o.y, rho * s + o.z};
                position.push_back(p);
                F32X3 n = face;
                // Outwards points from the mesh origin to the vertex, Offset included, and not
                // from the fan's axis. A vertex exactly on the origin has no direction and keeps
                // the blade's normal.
                if (mode == 1)
                    n = {0, 1, 0};
                else if (mode == 2)
                    n = {0, -1, 0};
                else if (mode == 3 && (p.x != 0.0f || p.y != 0.0f || p.z != 0.0f))
                    n = UnitOf(p);
                normal.push_back(n);
                // Two successive blades share the texture's halves and meet at u = 0.5 on the axis;
                // Tile repeats the texture across and up (1 keeps it whole).
                const float across = r0 != 0.0f ? 0.5f * rho / r0 : 0.0f;
                const float u = (k % 2 == 0 ? 0.5f - across : 0.5f + across) * tile.x;
                const float v = static_cast<float>(l) / static_cast<float>(H) * tile.y;
                uv.push_back({u, v});
                if (l > 0 && m > 0)
                {
                    // Rows hold R + 1 vertices: with R = 2, the vertex at l = 1, m = 1 is first +
                    // 4 and the one under it first + 1. A cell is closed from its upper outer
                    // corner, so l = 0 and m = 0 add no triangles.
                    const uint32_t here = first + l * (R + 1) + m;
                    const uint32_t below = here - (R + 1);
                    index.insert(index.end(), {here, below - 1, here - 1, here, below, below - 1});
                }
            }
    }
    FinishBuild(lists);
    return true;
}

// ---- Mesh:Circle --------------------------------------------------------------------------------

CMeshCircle::CMeshCircle(const char16_t* name)
    : CMeshGenerated(name), m_Size(u"Size", 0.0f, FLT_MAX, F32X2{0, 1}, kMeshSkySaved),
      m_Resolution(u"Resolution", 0u, UINT32_MAX, 32u, kMeshSkySaved),
      m_Slice(u"Slice", 0.0f, 1.0f, F32X2{0, 1}, kMeshSkySaved)
{
    AddProperties({&m_Size, &m_Resolution, &m_Slice});
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
}

CMeshCircle::~CMeshCircle()
{
    RemovePropertiesDownTo(&m_Size);
}

bool CMeshCircle::IsParameter(const CProperty* property) const
{
    return property == &m_Size || property == &m_Resolution || property == &m_Slice;
}

bool CMeshCircle::Generate(CProperty*)
{
    const std::initializer_list<CProperty*> lists = {&m_Index, &m_Position, &m_UV, &m_Normal};
    const F32X2 size = m_Size.Get();
    const uint32_t n = std::max(m_Resolution.Get(), 3u);
    const F32X2 slice = m_Slice.Get();
    // Computed in 64 bits, since n + 1 would wrap to 0 for the largest Resolution. Passing it also
    // keeps the 32-bit products below in range.
    if (2 * (uint64_t(n) + 1) > kMaxGeneratedVertices)
        return RefuseBuild(lists, u"its ring would pass 16777216 vertices");
    BeginBuild(lists);
    // y is the ring's width, not its outer radius: (1, 1) gives radii 1 and 2, and the default (0,
    // 1) a full disc.
    const float ri = size.x, ro = size.x + size.y;
    // Slice counts in turns and the segments share the sector: (0, 0.25) with 32 segments steps by
    // about 2.8 degrees.
    const float t0 = slice.x * kTurn, t1 = slice.y * kTurn;
    const float step = (t1 - t0) / static_cast<float>(n);
    // The UV radius of the inner edge, in proportion to 0.5 at the outer edge, so the texture lies
    // flat across the ring: radii 1 and 2 give 0.25.
    const float q = ro != 0.0f ? 0.5f * ri / ro : 0.0f;
    std::vector<uint32_t>& index = m_Index.GetStored();
    std::vector<F32X3>& position = m_Position.GetStored();
    std::vector<F32X3>& normal = m_Normal.GetStored();
    std::vector<F32X2>& uv = m_UV.GetStored();
    position.reserve(2 * (n + 1));
    normal.assign(2 * (size_t(n) + 1), F32X3{0, 0, 1});
    uv.reserve(2 * (n + 1));
    index.reserve(6 * size_t(n));
    float t = t0;
    for (uint32_t k = 0; k <= n; ++k, t += step)
    {
        const float c = std::cos(t), s = std::sin(t);
        position.push_back({ri * c, ri * s, 0});
        position.push_back({ro * c, ro * s, 0});
        // The texture square spans -1 to 0 (centre (-0.5, -0.5)), the same under repeating addressing.
        uv.push_back({c * q - 0.5f, s * q - 0.5f});
        uv.push_back({c * 0.5f - 0.5f, s * 0.5f - 0.5f});
        if (k > 0)
        {
            const uint32_t j = 2 * k;
            // Even indices are inner vertices, odd ones outer. At k = 1 the triangles are (0, 1,
            // 2) and (3, 2, 1), anticlockwise seen from +z while slice.y is above slice.x. With an
            // inner radius of 0 the first has no area and the second fills the wedge.
            index.insert(index.end(), {j - 2, j - 1, j, j + 1, j, j - 1});
        }
    }
    FinishBuild(lists);
    return true;
}

CNode* CreateMeshSkyboxNode(const char16_t* name)
{
    return new CMeshSkybox(name);
}

CNode* CreateMeshFustrumNode(const char16_t* name)
{
    return new CMeshFustrum(name);
}

CNode* CreateMeshFanNode(const char16_t* name)
{
    return new CMeshFan(name);
}

CNode* CreateMeshCircleNode(const char16_t* name)
{
    return new CMeshCircle(name);
}
