// `Skeleton`: its derived bone count and parents, the neutral pose and the bone capture, `Debug`
// passed to the bones, and the bake of animations into a half-float image. Also the small matrix
// and sorted-list helpers the skeletons are built on.
#include "engine/render/skeleton/Skeleton.h"
#include "engine/core/FloatToHalf.h"
#include "engine/core/SkeletonMath.h"
#include "engine/main/Engine.h"
#include "engine/nodes/time/Timer.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/SystemRender.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "tests/support/EngineReset.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
class SkeletonTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        StartEngineTest();
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        m_ExpectMade = true;
    }

    /// Hips at (0, 1, 0) with Spine above it and Head above that, each a child transform.
    CSkeleton* MakeThreeBones()
    {
        root = Make(u"Group", u"Root");
        hips = Make<CTx>(u"Tx", u"Hips", root);
        spine = Make<CTx>(u"Tx", u"Spine", hips);
        head = Make<CTx>(u"Tx", u"Head", spine);
        spine->ParentProperty().SetNode(hips->GetHandle());
        head->ParentProperty().SetNode(spine->GetHandle());
        // Positions are relative to the parent, so the bones stand at heights 1, 1.5 and 1.75 in
        // the world. The pose tests below rely on these sums.
        hips->PositionProperty().Set(F32X3{0, 1, 0});
        spine->PositionProperty().Set(F32X3{0, 0.5f, 0});
        head->PositionProperty().Set(F32X3{0, 0.25f, 0});
        auto* skeleton = Make<CSkeleton>(u"Skeleton", u"Skeleton", root);
        // The links are relative to the skeleton node, whose sibling is Hips. Their order sets the
        // bone indices: Hips 0, Spine 1, Head 2.
        const char16_t* bones[] = {u"../Hips", u"../Hips/Spine", u"../Hips/Spine/Head"};
        skeleton->BoneProperty().SetLinkTexts(bones, 3);
        return skeleton;
    }

    CNode* root = nullptr;
    CTx* hips = nullptr;
    CTx* spine = nullptr;
    CTx* head = nullptr;
    CLogCapture m_Log;
};

// Reads one half by its index in halves, not bytes. The copy avoids reading a uint16_t through a
// byte pointer. Nothing is checked, so 2 * index + 2 must not pass the end of the buffer.
uint16_t HalfAt(const std::vector<uint8_t>& buffer, size_t index)
{
    uint16_t half = 0;
    std::memcpy(&half, buffer.data() + 2 * index, 2);
    return half;
}
} // namespace

TEST(SkeletonMath, ComposeScalesColumnsAndPlacesTheTranslation)
{
    // A quarter turn about z: x goes to y.
    const float s = std::sqrt(0.5f);
    const F32X4X4 m = ComposeMatrix(F32X3{2, 3, 4}, F32X4{0, 0, s, s}, F32X3{5, 6, 7});
    EXPECT_NEAR(m.m[0], 0.0f, 1e-6f);
    EXPECT_NEAR(m.m[1], 3.0f, 1e-5f); // row 0 = (0, 1, 0) with column 1 scaled by 3
    // Row 1 of the quarter turn is (-1, 0, 0) and column 0 is scaled by 2, hence -2. Scaling rows
    // instead of columns would give -3.
    EXPECT_NEAR(m.m[4], -2.0f, 1e-5f);
    EXPECT_NEAR(m.m[10], 4.0f, 1e-5f);
    EXPECT_EQ(m.m[3], 0.0f);
    EXPECT_EQ(m.m[12], 5.0f);
    EXPECT_EQ(m.m[14], 7.0f);
    EXPECT_EQ(m.m[15], 1.0f);
    // A zero scale keeps the epsilon, so the matrix still inverts.
    const F32X4X4 flat = ComposeMatrix(F32X3{0, 0, 0}, F32X4{0, 0, 0, 1}, F32X3{0, 0, 0});
    // The value is the float epsilon, 2 to the power of -23, and it is compared exactly because it
    // replaces the zero scale.
    EXPECT_EQ(flat.m[0], 1.1920929e-7f);
}

TEST(SkeletonMath, NormalizeRotationLeavesTheRestAndRoundingGoesAwayFromZero)
{
    // The source holds 1 to 16, so row 0 of its rotation is (1, 2, 3) with length sqrt(14). The
    // 42s put into the destination reveal any write outside the 3 x 3 part.
    F32X4X4 source{};
    for (int i = 0; i < 16; ++i)
        source.m[i] = static_cast<float>(i + 1);
    F32X4X4 destination{};
    destination.m[3] = destination.m[12] = 42.0f;
    NormalizeMatrixRotation(destination, source);
    const float length = std::sqrt(1.0f + 4.0f + 9.0f);
    EXPECT_FLOAT_EQ(destination.m[0], 1.0f / length);
    EXPECT_FLOAT_EQ(destination.m[2], 3.0f / length);
    EXPECT_EQ(destination.m[3], 42.0f);
    EXPECT_EQ(destination.m[12], 42.0f);

    F32X4X4 m{};
    m.m[0] = 0.123455f;
    m.m[1] = -0.123455f;
    m.m[2] = 1.0000049f;
    RoundMatrixTo5Decimals(m);
    EXPECT_FLOAT_EQ(m.m[0], static_cast<float>(std::round(0.123455f * 100000.0f) * 0.00001));
    // 0.123455 x 100000 lies at about 12345.5, where rounding halves upwards could give the two
    // signs different magnitudes. Rounding away from zero makes the negative result the exact
    // mirror of the positive one.
    EXPECT_EQ(m.m[1], -m.m[0]);
    EXPECT_FLOAT_EQ(m.m[2], 1.0f);
}

TEST(SkeletonMath, SortedListsInsertInPlaceAndOnce)
{
    std::vector<uint32_t> values{1, 2, 3};
    InsertU32At(values, 1, 9);
    // An index past the end appends: the list has four entries by now, so 10 puts the 7 last.
    InsertU32At(values, 10, 7);
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 9, 2, 3, 7}));

    std::vector<std::string> names;
    // The second Hips must leave the list unchanged, and He must come before Head because a prefix
    // sorts before the longer string.
    for (const char* name : {"Spine", "Hips", "Head", "Hips", "He"})
        InsertSortedUniqueString(names, name);
    EXPECT_EQ(names, (std::vector<std::string>{"He", "Head", "Hips", "Spine"}));
    // The result is the index of the first entry not less than the text, whether or not the text
    // is in the list: Hip would go before Hips at 2, and Z after all four entries.
    EXPECT_EQ(LowerBoundString(names, "Hip"), 2u);
    EXPECT_EQ(LowerBoundString(names, "Z"), 4u);
    // Bytes, not characters: a UTF-8 lead byte sorts after ASCII.
    EXPECT_EQ(InsertSortedUniqueString(names, "\xC3\x89t\xC3\xA9"), 4u);
}

TEST_F(SkeletonTest, HandlesSortByNodeNameAndAreNotInsertedTwice)
{
    CNode* b = Make(u"Group", u"B");
    CNode* a = Make(u"Group", u"A");
    CNode* ab = Make(u"Group", u"AB");
    std::vector<CHandle> list;
    EXPECT_EQ(InsertHandleSortedByName(list, b->GetHandle()), 0u);
    EXPECT_EQ(InsertHandleSortedByName(list, a->GetHandle()), 0u);
    EXPECT_EQ(InsertHandleSortedByName(list, ab->GetHandle()), 1u);
    // Inserting a handle again returns the index where it already sits and leaves the list at
    // three entries.
    EXPECT_EQ(InsertHandleSortedByName(list, ab->GetHandle()), 1u);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Get(), a);
    EXPECT_EQ(list[1].Get(), ab);
    EXPECT_EQ(list[2].Get(), b);
}

TEST_F(SkeletonTest, BoneCountAndParentsFollowTheBoneLinks)
{
    CSkeleton* skeleton = MakeThreeBones();
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->BoneCountProperty().Get(), 3u);
    // Hips has no listed parent and so gets kNoBone; Spine points to index 0 and Head to index 1.
    EXPECT_EQ(skeleton->BoneParentProperty().Get(), (std::vector<uint32_t>{kNoBone, 0, 1}));
    // A parent listed twice gives the first index; a bone whose parent is not listed has none.
    const char16_t* bones[] = {u"../Hips/Spine/Head", u"../Hips/Spine", u"../Hips/Spine"};
    skeleton->BoneProperty().SetLinkTexts(bones, 3);
    // Head is now bone 0 and finds its parent Spine at index 1, not 2. Both Spine entries lose
    // their parent because Hips is no longer listed. New links are enough to derive the parents
    // again, with no other call.
    EXPECT_EQ(skeleton->BoneParentProperty().Get(), (std::vector<uint32_t>{1, kNoBone, kNoBone}));
    EXPECT_EQ(skeleton->FindBoneIndex(spine->GetHandle()), 1);
    EXPECT_EQ(skeleton->FindBoneIndex(hips->GetHandle()), -1);

    auto* empty = Make<CSkeleton>(u"Skeleton", u"Empty", root);
    EXPECT_EQ(empty->BoneCountProperty().Get(), 0u);
    EXPECT_TRUE(empty->BoneParentProperty().Get().empty());
    // With no bones the capture still counts as a success and gives empty arrays, so a caller
    // can't take true to mean that there is a pose.
    EXPECT_TRUE(empty->CaptureNeutralPose());
    EXPECT_TRUE(empty->NeutralQuatIProperty().Get().empty());
    EXPECT_TRUE(empty->IsMarked());
}

TEST_F(SkeletonTest, NeutralPoseInvertsTheBonesAndTheCaptureWaitsForIt)
{
    CSkeleton* skeleton = MakeThreeBones();
    // No neutral pose yet: the capture stops and the node stays marked.
    skeleton->CaptureBoneTransforms();
    EXPECT_TRUE(skeleton->IsMarked());
    // Sending the event captures the bones as they stand now as the neutral pose, so whatever is
    // moved later doesn't change it.
    skeleton->SetNeutralProperty().Send(CHandle());
    const std::vector<F32X4>& positions = skeleton->NeutralPositionIProperty().Get();
    ASSERT_EQ(positions.size(), 3u);
    // The neutral pose is stored inverted: Head stands at 1 + 0.5 + 0.25 = 1.75, so its stored
    // height is -1.75. The w component carries the scale, which is 1 here.
    EXPECT_NEAR(positions[2].y, -1.75f, 1e-5f);
    EXPECT_NEAR(positions[2].w, 1.0f, 1e-5f);
    EXPECT_NEAR(skeleton->NeutralQuatIProperty().Get()[1].w, 1.0f, 1e-5f);

    spine->ScaleProperty().Set(F32X3{2, 2, 2});
    // No capture is called for after the scale changes, so the getter has to deliver the new pose,
    // and the mark must be gone afterwards.
    const std::vector<F32X4>& bonePositions = skeleton->GetBonePositions();
    ASSERT_EQ(bonePositions.size(), 3u);
    EXPECT_NEAR(bonePositions[2].y, 2.0f, 1e-5f); // 1 + 0.5 + 2 x 0.25
    // The scale of Spine reaches its child: Head's own scale is 1, yet its w is 2.
    EXPECT_NEAR(bonePositions[2].w, 2.0f, 1e-5f);
    EXPECT_NEAR(skeleton->GetBoneRotations()[2].w, 1.0f, 1e-5f);
    EXPECT_FALSE(skeleton->IsMarked());
}

TEST_F(SkeletonTest, DebugIsPassedToEveryBone)
{
    CSkeleton* skeleton = MakeThreeBones();
    skeleton->DebugProperty().SetBool(true);
    for (CTx* bone : {hips, spine, head})
        EXPECT_TRUE(bone->DebugProperty().Get());
    skeleton->DebugProperty().SetBool(false);
    for (CTx* bone : {hips, spine, head})
        EXPECT_FALSE(bone->DebugProperty().Get());
}

TEST_F(SkeletonTest, ABakeWritesOneRowPerFrameOfHalfTexels)
{
    CSkeleton* skeleton = MakeThreeBones();
    auto* image = Make<CAnimationSkinning>(u"Animation:Skinning:Image", u"Walk", root);
    auto* timer = Make<CTimer>(u"Timer:Once", u"Sequence", root);
    // The two groups are empty, so nothing moves the bones during a bake and each baked row holds
    // the pose the bones have at that moment.
    ASSERT_NE(Make(u"Group", u"WalkKeys", root), nullptr);
    CNode* run = Make(u"Group", u"RunKeys", root);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(timer, nullptr);
    skeleton->AnimationTextureProperty().SetNode(image->GetHandle());
    skeleton->BakeSequenceProperty().SetNode(timer->GetHandle());
    const char16_t* one[] = {u"../WalkKeys"};
    skeleton->BakeAnimationProperty().SetLinkTexts(one, 1);
    skeleton->BakeDurationProperty().Set(std::vector<float>{1.0f});
    // Without a neutral pose nothing is baked.
    EXPECT_FALSE(skeleton->Bake());
    skeleton->SetNeutralProperty().Send(CHandle());
    // Head is moved after the neutral pose was taken, so the position expected in the image can't
    // be confused with the neutral one, (0, 0.25, 0).
    head->PositionProperty().Set(F32X3{0.5f, 0.25f, -3.0f});
    ASSERT_TRUE(skeleton->Bake());
    // The width is two texels for each of the three bones, and the height is one second at 30
    // frames per second.
    EXPECT_EQ(image->SizeProperty().Get().x, 6u);
    EXPECT_EQ(image->SizeProperty().Get().y, 30u);
    EXPECT_EQ(image->PixelFormatProperty().GetIndex(), static_cast<uint32_t>(kPixelFormatRGBA16F));
    const std::vector<uint8_t>& buffer = image->BufferProperty().Get();
    ASSERT_EQ(buffer.size(), 1440u);
    // Each animation has a pair in the layout: its first row and the row after its last.
    EXPECT_EQ(skeleton->AnimationLayoutProperty().Get(), (std::vector<uint32_t>{0, 30}));
    EXPECT_FLOAT_EQ(timer->ValueProperty().Get(), 1.0f);
    EXPECT_EQ(timer->GetStateIndex(), static_cast<uint32_t>(kStateDisabled)) << "the timer's state comes back";
    // Last row, bone 2 (Head): rotation (0, 0, 0, 1), then its local position and scale.
    const size_t last = 29 * 6 * 4;
    // Offsets count halves. Row 29 starts at 29 x 6 x 4 = 696 and bone 2 another 2 x 2 x 4 = 16
    // further, so the loop reads 712 to 719, the last eight of the 720 halves. The first texel is
    // the rotation; the second is the position with the scale in w.
    const float expected[8] = {0, 0, 0, 1, 0.5f, 0.25f, -3.0f, 1.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(HalfAt(buffer, last + 2 * 2 * 4 + i), FloatToHalf(expected[i])) << i;

    // Two animations, the first without a group: (0, 0), and the second starts at row 0; a zero
    // duration still has two frames.
    const char16_t* two[] = {u"../Missing", u"../RunKeys"};
    skeleton->BakeAnimationProperty().SetLinkTexts(two, 2);
    // The first duration stands for 10 frames. The third has no animation to go with and must be
    // ignored.
    skeleton->BakeDurationProperty().Set(std::vector<float>{10.0f / 30.0f, 0.0f, 5.0f});
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(skeleton->Bake());
    EXPECT_EQ(skeleton->AnimationLayoutProperty().Get(), (std::vector<uint32_t>{0, 0, 0, 2}));
    // The height still counts the frames of the animation without a group: 10 plus the least
    // possible 2 gives 12, although the layout only uses rows 0 and 1.
    EXPECT_EQ(image->SizeProperty().Get().y, 12u);
    // The timer keeps the duration of the animation baked last, which is the zero of RunKeys.
    EXPECT_FLOAT_EQ(timer->DurationProperty().Get(), 0.0f);
}
