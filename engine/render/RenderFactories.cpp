#include "engine/render/RenderFactories.h"

#include "engine/core/CoreFactories.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Mesh.h"
#include "engine/render/SystemRender.h"

namespace
{
const CNodeFactoryRow kFactories[] = {
    {u"Tx:Shape", CreateTxShapeNode},
    {u"Shape:AABB", CreateShapeNode},
    {u"Shape:Plane", CreateShapeNode},
    {u"Shape:Sphere", CreateShapeNode},
    {u"Shape:Heightmap", CreateShapeNode},
    {u"Shape:Spline", CreateShapeNode},
    {u"Shape:Mesh", CreateShapeNode},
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
}
