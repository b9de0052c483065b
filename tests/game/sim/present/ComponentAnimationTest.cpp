// The animation component: its four channels (adding past four, fading in, the phase set across
// the wrap), the take-over of a predecessor's channels, the definition lookups with phases and the
// "Error" stand-in, the debug text and the saved record.
#include "game/sim/present/ComponentAnimation.h"

#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "engine/files/Stream.h"
#include "game/entity/Definition.h"
#include "game/entity/StreamForms.h"
#include "tests/game/entity/EntityTestSupport.h"
#include "tests/support/VectorWriter.h"

#include <cmath>

namespace
{
// This and the next factory are passed to RegisterNodeType in SetUp, so that CreateNodeAtPath can
// build these nodes from a type name alone.
CNode* CreateSkeletonTextureNode(const char16_t* name)
{
    return new CSkeletonTexture(name);
}

CNode* CreateSkinningImageNode(const char16_t* name)
{
    return new CAnimationSkinningImage(name);
}

// Marks an unused channel in the expected id lists. Used channels sit without gaps from channel 0
// upwards, so in these lists the free ones come last.
constexpr uint32_t kFree = kNoAnimationId;

// One entity with one animation component and one instance row, m_Row, on which the tests set
// channels directly and then call a single operation. A channel is an id, a time (the phase, 0 to
// 1) and a weight; the id is an index into the animations of m_Skeleton, so channel numbers mean
// something only together with the row's animation set.
class ComponentAnimationTest : public EntityTest
{
protected:
    // The order matters: types are registered before nodes are created by type name, the component
    // has its owner before the create message goes out, and the skeleton exists before animations
    // register with it. The row comes last and has no creator, so its channels start free.
    void SetUp() override
    {
        EntityTest::SetUp();
        RegisterNodeType(u"Skeleton:Texture", u"", &CreateSkeletonTextureNode, true);
        RegisterNodeType(u"Animation:Skinning:Image", u"", &CreateSkinningImageNode, true);
        RegisterNodeType(u"Entity:Construction", u"", &CreateProbe, true);
        m_Human = Make(u"Entity:Human:Alive", u"Tarvion/Entity/Human/Alive");
        m_Animation.SetOwner(m_Human);
        m_Human->OnEvent(kGameMessageCreate, nullptr, 0);
        m_Skeleton = MakeNode<CSkeletonTexture>(u"Skeleton:Texture", u"Tarvion/Entity/Human/Skeleton");
        m_Skeleton->BoneCountProperty().Set(1);
        // Sorted by name in the set: A0 is 0 ... A4 is 4. A rate of 1 phase a minute.
        for (const char16_t* name : {u"A0", u"A1", u"A2", u"A3", u"A4"})
            MakeAnimation(std::u16string(u"Tarvion/Entity/Human/Animation/") + name, 1.0f);
        m_Row = m_Human->CreateInstance(kNoInstanceHandle, 0);
    }

    // The component is a fixture member and so still exists while the base class tears down. It
    // lets go of its entity first, while that entity is still there.
    void TearDown() override
    {
        m_Animation.SetOwner(nullptr);
        EntityTest::TearDown();
    }

    // Creates the node and keeps its handle in m_Nodes, so that the returned raw pointer is not
    // the only thing left referring to it. The type must be registered beforehand, and T must
    // match what its factory creates.
    template <class T>
    T* MakeNode(const char16_t* type, const std::u16string& path)
    {
        CHandle node = CreateNodeAtPath(CName(type), CName(path.c_str()), m_Root);
        m_Nodes.push_back(node);
        return node.As<T>();
    }

    // Builds an animation without any image file: size and duration are set by hand and the node
    // is marked ready by hand. The skeleton reference has to be set before RegisterWithSkeleton,
    // which adds the animation to that skeleton's set.
    CAnimationSkinning* MakeAnimation(const std::u16string& path, float duration)
    {
        auto* animation = MakeNode<CAnimationSkinning>(u"Animation:Skinning:Image", path);
        animation->SizeProperty().Set(U32X2{2, 2});
        animation->DurationProperty().Set(duration);
        animation->SetOwnReady(true);
        animation->SkeletonProperty().SetNode(m_Skeleton->GetHandle());
        animation->RegisterWithSkeleton();
        return animation;
    }

    // The index is the position in the set sorted by name, not the order of creation. Names added
    // by single tests, such as Stand, Error or AnimHumaWalk, sort after A4, so 0 to 4 keep meaning
    // A0 to A4. A new name that sorts earlier would shift them.
    CNode* Animation(uint32_t index) { return GetAnimationAt(m_Skeleton, index); }

    // Ids must match exactly, weights within the tolerance. Times are not compared here, so tests
    // that care about the phase check GetTimes themselves.
    void ExpectChannels(const CAnimationIds& ids, const CAnimationValues& weights, float tolerance = 1e-5f)
    {
        EXPECT_EQ(m_Animation.GetIds(m_Row), ids);
        for (uint32_t c = 0; c < kAnimationChannelCount; ++c)
            EXPECT_NEAR(m_Animation.GetWeights(m_Row)[c], weights[c], tolerance) << "channel " << c;
    }

    CProbeEntity* m_Human = nullptr;
    CComponentAnimation m_Animation;
    CSkeletonTexture* m_Skeleton = nullptr;
    // Row of the instance in m_Human, valid from the end of SetUp.
    uint16_t m_Row = kNoInstanceId;
};

TEST_F(ComponentAnimationTest, SetListsAnimationsByName)
{
    ASSERT_EQ(m_Skeleton->GetAnimations().size(), 5u);
    // Index and node lookups are inverse to each other: the animation found at 3 reports 3 again.
    EXPECT_EQ(GetAnimationIndex(m_Skeleton, Animation(3)), 3u);
    EXPECT_EQ(Animation(3)->GetNameText(), u"A3");
    EXPECT_FLOAT_EQ(GetAnimationRate(Animation(0)), 1.0f);
    EXPECT_EQ(GetAnimationSetOf(Animation(0)), m_Skeleton->GetHandle());
}

TEST_F(ComponentAnimationTest, AddingFillsChannelsFromTheBottom)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> adds;
        // The channel that the last add in the list answered with.
        int32_t answer;
        CAnimationIds ids;
        CAnimationValues weights;
    };
    // Adding passes no time, so a channel added above another stays at weight 0, while the bottom
    // one has weight 1. In the last case A0 to A3 fill the four channels; A4 then pushes A0 out,
    // the ids become 1, 2, 3, 4, and A1 rises from weight 0 to 1 because it is now at the bottom.
    const Case cases[] = {
        {"first is full", {2}, 0, {2, kFree, kFree, kFree}, {1, 0, 0, 0}},
        {"second fades in", {2, 3}, 1, {2, 3, kFree, kFree}, {1, 0, 0, 0}},
        {"the top's own animation answers the top", {2, 3, 3}, 1, {2, 3, kFree, kFree}, {1, 0, 0, 0}},
        {"a lower channel's animation is added again", {2, 3, 2}, 2, {2, 3, 2, kFree}, {1, 0, 0, 0}},
        {"a fifth drops the oldest", {0, 1, 2, 3, 4}, 3, {1, 2, 3, 4}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        // Frees the row's channels so that one case does not build on the channels of the one
        // before.
        m_Animation.SetChannels(m_Row, {kFree, kFree, kFree, kFree}, {0, 0, 0, 0}, {0, 0, 0, 0});
        int32_t answer = -1;
        for (uint32_t index : c.adds)
            answer = m_Animation.AddAnimation(m_Row, Animation(index));
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answer, c.answer);
        ExpectChannels(c.ids, c.weights);
    }
    // A node that is no animation of a set changes nothing.
    EXPECT_EQ(m_Animation.AddAnimation(m_Row, m_Skeleton), -1);
}

TEST_F(ComponentAnimationTest, FifthAnimationShiftsTimesAndWeightsDown)
{
    // The set goes in before the channels, because giving a row a different set frees its
    // channels, as AnotherSetFreesEveryChannel checks.
    m_Animation.SetAnimationSet(m_Row, m_Skeleton->GetHandle());
    m_Animation.SetChannels(m_Row, {0, 1, 2, 3}, {0.1f, 0.2f, 0.3f, 0.4f}, {1, 0.5f, 0.6f, 0.7f});
    EXPECT_EQ(m_Animation.AddAnimation(m_Row, Animation(4)), 3);
    // A0 leaves with its weight 1. A1 becomes the bottom channel and its 0.5 is replaced by 1; A2
    // and A3 carry 0.6 and 0.7 down with them, and A4 enters at 0.
    ExpectChannels({1, 2, 3, 4}, {1, 0.6f, 0.7f, 0});
    EXPECT_FLOAT_EQ(m_Animation.GetTimes(m_Row)[0], 0.2f);
    EXPECT_FLOAT_EQ(m_Animation.GetTimes(m_Row)[2], 0.4f);
}

TEST_F(ComponentAnimationTest, FadingInAtThreeReplacesTheChannelsBelowAfterAThirdOfAMinute)
{
    m_Animation.AddAnimation(m_Row, Animation(0));
    m_Animation.AddAnimation(m_Row, Animation(1));
    m_Animation.AddAnimation(m_Row, Animation(2));
    // Gives the middle channel a weight of 0.5, to show that fading raises the top channel alone
    // and leaves those below as they are.
    m_Animation.SetChannels(m_Row, m_Animation.GetIds(m_Row), {0, 0, 0, 0}, {1, 0.5f, 0, 0});
    // A quarter of the weight per step: a third of a minute is four steps of 1/12.
    float time = 0.0f;
    // The top weight grows by 3 x 1/12 = 0.25 a step, giving 0.25, 0.5 and 0.75. Step answers
    // false because the phase, at most 3/12 here, has not wrapped yet.
    for (int step = 1; step <= 3; ++step)
    {
        EXPECT_FALSE(m_Animation.Step(m_Row, 1.0f / 12.0f, time));
        ExpectChannels({0, 1, 2, kFree}, {1, 0.5f, 0.25f * step, 0});
    }
    // The fourth step brings the top weight to 1. The channels below are then fully covered and
    // dropped, and A2 moves to channel 0 with its phase of 4/12 intact.
    m_Animation.Step(m_Row, 1.0f / 12.0f, time);
    ExpectChannels({2, kFree, kFree, kFree}, {1, 0, 0, 0});
    EXPECT_NEAR(time, 4.0f / 12.0f, 1e-5f);
    EXPECT_NEAR(m_Animation.GetTimes(m_Row)[0], 4.0f / 12.0f, 1e-5f);
}

TEST_F(ComponentAnimationTest, SilentChannelBelowLetsTheFadingOneDown)
{
    m_Animation.SetAnimationSet(m_Row, m_Skeleton->GetHandle());
    m_Animation.SetChannels(m_Row, {0, 1, 2, kFree}, {0, 0, 0.5f, 0}, {1, 0, 0.2f, 0});
    // Channel 2 gains 0.1 x 1.0 and goes from 0.2 to 0.3. Channel 1 has weight 0 and is removed,
    // so the fading animation slides into its place, and the answer is its new index, 1. A caller
    // must go on with that index instead of the one it passed. The phase stays 0.5, since fading
    // does not advance time.
    EXPECT_EQ(m_Animation.FadeChannels(m_Row, 2, 0.1f, 1.0f), 1u);
    ExpectChannels({0, 2, kFree, kFree}, {1, 0.3f, 0, 0});
    EXPECT_FLOAT_EQ(m_Animation.GetTimes(m_Row)[1], 0.5f);
}

TEST_F(ComponentAnimationTest, LoopingStepWrapsAndOneShotStopsAtTheEnd)
{
    m_Animation.AddAnimation(m_Row, Animation(0));
    float time = 0.0f;
    EXPECT_FALSE(m_Animation.Step(m_Row, 0.75f, time));
    // 0.75 + 0.5 = 1.25 passes the end, so Step answers true and keeps the remainder, 0.25.
    // AdvanceClamped goes on from there: 0.25 + 0.5 = 0.75, and the next 0.5 stops at 1 instead of
    // wrapping.
    EXPECT_TRUE(m_Animation.Step(m_Row, 0.5f, time));
    EXPECT_NEAR(time, 0.25f, 1e-5f);
    EXPECT_NEAR(m_Animation.AdvanceClamped(m_Row, 0.5f), 0.75f, 1e-5f);
    EXPECT_FLOAT_EQ(m_Animation.AdvanceClamped(m_Row, 0.5f), 1.0f);
    // Nothing playing, or an id the set does not hold, ends playback instead of hanging.
    m_Animation.SetChannels(m_Row, {7, kFree, kFree, kFree}, {0, 0, 0, 0}, {1, 0, 0, 0});
    // The set holds ids 0 to 4, so 7 has no animation behind it. Step reports the end with true
    // and AdvanceClamped with 1, the same answers as for a row whose channels are all free.
    EXPECT_TRUE(m_Animation.Step(m_Row, 0.01f, time));
    EXPECT_FLOAT_EQ(m_Animation.AdvanceClamped(m_Row, 0.01f), 1.0f);
    m_Animation.SetChannels(m_Row, {kFree, kFree, kFree, kFree}, {0, 0, 0, 0}, {0, 0, 0, 0});
    EXPECT_TRUE(m_Animation.Step(m_Row, 0.01f, time));
    EXPECT_FLOAT_EQ(m_Animation.AdvanceClamped(m_Row, 0.01f), 1.0f);
}

TEST_F(ComponentAnimationTest, SetTimeCountsTheDistanceAcrossTheWrap)
{
    m_Animation.SetAnimationSet(m_Row, m_Skeleton->GetHandle());
    m_Animation.SetChannels(m_Row, {0, 1, kFree, kFree}, {0.9995f, 0.9995f, 0, 0}, {1, 0, 0, 0});
    m_Animation.SetTime(m_Row, 0.0001f);
    // 1 - 0.9995 + 0.0001 = 0.0006, times 1000.
    // Floats near 1 keep about 1e-7 of the distance, which the factor of 1000 makes 1e-4.
    ExpectChannels({0, 1, kFree, kFree}, {1, 0.6f, 0, 0}, 1e-3f);
    // Both used channels take the new phase, not just the bottom one.
    EXPECT_FLOAT_EQ(m_Animation.GetTimes(m_Row)[0], 0.0001f);
    EXPECT_FLOAT_EQ(m_Animation.GetTimes(m_Row)[1], 0.0001f);
    // Far enough forward, the upper channel takes over.
    m_Animation.SetTime(m_Row, 0.01f);
    // The distance is now 0.01 - 0.0001 = 0.0099, which times 1000 adds 9.9 to the 0.6 reached
    // before. That is past full weight, so A1 becomes the bottom channel with weight 1 and A0 is
    // dropped.
    ExpectChannels({1, kFree, kFree, kFree}, {1, 0, 0, 0});
}

TEST_F(ComponentAnimationTest, RemoveChannelMovesTheUpperOnesDown)
{
    m_Animation.SetAnimationSet(m_Row, m_Skeleton->GetHandle());
    m_Animation.SetChannels(m_Row, {0, 1, 2, kFree}, {0.1f, 0.2f, 0.3f, 0}, {1, 0.4f, 0.5f, 0});
    // Ids and times move down together. A1 arrives at the bottom and its 0.4 becomes 1, while A2
    // keeps its 0.5 one channel lower.
    m_Animation.RemoveChannel(m_Row, 0);
    ExpectChannels({1, 2, kFree, kFree}, {1, 0.5f, 0, 0});
    EXPECT_FLOAT_EQ(m_Animation.GetTimes(m_Row)[0], 0.2f);
}

TEST_F(ComponentAnimationTest, AnotherSetFreesEveryChannel)
{
    m_Animation.AddAnimation(m_Row, Animation(1));
    auto* other = MakeNode<CSkeletonTexture>(u"Skeleton:Texture", u"Tarvion/Other/Skeleton");
    // Ids are indexes into one set and would name other animations, or none, in another. Changing
    // the set therefore clears ids and weights instead of carrying them over.
    m_Animation.SetAnimationSet(m_Row, other->GetHandle());
    ExpectChannels({kFree, kFree, kFree, kFree}, {0, 0, 0, 0});
    EXPECT_EQ(m_Animation.GetAnimationSet(m_Row), other->GetHandle());
}

TEST_F(ComponentAnimationTest, TakeOverKeepsTheLivingOnesChannelsAndConstructionsStartAtZero)
{
    CProbeEntity* dead = Make(u"Entity:Human:Alive", u"Tarvion/Entity/Human/Dead");
    CComponentAnimation deadAnimation;
    deadAnimation.SetOwner(dead);
    dead->OnEvent(kGameMessageCreate, nullptr, 0);
    m_Animation.SetChannels(m_Row, {3, 4, kFree, kFree}, {0.5f, 0.25f, 0, 0}, {1, 0.75f, 0, 0});
    m_Animation.SetAnimationSet(m_Row, m_Skeleton->GetHandle());
    // The living row's handle is passed as the creator; through it the new row finds the channels
    // and the set to start with, although they belong to another entity's component.
    const uint16_t corpse = dead->CreateInstance(m_Human->GetInstanceHandle(m_Row), 0);
    ASSERT_NE(corpse, kNoInstanceId);
    EXPECT_EQ(deadAnimation.GetIds(corpse), m_Animation.GetIds(m_Row));
    EXPECT_EQ(deadAnimation.GetTimes(corpse), m_Animation.GetTimes(m_Row));
    EXPECT_EQ(deadAnimation.GetWeights(corpse), m_Animation.GetWeights(m_Row));
    EXPECT_EQ(deadAnimation.GetAnimationSet(corpse), m_Skeleton->GetHandle());
    // The component is local to this test while its entity outlives it, so it is detached before
    // it is destroyed.
    deadAnimation.SetOwner(nullptr);

    CProbeEntity* hut = Make(u"Entity:Construction", u"Tarvion/Entity/Hut/Construction");
    CComponentAnimation hutAnimation;
    hutAnimation.SetOwner(hut);
    hut->OnEvent(kGameMessageCreate, nullptr, 0);
    // Made without a creator, as m_Row was, but a construction's row starts with animation 0 at
    // full weight instead of with free channels.
    const uint16_t built = hut->CreateInstance(kNoInstanceHandle, 0);
    EXPECT_EQ(hutAnimation.GetIds(built), (CAnimationIds{0, kFree, kFree, kFree}));
    EXPECT_EQ(hutAnimation.GetWeights(built), (CAnimationValues{1, 0, 0, 0}));
    hutAnimation.SetOwner(nullptr);
}

TEST_F(ComponentAnimationTest, FindsAnimationsPhasesAndTheErrorStandIn)
{
    CAnimationSkinning* stand = MakeAnimation(u"Tarvion/Entity/Human/Animation/Stand", 2.0f);
    CAnimationSkinning* in = MakeAnimation(u"Tarvion/Entity/Human/Animation/Stand/In", 2.0f);
    CAnimationSkinning* error = MakeAnimation(u"Tarvion/Entity/Human/Animation/Error", 2.0f);
    EXPECT_EQ(m_Animation.FindAnimation(m_Row, CName(u"Stand"), kNoInstanceHandle, kSelectionStable),
              stand->GetHandle());
    // The phase is a node below the animation, here Stand/In, and is preferred over the animation
    // itself.
    EXPECT_EQ(m_Animation.FindAnimationPhase(m_Row, CName(u"Stand"), kNoInstanceHandle, CName(u"In"),
                                             kSelectionStable),
              in->GetHandle());
    // A phase the animation lacks is looked up by its own name: A1 stands beside Stand.
    EXPECT_EQ(m_Animation.FindAnimationPhase(m_Row, CName(u"Stand"), kNoInstanceHandle, CName(u"A1"),
                                             kSelectionStable),
              Animation(1)->GetHandle());
    // A missing main animation plays "Error"; a missing phase plays nothing.
    EXPECT_EQ(m_Animation.FindAnimationPhase(m_Row, CName(u"Dance"), kNoInstanceHandle, CName(), kSelectionStable),
              error->GetHandle());
    // The answer is null although "Error" exists, so code that asks for a phase has to cope with a
    // null handle.
    EXPECT_TRUE(m_Animation.FindAnimationPhase(m_Row, CName(u"Dance"), kNoInstanceHandle, CName(u"Out"),
                                               kSelectionStable)
                    .IsNull());
}

TEST_F(ComponentAnimationTest, DebugTextListsTheUsedChannels)
{
    // The listing shows this name without its leading "AnimHuma". A name as short as A0 leaves
    // nothing to print, so its line below holds just the weight, with 0.255 rounded to 26%.
    auto* longName = MakeAnimation(u"Tarvion/Entity/Human/Animation/AnimHumaWalk", 1.0f);
    std::u16string text;
    m_Animation.PrintDebug(m_Row, text);
    // With no channel in use, even the heading is left out.
    EXPECT_EQ(text, u"");
    m_Animation.AddAnimation(m_Row, longName);
    m_Animation.AddAnimation(m_Row, Animation(0));
    m_Animation.SetChannels(m_Row, m_Animation.GetIds(m_Row), {0, 0, 0, 0}, {1, 0.255f, 0, 0});
    m_Animation.PrintDebug(m_Row, text);
    EXPECT_EQ(text, u"Animations\n-Walk(100%)\n-(26%)\n");
}

TEST_F(ComponentAnimationTest, SavedRecordKeepsSetsAndChannels)
{
    m_Animation.AddAnimation(m_Row, Animation(2));
    m_Animation.AddAnimation(m_Row, Animation(4));
    // These values are exact in binary, so the comparisons after reading can ask for equality
    // without a tolerance.
    m_Animation.SetChannels(m_Row, m_Animation.GetIds(m_Row), {0.25f, 0.5f, 0, 0}, {1, 0.125f, 0, 0});
    const CAnimationIds ids = m_Animation.GetIds(m_Row);
    CVectorWriter writer;
    m_Animation.OnEvent(kGameMessageWrite, &writer);
    // The messages go straight to the component and not through the entity. The entity's instance
    // survives the clearing, and m_Row is still the right row to read back into.
    m_Animation.OnEvent(kGameMessageClear, nullptr);
    CMemoryReader reader(writer.data.data(), writer.data.size());
    m_Animation.OnEvent(kGameMessageRead, &reader);
    EXPECT_FALSE(HasSavedGameReadFailed());
    EXPECT_EQ(m_Animation.GetAnimationSet(m_Row), m_Skeleton->GetHandle());
    EXPECT_EQ(m_Animation.GetIds(m_Row), ids);
    EXPECT_EQ(m_Animation.GetTimes(m_Row), (CAnimationValues{0.25f, 0.5f, 0, 0}));
    EXPECT_EQ(m_Animation.GetWeights(m_Row), (CAnimationValues{1, 0.125f, 0, 0}));
}

TEST_F(ComponentAnimationTest, CutSavedRecordLeavesChannelsFree)
{
    m_Animation.AddAnimation(m_Row, Animation(2));
    CVectorWriter writer;
    m_Animation.OnEvent(kGameMessageWrite, &writer);
    // The record ends three bytes early, so reading starts normally and runs out of data near the
    // end.
    CMemoryReader reader(writer.data.data(), writer.data.size() - 3);
    {
        CStreamFormReadScope scope;
        m_Animation.OnEvent(kGameMessageRead, &reader);
        // Asked while the scope is still open, since the scope is what the failure is recorded
        // for.
        EXPECT_TRUE(HasStreamFormFailed());
    }
    m_Log.Take(u"Loading saved game");
    // Nothing cleared the component between writing and reading, so A2 was still in channel 0 when
    // the read began. A failed read must leave free channels, neither the old ones nor half-read
    // ones.
    EXPECT_EQ(m_Animation.GetIds(m_Row), (CAnimationIds{kFree, kFree, kFree, kFree}));
}
} // namespace
