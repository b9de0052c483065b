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
constexpr uint32_t kU32Max = 4294967295u;

template <class T>
CNode* Make(const char16_t* name)
{
    return new T(name);
}
} // namespace

// ---- Cursor ---------------------------------------------------------------------------------------------

CCursor::CCursor(const char16_t* name)
    : CNode(name), m_Image(u"Image", u"", nullptr, kSavedFlags, kMessageTouched),
      m_HotSpot(u"HotSpot", 0u, kU32Max, U32X2{0, 0}, kSavedFlags)
{
    AddProperties({&m_Image, &m_HotSpot});
}

CCursor::~CCursor()
{
    RemovePropertiesDownTo(&m_Image);
}

void CCursor::HandleMessage(uint32_t message, const CHandle& sender, const CHandle& link)
{
    if (message == kMessageTouched && link.Get() == &m_Image)
    {
        Touch();
        return;
    }
    CNode::HandleMessage(message, sender, link);
}

void CCursor::OnPropertyChanged(CProperty* property)
{
    if (property == &m_Image || property == &m_HotSpot)
    {
        Touch();
        return;
    }
    CNode::OnPropertyChanged(property);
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
        {u"View", Make<CNode>},
        {u"Cursor", Make<CCursor>},
        {u"Impostor", Make<CNode>},
    };
    const std::u16string_view name(typeName != nullptr ? typeName : u"");
    for (const SRow& row : kRows)
        if (name == row.name)
            return row.factory;
    // Cameras, lights, instances and emitters are transforms; the further meshes are meshes.
    if (name.starts_with(u"Tx:") || name == u"Instance" || name == u"Instance:Proxy")
        return Make<CTx>;
    if (name.starts_with(u"Mesh:") || name == u"FBX:Mesh")
        return CreateMeshNode;
    return Make<CNode>;
}
