#pragma once
// Meshes built over shapes and point lists: `Mesh:Heightmap` (a terrain grid lifted onto a
// `Shape:Heightmap`), `Mesh:Spline` (copies of a mesh bent along a `Shape:Spline`) and
// `Mesh:Polygon` (a flat outline cut into triangles by ear clipping). Each regenerates lazily:
// an input change marks the generated lists stale and the first read rebuilds them all.
#include "engine/core/PropertyReference.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/OutlineTriangulation.h"

#include <vector>

class CShapeSpline;

/// The shared lazy regeneration of meshes whose box comes from their positions.
class CMeshDerived : public CMesh
{
public:
    explicit CMeshDerived(const char16_t* name) : CMesh(name) {}
    /// A stale generated list builds them all; the box and counts are the mesh's own.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;

protected:
    virtual bool IsInput(const CProperty* property) const = 0;
    /// Whether a change of the input touches the node (its users refresh at once).
    virtual bool TouchesOn(const CProperty*) const { return true; }
    /// Marks the lists this type generates and the box stale.
    virtual void MarkListsStale() = 0;
};

/// Node type `Mesh:Heightmap`.
class CMeshHeightmap : public CMeshDerived
{
public:
    explicit CMeshHeightmap(const char16_t* name);
    ~CMeshHeightmap() override;
    /// Touched, global state and ready messages of the height shape rebuild the mesh.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// The flat grid ("Exa" staggered or "Square"), lifted onto a usable height shape with
    /// normals from the triangles; false (nothing announced) for `Size` (0, 0).
    bool Generate(CProperty* property) override;

    CPropertyEnumeration& TopologyProperty() { return m_Topology; }
    CPropertyU32X2& ResolutionProperty() { return m_Resolution; }
    CPropertyF32X2& SizeProperty() { return m_Size; }
    CPropertyF32X3& TileProperty() { return m_Tile; }
    CPropertyReference& HeightmapProperty() { return m_Heightmap; }
    CPropertyF32X3& OffsetProperty() { return m_Offset; }

protected:
    bool IsInput(const CProperty* property) const override;
    bool TouchesOn(const CProperty* property) const override { return property != &m_Tile; }
    void MarkListsStale() override { MarkGeneratedStale({&m_Position, &m_Normal, &m_UV, &m_Index}); }

private:
    CPropertyEnumeration m_Topology;
    CPropertyU32X2 m_Resolution;
    CPropertyF32X2 m_Size;
    CPropertyF32X3 m_Tile;
    CPropertyReference m_Heightmap;
    CPropertyF32X3 m_Offset;
};

/// Node type `Mesh:Spline`.
class CMeshSpline : public CMeshDerived
{
public:
    explicit CMeshSpline(const char16_t* name);
    ~CMeshSpline() override;
    /// A touch of the spline, the source mesh or the scale data rebuilds the mesh.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Copies of the source laid end to end along the spline, stretched to cover it. Always true;
    /// a missing input or a source chain that leads back here leaves the mesh empty.
    bool Generate(CProperty* property) override;

    /// The length table of the spline (when it is alive and not disabled).
    void UpdateLengthTable();
    /// The cross-section factor at the relative position u along the spline.
    float EvaluateScale(float u);
    /// The source mesh, or null when it is missing, disabled, or leads back to this node.
    CMesh* GetSourceMesh();

    const std::vector<float>& GetLengthTable() const { return m_Distance; }
    CPropertyReference& SplineProperty() { return m_Spline; }
    CPropertyReference& MeshProperty() { return m_Mesh; }
    CPropertyF32& ScaleProperty() { return m_Scale; }
    CPropertyReference& ScaleDataProperty() { return m_ScaleData; }

protected:
    bool IsInput(const CProperty* property) const override;
    void MarkListsStale() override
    {
        MarkGeneratedStale({&m_Position, &m_Normal, &m_UV, &m_UvCount, &m_Index, &m_ColorOpacity});
    }

private:
    CShapeSpline* GetSpline();

    CPropertyReference m_Spline;
    CPropertyReference m_Mesh;
    CPropertyF32 m_Scale;
    CPropertyReference m_ScaleData;
    std::vector<float> m_Distance;
    std::vector<uint32_t> m_Segment;
    std::vector<float> m_Parameter;
    bool m_Generating = false;
    bool m_Relaying = false;
    bool m_LoggedLoop = false;
};

/// Node type `Mesh:Polygon`.
class CMeshPolygon : public CMeshDerived
{
public:
    explicit CMeshPolygon(const char16_t* name);
    ~CMeshPolygon() override;
    /// A touch of the point node rebuilds the mesh.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// One vertex per point, triangles by ear clipping in the X-Z plane; false without at least
    /// three points of a vector value node.
    bool Generate(CProperty* property) override;
    /// Whether no vertex of the whole list (other than a, b, c) lies in the triangle.
    bool IsEar(uint32_t a, uint32_t b, uint32_t c);

    CPropertyReference& PointProperty() { return m_Point; }

protected:
    bool IsInput(const CProperty* property) const override { return property == &m_Point; }
    void MarkListsStale() override
    {
        MarkGeneratedStale({&m_Position, &m_Normal, &m_UV, &m_UvCount, &m_Index, &m_ColorOpacity});
    }

private:
    CPropertyReference m_Point;
};

/// Reads the points of an `F32:Vector` (pairs as x, z), `F32x2:Vector` (x, z) or `F32x3:Vector`
/// node; false for any other node.
bool ReadOutlinePoints(CNode& node, std::vector<F32X3>& points);

CNode* CreateMeshHeightmapNode(const char16_t* name);
CNode* CreateMeshSplineNode(const char16_t* name);
CNode* CreateMeshPolygonNode(const char16_t* name);
/// Registers the shape meshes (`Mesh:Heightmap`, `Mesh:Spline`, `Mesh:Polygon`, `Mesh:Pipeline`)
/// and the pipeline's frame pass.
void RegisterShapeMeshNodeTypes();
