#include "engine/render/view/LayerAA.h"

#include "engine/core/Frame.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/PixelFormat.h"
#include "engine/render/TexturePasses.h"
#include "engine/render/view/PostPass.h"
#include "engine/render/view/View.h"

#include <algorithm>

namespace
{
constexpr uint32_t kLayerAASavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
/// The largest work-group edge every OpenGL 4.3 device offers (1024 invocations).
constexpr uint32_t kLargestGroupEdge = 32;
} // namespace

const char16_t* const g_LayerAAOperatorOptions[3] = {u"None", u"FXAA", nullptr};

CLayerAA::CLayerAA(const char16_t* name)
    : CLayerPost(name), m_Operator(u"Operator", 0, g_LayerAAOperatorOptions, kLayerAASavedFlags),
      m_FXAAQuality(u"FXAAQuality", 0.0f, 1.0f, 0.75f, kLayerAASavedFlags),
      m_FXAAEdgeThreshold(u"FXAAEdgeThreshold", 0.0f, 1.0f, 0.4f, kLayerAASavedFlags),
      m_FXAAEdgeThresholdMin(u"FXAAEdgeThresholdMin", 0.0f, 1.0f, 0.1f, kLayerAASavedFlags),
      m_TAA(u"TAA", false, kLayerAASavedFlags), m_TAAODissocludedFix(u"TAAODissocludedFix", false, kLayerAASavedFlags),
      m_TAASharpen(u"TAASharpen", false, kLayerAASavedFlags), m_TAACompute(u"TAACompute", false, kLayerAASavedFlags),
      m_ComputeGroupSize(u"ComputeGroupSize", 0u, 4294967295u, 32u, kLayerAASavedFlags)
{
    // The order node files save them in.
    AddProperties({&m_Operator, &m_FXAAQuality, &m_FXAAEdgeThreshold, &m_FXAAEdgeThresholdMin, &m_TAA,
                   &m_TAAODissocludedFix, &m_TAASharpen, &m_TAACompute, &m_ComputeGroupSize});
    OnPropertyChanged(&m_Operator);
}

CLayerAA::~CLayerAA()
{
    RemovePropertiesDownTo(&m_Operator);
}

bool CLayerAA::Render(const CHandle& viewHandle)
{
    m_Defines.clear();
    if (DebugProperty().Get())
        m_Defines.push_back(u"DEBUG");
    CViewBase* view = PostViewOf(viewHandle);
    if (view == nullptr)
        return true;
    if (m_Operator.GetIndex() == 1)
    {
        CGpuTexture* color = view->GetColorTarget();
        CGpuTexture* copy = view->GetColorCopyTarget();
        if (color != nullptr && copy != nullptr)
            FxaaPass(*color, *copy, m_FXAAQuality.Get(), m_FXAAEdgeThreshold.Get(), m_FXAAEdgeThresholdMin.Get(),
                     nullptr);
    }
    if (m_TAA.Get())
        RenderTemporal(*view);
    return true;
}

void CLayerAA::RenderTemporal(CViewBase& view)
{
    if (!view.TAAProperty().Get() || !view.Camera3Property().GetTargetNode().IsAlive())
        return;
    CGpuTexture* color = view.GetColorTarget();
    CGpuTexture* copy = view.GetColorCopyTarget();
    CGpuTexture* history = view.GetHistoryTarget();
    CGpuTexture* depth = view.GetSingleDepthTarget();
    // Velocities as the prepass leaves them; a view without them gets a still image's zeros.
    CGpuTexture* velocity = view.GetVelocityTarget();
    if (color == nullptr || copy == nullptr || history == nullptr || depth == nullptr)
        return;
    if (velocity != nullptr)
        FxaaPass(*color, *copy, m_FXAAQuality.Get(), m_FXAAEdgeThreshold.Get(), m_FXAAEdgeThresholdMin.Get(), velocity);

    const uint32_t frame = GetFrameCount();
    if (!m_TemporalRan || m_LastTemporalFrame + 1 < frame)
        CopyTexture(history->Id(), color->Id(), 0, 0, 0, 0, 0, 0, -1);
    m_TemporalRan = true;
    m_LastTemporalFrame = frame;

    const uint32_t w = view.GetRenderWidth(), h = view.GetRenderHeight();
    if (m_TAAODissocludedFix.Get() && velocity != nullptr)
    {
        // A group size of 0 divided by zero: it is held to 1 .. the largest edge. The shader is
        // told the edge and the history's format, so its groups match the dispatch.
        const uint32_t group = std::clamp(m_ComputeGroupSize.Get(), 1u, kLargestGroupEdge);
        const ShaderDefines defines = {PostNumberedDefine(u"GROUP_SIZE", group),
                                       history->Format() == kPixelFormatRGBA16F ? u"IMAGE0_RGBA16" : u"IMAGE0_RGBA8"};
        const uint32_t program = GetShaderProgram(u"TAAVelocityError.glsl", {&defines});
        if (program != 0)
        {
            UseProgram(program);
            BindImageReadWrite(0, history->Id(), -1);
            BindImageRead(1, velocity->Id(), 0);
            SetPostFloat2("PixelSize", view.GetPixelSize(0));
            PostImageWritesDone();
            DispatchCompute(PostGroupCount(w, group, kLargestGroupEdge), PostGroupCount(h, group, kLargestGroupEdge));
            PostImageWritesDone();
        }
    }
    if (m_TAACompute.Get())
        return;

    // The accumulation reads last frame's history from a copy: a pass must not sample the
    // texture it draws into.
    CopyTexture(copy->Id(), history->Id(), 0, 0, 0, 0, 0, 0, -1);
    const DefineList& viewDefines = view.GetDefines();
    BeginPostPass(*history, 0, kPostBlendNone);
    SetViewport(0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));
    BindTexture(0, color->Id());
    BindTexture(1, depth->Id());
    if (velocity != nullptr)
        BindTexture(2, velocity->Id());
    BindTexture(3, copy->Id());
    if (UsePostProgram(u"TAAExp.glsl", {&m_Defines, &viewDefines}))
    {
        SetPostFloat("ErrorClear", GetFrameDelta() * 7.14f);
        DrawPostTriangle();
    }

    if (m_TAASharpen.Get())
    {
        // The sharpen reads the fresh history, which is what the copy would have put here.
        BeginPostPass(*color, 0, kPostBlendNone);
        BindTexture(0, history->Id());
        BindTexture(1, depth->Id());
        if (UsePostProgram(u"TAASharp.glsl", {&m_Defines}))
            DrawPostTriangle();
    }
    else
        CopyTexture(color->Id(), history->Id(), 0, 0, 0, 0, 0, 0, -1);

    if (DebugProperty().Get())
    {
        // The debug overlay reads the history, not the colour it blends into.
        BeginPostPass(*color, 0, kPostBlendAlpha);
        BindTexture(0, history->Id());
        if (UsePostProgram(u"TAADebug.glsl", {&m_Defines}))
            DrawPostTriangle();
        SetBlendMode(kPostBlendNone);
    }
}

CNode* CreateLayerAA(const char16_t* name)
{
    return new CLayerAA(name);
}
