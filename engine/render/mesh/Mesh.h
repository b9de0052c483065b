#pragma once
// The `Mesh` node: one piece of triangle geometry held in list properties (indices, positions,
// normals, texture coordinates, colours, bones), the values derived from them (counts, box,
// partition memory) and the ray casts against its triangles, with an optional space partition
// over x and z for large meshes. Procedural mesh types derive from CMesh and regenerate their
// lists on the first read of a stale one (CMesh::FinishBuild). Main thread only: the partition
// walk shares program-wide scratch lists.
#include "engine/core/Node.h"
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyString.h"
#include "engine/core/PropertyValue.h"

#include <cstdint>
#include <vector>

/// "None", "ColorNone", "ColorMask", "ColorAO", "ColorVSplit", "WindNone", "WindMask", "WindAO",
/// "WindVSplit", then null: how the renderer reads `ColorOpacity`.
extern const char16_t* const g_MeshModeRGBAOptions[10];

/// One cell of the space partition: the vertical range of its triangles and their numbers.
struct CMeshPartitionCell
{
    float lowY = 3.4028235e38f;
    float highY = -3.4028235e38f;
    std::vector<uint32_t> triangles;
};

/// What a ray cast found: distance along the direction, triangle number (-1: none), the point
/// and the unit normal there.
struct CMeshRayHit
{
    float distance = 0.0f;
    int32_t triangle = -1;
    F32X3 point{};
    F32X3 normal{};
};

/// Node type `Mesh`.
class CMesh : public CNode
{
public:
    /// The deepest partition level.
    static constexpr uint32_t kMaxPartitionLevel = 10;

    explicit CMesh(const char16_t* name);
    ~CMesh() override;

    /// Derived values read while stale: box, texture-set count, vertex count, partition memory.
    void PullProperty(CProperty* property) override;
    /// Reactions to list and setting changes (see Mesh.cpp).
    void OnPropertyChanged(CProperty* property) override;

    /// The first hit of the ray among triangles first .. first + count - 1 (count -1: to the last)
    /// with the cull mode (0: back faces only, 1: front faces only, other: both). The partitioned
    /// cast, used while `SpacePartitionLevel` is above 0, culls as mode 1 and covers every triangle.
    virtual bool Raycast(CMeshRayHit& hit, const F32X3& origin, const F32X3& direction, uint32_t cullMode,
                         uint32_t first, int32_t count);
    /// Puts the lists on the device, each only when its change stamp is newer than its device
    /// copy; false (nothing to draw) for a disabled mesh, an empty index or position list, an
    /// index naming a vertex the mesh lacks, or no running device. Main thread only.
    virtual bool Upload();
    /// Gives every device stream back (the destructor does); the next upload sends all anew.
    void ReleaseDeviceStreams();
    /// Regenerates stale lists (procedural types); false when nothing could be built. The mesh
    /// itself holds what was written into it and answers true.
    virtual bool Generate(CProperty* property);

    /// Brute force over a range of triangles of the given lists.
    bool IntersectRay(CMeshRayHit& hit, const std::vector<F32X3>& positions, const std::vector<uint32_t>& indices,
                      const F32X3& origin, const F32X3& direction, uint32_t cullMode, uint32_t first, int32_t count);
    /// Through the partition's cells (front faces only, all triangles).
    bool RaycastPartitioned(CMeshRayHit& hit, const std::vector<F32X3>& positions, const std::vector<uint32_t>& indices,
                            const F32X3& origin, const F32X3& direction);
    /// The first-set texture coordinate at a point of a triangle; (0, 0) when the triangle or its
    /// coordinates are missing. Always true.
    bool GetUV(F32X2& uv, int32_t triangle, const F32X3& point);
    /// The box (`AABBOffset`, `AABBSize`), each brought up to date first.
    void GetAABB(F32X3& offset, F32X3& size);
    /// Refills the partition from the current lists.
    void BuildSpacePartition();

    /// The owned device streams (1-based vertex-buffer ids, 0 = none yet): normals and tangents
    /// as three halves in 8 bytes, masks as one half, bone weights as four, texture coordinates as
    /// 32-bit pairs, all sets one after the other.
    uint32_t GetNormalBuffer() const { return m_NormalBuffer; }
    uint32_t GetTangentBuffer() const { return m_TangentBuffer; }
    uint32_t GetUVBuffer() const { return m_UVBuffer; }
    uint32_t GetBoneWeightBuffer() const { return m_BoneWeightBuffer; }
    uint32_t GetMaskBuffer() const { return m_MaskBuffer; }

    /// Cells of a partition level (empty above `SpacePartitionLevel`).
    const std::vector<CMeshPartitionCell>& GetPartitionLevel(uint32_t level) const { return m_Partition[level]; }

    CPropertyF32X3& AABBSizeProperty() { return m_AABBSize; }
    CPropertyF32X3& AABBOffsetProperty() { return m_AABBOffset; }
    CPropertyU32Vector& IndexProperty() { return m_Index; }
    CPropertyF32X3Vector& PositionProperty() { return m_Position; }
    CPropertyF32X3Vector& NormalProperty() { return m_Normal; }
    CPropertyF32X3Vector& TangentProperty() { return m_Tangent; }
    CPropertyF32X2Vector& UVProperty() { return m_UV; }
    CPropertyU32& UvCountProperty() { return m_UvCount; }
    CPropertyU8X4Vector& ColorOpacityProperty() { return m_ColorOpacity; }
    CPropertyF32Vector& MaskProperty() { return m_Mask; }
    CPropertyU8X4Vector& BoneIndexProperty() { return m_BoneIndex; }
    CPropertyF32X4Vector& BoneWeightProperty() { return m_BoneWeight; }
    CPropertyStringVector& BoneProperty() { return m_Bone; }
    CPropertyEnumeration& ModeRGBAProperty() { return m_ModeRGBA; }
    CPropertyU32& TriangleCountProperty() { return m_TriangleCount; }
    CPropertyU32& VertexCountProperty() { return m_VertexCount; }
    CPropertyBool& TangentSpaceProperty() { return m_TangentSpace; }
    CPropertyU32& SpacePartitionLevelProperty() { return m_SpacePartitionLevel; }
    CPropertyU32& SpacePartitionMemoryProperty() { return m_SpacePartitionMemory; }
    CPropertyF32& AlphaProperty() { return m_Alpha; }

protected:
    /// For procedural types: the generated lists lose the saved and push flags, the texture-set
    /// count is written, and the lists and the box are marked stale.
    void PrepareGenerated(std::initializer_list<CProperty*> generated, uint32_t uvCount);
    /// Marks the generated lists and the box stale (a parameter changed).
    void MarkGeneratedStale(std::initializer_list<CProperty*> generated);
    /// Empties the lists without notifying, their dirty flags cleared first so that reading them
    /// while building cannot start a second build.
    static void BeginBuild(std::initializer_list<CProperty*> lists);
    /// Announces the built lists in order. A list whose read started the build is announced by
    /// the core without the owner's reaction; that reaction runs here, so counts, box and
    /// partition follow whichever read started the build.
    void FinishBuild(std::initializer_list<CProperty*> lists);
    /// Sets the box from parameters: both dirty flags cleared, written, announced size first.
    void SetBounds(const F32X3& offset, const F32X3& size);
    /// Logs once per mesh that a build was refused (a size that divides by zero, too many vertices).
    void LogRefusedBuild(const char16_t* why);

    CPropertyF32X3 m_AABBSize;
    CPropertyF32X3 m_AABBOffset;
    CPropertyU32Vector m_Index;
    CPropertyF32X3Vector m_Position;
    CPropertyF32X3Vector m_Normal;
    CPropertyF32X3Vector m_Tangent;
    CPropertyF32X2Vector m_UV;
    CPropertyU32 m_UvCount;
    CPropertyU8X4Vector m_ColorOpacity;
    CPropertyF32Vector m_Mask;
    CPropertyU8X4Vector m_BoneIndex;
    CPropertyF32X4Vector m_BoneWeight;
    CPropertyStringVector m_Bone;
    CPropertyEnumeration m_ModeRGBA;
    CPropertyU32 m_TriangleCount;
    CPropertyU32 m_VertexCount;
    CPropertyBool m_TangentSpace;
    CPropertyU32 m_SpacePartitionLevel;
    CPropertyU32 m_SpacePartitionMemory;
    CPropertyF32 m_Alpha;

private:
    /// The triangles that name only vertices below the position count; logs the first bad one.
    bool IsTriangleUsable(const std::vector<uint32_t>& indices, size_t vertexCount, uint32_t triangle);
    /// Clamps `SpacePartitionLevel` to 10 in place and gives each level up to it its 4^i cells.
    void ShapePartitionLevels();
    /// The unit normal at a hit point: blended vertex normals when there are any, else the face's.
    F32X3 NormalAt(const std::vector<F32X3>& positions, const std::vector<uint32_t>& indices, uint32_t triangle,
                   const F32X3& point);

    /// Whether every index names a vertex, checked again only when either list changed (its stamp,
    /// its length or its storage); a failure is logged once until the lists are sound again.
    bool IndicesNameVertices(const std::vector<uint32_t>& indices, size_t vertexCount);
    /// Whether the last check still holds for these lists.
    bool IndexCheckIsCurrent(const std::vector<uint32_t>& indices, size_t vertexCount) const;
    /// Keeps the verdict of a check that found this highest index (of the whole triangles).
    bool NoteIndexCheck(const std::vector<uint32_t>& indices, size_t vertexCount, uint32_t highest);
    /// The check of a changed list and its sending, in one read of the list; false when it fails,
    /// sent whether the list went to the device.
    bool SendCheckedIndices(const std::vector<uint32_t>& indices, size_t vertexCount, bool& sent);

    std::vector<CMeshPartitionCell> m_Partition[kMaxPartitionLevel + 1];
    uint32_t m_NormalBuffer = 0;
    uint32_t m_TangentBuffer = 0;
    uint32_t m_UVBuffer = 0;
    uint32_t m_BoneWeightBuffer = 0;
    uint32_t m_MaskBuffer = 0;
    uint64_t m_CheckedIndexStamp = 0;
    size_t m_CheckedVertexCount = 0;
    size_t m_CheckedIndexCount = 0;
    const uint32_t* m_CheckedIndexData = nullptr;
    bool m_IndicesChecked = false;
    bool m_IndicesValid = false;
    bool m_LoggedBadUpload = false;
    bool m_LoggedBadIndex = false;
    bool m_LoggedRefusedBuild = false;
};

/// Ray against one triangle with its unit normal: true when the ray meets it at a t from 0 up to
/// the incoming t, which is then replaced and the point written. Points on an edge line miss.
bool IntersectRayTriangle(float& t, F32X3& point, const F32X3& origin, const F32X3& direction, const F32X3& p0,
                          const F32X3& p1, const F32X3& p2, const F32X3& normal);
/// Weights of a point against a triangle's corners; true when the point lies inside. The weights
/// are written either way.
bool BarycentricWeights(F32X3& weights, const F32X3& point, const F32X3& a, const F32X3& b, const F32X3& c);
/// The face normal of (p0, p1, p2) divided by its length plus 1.1920929e-7 (zero stays zero).
F32X3 MeshFaceNormal(const F32X3& p0, const F32X3& p1, const F32X3& p2);

/// Factory of the `Mesh` node type.
CNode* CreateMeshNode(const char16_t* name);

/// Converts and sends one owned half-float stream of count elements of components floats (0
/// counts as 1; 3 is padded to four halves): nothing when the buffer already holds the stamp or
/// a newer one. The id is created when 0 and stays 0 when the pool is exhausted. True when the
/// buffer was created or sent again. Shares one conversion scratch: main thread only.
bool UploadHalfStream(uint32_t& id, uint32_t components, const float* data, uint32_t count, uint64_t stamp);
/// One tangent per position: the sum over the vertex's triangles of each triangle's direction of
/// growing u (first texture set), neither normalised nor made orthogonal. Zero for vertices of
/// triangles whose texture coordinates are missing or that name a missing vertex.
void ComputeTangents(std::vector<F32X3>& tangents, const std::vector<uint32_t>& indices,
                     const std::vector<F32X3>& positions, const std::vector<F32X2>& uvs);
