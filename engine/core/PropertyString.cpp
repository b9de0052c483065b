/*
 * Stores text, single or as a list, and announces each write. The setters lower the dirty flag
 * before storing and notify last, so a callback that reads the value back gets the new text.
 */
#include "engine/core/PropertyString.h"

CPropertyString::CPropertyString(const char16_t* name, const char16_t* text, uint32_t flags)
    : CProperty(name, flags), m_Value(text != nullptr ? text : u"")
{
    MarkFixedShape();
}

std::unique_ptr<CProperty> CPropertyString::Clone(const char16_t* name) const
{
    return std::make_unique<CPropertyString>(name, m_Value.c_str(), m_Flags);
}

void CPropertyString::Set(std::u16string_view text)
{
    ClearFlags(PropertyFlagDirty);
    m_Value.assign(text);
    NotifyChanged();
}

CPropertyStringVector::CPropertyStringVector(const char16_t* name, const char16_t* const* strings, size_t count,
                                             uint32_t flags)
    : CProperty(name, flags)
{
    // A null array leaves the list empty whatever count says.
    if (strings == nullptr)
        return;
    m_Value.reserve(count);
    for (size_t i = 0; i < count; ++i)
        m_Value.emplace_back(strings[i] != nullptr ? strings[i] : u"");
}

void* CPropertyStringVector::GetElement(uint32_t element)
{
    if (element >= m_Value.size())
        return nullptr;
    // The address holds only until the list is next reassigned or resized.
    return &m_Value[element];
}

std::unique_ptr<CProperty> CPropertyStringVector::Clone(const char16_t* name) const
{
    auto clone = std::make_unique<CPropertyStringVector>(name, nullptr, 0, m_Flags);
    // The constructor takes raw text pointers, so the strings are copied over here, without a
    // notification.
    clone->m_Value = m_Value;
    return clone;
}

void CPropertyStringVector::Set(const StringVector& strings)
{
    ClearFlags(PropertyFlagDirty);
    m_Value = strings;
    NotifyChanged();
}
