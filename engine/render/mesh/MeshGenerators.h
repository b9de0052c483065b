#pragma once
// The primitive geometry generators: stateless functions that write one primitive into the value
// vectors of a mesh's lists and notify nothing (the caller announces the lists). Y is up and
// triangles wind counter-clockwise seen from outside. Appending generators number their vertices
// after those already in Position and add that base to their indices; replacing ones set the
// lists to exactly their own geometry. Every position is moved by the offset; normals never are.
//
// Counts below their minimum are raised to it (segments and rings to at least 1, more where a
// primitive needs it). A build that would take the mesh past kMaxGeneratedVertices, or that
// would divide by a zero size, writes nothing and answers false.
#include "engine/core/MathUtil.h"
#include "engine/core/Value.h"

#include <cstdint>
#include <vector>

/// The most vertices a generated mesh may hold (2^24).
inline constexpr uint64_t kMaxGeneratedVertices = uint64_t(1) << 24;

using MeshIndexList = std::vector<uint32_t>;
using MeshF3List = std::vector<F32X3>;
using MeshF2List = std::vector<F32X2>;

/// Vertical plane facing +Z, row 0 at the top; Normal and UV may be null. Appends.
bool GeneratePlane(float sizeX, float sizeY, uint32_t segmentsX, uint32_t segmentsY, MeshIndexList& index,
                   MeshF3List& position, MeshF3List* normal, MeshF2List* uv, float tileU, float tileV,
                   const F32X2& uvOffset, const F32X3& offset);
/// Horizontal plane facing +Y centred on the offset, row 0 at +Z. Appends.
bool GeneratePlaneH(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float sizeX,
                    float sizeZ, uint32_t segmentsX, uint32_t segmentsZ, float tileV, float tileU,
                    const F32X2& uvOffset, const F32X3& offset);
/// Staggered ground grid over [0, sizeX] x [0, sizeZ] from the offset, facing +Y; odd rows are
/// shifted half a cell. Appends.
bool GenerateGround(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float sizeX,
                    float sizeZ, uint32_t segmentsX, uint32_t segmentsZ, const F32X2& uvOffset, const F32X3& offset);
/// Band hanging `depth` below the border of [0, sizeX] x [0, sizeZ], facing outward. Appends.
bool GenerateSkirt(MeshIndexList& index, MeshF3List& position, float sizeX, float depth, float sizeZ,
                   uint32_t segmentsX, uint32_t segmentsZ, float tileV, float tileU, MeshF3List& normal, MeshF2List& uv,
                   const F32X3& offset);
/// One quad facing +Z with normals bulging toward +Z. Replaces.
bool GeneratePlaneBillboard(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal,
                            float sizeX, float sizeY, float tileU, float tileV, const F32X3& offset);
/// The same quad with its top edge facing up and its bottom corners sideways. Replaces.
bool GeneratePlaneBillboardY(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal,
                             float sizeX, float sizeY, float tileU, float tileV, const F32X3& offset);
/// UV sphere (at least 3 rings), a seam column repeating the first. Appends.
bool GenerateSphere(float radius, uint32_t segments, uint32_t rings, MeshIndexList& index, MeshF3List& position,
                    MeshF3List* normal, MeshF2List* uv, float tileU, float tileV, const F32X3& offset);
/// Box centred on the offset, six faces of their own vertices in the order -Z, +Z, -Y, +Y, -X, +X.
/// Replaces.
bool GenerateBox(float sizeX, float sizeY, float sizeZ, uint32_t segmentsX, uint32_t segmentsY, uint32_t segmentsZ,
                 MeshIndexList& index, MeshF3List& position, MeshF3List* normal, MeshF2List* uv, float tileX,
                 float tileY, float tileZ, const F32X3& offset);
/// Two hemispheres joined by a band of the given length along Y (at least 3 segments). Replaces.
bool GenerateCapsule(float radius, float length, uint32_t segments, uint32_t rings, MeshIndexList& index,
                     MeshF3List& position, MeshF3List* normal, MeshF2List* uv, float tileU, float tileV,
                     const F32X3& offset);
/// Cylinder along Y (at least 3 segments), weighted to bone 0 at the bottom and bone 1 at the top,
/// with caps on request. Appends.
bool GenerateCylinder(MeshIndexList& index, std::vector<F32X4>& boneWeight, std::vector<U8X4>& boneIndex,
                      MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float radius, float height,
                      uint32_t segments, uint32_t rings, float tileU, float tileV, float tileCap, bool caps,
                      const F32X3& offset);
/// Cone along Y (at least 3 segments) with a base cap. Replaces.
bool GenerateCone(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float radius,
                  float height, uint32_t segments, uint32_t rings, float tileU, float tileV, float tileCap,
                  const F32X3& offset);
/// Nine-slice frame in the XY plane facing +Z: 16 vertices; border sizes in texture pixels.
/// Replaces.
bool GenerateFrame(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float width,
                   float height, float borderScale, uint32_t textureWidth, uint32_t textureHeight, float left,
                   float right, float top, float bottom, bool centre, const F32X3& offset);
