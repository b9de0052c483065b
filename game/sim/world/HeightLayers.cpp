// Height layers: reading, baking, windows, heights and the height textures.
#include "game/sim/world/HeightLayers.h"

#include "engine/core/Log.h"
#include "engine/core/Node.h"
#include "engine/core/NodePath.h"
#include "engine/files/FileNode.h"
#include "engine/files/FileStream.h"
#include "engine/files/FileUtil.h"
#include "engine/files/Stream.h"
#include "engine/nodes/value/ValueNode.h"
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/Texture2.h"
#include "platform/File.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace
{
constexpr const char16_t* kLayerFile = u"Heightmap.tif";
/// The baked file is written beside the original under this name and then replaces it.
constexpr const char16_t* kBakeTemporary = u"Heightmap.tif.baking~";
/// The original keeps this name until the layer's node file holds `Baked`; then it goes.
constexpr const char16_t* kBakeBackup = u"Heightmap.tif.unbaked~";
// Layer files must report this format, and the height textures are set to it, so a sample and a
// texel are both 16-bit words.
constexpr uint32_t kFormatR16 = 2;
// This is what EncodeSample gives for 0 metres: (10000 * 65535 + 10000) / 20000 = 32768. It also
// answers for places where no layer has heights.
constexpr float kSeaLevelEncoded = 32768.0f;
constexpr float kDegreesToRadians = 0.017453292f;

/// The first pixel byte of a TIFF the image reader accepted: the first strip's offset, inline in
/// the directory entry when the strip table fits there, else the table's first element.
bool FindTiffDataOffset(CStreamReader& stream, uint64_t& offset)
{
    uint8_t head[8];
    if (!ReadExactlyAt(stream, 0, head, sizeof head))
        return false;
    // The header holds the offset of the first directory in its last four bytes, read here as
    // little-endian.
    const uint64_t directory = LoadLe32(head + 4);
    uint8_t countBytes[2];
    if (!ReadExactlyAt(stream, directory, countBytes, 2))
        return false;
    const uint16_t count = LoadLe16(countBytes);
    for (uint16_t i = 0; i < count; ++i)
    {
        uint8_t entry[12];
        if (!ReadExactlyAt(stream, directory + 2 + uint64_t{i} * 12, entry, sizeof entry))
            return false;
        if (LoadLe16(entry) != 273)
            continue;
        const uint16_t type = LoadLe16(entry + 2);
        const uint32_t values = LoadLe32(entry + 4);
        // Bytes per element for the TIFF types SHORT, LONG and BYTE. With another type the entry's
        // last field is taken as the offset as it stands.
        const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : type == 1 ? 1 : 0;
        if (size == 0)
        {
            offset = LoadLe32(entry + 8);
            return true;
        }
        uint8_t outside[4] = {0, 0, 0, 0};
        // One LONG takes 4 bytes and sits in the entry itself; two take 8, so the entry then holds
        // the place of the table. The product is 64-bit so that a large count cannot wrap round to
        // a small one.
        const bool inline_ = uint64_t{values} * size <= 4;
        if (!inline_ && !ReadExactlyAt(stream, LoadLe32(entry + 8), outside, size))
            return false;
        const uint8_t* p = inline_ ? entry + 8 : outside;
        // Only the first strip's offset is kept. WriteBakedCopy and LoadWindow count rows from it,
        // which relies on the samples following each other without gaps.
        offset = size == 1 ? p[0] : size == 2 ? LoadLe16(p) : LoadLe32(p);
        return true;
    }
    return false;
}

/// A signed file sample in metres to the encoding, exactly: 3.27675 is 65535 / 20000, so the
/// integer form rounds halves away from zero (all values are non-negative) without float error.
uint16_t EncodeSample(int16_t metres)
{
    const int32_t clamped = std::clamp<int32_t>(metres, -10000, 10000);
    // After the clamp the sum is 0 to 20000, so the product is at most 1310700000 and fits 32
    // bits. The 10000 added below is half the divisor: -10000 m gives 0 and 10000 m gives 65535.
    const uint32_t scaled = static_cast<uint32_t>(clamped + 10000) * 65535u;
    return static_cast<uint16_t>((scaled + 10000u) / 20000u);
}

/// A position in samples as an index in [low, high]; NaN is low.
int64_t ClampedIndex(double value, int64_t low, int64_t high)
{
    // The comparisons are negated so that NaN, which fails them all, leaves here. The cast at the
    // end thus only sees values within the bounds, and it drops the fraction.
    if (!(value >= static_cast<double>(low)))
        return low;
    if (!(value <= static_cast<double>(high)))
        return high;
    return static_cast<int64_t>(value);
}

bool OverlapsWithEdges(const F32X4& a, const F32X4& b)
{
    // Here x and y are the low corner and z and w the high one. Areas that merely touch count as
    // overlapping; LoadWindow then gives them an empty window.
    return a.x <= b.z && b.x <= a.z && a.y <= b.w && b.y <= a.w;
}

CFileSystem* LayerFileSystem(CNode* node)
{
    // A missing node and a node without a file both end as null, which the callers report as a
    // file that does not open.
    CFileNodeCore* file = node != nullptr ? AsFileNode(node) : nullptr;
    return file != nullptr ? file->GetFileSystem() : nullptr;
}

/// The folder of the layer's file on disk, ending in "/"; empty when the file system has none.
std::u16string LayerFolderPath(CFileSystem* fileSystem)
{
    // An empty answer makes BakeLayer give up before it writes or renames any file.
    const char16_t* root = fileSystem->GetRoot(kLayerFile);
    if (root == nullptr)
        return {};
    std::u16string folder = root;
    NormalizePath(folder);
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder;
}

bool WriteAll(CStreamWriter& writer, const void* bytes, size_t count)
{
    // A short write counts as a failure, so a full disk cannot pass for a finished copy.
    return writer.Write(bytes, count) == count;
}

/// Copies count bytes from the reader at offset to the writer's position.
bool CopyBytes(CStreamReader& reader, uint64_t offset, uint64_t count, CStreamWriter& writer)
{
    std::vector<uint8_t> block(64 * 1024);
    // The count may exceed what memory should hold, so it goes block by block; a count of zero
    // copies nothing and succeeds.
    while (count > 0)
    {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count, block.size()));
        if (!ReadExactlyAt(reader, offset, block.data(), take) || !WriteAll(writer, block.data(), take))
            return false;
        offset += take;
        count -= take;
    }
    return true;
}

/// Writes the baked copy of the layer file to path: the bytes before and after the samples as
/// they are, every sample converted, each write checked.
bool WriteBakedCopy(CStreamReader& reader, const CHeightLayer& layer, const std::u16string& path)
{
    std::unique_ptr<CFileWriter> writer = CFileWriter::Create(path.c_str());
    if (writer == nullptr)
        return false;
    // A converted sample is as wide as the original, so no byte moves: the TIFF directory stays
    // valid, and so does layer.dataOffset, which LoadWindow uses after the bake.
    const uint64_t rowBytes = uint64_t{layer.fileWidth} * 2;
    const uint64_t end = layer.dataOffset + rowBytes * layer.fileHeight;
    bool ok = CopyBytes(reader, 0, layer.dataOffset, *writer);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; ok && y < layer.fileHeight; ++y)
    {
        ok = ReadExactlyAt(reader, layer.dataOffset + rowBytes * y, row.data(), row.size());
        for (size_t i = 0; ok && i < row.size(); i += 2)
        {
            const uint16_t encoded = EncodeSample(static_cast<int16_t>(LoadLe16(row.data() + i)));
            row[i] = static_cast<uint8_t>(encoded & 0xFF);
            row[i + 1] = static_cast<uint8_t>(encoded >> 8);
        }
        ok = ok && WriteAll(*writer, row.data(), row.size());
    }
    const uint64_t size = reader.Size();
    // Whatever follows the samples, such as a directory stored at the end, is kept. The comparison
    // stops the subtraction from wrapping when nothing follows.
    ok = ok && CopyBytes(reader, end, size > end ? size - end : 0, *writer);
    // Flush stands first so that it runs even after an earlier failure, and its own failure also
    // fails the copy.
    ok = writer->Flush() && ok;
    writer.reset();
    return ok;
}

/// Bakes the layer's file and records it in the layer's node file: the converted copy replaces
/// the file, the original is kept aside until the node file holds `Baked`, and is put back when
/// it cannot be saved, so that no state leaves a converted file that would be converted again.
bool BakeLayer(CNode* node, CStreamReader& reader, CHeightLayer& layer, CBool* baked, CFileSystem* fileSystem)
{
    const std::u16string folder = LayerFolderPath(fileSystem);
    const std::u16string target = folder + kLayerFile;
    const std::u16string temporary = folder + kBakeTemporary;
    const std::u16string backup = folder + kBakeBackup;
    const char16_t* name = layer.name.c_str();
    if (folder.empty() || !WriteBakedCopy(reader, layer, temporary))
    {
        PrintLog(kLogWarning, u"Height layer %ls: its file could not be baked (writing %ls failed)", name,
                 temporary.c_str());
        RemoveFile(temporary.c_str());
        return false;
    }
    // A backup left by an earlier bake would stand in the way of the rename below.
    RemoveFile(backup.c_str());
    if (!RenameFile(target.c_str(), backup.c_str()))
    {
        PrintLog(kLogWarning, u"Height layer %ls: its file could not be baked (%ls could not be moved aside)", name,
                 target.c_str());
        RemoveFile(temporary.c_str());
        return false;
    }
    // Between the two renames no file bears the layer's name, so when the second one fails the
    // original has to be moved back.
    if (!RenameFile(temporary.c_str(), target.c_str()))
    {
        RenameFile(backup.c_str(), target.c_str());
        RemoveFile(temporary.c_str());
        PrintLog(kLogWarning, u"Height layer %ls: its file could not be baked (the baked copy could not replace it)",
                 name);
        return false;
    }
    // The flag is set before the save because the save has to write it to the node file. It comes
    // after the renames, so a saved flag stands for a file already converted.
    baked->ValueProperty().SetBool(true);
    CFileNodeCore* file = AsFileNode(node);
    file->SaveProperty().Send(node->GetHandle());
    // A recorded time of zero is taken to mean that the save failed.
    if (file->GetRecordedTime() == 0)
    {
        // The node file does not say the layer is baked: the next start would convert the
        // converted samples. The original goes back.
        RemoveFile(target.c_str());
        RenameFile(backup.c_str(), target.c_str());
        baked->ValueProperty().SetBool(false);
        PrintLog(kLogWarning, u"Height layer %ls: its node file could not be saved; the file stays unbaked", name);
        return false;
    }
    // Only now, with the flag on disk, is the original no longer needed for going back.
    RemoveFile(backup.c_str());
    return true;
}

float SampleWindow(const CHeightLayer& layer, float longitude, float latitude)
{
    // Positions count in samples from the window's south-west corner: at 100 samples per degree,
    // 0.25 degrees east of it is x = 25. The clamp makes places outside the window take the height
    // at its edge.
    const float x = std::clamp((longitude - layer.windowArea.x) * layer.samplesPerDegree, 0.0f,
                               static_cast<float>(layer.windowWidth));
    const float y = std::clamp((latitude - layer.windowArea.y) * layer.samplesPerDegree, 0.0f,
                               static_cast<float>(layer.windowHeight));
    return SampleHeightBicubic(layer.window.data(), layer.windowWidth, layer.windowHeight, x, y);
}

/// The weight of a finer layer: 0 at its window's edge, rising to 1 at 0.2 degrees inside.
float EdgeWeight(const F32X4& area, float longitude, float latitude)
{
    // Both axes work with negated weights, so the larger of the two is the smaller weight. At 0.1
    // degrees from the western edge and far from the others, a is -0.5 and b is -1, which gives
    // 0.5. The place must lie within the area, as GetHeightAt checks first, or the weight would be
    // negative.
    float a = -1.0f;
    if (longitude < area.x + 0.2f)
        a = (longitude - area.x) * -5.0f;
    else if (longitude > area.z - 0.2f)
        a = (area.z - longitude) * -5.0f;
    float b = -1.0f;
    if (latitude < area.y + 0.2f)
        b = (latitude - area.y) * -5.0f;
    else if (latitude > area.w - 0.2f)
        b = (area.w - latitude) * -5.0f;
    return -std::max(a, b);
}

uint16_t ToTexel(float value)
{
    // Adding a half before the cut rounds to the nearest texel, so 32767.6 becomes 32768. Values
    // beyond the range stop at 0 or 65535, and NaN becomes 0.
    return static_cast<uint16_t>(ClampedIndex(value + 0.5f, 0, 65535));
}

/// Resizes a texture to an R16 image of that size and answers its texels.
uint16_t* PrepareR16Texture(CTexture2* texture, uint32_t width, uint32_t height)
{
    texture->PixelFormatProperty().SetIndex(kFormatR16);
    texture->SizeProperty().Set(U32X2{width, height});
    // The answer points into the texture's own buffer and holds only while that buffer is not
    // resized. Callers fill it and then call NotifyChanged on the property.
    std::vector<uint8_t>& bytes = texture->BufferProperty().GetStored();
    bytes.assign(static_cast<size_t>(GetImageByteSize(kFormatR16, width, height, 0)), 0);
    return reinterpret_cast<uint16_t*>(bytes.data());
}
} // namespace

// ---- Encoding and sampling -------------------------------------------------------------------

uint16_t EncodeHeightMetres(float metres)
{
    // NaN has to go before the clamp, which would let it through to the integer cast; it becomes 0
    // m, encoded as 32768. Infinite heights end at the limits.
    if (std::isnan(metres))
        metres = 0.0f;
    const double clamped = std::clamp(static_cast<double>(metres), -10000.0, 10000.0);
    return static_cast<uint16_t>(std::round((clamped + 10000.0) * 65535.0 / 20000.0));
}

float DecodeHeightMetres(float encoded)
{
    // The factor is 20000 / 65535, the metres of one encoded step. As 0 m lies between two steps,
    // 32768 decodes to about 0.15 m. The argument is a float because blended heights fall between
    // whole steps.
    return encoded * 0.30518043f - 10000.0f;
}

float CatmullRomInterpolate(float p0, float p1, float p2, float p3, float t)
{
    // A cubic through the two middle points: t = 0 gives p1 and t = 1 gives p2, while p0 and p3
    // only shape the slope. The curve can leave the range of its inputs: 0, 1, 1, 0 at t = 0.5
    // gives 1.125, so results need a clamp before they become texels.
    const float t2 = t * t;
    return ((1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3) * t2 + (0.5f * p2 - 0.5f * p0)) * t +
           t2 * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + p1;
}

float SampleHeightBicubic(const uint16_t* samples, uint32_t width, uint32_t height, float x, float y)
{
    if (samples == nullptr || width == 0 || height == 0)
        return kSeaLevelEncoded;
    // Past two samples beyond an edge every index clamps to the edge, so nothing changes there;
    // held in that span, no place (nor NaN from a broken Area) makes an index out of range.
    const float wide = static_cast<float>(width) + 2.0f, high = static_cast<float>(height) + 2.0f;
    x = x >= -2.0f ? std::min(x, wide) : -2.0f;
    y = y >= -2.0f ? std::min(y, high) : -2.0f;
    // Sample k has its centre at k + 0.5. For x = 3.25, u is 2.75, so the columns are 1 to 4 and
    // the fraction is 0.75; at x = 0.5 the result along the row is sample 0 itself.
    const float u = x - 0.5f, v = y - 0.5f;
    // floor, unlike a cast, also rounds down below zero: u = -0.5 gives -1 and a fraction of 0.5,
    // so the fraction stays at or above 0 and below 1.
    const float fi = std::floor(u), fj = std::floor(v);
    const float fu = u - fi, fv = v - fj;
    const int32_t i = static_cast<int32_t>(fi), j = static_cast<int32_t>(fj);
    const int32_t maxColumn = static_cast<int32_t>(width) - 1, maxRow = static_cast<int32_t>(height) - 1;
    int32_t columns[4];
    for (int32_t k = 0; k < 4; ++k)
        columns[k] = std::clamp(i + k - 1, 0, maxColumn);
    float rows[4];
    for (int32_t k = 0; k < 4; ++k)
    {
        // Rows beyond the edge repeat the edge row, as the columns do, so a window of a single
        // sample works too.
        const uint16_t* row = samples + static_cast<size_t>(std::clamp(j + k - 1, 0, maxRow)) * width;
        rows[k] = CatmullRomInterpolate(row[columns[0]], row[columns[1]], row[columns[2]], row[columns[3]], fu);
    }
    return CatmullRomInterpolate(rows[0], rows[1], rows[2], rows[3], fv);
}

// ---- Layers ----------------------------------------------------------------------------------

bool CHeightLayer::LoadWindow(const F32X4& rectangle)
{
    // A loaded window is kept whatever rectangle is asked for. FreeWindows must run before another
    // rectangle is used, and both fill functions end with it.
    if (!window.empty())
        return true;
    windowArea = F32X4{std::max(fileArea.x, rectangle.x), std::max(fileArea.y, rectangle.y),
                       std::min(fileArea.z, rectangle.z), std::min(fileArea.w, rectangle.w)};
    windowWidth = windowHeight = 0;
    if (!(windowArea.z > windowArea.x) || !(windowArea.w > windowArea.y))
        return true; // touches the rectangle at an edge only: an empty window
    // c0 counts columns from the west and r0 rows from the south, both from the file's edge. The
    // sizes below are cut to what is left beyond them.
    const int64_t c0 = ClampedIndex((windowArea.x - fileArea.x) * samplesPerDegree, 0, fileWidth);
    const int64_t r0 = ClampedIndex((windowArea.y - fileArea.y) * samplesPerDegree, 0, fileHeight);
    // Rounding may reach a sample past the file's edge; the window stops at the edge.
    int64_t width = ClampedIndex(samplesPerDegree * windowArea.z - samplesPerDegree * windowArea.x, 0, fileWidth - c0);
    int64_t height =
        ClampedIndex(samplesPerDegree * windowArea.w - samplesPerDegree * windowArea.y, 0, fileHeight - r0);
    // A rectangle narrower than a sample (a small map's square) still lies between samples: it
    // takes the two around it, where the file has them, or it would get no heights at all.
    width = std::max(width, std::min<int64_t>(2, fileWidth - c0));
    height = std::max(height, std::min<int64_t>(2, fileHeight - r0));
    if (width == 0 || height == 0)
        return true;

    // The layer holds no open file, only its node, so the file is opened anew for each window.
    CFileSystem* fileSystem = LayerFileSystem(node.As<CNode>());
    std::unique_ptr<CStreamReader> reader = fileSystem != nullptr ? fileSystem->OpenRead(kLayerFile) : nullptr;
    if (reader == nullptr)
    {
        PrintLog(kLogWarning, u"Height layer %ls: its file could not be opened again", name.c_str());
        return false;
    }
    window.assign(static_cast<size_t>(width * height), 0);
    // The file stores its northern row first, while row 0 of the window is the southern one. With
    // 1000 file rows and r0 = 200, window row 0 comes from file row 799. Going down from the last
    // window row reads the file forwards.
    for (int64_t r = height - 1; r >= 0; --r)
    {
        const uint64_t fileRow = static_cast<uint64_t>(fileHeight - r0 - r - 1);
        const uint64_t at = dataOffset + (fileRow * fileWidth + static_cast<uint64_t>(c0)) * 2;
        uint16_t* out = window.data() + static_cast<size_t>(r * width);
        if (!ReadExactlyAt(*reader, at, out, static_cast<size_t>(width) * 2))
        {
            PrintLog(kLogWarning, u"Height layer %ls: its file ends before the samples of its window", name.c_str());
            // An empty window is the sign of no heights, so a half-read one must not stay: the
            // next call would take it for loaded.
            std::vector<uint16_t>().swap(window);
            return false;
        }
        // Little-endian samples; on a big-endian host each word would be swapped here.
        if constexpr (std::endian::native == std::endian::big)
            for (int64_t c = 0; c < width; ++c)
                out[c] = static_cast<uint16_t>((out[c] >> 8) | (out[c] << 8));
    }
    // The sizes are set only once all rows are read, so they stay zero whenever reading fails.
    windowWidth = static_cast<uint32_t>(width);
    windowHeight = static_cast<uint32_t>(height);
    return true;
}

std::u16string CHeightLayers::Load(CNode* folder)
{
    // Layers from an earlier load go first, even when the folder is null. The text returned has
    // one line for each discarded layer, and is empty when none was discarded.
    Clear();
    std::u16string text;
    if (folder == nullptr)
        return text;
    const std::vector<CHandle> children = folder->GetChildren();
    for (const CHandle& handle : children)
    {
        CNode* child = handle.As<CNode>();
        if (child == nullptr)
            continue;
        const size_t before = m_Layers.size();
        const std::u16string name = child->GetNameText();
        const char16_t* why = LoadLayer(child);
        // Success is seen by the list growing, because LoadLayer also answers null when the bake
        // failed and has already logged why.
        if (m_Layers.size() == before)
        {
            if (why != nullptr)
                PrintLog(kLogWarning, u"Height layer %ls: %ls; it is discarded", name.c_str(), why);
            text += u"Layer " + name + u" has been discarded.\n";
        }
    }
    return text;
}

// Answers the reason for refusing the layer, or null when it was added or the bake has logged its
// own failure. The file's format and size are checked before the bake, so that only a file holding
// all its samples is converted.
const char16_t* CHeightLayers::LoadLayer(CNode* child)
{
    auto* area = dynamic_cast<CF32x4*>(child->FindChild(CName(u"Area")).As<CNode>());
    if (area == nullptr)
        return u"it has no Area";
    CHeightLayer layer;
    layer.name = child->GetNameText();
    auto* bathymetry = dynamic_cast<CBool*>(child->FindChild(CName(u"Bathymetry")).As<CNode>());
    layer.bathymetry = bathymetry != nullptr && bathymetry->ValueProperty().Get();
    layer.fileArea = area->ValueProperty().Get();
    // The negated comparisons also refuse NaN, and the finite checks refuse endless areas, which
    // would make samplesPerDegree zero or NaN.
    if (!(layer.fileArea.z > layer.fileArea.x) || !(layer.fileArea.w > layer.fileArea.y) ||
        !std::isfinite(layer.fileArea.z - layer.fileArea.x) || !std::isfinite(layer.fileArea.w - layer.fileArea.y))
        return u"its Area is empty or inverted";
    CFileSystem* fileSystem = LayerFileSystem(child);
    std::unique_ptr<CStreamReader> reader = fileSystem != nullptr ? fileSystem->OpenRead(kLayerFile) : nullptr;
    if (reader == nullptr)
        return u"its file Heightmap.tif does not open";
    uint32_t format = 0, mips = 0;
    if (ReadImageInfo(*reader, layer.fileWidth, layer.fileHeight, format, mips) == 0 || format != kFormatR16)
        return u"its file is no readable 16-bit TIFF";
    if (!FindTiffDataOffset(*reader, layer.dataOffset))
        return u"its file has no samples";
    const uint64_t bytes = uint64_t{layer.fileWidth} * layer.fileHeight * 2;
    const uint64_t size = reader->Size();
    // Subtracting from the size, after checking that the offset lies within it, avoids a sum that
    // could wrap. With 1000 by 1000 samples at offset 8, a file of 2000008 bytes just passes.
    if (layer.fileWidth == 0 || layer.fileHeight == 0 || layer.dataOffset > size || bytes > size - layer.dataOffset)
        return u"its samples run past the end of its file";
    // The scale comes from the longitudes alone and serves for latitudes too: 3600 columns over 10
    // degrees make 360 samples per degree, and LoadWindow counts rows at that density as well.
    layer.samplesPerDegree = static_cast<float>(layer.fileWidth) / (layer.fileArea.z - layer.fileArea.x);
    if (!(layer.samplesPerDegree > 0.0f) || !std::isfinite(layer.samplesPerDegree))
        return u"its Area is empty or inverted";
    layer.node = child->GetHandle();

    auto* baked = dynamic_cast<CBool*>(child->FindChild(CName(u"Baked")).As<CNode>());
    // A layer without the flag counts as unbaked: the flag is created as false, so the bake below
    // converts the file and sets it.
    if (baked == nullptr)
    {
        const CHandle created = CreateNode(CName(u"Bool"), CName(u"Baked"), child->GetHandle());
        baked = dynamic_cast<CBool*>(created.As<CNode>());
        if (baked == nullptr)
            return u"its Baked flag could not be made";
        baked->ValueProperty().SetBool(false);
    }
    if (!baked->ValueProperty().Get() && !BakeLayer(child, *reader, layer, baked, fileSystem))
        return nullptr; // logged by the bake
    if (!baked->ValueProperty().Get())
        return u"it is not baked";
    if (!InsertSorted(std::move(layer)))
        return u"an equal layer (resolution and Area) is already in use";
    return nullptr;
}

bool CHeightLayers::InsertSorted(CHeightLayer&& layer)
{
    // The list runs from the finest layer to the coarsest, and a new layer goes before others of
    // its resolution: 120 put into 360, 120, 60 lands at index 1. BuildAreaHeightTexture relies on
    // this to find the finest layer first, and GetHeightAt to have the coarsest last.
    auto at = std::partition_point(m_Layers.begin(), m_Layers.end(), [&](const CHeightLayer& held) {
        return held.samplesPerDegree > layer.samplesPerDegree;
    });
    // Every layer of the same resolution is compared, not only the first: two mods may bring the
    // same layer with another of that resolution between them.
    for (auto same = at; same != m_Layers.end() && same->samplesPerDegree == layer.samplesPerDegree; ++same)
    {
        const F32X4& a = same->fileArea;
        const F32X4& b = layer.fileArea;
        if (a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w)
            return false;
    }
    m_Layers.insert(at, std::move(layer));
    return true;
}

void CHeightLayers::FreeWindows()
{
    // Swapping with an empty vector gives the memory back, where clear() would keep it, and it
    // lets LoadWindow read another rectangle.
    for (CHeightLayer& layer : m_Layers)
        std::vector<uint16_t>().swap(layer.window);
}

void CHeightLayers::Clear()
{
    m_Layers.clear();
}

float CHeightLayers::GetHeightAt(float longitude, float latitude, const uint32_t* indices, uint32_t count) const
{
    // The indices must run from fine to coarse: the last one is the base, and each finer layer is
    // blended over it. No layers, or a base without a window, give sea level.
    if (indices == nullptr || count == 0 || indices[count - 1] >= m_Layers.size())
        return kSeaLevelEncoded;
    const CHeightLayer& base = m_Layers[indices[count - 1]];
    if (base.window.empty())
        return kSeaLevelEncoded;
    float g = SampleWindow(base, longitude, latitude);
    // k starts at the layer just before the base and ends at 0, so the finest layer is blended
    // last and weighs most.
    for (uint32_t k = count - 1; k-- > 0;)
    {
        if (indices[k] >= m_Layers.size())
            continue;
        const CHeightLayer& layer = m_Layers[indices[k]];
        const F32X4& area = layer.windowArea;
        if (layer.window.empty() || longitude < area.x || longitude > area.z || latitude < area.y || latitude > area.w)
            continue;
        const float v = SampleWindow(layer, longitude, latitude);
        // A layer without bathymetry has no depths, so a value from 32768 up to 32769 means sea
        // and is not blended.
        if (layer.bathymetry || std::trunc(v) != 32768.0f)
        {
            const float w = EdgeWeight(area, longitude, latitude);
            // With g = 33000, v = 34000 and w = 0.5 this gives 33500. At the window's edge w is 0,
            // so the finer layer fades in without a step.
            g = (1.0f - w) * g + w * v;
        }
        else if (g >= 32600.0f)
        {
            // A land-only layer says sea here: the coarser land is lowered halfway toward it.
            g = (g - 32600.0f) * 0.5f + 32600.0f;
        }
    }
    return g;
}

// ---- Height textures -------------------------------------------------------------------------

bool CHeightLayers::BuildAreaHeightTexture(CTexture2* texture, uint32_t size, float centreLongitude,
                                           float centreLatitude, float extentKm, float scale, F32X2* range,
                                           float margin, float circumference)
{
    if (texture == nullptr || !(circumference > 0.0f))
        return false;
    const float half = extentKm * 0.5f * scale;
    // With 100 km, scale 1 and a circumference of 40000 km, half is 50 and this is 0.45 degrees.
    const float dLatitude = half * 360.0f / circumference;
    const F32X2 latitudes{centreLatitude - dLatitude, centreLatitude + dLatitude};
    // A degree of longitude shrinks with the cosine of the latitude, taken here at the northern
    // edge: at 60 degrees the 0.45 become 0.9. FillAreaHeightTexture uses the same edge to get the
    // kilometres back.
    const float dLongitude = half * 360.0f / (std::cos(latitudes.y * kDegreesToRadians) * circumference);
    const F32X4 rectangle{centreLongitude - dLongitude, latitudes.x, centreLongitude + dLongitude, latitudes.y};
    // Size 0 asks for the resolution of the first layer that overlaps, which is the finest: 1.8
    // degrees at 360 samples per degree give 648. With no such layer the size stays 0 and the
    // texture is empty.
    if (size == 0)
    {
        for (const CHeightLayer& layer : m_Layers)
        {
            if (OverlapsWithEdges(layer.fileArea, rectangle))
            {
                const float n = (rectangle.z - rectangle.x) * layer.samplesPerDegree + 0.5f;
                size = static_cast<uint32_t>(ClampedIndex(n, 0, GetImageSideLimit()));
                break;
            }
        }
    }
    if (size % 2 != 0)
        ++size;
    uint16_t* pixels = PrepareR16Texture(texture, size, size);
    FillAreaHeightTexture(pixels, size, size, rectangle, scale, range, margin, circumference);
    texture->BufferProperty().NotifyChanged();
    return true;
}

void CHeightLayers::FillAreaHeightTexture(uint16_t* pixels, uint32_t width, uint32_t height, const F32X4& rectangle,
                                          float scale, F32X2* range, float margin, float circumference)
{
    // Walking the layers in order keeps the indices from fine to coarse, as GetHeightAt needs. All
    // windows are loaded here, before the parallel loops, which then only read them.
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < m_Layers.size(); ++i)
    {
        CHeightLayer& layer = m_Layers[i];
        if (layer.name == u"Menu" || !OverlapsWithEdges(layer.fileArea, rectangle))
            continue;
        if (layer.LoadWindow(rectangle) && !layer.window.empty())
            indices.push_back(i);
    }
    if (pixels == nullptr || width == 0 || height == 0)
    {
        FreeWindows();
        return;
    }
    const uint32_t count = static_cast<uint32_t>(indices.size());
    const uint32_t* list = indices.data();
    const float centre = (rectangle.z - rectangle.x) * 0.5f + rectangle.x;
    // The last factor is 1 / 360. For 1.8 degrees with the northern edge at 60 degrees and 40000
    // km around, the width is 100 km.
    const float kilometres =
        std::cos(rectangle.w * kDegreesToRadians) * (rectangle.z - rectangle.x) * circumference * 0.0027777778f;
    const float latitudeSpan = rectangle.w - rectangle.y;
    const float rowStep = 1.0f / static_cast<float>(height);
    const float columnStep = 1.0f / static_cast<float>(width);
    const int32_t rows = static_cast<int32_t>(height);
    // Every row covers the same kilometres around the centre, so its degrees grow northwards.
    auto rowPlace = [&](int32_t a, float& latitude, float& first, float& step) {
        // Row 0 lies on the southern edge, and the last row one step short of the northern one.
        latitude = static_cast<float>(a) * rowStep * latitudeSpan + rectangle.y;
        const float perKm = 360.0f / (std::cos(latitude * kDegreesToRadians) * circumference);
        first = centre - perKm * kilometres * 0.5f;
        step = columnStep * perKm * kilometres;
    };

    // Without a range the texels are the encoded heights themselves, so sea level stays 32768.
    if (range == nullptr)
    {
#pragma omp parallel for schedule(dynamic, 4)
        // Each row writes only its own texels, so the threads need no lock.
        for (int32_t a = 0; a < rows; ++a)
        {
            float latitude, first, step;
            rowPlace(a, latitude, first, step);
            uint16_t* out = pixels + static_cast<size_t>(a) * width;
            for (uint32_t i = 0; i < width; ++i)
                out[i] = ToTexel(GetHeightAt(first + static_cast<float>(i) * step, latitude, list, count));
        }
        FreeWindows();
        return;
    }

    // The heights are worked out twice: this pass finds the range, which has to be known before
    // the pass below can scale a single texel.
    float lowest = FLT_MAX, highest = 0.0f;
#pragma omp parallel for schedule(dynamic, 4) reduction(min : lowest) reduction(max : highest)
    for (int32_t a = 0; a < rows; ++a)
    {
        float latitude, first, step;
        rowPlace(a, latitude, first, step);
        for (uint32_t i = 0; i < width; ++i)
        {
            const float h = GetHeightAt(first + static_cast<float>(i) * step, latitude, list, count);
            lowest = std::min(lowest, h);
            highest = std::max(highest, h);
        }
    }
    // The range is widened on both sides: 33000 to 34000 with margin 50 gives q = 150, so lo =
    // 32850 and hi = 34150. The range handed back is these two in metres above the lowest
    // encodable height, so 32850 comes out as about 10025.
    const float q = margin + (highest - lowest) * 0.1f;
    const float lo = lowest - q, hi = highest + q;
    // This has to come before the division by scale below; the negated comparison also catches
    // NaN.
    if (!(scale > 0.0f) || !std::isfinite(scale))
    {
        PrintLog(kLogWarning, u"A height texture was asked with scale %g; it is made with scale 1",
                 static_cast<double>(scale));
        scale = 1.0f;
    }
    const float k = 1.0f / scale;
    // Heights are drawn towards the pivot by 1 / scale. For lo = 32850, hi = 34150 and scale 2 the
    // pivot is lo, the compressed range is 32850 to 33500, and its span of 650 is spread over all
    // texel values.
    const float pivot = std::max(lo, 10000.0f);
    const float compressedLow = pivot - (pivot - lo) * k;
    const float compressedHigh = (hi - pivot) * k + pivot;
    const float span = compressedHigh - compressedLow;
    // A flat area has no span: every texel is its bottom.
    const float toTexel = span > 0.0f ? 65535.0f / span : 0.0f;
    const bool compress = scale != 1.0f;
#pragma omp parallel for schedule(dynamic, 4)
    for (int32_t a = 0; a < rows; ++a)
    {
        float latitude, first, step;
        rowPlace(a, latitude, first, step);
        uint16_t* out = pixels + static_cast<size_t>(a) * width;
        for (uint32_t i = 0; i < width; ++i)
        {
            float b = GetHeightAt(first + static_cast<float>(i) * step, latitude, list, count);
            // The same formula as for the two limits above, so that lo lands on texel 0 and hi on
            // 65535.
            if (compress)
                b = b >= pivot ? (b - pivot) * k + pivot : pivot - (pivot - b) * k;
            out[i] = ToTexel((b - compressedLow) * toTexel);
        }
    }
    *range = F32X2{lo * 0.30518043f, hi * 0.30518043f};
    FreeWindows();
}

// Uses only the layer named Menu, which FillAreaHeightTexture leaves out. Without it, or when its
// window is empty, the list or the base has no heights and every texel becomes sea level.
void CHeightLayers::FillMenuHeightTexture(uint16_t* pixels, uint32_t width, uint32_t height, const F32X4& rectangle)
{
    std::vector<uint32_t> indices;
    for (uint32_t i = 0; i < m_Layers.size(); ++i)
    {
        if (m_Layers[i].name == u"Menu")
        {
            if (m_Layers[i].LoadWindow(rectangle))
                indices.push_back(i);
            // Only the first layer of that name is tried, even when its window cannot be loaded.
            break;
        }
    }
    if (pixels != nullptr && width != 0 && height != 0)
    {
        const uint32_t count = static_cast<uint32_t>(indices.size());
        const uint32_t* list = indices.data();
        const float rowStep = 1.0f / static_cast<float>(height), columnStep = 1.0f / static_cast<float>(width);
        const float longitudeSpan = rectangle.z - rectangle.x, latitudeSpan = rectangle.w - rectangle.y;
        const int32_t rows = static_cast<int32_t>(height);
#pragma omp parallel for schedule(dynamic, 4)
        for (int32_t a = 0; a < rows; ++a)
        {
            // Degrees are spread evenly over the rows and columns; unlike in the area texture, no
            // row is widened for its latitude.
            const float latitude = static_cast<float>(a) * rowStep * latitudeSpan + rectangle.y;
            uint16_t* out = pixels + static_cast<size_t>(a) * width;
            for (uint32_t i = 0; i < width; ++i)
                out[i] = ToTexel(GetHeightAt(static_cast<float>(i) * columnStep * longitudeSpan + rectangle.x, latitude,
                                             list, count));
        }
    }
    // Runs even when there was nothing to fill, because the window may have been loaded above.
    FreeWindows();
}

void CHeightLayers::BuildMenuHeightTexture(CTexture2* texture, uint32_t width, uint32_t height,
                                           const F32X4& rectangle)
{
    if (texture == nullptr)
        return;
    uint16_t* pixels = PrepareR16Texture(texture, width, height);
    FillMenuHeightTexture(pixels, width, height, rectangle);
    // Told only after the fill, so that whoever reacts to the change finds the finished texels.
    texture->BufferProperty().NotifyChanged();
}

void SetHeightFillThreadCount(uint32_t count)
{
#ifdef _OPENMP
    // OpenMP needs a positive number, so 0 counts as one thread. Without OpenMP the count has no
    // effect and the fill loops run on the calling thread.
    omp_set_num_threads(static_cast<int>(std::max(count, 1u)));
#else
    (void)count;
#endif
}
