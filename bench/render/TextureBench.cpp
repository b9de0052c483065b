// Texture arrays and image files. Run under a display (xvfb-run) with LIBGL_ALWAYS_SOFTWARE=1.
// SlotRequests: 1,000 requests a frame for unchanged images in one CTextureArray, against a hand
// loop comparing the same stamps (goal: within 2x). PngRead: a 2048 x 2048 PNG through
// ReadImageData, against stbi_load_from_memory on the same bytes (goal: within 1.2x).
// PngLoad4096: the load job's decode of a 4096 x 4096 PNG into its record (goal: within 1.05x of
// the decode before the file-size and truncation checks), against stb on the same bytes.
#include "bench/support/Pairs.h"
#include "bench/support/BenchRender.h"
#include "engine/core/NodePath.h"
#include "engine/core/NodeType.h"
#include "engine/files/Stream.h"
#include "engine/main/Engine.h"
#include "engine/render/Device.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureArray.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Compares the engine's image handling with simpler yardsticks in two areas: asking a texture
// array for the slots of unchanged images, and decoding PNG data held in memory. The slot
// benchmarks share one scene whose images are uploaded before timing, so the loops see only repeat
// requests. The PNG benchmarks encode a synthetic picture once per size and feed the same bytes to
// the engine and to stb. Inputs are built on first use and kept in function-local statics, outside
// the timed loops.
constexpr int kNodes = 1000;

// The three vectors run in parallel: index i is the same image in each. Slots and stamps serve the
// hand loop and are filled only if the array was created.
struct SSlotScene
{
    std::unique_ptr<CTextureArray> array;
    std::vector<CHandle> nodes;
    std::vector<int32_t> slots;
    std::vector<uint64_t> stamps;
};

// The scene is allocated once and not deleted, so its texture array is not torn down among the
// static destructors at exit. Callers must test the array for null, since the scene itself is
// returned either way.
SSlotScene* SlotScene()
{
    static SSlotScene* scene = [] {
        auto* made = new SSlotScene;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        qor_bench::RequireRenderDevice();
        RegisterEngineNodeTypes();
        RegisterRenderNodeTypes();
        // Size and format match the images made below, and the capacity equals their number, so
        // every image can hold a slot at the same time.
        made->array = CreateTextureArray(4, 4, kNodes, kPixelFormatRGBA8, 1, 0);
        for (int i = 0; i < kNodes; ++i)
        {
            // Three base-26 digits, lowest first, keep the names distinct: i = 0 gives IAAA and i
            // = 999 gives ILMB.
            const std::u16string name = u"I" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                        std::u16string(1, char16_t(u'A' + i / 26 % 26)) +
                                        std::u16string(1, char16_t(u'A' + i / 676));
            CHandle node = CreateNode(CName(u"Image"), CName(name.c_str()), GetRootNode());
            CImage* image = node.As<CImage>();
            image->SizeProperty().Set(U32X2{4, 4});
            image->PixelFormatProperty().SetIndex(kPixelFormatRGBA8);
            // 4 x 4 pixels of four bytes are 64 bytes. The fill is i modulo 256, so image 256 has
            // the same pixels as image 0.
            image->BufferProperty().Set(std::vector<uint8_t>(64, uint8_t(i)));
            made->nodes.push_back(node);
        }
        if (made->array != nullptr)
            for (const CHandle& node : made->nodes)
            {
                // This first request does the one-off work for the image. The stamp is read after
                // it, so the hand loop finds the stored stamp no older than the node's.
                made->slots.push_back(made->array->AssignSlot(node, -1));
                made->stamps.push_back(node.As<CNode>()->GetTouchStamp());
            }
        return made;
    }();
    return scene;
}

// Repeats the request made during set-up for images that have not changed since. Summing the slots
// gives the optimizer a result it must keep.
void SlotRequestsOurs(benchmark::State& state)
{
    SSlotScene* scene = SlotScene();
    if (scene->array == nullptr)
    {
        state.SkipWithError("no render device");
        return;
    }
    for (auto _ : state)
    {
        int32_t sum = 0;
        for (const CHandle& node : scene->nodes)
            sum += scene->array->AssignSlot(node, -1);
        benchmark::DoNotOptimize(sum);
    }
    // Counts single requests, 1000 per iteration, so the rate is per image and not per frame.
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(SlotRequestsOurs);

// The yardstick: each node's slot kept by hand, its upload stamp compared with its touch stamp.
void SlotRequestsHandLoop(benchmark::State& state)
{
    SSlotScene* scene = SlotScene();
    if (scene->array == nullptr)
    {
        state.SkipWithError("no render device");
        return;
    }
    for (auto _ : state)
    {
        int32_t sum = 0;
        for (size_t i = 0; i < scene->nodes.size(); ++i)
        {
            const CNode* node = scene->nodes[i].As<CNode>();
            // The conditional applies to the whole && expression: a handle that no longer
            // resolves, or a node touched after its stored stamp, counts as -1.
            sum += node != nullptr && scene->stamps[i] >= node->GetTouchStamp() ? scene->slots[i] : -1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(SlotRequestsHandLoop);
QOR_BENCH_PAIR("Texture slot requests", "SlotRequestsOurs", "SlotRequestsHandLoop", 2.0);

// Builds an RGBA picture of side x side pixels and returns it encoded as PNG. The seed is fixed,
// so each run decodes identical bytes and timings can be compared between runs.
std::vector<uint8_t> MakePng(int side)
{
    std::vector<uint8_t> pixels(size_t(side) * side * 4);
    // A photograph-like mix: smooth gradients with some noise, so the filters and inflate work.
    uint32_t seed = 12345;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
            seed = seed * 1664525u + 1013904223u;
            uint8_t* p = &pixels[(size_t(y) * side + x) * 4];
            // The top three bits add noise of 0 to 7, and the line below adds 0 to 3 from two
            // bits. The cast wraps: x = 2047 gives 255, and noise of 7 makes 262, stored as 6.
            p[0] = uint8_t(x / 8 + (seed >> 29));
            p[1] = uint8_t(y / 8 + (seed >> 30));
            p[2] = uint8_t((x + y) / 16);
            p[3] = 255;
        }
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(context);
            // Appends instead of assigning, so the result is right however many pieces the encoder
            // hands over.
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, side, side, 4, pixels.data(), side * 4);
    return out;
}

// The first call pays for encoding. The benchmarks call it before their loops, so that cost is not
// timed.
const std::vector<uint8_t>& PngBytes()
{
    static const std::vector<uint8_t> bytes = MakePng(2048);
    return bytes;
}

void PngReadOurs(benchmark::State& state)
{
    const std::vector<uint8_t>& png = PngBytes();
    std::vector<uint8_t> pixels;
    for (auto _ : state)
    {
        // A new reader in each iteration starts at the first byte again; the info and data calls
        // below then share it.
        CMemoryReader reader(png.data(), png.size());
        uint32_t width = 0, height = 0, format = 0, mips = 0;
        // The returned size sets the length of the buffer that the data call fills, so the info
        // call must come first. A size of 0 leaves the buffer empty and ends the benchmark with an
        // error. The vector lives outside the loop, so later iterations reuse its memory.
        pixels.resize(ReadImageInfo(reader, width, height, format, mips));
        if (pixels.empty() || !ReadImageData(reader, pixels.data()))
        {
            state.SkipWithError("the PNG did not read");
            return;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    // Counts compressed PNG bytes, not decoded pixels. The stb side counts the same way, which
    // keeps the two rates comparable.
    state.SetBytesProcessed(state.iterations() * int64_t(png.size()));
}
BENCHMARK(PngReadOurs)->Unit(benchmark::kMillisecond);

void PngReadStb(benchmark::State& state)
{
    const std::vector<uint8_t>& png = PngBytes();
    for (auto _ : state)
    {
        int width = 0, height = 0, channels = 0;
        // The final 0 asks stb to keep the file's own channel count, four here, so no channel
        // conversion is timed.
        stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 0);
        benchmark::DoNotOptimize(pixels);
        // stb allocates a new image on every call, so this free is needed in each iteration, and
        // both count towards its time.
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(png.size()));
}
BENCHMARK(PngReadStb)->Unit(benchmark::kMillisecond);
QOR_BENCH_PAIR("PNG 2048 read", "PngReadOurs", "PngReadStb", 1.2);

// Kept apart from the smaller picture, so a run filtered to one size encodes only that size.
// Encoding this one needs 4096 x 4096 x 4 = 67,108,864 bytes of pixels.
const std::vector<uint8_t>& Png4096Bytes()
{
    static const std::vector<uint8_t> bytes = MakePng(4096);
    return bytes;
}

void PngLoad4096Ours(benchmark::State& state)
{
    const std::vector<uint8_t>& png = Png4096Bytes();
    // Declared outside the loop, so one vector is handed to every decode and its capacity can be
    // reused.
    std::vector<uint8_t> record;
    for (auto _ : state)
    {
        CMemoryReader reader(png.data(), png.size());
        if (!DecodeImageRecord(reader, u"png", record))
        {
            state.SkipWithError("the PNG did not read");
            return;
        }
        benchmark::DoNotOptimize(record.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(png.size()));
}
BENCHMARK(PngLoad4096Ours)->Unit(benchmark::kMillisecond);

// Decodes the bytes that the record benchmark uses, but yields bare pixels and builds no record.
void PngLoad4096Stb(benchmark::State& state)
{
    const std::vector<uint8_t>& png = Png4096Bytes();
    for (auto _ : state)
    {
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(png.size()));
}
BENCHMARK(PngLoad4096Stb)->Unit(benchmark::kMillisecond);
// Carries no goal, because the 1.05 named at the top is measured against an earlier decode and not
// against stb.
QOR_BENCH_PAIR("PNG 4096 load", "PngLoad4096Ours", "PngLoad4096Stb", qor_bench::kNoAim);
} // namespace
