// Height layers as a mod brings them: the layer's Area and flags and its Heightmap.tif, read,
// baked when not yet baked, and filled into an area and a menu texture. A layer that is refused
// leaves its file as it was; a baked file keeps its size; the fills stay inside their buffers.
// Input: 16 bytes of Area (four little-endian floats), one byte of flags (1 baked, 2 bathymetry,
// 4 no Area at all), then the file's bytes.
// Reader: game/sim/world/HeightLayers.cpp
#include "engine/core/NodePath.h"
#include "engine/files/FileNode.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/ImageFile.h"
#include "game/sim/world/HeightLayers.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::string ReadWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    SetImageSideLimit(16384);
    SetImagePixelLimit(uint64_t{1} << 22);
    if (size < 17)
        return 0;
    F32X4 area;
    std::memcpy(&area, data, 16);
    const uint8_t flags = data[16];
    const std::filesystem::path folder = std::filesystem::path(FuzzFolder()) / "HeightLayer" / "Layer";
    std::filesystem::create_directories(folder);
    const std::string file(reinterpret_cast<const char*>(data) + 17, size - 17);
    std::ofstream(folder / "Heightmap.tif", std::ios::binary | std::ios::trunc).write(file.data(),
                                                                                       static_cast<std::streamsize>(file.size()));
    std::error_code ignored;
    std::filesystem::remove(folder / "Layer.qor", ignored);

    CHandle layers = CreateNode(CName(u"Group"), CName(u"Heightmap"), GetRootNode());
    CHandle layer = CreateNode(CName(u"Group:File"), CName(u"Layer"), layers);
    CFileNodeCore* node = AsFileNode(layer);
    if (node == nullptr)
        FuzzAbort("a layer node can be made");
    node->AutoLoadProperty().SetBool(false);
    node->SetFile((folder / "Layer.qor").u16string());
    if ((flags & 4) == 0)
        dynamic_cast<CF32x4*>(CreateNode(CName(u"F32x4"), CName(u"Area"), layer).As<CNode>())->ValueProperty().Set(area);
    dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Baked"), layer).As<CNode>())
        ->ValueProperty()
        .SetBool((flags & 1) != 0);
    if ((flags & 2) != 0)
        dynamic_cast<CBool*>(CreateNode(CName(u"Bool"), CName(u"Bathymetry"), layer).As<CNode>())
            ->ValueProperty()
            .SetBool(true);

    CHeightLayers list;
    const std::u16string text = list.Load(layers.As<CNode>());
    const std::string after = ReadWhole(folder / "Heightmap.tif");
    if (list.GetCount() > 1)
        FuzzAbort("one layer node makes one layer at most");
    if (list.GetCount() == 0 && (text != u"Layer Layer has been discarded.\n" || after != file))
        FuzzAbort("a discarded layer has its line and its file untouched");
    if (list.GetCount() == 1)
    {
        if (!text.empty() || after.size() != file.size())
            FuzzAbort("a kept layer has no line and its file keeps its size");
        const CHeightLayer& kept = list.Get(0);
        if (kept.dataOffset + uint64_t{kept.fileWidth} * kept.fileHeight * 2 > file.size())
            FuzzAbort("a kept layer's samples lie inside its file");
        // Fill over the layer and around it; rectangles far outside miss it.
        const F32X4 rectangles[] = {kept.fileArea,
                                    F32X4{kept.fileArea.x - 1.0f, kept.fileArea.y - 1.0f,
                                          (kept.fileArea.x + kept.fileArea.z) * 0.5f,
                                          (kept.fileArea.y + kept.fileArea.w) * 0.5f}};
        std::vector<uint16_t> pixels(17 * 9 + 1, 0xABCD);
        for (const F32X4& rectangle : rectangles)
        {
            F32X2 range{0.0f, 0.0f};
            list.FillAreaHeightTexture(pixels.data(), 17, 9, rectangle, 1.0f, &range, 0.0f, 40030.176f);
            list.FillAreaHeightTexture(pixels.data(), 17, 9, rectangle, 2.0f, nullptr, 0.0f, 40030.176f);
            list.FillMenuHeightTexture(pixels.data(), 17, 9, rectangle);
            if (pixels.back() != 0xABCD)
                FuzzAbort("a fill stays inside its texels");
            if (!list.Get(0).window.empty())
                FuzzAbort("a fill frees its windows");
        }
    }
    list.Clear();
    if (CNode* n = layers.As<CNode>())
        n->Destroy();
    FuzzForgetEvents();
    return 0;
}
