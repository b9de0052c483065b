/*
 * Checks the image and texture nodes: how their buffers follow size, format and levels, how files
 * are loaded and saved, and how pixels travel to the device and back. The fixture starts the test
 * device, the temporary folder, a worker pool and the node types, and takes them down again after
 * each test. File tests write encoded bytes into the folder, and Load pumps events until the node
 * has finished with them. The expected pixels come mostly from TextureNodePattern, turned by
 * Flipped where the row order changes.
 */
#include "engine/core/Event.h"
#include "engine/core/Job.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/FileStream.h"
#include "engine/main/Engine.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "tests/engine/files/TempFolder.h"
#include "tests/support/GlHarness.h"
#include "tests/support/LogCapture.h"

#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace
{
using TextureNodeBytes = std::vector<uint8_t>;

// Has the signature of the stb writer callback. The encoder may call it several times for one
// image, so each piece is added at the end of the vector passed as context.
void Append(void* context, void* data, int size)
{
    auto* out = static_cast<TextureNodeBytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

TextureNodeBytes TextureNodePattern(uint32_t w, uint32_t h, uint32_t n)
{
    TextureNodeBytes pixels(static_cast<size_t>(w) * h * n);
    // The integer division comes first and gives the row number, so each row is shifted by a
    // further 41. Without that term the rows of a 256 wide image with 4 channels would be
    // identical, because 1024 * 5 is a multiple of 256, and a wrong row order would go unseen.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 5 + i / (w * n) * 41);
    return pixels;
}

TextureNodeBytes Flipped(const TextureNodeBytes& pixels, uint32_t w, uint32_t h, uint32_t format)
{
    TextureNodeBytes out(pixels.size());
    CopyImageFlipped(out.data(), pixels.data(), w, h, format);
    return out;
}

class TextureNodeTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        // The device comes first, so that a machine without a display skips the test before the
        // folder, the workers or the types are set up.
        if (!StartTestDevice())
            GTEST_SKIP() << "no display (scripts/test runs the tests under xvfb-run)";
        TempFolderTest::SetUp();
        RegisterEngineNodeTypes();
        StartWorkerPool(2);
        // The types without the module node: its destruction would stop the harness's device.
        RegisterRenderNodeTypes();
    }
    void TearDown() override
    {
        // The workers stop before the types and the root node go, so no job is left running on a
        // node that is being destroyed. Pending events are cancelled after that, and the folder
        // goes last.
        StopWorkerPool();
        UnregisterEngineNodeTypes();
        DestroyAllNodeTypes();
        DestroyRootNode();
        CancelEvents(nullptr);
        TempFolderTest::TearDown();
    }

    CHandle Make(const char16_t* type, const char16_t* name)
    {
        return CreateNode(CName(type), CName(name), GetRootNode());
    }

    void Write(const std::string& name, const TextureNodeBytes& bytes)
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be loaded straight away. An existing file of that name is replaced.
        std::ofstream(Native(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    /// Sets File and waits until the load has ended.
    bool Load(CFileNodeCore* file, const std::string& name)
    {
        file->FileProperty().Set(Wide(name));
        // Results arrive through events, so waiting without pumping would not end the load. The
        // wait gives up after 3000 rounds of at least 1 ms each. True means only that loading has
        // ended: a broken file returns true as well, so callers check GetReady or the log.
        for (int i = 0; i < 3000; ++i)
        {
            PumpEvents();
            DeleteFinishedJobs();
            if (!file->IsLoading())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};
} // namespace

TEST_F(TextureNodeTest, ImageBufferFollowsSizeFormatAndLevels)
{
    CHandle node = Make(u"Image", u"I");
    CImage* image = node.As<CImage>();
    // 64 * 32 * 4 gives 8192 bytes. Raising LodMax to 1 adds a level of 32 x 16, another 2048
    // bytes, for 10240 in total.
    image->SizeProperty().Set(U32X2{64, 32});
    image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    EXPECT_EQ(image->BufferProperty().Get().size(), 8192u);
    image->BufferProperty().GetStored()[0] = 7;
    image->LodMaxProperty().Set(1);
    EXPECT_EQ(image->BufferProperty().Get().size(), 10240u);
    EXPECT_EQ(image->BufferProperty().Get()[0], 7) << "bytes already there are kept";
    image->PixelFormatProperty().SetIndex(kPixelFormatUnknown);
    EXPECT_TRUE(image->BufferProperty().Get().empty());
    image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    image->SizeProperty().Set(U32X2{GetImageSideLimit() + 1, 1});
    EXPECT_TRUE(image->BufferProperty().Get().empty()) << "a side past the limit has no pixels";
}

TEST_F(TextureNodeTest, ChangedRectanglesMergeWithTheOnesTheyTouch)
{
    struct SCase
    {
        std::vector<U32X4> added; // x, y, width, height
        // Unlike the added ones, these hold left, top, right and bottom: x 5 with width 4 comes
        // back as 5 and 9. The first case shows that rectangles sharing an edge merge, the second
        // that a gap of one column keeps them apart.
        std::vector<U32X4> expected;
    };
    const SCase cases[] = {
        {{{0, 0, 4, 4}, {4, 0, 4, 4}}, {{0, 0, 8, 4}}},
        {{{0, 0, 4, 4}, {5, 0, 4, 4}}, {{0, 0, 4, 4}, {5, 0, 9, 4}}},
        {{{0, 0, 3, 3}, {10, 10, 2, 2}, {3, 3, 6, 6}}, {{0, 0, 12, 12}}},
    };
    for (const SCase& c : cases)
    {
        CHandle node = Make(u"Image", u"R");
        CImage* image = node.As<CImage>();
        image->SizeProperty().Set(U32X2{16, 16});
        for (const U32X4& r : c.added)
            image->AddDirtyRect(r.x, r.y, r.z, r.w);
        ASSERT_EQ(image->GetDirtyRects().size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            const U32X4 got = image->GetDirtyRects()[i], want = c.expected[i];
            EXPECT_TRUE(got.x == want.x && got.y == want.y && got.z == want.z && got.w == want.w) << i;
        }
        // The next case creates its node under the same name, so this one has to go first.
        node.As<CNode>()->Destroy();
    }
}

TEST_F(TextureNodeTest, Texture2UploadsItsBufferAndReadsItBackFromTheDevice)
{
    CHandle node = Make(u"Texture2", u"T");
    CTexture2* texture = node.As<CTexture2>();
    // The node has neither a size nor a format yet; it becomes ready once both are set.
    EXPECT_FALSE(texture->GetReady());
    texture->SizeProperty().Set(U32X2{256, 128});
    texture->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    ASSERT_TRUE(texture->GetReady());
    ASSERT_TRUE(texture->IsMarked());
    const TextureNodeBytes pixels = TextureNodePattern(256, 128, 4);
    texture->BufferProperty().Set(pixels);
    // GetStored shows the CPU side only, while Get reads the pixels back from the device. That is
    // why the first is empty and the second still returns everything.
    EXPECT_TRUE(texture->BufferProperty().GetStored().empty()) << "the CPU copy goes after the upload";
    EXPECT_EQ(texture->BufferProperty().Get(), pixels);

    // The chain for 256 x 128 ends at level 7, which is 2 x 1: the shorter side, 2^7, decides.
    // From here on Get returns all eight levels, packed together.
    texture->FilterProperty().SetIndex(2);
    EXPECT_EQ(GetTextureMaxLevel(texture->GetDeviceTexture()), 7u);
    EXPECT_EQ(texture->BufferProperty().Get().size(), GetImageByteSize(kPixelFormatRGBA8, 256, 128, 7));

    // 100 bytes are far fewer than level 0 needs, so the upload is refused as a whole and the
    // device keeps its old pixels. The comparison below takes only the start of what Get returns,
    // since the generated levels follow level 0.
    TextureNodeBytes shortBuffer(100, 1);
    {
        CLogCapture log;
        texture->BufferProperty().Set(shortBuffer);
        log.Pump();
        EXPECT_TRUE(log.Contains(u"not uploaded"));
    }
    EXPECT_EQ(TextureNodeBytes(texture->BufferProperty().Get().begin(),
                               texture->BufferProperty().Get().begin() + pixels.size()),
              pixels);

    // A disabled node gives up its device texture, and enabling it creates one again, so a texture
    // id must not be kept across a change of state.
    node.As<CNode>()->SetState(kStateDisabled);
    EXPECT_EQ(texture->GetDeviceTexture(), 0u);
    node.As<CNode>()->SetState(kStateEnabled);
    EXPECT_NE(texture->GetDeviceTexture(), 0u);

    CHandle tiny = Make(u"Texture2", u"Tiny");
    CTexture2* one = tiny.As<CTexture2>();
    one->SizeProperty().Set(U32X2{1, 1});
    one->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    one->FilterProperty().SetIndex(2);
    EXPECT_EQ(one->FilterProperty().GetIndex(), 1u) << "a 1 x 1 texture has no levels to sample";
}

TEST_F(TextureNodeTest, Texture2FileLoadsEachFormatWithRowsByTheExtensionRule)
{
    const uint32_t w = 8, h = 4;
    const TextureNodeBytes rgba = TextureNodePattern(w, h, 4);
    const TextureNodeBytes rgb = TextureNodePattern(w, h, 3);
    TextureNodeBytes png, tga, jpg;
    stbi_write_png_to_func(Append, &png, w, h, 4, rgba.data(), w * 4);
    stbi_write_tga_to_func(Append, &tga, w, h, 3, rgb.data());
    // JPEG is lossy, so an even grey is used, which survives encoding within the tolerance of 3
    // given below.
    TextureNodeBytes flat(w * h * 3, 128);
    stbi_write_jpg_to_func(Append, &jpg, w, h, 3, flat.data(), 95);
    TextureNodeBytes dds;
    {
        // Collects the DDS bytes in memory. Seek refuses, so the image has to be written from
        // front to back in one pass. The target vector must be set before the first Write.
        struct CVec : CStreamWriter
        {
            TextureNodeBytes* out;
            size_t Write(const void* b, size_t n) override
            {
                out->insert(out->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
                return n;
            }
            bool Seek(uint64_t) override { return false; }
            int64_t Tell() override { return 0; }
            bool Truncate(uint64_t) override { return false; }
            uint64_t Size() override { return out->size(); }
            std::unique_ptr<CStreamWriter> Reopen() override { return nullptr; }
            bool Flush() override { return true; }
        } writer;
        writer.out = &dds;
        ASSERT_TRUE(WriteDdsImage(writer, rgba.data(), w, h, kPixelFormatRGBA8, 0));
    }
    // A minimal little-endian TIFF built by hand: 8 bytes of header, whose last four point at
    // offset 8, then the number of entries, 5, in two bytes.
    TextureNodeBytes tif = {'I', 'I', 42, 0, 8, 0, 0, 0, 5, 0};
    auto put = [&tif](uint32_t v, int n) {
        // Low byte first, as the II mark demands: put(256, 2) adds 0 and then 1.
        for (int i = 0; i < n; ++i)
            tif.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Each entry is tag, type, count and value, 2 + 2 + 4 + 4 = 12 bytes, in rising tag order. The
    // pixels start at 10 + 60 + 4 = 74: header and count, five entries, and the closing zero
    // offset. Adding an entry means changing both the count above and this sum.
    const uint32_t entries[5][4] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {273, 4, 1, 10 + 60 + 4},
                                    {277, 3, 1, 4}};
    for (const auto& e : entries)
    {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
        put(e[3], 4);
    }
    put(0, 4);
    tif.insert(tif.end(), rgba.begin(), rgba.end());
    Write("a.png", png);
    Write("a.tga", tga);
    Write("a.jpg", jpg);
    Write("a.dds", dds);
    Write("a.tif", tif);
    std::vector<float> light(w * h * 3, 0.5f);
    TextureNodeBytes hdr;
    stbi_write_hdr_to_func(Append, &hdr, w, h, 3, light.data());
    Write("a.hdr", hdr);

    struct SCase
    {
        const char* file;
        uint32_t format;
        TextureNodeBytes upright; // rows as the file holds them, first row first
        uint32_t tolerance;
    };
    const SCase cases[] = {
        {"a.png", 10, Flipped(rgba, w, h, 6), 0}, // the rows turned: bottom row first
        {"a.tga", 9, Flipped(rgb, w, h, 5), 0},
        {"a.dds", 10, rgba, 0},                     // kept
        {"a.jpg", 9, flat, 3},                      // kept
        {"a.tif", 10, Flipped(rgba, w, h, 6), 0},  // kept as the reader turned them
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.file);
        CHandle node = Make(u"Texture2:File", u"F");
        CTexture2File* texture = node.As<CTexture2File>();
        ASSERT_TRUE(Load(texture, c.file));
        ASSERT_TRUE(texture->GetReady());
        EXPECT_EQ(texture->PixelFormatProperty().GetIndex(), c.format);
        EXPECT_EQ(texture->BufferFormatProperty().GetIndex(), c.format);
        const TextureNodeBytes read = texture->BufferProperty().Get();
        ASSERT_EQ(read.size(), c.upright.size());
        for (size_t i = 0; i < read.size(); ++i)
            ASSERT_NEAR(read[i], c.upright[i], c.tolerance) << i;
        node.As<CNode>()->Destroy();
    }

    CHandle node = Make(u"Texture2:File", u"H");
    CTexture2File* texture = node.As<CTexture2File>();
    ASSERT_TRUE(Load(texture, "a.hdr"));
    EXPECT_EQ(texture->PixelFormatProperty().GetIndex(), 26u);
    const TextureNodeBytes floats = texture->BufferProperty().Get();
    // 12 bytes a pixel are three 32-bit floats. The HDR encoding stores them with less precision,
    // hence the tolerance on 0.5.
    ASSERT_EQ(floats.size(), w * h * 12);
    float value;
    std::memcpy(&value, floats.data(), 4);
    EXPECT_NEAR(value, 0.5f, 0.01f);

    CHandle broken = Make(u"Texture2:File", u"B");
    Write("bad.png", TextureNodeBytes{'x', 'y'});
    // The capture must exist before the load starts, or the failure message would be missed.
    CLogCapture log;
    ASSERT_TRUE(Load(broken.As<CTexture2File>(), "bad.png"));
    log.Pump();
    EXPECT_TRUE(log.Contains(u"failed to load File"));
    EXPECT_FALSE(broken.As<CTexture2File>()->GetReady());
}

TEST_F(TextureNodeTest, SavesWriteDdsThatReloadsIdentical)
{
    const uint32_t w = 4, h = 4;
    const TextureNodeBytes rgba = TextureNodePattern(w, h, 4);
    TextureNodeBytes png;
    stbi_write_png_to_func(Append, &png, w, h, 4, rgba.data(), w * 4);
    Write("s.png", png);

    CHandle node = Make(u"Texture2:File", u"S");
    CTexture2File* texture = node.As<CTexture2File>();
    ASSERT_TRUE(Load(texture, "s.png"));
    const TextureNodeBytes loaded = texture->BufferProperty().Get();
    // Saving a node loaded from a PNG writes s.dds beside it and changes the node's own file name
    // to match. That change must not set off a load, unlike a name set by the user of the node.
    ASSERT_TRUE(texture->Save(nullptr));
    EXPECT_EQ(texture->GetExtension(), u"dds");
    EXPECT_FALSE(texture->IsLoading()) << "the new name starts no load";
    ASSERT_TRUE(std::filesystem::exists(Native("s.dds")));

    CHandle again = Make(u"Texture2:File", u"Again");
    ASSERT_TRUE(Load(again.As<CTexture2File>(), "s.dds"));
    EXPECT_EQ(again.As<CTexture2File>()->PixelFormatProperty().GetIndex(), 10u);
    EXPECT_EQ(again.As<CTexture2File>()->BufferProperty().Get(), loaded);

    CHandle image = Make(u"Image:File", u"I");
    CImageFile* file = image.As<CImageFile>();
    ASSERT_TRUE(Load(file, "s.png"));
    EXPECT_EQ(file->PixelFormatProperty().GetIndex(), 10u) << "SRGBA8";
    EXPECT_EQ(file->BufferProperty().Get(), Flipped(rgba, w, h, 6));
    // The PNG no longer holds any pixels, so a Save that went back to it would have nothing to
    // write. The pixels must come from the node's buffer.
    Write("s.png", TextureNodeBytes{});
    ASSERT_TRUE(file->Save(nullptr));
    std::ifstream in(Native("s.dds"), std::ios::binary);
    const TextureNodeBytes saved((std::istreambuf_iterator<char>(in)), {});
    // A DDS file starts with a 4 byte magic and a 124 byte header, so the pixels begin at 128. The
    // flags follow the magic and the header size, at offset 8. 0x1007 are the flags the format
    // requires, which leaves 0x20000000 as the engine's mark.
    ASSERT_GT(saved.size(), 128u);
    uint32_t flags;
    std::memcpy(&flags, saved.data() + 8, 4);
    EXPECT_EQ(flags, 0x20001007u) << "RGBA8 with the engine's mark";
    EXPECT_EQ(TextureNodeBytes(saved.begin() + 128, saved.end()), Flipped(rgba, w, h, 6));
}

TEST_F(TextureNodeTest, ImageTextureReadsTheTexturesPixels)
{
    CHandle source = Make(u"Texture2", u"Src");
    CTexture2* texture = source.As<CTexture2>();
    texture->SizeProperty().Set(U32X2{8, 8});
    texture->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    const TextureNodeBytes pixels = TextureNodePattern(8, 8, 4);
    texture->BufferProperty().Set(pixels);

    CHandle node = Make(u"Image:Texture", u"Copy");
    CImageTexture* image = node.As<CImageTexture>();
    // The link alone is not enough: the copy reads pixels in its own format, so the buffer stays
    // empty until that is set. The size, by contrast, is taken from the source.
    image->TextureProperty().SetLinkText(u"/Src");
    EXPECT_TRUE(image->BufferProperty().Get().empty()) << "an Unknown format reads nothing";
    image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    EXPECT_EQ(image->SizeProperty().Get().x, 8u);
    EXPECT_TRUE(image->GetReady());
    EXPECT_EQ(image->BufferProperty().Get(), pixels);

    TextureNodeBytes changed = pixels;
    changed[0] = 255;
    texture->BufferProperty().Set(changed);
    EXPECT_EQ(image->BufferProperty().Get(), changed) << "a touch of the source reads it again";

    source.As<CNode>()->Destroy();
    // Setting the same path again makes the node look it up afresh. With the source destroyed it
    // finds nothing, so the node is no longer ready and must not go on serving the old pixels.
    image->TextureProperty().SetLinkText(u"/Src");
    EXPECT_FALSE(image->GetReady());
    EXPECT_TRUE(image->BufferProperty().Get().empty());
}

TEST_F(TextureNodeTest, FilteredMipModesRunTheDownsamplePass)
{
    CHandle node = Make(u"Texture2", u"Checker");
    CTexture2* texture = node.As<CTexture2>();
    texture->SizeProperty().Set(U32X2{2, 2});
    texture->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
    texture->FilterProperty().SetIndex(2);
    texture->MipmapProperty().SetIndex(4); // Max
    // Only one pixel differs from black, which keeps the modes apart: the largest red of the four
    // is 200, the mean is 200 / 4 = 50. A 2 x 2 texture has a 1 x 1 level 1, so four bytes hold
    // the whole result.
    texture->BufferProperty().Set(TextureNodeBytes{0, 0, 0, 255, 200, 10, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});
    texture->UpdateMipmaps();
    TextureNodeBytes level1(4);
    ReadTextureLevel(texture->GetDeviceTexture(), 1, level1.data(), 0);
    EXPECT_EQ(level1, (TextureNodeBytes{200, 10, 0, 255})) << "the largest of the four";
    // No UpdateMipmaps call follows here: changing the mode has to rebuild the levels by itself.
    // The tolerance of 1 allows for rounding in the pass.
    texture->MipmapProperty().SetIndex(1); // Mean
    ReadTextureLevel(texture->GetDeviceTexture(), 1, level1.data(), 0);
    EXPECT_NEAR(level1[0], 50, 1);
}
