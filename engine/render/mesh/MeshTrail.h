#pragma once
// `Mesh:Trail`: a ribbon along the path a transform has travelled. A ring of the emitter's recent
// global transforms with time stamps is recorded by the frame pass, points fade out with age, and
// the whole vertex data is rebuilt every frame while the trail is enabled.
#include "engine/core/PropertyList.h"
#include "engine/core/PropertyReference.h"
#include "engine/render/mesh/Mesh.h"

#include <vector>

/// One recorded point of a trail.
struct CTrailPoint
{
    F32X4X4 transform{}; ///< the emitter's TxGlobal when written
    uint64_t time = 0;   ///< counter microseconds
    bool breakHere = false; ///< the segment to the next point is not drawn
    float length = 0.0f; ///< path length from the start of the stroke
};

class CMeshTrail : public CMesh
{
public:
    /// The largest ring a trail keeps.
    static constexpr uint32_t kMaxEdgesLimit = 65536;

    explicit CMeshTrail(const char16_t* name);
    ~CMeshTrail() override;

    /// `MaxEdges` restarts the ring.
    void OnPropertyChanged(CProperty* property) override;
    /// Expires, records the emitter, publishes `PathIndexing` and rebuilds the lists.
    void Update();
    /// Rebuilds the lists from the points; always true.
    bool Generate(CProperty* property) override;

    uint32_t PointCount() const;
    uint32_t NextIndex(uint32_t index) const;
    uint32_t PreviousIndex(uint32_t index) const;
    const std::vector<CTrailPoint>& GetPoints() const { return m_Points; }
    uint32_t GetTail() const { return m_Tail; }
    uint32_t GetHead() const { return m_Head; }

    CPropertyReference& EmitterProperty() { return m_Emitter; }
    CPropertyReference& TargetProperty() { return m_Target; }
    CPropertyF32& ResolutionProperty() { return m_Resolution; }
    CPropertyU32& MaxEdgesProperty() { return m_MaxEdges; }
    CPropertyF32X2& SizeProperty() { return m_Size; }
    CPropertyF32& FadeProperty() { return m_Fade; }
    CPropertyF32X2& TileProperty() { return m_Tile; }
    CPropertyU32X3& PathIndexingProperty() { return m_PathIndexing; }
    CPropertyF32X3Vector& ColorProperty() { return m_Color; }

private:
    void Restart();
    void AdvanceHead();
    bool DropOldest();
    bool IsExpired(uint32_t index, uint64_t now);
    void WritePoint(uint32_t index, const F32X4X4& transform, uint64_t now, float length);
    void PublishIndexing();

    CPropertyReference m_Emitter;
    CPropertyReference m_Target;
    CPropertyF32 m_Resolution;
    CPropertyU32 m_MaxEdges;
    CPropertyF32X2 m_Size;
    CPropertyF32 m_Fade;
    CPropertyF32X2 m_Tile;
    CPropertyU32X3 m_PathIndexing;
    CPropertyF32X3Vector m_Color;

    std::vector<CTrailPoint> m_Points;
    uint32_t m_Tail = 0;
    uint32_t m_Head = 0;
};

CNode* CreateMeshTrailNode(const char16_t* name);
/// The `Mesh:Trail` frame pass step.
void UpdateMeshTrailNode(CNode* node);
