#pragma once
// `Shape:Spline`: a curve of cubic Bézier segments through a list of knots, with an in and an out
// handle per knot computed from the neighbours and `Chopiness`. It answers lengths (per segment,
// total, a cumulative table), points, unit tangents and frames along the curve, bounds and a debug
// drawing; it has no ray test and no point query. `Offset` does not move the curve.
#include "engine/core/PropertyList.h"
#include "engine/render/shape/Shape.h"

#include <vector>

/// The control points of one cubic Bézier segment.
struct CBezier
{
    F32X3 p0, p1, p2, p3;
};

/// Point and derivative of a cubic Bézier at t.
F32X3 BezierPoint(const CBezier& b, float t);
F32X3 BezierDerivative(const CBezier& b, float t);
/// Arc length by midpoint subdivision to a 0.0001 tolerance on the length estimate, at most 16
/// halvings deep (float rounding never meets the tolerance at large coordinates).
float BezierLength(const CBezier& b);

class CShapeSpline : public CShape
{
public:
    explicit CShapeSpline(const char16_t* name);
    ~CShapeSpline() override;

    void OnPropertyChanged(CProperty* property) override;
    /// A touch of the `Point` node copies its knots again.
    void HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link) override;
    void PullProperty(CProperty* property) override;

    /// The box of every knot and handle; empty with fewer than 2 knots.
    void GetBounds(F32X3& corner, F32X3& size) override;
    void DrawDebug(CTx& transform) override;
    bool IntersectRay(float&, F32X3&, F32X3&, const F32X3&, const F32X3&) override { return false; }
    bool ProjectPoint(F32X3&, const F32X3&) override { return false; }

    /// Rebuilds `In` and `Out` from the knots and `Chopiness`, announces the three lists and
    /// touches the node. Fewer than 2 knots change nothing.
    void ComputeControlPoints();
    /// Copies the knots from the `Point` node, then computes the handles.
    void CopyKnotsFromPoint();

    /// The control points of a segment; a segment past the last counts as the last. Missing
    /// handles stand on their knot. False with fewer than 2 knots.
    bool GetSegment(CBezier& out, uint32_t segment);
    void EvaluatePoint(F32X3& out, uint32_t segment, float t);
    /// Unit tangent.
    void EvaluateTangent(F32X3& out, uint32_t segment, float t);
    /// Rows: side, up, tangent, then the point (row-vector convention).
    void EvaluateFrame(F32X4X4& out, uint32_t segment, float t);
    /// Length of one segment; an index past the last segment logs "LengthFromSegment" and gives 0.
    float LengthFromSegment(uint32_t segment);
    /// The sum of the segment lengths; 0 with fewer than 2 knots.
    float ComputeLength();
    /// Cumulative distance, segment index and a zero parameter per knot.
    void BuildLengthTable(std::vector<float>& cumulative, std::vector<uint32_t>& segments,
                          std::vector<float>& parameters);
    /// Locates a distance along the curve: segment and t linear within it; the segment's length,
    /// or 0 at either end.
    float ParameterFromLength(uint32_t& segment, float& t, const std::vector<float>& cumulative, float distance);

    /// The debug drawing's lines: sampled segments, knot boxes, handles with their boxes.
    void BuildDebugLines(std::vector<F32X3>& positions, std::vector<F32X4>& colours, std::vector<uint32_t>& indices);

    uint32_t GetKnotCount() { return static_cast<uint32_t>(m_Position.Get().size()); }

    CPropertyF32X3Vector& PositionProperty() { return m_Position; }
    CPropertyF32X3Vector& InProperty() { return m_In; }
    CPropertyF32X3Vector& OutProperty() { return m_Out; }
    CPropertyF32Vector& TGlobalProperty() { return m_TGlobal; }
    CPropertyU32Vector& TypeProperty() { return m_Type; }
    CPropertyU32& KnotCountProperty() { return m_KnotCount; }
    CPropertyF32& LengthProperty() { return m_Length; }
    CPropertyReference& PointProperty() { return m_Point; }
    CPropertyF32& ChopinessProperty() { return m_Chopiness; }
    CPropertyBool& ClosedProperty() { return m_Closed; }

private:
    void OnKnotsChanged();

    CPropertyF32X3Vector m_Position;
    CPropertyF32X3Vector m_In;
    CPropertyF32X3Vector m_Out;
    CPropertyF32Vector m_TGlobal;
    CPropertyU32Vector m_Type;
    CPropertyU32 m_KnotCount;
    CPropertyF32 m_Length;
    CPropertyReference m_Point;
    CPropertyF32 m_Chopiness;
    CPropertyBool m_Closed;
};

/// The in and out handles of the knots (see CShapeSpline::ComputeControlPoints); nothing for
/// fewer than 2 knots.
void ComputeSplineHandles(const std::vector<F32X3>& knots, float chopiness, std::vector<F32X3>& in,
                          std::vector<F32X3>& out);

/// Appends a wire box of the full size centred on the centre: 8 corners, 12 line pieces.
void AppendDebugBox(std::vector<uint32_t>& indices, std::vector<F32X3>& positions, std::vector<F32X4>& colours,
                    const F32X3& size, const F32X4& colour, const F32X3& centre);

CNode* CreateShapeSplineNode(const char16_t* name);
