// `Tx:Pick`: the pointer happenings a window's pick pass drives, the ray test and view test it
// borrows from its parent, the marker placed on a hit, and the debug drawing of its shape.
#include "engine/core/Event.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Ui.h"
#include "platform/Clock.h"

#include <cmath>

namespace
{
// Red, green and blue only; DrawDebug adds a different alpha for each of its passes.
const float kPickDebugColor[3] = {0.0f, 0.5f, 1.0f};
// A quarter of a second. OnClick compares with less-than, so a gap of exactly 250000 is still a
// single click.
constexpr uint64_t kDoubleClickMicroseconds = 250000;
// These match positions in g_IntersectionModeOptions in Ui.cpp. Position 3, Reflect, has no
// constant and is the remaining case in PlaceIntersection.
constexpr uint32_t kIntersectionNone = 0;
constexpr uint32_t kIntersectionNormal = 1;
constexpr uint32_t kIntersectionRay = 2;
constexpr uint32_t kBlendAlpha = 1;
constexpr uint32_t kDepthLessEqual = 4;
constexpr uint32_t kDepthGreater = 5;
constexpr uint32_t kPrimitiveTriangles = 3;

// While this is null, ClickNow reads the platform's monotonic clock.
uint64_t (*g_ClickClock)() = nullptr;

uint64_t ClickNow()
{
    return g_ClickClock != nullptr ? g_ClickClock() : GetMonotonicMicroseconds();
}

F32X3 Normalized(F32X3 v)
{
    // The small addend keeps a zero vector from dividing by zero: it comes out as zero instead of
    // NaN.
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z) + 0.00000011920929f;
    return F32X3{v.x / length, v.y / length, v.z / length};
}

F32X3 Cross(const F32X3& a, const F32X3& b)
{
    return F32X3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
} // namespace

void CTxPick::SetClickClock(uint64_t (*clock)())
{
    g_ClickClock = clock;
}

const float* CTxPick::GetDebugColor() const
{
    return kPickDebugColor;
}

void CTxPick::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    // A pick area nested under this one sends kMessagePick here through NotifyPickParents; it ends
    // here and does not go on to CTx.
    if (message == kMessagePick)
        return;
    CTx::HandleMessage(message, sender, link);
}

void CTxPick::OnPropertyChanged(CProperty* property)
{
    // Handlers run below may delete this node, so the handle is taken first and checked before the
    // base class is called.
    const CHandle self(GetHandle());
    if (property == &m_Event)
    {
        if (m_EventSend.Get() && !IsDisabledGlobally())
            SendEvent(GetNameText().c_str(), this, nullptr);
    }
    else if (property == &m_StateGlobalProperty)
    {
        // Disabling an area the pointer is over or pressing raises Leave for the parents. OnLeave
        // turns Over into Released but keeps Pressed.
        if (m_StateGlobalProperty.GetStoredIndex() == kStateDisabled && m_Status.GetIndex() != InputStatusReleased)
            OnLeave();
    }
    if (self.IsAlive())
        CTx::OnPropertyChanged(property);
}

bool CTxPick::UpdateView(const CHandle& camera)
{
    CTx* parent = GetParentTx();
    if (parent == nullptr)
        return false;
    // The parent's box replaces this node's own before CTx::UpdateView runs. Each value is written
    // by hand, so its dirty flag is cleared and the change announced by hand too.
    m_AABBSizeProperty.ClearFlags(PropertyFlagDirty);
    m_AABBSizeProperty.GetStored() = parent->AABBSizeProperty().Get();
    m_AABBSizeProperty.NotifyChanged();
    m_AABBOffsetProperty.ClearFlags(PropertyFlagDirty);
    m_AABBOffsetProperty.GetStored() = parent->AABBOffsetProperty().Get();
    m_AABBOffsetProperty.NotifyChanged();
    return CTx::UpdateView(camera);
}

bool CTxPick::IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                           const F32X3& direction, uint32_t flags)
{
    CTx* parent = GetParentTx();
    if (parent == nullptr)
        return false;
    bool hit = false;
    if (!m_AABBOnly.Get())
    {
        hit = parent->IntersectRay(distance, triangle, point, normal, origin, direction, flags);
        if (hit)
        {
            m_HitNormal = normal;
            m_HitPoint = point;
        }
    }
    else
    {
        triangle = -1;
        // Naming CTx:: skips any override in the parent's class, so the base test runs instead of
        // the parent's own. No triangle is reported, hence the -1 before and after.
        hit = parent->CTx::IntersectRay(distance, triangle, point, normal, origin, direction, flags);
        if (hit)
            triangle = -1;
    }
    // Written on a miss too, whereas m_HitNormal and m_HitPoint keep the values of the last hit on
    // the full shape.
    m_HitPrimitive = triangle;
    return hit;
}

// Relies on the point and normal that IntersectRay stored, so it must follow a hit. Those and the
// direction are in the parent's local space. OnMove follows even when no marker is placed.
void CTxPick::PlaceIntersection(const F32X3& direction)
{
    const CHandle self(GetHandle());
    CTx* parent = GetParentTx();
    m_Intersection.Pull();
    auto* marker = dynamic_cast<CTx*>(m_Intersection.GetTargetNode().As<CNode>());
    const uint32_t mode = m_IntersectionMode.GetIndex();
    if (!m_AABBOnly.Get() && mode != kIntersectionNone && parent != nullptr && marker != nullptr)
    {
        const float* g = parent->TxGlobalProperty().Get().m;
        const float* inv = parent->TxGlobalInverseProperty().Get().m;
        const F32X3& p = m_HitPoint;
        // Vectors are rows, so the translation sits in elements 12 to 14: point (1, 0, 0) under a
        // pure shift of (5, 0, 0) lands at (6, 0, 0).
        const F32X3 world{p.x * g[0] + p.y * g[4] + p.z * g[8] + g[12], p.x * g[1] + p.y * g[5] + p.z * g[9] + g[13],
                          p.x * g[2] + p.y * g[6] + p.z * g[10] + g[14]};
        // The normal through the inverse transpose: the inverse's rows applied as columns.
        const F32X3& n = m_HitNormal;
        // With x scaled by 2, inv[0] is 0.5, so normal (1, 1, 0) becomes (0.5, 1, 0), about (0.45,
        // 0.89, 0) after normalizing. The plain matrix would tilt it the wrong way.
        const F32X3 nw =
            Normalized(F32X3{n.x * inv[0] + n.y * inv[1] + n.z * inv[2], n.x * inv[4] + n.y * inv[5] + n.z * inv[6],
                             n.x * inv[8] + n.y * inv[9] + n.z * inv[10]});
        const F32X3& d0 = direction;
        const F32X3 d =
            Normalized(F32X3{d0.x * g[0] + d0.y * g[4] + d0.z * g[8], d0.x * g[1] + d0.y * g[5] + d0.z * g[9],
                             d0.x * g[2] + d0.y * g[6] + d0.z * g[10]});
        F32X3 v = nw;
        if (mode == kIntersectionRay)
            v = F32X3{-d.x, -d.y, -d.z};
        else if (mode != kIntersectionNormal)
        {
            // Mirrors the ray about the normal: d (0.6, -0.8, 0) on normal (0, 1, 0) gives dn -0.8
            // and v (0.6, 0.8, 0).
            const float dn = d.x * nw.x + d.y * nw.y + d.z * nw.z;
            v = F32X3{d.x - 2 * dn * nw.x, d.y - 2 * dn * nw.y, d.z - 2 * dn * nw.z};
        }
        // This is d cross nw. In each mode v lies in the plane of those two, so a is at right
        // angles to v.
        const F32X3 a = Normalized(F32X3{nw.z * d.y - nw.y * d.z, nw.x * d.z - nw.z * d.x, nw.y * d.x - nw.x * d.y});
        const F32X3 b = Normalized(Cross(a, v));
        F32X4X4 frame = IdentityMatrix4x4();
        float* f = frame.m;
        f[0] = a.x, f[1] = a.y, f[2] = a.z;
        f[4] = v.x, f[5] = v.y, f[6] = v.z;
        f[8] = b.x, f[9] = b.y, f[10] = b.z;
        f[12] = world.x, f[13] = world.y, f[14] = world.z;
        F32X4X4& global = marker->TxGlobalProperty().GetStored();
        // The marker's local transform applies first, then the frame, so its own offset and scale
        // survive. Clearing the dirty flag marks this hand-written global as current.
        MultiplyMatrix4x4(global, marker->TxLocalProperty().Get(), frame);
        marker->TxGlobalProperty().ClearFlags(PropertyFlagDirty);
        marker->TxGlobalProperty().NotifyChanged();
    }
    if (self.IsAlive())
        OnMove();
}

void CTxPick::NotifyPickParents()
{
    const CHandle self(GetHandle());
    const CHandle source(m_Event.GetHandle());
    CNode* tree = GetParent();
    if (tree != nullptr)
        tree->HandleMessage(kMessagePick, self, source);
    // The first message may have deleted this node, so the transform parent is looked up only if
    // it is still alive. When both parents are the same node, it hears once.
    CTx* parent = self.IsAlive() ? GetParentTx() : nullptr;
    if (parent != nullptr && parent != tree)
        parent->HandleMessage(kMessagePick, self, source);
    if (self.IsAlive())
        m_Event.SetIndex(InputEventNone);
}

// Raises one happening as a pulse: m_Event takes the index, OnPropertyChanged may send it, the
// parents hear if report is set, and m_Event returns to None.
void CTxPick::Happen(uint32_t event, bool report)
{
    const CHandle self(GetHandle());
    m_Event.SetIndex(event);
    if (!self.IsAlive())
        return;
    if (report)
        NotifyPickParents();
    else
        m_Event.SetIndex(InputEventNone);
}

void CTxPick::OnEnter()
{
    // A press outlasts leaving and re-entering the area; OnRelease or OnLoose ends it.
    if (m_Status.GetIndex() != InputStatusPressed)
        m_Status.SetIndex(2); // "Over"
    Happen(3, true);
}

void CTxPick::OnLeave()
{
    if (m_Status.GetIndex() != InputStatusPressed)
        m_Status.SetIndex(InputStatusReleased);
    Happen(5, true);
}

void CTxPick::OnMove()
{
    Happen(4, true);
}

void CTxPick::OnPress(int32_t button)
{
    // Button and status are set before the event, so handlers read the new values.
    m_Button.Set(button);
    m_Status.SetIndex(InputStatusPressed);
    Happen(InputEventPress, true);
}

void CTxPick::OnRelease(int32_t button)
{
    m_Button.Set(button);
    m_Status.SetIndex(InputStatusReleased);
    Happen(InputEventRelease, true);
}

void CTxPick::OnClick(int32_t button)
{
    const CHandle self(GetHandle());
    m_Button.Set(button);
    const uint64_t now = ClickNow();
    uint32_t event = 7; // "Click"
    // Zero means no earlier click. Clicks at 1000000 and 1200000 are 200000 apart, so the second
    // is a double click and resets the time; a third at 1300000 is single again.
    if (m_LastClickTime != 0 && now - m_LastClickTime < kDoubleClickMicroseconds)
    {
        event = 8; // "DBLClick"
        m_LastClickTime = 0;
    }
    else
        m_LastClickTime = now;
    Happen(event, true);
    if (self.IsAlive())
        m_Button.Set(0);
}

void CTxPick::OnLoose(int32_t button)
{
    m_Button.Set(button);
    m_Status.SetIndex(InputStatusReleased);
    Happen(6, true);
}

void CTxPick::OnNext()
{
    // Next and Prev do not go to the parents; they show only as a change of m_Event.
    Happen(9, false);
}

void CTxPick::OnPrev()
{
    Happen(10, false);
}

bool CTxPick::DrawDebug(const F32X4X4& viewProjection, float)
{
    CTx* parent = GetParentTx();
    if (parent == nullptr || IsDisabledGlobally())
        return false;
    const float* color = GetDebugColor();
    SetBlendMode(kBlendAlpha);
    const std::vector<F32X3>* positions = nullptr;
    const std::vector<uint32_t>* indices = nullptr;
    if (!m_AABBOnly.Get())
    {
        if (auto* meshTx = dynamic_cast<CTxMesh*>(parent))
        {
            auto* mesh = dynamic_cast<CMesh*>(meshTx->GetMeshNode());
            // A mesh parent with debug off, no mesh or no geometry draws nothing; it does not fall
            // back to the box.
            if (mesh == nullptr || !m_DebugProperty.Get() || mesh->PositionProperty().Get().empty() ||
                mesh->IndexProperty().Get().empty())
                return false;
            positions = &mesh->PositionProperty().Get();
            indices = &mesh->IndexProperty().Get();
        }
    }
    F32X4X4 mvp;
    MultiplyMatrix4x4(mvp, parent->TxGlobalProperty().Get(), viewProjection);
    if (positions == nullptr)
        return parent->DrawDebugBox(mvp);
    SetUniform("TxModelViewProjection", 5, mvp.m, 1);
    SetPositionStream(*positions);
    // Visible parts get a light fill and then solid wireframe lines; parts behind other geometry
    // get a fainter fill through the reversed depth test.
    const struct
    {
        uint32_t depth;
        bool lines;
        float alpha;
    } passes[3] = {{kDepthLessEqual, false, 0.25f}, {kDepthLessEqual, true, 1.0f}, {kDepthGreater, false, 0.1f}};
    for (const auto& pass : passes)
    {
        SetVertexAttrib4(2, color[0], color[1], color[2], pass.alpha);
        SetDepthFunc(pass.depth);
        SetWireframe(pass.lines);
        DrawElementsFrom(kPrimitiveTriangles, indices->data(), static_cast<uint32_t>(indices->size()), 1);
    }
    SetWireframe(false);
    return true;
}
