#pragma once
// Procedural meshes built by the primitive generators: `Mesh:Primitive` (seventeen primitives
// chosen by `Type`) and the single-primitive meshes `Mesh:Box`, `Mesh:Sphere`, `Mesh:Cylinder`
// and `Mesh:Cone`. A parameter write only marks the generated lists and the box stale; the first
// read of a stale list builds them all once, and the box comes from the parameters alone.
#include "engine/render/mesh/Mesh.h"

/// "None", "Plane", "PlaneH", "PlaneH layer", "PlaneH skirted", "Ground", "Ground skirted",
/// "Skirt", "PlaneBillboard", "PlaneBillboardY", "Sphere", "BoxSphere", "Capsule", "Box",
/// "Cylinder", "Cone", "Sprite", "Frame", then null.
extern const char16_t* const g_MeshPrimitiveTypeOptions[19];

/// The shared regeneration of the procedural types.
class CMeshGenerated : public CMesh
{
public:
    explicit CMeshGenerated(const char16_t* name) : CMesh(name) {}

    /// A stale generated list builds; a stale box is computed from the parameters.
    void PullProperty(CProperty* property) override;
    /// A parameter change marks the generated lists and the box stale and, where the type says
    /// so, touches the node.
    void OnPropertyChanged(CProperty* property) override;

protected:
    virtual bool IsParameter(const CProperty* property) const = 0;
    /// Whether a change of the parameter touches the node (its users refresh at once).
    virtual bool TouchesOn(const CProperty* property) const = 0;
    /// Writes the box from the parameters (CMesh::SetBounds).
    virtual void ComputeBounds() = 0;
    /// Ends a build whose generator refused or whose coordinates are not finite: the lists stay
    /// empty and unannounced, one line is logged; false.
    bool RefuseBuild(std::initializer_list<CProperty*> lists, const char16_t* why);
    /// Whether every position is a finite number.
    bool PositionsFinite();
};

/// Node type `Mesh:Primitive`.
class CMeshPrimitive : public CMeshGenerated
{
public:
    enum EType : uint32_t
    {
        kTypeNone,
        kTypePlane,
        kTypePlaneH,
        kTypePlaneHLayer,
        kTypePlaneHSkirted,
        kTypeGround,
        kTypeGroundSkirted,
        kTypeSkirt,
        kTypePlaneBillboard,
        kTypePlaneBillboardY,
        kTypeSphere,
        kTypeBoxSphere,
        kTypeCapsule,
        kTypeBox,
        kTypeCylinder,
        kTypeCone,
        kTypeSprite,
        kTypeFrame
    };

    explicit CMeshPrimitive(const char16_t* name);
    ~CMeshPrimitive() override;

    /// Builds the lists of the current `Type`; false for a zero `Size` or a refused build.
    bool Generate(CProperty* property) override;

    CPropertyEnumeration& TypeProperty() { return m_Type; }
    CPropertyU32X3& ResolutionProperty() { return m_Resolution; }
    CPropertyF32X3& SizeProperty() { return m_Size; }
    CPropertyF32X3& TileProperty() { return m_Tile; }
    CPropertyF32X3& UvOffsetProperty() { return m_UvOffset; }
    CPropertyF32X3& OffsetProperty() { return m_Offset; }

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override;

private:
    /// Runs the generators of the type; false when one refused.
    bool Build(uint32_t type);

    CPropertyEnumeration m_Type;
    CPropertyU32X3 m_Resolution;
    CPropertyF32X3 m_Size;
    CPropertyF32X3 m_Tile;
    CPropertyF32X3 m_UvOffset;
    CPropertyF32X3 m_Offset;
};

/// Node type `Mesh:Box`: a box of `Size` centred on the origin.
class CMeshBox : public CMeshGenerated
{
public:
    explicit CMeshBox(const char16_t* name);
    ~CMeshBox() override;
    bool Generate(CProperty* property) override;

    CPropertyU32X3& ResolutionProperty() { return m_Resolution; }
    CPropertyF32X3& SizeProperty() { return m_Size; }
    CPropertyF32X3& TileProperty() { return m_Tile; }

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty* property) const override { return property == &m_Size; }
    void ComputeBounds() override;

private:
    CPropertyU32X3 m_Resolution;
    CPropertyF32X3 m_Size;
    CPropertyF32X3 m_Tile;
};

/// Node type `Mesh:Sphere`: a UV sphere of radius `Size`.
class CMeshSphere : public CMeshGenerated
{
public:
    explicit CMeshSphere(const char16_t* name);
    ~CMeshSphere() override;
    bool Generate(CProperty* property) override;

    CPropertyU32X2& ResolutionProperty() { return m_Resolution; }
    CPropertyF32& SizeProperty() { return m_Size; }
    CPropertyF32X2& TileProperty() { return m_Tile; }

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty* property) const override { return property == &m_Size; }
    void ComputeBounds() override;

private:
    CPropertyU32X2 m_Resolution;
    CPropertyF32 m_Size;
    CPropertyF32X2 m_Tile;
};

/// Node type `Mesh:Cylinder`: radius and height in `Size`, capped while `Cap` is true, weighted
/// to two bones.
class CMeshCylinder : public CMeshGenerated
{
public:
    explicit CMeshCylinder(const char16_t* name);
    ~CMeshCylinder() override;
    bool Generate(CProperty* property) override;

    CPropertyU32X2& ResolutionProperty() { return m_Resolution; }
    CPropertyF32X2& SizeProperty() { return m_Size; }
    CPropertyF32X3& TileProperty() { return m_Tile; }
    CPropertyBool& CapProperty() { return m_Cap; }

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty* property) const override { return property == &m_Size; }
    void ComputeBounds() override;

private:
    CPropertyU32X2 m_Resolution;
    CPropertyF32X2 m_Size;
    CPropertyF32X3 m_Tile;
    CPropertyBool m_Cap;
};

/// Node type `Mesh:Cone`: base radius and height in `Size`. Its parameter changes never touch
/// the node.
class CMeshCone : public CMeshGenerated
{
public:
    explicit CMeshCone(const char16_t* name);
    ~CMeshCone() override;
    bool Generate(CProperty* property) override;

    CPropertyU32X2& ResolutionProperty() { return m_Resolution; }
    CPropertyF32X2& SizeProperty() { return m_Size; }
    CPropertyF32X3& TileProperty() { return m_Tile; }

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return false; }
    void ComputeBounds() override;

private:
    CPropertyU32X2 m_Resolution;
    CPropertyF32X2 m_Size;
    CPropertyF32X3 m_Tile;
};

CNode* CreateMeshPrimitiveNode(const char16_t* name);
CNode* CreateMeshBoxNode(const char16_t* name);
CNode* CreateMeshSphereNode(const char16_t* name);
CNode* CreateMeshCylinderNode(const char16_t* name);
CNode* CreateMeshConeNode(const char16_t* name);
