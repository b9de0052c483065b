/*
 * Steers or places transforms that belong to other nodes, by writing their matrices or positions
 * and then notifying their listeners. The docking node works in time steps, while the other three
 * recompute when a parent, reference or parameter they watch changes. Each one resolves its
 * references anew on every run and does nothing while it is disabled or a needed transform is
 * missing. Because a notification can run listeners that destroy nodes, handles are taken before
 * the writes and tested before nodes are used again.
 */
#include "engine/nodes/spatial/DockTx.h"

#include "engine/core/Frame.h"
#include "engine/nodes/transform/TxMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
constexpr uint32_t kDockTxSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// Added to every length before dividing in the look rotation of `Space:Move`.
constexpr float kLookEpsilon = 1.1920929e-7f;

bool DefaultHeightmapSize(CNode* heightmap, F32X2& size)
{
    // The value type is checked before the raw value pointer is cast, since a property of another
    // type under the same name would be read as the wrong data.
    CProperty* property = heightmap->GetProperty(u"Size").As<CProperty>();
    if (property == nullptr || property->GetType() != ValueTypeF32X2)
        return false;
    size = *static_cast<const F32X2*>(property->GetValue());
    return true;
}

CHeightmapHooks g_HeightmapHooks;

CTx* TargetTx(const CPropertyReference& reference)
{
    // A target that is not a transform gives null just like an absent one, so callers need a
    // single test.
    return dynamic_cast<CTx*>(reference.GetTargetNode().Get());
}

F32X3 DockTxCross(const F32X3& a, const F32X3& b)
{
    return F32X3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

F32X3 Scaled(const F32X3& v, float k)
{
    return F32X3{v.x * k, v.y * k, v.z * k};
}

float DockTxLength(const F32X3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
} // namespace

void RelativeQuaternion(F32X4& out, const F32X4& a, const F32X4& b)
{
    // Built in a local so that out may be a or b. For unit quaternions w is the cosine of half the
    // angle between them; equal inputs give (0, 0, 0, 1).
    const F32X4 r{a.x * b.w - a.w * b.x - a.z * b.y + b.z * a.y, a.z * b.x + a.y * b.w - a.w * b.y - b.z * a.x,
                  a.z * b.w - b.x * a.y + b.y * a.x - a.w * b.z, b.w * a.w + b.x * a.x + b.y * a.y + b.z * a.z};
    out = r;
}

void SetHeightmapHooks(const CHeightmapHooks& hooks)
{
    g_HeightmapHooks = hooks;
}

// ---- Dock:Tx ------------------------------------------------------------------------------------

CDockTx::CDockTx(const char16_t* name)
    : CNode(name), m_TxProperty(u"Tx", u"", u"Tx", kDockTxSavedFlags, 0),
      m_TargetProperty(u"Target", u"", u"Tx", kDockTxSavedFlags, 0),
      m_VelocityProperty(u"Velocity", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kDockTxSavedFlags),
      m_RangeProperty(u"Range", -FLT_MAX, FLT_MAX, F32X2{0, 0}, kDockTxSavedFlags),
      m_ValueProperty(u"Value", false, PropertyFlagCopied)
{
    AddProperties({&m_TxProperty, &m_TargetProperty, &m_VelocityProperty, &m_RangeProperty, &m_ValueProperty});
}

CDockTx::~CDockTx()
{
    RemovePropertiesDownTo(&m_TxProperty);
}

void CDockTx::Update()
{
    Step(static_cast<float>(GetFrameDeltaF64()));
}

// Rotation comes first, then translation; both write straight into the stored global matrix of the
// moved transform, and one notification at the end covers the two. A part whose velocity is not
// positive is skipped and counts as docked.
void CDockTx::Step(float dt)
{
    if (GetStateGlobalIndex() == kStateDisabled)
        return;
    CTx* moved = TargetTx(m_TxProperty);
    CTx* target = TargetTx(m_TargetProperty);
    if (moved == nullptr || target == nullptr)
        return;
    // Setting a property can run listeners that destroy nodes, so survival is tested through
    // handles rather than through the raw pointers.
    const CHandle self(GetHandle()), movedHandle(moved->GetHandle()), targetHandle(target->GetHandle());
    const F32X2 velocity = m_VelocityProperty.Get();
    const F32X2 range = m_RangeProperty.Get();

    bool rotated = false;
    if (velocity.y > 0.0f)
    {
        const F32X4 qa = moved->QuaternionGlobalProperty().Get();
        const F32X4 qb = target->QuaternionGlobalProperty().Get();
        F32X4 r;
        RelativeQuaternion(r, qa, qb);
        // q and -q are the same rotation: measured on |w| the angle is the shorter one (else a
        // sign flip reads as a turn of almost 2 pi and the node never docks), and limited to 1
        // so that rounding cannot make it NaN.
        const float angle = 2.0f * std::acos(std::min(1.0f, std::fabs(r.w)));
        // A gap of 90 degrees has |w| = 0.7071 and gives an angle of 1.5708; with a range of 5
        // degrees (0.0873) the turn goes on.
        if (angle > DegreesToRadians(range.y))
        {
            F32X4 q;
            // The fraction is not scaled by dt, so the turn slows as it closes: 0.1 on a gap of 60
            // degrees leaves 54, and the next step leaves 48.6.
            SlerpQuaternion(q, qa, qb, velocity.y);
            // Blending and rounding can move the length away from 1. A zero quaternion is left as
            // it is rather than divided by zero.
            const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
            if (length > 0.0f)
                q = F32X4{q.x / length, q.y / length, q.z / length, q.w / length};
            moved->QuaternionProperty().SetF32X4(q);
            // The setter above may have run listeners, so neither the moved transform nor this
            // node may be touched before this test.
            if (!movedHandle.IsAlive() || !self.IsAlive())
                return;
            QuaternionToMatrix(moved->TxGlobalProperty().GetStored(), q);
            rotated = true;
        }
    }

    bool translated = false;
    if (velocity.x > 0.0f)
    {
        const F32X3 a = moved->PositionGlobalProperty().Get();
        const F32X3 b = target->PositionGlobalProperty().Get();
        const F32X3 delta{b.x - a.x, b.y - a.y, b.z - a.z};
        const float d = DockTxLength(delta);
        // d > 0 as well: a negative Range would otherwise divide by a zero distance.
        if (d > range.x && d > 0.0f)
        {
            // Limiting the step to the distance left prevents overshoot. At velocity 3 and dt 0.1
            // the step is 0.3: a distance of 5 scales delta by 0.06, while a distance of 0.2 cuts
            // the step to 0.2 and lands exactly on the target.
            const float step = std::min(dt * velocity.x, d);
            const F32X3 p = Scaled(delta, step / d);
            // Elements 12 to 14 of the matrix are the translation row.
            float* row = &moved->TxGlobalProperty().GetStored().m[12];
            row[0] = a.x + p.x;
            row[1] = a.y + p.y;
            row[2] = a.z + p.z;
            row[3] = 1.0f;
            translated = true;
        }
    }

    // Docking shows one step late: the step that closes the last of the gap still reports false,
    // and the next one, finding nothing to move, reports true.
    if (translated || rotated)
    {
        m_ValueProperty.SetBool(false);
        // Writing Value can run listeners too, so the moved transform is tested again before it is
        // notified.
        if (movedHandle.IsAlive())
            moved->TxGlobalProperty().NotifyChanged();
    }
    else
        m_ValueProperty.SetBool(true);
}

// ---- Heightmap:Tx -------------------------------------------------------------------------------

CHeightmapTx::CHeightmapTx(const char16_t* name)
    : CTxAttachedNode(name, kMessageTransform),
      m_HeightmapProperty(u"Heightmap", u"", u"Shape:Heightmap", kDockTxSavedFlags, kMessageTouched)
{
    AddProperty(&m_HeightmapProperty);
}

CHeightmapTx::~CHeightmapTx()
{
    RemovePropertiesDownTo(&m_HeightmapProperty);
}

void CHeightmapTx::SetParent(const CHandle& parent)
{
    // The base goes first because Fit finds the transform through the parent reference.
    CTxAttachedNode::SetParent(parent);
    Fit();
}

void CHeightmapTx::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Both the message and the link it came through must match; the same message over another link
    // is left to the base.
    if ((message == kMessageTouched && link.Get() == &m_HeightmapProperty) ||
        (message == kMessageTransform && link.Get() == &m_ParentProperty))
    {
        Fit();
        return;
    }
    CTxAttachedNode::HandleMessage(message, sender, link);
}

void CHeightmapTx::OnPropertyChanged(CProperty* property)
{
    if (property == &m_StateGlobalProperty)
    {
        // Leaving the disabled state needs a fit, since changes that arrived meanwhile were
        // ignored. Fit itself returns early if the new state is disabled.
        if (m_PreviousStateGlobal == kStateDisabled)
            Fit();
        CTxAttachedNode::OnPropertyChanged(property);
    }
    else if (property == &m_HeightmapProperty)
        Fit();
    else
        CTxAttachedNode::OnPropertyChanged(property);
}

// Samples the heightmap under the parent's global position and overwrites only the height of its
// global matrix. Each missing piece, such as a heightmap that is not ready, an empty extent or no
// sampler, leaves the parent untouched.
void CHeightmapTx::Fit()
{
    if (GetStateGlobalIndex() == kStateDisabled)
        return;
    CTx* parent = TargetTx(m_ParentProperty);
    CNode* heightmap = m_HeightmapProperty.GetTargetNode().As<CNode>();
    if (parent == nullptr || heightmap == nullptr || !heightmap->GetReady() || heightmap->IsDisabledGlobally())
        return;
    F32X2 size{0.0f, 0.0f};
    auto getSize = g_HeightmapHooks.getSize != nullptr ? g_HeightmapHooks.getSize : &DefaultHeightmapSize;
    // Only an extent of zero in both directions counts as empty; with one zero side, that
    // coordinate is clamped to 0 and sampling goes on.
    if (!getSize(heightmap, size) || (size.x == 0.0f && size.y == 0.0f))
        return;
    const CHandle parentHandle(parent->GetHandle()), heightmapHandle(heightmap->GetHandle());
    const F32X4X4& global = parent->TxGlobalProperty().Get();
    // The heightmap's first coordinate runs along z; outside it, its edge counts.
    const float z = std::min(std::max(global.m[14], 0.0f), size.x);
    // With an extent of (100, 50), a parent at x = 70, z = -3 is sampled at z = 0, x = 50.
    const float x = std::min(std::max(global.m[12], 0.0f), size.y);
    float height = 0.0f;
    if (g_HeightmapHooks.sampleHeight == nullptr || !g_HeightmapHooks.sampleHeight(heightmap, z, x, height))
        return;
    // The hooks are foreign code and could have destroyed the parent.
    if (!parentHandle.IsAlive())
        return;
    F32X4X4& stored = parent->TxGlobalProperty().GetStored();
    // This also ends the feedback: the notification below can return here as a transform message,
    // and that second pass finds the height already in place.
    if (stored.m[13] == height)
        return;
    // Only the global matrix moves: the parent's Position keeps its own y.
    stored.m[13] = height;
    parent->TxGlobalProperty().NotifyChanged();
}

// ---- Space:Move ---------------------------------------------------------------------------------

CSpaceMove::CSpaceMove(const char16_t* name)
    : CTxAttachedNode(name, 0), m_SourceTxProperty(u"SourceTx", u"", u"Tx", kDockTxSavedFlags, kMessageTransform),
      m_TargetSpaceProperty(u"TargetSpace", u"", u"Tx", kDockTxSavedFlags, kMessageTransform),
      m_OnlyRotationProperty(u"OnlyRotation", false, kDockTxSavedFlags)
{
    AddProperties({&m_SourceTxProperty, &m_TargetSpaceProperty, &m_OnlyRotationProperty});
}

CSpaceMove::~CSpaceMove()
{
    RemovePropertiesDownTo(&m_SourceTxProperty);
}

void CSpaceMove::SetParent(const CHandle& parent)
{
    // The parent reference must be current before Apply reads it.
    CTxAttachedNode::SetParent(parent);
    Apply();
}

void CSpaceMove::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageTransform && (link.Get() == &m_SourceTxProperty || link.Get() == &m_TargetSpaceProperty))
    {
        Apply();
        return;
    }
    CTxAttachedNode::HandleMessage(message, sender, link);
}

void CSpaceMove::OnPropertyChanged(CProperty* property)
{
    if (property == &m_OnlyRotationProperty || property == &m_SourceTxProperty ||
        property == &m_TargetSpaceProperty)
        Apply();
    else if (property == &m_StateGlobalProperty)
    {
        // Apply returns at once if the new state is disabled, so only a change to another state
        // rewrites the parent.
        Apply();
        // The base handling still runs: the children's states and the listeners depend on it.
        CTxAttachedNode::OnPropertyChanged(property);
    }
    else
        CTxAttachedNode::OnPropertyChanged(property);
}

// Multiplies the source's global matrix by the inverse of the space's global matrix and stores the
// product as the parent's local matrix. With OnlyRotation the product is replaced by a pure
// rotation whose third row points along the product's translation.
void CSpaceMove::Apply()
{
    if (m_Applying || GetStateGlobalIndex() == kStateDisabled)
        return;
    CTx* parent = TargetTx(m_ParentProperty);
    CTx* source = TargetTx(m_SourceTxProperty);
    CTx* space = TargetTx(m_TargetSpaceProperty);
    if (parent == nullptr || source == nullptr || space == nullptr)
        return;
    const CHandle self(GetHandle()), parentHandle(parent->GetHandle());
    m_Applying = true;

    F32X4X4 m;
    {
        // Held as a copy, so evaluating the inverse next cannot change it before the
        // multiplication. With no rotations, a source at x = 10 and a space at x = 4 give x = 6.
        const F32X4X4 sourceGlobal = source->TxGlobalProperty().Get();
        MultiplyMatrix4x4(m, sourceGlobal, space->TxGlobalInverseProperty().Get());
    }
    F32X4X4 result = m;
    if (m_OnlyRotationProperty.Get())
    {
        const F32X3 position{m.m[12], m.m[13], m.m[14]};
        // The epsilon keeps a zero position from dividing by zero; f then stays zero instead of
        // becoming NaN.
        const F32X3 f = Scaled(position, 1.0f / (DockTxLength(position) + kLookEpsilon));
        // r is perpendicular to f and to the product's second row, and u to both f and r, which
        // makes the three rows orthogonal. The translation row is set to zero.
        F32X3 r = DockTxCross(f, F32X3{m.m[4], m.m[5], m.m[6]});
        r = Scaled(r, 1.0f / (DockTxLength(r) + kLookEpsilon));
        F32X3 u = DockTxCross(f, r);
        u = Scaled(u, 1.0f / (DockTxLength(u) + kLookEpsilon));
        result = F32X4X4{{r.x, r.y, r.z, 0, u.x, u.y, u.z, 0, f.x, f.y, f.z, 0, 0, 0, 0, 1}};
    }
    if (parentHandle.IsAlive())
    {
        CPropertyF32X4X4& local = parent->TxLocalProperty();
        // A matrix still marked dirty would be recomputed on the next read, replacing the one
        // written here.
        local.ClearFlags(PropertyFlagDirty);
        local.GetStored() = result;
        local.NotifyChanged();
    }
    // The notification may have destroyed this node, in which case its flag must not be written.
    if (self.IsAlive())
        m_Applying = false;
}

// ---- Polar:Tx -----------------------------------------------------------------------------------

CPolarTx::CPolarTx(const char16_t* name)
    : CTxAttachedNode(name, 0), m_RadiusProperty(u"Radius", 0.0f, FLT_MAX, 1.0f, kDockTxSavedFlags),
      m_LongitudeProperty(u"Longitude", 0.0f, 1.0f, 0.0f, kDockTxSavedFlags),
      m_LatitudeProperty(u"Latitude", -1.0f, 1.0f, 0.0f, kDockTxSavedFlags),
      m_OrientedProperty(u"Oriented", true, kDockTxSavedFlags)
{
    AddProperties({&m_RadiusProperty, &m_LongitudeProperty, &m_LatitudeProperty, &m_OrientedProperty});
}

CPolarTx::~CPolarTx()
{
    RemovePropertiesDownTo(&m_RadiusProperty);
}

void CPolarTx::SetParent(const CHandle& parent)
{
    CTxAttachedNode::SetParent(parent);
    Apply();
}

void CPolarTx::OnPropertyChanged(CProperty* property)
{
    if (property == &m_LatitudeProperty)
    {
        // Latitude 1 is a quarter turn, pi / 2. The sine and cosine are cached so that a change of
        // radius or longitude needs no new trigonometry here; their initial values 0 and 1 match
        // the default angle 0.
        const float angle = m_LatitudeProperty.GetStored() * 1.5707964f;
        m_LatitudeSin = std::sin(angle);
        m_LatitudeCos = std::cos(angle);
        Apply();
    }
    else if (property == &m_LongitudeProperty)
    {
        const float angle = m_LongitudeProperty.GetStored() * 6.2831855f;
        m_LongitudeSin = std::sin(angle);
        m_LongitudeCos = std::cos(angle);
        Apply();
    }
    else if (property == &m_RadiusProperty)
        Apply();
    else
        CTxAttachedNode::OnPropertyChanged(property);
}

void CPolarTx::Apply()
{
    if (GetStateGlobalIndex() == kStateDisabled)
        return;
    CTx* parent = TargetTx(m_ParentProperty);
    if (parent == nullptr)
        return;
    float radius = m_RadiusProperty.Get();
    // A direction to the origin must always exist for the look rotation.
    if (radius == 0.0f)
        radius = 9.9999997e-05f;
    // Radius 2 at longitude 0.25 and latitude 0 gives (0, 0, 2); at latitude 1 it gives (0, 2, 0)
    // for whatever longitude.
    const float x = radius * m_LatitudeCos * m_LongitudeCos;
    const float y = radius * m_LatitudeSin;
    const float z = radius * m_LatitudeCos * m_LongitudeSin;
    if (m_OrientedProperty.Get())
    {
        CPropertyF32X4X4& localProperty = parent->TxLocalProperty();
        // The matrix is both the eye and the output of the look rotation. The position goes in
        // first because the direction to the origin depends on it, and again afterwards so that it
        // holds whatever the call leaves in that row.
        F32X4X4& local = localProperty.GetStored();
        local.m[12] = x;
        local.m[13] = y;
        local.m[14] = z;
        local.m[15] = 1.0f;
        LookAtRotation(local, local, IdentityMatrix4x4());
        local.m[12] = x;
        local.m[13] = y;
        local.m[14] = z;
        local.m[15] = 1.0f;
        localProperty.NotifyChanged();
    }
    else
        parent->PositionProperty().SetXYZ(x, y, z);
}
