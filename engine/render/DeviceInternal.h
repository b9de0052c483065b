#pragma once
// What the render device's files share and nothing else includes: the buffer kinds' OpenGL
// targets, and the few ways start-up, shutdown and the back-buffer reads reach the state caches
// and the pools that live beside them. Main thread only, with the context current.
#include "engine/render/Device.h"
#include "platform/Gl.h"

#include <cstdint>

/// The OpenGL target of each buffer kind, in the kinds' order.
inline constexpr GLenum kGpuBufferTargets[kGpuBufferKinds] = {
    GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER};

/// Forgets every cached state: OpenGL is in the state start-up puts it in, or there is no context.
void ResetStateCaches();
/// Records a buffer binding made straight through OpenGL, so that the cache does not skip the next bind.
void NoteBoundGpuBuffer(uint32_t kind, uint32_t name);
/// Records a read buffer chosen straight through OpenGL (0: none the cache knows).
void NoteReadBuffer(uint32_t buffer);
/// Deletes the GL buffers of the fixed constant buffers and of the vertex pool while the context lives.
void ReleasePooledBuffers();
