/*
 * Checks how texture arrays hand out layers to image nodes and fill them, by reading the layers
 * back from the device. Nodes filled with a single value are given to AssignSlot or AssignSlots,
 * and LayerValue then reads one byte of the layer, so a wrong slot or a skipped write shows up as
 * a wrong number. Where mip levels matter, Chain gives every source level its own value, which
 * tells which level ended up where. The half float test at the end uses neither the fixture nor an
 * array and compares bit patterns.
 */
#include "engine/core/Event.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/main/Engine.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureArray.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using TextureArrayBytes = std::vector<uint8_t>;

// A square RGBA8 chain whose level l is filled with the value base + l.
TextureArrayBytes Chain(uint32_t side, uint32_t maxLevel, uint8_t base)
{
    // The levels are packed one after the other, largest first. Chain(128, 7, 50) gives sides 128,
    // 64 and so on down to 1, filled with 50, 51 and so on up to 57. The clamp to 1 keeps a level
    // from becoming empty when the shift runs past the last halving.
    TextureArrayBytes bytes;
    for (uint32_t l = 0; l <= maxLevel; ++l)
    {
        const uint32_t s = std::max(side >> l, 1u);
        bytes.insert(bytes.end(), static_cast<size_t>(s) * s * 4, static_cast<uint8_t>(base + l));
    }
    return bytes;
}

// The first pixel's red of a layer at a level of an RGBA8 array.
int LayerValue(const CTextureArray& array, uint32_t level, uint32_t layer)
{
    // The read covers all layers of the level, and the wanted one is found by offset: layer 2 of
    // an 8 x 8 level begins at byte 8 * 8 * 4 * 2 = 512. The side is taken from the width alone,
    // so this works for square arrays only. The -1 for a failed read cannot be mistaken for a
    // pixel, which lies between 0 and 255.
    TextureArrayBytes all(GetTextureLevelByteSize(array.Id(), level, 0));
    if (all.empty() || ReadTextureLevel(array.Id(), level, all.data(), 0) == 0)
        return -1;
    const size_t side = std::max(array.Width() >> level, 1u);
    return all[side * side * 4 * layer];
}

class TextureArrayTest : public CRenderTypesTest
{
protected:

    CHandle MakeImage(const char16_t* name, uint32_t side, uint8_t value)
    {
        // The buffer is set last because its expected length depends on the size and format: side
        // 16 in RGBA8 needs 1024 bytes.
        CHandle node = CreateNode(CName(u"Image"), CName(name), GetRootNode());
        CImage* image = node.As<CImage>();
        image->SizeProperty().Set(U32X2{side, side});
        image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
        image->BufferProperty().Set(TextureArrayBytes(static_cast<size_t>(side) * side * 4, value));
        return node;
    }
};
} // namespace

TEST_F(TextureArrayTest, AFullArrayRefusesANewNodeUntilASlotHoldsADisabledOne)
{
    auto array = CreateTextureArray(16, 16, 4, kPixelFormatRGBA8, 1, 0);
    ASSERT_NE(array, nullptr);
    std::vector<CHandle> nodes;
    for (int i = 0; i < 4; ++i)
    {
        // The fill values 0, 10, 20 and 30 make each layer recognisable when it is read back.
        nodes.push_back(MakeImage((u"I" + std::u16string(1, char16_t(u'0' + i))).c_str(), 16, uint8_t(10 * i)));
        EXPECT_EQ(array->AssignSlot(nodes.back(), -1), i);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(LayerValue(*array, 0, uint32_t(i)), 10 * i);
    CHandle fifth = MakeImage(u"Fifth", 16, 99);
    {
        CLogCapture log;
        EXPECT_EQ(array->AssignSlot(fifth, -1), -1);
        log.Pump();
        EXPECT_TRUE(log.Contains(kLogError, u"/Fifth: Texture array has not enough slots, should be 5"));
    }
    // Disabling the third node makes slot 2 the only one that can be taken over. The second node
    // must still get its slot 1 before the fifth one moves into 2.
    nodes[2].As<CNode>()->SetState(kStateDisabled);
    EXPECT_EQ(array->AssignSlot(nodes[2], -1), -1) << "a disabled node gets no slot, even its own unchanged one";
    EXPECT_EQ(array->AssignSlot(nodes[1], -1), 1);
    EXPECT_EQ(array->AssignSlot(fifth, -1), 2);
    EXPECT_EQ(LayerValue(*array, 0, 2), 99);
    EXPECT_EQ(array->FindSlot(fifth), 2);
}

TEST_F(TextureArrayTest, OneCallGivesEachNewNodeASlotOfItsOwn)
{
    auto array = CreateTextureArray(8, 8, 3, kPixelFormatRGBA8, 1, 0);
    ASSERT_NE(array, nullptr);
    const std::vector<CHandle> nodes = {MakeImage(u"A", 8, 1), MakeImage(u"B", 8, 2), MakeImage(u"C", 8, 3),
                                        MakeImage(u"D", 8, 4)};
    std::vector<int32_t> indices;
    // The capture opens before the first call and is pumped after the second, so the check for the
    // message covers both.
    CLogCapture log;
    EXPECT_EQ(array->AssignSlots(nodes, indices), 3u);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, -1}));
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(LayerValue(*array, 0, i), int(i + 1));
    // Stamps rise within a single call, from one node to the next, and not just from call to call.
    EXPECT_GT(array->Slots()[2].requestStamp, array->Slots()[0].requestStamp);
    // A second call finds the same slots.
    EXPECT_EQ(array->AssignSlots(nodes, indices), 3u);
    EXPECT_EQ(indices, (std::vector<int32_t>{0, 1, 2, -1}));
    log.Pump();
    EXPECT_FALSE(log.Contains(u"not enough slots")) << "AssignSlots only places the nodes it found a slot for";
}

TEST_F(TextureArrayTest, AnUnchangedNodeIsNotWrittenAgainUntilTouched)
{
    auto array = CreateTextureArray(8, 8, 2, kPixelFormatRGBA8, 1, 0);
    ASSERT_NE(array, nullptr);
    CHandle node = MakeImage(u"A", 8, 40);
    ASSERT_EQ(array->AssignSlot(node, -1), 0);
    // Writing 77 straight to the device goes past the node, which still counts as unchanged. A
    // layer that stays at 77 therefore proves that AssignSlot skipped the upload, and one that
    // returns to 40 proves that it wrote.
    const TextureArrayBytes other(8 * 8 * 4, 77);
    UploadTextureLevel(array->Id(), 0, 0, other.data(), 0);
    EXPECT_EQ(array->AssignSlot(node, -1), 0);
    EXPECT_EQ(LayerValue(*array, 0, 0), 77) << "nothing was written";
    node.As<CNode>()->Touch();
    EXPECT_EQ(array->AssignSlot(node, -1), 0);
    EXPECT_EQ(LayerValue(*array, 0, 0), 40);
}

// Requests in the same order frame after frame take the short way; a disabled or unready node
// must still get no slot there, and its own slot back once it is usable again.
TEST_F(TextureArrayTest, RequestsInLastFramesOrderStillCheckStateAndReadiness)
{
    auto array = CreateTextureArray(8, 8, 3, kPixelFormatRGBA8, 1, 0);
    ASSERT_NE(array, nullptr);
    const std::vector<CHandle> nodes = {MakeImage(u"A", 8, 1), MakeImage(u"B", 8, 2), MakeImage(u"C", 8, 3)};
    // Stands for one frame: each node is requested once, always in the same order. The first call
    // sets up the order that the later ones repeat.
    const auto frame = [&] {
        std::vector<int32_t> answers;
        for (const CHandle& node : nodes)
            answers.push_back(array->AssignSlot(node, -1));
        return answers;
    };
    ASSERT_EQ(frame(), (std::vector<int32_t>{0, 1, 2}));
    CNode* b = nodes[1].As<CNode>();
    b->SetState(kStateDisabled);
    EXPECT_EQ(frame(), (std::vector<int32_t>{0, -1, 2})) << "disabled";
    b->SetState(kStateEnabled);
    EXPECT_EQ(frame(), (std::vector<int32_t>{0, 1, 2}));
    b->SetOwnReady(false);
    ASSERT_FALSE(b->GetReady());
    EXPECT_EQ(frame(), (std::vector<int32_t>{0, -1, 2})) << "not ready";
    b->SetOwnReady(true);
    EXPECT_EQ(frame(), (std::vector<int32_t>{0, 1, 2}));
    // B's layer must still hold its own value after both interruptions, so neither neighbour was
    // written over it.
    EXPECT_EQ(LayerValue(*array, 0, 1), 2);
}

TEST_F(TextureArrayTest, ChangedRectanglesUploadOnlyTheirRows)
{
    auto array = CreateTextureArray(8, 8, 1, kPixelFormatRGBA8, 1, 0);
    ASSERT_NE(array, nullptr);
    CHandle node = MakeImage(u"A", 8, 10);
    CImage* image = node.As<CImage>();
    ASSERT_EQ(array->AssignSlot(node, -1), 0);
    // The whole CPU buffer changes to 200 but only two rows are reported as changed. Rows that
    // still read 10 on the device show that the upload kept to the reported ones.
    std::vector<uint8_t>& buffer = image->BufferProperty().GetStored();
    std::fill(buffer.begin(), buffer.end(), 200);
    image->AddDirtyRect(3, 2, 1, 2); // rows 2 and 3
    image->Touch();
    ASSERT_EQ(array->AssignSlot(node, -1), 0);
    TextureArrayBytes level(8 * 8 * 4);
    ReadTextureLevel(array->Id(), 0, level.data(), 0);
    // A row is 8 * 4 = 32 bytes, so this looks at column 0. The rectangle covers column 3 only,
    // which means that a changed row is uploaded over its full width.
    for (uint32_t row = 0; row < 8; ++row)
        EXPECT_EQ(level[row * 32], row == 2 || row == 3 ? 200 : 10) << row;
}

TEST_F(TextureArrayTest, UploadMipsMatchesLevelsBySize)
{
    auto mipped = CreateTextureArray(256, 256, 1, kPixelFormatRGBA8, 2, 0);
    auto plain = CreateTextureArray(256, 256, 1, kPixelFormatRGBA8, 1, 0);
    ASSERT_NE(mipped, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(mipped->MaxLevel(), 8u);
    // Level 0 of the source is 512 wide and has no counterpart in a 256 array. Matching starts at
    // source level 1, so array level l must hold l + 1, and the result 0 is the first array level
    // written.
    const TextureArrayBytes big = Chain(512, 9, 0);
    EXPECT_EQ(mipped->UploadMips(0, big.data(), big.size(), 512, kPixelFormatRGBA8, 9), 0);
    for (uint32_t l = 0; l <= 8; ++l)
        EXPECT_EQ(LayerValue(*mipped, l, 0), int(l + 1)) << "array level " << l << " from source level " << l + 1;
    // A source of 128 first fits at array level 1, hence the result 1, and its last level, 7,
    // lands in array level 8 with 50 + 7 = 57. The array without further levels has nothing 128
    // wide, hence -1.
    const TextureArrayBytes small = Chain(128, 7, 50);
    EXPECT_EQ(mipped->UploadMips(0, small.data(), small.size(), 128, kPixelFormatRGBA8, 7), 1);
    EXPECT_EQ(LayerValue(*mipped, 1, 0), 50);
    EXPECT_EQ(LayerValue(*mipped, 8, 0), 57);
    EXPECT_EQ(LayerValue(*mipped, 0, 0), 1) << "level 0 is left alone";
    EXPECT_EQ(plain->UploadMips(0, small.data(), small.size(), 128, kPixelFormatRGBA8, 7), -1);
    EXPECT_EQ(mipped->UploadMips(0, small.data(), 100, 128, kPixelFormatRGBA8, 7), 1)
        << "a short buffer writes what it holds and no more";
}

TEST_F(TextureArrayTest, ImageTextureSourcesCopyOnTheDeviceOrThroughTheScratchArray)
{
    auto array = CreateTextureArray(256, 256, 2, kPixelFormatRGBA8, 2, 0);
    ASSERT_NE(array, nullptr);
    auto makeSource = [&](const char16_t* name, uint32_t side, uint32_t filter, uint8_t value) {
        CHandle node = CreateNode(CName(u"Texture2"), CName(name), GetRootNode());
        CTexture2* texture = node.As<CTexture2>();
        texture->SizeProperty().Set(U32X2{side, side});
        texture->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
        texture->FilterProperty().SetIndex(filter);
        texture->BufferProperty().Set(TextureArrayBytes(static_cast<size_t>(side) * side * 4, value));
        return node;
    };
    // Only level 0 is supplied, and the other levels are generated from it. At 1024 the source has
    // a level of 256, which is level 2, so the array can be filled from existing levels down to 1
    // x 1.
    CHandle big = makeSource(u"Big", 1024, 2, 30);
    ASSERT_EQ(GetTextureMaxLevel(big.As<CTexture2>()->GetDeviceTexture()), 10u);
    CHandle copy = CreateNode(CName(u"Image:Texture"), CName(u"Copy"), GetRootNode());
    copy.As<CImageTexture>()->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    copy.As<CImageTexture>()->TextureProperty().SetLinkText(u"/Big");
    ASSERT_TRUE(copy.As<CNode>()->GetReady());
    EXPECT_EQ(array->AssignSlot(copy, -1), 0);
    EXPECT_EQ(LayerValue(*array, 0, 0), 30);
    EXPECT_EQ(LayerValue(*array, 8, 0), 30);

    // This source already has the array's size but is made with filter 1, so its lower levels have
    // to come from the scratch array. An even fill stays 60 at every level, so reading 60 at level
    // 8 shows that the level was written.
    CHandle flat = makeSource(u"Flat", 256, 1, 60);
    CHandle flatCopy = CreateNode(CName(u"Image:Texture"), CName(u"FlatCopy"), GetRootNode());
    flatCopy.As<CImageTexture>()->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    flatCopy.As<CImageTexture>()->TextureProperty().SetLinkText(u"/Flat");
    EXPECT_EQ(array->AssignSlot(flatCopy, -1), 1);
    EXPECT_EQ(LayerValue(*array, 0, 1), 60);
    EXPECT_EQ(LayerValue(*array, 8, 1), 60) << "the scratch array's generated levels reach the slot";
    ASSERT_NE(array->GetScratchArray(0), nullptr);
}

TEST_F(TextureArrayTest, ScratchArraysAreUncompressedLinearAndOnlyGrow)
{
    auto array = CreateTextureArray(256, 256, 1, kPixelFormatRGBA8DXT5 + 4 /* SRGBA8DXT5 */, 2, 0);
    ASSERT_NE(array, nullptr);
    CTextureArray* scratch = array->GetScratchArray(512);
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(scratch->Width(), 512u);
    EXPECT_EQ(scratch->Height(), 512u);
    EXPECT_EQ(scratch->Format(), kPixelFormatRGBA8);
    EXPECT_EQ(scratch->Slots().size(), 1u);
    // A smaller request returns the same array, still 512 wide, so a caller must not take the
    // requested side for the scratch array's width.
    EXPECT_EQ(array->GetScratchArray(128), scratch);
    struct SCase
    {
        uint32_t format, scratch;
    };
    // Pairs of format index and expected scratch format index. Several formats share one scratch
    // format, and 21 maps to itself.
    const SCase cases[] = {{47, 5}, {51, 1}, {52, 3}, {53, 20}, {43, 6}, {55, 6}, {10, 6}, {21, 21}};
    for (const SCase& c : cases)
        EXPECT_EQ(GetScratchPixelFormat(c.format), c.scratch) << c.format;
}

TEST(PackHalf, RoundsClampsAndKeepsSpecialValues)
{
    // 65520 lies halfway between 65504, the largest finite half, and 65536, and rounds up to
    // infinity, 0x7C00. NaN must keep a nonzero mantissa, or it would read as infinity.
    const auto packed = PackHalf4(1.0f, -2.0f, 65520.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(packed[0], 0x3C00);
    EXPECT_EQ(packed[1], 0xC000);
    EXPECT_EQ(packed[2], 0x7C00);
    EXPECT_EQ(packed[3], 0x7E00);
    // The smallest half above zero is 2^-24, about 5.96e-8, so this input must round to the lowest
    // mantissa bit and not to zero.
    EXPECT_EQ(PackHalf(5.96e-8f), 0x0001);
    EXPECT_EQ(PackHalf(-std::numeric_limits<float>::infinity()), 0xFC00);
    EXPECT_EQ(PackHalf(-0.0f), 0x8000);
    EXPECT_EQ(PackHalf(0.5f), 0x3800);
    EXPECT_EQ(PackHalf(65504.0f), 0x7BFF);
    EXPECT_EQ(PackHalf(1e10f), 0x7C00);
}
