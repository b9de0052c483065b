#include "engine/render/RenderTypesLeast.h"

#include "engine/core/NodeType.h"
#include "engine/core/TypePasses.h"
#include "engine/render/Texture2.h"
#include "engine/render/mesh/Mesh.h"

#include <cfloat>
#include <string_view>

namespace
{
constexpr uint32_t kSavedFlags = PropertyFlagCopied | PropertyFlagAcceptsValues | PropertyFlagSaved;
const char16_t* const g_SideOptions[4] = {u"Back", u"Front", u"Both", nullptr};

template <class T>
CNode* Make(const char16_t* name)
{
    return new T(name);
}
} // namespace

// ---- Materials ------------------------------------------------------------------------------------------

CRenderMaterialLeast::CRenderMaterialLeast(const char16_t* name)
    : CNode(name), m_Side(u"Side", 1, g_SideOptions, kSavedFlags), m_Wired(u"Wired", false, kSavedFlags)
{
    AddProperties({&m_Side, &m_Wired});
}

CRenderMaterialLeast::~CRenderMaterialLeast()
{
    RemovePropertiesDownTo(&m_Side);
}

CMaterialRenderLeast::CMaterialRenderLeast(const char16_t* name)
    : CRenderMaterialLeast(name), m_MaskFactor(u"MaskFactor", 0.0f, 1.0f, 1.0f, kSavedFlags)
{
    AddProperty(&m_MaskFactor);
}

CMaterialRenderLeast::~CMaterialRenderLeast()
{
    RemovePropertiesDownTo(&m_MaskFactor);
}

// ---- Factories ------------------------------------------------------------------------------------------

NodeFactory FindLeastRenderNodeFactory(const char16_t* typeName)
{
    struct SRow
    {
        const char16_t* name;
        NodeFactory factory;
    };
    // Plain nodes: views, layers, cameras, lights, fogs, generators, skeletons, instancers keep
    // their settings as properties their node files give; nothing reads more of them yet.
    static const SRow kRows[] = {
        {u"Material:Render", Make<CMaterialRenderLeast>},
        {u"Modifier:Environment", Make<CNode>},
    };
    const std::u16string_view name(typeName != nullptr ? typeName : u"");
    for (const SRow& row : kRows)
        if (name == row.name)
            return row.factory;
    // Cameras, lights, fogs, instances and emitters are transforms; the further meshes are meshes.
    if (name.starts_with(u"Tx:") || name == u"Instance" || name == u"Instance:Proxy")
        return Make<CTx>;
    if (name.starts_with(u"Mesh:") || name == u"FBX:Mesh")
        return CreateMeshNode;
    return Make<CNode>;
}
