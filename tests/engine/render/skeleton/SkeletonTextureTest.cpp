// `Skeleton:Texture` on the test device (Mesa under Xvfb): registration of animations by bone
// count, the atlas bands and layout words, the texture reused while its size stays, the atlas
// bits read back, and the skinned instancer drawing from it.
#include "engine/render/skeleton/SkeletonTexture.h"
#include "engine/core/FloatToHalf.h"
#include "engine/main/Engine.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/RenderFactories.h"
#include "engine/render/SystemRender.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "platform/Gl.h"
#include "tests/support/EngineReset.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NodeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
class SkeletonTextureTest : public CNodeTest
{
protected:
    void SetUp() override
    {
        // The skip returns before the engine is started, and gtest then doesn't run the test's
        // body, so the bodies can count on a device and on root.
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        StartEngineTest();
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        m_ExpectMade = true;
        root = Make(u"Group", u"Root");
    }

    CSkeletonTexture* MakeSkeleton(uint32_t bones, const char16_t* name = u"Skeleton")
    {
        auto* skeleton = Make<CSkeletonTexture>(u"Skeleton:Texture", name, root);
        if (skeleton != nullptr)
            skeleton->BoneCountProperty().Set(bones);
        return skeleton;
    }

    /// A ready animation of the size, its halves counting up from first, registered with skeleton.
    CAnimationSkinning* MakeAnimation(const char16_t* name, uint32_t bones, uint32_t frames, CSkeletonTexture* skeleton,
                                      float first = 0.0f)
    {
        auto* animation = Make<CAnimationSkinning>(u"Animation:Skinning:Image", name, root);
        if (animation == nullptr)
            return nullptr;
        animation->PixelFormatProperty().SetIndex(kPixelFormatRGBA16F);
        // A row holds two texels per bone, and this width is what a skeleton compares with its own
        // bone count.
        animation->SizeProperty().Set(U32X2{2 * bones, frames});
        // The read sizes the buffer from the format and size set above. Without it the loop below
        // could find no bytes to fill.
        animation->BufferProperty().Get();
        std::vector<uint8_t>& bytes = animation->BufferProperty().GetStored();
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        {
            // Counting in steps of 0.125 from first gives images with different starts different
            // contents, so a test can tell which one landed in the atlas.
            const uint16_t half = FloatToHalf(first + static_cast<float>(i / 2) * 0.125f);
            std::memcpy(&bytes[i], &half, 2);
        }
        // No file is loaded, so the image is declared ready by hand. That happens before the link
        // is made, so that the image is complete when the skeleton first sees it.
        animation->SetOwnReady(true);
        if (skeleton != nullptr)
            animation->SkeletonProperty().SetNode(skeleton->GetHandle());
        return animation;
    }

    // Copies the four words of one animation: its column, its first row, the column again and the
    // row after its last. The index counts animations, since the empty entries that open a band
    // have no words. It isn't checked against the list's length.
    static std::vector<uint32_t> Words(CSkeletonTexture* skeleton, size_t index)
    {
        const std::vector<uint32_t>& words = skeleton->GetLayoutWords();
        return std::vector<uint32_t>(words.begin() + 4 * index, words.begin() + 4 * index + 4);
    }

    CNode* root = nullptr;
    CLogCapture m_Log;
};
} // namespace

TEST_F(SkeletonTextureTest, AnimationsRegisterByBoneCountAndWarnOtherwiseXvfb)
{
    CSkeletonTexture* matching = MakeSkeleton(24, u"Matching");
    CSkeletonTexture* other = MakeSkeleton(23, u"Other");
    CAnimationSkinning* walk = MakeAnimation(u"Walk", 24, 40, matching);
    ASSERT_NE(walk, nullptr);
    EXPECT_EQ(matching->AnimationCountProperty().Get(), 1u);
    m_Log.Pump();
    EXPECT_TRUE(m_Log.Empty());

    walk->SkeletonProperty().SetNode(other->GetHandle());
    // Moving the link takes the animation out of the old skeleton at once, even though the new one
    // refuses it: 24 bones make a row of 48 texels, and 23 bones need 46.
    EXPECT_EQ(matching->AnimationCountProperty().Get(), 0u);
    EXPECT_EQ(other->AnimationCountProperty().Get(), 0u);
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(kLogWarning, u"Animation not loaded because missmatch with skeleton. file /Root/Walk"), 1u);
    m_Log.Clear();

    walk->SkeletonProperty().SetNode(matching->GetHandle());
    EXPECT_EQ(matching->AnimationCountProperty().Get(), 1u);
    // The state alone takes the animation out and puts it back; the link to the skeleton stays as
    // it is throughout.
    walk->SetState(kStateDisabled);
    EXPECT_EQ(matching->AnimationCountProperty().Get(), 0u);
    walk->SetState(kStateEnabled);
    EXPECT_EQ(matching->AnimationCountProperty().Get(), 1u);

    walk->DurationProperty().Set(2.0f);
    EXPECT_FLOAT_EQ(walk->GetInverseDuration(), 0.5f);
    // A zero duration gives an inverse of 0, not infinity.
    walk->DurationProperty().Set(0.0f);
    EXPECT_FLOAT_EQ(walk->GetInverseDuration(), 0.0f);
}

TEST_F(SkeletonTextureTest, BandsHoldEightThousandRowsAndWordsDescribeEachAnimationXvfb)
{
    CSkeletonTexture* skeleton = MakeSkeleton(20);
    MakeAnimation(u"A1", 20, 3000, skeleton);
    MakeAnimation(u"A2", 20, 3000, skeleton);
    MakeAnimation(u"A3", 20, 3000, skeleton);
    skeleton->BuildAtlasIfMarked();
    EXPECT_FALSE(skeleton->IsMarked());
    EXPECT_EQ(Words(skeleton, 0), (std::vector<uint32_t>{0, 0, 0, 3000}));
    EXPECT_EQ(Words(skeleton, 1), (std::vector<uint32_t>{0, 3000, 0, 6000}));
    // A1 and A2 fill 6000 rows, and A3 would reach 9000, past the 8000 of a band. It therefore
    // starts again at row 0, one band width of 2 x 20 = 40 texels to the right.
    EXPECT_EQ(Words(skeleton, 2), (std::vector<uint32_t>{40, 0, 40, 3000}));
    const std::vector<CHandle>& packed = skeleton->AnimationProperty().Get();
    // The packed list has three animations and one empty entry, so its indices run ahead of those
    // of the words after the first band: A3 is entry 3 here but has words 2.
    ASSERT_EQ(packed.size(), 4u);
    EXPECT_FALSE(packed[2].IsAlive()) << "an empty entry opens the second band";
    // Two bands of 40 texels make the width, and the taller band sets the height.
    EXPECT_EQ(skeleton->TextureSizeProperty().Get().x, 80u);
    EXPECT_EQ(skeleton->TextureSizeProperty().Get().y, 6000u);
    const uint32_t texture = skeleton->GetAtlasTexture();
    ASSERT_NE(texture, 0u);

    // The same size again: the texture is kept.
    skeleton->SetMark(true);
    skeleton->BuildAtlas();
    EXPECT_EQ(skeleton->GetAtlasTexture(), texture);
}

TEST_F(SkeletonTextureTest, EdgeCasesOfTheLayoutXvfb)
{
    // 8001 frames open a band before themselves; the first band stays empty.
    CSkeletonTexture* tall = MakeSkeleton(2, u"Tall");
    MakeAnimation(u"Long", 2, 8001, tall);
    tall->BuildAtlas();
    // The column is 4, the width of one band for two bones. The last word is 8001, so an animation
    // longer than a band is kept whole instead of being split.
    EXPECT_EQ(Words(tall, 0), (std::vector<uint32_t>{4, 0, 4, 8001}));

    // An odd height is rounded up to even.
    CSkeletonTexture* odd = MakeSkeleton(2, u"Odd");
    CAnimationSkinning* shortOne = MakeAnimation(u"Short", 2, 31, odd);
    odd->BuildAtlas();
    EXPECT_EQ(odd->TextureSizeProperty().Get().y, 32u);

    // Removing the last animation keeps the texture and its size; the list empties.
    const uint32_t texture = odd->GetAtlasTexture();
    shortOne->SetState(kStateDisabled);
    // Disabling an animation marks the skeleton texture, so the next build sees that the list has
    // changed.
    EXPECT_TRUE(odd->IsMarked());
    odd->BuildAtlas();
    EXPECT_FALSE(odd->IsMarked());
    EXPECT_EQ(odd->GetAtlasTexture(), texture);
    EXPECT_EQ(odd->TextureSizeProperty().Get().y, 32u);
    EXPECT_TRUE(odd->AnimationProperty().Get().empty());

    // A disabled skeleton texture keeps its mark until it is enabled again.
    odd->SetState(kStateDisabled);
    shortOne->SetState(kStateEnabled);
    // The call does nothing while the node is disabled. Had it cleared the mark, the return of
    // Short would be missed once the node is enabled.
    odd->BuildAtlasIfMarked();
    EXPECT_TRUE(odd->IsMarked());
    odd->SetState(kStateEnabled);
    odd->BuildAtlasIfMarked();
    EXPECT_FALSE(odd->IsMarked());

    // A destroyed animation leaves the list before it dies; the next one moves up.
    CSkeletonTexture* dying = MakeSkeleton(2, u"Dying");
    CAnimationSkinning* first = MakeAnimation(u"First", 2, 10, dying);
    MakeAnimation(u"Second", 2, 10, dying);
    // The handle is copied for DeleteNode, and the pointer first must not be used after that call.
    CHandle dead = first->GetHandle();
    DeleteNode(dead);
    dying->SetMark(true);
    dying->BuildAtlas();
    // Four words are one animation, so the destroyed one has left no slot behind and Second starts
    // at row 0.
    ASSERT_EQ(dying->GetLayoutWords().size(), 4u);
    EXPECT_EQ(Words(dying, 0), (std::vector<uint32_t>{0, 0, 0, 10}));
    EXPECT_EQ(dying->AnimationCountProperty().Get(), 1u);
}

TEST_F(SkeletonTextureTest, TheAtlasHoldsTheImagesBitForBitXvfb)
{
    CSkeletonTexture* skeleton = MakeSkeleton(3);
    CAnimationSkinning* walk = MakeAnimation(u"Walk", 3, 5, skeleton, 0.0f);
    CAnimationSkinning* run = MakeAnimation(u"Run", 3, 4, skeleton, 100.0f);
    skeleton->BuildAtlas();
    // Sorted by name: Run first.
    EXPECT_EQ(Words(skeleton, 0), (std::vector<uint32_t>{0, 0, 0, 4}));
    EXPECT_EQ(Words(skeleton, 1), (std::vector<uint32_t>{0, 4, 0, 9}));
    const U32X2 size = skeleton->TextureSizeProperty().Get();
    ASSERT_EQ(size.x, 6u);
    // Run takes rows 0 to 3 and Walk rows 4 to 8; the 9 rows are rounded up to 10, so the last row
    // belongs to neither.
    ASSERT_EQ(size.y, 10u);
    std::vector<uint16_t> halves(static_cast<size_t>(size.x) * size.y * 4);
    // GetAtlasTexture gives the engine's own number, which has to be turned into a GL name first.
    // The size passed is in bytes. A row is 6 x 8 = 48 bytes, a multiple of GL's default pack
    // alignment of 4, so the rows arrive without padding.
    glGetTextureImage(GetTextureGlName(skeleton->GetAtlasTexture()), 0, GL_RGBA, GL_HALF_FLOAT,
                      static_cast<GLsizei>(halves.size() * 2), halves.data());
    const std::vector<uint8_t>& runBytes = run->BufferProperty().Get();
    const std::vector<uint8_t>& walkBytes = walk->BufferProperty().Get();
    EXPECT_EQ(std::memcmp(halves.data(), runBytes.data(), runBytes.size()), 0);
    // Walk starts after Run's 4 rows of 6 texels with 4 halves each, 96 halves in. One comparison
    // covers the whole image only because the atlas is a single band wide; with two bands, each
    // row would have to be compared separately.
    EXPECT_EQ(std::memcmp(halves.data() + 4 * 6 * 4, walkBytes.data(), walkBytes.size()), 0);
}

TEST_F(SkeletonTextureTest, WhatPassesTheDevicesLargestTextureIsLeftOutWithAnErrorXvfb)
{
    // The limit isn't tied to this test's nodes, so the old value is kept and put back straight
    // after the build, before any check.
    const uint32_t limit = GetImageSideLimit();
    SetImageSideLimit(16);
    CSkeletonTexture* skeleton = MakeSkeleton(2);
    MakeAnimation(u"A1", 2, 10, skeleton);
    MakeAnimation(u"A2", 2, 10, skeleton);
    skeleton->BuildAtlas();
    SetImageSideLimit(limit);
    EXPECT_EQ(Words(skeleton, 0), (std::vector<uint32_t>{0, 0, 0, 10}));
    // A2 would end at row 20, past the limit of 16. It keeps its place in the words, filled with
    // zeros, so the animations after it would not change index.
    EXPECT_EQ(Words(skeleton, 1), (std::vector<uint32_t>{0, 0, 0, 0})) << "left out: zeros";
    // Only A1 counts towards the height, and the atlas is still built for it.
    EXPECT_EQ(skeleton->TextureSizeProperty().Get().y, 10u);
    EXPECT_NE(skeleton->GetAtlasTexture(), 0u);
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(kLogError, u"CSkeletonTexture, no more texture room available 16,20 "), 1u);
}
