#pragma once
// Text properties: one wide string, and a list of wide strings.
#include "engine/core/Property.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

/// A wide string; default while unchanged or empty.
class CPropertyString final : public CProperty
{
public:
    /// A null text starts empty.
    CPropertyString(const char16_t* name, const char16_t* text, uint32_t flags);

    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeString; }
    std::unique_ptr<CProperty> Clone(const char16_t* name) const override;
    bool IsDefault() const override { return m_ChangeStamp == 0 || m_Value.empty(); }

    /// The up-to-date text (pulls when dirty).
    const std::u16string& Get()
    {
        Pull();
        return m_Value;
    }
    /// The stored text without a pull, for writers that notify later or not at all.
    std::u16string& GetStored() { return m_Value; }
    /// Clears the dirty flag, writes and notifies (also when the text is the same).
    void Set(std::u16string_view text);

private:
    std::u16string m_Value;
};

/// A list of wide strings; its elements are String values.
class CPropertyStringVector final : public CProperty
{
public:
    /// Copies count texts (a null text gives an empty string).
    CPropertyStringVector(const char16_t* name, const char16_t* const* strings, size_t count, uint32_t flags);

    void* GetValuePointer() override { return &m_Value; }
    uint32_t GetType() const override { return ValueTypeStringVector; }
    uint32_t GetElementType() const override { return ValueTypeString; }
    uint32_t GetElementCount() const override { return static_cast<uint32_t>(m_Value.size()); }
    /// The address of string i; null past the end.
    void* GetElement(uint32_t element) override;
    std::unique_ptr<CProperty> Clone(const char16_t* name) const override;
    bool IsDefault() const override { return m_ChangeStamp == 0 || m_Value.empty(); }

    const StringVector& Get()
    {
        Pull();
        return m_Value;
    }
    StringVector& GetStored() { return m_Value; }
    /// Clears the dirty flag, writes and notifies.
    void Set(const StringVector& strings);

private:
    StringVector m_Value;
};
