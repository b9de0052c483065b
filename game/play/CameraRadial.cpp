#include "game/play/CameraRadial.h"

#include "engine/core/Frame.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/nodes/transform/TxMath.h"
#include "engine/render/shape/Shape.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "game/entity/StreamForms.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{
/// Inputs the node files set: copied, accept pushed values, written to node files.
constexpr uint32_t kRadialSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// The orbit and the target: copied and pushed, but kept out of node files (the saved game
/// holds the orbit).
constexpr uint32_t kRadialRuntimeFlags = PropertyFlagCopied | PropertyFlagAcceptsValues;

constexpr float kAutoRotateMax = 10.0f;
constexpr float kAutoRotateGain = 20.0f;
constexpr float kAutoRotateLoss = 40.0f;
constexpr float kFriction = 400.0f;
/// Half width of the ring of ground samples around the interest point.
constexpr float kGroundRing = 10.0f;
constexpr float kLengthEpsilon = 1.1920929e-7f;
constexpr float kRadians = 0.017453292f;

/// The node named as user data by the distance events, held for the call; null once gone.
CTxCamera3Radial* RadialOf(void* userData, CHandle& hold)
{
    if (userData == nullptr)
        return nullptr;
    CNode* node = static_cast<CNode*>(static_cast<CObject*>(userData));
    hold = node->GetHandle();
    return hold.IsAlive() ? dynamic_cast<CTxCamera3Radial*>(node) : nullptr;
}

bool OnDistanceUp(CEventPayload*, void* userData)
{
    CHandle hold;
    CTxCamera3Radial* camera = RadialOf(userData, hold);
    if (camera == nullptr)
        return false;
    camera->StepDistance(true);
    return hold.IsAlive();
}

bool OnDistanceDown(CEventPayload*, void* userData)
{
    CHandle hold;
    CTxCamera3Radial* camera = RadialOf(userData, hold);
    if (camera == nullptr)
        return false;
    camera->StepDistance(false);
    return hold.IsAlive();
}

float Clamp(float value, float low, float high)
{
    // A NaN coordinate reads as the low edge, so the sampler never sees one.
    if (!(value > low))
        return low;
    return value < high ? value : high;
}
}

CTxCamera3Radial::CTxCamera3Radial(const char16_t* name)
    : CTxCamera3(name), m_Target(u"Target", u"", u"Tx", kRadialRuntimeFlags, 0),
      m_TargetLock(u"TargetLock", -FLT_MAX, FLT_MAX, 0.1f, kRadialSavedFlags),
      m_MoveForward(u"MoveForward", false, kRadialSavedFlags),
      m_MoveBackward(u"MoveBackward", false, kRadialSavedFlags),
      m_MoveDistanceUp(u"MoveDistanceUp", false, kRadialSavedFlags),
      m_MoveDistanceDown(u"MoveDistanceDown", false, kRadialSavedFlags),
      m_MoveLeft(u"MoveLeft", false, kRadialSavedFlags), m_MoveRight(u"MoveRight", false, kRadialSavedFlags),
      m_VelocityLimits(u"Velocity", -FLT_MAX, FLT_MAX, F32X2{1.0f, 2.0f}, kRadialSavedFlags),
      m_MoveAcceleration(u"MoveAcceleration", -FLT_MAX, FLT_MAX, 100.0f, kRadialSavedFlags),
      m_MoveFast(u"MoveFast", false, kRadialSavedFlags),
      m_MoveLimit(u"MoveLimit", u"", u"Tx:Shape", kRadialSavedFlags, 0),
      m_InterestPoint(u"InterestPoint", -FLT_MAX, FLT_MAX, F32X3{0.0f, 0.0f, 0.0f}, kRadialRuntimeFlags),
      m_Heightmap(u"Heightmap", nullptr, 0, u"Shape:Heightmap", kRadialSavedFlags, 0),
      m_Surface(u"Surface", u"", u"Tx", kRadialSavedFlags, 0),
      m_Longitude(u"Longitude", 0.0f, 360.0f, 0.0f, kRadialRuntimeFlags),
      m_Latitude(u"Latitude", -90.0f, 90.0f, 80.0f, kRadialRuntimeFlags),
      m_Distance(u"Distance", -FLT_MAX, FLT_MAX, 10.0f, kRadialRuntimeFlags),
      m_MinHeight(u"MinHeight", -FLT_MAX, FLT_MAX, 1.75f, kRadialSavedFlags),
      m_AutoRotate(u"AutoRotate", false, kRadialSavedFlags),
      m_DistanceLimit(u"DistanceLimit", 0.0f, FLT_MAX, F32X3{2.0f, 10.0f, 50.0f}, kRadialSavedFlags),
      m_DistanceUp(u"DistanceUp", u"Distance:Up", &OnDistanceUp),
      m_DistanceDown(u"DistanceDown", u"Distance:Down", &OnDistanceDown)
{
    AddProperties({&m_Target,           &m_TargetLock, &m_MoveForward,   &m_MoveBackward,   &m_MoveDistanceUp,
                   &m_MoveDistanceDown, &m_MoveLeft,   &m_MoveRight,     &m_VelocityLimits, &m_MoveAcceleration,
                   &m_MoveFast,         &m_MoveLimit,  &m_InterestPoint, &m_Heightmap,      &m_Surface,
                   &m_Longitude,        &m_Latitude,   &m_Distance,      &m_MinHeight,      &m_AutoRotate,
                   &m_DistanceLimit,    &m_DistanceUp, &m_DistanceDown});
}

CTxCamera3Radial::~CTxCamera3Radial()
{
    RemovePropertiesDownTo(&m_Target);
}

void CTxCamera3Radial::Update()
{
    Update(GetFrameDelta());
}

void CTxCamera3Radial::Update(float dt)
{
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    const CHandle self(GetHandle());

    // Turning on its own: speeds up and slows down smoothly rather than starting at full speed.
    if (m_AutoRotate.Get())
        m_RotationSpeed = std::min(m_RotationSpeed + kAutoRotateGain * dt, kAutoRotateMax);
    else
        m_RotationSpeed = std::max(m_RotationSpeed - kAutoRotateLoss * dt, 0.0f);
    if (m_RotationSpeed != 0.0f)
    {
        float longitude = m_Longitude.Get() + m_RotationSpeed * dt;
        if (longitude > 360.0f)
            longitude -= 360.0f;
        m_Longitude.Set(longitude);
        if (!self.IsAlive())
            return;
    }

    float keyX = 0.0f, keyZ = 0.0f;
    if (m_MoveForward.Get())
        keyZ -= 1.0f;
    if (m_MoveBackward.Get())
        keyZ += 1.0f;
    if (m_MoveLeft.Get())
        keyX -= 1.0f;
    if (m_MoveRight.Get())
        keyX += 1.0f;
    const bool moving = m_MoveForward.Get() || m_MoveBackward.Get() || m_MoveLeft.Get() || m_MoveRight.Get();

    // Held distance keys step per frame, not per second: a quarter step each.
    const F32X3 limit = m_DistanceLimit.Get();
    if (m_MoveDistanceUp.Get())
    {
        m_Distance.Set(std::min(m_Distance.Get() + 0.25f * limit.x, limit.z));
        if (!self.IsAlive())
            return;
    }
    if (m_MoveDistanceDown.Get())
    {
        m_Distance.Set(std::max(m_Distance.Get() - 0.25f * limit.x, limit.y));
        if (!self.IsAlive())
            return;
    }

    // The keys move along the ground as the camera faces it.
    const F32X4X4 facing = m_TxGlobalProperty.Get();
    float dx = keyX * facing.m[0] + keyZ * facing.m[8];
    float dz = keyX * facing.m[2] + keyZ * facing.m[10];
    const float dLength = std::sqrt(dx * dx + dz * dz) + kLengthEpsilon;
    dx /= dLength;
    dz /= dLength;

    F32X3 point = m_InterestPoint.Get();
    if (moving)
    {
        // Steering by hand ends following a target for good.
        m_Target.Clear();
        if (!self.IsAlive())
            return;
        const float a = dt * m_MoveAcceleration.Get();
        m_Velocity.x += dx * a;
        m_Velocity.y += dz * a;
        const float s = std::sqrt(m_Velocity.x * m_Velocity.x + m_Velocity.y * m_Velocity.y);
        const F32X2 limits = m_VelocityLimits.Get();
        const float cap = std::min(s, m_MoveFast.Get() ? limits.x : limits.y);
        m_Velocity.x = m_Velocity.x / (s + kLengthEpsilon) * cap;
        m_Velocity.y = m_Velocity.y / (s + kLengthEpsilon) * cap;
        point.x += m_Velocity.x * dt;
        point.z += m_Velocity.y * dt;
    }
    else
    {
        CTx* target = dynamic_cast<CTx*>(m_Target.GetTargetNode().As<CNode>());
        if (target != nullptr)
        {
            const F32X3 t = target->PositionGlobalProperty().Get();
            const float lock = m_TargetLock.Get();
            const F32X3 gap{t.x - point.x, t.y - point.y, t.z - point.z};
            const float distance = std::sqrt(gap.x * gap.x + gap.y * gap.y + gap.z * gap.z);
            if (lock > 0.0f && distance > lock)
                point = F32X3{point.x + gap.x * lock, point.y + gap.y * lock, point.z + gap.z * lock};
            else
                point = t;
        }
        else if (m_Velocity.x != 0.0f || m_Velocity.y != 0.0f)
        {
            // Coasting after the keys are released, never faster than the fast limit.
            const float s = std::sqrt(m_Velocity.x * m_Velocity.x + m_Velocity.y * m_Velocity.y);
            const float cap = std::min(s, m_VelocityLimits.Get().x);
            m_Velocity.x = m_Velocity.x / s * cap;
            m_Velocity.y = m_Velocity.y / s * cap;
            point.x += m_Velocity.x * dt;
            point.z += m_Velocity.y * dt;
        }
    }

    if (m_Velocity.x != 0.0f || m_Velocity.y != 0.0f)
    {
        const float s = std::sqrt(m_Velocity.x * m_Velocity.x + m_Velocity.y * m_Velocity.y);
        const float kept = std::max(s - kFriction * dt, 0.0f);
        m_Velocity.x = m_Velocity.x / s * kept;
        m_Velocity.y = m_Velocity.y / s * kept;
    }

    if (auto* shape = dynamic_cast<CTxShape*>(m_MoveLimit.GetTargetNode().As<CNode>());
        shape != nullptr && !shape->IsDisabledGlobally())
    {
        F32X3 projected = point;
        shape->ProjectPoint(projected, point);
        point = projected;
        if (!self.IsAlive())
            return;
    }

    // The usable ground shapes, in list order; nothing runs between the two walks that could
    // change which they are.
    m_Heightmap.Pull();
    auto forEachGround = [this](auto&& visit) {
        bool any = false;
        for (CPropertyLink& link : m_Heightmap.GetLinks())
        {
            auto* shape = dynamic_cast<CShapeHeightmap*>(link.GetTargetNode().As<CNode>());
            if (shape == nullptr || !shape->IsReady() || shape->IsDisabledGlobally())
                continue;
            // A negative extent would invert the clamps below.
            const F32X2 size = shape->SizeProperty().Get();
            visit(*shape, std::max(size.x, 0.0f), std::max(size.y, 0.0f));
            any = true;
        }
        return any;
    };

    // The point rides on the ground: the highest of its own height, the ground under it and the
    // mean of a ring around it, so that it never sinks into a hill.
    const bool grounded = forEachGround([&point](CShapeHeightmap& shape, float s0, float s1) {
        const float a = Clamp(point.z, 0.0f, s0);
        const float b = Clamp(point.x, 0.0f, s1);
        const float centre = shape.SampleHeight(a, b);
        float ring = 0.0f;
        for (int i = -1; i <= 1; ++i)
            for (int j = -1; j <= 1; ++j)
                if (i != 0 || j != 0)
                    ring +=
                        shape.SampleHeight(Clamp(a + i * kGroundRing, 0.0f, s0), Clamp(b + j * kGroundRing, 0.0f, s1));
        point.y = std::max({ring * 0.125f, point.y, centre});
    });

    const float lon = m_Longitude.Get() * kRadians;
    const float lat = m_Latitude.Get() * kRadians;
    const float distance = m_Distance.Get();
    F32X3 position{point.x + distance * std::cos(lat) * std::cos(lon), point.y + distance * std::sin(lat),
                   point.z + distance * std::cos(lat) * std::sin(lon)};

    // The camera never dips below the ground under itself.
    float ground = 0.0f;
    if (grounded)
    {
        forEachGround([&](CShapeHeightmap& shape, float s0, float s1) {
            ground = std::max(ground, shape.SampleHeight(Clamp(position.z, 0.0f, s0), Clamp(position.x, 0.0f, s1)));
        });
        position.y = std::max(position.y, ground + m_MinHeight.Get());
    }

    if (auto* surface = dynamic_cast<CTx*>(m_Surface.GetTargetNode().As<CNode>()))
    {
        surface->PositionProperty().Set(F32X3{position.x, ground, position.z});
        if (!self.IsAlive())
            return;
    }

    m_PositionProperty.Set(position);
    if (!self.IsAlive())
        return;

    // Looks at the point: the look-at turns the third axis toward it, and the camera looks down
    // its negative third axis, so the first and third axes are turned round.
    F32X4X4 global = m_TxGlobalProperty.Get();
    F32X4X4 toward = IdentityMatrix4x4();
    toward.m[12] = point.x;
    toward.m[13] = point.y;
    toward.m[14] = point.z;
    const F32X3 eye{global.m[12], global.m[13], global.m[14]};
    LookAtRotation(global, global, toward);
    // Looking at itself the look-at answers the identity; the camera still stays where it is.
    global.m[12] = eye.x;
    global.m[13] = eye.y;
    global.m[14] = eye.z;
    for (int k = 0; k < 3; ++k)
    {
        global.m[k] = -global.m[k];
        global.m[8 + k] = -global.m[8 + k];
    }
    m_TxGlobalProperty.Set(global);
    if (!self.IsAlive())
        return;
    m_InterestPoint.ClearFlags(PropertyFlagDirty);
    m_InterestPoint.GetStored() = point;
    m_InterestPoint.NotifyChanged();
}

bool CTxCamera3Radial::WriteState(CStreamWriter& writer)
{
    const F32X3 point = m_InterestPoint.Get();
    const float values[6] = {point.x, point.y, point.z, m_Longitude.Get(), m_Latitude.Get(), m_Distance.Get()};
    static_assert(sizeof(values) == kCameraRadialStateSize, "the orbit record is six floats");
    return WriteStreamBytes(writer, values, sizeof(values));
}

bool CTxCamera3Radial::ReadState(CStreamReader& reader)
{
    float values[6] = {};
    if (!ReadStreamBytes(reader, values, sizeof(values)))
        return FailStreamForm(u"camera record cut short");
    for (float value : values)
        if (!std::isfinite(value))
            return FailStreamForm(u"camera record holds a value that is not a number");
    const CHandle self(GetHandle());
    m_InterestPoint.Set(F32X3{values[0], values[1], values[2]});
    CPropertyF32* angles[3] = {&m_Longitude, &m_Latitude, &m_Distance};
    for (int i = 0; i < 3 && self.IsAlive(); ++i)
        angles[i]->Set(values[3 + i]);
    return self.IsAlive();
}

void CTxCamera3Radial::StepDistance(bool out)
{
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    const F32X3 limit = m_DistanceLimit.Get();
    const float distance = m_Distance.Get();
    m_Distance.Set(out ? std::min(distance + limit.x, limit.z) : std::max(distance - limit.x, limit.y));
}

bool CTxCamera3Radial::StepDistanceUp()
{
    StepDistance(true);
    return true;
}

bool CTxCamera3Radial::StepDistanceDown()
{
    StepDistance(false);
    return true;
}

void RunRadialCameraPass()
{
    CNodeType* radial = FindNodeType(CName(u"Tx:Camera3:Radial")).As<CNodeType>();
    if (radial == nullptr)
        return;
    radial->ForEachActiveInstance([](CNode* node) {
        // Types registered below this one share the list; only the radial cameras update.
        if (auto* camera = dynamic_cast<CTxCamera3Radial*>(node))
            camera->Update();
    });
}
