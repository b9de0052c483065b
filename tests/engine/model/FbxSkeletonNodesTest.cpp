// `Skeleton:Texture:FBX` and `Animation:Skinning:FBX`: the skeleton and the animation image read
// from FBX scenes (bone order by name bytes, parents, the neutral pose with and without a bind
// pose, the rotation keys as quaternions, missing curves), and the two nodes loading the skinned
// strip through the worker pool and registering with each other.
#include "engine/model/FbxSkeletonNodes.h"
#include "engine/core/Event.h"
#include "engine/core/FloatToHalf.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/model/FbxSamples.h"
#include "engine/render/SystemRender.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/engine/model/FbxTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace
{
uint16_t Half(const SFbxAnimationImage& image, uint32_t frame, uint32_t bone, uint32_t value)
{
    uint16_t half = 0;
    std::memcpy(&half, &image.texels[((static_cast<size_t>(frame) * image.bones + bone) * 8 + value) * 2], 2);
    return half;
}

class FbxSkeletonNodesTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        RegisterEngineNodeTypes();
        StartWorkerPool(2);
        RegisterRenderNodeTypes();
    }
    void TearDown() override
    {
        StopWorkerPool();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        CancelEvents(nullptr);
        TempFolderTest::TearDown();
    }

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

    CLogCapture m_Log;
};
} // namespace

TEST(FbxSkeletonRead, BonesFollowNameBytesAndTheBindPose)
{
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxSkinnedStrip(), EFbxForm::Binary7400, kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    SFbxSkeleton skeleton;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxSkeleton(*scene, skeleton, warning));
    EXPECT_EQ(skeleton.names, (std::vector<std::string>{"Bone1", "Bone2"}));
    EXPECT_EQ(skeleton.parents, (std::vector<uint32_t>{kNoBone, 0}));
    // The bones lie on the imported strip's centre line (z = -0.5) and rest unrotated in its axes,
    // so that the bind pose matches the mesh.
    EXPECT_NEAR(skeleton.positions[0].z, -0.5f, 1e-5f);
    EXPECT_NEAR(skeleton.positions[1].x, 1.5f, 1e-5f);
    EXPECT_NEAR(skeleton.positions[1].y, 0.0f, 1e-5f);
    EXPECT_NEAR(skeleton.positions[1].z, -0.5f, 1e-5f);
    EXPECT_NEAR(skeleton.positions[1].w, 1.0f, 1e-5f);
    for (const F32X4& q : skeleton.rotations)
    {
        EXPECT_NEAR(std::fabs(q.w), 1.0f, 1e-5f);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z, 0.0f, 1e-5f);
    }
}

TEST(FbxSkeletonRead, WithoutAPoseBonesStartFromTheirLocalTransforms)
{
    CFixture f;
    f.Object("Model", 1, "Spine", "LimbNode")
        .Properties70()
        .Add("P")
        .String("Lcl Translation")
        .String("Lcl Translation")
        .String("")
        .String("A")
        .Double(0)
        .Double(2)
        .Double(0);
    f.Object("Model", 2, "Head", "LimbNode");
    f.Object("Model", 3, "Hip", "LimbNode");
    f.Object("Model", 4, "Root", "Null");
    f.Connect(3, 4);
    f.Connect(1, 3);
    f.Connect(2, 1);
    std::unique_ptr<CFbxScene> scene = ParseWritten(f.root, EFbxForm::Binary7400, kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    SFbxSkeleton skeleton;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxSkeleton(*scene, skeleton, warning));
    EXPECT_EQ(skeleton.names, (std::vector<std::string>{"Head", "Hip", "Spine"}));
    EXPECT_EQ(skeleton.parents, (std::vector<uint32_t>{2, kNoBone, 1})) << "a Null parent is no bone";
    for (const F32X4& q : skeleton.rotations)
    {
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
    }
    EXPECT_NEAR(skeleton.positions[2].y, 2.0f, 1e-5f);
    EXPECT_NEAR(skeleton.positions[2].w, 1.0f, 1e-5f);
}

TEST(FbxAnimationRead, EveryKeyIsARowOfHalfTexels)
{
    std::unique_ptr<CFbxScene> scene = ParseWritten(MakeFbxSkinnedStrip(), EFbxForm::Binary7400, kFbxIgnoreGeometry);
    ASSERT_NE(scene, nullptr) << GetFbxError();
    SFbxAnimationImage image;
    std::u16string warning;
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Bend", u"/A", image, warning));
    EXPECT_EQ(image.bones, 2u);
    EXPECT_EQ(image.frames, 30u);
    ASSERT_EQ(image.texels.size(), 2u * 2 * 30 * 8);
    // Bone2 turns 87 degrees about the file's Z, the engine's Y, by the last key: (0, sin, 0, cos)
    // of the half angle.
    const float h = (87.0f * 0.017453292f) * 0.5f;
    EXPECT_EQ(Half(image, 29, 1, 1), FloatToHalf(std::sin(h)));
    EXPECT_EQ(Half(image, 29, 1, 3), FloatToHalf(std::cos(h)));
    // Without translation and scaling curves: the local translation and scale 1.
    EXPECT_EQ(Half(image, 29, 1, 4), FloatToHalf(1.5f));
    EXPECT_EQ(Half(image, 29, 1, 7), FloatToHalf(1.0f));
    EXPECT_EQ(Half(image, 0, 0, 6), FloatToHalf(-0.5f));
    EXPECT_EQ(Half(image, 0, 0, 3), FloatToHalf(1.0f));

    // The second take swings the same bone 40 degrees back and forth in 60 keys.
    ASSERT_TRUE(ReadFbxAnimation(*scene, "Sway", u"/A", image, warning));
    EXPECT_EQ(image.frames, 60u);
    EXPECT_EQ(Half(image, 0, 1, 3), FloatToHalf(1.0f));
    EXPECT_LT(Half(image, 15, 1, 3), FloatToHalf(0.95f)) << "a quarter of the way the bone is turned";

    EXPECT_FALSE(ReadFbxAnimation(*scene, "bend", u"/A", image, warning));
    EXPECT_EQ(warning, u"Animation:Skinning:FBX Node /A, Animation bend not found.");
}

TEST_F(FbxSkeletonNodesTest, TheStripsSkeletonAndAnimationRegisterWithEachOther)
{
    const std::vector<uint8_t> bytes = WriteFbx(MakeFbxSkinnedStrip(), EFbxForm::Scrambled);
    std::ofstream(Native("Strip.fbx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CHandle skeletonNode = CreateNode(CName(u"Skeleton:Texture:FBX"), CName(u"Skeleton"), GetRootNode());
    auto* skeleton = skeletonNode.As<CSkeletonTextureFbx>();
    ASSERT_NE(skeleton, nullptr);
    skeleton->FileProperty().Set(Wide("Strip.fbx"));
    ASSERT_TRUE(WaitLoaded(skeleton));
    EXPECT_EQ(skeleton->BoneCountProperty().Get(), 2u);
    EXPECT_EQ(skeleton->BoneProperty().Get(), (StringVector{u"Bone1", u"Bone2"}));
    ASSERT_EQ(skeleton->NeutralQuatIProperty().Get().size(), 2u);

    CHandle animationNode = CreateNode(CName(u"Animation:Skinning:FBX"), CName(u"Bend"), GetRootNode());
    auto* animation = animationNode.As<CAnimationSkinningFbx>();
    ASSERT_NE(animation, nullptr);
    animation->SkeletonProperty().SetNode(skeletonNode);
    animation->AnimationProperty().Set(u"Bend");
    EXPECT_EQ(skeleton->AnimationCountProperty().Get(), 0u) << "not ready before its load";
    animation->FileProperty().Set(Wide("Strip.fbx"));
    ASSERT_TRUE(WaitLoaded(animation));
    EXPECT_EQ(animation->SizeProperty().Get().x, 4u);
    EXPECT_EQ(animation->SizeProperty().Get().y, 30u);
    EXPECT_EQ(animation->BufferProperty().Get().size(), 4u * 30 * 8);
    EXPECT_EQ(skeleton->AnimationCountProperty().Get(), 1u);
    EXPECT_TRUE(skeleton->IsMarked());
}

// A node file sets File (which starts the load) before Animation, and a worker may have parsed the
// file by then: the take named when the load ends is the one loaded, without a failure first.
TEST_F(FbxSkeletonNodesTest, TheTakeNamedWhenTheLoadEndsIsLoaded)
{
    const std::vector<uint8_t> bytes = WriteFbx(MakeFbxSkinnedStrip(), EFbxForm::Scrambled);
    std::ofstream(Native("Strip.fbx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    CHandle animationNode = CreateNode(CName(u"Animation:Skinning:FBX"), CName(u"Sway"), GetRootNode());
    auto* animation = animationNode.As<CAnimationSkinningFbx>();
    ASSERT_NE(animation, nullptr);
    animation->FileProperty().Set(Wide("Strip.fbx"));
    // The worker has parsed (the default take is not in the strip) before the name comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    animation->AnimationProperty().Set(u"Sway");
    ASSERT_TRUE(WaitLoaded(animation));
    EXPECT_TRUE(animation->GetReady());
    EXPECT_EQ(animation->SizeProperty().Get().y, 60u) << "the sway's 60 keys";
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(u"not found"), 0u);
    EXPECT_EQ(m_Log.Count(u"failed to load"), 0u);

    // A new name alone loads nothing; the next load reads it, and a missing take fails that load.
    animation->AnimationProperty().Set(u"Bend");
    EXPECT_FALSE(animation->IsLoading());
    animation->AnimationProperty().Set(u"bend");
    ASSERT_TRUE(animation->Load(nullptr));
    ASSERT_TRUE(WaitLoaded(animation));
    EXPECT_FALSE(animation->GetReady());
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(u"Animation:Skinning:FBX Node /Sway, Animation bend not found."), 1u);
}

// The skeleton and its animation load from one file through two jobs, which end in either order:
// an animation ready before the bones waits for them rather than being turned away.
TEST_F(FbxSkeletonNodesTest, AnAnimationReadyBeforeItsBonesWaitsForThem)
{
    const std::vector<uint8_t> bytes = WriteFbx(MakeFbxSkinnedStrip(), EFbxForm::Scrambled);
    std::ofstream(Native("Strip.fbx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Without workers the jobs run at once and their completions are handled in the order queued.
    StopWorkerPool();
    CHandle skeletonNode = CreateNode(CName(u"Skeleton:Texture:FBX"), CName(u"Skeleton"), GetRootNode());
    auto* skeleton = skeletonNode.As<CSkeletonTextureFbx>();
    ASSERT_NE(skeleton, nullptr);
    skeleton->AutoLoadProperty().SetBool(false);
    skeleton->FileProperty().Set(Wide("Strip.fbx"));
    CHandle animationNode = CreateNode(CName(u"Animation:Skinning:FBX"), CName(u"Bend"), skeletonNode);
    auto* animation = animationNode.As<CAnimationSkinningFbx>();
    ASSERT_NE(animation, nullptr);
    animation->SkeletonProperty().SetNode(skeletonNode);
    animation->AnimationProperty().Set(u"Bend");
    animation->FileProperty().Set(Wide("Strip.fbx"));
    ASSERT_TRUE(skeleton->Load(nullptr));
    ASSERT_TRUE(WaitLoaded(skeleton));
    ASSERT_FALSE(animation->IsLoading());
    EXPECT_EQ(skeleton->BoneCountProperty().Get(), 2u);
    EXPECT_EQ(skeleton->AnimationCountProperty().Get(), 1u);
    m_Log.Pump();
    EXPECT_EQ(m_Log.Count(u"missmatch"), 0u);
}
