/*
 * Recognises DDS, TGA, PNG, JPEG, Radiance and TIFF streams, decides from their headers and the
 * stream's size whether they can be read, and decodes them into one packed block of pixels.
 * Recognise fills an SInfo, and Refusal and Readable hold it against the limits before anything is
 * sized from it. DDS and TIFF pixels are then read directly, the others through stb_image.
 * DecodeImageRecord runs both passes for a load job, information first and data second, and each
 * pass parses the stream anew. The DDS writer sits beside the reader, and the two must agree on
 * the format numbers.
 */
#include "engine/render/ImageFile.h"

#include "engine/core/Log.h"
#include "engine/render/PixelFormat.h"

#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace
{
// Relaxed order is enough for both limits: each is a lone number, and no other data is published
// through it.
std::atomic<uint32_t> g_SideLimit{16384};
/// 0: the pixels of the largest texture the device takes, the side limit squared.
std::atomic<uint64_t> g_PixelLimit{0};

// The most pixels a byte of each compressed form can stand for. A TGA run packet is one byte and
// one pixel for up to 128 pixels; deflate gives at most 1032 bytes for one; a JPEG spends at
// least one bit on every 8 x 8 block of its finest component; a Radiance run is two bytes for up
// to 127 values of one channel.
constexpr uint64_t kTgaRunPixels = 128;
constexpr uint64_t kDeflateRatio = 1032;
constexpr uint64_t kHdrRunValues = 127;

// With the default side of 16384 and no limit set, this gives 268,435,456 pixels. The sides are
// widened to 64 bits first, as the square of 65536 no longer fits in 32.
uint64_t PixelLimit()
{
    const uint64_t limit = g_PixelLimit.load(std::memory_order_relaxed);
    const uint64_t side = g_SideLimit.load(std::memory_order_relaxed);
    return limit != 0 ? limit : side * side;
}

// Counts the header without the four magic bytes before it, hence the 4 added wherever a header
// buffer is sized.
constexpr uint32_t kDdsHeaderSize = 124;
constexpr uint32_t kDdsMipFlag = 0x20000;
constexpr uint32_t kDdsFourCcFlag = 4;
constexpr uint32_t kDdsAlphaFlag = 1;
constexpr uint32_t kDdsRgbFlag = 0x40;

// Pixel-format ids named by the file formats.
enum : uint32_t
{
    // These numbers leave through the format results and go into GetImageByteSize as they are, so
    // they must stay equal to the ids of the engine's pixel-format table.
    kNoFormat = 0,
    kR8 = 1,
    kR16 = 2,
    kRG8 = 3,
    kRGB8 = 5,
    kRGBA8 = 6,
    kBGR8 = 7,
    kABGR8 = 8,
    kR16F = 18,
    kRGBA16F = 21,
    kABGR16 = 22,
    kR32F = 24,
    kRGB32F = 26,
    kRGBA32F = 27,
    kDxt1 = 43,
    kDxt1A = 44,
    kDxt3 = 45,
    kDxt5 = 46,
    kBc4 = 51,
    kBc5 = 52,
    kBc6 = 53,
    kBc7 = 54,
};

// Puts the first letter in the lowest byte, so the result equals a little-endian load of the same
// four file bytes: "DXT1" gives 0x31545844.
constexpr uint32_t FourCc(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

uint32_t Le32(const uint8_t* p)
{
    return LoadLe32(p);
}

uint16_t Le16(const uint8_t* p)
{
    return LoadLe16(p);
}

// Writes the low byte first whatever the processor's byte order, matching what Le32 reads.
void Put32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool ReadAt(CStreamReader& stream, uint64_t offset, void* buffer, size_t count)
{
    return ReadExactlyAt(stream, offset, buffer, count);
}

bool SideOk(uint32_t side)
{
    return side != 0 && side <= g_SideLimit.load(std::memory_order_relaxed);
}

/// The pixels of raw formats lie in the file: they must all be there before anything is sized.
bool FitsInStream(CStreamReader& stream, uint64_t offset, uint64_t bytes)
{
    const uint64_t size = stream.Size();
    // Compares against the room left instead of adding offset and bytes, since a sum of two values
    // taken from a file could wrap. The first test keeps the subtraction from going below zero.
    return offset <= size && bytes <= size - offset;
}

// ---- DDS ---------------------------------------------------------------------------------------

struct SDdsInfo
{
    uint32_t width = 0, height = 0, format = 0, mipCount = 0;
    uint64_t dataOffset = 0;
};

uint32_t DxgiToFormat(uint32_t dxgi)
{
    switch (dxgi)
    {
    case 2: return kRGBA32F;
    case 6: return kRGB32F;
    case 10: return kRGBA16F;
    case 27:
    case 30: return kRGBA8;
    case 41: return kR32F;
    case 54: return kR16F;
    default: break;
    }
    // Each range holds a typeless number and its two variants, so signed and unsigned, or linear
    // and sRGB, data end up with the same id.
    if (dxgi >= 79 && dxgi <= 81)
        return kBc4;
    if (dxgi >= 82 && dxgi <= 84)
        return kBc5;
    if (dxgi >= 94 && dxgi <= 96)
        return kBc6;
    if (dxgi >= 97 && dxgi <= 99)
        return kBc7;
    return 0;
}

// Reads the header fields at offsets counted from the magic, so they lie 4 bytes further on than
// within the header itself. It does not check that the pixels are present; callers that size a
// buffer from the result do that with FitsInStream.
bool ParseDds(CStreamReader& stream, SDdsInfo& info)
{
    uint8_t header[4 + kDdsHeaderSize];
    if (!ReadAt(stream, 0, header, sizeof header) || std::memcmp(header, "DDS ", 4) != 0)
        return false;
    // Only the header this reader knows is read: a file announcing another size is not readable.
    if (Le32(header + 4) != kDdsHeaderSize)
        return false;
    const uint32_t flags = Le32(header + 8);
    info.height = Le32(header + 12);
    info.width = Le32(header + 16);
    // The count field means something only when its flag is set; without it the image has level 0
    // alone.
    const uint32_t mips = (flags & kDdsMipFlag) != 0 ? Le32(header + 28) : 0;
    const uint32_t pfFlags = Le32(header + 80);
    const uint32_t fourCc = Le32(header + 84);
    const bool mark = (flags & kDdsEngineMark) != 0;
    info.dataOffset = sizeof header;
    uint32_t format = 0;
    if ((pfFlags & kDdsFourCcFlag) != 0)
    {
        // Direct3D 9 files put a plain format number where the four letters would stand, hence the
        // comparisons with small integers.
        if (fourCc == 111)
            format = kR16F;
        else if (fourCc == 113)
            format = kABGR16;
        else if (fourCc == 114)
            format = kR32F;
        else if (fourCc == FourCc("DXT1"))
            format = (pfFlags & kDdsAlphaFlag) != 0 ? kDxt1A : kDxt1;
        else if (fourCc == FourCc("DXT3"))
            format = kDxt3;
        else if (fourCc == FourCc("DXT5"))
            format = kDxt5;
        else if (fourCc == FourCc("ATI1") || fourCc == FourCc("BC4U") || fourCc == FourCc("BC4S"))
            format = kBc4;
        else if (fourCc == FourCc("ATI2") || fourCc == FourCc("BC5U") || fourCc == FourCc("BC5S"))
            format = kBc5;
        else if (fourCc == FourCc("DX10"))
        {
            uint8_t dx10[20];
            if (!ReadAt(stream, info.dataOffset, dx10, sizeof dx10))
                return false;
            // The extension pushes the pixels from byte 128 to byte 148.
            info.dataOffset += sizeof dx10;
            format = DxgiToFormat(Le32(dx10));
        }
    }
    else if ((pfFlags & kDdsRgbFlag) != 0)
    {
        // The channel masks and bit count are not consulted. The engine's mark alone chooses
        // between kRGBA8 and kABGR8, or between kRGB8 and kBGR8.
        if ((pfFlags & kDdsAlphaFlag) != 0)
            format = mark ? kRGBA8 : kABGR8;
        else
            format = mark ? kRGB8 : kBGR8;
    }
    else
        format = kR8;
    // Files with neither flag were taken as kR8 above, so a format of 0 here means an unknown
    // four-letter code or DXGI number.
    if (format == 0 || !SideOk(info.width) || !SideOk(info.height))
        return false;
    info.format = format;
    // The count comes from the file, so it is held to the highest level the size allows before
    // byte sizes are computed from it.
    info.mipCount = std::min(mips, GetMaxMipLevel(format, info.width, info.height));
    return true;
}

// ---- TIFF --------------------------------------------------------------------------------------

struct STiffInfo
{
    uint32_t width = 0, height = 0, format = 0;
    uint64_t dataOffset = 0;
};

/// The first element of a directory entry: inline when the values fit in the value field, else
/// at the offset the field holds.
bool TiffFirstValue(CStreamReader& stream, const uint8_t* entry, uint32_t& value)
{
    const uint16_t type = Le16(entry + 2);
    const uint32_t count = Le32(entry + 4);
    // Types 1, 3 and 4 are TIFF's byte, short and long. Other types get size 0, and their raw
    // field is handed on, which does no harm for tags ParseTiff ignores.
    const uint32_t size = type == 3 ? 2 : type == 4 ? 4 : type == 1 ? 1 : 0;
    if (size == 0)
    {
        value = Le32(entry + 8);
        return true;
    }
    uint8_t outside[4] = {0, 0, 0, 0};
    // One short takes 2 bytes and lies in the field itself. The three bit depths of an RGB image
    // take 6, so the field then holds the offset where they start. The product is 64-bit because
    // count comes from the file.
    const bool inline_ = static_cast<uint64_t>(count) * size <= 4;
    if (!inline_ && !ReadAt(stream, Le32(entry + 8), outside, size))
        return false;
    const uint8_t* p = inline_ ? entry + 8 : outside;
    value = size == 1 ? p[0] : size == 2 ? Le16(p) : Le32(p);
    return true;
}

bool ParseTiff(CStreamReader& stream, STiffInfo& info)
{
    uint8_t head[8];
    // Accepts the little-endian form, "II" followed by 42; the big-endian form starts with "MM"
    // and is turned away here.
    if (!ReadAt(stream, 0, head, sizeof head) || head[0] != 'I' || head[1] != 'I' || head[2] != 42 || head[3] != 0)
        return false;
    const uint64_t directory = Le32(head + 4);
    uint8_t countBytes[2];
    if (!ReadAt(stream, directory, countBytes, 2))
        return false;
    const uint16_t count = Le16(countBytes);
    // Checked before the vector is sized. A 16-bit count limits the directory to 65535 entries of
    // 12 bytes, 786,420 in all.
    if (!FitsInStream(stream, directory + 2, static_cast<uint64_t>(count) * 12))
        return false;
    std::vector<uint8_t> entries(static_cast<size_t>(count) * 12);
    if (count > 0 && !ReadAt(stream, directory + 2, entries.data(), entries.size()))
        return false;
    // One sample per pixel is TIFF's own default. The bit depth starts at 0, so a file that does
    // not state it is refused below.
    uint32_t bits = 0, samples = 1, stripOffset = 0;
    bool haveOffset = false;
    for (uint16_t i = 0; i < count; ++i)
    {
        const uint8_t* entry = entries.data() + static_cast<size_t>(i) * 12;
        uint32_t value = 0;
        if (!TiffFirstValue(stream, entry, value))
            return false;
        switch (Le16(entry))
        {
        case 256: info.width = value; break;
        case 257: info.height = value; break;
        case 258: bits = value; break;
        case 273:
            // The first strip's offset is the one kept, so the pixels are read as one unbroken run
            // from there.
            stripOffset = value;
            haveOffset = true;
            break;
        case 277: samples = value; break;
        default: break;
        }
    }
    // Eight bits go with one to four samples, sixteen with a single one; other combinations have
    // no format here.
    if (bits == 8 && samples >= 1 && samples <= 4)
        info.format = samples == 1 ? kR8 : samples == 2 ? kRG8 : samples == 3 ? kRGB8 : kRGBA8;
    else if (bits == 16 && samples <= 1)
        info.format = kR16;
    else
        return false;
    if (!haveOffset || !SideOk(info.width) || !SideOk(info.height))
        return false;
    info.dataOffset = stripOffset;
    return FitsInStream(stream, info.dataOffset, GetImageByteSize(info.format, info.width, info.height, 0));
}

// ---- TGA, PNG, JPEG, HDR through stb_image ------------------------------------------------------

/// The stream stb_image reads, and whether it asked for bytes after the last one. stb_image
/// gives zeros for them and takes a cut TGA, JPEG or Radiance file as whole.
struct SStbSource
{
    CStreamReader* stream;
    bool ranOut = false;
};

/// stb_image refills its buffer with reads of this size, which come up short at the end of any
/// file; its other reads ask for exactly what the decoder needs.
constexpr int kStbBufferBytes = 128;

int StbRead(void* user, char* data, int size)
{
    auto* source = static_cast<SStbSource*>(user);
    const int got = size > 0 ? static_cast<int>(source->stream->Read(data, static_cast<size_t>(size))) : 0;
    // A short refill is normal near the end of a file, so with 128 bytes asked for, getting none
    // is what counts as running out. For other sizes a short answer is enough: 300 bytes for a
    // request of 500 means the file is cut.
    if (size > 0 && (got == 0 || (got < size && size != kStbBufferBytes)))
        source->ranOut = true;
    return got;
}

void StbSkip(void* user, int n)
{
    auto* stream = static_cast<SStbSource*>(user)->stream;
    // stb_image passes a negative count to step back, so the sum is signed and the target is held
    // between the stream's start and its end.
    const int64_t at = stream->Tell() + n;
    const uint64_t size = stream->Size();
    stream->Seek(at < 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(at), size));
}

int StbEof(void* user)
{
    auto* stream = static_cast<SStbSource*>(user)->stream;
    return stream->Tell() < 0 || static_cast<uint64_t>(stream->Tell()) >= stream->Size() ? 1 : 0;
}

const stbi_io_callbacks kStbCallbacks = {StbRead, StbSkip, StbEof};

enum class EKind
{
    None,
    Dds,
    Tga,
    Png,
    Jpeg,
    Hdr,
    Tiff
};

struct SInfo
{
    EKind kind = EKind::None;
    uint32_t width = 0, height = 0, format = 0, mipCount = 0;
    /// The fewest bytes a file of the claimed size and form can have, and the stream's size.
    uint64_t leastBytes = 0, fileBytes = 0;
    /// Where a Radiance file's pixels start.
    uint64_t dataOffset = 0;
};

// Asks stb_image for the size and channel count without decoding. It rewinds first, because
// recognition has already read from the stream, and uses its own source, so a short read here does
// not count against the later decode.
bool StbChannels(CStreamReader& stream, int& width, int& height, int& channels)
{
    if (!stream.Seek(0))
        return false;
    SStbSource source{&stream};
    return stbi_info_from_callbacks(&kStbCallbacks, &source, &width, &height, &channels) != 0;
}

// TGA has no signature, so a stream counts as one when its header fields are plausible: no colour
// map, a known image type, sides above 0 and a usual bit depth.
bool ParseTga(const uint8_t* head, size_t got, SInfo& info)
{
    if (got < 18 || head[1] != 0)
        return false;
    const uint8_t type = head[2];
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return false;
    const uint16_t width = Le16(head + 12), height = Le16(head + 14);
    const uint8_t bits = head[16];
    if (width == 0 || height == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return false;
    info.kind = EKind::Tga;
    info.width = width;
    info.height = height;
    const uint64_t pixels = uint64_t{width} * height, pixelBytes = (bits + 7u) / 8u;
    // Types from 9 on are run-length coded. A 256 x 256 image at 24 bits needs at least 512
    // packets of 1 + 3 bytes, 2048 in all, where the flat form needs 196,608.
    const uint64_t data =
        type >= 9 ? (pixels + kTgaRunPixels - 1) / kTgaRunPixels * (1 + pixelBytes) : pixels * pixelBytes;
    // Byte 0 is the length of the identification text between the 18-byte header and the pixels.
    info.leastBytes = 18 + head[0] + data;
    // 16-bit pixels are recognised but have no format here.
    info.format = bits == 8 ? kR8 : bits == 24 ? kRGB8 : bits == 32 ? kRGBA8 : kNoFormat;
    return true;
}

/// The header of a Radiance file: "-Y height +X width" after the header lines; other
/// orientations are not readable.
bool ParseHdr(CStreamReader& stream, SInfo& info)
{
    // The header lines and the size line must end within these 4096 bytes; a longer header is not
    // readable.
    char text[4096];
    if (!stream.Seek(0))
        return false;
    size_t got = 0;
    while (got < sizeof text)
    {
        const size_t n = stream.Read(text + got, sizeof text - got);
        if (n == 0)
            break;
        got += n;
    }
    const std::string_view all(text, got);
    // The line break belongs to the test, so the first header line starts at offset 11.
    if (all.substr(0, 11) != "#?RADIANCE\n")
        return false;
    size_t at = 11;
    bool haveFormat = false;
    for (;;)
    {
        const size_t end = all.find('\n', at);
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = all.substr(at, end - at);
        at = end + 1;
        // An empty line ends the header; the size line follows it.
        if (line.empty())
            break;
        if (line == "FORMAT=32-bit_rle_rgbe")
            haveFormat = true;
    }
    if (!haveFormat)
        return false;
    const size_t end = all.find('\n', at);
    if (end == std::string_view::npos)
        return false;
    std::string_view line = all.substr(at, end - at);
    auto number = [&line](uint32_t& out) {
        size_t i = 0;
        uint64_t value = 0;
        // Stops once the value passes 32 bits, so a long row of digits cannot overflow the 64-bit
        // sum. The test below then refuses it.
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && value <= 0xFFFFFFFFu)
            value = value * 10 + static_cast<uint64_t>(line[i++] - '0');
        if (i == 0 || value > 0xFFFFFFFFu)
            return false;
        out = static_cast<uint32_t>(value);
        line.remove_prefix(i);
        return true;
    };
    if (line.substr(0, 3) != "-Y ")
        return false;
    line.remove_prefix(3);
    if (!number(info.height))
        return false;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    if (line.substr(0, 3) != "+X ")
        return false;
    line.remove_prefix(3);
    if (!number(info.width))
        return false;
    // stb_image reads rows of 8 to 32767 pixels run-length coded when they start so, others flat.
    const uint64_t w = info.width;
    // A coded row has 4 bytes of head and, for each of four channels, 2 bytes per run of up to 127
    // values. A width of 1024 needs 9 runs per channel, so 4 + 4 * 2 * 9 = 76 bytes against 4096
    // flat.
    const uint64_t row = w >= 8 && w < 32768 ? 4 + 4 * 2 * ((w + kHdrRunValues - 1) / kHdrRunValues) : 4 * w;
    info.leastBytes = end + 1 + row * info.height;
    info.dataOffset = end + 1;
    info.kind = EKind::Hdr;
    // Set once the whole header has been accepted; each earlier return leaves the format at 0.
    info.format = kRGB32F;
    return true;
}

/// Recognition in the fixed order; info.format 0 means recognised but not readable.
bool Recognise(CStreamReader& stream, SInfo& info)
{
    info = SInfo{};
    uint8_t head[18] = {};
    if (!stream.Seek(0))
        return false;
    size_t got = 0;
    // A read may give fewer bytes than asked for, so this repeats until the head is full or the
    // stream ends. Shorter files go on with what they have, and each test below checks got first.
    while (got < sizeof head)
    {
        const size_t n = stream.Read(head + got, sizeof head - got);
        if (n == 0)
            break;
        got += n;
    }
    if (got >= 4 && std::memcmp(head, "DDS ", 4) == 0)
    {
        info.kind = EKind::Dds;
        SDdsInfo dds;
        // The size fields are filled in when the whole mip chain is present. A cut or unreadable
        // DDS is still recognised, but with format 0.
        if (ParseDds(stream, dds) &&
            FitsInStream(stream, dds.dataOffset, GetImageByteSize(dds.format, dds.width, dds.height, dds.mipCount)))
        {
            info.width = dds.width;
            info.height = dds.height;
            info.format = dds.format;
            info.mipCount = dds.mipCount;
        }
        return true;
    }
    // Can run before the signature tests below: the second bytes of the PNG, Radiance and TIFF
    // signatures are not 0, which ParseTga requires.
    if (ParseTga(head, got, info))
    {
        info.fileBytes = stream.Size();
        return true;
    }
    static const uint8_t kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    int width = 0, height = 0, channels = 0;
    if (got >= 8 && std::memcmp(head, kPng, 8) == 0)
    {
        info.kind = EKind::Png;
        uint8_t header[10];
        // The signature, the chunk length and the chunk type take 16 bytes. The ten read from
        // there are width, height, bit depth and colour type.
        if (StbChannels(stream, width, height, channels) && ReadAt(stream, 16, header, sizeof header))
        {
            // Grey with alpha has two channels and no format here, so such a file is recognised
            // but not read.
            info.format = channels == 1 ? kR8 : channels == 3 ? kRGB8 : channels == 4 ? kRGBA8 : kNoFormat;
            info.width = static_cast<uint32_t>(width);
            info.height = static_cast<uint32_t>(height);
            // The samples of the colour type at the header's bit depth, before deflate.
            const uint8_t depth = header[8], colour = header[9];
            const uint64_t samples = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
            const uint64_t bits = uint64_t{info.width} * info.height * samples * depth;
            // A 1024 x 1024 RGBA image at 8 bits is 4,194,304 bytes unpacked, so its file cannot
            // be shorter than 4065. PNG's filter byte per row is left out, which keeps the figure
            // a lower bound.
            info.leastBytes = (bits / 8 + kDeflateRatio - 1) / kDeflateRatio;
        }
        info.fileBytes = stream.Size();
        return true;
    }
    size_t first = 0;
    // Skips any run of 0xFF bytes before the 0xD8 that completes the start marker.
    while (first < got && head[first] == 0xFF)
        ++first;
    if (first < got && head[first] == 0xD8)
    {
        info.kind = EKind::Jpeg;
        if (StbChannels(stream, width, height, channels))
        {
            info.format = channels == 1 ? kR8 : channels == 3 ? kRGB8 : kNoFormat;
            info.width = static_cast<uint32_t>(width);
            info.height = static_cast<uint32_t>(height);
            // At one bit a block, 1920 x 1080 has 240 * 135 = 32,400 blocks and needs at least
            // 4050 bytes.
            const uint64_t blocks = (uint64_t{info.width} + 7) / 8 * ((uint64_t{info.height} + 7) / 8);
            info.leastBytes = (blocks + 7) / 8;
        }
        info.fileBytes = stream.Size();
        return true;
    }
    if (got >= 10 && std::memcmp(head, "#?RADIANCE", 10) == 0)
    {
        // The answer can be dropped: a header that fails leaves format 0, which already means
        // recognised but not readable.
        ParseHdr(stream, info);
        info.kind = EKind::Hdr;
        info.fileBytes = stream.Size();
        return true;
    }
    STiffInfo tiff;
    if (got >= 4 && head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0)
    {
        info.kind = EKind::Tiff;
        if (ParseTiff(stream, tiff))
        {
            info.width = tiff.width;
            info.height = tiff.height;
            info.format = tiff.format;
        }
        return true;
    }
    return false;
}

/// Why a recognised image of a known format is refused before anything is sized for it, or null.
const char16_t* Refusal(const SInfo& info)
{
    // Such images are unreadable anyway, so no reason is given and ReadImageInfo logs nothing for
    // them.
    if (info.format == 0 || !SideOk(info.width) || !SideOk(info.height))
        return nullptr;
    // Matters when a pixel limit has been set. Without one the limit is the side squared, which
    // two sides that passed the test above cannot exceed.
    if (uint64_t{info.width} * info.height > PixelLimit())
        return u"more pixels than the largest texture";
    // DDS and TIFF leave both numbers at 0 and pass; their data was held against the stream's size
    // during recognition.
    if (info.fileBytes < info.leastBytes)
        return u"more than its bytes can hold";
    return nullptr;
}

// Answers the byte count a destination needs, mip levels included, or 0 when the image must not be
// decoded. Callers use this one number both as a size and as a yes or no.
uint64_t Readable(const SInfo& info)
{
    if (info.format == 0 || !SideOk(info.width) || !SideOk(info.height) || Refusal(info) != nullptr)
        return 0;
    return GetImageByteSize(info.format, info.width, info.height, info.mipCount);
}

/// Whether every chunk of a PNG lies inside the stream. stb_image sizes its buffer for the
/// compressed data from the chunk lengths before it reads them, so a file of a hundred bytes
/// that claims a chunk of 2 GB would have it allocate 2 GB (more when such chunks repeat).
bool PngChunksFit(CStreamReader& stream)
{
    const uint64_t size = stream.Size();
    uint64_t at = 8;
    while (at < size)
    {
        uint8_t head[8];
        if (!ReadAt(stream, at, head, sizeof head))
            return false;
        // PNG stores lengths with the high byte first, unlike the little-endian fields read
        // elsewhere here.
        const uint64_t length = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
        // Length, type, data and CRC.
        if (!FitsInStream(stream, at + 8, length + 4))
            return false;
        // The image ends with this chunk, so bytes after it do not matter.
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return true;
        // Moves on by at least 12 bytes even for an empty chunk, so the loop ends.
        at += 12 + length;
    }
    return true;
}

/// Reads a stream forward a block at a time; past the end it answers false.
class CByteWalk
{
public:
    CByteWalk(CStreamReader& stream, uint64_t offset) : m_Stream(stream), m_At(offset) {}
    bool Next(uint8_t& byte)
    {
        if (m_Used == m_Held)
        {
            // Asks for no more than the stream still holds, because ReadAt takes a short read as a
            // failure.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(sizeof m_Block, Left()));
            if (take == 0 || !ReadAt(m_Stream, m_At, m_Block, take))
                return false;
            m_Held = take;
            m_Used = 0;
            m_At += take;
        }
        byte = m_Block[m_Used++];
        return true;
    }
    bool Skip(uint64_t count)
    {
        // m_At stands at the end of the buffered block, not at the next byte to hand out. With 10
        // bytes buffered, a skip of 25 uses those up and moves m_At on by 15.
        const uint64_t buffered = m_Held - m_Used;
        if (count <= buffered)
        {
            m_Used += static_cast<size_t>(count);
            return true;
        }
        m_At += count - buffered;
        m_Used = m_Held = 0;
        // Landing exactly on the end is still a whole skip; it is the following Next that fails.
        return m_At <= m_Stream.Size();
    }
    /// Bytes not yet read, buffered ones included.
    uint64_t Remaining() { return Left() + (m_Held - m_Used); }

private:
    uint64_t Left()
    {
        const uint64_t size = m_Stream.Size();
        return m_At < size ? size - m_At : 0;
    }
    CStreamReader& m_Stream;
    uint64_t m_At;
    // At 64 KiB this is large for a thread's stack, and WalkHdrRuns keeps its walk on the heap.
    uint8_t m_Block[65536];
    size_t m_Held = 0, m_Used = 0;
};

enum class EHdrRuns
{
    Whole,
    Cut,
    Broken
};

/// Walks a Radiance file's pixels the way stb_image reads them. Its reader loops for ever on a
/// run count of 0 and on a file cut inside its runs (where it reads zeros), so such files never
/// reach it.
EHdrRuns WalkHdrRuns(CStreamReader& stream, const SInfo& info)
{
    const uint64_t w = info.width, pixels = w * info.height;
    auto walk = std::make_unique<CByteWalk>(stream, info.dataOffset);
    // Widths outside 8 to 32767 are stored flat, so counting 4 bytes a pixel settles the question
    // without walking.
    if (w < 8 || w >= 32768)
        return walk->Remaining() >= 4 * pixels ? EHdrRuns::Whole : EHdrRuns::Cut;
    for (uint32_t y = 0; y < info.height; ++y)
    {
        uint8_t head[4];
        for (uint8_t& byte : head)
            if (!walk->Next(byte))
                return EHdrRuns::Cut;
        // A row that does not start as a run-length row makes the reader take every pixel
        // from the first one as 4 flat bytes.
        if (head[0] != 2 || head[1] != 2 || (head[2] & 0x80) != 0)
            return walk->Remaining() >= 4 * (pixels - 1) ? EHdrRuns::Whole : EHdrRuns::Cut;
        // Bytes 2 and 3 of the row's head repeat the width with the high byte first; 1024 is
        // stored as 4, 0.
        if ((uint32_t{head[2]} << 8 | head[3]) != w)
            return EHdrRuns::Broken;
        for (int channel = 0; channel < 4; ++channel)
            for (uint64_t x = 0; x < w;)
            {
                uint8_t count = 0;
                if (!walk->Next(count))
                    return EHdrRuns::Cut;
                // A count above 128 repeats one byte, so 130 means two equal values from a single
                // byte. A count of 5 means five bytes follow, each a value of its own.
                const uint64_t length = count > 128 ? count - 128u : count;
                // A run must move forward and end within its own row and channel.
                if (length == 0 || length > w - x)
                    return EHdrRuns::Broken;
                if (!walk->Skip(count > 128 ? 1 : length))
                    return EHdrRuns::Cut;
                x += length;
            }
    }
    return EHdrRuns::Whole;
}

/// Decodes through stb_image in the channel count recognition chose; the decoded size must be
/// the one recognised.
bool DecodeWithStb(CStreamReader& stream, const SInfo& info, void* destination)
{
    auto cut = [&info] {
        PrintLog(kLogWarning, u"An image file of %u x %u pixels ends before its last pixel: it is not read", info.width,
                 info.height);
        return false;
    };
    // These checks come before stb_image sees the stream, as it would already allocate or loop on
    // such files.
    if (info.kind == EKind::Png && !PngChunksFit(stream))
        return cut();
    if (info.kind == EKind::Hdr)
    {
        const EHdrRuns runs = WalkHdrRuns(stream, info);
        if (runs == EHdrRuns::Cut)
            return cut();
        if (runs == EHdrRuns::Broken)
        {
            PrintLog(kLogWarning, u"An image file of %u x %u pixels has broken runs: it is not read", info.width,
                     info.height);
            return false;
        }
    }
    if (!stream.Seek(0))
        return false;
    // Asking for the format's own channel count makes the decoded pixels as large as
    // GetImageByteSize says, which the copy below relies on.
    const int wanted = static_cast<int>(GetPixelFormatChannels(info.format));
    int width = 0, height = 0, channels = 0;
    void* pixels = nullptr;
    SStbSource source{&stream};
    if (info.kind == EKind::Hdr)
        pixels = stbi_loadf_from_callbacks(&kStbCallbacks, &source, &width, &height, &channels, wanted);
    else
        pixels = stbi_load_from_callbacks(&kStbCallbacks, &source, &width, &height, &channels, wanted);
    // Looked at before the pixels: for a cut file stb_image can return a full image with zeros at
    // its end. Freeing a null pointer here does nothing.
    if (source.ranOut)
    {
        stbi_image_free(pixels);
        return cut();
    }
    if (pixels == nullptr)
        return false;
    // The destination was sized from recognition, so another decoded size must not be copied into
    // it.
    const bool same = static_cast<uint32_t>(width) == info.width && static_cast<uint32_t>(height) == info.height;
    if (same)
        std::memcpy(destination, pixels, GetImageByteSize(info.format, info.width, info.height, 0));
    stbi_image_free(pixels);
    return same;
}
} // namespace

void SetImageSideLimit(uint32_t side)
{
    g_SideLimit.store(side, std::memory_order_relaxed);
}

uint32_t GetImageSideLimit()
{
    return g_SideLimit.load(std::memory_order_relaxed);
}

void SetImagePixelLimit(uint64_t pixels)
{
    // Storing 0 goes back to the square of the side limit, which then follows later changes of
    // that limit.
    g_PixelLimit.store(pixels, std::memory_order_relaxed);
}

uint64_t GetImagePixelLimit()
{
    return PixelLimit();
}

uint64_t ReadImageInfo(CStreamReader& stream, uint32_t& width, uint32_t& height, uint32_t& format, uint32_t& mipCount)
{
    SInfo info;
    Recognise(stream, info);
    if (const char16_t* why = Refusal(info))
        PrintLog(kLogWarning, u"An image file claims %u x %u pixels, %ls: it is not read", info.width, info.height,
                 why);
    // One number decides all four results, so a caller gets either a complete description or
    // zeros.
    const uint64_t bytes = Readable(info);
    width = bytes != 0 ? info.width : 0;
    height = bytes != 0 ? info.height : 0;
    format = bytes != 0 ? info.format : 0;
    mipCount = bytes != 0 ? info.mipCount : 0;
    // Leaves the stream at its start for whoever reads it next.
    stream.Seek(0);
    return bytes;
}

// Recognises the stream again instead of relying on an earlier ReadImageInfo. The destination's
// size is not passed in: it must hold the byte count that ReadImageInfo answers for the same
// stream.
bool ReadImageData(CStreamReader& stream, void* destination)
{
    SInfo info;
    if (destination == nullptr || !Recognise(stream, info) || Readable(info) == 0)
        return false;
    switch (info.kind)
    {
    case EKind::Dds: return ReadDdsData(stream, destination);
    case EKind::Tiff: return ReadTiffData(stream, destination);
    case EKind::None: return false;
    default: return DecodeWithStb(stream, info, destination);
    }
}

bool IsDdsStream(CStreamReader& stream)
{
    uint8_t magic[4];
    return ReadAt(stream, 0, magic, 4) && std::memcmp(magic, "DDS ", 4) == 0;
}

uint64_t ReadDdsInfo(CStreamReader& stream, uint32_t& width, uint32_t& height, uint32_t& format, uint32_t& mipCount)
{
    SDdsInfo info;
    uint64_t bytes = 0;
    if (ParseDds(stream, info))
    {
        bytes = GetImageByteSize(info.format, info.width, info.height, info.mipCount);
        // The header alone proves nothing about the data, so a file shorter than its mip chain
        // answers 0 and zeros.
        if (!FitsInStream(stream, info.dataOffset, bytes))
            bytes = 0;
    }
    width = bytes != 0 ? info.width : 0;
    height = bytes != 0 ? info.height : 0;
    format = bytes != 0 ? info.format : 0;
    mipCount = bytes != 0 ? info.mipCount : 0;
    return bytes;
}

bool ReadDdsData(CStreamReader& stream, void* destination)
{
    SDdsInfo info;
    if (destination == nullptr || !ParseDds(stream, info))
        return false;
    const uint64_t bytes = GetImageByteSize(info.format, info.width, info.height, info.mipCount);
    // The levels follow one another in the file as they do in memory, so a single read takes the
    // whole chain.
    return bytes != 0 && ReadAt(stream, info.dataOffset, destination, bytes);
}

bool IsTiffStream(CStreamReader& stream)
{
    uint8_t head[4];
    return ReadAt(stream, 0, head, 4) && head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
}

uint64_t ReadTiffInfo(CStreamReader& stream, uint32_t& width, uint32_t& height, uint32_t& format, uint32_t& mipCount)
{
    STiffInfo info;
    const bool ok = ParseTiff(stream, info);
    width = ok ? info.width : 0;
    height = ok ? info.height : 0;
    format = ok ? info.format : 0;
    mipCount = 0;
    return ok ? GetImageByteSize(info.format, info.width, info.height, 0) : 0;
}

bool ReadTiffData(CStreamReader& stream, void* destination)
{
    STiffInfo info;
    if (destination == nullptr || !ParseTiff(stream, info))
        return false;
    const uint64_t row = GetImageByteSize(info.format, info.width, 1, 0);
    auto* out = static_cast<uint8_t*>(destination);
    if (!stream.Seek(info.dataOffset))
        return false;
    // Turns the rows while reading: with a height of 4, the file's row 0 lands at row 3 of the
    // destination and its row 3 at row 0.
    for (uint32_t y = 0; y < info.height; ++y)
        if (!ReadAt(stream, info.dataOffset + row * y, out + row * (info.height - 1 - y), row))
            return false;
    return true;
}

bool WriteDdsImage(CStreamWriter& stream, const void* pixels, uint32_t width, uint32_t height, uint32_t format,
                   uint32_t mipCount)
{
    // Starts as the four-letter form; the plain 8-bit formats replace the flags below. Each DXGI
    // number set here is one that DxgiToFormat maps back to the same id.
    uint32_t pfFlags = 4, fourCc = 0, dxgi = 0;
    switch (format)
    {
    case kR8: pfFlags = 1; break;
    case kRGB8:
    case kBGR8: pfFlags = 0x40; break;
    case kRGBA8: pfFlags = 0x41; break;
    case kR16F: dxgi = 54; break;
    case kRGBA16F: dxgi = 10; break;
    case kR32F: dxgi = 41; break;
    case kRGB32F: dxgi = 6; break;
    case kRGBA32F: dxgi = 2; break;
    case kDxt1: fourCc = FourCc("DXT1"); break;
    case kDxt1A:
        pfFlags = 5;
        fourCc = FourCc("DXT1");
        break;
    case kDxt3: fourCc = FourCc("DXT3"); break;
    case kDxt5: fourCc = FourCc("DXT5"); break;
    case kBc4: fourCc = FourCc("ATI1"); break;
    case kBc5: fourCc = FourCc("ATI2"); break;
    case kBc6: dxgi = 96; break;
    case kBc7: dxgi = 98; break;
    default:
        // A format without a DDS form leaves just the magic in the stream and reports failure.
        stream.Write("DDS ", 4);
        return false;
    }
    if (dxgi != 0)
        fourCc = FourCc("DX10");
    // Has room for the DX10 extension and starts zeroed, so fields not set below are written as 0.
    uint8_t header[4 + kDdsHeaderSize + 20] = {};
    std::memcpy(header, "DDS ", 4);
    Put32(header + 4, kDdsHeaderSize);
    // The formats written here with ids above 42 are block compressed, and their flags add the bit
    // for a linear size.
    uint32_t flags = format > 42 ? 0x2008100Fu : 0x20001007u;
    if (mipCount > 0)
        flags |= kDdsMipFlag;
    Put32(header + 8, flags);
    Put32(header + 12, height);
    Put32(header + 16, width);
    // Holds the size of level 0 alone, not of the chain.
    Put32(header + 20, static_cast<uint32_t>(GetImageByteSize(format, width, height, 0)));
    Put32(header + 28, mipCount);
    Put32(header + 76, 32);
    Put32(header + 80, pfFlags);
    Put32(header + 84, fourCc);
    Put32(header + 88, GetPixelFormatBits(format));
    Put32(header + 92, 0xFF000000u);
    Put32(header + 96, 0x00FF0000u);
    Put32(header + 100, 0x0000FF00u);
    Put32(header + 104, 0x000000FFu);
    Put32(header + 108, 0x1000);
    size_t headerBytes = 4 + kDdsHeaderSize;
    if (dxgi != 0)
    {
        Put32(header + 128, dxgi);
        // The resource dimension of a 2D texture.
        Put32(header + 132, 3);
        headerBytes += 20;
    }
    if (stream.Write(header, headerBytes) != headerBytes)
        return false;
    const uint64_t bytes = GetImageByteSize(format, width, height, mipCount);
    // An image without pixels is a header and nothing more, and counts as written.
    if (bytes == 0)
        return true;
    return pixels != nullptr && stream.Write(pixels, bytes) == bytes;
}

// TIFF rows were already turned by ReadTiffData, so turning them again would undo it; DDS and JPEG
// rows pass through as decoded. The extension decides, not the recognised kind.
bool KeepsFileRowOrder(const std::u16string& extension)
{
    return extension == u"dds" || extension == u"jpg" || extension == u"tif";
}

bool DecodeImageRecord(CStreamReader& stream, const std::u16string& extension, std::vector<uint8_t>& record)
{
    record.clear();
    uint32_t width = 0, height = 0, format = 0, mipCount = 0;
    const uint64_t bytes = ReadImageInfo(stream, width, height, format, mipCount);
    // The second test keeps the sum of header and pixels from wrapping where size_t is narrower
    // than 64 bits.
    if (bytes == 0 || bytes > SIZE_MAX - kImageRecordHeader)
        return false;
    try
    {
        record.resize(kImageRecordHeader + bytes);
        uint8_t* pixels = record.data() + kImageRecordHeader;
        // Four little-endian words, format, width, height and mip count, stand before the pixels;
        // Field reads them back by index.
        Put32(record.data(), format);
        Put32(record.data() + 4, width);
        Put32(record.data() + 8, height);
        Put32(record.data() + 12, mipCount);
        bool ok = false;
        if (KeepsFileRowOrder(extension))
            ok = ReadImageData(stream, pixels);
        else
        {
            // stb's own flip switch is one global for every thread: the rows are turned here.
            std::vector<uint8_t> decoded(bytes);
            ok = ReadImageData(stream, decoded.data());
            uint64_t offset = 0;
            // mipCount is the index of the highest level, so 0 still gives one pass. For a 256 x
            // 128 RGBA8 image level 1 is 128 x 64 and starts at byte 131,072.
            for (uint32_t level = 0; ok && level <= mipCount; ++level)
            {
                const uint32_t w = width >> level, h = height >> level;
                const uint64_t size = GetImageByteSize(format, w, h, 0);
                if (size == 0 || offset + size > bytes)
                    break;
                // Each level is turned on its own, since turning the chain as one block would mix
                // rows of different widths.
                CopyImageFlipped(pixels + offset, decoded.data() + offset, w, h, format);
                offset += size;
            }
        }
        // A failed decode leaves no record behind, so partly read pixels cannot be taken for an
        // image.
        if (!ok)
            record.clear();
        return ok;
    }
    catch (const std::bad_alloc&)
    {
        record.clear();
        return false;
    }
}

// Index 0 to 3 selects format, width, height or mip count. An empty record, as a failed decode
// leaves it, answers 0 for each.
uint32_t CImageLoadResult::Field(size_t index) const
{
    return record.size() >= kImageRecordHeader ? Le32(record.data() + 4 * index) : 0;
}

CImageLoadJob::CImageLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader,
                             std::shared_ptr<CImageLoadResult> result, std::u16string extension)
    : CFileLoadJob(owner, std::move(reader), std::move(result)), m_Extension(std::move(extension))
{
}

bool CImageLoadJob::Parse(CPostedEvent*)
{
    // The cast holds because the constructor accepts no other result type than CImageLoadResult.
    auto* result = static_cast<CImageLoadResult*>(m_Result.get());
    if (result == nullptr || m_Reader == nullptr)
        return false;
    return DecodeImageRecord(*m_Reader, m_Extension, result->record);
}
