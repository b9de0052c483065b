#include "engine/nodes/value/ValueNode.h"

#include "engine/files/XmlDocument.h"

namespace
{
constexpr int32_t kS32Min = -2147483647;
constexpr int32_t kS32Max = 2147483647;
constexpr uint32_t kU32Max = 4294967295u;

/// An option table with no options: just the end marker.
const char16_t* const g_NoOptions[1] = {nullptr};
} // namespace

CBool::CBool(const char16_t* name) : CValueNode(name, false, kValueFlags) {}
CU32::CU32(const char16_t* name) : CValueNode(name, 0u, kU32Max, 0u, kValueFlags) {}
CU32x2::CU32x2(const char16_t* name) : CValueNode(name, 0u, kU32Max, U32X2{}, kValueFlags) {}
CU32x3::CU32x3(const char16_t* name) : CValueNode(name, 0u, kU32Max, U32X3{}, kValueFlags) {}
CS32::CS32(const char16_t* name) : CValueNode(name, kS32Min, kS32Max, 0, kValueFlags) {}
CS32x2::CS32x2(const char16_t* name) : CValueNode(name, kS32Min, kS32Max, S32X2{}, kValueFlags) {}
CS32x3::CS32x3(const char16_t* name) : CValueNode(name, kS32Min, kS32Max, S32X3{}, kValueFlags) {}
CF32::CF32(const char16_t* name) : CValueNode(name, -FLT_MAX, FLT_MAX, 0.0f, kValueFlags) {}
CF32x2::CF32x2(const char16_t* name) : CValueNode(name, -FLT_MAX, FLT_MAX, F32X2{}, kValueFlags) {}
CF32x3::CF32x3(const char16_t* name) : CValueNode(name, -FLT_MAX, FLT_MAX, F32X3{}, kValueFlags) {}
CF32x4::CF32x4(const char16_t* name) : CValueNode(name, -FLT_MAX, FLT_MAX, F32X4{}, kValueFlags) {}
CString::CString(const char16_t* name) : CValueNode(name, u"", kValueFlags) {}
// Any node type, and no messages from the target: a Path only points.
CPath::CPath(const char16_t* name) : CValueNode(name, u"", u"", kValueFlags, 0u) {}

// ---- CEnumeration -----------------------------------------------------------------------------

CEnumeration::CEnumeration(const char16_t* name)
    : CValueNode(name, 0u, g_NoOptions, kValueFlags), m_OptionsProperty(u"Enumeration", nullptr, 0, kValueFlags)
{
    AddProperty(&m_OptionsProperty);
}

CEnumeration::~CEnumeration()
{
    RemovePropertiesDownTo(&m_OptionsProperty);
    // `Value` outlives this body by a moment; it must not point into the table freed with it.
    static_cast<EnumerationValue*>(m_ValueProperty.GetValuePointer())->options = g_NoOptions;
}

void CEnumeration::OnPropertyChanged(CProperty* property)
{
    if (property == &m_OptionsProperty)
    {
        RebuildOptions();
        return;
    }
    CValueNode::OnPropertyChanged(property);
}

bool CEnumeration::LoadProperties(CXmlElement* element)
{
    const CHandle self(GetHandle());
    const bool loaded = CValueNode::LoadProperties(element);
    if (!loaded || !self.IsAlive())
        return loaded;
    // Without this a saved option other than the first came back as the first one.
    if (element->FindAttribute(m_OptionsProperty.GetName()) == nullptr)
        return true;
    const CMarkupText* text = element->FindAttribute(m_ValueProperty.GetName());
    if (text != nullptr && m_ValueProperty.HasFlags(PropertyFlagSaved) && m_ValueProperty.GetBindingCount() == 0)
        m_ValueProperty.SetFromString(text->str());
    return true;
}

void CEnumeration::RebuildOptions()
{
    const StringVector& strings = m_OptionsProperty.GetStored();
    m_OptionTable.clear();
    m_OptionTable.reserve(strings.size() + 1);
    for (const std::u16string& text : strings)
        m_OptionTable.push_back(text.c_str());
    m_OptionTable.push_back(nullptr);
    static_cast<EnumerationValue*>(m_ValueProperty.GetValuePointer())->options = m_OptionTable.data();
}

// ---- List value nodes -------------------------------------------------------------------------

// A buffer is scratch memory for code: it stays out of clones and node files.
CBuffer::CBuffer(const char16_t* name) : CValueNode(name, PropertyFlagBinary) {}
CU32Vector::CU32Vector(const char16_t* name) : CValueNode(name, kValueFlags) {}
CF32Vector::CF32Vector(const char16_t* name) : CValueNode(name, kValueFlags) {}
CF32x2Vector::CF32x2Vector(const char16_t* name) : CValueNode(name, kValueFlags) {}
CF32x3Vector::CF32x3Vector(const char16_t* name) : CValueNode(name, kValueFlags) {}
CF32x4Vector::CF32x4Vector(const char16_t* name) : CValueNode(name, kValueFlags) {}
