#pragma once
// Fixed-size property values held inline in the property object: Bool, BoolX3, the numeric
// scalars and vectors with their range, the 4 x 4 matrix and the enumeration.
#include "engine/core/Property.h"

#include <cstddef>
#include <memory>
#include <string_view>

/// Shared body of the numeric classes: a range (minimum, maximum, of the component type) ahead of
/// the value. The property layer never clamps to the range; it is there for editors and callers.
/// TDerived is the concrete class, so that Clone makes one of it.
template <class TDerived, class TValue, class TComponent, uint32_t Type, uint32_t ComponentType, uint32_t ComponentCount>
class CPropertyNumber : public CProperty
{
public:
    CPropertyNumber(const char16_t* name, TComponent minimum, TComponent maximum, const TValue& value,
                    uint32_t flags)
        : CProperty(name, flags), m_Value(value), m_Minimum(minimum), m_Maximum(maximum)
    {
        MarkFixedShape();
    }

    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return Type; }
    uint32_t GetComponentType() const override { return ComponentType; }
    uint32_t GetComponentCount() const override { return ComponentCount; }
    /// The address of component i of the value; null past the last component. Scalars answer the
    /// value for any index, as the base does.
    void* GetComponent(uint32_t component, uint32_t element) override
    {
        if constexpr (ComponentCount == 1)
            return CProperty::GetComponent(component, element);
        Pull();
        if (component >= ComponentCount)
            return nullptr;
        return reinterpret_cast<TComponent*>(&m_Value) + component;
    }
    std::unique_ptr<CProperty> Clone(const char16_t* name) const override
    {
        return std::make_unique<TDerived>(name, m_Minimum, m_Maximum, m_Value, m_Flags);
    }

    /// The up-to-date value (pulls when dirty).
    const TValue& Get()
    {
        Pull();
        return m_Value;
    }
    /// The stored value without a pull, for writers that notify later (flag 0x800) or not at all.
    TValue& GetStored() { return m_Value; }
    /// Clears the dirty flag, writes and notifies (also when the value is the same).
    void Set(const TValue& value)
    {
        ClearFlags(PropertyFlagDirty);
        m_Value = value;
        NotifyFixedShapeChanged();
    }
    /// Numbers keep the base notification; final, so that callers holding the concrete class
    /// call it without a virtual dispatch.
    void NotifyChanged() final { NotifyFixedShapeChanged(); }
    TComponent GetMinimum() const { return m_Minimum; }
    TComponent GetMaximum() const { return m_Maximum; }

protected:
    static_assert(sizeof(TValue) == sizeof(TComponent) * ComponentCount, "components fill the value");
    /// First, right after the base's flags and stamp, which every read and write meets with it.
    TValue m_Value;
    TComponent m_Minimum;
    TComponent m_Maximum;
};

/// S32 with a range.
class CPropertyS32 final
    : public CPropertyNumber<CPropertyS32, int32_t, int32_t, ValueTypeS32, ValueTypeS32, 1>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyS32X2 final
    : public CPropertyNumber<CPropertyS32X2, S32X2, int32_t, ValueTypeS32X2, ValueTypeS32, 2>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyS32X3 final
    : public CPropertyNumber<CPropertyS32X3, S32X3, int32_t, ValueTypeS32X3, ValueTypeS32, 3>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyU32 final
    : public CPropertyNumber<CPropertyU32, uint32_t, uint32_t, ValueTypeU32, ValueTypeU32, 1>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyU32X2 final
    : public CPropertyNumber<CPropertyU32X2, U32X2, uint32_t, ValueTypeU32X2, ValueTypeU32, 2>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyU32X3 final
    : public CPropertyNumber<CPropertyU32X3, U32X3, uint32_t, ValueTypeU32X3, ValueTypeU32, 3>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyU32X4 final
    : public CPropertyNumber<CPropertyU32X4, U32X4, uint32_t, ValueTypeU32X4, ValueTypeU32, 4>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyF32 final : public CPropertyNumber<CPropertyF32, float, float, ValueTypeF32, ValueTypeF32, 1>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyF32X2 final
    : public CPropertyNumber<CPropertyF32X2, F32X2, float, ValueTypeF32X2, ValueTypeF32, 2>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyF32X3 final
    : public CPropertyNumber<CPropertyF32X3, F32X3, float, ValueTypeF32X3, ValueTypeF32, 3>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

class CPropertyF32X4 final
    : public CPropertyNumber<CPropertyF32X4, F32X4, float, ValueTypeF32X4, ValueTypeF32, 4>
{
public:
    using CPropertyNumber::CPropertyNumber;
};

/// A Bool with a default: IsDefault compares value and default and ignores the stamp.
class CPropertyBool final : public CProperty
{
public:
    CPropertyBool(const char16_t* name, bool value, uint32_t flags);

    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeBool; }
    std::unique_ptr<CProperty> Clone(const char16_t* name) const override;
    bool IsDefault() const override { return m_Value == m_Default; }
    /// The current value becomes the default.
    void ResetChangeStamp() override;

    /// The up-to-date value (pulls when dirty).
    bool Get()
    {
        Pull();
        return m_Value != 0;
    }
    uint8_t& GetStored() { return m_Value; }
    bool GetDefault() const { return m_Default != 0; }

private:
    uint8_t m_Value;
    uint8_t m_Default;
};

/// Three Bool components.
class CPropertyBoolX3 final : public CProperty
{
public:
    CPropertyBoolX3(const char16_t* name, const BoolX3& value, uint32_t flags);

    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeBoolX3; }
    uint32_t GetComponentType() const override { return ValueTypeBool; }
    uint32_t GetComponentCount() const override { return 3; }
    /// Component i's byte; null past the third.
    void* GetComponent(uint32_t component, uint32_t element) override;
    std::unique_ptr<CProperty> Clone(const char16_t* name) const override;

    const BoolX3& Get()
    {
        Pull();
        return m_Value;
    }
    BoolX3& GetStored() { return m_Value; }
    void Set(const BoolX3& value);

private:
    BoolX3 m_Value;
};

/// A 4 x 4 float matrix; every component index addresses its first float (as the base does).
class CPropertyF32X4X4 final : public CProperty
{
public:
    CPropertyF32X4X4(const char16_t* name, const F32X4X4& value, uint32_t flags);

    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeF32X4X4; }
    uint32_t GetComponentType() const override { return ValueTypeF32; }
    uint32_t GetComponentCount() const override { return 16; }

    const F32X4X4& Get()
    {
        Pull();
        return m_Value;
    }
    F32X4X4& GetStored() { return m_Value; }
    void Set(const F32X4X4& value) { SetF32X4X4(value); }

private:
    F32X4X4 m_Value;
};

/// An index into a constant option list (texts ended by a null pointer, not owned), with a
/// default index and the last announced index: re-announcing the same index does nothing.
class CPropertyEnumeration final : public CProperty
{
public:
    CPropertyEnumeration(const char16_t* name, uint32_t index, const char16_t* const* options, uint32_t flags);

    /// The pair {option list, index}.
    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeEnumeration; }
    /// Does nothing when the index is the last announced one; else the base notification.
    void NotifyChanged() override;
    bool IsDefault() const override { return m_Value.index == m_DefaultIndex; }
    /// The current index becomes the default and the last announced index.
    void ResetChangeStamp() override;

    /// Clears the dirty flag, writes the index and notifies (a same index announces nothing).
    void SetIndex(uint32_t index);
    void SetIndexToOne() { SetIndex(1); }
    /// The up-to-date index (pulls when dirty).
    uint32_t GetIndex()
    {
        Pull();
        return m_Value.index;
    }
    /// The stored index without a pull, for writers that notify later.
    uint32_t& GetStoredIndex() { return m_Value.index; }
    uint32_t GetDefaultIndex() const { return m_DefaultIndex; }
    const char16_t* const* GetOptions() const { return m_Value.options; }

    /// The i-th option text; null past the end.
    const char16_t* GetOptionText(uint32_t i) const;
    /// The index of the first option equal to the text; 0 (the first option) when none is.
    uint32_t FindOptionIndex(std::u16string_view text) const;
    /// Sets the index to FindOptionIndex(text) without notifying.
    void SetValueText(std::u16string_view text);
    /// The current option's text; null for an empty list or an index past the end.
    const char16_t* GetValueText() const;

private:
    EnumerationValue m_Value;
    uint32_t m_DefaultIndex;
    uint32_t m_LastAnnouncedIndex;
};
