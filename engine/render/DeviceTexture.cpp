/*
 * Creates, fills, reads back, copies and binds OpenGL textures that callers hold as integer ids,
 * where 0 means no texture. An id leads to an STextureRecord with the OpenGL name, target, size
 * and cached sampler state, and Live turns an id into a usable record or null. Creation leaves the
 * new texture bound on unit 0, and the parameter and upload calls that follow work on that
 * binding. Image units, framebuffer attachments, render target count and sampler settings are
 * cached to skip repeated OpenGL calls, so code that changes such state must keep its cache in
 * step. For rendering to textures, SetRenderTargetCount comes first, because a change to another
 * non-zero count drops the attachments that SetColorTarget and SetDepthTarget made.
 */
#include "engine/render/DeviceTexture.h"

#include "engine/core/Log.h"
#include "engine/render/Device.h"
#include "engine/render/PixelFormat.h"
#include "platform/Gl.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace
{
// The last glBindImageTexture arguments for one image unit, which BindImage compares with a new
// request.
struct SImageUnit
{
    // Wider than the 32-bit ids, so that -1 can mean "nothing bound" without matching a real id.
    int64_t texture = -1;
    uint32_t level = 0;
    // Negative asks for all layers of an array or cube array; otherwise it is the single layer
    // bound.
    int32_t layer = -1;
    uint32_t access = 0;
};
SImageUnit g_ImageUnits[kImageUnits];
std::vector<uint8_t> g_Scratch;
// Pixel pack buffers keyed by their size in bytes, so reads of the same size share one buffer.
// They live until ReleaseReadBackBuffers.
std::unordered_map<uint64_t, uint32_t> g_ReadBackBuffers;

// Returns at least the given number of zero bytes. The scratch vector grows but does not shrink,
// and it stays zero because callers get a const pointer. A later, larger request may move the
// storage, so the pointer must be used at once and not kept.
const uint8_t* ZeroBlock(uint64_t bytes)
{
    if (g_Scratch.size() < bytes)
        g_Scratch.resize(bytes, 0);
    return g_Scratch.data();
}

// A destroyed texture keeps its record but has name 0, so a stale id gives null here just as an
// unknown one does. The functions below rely on this instead of checking the name themselves.
STextureRecord* Live(uint32_t id)
{
    STextureRecord* record = GetTextureRecord(id);
    return record != nullptr && record->name != 0 ? record : nullptr;
}

void DestroyDeviceTexture(STextureRecord& record, uint32_t id)
{
    // The caches are purged before the name is deleted. If an image unit still held this id,
    // BindImage would take a later texture in the same slot for the one already bound and skip the
    // bind.
    UnbindTextureEverywhere(id);
    for (SImageUnit& unit : g_ImageUnits)
        if (unit.texture == static_cast<int64_t>(id))
            unit.texture = -1;
    // OpenGL detaches the deleted texture; the cache must not take a new texture under the same
    // id for the one attached.
    for (uint32_t attachment = 0; attachment < 4; ++attachment)
        if (ColorAttachmentCache(attachment).id == static_cast<int64_t>(id))
            ColorAttachmentCache(attachment) = SAttachment{};
    if (DepthAttachmentCache().id == static_cast<int64_t>(id))
        DepthAttachmentCache() = SAttachment{};
    glDeleteTextures(1, &record.name);
    // From here on Live returns null for this id.
    record.name = 0;
    record.target = 0;
    record.format = 0;
}

void ClearGlErrors()
{
    // glGetError hands back one recorded error per call, so the loop runs until none is left.
    // Otherwise an older error would be blamed on the creation that follows.
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

// A creation OpenGL refuses is tried once more (a transient failure); then the record goes
// back and the answer is 0, so a format OpenGL never accepts cannot hang the program.
template <class Storage>
uint32_t CreateWith(uint32_t target, uint32_t format, const char16_t* what, Storage storage)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        ClearGlErrors();
        GLuint name = 0;
        glGenTextures(1, &name);
        const uint32_t id = AllocTextureSlot();
        // No free slot ends the attempt without a retry. The generated name has no record yet, so
        // it has to be deleted here or it would leak.
        if (id == 0)
        {
            glDeleteTextures(1, &name);
            return 0;
        }
        STextureRecord& record = *GetTextureRecord(id);
        // The slot may hold values of an earlier texture, so the whole record goes back to
        // defaults; index belongs to the slot and is carried across the reset.
        const int32_t index = record.index;
        record = STextureRecord{};
        record.index = index;
        record.name = name;
        record.target = target;
        record.format = format;
        // The record is filled in before the bind, which gets nothing but the id. The storage
        // callback then works on the texture bound here, and on success it stays bound for the
        // caller's sampler settings.
        BindTextureUnit(0, id);
        storage(record);
        if (glGetError() == GL_NO_ERROR)
            return id;
        DestroyDeviceTexture(record, id);
    }
    // Indexing the name table needs no check, because both callers have already refused formats
    // outside it.
    PrintLog(kLogError, u"Texture %ls in format %ls could not be created", what, GetPixelFormatNames()[format]);
    return 0;
}

// Sets the starting sampler state of the currently bound texture. GL_TEXTURE_MAX_LOD is set to the
// highest level, the same value that BindTexture later keeps in step with the record. wrapR is for
// cube arrays.
void SetBasicSampling(GLenum target, uint32_t maxLevel, bool wrapR)
{
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
    if (wrapR)
        glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_REPEAT);
    glTexParameterf(target, GL_TEXTURE_MIN_LOD, 0.0f);
    glTexParameterf(target, GL_TEXTURE_MAX_LOD, static_cast<float>(maxLevel));
}

// OpenGL takes the border value of a depth texture from the first component, so lookups outside it
// read depth 1.0. This shows once SetTextureWrap selects GL_CLAMP_TO_BORDER, since creation starts
// with GL_REPEAT.
const float kDepthBorder[4] = {1.0f, 0.0f, 0.0f, 0.0f};

// Halves a side once per level and stops at 1: side 20 at level 3 gives 2, side 5 at level 4 gives
// 0 and so 1. Shifting a 32-bit value by 32 or more is undefined, hence the test on level.
uint32_t LevelSide(uint32_t side, uint32_t level)
{
    return std::max<uint32_t>(level < 32 ? side >> level : 0, 1);
}
} // namespace

uint32_t CreateTexture2D(uint32_t width, uint32_t height, uint32_t format)
{
    if (format == 0 || format >= kPixelFormatCount || GetGLInternalFormat(format) == 0)
    {
        // Format 0 stands in for an out-of-range value, so the name lookup stays inside the table.
        PrintLog(kLogError, u"Texture 2D in format %ls could not be created",
                 GetPixelFormatNames()[format < kPixelFormatCount ? format : 0]);
        return 0;
    }
    const bool multisample = IsMultisampleFormat(format);
    const uint32_t target = multisample ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
    const uint32_t id = CreateWith(target, format, u"2D", [&](STextureRecord& record) {
        record.width = width;
        record.height = height;
        record.layers = 1;
        const GLenum internal = GetGLInternalFormat(format);
        if (multisample)
        {
            // A device with fewer samples than the format asks for gives what it has.
            const int32_t samples = std::max(1, std::min<int32_t>(static_cast<int32_t>(GetPixelFormatSamples(format)),
                                                                  GetDeviceMaxSamples()));
            // Keeps the clamped count, which GetTextureSamples reports: a format asking for 8
            // samples on a device that allows 4 records 4.
            record.samples = static_cast<uint32_t>(samples);
            if (GLEW_ARB_texture_storage_multisample)
                glTexStorage2DMultisample(target, samples, internal, static_cast<GLsizei>(width),
                                          static_cast<GLsizei>(height), GL_FALSE);
            else
                glTexImage2DMultisample(target, samples, internal, static_cast<GLsizei>(width),
                                        static_cast<GLsizei>(height), GL_FALSE);
            return;
        }
        // Storage is made for level 0 alone, so the range must end there. With OpenGL's default
        // maximum level the texture would count as incomplete under a mipmap filter.
        // GenerateMipmaps raises the limit later.
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
        if (IsCompressedFormat(format))
        {
            const uint64_t bytes = GetImageByteSize(format, width, height, 0);
            glCompressedTexImage2D(target, 0, internal, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                                   static_cast<GLsizei>(bytes), ZeroBlock(bytes));
        }
        else
            glTexImage2D(target, 0, static_cast<GLint>(internal), static_cast<GLsizei>(width),
                         static_cast<GLsizei>(height), 0, GetGLPixelFormat(format), GetGLPixelType(format), nullptr);
    });
    if (id == 0)
        return 0;
    // OpenGL rejects filter, wrap and border parameters on multisample targets, so those textures
    // skip this step.
    if (!multisample)
    {
        if (IsDepthFormat(format))
            glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, kDepthBorder);
        SetBasicSampling(target, 0, false);
    }
    BindTextureUnit(0, 0);
    return id;
}

namespace
{
// Shared by 2D arrays and cube arrays. layerFaces is the depth OpenGL expects, which for cube
// arrays counts faces. mipLevels is the index of the highest level and not a count. Bad or
// multisample formats return 0 without a log entry.
uint32_t CreateLayered(uint32_t target, uint32_t width, uint32_t height, uint32_t layerFaces, uint32_t format,
                       uint32_t mipLevels)
{
    if (format == 0 || format >= kPixelFormatCount || GetGLInternalFormat(format) == 0 || IsMultisampleFormat(format))
        return 0;
    const uint32_t id = CreateWith(target, format, u"array", [&](STextureRecord& record) {
        record.width = width;
        record.height = height;
        record.layers = layerFaces;
        record.maxLevel = mipLevels;
        // SetBasicSampling below sends this same value as GL_TEXTURE_MAX_LOD, so the first
        // BindTexture has nothing to update.
        record.appliedMaxLod = mipLevels;
        glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(mipLevels));
        // Level 0 counts too: a mipLevels of 3 allocates 4 levels. This storage is immutable, so
        // the size and number of levels cannot change afterwards.
        glTexStorage3D(target, static_cast<GLsizei>(mipLevels + 1), GetGLInternalFormat(format),
                       static_cast<GLsizei>(width), static_cast<GLsizei>(height), static_cast<GLsizei>(layerFaces));
    });
    if (id == 0)
        return 0;
    SetBasicSampling(target, mipLevels, target == GL_TEXTURE_CUBE_MAP_ARRAY);
    if (IsDepthFormat(format))
    {
        if (target == GL_TEXTURE_2D_ARRAY)
            glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, kDepthBorder);
        // With the compare mode on, shader lookups return the result of comparing a reference
        // depth with the texel instead of the stored depth, as shadow samplers need.
        glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    }
    else if (target == GL_TEXTURE_CUBE_MAP_ARRAY)
        glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    return id;
}
} // namespace

uint32_t CreateTexture2DArray(uint32_t width, uint32_t height, uint32_t layers, uint32_t format, uint32_t mipLevels)
{
    return CreateLayered(GL_TEXTURE_2D_ARRAY, width, height, layers, format, mipLevels);
}

uint32_t CreateTextureCubeArrayDevice(uint32_t width, uint32_t height, uint32_t layers, uint32_t format,
                                      uint32_t mipLevels)
{
    // Two cubes become 12 layer faces, and 12 is also what the record keeps as layers.
    return CreateLayered(GL_TEXTURE_CUBE_MAP_ARRAY, width, height, layers * 6, format, mipLevels);
}

// Clears the caller's id even if the texture was already gone, so a second call with the same
// variable does nothing. Other copies of the id are not reset.
void DestroyTexture(uint32_t& id)
{
    if (id == 0)
        return;
    ForgetSnapshotTexture(id);
    if (STextureRecord* record = Live(id))
        DestroyDeviceTexture(*record, id);
    id = 0;
}

namespace
{
uint64_t TransferBytes(uint32_t format, uint32_t width, uint32_t height)
{
    if (IsCompressedFormat(format))
        return GetImageByteSize(format, width, height, 0);
    // Widened before multiplying: 32768 by 32768 at 4 bytes per pixel is 4294967296 bytes, which
    // would wrap to 0 in 32 bits.
    return static_cast<uint64_t>(GetTransferBytesPerPixel(format)) * width * height;
}

// Copies from the bound pixel unpack buffer into the bound texture. The null data pointers below
// are offset 0 in that buffer, so Upload must have both bindings in place before the call.
void WriteRegion(const STextureRecord& record, uint32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height,
                 uint32_t layer, uint32_t format, uint64_t bytes)
{
    const bool compressedSource = IsCompressedFormat(format);
    const GLsizei w = static_cast<GLsizei>(width);
    const GLsizei h = static_cast<GLsizei>(height);
    const GLint l = static_cast<GLint>(level);
    if (compressedSource)
    {
        const GLenum internal = GetGLInternalFormat(record.format);
        const GLsizei size = static_cast<GLsizei>(bytes);
        if (record.target == GL_TEXTURE_2D)
            glCompressedTexSubImage2D(record.target, l, x, y, w, h, internal, size, nullptr);
        else
            glCompressedTexSubImage3D(record.target, l, x, y, static_cast<GLint>(layer), w, h,
                                      record.target == GL_TEXTURE_CUBE_MAP_ARRAY ? 6 : 1, internal, size, nullptr);
        return;
    }
    const GLenum transfer = GetGLPixelFormat(format);
    const GLenum type = GetGLPixelType(format);
    // For a cube array, layer counts whole cubes in these calls: layer 2 starts at face 12 and
    // writes 6 faces.
    if (record.target == GL_TEXTURE_2D)
        glTexSubImage2D(record.target, l, x, y, w, h, transfer, type, nullptr);
    else if (record.target == GL_TEXTURE_2D_ARRAY)
        glTexSubImage3D(record.target, l, x, y, static_cast<GLint>(layer), w, h, 1, transfer, type, nullptr);
    else if (record.target == GL_TEXTURE_CUBE_MAP_ARRAY)
        glTexSubImage3D(record.target, l, x, y, static_cast<GLint>(layer * 6), w, h, 6, transfer, type, nullptr);
}

uint64_t Upload(uint32_t id, uint32_t level, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t layer,
                const void* pixels, uint32_t format)
{
    STextureRecord* record = Live(id);
    if (record == nullptr || pixels == nullptr || IsMultisampleFormat(record->format))
        return 0;
    // Format 0 means the pixels are already in the texture's own format.
    if (format == 0)
        format = record->format;
    uint64_t bytes = TransferBytes(format, width, height);
    // The source must hold all six faces one after another: 64 by 64 at 4 bytes per pixel is 16384
    // bytes a face and 98304 in total.
    if (record->target == GL_TEXTURE_CUBE_MAP_ARRAY)
        bytes *= 6;
    // A compressed source has nothing to say to an uncompressed texture.
    if (IsCompressedFormat(format) && !IsCompressedFormat(record->format))
        return bytes;
    BindTextureUnit(0, id);
    // The staging buffer must last until WriteRegion has issued its copy, because that call reads
    // from the buffer and not from pixels.
    CGpuBuffer staging(kGpuBufferUnpack);
    staging.Create(pixels, bytes, kStampAlways);
    WriteRegion(*record, level, x, y, width, height, layer, format, bytes);
    staging.Release();
    return bytes;
}
} // namespace

uint64_t UploadTextureLevel(uint32_t id, uint32_t layer, uint32_t level, const void* pixels, uint32_t format)
{
    const STextureRecord* record = Live(id);
    if (record == nullptr)
        return 0;
    const uint64_t bytes = Upload(id, level, 0, 0, LevelSide(record->width, level), LevelSide(record->height, level),
                                  layer, pixels, format);
    // New content in level 0 makes the smaller levels of a 2D texture stale, so they are rebuilt.
    // CreateTexture2D sets the maximum level to 0 and GenerateMipmaps raises it, so textures
    // without mipmaps skip this. Arrays need an explicit GenerateMipmaps call.
    if (bytes != 0 && record->target == GL_TEXTURE_2D && level == 0)
    {
        GLint maxLevel = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
        if (maxLevel > 0)
            glGenerateMipmap(GL_TEXTURE_2D);
    }
    return bytes;
}

// Writes to level 0. The rectangle is not clipped here, so the caller must keep it inside the
// texture.
uint64_t UploadTextureRegion(uint32_t id, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t layer,
                             const void* pixels, uint32_t format)
{
    if (IsCompressedFormat(format))
        return 0;
    return Upload(id, 0, x, y, width, height, layer, pixels, format);
}

// Size of one level over all its layers, in the given format or the texture's own for 0. A 256 by
// 256 array with 4 layers and 4 bytes per pixel has 128 * 128 * 4 * 4 = 262144 bytes at level 1.
// Returns 0 for levels beyond the record's highest.
uint64_t GetTextureLevelByteSize(uint32_t id, uint32_t level, uint32_t format)
{
    const STextureRecord* record = Live(id);
    if (record == nullptr || record->layers == 0 || level > record->maxLevel || IsMultisampleFormat(record->format))
        return 0;
    if (format == 0)
        format = record->format;
    uint64_t bytes = TransferBytes(format, LevelSide(record->width, level), LevelSide(record->height, level));
    if (record->target != GL_TEXTURE_2D)
        bytes *= record->layers;
    return bytes;
}

// Reads a whole level with all its layers, so destination needs room for what
// GetTextureLevelByteSize returns for the same arguments. The call waits for the GPU, since
// mapping the buffer has to wait until the copy into it is done.
uint64_t ReadTextureLevel(uint32_t id, uint32_t level, void* destination, uint32_t format)
{
    const uint64_t bytes = GetTextureLevelByteSize(id, level, format);
    if (bytes == 0 || destination == nullptr)
        return 0;
    const STextureRecord& record = *Live(id);
    if (format == 0)
        format = record.format;
    BindTextureUnit(0, id);
    // A size seen for the first time inserts 0, which the next test takes as "no buffer yet". The
    // reference writes the new name straight into the map.
    uint32_t& buffer = g_ReadBackBuffers[bytes];
    if (buffer == 0)
        glGenBuffers(1, &buffer);
    // Straight to OpenGL: the binding cache does not track read-back buffers.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
    // Allocating again with null gives the buffer fresh storage, so the driver need not wait for
    // earlier use of the old contents.
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    // Raw blocks are fetched when both formats are compressed; in the other cases OpenGL converts
    // to the requested pixel layout.
    if (!IsCompressedFormat(record.format) || !IsCompressedFormat(format))
        glGetTexImage(record.target, static_cast<GLint>(level), GetGLPixelFormat(format), GetGLPixelType(format),
                      nullptr);
    else
        glGetCompressedTexImage(record.target, static_cast<GLint>(level), nullptr);
    if (const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT))
    {
        std::memcpy(destination, mapped, bytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    // Puts back the buffer that the cache believes is bound, since the direct bind above went past
    // it. A cached value of ~0u is no buffer name, so 0 is bound instead.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GetBoundGpuBuffer(kGpuBufferPack) == ~0u ? 0 : GetBoundGpuBuffer(kGpuBufferPack));
    BindTextureUnit(0, 0);
    return bytes;
}

void ReleaseReadBackBuffers()
{
    for (auto& entry : g_ReadBackBuffers)
        glDeleteBuffers(1, &entry.second);
    // Emptying the map matters as much as the deletion: a name left behind would be bound again by
    // the next read of that size.
    g_ReadBackBuffers.clear();
}

void CopyTexture(uint32_t destination, uint32_t source, uint32_t destinationLevel, uint32_t sourceLevel,
                 uint32_t destinationLayer, uint32_t sourceLayer, int32_t sourceX, int32_t sourceY, int32_t width)
{
    const STextureRecord* to = Live(destination);
    const STextureRecord* from = Live(source);
    if (to == nullptr || from == nullptr)
        return;
    // A negative width means the full width of the source level. The height is that of the source
    // level in either case, and the copy lands at 0, 0 in the destination.
    const GLsizei w = width < 0 ? static_cast<GLsizei>(LevelSide(from->width, sourceLevel)) : width;
    const GLsizei h = static_cast<GLsizei>(LevelSide(from->height, sourceLevel));
    // Formats that differ only in being linear or not compare equal here and are copied bit for
    // bit on the GPU, without conversion or a framebuffer. Other pairs go through the framebuffer
    // below, where OpenGL converts the pixels.
    if (GetLinearPixelFormat(to->format) == GetLinearPixelFormat(from->format))
    {
        glCopyImageSubData(from->name, from->target, static_cast<GLint>(sourceLevel), sourceX, sourceY,
                           from->target == GL_TEXTURE_2D ? 0 : static_cast<GLint>(sourceLayer), to->name, to->target,
                           static_cast<GLint>(destinationLevel), 0, 0,
                           to->target == GL_TEXTURE_2D ? 0 : static_cast<GLint>(destinationLayer), w, h, 1);
        return;
    }
    SetReadBufferColor0();
    SAttachment& cache = ColorAttachmentCache(0);
    if (from->target == GL_TEXTURE_2D)
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, from->name, static_cast<GLint>(sourceLevel));
    else
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, from->name, static_cast<GLint>(sourceLevel),
                                  static_cast<GLint>(sourceLayer));
    // The source was attached without SetColorTarget, so the cache is updated by hand. A stale
    // entry would make SetColorTarget skip an attach that is needed. The source stays attached
    // after the copy.
    cache.id = source;
    cache.level = static_cast<int32_t>(sourceLevel);
    cache.layer = static_cast<int32_t>(sourceLayer);
    BindTextureUnit(0, destination);
    if (to->target == GL_TEXTURE_2D)
        glCopyTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(destinationLevel), 0, 0, sourceX, sourceY, w, h);
    else
        glCopyTexSubImage3D(to->target, static_cast<GLint>(destinationLevel), 0, 0,
                            static_cast<GLint>(destinationLayer), sourceX, sourceY, w, h);
}

void GenerateMipmaps(uint32_t id, int32_t maxLevel, uint32_t baseLevel)
{
    STextureRecord* record = Live(id);
    if (record == nullptr || record->target == GL_TEXTURE_2D_MULTISAMPLE)
        return;
    BindTextureUnit(0, id);
    uint32_t level = 0;
    if (record->target == GL_TEXTURE_2D)
    {
        // A 2D texture can gain levels later, so the request is capped by what its size and format
        // allow: asking for 10 with a limit of 8 gives 8, and a negative maxLevel gives the limit.
        const uint32_t limit = GetMaxMipLevel(record->format, record->width, record->height);
        level = maxLevel < 0 ? limit : std::min(static_cast<uint32_t>(maxLevel), limit);
        if (level != record->maxLevel)
        {
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(level));
            // appliedMaxLod is left alone on purpose: the difference tells BindTexture to send the
            // new GL_TEXTURE_MAX_LOD.
            record->maxLevel = level;
        }
    }
    else
        level = maxLevel < 0 ? record->maxLevel : static_cast<uint32_t>(maxLevel);
    if (level == 0)
        return;
    // OpenGL builds mipmaps from the base level. A baseLevel of 2 keeps levels 0 to 2 and makes
    // level 3 onward from level 2. The base goes back to 0 afterwards, or sampling would no longer
    // reach the larger levels.
    if (baseLevel > 0)
        glTexParameteri(record->target, GL_TEXTURE_BASE_LEVEL, static_cast<GLint>(baseLevel));
    glGenerateMipmap(record->target);
    if (baseLevel > 0)
        glTexParameteri(record->target, GL_TEXTURE_BASE_LEVEL, 0);
}

uint32_t GetTextureMaxLevel(uint32_t id)
{
    const STextureRecord* record = Live(id);
    return record != nullptr ? record->maxLevel : 0;
}

void SetTextureFilter(uint32_t id, uint32_t mode)
{
    // Each row holds the magnification filter and then the minification filter; magnification has
    // no mipmap variants. The mode is the row index, which is why modes above 4 are refused below.
    static const GLint kModes[5][2] = {{GL_NEAREST, GL_NEAREST},
                                       {GL_LINEAR, GL_LINEAR},
                                       {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
                                       {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST},
                                       {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST}};
    STextureRecord* record = Live(id);
    if (record == nullptr || mode > 4 || record->target == GL_TEXTURE_2D_MULTISAMPLE || record->filter == mode)
        return;
    record->filter = mode;
    BindTextureUnit(0, id);
    glTexParameteri(record->target, GL_TEXTURE_MAG_FILTER, kModes[mode][0]);
    glTexParameteri(record->target, GL_TEXTURE_MIN_FILTER, kModes[mode][1]);
}

void SetTextureWrap(uint32_t id, uint32_t mode)
{
    STextureRecord* record = Live(id);
    if (record == nullptr || record->target == GL_TEXTURE_2D_MULTISAMPLE || record->wrap == mode)
        return;
    record->wrap = mode;
    // Mode 0 and values above 3 end up as GL_CLAMP_TO_BORDER. The R direction is not touched and
    // keeps its setting from creation.
    const GLint wrap = mode == 1 ? GL_REPEAT : mode == 2 ? GL_MIRRORED_REPEAT : mode == 3 ? GL_CLAMP_TO_EDGE
                                                                                         : GL_CLAMP_TO_BORDER;
    BindTextureUnit(0, id);
    glTexParameteri(record->target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(record->target, GL_TEXTURE_WRAP_T, wrap);
}

uint32_t GetTextureWrap(uint32_t id)
{
    const STextureRecord* record = Live(id);
    return record != nullptr ? record->wrap : 0;
}

void SetTextureAnisotropy(uint32_t id, float value)
{
    STextureRecord* record = Live(id);
    if (record == nullptr || record->target == GL_TEXTURE_2D_MULTISAMPLE || record->anisotropy == value)
        return;
    record->anisotropy = value;
    BindTextureUnit(0, id);
    glTexParameterf(record->target, GL_TEXTURE_MAX_ANISOTROPY_EXT, value);
}

// The outputs are zeroed first, so a dead id gives 0 for all three. The level is not checked
// against the texture's highest one, and sides past the end of the chain come out as 1. For cube
// arrays, layers counts faces.
void GetTextureSize(uint32_t id, uint32_t level, uint32_t& width, uint32_t& height, uint32_t& layers)
{
    width = height = layers = 0;
    const STextureRecord* record = Live(id);
    if (record == nullptr || (record->target == GL_TEXTURE_2D_MULTISAMPLE && level > 0))
        return;
    width = LevelSide(record->width, level);
    height = LevelSide(record->height, level);
    layers = record->layers;
}

uint32_t GetTextureGlName(uint32_t id)
{
    const STextureRecord* record = Live(id);
    return record != nullptr ? record->name : 0;
}

uint32_t GetTextureSamples(uint32_t id)
{
    const STextureRecord* record = Live(id);
    return record != nullptr ? record->samples : 0;
}

void BindTexture(uint32_t unit, uint32_t id)
{
    BindTextureUnit(unit, id);
    STextureRecord* record = Live(id);
    // Catches up with a level count that changed since the last bind. If GenerateMipmaps raised
    // maxLevel from 0 to 8, the next bind sends 8.0 once and later binds send nothing.
    if (record != nullptr && record->target != GL_TEXTURE_2D_MULTISAMPLE && record->maxLevel != record->appliedMaxLod)
    {
        glTexParameterf(record->target, GL_TEXTURE_MAX_LOD, static_cast<float>(record->maxLevel));
        record->appliedMaxLod = record->maxLevel;
    }
}

namespace
{
// Skips the OpenGL call when the unit already holds the same texture, level, layer and access. A
// dead id or a unit out of range leaves the current binding as it is.
void BindImage(uint32_t imageUnit, uint32_t id, uint32_t level, int32_t layer, uint32_t access)
{
    const STextureRecord* record = Live(id);
    if (imageUnit >= kImageUnits || record == nullptr)
        return;
    SImageUnit& unit = g_ImageUnits[imageUnit];
    if (unit.texture == static_cast<int64_t>(id) && unit.level == level && unit.layer == layer && unit.access == access)
        return;
    unit = SImageUnit{static_cast<int64_t>(id), level, layer, access};
    // A negative layer on an array or cube array exposes all its layers to the shader; a plain 2D
    // texture has one image and is bound unlayered.
    const bool layered = record->target != GL_TEXTURE_2D && layer < 0;
    glBindImageTexture(imageUnit, record->name, static_cast<GLint>(level), layered ? GL_TRUE : GL_FALSE,
                       layer < 0 ? 0 : layer, access, GetGLInternalFormat(record->format));
}
} // namespace

void BindImageReadWrite(uint32_t imageUnit, uint32_t id, int32_t layer)
{
    BindImage(imageUnit, id, 0, layer, GL_READ_WRITE);
}

void BindImageRead(uint32_t imageUnit, uint32_t id, uint32_t level)
{
    BindImage(imageUnit, id, level, -1, GL_READ_ONLY);
}

void BindImageWrite(uint32_t imageUnit, uint32_t id)
{
    BindImage(imageUnit, id, 0, -1, GL_WRITE_ONLY);
}

// Switches between the default framebuffer (count 0) and the engine framebuffer with up to 4 color
// targets. A change to another non-zero count detaches everything, so targets must be set after
// this call. An unchanged count returns early and keeps the attachments.
void SetRenderTargetCount(uint32_t count)
{
    uint32_t& current = RenderTargetCountCache();
    if (count > 4)
        count = 4;
    if (count == current)
        return;
    if (count == 0)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        current = 0;
        return;
    }
    if (current == 0)
        glBindFramebuffer(GL_FRAMEBUFFER, GetEngineFramebuffer());
    // The draw buffer list belongs to the framebuffer object, so the cached count stays valid
    // while the default framebuffer is bound.
    uint32_t& drawBuffers = DrawBufferCountCache();
    if (drawBuffers != count)
    {
        static const GLenum kBuffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                           GL_COLOR_ATTACHMENT3};
        glDrawBuffers(static_cast<GLsizei>(count), kBuffers);
        drawBuffers = count;
    }
    // All four points are cleared whatever the new count, because a leftover texture of another
    // size or sample count could restrict or break the new set.
    for (uint32_t i = 0; i < 4; ++i)
    {
        SAttachment& attachment = ColorAttachmentCache(i);
        if (attachment.id != -1)
        {
            glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, 0, 0);
            attachment = SAttachment{};
        }
    }
    SAttachment& depth = DepthAttachmentCache();
    if (depth.id != -1)
    {
        glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, 0, 0);
        depth = SAttachment{};
    }
    current = count;
}

namespace
{
void Attach(GLenum point, const STextureRecord& record, int32_t layer, int32_t level)
{
    // Array types attach a single layer, with a negative layer taken as 0. For a cube array OpenGL
    // counts faces here, so layer 7 is the second face of the second cube.
    if (record.target == GL_TEXTURE_2D_ARRAY || record.target == GL_TEXTURE_CUBE_MAP_ARRAY)
        glFramebufferTextureLayer(GL_FRAMEBUFFER, point, record.name, level, layer < 0 ? 0 : layer);
    else
        glFramebufferTexture(GL_FRAMEBUFFER, point, record.name, level);
}
} // namespace

// Id 0 or a dead id detaches the point. The request is cached in that case too, so repeating it
// costs no OpenGL call.
void SetColorTarget(uint32_t attachment, uint32_t id, int32_t layer, int32_t level)
{
    if (attachment > 3)
        return;
    SAttachment& cache = ColorAttachmentCache(attachment);
    if (cache.id == static_cast<int64_t>(id) && cache.level == level && cache.layer == layer)
        return;
    cache = SAttachment{static_cast<int64_t>(id), level, layer};
    const STextureRecord* record = Live(id);
    if (record == nullptr)
    {
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + attachment, 0, 0);
        return;
    }
    SetMultisample(IsMultisampleFormat(record->format));
    Attach(GL_COLOR_ATTACHMENT0 + attachment, *record, layer, level);
}

// An id of -1 leaves the depth target as it is, 0 or a dead id detaches it, and a live id attaches
// it. Returns true when the request was carried out, and false when it was skipped, as it also is
// while the default framebuffer is bound.
bool SetDepthTarget(int64_t id, int32_t layer, int32_t level)
{
    SAttachment& cache = DepthAttachmentCache();
    if (id == -1 || RenderTargetCountCache() == 0 ||
        (cache.id == id && cache.layer == layer && cache.level == level))
        return false;
    bool& wasStencil = DepthAttachmentIsStencil();
    cache = SAttachment{id, level, layer};
    const STextureRecord* record = id > 0 ? Live(static_cast<uint32_t>(id)) : nullptr;
    if (record == nullptr)
    {
        glFramebufferTexture(GL_FRAMEBUFFER, wasStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, 0, 0);
        wasStencil = false;
        return true;
    }
    SetMultisample(IsMultisampleFormat(record->format));
    const bool stencil = IsDepthStencilFormat(record->format);
    // The old texture fills both the depth and the stencil point. Attaching a depth-only texture
    // replaces just the depth point, so without this the old stencil would remain.
    if (wasStencil)
        glFramebufferTexture(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    Attach(stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, *record, layer, level);
    wasStencil = stencil;
    return true;
}
