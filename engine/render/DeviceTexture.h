#pragma once
// Device textures: creation in the texture pool, uploads through pixel-unpack buffers,
// read-backs through pixel-pack buffers kept per size, copies, mip maps, sampling parameters,
// texture and image units, and the engine framebuffer's render targets. Ids are 1-based texture
// ids (0 = none). Main thread only, with the context current.
#include <cstdint>
#include <vector>

/// A 2D texture (multisample for the multisample formats, with at most the device's samples).
/// 0 when the format cannot be made (logged) or the pool is full.
uint32_t CreateTexture2D(uint32_t width, uint32_t height, uint32_t format);
uint32_t CreateTexture2DArray(uint32_t width, uint32_t height, uint32_t layers, uint32_t format, uint32_t mipLevels);
uint32_t CreateTextureCubeArrayDevice(uint32_t width, uint32_t height, uint32_t layers, uint32_t format,
                                      uint32_t mipLevels);
/// Frees the record; the caller's id becomes 0.
void DestroyTexture(uint32_t& id);

/// Writes a level (format 0: the texture's own); answers the byte count.
uint64_t UploadTextureLevel(uint32_t id, uint32_t layer, uint32_t level, const void* pixels, uint32_t format);
uint64_t UploadTextureRegion(uint32_t id, int32_t x, int32_t y, uint32_t width, uint32_t height, uint32_t layer,
                             const void* pixels, uint32_t format);
/// Reads a level into destination (format 0: the texture's own); answers the byte count, 0 when
/// there is nothing to read. destination must hold the byte count (GetTextureLevelByteSize).
uint64_t ReadTextureLevel(uint32_t id, uint32_t level, void* destination, uint32_t format);
/// The byte count ReadTextureLevel answers for the same arguments.
uint64_t GetTextureLevelByteSize(uint32_t id, uint32_t level, uint32_t format);
void CopyTexture(uint32_t destination, uint32_t source, uint32_t destinationLevel, uint32_t sourceLevel,
                 uint32_t destinationLayer, uint32_t sourceLayer, int32_t sourceX, int32_t sourceY, int32_t width);
void GenerateMipmaps(uint32_t id, int32_t maxLevel, uint32_t baseLevel);
uint32_t GetTextureMaxLevel(uint32_t id);
void SetTextureFilter(uint32_t id, uint32_t mode);
void SetTextureWrap(uint32_t id, uint32_t mode);
uint32_t GetTextureWrap(uint32_t id);
void SetTextureAnisotropy(uint32_t id, float value);
/// (width, height, layers) at a level; zeros for nothing.
void GetTextureSize(uint32_t id, uint32_t level, uint32_t& width, uint32_t& height, uint32_t& layers);
/// The GL name behind an id (for tests and read-back harnesses); 0 for none.
uint32_t GetTextureGlName(uint32_t id);
/// Samples a multisample texture got from the device.
uint32_t GetTextureSamples(uint32_t id);

void BindTexture(uint32_t unit, uint32_t id);
void BindImageReadWrite(uint32_t imageUnit, uint32_t id, int32_t layer);
void BindImageRead(uint32_t imageUnit, uint32_t id, uint32_t level);
void BindImageWrite(uint32_t imageUnit, uint32_t id);

void SetRenderTargetCount(uint32_t count);
void SetColorTarget(uint32_t attachment, uint32_t id, int32_t layer, int32_t level);
bool SetDepthTarget(int64_t id, int32_t layer, int32_t level);

/// Deletes the read-back buffers (at shutdown).
void ReleaseReadBackBuffers();
