#pragma once
// The geometry and parameter side of the device: vertex element types, vertex and index
// buffers (by id, or cached by the address of a vector and uploaded again only when the stamp
// its owner passes grows), the 11 vertex attributes with their streams and constant values,
// constant buffers with staging memory, uniforms by name, and the draws. Main thread only, with
// the context current.
#include "engine/core/FloatToHalf.h"
#include "engine/core/MathUtil.h"
#include "engine/core/Value.h"
#include "engine/render/Device.h"

#include <cstdint>
#include <vector>

/// Bytes of one element of a vertex element type (code 8, three halves, counts 8).
uint32_t GetVertexTypeBytes(uint32_t type);

uint32_t CreateVertexBuffer(const void* data, uint32_t type, uint32_t count, uint64_t stamp);
bool UpdateVertexBuffer(uint32_t id, const void* data, uint32_t type, uint32_t count, uint64_t stamp);
bool DestroyVertexBuffer(uint32_t& id);
CGpuBuffer* GetVertexBufferRecord(uint32_t id);
uint32_t CreateIndexBuffer(const uint32_t* data, uint32_t count, uint64_t stamp);
bool UpdateIndexBuffer(uint32_t id, const uint32_t* data, uint32_t count, uint64_t stamp);
bool DestroyIndexBuffer(uint32_t& id);

/// Buffers cached by the vector's address; count 0 means the whole vector. False when nothing
/// was uploaded (or no buffer could be had).
/// The owner releases a vector's entry before the vector dies.
bool CacheVertexBuffer(const std::vector<F32X3>& vector, uint32_t count, uint64_t stamp);
bool CacheVertexBuffer32(const std::vector<U8X4>& vector, uint32_t count, uint64_t stamp);
bool CacheIndexBuffer(const std::vector<uint32_t>& vector, uint32_t count, uint64_t stamp);
bool ReleaseVertexBuffer(const std::vector<F32X3>& vector);
bool ReleaseVertexBuffer32(const std::vector<U8X4>& vector);
bool ReleaseIndexBuffer(const std::vector<uint32_t>& vector);
/// The vector's cached index buffer, made or grown to the whole vector and mapped for writing its
/// first count indices (the old contents dropped), so that the caller fills it in the same pass
/// as it reads the list; null when no buffer or mapping could be had. The unmap gives the buffer
/// the stamp; one that reports the contents lost leaves it stamped 0, to be sent again.
uint32_t* MapIndexBuffer(const std::vector<uint32_t>& vector, uint32_t count);
bool UnmapIndexBuffer(const std::vector<uint32_t>& vector, uint64_t stamp);
/// The cached buffer id of a vector, 0 when none.
uint32_t GetCachedVertexBuffer(const void* vector);
uint32_t GetCachedIndexBuffer(const void* vector);

bool BindVertexAttribute(uint32_t attribute, uint32_t buffer, uint32_t type, uint64_t offset, uint64_t stride,
                         bool normalized);
void SetVertexStream(uint32_t attribute, const void* data, uint32_t type, uint32_t count);
void SetPositionStream(const std::vector<F32X3>& vector);
void SetVertexStreamU8x4(uint32_t attribute, const std::vector<U8X4>& vector, bool normalized);
void SetVertexAttrib4(uint32_t attribute, float x, float y, float z, float w);
void SetVertexAttrib3(uint32_t attribute, float x, float z);
void ClearVertexAttrib2(uint32_t attribute);
void SetVertexAttribOne();
void SetVertexAttribIndexDefault();

/// -1 when the pool is exhausted (logged).
int32_t CreateConstantBuffer();
void DestroyConstantBuffer(int32_t id);
uint8_t* BeginConstantBuffer(int32_t id, uint64_t bytes);
uint8_t* ReserveConstantBuffer(int32_t id, uint64_t bytes);
void FlushConstantBuffer(int32_t id);
void ResetConstantBuffer(int32_t id);
/// Binds a range of the buffer to the named block of the current program (see the offset rules
/// in the source). A block the program lacks does nothing.
void BindConstantBuffer(const char* block, int32_t id, uint64_t size, int64_t offset);
/// Binds the whole buffer to a shader storage binding point (the blocks that outgrow a uniform
/// block's 16 KB name their point in the shader); unchanged bindings are not repeated.
void BindStorageBuffer(uint32_t binding, int32_t id);

int32_t GetUniformLocation(const char* name);
void SetUniform(const char* name, uint32_t type, const void* values, uint32_t count);
void SetUniformAt(int32_t location, uint32_t type, const void* values, uint32_t count);

void DrawIndexBuffer(uint32_t id, uint32_t count, uint32_t instances);
void DrawIndexed(const std::vector<uint32_t>& indices, uint32_t instances);
/// Primitive codes: 0 strip, 1 points, 2 lines, 3 triangles, 4 quads, 5 line strip, 6 loop, 7 fan.
void DrawElementsFrom(uint32_t primitive, const uint32_t* indices, uint32_t count, uint32_t instances);
void DrawScreenTriangleRaw();

/// Start-up and shutdown of this side of the device (called by the device).
void InitDeviceDraw();
void ShutdownDeviceDraw();
