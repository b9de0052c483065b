/*
 * Measures how a transform stands to a target transform and turns the measure into a band that
 * picks which node of a list is enabled. Distance and angle are measured in Evaluate, which runs
 * when a property, the tracker or the target changes; the speed modes are measured in Step, which
 * needs a time delta. Both paths leave the raw result in m_Measure, write ValueItem through
 * StoreBand, switch the nodes through SelectNode and mark Value dirty, so that PullProperty works
 * it out when it is read. Writing a property or switching a node can run code that destroys the
 * tracker, so both paths check their own handle after each of these calls before touching a member
 * again. DrawDebug rebuilds one set of line buffers that all trackers share.
 */
#include "engine/nodes/spatial/Tracker.h"

#include "engine/core/Frame.h"
#include "engine/core/MathUtil.h"
#include "engine/nodes/transform/TxMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
// The order must match EMode, because the mode is read as an index into this list and compared
// with those values.
const char16_t* const g_ModeOptions[7] = {u"None",     u"Distance",         u"Angle", u"Velocity",
                                          u"VelocityAbsolute", u"VelocityAngular", nullptr};

/// The Node list hears its nodes being touched; Target hears its transform change.
constexpr uint32_t kNodeMask = kMessageTouched;
constexpr uint32_t kTargetMask = kMessageTransform;

constexpr float kDebugBoxEdge = 0.0078125f;
constexpr uint32_t kDebugCircleSegments = 64;

// One set of debug lines shared by every tracker: only one is drawn at a time.
std::vector<F32X3> g_DebugPoints;
std::vector<F32X4> g_DebugColors;
std::vector<uint32_t> g_DebugIndices;

float TrackerLength(const F32X3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

F32X3 Subtract(const F32X3& a, const F32X3& b)
{
    return F32X3{a.x - b.x, a.y - b.y, a.z - b.z};
}

/// acos that tolerates the rounding of unit vectors and quaternions just past +-1, which would
/// otherwise give NaN and poison the measure.
float SafeAcos(float x)
{
    return std::acos(std::min(1.0f, std::max(-1.0f, x)));
}

/// The w of conjugate(b) x a: the cosine of half the rotation that takes b to a.
float RelativeQuaternionW(const F32X4& a, const F32X4& b)
{
    // Equal rotations give 1, so the angle derived from it is 0.
    return b.w * a.w + b.x * a.x + b.y * a.y + b.z * a.z;
}

// Treats p as a row vector with w = 1: the translation sits in m[12] to m[14]. The resulting w is
// not computed, so this suits affine matrices and not projections.
F32X3 TransformPoint(const F32X3& p, const F32X4X4& m)
{
    return F32X3{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                 p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                 p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

void AppendDebugLine(const F32X3& a, const F32X3& b)
{
    // Lines share no vertices, so the current point count is the index of the new pair: with 4
    // points stored, the next line gets indices 4 and 5. Points and colours must grow together,
    // since one index addresses both.
    const uint32_t first = static_cast<uint32_t>(g_DebugPoints.size());
    g_DebugPoints.push_back(a);
    g_DebugPoints.push_back(b);
    g_DebugColors.push_back(F32X4{1.0f, 1.0f, 1.0f, 1.0f});
    g_DebugColors.push_back(F32X4{1.0f, 1.0f, 1.0f, 1.0f});
    g_DebugIndices.push_back(first);
    g_DebugIndices.push_back(first + 1);
}

/// The twelve edges of a cube of the edge length centred on the point.
void AppendDebugBox(const F32X3& centre, float edge)
{
    const float h = 0.5f * edge;
    // Bits 0, 1 and 2 of the corner number choose the positive side in x, y and z.
    auto corner = [&](int i) {
        return F32X3{centre.x + ((i & 1) != 0 ? h : -h), centre.y + ((i & 2) != 0 ? h : -h),
                     centre.z + ((i & 4) != 0 ? h : -h)};
    };
    // Two corners share an edge when their numbers differ in one bit. Drawing from the corner
    // where that bit is clear gives each edge once: corner 0 starts the edges to 1, 2 and 4, and
    // corner 7 starts none.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if ((i & bit) == 0)
                AppendDebugLine(corner(i), corner(i | bit));
}

/// A circle about Y in the XZ plane.
void AppendDebugArc(const F32X3& centre, float radius, uint32_t segments)
{
    // Angle 0 points along +Z. The last segment ends at a full turn, which closes the circle.
    const float step = 2.0f * 3.14159265f / static_cast<float>(segments);
    for (uint32_t i = 0; i < segments; ++i)
    {
        const float a0 = step * static_cast<float>(i);
        const float a1 = step * static_cast<float>(i + 1);
        AppendDebugLine(F32X3{centre.x + radius * std::sin(a0), centre.y, centre.z + radius * std::cos(a0)},
                        F32X3{centre.x + radius * std::sin(a1), centre.y, centre.z + radius * std::cos(a1)});
    }
}
} // namespace

// The first match wins, so the thresholds must ascend. With {10, 20}, 5 gives 0, while 10 and 50
// both give 1. The value of the last threshold never alters the result, because anything that
// reaches it ends in the last band either way.
int32_t FindBand(float x, const std::vector<float>& thresholds)
{
    if (thresholds.empty())
        return -1;
    for (size_t i = 0; i < thresholds.size(); ++i)
        if (x < thresholds[i])
            return static_cast<int32_t>(i);
    return static_cast<int32_t>(thresholds.size() - 1);
}

// Squaring the thresholds spares the caller a square root. With {2, 5} and a distance of 3, x is
// 9: not below 4 but below 25, so the band is 1. A negative threshold acts like its positive
// counterpart.
int32_t FindBandSquared(float x, const std::vector<float>& thresholds)
{
    if (thresholds.empty())
        return -1;
    for (size_t i = 0; i < thresholds.size(); ++i)
        if (x < thresholds[i] * thresholds[i])
            return static_cast<int32_t>(i);
    return static_cast<int32_t>(thresholds.size() - 1);
}

CTxTracker::CTxTracker(const char16_t* name)
    : CTx(name), m_NodeProperty(u"Node", nullptr, 0, u"", kTxSavedFlags, kNodeMask),
      m_TargetProperty(u"Target", u"", u"Tx", kTxSavedFlags, kTargetMask), m_DataProperty(u"Data", kTxSavedFlags),
      m_ModeProperty(u"Mode", kModeDistance, g_ModeOptions, kTxSavedFlags),
      m_ValueProperty(u"Value", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_ValueItemProperty(u"ValueItem", 0u, 4294967295u, 0u, PropertyFlagCopied)
{
    AddProperties(
        {&m_NodeProperty, &m_TargetProperty, &m_DataProperty, &m_ModeProperty, &m_ValueProperty, &m_ValueItemProperty});
}

CTxTracker::~CTxTracker()
{
    // Names the first property the constructor adds; the two must stay in step if the list is
    // reordered.
    RemovePropertiesDownTo(&m_NodeProperty);
}

// Also null when the reference resolves to a node that is not a transform.
CTx* CTxTracker::GetTargetTx() const
{
    return dynamic_cast<CTx*>(m_TargetProperty.GetTargetNode().Get());
}

void CTxTracker::StoreBand(int32_t band)
{
    // An empty threshold list gives band -1, which becomes 4294967295 here. That is why the range
    // of ValueItem reaches the largest 32-bit value.
    const uint32_t item = static_cast<uint32_t>(band);
    if (item != m_ValueItemProperty.Get())
        m_ValueItemProperty.Set(item);
}

// A band past the end of the list, including the 4294967295 that stands for no band, disables
// every live node in it.
void CTxTracker::SelectNode(uint32_t band, std::vector<CPropertyLink>& links)
{
    // Index-based: enabling a node may run code that edits the list.
    for (size_t j = 0; j < links.size(); ++j)
    {
        CHandle node = links[j].GetTargetNode();
        CNode* target = node.As<CNode>();
        // A skipped link still uses up its index, so the bands of later nodes do not shift: with a
        // dead link at 1, band 2 still enables the node at 2.
        if (target == nullptr || !node.IsAlive())
            continue;
        target->StateProperty().SetIndex(j == band ? kStateEnabled : kStateDisabled);
    }
}

// Without a target it returns early, and the measure, the band and the nodes keep their last
// state. In the other modes it does no more than mark Value dirty.
void CTxTracker::Evaluate()
{
    CTx* target = GetTargetTx();
    if (target == nullptr)
        return;
    CHandle keepTarget(target->GetHandle());
    const std::vector<float> data = m_DataProperty.Get();
    const uint32_t mode = m_ModeProperty.GetIndex();
    const CHandle self(GetHandle());
    if (mode == kModeDistance || mode == kModeAngle)
    {
        // Points from the target to the tracker, which decides the sense of the angle below.
        const F32X3 d = Subtract(m_PositionGlobalProperty.Get(), target->PositionGlobalProperty().Get());
        int32_t band;
        if (mode == kModeDistance)
        {
            // Kept squared; PullProperty takes the root when Value is read.
            m_Measure = d.x * d.x + d.y * d.y + d.z * d.z;
            band = FindBandSquared(m_Measure, data);
        }
        else
        {
            // The epsilon keeps the division finite when both objects share a position. The cosine
            // is then 0 and the angle 90 degrees.
            const float dn = 1.0f / (TrackerLength(d) + FLT_EPSILON);
            const F32X4X4& global = m_TxGlobalProperty.Get();
            // The third row of the global matrix is the tracker's Z axis. Its length carries the
            // scale, so it is normalised as well. Since d points away from the target, a target
            // straight ahead along +Z measures 180 degrees and one straight behind measures 0.
            const F32X3 f{global.m[8], global.m[9], global.m[10]};
            const float fn = 1.0f / (TrackerLength(f) + FLT_EPSILON);
            const float cosine = (f.x * d.x + f.y * d.y + f.z * d.z) * fn * dn;
            m_Measure = RadiansToDegrees(SafeAcos(cosine));
            band = FindBand(m_Measure, data);
        }
        StoreBand(band);
        if (!self.IsAlive())
            return;
        SelectNode(static_cast<uint32_t>(band), m_NodeProperty.GetLinks());
        if (!self.IsAlive())
            return;
    }
    m_ValueProperty.SetDirty(true);
}

void CTxTracker::Update()
{
    Step(GetFrameDeltaF64());
}

// Speeds come from the change since the last measured step, with m_Previous holding a distance or
// an angle depending on the mode.
void CTxTracker::Step(double seconds)
{
    const uint32_t mode = m_ModeProperty.GetIndex();
    if (mode != kModeVelocity && mode != kModeVelocityAbsolute && mode != kModeVelocityAngular)
        return;
    // Dividing by a zero (or negative) delta would store an infinite or NaN speed.
    if (!(seconds > 0.0))
        return;
    CTx* target = GetTargetTx();
    CHandle keepTarget(target != nullptr ? target->GetHandle() : GetNullHandle());
    const std::vector<float> data = m_DataProperty.Get();
    float v;
    if (mode == kModeVelocityAngular)
    {
        const F32X4& own = m_QuaternionGlobalProperty.Get();
        // Without a target the rotation is taken against identity, whose relative w is simply the
        // tracker's own w.
        const float w = target != nullptr ? RelativeQuaternionW(own, target->QuaternionGlobalProperty().Get()) : own.w;
        // The angle is stored negated, so the difference below is positive while the rotation
        // between the two grows. Going from 0 to 0.1 radians in 0.05 seconds gives (0 + 0.1) /
        // 0.05 = 2 radians per second.
        const float a = -2.0f * SafeAcos(w);
        v = static_cast<float>((static_cast<double>(m_Previous) - static_cast<double>(a)) / seconds);
        m_Previous = a;
    }
    else
    {
        // Without a target the distance is taken from the world origin.
        F32X3 offset = m_PositionGlobalProperty.Get();
        if (target != nullptr)
            offset = Subtract(offset, target->PositionGlobalProperty().Get());
        const float d = TrackerLength(offset);
        // Positive while approaching: from 10 to 9 units in 0.5 seconds gives (10 - 9) / 0.5 = 2.
        // Moving away gives a negative speed, which falls in the first band if its threshold is 0
        // or more.
        v = static_cast<float>((static_cast<double>(m_Previous) - static_cast<double>(d)) / seconds);
        m_Previous = d;
        if (mode == kModeVelocityAbsolute)
            v = std::fabs(v);
    }
    m_Measure = v;
    const int32_t band = FindBand(v, data);
    const CHandle self(GetHandle());
    StoreBand(band);
    if (!self.IsAlive())
        return;
    SelectNode(static_cast<uint32_t>(band), m_NodeProperty.GetLinks());
    if (!self.IsAlive())
        return;
    m_ValueProperty.SetDirty(true);
}

void CTxTracker::PullProperty(CProperty* property)
{
    if (property == &m_ValueProperty)
    {
        // The measure of a velocity mode may be negative; a switch to "Distance" that found no
        // target leaves it in place, and its root must not become NaN.
        m_ValueProperty.GetStored() = m_ModeProperty.GetIndex() == kModeDistance
                                          ? std::sqrt(std::max(m_Measure, 0.0f))
                                          : m_Measure;
        // The value was written straight into storage, so listeners have to be told separately.
        m_ValueProperty.NotifyChanged();
        return;
    }
    CTx::PullProperty(property);
}

void CTxTracker::OnPropertyChanged(CProperty* property)
{
    if (property == &m_NodeProperty || property == &m_TargetProperty || property == &m_DataProperty ||
        property == &m_ModeProperty)
    {
        // Evaluate may destroy the tracker, and the base class must not be called on it
        // afterwards.
        const CHandle self(GetHandle());
        Evaluate();
        if (!self.IsAlive())
            return;
    }
    CTx::OnPropertyChanged(property);
}

void CTxTracker::OnPropertyDirty(CProperty* property)
{
    CTx::OnPropertyDirty(property);
    if (property == &m_TxGlobalProperty)
        Evaluate();
}

void CTxTracker::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Checking the link separates the target's movement from transform messages that arrive
    // through other references, which the base class handles.
    if (message == kMessageTransform && link.Get() == &m_TargetProperty)
    {
        Evaluate();
        return;
    }
    CTx::HandleMessage(message, sender, link);
}

// All points are built in the tracker's own space, where the tracker is the origin. With Debug
// off, the shared buffers keep the lines of the last tracker drawn.
bool CTxTracker::DrawDebug(const F32X4X4& viewProjection, float size)
{
    if (!m_DebugProperty.Get())
        return false;
    g_DebugPoints.clear();
    g_DebugColors.clear();
    g_DebugIndices.clear();
    const float r = size;
    CTx* target = GetTargetTx();
    F32X3 p{0.0f, 0.0f, 0.0f};
    if (target != nullptr)
        p = TransformPoint(target->PositionGlobalProperty().Get(), m_TxGlobalInverseProperty.Get());
    const F32X3 origin{0.0f, 0.0f, 0.0f};
    const uint32_t mode = m_ModeProperty.GetIndex();
    const std::vector<float> data = m_DataProperty.Get();
    if (mode == kModeDistance)
    {
        // Direction from the target to the tracker (the tracker sits at the origin).
        const float n = 1.0f / (TrackerLength(p) + FLT_EPSILON);
        const F32X3 dir{-p.x * n, -p.y * n, -p.z * n};
        // A quarter turn about Y with y kept: dir (0, 0, 1) gives (1, 0, 0).
        const F32X3 across{dir.z, dir.y, -dir.x};
        for (float t : data)
        {
            // Each threshold is marked t units from the target towards the tracker: with the
            // target at z = -10 and t = 4, the mark starts at z = -6.
            const F32X3 a{p.x + t * dir.x, p.y + t * dir.y, p.z + t * dir.z};
            AppendDebugLine(a, F32X3{a.x + across.x, a.y + across.y, a.z + across.z});
        }
    }
    else if (mode == kModeAngle)
    {
        for (float angle : data)
        {
            // The measure is 180 degrees for a target straight ahead, so a threshold is drawn at
            // 180 minus its value from +Z: 135 appears 45 degrees to either side.
            const float radians = DegreesToRadians(180.0f - angle);
            const float s = std::sin(radians);
            const float c = std::cos(radians);
            AppendDebugLine(F32X3{s * r, 0.0f, c * r}, F32X3{1.25f * s * r, 0.0f, 1.25f * c * r});
            AppendDebugLine(F32X3{-s * r, 0.0f, c * r}, F32X3{-1.25f * s * r, 0.0f, 1.25f * c * r});
        }
    }
    // Without a target p is the origin, and this line has no length.
    AppendDebugLine(origin, p);
    if (mode == kModeAngle)
    {
        const float n = 1.0f / (std::sqrt(p.x * p.x + p.z * p.z) + FLT_EPSILON);
        AppendDebugLine(origin, F32X3{p.x * n * r * r, 0.0f, p.z * n * r * r});
        AppendDebugArc(origin, r, kDebugCircleSegments);
    }
    else
        AppendDebugBox(p, kDebugBoxEdge);
    // Takes the points from tracker space to world space and then through the view projection; the
    // order of the factors matters.
    MultiplyMatrix4x4(m_DebugMatrix, m_TxGlobalProperty.Get(), viewProjection);
    CDebugLines& lines = GetDebugLineBuffers();
    lines.positions = g_DebugPoints;
    lines.colours = g_DebugColors;
    lines.indices = g_DebugIndices;
    SubmitDebugLines(m_DebugMatrix, lines);
    return true;
}

// The reference is to the shared buffer, so the next tracker that draws replaces its contents.
const std::vector<F32X3>& CTxTracker::GetDebugPoints()
{
    return g_DebugPoints;
}

const std::vector<F32X4>& CTxTracker::GetDebugColors()
{
    return g_DebugColors;
}

const std::vector<uint32_t>& CTxTracker::GetDebugIndices()
{
    return g_DebugIndices;
}
