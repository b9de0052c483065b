/*
 * Fills the node type registry with the view, window, layer, camera, render object and material
 * types, and attaches the functions that run for some of them. Each type pairs a name and help
 * text with a factory, and optionally a parent type. The order matters: a parent is looked up by
 * name, so it has to be registered before its children, and the steps are attached after the types
 * they belong to. The layers come from a table, while the other types are registered one by one.
 */
#include "engine/render/view/ViewTypes.h"

#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/MaterialRecords.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/Window.h"
#include "engine/render/scene/Camera.h"
#include "engine/render/scene/Material.h"
#include "engine/render/scene/TxRender.h"
#include "engine/render/view/Layer3d.h"
#include "engine/render/view/LayerAA.h"
#include "engine/render/view/LayerBlur.h"
#include "engine/render/view/LayerColorCorrection.h"
#include "engine/render/view/LayerDOF.h"
#include "engine/render/view/LayerLens.h"
#include "engine/render/view/LayerMask.h"
#include "engine/render/view/LayerOutline.h"
#include "engine/render/view/LayerShaft.h"
#include "engine/render/view/LayerSplineTest.h"
#include "engine/render/view/PickPass.h"
#include "engine/render/view/ViewTarget.h"

namespace
{
template <class T>
CNode* MakeViewTypes(const char16_t* name)
{
    return new T(name);
}

// One row of the layer table: the arguments that differ from layer to layer. The texts are string
// literals, so the pointers stay valid for the whole run.
struct SLayerRow
{
    const char16_t* name;
    const char16_t* help;
    NodeFactory factory;
    bool scene; ///< declared under `Layer:Tx`
};
} // namespace

void RegisterViewNodeTypes()
{
    // View is registered only when no type of that name exists yet; the rest of the function works
    // with whichever View is found. The returned handle is released at once, here and in the calls
    // below, because later code finds types by name.
    if (FindNodeType(CName(u"View")).IsNull())
        ProvideRenderNodeType(u"View", u"You can render here!", CreateViewNode, true).Release();
    // Set whether or not View was registered just above, so a View type that already existed gets
    // its render step too.
    SetViewRenderStep(RenderViewNode);
    // Window names View as its parent, so this lookup must come after the block above; before it,
    // the handle could be null and Window would lose its parent.
    ProvideRenderNodeType(u"Window", u"System window.", CreateWindowNode, true, FindNodeType(CName(u"View"))).Release();
    SetTypePassStep(u"Window", UpdateWindowNode);

    // Node files and the engine's type table list the layers in this order.
    ProvideRenderNodeType(u"Layer:Tx", u"Abstract type", nullptr, true).Release();
    // Looked up once, after the registration above, and then shared by the rows marked as scene.
    const CHandle sceneParent = FindNodeType(CName(u"Layer:Tx"));
    // A new layer type needs one row here, placed where the type table expects it. The last value
    // is true for Pick, 2d and 3d, and false for the mask and the screen effects.
    static const SLayerRow kLayers[] = {
        {u"Layer:Pick", u"A layer to catch user picks", CreateLayerPickNode, true},
        {u"Layer:2d", u"2D Layer to render 2D objects. Please, remember to include the layer in a window layer list.",
         CreateLayer2d, true},
        {u"Layer:3d", u"3D Layer to render 3D objects. Please, remember to include the layer in a window layer list.",
         CreateLayer3d, true},
        {u"Layer:Mask",
         u"Render shapes to use as mask from this layer in the render pipeline. Remember to use another mask layer "
         u"without objects to clear the old mask if you need to.",
         CreateLayerMask, false},
        {u"Layer:AA",
         u"FXAA Screen space anti aliasing, with its good and bad side: It is very fast and not memory consuming. But "
         u"it applies everywhere, including where you don't want it.",
         CreateLayerAA, false},
        {u"Layer:Blur", u"Postprocess effect that performs a... let me guess... a Gaussian Blur in the final render.",
         CreateLayerBlur, false},
        {u"Layer:ColorCorrection",
         u"Color correction effect. Postprocess node for tunning or modify the render final colors like hue, "
         u"Saturation, Contrast...",
         CreateLayerColorCorrection, false},
        {u"Layer:DOF", u"Depth of Field", CreateLayerDOF, false},
        {u"Layer:SplineTest", u"Test", CreateLayerSplineTest, false},
        {u"Layer:Shaft", u"Screen space light shafts, aka God Rays effect.", CreateLayerShaft, false},
        {u"Layer:Lens", u"Screen space lens effects like flare or lens distortion.", CreateLayerLens, false},
        {u"Layer:Outline",
         u"Screen space outline effect. Needs ScreenId activated in view and layer to recognize silohuetes.",
         CreateLayerOutline, false},
    };
    // The flag picks the parent: Layer:3d is registered under Layer:Tx, while Layer:Blur gets the
    // null handle and so has no parent.
    for (const SLayerRow& row : kLayers)
        ProvideRenderNodeType(row.name, row.help, row.factory, true, row.scene ? sceneParent : GetNullHandle())
            .Release();

    ProvideRenderNodeType(u"Tx:Camera3", u"Perspective camera: the eye through which a view sees the 3D scene.",
                          CreateTxCamera3, true)
        .Release();
    ProvideRenderNodeType(u"Tx:Camera2", u"Parallel camera: one unit is one pixel at zoom 1, for 2D layers.",
                          CreateTxCamera2, true)
        .Release();
    ProvideRenderNodeType(
        u"Tx:Render",
        u"A node that joins a Mesh node (geometry), a Render node (material) and its own object properties "
        u"(transformation like position, scale or angle) to effectively paint an object. If you want to see something "
        u"in the screen, you need to use this node. Remember to inlude the object in a 2D or 3D layer to it to "
        u"effectively be rendered.",
        CreateTxRender, true)
        .Release();
    ProvideRenderNodeType(u"Render:Flat", u"Simple emisive material suited for UI. Can't be iluminated.",
                          CreateRenderFlat, true)
        .Release();
    ProvideRenderNodeType(u"Render:QZNewMap", u"", CreateRenderQZNewMap, true).Release();
    // Both materials share one step function. It is attached by type name, so these names must
    // stay the same as those registered above.
    SetTypePassStep(u"Render:Flat", AddMaterialDefinesStep);
    SetTypePassStep(u"Render:QZNewMap", AddMaterialDefinesStep);
}
