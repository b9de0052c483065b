#include "engine/nodes/transform/Tx.h"

#include "engine/core/CastCache.h"
#include "engine/nodes/transform/TxMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
const char16_t* const g_AABBTestOptions[4] = {u"None", u"Full", u"IgnoreY", nullptr};

/// Computed values: copied by clones, never saved, never pushed into.
constexpr uint32_t kComputedFlags = PropertyFlagCopied;
/// Messages of the parent transform that concern this one: its state and its transform.
constexpr uint32_t kParentMask = kMessageStateGlobal | kMessageTransform;
constexpr int32_t kTxS32Min = -2147483647;
constexpr int32_t kTxS32Max = 2147483647;

/// How much a state lets a node run: Disabled below Paused below Enabled (the option indices are
/// in another order, kept for node files).
int StateRank(uint32_t state)
{
    return state == kStateDisabled ? 0 : state == kStatePaused ? 1 : 2;
}

/// Of two global states, the one that lets the node run least.
uint32_t MoreRestrictiveState(uint32_t a, uint32_t b)
{
    return StateRank(b) < StateRank(a) ? b : a;
}
} // namespace

F32X4X4 IdentityMatrix4x4()
{
    F32X4X4 m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
    return m;
}

CTx::CTx(const char16_t* name)
    : CNode(name), m_ParentProperty(u"Parent", u"", u"Tx", kTxSavedFlags, kParentMask),
      m_InheritProperty(u"Inherit", BoolX3{1, 1, 1}, kTxSavedFlags),
      m_ZOffsetProperty(u"ZOffset", -FLT_MAX, FLT_MAX, 0.0f, kTxSavedFlags),
      m_TxGlobalProperty(u"TxGlobal", IdentityMatrix4x4(), kComputedFlags),
      m_PositionGlobalProperty(u"PositionGlobal", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, kComputedFlags),
      m_ScaleGlobalProperty(u"ScaleGlobal", 0.0f, FLT_MAX, F32X3{1, 1, 1}, kComputedFlags),
      m_QuaternionGlobalProperty(u"QuaternionGlobal", -1.0f, 1.0f, F32X4{0, 0, 0, 1}, kComputedFlags),
      m_TxGlobalInverseProperty(u"TxGlobalInverse", IdentityMatrix4x4(), kComputedFlags),
      m_TxLocalProperty(u"TxLocal", IdentityMatrix4x4(), kComputedFlags),
      m_PositionProperty(u"Position", -FLT_MAX, FLT_MAX, F32X3{0, 0, 0}, kTxSavedFlags),
      m_AngleProperty(u"Angle", -360.0f, 360.0f, F32X3{0, 0, 0}, kTxSavedFlags),
      m_ScaleProperty(u"Scale", 0.0f, FLT_MAX, F32X3{1, 1, 1}, kTxSavedFlags),
      m_ZLayerProperty(u"ZLayer", kTxS32Min, kTxS32Max, 0, kTxSavedFlags),
      m_ZLayerGlobalProperty(u"ZLayerGlobal", kTxS32Min, kTxS32Max, 0, kComputedFlags),
      m_QuaternionProperty(u"Quaternion", -1.0f, 1.0f, F32X4{0, 0, 0, 1},
                           PropertyFlagCopied | PropertyFlagAcceptsValues),
      m_AABBOffsetProperty(u"AABBOffset", -FLT_MAX, FLT_MAX, F32X3{-0.5f, -0.5f, -0.5f}, kComputedFlags),
      m_AABBSizeProperty(u"AABBSize", 0.0f, FLT_MAX, F32X3{1, 1, 1}, kComputedFlags),
      m_AABBTestProperty(u"AABBTest", 1, g_AABBTestOptions, kTxSavedFlags),
      m_ZInfiniteProperty(u"ZInfinite", 0.0f, 1.0f, 0.0f, kTxSavedFlags), m_RotationRows(IdentityMatrix4x4()),
      m_ModelViewProjection(IdentityMatrix4x4()), m_ModelViewProjectionInverse(IdentityMatrix4x4()),
      m_ModelView(IdentityMatrix4x4()), m_CameraInNode(IdentityMatrix4x4()), m_DebugMatrix(IdentityMatrix4x4())
{
    // Parent comes first: the links of attached nodes and the clone code rely on its place.
    AddProperties({&m_ParentProperty, &m_InheritProperty, &m_TxGlobalProperty, &m_TxGlobalInverseProperty,
                   &m_TxLocalProperty, &m_PositionProperty, &m_AngleProperty, &m_ScaleProperty, &m_ZOffsetProperty,
                   &m_ZLayerProperty, &m_ZLayerGlobalProperty, &m_PositionGlobalProperty, &m_QuaternionProperty,
                   &m_QuaternionGlobalProperty, &m_ScaleGlobalProperty, &m_AABBOffsetProperty, &m_AABBSizeProperty,
                   &m_AABBTestProperty});
}

CTx::~CTx()
{
    m_LastCamera.Release();
    RemovePropertiesDownTo(&m_ParentProperty);
}

CTx* CTx::GetParentTx() const
{
    // Every read of a global value walks the Parent chain: the cast is made once per target.
    return m_ParentCast.Get(m_ParentProperty.GetTargetNode());
}

// ---- Change scheme ------------------------------------------------------------------------------

void CTx::OnPropertyChanged(CProperty* property)
{
    if (property == &m_PositionProperty || property == &m_ScaleProperty)
        m_TxLocalProperty.SetDirty(true);
    else if (property == &m_AngleProperty)
    {
        QuaternionFromAngle();
        m_TxLocalProperty.SetDirty(true);
        // Quaternion already holds its new value; marking it dirty only tells its listeners.
        m_QuaternionProperty.SetDirty(true);
    }
    else if (property == &m_QuaternionProperty)
    {
        QuaternionToMatrix(m_RotationRows, m_QuaternionProperty.GetStored());
        m_TxLocalProperty.SetDirty(true);
        m_AngleProperty.SetDirty(true);
    }
    else if (property == &m_TxLocalProperty)
        m_TxGlobalProperty.SetDirty(true);
    else if (property == &m_TxGlobalInverseProperty || property == &m_PositionGlobalProperty ||
             property == &m_ScaleGlobalProperty || property == &m_QuaternionGlobalProperty)
    {
        // A global value written from outside is clean again.
        m_GlobalsDirty = false;
        CNode::OnPropertyChanged(property);
    }
    else if (property == &m_ParentProperty)
    {
        m_TxGlobalProperty.SetDirty(true);
        m_StateGlobalProperty.SetDirty(true);
        m_ZLayerGlobalProperty.SetDirty(true);
    }
    else if (property == &m_InheritProperty || property == &m_ZOffsetProperty)
        m_TxGlobalProperty.SetDirty(true);
    else if (property == &m_TxGlobalProperty)
        OnTxGlobalDirty();
    else if (property == &m_StateGlobalProperty)
    {
        const uint32_t before = m_PreviousStateGlobal;
        const uint32_t now = m_StateGlobalProperty.GetStoredIndex();
        // Transform changes were ignored while disabled: catch up now.
        if (before == kStateDisabled)
            m_TxGlobalProperty.SetDirty(true);
        const CHandle self(GetHandle());
        CNode::OnPropertyChanged(property);
        // The node base tells listeners only of changes across Disabled; the Parent-children also
        // follow a pause and its end.
        if (self.IsAlive() && before != now && before != kStateDisabled && now != kStateDisabled)
            MarkParentChildrenStateDirty();
    }
    else if (property == &m_AABBSizeProperty || property == &m_AABBOffsetProperty)
        OnPropertyDirty(property);
    else if (property == &m_ZLayerProperty)
        m_ZLayerGlobalProperty.SetDirty(true);
    else if (property == &m_StateProperty)
    {
        CNode::OnPropertyChanged(property);
        // The base rule knows only the tree parent; a Parent transform elsewhere also counts.
        CTx* parentTx = GetParentTx();
        if (parentTx != nullptr && parentTx != GetParent())
            m_StateGlobalProperty.SetDirty(true);
    }
    else
        CNode::OnPropertyChanged(property);
}

void CTx::OnPropertyDirty(CProperty* property)
{
    if (property == &m_TxGlobalProperty)
        OnTxGlobalDirty();
    else if (property == &m_TxLocalProperty)
    {
        // Most transforms have no listener for this: the counted sender is taken only for a
        // delivery that can happen.
        if (ListenersMayTake(kMessageTxLocalDirty))
        {
            const CHandle self(GetHandle());
            NotifyListeners(kMessageTxLocalDirty, self, GetNullHandle());
            if (!self.IsAlive())
                return;
        }
        m_TxGlobalProperty.SetDirty(true);
    }
    else if (property == &m_StateGlobalProperty)
        OnTxStateGlobalDirty();
    else if (property == &m_ZLayerGlobalProperty)
        MarkParentChildrenZLayerDirty();
    else
        CNode::OnPropertyDirty(property);
}

void CTx::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() != &m_ParentProperty)
    {
        CNode::HandleMessage(message, sender, link);
        return;
    }
    if (message == kMessageTransform)
    {
        PrefetchGlobals();
        // Stopping at a dirty matrix walks each chain once (and ends Parent cycles).
        if (!m_TxGlobalProperty.IsDirty() && GetStateGlobalIndex() != kStateDisabled)
            m_TxGlobalProperty.SetDirty(true);
    }
    else if (message == kMessageStateGlobal)
        m_StateGlobalProperty.SetDirty(true);
}

void CTx::PrefetchGlobals() const
{
    // A change spreading down a Parent tree, and the reads after it, touch these in a row on a
    // node that is usually cold: asking for them all first lets their misses overlap instead of
    // queueing behind one another.
    const char* first = reinterpret_cast<const char*>(&m_ParentProperty);
    const char* last = reinterpret_cast<const char*>(&m_TxGlobalInverseProperty + 1);
    for (const char* line = first; line < last; line += 64)
        __builtin_prefetch(line, 1);
    // StateGlobal decides whether a transform change is followed at all.
    const char* state = reinterpret_cast<const char*>(&m_StateGlobalProperty);
    __builtin_prefetch(state);
    __builtin_prefetch(state + 64);
}

void CTx::OnTxGlobalDirty()
{
    PrefetchGlobals();
    m_TxGlobalInverseProperty.SetDirty(true);
    m_PositionGlobalProperty.SetDirty(true);
    m_ScaleGlobalProperty.SetDirty(true);
    m_QuaternionGlobalProperty.SetDirty(true);
    // Read while the lines are at hand; also right when TxGlobal itself was just written (clean).
    m_GlobalsDirty = false;
    AreGlobalsDirty();
    if (!ListenersMayTake(kMessageTransform))
        return;
    const CHandle self(GetHandle());
    NotifyListeners(kMessageTransform, self, GetNullHandle());
}

void CTx::OnTxStateGlobalDirty()
{
    uint32_t inherited = kStateEnabled;
    CNode* treeParent = GetParent();
    if (treeParent != nullptr)
        inherited = treeParent->GetStateGlobalIndex();
    CTx* parentTx = GetParentTx();
    if (parentTx != nullptr && parentTx != treeParent)
        inherited = MoreRestrictiveState(inherited, parentTx->GetStateGlobalIndex());
    const uint32_t state = MoreRestrictiveState(m_StateProperty.GetIndex(), inherited);
    const uint32_t current = m_StateGlobalProperty.GetStoredIndex();
    m_StateGlobalProperty.ClearFlags(PropertyFlagDirty);
    if (state == current)
        return;
    m_PreviousStateGlobal = current;
    m_StateGlobalProperty.GetStoredIndex() = state;
    m_StateGlobalProperty.NotifyChanged();
}

template <class TVisit>
void CTx::ForEachParentChild(TVisit&& visit)
{
    const CHandle self(GetHandle());
    // Receivers may add or drop links: the list is read by index.
    for (size_t i = 0; self.IsAlive() && i < GetIncomingLinks().size(); ++i)
    {
        CPropertyLink* link = GetIncomingLinks()[i];
        if (link == nullptr)
            continue;
        const CHandle holderHandle(link->GetHolder());
        CProperty* holder = holderHandle.As<CProperty>();
        if (holder == nullptr)
            continue;
        CTx* child = dynamic_cast<CTx*>(holder->GetOwnerNode());
        if (child == nullptr || child == this || holder != &child->m_ParentProperty)
            continue;
        const CHandle keep(child->GetHandle());
        visit(*child);
    }
}

void CTx::MarkParentChildrenStateDirty()
{
    ForEachParentChild([](CTx& child) { child.m_StateGlobalProperty.SetDirty(true); });
}

void CTx::MarkParentChildrenZLayerDirty()
{
    ForEachParentChild([](CTx& child) {
        child.m_ParentProperty.Pull();
        // An already dirty layer has told its own subtree; this also ends Parent cycles.
        if (!child.m_ZLayerGlobalProperty.IsDirty())
            child.m_ZLayerGlobalProperty.SetDirty(true);
    });
}

void CTx::QuaternionFromAngle()
{
    const F32X3& angle = m_AngleProperty.GetStored();
    const float x = DegreesToRadians(angle.x), y = DegreesToRadians(angle.y), z = DegreesToRadians(angle.z);
    F32X4 q{0.0f, 0.0f, 0.0f, 1.0f};
    if (x == 0.0f && y == 0.0f && z == 0.0f)
    {
    }
    else if (x == 0.0f && (y == 0.0f || z == 0.0f))
    {
        // One turn about Y or Z: no Euler product needed, a first-order renormalisation suffices.
        if (z == 0.0f)
            q = F32X4{0.0f, std::sin(0.5f * y), 0.0f, std::cos(0.5f * y)};
        else
            q = F32X4{0.0f, 0.0f, std::sin(0.5f * z), std::cos(0.5f * z)};
        const float k = 0.5f * (3.0f - (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w));
        q = F32X4{q.x * k, q.y * k, q.z * k, q.w * k};
    }
    else
    {
        QuaternionFromEuler(q, x, y, z);
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (length > 0.0f)
            q = F32X4{q.x / length, q.y / length, q.z / length, q.w / length};
    }
    m_QuaternionProperty.GetStored() = q;
    QuaternionToMatrix(m_RotationRows, q);
}

// ---- Pulls --------------------------------------------------------------------------------------

void CTx::PullProperty(CProperty* property)
{
    // A pull cleans the value, and its change, announced under the pull, reaches no handler here.
    m_GlobalsDirty = false;
    // The global reads are the ones that meet a node cold, after a change spread down its tree.
    if (property == &m_TxGlobalProperty)
    {
        PrefetchGlobals();
        const F32X4X4 local = m_TxLocalProperty.Get();
        F32X4X4 parent;
        F32X4X4& global = m_TxGlobalProperty.GetStored();
        if (GetParentTransform(parent))
            MultiplyMatrix4x4(global, local, parent);
        else
            global = local;
        m_TxGlobalProperty.NotifyChanged();
    }
    else if (property == &m_PositionGlobalProperty)
    {
        PrefetchGlobals();
        const F32X4X4& global = m_TxGlobalProperty.Get();
        m_PositionGlobalProperty.GetStored() = F32X3{global.m[12], global.m[13], global.m[14]};
        m_PositionGlobalProperty.NotifyChanged();
    }
    else if (property == &m_ScaleGlobalProperty)
        PullScaleGlobal();
    else if (property == &m_QuaternionGlobalProperty)
    {
        F32X4 q = m_QuaternionProperty.GetStored();
        CTx* parentTx = GetParentTx();
        if (parentTx != nullptr && m_InheritProperty.Get().y != 0)
        {
            MultiplyQuaternion(q, parentTx->m_QuaternionGlobalProperty.Get(), q);
            const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
            if (length > 0.0f)
                q = F32X4{q.x / length, q.y / length, q.z / length, q.w / length};
        }
        m_QuaternionGlobalProperty.GetStored() = q;
        m_QuaternionGlobalProperty.NotifyChanged();
    }
    else if (property == &m_TxGlobalInverseProperty)
    {
        InvertMatrix4(m_TxGlobalInverseProperty.GetStored(), m_TxGlobalProperty.Get());
        m_TxGlobalInverseProperty.NotifyChanged();
    }
    else if (property == &m_TxLocalProperty)
    {
        const F32X3& position = m_PositionProperty.Get();
        const F32X3& scale = m_ScaleProperty.Get();
        const float scales[3] = {scale.x, scale.y, scale.z};
        // The fourth column and row 3's w stay as they are: only a direct write changes them.
        F32X4X4& local = m_TxLocalProperty.GetStored();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                local.m[4 * r + c] = m_RotationRows.m[4 * r + c] * scales[r];
        local.m[12] = position.x;
        local.m[13] = position.y;
        local.m[14] = position.z;
        m_TxLocalProperty.NotifyChanged();
    }
    else if (property == &m_AngleProperty)
        PullAngle();
    else if (property == &m_ZLayerGlobalProperty)
    {
        int32_t layer = m_ZLayerProperty.Get();
        if (CTx* parentTx = GetParentTx())
            layer += parentTx->m_ZLayerGlobalProperty.Get();
        m_ZLayerGlobalProperty.GetStored() = layer;
        m_ZLayerGlobalProperty.NotifyChanged();
    }
    // Again after: a mark landing inside the pull found the pulled value still dirty.
    m_GlobalsDirty = false;
}

void CTx::PullScaleGlobal()
{
    F32X3 scale = m_ScaleProperty.Get();
    const BoolX3 inherit = m_InheritProperty.Get();
    CTx* parentTx = GetParentTx();
    if (inherit.z != 0 && parentTx != nullptr)
    {
        const F32X3 parentScale = parentTx->m_ScaleGlobalProperty.Get();
        if (parentScale.x != 1.0f || parentScale.y != 1.0f || parentScale.z != 1.0f)
        {
            if (inherit.y != 0)
            {
                // Turned and scaled by the parent: the scale is only in the lengths of the axes.
                const float* g = m_TxGlobalProperty.Get().m;
                scale = F32X3{std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]),
                              std::sqrt(g[4] * g[4] + g[5] * g[5] + g[6] * g[6]),
                              std::sqrt(g[8] * g[8] + g[9] * g[9] + g[10] * g[10])};
            }
            else
                scale = F32X3{parentScale.x * scale.x, parentScale.y * scale.y, parentScale.z * scale.z};
        }
    }
    m_ScaleGlobalProperty.GetStored() = scale;
    m_ScaleGlobalProperty.NotifyChanged();
}

void CTx::PullAngle()
{
    const F32X4 q = m_QuaternionProperty.GetStored();
    const float unit = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const float test = q.x * q.y + q.z * q.w;
    float bank = 0.0f, heading = 0.0f, attitude = 0.0f;
    constexpr float kHalfPi = 1.57079633f;
    if (unit == 0.0f)
    {
        // A zero quaternion has no rotation to read; the angles stay 0 instead of NaN.
    }
    else if (test > 0.499f * unit)
    {
        heading = 2.0f * std::atan2(q.x, q.w);
        attitude = kHalfPi;
    }
    else if (test < -0.499f * unit)
    {
        heading = -2.0f * std::atan2(q.x, q.w);
        attitude = -kHalfPi;
    }
    else
    {
        heading = std::atan2(2.0f * q.y * q.w - 2.0f * q.x * q.z, q.x * q.x - q.y * q.y - q.z * q.z + q.w * q.w);
        attitude = std::asin(std::clamp(2.0f * test / unit, -1.0f, 1.0f));
        bank = std::atan2(2.0f * q.x * q.w - 2.0f * q.y * q.z, -q.x * q.x + q.y * q.y - q.z * q.z + q.w * q.w);
    }
    m_AngleProperty.GetStored() =
        F32X3{RadiansToDegrees(bank), RadiansToDegrees(heading), RadiansToDegrees(attitude)};
    m_AngleProperty.NotifyChanged();
}

bool CTx::GetParentTransform(F32X4X4& out)
{
    m_ZOffsetGlobal = m_ZOffsetProperty.Get();
    CTx* parentTx = GetParentTx();
    if (parentTx == nullptr)
        return false;
    // The parent's matrix is pulled first: that refreshes its own ZOffset sum, which a pending
    // change of a ZOffset above it would otherwise leave one read behind.
    out = parentTx->m_TxGlobalProperty.Get();
    m_ZOffsetGlobal += parentTx->m_ZOffsetGlobal;
    const BoolX3 inherit = m_InheritProperty.Get();
    if (inherit.x != 0 && inherit.y != 0 && inherit.z != 0)
        return true;
    if (inherit.x == 0)
        out.m[12] = out.m[13] = out.m[14] = 0.0f;
    if (inherit.z == 0)
    {
        if (inherit.y == 0)
        {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    out.m[4 * r + c] = r == c ? 1.0f : 0.0f;
        }
        else
        {
            NormalizeRowXyz(&out.m[0]);
            NormalizeRowXyz(&out.m[4]);
            NormalizeRowXyz(&out.m[8]);
        }
    }
    else if (inherit.y == 0)
    {
        for (int r = 0; r < 3; ++r)
        {
            const float* row = &out.m[4 * r];
            const float length = std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
            for (int c = 0; c < 3; ++c)
                out.m[4 * r + c] = r == c ? length : 0.0f;
        }
    }
    return true;
}

// ---- Views and rays -----------------------------------------------------------------------------

bool CTx::UpdateView(const CHandle& camera)
{
    // A view prepares thousands of objects for one camera.
    static CCastCache<CTx> cameras;
    CTx* cameraTx = cameras.Get(camera);
    const CCameraMatrices* matrices = cameraTx != nullptr ? cameraTx->GetCameraMatrices() : nullptr;
    if (matrices == nullptr)
        return false;
    const float zInfinite = m_ZInfiniteProperty.Get();
    const F32X4X4 global = m_TxGlobalProperty.Get();
    const F32X4X4 inverse = m_TxGlobalInverseProperty.Get();
    if (zInfinite != 0.0f)
    {
        // Sky-like objects: no depth bias, no culling, and the last camera's cache is kept.
        MultiplyMatrix4x4(m_ModelViewProjection, global, matrices->infiniteViewProjection);
        MultiplyMatrix4x4(m_ModelViewProjectionInverse, matrices->infiniteViewProjectionInverse, inverse);
        return true;
    }
    MultiplyMatrix4x4(m_ModelViewProjection, global, matrices->viewProjection);
    MultiplyMatrix4x4(m_ModelViewProjectionInverse, matrices->viewProjectionInverse, inverse);
    m_ModelViewProjection.m[14] += m_ZOffsetGlobal;
    BuildFrustumPlanes(m_FrustumPlanes, m_ModelViewProjectionInverse, m_ModelViewProjection);
    // Mostly the camera of the last view: no reference to move.
    if (!(m_LastCamera == camera))
        m_LastCamera = camera;

    const F32X3 offset = m_AABBOffsetProperty.Get();
    const F32X3 size = m_AABBSizeProperty.Get();
    F32X3 boxMin = offset;
    F32X3 boxMax{offset.x + size.x, offset.y + size.y, offset.z + size.z};
    bool visible = true;
    switch (m_AABBTestProperty.GetIndex())
    {
    case 1:
        visible = IsBoxInFrustum(m_FrustumPlanes, boxMin, boxMax);
        break;
    case 2:
        boxMin.y = -5e9f;
        boxMax.y = 5e9f;
        visible = IsBoxInFrustum(m_FrustumPlanes, boxMin, boxMax);
        break;
    default:
        break;
    }
    if (!visible)
    {
        m_ViewDepth = 0.0f;
        return false;
    }
    MultiplyMatrix4x4(m_ModelView, global, cameraTx->m_TxGlobalInverseProperty.Get());
    MultiplyMatrix4x4(m_CameraInNode, cameraTx->m_TxGlobalProperty.Get(), inverse);
    m_ViewDepth = -m_ModelView.m[14];
    return true;
}

bool CTx::IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                       const F32X3& direction, uint32_t /*flags*/)
{
    const F32X3 offset = m_AABBOffsetProperty.Get();
    const F32X3 size = m_AABBSizeProperty.Get();
    const F32X3 boxMax{offset.x + size.x, offset.y + size.y, offset.z + size.z};
    float t = 0.0f;
    if (!IntersectRayAABB(t, origin, direction, offset, boxMax))
        return false;
    distance = t;
    triangle = -1;
    normal = F32X3{0.0f, 0.0f, 0.0f};
    point = F32X3{origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z};
    return true;
}

bool CTx::IntersectRayWorld(int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                            const F32X3& direction, uint32_t flags)
{
    const float* inv = m_TxGlobalInverseProperty.Get().m;
    const F32X3 o{origin.x * inv[0] + origin.y * inv[4] + origin.z * inv[8] + inv[12],
                  origin.x * inv[1] + origin.y * inv[5] + origin.z * inv[9] + inv[13],
                  origin.x * inv[2] + origin.y * inv[6] + origin.z * inv[10] + inv[14]};
    F32X3 d{direction.x * inv[0] + direction.y * inv[4] + direction.z * inv[8],
            direction.x * inv[1] + direction.y * inv[5] + direction.z * inv[9],
            direction.x * inv[2] + direction.y * inv[6] + direction.z * inv[10]};
    const float ds = 1.0f / (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + FLT_EPSILON);
    d = F32X3{d.x * ds, d.y * ds, d.z * ds};
    float distance = 0.0f;
    F32X3 p{}, n{};
    if (!IntersectRay(distance, triangle, p, n, o, d, flags))
        return false;
    const float* g = m_TxGlobalProperty.Get().m;
    point = F32X3{p.x * g[0] + p.y * g[4] + p.z * g[8] + g[12], p.x * g[1] + p.y * g[5] + p.z * g[9] + g[13],
                  p.x * g[2] + p.y * g[6] + p.z * g[10] + g[14]};
    F32X3 wn{n.x * g[0] + n.y * g[4] + n.z * g[8], n.x * g[1] + n.y * g[5] + n.z * g[9],
             n.x * g[2] + n.y * g[6] + n.z * g[10]};
    const float ns = 1.0f / (std::sqrt(wn.x * wn.x + wn.y * wn.y + wn.z * wn.z) + FLT_EPSILON);
    normal = F32X3{wn.x * ns, wn.y * ns, wn.z * ns};
    return true;
}

// ---- Debug drawing ------------------------------------------------------------------------------

void CTx::DrawDebugFor(const CHandle& target, const CHandle& camera, float /*extra*/)
{
    if (target.Get() != this || !camera.IsAlive())
        return;
    CTx* cameraTx = dynamic_cast<CTx*>(camera.Get());
    const CCameraMatrices* matrices = cameraTx != nullptr ? cameraTx->GetCameraMatrices() : nullptr;
    if (matrices != nullptr)
        DrawDebug(matrices->viewProjection, 1.0f);
}

bool CTx::DrawDebug(const F32X4X4& viewProjection, float size)
{
    // The axes ignore the node's scale: a unit axis set scaled to half the size.
    F32X4X4 rotation;
    RemoveMatrixScale(rotation, m_TxGlobalProperty.Get());
    const float half = 0.5f * size + FLT_EPSILON;
    F32X4X4 scale = IdentityMatrix4x4();
    scale.m[0] = scale.m[5] = scale.m[10] = half;
    F32X4X4 scaled;
    MultiplyMatrix4x4(scaled, scale, rotation);
    MultiplyMatrix4x4(m_DebugMatrix, scaled, viewProjection);
    // Three axes from the origin: x red, y green, z blue.
    CDebugLines& lines = GetDebugLineBuffers();
    lines.Clear();
    const F32X4 colours[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    for (uint32_t axis = 0; axis < 3; ++axis)
    {
        F32X3 end{0, 0, 0};
        (&end.x)[axis] = 1.0f;
        lines.positions.insert(lines.positions.end(), {F32X3{0, 0, 0}, end});
        lines.colours.insert(lines.colours.end(), {colours[axis], colours[axis]});
        lines.indices.insert(lines.indices.end(), {2 * axis, 2 * axis + 1});
    }
    SubmitDebugLines(m_DebugMatrix, lines);
    return true;
}

bool CTx::DrawDebugBox(const F32X4X4& modelViewProjection)
{
    const F32X3 offset = m_AABBOffsetProperty.Get();
    const F32X3 size = m_AABBSizeProperty.Get();
    F32X4X4 box = IdentityMatrix4x4();
    box.m[0] = size.x + FLT_EPSILON;
    box.m[5] = size.y + FLT_EPSILON;
    box.m[10] = size.z + FLT_EPSILON;
    // S x T: the unit cube scaled, then moved to the box's minimum corner.
    box.m[12] = offset.x;
    box.m[13] = offset.y;
    box.m[14] = offset.z;
    MultiplyMatrix4x4(m_DebugMatrix, box, modelViewProjection);
    // The twelve edges of the unit cube, in the node's debug colour.
    CDebugLines& lines = GetDebugLineBuffers();
    lines.Clear();
    const float* rgb = GetDebugColor();
    for (uint32_t corner = 0; corner < 8; ++corner)
    {
        lines.positions.push_back(F32X3{float(corner & 1), float((corner >> 1) & 1), float((corner >> 2) & 1)});
        lines.colours.push_back(F32X4{rgb[0], rgb[1], rgb[2], 1.0f});
    }
    // Each corner joined to the corners one bit away.
    for (uint32_t corner = 0; corner < 8; ++corner)
        for (uint32_t bit : {1u, 2u, 4u})
            if ((corner & bit) == 0)
                lines.indices.insert(lines.indices.end(), {corner, corner | bit});
    SubmitDebugLines(m_DebugMatrix, lines);
    return true;
}

void ForgetTransformGlobalsDirty(CProperty& property)
{
    if (auto* tx = dynamic_cast<CTx*>(property.GetOwnerNode()))
        tx->ForgetGlobalsDirty();
}

const float* CTx::GetDebugColor() const
{
    static const float kWhite[3] = {1.0f, 1.0f, 1.0f};
    return kWhite;
}

