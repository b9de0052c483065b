// `Animation:Skinning:Image` files: saved always as DDS (the name follows), and loaded back on a
// worker into the same image, which then registers with its skeleton texture.
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/core/Event.h"
#include "engine/core/FloatToHalf.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "tests/engine/files/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace
{
class AnimationSkinningTest : public TempFolderTest
{
protected:
    // The order matters: the engine's node types are registered and two workers are running before
    // a test can create an image, because loading a file is done by a job on the pool.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        RegisterEngineNodeTypes();
        StartWorkerPool(2);
        RegisterRenderNodeTypes();
    }
    void TearDown() override
    {
        // The workers are stopped first, because a load job could still be using the nodes and
        // types that the next lines destroy.
        StopWorkerPool();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        CancelEvents(nullptr);
        TempFolderTest::TearDown();
    }

    CAnimationSkinningImage* MakeImage(const char16_t* name)
    {
        return CreateNode(CName(u"Animation:Skinning:Image"), CName(name), GetRootNode()).As<CAnimationSkinningImage>();
    }

    // Loading finishes through events and finished jobs, so this thread has to pump both for the
    // node to leave its loading state. It gives up after 3000 rounds of at least 1 ms, about three
    // seconds. True means only that loading has ended, so the caller still checks GetReady.
    bool WaitLoaded(CFileNodeCore* node)
    {
        for (int i = 0; i < 3000; ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
            if (!node->IsLoading())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};
} // namespace

TEST_F(AnimationSkinningTest, ImagesSaveAsDdsAndLoadBackIntoTheirSkeleton)
{
    CAnimationSkinningImage* walk = MakeImage(u"Walk");
    ASSERT_NE(walk, nullptr);
    EXPECT_FALSE(walk->GetReady()) << "not ready before a load";
    // Automatic loading is switched off before the name is set, since walk.png doesn't exist and
    // only the save is wanted here.
    walk->AutoLoadProperty().GetStored() = false;
    walk->FileProperty().Set(Wide("walk.png"));
    walk->PixelFormatProperty().SetIndex(kPixelFormatRGBA16F);
    walk->SizeProperty().Set(U32X2{6, 30});
    // This read is made for its effect: it sizes the buffer from the format and size, 6 x 30
    // texels x 4 halves x 2 bytes = 1440. GetStored then gives the bytes for writing.
    walk->BufferProperty().Get();
    std::vector<uint8_t>& bytes = walk->BufferProperty().GetStored();
    ASSERT_EQ(bytes.size(), 1440u);
    for (size_t i = 0; i < bytes.size() / 2; ++i)
    {
        // The values run from 0 to 179.75 in steps of 0.25, which a half holds exactly, so each
        // half in the image is different and a shifted row or texel would show.
        const uint16_t half = FloatToHalf(static_cast<float>(i) * 0.25f);
        std::memcpy(&bytes[2 * i], &half, 2);
    }
    const std::vector<uint8_t> saved = bytes;
    ASSERT_TRUE(walk->Save(nullptr));
    EXPECT_EQ(walk->FileProperty().Get(), Wide("walk.dds"));
    ASSERT_TRUE(std::filesystem::exists(Native("walk.dds")));

    CAnimationSkinningImage* capitals = MakeImage(u"Capitals");
    capitals->AutoLoadProperty().GetStored() = false;
    // The extension is rewritten even when it already means DDS: RUN.DDS becomes RUN.dds, while
    // the stem keeps its capitals.
    capitals->FileProperty().Set(Wide("RUN.DDS"));
    capitals->Save(nullptr);
    EXPECT_EQ(capitals->FileProperty().Get(), Wide("RUN.dds"));

    CNode* skeletonNode = CreateNode(CName(u"Skeleton:Texture"), CName(u"Bones"), GetRootNode()).As<CNode>();
    auto* skeleton = dynamic_cast<CSkeletonTexture*>(skeletonNode);
    ASSERT_NE(skeleton, nullptr);
    // Three bones fit the image's width of 6, as each bone takes two texels of a row.
    skeleton->BoneCountProperty().Set(3u);
    CAnimationSkinningImage* back = MakeImage(u"Back");
    // The link is made before the load, so the count stays 0 here and has to rise by itself once
    // the image is ready.
    back->SkeletonProperty().SetNode(skeleton->GetHandle());
    EXPECT_EQ(skeleton->AnimationCountProperty().Get(), 0u);
    back->FileProperty().Set(Wide("walk.dds"));
    ASSERT_TRUE(WaitLoaded(back));
    EXPECT_TRUE(back->GetReady());
    EXPECT_EQ(back->PixelFormatProperty().GetIndex(), static_cast<uint32_t>(kPixelFormatRGBA16F));
    EXPECT_EQ(back->SizeProperty().Get().x, 6u);
    EXPECT_EQ(back->SizeProperty().Get().y, 30u);
    EXPECT_EQ(back->BufferProperty().Get(), saved);
    EXPECT_EQ(skeleton->AnimationCountProperty().Get(), 1u);
}
