#pragma once
// `Layer:SplineTest`: hands the knots and tangents of a `Shape:Spline` to a full-screen shader
// that draws the curve over a copy of the view's colour, for inspecting splines. Main thread
// only.
#include "engine/core/PropertyReference.h"
#include "engine/core/PropertyValue.h"
#include "engine/render/view/Layer.h"

class CLayerSplineTest : public CLayerPost
{
public:
    explicit CLayerSplineTest(const char16_t* name);
    ~CLayerSplineTest() override;

    /// False unless the first `Spline` link names a live `Shape:Spline`; true after drawing.
    bool Render(const CHandle& view) override;
    /// The knot count sent by the last render.
    uint32_t GetSentCount() const { return m_SentCount; }

private:
    CPropertyReferenceVector m_Tx;
    CPropertyReferenceVector m_Spline;
    CPropertyF32 m_Value;
    uint32_t m_SentCount = 0;
};

CNode* CreateLayerSplineTest(const char16_t* name);
