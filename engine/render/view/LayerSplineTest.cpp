#include "engine/render/view/LayerSplineTest.h"

#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/shape/ShapeSpline.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>

namespace
{
constexpr uint32_t kLayerSplineTestSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// The shader's arrays hold this many knots.
constexpr size_t kMostKnots = 256;
} // namespace

CLayerSplineTest::CLayerSplineTest(const char16_t* name)
    : CLayerPost(name), m_Tx(u"Tx", nullptr, 0, nullptr, kLayerSplineTestSavedFlags, 0),
      m_Spline(u"Spline", nullptr, 0, nullptr, kLayerSplineTestSavedFlags, 0),
      m_Value(u"Value", 0.0f, 1.0f, 0.0f, kLayerSplineTestSavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_Tx, &m_Spline, &m_Value});
}

CLayerSplineTest::~CLayerSplineTest()
{
    RemovePropertiesDownTo(&m_Tx);
}

bool CLayerSplineTest::Render(const CHandle& viewHandle)
{
    m_Defines.clear();
    m_SentCount = 0;
    if (m_Spline.GetLinks().empty())
        return false;
    // Only a live spline is drawn: another node has no knot lists to send.
    auto* spline = dynamic_cast<CShapeSpline*>(m_Spline.GetLinks()[0].GetTargetNode().Get());
    CViewBase* view = PostViewOf(viewHandle);
    if (spline == nullptr || view == nullptr)
        return false;
    CGpuTexture* color = view->GetColorTarget();
    CGpuTexture* copy = view->GetColorCopyTarget();
    if (color == nullptr || copy == nullptr)
        return false;
    const std::vector<F32X3>& position = spline->PositionProperty().Get();
    const std::vector<F32X3>& in = spline->InProperty().Get();
    const std::vector<F32X3>& out = spline->OutProperty().Get();
    // The three lists are read as long as the shortest of them, so a short tangent list is never
    // read past its end.
    const size_t count = std::min({position.size(), in.size(), out.size(), kMostKnots});
    CopyTexture(copy->Id(), color->Id(), 0, 0, 0, 0, 0, 0, -1);
    BeginPostPass(*color, 0, kPostBlendNone);
    BindTexture(0, copy->Id());
    if (!UsePostProgram(u"SplineTest.glsl", {&m_Defines}))
        return true;
    m_SentCount = static_cast<uint32_t>(count);
    SetPostFloat("Value", m_Value.Get());
    SetPostInt("nSize", static_cast<int32_t>(count));
    if (count > 0)
    {
        SetUniform("vPosition", 3, position.data(), m_SentCount);
        SetUniform("vIn", 3, in.data(), m_SentCount);
        SetUniform("vOut", 3, out.data(), m_SentCount);
    }
    SetViewport(0, 0, static_cast<int32_t>(view->GetRenderWidth()), static_cast<int32_t>(view->GetRenderHeight()));
    DrawPostTriangle();
    return true;
}

CNode* CreateLayerSplineTest(const char16_t* name)
{
    return new CLayerSplineTest(name);
}
