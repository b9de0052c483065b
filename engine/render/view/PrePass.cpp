// The 3D layer's depth prepass and its buffer test view. The prepass fills the view's depth with the
// opaque objects once, so that the shading pass tests depth for equality and shades every pixel at
// most once, and writes on request three more outputs in the same draw: the front output (normals
// for occlusion and contact shadows), per-pixel motion and the objects' screen ids.
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/spatial/Wind.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/Shader.h"
#include "engine/render/SystemRender.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer3d.h"
#include "engine/render/view/View.h"

#include <array>
#include <cstdio>
#include <string>

namespace
{
enum : uint32_t
{
    kOutputFront,
    kOutputVelocity,
    kOutputScreenId,
    kOutputKinds,
};

enum : uint32_t
{
    kSideBack = 0,
    kSideBoth = 2,
    kCullNone = 2,
    kTestDepth = 10,
    kTestVelocity = 11,
    kTestScreenId = 12,
    kScreenIdNone = 255,
    kScreenIdModeRender = 0,
};

std::vector<const char16_t*> g_OutputDefines;
std::vector<const char16_t*> g_ObjectDefines;
std::vector<const char16_t*> g_TestDefines;
/// Formatted output defines by kind and attachment number, made on first use and kept: define
/// lists hold pointers, never copies.
std::array<std::array<std::u16string, 3>, kOutputKinds> g_OutputDefineTexts;

const char16_t* OutputDefine(uint32_t kind, uint32_t attachment)
{
    std::u16string& text = g_OutputDefineTexts[kind][attachment];
    if (text.empty())
    {
        static const char16_t* const kStems[kOutputKinds] = {u"OUTPUT_FRONT Output", u"OUTPUT_VELOCITY Output",
                                                             u"OUTPUT_SCREEN_ID Output"};
        text = kStems[kind];
        text += static_cast<char16_t>(u'0' + attachment);
    }
    return text.c_str();
}

const CNodeType* TxRenderType()
{
    static CHandle type;
    return FindCachedNodeType(type, u"Tx:Render");
}

void SetMatrix(const char* name, const F32X4X4& matrix)
{
    SetUniform(name, kUniformMat4, matrix.m, 1);
}

void Append(std::vector<const char16_t*>& all, const std::vector<const char16_t*>& list)
{
    all.insert(all.end(), list.begin(), list.end());
}

/// The view's draw targets as the shading pass takes them: one colour output and the depth.
void BindColourAndDepth(CViewBase& view)
{
    SetRenderTargetCount(1);
    SetColorTarget(0, view.GetDrawColorTarget()->Id(), 0, 0);
    SetDepthTarget(view.GetDepthTarget()->Id(), 0, 0);
}
} // namespace

bool IsPrepassObject(const CHandle& handle)
{
    CNode* node = handle.As<CNode>();
    if (node == nullptr || TxRenderType() == nullptr || node->GetNodeType() != TxRenderType())
        return false;
    CTxRender* object = static_cast<CTxRender*>(node);
    if (object->DownscaleProperty().Get() != 0)
        return false;
    CNode* mesh = object->MeshProperty().GetTargetNode().As<CNode>();
    if (mesh == nullptr || mesh->IsDisabledGlobally())
        return false;
    CRender* material = object->GetMaterial();
    return material != nullptr && material->IsOpaque();
}

const std::vector<const char16_t*>& GetPrepassOutputDefines()
{
    return g_OutputDefines;
}

bool CLayer3d::RenderPrepass(const std::vector<CHandle>& drawList, CViewBase& view)
{
    const bool velocity = view.VelocityProperty().Get() && view.GetVelocityTarget() != nullptr;
    const bool front = m_AOMode.GetIndex() != 0 || m_SSCS.Get();
    const bool jitter = m_TAAJitter.Get() && view.TAAProperty().Get();
    bool screenId = m_ScreenId.Get() && view.ScreenIdProperty().Get();
    const bool msaa = view.MSAAProperty().Get();
    if (screenId && msaa)
    {
        // The screen-id target has one sample: it cannot share a frame buffer with 4-sample depth.
        static bool logged = false;
        if (!logged)
            PrintLog(kLogWarning, u"Layer %ls: screen ids are not written into a multisampled view",
                     GetPathText().c_str());
        logged = true;
        screenId = false;
    }
    CGpuTexture* ids = screenId ? view.GetScreenIdTarget() : nullptr;
    screenId = ids != nullptr;

    g_OutputDefines.clear();
    const uint32_t outputs = (front ? 1u : 0u) + (velocity ? 1u : 0u) + (screenId ? 1u : 0u);
    // A depth-only pass keeps the colour target attached with its writes off: the frame buffer
    // stays the one the shading pass uses.
    SetRenderTargetCount(outputs == 0 ? 1 : outputs);
    if (outputs == 0)
    {
        SetColorMask(false, false, false, false);
        SetColorTarget(0, view.GetDrawColorTarget()->Id(), 0, 0);
    }
    SetDepthTarget(view.GetDepthTarget()->Id(), 0, 0);
    uint32_t attachment = 0;
    if (front)
    {
        SetColorTarget(attachment, view.GetDrawColorTarget()->Id(), 0, 0);
        g_OutputDefines.push_back(OutputDefine(kOutputFront, attachment++));
    }
    if (velocity)
    {
        SetColorTarget(attachment, view.GetVelocityTarget()->Id(), 0, 0);
        g_OutputDefines.push_back(OutputDefine(kOutputVelocity, attachment++));
    }
    if (screenId)
    {
        SetColorTarget(attachment, ids->Id(), 0, 0);
        g_OutputDefines.push_back(OutputDefine(kOutputScreenId, attachment++));
    }
    if (outputs != 0)
        SetColorMask(true, true, true, true);
    SetBlendMode(0);
    SetViewport(0, 0, static_cast<int32_t>(view.GetRenderWidth()), static_cast<int32_t>(view.GetRenderHeight()));

    CTxCamera* camera = dynamic_cast<CTxCamera*>(m_Camera.Get());
    const int32_t frame = static_cast<int32_t>(view.GetJitterIndex());
    std::vector<const char16_t*> defines;
    // The shading pass that follows over the same list takes each object's defines and prepass
    // flag from here instead of finding them again.
    const bool keep = &drawList == &GetLayerDrawList();
    const bool gathered = keep && m_Gathered;
    if (keep)
    {
        CTxRender::BeginDrawRecords();
        if (!gathered)
        {
            m_FrameEntries.clear();
            m_FrameDefinePool.clear();
            m_FrameOrder.assign(drawList.size(), kNoFrameEntry);
        }
    }
    const bool lightsSelected = gathered && m_LightsSelected;
    const bool litLayer = UsesLights();
    // The handles' blocks are read one by one, far apart in memory: asked for a few entries early.
    constexpr size_t kBlocksAhead = 8;
    for (size_t k = drawList.size(); k-- > 0;)
    {
        if (k >= kBlocksAhead)
            __builtin_prefetch(drawList[k - kBlocksAhead].Block());
        const CHandle& handle = drawList[k];
        // This render's gathering tested the same as IsPrepassObject, and nothing since changed it;
        // it also made the object's entry.
        if (gathered ? k >= m_GatheredOpaque || !handle.IsAlive() : !IsPrepassObject(handle))
            continue;
        SFrameEntry* entry = nullptr;
        if (gathered)
            entry = &m_FrameEntries[m_FrameOrder[k]];
        else if (keep)
        {
            auto* listed = static_cast<CTxRender*>(handle.As<CNode>());
            m_FrameOrder[k] = static_cast<uint32_t>(m_FrameEntries.size());
            entry = &RecordFrameEntry(listed, listed->GetMaterial());
        }
        CTxRender* object = entry != nullptr ? entry->object : static_cast<CTxRender*>(handle.As<CNode>());
        CRender* material = entry != nullptr ? entry->material : object->GetMaterial();
        SetWireframe(material->WiredProperty().Get());
        // The side's index is the device's cull mode: Back culls front faces, Both culls none.
        const uint32_t side = material->SideProperty().GetIndex();
        SetCullMode(side);

        g_ObjectDefines.clear();
        const CTxRender::SShadingRecord& shading = entry != nullptr ? entry->shading : object->GetShadingRecord();
        if (shading.hole)
            g_ObjectDefines.push_back(u"HOLE");
        if (front && !material->SidePreserveNormalProperty().Get())
        {
            if (side == kSideBack)
                g_ObjectDefines.push_back(u"SIDE_BACK");
            else if (side == kSideBoth)
                g_ObjectDefines.push_back(u"SIDE_BOTH");
        }
        if (screenId)
            g_ObjectDefines.push_back(u"SCREEN_ID");
        SetAlphaToCoverage(material->AlphaToCoverageProperty().Get());
        SetDepthFunc(material->ZTestProperty().GetIndex());
        SetDepthWrite(material->ZWriteProperty().Get());

        defines.clear();
        Append(defines, m_Defines);
        Append(defines, g_OutputDefines);
        Append(defines, g_ObjectDefines);
        if (entry != nullptr)
        {
            defines.insert(defines.end(), m_FrameDefinePool.begin() + entry->definesFirst,
                           m_FrameDefinePool.begin() + entry->definesFirst + entry->definesCount);
            entry->flags = kFrameDefinesKnown | kFramePrepassDrawn;
            // Only a lit material's objects have pass defines once the lights are selected.
            const bool mayHave = !lightsSelected || (litLayer && material->GetLighting() != 0);
            if (mayHave && !object->PassDefines().empty())
                entry->flags |= kFramePassDefines;
        }
        else
            Append(defines, object->CollectDefines());
        Append(defines, material->GetDefineList());
        // Neighbours in the draw list mostly share their variant: the last answer is kept. A reload
        // of the shaders empties the cache: the count falls, and the id is asked again.
        static std::vector<const char16_t*> lastDefines;
        static uint32_t lastProgram = 0;
        static size_t lastCount = 0;
        if (lastProgram == 0 || defines != lastDefines || lastCount != CountShaderPrograms())
        {
            lastProgram = GetShaderProgram(u"TxPrePass.glsl", {&defines});
            lastDefines = defines;
            lastCount = CountShaderPrograms();
        }
        const uint32_t program = lastProgram;
        if (program == 0)
            continue;
        if (GetCurrentProgram() != program)
            UseProgram(program);
        SetUniform("Frame", kUniformInt, &frame, 1);
        if (jitter)
        {
            const F32X2 offset = view.GetJitterOffset();
            SetUniform("Jitter", kUniformVec2, &offset, 1);
        }
        if (velocity)
        {
            const F32X2 pixel = view.GetPixelSize(0);
            SetUniform("PixelSize", kUniformVec2, &pixel, 1);
            const F32X4X4& model = object->TxGlobalProperty().Get();
            // The first velocity pass has no earlier pose: the object is taken as still.
            if (!object->modelPreviousSet)
                object->modelPrevious = model;
            SetMatrix("TxModel0", object->modelPrevious);
            object->modelPrevious = model;
            object->modelPreviousSet = true;
            if (auto* wind = dynamic_cast<CWind*>(object->WindProperty().GetTargetNode().Get()))
            {
                SetUniform("WindTime0", kUniformFloat, &wind->m_Time, 1);
                SetUniform("WindDirection0", kUniformVec3, &wind->m_Direction, 1);
            }
            if (camera != nullptr)
            {
                if (object->ZInfiniteProperty().Get() == 0.0f)
                {
                    SetMatrix("TxView0", camera->viewPrevious);
                    SetMatrix("TxProjection0", camera->projectionPrevious);
                }
                else
                {
                    SetMatrix("TxView0", camera->rotationViewPrevious);
                    SetMatrix("TxProjection0", camera->infiniteProjectionPrevious);
                    SetMatrix("TxProjectionI0", camera->infiniteProjectionInversePrevious);
                }
            }
        }
        if (screenId && object->ScreenIdModeProperty().GetIndex() == kScreenIdModeRender)
        {
            const uint32_t id = object->ScreenIdProperty().Get();
            const uint32_t written = id == kScreenIdNone ? 0u : id + 1u;
            SetUniform("ScreenId", kUniformUint, &written, 1);
        }
        material->SetMaskUniforms(view.GetHandle());
        if (entry != nullptr && entry->drawable)
        {
            entry->flags |= kFrameDrawRecorded;
            object->DrawRecorded(entry->draw, m_Camera);
        }
        else if (entry == nullptr)
            object->Draw(m_Camera);
    }
    m_FrameKnown = keep;
    SetAlphaToCoverage(false);
    SetWireframe(false);

    // Back to the shading pass's targets: the colour target alone, with all its channels.
    if (outputs > 1 || !front)
        BindColourAndDepth(view);
    SetColorMask(true, true, true, true);
    return true;
}

bool CLayer3d::RenderBufferTest(CViewBase& view)
{
    const uint32_t test = m_Test.GetIndex();
    if (test == kTestVelocity && (!view.VelocityProperty().Get() || view.GetVelocityTarget() == nullptr))
        return false;
    if (test == kTestScreenId && (!view.ScreenIdProperty().Get() || !m_ScreenId.Get()))
        return false;
    CTxCamera* camera = dynamic_cast<CTxCamera*>(m_Camera.Get());
    const float nearZ = camera != nullptr ? camera->NearProperty().Get() : 0.1f;
    const float farZ = camera != nullptr ? camera->FarProperty().Get() : 1000.0f;

    SetRenderTargetCount(1);
    SetColorTarget(0, view.GetDrawColorTarget()->Id(), 0, 0);
    SetDepthTarget(0, 0, 0);
    SetDepthFunc(0);
    SetDepthWrite(false);
    SetColorMask(true, true, true, true);
    SetBlendMode(0);
    SetWireframe(false);
    SetCullMode(kCullNone);

    g_TestDefines.clear();
    if (test == kTestDepth)
        g_TestDefines.push_back(u"TEST_DEPTH");
    else if (test == kTestVelocity)
        g_TestDefines.push_back(u"TEST_VELOCITY");
    else if (test == kTestScreenId)
        g_TestDefines.push_back(u"TEST_SCREEN_ID");
    SetViewport(0, 0, static_cast<int32_t>(view.GetRenderWidth()), static_cast<int32_t>(view.GetRenderHeight()));
    const uint32_t program = GetShaderProgram(u"BufferTest.glsl", {&view.GetDefines(), &g_TestDefines});
    if (program != 0)
    {
        UseProgram(program);
        if (test == kTestDepth)
        {
            BindTexture(0, view.GetDepthTarget()->Id());
            SetUniform("Near", kUniformFloat, &nearZ, 1);
            SetUniform("Far", kUniformFloat, &farZ, 1);
        }
        else if (test == kTestVelocity)
            BindTexture(0, view.GetVelocityTarget()->Id());
        else if (test == kTestScreenId)
        {
            if (CGpuTexture* ids = view.GetScreenIdTarget())
                BindTexture(0, ids->Id());
        }
        CSystemRender::DrawScreenTriangle();
    }
    // The depth is attached again for whatever draws after the view.
    SetDepthTarget(view.GetDepthTarget()->Id(), 0, 0);
    return true;
}
