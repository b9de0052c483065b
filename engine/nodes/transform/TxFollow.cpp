#include "engine/nodes/transform/TxFollow.h"

#include "engine/core/Frame.h"
#include "engine/nodes/transform/TxMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr float kFollowEpsilon = 0.001f;

F32X3 Subtract(const F32X3& a, const F32X3& b)
{
    return F32X3{a.x - b.x, a.y - b.y, a.z - b.z};
}

float TxFollowLength(const F32X3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

/// The goal coordinate inside the limit; a limit of exactly (0, 0) is no limit. Written without
/// std::clamp so that a reversed limit gives a defined answer (its upper bound).
float ClampToLimit(float value, const F32X2& limit)
{
    if (limit.x == 0.0f && limit.y == 0.0f)
        return value;
    return std::min(std::max(value, limit.x), limit.y);
}

void NormalizeQuaternion(F32X4& q)
{
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (length > 0.0f)
        q = F32X4{q.x / length, q.y / length, q.z / length, q.w / length};
}
} // namespace

CTxFollow::CTxFollow(const char16_t* name)
    : CTx(name), m_FollowTargetProperty(u"FollowTarget", u"", u"Tx", PropertyFlagSaved, 0),
      m_FollowSpeedProperty(u"FollowSpeed", 0.0f, FLT_MAX, F32X3{0, 0, 0}, PropertyFlagSaved),
      m_FollowPosLimitXProperty(u"FollowPosLimitX", -FLT_MAX, FLT_MAX, F32X2{0, 0}, PropertyFlagSaved),
      m_FollowPosLimitYProperty(u"FollowPosLimitY", -FLT_MAX, FLT_MAX, F32X2{0, 0}, PropertyFlagSaved),
      m_FollowPosLimitZProperty(u"FollowPosLimitZ", -FLT_MAX, FLT_MAX, F32X2{0, 0}, PropertyFlagSaved),
      m_FollowPositionProperty(u"FollowPosition", BoolX3{1, 1, 1}, PropertyFlagSaved),
      m_FollowRotationProperty(u"FollowRotation", BoolX3{1, 1, 1}, PropertyFlagSaved),
      m_FollowScaleProperty(u"FollowScale", BoolX3{1, 1, 1}, PropertyFlagSaved)
{
    AddProperties({&m_FollowTargetProperty, &m_FollowSpeedProperty, &m_FollowPosLimitXProperty,
                   &m_FollowPosLimitYProperty, &m_FollowPosLimitZProperty, &m_FollowPositionProperty,
                   &m_FollowRotationProperty, &m_FollowScaleProperty});
}

CTxFollow::~CTxFollow()
{
    RemovePropertiesDownTo(&m_FollowTargetProperty);
}

void CTxFollow::Update()
{
    Step(GetFrameDelta());
}

void CTxFollow::Step(float dt)
{
    // The pass also runs Paused nodes: a paused follower holds still.
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    CTx* target = dynamic_cast<CTx*>(m_FollowTargetProperty.GetTargetNode().Get());
    if (target == nullptr)
        return;
    // Keep the target alive while our own change chain runs.
    const CHandle targetHandle(target->GetHandle());

    // Local properties are compared with the target as seen from our own Parent.
    F32X4X4 goal = target->TxGlobalProperty().Get();
    if (CTx* parent = GetParentTx())
    {
        const F32X4X4 targetGlobal = goal;
        MultiplyMatrix4x4(goal, targetGlobal, parent->TxGlobalInverseProperty().Get());
    }

    const F32X3 speed = m_FollowSpeedProperty.Get();
    const CHandle self(GetHandle());
    if (speed.x > 0.0f)
        FollowPosition(goal, speed.x, dt);
    if (speed.y > 0.0f && self.IsAlive())
        FollowRotation(goal, speed.y, dt);
    if (speed.z > 0.0f && self.IsAlive())
        FollowScale(goal, speed.z, dt);
}

void CTxFollow::FollowPosition(const F32X4X4& target, float speed, float dt)
{
    const BoolX3 follow = m_FollowPositionProperty.Get();
    F32X3 goal{0.0f, 0.0f, 0.0f};
    if (follow.x != 0)
        goal.x = ClampToLimit(target.m[12], m_FollowPosLimitXProperty.Get());
    if (follow.y != 0)
        goal.y = ClampToLimit(target.m[13], m_FollowPosLimitYProperty.Get());
    if (follow.z != 0)
        goal.z = ClampToLimit(target.m[14], m_FollowPosLimitZProperty.Get());

    const F32X3 position = m_PositionProperty.Get();
    const F32X3 delta = Subtract(goal, position);
    const float dist = TxFollowLength(delta);
    if (!(dist * speed > kFollowEpsilon))
        return;
    // Closes the fraction speed x dt of the remaining distance, never past the goal.
    const float step = std::min(dist, dist * speed * dt) / dist;
    m_PositionProperty.SetF32X3(
        F32X3{position.x + delta.x * step, position.y + delta.y * step, position.z + delta.z * step});
}

void CTxFollow::FollowRotation(const F32X4X4& target, float speed, float dt)
{
    F32X4X4 rotation;
    RemoveMatrixScale(rotation, target);
    F32X4 q;
    QuaternionFromMatrix(q, rotation);
    const BoolX3 follow = m_FollowRotationProperty.Get();
    if (follow.x == 0)
        q.x = 0.0f;
    if (follow.y == 0)
        q.y = 0.0f;
    if (follow.z == 0)
        q.z = 0.0f;
    NormalizeQuaternion(q);

    const F32X4 current = m_QuaternionProperty.Get();
    // D: the turn that takes the current rotation to the goal.
    const F32X4 conjugate{-current.x, -current.y, -current.z, current.w};
    F32X4 d;
    MultiplyQuaternion(d, conjugate, q);
    NormalizeQuaternion(d);

    const float s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    float k = 0.0f;
    if (s > 0.0f)
    {
        float theta = std::atan2(s, d.w);
        if (d.w < 0.0f)
            theta -= 3.14159265f;
        k = 2.0f * theta / s;
    }
    // A w a rounding step above 1 must not turn into a NaN angle.
    const float a = -2.0f * std::acos(std::min(1.0f, std::max(-1.0f, d.w))) * speed;
    if (!(std::fabs(a) > kFollowEpsilon))
        return;
    const float h = a * dt * 0.5f;
    const float sinH = std::sin(h);
    F32X4 r{d.x * -k * sinH, d.y * -k * sinH, d.z * -k * sinH, std::cos(h)};
    NormalizeQuaternion(r);
    F32X4 next;
    MultiplyQuaternion(next, current, r);
    NormalizeQuaternion(next);
    m_QuaternionProperty.SetF32X4(next);
}

void CTxFollow::FollowScale(const F32X4X4& target, float speed, float dt)
{
    const BoolX3 follow = m_FollowScaleProperty.Get();
    F32X3 goal{1.0f, 1.0f, 1.0f};
    if (follow.x != 0)
        goal.x = TxFollowLength(F32X3{target.m[0], target.m[1], target.m[2]});
    if (follow.y != 0)
        goal.y = TxFollowLength(F32X3{target.m[4], target.m[5], target.m[6]});
    if (follow.z != 0)
        goal.z = TxFollowLength(F32X3{target.m[8], target.m[9], target.m[10]});

    const F32X3 scale = m_ScaleProperty.Get();
    const F32X3 delta = Subtract(goal, scale);
    const float dist = TxFollowLength(delta);
    if (!(dist * speed > kFollowEpsilon))
        return;
    // Capped like the position: after a long frame an uncapped step overshoots, and with
    // speed x dt above 2 it swings ever wider.
    const float step = std::min(dist, dist * speed * dt) / dist;
    m_ScaleProperty.SetF32X3(F32X3{scale.x + delta.x * step, scale.y + delta.y * step, scale.z + delta.z * step});
}

bool CTxFollow::DrawDebug(const F32X4X4& viewProjection, float /*size*/)
{
    if (!m_DebugProperty.Get())
        return false;
    // The limits are in the Parent's space. The lines and the end boxes (a quarter of the size)
    // are drawn by the render device with this matrix as "TxModelViewProjection".
    if (CTx* parent = GetParentTx())
        MultiplyMatrix4x4(m_DebugMatrix, parent->TxGlobalProperty().Get(), viewProjection);
    else
        m_DebugMatrix = viewProjection;
    return true;
}
