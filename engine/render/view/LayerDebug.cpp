// The scene layers' debug drawing: after the shading pass, each visible object and each node of the
// view's render queue whose `Debug` is on draws its debug lines through the layer's camera. A 2D
// layer also draws the transforms its objects hang on (the layout boxes and their outlines).
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/DeviceTexture.h"
#include "engine/render/scene/DebugLines.h"
#include "engine/render/scene/Material.h"
#include "engine/render/view/Layer3d.h"
#include "engine/render/view/View.h"

#include <algorithm>

namespace
{
std::vector<CHandle> g_DebugNodes;

void AddDebugNodes(const std::vector<CHandle>& list)
{
    for (const CHandle& handle : list)
    {
        CNode* node = handle.As<CNode>();
        if (node != nullptr && node->DebugProperty().Get() && !node->IsDisabledGlobally() &&
            std::find(g_DebugNodes.begin(), g_DebugNodes.end(), handle) == g_DebugNodes.end())
            g_DebugNodes.push_back(handle);
    }
}

/// The Parent transforms above each object whose `Debug` is on, each once.
void AddParentDebugNodes(const std::vector<CHandle>& list)
{
    std::vector<CHandle> parents;
    for (const CHandle& handle : list)
    {
        auto* object = dynamic_cast<CTx*>(handle.As<CNode>());
        // Bounded: a Parent cycle ends the walk.
        CTx* parent = object != nullptr ? object->GetParentTx() : nullptr;
        for (int depth = 0; parent != nullptr && depth < 256; ++depth, parent = parent->GetParentTx())
            parents.push_back(CHandle(parent->GetHandle()));
    }
    AddDebugNodes(parents);
}
} // namespace

void CLayer3d::RenderDebug(CViewBase& view)
{
    g_DebugNodes.clear();
    AddDebugNodes(m_VisibleDebugKnown ? m_VisibleDebug : m_Visible);
    if (IsLayer2d())
        AddParentDebugNodes(m_Visible);
    else
        for (const std::vector<CHandle>* list :
             {&view.LightNodes, &view.FogNodes, &view.BillboardNodes, &view.LodNodes, &view.ObjectNodes})
            AddDebugNodes(*list);
    CTx* camera = dynamic_cast<CTx*>(m_Camera.Get());
    const CCameraMatrices* matrices = camera != nullptr ? camera->GetCameraMatrices() : nullptr;
    if (g_DebugNodes.empty() || matrices == nullptr)
        return;

    SetRenderTargetCount(1);
    SetColorTarget(0, view.GetDrawColorTarget()->Id(), 0, 0);
    SetDepthTarget(view.GetDepthTarget()->Id(), 0, 0);
    SetViewport(0, 0, static_cast<int32_t>(view.GetRenderWidth()), static_cast<int32_t>(view.GetRenderHeight()));
    SetColorMask(true, true, true, true);
    SetCullMode(2);
    BeginDebugLinePass(view.GammaProperty().Get());
    for (const CHandle& handle : g_DebugNodes)
    {
        CNode* node = handle.As<CNode>();
        if (node == nullptr)
            continue;
        // A mesh object's outline is drawn with the matrix the program holds: set it first.
        if (auto* object = dynamic_cast<CTxMesh*>(node); object != nullptr && UseDebugLineProgram())
        {
            F32X4X4 modelViewProjection;
            MultiplyMatrix4x4(modelViewProjection, object->TxGlobalProperty().Get(), matrices->viewProjection);
            SetUniform("TxModelViewProjection", kUniformMat4, modelViewProjection.m, 1);
        }
        node->DrawDebugFor(handle, m_Camera, 0.0f);
    }
    EndDebugLinePass();
    g_DebugNodes.clear();
}
