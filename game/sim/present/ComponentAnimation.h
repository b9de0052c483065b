#pragma once
// `Component:Animation` (kind 9): the skeletal animation state of every instance of an animated
// entity (humans, animals). Each instance holds the animation set its model uses (a skeleton
// texture, whose sorted animation list gives an animation its index) and four blend channels,
// each playing one animation of the set at its own phase and weight. The used channels are the
// lowest ones; channel 0, when used, has weight 1; a channel added above it fades in and, once at
// full weight, replaces the channels below. Behaviours drive the channels; after every change
// they are copied into the instance's `Tx:Instance` node, where the instancer's skinning reads
// them. The component also finds the animation node of a name among the instance's definitions.
// Main thread only; nothing here allocates while animations play.
#include "engine/core/Name.h"
#include "engine/core/Object.h"
#include "game/entity/Component.h"
#include "game/sim/creature/InstanceHandleArray.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class CAnimationSkinning;
class CEntity;
class CNode;
class CSkeletonTexture;

/// The kind and category of the animation component.
inline constexpr uint32_t kAnimationComponentKind = 9;
/// The number of blend channels of an instance.
inline constexpr uint32_t kAnimationChannelCount = 4;
/// A free channel's id.
inline constexpr uint32_t kNoAnimationId = 0xFFFFFFFFu;
/// The speed at which looping playback fades a new channel in (weight per game minute).
inline constexpr float kAnimationFadeSpeed = 3.0f;

/// The four channels of one instance, one 16-byte vector each, as the skinning reads them.
using CAnimationIds = std::array<uint32_t, kAnimationChannelCount>;
using CAnimationValues = std::array<float, kAnimationChannelCount>;

/// The rate of an animation node: phase units per game minute (1 / its "Duration"); 0 when the
/// node is not a skinning animation.
float GetAnimationRate(CNode* animation);
/// The animation set a skinning animation belongs to (its "Skeleton"); the null holder when none.
const CHandle& GetAnimationSetOf(CNode* animation);
/// The animation's index in its set's list; kNoAnimationId when it is not listed there.
uint32_t GetAnimationIndex(CNode* set, CNode* animation);
/// The animation at an index of a set's list; null when out of range or the set is not one.
CNode* GetAnimationAt(CNode* set, uint32_t index);

/// `Component:Animation`.
class CComponentAnimation : public CComponent
{
public:
    CComponentAnimation();
    ~CComponentAnimation() override;

    void SetOwner(CNode* node) override;
    /// The set array first (1 sizes, 3 releases, 4 and 6 read and write node paths), then the
    /// ids, times and weights: 1 sizes and zero-fills, 3 empties, 4 and 6 read and write three
    /// compressed 16-byte arrays.
    void OnEvent(uint32_t code, void* payload) override;
    /// 39 resets an actor's channels, 40 takes the creator's set, 41 releases the set, 43 takes
    /// the predecessor's channels (or starts fresh), 52 uploads.
    bool OnInstanceMessage(uint16_t id, uint32_t code, uint32_t argument, MessageWord second) override;
    /// PrintDebug.
    void AppendDebugText(uint16_t id, std::u16string& text) override { PrintDebug(id, text); }

    /// "Animations\n", then "-<name without its first eight units>(<weight>%)\n" per used channel
    /// whose animation is live; nothing without a live set.
    void PrintDebug(uint16_t row, std::u16string& text);

    // ---- Channels ----------------------------------------------------------------------------
    /// A set other than the held one frees all four channels and is held.
    void SetAnimationSet(uint16_t row, const CHandle& set);
    /// Adds the animation above the highest used channel (answering that channel unchanged when
    /// it plays the animation already); with all four used, channel 0 is dropped first. The
    /// caller sets the new channel's time. -1 when the node is no animation of a set.
    int32_t AddAnimation(uint16_t row, CNode* animation);
    /// Moves the channels above c down by one and frees the top one.
    void RemoveChannel(uint16_t row, uint32_t c);
    /// Fades channel c by step x speed and compacts it downwards; answers where it now is.
    uint32_t FadeChannels(uint16_t row, uint32_t c, float step, float speed);
    /// Looping advance of the highest used channel (fading it in at kAnimationFadeSpeed): true
    /// when its cycle finished (or nothing plays); the new time goes to `time`. Uploads.
    bool Step(uint16_t row, float step, float& time);
    /// One-shot advance of the highest used channel, stopping at 1; answers the new time (1 when
    /// nothing plays).
    float AdvanceClamped(uint16_t row, float step);
    /// Puts every used channel at time t, fading the upper ones in by the distance travelled.
    void SetTime(uint16_t row, float t);
    /// Blends up to four named animations by a continuous value x (walking speed).
    void BlendByValue(uint16_t row, const CName (&names)[kAnimationChannelCount], float x, float step);
    /// Copies the channels into the instance's transform node, when it has one.
    void UploadChannels(uint16_t row);

    // ---- Lookups -------------------------------------------------------------------------------
    /// The first live skinning animation of the name among the row's definitions (its load's and
    /// tool's first, for actors; the target's entity's next); the null holder when none.
    CHandle FindAnimation(uint16_t row, const CName& name, uint32_t target, float selector);
    /// FindAnimation, then the named phase child (or a random variant child) of it; without a
    /// phase, the "Error" animation stands in for a missing one.
    CHandle FindAnimationPhase(uint16_t row, const CName& name, uint32_t target, const CName& phase,
                               float selector);

    // ---- Reading -------------------------------------------------------------------------------
    const CHandle& GetAnimationSet(uint16_t row) const { return m_Sets.Get(row); }
    /// The row's channels; an out-of-range row reads free channels.
    const CAnimationIds& GetIds(uint16_t row) const;
    const CAnimationValues& GetTimes(uint16_t row) const;
    const CAnimationValues& GetWeights(uint16_t row) const;
    /// The highest used channel, -1 when none.
    int32_t GetTopChannel(uint16_t row) const;
    /// Sets one channel's phase (the caller of AddAnimation starts the new channel); ignored out
    /// of range.
    void SetChannelTime(uint16_t row, uint32_t c, float t)
    {
        if (HasRow(row) && c < kAnimationChannelCount)
            m_Times[row][c] = t;
    }
    /// Writes a row's channels directly (take-overs, tests); ignored out of range.
    void SetChannels(uint16_t row, const CAnimationIds& ids, const CAnimationValues& times,
                     const CAnimationValues& weights);

private:
    bool HasRow(uint16_t row) const { return row < m_Ids.size(); }
    /// Step lengths of instances on the region map keep their pace when the game runs faster.
    float ScaleStep(float step) const;
    /// The rate of the animation at a channel; negative when its id is outside the set.
    float ChannelRate(uint16_t row, uint32_t c) const;
    /// Moves channel c into c - 1 while it is full or the channel below is silent; answers where
    /// it ends; its weight becomes w there (1 at channel 0).
    uint32_t CompactDown(uint16_t row, uint32_t c, float w);
    void ResetChannels(uint16_t row, const CAnimationIds& ids, const CAnimationValues& weights);

    CInstanceStringArray m_Sets;
    /// The set and animation nodes ChannelRate cast last, held by handle so that neither can be
    /// another node while they are kept: instances mostly share a set and play its few
    /// animations, and a cast per channel and frame was most of the frame-step pass.
    mutable CHandle m_RateSet;
    mutable const CSkeletonTexture* m_RateSkeleton = nullptr;
    mutable CHandle m_RateAnimation;
    mutable const CAnimationSkinning* m_RateSkinning = nullptr;
    std::vector<CAnimationIds> m_Ids;
    std::vector<CAnimationValues> m_Times;
    std::vector<CAnimationValues> m_Weights;
};
