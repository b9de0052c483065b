/*
 * Registers the render module's node types from one ordered table and takes them down again in a
 * separate order. For a row without a factory of its own, registration looks for one handed over
 * by a higher layer and then for the type's least class. SetModelNodeFactory and SetTextMeshType
 * keep the handed-over functions in globals that RegisterRenderNodeTypes reads, so they have to
 * run before it to take effect. Once the table is in, the registration functions of the single
 * folders run. ProvideRenderNodeType puts a full class in place of what the table gave a type.
 */
#include "engine/core/Log.h"
#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/nodes/spatial/Mask.h"
#include "engine/nodes/transform/Billboard.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/ImageFile.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/RenderTypesLeast.h"
#include "engine/render/SystemRender.h"
#include "engine/render/TextureCube.h"
#include "engine/render/Window.h"
#include "engine/render/instance/InstanceTypes.h"
#include "engine/render/instance/InstancerTerrain.h"
#include "engine/render/light/LightKinds.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshAnimation.h"
#include "engine/render/mesh/MeshPrimitive.h"
#include "engine/render/mesh/MeshShape.h"
#include "engine/render/mesh/MeshTypes.h"
#include "engine/render/scene/DebugLines.h"
#include "engine/render/scene/Fog.h"
#include "engine/render/scene/MaterialRender.h"
#include "engine/render/skeleton/AnimationSkinning.h"
#include "engine/render/skeleton/SkeletonTexture.h"
#include "engine/render/text/Font2.h"
#include "engine/render/view/ViewTarget.h"
#include "engine/render/view/ViewTypes.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
// Null until SetTextMeshType is called. If registration runs before that, `Mesh:Text2` gets no
// factory.
NodeFactory g_TextMeshFactory = nullptr;
// The model nodes' factories, handed over by the model layer above.
std::vector<std::pair<std::u16string, NodeFactory>> g_ModelFactories;
// Pass step of `Mesh:Text2`, handed over together with its factory. The table row has no step, so
// RegisterRenderNodeTypes attaches this one after the loop.
TypePassStep g_TextMeshBlink = nullptr;

// Wraps the constructor of T in the plain function form that the factory column needs, so a class
// without a Create function can stand in a row. T must derive from CNode and have a constructor
// that takes the node's name.
template <class T>
CNode* MakeRenderTypes(const char16_t* name)
{
    return new T(name);
}

// `Animation:Texture2` nodes are `Animation:String` nodes under another name.
CNode* AnimationStringFactory(const char16_t* name)
{
    // Looked up at each creation and not once at registration, so `Animation:String` may be
    // registered or given another factory after this type's row has been handled.
    const CNodeType* type = FindNodeType(CName(u"Animation:String")).As<CNodeType>();
    // The result is null when `Animation:String` is not registered or has no factory, so creating
    // such a node can fail.
    return type != nullptr && type->GetFactory() != nullptr ? type->GetFactory()(name) : nullptr;
}

// One type to register. RegisterRenderNodeTypes settles its factory in this order: none for an
// abstract row, else the row's own, else a model factory stored under the same name, else the
// least class. `Tx:Instance` and `Mesh:Text2` follow rules of their own there.
struct SRenderTypeRow
{
    // The key for everything done with the row: the searches for a factory, the registration and
    // the pass step. The same name has to stand in kUnregisterOrder if the type is to be removed
    // with the module.
    const char16_t* name;
    // This text stays with the type: ProvideRenderNodeType passes it on when it redefines a
    // registered type, and ignores the text its caller gives.
    const char16_t* help;
    /// Null: the type's least class (RenderTypesLeast), unless abstract.
    NodeFactory factory;
    // Name of the declared parent, or null for none. It is looked up at the moment the row is
    // registered, so `Window` can name `View` only because the `View` row stands before it.
    const char16_t* parent;
    // Null means that the table sets no step for the type, not that a step set elsewhere is
    // removed.
    TypePassStep step;
    // True registers the type without a factory and also keeps the searches for a substitute from
    // running. Leaving the factory null is not enough for that, since a null factory alone means
    // the least class.
    bool abstract;
};

// The registration order is the one node-type listings and saved type tables show, and every
// parent comes before the types that declare it: keep it.
const SRenderTypeRow kRenderTypes[] = {
    {u"View", u"You can render here!", CreateViewNode, nullptr, nullptr, false},
    {u"Window", u"System window.", CreateWindowNode, u"View", UpdateWindowNode, false},
    {u"Cursor", u"Window Cursor.", CreateCursorNode, nullptr, nullptr, false},
    {u"Impostor", u"Generate and render impostor as material", CreateImpostorNode, nullptr, nullptr, false},
    {u"Image", u"2D texture in CPU memory.", MakeRenderTypes<CImage>, nullptr, UpdateImageNode, false},
    {u"Image:File", u"2D texture in in CPU memory from a file ( .jpg, .tga, .png, .hdr, .dds )",
     MakeRenderTypes<CImageFile>, nullptr, nullptr, false},
    {u"Image:Texture", u"2D texture in in CPU memory from a texture", MakeRenderTypes<CImageTexture>, nullptr, nullptr,
     false},
    {u"Texture", u"Any Texture", nullptr, nullptr, nullptr, true},
    {u"Texture2", u"2D texture, usually in GPU memory.", MakeRenderTypes<CTexture2>, u"Texture", nullptr, false},
    {u"Texture2:File", u"2d Texture from a file ( .jpg, .tga, .png, .hdr, .dds )", MakeRenderTypes<CTexture2File>,
     nullptr, nullptr, false},
    {u"TextureCube", u"Texture Cube in GPU memory.", MakeRenderTypes<CTextureCube>, u"Texture", nullptr, false},
    {u"Animation:Texture2", u"2D texture animation with texture keyframes and time for each keyframe",
     AnimationStringFactory, nullptr, nullptr, false},
    {u"Animator:Texture2", u"2D animated texture, an instance of a 2D texture animation", nullptr, nullptr, nullptr,
     false},
    {u"Noise:Texture2", u"its easy to create noise textures with this utility.", MakeRenderTypes<CNoiseTexture2>,
     nullptr, RenderNoiseTexture2Node, false},
    {u"Normal:Texture2", u"Create a tangent normal texture from a heighmap texture.", nullptr, nullptr, nullptr, false},
    {u"AO:Texture2", u"Calculate AO from heightfield.", nullptr, nullptr, nullptr, false},
    {u"QZtmpAvg:Texture2", u"", nullptr, nullptr, nullptr, false},
    {u"Atmosphere:Texture2", u"Create a procedural atmospheric sky dome", nullptr, nullptr, nullptr, false},
    {u"Wave:Texture2", u"Create a procedural sea waves heightmap", MakeRenderTypes<CWaveTexture2>, nullptr,
     UpdateWaveTexture2Node, false},
    {u"Function:Texture2",
     u"To operate with textures use this texture operator. Add, mult, clamp, mask... and much more, all of it self "
     u"contained in this tiny node.",
     nullptr, nullptr, nullptr, false},
    {u"Function:Texture2:Fluid", u"Fluid simulation over a heightmap", nullptr, nullptr, nullptr, false},
    {u"Erode:Texture2", u"Erode heightmaps using this nice node.", nullptr, nullptr, nullptr, false},
    {u"DistanceField:Texture2", u"Calculate a distance field output from R8 input data", nullptr, nullptr, nullptr,
     false},
    {u"Render:Flat", u"Simple emisive material suited for UI. Can't be iluminated.", nullptr, nullptr, nullptr, false},
    {u"Render:Full", u"Contains the render properties of an Tx:Render and can support different material layers.",
     nullptr, nullptr, nullptr, false},
    {u"Material:Render", u"Material definitions for layered materials.", CreateMaterialRender, nullptr, nullptr, false},
    {u"Render:QZNewMap", u"", nullptr, nullptr, nullptr, false},
    {u"Modifier:Environment", u"Environemnt definitions", CreateModifierEnvironment, nullptr, nullptr, false},
    {u"Mask:Direction", u"Procedural dynamic mask", CreateMaskDirectionNode, nullptr, nullptr, false},
    {u"Animation:Mesh", u"Animation per vertex", CreateAnimationMeshNode, nullptr, nullptr, false},
    {u"Animator:Mesh",
     u"Animated Mesh. It animates a compatible Mesh, using the keyframes contained in an Animation:Mesh.",
     CreateAnimatorMeshNode, nullptr, nullptr, false},
    {u"FBX:Mesh", u"FBX External graphic information", nullptr, nullptr, nullptr, false},
    {u"Mesh", u"Geometric per vertex data ( Position, Normal, .... ) with a set of indexes.", CreateMeshNode, nullptr,
     nullptr, false},
    {u"Mesh:Primitive",
     u"Mesh per vertex data from a qor primitive. Use this to create simple meshes like boxes, spheres or planes.",
     CreateMeshPrimitiveNode, nullptr, nullptr, false},
    {u"Mesh:Box", u"Defines a box", CreateMeshBoxNode, nullptr, nullptr, false},
    {u"Mesh:Fan", u"Defines a fan", nullptr, nullptr, nullptr, false},
    {u"Mesh:Skybox",
     u"Defines a Skybox shape and generates mesh data if required. This mesh is intended to be infinite projected and "
     u"is prepared to correctly map a skybox cubemap.",
     nullptr, nullptr, nullptr, false},
    {u"Mesh:Circle", u"Defines a circle shape and generates mesh data if required.", nullptr, nullptr, nullptr, false},
    {u"Mesh:Cylinder", u"Defines a cylinder shape and generates mesh data if required.", CreateMeshCylinderNode,
     nullptr, nullptr, false},
    {u"Mesh:Sphere", u"Defines a spherical shape and generates mesh data if required.", CreateMeshSphereNode, nullptr,
     nullptr, false},
    {u"Mesh:Cone", u"Defines a cone shape and generates mesh data if required.", CreateMeshConeNode, nullptr, nullptr,
     false},
    {u"Mesh:Frame", u"Parametric resizable frame useful for texured interfaces.", nullptr, nullptr, nullptr, false},
    {u"Mesh:PlaneRounded", u"Parametric plane with rounded corners support. Handy for developing interfaces.", nullptr,
     nullptr, nullptr, false},
    {u"Mesh:Trail", u"Dynamic mesh generated following an object motion", nullptr, nullptr, nullptr, false},
    {u"Mesh:Starfield",
     u"Do you have a night sky with no stars? Fill it with those nice light points using this wonderfull and easy to "
     u"use mesh.",
     nullptr, nullptr, nullptr, false},
    {u"Mesh:Fustrum", u"If you need to visualize a fustrum, you have it :P", nullptr, nullptr, nullptr, false},
    {u"Mesh:Heightmap", u"Handy for static terrain creation", nullptr, nullptr, nullptr, false},
    {u"Mesh:Text2", u"Used in combination with a Font node to create the mesh used for display a text.", nullptr,
     nullptr, nullptr, false},
    {u"Mesh:Pipeline", u"Do you want ropes, here you hace ropes, or splines, or pipes...", nullptr, nullptr, nullptr,
     false},
    {u"Mesh:LineGraph", u"Simple mesh to create 2D line graph", nullptr, nullptr, nullptr, false},
    {u"Mesh:Line", u"Simple mesh to create 2D line", nullptr, nullptr, nullptr, false},
    {u"Mesh:Outline", u"Do you need an outline?", nullptr, nullptr, nullptr, false},
    {u"Mesh:Spline", u"Replicate any mesh along a spline", nullptr, nullptr, nullptr, false},
    {u"Mesh:Polygon", u"Build an irregular poligon along passed points", nullptr, nullptr, nullptr, false},
    {u"Mesh:Indentation", u"Mesh intended for UI purposes. Generate indentations for slider and other purposes",
     nullptr, nullptr, nullptr, false},
    {u"Mesh:QZCell", u"QZ Areas mesh", nullptr, nullptr, nullptr, false},
    {u"Skeleton", u"Define slkeletons for skining use", MakeRenderTypes<CSkeleton>, nullptr, nullptr, false},
    {u"Skeleton:Texture", u"Skeleton that use precalculated texture animations stored in Image:Skinning node",
     MakeRenderTypes<CSkeletonTexture>, nullptr, UpdateSkeletonTextureNode, false},
    {u"Skeleton:Texture:FBX", u"Skeleton that use precalculated texture animations stored in Image:Skinning node",
     nullptr, nullptr, nullptr, false},
    {u"Animation:Skinning:Image", u"Image containing backed animation to use with skeletons",
     MakeRenderTypes<CAnimationSkinningImage>, nullptr, nullptr, false},
    {u"Animation:Skinning:FBX", u"FBX containing backed animation to use with skeletons", nullptr, nullptr, nullptr,
     false},
    {u"Tx:Render",
     u"A node that joins a Mesh node (geometry), a Render node (material) and its own object properties "
     u"(transformation like position, scale or angle) to effectively paint an object. If you want to see something in "
     u"the screen, you need to use this node. Remember to inlude the object in a 2D or 3D layer to it to effectively "
     u"be rendered.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Camera3", u"Perspective camera: the eye through which a view sees the 3D scene.", nullptr, nullptr, nullptr,
     false},
    {u"Tx:Camera2", u"Parallel camera: one unit is one pixel at zoom 1, for 2D layers.", nullptr, nullptr, nullptr,
     false},
    {u"Tx:Billboard", u"Billboard object", MakeRenderTypes<CTxBillboard>, nullptr, nullptr, false},
    {u"Tx:LOD", u"Switches nodes based on how much screen space they fill.", MakeRenderTypes<CTxLOD>, nullptr, nullptr,
     false},
    {u"Tx:Grid", u"Auxiliary grid for size reference. This object can only be seen with Debug activated",
     MakeRenderTypes<CTxGrid>, nullptr, nullptr, false},
    {u"Tx:Light:Irradiance",
     u"Irradiance Light: A light that illuminates from everywhere in the scene. Think about it the typical an ambient "
     u"light with only difusse component.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Directional", u"Directional light", nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Cascade", u"Directional light with cascaded shadows", nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Point",
     u"Point Light: Light coming form a perfect point. Mathematically beautiful but impossible in real life. Very "
     u"handy anyway.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Fill",
     u"Fill Light: Only diffuse light coming form a perfect point. Very handy anyway. Does not support shadows.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Spot", u"Spot Light: The typical light with a cone shape, like the light produced by a flashlight.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Area",
     u"Area Light: Do you want a plane producing light?. Now you can. But be careful, this light is as pretty as "
     u"performance costly.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Omni", u"Sphere Light: Spherical area light. Oh my god, Its a glowing globe!", nullptr, nullptr,
     nullptr, false},
    {u"Tx:Light:Map",
     u"Light Map. Do you have all that nice lighting baked into a texture?. Use this. Remember, this map is going to "
     u"be applied in the object's light uv map chanel.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Light:MapDirectional",
     u"Light Map. Do you have all that nice lighting baked into a texture in tree directional maps? Use this. "
     u"Remember, this map is going to be applied in the object's light uv map chanel.",
     nullptr, nullptr, nullptr, false},
    {u"Tx:Light:Reflection",
     u"This light uses a cube map buffer proxy to mimic static local reflections. It is just cool!", nullptr, nullptr,
     nullptr, false},
    {u"Tx:Light:Environment",
     u"Very fast light that uses a cubemap proxy to cast specular and diffuse light everywhere", nullptr, nullptr,
     nullptr, false},
    {u"Tx:Fog:Ambient", kFogAmbientHelp, CreateTxFogAmbient, nullptr, nullptr, false},
    {u"Tx:Fog:Sphere", kFogSphereHelp, CreateTxFogSphere, nullptr, nullptr, false},
    {u"Tx:Fog:Box", kFogBoxHelp, CreateTxFogBox, nullptr, nullptr, false},
    {u"Layer:Tx", u"Abstract type", nullptr, nullptr, nullptr, true},
    {u"Layer:Pick", u"A layer to catch user picks", nullptr, u"Layer:Tx", nullptr, false},
    {u"Layer:2d", u"2D Layer to render 2D objects. Please, remember to include the layer in a window layer list.",
     nullptr, u"Layer:Tx", nullptr, false},
    {u"Layer:3d", u"3D Layer to render 3D objects. Please, remember to include the layer in a window layer list.",
     nullptr, u"Layer:Tx", nullptr, false},
    {u"Layer:Mask",
     u"Render shapes to use as mask from this layer in the render pipeline. Remember to use another mask layer without "
     u"objects to clear the old mask if you need to.",
     nullptr, nullptr, nullptr, false},
    {u"Layer:AA",
     u"FXAA Screen space anti aliasing, with its good and bad side: It is very fast and not memory consuming. But it "
     u"applies everywhere, including where you don't want it.",
     nullptr, nullptr, nullptr, false},
    {u"Layer:Blur", u"Postprocess effect that performs a... let me guess... a Gaussian Blur in the final render.",
     nullptr, nullptr, nullptr, false},
    {u"Layer:ColorCorrection",
     u"Color correction effect. Postprocess node for tunning or modify the render final colors like hue, Saturation, "
     u"Contrast...",
     nullptr, nullptr, nullptr, false},
    {u"Layer:DOF", u"Depth of Field", nullptr, nullptr, nullptr, false},
    {u"Layer:SplineTest", u"Test", nullptr, nullptr, nullptr, false},
    {u"Layer:Shaft", u"Screen space light shafts, aka God Rays effect.", nullptr, nullptr, nullptr, false},
    {u"Layer:Lens", u"Screen space lens effects like flare or lens distortion.", nullptr, nullptr, nullptr, false},
    {u"Layer:Outline",
     u"Screen space outline effect. Needs ScreenId activated in view and layer to recognize silohuetes.", nullptr,
     nullptr, nullptr, false},
    {u"Font2:File", u"BMF fonts", CreateFont2FileNode, nullptr, nullptr, false},
    {u"Instancer:Tx", u"Instancer", nullptr, nullptr, nullptr, false},
    {u"Tx:Instance", u"Intance + Clone", nullptr, nullptr, nullptr, false},
    {u"Instancer:Instance", u"Instancer", nullptr, nullptr, nullptr, false},
    {u"Instance", u"An instance of an Instancer:Instance", nullptr, nullptr, nullptr, false},
    {u"Instancer:Proxy", u"Instancer que referencia a otro instancer", nullptr, nullptr, nullptr, false},
    {u"Instance:Proxy", u"An instance proxy", nullptr, nullptr, nullptr, false},
    {u"Instancer:Terrain", u"", CreateInstancerTerrainNode, nullptr, UpdateInstancerTerrainNode, false},
    {u"Instancer:Particle", u"Instances from a particle system", nullptr, nullptr, nullptr, false},
    {u"Tx:ParticleEmitter", u"Particle emitter", nullptr, nullptr, nullptr, false},
};

// Teardown order: types that use others go before them, and the abstract `Texture` and
// `Layer:Tx` stay registered until the engine's final clean-up of all types.
const char16_t* const kUnregisterOrder[] = {
    u"View", u"Window", u"Cursor", u"Impostor", u"Layer:2d", u"Layer:3d", u"Layer:Mask", u"Layer:AA", u"Layer:Blur",
    u"Layer:Pick", u"Layer:ColorCorrection", u"Layer:DOF", u"Layer:SplineTest", u"Layer:Shaft", u"Layer:Lens",
    u"Layer:Outline", u"Tx:Render", u"Render:Flat", u"Render:Full", u"Material:Render", u"Render:QZNewMap",
    u"Modifier:Environment", u"Animator:Texture2", u"Animation:Texture2", u"Noise:Texture2", u"Normal:Texture2",
    u"AO:Texture2", u"QZtmpAvg:Texture2", u"Wave:Texture2", u"Atmosphere:Texture2", u"Function:Texture2",
    u"Function:Texture2:Fluid", u"Erode:Texture2", u"DistanceField:Texture2", u"Image", u"Image:File",
    u"Image:Texture", u"Texture2", u"Texture2:File", u"TextureCube", u"Mask:Direction", u"Tx:Camera3", u"Tx:Camera2",
    u"Tx:Billboard", u"Tx:LOD", u"Tx:Grid", u"Tx:Light:Irradiance", u"Tx:Light:Directional", u"Tx:Light:Cascade",
    u"Tx:Light:Point", u"Tx:Light:Fill", u"Tx:Light:Spot", u"Tx:Light:Area", u"Tx:Light:Omni", u"Tx:Light:Map",
    u"Tx:Light:MapDirectional", u"Tx:Light:Reflection", u"Tx:Light:Environment", u"Tx:Fog:Ambient", u"Tx:Fog:Sphere",
    u"Tx:Fog:Box", u"Animator:Mesh", u"Animation:Mesh", u"FBX:Mesh", u"Mesh", u"Mesh:Primitive", u"Mesh:Box",
    u"Mesh:Fan", u"Mesh:Skybox", u"Mesh:Circle", u"Mesh:Cylinder", u"Mesh:Sphere", u"Mesh:Cone", u"Mesh:Frame",
    u"Mesh:PlaneRounded", u"Mesh:Trail", u"Mesh:Starfield", u"Mesh:Fustrum", u"Mesh:Heightmap", u"Mesh:Text2",
    u"Mesh:Pipeline", u"Mesh:LineGraph", u"Mesh:Line", u"Mesh:Outline", u"Mesh:Spline", u"Mesh:Polygon",
    u"Mesh:Indentation", u"Mesh:QZCell", u"Skeleton", u"Skeleton:Texture", u"Skeleton:Texture:FBX",
    u"Animation:Skinning:Image", u"Animation:Skinning:FBX", u"Font2:File", u"Instancer:Instance", u"Instance",
    u"Instancer:Tx", u"Tx:Instance", u"Instancer:Proxy", u"Instance:Proxy", u"Instancer:Particle",
    u"Tx:ParticleEmitter", u"Instancer:Terrain"};
} // namespace

// The number of table rows, abstract types included. Types that ProvideRenderNodeType registered
// outside the table are not counted. Together with GetRenderNodeTypeName it lets a caller walk the
// table by index.
size_t CountRenderNodeTypes()
{
    return std::size(kRenderTypes);
}

// Names come in registration order, and an index at or past the count gives null. The pointer
// leads to a string literal, so it stays valid and must not be freed.
const char16_t* GetRenderNodeTypeName(size_t index)
{
    return index < std::size(kRenderTypes) ? kRenderTypes[index].name : nullptr;
}

// Walks the table in order, settles factory, flag and parent of each row, registers the type and
// attaches its step. The folders' registration functions follow, when the types of the table can
// already be found by name. Handed-over factories are read during this call; one that is set later
// does not reach a type registered here.
void RegisterRenderNodeTypes()
{
    // Hands over a function and not a number, so that each call reads the property's value at that
    // time. The render system may be absent, and the factor is then 1.
    SetLODFactorReader([]() {
        CSystemRender* render = GetRenderSystem();
        return render != nullptr ? render->LODFactorProperty().Get() : 1.0f;
    });
    for (const SRenderTypeRow& row : kRenderTypes)
    {
        // An abstract row ends up with null whatever stands in its factory column.
        NodeFactory factory = row.abstract ? nullptr : row.factory;
        // The same for the whole table, except that `Tx:Instance` takes over the flag it was
        // registered with before.
        bool flag = true;
        // This search succeeds only for types registered already, which is why the order of the
        // table matters. A row without a parent passes an empty handle.
        CHandle parent = row.parent != nullptr ? FindNodeType(CName(row.parent)) : CHandle();
        // The string view makes this a comparison of characters; two plain pointers would compare
        // addresses, and equal literals need not share one.
        if (row.name == std::u16string_view(u"Tx:Instance"))
        {
            // The engine's own type table made it (with its clone parent): keep what it gave.
            if (const CNodeType* engine = FindNodeType(CName(row.name)).As<CNodeType>())
            {
                // These three are read before the name is registered again below, so that the
                // second registration passes on the same values and only the help text comes from
                // the table. If the engine has no such type, the row goes in with a null factory,
                // as this branch does not look for a least class.
                factory = engine->GetFactory();
                parent = engine->GetDeclaredParent();
                flag = engine->GetFlag();
            }
        }
        else if (row.name == std::u16string_view(u"Mesh:Text2"))
            // Made by the interface layer above; abstract until it hands its factory over.
            factory = g_TextMeshFactory;
        else if (factory == nullptr && !row.abstract)
        {
            // Reached only by rows with a null factory, so a model factory stored for a type that
            // has its own, such as `Mesh:Box`, has no effect. The loop needs no early exit:
            // SetModelNodeFactory keeps each name once, so there is one match at most.
            for (const auto& [name, model] : g_ModelFactories)
                if (name == row.name)
                    factory = model;
            // Still null if no layer handed over a factory for this name, or if it handed over
            // null. The least class then stands in until a folder provides the full one.
            if (factory == nullptr)
                factory = FindLeastRenderNodeFactory(row.name);
        }
        // The returned handle is not kept, since the later steps find the type again by its name.
        RegisterNodeType(row.name, row.help, factory, flag, parent).Release();
        // Rows without a step are passed over, so that a step set for the type from elsewhere is
        // not replaced by null.
        if (row.step != nullptr)
            SetTypePassStep(row.name, row.step);
    }
    // Done outside the loop because this step is known only at run time, while the steps in the
    // table are constants. It comes after the loop, when `Mesh:Text2` is registered.
    SetTypePassStep(u"Mesh:Text2", g_TextMeshBlink);
    // The mesh services that `Tx:Mesh` calls.
    RegisterMeshNodeTypes();
    // These calls have to stay behind the loop. A type that came through ProvideRenderNodeType
    // before its row was handled would be registered at once, with the help text of its folder and
    // ahead of its place in the table's order.
    RegisterGeneratorNodeTypes();
    RegisterViewNodeTypes();
    RegisterShapeMeshNodeTypes();
    RegisterInstanceNodeTypes();
    RegisterLightNodeTypes();
    InstallDebugLineDrawers();
}

// Returns the handle of the type in both cases, whether it was redefined or newly registered. On a
// redefinition nothing of the old factory, flag or parent remains: a caller that leaves out
// declaredParent replaces the parent from the table with an empty handle, so a type such as
// `Window` has to be given its parent again.
CHandle ProvideRenderNodeType(const char16_t* name, const char16_t* help, NodeFactory factory, bool flag,
                              const CHandle& declaredParent)
{
    CHandle existing = FindNodeType(CName(name));
    // Null when no type of this name is registered, which leads on to the plain registration at
    // the end.
    if (CNodeType* type = existing.As<CNodeType>())
    {
        // The help text stays the table's: a type is listed once, with one text.
        type->Redefine(type->GetHelp().text, factory, flag, declaredParent);
        // Has to follow Redefine, because the new declared parent is not in place before it.
        type->LinkTreeParent();
        return existing;
    }
    // Here the caller's help text is used, as there is no earlier one to keep. A type that enters
    // this way under a name missing from kUnregisterOrder is not removed by
    // UnregisterRenderNodeTypes.
    return RegisterNodeType(name, help, factory, flag, declaredParent);
}

// Goes by kUnregisterOrder and not by the table, so a row added to the table needs its name there
// too or its type stays registered. The factories handed over by other layers stay in their
// globals, and a later RegisterRenderNodeTypes uses them again.
void UnregisterRenderNodeTypes()
{
    for (const char16_t* name : kUnregisterOrder)
    {
        // The engine's type table owns `Tx:Instance`: it outlives the render module.
        if (std::u16string_view(name) == u"Tx:Instance")
            continue;
        // Called for a fixed list of names, whether or not RegisterRenderNodeTypes has run before.
        UnregisterNodeType(name);
    }
}

// Stores a factory for RegisterRenderNodeTypes to find, so call it before that. Nothing checks the
// name against the table: a factory under an unknown name is kept but never picked. typeName must
// not be null, as it is compared with and copied into a string.
void SetModelNodeFactory(const char16_t* typeName, NodeFactory factory)
{
    for (auto& [name, model] : g_ModelFactories)
        if (name == typeName)
        {
            // A second call for the same name replaces the first, which keeps each name in the
            // list once. Passing null brings the least class back at the next registration.
            model = factory;
            return;
        }
    // The name is copied into a string of the list's own, so the caller's buffer may go away after
    // the call.
    g_ModelFactories.emplace_back(typeName, factory);
}

// Takes both parts of `Mesh:Text2` from the layer that builds it. As with SetModelNodeFactory, the
// call only stores them, and they take effect when RegisterRenderNodeTypes runs next.
void SetTextMeshType(NodeFactory factory, TypePassStep blink)
{
    // Both values are replaced at each call, so a null argument clears what an earlier call had
    // stored.
    g_TextMeshFactory = factory;
    g_TextMeshBlink = blink;
}
