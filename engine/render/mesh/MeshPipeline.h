#pragma once
// `Mesh:Pipeline`: a tube (rope, pipe, cable) along a B-spline path through the global positions
// of a list of transforms, rebuilt by the render module's frame pass only in frames after a change
// (the node's mark).
#include "engine/core/PropertyReference.h"
#include "engine/render/mesh/Mesh.h"

class CMeshPipeline : public CMesh
{
public:
    explicit CMeshPipeline(const char16_t* name);
    ~CMeshPipeline() override;

    /// Anything heard through `Point` (a transform moved, a point touched) marks the node.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    /// Its own settings mark the node.
    void OnPropertyChanged(CProperty* property) override;
    /// The lists hold what the last frame pass built: a read builds nothing.
    bool Generate(CProperty* property) override;
    void PullProperty(CProperty* property) override;
    /// The frame step: rebuilds the tube when marked, enabled, with a radius and 2 points or more.
    void Rebuild();

    CPropertyEnumeration& ModeProperty() { return m_Mode; }
    CPropertyF32& SizeProperty() { return m_Size; }
    CPropertyU32& ResolutionProperty() { return m_Resolution; }
    CPropertyF32& ResolutionToleranceProperty() { return m_ResolutionTolerance; }
    CPropertyF32X2& TileProperty() { return m_Tile; }
    CPropertyReferenceVector& PointProperty() { return m_Point; }

private:
    CPropertyEnumeration m_Mode;
    CPropertyF32 m_Size;
    CPropertyU32 m_Resolution;
    CPropertyF32 m_ResolutionTolerance;
    CPropertyF32X2 m_Tile;
    CPropertyReferenceVector m_Point;
};

CNode* CreateMeshPipelineNode(const char16_t* name);
/// The `Mesh:Pipeline` frame pass step.
void UpdateMeshPipelineNode(CNode* node);
