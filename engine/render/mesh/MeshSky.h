#pragma once
// Fixed procedural shapes of skies and views: `Mesh:Skybox` (a unit cube seen from inside, mapped
// onto a six-band texture strip), `Mesh:Fustrum` (a closed view volume), `Mesh:Fan` (vertical
// blades around the y axis) and `Mesh:Circle` (a flat ring or disc sector facing +z). Each builds
// its lists on the first read of a stale one (CMeshGenerated). Main thread only.
#include "engine/render/mesh/MeshPrimitive.h"

/// "Normal", "Up", "Down", "Outwards", then null: the normals of `Mesh:Fan`.
extern const char16_t* const g_MeshFanNormalModeOptions[5];

/// Node type `Mesh:Skybox`.
class CMeshSkybox : public CMeshGenerated
{
public:
    explicit CMeshSkybox(const char16_t* name);
    ~CMeshSkybox() override;
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override { return property == &m_SeamOffset; }
    bool TouchesOn(const CProperty*) const override { return false; }
    /// The unit cube, whatever the positions.
    void ComputeBounds() override;

    CPropertyF32 m_SeamOffset;
};

/// Node type `Mesh:Fustrum`.
class CMeshFustrum : public CMeshGenerated
{
public:
    explicit CMeshFustrum(const char16_t* name);
    ~CMeshFustrum() override;
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override { return property == &m_Fustrum; }
    bool TouchesOn(const CProperty*) const override { return false; }
    void ComputeBounds() override { CMesh::PullProperty(&m_AABBSize); }

    CPropertyF32X4 m_Fustrum;
};

/// Node type `Mesh:Fan`.
class CMeshFan : public CMeshGenerated
{
public:
    explicit CMeshFan(const char16_t* name);
    ~CMeshFan() override;
    /// False (nothing built, logged once) when the blades would pass kMaxGeneratedVertices.
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override { CMesh::PullProperty(&m_AABBSize); }

    CPropertyU32X3 m_Resolution;
    CPropertyF32X2 m_Size;
    CPropertyF32X3 m_Tile;
    CPropertyF32X3 m_Offset;
    CPropertyEnumeration m_NormalMode;
};

/// Node type `Mesh:Circle`.
class CMeshCircle : public CMeshGenerated
{
public:
    explicit CMeshCircle(const char16_t* name);
    ~CMeshCircle() override;
    /// False (nothing built, logged once) when the ring would pass kMaxGeneratedVertices.
    bool Generate(CProperty* property) override;

protected:
    bool IsParameter(const CProperty* property) const override;
    bool TouchesOn(const CProperty*) const override { return true; }
    void ComputeBounds() override { CMesh::PullProperty(&m_AABBSize); }

    CPropertyF32X2 m_Size;
    CPropertyU32 m_Resolution;
    CPropertyF32X2 m_Slice;
};

CNode* CreateMeshSkyboxNode(const char16_t* name);
CNode* CreateMeshFustrumNode(const char16_t* name);
CNode* CreateMeshFanNode(const char16_t* name);
CNode* CreateMeshCircleNode(const char16_t* name);
