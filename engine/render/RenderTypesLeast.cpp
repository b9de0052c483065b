#include "engine/render/RenderTypesLeast.h"

#include "engine/core/NodeType.h"
#include "engine/render/mesh/Mesh.h"

#include <string_view>

namespace
{
template <class T>
CNode* MakeRenderTypesLeast(const char16_t* name)
{
    return new T(name);
}
} // namespace

// ---- Factories ------------------------------------------------------------------------------------------

NodeFactory FindLeastRenderNodeFactory(const char16_t* typeName)
{
    // Types whose classes are still to come keep the settings their node files give as plain
    // properties; nothing reads more of them yet. Cameras, lights, instances and emitters are
    // transforms; the further meshes are meshes.
    const std::u16string_view name(typeName != nullptr ? typeName : u"");
    if (name.starts_with(u"Tx:") || name == u"Instance" || name == u"Instance:Proxy")
        return MakeRenderTypesLeast<CTx>;
    if (name.starts_with(u"Mesh:") || name == u"FBX:Mesh")
        return CreateMeshNode;
    return MakeRenderTypesLeast<CNode>;
}
