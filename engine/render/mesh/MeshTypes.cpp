/*
 * Makes the mesh node types known to the render type registry and lends `Tx:Mesh` the mesh work it
 * cannot reach itself. RegisterMeshNodeTypes walks a table of names, help texts and factories,
 * then installs five callbacks. Each callback receives a plain CNode and finds the CMesh behind it
 * before passing the call on. A node of another kind is not treated as an error: Upload answers
 * true for it, the other callbacks false.
 */
#include "engine/render/mesh/MeshTypes.h"

#include "engine/core/CastCache.h"
#include "engine/core/NodeType.h"
#include "engine/nodes/transform/TxMesh.h"
#include "engine/render/Device.h"
#include "engine/render/DeviceDraw.h"
#include "engine/render/RenderTypeRegistry.h"
#include "engine/render/mesh/Mesh.h"
#include "engine/render/mesh/MeshAnimation.h"
#include "engine/render/mesh/MeshOverlay.h"
#include "engine/render/mesh/MeshPrimitive.h"
#include "engine/render/mesh/MeshSky.h"
#include "engine/render/mesh/MeshStarfield.h"

namespace
{
// The texts in the table are literals, so a row's pointers stay valid for the life of the program.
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
    {u"Mesh:Skybox",
     u"Defines a Skybox shape and generates mesh data if required. This mesh is intended to be infinite projected and "
     u"is prepared to correctly map a skybox cubemap.",
     CreateMeshSkyboxNode},
    {u"Mesh:Fustrum", u"If you need to visualize a fustrum, you have it :P", CreateMeshFustrumNode},
    {u"Mesh:Fan", u"Defines a fan", CreateMeshFanNode},
    {u"Mesh:Circle", u"Defines a circle shape and generates mesh data if required.", CreateMeshCircleNode},
    {u"Mesh:Indentation", u"Mesh intended for UI purposes. Generate indentations for slider and other purposes",
     CreateMeshIndentationNode},
    {u"Mesh:QZCell", u"QZ Areas mesh", CreateMeshQZCellNode},
    {u"Mesh:Line", u"Simple mesh to create 2D line", CreateMeshLineNode},
    {u"Mesh:LineGraph", u"Simple mesh to create 2D line graph", CreateMeshLineGraphNode},
    {u"Mesh:PlaneRounded", u"Parametric plane with rounded corners support. Handy for developing interfaces.",
     CreateMeshPlaneRoundedNode},
    {u"Mesh:Frame", u"Parametric resizable frame useful for texured interfaces.", CreateMeshFrameNode},
    {u"Mesh:Outline", u"Do you need an outline?", CreateMeshOutlineNode},
    {u"Mesh:Starfield",
     u"Do you have a night sky with no stars? Fill it with those nice light points using this wonderfull and easy to "
     u"use mesh.",
     CreateMeshStarfieldNode},
    {u"Animation:Mesh", u"Animation per vertex", CreateAnimationMeshNode},
    {u"Animator:Mesh",
     u"Animated Mesh. It animates a compatible Mesh, using the keyframes contained in an Animation:Mesh.",
     CreateAnimatorMeshNode},
};

// On false neither offset nor size has been written, so the caller has to check the result before
// using them.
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
    // Set before the cast, so that a node that is no mesh also reports no triangle; the other
    // outputs are then left untouched.
    triangle = -1;
    CMesh* mesh = dynamic_cast<CMesh*>(&node);
    if (mesh == nullptr)
        return false;
    CMeshRayHit hit;
    const bool found = mesh->Raycast(hit, origin, direction, cullMode, first, count);
    // Copied on a miss as well, so only the returned flag tells whether these values describe a
    // hit.
    distance = hit.distance;
    triangle = hit.triangle;
    point = hit.point;
    normal = hit.normal;
    return found;
}

// Without a mesh uv is left as it was.
bool GetUV(CNode& node, F32X2& uv, int32_t triangle, const F32X3& point)
{
    CMesh* mesh = dynamic_cast<CMesh*>(&node);
    return mesh != nullptr && mesh->GetUV(uv, triangle, point);
}

/// The per-view preparation: the mesh's streams on the device. A node that is no mesh has nothing
/// to send.
bool Upload(CNode& node, const F32X4 (&)[6], const F32X3&, const CHandle&)
{
    // Every object of a frame asks with its mesh: most share a few.
    static CCastCache<CMesh> meshes;
    CMesh* mesh = meshes.Get(node.GetHandle());
    // False comes only from a mesh that cannot be drawn, such as a disabled one or one with no
    // indices or positions.
    return mesh == nullptr || mesh->Upload();
}

/// The triangles in the debug colour with the caller's program: filled at half opacity, as lines,
/// then faintly where other geometry hides them.
bool DrawDebug(CNode& node, const float* rgb)
{
    CMesh* mesh = dynamic_cast<CMesh*>(&node);
    // The upload comes first: the draws below use the device copies it brings up to date, and it
    // refuses a mesh whose triangles name vertices it lacks.
    if (mesh == nullptr || !mesh->Upload())
        return false;
    // Held by reference, as the device finds its index and position buffers by the address of the
    // list; a copy would have another address.
    const std::vector<uint32_t>& indices = mesh->IndexProperty().Get();
    SetPositionStream(mesh->PositionProperty().Get());
    constexpr uint32_t kDepthLessEqual = 4, kDepthGreater = 5;
    SetVertexAttrib4(2, rgb[0], rgb[1], rgb[2], 0.5f);
    DrawIndexed(indices, 1);
    SetWireframe(true);
    SetVertexAttrib4(2, rgb[0], rgb[1], rgb[2], 1.0f);
    DrawIndexed(indices, 1);
    // Off again before the last pass, which fills the hidden parts rather than outlining them.
    SetWireframe(false);
    SetDepthFunc(kDepthGreater);
    SetVertexAttrib4(2, rgb[0], rgb[1], rgb[2], 0.1f);
    DrawIndexed(indices, 1);
    // The earlier depth test is not read back: whatever it was, less-or-equal is in force after
    // this call.
    SetDepthFunc(kDepthLessEqual);
    return true;
}
} // namespace

void RegisterMeshNodeTypes()
{
    for (const CMeshTypeRow& row : kMeshTypes)
        ProvideRenderNodeType(row.name, row.help, row.factory, true).Release();
    // Starts from the hooks already in place, so a field not set below keeps its value.
    CTxMeshHooks hooks = GetTxMeshHooks();
    hooks.getAABB = GetAABB;
    hooks.upload = Upload;
    hooks.drawDebug = DrawDebug;
    hooks.raycast = Raycast;
    hooks.getUV = GetUV;
    SetTxMeshHooks(hooks);
}
