#pragma once
// Per-vertex mesh animation: `Animation:Mesh` holds baked frames of positions and normals (left
// in the node file until needed; only the two frames around the cursor are read) and poses a
// mesh; `Animator:Mesh` hands its cursor to one. `Animator:Vector` reaches the same pose through
// CAnimation::Apply. Main thread only: the frame scratch lists are shared.
#include "engine/nodes/animation/Animator.h"

/// Node type `Animation:Mesh`.
class CAnimationMesh : public CAnimation
{
public:
    explicit CAnimationMesh(const char16_t* name);
    ~CAnimationMesh() override;

    /// Every change goes to the node base: a new `Timing` does not touch the animators.
    void OnPropertyChanged(CProperty* property) override;
    /// Rewrites `Position`, `Normal` and the box of the mesh behind the link with the blend of
    /// the frames around the cursor plus the bases. Frames that are not all there are not played.
    void Apply(float cursor, uint32_t interpolation, const CPropertyLink& link) override;

    CPropertyF32X3Vector& PositionProperty() { return m_Position; }
    CPropertyF32X3Vector& NormalProperty() { return m_Normal; }
    CPropertyU32& FrameCountProperty() { return m_FrameCount; }
    CPropertyF32X3Vector& PositionBaseProperty() { return m_PositionBase; }
    CPropertyF32X3Vector& NormalBaseProperty() { return m_NormalBase; }

private:
    /// Logs once that the frames do not fit the vertex count.
    void LogShortFrames();

    CPropertyF32X3Vector m_Position;
    CPropertyF32X3Vector m_Normal;
    CPropertyU32 m_FrameCount;
    CPropertyF32X3Vector m_PositionBase;
    CPropertyF32X3Vector m_NormalBase;
    bool m_LoggedShortFrames = false;
};

/// Node type `Animator:Mesh`: poses the mesh named by `Mesh` through its `Animation:Mesh`.
class CAnimatorMesh : public CAnimator
{
public:
    explicit CAnimatorMesh(const char16_t* name);
    ~CAnimatorMesh() override;

    /// The node base's routing only: touching the table does not pose again.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Applies the table at the cursor when the table is Enabled; false otherwise.
    bool Evaluate() override;

    CPropertyReference& MeshProperty() { return m_Mesh; }

protected:
    CProperty* GetDataProperty() override { return &m_Data; }

private:
    CPropertyReferenceVector m_Data;
    CPropertyReference m_Value;
    CPropertyReference m_Mesh;
};

CNode* CreateAnimationMeshNode(const char16_t* name);
CNode* CreateAnimatorMeshNode(const char16_t* name);
