/*
 * Holds two components that derive values from the transform they are attached to.
 * CComponentVelocity compares the parent's position between steps, publishes the speed and can
 * turn a target transform to face the direction of travel; its Forward is worked out when pulled.
 * CComponentProjection maps the parent's position through a view's camera to pixels and a depth
 * value, also when pulled. Its single Project call fills both outputs, so they are marked dirty
 * and announced together. The pixel sizes come from a reader function that has to be installed
 * first; until then, a point that reaches the projection is reported as off screen.
 */
#include "engine/nodes/spatial/Velocity.h"

#include "engine/core/Frame.h"
#include "engine/nodes/transform/Tx.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kVelocitySavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kPulledFlags = PropertyFlagCopied | PropertyFlagDirty;
/// Keeps the normalising divisions finite for zero vectors.
constexpr float kEpsilon = 1.1920929e-7f;

ProjectionViewMetricsReader g_ViewMetricsReader = nullptr;

float VelocityLength(const F32X3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

F32X3 VelocityCross(const F32X3& a, const F32X3& b)
{
    return F32X3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

F32X3 Scale(const F32X3& v, float s)
{
    return F32X3{v.x * s, v.y * s, v.z * s};
}

// Pulls the reference before resolving it. Null when it resolves to nothing or to a node that is
// not a transform, so callers must test the result.
CTx* ReadTx(CPropertyReference& reference)
{
    reference.Pull();
    return dynamic_cast<CTx*>(reference.GetTargetNode().As<CNode>());
}
} // namespace

// ---- Component:Velocity -----------------------------------------------------------------------

CComponentVelocity::CComponentVelocity(const char16_t* name)
    : CTxAttachedNode(name, kMessageTransform | kMessageTouched),
      m_VelocityProperty(u"Velocity", false, kVelocitySavedFlags),
      m_VelocitySpeedProperty(u"VelocitySpeed", -FLT_MAX, FLT_MAX, 0.0f, kPulledFlags),
      m_VelocityTargetProperty(u"VelocityTarget", u"", u"Tx", kVelocitySavedFlags, 0),
      m_ForwardProperty(u"Forward", -FLT_MAX, FLT_MAX, F32X3{0.0f, 0.0f, 0.0f}, PropertyFlagCopied)
{
    AddProperties({&m_VelocityProperty, &m_VelocitySpeedProperty, &m_VelocityTargetProperty, &m_ForwardProperty});
}

CComponentVelocity::~CComponentVelocity()
{
    // Must name the first property added in the constructor.
    RemovePropertiesDownTo(&m_VelocityProperty);
}

void CComponentVelocity::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Forward depends on the parent's matrix, so a transform message just marks it dirty and the
    // work waits for the next read. The message is not passed on to the base class.
    if (message == kMessageTransform)
    {
        m_ForwardProperty.SetDirty(true);
        return;
    }
    CTxAttachedNode::HandleMessage(message, sender, link);
}

void CComponentVelocity::PullProperty(CProperty* property)
{
    if (property != &m_ForwardProperty)
    {
        CTxAttachedNode::PullProperty(property);
        return;
    }
    // Without a parent, Forward is the world's +Z.
    F32X3 forward{0.0f, 0.0f, 1.0f};
    if (CTx* parent = ReadTx(m_ParentProperty))
    {
        const F32X4X4& global = parent->TxGlobalProperty().Get();
        const F32X3 z{global.m[8], global.m[9], global.m[10]};
        // Dividing by the length removes the parent's scale: an axis of (0, 0, 2) becomes (0, 0,
        // 1) to within rounding. An axis scaled to zero stays a zero vector.
        forward = Scale(z, 1.0f / (VelocityLength(z) + kEpsilon));
    }
    m_ForwardProperty.Set(forward);
}

void CComponentVelocity::Update()
{
    Step(GetFrameDeltaF64());
}

void CComponentVelocity::Step(double seconds)
{
    CTx* parent = ReadTx(m_ParentProperty);
    if (parent == nullptr || IsDisabledGlobally())
        return;
    if (!m_VelocityProperty.Get())
    {
        // Compared first so that a component that is switched off does not announce a change on
        // each step.
        if (m_VelocitySpeedProperty.GetStored() != 0.0f)
            m_VelocitySpeedProperty.Set(0.0f);
        m_Previous = m_Current = F32X3{0.0f, 0.0f, 0.0f};
        return;
    }
    m_Current = parent->PositionGlobalProperty().Get();
    // A frame of no length (or a broken clock) has no speed: dividing by it would publish an
    // infinite or undefined one. The next frame measures from here.
    if (!(seconds > 0.0) || !std::isfinite(seconds))
    {
        // VelocitySpeed is not written on this path, so it keeps the last speed measured.
        m_Previous = m_Current;
        return;
    }
    // A move of (3, 0, 4) in 0.5 seconds is scaled by 2 to (6, 0, 8), a speed of 10.
    const float inverseSeconds = static_cast<float>(1.0 / seconds);
    const F32X3 v{(m_Current.x - m_Previous.x) * inverseSeconds, (m_Current.y - m_Previous.y) * inverseSeconds,
                  (m_Current.z - m_Previous.z) * inverseSeconds};
    const float speed = VelocityLength(v);
    m_VelocitySpeedProperty.Set(speed);
    if (CTx* target = ReadTx(m_VelocityTargetProperty))
    {
        // The test for zero avoids dividing by it; the zero vector then marks the case of no
        // heading.
        const F32X3 dir = speed != 0.0f ? Scale(v, 1.0f / speed) : F32X3{0.0f, 0.0f, 0.0f};
        if (dir.x == 0.0f && dir.y == 0.0f && dir.z == 0.0f)
        {
            // Standing still has no heading: the target is left unrotated, quietly.
            target->TxGlobalProperty().GetStored() = IdentityMatrix4x4();
            m_Previous = m_Current;
            return;
        }
        // Builds a frame around the heading: world up cross dir gives the right axis, and dir
        // cross right gives an up axis square to both. For dir (0, 0, 1) these are (1, 0, 0) and
        // (0, 1, 0), which is no rotation at all.
        F32X3 r = VelocityCross(F32X3{0.0f, 1.0f, 0.0f}, dir);
        r = Scale(r, 1.0f / (VelocityLength(r) + kEpsilon));
        F32X3 u = VelocityCross(dir, r);
        u = Scale(u, 1.0f / (VelocityLength(u) + kEpsilon));
        // Rows hold right, up, forward and position, the same layout PullProperty reads its Z axis
        // from. The unit axes replace any scale the target had, and the zero initialisation
        // supplies the remaining elements of the last column.
        F32X4X4 pose{};
        pose.m[0] = r.x;
        pose.m[1] = r.y;
        pose.m[2] = r.z;
        pose.m[4] = u.x;
        pose.m[5] = u.y;
        pose.m[6] = u.z;
        pose.m[8] = dir.x;
        pose.m[9] = dir.y;
        pose.m[10] = dir.z;
        pose.m[12] = m_Current.x;
        pose.m[13] = m_Current.y;
        pose.m[14] = m_Current.z;
        pose.m[15] = 1.0f;
        // Unlike the standstill case, this goes through Set, and it writes the global matrix
        // directly.
        target->TxGlobalProperty().Set(pose);
    }
    // Has to come after the speed is taken, as it becomes the starting point of the next step.
    m_Previous = m_Current;
}

// ---- Component:Projection ---------------------------------------------------------------------

void SetProjectionViewMetricsReader(ProjectionViewMetricsReader reader)
{
    // Replaces any earlier reader. With null, points that would be projected are reported at
    // kOffScreen.
    g_ViewMetricsReader = reader;
}

CComponentProjection::CComponentProjection(const char16_t* name)
    : CTxAttachedNode(name, 0), m_ViewProperty(u"View", u"", nullptr, kVelocitySavedFlags, 0),
      m_ProjectionXYProperty(u"ProjectionXY", -FLT_MAX, FLT_MAX, F32X2{0, 0}, PropertyFlagCopied),
      m_ProjectionZProperty(u"ProjectionZ", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_PixelFitProperty(u"PixelFit", false, kVelocitySavedFlags),
      m_InvertyIProperty(u"InvertyI", false, kVelocitySavedFlags),
      m_KeepInBorderProperty(u"KeepInBorder", true, kVelocitySavedFlags)
{
    AddProperties({&m_ViewProperty, &m_ProjectionXYProperty, &m_ProjectionZProperty, &m_PixelFitProperty,
                   &m_InvertyIProperty, &m_KeepInBorderProperty});
}

CComponentProjection::~CComponentProjection()
{
    RemovePropertiesDownTo(&m_ViewProperty);
}

// Both outputs come from the same projection, so they go stale together. Nothing is computed until
// one of them is read.
void CComponentProjection::MarkDirty()
{
    m_ProjectionXYProperty.SetDirty(true);
    m_ProjectionZProperty.SetDirty(true);
}

void CComponentProjection::Project()
{
    // Works on the stored values directly, so that nobody is notified until both are final.
    F32X2& xy = m_ProjectionXYProperty.GetStored();
    float& z = m_ProjectionZProperty.GetStored();
    // These zeros are the result when the component is disabled or the parent, view or camera is
    // missing. That differs from kOffScreen, which means there was a camera but the point cannot
    // be shown.
    xy = F32X2{0.0f, 0.0f};
    z = 0.0f;
    CTx* parent = IsDisabledGlobally() ? nullptr : ReadTx(m_ParentProperty);
    m_ViewProperty.Pull();
    CNode* view = m_ViewProperty.GetTargetNode().As<CNode>();
    CTx* camera = nullptr;
    if (parent != nullptr && view != nullptr && !view->IsDisabledGlobally())
    {
        // The view's camera is looked up by property name; a view without a reference called
        // Camera3 leaves the camera null.
        if (auto* camera3 = dynamic_cast<CPropertyReference*>(view->GetProperty(u"Camera3").As<CProperty>()))
            camera = ReadTx(*camera3);
    }
    // The camera brings its matrices up to date when asked for them.
    const CCameraMatrices* matrices = camera != nullptr ? camera->GetCameraMatrices() : nullptr;
    if (matrices != nullptr)
    {
        const F32X4X4& global = parent->TxGlobalProperty().Get();
        const F32X4X4& m = matrices->viewProjection;
        const float px = global.m[12], py = global.m[13], pz = global.m[14];
        // Multiplies the parent's position, as a row vector with w = 1, by the view projection to
        // get clip coordinates.
        const float cx = px * m.m[0] + py * m.m[4] + pz * m.m[8] + m.m[12];
        const float cy = px * m.m[1] + py * m.m[5] + pz * m.m[9] + m.m[13];
        const float cz = px * m.m[2] + py * m.m[6] + pz * m.m[10] + m.m[14];
        const float cw = px * m.m[3] + py * m.m[7] + pz * m.m[11] + m.m[15];
        CProjectionViewMetrics metrics;
        // A view that has not rendered has no pixels yet: its points are nowhere on screen.
        const bool rendered = g_ViewMetricsReader != nullptr && g_ViewMetricsReader(view, metrics) &&
                              metrics.renderWidth > 0.0f && metrics.renderHeight > 0.0f;
        // Tested before the divide by cw, since points with cz at or below 0 or with cw of 0 have
        // no usable screen position. The depth output stays 0 here.
        if (cz <= 0.0f || cw == 0.0f || !rendered)
            xy = F32X2{kOffScreen, kOffScreen};
        else
        {
            float x = cx * (1.0f / cw);
            float y = cy * (1.0f / cw);
            const F32X3 p = parent->PositionGlobalProperty().Get();
            const F32X3 c = camera->PositionGlobalProperty().Get();
            // The squared distance from camera to parent, with no root taken: 3 units apart gives
            // 9.
            float depth = (p.x - c.x) * (p.x - c.x) + (p.y - c.y) * (p.y - c.y) + (p.z - c.z) * (p.z - c.z);
            // Moves -1..1 to 0..1 and then to pixels below: x = 0.5 becomes 0.75, which is 600 at
            // a render width of 800.
            x = (x + 1.0f) * 0.5f;
            y = (y + 1.0f) * 0.5f;
            if (m_InvertyIProperty.Get())
            {
                // The option negates the depth as well as mirroring y, so 0.25 becomes 0.75. The
                // mirroring must happen while y is still in 0..1.
                depth = -depth;
                y = 1.0f - y;
            }
            x *= metrics.renderWidth;
            y *= metrics.renderHeight;
            if (m_PixelFitProperty.Get())
            {
                x = std::round(x);
                y = std::round(y);
                depth = std::round(depth);
            }
            if (m_KeepInBorderProperty.Get())
            {
                // Clamps to the target size, although the scaling used the render size. It runs
                // after the rounding, so the limits hold for the final value. Points already set
                // to kOffScreen do not come this way and are not pulled back to the border.
                x = std::min(std::max(x, 0.0f), metrics.targetWidth);
                y = std::min(std::max(y, 0.0f), metrics.targetHeight);
            }
            xy = F32X2{x, y};
            z = depth;
        }
    }
    // Both are announced even if just one was asked for, because Project has rewritten both.
    m_ProjectionXYProperty.NotifyChanged();
    m_ProjectionZProperty.NotifyChanged();
}

void CComponentProjection::PullProperty(CProperty* property)
{
    // Reading either output runs the whole projection and fills the other one too.
    if (property == &m_ProjectionXYProperty || property == &m_ProjectionZProperty)
    {
        Project();
        return;
    }
    CTxAttachedNode::PullProperty(property);
}

void CComponentProjection::OnPropertyChanged(CProperty* property)
{
    CTxAttachedNode::OnPropertyChanged(property);
}
