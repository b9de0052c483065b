/*
 * Keeps four animation channels per instance (an id, a time and a weight each) and copies them
 * into the instance's `3D:Tx` node, where the skinning reads them. An id is only an index into the
 * row's animation set, so changing the set frees the channels. A new animation goes on top of the
 * ones in use and fades in; at full weight it drops down over those beneath it, so channel 0 is
 * the base. Step, AdvanceClamped, SetTime and BlendByValue change the channels and upload them at
 * the end. Messages create, save, load, copy and reset the rows.
 */
#include "game/sim/present/ComponentAnimation.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "game/entity/Definition.h"
#include "game/entity/Entity.h"
#include "game/entity/EntityTypeTable.h"
#include "game/entity/StreamForms.h"
#include "game/sim/creature/InstanceUtil.h"
#include "game/sim/present/Component3DTx.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace
{
constexpr uint32_t kActorComponentKind = 55;
constexpr uint32_t kLocalLocationKind = 22;
/// The slot of the play state, whose "Time" scale is the simulation's speed factor.
constexpr int32_t kAnimationPlayStateSlot = 15;
// Weight gained per unit of scaled step in BlendByValue: a step of 0.1 adds 0.2, so a full fade
// takes 0.5.
constexpr float kBlendFadeSpeed = 2.0f;

// The getters return references to these constants for a missing row, so they must outlive every
// call.
const CAnimationIds kFreeIds = {kNoAnimationId, kNoAnimationId, kNoAnimationId, kNoAnimationId};
const CAnimationValues kZeroValues = {0, 0, 0, 0};
const CAnimationValues kFirstFull = {1, 0, 0, 0};

const CHandle& AnimationNodeType()
{
    return GetDefinitionType(u"Animation:Skinning");
}

/// The node as a skinning animation, whatever form (FBX, image) it has.
CAnimationSkinning* AsSkinning(CNode* node)
{
    // A dynamic_cast of null gives null, so callers may pass a failed lookup straight in.
    return dynamic_cast<CAnimationSkinning*>(node);
}

/// A definition answer that is a live skinning animation; null otherwise.
CNode* SkinningOrNull(CNode* node)
{
    return AsSkinning(node) != nullptr ? node : nullptr;
}

float Clamp01(float w)
{
    // NaN counts as 0: a broken weight must not stick to a channel.
    return w > 0.0f ? (w < 1.0f ? w : 1.0f) : 0.0f;
}
} // namespace

// ---- Animation nodes ------------------------------------------------------------------------------

float GetAnimationRate(CNode* animation)
{
    // The share of the animation that one unit of step covers: a duration of 2 gives 0.5, so a
    // step of 0.1 moves the time by 0.05. A node that is no skinning animation gets 0 and its time
    // stands still.
    const CAnimationSkinning* skinning = AsSkinning(animation);
    return skinning != nullptr ? skinning->GetInverseDuration() : 0.0f;
}

// The result refers to a handle held elsewhere; take a copy to keep it while nodes may change.
const CHandle& GetAnimationSetOf(CNode* animation)
{
    CAnimationSkinning* skinning = AsSkinning(animation);
    if (skinning == nullptr)
        return GetNullHandle();
    // The set is the skeleton the animation registered with; before it registers, the one it names.
    if (skinning->GetRegisteredSkeleton().IsAlive())
        return skinning->GetRegisteredSkeleton();
    return skinning->SkeletonProperty().GetTargetNode();
}

// The position in the skeleton's list is the id that channels store and saves hold, so it means
// something only together with that skeleton. The search is linear and compares node pointers.
uint32_t GetAnimationIndex(CNode* set, CNode* animation)
{
    const auto* skeleton = dynamic_cast<CSkeletonTexture*>(set);
    if (skeleton == nullptr || animation == nullptr)
        return kNoAnimationId;
    const std::vector<CHandle>& list = skeleton->GetAnimations();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].As<CNode>() == animation)
            return static_cast<uint32_t>(i);
    return kNoAnimationId;
}

// The reverse of GetAnimationIndex. Null when the set is no skeleton or the index lies past the
// end of its list.
CNode* GetAnimationAt(CNode* set, uint32_t index)
{
    const auto* skeleton = dynamic_cast<CSkeletonTexture*>(set);
    if (skeleton == nullptr || index >= skeleton->GetAnimations().size())
        return nullptr;
    return skeleton->GetAnimations()[index].As<CNode>();
}

// ---- Component ------------------------------------------------------------------------------------

CComponentAnimation::CComponentAnimation()
    : CComponent(u"Component:Animation", kAnimationComponentKind, kAnimationComponentKind)
{}

CComponentAnimation::~CComponentAnimation() = default;

void CComponentAnimation::SetOwner(CNode* node)
{
    // The base must know the new owner before GetOwnerEntity is asked for it on the next line.
    CComponent::SetOwner(node);
    m_Sets.SetOwner(GetOwnerEntity());
}

void CComponentAnimation::OnEvent(uint32_t code, void* payload)
{
    // The sets see each event before the channels do, so whatever they read or write in a stream
    // comes ahead of the three channel arrays.
    m_Sets.OnEvent(code, payload);
    CEntity* owner = GetOwnerEntity();
    switch (code)
    {
    case kGameMessageCreate:
    {
        const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
        m_Ids.assign(limit, CAnimationIds{});
        m_Times.assign(limit, kZeroValues);
        m_Weights.assign(limit, kZeroValues);
        break;
    }
    case kGameMessageClear:
        m_Ids.clear();
        m_Times.clear();
        m_Weights.clear();
        break;
    case kGameMessageRead:
        if (CStreamReader* reader = GameMessageReader(code, payload))
        {
            const uint32_t limit = owner != nullptr ? owner->GetCountLimit() : 0;
            // The arrays keep one entry per id of the capacity whatever the save held, so that
            // every live row has its channels; a damaged record leaves them free.
            m_Ids.assign(limit, kFreeIds);
            m_Times.assign(limit, kZeroValues);
            m_Weights.assign(limit, kZeroValues);
            std::vector<CAnimationIds> ids;
            std::vector<CAnimationValues> times;
            std::vector<CAnimationValues> weights;
            // The order ids, times, weights must match the write below. Nothing is copied until
            // all three have been read, so a failure in the last one still leaves every row free.
            // The copies rely on no vector holding more than limit entries; a shorter one leaves
            // the remaining rows free.
            if (!ReadCompressedVector(*reader, ids, true, limit) || !ReadCompressedVector(*reader, times, true, limit) ||
                !ReadCompressedVector(*reader, weights, true, limit))
                break;
            std::copy(ids.begin(), ids.end(), m_Ids.begin());
            std::copy(times.begin(), times.end(), m_Times.begin());
            std::copy(weights.begin(), weights.end(), m_Weights.begin());
        }
        break;
    case kGameMessageWrite:
        if (CStreamWriter* writer = GameMessageWriter(code, payload))
        {
            WriteCompressedVector(*writer, m_Ids);
            WriteCompressedVector(*writer, m_Times);
            WriteCompressedVector(*writer, m_Weights);
        }
        break;
    default:
        break;
    }
}

// The answer is true in every case, also for a missing owner or row, where nothing is done.
bool CComponentAnimation::OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !HasRow(id))
        return true;
    switch (code)
    {
    case kInstanceMessageLeft:
        if (owner->GetComponentOfKind(kActorComponentKind) != nullptr)
            ResetChannels(id, kFreeIds, kFirstFull);
        break;
    case kInstanceMessageCreated:
        // The argument must name an instance, not just an entity, because its id picks the
        // creator's row. Only the set is taken over here, not the channels.
        if (CEntity* creator = ResolveInstanceEntity(argument); creator != nullptr && IsInstanceHandle(argument))
        {
            const auto* other =
                dynamic_cast<CComponentAnimation*>(creator->GetComponentOfKind(kAnimationComponentKind));
            if (other != nullptr)
                SetAnimationSet(id, other->GetAnimationSet(HandleInstanceId(argument)));
        }
        break;
    case kInstanceMessageDestroyed:
        // Only the set is dropped. The ids stay in the row, but ChannelRate answers -1 for them
        // since an empty set is not alive.
        m_Sets.Set(id, CHandle());
        break;
    case kInstanceMessageTakeOver:
    {
        CEntity* predecessor = IsInstanceHandle(argument) ? ResolveInstanceEntity(argument) : nullptr;
        const auto* other =
            predecessor != nullptr
                ? dynamic_cast<CComponentAnimation*>(predecessor->GetComponentOfKind(kAnimationComponentKind))
                : nullptr;
        // With a predecessor the channels go on where it left them. Ids are indices, so they name
        // the same animations only when both rows use the same set, and no set is copied here.
        // Without one, a construction starts with index 0 of its set at full weight, and other
        // entities start free.
        if (other != nullptr)
        {
            const uint16_t from = HandleInstanceId(argument);
            m_Ids[id] = other->GetIds(from);
            m_Times[id] = other->GetTimes(from);
            m_Weights[id] = other->GetWeights(from);
        }
        else if (owner->GetKind() == kEntityKindConstruction)
            ResetChannels(id, CAnimationIds{0, kNoAnimationId, kNoAnimationId, kNoAnimationId}, kFirstFull);
        else
        {
            // Freeing the row first makes "Wait" land in channel 0, where AddAnimation gives it
            // full weight at once instead of fading it in.
            ResetChannels(id, kFreeIds, kZeroValues);
            if (owner->GetComponentOfKind(kActorComponentKind) != nullptr)
            {
                const CHandle wait = FindAnimation(id, CName(u"Wait"), kNoInstanceHandle, kSelectionRandom);
                if (CNode* node = wait.As<CNode>())
                    AddAnimation(id, node);
            }
        }
        break;
    }
    case kInstanceMessageVisible:
        // A node is taken from the pool each time an instance is shown, so the channels have to be
        // copied into it again.
        UploadChannels(id);
        break;
    default:
        break;
    }
    return true;
}

// Does not check the row; callers do that first. The times go back to 0 in each case.
void CComponentAnimation::ResetChannels(uint16_t row, const CAnimationIds& ids, const CAnimationValues& weights)
{
    m_Ids[row] = ids;
    m_Times[row] = kZeroValues;
    m_Weights[row] = weights;
}

void CComponentAnimation::PrintDebug(uint16_t row, std::u16string& text)
{
    CNode* set = GetAnimationSet(row).As<CNode>();
    if (set == nullptr || !HasRow(row))
        return;
    text += u"Animations\n";
    for (uint32_t c = 0; c < kAnimationChannelCount; ++c)
    {
        if (m_Ids[row][c] == kNoAnimationId)
            continue;
        CNode* animation = GetAnimationAt(set, m_Ids[row][c]);
        if (animation == nullptr)
            continue;
        const std::u16string& name = animation->GetNameText();
        text += u"-";
        // Drops the first 8 characters of the name; a name of 8 or fewer leaves just the dash.
        text += name.size() > 8 ? name.substr(8) : std::u16string();
        char percent[24];
        // The weight is rounded to a whole percentage: 0.256 prints as (26%).
        std::snprintf(percent, sizeof percent, "(%u%%)", static_cast<unsigned>(std::lround(m_Weights[row][c] * 100.0f)));
        for (const char* p = percent; *p != 0; ++p)
            text += static_cast<char16_t>(*p);
        text += u"\n";
    }
}

// ---- Channels -------------------------------------------------------------------------------------

const CAnimationIds& CComponentAnimation::GetIds(uint16_t row) const
{
    // A missing row reads as four free channels, so callers need no check of their own. The
    // reference into the array lasts only until the arrays are resized.
    return HasRow(row) ? m_Ids[row] : kFreeIds;
}

const CAnimationValues& CComponentAnimation::GetTimes(uint16_t row) const
{
    return HasRow(row) ? m_Times[row] : kZeroValues;
}

const CAnimationValues& CComponentAnimation::GetWeights(uint16_t row) const
{
    return HasRow(row) ? m_Weights[row] : kZeroValues;
}

// Stores the values as given, without closing gaps or uploading. Callers should fill channels from
// 0 up without gaps, since GetTopChannel and AddAnimation build on that.
void CComponentAnimation::SetChannels(uint16_t row, const CAnimationIds& ids, const CAnimationValues& times,
                                      const CAnimationValues& weights)
{
    if (!HasRow(row))
        return;
    m_Ids[row] = ids;
    m_Times[row] = times;
    m_Weights[row] = weights;
}

int32_t CComponentAnimation::GetTopChannel(uint16_t row) const
{
    if (!HasRow(row))
        return -1;
    // Searches from the top down. With channels in use from 0 up, the result plus 1 is the next
    // free one, and -1 leads to channel 0.
    for (int32_t c = kAnimationChannelCount - 1; c >= 0; --c)
        if (m_Ids[row][c] != kNoAnimationId)
            return c;
    return -1;
}

void CComponentAnimation::SetAnimationSet(uint16_t row, const CHandle& set)
{
    if (!HasRow(row) || m_Sets.Get(row) == set)
        return;
    // The old ids would name other animations in the new set, so they go first. Setting the same
    // set again returns above and leaves what plays untouched.
    ResetChannels(row, kFreeIds, kZeroValues);
    m_Sets.Set(row, set);
}

// Puts the animation on top and returns its channel, or -1 when the row is missing or no set lists
// the animation. A change of set frees the row first, so the animation then lands in channel 0.
int32_t CComponentAnimation::AddAnimation(uint16_t row, CNode* animation)
{
    if (!HasRow(row))
        return -1;
    const CHandle& set = GetAnimationSetOf(animation);
    const uint32_t id = GetAnimationIndex(set.As<CNode>(), animation);
    if (id == kNoAnimationId)
        return -1;
    SetAnimationSet(row, set);
    CAnimationIds& ids = m_Ids[row];
    CAnimationValues& times = m_Times[row];
    CAnimationValues& weights = m_Weights[row];
    const int32_t top = GetTopChannel(row);
    // Asking again for the animation on top changes nothing, so a caller may do it on every step.
    // One that plays further down is added a second time.
    if (top >= 0 && ids[top] == id)
        return top;
    if (top + 1 < static_cast<int32_t>(kAnimationChannelCount))
    {
        const int32_t c = top + 1;
        ids[c] = id;
        // The first animation shows in full at once. A later one starts at 0 and gains weight
        // through FadeChannels.
        weights[c] = c == 0 ? 1.0f : 0.0f;
        return c;
    }
    // All four play: the oldest goes.
    for (uint32_t c = 0; c + 1 < kAnimationChannelCount; ++c)
    {
        ids[c] = ids[c + 1];
        times[c] = times[c + 1];
        weights[c] = weights[c + 1];
    }
    // With A, B, C, D playing, adding E gives B, C, D, E. B is now the base and needs full weight,
    // as nothing lies beneath it.
    weights[0] = 1.0f;
    ids[kAnimationChannelCount - 1] = id;
    weights[kAnimationChannelCount - 1] = 0.0f;
    return kAnimationChannelCount - 1;
}

void CComponentAnimation::RemoveChannel(uint16_t row, uint32_t c)
{
    if (!HasRow(row) || c >= kAnimationChannelCount)
        return;
    CAnimationIds& ids = m_Ids[row];
    CAnimationValues& times = m_Times[row];
    CAnimationValues& weights = m_Weights[row];
    // Moves the channels above down by one, so that no gap appears: removing channel 1 of A, B, C
    // leaves A, C.
    for (uint32_t i = c; i + 1 < kAnimationChannelCount; ++i)
    {
        ids[i] = ids[i + 1];
        times[i] = times[i + 1];
        weights[i] = weights[i + 1];
    }
    // When the base was removed, the animation that took its place may still have been fading in.
    if (c == 0 && ids[0] != kNoAnimationId)
        weights[0] = 1.0f;
    ids[kAnimationChannelCount - 1] = kNoAnimationId;
    weights[kAnimationChannelCount - 1] = 0.0f;
}

// Moves channel c down over the ones beneath while its weight is full or the one beneath has none,
// and returns where it ends. With w = 1 a channel 2 goes down to 0 and replaces both others. With
// w = 0.4 and weight 0 in channel 1 it stops in channel 1 with 0.4, provided channel 0 has weight.
// The row and c are not checked here.
uint32_t CComponentAnimation::CompactDown(uint16_t row, uint32_t c, float w)
{
    CAnimationIds& ids = m_Ids[row];
    CAnimationValues& times = m_Times[row];
    CAnimationValues& weights = m_Weights[row];
    while (c > 0 && (w >= 1.0f || weights[c - 1] == 0.0f))
    {
        ids[c - 1] = ids[c];
        times[c - 1] = times[c];
        ids[c] = kNoAnimationId;
        weights[c] = 0.0f;
        --c;
    }
    weights[c] = c == 0 ? 1.0f : w;
    return c;
}

// Raises the weight and lets CompactDown settle the channel: 0.5 with a step of 0.1 and speed 2
// becomes 0.7. The channel may move, so callers must go on with the returned index.
uint32_t CComponentAnimation::FadeChannels(uint16_t row, uint32_t c, float step, float speed)
{
    if (!HasRow(row) || c >= kAnimationChannelCount)
        return c;
    const float w = c > 0 ? Clamp01(m_Weights[row][c] + step * speed) : 1.0f;
    return CompactDown(row, c, w);
}

float CComponentAnimation::ScaleStep(float step) const
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || owner->GetComponentOfKind(kLocalLocationKind) != nullptr)
        return step;
    const float speed = GetTimeSpeed(GetGameStateSlot(kAnimationPlayStateSlot).As<CNode>());
    // At speed 4 a step of 0.4 becomes 0.08, so animations do not race along with a fast
    // simulation. Below 1 the step stays as it is, which also keeps a speed of 0 out of the
    // division.
    return speed >= 1.0f ? step * 0.8f / speed : step;
}

// A negative answer means there is no live animation to advance; 0 means a live node that is no
// skinning animation. The row and c must be valid. The last set and animation are remembered
// across all rows to save casts, and this const method writes that memory, so calls must not
// overlap between threads.
float CComponentAnimation::ChannelRate(uint16_t row, uint32_t c) const
{
    const CHandle& set = m_Sets.Get(row);
    if (!set.IsAlive())
        return -1.0f;
    // The remembered raw pointers are used only after their handle has been found alive and equal,
    // so keep the liveness tests ahead of the comparisons.
    if (!(set == m_RateSet))
    {
        m_RateSet = set;
        m_RateSkeleton = dynamic_cast<const CSkeletonTexture*>(set.As<CNode>());
    }
    const uint32_t index = m_Ids[row][c];
    if (m_RateSkeleton == nullptr || index >= m_RateSkeleton->GetAnimations().size())
        return -1.0f;
    const CHandle& animation = m_RateSkeleton->GetAnimations()[index];
    if (!animation.IsAlive())
        return -1.0f;
    if (!(animation == m_RateAnimation))
    {
        m_RateAnimation = animation;
        m_RateSkinning = AsSkinning(animation.As<CNode>());
    }
    return m_RateSkinning != nullptr ? m_RateSkinning->GetInverseDuration() : 0.0f;
}

// Advances only the top animation; those beneath keep their times while it fades in. True means it
// passed its end in this step or there was nothing to advance. With no channel in use, time is not
// written.
bool CComponentAnimation::Step(uint16_t row, float step, float& time)
{
    const int32_t top = GetTopChannel(row);
    if (top < 0)
        return true;
    step = ScaleStep(step);
    // The fade may move the animation to a lower channel, so the rate and the time below use c,
    // not top.
    const uint32_t c = FadeChannels(row, static_cast<uint32_t>(top), step, kAnimationFadeSpeed);
    const float rate = ChannelRate(row, c);
    bool finished = true;
    if (rate >= 0.0f)
    {
        const float t = m_Times[row][c] + step * rate;
        // Wraps the time and keeps the rest: 0.9 with a step of 0.4 at rate 0.5 gives 1.1, which
        // is stored as 0.1 and reported as finished. The floor also covers a step longer than a
        // whole run.
        m_Times[row][c] = t - std::floor(t);
        finished = t >= 1.0f;
    }
    time = m_Times[row][c];
    UploadChannels(row);
    return finished;
}

// Like Step, but the time stops at 1 instead of wrapping. It also answers 1 when nothing can be
// advanced, so a caller waiting for the end does not hang.
float CComponentAnimation::AdvanceClamped(uint16_t row, float step)
{
    const int32_t top = GetTopChannel(row);
    if (top < 0)
        return 1.0f;
    step = ScaleStep(step);
    const uint32_t c = FadeChannels(row, static_cast<uint32_t>(top), step, kAnimationFadeSpeed);
    const float rate = ChannelRate(row, c);
    float time = 1.0f;
    if (rate >= 0.0f)
    {
        time = std::min(m_Times[row][c] + step * rate, 1.0f);
        m_Times[row][c] = time;
    }
    UploadChannels(row);
    return time;
}

void CComponentAnimation::SetTime(uint16_t row, float t)
{
    if (!HasRow(row))
        return;
    // Must go upward: a channel that drops leaves weight 0 behind, and the next one then moves
    // down into that place, so no gap remains.
    for (uint32_t c = 0; c < kAnimationChannelCount; ++c)
    {
        if (m_Ids[row][c] == kNoAnimationId)
            continue;
        const float old = m_Times[row][c];
        m_Times[row][c] = t;
        if (c == 0)
            continue;
        // The distance forward, across the wrap when the time went back.
        const float distance = t >= old ? t - old : 1.0f - old + t;
        // Progress in time drives the fade here. From 0.9 to 0.1 the distance is 0.2, which fills
        // the weight at once; a distance of 0.0005 adds 0.5. The same time again adds nothing.
        CompactDown(row, c, Clamp01(m_Weights[row][c] + 1000.0f * distance));
    }
    if (m_Ids[row][0] != kNoAnimationId)
        m_Weights[row][0] = 1.0f;
    UploadChannels(row);
}

// Plays two neighbouring names mixed by the fraction of x: 1.3 plays names[1] with names[2] over
// it at weight 0.3.
void CComponentAnimation::BlendByValue(uint16_t row, const CName (&names)[kAnimationChannelCount], float x, float step)
{
    if (!HasRow(row))
        return;
    step = ScaleStep(step);
    // A NaN or negative value blends from the first name, one past the last from the last.
    const float value = x > 0.0f ? std::min(x, float(kAnimationChannelCount - 1)) : 0.0f;
    const uint32_t i = static_cast<uint32_t>(value);
    CNode* animation = FindAnimation(row, names[i], kNoInstanceHandle, kSelectionRandom).As<CNode>();
    if (animation == nullptr)
        return;
    const CHandle set = GetAnimationSetOf(animation);
    const uint32_t id = GetAnimationIndex(set.As<CNode>(), animation);
    if (id == kNoAnimationId)
        return;
    SetAnimationSet(row, set);
    int32_t playing = -1;
    for (uint32_t c = 0; c < kAnimationChannelCount; ++c)
        if (m_Ids[row][c] == id)
            playing = static_cast<int32_t>(c);
    const int32_t keep = playing >= 0 ? playing : 0;
    // Clears what lies above the wanted animation, such as the second one of the previous call, so
    // that AddAnimation finds it on top and keeps it. If it is not playing, only the base stays
    // and it fades in over that. Going from the top down keeps the remaining indices right.
    for (int32_t c = GetTopChannel(row); c > keep; --c)
        RemoveChannel(row, static_cast<uint32_t>(c));
    int32_t c = AddAnimation(row, animation);
    if (c < 0)
        return;
    c = static_cast<int32_t>(FadeChannels(row, static_cast<uint32_t>(c), step, kBlendFadeSpeed));
    const float t = m_Times[row][c] + step * GetAnimationRate(animation);
    m_Times[row][c] = t - std::floor(t);
    const float fraction = value - float(i);
    if (fraction > 0.0f && i + 1 < kAnimationChannelCount && c + 1 < static_cast<int32_t>(kAnimationChannelCount))
    {
        CNode* next = FindAnimation(row, names[i + 1], kNoInstanceHandle, kSelectionRandom).As<CNode>();
        // If the second animation belongs to another set, the add frees the row and n is 0; the
        // lines below then leave it alone at full weight.
        const int32_t n = next != nullptr ? AddAnimation(row, next) : -1;
        if (n >= 0)
        {
            // The add may have dropped channel 0 and moved the first animation down.
            m_Times[row][n] = m_Times[row][std::max(0, n - 1)];
            // At full weight CompactDown would let this channel replace the one beneath, so the
            // cap keeps it just short of that.
            m_Weights[row][n] = n == 0 ? 1.0f : std::min(fraction, 0.999f);
        }
    }
    UploadChannels(row);
}

// Does nothing for an owner whose visual is not a `3D:Tx`. A hidden instance has no node to copy
// into, and its channels reach one when it is shown.
void CComponentAnimation::UploadChannels(uint16_t row)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr || !HasRow(row))
        return;
    auto* tx = FindComponentAs<CComponent3DTx>(owner, kVisualKindTx);
    if (tx == nullptr)
        return;
    SAnimationRecords records{};
    // Free channels are copied too, with their "none" id, so the node does not keep an animation
    // that has ended.
    for (uint32_t c = 0; c < kAnimationChannelCount; ++c)
    {
        records.animation[c] = m_Ids[row][c];
        (&records.cursor.x)[c] = m_Times[row][c];
        (&records.weight.x)[c] = m_Weights[row][c];
    }
    tx->SetNodeVectors(row, records);
}

// ---- Lookups --------------------------------------------------------------------------------------

CHandle CComponentAnimation::FindAnimation(uint16_t row, const CName& name, uint32_t target, float selector)
{
    CEntity* owner = GetOwnerEntity();
    if (owner == nullptr)
        return CHandle();
    const CName category(u"Animation");
    const CHandle& type = AnimationNodeType();
    CEntity* targetEntity = IsInstanceHandle(target) ? ResolveInstanceEntity(target) : nullptr;
    if (owner->GetComponentOfKind(kActorComponentKind) != nullptr)
    {
        // The load's resource entity and the held tool come first once the storage and tool
        // components tell them; without them only the target's entity is searched here.
        if (targetEntity != nullptr)
            if (CNode* found = SkinningOrNull(owner->FindDefinitionUp(row, targetEntity, category, name, type, selector)))
                return found->GetHandle();
    }
    else if (targetEntity != nullptr && target != owner->GetInstanceHandle(row))
    {
        // An instance that targets itself skips this search, unlike an actor above, and goes
        // straight to the folders.
        if (CNode* found = SkinningOrNull(owner->FindDefinitionUp(row, targetEntity, category, name, type, selector)))
            return found->GetHandle();
    }
    CNode* folder = owner->GetParent();
    // Tries the owner's parent and up to two folders above it. The nearest skinning animation
    // wins, and a definition of another type does not end the search.
    for (int level = 0; level < 3 && folder != nullptr; ++level, folder = folder->GetParent())
        if (CNode* found = SkinningOrNull(owner->ResolveDefinition(row, folder, category, name, type, selector)))
            return found->GetHandle();
    return CHandle();
}

// Without a phase this returns the named animation, or the owner's "Error" animation when there is
// none. With a phase it looks for a child of that name, which may be an animation or a folder of
// variants. An empty handle is possible in both cases.
CHandle CComponentAnimation::FindAnimationPhase(uint16_t row, const CName& name, uint32_t target, const CName& phase,
                                                float selector)
{
    CHandle found = FindAnimation(row, name, target, selector);
    CNode* animation = found.As<CNode>();
    if (phase.IsEmpty())
    {
        if (animation != nullptr)
            return found;
        CEntity* owner = GetOwnerEntity();
        if (owner == nullptr)
            return CHandle();
        CNode* error = SkinningOrNull(owner->FindDefinition(row, CName(u"Animation"), CName(u"Error"),
                                                            AnimationNodeType(), kSelectionRandom));
        return error != nullptr ? error->GetHandle() : CHandle();
    }
    if (animation != nullptr)
    {
        CNode* child = animation->FindChild(phase).As<CNode>();
        if (child != nullptr)
        {
            if (AsSkinning(child) != nullptr)
                return child->GetHandle();
            // A folder of variants: the game's random table picks one.
            const size_t count = child->GetChildCount();
            if (count == 0)
                return CHandle();
            // The draw comes after the test for an empty folder, so such a folder uses up no
            // random number.
            const uint32_t pick = PickByFraction(static_cast<uint32_t>(count), DrawGameRandom());
            CNode* variant = child->GetChild(pick).As<CNode>();
            // A pick that is no skinning animation gives an empty handle; no other variant is
            // tried.
            return SkinningOrNull(variant) != nullptr ? variant->GetHandle() : CHandle();
        }
    }
    // Reached when the animation is missing or has no child of that name: the phase is then looked
    // up as an animation name in its own right.
    return FindAnimation(row, phase, target, selector);
}
