/*
 * Builds a fading ribbon from a ring of recorded emitter transforms. On each frame Update drops at
 * most one aged point, records the emitter at m_Head, publishes the ring's state and has Generate
 * rewrite the vertex lists. m_Tail is the oldest point; m_Head is the live one, which follows the
 * emitter until it is far enough from the point before it. Equal indices mean an empty ring, so a
 * trail holds either no points or at least two. Handles are checked after notifications and
 * property reads, as the node may be gone by then.
 */
#include "engine/render/mesh/MeshTrail.h"

#include "engine/core/Counter.h"
#include "engine/core/Log.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/shape/ShapeMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using namespace shape_math;

namespace
{
constexpr uint32_t kMeshTrailSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Both the default of `MaxEdges` and the ring's first size: later only Restart sizes the ring, so
// the two must agree.
constexpr uint32_t kDefaultMaxEdges = 10;

F32X3 Row(const F32X4X4& m, int row)
{
    return {m.m[4 * row], m.m[4 * row + 1], m.m[4 * row + 2]};
}

// value x 255 + 0.5, truncated, held to a byte.
uint8_t ColourByte(float value)
{
    const float scaled = value * 255.0f + 0.5f;
    // The negated test also catches NaN, which must not reach the cast. For 0.5 the sum is 128;
    // for 1 it is 255.5, held to 255.
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}
} // namespace

CMeshTrail::CMeshTrail(const char16_t* name)
    : CMesh(name), m_Emitter(u"Emitter", u"", u"Tx", kMeshTrailSaved, 0),
      m_Target(u"Target", u"", u"Tx", kMeshTrailSaved, 0),
      m_Resolution(u"Resolution", -FLT_MAX, FLT_MAX, 10.0f, kMeshTrailSaved),
      m_MaxEdges(u"MaxEdges", 0u, UINT32_MAX, kDefaultMaxEdges, kMeshTrailSaved),
      m_Size(u"Size", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshTrailSaved),
      m_Fade(u"Fade", -FLT_MAX, FLT_MAX, 1.0f, kMeshTrailSaved),
      m_Tile(u"Tile", -FLT_MAX, FLT_MAX, F32X2{1, 1}, kMeshTrailSaved),
      m_PathIndexing(u"PathIndexing", 0u, UINT32_MAX, U32X3{0, 0, 0}, PropertyFlagCopied),
      m_Color(u"Color", kMeshTrailSaved)
{
    AddProperties({&m_Emitter, &m_Target, &m_Resolution, &m_MaxEdges, &m_Size, &m_Fade, &m_Tile, &m_PathIndexing,
                   &m_Color});
    m_ModeRGBA.ClearFlags(PropertyFlagDirty);
    m_ModeRGBA.GetStoredIndex() = 1; // "ColorNone"
    m_ModeRGBA.NotifyChanged();
    m_ModeRGBA.SetFlags(PropertyFlagCopied);
    PrepareGenerated({&m_Position, &m_Normal, &m_UV, &m_Index}, 1);
    // The ring exists from the start: a trail left at the default size draws too.
    m_Points.resize(kDefaultMaxEdges);
}

CMeshTrail::~CMeshTrail()
{
    // The properties are members and die before the base, so it has to let go of them first.
    RemovePropertiesDownTo(&m_Emitter);
}

// Counts both ends: in a ring of 10, tail 8 and head 1 give 10 + 1 - 8 + 1 = 4 points (8, 9, 0,
// 1). Equal indices give 0, never 1.
uint32_t CMeshTrail::PointCount() const
{
    const uint32_t size = static_cast<uint32_t>(m_Points.size());
    if (m_Tail < m_Head)
        return m_Head - m_Tail + 1;
    if (m_Tail > m_Head)
        return size + m_Head - m_Tail + 1;
    return 0;
}

uint32_t CMeshTrail::NextIndex(uint32_t index) const
{
    return index + 1 >= m_Points.size() ? 0 : index + 1;
}

uint32_t CMeshTrail::PreviousIndex(uint32_t index) const
{
    return index == 0 ? static_cast<uint32_t>(m_Points.size()) - 1 : index - 1;
}

// A full ring gives up its oldest point here: with 10 slots, tail 0 and head 9, the head wraps to
// 0 and pushes the tail to 1.
void CMeshTrail::AdvanceHead()
{
    m_Head = NextIndex(m_Head);
    if (m_Head == m_Tail)
        m_Tail = NextIndex(m_Tail);
}

bool CMeshTrail::DropOldest()
{
    if (m_Tail == m_Head)
        return false;
    m_Tail = NextIndex(m_Tail);
    return true;
}

// The age is turned from microseconds to seconds. A fade of 0 or less expires a point at once; a
// NaN fade never does.
bool CMeshTrail::IsExpired(uint32_t index, uint64_t now)
{
    return static_cast<float>(now - m_Points[index].time) * 0.000001f >= m_Fade.Get();
}

void CMeshTrail::WritePoint(uint32_t index, const F32X4X4& transform, uint64_t now, float length)
{
    CTrailPoint& point = m_Points[index];
    point.transform = transform;
    point.time = now;
    // A reused slot may still carry the break of an older stroke.
    point.breakHere = false;
    point.length = length;
}

void CMeshTrail::PublishIndexing()
{
    m_PathIndexing.ClearFlags(PropertyFlagDirty);
    m_PathIndexing.GetStored() = U32X3{PointCount(), m_Tail, m_Head};
    m_PathIndexing.NotifyChanged();
}

void CMeshTrail::Restart()
{
    uint32_t edges = m_MaxEdges.Get();
    if (edges > kMaxEdgesLimit)
    {
        PrintLog(4, u"Mesh:Trail %ls: MaxEdges %u is more than %u; %u are kept.", GetPathText().c_str(), edges,
                 kMaxEdgesLimit, kMaxEdgesLimit);
        edges = kMaxEdgesLimit;
    }
    m_Points.resize(edges);
    m_Tail = m_Head = 0;
    // Taken before the first notification, after which this node may no longer exist.
    const CHandle self(GetHandle());
    PublishIndexing();
    for (CProperty* list : {static_cast<CProperty*>(&m_Position), static_cast<CProperty*>(&m_ColorOpacity),
                            static_cast<CProperty*>(&m_Mask), static_cast<CProperty*>(&m_Normal),
                            static_cast<CProperty*>(&m_UV), static_cast<CProperty*>(&m_Index)})
    {
        if (!self.IsAlive())
            return;
        list->SetDirty(true);
    }
    if (self.IsAlive())
        Touch();
}

void CMeshTrail::OnPropertyChanged(CProperty* property)
{
    if (property == &m_MaxEdges)
        Restart();
    else
        CMesh::OnPropertyChanged(property);
}

void CMeshTrail::Update()
{
    CTx* emitter = dynamic_cast<CTx*>(m_Emitter.GetTargetNode().Get());
    if (emitter == nullptr || m_Points.empty())
        return;
    const CHandle self(GetHandle()), hold(emitter->GetHandle());
    const uint32_t count = PointCount();
    const uint64_t now = ReadCounterMicroseconds();
    // The tail goes only once the next point has expired too, as the segment between them still
    // shows while that one is fading.
    if (count != 0 && IsExpired(m_Tail, now) && IsExpired(NextIndex(m_Tail), now))
        DropOldest();
    // Counted again: dropping one of two points leaves 0, and a new stroke then starts below.
    const uint32_t e = PointCount();
    if (emitter->GetStateIndex() == kStateEnabled)
    {
        const F32X4X4 global = emitter->TxGlobalProperty().Get();
        if (!self.IsAlive() || !hold.IsAlive())
            return;
        if (e != 0 && !m_Points[m_Head].breakHere)
        {
            const uint32_t prev = PreviousIndex(m_Head);
            const F32X3 at = emitter->PositionGlobalProperty().Get();
            const float d = Length(at - Row(m_Points[prev].transform, 3));
            const float length = d + m_Points[prev].length;
            // At a resolution of 10, an emitter more than 0.1 from the point before the head
            // leaves the head behind as a fixed point; until then the head just moves along.
            if (d > 1.0f / m_Resolution.Get())
                AdvanceHead();
            // An unchanged transform does not renew the time, so a trail at rest goes on ageing.
            if (std::memcmp(&m_Points[m_Head].transform, &global, sizeof(F32X4X4)) != 0)
                WritePoint(m_Head, global, now, length);
        }
        else
        {
            // A stroke starts with two points at one place: a fixed start and a head to move away
            // from it. Advancing first spares the old stroke's last point, whose break flag keeps
            // the strokes apart.
            if (e != 0)
                AdvanceHead();
            WritePoint(m_Head, global, now, 0.0f);
            AdvanceHead();
            WritePoint(m_Head, global, now, 0.0f);
        }
    }
    else if (e > 1)
        m_Points[m_Head].breakHere = true;
    PublishIndexing();
    if (self.IsAlive())
        Generate(nullptr);
}

// Walks the ring from tail to head, writing three vertices per point (edge, centre, edge) and four
// triangles per drawn segment. With fewer than two points the box stays as it was.
bool CMeshTrail::Generate(CProperty*)
{
    BeginBuild({&m_Position, &m_ColorOpacity, &m_Normal, &m_UV, &m_Index});
    m_Mask.ClearFlags(PropertyFlagDirty);
    m_Mask.GetStored().clear();
    const uint32_t size = static_cast<uint32_t>(m_Points.size());
    const uint32_t segments = m_Tail < m_Head ? m_Head - m_Tail : (m_Tail > m_Head ? size + m_Head - m_Tail : 0);
    const uint32_t points = segments + 1;
    const CHandle self(GetHandle());
    if (points >= 2)
    {
        std::vector<F32X3>& position = m_Position.GetStored();
        std::vector<U8X4>& colour = m_ColorOpacity.GetStored();
        std::vector<float>& mask = m_Mask.GetStored();
        std::vector<F32X3>& normal = m_Normal.GetStored();
        std::vector<F32X2>& uv = m_UV.GetStored();
        std::vector<uint32_t>& index = m_Index.GetStored();
        position.assign(3 * size_t(points), F32X3{});
        colour.assign(3 * size_t(points), U8X4{0, 0, 0, 0});
        mask.assign(3 * size_t(points), 0.0f);
        normal.assign(3 * size_t(points), F32X3{});
        uv.assign(3 * size_t(points), F32X2{0.0f, 0.0f});
        // Segments skipped at a break leave zeros at the end of this list: triangles with no area.
        index.assign(12 * size_t(segments), 0u);

        CNode* targetNode = m_Target.GetTargetNode().As<CNode>();
        CTx* target = dynamic_cast<CTx*>(targetNode);
        const bool useTarget = target != nullptr && target->GetStateIndex() != kStateDisabled;
        const F32X3 t = useTarget ? target->PositionGlobalProperty().Get() : F32X3{};
        if (!self.IsAlive())
            return false;
        const uint64_t now = ReadCounterMicroseconds();
        const float fade = m_Fade.Get();
        const F32X2 halfWidth = m_Size.Get();
        const F32X2 tile = m_Tile.Get();
        const std::vector<F32X3>& colours = m_Color.Get();
        size_t written = 0;
        uint32_t n = m_Tail;
        for (uint32_t j = 0; j < points; ++j, n = NextIndex(n))
        {
            const CTrailPoint& point = m_Points[n];
            float g = 0.0f;
            // A fade of 0, below it or NaN has no time to live: faded at once, not NaN.
            if (n != m_Tail && fade > 0.0f)
            {
                // g runs from 1 for a fresh point to 0 for a faded one; half way through the fade
                // it is 0.5 ^ 2.2, about 0.22.
                const float a = std::clamp(static_cast<float>(now - point.time) * 0.000001f / fade, 0.0f, 1.0f);
                g = std::pow(1.0f - a, 2.2f);
            }
            const float h = halfWidth.x * g + halfWidth.y * (1.0f - g);
            F32X3 rgb{1.0f, 1.0f, 1.0f};
            if (!colours.empty())
            {
                // Fresh points take the first colour, faded ones the last: with 3 colours and g =
                // 0.25, f is 1.5, an even mix of the second and third. As g stays in 0 .. 1, both
                // indices stay in range.
                const float f = static_cast<float>(colours.size() - 1) * (1.0f - g);
                const float lo = std::floor(f), hi = std::ceil(f);
                const F32X3 a = colours[static_cast<size_t>(lo)], b = colours[static_cast<size_t>(hi)];
                rgb = lo == hi ? a : a * (1.0f - (f - lo)) + b * (f - lo);
            }
            // The head is transparent too, so the ribbon has no hard edge at the emitter.
            const float alpha = j == points - 1 ? 0.0f : g;
            const F32X3 p = Row(point.transform, 3);
            F32X3 side, up;
            if (useTarget)
            {
                const F32X3 v = Unit(t - p);
                const F32X3 d = Unit(n == m_Tail ? Row(m_Points[NextIndex(n)].transform, 3) - p
                                                 : p - Row(m_Points[PreviousIndex(n)].transform, 3));
                // Square to both the path and the line to the target, so the ribbon faces the
                // target. It is not scaled back to unit length: the ribbon narrows where the path
                // runs towards the target.
                side = Cross(v, d);
                up = Cross(side, d);
            }
            else
            {
                side = Row(point.transform, 0);
                up = Row(point.transform, 1);
            }
            const U8X4 bytes{ColourByte(rgb.x), ColourByte(rgb.y), ColourByte(rgb.z), ColourByte(alpha)};
            const F32X3 at[3] = {p + side * h, p, p - side * h};
            const float v[3] = {0.0f, 0.5f * tile.y, tile.y};
            for (int k = 0; k < 3; ++k)
            {
                const size_t o = 3 * size_t(j) + k;
                position[o] = at[k];
                normal[o] = up;
                colour[o] = bytes;
                mask[o] = alpha;
                uv[o] = {point.length * tile.x, v[k]};
            }
            if (j + 1 < points && !point.breakHere)
            {
                // b is this point's centre vertex and b + 3 the next one's: for j = 0 the
                // triangles are 0 4 3, 0 1 4, 1 2 4 and 2 5 4.
                const uint32_t b = 3 * j + 1;
                const uint32_t quad[12] = {b - 1, b + 3, b + 2, b - 1, b, b + 3, b, b + 1, b + 3, b + 1, b + 4, b + 3};
                std::copy(quad, quad + 12, index.begin() + static_cast<std::ptrdiff_t>(written));
                written += 12;
            }
        }
        F32X3 lo = position[0], hi = position[0];
        for (const F32X3& q : position)
        {
            lo = Min(lo, q);
            hi = Max(hi, q);
        }
        // Offset and size are both stored before either is announced, so a listener does not read
        // a new offset with an old size.
        m_AABBSize.ClearFlags(PropertyFlagDirty);
        m_AABBOffset.ClearFlags(PropertyFlagDirty);
        m_AABBSize.GetStored() = hi - lo;
        m_AABBOffset.GetStored() = lo;
        m_AABBOffset.NotifyChanged();
        if (self.IsAlive())
            m_AABBSize.NotifyChanged();
    }
    if (!self.IsAlive())
        return false;
    FinishBuild({&m_Index, &m_Position, &m_ColorOpacity, &m_Mask, &m_UV, &m_Normal});
    return true;
}

CNode* CreateMeshTrailNode(const char16_t* name)
{
    return new CMeshTrail(name);
}

// A disabled trail neither records nor drops points, but their time stamps stand, so the pause
// counts towards their age.
void UpdateMeshTrailNode(CNode* node)
{
    if (CMeshTrail* trail = PassNodeAs<CMeshTrail>(node))
        if (!trail->IsDisabledGlobally())
            trail->Update();
}
