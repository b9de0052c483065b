#include "engine/render/mesh/MeshTypes.h"

#include "engine/core/NodeType.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshAnimation.h"
#include "engine/render/mesh/MeshPrimitive.h"

namespace
{
struct CMeshTypeRow
{
    const char16_t* name;
    const char16_t* help;
    NodeFactory factory;
};

// `Mesh` comes first: every `Mesh:` type names it as its parent.
const CMeshTypeRow kMeshTypes[] = {
    {u"Mesh", u"Geometric per vertex data ( Position, Normal, .... ) with a set of indexes.", CreateMeshNode},
    {u"Mesh:Primitive",
     u"Mesh per vertex data from a qor primitive. Use this to create simple meshes like boxes, spheres or planes.",
     CreateMeshPrimitiveNode},
    {u"Mesh:Box", u"Defines a box", CreateMeshBoxNode},
    {u"Mesh:Sphere", u"Defines a spherical shape and generates mesh data if required.", CreateMeshSphereNode},
    {u"Mesh:Cylinder", u"Defines a cylinder shape and generates mesh data if required.", CreateMeshCylinderNode},
    {u"Mesh:Cone", u"Defines a cone shape and generates mesh data if required.", CreateMeshConeNode},
    {u"Animation:Mesh", u"Animation per vertex", CreateAnimationMeshNode},
    {u"Animator:Mesh",
     u"Animated Mesh. It animates a compatible Mesh, using the keyframes contained in an Animation:Mesh.",
     CreateAnimatorMeshNode},
};

bool GetAABB(CNode& node, F32X3& offset, F32X3& size)
{
    CMesh* mesh = dynamic_cast<CMesh*>(&node);
    if (mesh == nullptr)
        return false;
    mesh->GetAABB(offset, size);
    return true;
}

bool Raycast(CNode& node, float& distance, int32_t& triangle, F32X3& point, F32X3& normal, const F32X3& origin,
             const F32X3& direction, uint32_t cullMode, uint32_t first, int32_t count)
{
    triangle = -1;
    CMesh* mesh = dynamic_cast<CMesh*>(&node);
    if (mesh == nullptr)
        return false;
    CMeshRayHit hit;
    const bool found = mesh->Raycast(hit, origin, direction, cullMode, first, count);
    distance = hit.distance;
    triangle = hit.triangle;
    point = hit.point;
    normal = hit.normal;
    return found;
}

bool GetUV(CNode& node, F32X2& uv, int32_t triangle, const F32X3& point)
{
    CMesh* mesh = dynamic_cast<CMesh*>(&node);
    return mesh != nullptr && mesh->GetUV(uv, triangle, point);
}
} // namespace

void RegisterMeshNodeTypes()
{
    for (const CMeshTypeRow& row : kMeshTypes)
        RegisterNodeType(row.name, row.help, row.factory, true).Release();
    // Upload and debug drawing come with the device; the transform keeps its own until then.
    CTxMeshHooks hooks = GetTxMeshHooks();
    hooks.getAABB = GetAABB;
    hooks.raycast = Raycast;
    hooks.getUV = GetUV;
    SetTxMeshHooks(hooks);
}
