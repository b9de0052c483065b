#include "engine/render/SystemRender.h"

#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Window.h"
#include "engine/ui/Ui.h"

namespace
{
CHandle g_SystemRender;

RenderCache MakeCache()
{
    RenderCache cache(8);
    cache.max_load_factor(1.0f);
    return cache;
}

RenderCache g_ShaderPrograms = MakeCache();
RenderCache g_ShaderFiles = MakeCache();
RenderCache g_VertexBuffers = MakeCache();
}

CSystemRender::CSystemRender(const char16_t* name) : CNode(name) {}

CSystemRender::~CSystemRender() = default;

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
    UpdateAllNoiseTexture2();
    UpdateAllWaveTexture2();
    UpdateRenderMaterials(u"Render:Flat");
    UpdateRenderMaterials(u"Render:Full");
    UpdateRenderMaterials(u"Render:QZNewMap");
    UpdateAllImage();
}

CNode* CreateSystemRenderNode(const char16_t* name)
{
    if (CNode* live = g_SystemRender.As<CNode>())
        return live;
    CSystemRender* node = new CSystemRender(name);
    g_SystemRender = node->GetHandle();
    RegisterRenderNodeTypes();
    return node;
}

void RegisterRenderNodeTypes()
{
    RegisterNodeType(u"Window", u"The main window: its mode, title, icon and client size", CreateWindowNode, true);
    SetTypePassStep(u"Window", UpdateWindowNode);
    RegisterNodeType(u"Mesh:Text2", u"A 2D text mesh with a blinking cursor", CreateMeshText2Node, true);
    SetTypePassStep(u"Mesh:Text2", BlinkTextCursor);
}

void UpdateSystemRenderNode(CNode* node)
{
    if (CSystemRender* render = dynamic_cast<CSystemRender*>(node))
        render->Update();
}

RenderCache& GetShaderProgramCache()
{
    return g_ShaderPrograms;
}

RenderCache& GetShaderFileCache()
{
    return g_ShaderFiles;
}

RenderCache& GetVertexBufferCache()
{
    return g_VertexBuffers;
}
