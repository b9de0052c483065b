#pragma once
// Image files read through engine streams and DDS files written: recognition by the first bytes
// (DDS, TGA, PNG, JPEG, Radiance HDR, TIFF, in that order), what each reader yields (size, pixel
// format, mip count, byte count), the DDS format both ways, a small TIFF reader, and the decoding
// step of the image load jobs. Every function touches only its own stream and buffers, so any
// thread may call them; TGA, PNG, JPEG and HDR pixels come from stb_image through its callbacks.
//
// An image in memory is its levels 0 to m one after another, tightly packed. Images read from
// files keep the file's rows reversed (bottom row first) unless the file's extension is exactly
// "dds", "jpg" or "tif" (DecodeImageRecord).
#include "engine/files/FileNode.h"
#include "engine/files/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// The engine's own DDS header flag: uncompressed pixels are in the engine's channel order.
inline constexpr uint32_t kDdsEngineMark = 0x20000000u;

/// The largest side an image may have to be readable; the render device sets it from
/// GL_MAX_TEXTURE_SIZE at start-up (16384 until then). Any thread.
void SetImageSideLimit(uint32_t side);
uint32_t GetImageSideLimit();
/// The most pixels (width x height) an image may have to be readable; 0 (the default) makes it
/// the side limit squared, what the device's largest texture holds. Any thread.
void SetImagePixelLimit(uint64_t pixels);
uint64_t GetImagePixelLimit();

/// The image's byte count (levels 0 to mip count), or 0 when the stream holds no readable image.
/// The stream is rewound first. A side of 0 or above the side limit is not readable, nor is an
/// image of more pixels than the pixel limit, a DDS or TIFF whose pixels would reach past the end
/// of the stream, or a compressed file too small for its size at the form's best ratio (logged).
uint64_t ReadImageInfo(CStreamReader& stream, uint32_t& width, uint32_t& height, uint32_t& format,
                       uint32_t& mipCount);
/// Decodes the pixels into destination, which holds the byte count ReadImageInfo answers. A file
/// that ends before its last pixel is refused (logged).
bool ReadImageData(CStreamReader& stream, void* destination);

bool IsDdsStream(CStreamReader& stream);
uint64_t ReadDdsInfo(CStreamReader& stream, uint32_t& width, uint32_t& height, uint32_t& format,
                     uint32_t& mipCount);
bool ReadDdsData(CStreamReader& stream, void* destination);
bool IsTiffStream(CStreamReader& stream);
uint64_t ReadTiffInfo(CStreamReader& stream, uint32_t& width, uint32_t& height, uint32_t& format,
                      uint32_t& mipCount);
/// The first row of the file becomes the last row of the image.
bool ReadTiffData(CStreamReader& stream, void* destination);

/// Writes a DDS file with the engine's mark; true when every pixel byte was written after the
/// header. A format outside the written set writes the magic alone and answers false.
bool WriteDdsImage(CStreamWriter& stream, const void* pixels, uint32_t width, uint32_t height, uint32_t format,
                   uint32_t mipCount);

/// Whether a file of this extension keeps its rows as stored ("dds", "jpg", "tif", exactly).
bool KeepsFileRowOrder(const std::u16string& extension);

/// The decoded image record: format, width, height, mip count (32 bits each), then the pixels.
inline constexpr size_t kImageRecordHeader = 16;
/// Reads and decodes the stream into the record, applying the row-order rule of the extension.
/// False (record emptied) when the image is not readable or memory for it is not to be had.
bool DecodeImageRecord(CStreamReader& stream, const std::u16string& extension, std::vector<uint8_t>& record);

/// The record handed from a load job to its node.
class CImageLoadResult : public CFileLoadResult
{
public:
    std::vector<uint8_t> record;
    uint32_t Format() const { return Field(0); }
    uint32_t Width() const { return Field(1); }
    uint32_t Height() const { return Field(2); }
    uint32_t MipCount() const { return Field(3); }
    const uint8_t* Pixels() const { return record.data() + kImageRecordHeader; }
    size_t PixelBytes() const { return record.size() > kImageRecordHeader ? record.size() - kImageRecordHeader : 0; }

private:
    uint32_t Field(size_t index) const;
};

/// The load job of `Image:File` and `Texture2:File`: decodes on a worker into its result.
class CImageLoadJob : public CFileLoadJob
{
public:
    CImageLoadJob(const CHandle& owner, std::unique_ptr<CStreamReader> reader, std::shared_ptr<CImageLoadResult> result,
                  std::u16string extension);
    bool Parse(CPostedEvent* event) override;

private:
    std::u16string m_Extension;
};
