#pragma once
// Transforms that carry a shape: `Tx:Mesh`, bound to a mesh node whose box, ray test and per-view
// preparation it uses, and `Tx:Grid`, a reference grid seen only in the debug view.
#include "engine/nodes/transform/Tx.h"

#include <vector>

/// The mesh services a `Tx:Mesh` calls on its mesh node. The mesh module installs them; until it
/// does, a mesh gives the unit cube as its box, every view accepts it and no ray hits it.
struct CTxMeshHooks
{
    /// The mesh's box; false when it has none to give.
    bool (*getAABB)(CNode& mesh, F32X3& offset, F32X3& size) = nullptr;
    /// Per-view preparation with the six node-space view planes and the camera position in node
    /// space; false when the mesh is not visible in that view.
    bool (*upload)(CNode& mesh, const F32X4 (&planes)[6], const F32X3& cameraInNode, const CHandle& camera) = nullptr;
    /// Ray against the triangles firstIndex .. firstIndex + indexCount (-1: to the end), node space.
    bool (*raycast)(CNode& mesh, float& distance, int32_t& triangle, F32X3& point, F32X3& normal,
                    const F32X3& origin, const F32X3& direction, uint32_t cullMode, uint32_t firstIndex,
                    int32_t indexCount) = nullptr;
    /// The texture coordinate at a point of a triangle.
    bool (*getUV)(CNode& mesh, F32X2& uv, int32_t triangle, const F32X3& point) = nullptr;
    /// Draws the mesh's triangles in the debug colour (filled, lines, hidden lines); false when
    /// its index or position list is empty.
    bool (*drawDebug)(CNode& mesh, const float* rgb) = nullptr;
};

/// Installs the mesh services (a default-constructed set removes them).
void SetTxMeshHooks(const CTxMeshHooks& hooks);
const CTxMeshHooks& GetTxMeshHooks();

/// Node type `Tx:Mesh`: a transform bound to a mesh; the base of the drawable objects.
class CTxMesh : public CTx
{
public:
    explicit CTxMesh(const char16_t* name);
    ~CTxMesh() override;

    /// Message 128 of the mesh (it was touched) means its geometry changed.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// AABBSize and AABBOffset come from the mesh.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Draws the mesh's triangles when Debug is on; false when nothing was drawn.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    /// The box test, then the mesh's triangles; never a hit without a mesh.
    bool IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction, uint32_t flags) override;
    /// The transform's view test, then the mesh's own preparation for the view.
    bool UpdateView(const CHandle& camera) override;

    /// The box goes stale and the node is touched, so its users refresh.
    virtual void OnMeshChanged(const CHandle& mesh);
    /// Red, green, blue of the debug drawing of the triangles.
    virtual const float* GetDebugMeshColor() const;

    /// The texture coordinate at a point of a triangle of the mesh; false without a mesh.
    bool GetTexCoordAt(F32X2& uv, int32_t triangle, const F32X3& point);
    /// The live mesh node, or null.
    CNode* GetMeshNode() const;

    CPropertyReference& MeshProperty() { return m_MeshProperty; }

protected:
    /// Copies the mesh's box (or the unit cube) into AABBOffset and AABBSize and announces both.
    void UpdateBounds();

    CPropertyReference m_MeshProperty;
};

/// Node type `Tx:Grid`: axis lines with ticks for size reference, drawn only in the debug view.
class CTxGrid : public CTx
{
public:
    explicit CTxGrid(const char16_t* name);
    ~CTxGrid() override;

    /// The box covers the grid: -GridSize .. GridSize on every axis.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Sets the debug matrix (TxGlobal x view-projection) when the lines exist and Debug is on.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;

    /// Rebuilds the points, colours and line indices from the three sizes.
    bool BuildLines();
    bool AreLinesBuilt() const { return m_LinesBuilt; }
    const std::vector<F32X3>& GetPoints() const { return m_Points; }
    const std::vector<F32X4>& GetColors() const { return m_Colors; }
    const std::vector<uint32_t>& GetIndices() const { return m_Indices; }

    CPropertyF32& GridSizeProperty() { return m_GridSizeProperty; }
    CPropertyF32& GapIntervalProperty() { return m_GapIntervalProperty; }
    CPropertyF32& GapSizeProperty() { return m_GapSizeProperty; }

    /// The most ticks an axis gets, so a huge GridSize over a tiny interval cannot exhaust memory.
    static constexpr uint32_t kMaxTicks = 10000;

private:
    CPropertyF32 m_GridSizeProperty;
    CPropertyF32 m_GapIntervalProperty;
    CPropertyF32 m_GapSizeProperty;
    std::vector<F32X3> m_Points;
    std::vector<F32X4> m_Colors;
    std::vector<uint32_t> m_Indices;
    bool m_LinesBuilt = false;
};
