#include "engine/render/SystemRender.h"

#include "engine/core/NodeType.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/Window.h"
#include "engine/render/generators/AnimatorTexture2.h"
#include "engine/render/generators/TextureGenerator.h"
#include "engine/render/mesh/MeshTypes.h"

void CSystemRender::Update()
{
    UpdateAllSkeletonTexture();
    UpdateAllInstancerTx();
    UpdateAllInstancerInstance();
    UpdateAllInstancerTerrain();
    UpdateAllInstancerParticle();
    UpdateAllInstancerProxy();
    UpdateAllWindow();
    UpdateAllTxParticleEmitter();
    UpdateAllMeshTrail();
    UpdateAllMeshPipeline();
    BlinkTextCursors(FindNodeType(CName(u"Mesh:Text2")).As<CNodeType>());
    UpdateTexture2Animators();
    UpdateAllNoiseTexture2();
    UpdateAllWaveTexture2();
    UpdateTextureGenerators();
    UpdateRenderMaterials(u"Render:Flat");
    UpdateRenderMaterials(u"Render:Full");
    UpdateRenderMaterials(u"Render:QZNewMap");
    UpdateAllImage();
    RenderAllWindows();
}

void CSystemRender::RenderAllWindows()
{
    CNodeType* type = FindNodeType(CName(u"Window")).As<CNodeType>();
    if (type == nullptr || !IsRenderDeviceRunning())
        return;
    // The last window made is rendered first.
    const std::vector<CHandle> windows = type->GetInstances();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (CWindow* window = it->As<CWindow>())
            window->Render(m_VSync.GetIndex());
    MakeContextCurrent(nullptr);
}
