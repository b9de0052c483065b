#pragma once
// Shapes: local geometry for scene queries (bounds, a ray test, the point that stands for a query
// point, a debug drawing) with no physical response, and `Tx:Shape`, which places one in the
// scene. Every shape answers in its own local space; `Tx:Shape` carries queries between world
// space and that space.
#include "engine/core/Node.h"
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/nodes/transform/Tx.h"

#include <cstdint>
#include <vector>

/// What a debug drawing hands the device: one draw of a triangle (or line) list with a matrix, a
/// constant or per-vertex colour and the render state of its pass. The device side installs the
/// sink that draws it; without one nothing is drawn.
struct CShapeDebugDraw
{
    enum EKind : uint32_t
    {
        kTriangles, ///< indices as triangles
        kLines,     ///< indices as line pieces, colours per vertex
        kUnitCube   ///< the render module's unit cube, (0, 0, 0) to (1, 1, 1)
    };
    EKind kind = kTriangles;
    F32X4X4 matrix{};                          ///< "TxModelViewProjection"
    const std::vector<uint32_t>* indices = nullptr;
    const std::vector<F32X3>* positions = nullptr;
    const std::vector<F32X4>* colours = nullptr; ///< per vertex (lines), else null
};

/// The render state a `Tx:Shape` asks for around each of its three debug passes.
struct CShapeDebugPass
{
    uint32_t pass = 0;       ///< 1 filled, 2 lines, 3 hidden parts
    F32X4 colour{};          ///< constant colour of vertex attribute 2
    bool wireframe = false;
    bool depthGreater = false; ///< depth test "greater" (else less-or-equal)
};

struct CShapeDebugSink
{
    void (*beginPass)(const CShapeDebugPass& pass) = nullptr;
    void (*draw)(const CShapeDebugDraw& draw) = nullptr;
};
/// Installs the device side of the debug drawings (a default-constructed set removes it).
void SetShapeDebugSink(const CShapeDebugSink& sink);
const CShapeDebugSink& GetShapeDebugSink();

/// The shape base: `Offset` and the four shape operations.
class CShape : public CNode
{
public:
    explicit CShape(const char16_t* name);
    ~CShape() override;

    /// `Offset` touches the node.
    void OnPropertyChanged(CProperty* property) override;

    /// The axis-aligned box of the shape in its local space.
    virtual void GetBounds(F32X3& corner, F32X3& size) = 0;
    /// Hands the shape's debug geometry to the device with the drawing transform's matrix.
    virtual void DrawDebug(CTx& transform) = 0;
    /// Local ray (unit direction) against the shape.
    virtual bool IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                              const F32X3& direction) = 0;
    /// The point of the shape that stands for the query point; whether the query lies inside.
    virtual bool ProjectPoint(F32X3& out, const F32X3& point) = 0;

    /// Draws a triangle list with the transform's model-view-projection, first moved by `Offset`
    /// when atOffset is true.
    void DrawDebugMesh(CTx& transform, const std::vector<uint32_t>& indices, const std::vector<F32X3>& positions,
                       bool atOffset);

    CPropertyF32X3& OffsetProperty() { return m_Offset; }

protected:
    /// Stores the validity rule as the own ready flag (marking `Ready` dirty when it changes).
    void SetValid(bool valid) { SetOwnReady(valid); }

    CPropertyF32X3 m_Offset;
};

/// `Shape:Sphere`: centre `Offset`, radius `Radius`.
class CShapeSphere : public CShape
{
public:
    explicit CShapeSphere(const char16_t* name);
    ~CShapeSphere() override;
    void OnPropertyChanged(CProperty* property) override;

    void GetBounds(F32X3& corner, F32X3& size) override;
    void DrawDebug(CTx& transform) override;
    /// Only a strictly positive discriminant hits; the entry point may lie behind the origin.
    bool IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction) override;
    /// The surface point on the line from the centre; inside when the distance is at most R. At
    /// the centre itself, `Offset` + (R, 0, 0).
    bool ProjectPoint(F32X3& out, const F32X3& point) override;
    /// The debug sphere's triangles (20 segments, 10 rings, radius R).
    void BuildDebugGeometry(std::vector<uint32_t>& indices, std::vector<F32X3>& positions);

    CPropertyF32& RadiusProperty() { return m_Radius; }

private:
    CPropertyF32 m_Radius;
};

/// `Shape:AABB`: the box from `Offset` to `Offset` + `Size`.
class CShapeAABB : public CShape
{
public:
    explicit CShapeAABB(const char16_t* name);
    ~CShapeAABB() override;
    void OnPropertyChanged(CProperty* property) override;

    void GetBounds(F32X3& corner, F32X3& size) override;
    void DrawDebug(CTx& transform) override;
    /// Slab test; the distance may be negative and the normal is the reversed ray.
    bool IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction) override;
    /// Treats the box as centred on `Offset`: clamps into the half extents.
    bool ProjectPoint(F32X3& out, const F32X3& point) override;
    /// The matrix that maps the unit cube onto the box, then through the drawing transform.
    F32X4X4 DebugCubeMatrix(const F32X4X4& modelViewProjection);

    CPropertyF32X3& SizeProperty() { return m_Size; }

private:
    CPropertyF32X3 m_Size;
};

/// `Shape:Plane`: a rectangle with a corner at `Offset` spanning the two axes `Type` names.
class CShapePlane : public CShape
{
public:
    enum EType : uint32_t
    {
        kYZ,
        kZX,
        kXY
    };
    explicit CShapePlane(const char16_t* name);
    ~CShapePlane() override;
    void OnPropertyChanged(CProperty* property) override;

    void GetBounds(F32X3& corner, F32X3& size) override;
    void DrawDebug(CTx& transform) override;
    bool IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction) override;
    /// "zx" clamps x into Size.x and z into Size.y, the pairing opposite to its bounds.
    bool ProjectPoint(F32X3& out, const F32X3& point) override;
    void BuildDebugGeometry(std::vector<uint32_t>& indices, std::vector<F32X3>& positions);
    /// The positive normal axis of the type.
    F32X3 GetNormal();

    CPropertyEnumeration& TypeProperty() { return m_Type; }
    CPropertyF32X2& SizeProperty() { return m_Size; }

private:
    CPropertyEnumeration m_Type;
    CPropertyF32X2 m_Size;
};

/// `Shape:Mesh`: the triangles of the referenced mesh, moved by `Offset`.
class CShapeMesh : public CShape
{
public:
    explicit CShapeMesh(const char16_t* name);
    ~CShapeMesh() override;
    void OnPropertyChanged(CProperty* property) override;
    /// A touch of the mesh touches the shape.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;

    /// The mesh's own box, without `Offset`; untouched without a mesh.
    void GetBounds(F32X3& corner, F32X3& size) override;
    void DrawDebug(CTx& transform) override;
    bool IntersectRay(float& distance, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction) override;
    bool ProjectPoint(F32X3&, const F32X3&) override { return false; }

    CPropertyReference& MeshProperty() { return m_Mesh; }

private:
    CPropertyReference m_Mesh;
};

/// `Tx:Shape`: places a shape in the scene.
class CTxShape : public CTx
{
public:
    explicit CTxShape(const char16_t* name);
    ~CTxShape() override;

    /// A touch of the shape is handled as a change of `Shape`.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// The box comes from the shape when it is ready, else zero.
    void PullProperty(CProperty* property) override;
    void OnPropertyChanged(CProperty* property) override;
    /// Three passes over the shape's debug geometry; a plain transform's without a ready shape.
    bool DrawDebug(const F32X4X4& viewProjection, float size) override;
    /// (1, 0.5, 0).
    const float* GetDebugColor() const override;
    /// The shape's ray test; no hit without a shape. The id output is not written.
    bool IntersectRay(float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
                      const F32X3& direction, uint32_t flags) override;
    /// World point in, the shape's point for it out (in world space); false without a shape.
    bool ProjectPoint(F32X3& out, const F32X3& point);

    /// The live shape, or null.
    CShape* GetShape() const;
    CPropertyReference& ShapeProperty() { return m_Shape; }

private:
    CPropertyReference m_Shape;
};

CNode* CreateTxShapeNode(const char16_t* name);
CNode* CreateShapeSphereNode(const char16_t* name);
CNode* CreateShapeAABBNode(const char16_t* name);
CNode* CreateShapePlaneNode(const char16_t* name);
CNode* CreateShapeMeshNode(const char16_t* name);
