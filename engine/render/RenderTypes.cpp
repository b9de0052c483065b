#include "engine/render/SystemRender.h"

#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/spatial/Mask.h"
#include "engine/nodes/transform/Billboard.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/ImageFile.h"
#include "engine/render/Window.h"
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/mesh/MeshTypes.h"

namespace
{
NodeFactory g_TextMeshFactory = nullptr;
TypePassStep g_TextMeshBlink = nullptr;

template <class T>
CNode* Make(const char16_t* name)
{
    return new T(name);
}
} // namespace

void RegisterRenderNodeTypes()
{
    SetLODFactorReader([]() {
        CSystemRender* render = GetRenderSystem();
        return render != nullptr ? render->LODFactorProperty().Get() : 1.0f;
    });
    RegisterMeshNodeTypes();
    RegisterNodeType(u"Image", u"2D texture in CPU memory.", Make<CImage>, true).Release();
    SetTypePassStep(u"Image", UpdateImageNode);
    RegisterNodeType(u"Image:File", u"2D texture in in CPU memory from a file ( .jpg, .tga, .png, .hdr, .dds )",
                     Make<CImageFile>, true)
        .Release();
    RegisterNodeType(u"Image:Texture", u"2D texture in in CPU memory from a texture", Make<CImageTexture>, true)
        .Release();
    RegisterNodeType(u"Texture2", u"2D texture, usually in GPU memory.", Make<CTexture2>, true).Release();
    RegisterNodeType(u"Texture2:File", u"2d Texture from a file ( .jpg, .tga, .png, .hdr, .dds )", Make<CTexture2File>,
                     true)
        .Release();
    RegisterNodeType(u"Noise:Texture2", u"A texture generated from noise", Make<CNoiseTexture2>, true).Release();
    SetTypePassStep(u"Noise:Texture2", RenderNoiseTexture2Node);
    RegisterNodeType(u"Wave:Texture2", u"A texture of sea waves", Make<CWaveTexture2>, true).Release();
    SetTypePassStep(u"Wave:Texture2", UpdateWaveTexture2Node);
    RegisterNodeType(u"Window", u"System window.", CreateWindowNode, true).Release();
    SetTypePassStep(u"Window", UpdateWindowNode);
    RegisterNodeType(u"Mesh:Text2", u"A 2D text mesh with a blinking cursor", g_TextMeshFactory, true).Release();
    SetTypePassStep(u"Mesh:Text2", g_TextMeshBlink);
    RegisterNodeType(u"Tx:Grid",
                     u"Auxiliary grid for size reference. This object can only be seen with Debug activated",
                     Make<CTxGrid>, true)
        .Release();
    RegisterNodeType(u"Tx:Billboard", u"Billboard object", Make<CTxBillboard>, true).Release();
    RegisterNodeType(u"Tx:LOD", u"Switches nodes based on how much screen space they fill.", Make<CTxLOD>, true)
        .Release();
    RegisterNodeType(u"Mask:Direction", u"Procedural dynamic mask", CreateMaskDirectionNode, true).Release();
    RegisterShapeMeshNodeTypes();
}

void SetTextMeshType(NodeFactory factory, TypePassStep blink)
{
    g_TextMeshFactory = factory;
    g_TextMeshBlink = blink;
}
