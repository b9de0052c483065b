/*
 * Turns linked transform nodes into the per-bone arrays that skinning needs and bakes their
 * animations into an image. A message from a bone or a change of the list marks the node and makes
 * count and parents dirty; PullProperty rebuilds those two together, and the position and rotation
 * getters capture again while the mark is set. The neutral pose has to be captured first, since
 * both the live capture and the bake stop unless its arrays match the bone count. The bake steps a
 * paused timer through the animations and writes one image row per frame.
 */
#include "engine/render/skeleton/Skeleton.h"

#include "engine/core/FloatToHalf.h"
#include "engine/core/MathUtil.h"
#include "engine/core/SkeletonMath.h"
#include "engine/nodes/time/Timer.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/scene/DebugLines.h"
#include "engine/render/skeleton/AnimationSkinning.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
constexpr uint32_t kSkeletonSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;

bool OnSetNeutral(CEventPayload*, void* userData)
{
    auto* skeleton = dynamic_cast<CSkeleton*>(static_cast<CNode*>(userData));
    if (skeleton == nullptr)
        return false;
    const CHandle hold = skeleton->GetHandle();
    return skeleton->CaptureNeutralPose();
}

bool OnBake(CEventPayload*, void* userData)
{
    auto* skeleton = dynamic_cast<CSkeleton*>(static_cast<CNode*>(userData));
    if (skeleton == nullptr)
        return false;
    const CHandle hold = skeleton->GetHandle();
    return skeleton->Bake();
}

// With uniform scale, each row of the upper 3x3 part has the scale as its length: a row (0, 2, 0)
// gives 2.
float RowLength(const F32X4X4& m, int row)
{
    const float* r = &m.m[row * 4];
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}
} // namespace

// ---- CSkeletonBase ------------------------------------------------------------------------------

CSkeletonBase::CSkeletonBase(const char16_t* name)
    : CNode(name), m_NeutralQuatI(u"NeutralQuatI", kSkeletonSaved),
      m_NeutralPositionI(u"NeutralPositionI", kSkeletonSaved), m_BoneParent(u"BoneParent", kSkeletonSaved),
      m_BoneCount(u"BoneCount", 0u, 0xFFFFFFFFu, 0u, kSkeletonSaved)
{
    AddProperties({&m_NeutralQuatI, &m_NeutralPositionI, &m_BoneParent, &m_BoneCount});
}

CSkeletonBase::~CSkeletonBase()
{
    RemovePropertiesDownTo(&m_NeutralQuatI);
}

// ---- CSkeleton ----------------------------------------------------------------------------------

CSkeleton::CSkeleton(const char16_t* name)
    : CSkeletonBase(name), m_Bone(u"Bone", nullptr, 0, u"Tx", kSkeletonSaved, kMessageTransform),
      m_SetNeutral(u"SetNeutral", u"Skeleton:SetNeutral", OnSetNeutral),
      m_AnimationTexture(u"AnimationTexture", u"", u"Animation:Skinning:Image", kSkeletonSaved, 0),
      m_AnimationLayout(u"AnimationLayout", kSkeletonSaved),
      m_BakeAnimation(u"BakeAnimation", nullptr, 0, u"Group", kSkeletonSaved, 0),
      m_BakeDuration(u"BakeDuration", kSkeletonSaved),
      m_BakeSequence(u"BakeSequence", u"", u"Timer", kSkeletonSaved, 0),
      m_BakeFps(u"BakeFps", 0u, 0xFFFFFFFFu, 30u, kSkeletonSaved), m_Bake(u"Bake", u"SkeletonInstance:Bake", OnBake)
{
    AddProperties({&m_Bone, &m_SetNeutral, &m_AnimationTexture, &m_AnimationLayout, &m_BakeAnimation, &m_BakeDuration,
                   &m_BakeSequence, &m_BakeFps, &m_Bake});
}

CSkeleton::~CSkeleton()
{
    RemovePropertiesDownTo(&m_Bone);
}

CNode* CSkeleton::GetBoneNode(uint32_t bone)
{
    const std::vector<CPropertyLink>& links = m_Bone.GetLinks();
    if (bone >= links.size())
        return nullptr;
    return links[bone].GetTargetNode().As<CNode>();
}

int32_t CSkeleton::FindBoneIndex(const CHandle& node)
{
    if (!node.IsAlive() || m_BoneCount.Get() == 0)
        return -1;
    const std::vector<CPropertyLink>& links = m_Bone.GetLinks();
    for (size_t i = 0; i < links.size(); ++i)
        if (links[i].GetTargetNode().IsAlive() && links[i].GetTargetNode() == node)
            return static_cast<int32_t>(i);
    return -1;
}

// Count and parents come from one walk over the links, so a request for either fills both. A
// parent counts just when it is itself in the list: for a hip without parent, a spine under the
// hip and a hand under an unlisted node, the parents are kNoBone, 0, kNoBone. Nothing here demands
// that a parent comes before its child.
void CSkeleton::PullProperty(CProperty* property)
{
    if (property != &m_BoneCount && property != &m_BoneParent)
        return;
    m_Bone.Pull();
    const std::vector<CPropertyLink>& links = m_Bone.GetLinks();
    const uint32_t count = static_cast<uint32_t>(links.size());
    m_BoneCount.GetStored() = count;
    m_BoneCount.ClearFlags(PropertyFlagDirty);
    std::vector<uint32_t>& parents = m_BoneParent.GetStored();
    parents.resize(count, 0u);
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* bone = links[i].GetTargetNode().As<CNode>();
        // A bone that does not resolve keeps its earlier parent entry; a newly added entry stays
        // 0.
        if (bone == nullptr)
            continue;
        parents[i] = kNoBone;
        auto* tx = dynamic_cast<CTx*>(bone);
        static const CHandle none;
        const CHandle& parent = tx != nullptr ? tx->ParentProperty().GetTargetNode() : none;
        if (!parent.IsAlive())
            continue;
        for (uint32_t j = 0; j < count; ++j)
            if (links[j].GetTargetNode() == parent)
            {
                parents[i] = j;
                break;
            }
    }
    m_BoneParent.ClearFlags(PropertyFlagDirty);
    m_BoneCount.NotifyChanged();
    m_BoneParent.NotifyChanged();
}

void CSkeleton::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_Bone)
    {
        // The captured transforms are now stale. The neutral arrays are left alone, because a
        // moving bone does not alter the pose it was bound in.
        SetMark(true);
        m_BoneCount.SetDirty(true);
        m_BoneParent.SetDirty(true);
        return;
    }
    CSkeletonBase::HandleMessage(message, sender, link);
}

void CSkeleton::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Bone)
    {
        SetMark(true);
        // PullProperty does nothing for the neutral arrays, so they keep their old values until
        // CaptureNeutralPose runs; the live capture and the bake stop while the sizes differ.
        m_NeutralQuatI.SetDirty(true);
        m_NeutralPositionI.SetDirty(true);
        m_BoneCount.SetDirty(true);
        m_BoneParent.SetDirty(true);
        return;
    }
    if (property == &DebugProperty())
    {
        const bool debug = DebugProperty().Get();
        for (const CPropertyLink& link : m_Bone.GetLinks())
            if (auto* bone = link.GetTargetNode().As<CNode>())
                bone->DebugProperty().SetBool(debug);
        return;
    }
    CSkeletonBase::OnPropertyChanged(property);
}

bool CSkeleton::CaptureNeutralPose()
{
    const uint32_t count = m_BoneCount.Get();
    std::vector<F32X4>& quats = m_NeutralQuatI.GetStored();
    std::vector<F32X4>& positions = m_NeutralPositionI.GetStored();
    // New entries start at zero: a bone that does not resolve now must not leave garbage behind.
    quats.resize(count, F32X4{0, 0, 0, 0});
    positions.resize(count, F32X4{0, 0, 0, 0});
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* tx = dynamic_cast<CTx*>(GetBoneNode(i));
        if (tx == nullptr)
            continue;
        const F32X4X4 inverse = tx->TxGlobalInverseProperty().Get();
        MatrixToQuaternion(quats[i], inverse);
        // These are parts of the inverse, so w is the inverse scale: a bone with global scale 2
        // stores 0.5.
        positions[i] = F32X4{inverse.m[12], inverse.m[13], inverse.m[14], RowLength(inverse, 0)};
    }
    m_NeutralQuatI.ClearFlags(PropertyFlagDirty);
    m_NeutralPositionI.ClearFlags(PropertyFlagDirty);
    m_NeutralQuatI.NotifyChanged();
    m_NeutralPositionI.NotifyChanged();
    SetMark(true);
    return true;
}

void CSkeleton::CaptureBoneTransforms()
{
    const uint32_t count = m_BoneCount.Get();
    // Sized before the check below, so the getters return one entry per bone even when the capture
    // stops; new entries are identity.
    m_BonePositions.resize(count, F32X4{0, 0, 0, 1});
    m_BoneRotations.resize(count, F32X4{0, 0, 0, 1});
    if (m_NeutralQuatI.GetStored().size() != count || m_NeutralPositionI.GetStored().size() != count)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        auto* tx = dynamic_cast<CTx*>(GetBoneNode(i));
        if (tx == nullptr)
        {
            m_BonePositions[i] = F32X4{0, 0, 0, 1};
            m_BoneRotations[i] = F32X4{0, 0, 0, 1};
            continue;
        }
        const F32X4X4 global = tx->TxGlobalProperty().Get();
        m_BonePositions[i] = F32X4{global.m[12], global.m[13], global.m[14], RowLength(global, 0)};
        F32X4X4 rotation = global;
        // The scale is taken out first, since a unit quaternion holds rotation alone and the scale
        // is already kept in w.
        NormalizeMatrixRotation(rotation, global);
        MatrixToQuaternion(m_BoneRotations[i], rotation);
    }
    Touch();
}

const std::vector<F32X4>& CSkeleton::GetBonePositions()
{
    // One capture fills both arrays, so whichever getter comes first does the work for the other.
    // The returned reference is to a member that the next capture overwrites.
    if (IsMarked())
        CaptureBoneTransforms();
    return m_BonePositions;
}

const std::vector<F32X4>& CSkeleton::GetBoneRotations()
{
    if (IsMarked())
        CaptureBoneTransforms();
    return m_BoneRotations;
}

// Rebuilds the stored inverse from its parts and inverts it. A bone resting at x = 3 without
// rotation or scaling has -3 stored, and the result has 3 in m[12]. A bone without stored parts
// gets identity.
F32X4X4 CSkeleton::NeutralMatrix(uint32_t bone)
{
    const std::vector<F32X4>& quats = m_NeutralQuatI.GetStored();
    const std::vector<F32X4>& positions = m_NeutralPositionI.GetStored();
    if (bone >= quats.size() || bone >= positions.size())
    {
        F32X4X4 identity{};
        identity.m[0] = identity.m[5] = identity.m[10] = identity.m[15] = 1.0f;
        return identity;
    }
    const F32X4 p = positions[bone];
    const F32X4X4 composed = ComposeMatrix(F32X3{p.w, p.w, p.w}, quats[bone], F32X3{p.x, p.y, p.z});
    F32X4X4 neutral{};
    InvertMatrix4(neutral, composed);
    return neutral;
}

void CSkeleton::DrawDebugFor(const CHandle& target, const CHandle& camera, float)
{
    if (!DebugProperty().Get())
        return;
    const int32_t bone = FindBoneIndex(target);
    auto* tx = dynamic_cast<CTx*>(target.Get());
    auto* cameraTx = dynamic_cast<CTx*>(camera.Get());
    const CCameraMatrices* matrices = cameraTx != nullptr ? cameraTx->GetCameraMatrices() : nullptr;
    if (bone < 0 || tx == nullptr || matrices == nullptr)
        return;
    const F32X4X4 neutral = NeutralMatrix(static_cast<uint32_t>(bone));
    CDebugLines& lines = GetDebugLineBuffers();
    // The indices 0 to 3 below are right because the buffers are emptied here and the bone lines
    // go in first.
    lines.Clear();
    const F32X4 colourA{1.0f, 0.5f, 0.0f, 0.25f};
    const F32X4 colourB{0.0f, 0.5f, 1.0f, 0.25f};
    const F32X4X4& global = tx->TxGlobalProperty().Get();
    const F32X3 current{global.m[12], global.m[13], global.m[14]};
    const F32X3 rest{neutral.m[12], neutral.m[13], neutral.m[14]};
    auto* parentTx = dynamic_cast<CTx*>(tx->ParentProperty().GetTargetNode().Get());
    const int32_t parentBone = parentTx != nullptr ? FindBoneIndex(parentTx->GetHandle()) : -1;
    if (parentBone >= 0)
    {
        const F32X4X4& parentGlobal = parentTx->TxGlobalProperty().Get();
        const F32X4X4 parentNeutral = NeutralMatrix(static_cast<uint32_t>(parentBone));
        // Two separate lines: points 0 and 1 join the bone to its parent as they stand now, points
        // 2 and 3 join them in the neutral pose.
        lines.positions.insert(lines.positions.end(),
                               {current, F32X3{parentGlobal.m[12], parentGlobal.m[13], parentGlobal.m[14]},
                                F32X3{parentNeutral.m[12], parentNeutral.m[13], parentNeutral.m[14]}, rest});
        lines.colours.insert(lines.colours.end(), {colourA, colourA, colourB, colourB});
        lines.indices.insert(lines.indices.end(), {0u, 1u, 2u, 3u});
    }
    for (uint32_t axis = 0; axis < 3; ++axis)
        AppendDebugArc(lines, 16, 0.1f, colourA, axis, 2.0f * std::numbers::pi_v<float>, 0.0f, current);
    for (uint32_t axis = 0; axis < 3; ++axis)
        AppendDebugArc(lines, 16, 0.1f, colourB, axis, 2.0f * std::numbers::pi_v<float>, 0.0f, rest);
    SubmitDebugLines(matrices->viewProjection, lines);
}

// ---- The bake -----------------------------------------------------------------------------------

bool CSkeleton::Bake()
{
    // The references are resolved before they are read. The checks all come before the timer is
    // paused, so a refused bake changes neither the timer's state nor the image.
    m_AnimationTexture.Pull();
    m_BakeSequence.Pull();
    m_Bone.Pull();
    m_BakeAnimation.Pull();
    auto* image = dynamic_cast<CAnimationSkinning*>(m_AnimationTexture.GetTargetNode().Get());
    auto* timer = dynamic_cast<CTimer*>(m_BakeSequence.GetTargetNode().Get());
    const uint32_t bones = m_BoneCount.Get();
    const std::vector<float>& durations = m_BakeDuration.Get();
    const std::vector<CPropertyLink>& groups = m_BakeAnimation.GetLinks();
    const uint32_t count = static_cast<uint32_t>(std::min(groups.size(), durations.size()));
    if (image == nullptr || timer == nullptr || bones == 0 || count == 0 ||
        m_NeutralQuatI.GetStored().size() != bones || m_NeutralPositionI.GetStored().size() != bones)
        return false;
    const CHandle holdImage = image->GetHandle();
    const CHandle holdTimer = timer->GetHandle();
    const uint32_t savedState = timer->GetStateIndex();
    // Paused so that the timer's own running does not move the value set for each frame.
    timer->SetState(kStatePaused);

    const float fps = static_cast<float>(m_BakeFps.Get());
    std::vector<uint32_t> frames(count);
    uint32_t rows = 0;
    for (uint32_t j = 0; j < count; ++j)
    {
        const float product = fps * durations[j];
        // The fraction is dropped and at least two frames are kept, as the step below divides by
        // frames less one: 30 fps and 1.5 seconds give 45 frames, while 0.01 seconds gives 0 and
        // becomes 2. A negative product is replaced by 0 before the cast, since an unsigned value
        // could not hold it.
        frames[j] = std::max<uint32_t>(2u, product > 0.0f ? static_cast<uint32_t>(product) : 0u);
        rows += frames[j];
    }
    image->PixelFormatProperty().SetIndex(kPixelFormatRGBA16F);
    image->SizeProperty().SetU32X2(2 * bones, rows);
    // A new format or size makes Buffer dirty, and this read resizes it. Taking the stored bytes
    // without it would give the old length.
    image->BufferProperty().Get();
    std::vector<uint8_t>& buffer = image->BufferProperty().GetStored();
    const size_t rowBytes = static_cast<size_t>(2) * bones * 8;

    std::vector<uint32_t>& layout = m_AnimationLayout.GetStored();
    layout.resize(static_cast<size_t>(2) * count, 0u);
    m_AnimationLayout.ClearFlags(PropertyFlagDirty);
    uint32_t row = 0;
    for (uint32_t j = 0; j < count; ++j)
    {
        CNode* group = groups[j].GetTargetNode().As<CNode>();
        if (group == nullptr)
        {
            // The frame count of 0 stands for an animation that does not resolve. The row counter
            // stays put, so the next animation takes this place and the rows counted for this one
            // are left over at the end of the image.
            layout[2 * j] = layout[2 * j + 1] = 0;
            continue;
        }
        timer->DurationProperty().Set(durations[j]);
        for (uint32_t k = 0; k < bones; ++k)
        {
            CNode* bone = GetBoneNode(k);
            if (bone == nullptr)
                continue;
            // Names tie the parts together: the timer's child and the group's child that carry the
            // bone's name are the animator and its keys.
            const CHandle& animator = timer->FindChild(bone->GetNameKey());
            auto* node = animator.As<CNode>();
            if (node == nullptr)
                continue;
            auto* reference = dynamic_cast<CPropertyReference*>(node->FindProperty(CName(u"Animation")).Get());
            if (reference == nullptr)
                continue;
            const CHandle& keys = group->FindChild(bone->GetNameKey());
            // Without keys for this bone the reference is cleared, or the animator would go on
            // using those of the animation before.
            if (keys.IsAlive())
                reference->SetNode(keys);
            else
                reference->Clear();
        }
        layout[2 * j] = row;
        layout[2 * j + 1] = frames[j];
        // Frame 0 falls on value 0 and the last frame on 1, both ends included: 45 frames step by
        // 1/44.
        const float step = 1.0f / static_cast<float>(frames[j] - 1);
        for (uint32_t f = 0; f < frames[j]; ++f, ++row)
        {
            timer->ValueProperty().Set(static_cast<float>(f) * step);
            const size_t at = static_cast<size_t>(row) * rowBytes;
            if (at + rowBytes > buffer.size())
                continue;
            uint16_t* texels = reinterpret_cast<uint16_t*>(buffer.data() + at);
            for (uint32_t b = 0; b < bones; ++b)
            {
                F32X4 rotation{0, 0, 0, 1};
                F32X4 position{0, 0, 0, 1};
                if (auto* tx = dynamic_cast<CTx*>(GetBoneNode(b)))
                {
                    // Pulled before the parts are read, so that they belong to the time just set.
                    // These are local to the parent, unlike the global transforms the live capture
                    // takes.
                    tx->TxLocalProperty().Pull();
                    rotation = tx->QuaternionProperty().Get();
                    const F32X3 p = tx->PositionProperty().Get();
                    position = F32X4{p.x, p.y, p.z, tx->ScaleProperty().Get().x};
                }
                // Two texels: rotation, then position with the x scale in its fourth channel. Bone
                // 3 starts at half 24 of the row.
                const float values[8] = {rotation.x, rotation.y, rotation.z, rotation.w,
                                         position.x, position.y, position.z, position.w};
                for (int v = 0; v < 8; ++v)
                    FloatToHalf(texels[b * 8 + v], values[v]);
            }
        }
    }
    m_AnimationLayout.NotifyChanged();
    // Announced once the rows are written: the Buffer change makes the image register again, and
    // the atlas is packed from finished data.
    image->BufferProperty().NotifyChanged();
    timer->SetState(savedState);
    return true;
}
