// Image files as textures and image nodes load them: recognition (DDS, TGA, PNG, JPEG, Radiance
// HDR, TIFF), the decode into the load job's record under both row orders, and the DDS and TIFF
// parts on their own. A readable image decodes into exactly the bytes its header promised, and a
// DDS written from the decoded pixels reads back the same.
// Reader: engine/render/ImageFile.cpp
#include "engine/render/ImageFile.h"
#include "engine/render/PixelFormat.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The device's sides, but pixels past this would only measure the allocator.
    SetImageSideLimit(16384);
    SetImagePixelLimit(uint64_t{1} << 22);
    CMemoryReader reader(data, size);
    uint32_t width = 0, height = 0, format = 0, mips = 0;
    const uint64_t bytes = ReadImageInfo(reader, width, height, format, mips);
    if (bytes != GetImageByteSize(format, width, height, mips))
        FuzzAbort("the byte count is the image's size");
    if (bytes != 0 && (width == 0 || height == 0 || width > 16384 || height > 16384 ||
                       uint64_t{width} * height > (uint64_t{1} << 22)))
        FuzzAbort("a readable image has sides and pixels within the limits");
    for (const char16_t* extension : {u"png", u"dds"})
    {
        std::vector<uint8_t> record;
        const bool decoded = DecodeImageRecord(reader, extension, record);
        if (decoded && record.size() != kImageRecordHeader + bytes)
            FuzzAbort("the record holds the header and the promised bytes");
        if (!decoded && !record.empty())
            FuzzAbort("a failed decode leaves no record");
        if (!decoded || extension[0] != u'd')
            continue;
        CVectorWriter writer;
        if (WriteDdsImage(writer, record.data() + kImageRecordHeader, width, height, format, mips))
        {
            CMemoryReader again(writer.data.data(), writer.data.size());
            uint32_t w2, h2, f2, m2;
            std::vector<uint8_t> back(ReadImageInfo(again, w2, h2, f2, m2));
            if (back.size() != bytes || !ReadImageData(again, back.data()) ||
                std::memcmp(back.data(), record.data() + kImageRecordHeader, back.size()) != 0)
                FuzzAbort("a DDS written from decoded pixels reads back the same");
        }
    }
    uint32_t w, h, f, m;
    std::vector<uint8_t> room(static_cast<size_t>(ReadDdsInfo(reader, w, h, f, m)));
    if (!room.empty())
        ReadDdsData(reader, room.data());
    room.assign(static_cast<size_t>(ReadTiffInfo(reader, w, h, f, m)), 0);
    if (!room.empty())
        ReadTiffData(reader, room.data());
    return 0;
}
