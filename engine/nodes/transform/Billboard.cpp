/*
 * Three transforms that bend the usual TxLocal-times-Parent result to the viewer or to motion: one
 * turns its global matrix to face a target or the camera, one enables a single child by its
 * apparent size, one aligns itself with the path it has travelled. The facing and heading matrices
 * are built when TxGlobal is pulled, then stored and announced. Camera-dependent work happens in
 * UpdateView, which ends in the base class's UpdateView. Level choice and heading both carry state
 * from call to call, so their results depend on earlier calls as well as on the current inputs.
 */
#include "engine/nodes/transform/Billboard.h"

#include "engine/core/NodeType.h"
#include "engine/nodes/transform/TxMath.h"

#include <cfloat>
#include <cmath>

namespace
{
// While this is null, FindLevel uses a factor of 1.
float (*g_LODFactorReader)() = nullptr;

// ApplyTargetMode compares the stored index with the kTarget constants, so the order of these
// names has to match them.
const char16_t* const g_TargetModeOptions[6] = {u"None", u"Y", u"XY", u"PlaneY", u"PlaneXY", nullptr};
const char16_t* const g_HeadingUpOptions[3] = {u"WorldUp", u"LocalUp", nullptr};

F32X3 BillboardCross(const F32X3& a, const F32X3& b)
{
    return F32X3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float BillboardLength(const F32X3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

/// Divided by length + FLT_EPSILON, so a zero vector stays zero.
F32X3 Normalized(const F32X3& v)
{
    const float s = 1.0f / (BillboardLength(v) + FLT_EPSILON);
    return F32X3{v.x * s, v.y * s, v.z * s};
}

F32X4 NormalizedQuaternion(const F32X4& q)
{
    const float s = 1.0f / (std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) + FLT_EPSILON);
    return F32X4{q.x * s, q.y * s, q.z * s, q.w * s};
}

// Leaves the fourth element of the row alone, so the caller starts from a matrix that already
// holds a valid one.
void SetRow(F32X4X4& m, int row, const F32X3& v)
{
    m.m[4 * row + 0] = v.x;
    m.m[4 * row + 1] = v.y;
    m.m[4 * row + 2] = v.z;
}

/// TxLocal x the Parent's filtered matrix, or TxLocal alone without a Parent.
void ComputeTxGlobal(CTx& tx, F32X4X4& out)
{
    const F32X4X4 local = tx.TxLocalProperty().Get();
    F32X4X4 parent;
    if (tx.GetParentTransform(parent))
        MultiplyMatrix4x4(out, local, parent);
    else
        out = local;
}
} // namespace

// ---- Tx:Billboard -------------------------------------------------------------------------------

CTxBillboard::CTxBillboard(const char16_t* name)
    : CTx(name), m_TargetModeProperty(u"TargetMode", kTargetNone, g_TargetModeOptions, kTxSavedFlags),
      m_TargetProperty(u"Target", u"", u"Tx", kTxSavedFlags, kMessageTransform)
{
    AddProperties({&m_TargetModeProperty, &m_TargetProperty});
}

CTxBillboard::~CTxBillboard()
{
    RemovePropertiesDownTo(&m_TargetModeProperty);
}

void CTxBillboard::ApplyTargetMode(F32X4X4& m, const F32X4X4& target)
{
    // With no direction to face (at the target's place, straight above it for "Y", a target axis
    // with no horizontal part for "PlaneY") the look-at writes the identity, which would throw the
    // billboard to the world origin: the unturned matrix stands instead.
    const F32X4X4 unturned = m;
    // Stays true for "None", which therefore keeps the matrix as it came in.
    bool turned = true;
    switch (m_TargetModeProperty.GetIndex())
    {
    case kTargetY:
        turned = LookAtRotationY(m, m, target);
        break;
    case kTargetXY:
        turned = LookAtRotation(m, m, target);
        break;
    case kTargetPlaneY:
        turned = FacePlaneRotationY(m, m, target);
        break;
    case kTargetPlaneXY:
        turned = FacePlaneRotation(m, m, target);
        break;
    default:
        break;
    }
    if (!turned)
        m = unturned;
}

void CTxBillboard::ComputeGlobal(F32X4X4& out)
{
    ComputeTxGlobal(*this, out);
}

void CTxBillboard::PullProperty(CProperty* property)
{
    if (property != &m_TxGlobalProperty)
    {
        CTx::PullProperty(property);
        return;
    }
    F32X4X4 global;
    ComputeGlobal(global);
    // A Target that is empty or not a transform leaves the matrix unturned here; UpdateView may
    // then turn it toward the camera.
    if (CTx* target = dynamic_cast<CTx*>(m_TargetProperty.GetTargetNode().Get()))
    {
        const F32X4X4 targetGlobal = target->TxGlobalProperty().Get();
        ApplyTargetMode(global, targetGlobal);
    }
    m_TxGlobalProperty.GetStored() = global;
    m_TxGlobalProperty.NotifyChanged();
}

bool CTxBillboard::UpdateView(const CHandle& camera)
{
    CTx* cameraTx = dynamic_cast<CTx*>(camera.Get());
    // A live Target wins over the camera. The test against this keeps a camera that is itself a
    // billboard from being turned toward its own matrix.
    if (cameraTx != nullptr && cameraTx != this && !m_TargetProperty.GetTargetNode().IsAlive())
    {
        F32X4X4 global;
        // Built afresh because the stored TxGlobal may still hold the turn made for an earlier
        // view.
        ComputeGlobal(global);
        const F32X4X4 cameraGlobal = cameraTx->TxGlobalProperty().Get();
        ApplyTargetMode(global, cameraGlobal);
        // Stored outside a pull: the full notification marks the dependants and tells the
        // Parent-children.
        m_TxGlobalProperty.ClearFlags(PropertyFlagDirty);
        // With the dirty flag left set, the next read would run PullProperty, which without a
        // Target puts the unturned matrix back.
        m_TxGlobalProperty.GetStored() = global;
        m_TxGlobalProperty.NotifyChanged();
    }
    return CTx::UpdateView(camera);
}

void CTxBillboard::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // Messages over the Target link end here and do not reach the base class; only a transform
    // message makes the facing stale.
    if (link.Get() == &m_TargetProperty)
    {
        if (message == kMessageTransform && GetStateGlobalIndex() != kStateDisabled)
            m_TxGlobalProperty.SetDirty(true);
        return;
    }
    CTx::HandleMessage(message, sender, link);
}

void CTxBillboard::OnPropertyChanged(CProperty* property)
{
    if (property == &m_TargetModeProperty || property == &m_TargetProperty)
    {
        if (GetStateGlobalIndex() != kStateDisabled)
            m_TxGlobalProperty.SetDirty(true);
        return;
    }
    CTx::OnPropertyChanged(property);
}

// ---- Tx:LOD -------------------------------------------------------------------------------------

CTxLOD::CTxLOD(const char16_t* name)
    : CTx(name), m_LODDataProperty(u"LODData", kTxSavedFlags),
      m_ValueProperty(u"Value", -FLT_MAX, FLT_MAX, 0.0f, PropertyFlagCopied),
      m_LODSizeProperty(u"LODSize", 0.0f, FLT_MAX, 1.0f, kTxSavedFlags),
      m_LODLooseProperty(u"LODLoose", 0.0f, 1.0f, 0.0f, kTxSavedFlags)
{
    AddProperties({&m_LODDataProperty, &m_ValueProperty, &m_LODSizeProperty, &m_LODLooseProperty});
}

CTxLOD::~CTxLOD()
{
    RemovePropertiesDownTo(&m_LODDataProperty);
}

// Returns the index of the first threshold not above the scaled size, so thresholds are expected
// from large to small. With {50, 20, 5}, size 30 and factor 1 the result is 1; size 3 passes them
// all and gives 3, one past the last. An empty list gives 0.
uint32_t CTxLOD::FindLevel(float size, const std::vector<float>& thresholds)
{
    const float factor = g_LODFactorReader != nullptr ? g_LODFactorReader() : 1.0f;
    const float scaled = size * factor;
    for (size_t i = 0; i < thresholds.size(); ++i)
        if (thresholds[i] <= scaled)
            return static_cast<uint32_t>(i);
    return static_cast<uint32_t>(thresholds.size());
}

void CTxLOD::SelectChild(uint32_t level)
{
    // A copy: state changes may reach code that reorders the children.
    const std::vector<CHandle> children = GetChildren();
    // A level at or beyond the number of children disables them all, which is how an object too
    // small for its last threshold disappears.
    for (size_t i = 0; i < children.size(); ++i)
        if (CNode* child = children[i].As<CNode>())
            child->StateProperty().SetIndex(i == level ? kStateEnabled : kStateDisabled);
}

bool CTxLOD::UpdateView(const CHandle& camera)
{
    // Held by handle, so a type registered again after a shutdown is found again.
    static CHandle s_CameraType;
    if (!s_CameraType.IsAlive())
        s_CameraType = FindNodeType(CName(u"Tx:Camera3"));
    CTx* cameraTx = dynamic_cast<CTx*>(camera.Get());
    if (cameraTx == nullptr || !s_CameraType.IsAlive() || !cameraTx->IsKindOf(s_CameraType))
    {
        SelectChild(0);
        return CTx::UpdateView(camera);
    }
    float fov = 0.0f;
    if (CProperty* fovProperty = cameraTx->FindProperty(CName(u"Fov")).As<CProperty>())
    {
        // The value is read through a raw pointer below, so it has to be brought up to date first.
        fovProperty->Pull();
        if (fovProperty->GetType() == ValueTypeF32)
            fov = *static_cast<const float*>(fovProperty->GetValuePointer());
    }
    const F32X3 position = m_PositionGlobalProperty.Get();
    const F32X3 cameraPosition = cameraTx->PositionGlobalProperty().Get();
    const float dist = BillboardLength(
        F32X3{position.x - cameraPosition.x, position.y - cameraPosition.y, position.z - cameraPosition.z});
    const float halfFov = DegreesToRadians(fov) * 0.5f;
    // Converts a world size into a percentage of the view's extent at this distance. With a Fov of
    // 90 and dist 10, k is 100 / 20 = 5, so a size of 2 fills 10 percent.
    const float k = 100.0f * std::cos(halfFov) / (2.0f * std::sin(halfFov) * dist);

    // Only the x scale counts, so a node stretched along y or z is still measured by x.
    const float scaleX = m_ScaleGlobalProperty.Get().x;
    const float h = m_LODSizeProperty.Get() * scaleX;
    m_DebugSize = h;
    const float w = h * k;
    const float t = m_LODLooseProperty.Get() * scaleX * h * 0.5f;

    // Compared with the size of the previous call; an equal size counts as not grown.
    const bool grew = w > m_PreviousSize;
    m_PreviousSize = w;
    m_ValueProperty.SetF32(w);

    const std::vector<float>& thresholds = m_LODDataProperty.Get();
    uint32_t level = m_Level;
    // Without looseness the level follows the size directly, and any band left from before is
    // dropped.
    if (t == 0.0f)
    {
        m_BandState = 0;
        level = FindLevel(w, thresholds);
    }
    else
    {
        // LODLoose delays switching around a threshold: band 2 tests a reduced size, band 1 an
        // enlarged one. With looseness 0.2, scale 1, factor 1 and threshold 10, the probes are
        // 0.9w and 1.1w. Growing to w = 10.5 probes 9.45 and keeps the old level; 12 probes 10.8
        // and switches. Shrinking to 9.5 then probes 10.45 and holds; 9 probes 9.9 and switches
        // back.
        float probe = w;
        if (m_BandState == 1)
            probe = (h + t) * k;
        else if (m_BandState == 2)
            probe = (h - t) * k;
        level = FindLevel(probe, thresholds);
        if (level != m_Level)
        {
            if (m_BandState == 1)
            {
                // Growth ends the shrinking band and the plain size decides again. If the size is
                // still shrinking, the level found by the probe stands and the switch takes place.
                if (grew)
                {
                    m_BandState = 0;
                    level = FindLevel(w, thresholds);
                }
            }
            else if (m_BandState == 2)
            {
                // The mirror case: shrinking ends the growing band.
                if (!grew)
                {
                    m_BandState = 0;
                    level = FindLevel(w, thresholds);
                }
            }
            else if (grew)
            {
                // The plain size has just crossed a threshold upward. Probing again with the
                // reduced size usually gives the old level back, so the switch waits until the
                // band is passed.
                m_BandState = 2;
                level = FindLevel((h - t) * k, thresholds);
            }
            else
            {
                m_BandState = 1;
                level = FindLevel((h + t) * k, thresholds);
            }
        }
    }
    // Child states are written only when the level changes, not on every view update.
    if (level != m_Level)
    {
        m_Level = level;
        SelectChild(level);
    }
    return CTx::UpdateView(camera);
}

bool CTxLOD::DrawDebug(const F32X4X4& viewProjection, float /*size*/)
{
    if (!m_DebugProperty.Get())
        return false;
    // The device draws the size line and the band circles (radius m_DebugSize / 2 and the band
    // around it) from this matrix, turned toward the camera, depth test off.
    MultiplyMatrix4x4(m_DebugMatrix, m_TxGlobalProperty.Get(), viewProjection);
    return true;
}

// ---- Tx:Heading ---------------------------------------------------------------------------------

CTxHeading::CTxHeading(const char16_t* name)
    : CTx(name), m_HeadingUpProperty(u"HeadingUp", 0, g_HeadingUpOptions, kTxSavedFlags),
      m_HeadingBankProperty(u"HeadingBank", -FLT_MAX, FLT_MAX, F32X2{0.0f, 0.0f}, kTxSavedFlags)
{
    AddProperties({&m_HeadingUpProperty, &m_HeadingBankProperty});
    // Entries not yet reached by the trail then hold a valid matrix.
    m_History.fill(IdentityMatrix4x4());
}

CTxHeading::~CTxHeading()
{
    RemovePropertiesDownTo(&m_HeadingUpProperty);
}

void CTxHeading::PullProperty(CProperty* property)
{
    if (property != &m_TxGlobalProperty)
    {
        CTx::PullProperty(property);
        return;
    }
    F32X4X4 global;
    ComputeTxGlobal(*this, global);
    // This advances the path points, the smoothing and the trail, so every pull of TxGlobal moves
    // the heading on by one step, even if the node stands still.
    UpdateHeading(global);
    m_TxGlobalProperty.GetStored() = global;
    m_TxGlobalProperty.NotifyChanged();
}

void CTxHeading::UpdateHeading(F32X4X4& global)
{
    const F32X3 cur{global.m[12], global.m[13], global.m[14]};
    F32X3 up{0.0f, 1.0f, 0.0f};
    if (m_HeadingUpProperty.GetIndex() == 1)
        up = Normalized(F32X3{global.m[4], global.m[5], global.m[6]});

    // Points from the current position back to the older point m_P2, so the frame's third row
    // faces against the motion.
    F32X3 d{m_P2.x - cur.x, m_P2.y - cur.y, m_P2.z - cur.z};
    const float length = BillboardLength(d);
    // Shorter distances leave the points and m_Target alone, so slow motion adds up: at 0.04 per
    // pull away from m_P2, the third pull reaches 0.12 and is taken.
    if (length > 0.1f)
    {
        d = F32X3{d.x / length, d.y / length, d.z / length};
        F32X3 right = Normalized(BillboardCross(up, d));
        F32X3 upFrame = Normalized(BillboardCross(d, right));
        // Only the sign of x matters, as a switch. Right becomes the normal of the plane through
        // m_P2, m_P1 and the current position, so on a curve the up axis lies in the plane of the
        // bend.
        if (m_HeadingBankProperty.Get().x > 0.0f)
        {
            const F32X3 step = Normalized(F32X3{m_P1.x - m_P2.x, m_P1.y - m_P2.y, m_P1.z - m_P2.z});
            right = Normalized(BillboardCross(d, step));
            upFrame = Normalized(BillboardCross(d, right));
        }
        F32X4X4 frame = IdentityMatrix4x4();
        SetRow(frame, 0, right);
        SetRow(frame, 1, upFrame);
        SetRow(frame, 2, d);
        QuaternionFromMatrix(m_Target, frame);
        m_Target = NormalizedQuaternion(m_Target);
        // Oldest first, or a point would be overwritten before it is passed on.
        m_P3 = m_P2;
        m_P2 = m_P1;
        m_P1 = cur;
    }
    // With x, y and z all zero there is no turn to blend from, so the target is taken at once
    // instead of being approached slowly.
    if (m_Smoothed.x == 0.0f && m_Smoothed.y == 0.0f && m_Smoothed.z == 0.0f)
        m_Smoothed = m_Target;
    // Each pull covers a tenth of the remaining angle; with a fixed target about 35 percent is
    // left after ten pulls.
    SlerpQuaternion(m_Smoothed, m_Smoothed, m_Target, 0.1f);
    m_Smoothed = NormalizedQuaternion(m_Smoothed);

    F32X4X4 rotation = IdentityMatrix4x4();
    QuaternionToMatrix(rotation, m_Smoothed);
    // Replaces the whole upper 3x3, so scale from TxLocal and the Parent is lost; the translation
    // row stays.
    for (int r = 0; r < 3; ++r)
    {
        for (int c = 0; c < 3; ++c)
            global.m[4 * r + c] = rotation.m[4 * r + c];
        global.m[4 * r + 3] = 0.0f;
    }

    // The head steps backward, so the newest entry is at the head and older ones follow it. Adding
    // kHistorySize - 1 avoids going below zero: with a size of 4, head 0 would become 3, then 2.
    m_HistoryHead = (m_HistoryHead + kHistorySize - 1) % kHistorySize;
    m_History[m_HistoryHead] = global;
}

bool CTxHeading::DrawDebug(const F32X4X4& viewProjection, float /*size*/)
{
    if (!m_DebugProperty.Get())
        return false;
    // The trail is in world space: the device draws the axes of each GetHistory entry (scaled by
    // 0.2) with the view-projection alone.
    m_DebugMatrix = viewProjection;
    return true;
}

// Passing null brings back the factor of 1.
void SetLODFactorReader(float (*reader)())
{
    g_LODFactorReader = reader;
}
