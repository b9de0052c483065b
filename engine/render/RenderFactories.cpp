/*
 * Maps names of render node types to the functions that make them, and attaches the step of the
 * `System:Render` pass. FindRenderNodeFactory only reads the constant table, while
 * InstallRenderPassSteps changes shared pass settings and also installs the heightmap hooks.
 */
#include "engine/render/RenderFactories.h"

#include "engine/core/CoreFactories.h"
#include "engine/core/TypePasses.h"
#include "engine/render/instance/InstancerSlots.h"
#include "engine/render/SystemRender.h"
#include "engine/render/shape/Shape.h"
#include "engine/render/shape/ShapeHeightmap.h"
#include "engine/render/shape/ShapeSpline.h"

namespace
{
// A type made in this module needs a row here, or FindRenderNodeFactory finds nothing for its
// name.
const CNodeFactoryRow kFactories[] = {
    {u"Tx:Shape", CreateTxShapeNode},
    {u"Shape:AABB", CreateShapeAABBNode},
    {u"Shape:Plane", CreateShapePlaneNode},
    {u"Shape:Sphere", CreateShapeSphereNode},
    {u"Shape:Heightmap", CreateShapeHeightmapNode},
    {u"Shape:Spline", CreateShapeSplineNode},
    {u"Shape:Mesh", CreateShapeMeshNode},
    {u"Tx:Instance", CreateTxInstanceNode},
    {u"Group:Instance", CreateGroupInstanceNode},
    {u"System:Render", CreateSystemRenderNode},
};
}

NodeFactory FindRenderNodeFactory(const char16_t* typeName)
{
    return FindNodeFactoryIn(kFactories, typeName);
}

void InstallRenderPassSteps()
{
    SetTypePassStep(u"System:Render", UpdateSystemRenderNode);
    InstallHeightmapHooks();
}
