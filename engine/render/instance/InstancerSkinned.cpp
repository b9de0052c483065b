/*
 * Turns per-slot animation numbers into bone poses on the GPU and keeps the scene node that
 * occupies a slot in step with its parent. On each pass AnimateInstances asks the virtual
 * GetAnimationState for every occupied slot, stages the answers, packs them into three constant
 * buffers and dispatches a compute shader that writes the bone texture. The texture and buffers
 * are made on demand and last until ReleaseSkinning. A CInstance enters the table through
 * Register, leaves it through LeaveSlot, and rewrites its slot's placement when its parent moves.
 */
#include "engine/core/Log.h"
#include "engine/core/MathUtil.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Shader.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/scene/Material.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace
{
constexpr uint32_t kInstancerSkinnedSaved = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
// Largest number of slots in one dispatch. At 16 bytes a slot each of the three blocks then takes
// at most 32768 bytes. The INSTANCE_COUNT_MAX text in AnimateInstances repeats this number, so the
// two must change together.
constexpr uint32_t kBatch = 2048;
// Height of the bone texture. Slots past 1024 go on in a further group of columns, as
// BoneTextureWidth works out.
constexpr uint32_t kSlotsPerBlock = 1024;
// Must agree with the WORKGROUP_INSTANCE_COUNT text given to the shader, or the group counts would
// cover too few or too many slots.
constexpr uint32_t kInstancesPerGroup = 2;
constexpr float kInstancerSkinnedEpsilon = 1.1920929e-7f;
constexpr uint32_t kFilterNearest = 0;
constexpr uint32_t kInstancerSkinnedWrapClamp = 3;
constexpr uint32_t kInstancerSkinnedBarrierFetch = 1;
// The order matches m_Buffers: index 0 holds the animation numbers, 1 the cursors, 2 the weights.
// The bind loop pairs the two by index.
const char* const kBlocks[3] = {"InstanceAnimation", "InstanceCursor", "InstanceWeight"};

// Numbered define texts, made once per number and kept for every later pass.
const char16_t* KeptDefine(const char16_t* stem, uint32_t number)
{
    // Entries are never erased and a std::map does not move its elements, so a returned pointer
    // stays valid as the map grows. The stem "BONE_COUNT" with 60 gives "BONE_COUNT 60".
    static std::map<std::pair<std::u16string, uint32_t>, std::u16string> s_Texts;
    auto key = std::make_pair(std::u16string(stem), number);
    auto found = s_Texts.find(key);
    if (found == s_Texts.end())
    {
        std::u16string text = std::u16string(stem) + u" ";
        for (char c : std::to_string(number))
            text += static_cast<char16_t>(c);
        found = s_Texts.emplace(key, text).first;
    }
    return found->second.c_str();
}

void WriteGlobalPlacement(CInstancerSlots* instancer, uint32_t slot, const F32X4X4& global)
{
    // The bound is taken from the position array because that is what gets written.
    // ResizeInstanceArrays keeps the rotations at the same length, so one test covers both writes.
    if (instancer == nullptr || slot == kNoSlot || slot >= instancer->GetPositions().size())
        return;
    // One number has to stand for the scale, so the length of the first matrix row is used: a row
    // of 0, 3, 4 gives 5. Different scales on the other two rows are not kept.
    const float scale = std::sqrt(global.m[0] * global.m[0] + global.m[1] * global.m[1] + global.m[2] * global.m[2]) +
                        kInstancerSkinnedEpsilon;
    instancer->Positions()[slot] = F32X4{global.m[12], global.m[13], global.m[14], scale};
    instancer->Rotations()[slot] = InstanceRotationOf(global);
}
} // namespace

// ---- CInstancerSkinned --------------------------------------------------------------------------

CInstancerSkinned::CInstancerSkinned(const char16_t* name)
    : CInstancerSlots(name), m_Skeleton(u"Skeleton", u"", u"Skeleton:Texture", kInstancerSkinnedSaved, 0)
{
    AddProperty(&m_Skeleton);
}

CInstancerSkinned::~CInstancerSkinned()
{
    // The device objects belong to this class and are given back here, before the properties and
    // the slot table go.
    ReleaseSkinning();
    RemovePropertiesDownTo(&m_Skeleton);
    ClearSlots();
}

// A skeleton alone is not enough: the texture exists only after AnimateInstances has got as far as
// creating it. It is created before the shader is looked up, so true does not prove that poses
// were dispatched.
bool CInstancerSkinned::IsSkinned()
{
    return FindSkeleton() != nullptr && m_BoneTexture != 0;
}

const CHandle& CInstancerSkinned::GetSkeleton()
{
    return m_Skeleton.GetTargetNode();
}

ISkinSkeleton* CInstancerSkinned::FindSkeleton()
{
    // The override wins over the property, even when the property has a live target. A target that
    // is dead or does not implement ISkinSkeleton gives null.
    if (m_SkeletonOverride != nullptr)
        return m_SkeletonOverride;
    const CHandle& target = m_Skeleton.GetTargetNode();
    return target.IsAlive() ? dynamic_cast<ISkinSkeleton*>(target.Get()) : nullptr;
}

void CInstancerSkinned::ReleaseSkinning()
{
    // With the device no longer running there is nothing to destroy, but the handle is still
    // forgotten. That makes a second call harmless and lets a later pass create everything anew.
    if (m_BoneTexture != 0 && IsRenderDeviceRunning())
        DestroyTexture(m_BoneTexture);
    m_BoneTexture = 0;
    // The animation buffer's -1 stands for all three.
    if (m_Buffers[0] != -1)
        for (int32_t& buffer : m_Buffers)
        {
            if (buffer != -1 && IsRenderDeviceRunning())
                DestroyConstantBuffer(buffer);
            buffer = -1;
        }
}

uint32_t CInstancerSkinned::BoneTextureWidth(uint32_t bones, uint32_t slots)
{
    // Two texels per bone, times the number of 1024-slot blocks rounded up. With 60 bones and 1500
    // slots there are 2 blocks, so the width is 2 * 60 * 2 = 240.
    return 2 * bones * ((slots + kSlotsPerBlock - 1) / kSlotsPerBlock);
}

// Copies the state of every slot into m_Staged, where index equals slot number. The caller must
// pass a count above zero, because bad animation numbers are redirected to animation 0.
void CInstancerSkinned::FillRecords(uint32_t animations)
{
    const uint32_t n = static_cast<uint32_t>(m_Slots.size());
    m_Staged.resize(n);
    for (uint32_t slot = 0; slot < n; ++slot)
    {
        SAnimationRecords& records = m_Staged[slot];
        // An empty slot is zeroed: the shader reads every slot of the batch, and stale bytes
        // would name animations past the layout block.
        records = SAnimationRecords{};
        if (m_Slots[slot] == nullptr || !GetAnimationState(slot, records))
        {
            // Zeroed again, so that nothing a failed read may have written reaches the shader.
            records = SAnimationRecords{};
            continue;
        }
        // The four weights are walked as an array from x, so that weights[k] belongs to
        // animation[k].
        float* weights = &records.weight.x;
        for (uint32_t k = 0; k < 4; ++k)
            if (records.animation[k] >= animations)
            {
                // The bad entry loses its weight and the others are not rescaled. With 10
                // animations, numbers 3, 12 and weights 0.5, 0.5 become 3, 0 and 0.5, 0.
                records.animation[k] = 0;
                weights[k] = 0.0f;
            }
    }
}

// Runs one pass: check, size the texture, fill the buffers, get the program, dispatch. An early
// return leaves m_Trace.dispatched false. The buffers are filled completely before the first
// dispatch, so a failed reservation never leaves half of the batches posed.
void CInstancerSkinned::AnimateInstances()
{
    // The trace is more than a record: the dispatch loop below reads its batch sizes and group
    // counts back, so entries of an earlier pass must not survive.
    m_Trace.batches.clear();
    m_Trace.workGroups.clear();
    m_Trace.defines.clear();
    m_Trace.dispatched = false;
    if (GetStateGlobalIndex() != kStateEnabled)
        return;
    ISkinSkeleton* skeleton = FindSkeleton();
    if (skeleton == nullptr || skeleton->IsSkinMarked())
        return;
    const uint32_t a = skeleton->GetSkinAnimationCount();
    const uint32_t b = skeleton->GetSkinBoneCount();
    const uint32_t n = static_cast<uint32_t>(m_Slots.size());
    // A zero bone or slot count would ask for a texture of width 0, and FillRecords needs at least
    // one animation to fall back on.
    if (a == 0 || b == 0 || n == 0 || !IsRenderDeviceRunning())
        return;

    const uint32_t width = BoneTextureWidth(b, n);
    if (m_BoneTexture != 0)
    {
        uint32_t w = 0, h = 0, layers = 0;
        GetTextureSize(m_BoneTexture, 0, w, h, layers);
        // The size changes with the bone count and when the slot count crosses a multiple of 1024:
        // going from 1024 to 1025 slots doubles the width.
        if (w != width || h != kSlotsPerBlock)
            DestroyTexture(m_BoneTexture);
    }
    if (m_BoneTexture == 0)
    {
        m_BoneTexture = CreateTexture2D(width, kSlotsPerBlock, kPixelFormatRGBA16F);
        if (m_BoneTexture == 0)
            return;
        // Texels are looked up one by one as numbers. Blending neighbours would mix the values of
        // different bones or slots.
        SetTextureFilter(m_BoneTexture, kFilterNearest);
        SetTextureAnisotropy(m_BoneTexture, 1.0f);
        SetTextureWrap(m_BoneTexture, kInstancerSkinnedWrapClamp);
    }
    m_Trace.boneTextureWidth = width;
    m_Trace.boneTextureHeight = kSlotsPerBlock;

    if (m_Buffers[0] == -1)
    {
        for (int32_t& buffer : m_Buffers)
            buffer = CreateConstantBuffer();
        if (m_Buffers[0] == -1 || m_Buffers[1] == -1 || m_Buffers[2] == -1)
        {
            // All three or none: a partial set is given back.
            for (int32_t& buffer : m_Buffers)
                if (buffer != -1)
                {
                    DestroyConstantBuffer(buffer);
                    buffer = -1;
                }
            return;
        }
    }
    // Reset before the filling loop and once more before the dispatch loop, since both go through
    // the same buffers from the first batch on.
    for (int32_t buffer : m_Buffers)
        ResetConstantBuffer(buffer);

    FillRecords(a);
    for (uint32_t first = 0; first < n; first += kBatch)
    {
        // The last batch takes the remainder: 5000 slots make batches of 2048, 2048 and 904.
        const uint32_t c = std::min(kBatch, n - first);
        // Each slot takes four 32-bit values, 16 bytes, in each of the three buffers.
        uint8_t* animation = ReserveConstantBuffer(m_Buffers[0], uint64_t{c} * 16);
        uint8_t* cursor = ReserveConstantBuffer(m_Buffers[1], uint64_t{c} * 16);
        uint8_t* weight = ReserveConstantBuffer(m_Buffers[2], uint64_t{c} * 16);
        if (animation == nullptr || cursor == nullptr || weight == nullptr)
            return;
        for (uint32_t k = 0; k < c; ++k)
        {
            const SAnimationRecords& records = m_Staged[first + k];
            std::memcpy(animation + 16 * k, records.animation, 16);
            std::memcpy(cursor + 16 * k, &records.cursor, 16);
            std::memcpy(weight + 16 * k, &records.weight, 16);
        }
        m_Trace.batches.push_back(c);
        // Rounded up so that an odd last slot still gets a group: 5 slots need 3 groups of 2. The
        // shader receives the true count in InstanceBatchCount.
        m_Trace.workGroups.push_back((c + kInstancesPerGroup - 1) / kInstancesPerGroup);
    }
    for (int32_t buffer : m_Buffers)
        FlushConstantBuffer(buffer);

    // The animation and bone counts are part of the program's text, so a skeleton with other
    // counts asks for another program. The pointers from KeptDefine remain valid after this vector
    // is gone.
    const std::vector<const char16_t*> defines = {u"INSTANCE_COUNT_MAX 2048", KeptDefine(u"ANIMATION_COUNT", a + 4),
                                                  KeptDefine(u"BONE_COUNT", b), u"WORKGROUP_INSTANCE_COUNT 2"};
    for (const char16_t* define : defines)
        m_Trace.defines.emplace_back(define);
    const uint32_t program = GetShaderProgram(u"InstanceAnimation.glsl", {&defines});
    // A program that failed (a skeleton past the device's uniform room, say) dispatches nothing.
    if (program == 0 || !IsProgramLinked(program))
        return;

    UseProgram(program);
    BindImageWrite(0, m_BoneTexture);
    const int32_t layout = skeleton->GetSkinLayoutBuffer();
    // A skeleton without a layout buffer reports -1. Only the binding is skipped then, and the
    // pass still dispatches.
    if (layout != -1)
    {
        ResetConstantBuffer(layout);
        BindConstantBuffer("AnimationLayout", layout, uint64_t{a} * 16, -1);
    }
    BindTexture(0, skeleton->GetSkinAtlasTexture());
    const std::vector<int32_t>& parents = skeleton->GetSkinBoneParents();
    const std::vector<F32X4>& quatI = skeleton->GetSkinNeutralQuatI();
    const std::vector<F32X4>& positionI = skeleton->GetSkinNeutralPositionI();
    // Short lists would have the device read past them.
    if (parents.size() >= b)
        SetUniform("vBoneParent", kUniformIntArray, parents.data(), b);
    if (quatI.size() >= b)
        SetUniform("vBoneQuatNeutralI", kUniformVec4, quatI.data(), b);
    if (positionI.size() >= b)
        SetUniform("vBonePositionNeutralI", kUniformVec4, positionI.data(), b);

    for (int32_t buffer : m_Buffers)
        ResetConstantBuffer(buffer);
    for (uint32_t first = 0, batch = 0; first < n; first += kBatch, ++batch)
    {
        // The filling loop pushed one entry for each step of the same size, so the batch index is
        // in range here. Both loops must keep the same order and step.
        const uint32_t c = m_Trace.batches[batch];
        const int32_t begin = static_cast<int32_t>(first);
        SetUniform("InstanceBatchBegin", kUniformInt, &begin, 1);
        const int32_t count = static_cast<int32_t>(c);
        SetUniform("InstanceBatchCount", kUniformInt, &count, 1);
        // The byte counts must equal those reserved for this batch, so that each bind covers the
        // records written for it.
        for (uint32_t k = 0; k < 3; ++k)
            BindConstantBuffer(kBlocks[k], m_Buffers[k], uint64_t{c} * 16, -1);
        DispatchCompute(m_Trace.workGroups[batch], 1);
    }
    // The drawing shaders fetch the poses later in the frame.
    MemoryBarrier(kInstancerSkinnedBarrierFetch);
    m_Trace.dispatched = true;
}

// ---- Instancer:Tx -------------------------------------------------------------------------------

bool CInstancerTx::GetAnimationState(uint32_t slot, SAnimationRecords& records)
{
    // An index past the table, an empty slot and a node of another class all end as null, and
    // FillRecords then zeroes the record.
    auto* instance = slot < m_Slots.size() ? dynamic_cast<CTxInstance*>(m_Slots[slot]) : nullptr;
    if (instance == nullptr)
        return false;
    // The numbers are stored as floats, and casting one outside the range of uint32_t is
    // undefined. Negative values, NaN and anything from 2^32 up therefore become 0, while 2.9
    // becomes 2. The limit written as 4294967295.0f rounds to 2^32 as a float, hence the strict
    // comparison.
    const float* numbers = &instance->animation.x;
    for (uint32_t k = 0; k < 4; ++k)
        records.animation[k] = numbers[k] > 0.0f && numbers[k] < 4294967295.0f ? static_cast<uint32_t>(numbers[k]) : 0;
    records.cursor = instance->cursor;
    records.weight = instance->weight;
    return true;
}

// ---- Instancer:Instance -------------------------------------------------------------------------

CInstancerInstance::CInstancerInstance(const char16_t* name) : CInstancerSkinned(name)
{
    // Room set aside early so that the table need not move while it fills. It is no limit:
    // AddInstance goes on growing past it.
    m_Slots.reserve(32767);
}

// The packing may call these from several threads: stored values are read, never pulled.
namespace
{
CInstance* SlotInstance(const std::vector<CNode*>& slots, uint32_t index)
{
    return index < slots.size() ? dynamic_cast<CInstance*>(slots[index]) : nullptr;
}
} // namespace

void CInstancerInstance::GetSlotData(uint32_t index, float& type, float& maskLimit, F32X4& colorMask)
{
    CInstance* instance = SlotInstance(m_Slots, index);
    // An empty slot reports type 0, mask limit 1 and a white mask, the same values a new CInstance
    // starts with.
    type = instance != nullptr ? instance->TypeProperty().GetStored() : 0.0f;
    maskLimit = instance != nullptr ? instance->MaskLimitProperty().GetStored() : 1.0f;
    colorMask = instance != nullptr ? instance->ColorMaskProperty().GetStored() : F32X4{1, 1, 1, 1};
}

uint8_t CInstancerInstance::GetScreenId(uint32_t index)
{
    // Limited before the cast, since 256 would otherwise wrap to 0. An empty slot also gives 255,
    // the property's default.
    CInstance* instance = SlotInstance(m_Slots, index);
    return instance != nullptr ? static_cast<uint8_t>(std::min<uint32_t>(instance->ScreenIdProperty().GetStored(), 255))
                               : 255;
}

int32_t CInstancerInstance::GetRigidBone(uint32_t index)
{
    CInstance* instance = SlotInstance(m_Slots, index);
    return instance != nullptr ? instance->BoneProperty().GetStored() : -1;
}

bool CInstancerInstance::GetAnimationState(uint32_t slot, SAnimationRecords& records)
{
    CInstance* instance = SlotInstance(m_Slots, slot);
    if (instance == nullptr)
        return false;
    // These are whole numbers already and need no conversion. Whether they lie within the
    // skeleton's animation count is checked later, in FillRecords.
    const U32X4 animation = instance->AnimationProperty().GetStored();
    records.animation[0] = animation.x;
    records.animation[1] = animation.y;
    records.animation[2] = animation.z;
    records.animation[3] = animation.w;
    records.cursor = instance->CursorProperty().GetStored();
    records.weight = instance->WeightProperty().GetStored();
    return true;
}

void CInstancerInstance::ResetInstances()
{
    // Slots and nodes stay as they are. The next AnimateInstances that passes its checks creates
    // the texture and buffers again.
    ReleaseSkinning();
}

// ---- Instance -----------------------------------------------------------------------------------

CInstance::CInstance(const char16_t* name)
    : CTxAttachedNode(name, kMessageTransform | kMessageTouched),
      m_InstancerProperty(u"Instancer", u"", u"Instancer:Instance", kInstancerSkinnedSaved, 1),
      m_Type(u"Type", 0.0f, 3.4028235e38f, 0.0f, kInstancerSkinnedSaved),
      m_ColorMask(u"ColorMask", 0.0f, 1.0f, F32X4{1, 1, 1, 1}, kInstancerSkinnedSaved),
      m_MaskLimit(u"MaskLimit", 0.0f, 1.0f, 1.0f, kInstancerSkinnedSaved),
      m_Animation(u"Animation", 0u, 4294967295u, U32X4{0, 0, 0, 0}, kInstancerSkinnedSaved),
      m_Cursor(u"Cursor", 0.0f, 1.0f, F32X4{0, 0, 0, 0}, kInstancerSkinnedSaved),
      m_Weight(u"Weight", 0.0f, 1.0f, F32X4{0, 0, 0, 0}, kInstancerSkinnedSaved),
      m_Bone(u"Bone", -2147483647, 2147483647, -1, kInstancerSkinnedSaved),
      m_ScreenId(u"ScreenId", 0u, 255u, 255u, kInstancerSkinnedSaved)
{
    // m_InstancerProperty comes first because the destructor names it as the property to remove
    // down to.
    AddProperties({&m_InstancerProperty, &m_Type, &m_ColorMask, &m_MaskLimit, &m_Animation, &m_Cursor, &m_Weight,
                   &m_Bone, &m_ScreenId});
}

CInstance::~CInstance()
{
    // The table holds bare pointers, so the slot must be given up before this node is gone.
    LeaveSlot();
    m_Instancer = CHandle();
    RemovePropertiesDownTo(&m_InstancerProperty);
}

// Looks at the remembered handle, not at the property. When the property changes it already names
// the new target, while the slot still belongs to the old one.
CInstancerSlots* CInstance::LiveInstancer() const
{
    return m_Instancer.IsAlive() ? dynamic_cast<CInstancerSlots*>(m_Instancer.Get()) : nullptr;
}

void CInstance::LeaveSlot()
{
    CInstancerSlots* instancer = LiveInstancer();
    // The slot is freed only when it still holds this node.
    if (instancer != nullptr && m_Slot < instancer->GetSlots().size() && instancer->GetSlots()[m_Slot] == this)
        instancer->RemoveInstance(m_Slot);
    m_Slot = kNoSlot;
    // The instancer is forgotten too, as Register takes it from the property again. A second call
    // finds no instancer and does nothing.
    m_Instancer = CHandle();
}

void CInstance::Register()
{
    const CHandle& target = m_InstancerProperty.GetTargetNode();
    auto* instancer = target.IsAlive() ? dynamic_cast<CInstancerSlots*>(target.Get()) : nullptr;
    // A node that already has a slot is refused, so it can never hold two.
    if (instancer == nullptr || m_Slot != kNoSlot)
        return;
    // Must be set before WritePlacement, which reaches the instancer through this handle.
    m_Instancer = target;
    m_Slot = instancer->AddInstance(GetHandle());
    WritePlacement();
}

void CInstance::WritePlacement()
{
    // The node is placed by its parent's global matrix. Under a parent that is not a CTx, the
    // slot's position and rotation stay as they were.
    auto* parent = dynamic_cast<CTx*>(m_ParentProperty.GetTargetNode().Get());
    if (parent == nullptr || m_Slot == kNoSlot)
        return;
    WriteGlobalPlacement(LiveInstancer(), m_Slot, parent->TxGlobalProperty().Get());
}

void CInstance::OnPropertyChanged(CProperty* property)
{
    if (property == &m_InstancerProperty)
    {
        // Leave before joining: Register refuses while m_Slot is set. A disabled node only leaves,
        // and registers later when its state changes.
        LeaveSlot();
        if (!IsDisabledGlobally())
            Register();
        return;
    }
    if (property == &m_StateGlobalProperty)
    {
        const uint32_t before = GetPreviousStateGlobal();
        const uint32_t now = m_StateGlobalProperty.GetStoredIndex();
        // Only crossing the disabled state matters. A change between enabled and paused keeps the
        // slot and its number.
        if (now == kStateDisabled)
            LeaveSlot();
        else if (before == kStateDisabled)
            Register();
    }
    CTxAttachedNode::OnPropertyChanged(property);
}

void CInstance::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (link.Get() == &m_ParentProperty)
    {
        // Listeners may destroy this node, so its life is checked through a handle and not through
        // this.
        const CHandle self(GetHandle());
        if ((message & kMessageTransform) != 0)
        {
            // The slot is updated before listeners hear of the move, so they find the new
            // placement in the arrays.
            WritePlacement();
            NotifyListeners(kMessageTransform, self, GetNullHandle());
            if (!self.IsAlive())
                return;
        }
        if ((message & kMessageTouched) != 0)
        {
            CNode* parent = m_ParentProperty.GetTargetNode().As<CNode>();
            // A touched parent passes on its animation numbers, cursor, weight and type. Colour
            // mask, mask limit, bone and screen id are not copied and remain this node's own.
            if (auto* tx = dynamic_cast<CTxInstance*>(parent))
            {
                const float* numbers = &tx->animation.x;
                U32X4 animation{};
                uint32_t* out = &animation.x;
                // Same conversion as in CInstancerTx::GetAnimationState: values that do not fit
                // become 0.
                for (uint32_t k = 0; k < 4; ++k)
                    out[k] = numbers[k] > 0.0f && numbers[k] < 4294967295.0f ? static_cast<uint32_t>(numbers[k]) : 0;
                m_Animation.Set(animation);
                m_Cursor.Set(tx->cursor);
                m_Weight.Set(tx->weight);
                m_Type.Set(tx->type);
            }
            else if (auto* instance = dynamic_cast<CInstance*>(parent))
            {
                m_Animation.Set(instance->AnimationProperty().Get());
                m_Cursor.Set(instance->CursorProperty().Get());
                m_Weight.Set(instance->WeightProperty().Get());
                m_Type.Set(instance->TypeProperty().Get());
            }
            if (self.IsAlive())
                Touch();
        }
        return;
    }
    // Messages over any other link stop here; only those without a link reach the base class.
    if (link.Get() != nullptr)
        return;
    CTxAttachedNode::HandleMessage(message, sender, link);
}

CNode* CreateInstancerInstanceNode(const char16_t* name)
{
    return new CInstancerInstance(name);
}

CNode* CreateInstanceNode(const char16_t* name)
{
    return new CInstance(name);
}
