/*
 * Implements the inline values that need more than the shared numeric template. Bool and the
 * enumeration judge "default" against a remembered value instead of the change stamp, so resetting
 * the stamp must also renew that value. The enumeration also remembers the index it last announced
 * and filters its notifications by it.
 */
#include "engine/core/PropertyValue.h"

// ---- Bool -------------------------------------------------------------------------------------

CPropertyBool::CPropertyBool(const char16_t* name, bool value, uint32_t flags)
    : CProperty(name, flags), m_Value(value ? 1 : 0), m_Default(value ? 1 : 0)
{
    MarkFixedShape();
}

std::unique_ptr<CProperty> CPropertyBool::Clone(const char16_t* name) const
{
    // The clone starts with the current value as its default.
    return std::make_unique<CPropertyBool>(name, m_Value != 0, m_Flags);
}

void CPropertyBool::ResetChangeStamp()
{
    m_Default = m_Value;
    m_ChangeStamp = 0;
}

// ---- BoolX3 -----------------------------------------------------------------------------------

CPropertyBoolX3::CPropertyBoolX3(const char16_t* name, const BoolX3& value, uint32_t flags)
    : CProperty(name, flags), m_Value(value)
{
    MarkFixedShape();
}

void* CPropertyBoolX3::GetComponent(uint32_t component, uint32_t)
{
    // The caller reads through the returned address, so the value is brought up to date first.
    Pull();
    if (component >= 3)
        return nullptr;
    return reinterpret_cast<uint8_t*>(&m_Value) + component;
}

std::unique_ptr<CProperty> CPropertyBoolX3::Clone(const char16_t* name) const
{
    return std::make_unique<CPropertyBoolX3>(name, m_Value, m_Flags);
}

void CPropertyBoolX3::Set(const BoolX3& value)
{
    ClearFlags(PropertyFlagDirty);
    m_Value = value;
    NotifyChanged();
}

// ---- F32X4X4 ----------------------------------------------------------------------------------

CPropertyF32X4X4::CPropertyF32X4X4(const char16_t* name, const F32X4X4& value, uint32_t flags)
    : CProperty(name, flags), m_Value(value)
{
    MarkFixedShape();
}

// ---- Enumeration ------------------------------------------------------------------------------

CPropertyEnumeration::CPropertyEnumeration(const char16_t* name, uint32_t index, const char16_t* const* options,
                                           uint32_t flags)
    : CProperty(name, flags), m_Value{options, index}, m_DefaultIndex(index), m_LastAnnouncedIndex(index)
{
    MarkFixedShape();
}

void CPropertyEnumeration::NotifyChanged()
{
    // Compares with the last announced index, not the last stored one: after announcing 2, storing
    // 3 and then 2 again before notifying announces nothing.
    if (m_Value.index == m_LastAnnouncedIndex)
        return;
    // Recorded before the base call, so a callback that announces the same index again stops at
    // the test above.
    m_LastAnnouncedIndex = m_Value.index;
    CProperty::NotifyChanged();
}

void CPropertyEnumeration::ResetChangeStamp()
{
    m_DefaultIndex = m_Value.index;
    // An index stored but not yet announced counts as announced from here on, so a later
    // NotifyChanged for it is silent.
    m_LastAnnouncedIndex = m_Value.index;
    m_ChangeStamp = 0;
}

void CPropertyEnumeration::SetIndex(uint32_t index)
{
    ClearFlags(PropertyFlagDirty);
    m_Value.index = index;
    NotifyChanged();
}

const char16_t* CPropertyEnumeration::GetOptionText(uint32_t i) const
{
    if (m_Value.options == nullptr)
        return nullptr;
    // The list has no count, only its null end, so the walk starts at 0 and an index past the end
    // never reads beyond the terminator.
    for (uint32_t k = 0; m_Value.options[k] != nullptr; ++k)
        if (k == i)
            return m_Value.options[k];
    return nullptr;
}

uint32_t CPropertyEnumeration::FindOptionIndex(std::u16string_view text) const
{
    if (m_Value.options == nullptr)
        return 0;
    for (uint32_t k = 0; m_Value.options[k] != nullptr; ++k)
        if (text == std::u16string_view(m_Value.options[k]))
            return k;
    // An unknown text and the first option both give 0; a caller that must tell them apart has to
    // compare the text itself.
    return 0;
}

void CPropertyEnumeration::SetValueText(std::u16string_view text)
{
    m_Value.index = FindOptionIndex(text);
}

const char16_t* CPropertyEnumeration::GetValueText() const
{
    return GetOptionText(m_Value.index);
}
