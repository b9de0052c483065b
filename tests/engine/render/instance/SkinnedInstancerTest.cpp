// The skinned instancers on the test device (Mesa under Xvfb): the bone texture's size, the
// batches of the skinning pass, the records it uploads (empty slots zeroed, unknown animations
// without weight), the poses it writes, and the Instance node's registration and placement.
#include "tests/engine/render/instance/InstanceFixture.h"
#include "tests/engine/render/instance/SkeletonDouble.h"

#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/instance/InstancerProxy.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/core/FloatToHalf.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "platform/Gl.h"
#include "tests/support/GlHarness.h"

#include <cmath>
#include <vector>

namespace
{
// A quarter turn in radians. The bends below are made from halves of it, and since a quaternion
// holds the sine and cosine of half its angle, a bone turned by the whole of it is expected as sin
// and cos of kQuarterTurn / 2, about 0.7071 each.
constexpr float kQuarterTurn = 1.5707964f;

// 4,096 bones: the per-bone uniform arrays pass what the device gives a compute program.
class CHugeSkeleton : public ISkinSkeleton
{
public:
    // Each bone is a root (-1) with no rotation and no offset, so the bone count is what sets this
    // skeleton apart from an ordinary one.
    CHugeSkeleton() : parents(kBones, -1), quats(kBones, F32X4{0, 0, 0, 1}), positions(kBones, F32X4{}) {}
    uint32_t GetSkinBoneCount() override { return kBones; }
    uint32_t GetSkinAnimationCount() override { return 1; }
    const std::vector<int32_t>& GetSkinBoneParents() override { return parents; }
    // The inverse neutral pose is answered from the same vectors as the neutral pose below. That
    // holds because the identity rotation and the zero offset are their own inverses; other values
    // here would need separate vectors.
    const std::vector<F32X4>& GetSkinNeutralQuatI() override { return quats; }
    const std::vector<F32X4>& GetSkinNeutralPositionI() override { return positions; }
    const std::vector<F32X4>& GetSkinNeutralQuat() override { return quats; }
    const std::vector<F32X4>& GetSkinNeutralPosition() override { return positions; }
    // 0 and -1 stand for no atlas and no layout buffer, the same values CSkeletonDouble holds
    // before Build. The test that uses this class expects no dispatch, so no shader reads either.
    uint32_t GetSkinAtlasTexture() override { return 0; }
    int32_t GetSkinLayoutBuffer() override { return -1; }
    // Must be false: the pass leaves a marked skeleton alone, and then the refusal to dispatch
    // would come from the mark instead of the bone count.
    bool IsSkinMarked() override { return false; }
    static constexpr uint32_t kBones = 4096;
    std::vector<int32_t> parents;
    std::vector<F32X4> quats;
    std::vector<F32X4> positions;
};

// Adds to the instance fixture a running device, the skeleton double's node type and helpers that
// build the skeleton and its instances and read the bone texture back.
class SkinnedInstancerTest : public CInstanceTest
{
protected:
    void SetUp() override
    {
        // The device comes first, ahead of the base fixture. GTEST_SKIP returns from SetUp, so
        // without a display neither the base SetUp nor the test body runs, though googletest still
        // calls TearDown.
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        CInstanceTest::SetUp();
        // MakeSkeleton creates the double by its type name, so the type has to be registered
        // before a test body starts.
        CSkeletonDouble::RegisterType();
    }

    // Gives a column of height 2: bone 0 at y = -1 and bone 1 at y = 0. Animation a ends with bone
    // 1 bent by (a + 1) eighths of a turn, so animation 0 ends at 45 degrees and animation 1 at
    // 90. Returns null when the node could not be made, which callers check with ASSERT_NE.
    CSkeletonDouble* MakeSkeleton(uint32_t animations)
    {
        auto* skeleton = Make<CSkeletonDouble>(u"Skeleton:Texture:Double", u"Bones");
        if (skeleton != nullptr)
            skeleton->Build(animations, kQuarterTurn / 2, 2.0f);
        return skeleton;
    }

    // Makes an Instance node under parent and then points it at instancer. Setting the reference
    // is what registers it, so callers can read GetSlot() straight after. Slots are handed out
    // from the lowest free one, so the order of these calls decides the slot numbers the tests
    // expect. A null instancer leaves the reference unset.
    CInstance* MakeInstance(const char16_t* name, CInstancerInstance* instancer, CTx* parent)
    {
        auto* instance = Make<CInstance>(u"Instance", name, parent);
        if (instance != nullptr && instancer != nullptr)
            instance->InstancerProperty().SetNode(instancer->GetHandle());
        return instance;
    }

    /// The bone texture as floats, four per texel, rows of its width.
    static std::vector<float> ReadBones(uint32_t texture, uint32_t& width)
    {
        // Only the width is handed back; the height serves to size the buffer. In the result a
        // slot's row starts at slot * width * 4 for the first 1,024 slots.
        uint32_t height = 0, layers = 0;
        GetTextureSize(texture, 0, width, height, layers);
        std::vector<float> texels(static_cast<size_t>(width) * height * 4);
        // The GL call wants the driver's own texture name, so the engine's id is translated first.
        // Asking for GL_RGBA and GL_FLOAT makes GL convert the stored format to floats. The size
        // argument is in bytes, four for each float.
        glGetTextureImage(GetTextureGlName(texture), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(texels.size() * 4),
                          texels.data());
        return texels;
    }
};
} // namespace

// A plain TEST without the fixture: the width is pure arithmetic, so this one also runs where
// there is no display.
TEST(SkinnedInstancerSizes, BoneTextureWidthIsTwoTexelsPerBoneForEachThousandAndTwentyFourSlots)
{
    struct Case
    {
        uint32_t bones, slots, width;
    };
    // The width is 2 * bones * (slots / 1024 rounded up). With 20 bones, 1,024 slots fit in one
    // block of 40 texels, while 1,025 and 1,500 need a second block and give 80. Two bones and one
    // slot give 4.
    for (const Case& c : {Case{20, 1500, 80}, Case{20, 1024, 40}, Case{20, 1025, 80}, Case{2, 1, 4}})
        EXPECT_EQ(CInstancerSkinned::BoneTextureWidth(c.bones, c.slots), c.width) << c.bones << " x " << c.slots;
}

TEST_F(SkinnedInstancerTest, FiveThousandSlotsGoInThreeBatchesAndTheTextureFollowsTheCountXvfb)
{
    auto* instancer = Make<CInstancerInstance>(u"Instancer:Instance", u"Herd");
    CSkeletonDouble* skeleton = MakeSkeleton(3);
    ASSERT_NE(instancer, nullptr);
    ASSERT_NE(skeleton, nullptr);
    // The reference takes a handle, and the check below shows that the instancer resolves it back
    // to this very skeleton.
    instancer->SkeletonProperty().SetNode(skeleton->GetHandle());
    EXPECT_EQ(instancer->GetSkeleton().Get(), skeleton);
    instancer->SetState(kStateEnabled);
    // 1,025 is one past what a single block of 1,024 rows holds, so the texture needs a second
    // block. The handles are empty because the test needs slots to count, not nodes to place.
    for (uint32_t i = 0; i < 1025; ++i)
        instancer->AddInstance(CHandle());
    instancer->AnimateInstances();
    ASSERT_NE(instancer->GetBoneTexture(), 0u);
    EXPECT_TRUE(instancer->IsSkinned());
    uint32_t width = 0, height = 0, layers = 0;
    GetTextureSize(instancer->GetBoneTexture(), 0, width, height, layers);
    // Two texels for each of 2 bones, times 2 blocks: 2 * 2 * 2 = 8. The height stays at 1,024
    // because further slots widen the texture instead of lengthening it.
    EXPECT_EQ(width, 8u);
    EXPECT_EQ(height, 1024u);

    for (uint32_t i = 1025; i < 5000; ++i)
        instancer->AddInstance(CHandle());
    instancer->AnimateInstances();
    const SSkinningTrace& trace = instancer->GetSkinningTrace();
    // The 5,000 slots are cut into batches of at most 2,048, the INSTANCE_COUNT_MAX below: 2,048 +
    // 2,048 + 904.
    EXPECT_EQ(trace.batches, (std::vector<uint32_t>{2048, 2048, 904}));
    // A work group handles two instances (WORKGROUP_INSTANCE_COUNT 2), so each count is half its
    // batch: 2,048 / 2 = 1,024 and 904 / 2 = 452.
    EXPECT_EQ(trace.workGroups, (std::vector<uint32_t>{1024, 1024, 452}));
    EXPECT_EQ(trace.defines, (std::vector<std::u16string>{u"INSTANCE_COUNT_MAX 2048", u"ANIMATION_COUNT 7",
                                                          u"BONE_COUNT 2", u"WORKGROUP_INSTANCE_COUNT 2"}));
    EXPECT_TRUE(trace.dispatched);
    GetTextureSize(instancer->GetBoneTexture(), 0, width, height, layers);
    // 5,000 slots need 5 blocks of 1,024, so the width grows from 8 to 2 * 2 * 5 = 20.
    EXPECT_EQ(width, 20u);

    // A marked skeleton is left alone; a reset releases the texture but keeps the slots.
    skeleton->SetMark(true);
    instancer->AnimateInstances();
    // The previous call left this flag true, so reading false shows that the trace is written
    // afresh even when the pass is skipped.
    EXPECT_FALSE(instancer->GetSkinningTrace().dispatched);
    instancer->ResetInstances();
    EXPECT_EQ(instancer->GetBoneTexture(), 0u);
    EXPECT_FALSE(instancer->IsSkinned());
    EXPECT_EQ(instancer->GetSlots().size(), 5000u);
}

TEST_F(SkinnedInstancerTest, ASkeletonTheShaderCannotTakeDispatchesNothingXvfb)
{
    CHugeSkeleton huge;
    auto* instancer = Make<CInstancerInstance>(u"Instancer:Instance", u"Herd");
    // The huge skeleton is not a node, so it cannot be set through the Skeleton property. The
    // override takes the bare interface pointer instead.
    instancer->SetSkeletonOverride(&huge);
    instancer->SetState(kStateEnabled);
    instancer->AddInstance(CHandle());
    // glGetError hands back one recorded error at a time, so the loop empties whatever earlier
    // calls left. Without it the check after AnimateInstances could report an error that the call
    // did not cause.
    while (glGetError() != GL_NO_ERROR)
    {}
    instancer->AnimateInstances();
    // One slot makes one batch of one instance. The refusal thus comes after the batches are
    // filled and before the dispatch.
    EXPECT_EQ(instancer->GetSkinningTrace().batches, std::vector<uint32_t>{1}) << "the buffers are still filled";
    EXPECT_FALSE(instancer->GetSkinningTrace().dispatched);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The skeleton is a local of this test, so the override is taken back before it goes out of
    // scope and the instancer is not left with a pointer to a dead object.
    instancer->SetSkeletonOverride(nullptr);
}

TEST_F(SkinnedInstancerTest, EmptySlotsAreZeroedAndUnknownAnimationsCarryNoWeightXvfb)
{
    MakeWindowCamera();
    auto* instancer = Make<CInstancerInstance>(u"Instancer:Instance", u"Herd");
    // Two animations, so 0 and 1 are valid numbers and the 9 set below is out of range.
    CSkeletonDouble* skeleton = MakeSkeleton(2);
    auto* holder = Make<CTx>(u"Tx", u"Holder");
    ASSERT_NE(skeleton, nullptr);
    instancer->SkeletonProperty().SetNode(skeleton->GetHandle());
    instancer->SetState(kStateEnabled);
    CInstance* bent = MakeInstance(u"Bent", instancer, holder);
    CInstance* leaving = MakeInstance(u"Leaving", instancer, holder);
    // The checks further down index the staged records and the texture rows by slot, so the two
    // instances must sit in slots 0 and 1.
    ASSERT_EQ(bent->GetSlot(), 0u);
    ASSERT_EQ(leaving->GetSlot(), 1u);
    // Animation 1 fully played, plus animation 9 the skeleton lacks.
    bent->AnimationProperty().Set(U32X4{1, 9, 0, 0});
    // A cursor of 1 is the end of the animation, its second frame, where the bend is complete.
    bent->CursorProperty().Set(F32X4{1, 1, 0, 0});
    // The unknown animation gets full weight on purpose: the zero weight expected later must come
    // from the pass dropping it, not from this input.
    bent->WeightProperty().Set(F32X4{1, 1, 0, 0});
    leaving->AnimationProperty().Set(U32X4{1, 0, 0, 0});
    leaving->CursorProperty().Set(F32X4{1, 0, 0, 0});
    leaving->WeightProperty().Set(F32X4{1, 0, 0, 0});
    instancer->AnimateInstances();
    ASSERT_EQ(instancer->GetStagedRecords().size(), 2u);
    // Shows that slot 1 held real data before the instance leaves. Otherwise the zeroed record
    // checked at the end could be one that was never filled.
    EXPECT_EQ(instancer->GetStagedRecords()[1].animation[0], 1u);
    // Disabling frees slot 1 but does not shorten the slot list, so the next pass still stages two
    // records and has to clear the second.
    leaving->SetState(kStateDisabled);
    instancer->AnimateInstances();

    const std::vector<SAnimationRecords>& records = instancer->GetStagedRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].animation[0], 1u);
    // The unknown animation 9 is replaced by 0, a number the skeleton does have, and its weight is
    // cleared too, so the replacement does not bend the pose.
    EXPECT_EQ(records[0].animation[1], 0u);
    EXPECT_FLOAT_EQ(records[0].weight.x, 1.0f);
    EXPECT_FLOAT_EQ(records[0].weight.y, 0.0f);
    const SAnimationRecords zero{};
    // Compares the whole record byte by byte, so a stale cursor, weight or animation number in any
    // of its fields fails the test.
    EXPECT_EQ(std::memcmp(&records[1], &zero, sizeof zero), 0);

    // On the device: slot 0's bone 1 turned by animation 1 (two eighths of a turn) about Z, the
    // unknown animation adding nothing; the empty slot at rest.
    uint32_t width = 0;
    const std::vector<float> texels = ReadBones(instancer->GetBoneTexture(), width);
    ASSERT_EQ(width, 4u);
    // A row is a slot, and each bone takes two columns: its rotation at 2 * bone and its position
    // at 2 * bone + 1. Column 2 is therefore bone 1's rotation and column 3 its position.
    auto texel = [&](uint32_t column, uint32_t row) {
        return &texels[(static_cast<size_t>(row) * width + column) * 4];
    };
    const float* q = texel(2, 0);
    // Animation 1 bends by 2 * 45 = 90 degrees, so z and w are the sine and cosine of 45 degrees,
    // about 0.7071. Had the unknown animation been blended in at its full weight, the result could
    // differ.
    EXPECT_NEAR(q[2], std::sin(kQuarterTurn / 2), 2e-3f);
    EXPECT_NEAR(q[3], std::cos(kQuarterTurn / 2), 2e-3f);
    const float* rest = texel(2, 1);
    // At rest the rotation is the identity, z = 0 and w = 1, and bone 1 stands at the column's
    // middle, y = 0.
    EXPECT_NEAR(rest[2], 0.0f, 1e-3f);
    EXPECT_NEAR(rest[3], 1.0f, 1e-3f);
    EXPECT_NEAR(texel(3, 1)[1], 0.0f, 1e-3f);
}

TEST_F(SkinnedInstancerTest, AnInstanceFollowsItsParentAndMovesBetweenInstancersXvfb)
{
    auto* first = Make<CInstancerInstance>(u"Instancer:Instance", u"First");
    auto* second = Make<CInstancerInstance>(u"Instancer:Instance", u"Second");
    // This instance takes slot 0 of the second instancer in advance, so the move below has to find
    // slot 1 and cannot pass by keeping its old number.
    auto* other = MakeInstance(u"Other", second, nullptr);
    auto* holder = Make<CTx>(u"Tx", u"Holder");
    holder->PositionProperty().Set(F32X3{1, 2, 3});
    holder->ScaleProperty().Set(F32X3{2, 2, 2});
    CInstance* instance = MakeInstance(u"Instance", first, holder);
    ASSERT_EQ(instance->GetSlot(), 0u);
    F32X4 p = first->GetPositions()[0];
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.z, 3.0f);
    // The fourth component of a slot's position is its scale, here the holder's 2.
    EXPECT_NEAR(p.w, 2.0f, 1e-5f);
    holder->PositionProperty().Set(F32X3{4, 5, 6});
    // The value is dropped: the read is there to have the holder's moved transform worked out
    // before the slot is looked at. p is a copy, so it is fetched again afterwards.
    holder->TxGlobalProperty().Get();
    p = first->GetPositions()[0];
    EXPECT_FLOAT_EQ(p.x, 4.0f);
    EXPECT_FLOAT_EQ(p.y, 5.0f);

    // A new instancer while enabled: out of the old slot, into the lowest free one of the new.
    ASSERT_EQ(other->GetSlot(), 0u);
    // The instance keeps its parent through the move, so its place must arrive in the new slot
    // without the holder being touched again, hence the x of 4 checked below.
    instance->InstancerProperty().SetNode(second->GetHandle());
    EXPECT_EQ(first->GetSlots()[0], nullptr);
    EXPECT_EQ(instance->GetSlot(), 1u);
    EXPECT_EQ(second->GetSlots()[1], instance);
    EXPECT_FLOAT_EQ(second->GetPositions()[1].x, 4.0f);
    instance->SetState(kStateDisabled);
    EXPECT_EQ(instance->GetSlot(), kNoSlot);
    EXPECT_EQ(second->GetSlots()[1], nullptr);
}

TEST_F(SkinnedInstancerTest, AnInstanceUnderATxInstanceCopiesItsAnimationWheneverItIsTouchedXvfb)
{
    auto* instancer = Make<CInstancerInstance>(u"Instancer:Instance", u"Riders");
    auto* mount = Make<CTxInstance>(u"Tx:Instance", u"Mount");
    ASSERT_NE(mount, nullptr);
    mount->SetState(kStateEnabled);
    CInstance* rider = MakeInstance(u"Rider", instancer, mount);
    ASSERT_NE(rider->GetSlot(), kNoSlot);
    // Two rounds with different values, so that a copy made on the first touch alone would fail
    // the second.
    for (float step : {1.0f, 2.0f})
    {
        // The mount's members are plain fields, so writing them notifies nobody. The rider is
        // checked after Touch(), once all four are set.
        mount->animation = F32X4{step, 0, 0, 0};
        mount->cursor = F32X4{0.25f * step, 0, 0, 0};
        mount->weight = F32X4{1, 0, 0, 0};
        mount->type = step;
        mount->Touch();
        // The mount holds animation numbers as floats while the rider holds unsigned integers, so
        // 2.0 has to arrive as 2.
        EXPECT_EQ(rider->AnimationProperty().Get().x, static_cast<uint32_t>(step));
        EXPECT_FLOAT_EQ(rider->CursorProperty().Get().x, 0.25f * step);
        EXPECT_FLOAT_EQ(rider->WeightProperty().Get().x, 1.0f);
        EXPECT_FLOAT_EQ(rider->TypeProperty().Get(), step);
    }
}

TEST_F(SkinnedInstancerTest, AProxyOfAnInstanceTakesTheInstancesSlotAsItsSourceXvfb)
{
    auto* herd = Make<CInstancerInstance>(u"Instancer:Instance", u"Herd");
    auto* holder = Make<CTx>(u"Tx", u"Holder");
    MakeInstance(u"First", herd, holder);
    CInstance* second = MakeInstance(u"Second", herd, holder);
    // The second instance is used because its slot is 1: a source left at 0 by default would be
    // caught.
    ASSERT_EQ(second->GetSlot(), 1u);
    auto* proxy = Make<CInstancerProxy>(u"Instancer:Proxy", u"Far");
    proxy->InstancerProperty().SetNode(herd->GetHandle());
    auto* item = Make<CInstanceProxy>(u"Instance:Proxy", u"SecondFar");
    item->InstanceProperty().SetNode(second->GetHandle());
    item->InstancerProperty().SetNode(proxy->GetHandle());
    // The item records the slot its instance holds in the herd, which is separate from the slot
    // the item itself takes in the proxy.
    EXPECT_EQ(item->GetRegisteredSource(), 1u);
    ASSERT_NE(item->GetSlot(), kNoSlot);
    herd->Update();
    proxy->Update();
    // The visible list names the herd's slot, so the proxy draws instance 1 and leaves out the
    // first instance, which has no item here.
    EXPECT_EQ(proxy->GetVisibleList(0), (std::vector<uint32_t>{1}));
}

// Builds each of the five shader files below with each set of defines and checks that the program
// links. A failure does not stop the loop, so one run reports all the broken combinations.
TEST_F(SkinnedInstancerTest, EveryInstanceVariantOfTheObjectShadersCompilesXvfb)
{
    // Packed blocks are what NVIDIA cards get; this device takes them as well.
    const std::vector<std::vector<std::u16string>> variants = {
        {u"INSTANCE 256", u"UV_COUNT 1"},
        {u"INSTANCE 4096", u"INSTANCE_COLORMASK", u"INSTANCE_QUATERNION", u"UV_COUNT 1"},
        {u"INSTANCE 1024", u"INSTANCE_PACKED", u"INSTANCE_COLORMASK", u"INSTANCE_QUATERNION", u"UV_COUNT 1"},
        {u"SKINNING", u"UV_COUNT 1", u"INSTANCE 256", u"INSTANCE_QUATERNION"},
        {u"SKINNING", u"SKINNING_RIGID", u"UV_COUNT 1", u"INSTANCE 256"},
        {u"SKINNING", u"SKINNING_RIGID", u"SKINNING_RIGID_INSTANCE", u"UV_COUNT 1", u"INSTANCE 1024",
         u"INSTANCE_PACKED"},
        {u"SKINNING", u"SKINNING_DEBUG", u"UV_COUNT 1", u"INSTANCE 256"},
        {u"SKINNING", u"SKINNING_RIGID", u"SKINNING_DEBUG", u"UV_COUNT 1", u"INSTANCE 256"},
        {u"SKINNING", u"SKINNING_RIGID", u"SKINNING_RIGID_INSTANCE", u"SKINNING_DEBUG", u"UV_COUNT 1",
         u"INSTANCE 256"},
        {u"UV_COUNT 3", u"INSTANCE 256", u"MESH_FRAME", u"DISPLACEMENT", u"HEIGHTMAP", u"HEIGHTMAP_NORMAL",
         u"VERTEX_TANGENT", u"HEIGHTMAP_UV"},
        {u"UV_COUNT 2", u"INSTANCE 256", u"VERTEX_WIND", u"VERTEX_SPLIT", u"WIND", u"MASK_TEXTURE_R8", u"MASK_TEXTURE",
         u"MASK_TEXTURE_INVERT", u"MASK_TEXTURE_OVERLAY"},
        {u"UV_COUNT 1", u"INSTANCE 256", u"VERTEX_COLOR", u"VERTEX_SPLIT", u"INSTANCE_MASKLIMIT", u"MASK_TEXTURE_RGBA8",
         u"MASK_TEXTURE", u"MASK_TEXTURE_MULT"},
        {u"UV_COUNT 2", u"INSTANCE 256", u"INSTANCE_TYPE", u"MASK_LIMIT", u"MASK_TEXTURE_R8", u"MASK_TEXTURE",
         u"MASK_TEXTURE_INVERT", u"MASK_TEXTURE_ADD", u"MASK_DISTANCE_FIELD", u"HEIGHTMAP", u"HEIGHTMAP_UV", u"DITHER"},
        {u"UV_COUNT 1", u"INSTANCE 256", u"VERTEX_COLOR", u"VERTEX_MASK", u"MASK_LIMIT", u"INSTANCE_MASKLIMIT"},
        {u"UV_COUNT 1", u"INSTANCE 256", u"INSTANCE_BILLBOARD", u"INSTANCE_BILLBOARD_Y", u"INSTANCE_BILLBOARD_POINT"},
        {u"UV_COUNT 1", u"INSTANCE 256", u"INSTANCE_BILLBOARD", u"INSTANCE_BILLBOARD_XY", u"INSTANCE_BILLBOARD_PLANE",
         u"INSTANCE_BILLBOARD_NORMAL"},
    };
    // Programs build in the background: the link status waits for the driver.
    auto linked = [](uint32_t id) {
        // Program ids start at 1 and records at 0, hence the - 1. Id 0 means no program; the
        // condition below tests for it before the record is used, so status then stays GL_FALSE.
        const SProgramRecord* record = GetProgramAt(static_cast<int32_t>(id) - 1);
        GLint status = GL_FALSE;
        if (id != 0 && record != nullptr && record->name != 0)
            glGetProgramiv(record->name, GL_LINK_STATUS, &status);
        return status == GL_TRUE;
    };
    // The failure message copies the UTF-16 names into narrow strings character by character,
    // which is enough for these ASCII names. It gives the first define and the number of others,
    // as in "INSTANCE 4096 and 3 more".
    for (const char16_t* file :
         {u"ForwardFlat.glsl", u"QZNewMap.glsl", u"ForwardRender.glsl", u"TxPrePass.glsl", u"Shadow.glsl"})
        for (const std::vector<std::u16string>& defines : variants)
            EXPECT_TRUE(linked(GetShaderProgram(file, defines)))
                << std::string(file, file + std::char_traits<char16_t>::length(file)) << " with "
                << std::string(defines[0].begin(), defines[0].end()) << " and " << defines.size() - 1 << " more";
    // The world map's land texture in the mask texture's unit, in the stages that draw a map.
    const std::vector<std::u16string> land = {u"UV_COUNT 2",          u"INSTANCE 256", u"MASK_LIMIT",
                                              u"MASK_TEXTURE_R8",     u"MASK_TEXTURE", u"MASK_TEXTURE_MULT",
                                              u"MASK_DISTANCE_FIELD", u"QZ_HEIGHTMAP", u"QZ_LAND",
                                              u"QZ_OCEAN",            u"DITHER"};
    for (const char16_t* file : {u"QZNewMap.glsl", u"TxPrePass.glsl", u"Shadow.glsl"})
        EXPECT_TRUE(linked(GetShaderProgram(file, land)))
            << std::string(file, file + std::char_traits<char16_t>::length(file)) << " with a land texture";
    // A variant that cannot compile answers no program, so the checks above mean something.
    EXPECT_FALSE(
        linked(GetShaderProgram(u"ForwardFlat.glsl", std::vector<std::u16string>{u"INSTANCE 0", u"UV_COUNT 1"})));
}

TEST_F(SkinnedInstancerTest, TheRealSkeletonTextureDrivesThePassAsTheDoubleDoesXvfb)
{
    // The double's column built as data: two bones, and animations of two frames bending bone 1
    // about Z by an eighth of a turn times the animation's number plus one, as half texels.
    auto* skeleton = Make<CSkeletonTexture>(u"Skeleton:Texture", u"Bones");
    ASSERT_NE(skeleton, nullptr);
    skeleton->BoneCountProperty().Set(2u);
    // kNoBone marks the root in the unsigned property. The skinning interface answers it as -1,
    // which is checked below.
    skeleton->BoneParentProperty().Set(std::vector<uint32_t>{kNoBone, 0});
    skeleton->NeutralQuatProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 0, 0, 1}});
    // The neutral positions are in the column's own space, bone 0 at y = -1 and bone 1 at y = 0.
    // The animation rows further down are relative to the parent, so bone 1 stands there at +1: -1
    // + 1 = 0.
    skeleton->NeutralPositionProperty().Set(std::vector<F32X4>{{0, -1, 0, 0}, {0, 0, 0, 0}});
    skeleton->NeutralQuatIProperty().Set(std::vector<F32X4>{{0, 0, 0, 1}, {0, 0, 0, 1}});
    skeleton->NeutralPositionIProperty().Set(std::vector<F32X4>{{0, 1, 0, 0}, {0, 0, 0, 0}});
    for (uint32_t a = 0; a < 2; ++a)
    {
        auto* animation = Make<CAnimationSkinning>(u"Animation:Skinning:Image", a == 0 ? u"A0" : u"A1");
        ASSERT_NE(animation, nullptr);
        // Format and size are set before the buffer is fetched, since they decide how large it is:
        // 4 x 2 texels of four halves make the 32 values written below.
        animation->PixelFormatProperty().SetIndex(kPixelFormatRGBA16F);
        animation->SizeProperty().Set(U32X2{4, 2});
        // Called for its effect, so that the buffer exists at its full size before the raw pointer
        // into it is taken.
        animation->BufferProperty().Get();
        auto* halves = reinterpret_cast<uint16_t*>(animation->BufferProperty().GetStored().data());
        for (uint32_t frame = 0; frame < 2; ++frame)
        {
            const float turn = frame == 0 ? 0.0f : kQuarterTurn / 2 * static_cast<float>(a + 1);
            // One row is one frame: for each bone a rotation texel, then a position texel, so 2
            // bones * 2 texels * 4 = 16 floats. Bone 1's bend sits in floats 10 and 11.
            const float row[16] = {0, 0, 0, 1, 0, -1, 0, 1, 0, 0, std::sin(turn / 2), std::cos(turn / 2), 0, 1, 0, 1};
            for (int i = 0; i < 16; ++i)
                FloatToHalf(halves[frame * 16 + i], row[i]);
        }
        // The pixels were written by hand, not loaded, so the animation is declared ready before
        // it joins the skeleton.
        animation->SetOwnReady(true);
        // Setting the reference adds the animation to the skeleton, so A0 is made first to become
        // number 0 and A1 number 1, the one played below.
        animation->SkeletonProperty().SetNode(skeleton->GetHandle());
    }
    ASSERT_EQ(skeleton->AnimationCountProperty().Get(), 2u);
    // Called by hand because no frames run here; the atlas must exist before the instancer reads
    // the skeleton.
    skeleton->BuildAtlasIfMarked();
    ASSERT_NE(skeleton->GetSkinAtlasTexture(), 0u);
    EXPECT_EQ(skeleton->GetSkinBoneParents(), (std::vector<int32_t>{-1, 0}));

    MakeWindowCamera();
    auto* instancer = Make<CInstancerInstance>(u"Instancer:Instance", u"Herd");
    auto* holder = Make<CTx>(u"Tx", u"Holder");
    instancer->SkeletonProperty().SetNode(skeleton->GetHandle());
    instancer->SetState(kStateEnabled);
    CInstance* bent = MakeInstance(u"Bent", instancer, holder);
    bent->AnimationProperty().Set(U32X4{1, 0, 0, 0});
    bent->CursorProperty().Set(F32X4{1, 0, 0, 0});
    bent->WeightProperty().Set(F32X4{1, 0, 0, 0});
    instancer->AnimateInstances();
    ASSERT_TRUE(instancer->IsSkinned());
    uint32_t width = 0;
    const std::vector<float> texels = ReadBones(instancer->GetBoneTexture(), width);
    ASSERT_EQ(width, 4u);
    // Animation 1 played to its end: bone 1 turned by a quarter turn about Z.
    const float* q = &texels[2 * 4];
    EXPECT_NEAR(q[2], std::sin(kQuarterTurn / 2), 2e-3f);
    EXPECT_NEAR(q[3], std::cos(kQuarterTurn / 2), 2e-3f);
}

TEST_F(SkinnedInstancerTest, EachBoneFollowsItsOwnParentXvfb)
{
    // A chain of three bones, 2 under 1 under 0; the animation turns bone 1 by an eighth of a turn
    // about Z and leaves bone 2 straight, so bone 2 turns with its parent. Had bone 2 been given
    // bone 0 as its parent, it would stay unturned.
    auto* skeleton = Make<CSkeletonTexture>(u"Skeleton:Texture", u"Chain");
    ASSERT_NE(skeleton, nullptr);
    skeleton->BoneCountProperty().Set(3u);
    skeleton->BoneParentProperty().Set(std::vector<uint32_t>{kNoBone, 0, 1});
    // With identity rotations and zero offsets, used for the neutral pose and its inverse alike,
    // the neutral pose changes nothing. The numbers read back can then be compared directly with
    // the animated chain.
    const std::vector<F32X4> still{{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    const std::vector<F32X4> origin{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    skeleton->NeutralQuatProperty().Set(still);
    skeleton->NeutralPositionProperty().Set(origin);
    skeleton->NeutralQuatIProperty().Set(still);
    skeleton->NeutralPositionIProperty().Set(origin);
    auto* animation = Make<CAnimationSkinning>(u"Animation:Skinning:Image", u"Bend");
    ASSERT_NE(animation, nullptr);
    animation->PixelFormatProperty().SetIndex(kPixelFormatRGBA16F);
    // Three bones of two texels each give 6 columns, and the two frames give 2 rows. The 24 floats
    // of a row below follow from this.
    animation->SizeProperty().Set(U32X2{6, 2});
    animation->BufferProperty().Get();
    auto* halves = reinterpret_cast<uint16_t*>(animation->BufferProperty().GetStored().data());
    for (uint32_t frame = 0; frame < 2; ++frame)
    {
        // There is a single animation here, so it bends by one eighth of a turn and the quaternion
        // holds the sine and cosine of a sixteenth, kQuarterTurn / 4.
        const float turn = frame == 0 ? 0.0f : kQuarterTurn / 2;
        // Per bone: its rotation, then its position one unit up its parent.
        const float row[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, std::sin(turn / 2), std::cos(turn / 2),
                               0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1};
        for (int i = 0; i < 24; ++i)
            FloatToHalf(halves[frame * 24 + i], row[i]);
    }
    animation->SetOwnReady(true);
    animation->SkeletonProperty().SetNode(skeleton->GetHandle());
    skeleton->BuildAtlasIfMarked();
    ASSERT_NE(skeleton->GetSkinAtlasTexture(), 0u);

    MakeWindowCamera();
    auto* instancer = Make<CInstancerInstance>(u"Instancer:Instance", u"Herd");
    auto* holder = Make<CTx>(u"Tx", u"Holder");
    instancer->SkeletonProperty().SetNode(skeleton->GetHandle());
    instancer->SetState(kStateEnabled);
    CInstance* bent = MakeInstance(u"Bent", instancer, holder);
    // Number 0 is the chain's one animation. The cursor of 1 below plays it to its second frame,
    // the bent one.
    bent->AnimationProperty().Set(U32X4{0, 0, 0, 0});
    bent->CursorProperty().Set(F32X4{1, 0, 0, 0});
    bent->WeightProperty().Set(F32X4{1, 0, 0, 0});
    instancer->AnimateInstances();
    ASSERT_TRUE(instancer->IsSkinned());
    uint32_t width = 0;
    const std::vector<float> texels = ReadBones(instancer->GetBoneTexture(), width);
    ASSERT_EQ(width, 6u);
    // Both bones are expected with the same rotation: bone 1 from its own animation, and bone 2,
    // whose own rotation is the identity, purely from its parent.
    for (uint32_t bone : {1u, 2u})
    {
        // Two texels per bone and four floats per texel in row 0, so bone 1's rotation starts at
        // float 8 and bone 2's at float 16.
        const float* q = &texels[2 * bone * 4];
        EXPECT_NEAR(q[2], std::sin(kQuarterTurn / 4), 2e-3f) << "bone " << bone;
        EXPECT_NEAR(q[3], std::cos(kQuarterTurn / 4), 2e-3f) << "bone " << bone;
    }
    // Bone 2 stands one unit up bone 1, which leans with the turn: (-sin, 1 + cos).
    const float* p = &texels[(2 * 2 + 1) * 4];
    // Bone 1 is at (0, 1), and the unit step up it, turned by 45 degrees, is (-0.7071, 0.7071).
    // Together they put bone 2 at about (-0.7071, 1.7071); under bone 0 it would be at (0, 1).
    EXPECT_NEAR(p[0], -std::sin(kQuarterTurn / 2), 3e-3f);
    EXPECT_NEAR(p[1], 1.0f + std::cos(kQuarterTurn / 2), 3e-3f);
}
