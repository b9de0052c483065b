#include "engine/render/mesh/OutlineTriangulation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

namespace
{
float Turn(const F32X3& a, const F32X3& b, const F32X3& c)
{
    return (c.z - b.z) * (b.x - a.x) - (c.x - b.x) * (b.z - a.z);
}

/// The triangle's scale D and whether P lies in the triangle, in single precision exactly as
/// the ear test has always judged it: an answer near an edge must not depend on the search.
float TriangleScale(const F32X3& A, const F32X3& B, const F32X3& C)
{
    return (A.z - C.z) * (C.x - B.x) + (A.x - C.x) * (B.z - C.z);
}

bool Inside(const F32X3& A, const F32X3& B, const F32X3& C, float D, const F32X3& P)
{
    const float s = (C.z - A.z) * (P.x - C.x) + (A.x - C.x) * (P.z - C.z);
    const float t = (C.x - B.x) * (P.z - C.z) + (B.z - C.z) * (P.x - C.x);
    return D >= 0.0f ? (t >= 0.0f && s >= 0.0f && s + t <= D) : (t <= 0.0f && s <= 0.0f && s + t >= D);
}

/// The outline's points with finite X and Z in a 2-d tree of boxes. A point with an infinite or
/// missing coordinate never passes the single-precision test against a triangle of finite D
/// (its s or t is infinite or not a number), so it is left out; triangles of infinite D are
/// judged by the full scan.
class COutlineTree
{
public:
    explicit COutlineTree(const std::vector<F32X3>& points) : m_Points(points)
    {
        m_Order.reserve(points.size());
        for (uint32_t i = 0; i < points.size(); ++i)
            if (std::isfinite(points[i].x) && std::isfinite(points[i].z))
                m_Order.push_back(i);
        if (m_Order.empty())
            return;
        m_Nodes.reserve(4 * (m_Order.size() / kLeafSize + 1));
        m_Nodes.emplace_back();
        Build(0, 0, static_cast<uint32_t>(m_Order.size()));
    }

    bool IsEar(uint32_t a, uint32_t b, uint32_t c) const
    {
        const F32X3 A = m_Points[a], B = m_Points[b], C = m_Points[c];
        const float D = TriangleScale(A, B, C);
        // No point passes a comparison with a missing D.
        if (std::isnan(D))
            return true;
        if (!std::isfinite(D))
            return IsOutlineEar(m_Points, a, b, c);
        if (m_Nodes.empty())
            return true;
        // s, t and u = D - s - t are affine in P; a box is skipped when one of them is below zero
        // (with D's sign) by more than single precision could misjudge anywhere in it. Every
        // difference is rounded relative to itself, so s is off by a few units in the last place
        // of |AC| |P - C| at most, t of |BC| |P - C|, and u of both; the bounds below are ten
        // times that, with |P - C| taken at the box's farthest corner. The floor covers results
        // rounded in the subnormal range.
        const double sign = D >= 0.0f ? 1.0 : -1.0;
        const double ax = A.x, az = A.z, bx = B.x, bz = B.z, cx = C.x, cz = C.z;
        const double acLength = std::sqrt((ax - cx) * (ax - cx) + (az - cz) * (az - cz));
        const double bcLength = std::sqrt((bx - cx) * (bx - cx) + (bz - cz) * (bz - cz));
        constexpr double kSlack = 1e-5, kFloor = 1e-43;
        const double slackS = kSlack * acLength, slackT = kSlack * bcLength, slackU = 2.0 * (slackS + slackT);
        // s = sx (P.x - C.x) + sz (P.z - C.z), likewise t; u = D - s - t.
        const double sx = sign * (cz - az), sz = sign * (ax - cx);
        const double tx = sign * (bz - cz), tz = sign * (cx - bx);
        const double ux = -sx - tx, uz = -sz - tz, u0 = sign * double(D);

        uint32_t stack[64];
        uint32_t depth = 0;
        stack[depth++] = 0;
        while (depth > 0)
        {
            const SNode& node = m_Nodes[stack[--depth]];
            const double midX = (double(node.minX) + node.maxX) * 0.5 - cx;
            const double midZ = (double(node.minZ) + node.maxZ) * 0.5 - cz;
            const double halfX = (double(node.maxX) - node.minX) * 0.5, halfZ = (double(node.maxZ) - node.minZ) * 0.5;
            const double maxS = sx * midX + sz * midZ + std::abs(sx) * halfX + std::abs(sz) * halfZ;
            const double maxT = tx * midX + tz * midZ + std::abs(tx) * halfX + std::abs(tz) * halfZ;
            const double maxU = u0 + ux * midX + uz * midZ + std::abs(ux) * halfX + std::abs(uz) * halfZ;
            // At least the distance to the farthest corner.
            const double far = std::abs(midX) + halfX + std::abs(midZ) + halfZ;
            if (maxS < -(far * slackS + kFloor) || maxT < -(far * slackT + kFloor) || maxU < -(far * slackU + kFloor))
                continue;
            if (node.first == 0)
            {
                for (uint32_t k = node.begin; k < node.end; ++k)
                {
                    const uint32_t i = m_Order[k];
                    if (i != a && i != b && i != c && Inside(A, B, C, D, m_Points[i]))
                        return false;
                }
                continue;
            }
            stack[depth++] = node.first;
            stack[depth++] = node.first + 1;
        }
        return true;
    }

private:
    static constexpr uint32_t kLeafSize = 8;

    struct SNode
    {
        float minX, minZ, maxX, maxZ;
        uint32_t begin, end;
        /// The first of the two children (the second follows it), 0 for a leaf.
        uint32_t first;
    };

    /// Fills the node in its slot and splits it at the median of the longer side; the depth
    /// stays below 32 for any count that fits in 32 bits, which the query's stack relies on.
    void Build(uint32_t slot, uint32_t begin, uint32_t end)
    {
        const F32X3& head = m_Points[m_Order[begin]];
        SNode node{head.x, head.z, head.x, head.z, begin, end, 0};
        for (uint32_t k = begin + 1; k < end; ++k)
        {
            const F32X3& p = m_Points[m_Order[k]];
            node.minX = std::min(node.minX, p.x);
            node.maxX = std::max(node.maxX, p.x);
            node.minZ = std::min(node.minZ, p.z);
            node.maxZ = std::max(node.maxZ, p.z);
        }
        if (end - begin <= kLeafSize)
        {
            m_Nodes[slot] = node;
            return;
        }
        const bool alongX = double(node.maxX) - node.minX >= double(node.maxZ) - node.minZ;
        const uint32_t middle = begin + (end - begin) / 2;
        std::nth_element(m_Order.begin() + begin, m_Order.begin() + middle, m_Order.begin() + end,
                         [this, alongX](uint32_t l, uint32_t r) {
                             return alongX ? m_Points[l].x < m_Points[r].x : m_Points[l].z < m_Points[r].z;
                         });
        node.first = static_cast<uint32_t>(m_Nodes.size());
        m_Nodes[slot] = node;
        m_Nodes.emplace_back();
        m_Nodes.emplace_back();
        Build(node.first, begin, middle);
        Build(node.first + 1, middle, end);
    }

    const std::vector<F32X3>& m_Points;
    std::vector<uint32_t> m_Order;
    std::vector<SNode> m_Nodes;
};
} // namespace

bool IsOutlineEar(const std::vector<F32X3>& p, uint32_t a, uint32_t b, uint32_t c)
{
    const F32X3 A = p[a], B = p[b], C = p[c];
    const float D = TriangleScale(A, B, C);
    for (uint32_t i = 0; i < p.size(); ++i)
        if (i != a && i != b && i != c && Inside(A, B, C, D, p[i]))
            return false;
    return true;
}

bool TriangulateOutline(const std::vector<F32X3>& points, std::vector<uint32_t>& index)
{
    if (points.size() > kMaxOutlinePoints)
        return false;
    const uint32_t n = static_cast<uint32_t>(points.size());
    if (n < 3)
        return true;
    if (n > kMaxScannedOutlinePoints)
    {
        // Triangles through such points are judged by the full scan, n times n.
        constexpr float kFar = 1e18f;
        for (const F32X3& p : points)
            if (std::abs(p.x) > kFar || std::abs(p.z) > kFar)
                return false;
    }
    // The remaining corners in increasing order, closed into a ring: place 0 is the lowest.
    std::vector<uint32_t> previous(n), next(n);
    for (uint32_t i = 0; i < n; ++i)
    {
        previous[i] = i == 0 ? n - 1 : i - 1;
        next[i] = i == n - 1 ? 0 : i + 1;
    }
    const COutlineTree tree(points);
    // A corner's ear status depends on its neighbours and the fixed point list only, so a cut
    // changes the status of its two neighbours alone. The queue holds the corners whose status
    // is not known, lowest first: a corner below the lowest of them was judged no ear with its
    // present neighbours, so the first ear found from the bottom of the queue is the one the
    // restarted scan would cut. Corners far up the list are judged only when they come to that.
    std::vector<uint8_t> queued(n, 1), alive(n, 1);
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i)
        order[i] = i;
    // An ascending list is already a heap of the lowest first.
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<uint32_t>> unknown(std::greater<uint32_t>(),
                                                                                         std::move(order));
    auto requeue = [&](uint32_t k) {
        if (queued[k] == 0)
        {
            queued[k] = 1;
            unknown.push(k);
        }
    };
    uint32_t last = n - 1, left = n;
    while (left > 2)
    {
        uint32_t k = last;
        bool cut = false;
        while (!cut && !unknown.empty())
        {
            const uint32_t candidate = unknown.top();
            unknown.pop();
            if (alive[candidate] == 0)
                continue;
            queued[candidate] = 0;
            const uint32_t a = previous[candidate], c = next[candidate];
            cut = Turn(points[a], points[candidate], points[c]) >= 0.0f && tree.IsEar(a, candidate, c);
            if (cut)
                k = candidate;
        }
        if (cut)
            index.insert(index.end(), {next[k], k, previous[k]});
        // Without an ear the last place drops its corner, reflex or not: a pass that finds no
        // ear (repeated points, a cut-off straight corner) would otherwise repeat forever.
        const uint32_t a = previous[k], c = next[k];
        next[a] = c;
        previous[c] = a;
        alive[k] = 0;
        if (k == last)
            last = a;
        --left;
        requeue(a);
        requeue(c);
    }
    return true;
}
