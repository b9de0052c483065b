// Ray casts against a mesh's triangles, brute force or through the space partition, and the
// partition's build. Main thread only: the partition walk's lists are shared by every mesh.
#include "engine/render/mesh/Mesh.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

#include <xmmintrin.h>

namespace
{
constexpr float kMeshRaycastEpsilon = 1.1920929e-7f;
constexpr float kFar = 3.4028235e38f;

inline F32X3 Sub(const F32X3& a, const F32X3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

inline float Dot(const F32X3& a, const F32X3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

inline F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline F32X3 Scaled(const F32X3& v)
{
    const float f = 1.0f / (std::sqrt(Dot(v, v)) + kMeshRaycastEpsilon);
    return {v.x * f, v.y * f, v.z * f};
}

inline int Sign(float v)
{
    return (v > 0.0f) - (v < 0.0f);
}

// The partition walk's cell lists, one per level, kept between casts.
std::vector<uint32_t> g_Walk[CMesh::kMaxPartitionLevel + 1];

// A grid coordinate truncated toward zero, taken as unsigned and limited to n - 1: negative
// values (a stale box) land in the last column. NaN (a zero-size axis: 0 x infinity) gives
// column 0, and infinities are limited, without the undefined float-to-integer conversion.
inline uint32_t CellCoordinate(float v, uint32_t n)
{
    if (std::isnan(v))
        return 0;
    if (v <= -1.0f || v >= static_cast<float>(n))
        return n - 1;
    return static_cast<uint32_t>(v > 0.0f ? v : 0.0f);
}

// Entry and exit parameters of one slab. A direction without this component (an infinite
// reciprocal) meets the slab everywhere when the origin lies within it and nowhere otherwise:
// false then. Without that case 0 x infinity and infinity against infinity would keep whole rows
// of cells that the ray never crosses; the cells the walk ends in are the same either way.
inline bool Slab(float& entry, float& exit, float low, float high, float origin, float reciprocal)
{
    if (std::isinf(reciprocal))
    {
        entry = -kFar * 2;
        exit = kFar * 2;
        return origin >= low && origin <= high;
    }
    entry = (low - origin) * reciprocal;
    exit = (high - origin) * reciprocal;
    if (reciprocal < 0.0f)
        std::swap(entry, exit);
    return true;
}

// The cheap filter of the triangle test: the barycentric coordinates of the ray's crossing (as in
// the Moller-Trumbore test) reject the triangles the ray passes far from. It only rejects where
// rounding cannot matter (a margin of 0.01 with the error bounded well below it); everything else
// goes on to the exact test, which alone decides. True: rejected.
inline bool FilterTriangle(const F32X3& o, const F32X3& d, const F32X3& p0, const F32X3& e1, const F32X3& e2)
{
    const F32X3 q = Cross(d, e2);
    const float det = Dot(e1, q);
    const F32X3 s = Sub(o, p0);
    const float ss = Dot(s, s), det2 = det * det;
    if (ss * Dot(q, q) <= 1e9f * det2)
    {
        // u = us / det, compared without the division.
        const float us = det > 0.0f ? Dot(s, q) : -Dot(s, q), ad = std::fabs(det);
        if (us < -0.01f * ad || us > 1.01f * ad)
            return true;
        if (Dot(d, d) * ss * Dot(e1, e1) <= 1e9f * det2)
        {
            const float vs = det > 0.0f ? Dot(d, Cross(s, e1)) : -Dot(d, Cross(s, e1));
            if (vs < -0.01f * ad || us + vs > 1.01f * ad)
                return true;
        }
    }
    return false;
}

// The exact test, without the unit normal: scaling the normal by a positive factor changes
// neither the facing, nor t, nor the edge signs, so the square root is left to the hit.
// cull: 0 back faces only, 1 front faces only, other both. True with t below `best`.
inline bool ExactHitTriangle(float& t, const F32X3& o, const F32X3& d, const F32X3& p0, const F32X3& p1,
                             const F32X3& p2, uint32_t cull, float best)
{
    const F32X3 e1 = Sub(p1, p0), e2 = Sub(p2, p0);
    const F32X3 n = Cross(e1, e2);
    const float k = Dot(n, d);
    if ((cull == 0 && !(k > 0.0f)) || (cull == 1 && !(k < 0.0f)) || !(k != 0.0f))
        return false;
    const float hit = Dot(n, Sub(p0, o)) / k;
    if (!(hit >= 0.0f) || !(hit < best))
        return false;
    const F32X3 point{o.x + hit * d.x, o.y + hit * d.y, o.z + hit * d.z};
    const int s1 = Sign(Dot(Cross(e1, Sub(point, p0)), n));
    const int s2 = Sign(Dot(Cross(Sub(p2, p1), Sub(point, p1)), n));
    if (s1 != s2)
        return false;
    const int s3 = Sign(Dot(Cross(Sub(p0, p2), Sub(point, p2)), n));
    if (s2 != s3)
        return false;
    t = hit;
    return true;
}

inline bool HitTriangle(float& t, const F32X3& o, const F32X3& d, const F32X3& p0, const F32X3& p1, const F32X3& p2,
                        uint32_t cull, float best)
{
    if (FilterTriangle(o, d, p0, Sub(p1, p0), Sub(p2, p0)))
        return false;
    return ExactHitTriangle(t, o, d, p0, p1, p2, cull, best);
}

// The filter over four triangles at once. Every lane does the scalar filter's own float
// operations in the same order, so a lane rejects exactly when FilterTriangle would.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef int32_t Masks4 __attribute__((vector_size(16)));
constexpr uint32_t kLanes = 4;

struct SLanes
{
    Lanes4 px, py, pz, ax, ay, az, bx, by, bz; // p0, e1 and e2
};

// Lanes whose triangle may be hit (bit k: lane k).
inline uint32_t FilterLanes(const SLanes& l, const F32X3& o, const F32X3& d)
{
    const Lanes4 qx = d.y * l.bz - d.z * l.by, qy = d.z * l.bx - d.x * l.bz, qz = d.x * l.by - d.y * l.bx;
    const Lanes4 det = l.ax * qx + l.ay * qy + l.az * qz;
    const Lanes4 sx = o.x - l.px, sy = o.y - l.py, sz = o.z - l.pz;
    const Lanes4 ss = sx * sx + sy * sy + sz * sz, det2 = det * det;
    const Masks4 near = ss * (qx * qx + qy * qy + qz * qz) <= 1e9f * det2;
    const Masks4 front = det > 0.0f;
    const Lanes4 sq = sx * qx + sy * qy + sz * qz;
    const Lanes4 us = front ? sq : -sq;
    const Lanes4 ad = std::bit_cast<Lanes4>(std::bit_cast<Masks4>(det) & 0x7fffffff);
    const Masks4 outU = (us < -0.01f * ad) | (us > 1.01f * ad);
    const float dd = Dot(d, d);
    const Masks4 nearV = dd * ss * (l.ax * l.ax + l.ay * l.ay + l.az * l.az) <= 1e9f * det2;
    const Lanes4 cx = sy * l.az - sz * l.ay, cy = sz * l.ax - sx * l.az, cz = sx * l.ay - sy * l.ax;
    const Lanes4 dv = d.x * cx + d.y * cy + d.z * cz;
    const Lanes4 vs = front ? dv : -dv;
    const Masks4 outV = (vs < -0.01f * ad) | (us + vs > 1.01f * ad);
    const Masks4 rejected = near & (outU | (nearV & outV));
    // A rejected lane is all ones, so its sign bit is set.
    return ~static_cast<uint32_t>(_mm_movemask_ps(std::bit_cast<__m128>(rejected))) & ((1u << kLanes) - 1);
}
} // namespace

F32X3 MeshFaceNormal(const F32X3& p0, const F32X3& p1, const F32X3& p2)
{
    return Scaled(Cross(Sub(p1, p0), Sub(p2, p0)));
}

bool IntersectRayTriangle(float& t, F32X3& point, const F32X3& origin, const F32X3& direction, const F32X3& p0,
                          const F32X3& p1, const F32X3& p2, const F32X3& normal)
{
    const float k = Dot(normal, direction);
    if (!(k != 0.0f))
        return false;
    const float hit = (Dot(normal, p0) - Dot(normal, origin)) / k;
    if (!(hit >= 0.0f) || hit > t)
        return false;
    t = hit;
    point = {origin.x + hit * direction.x, origin.y + hit * direction.y, origin.z + hit * direction.z};
    const int s1 = Sign(Dot(Cross(Sub(p1, p0), Sub(point, p0)), normal));
    const int s2 = Sign(Dot(Cross(Sub(p2, p1), Sub(point, p1)), normal));
    const int s3 = Sign(Dot(Cross(Sub(p0, p2), Sub(point, p2)), normal));
    return s1 == s2 && s2 == s3;
}

bool BarycentricWeights(F32X3& weights, const F32X3& point, const F32X3& a, const F32X3& b, const F32X3& c)
{
    const F32X3 e0 = Sub(b, c), e1 = Sub(a, c), e2 = Sub(point, c);
    const float d00 = Dot(e0, e0), d11 = Dot(e1, e1), d01 = Dot(e0, e1), d02 = Dot(e2, e0), d12 = Dot(e2, e1);
    const float f = 1.0f / (d00 * d11 - d01 * d01);
    const float wa = (d00 * d12 - d02 * d01) * f;
    const float wb = (d02 * d11 - d12 * d01) * f;
    weights = {wa, wb, 1.0f - wa - wb};
    return wa >= 0.0f && wb >= 0.0f && wa + wb <= 1.0f;
}

F32X3 CMesh::NormalAt(const std::vector<F32X3>& positions, const std::vector<uint32_t>& indices, uint32_t triangle,
                      const F32X3& point)
{
    const uint32_t i0 = indices[triangle * 3u], i1 = indices[triangle * 3u + 1], i2 = indices[triangle * 3u + 2];
    const F32X3 &p0 = positions[i0], &p1 = positions[i1], &p2 = positions[i2];
    const std::vector<F32X3>& normals = m_Normal.Get();
    if (normals.empty() || normals.size() < positions.size())
        return Scaled(Cross(Sub(p1, p0), Sub(p2, p0)));
    F32X3 w{};
    BarycentricWeights(w, point, p0, p1, p2);
    const F32X3 &n0 = normals[i0], &n1 = normals[i1], &n2 = normals[i2];
    return Scaled({w.x * n0.x + w.y * n1.x + w.z * n2.x, w.x * n0.y + w.y * n1.y + w.z * n2.y,
                   w.x * n0.z + w.y * n1.z + w.z * n2.z});
}

bool CMesh::Raycast(CMeshRayHit& hit, const F32X3& origin, const F32X3& direction, uint32_t cullMode,
                    uint32_t first, int32_t count)
{
    hit.triangle = -1;
    // Index first: for a procedural mesh its read builds every list at once.
    m_Index.Pull();
    m_Position.Pull();
    const std::vector<uint32_t>& indices = m_Index.GetStored();
    const std::vector<F32X3>& positions = m_Position.GetStored();
    if (positions.empty() || indices.empty())
        return false;
    if (m_SpacePartitionLevel.GetStored() != 0)
        return RaycastPartitioned(hit, positions, indices, origin, direction);
    return IntersectRay(hit, positions, indices, origin, direction, cullMode, first, count);
}

bool CMesh::IntersectRay(CMeshRayHit& hit, const std::vector<F32X3>& positions, const std::vector<uint32_t>& indices,
                         const F32X3& origin, const F32X3& direction, uint32_t cullMode, uint32_t first,
                         int32_t count)
{
    float best = kFar;
    hit.distance = best;
    const uint32_t triangles = static_cast<uint32_t>(indices.size() / 3);
    uint64_t end = count < 0 ? triangles : static_cast<uint64_t>(first) + static_cast<uint64_t>(count);
    end = std::min<uint64_t>(end, triangles);
    const size_t vertexCount = positions.size();
    uint32_t i = first;
    // Whole groups of four through the lane filter, the survivors in order through the exact
    // test (the order keeps the lower triangle on ties); the rest one by one. A vertex is read as
    // four floats, so a group naming the last vertex (or a missing one) goes the single way.
    const size_t lastVertex = vertexCount == 0 ? 0 : vertexCount - 1;
    const auto testOne = [&](uint32_t j) {
        const uint32_t a = indices[j * 3u], b = indices[j * 3u + 1], c = indices[j * 3u + 2];
        if ((a >= vertexCount || b >= vertexCount || c >= vertexCount) && !IsTriangleUsable(indices, vertexCount, j))
            return;
        float t = kFar;
        if (HitTriangle(t, origin, direction, positions[a], positions[b], positions[c], cullMode, best))
        {
            best = t;
            hit.triangle = static_cast<int32_t>(j);
        }
    };
    for (; i < end && end - i >= kLanes; i += kLanes)
    {
        const uint32_t* at = indices.data() + static_cast<size_t>(i) * 3u;
        bool inside = true;
        for (uint32_t m = 0; m < kLanes * 3; ++m)
            inside &= at[m] < lastVertex;
        if (!inside)
        {
            for (uint32_t j = i; j < i + kLanes; ++j)
                testOne(j);
            continue;
        }
        __m128 v[kLanes * 3];
        for (uint32_t m = 0; m < kLanes * 3; ++m)
            v[m] = _mm_loadu_ps(&positions[at[m]].x);
        __m128 px = v[0], py = v[3], pz = v[6], pw = v[9];
        __m128 ax = v[1], ay = v[4], az = v[7], aw = v[10];
        __m128 bx = v[2], by = v[5], bz = v[8], bw = v[11];
        _MM_TRANSPOSE4_PS(px, py, pz, pw);
        _MM_TRANSPOSE4_PS(ax, ay, az, aw);
        _MM_TRANSPOSE4_PS(bx, by, bz, bw);
        SLanes lanes;
        lanes.px = px;
        lanes.py = py;
        lanes.pz = pz;
        lanes.ax = Lanes4(ax) - lanes.px;
        lanes.ay = Lanes4(ay) - lanes.py;
        lanes.az = Lanes4(az) - lanes.pz;
        lanes.bx = Lanes4(bx) - lanes.px;
        lanes.by = Lanes4(by) - lanes.py;
        lanes.bz = Lanes4(bz) - lanes.pz;
        for (uint32_t keep = FilterLanes(lanes, origin, direction); keep != 0; keep &= keep - 1)
        {
            const uint32_t j = i + static_cast<uint32_t>(__builtin_ctz(keep));
            float t = kFar;
            if (ExactHitTriangle(t, origin, direction, positions[at[(j - i) * 3u]], positions[at[(j - i) * 3u + 1]],
                                 positions[at[(j - i) * 3u + 2]], cullMode, best))
            {
                best = t;
                hit.triangle = static_cast<int32_t>(j);
            }
        }
    }
    for (; i < end; ++i)
        testOne(i);
    if (hit.triangle < 0)
        return false;
    hit.distance = best;
    hit.point = {origin.x + best * direction.x, origin.y + best * direction.y, origin.z + best * direction.z};
    hit.normal = NormalAt(positions, indices, static_cast<uint32_t>(hit.triangle), hit.point);
    return true;
}

bool CMesh::RaycastPartitioned(CMeshRayHit& hit, const std::vector<F32X3>& positions,
                               const std::vector<uint32_t>& indices, const F32X3& origin, const F32X3& direction)
{
    uint32_t levels = m_SpacePartitionLevel.GetStored();
    // A level written without its announcement has no cells yet.
    if (levels > kMaxPartitionLevel || m_Partition[levels].size() != (size_t(1) << (2 * levels)))
    {
        BuildSpacePartition();
        levels = m_SpacePartitionLevel.GetStored();
    }
    const F32X3 size = m_AABBSize.Get();
    const F32X3 offset = m_AABBOffset.Get();
    for (uint32_t t = 0; t <= levels; ++t)
        g_Walk[t].clear();
    g_Walk[0].push_back(0);
    const float rx = 1.0f / direction.x, ry = 1.0f / direction.y, rz = 1.0f / direction.z;

    for (uint32_t t = 1; t <= levels; ++t)
    {
        const uint32_t m = 1u << (t - 1), side = 2 * m;
        const float width = size.x / static_cast<float>(side), depth = size.z / static_cast<float>(side);
        const std::vector<CMeshPartitionCell>& cells = m_Partition[t];
        for (uint32_t parent : g_Walk[t - 1])
        {
            const uint32_t base = (2 * (parent / m)) * side + 2 * (parent % m);
            for (uint32_t child : {base, base + 1, base + side, base + side + 1})
            {
                const float x0 = offset.x + static_cast<float>(child / side) * width;
                const float z0 = offset.z + static_cast<float>(child % side) * depth;
                float xIn, xOut, zIn, zOut;
                if (!Slab(xIn, xOut, x0, x0 + width, origin.x, rx) || !Slab(zIn, zOut, z0, z0 + depth, origin.z, rz))
                    continue;
                if (t < levels)
                {
                    if (xIn > zOut || xOut < zIn)
                        continue;
                }
                else
                {
                    // The finest cells also span their triangles' heights; an empty one has none.
                    const CMeshPartitionCell& cell = cells[child];
                    if (cell.triangles.empty())
                        continue;
                    float yIn, yOut;
                    if (!Slab(yIn, yOut, cell.lowY, cell.highY, origin.y, ry))
                        continue;
                    if (xIn > yOut || xOut < yIn)
                        continue;
                    const float in = std::max(xIn, yIn), out = std::min(xOut, yOut);
                    if (in > zOut || out < zIn)
                        continue;
                }
                g_Walk[t].push_back(child);
            }
        }
    }

    float best = kFar;
    hit.triangle = -1;
    const size_t vertexCount = positions.size();
    for (uint32_t cellNumber : g_Walk[levels])
    {
        for (uint32_t j : m_Partition[levels][cellNumber].triangles)
        {
            // Listed triangles were checked against the positions when the partition was built,
            // but the lists may have changed since (an Index-only change keeps the partition).
            if (static_cast<size_t>(j) * 3 + 2 >= indices.size() || !IsTriangleUsable(indices, vertexCount, j))
                continue;
            float tHit = kFar;
            if (HitTriangle(tHit, origin, direction, positions[indices[j * 3u]], positions[indices[j * 3u + 1]],
                            positions[indices[j * 3u + 2]], 1, best))
            {
                best = tHit;
                hit.triangle = static_cast<int32_t>(j);
            }
        }
    }
    if (hit.triangle < 0)
        return false;
    hit.distance = best;
    hit.point = {origin.x + best * direction.x, origin.y + best * direction.y, origin.z + best * direction.z};
    hit.normal = NormalAt(positions, indices, static_cast<uint32_t>(hit.triangle), hit.point);
    return true;
}

bool CMesh::GetUV(F32X2& uv, int32_t triangle, const F32X3& point)
{
    uv = {0.0f, 0.0f};
    m_Index.Pull();
    m_Position.Pull();
    const std::vector<F32X2>& uvs = m_UV.Get();
    const std::vector<uint32_t>& indices = m_Index.GetStored();
    const std::vector<F32X3>& positions = m_Position.GetStored();
    if (triangle < 0 || static_cast<size_t>(triangle) * 3 + 2 >= indices.size() ||
        !IsTriangleUsable(indices, positions.size(), static_cast<uint32_t>(triangle)))
        return true;
    const uint32_t j = static_cast<uint32_t>(triangle);
    const uint32_t i0 = indices[j * 3], i1 = indices[j * 3 + 1], i2 = indices[j * 3 + 2];
    // The first set holds one pair per vertex; without it there is nothing to blend.
    if (uvs.size() < positions.size())
        return true;
    F32X3 w{};
    BarycentricWeights(w, point, positions[i0], positions[i1], positions[i2]);
    uv = {w.x * uvs[i0].x + w.y * uvs[i1].x + w.z * uvs[i2].x, w.x * uvs[i0].y + w.y * uvs[i1].y + w.z * uvs[i2].y};
    return true;
}

void CMesh::ShapePartitionLevels()
{
    uint32_t& level = m_SpacePartitionLevel.GetStored();
    level = std::min(level, kMaxPartitionLevel);
    for (uint32_t i = 0; i <= kMaxPartitionLevel; ++i)
    {
        // Surplus levels lose their cells but keep their memory for the next rise.
        if (i > level)
            m_Partition[i].clear();
        else
            m_Partition[i].resize(size_t(1) << (2 * i));
    }
}

void CMesh::BuildSpacePartition()
{
    ShapePartitionLevels();
    const uint32_t levels = m_SpacePartitionLevel.GetStored();
    if (levels != 0)
    {
        for (uint32_t i = 0; i <= levels; ++i)
            for (CMeshPartitionCell& cell : m_Partition[i])
            {
                cell.lowY = kFar;
                cell.highY = -kFar;
                cell.triangles.clear();
            }
        const F32X3 size = m_AABBSize.Get();
        const F32X3 offset = m_AABBOffset.Get();
        const std::vector<uint32_t>& indices = m_Index.Get();
        const std::vector<F32X3>& positions = m_Position.Get();
        // The count follows Index, but a build started inside a read of Index may not have
        // announced it yet: never walk past the list itself.
        const uint32_t triangles = std::min<uint32_t>(m_TriangleCount.Get(), static_cast<uint32_t>(indices.size() / 3));
        const uint32_t n = 1u << levels;
        const float sx = static_cast<float>(n) / size.x;
        const float sz = static_cast<float>(n) / size.z;
        std::vector<CMeshPartitionCell>& cells = m_Partition[levels];
        for (uint32_t j = 0; j < triangles; ++j)
        {
            if (!IsTriangleUsable(indices, positions.size(), j))
                continue;
            const F32X3& a = positions[indices[j * 3u]];
            const F32X3& b = positions[indices[j * 3u + 1]];
            const F32X3& c = positions[indices[j * 3u + 2]];
            for (const F32X3* p : {&a, &b, &c})
            {
                const uint32_t ix = CellCoordinate((p->x - offset.x) * sx, n);
                const uint32_t iz = CellCoordinate((p->z - offset.z) * sz, n);
                CMeshPartitionCell& cell = cells[static_cast<size_t>(ix) * n + iz];
                if (!cell.triangles.empty() && cell.triangles.back() == j)
                    continue;
                cell.triangles.push_back(j);
                cell.lowY = std::min({cell.lowY, a.y, b.y, c.y});
                cell.highY = std::max({cell.highY, a.y, b.y, c.y});
            }
        }
    }
    m_SpacePartitionMemory.SetDirty(true);
}
