#pragma once
// Flat procedural meshes of interfaces, maps and markers: `Mesh:Indentation` (slider ticks),
// `Mesh:QZCell` (unit grid cells in the xz plane), `Mesh:Line` (a small sphere per point),
// `Mesh:LineGraph` (a band through a list of values), `Mesh:PlaneRounded` (a rectangle with
// rounded corners), `Mesh:Frame` (a nine-slice frame from a texture) and `Mesh:Outline` (a ring in
// the xz plane). Each builds its lists on the first read of a stale one (CMeshGenerated); a count
// that would pass kMaxGeneratedVertices builds nothing and logs once. Main thread only.
#include "engine/core/PropertyReference.h"
#include "engine/render/mesh/MeshGenerators.h"
#include "engine/render/mesh/MeshPrimitive.h"

/// "Rectangle", "Circle", then null: the shapes of `Mesh:Outline`.
extern const char16_t* const g_MeshOutlineTypeOptions[3];

/// A rectangle W x H in the xy plane facing +z, its corners rounded with radii r (top left, top
/// right, bottom right, bottom left; scaled down together where two on one edge would overlap), as
/// a fan around vertex 0 at the centre; resolution vertices per rounded corner (at least 3).
/// Replaces the lists; false (nothing written) past kMaxGeneratedVertices.
bool GeneratePlaneRounded(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float width,
                          float height, float radiusTopLeft, float radiusTopRight, float radiusBottomRight,
                          float radiusBottomLeft, uint32_t resolution);
/// A flat ring in the xz plane facing +y from +z towards +x, inner radius r, width w, segments
/// (at least 3) closing on its first pair without a seam copy; u runs 0..tile around. Appends;
/// false (nothing written) past kMaxGeneratedVertices.
bool GenerateRing(MeshIndexList& index, MeshF3List& position, MeshF2List& uv, MeshF3List& normal, float radius,
                  float width, uint32_t segments, float tile);

/// Node type `Mesh:Indentation`.
class CMeshIndentation : public CMeshGenerated
{
public:
    explicit CMeshIndentation(const char16_t* name);
    ~CMeshIndentation() override;
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override;
    /// Only `Size` touches the node.
    bool TouchesOn(const CProperty* property) const override { return property == &m_Size; }
    /// From `Size`; the end ticks' half width is left out.
    void ComputeBounds() override;

    CPropertyF32X2 m_Size;
    CPropertyU32 m_StepCount;
    CPropertyF32 m_StepWidth;
    CPropertyBool m_External;
};

/// Node type `Mesh:QZCell`.
class CMeshQZCell : public CMeshGenerated
{
public:
    explicit CMeshQZCell(const char16_t* name);
    ~CMeshQZCell() override;
    /// Also sets the box: the cells' extent, 50000 high around y = 0 (unit cube without cells).
    bool Generate(CProperty* property) override;
    CPropertyU32X2Vector& CellProperty() { return m_Cell; }

protected:
    bool IsParameter(const CProperty* property) const override { return property == &m_Cell; }
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override;

    CPropertyU32X2Vector m_Cell;
};

/// Node type `Mesh:Line`.
class CMeshLine : public CMeshGenerated
{
public:
    explicit CMeshLine(const char16_t* name);
    ~CMeshLine() override;
    /// One sphere (radius `Size`, 4 x 4) per point of `Data`, appended in order; the box is fixed.
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override { return property == &m_Size || property == &m_Data; }
    bool TouchesOn(const CProperty*) const override { return true; }
    /// The fixed cube of 4098 from the origin, set by the build.
    void ComputeBounds() override;

    CPropertyF32 m_Size;
    CPropertyF32X3Vector m_Data;
};

/// Node type `Mesh:LineGraph`.
class CMeshLineGraph : public CMeshGenerated
{
public:
    explicit CMeshLineGraph(const char16_t* name);
    ~CMeshLineGraph() override;
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override { return property == &m_Size || property == &m_Data; }
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override { CMesh::PullProperty(&m_AABBSize); }

    CPropertyF32 m_Size;
    CPropertyF32Vector m_Data;
};

/// Node type `Mesh:PlaneRounded`.
class CMeshPlaneRounded : public CMeshGenerated
{
public:
    explicit CMeshPlaneRounded(const char16_t* name);
    ~CMeshPlaneRounded() override;
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override;

    CPropertyF32X2 m_Size;
    CPropertyF32X4 m_Radius;
    CPropertyU32 m_Resolution;
};

/// Node type `Mesh:Frame`.
class CMeshFrame : public CMeshGenerated
{
public:
    /// Border widths in texels become this many units each: under an interface's pixel camera the
    /// borders keep the texture's own resolution.
    static constexpr float kBorderScale = 1.0f;

    explicit CMeshFrame(const char16_t* name);
    ~CMeshFrame() override;
    /// A touch of the texture rebuilds the frame at once.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// False, lists and their stale marks left as they are, while the texture is missing or not ready.
    bool Generate(CProperty* property) override;

    CPropertyU32X4& CellSizeProperty() { return m_CellSize; }

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return true; }
    /// Fixed: the unit square around the origin.
    void ComputeBounds() override;

    CPropertyReference m_Texture;
    CPropertyU32X4 m_CellSize;
    CPropertyF32X2 m_Padding;
    CPropertyBool m_Fill;
};

/// Node type `Mesh:Outline`.
class CMeshOutline : public CMeshGenerated
{
public:
    explicit CMeshOutline(const char16_t* name);
    ~CMeshOutline() override;
    /// False, lists empty and unannounced, for a zero `Size` or `Width`; "Rectangle" builds nothing.
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override { CMesh::PullProperty(&m_AABBSize); }

    CPropertyEnumeration m_Type;
    CPropertyF32X2 m_Size;
    CPropertyF32 m_Width;
    CPropertyU32X2 m_Resolution;
    CPropertyF32X2 m_Tile;
    CPropertyBool m_LShape;
};

CNode* CreateMeshIndentationNode(const char16_t* name);
CNode* CreateMeshQZCellNode(const char16_t* name);
CNode* CreateMeshLineNode(const char16_t* name);
CNode* CreateMeshLineGraphNode(const char16_t* name);
CNode* CreateMeshPlaneRoundedNode(const char16_t* name);
CNode* CreateMeshFrameNode(const char16_t* name);
CNode* CreateMeshOutlineNode(const char16_t* name);
