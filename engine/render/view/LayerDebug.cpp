// The 3D layer's debug drawing: after its shading pass, each visible object and each node of the
// view's render queue whose `Debug` is on draws its debug lines through the layer's camera.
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
} // namespace

void CLayer3d::RenderDebug(CViewBase& view)
{
    g_DebugNodes.clear();
    AddDebugNodes(m_Visible);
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
