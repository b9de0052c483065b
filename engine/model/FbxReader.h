#pragma once
// The FBX reader's entry point: ParseFbx turns a whole binary or text FBX file in memory into a
// scene. It may run on several worker threads at once; each thread has its own error text.
#include "engine/model/FbxScene.h"

#include <cstddef>
#include <cstdint>
#include <memory>

/// The flags word of ParseFbx: what to build and what to skip.
enum EFbxLoadFlags : uint16_t
{
    /// Meshes are split into triangles, one vertex per corner.
    kFbxTriangulate = 1,
    /// No geometry objects and no post-processing of clusters, blend-shape channels and poses.
    kFbxIgnoreGeometry = 2,
    kFbxIgnoreDeformers = 4,
    kFbxIgnoreCameras = 8,
    kFbxIgnoreLights = 16,
    kFbxIgnoreTextures = 32,
    kFbxIgnoreAnimations = 512,
    kFbxIgnoreMaterials = 1024,
    kFbxIgnorePoses = 2048,
    kFbxIgnoreVideos = 4096,
    /// Limb-node models become Null objects.
    kFbxIgnoreLimbs = 8192,
    /// Mesh models become Null objects.
    kFbxIgnoreMeshes = 16384,
    kFbxIgnoreModels = 32768
};

/// Elements may nest this deep; deeper files fail rather than exhaust the stack.
constexpr int kFbxMaxDepth = 256;

/// A mesh may have at most this many polygon corners per control point (plus the same number
/// again, for the smallest meshes), and no polygon more corners than twice its mesh's control
/// points and two: what real meshes have, and the most that holes joined to their outline give.
constexpr uint64_t kFbxCornersPerControlPoint = 64;
/// The most bytes a mesh's corners may take as read (position, source and output indices, the
/// per-point chains), set for the whole process; 1 GiB unless set. Any thread.
void SetFbxGeometryByteLimit(uint64_t bytes);
uint64_t GetFbxGeometryByteLimit();

/// The scene of the file, or null with the reason in GetFbxError. The bytes are copied, so the
/// caller's buffer may go as soon as this returns.
std::unique_ptr<CFbxScene> ParseFbx(const void* data, size_t size, uint16_t flags);
/// The calling thread's last error text (never null; empty before its first failure).
const char* GetFbxError();
/// Sets the calling thread's error text (the reader's stages report through it).
void SetFbxError(const char* text);

/// The tokenizers: the root element (no name) whose children are the top-level elements, or null.
CFbxElement* TokenizeFbxBinary(const uint8_t* begin, const uint8_t* end, FbxArena& arena, uint32_t& version);
CFbxElement* TokenizeFbxText(const uint8_t* begin, const uint8_t* end, FbxArena& arena);
