/*
 * Poses a target node in space from keys that are themselves nodes, or from a keyframe table when
 * one is linked. Evaluate hands the cursor to the table if there is one; otherwise FindKeys picks
 * two keys and a fraction, LoadKeys reads both poses into m_KeyA and m_KeyB, and the evaluator for
 * the interpolation blends them and writes through WritePose. Writes send notifications that can
 * destroy the target or this animator, so the target is looked up anew and a CAliveWatch guards
 * what follows. DrawDebugFor turns the table's positions into a line path for the hook.
 */
#include "engine/nodes/animation/Animator.h"

#include "engine/nodes/animation/AnimatorShared.h"
#include "engine/nodes/animation/Easing.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/nodes/transform/TxMath.h"

#include <algorithm>
#include <vector>

TxPathDrawHook g_TxPathDrawHook = nullptr;

namespace
{
/// Writes position, quaternion and scale with the plain setters, stopping when a notification
/// took the target away.
void WritePose(const CHandle& targetHandle, const F32X3& position, const F32X4& rotation, const F32X3& scale)
{
    // The handle is resolved again before each setter because the one before may have destroyed
    // the node; a pointer kept from here would dangle.
    if (CTx* target = dynamic_cast<CTx*>(targetHandle.Get()))
        target->PositionProperty().Set(position);
    if (CTx* target = dynamic_cast<CTx*>(targetHandle.Get()))
        target->QuaternionProperty().Set(rotation);
    if (CTx* target = dynamic_cast<CTx*>(targetHandle.Get()))
        target->ScaleProperty().Set(scale);
}

void LoadPose(CTx& node, CTxPose& pose)
{
    DecomposeTransform(node.TxGlobalProperty().Get().m, &pose.position, &pose.rotation, &pose.scale);
}
} // namespace

CAnimatorTx::CAnimatorTx(const char16_t* name)
    : CAnimator(name, u"Animation:Tx"), m_DataProperty(u"Data", nullptr, 0, nullptr, kSavedFlags, 0),
      m_ValueProperty(u"Value", u"", nullptr, 0, 0), m_TxProperty(u"Tx", u"", u"Tx", kSavedFlags, 0)
{
    RegisterProperties(&m_DataProperty, &m_ValueProperty);
    AddProperty(&m_TxProperty);
    // The pose is written straight into the target: there is no value to hand on.
    m_LinkProperty.SetFlags(0);
    m_ValueProperty.SetFlags(0);
}

CAnimatorTx::~CAnimatorTx()
{
    RemovePropertiesDownTo(&m_DataProperty);
}

CTx* CAnimatorTx::Target() const
{
    return dynamic_cast<CTx*>(m_TxProperty.GetTargetNode().Get());
}

CTx* CAnimatorTx::PoseNode(uint64_t k) const
{
    const std::vector<CPropertyLink>& links = m_DataProperty.GetLinks();
    if (k >= links.size())
        return nullptr;
    return dynamic_cast<CTx*>(links[k].GetTargetNode().Get());
}

void CAnimatorTx::OnPropertyChanged(CProperty* property)
{
    if (property == &m_DebugProperty)
    {
        // The target draws its own debug view together with the path.
        if (CTx* target = Target())
        {
            CPropertyBool& debug = target->DebugProperty();
            // The value goes straight into storage and NotifyChanged follows without a comparison,
            // so the notification goes out even when the flag already matches.
            debug.ClearFlags(PropertyFlagDirty);
            debug.GetStored() = m_DebugProperty.GetStored();
            const CAliveWatch self(this);
            debug.NotifyChanged();
            if (!self.IsAlive())
                return;
        }
    }
    CAnimator::OnPropertyChanged(property);
}

// False means this animator died while posing and the caller must not touch it; true also covers
// the cases where nothing could be posed.
bool CAnimatorTx::Evaluate()
{
    const CAliveWatch self(this);
    const uint32_t interpolation = m_InterpolationProperty.GetIndex();
    if (CAnimation* table = dynamic_cast<CAnimation*>(m_AnimationProperty.GetTargetNode().Get()))
    {
        // The table's own frame times rule: the animator's timing curve is not applied.
        const float cursor = table->IsDisabledGlobally() ? 0.0f : m_CursorProperty.GetStored();
        table->Apply(cursor, interpolation, m_TxProperty.GetLink());
        return self.IsAlive();
    }
    if (GetKeyValueSource() == nullptr)
        BindKeyValues();
    if (GetKeyValueSource() == nullptr || m_KeyCount == 0)
        return true;
    uint64_t a = 0;
    uint64_t b = 0;
    float t = 0.0f;
    FindKeys(a, b, t, interpolation == kInterpolationNone);
    switch (interpolation)
    {
    case kInterpolationNone:
        EvaluateStep(a, b, t);
        break;
    case kInterpolationLinear:
        EvaluateLinear(a, b, t);
        break;
    case kInterpolationSpline:
        EvaluateSpline(a, b, t);
        break;
    default:
        break;
    }
    return self.IsAlive();
}

// True leaves two different keys in m_KeyA and m_KeyB for the caller to blend. False means the
// caller has nothing left to do: a pose node is missing, or a equals b and that single pose has
// been written here.
bool CAnimatorTx::LoadKeys(uint64_t a, uint64_t b)
{
    CTx* nodeA = PoseNode(a);
    CTx* nodeB = PoseNode(b);
    if (nodeA == nullptr || nodeB == nullptr)
        return false;
    LoadPose(*nodeA, m_KeyA);
    LoadPose(*nodeB, m_KeyB);
    if (a == b)
    {
        WritePose(m_TxProperty.GetTargetNode(), m_KeyA.position, m_KeyA.rotation, m_KeyA.scale);
        return false;
    }
    return true;
}

void CAnimatorTx::EvaluateStep(uint64_t a, uint64_t b, float)
{
    if (Target() == nullptr || !LoadKeys(a, b))
        return;
    // Key a is held unblended for the whole segment, which is why the fraction is unused.
    WritePose(m_TxProperty.GetTargetNode(), m_KeyA.position, m_KeyA.rotation, m_KeyA.scale);
}

void CAnimatorTx::EvaluateLinear(uint64_t a, uint64_t b, float t)
{
    if (Target() == nullptr || !LoadKeys(a, b))
        return;
    F32X4 rotation{};
    SlerpQuaternion(rotation, m_KeyA.rotation, m_KeyB.rotation, t);
    // With x at 2 and 6, a fraction of 0.25 gives 2 + 4 * 0.25 = 3.
    WritePose(m_TxProperty.GetTargetNode(), LerpF32x3(m_KeyA.position, m_KeyB.position, t), rotation,
              LerpF32x3(m_KeyA.scale, m_KeyB.scale, t));
}

void CAnimatorTx::EvaluateSpline(uint64_t a, uint64_t b, float t)
{
    if (Target() == nullptr || !LoadKeys(a, b))
        return;
    // LoadKeys found nodes in the list, so n is at least 1 and n - 1 cannot wrap.
    const uint64_t n = m_DataProperty.GetLinks().size();
    // The ends reuse their own key as the missing neighbour: with four keys, segment 0 to 1 takes
    // 0 and 2, and segment 2 to 3 takes 1 and 3.
    CTx* previous = PoseNode(a == 0 ? 0 : a - 1);
    CTx* next = PoseNode(std::min(b + 1, n - 1));
    if (previous == nullptr || next == nullptr)
        return;
    // Everything is read before the first write, whose notifications may move the neighbours.
    F32X3 position{};
    CatmullRomF32x3(position, previous->PositionGlobalProperty().Get(), m_KeyA.position, m_KeyB.position,
                    next->PositionGlobalProperty().Get(), t);
    F32X4 rotation{};
    SlerpQuaternion(rotation, previous->QuaternionGlobalProperty().Get(), next->QuaternionGlobalProperty().Get(), t);
    WritePose(m_TxProperty.GetTargetNode(), position, rotation, LerpF32x3(m_KeyA.scale, m_KeyB.scale, t));
}

// One set of buffers serves every CAnimatorTx and keeps its memory between draws. The contents
// hold only until the next DrawDebugFor, so the hook must use or copy them during its call.
CTxPathBuffers& CAnimatorTx::PathBuffers()
{
    static CTxPathBuffers buffers;
    return buffers;
}

void CAnimatorTx::DrawDebugFor(const CHandle& target, const CHandle& camera, float)
{
    CTx* tx = Target();
    if (!m_DebugProperty.Get() || tx == nullptr || target.Get() != tx)
        return;
    CTxPathBuffers& buffers = PathBuffers();
    buffers.positions.clear();
    buffers.colours.clear();
    buffers.indices.clear();
    if (CAnimationTx* table = dynamic_cast<CAnimationTx*>(m_AnimationProperty.GetTargetNode().Get()))
    {
        // Only the frames that are really there: a short list draws a shorter path.
        const std::vector<F32X3>& frames = table->PositionProperty().Get();
        const size_t count = std::min<size_t>(table->FrameCountProperty().Get(), frames.size());
        const F32X3 base = table->PositionBaseProperty().Get();
        buffers.positions.reserve(count * 3);
        buffers.colours.reserve(count * 4);
        for (size_t k = 0; k < count; ++k)
        {
            buffers.positions.insert(buffers.positions.end(),
                                     {frames[k].x + base.x, frames[k].y + base.y, frames[k].z + base.z});
            buffers.colours.insert(buffers.colours.end(), {0.0f, 0.5f, 1.0f, 0.5f});
        }
        // Writing k + 1 < count rather than k < count - 1 keeps a count of 0 from wrapping. Three
        // points give the pairs 0-1 and 1-2.
        for (size_t k = 0; k + 1 < count; ++k)
            buffers.indices.insert(buffers.indices.end(), {static_cast<uint32_t>(k), static_cast<uint32_t>(k + 1)});
    }
    CTx* cameraTx = dynamic_cast<CTx*>(camera.Get());
    const CCameraMatrices* matrices = cameraTx != nullptr ? cameraTx->GetCameraMatrices() : nullptr;
    if (matrices == nullptr)
        return;
    // The path points lie in the space of the target's parent, so the parent transform comes first
    // and the camera's view and projection second.
    F32X4X4 parent{};
    if (tx->GetParentTransform(parent))
        MultiplyMatrix4x4(m_PathMatrix, parent, matrices->viewProjection);
    else
        m_PathMatrix = matrices->viewProjection;
    if (g_TxPathDrawHook != nullptr)
        g_TxPathDrawHook(m_PathMatrix, buffers);
}
