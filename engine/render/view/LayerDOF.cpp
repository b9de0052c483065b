/*
 * Settles the focus distance on the CPU and leaves the blur to one full-screen pass of "DOF.glsl",
 * which reads a copy of the colour, the depth and the camera's inverse projection. Render checks
 * its inputs before any drawing, copies the colour, then picks focus and defines, and last sets
 * the uniforms on the program those defines selected. The define list and the focus are rebuilt on
 * each render that gets past the checks.
 */
#include "engine/render/view/LayerDOF.h"

#include "engine/core/Random.h"
#include "engine/nodes/transform/Tx.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kLayerDOFSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
constexpr uint32_t kLayerDOFMatrixType = 5;
// Indexed by the quality option, so the order has to match g_LayerDOFQualityOptions.
const char16_t* const kQualityDefines[4] = {u"DOF_QUALITY_LOW", u"DOF_QUALITY_MEDIUM", u"DOF_QUALITY_HIGH",
                                            u"DOF_QUALITY_ULTRA"};
} // namespace

const char16_t* const g_LayerDOFQualityOptions[5] = {u"Low", u"Medium", u"High", u"Ultra", nullptr};

CLayerDOF::CLayerDOF(const char16_t* name)
    : CLayerPost(name), m_DOFQuality(u"DOFQuality", 1, g_LayerDOFQualityOptions, kLayerDOFSavedFlags),
      m_DOFRadius(u"DOFRadius", 0.0f, 100.0f, 2.0f, kLayerDOFSavedFlags),
      m_DOFRange(u"DOFRange", 0.0f, 1000.0f, 0.1f, kLayerDOFSavedFlags),
      m_DOFFocus(u"DOFFocus", 0.0f, 100.0f, 0.0f, kLayerDOFSavedFlags),
      m_DOFFocusTarget(u"DOFFocusTarget", u"", u"Tx", kLayerDOFSavedFlags, 0)
{
    // The order node files save them in.
    AddProperties({&m_DOFQuality, &m_DOFRadius, &m_DOFRange, &m_DOFFocus, &m_DOFFocusTarget});
}

CLayerDOF::~CLayerDOF()
{
    RemovePropertiesDownTo(&m_DOFQuality);
}

bool CLayerDOF::Render(const CHandle& viewHandle)
{
    CViewBase* view = PostViewOf(viewHandle);
    auto* camera = view != nullptr ? dynamic_cast<CTxCamera*>(view->Camera3Property().GetTargetNode().Get()) : nullptr;
    if (camera == nullptr || m_DOFRadius.Get() <= 0.0f)
        return false;
    CGpuTexture* color = view->GetColorTarget();
    CGpuTexture* depth = view->GetSingleDepthTarget();
    CGpuTexture* copy = view->GetColorCopyTarget();
    if (color == nullptr || depth == nullptr || copy == nullptr)
        return false;
    // Has to run before the main pass, which overwrites the colour target while sampling this
    // copy.
    CopyTexturePass(*copy, *color, 0.0f, nullptr, 0, 0);
    BeginPostPass(*color, 0, kPostBlendNone);

    m_Defines.clear();
    // A resolved target wins over `DOFFocus` and rules out autofocus. The distance is the straight
    // line between the global positions: an offset of (0, 3, 4) gives 5.
    if (auto* target = dynamic_cast<CTx*>(m_DOFFocusTarget.GetTargetNode().Get()))
    {
        const F32X3 a = target->PositionGlobalProperty().Get();
        const F32X3 b = camera->PositionGlobalProperty().Get();
        m_Focus = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
    }
    else
    {
        m_Focus = m_DOFFocus.Get();
        // Exactly 0, the default, asks for autofocus; the uniform and GetFocus then carry 0.
        if (m_Focus == 0.0f)
            m_Defines.push_back(u"AUTOFOCUS");
    }
    // The clamp keeps the lookup inside the table: an index above 3 selects Ultra.
    m_Defines.push_back(kQualityDefines[std::min(m_DOFQuality.GetIndex(), 3u)]);

    BindTexture(0, copy->Id());
    BindTexture(1, depth->Id());
    const DefineList& viewDefines = view->GetDefines();
    if (!UsePostProgram(u"DOF.glsl", {&viewDefines, &m_Defines}))
        return true;
    SetUniform("TxProjectionI", kLayerDOFMatrixType, &camera->projectionInverse, 1);
    SetPostFloat("focus", m_Focus);
    // The properties are scaled down for the shader: the defaults 0.1 and 2 arrive as 0.00001 and
    // 0.002.
    SetPostFloat("range", m_DOFRange.Get() * 0.0001f);
    SetPostFloat("radius", m_DOFRadius.Get() * 0.001f);
    SetPostFloat("aspect", static_cast<float>(view->GetRenderWidth()) /
                               static_cast<float>(std::max(view->GetRenderHeight(), 1u)));
    // A new seed per render, drawn only with TAA on; otherwise the random sequence is not
    // advanced.
    if (view->TAAProperty().Get())
        SetPostFloat("TAASeed", static_cast<float>(NextEffectRandom()) / 65535.0f);
    DrawPostTriangle();
    return true;
}

CNode* CreateLayerDOF(const char16_t* name)
{
    return new CLayerDOF(name);
}
