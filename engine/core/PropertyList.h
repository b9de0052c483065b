#pragma once
// Lists of numbers (mesh, animation and layout data). A list loaded from a node file with flag
// 0x20 may leave its elements in the file until they are first needed: it then keeps a reader
// over the file (the pending stream) with the place of its bytes, and ReadElements can take a
// slice straight from there. States: empty; loaded (elements, no pending stream); pending (no
// elements, a pending stream).
#include "engine/core/Property.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

class CStreamReader;

/// The list base: the pending stream and the element-storage operations the subclasses give.
class CPropertyList : public CProperty
{
public:
    CPropertyList(const char16_t* name, uint32_t flags);
    /// Drops the pending stream.
    ~CPropertyList() override;

    /// Drops a pending stream; byte count 0 empties the list (true). Otherwise with flag 0x20
    /// keeps a clone of the stream to read later (true); without it reads the elements now (true
    /// when every byte was read). A byte range past the stream's end is refused (false, empty).
    /// Notifies in every case.
    bool SetFromStream(CStreamReader* stream, uint64_t offset, uint64_t byteCount) override;
    /// Loads pending elements first.
    bool GetAsBytes(ByteVector& bytes) override;
    /// Loads pending elements first, so that a pending list is never written out empty.
    bool GetAsString(std::u16string& text) override;
    bool WriteToStream(CStreamWriter* writer) override;
    /// Drops the pending stream when flag 0x20 is clear or elements are present, then the base.
    void NotifyChanged() override;
    /// Unchanged, or no elements and none pending (a pending list holds the file's elements).
    bool IsDefault() const override;
    /// The element's address; null past the end.
    void* GetElement(uint32_t element) override;
    /// The address of one component of one element; null when either index is out of range.
    void* GetComponent(uint32_t component, uint32_t element) override;
    /// Copies count elements from first into destination: from memory when the elements are
    /// loaded (false past the end), else straight from the pending stream.
    bool ReadElements(void* destination, uint32_t first, uint32_t count) override;

    /// Reads the pending elements into memory and drops the stream; a failed read leaves
    /// zeroed elements. Nothing when the list is not pending.
    void LoadPendingElements();
    bool IsPending() const { return m_PendingStream != nullptr; }
    /// Bytes per element.
    virtual size_t GetElementSize() const = 0;

protected:
    /// Resizes the storage to count zeroed elements and answers its first byte.
    virtual uint8_t* ResizeElements(size_t count) = 0;
    /// Frees the storage.
    virtual void FreeElements() = 0;
    virtual uint8_t* GetElementBytes() = 0;
    /// Components per element for addressing (1 for lists of scalars).
    uint32_t GetAddressableComponents() const
    {
        const uint32_t count = GetComponentCount();
        return count == 0 ? 1 : count;
    }
    /// Whether the pending bytes lie inside the stream; logs when they do not.
    bool CheckStreamRange(CStreamReader* stream, uint64_t offset, uint64_t byteCount);
    void DropPendingStream();

    std::unique_ptr<CStreamReader> m_PendingStream;
    uint64_t m_StreamOffset = 0;
    uint64_t m_StreamByteCount = 0;
};

/// A list of TElement values; lists are not cloned.
template <class TElement, uint32_t Type, uint32_t ElementType, uint32_t ComponentType, uint32_t ComponentCount>
class CPropertyVector : public CPropertyList
{
public:
    CPropertyVector(const char16_t* name, uint32_t flags) : CPropertyList(name, flags) {}

    /// The vector itself.
    void* GetValuePointer() override { return &m_Elements; }
    uint32_t GetType() const override { return Type; }
    uint32_t GetComponentType() const override { return ComponentType; }
    /// 0 for lists of scalars.
    uint32_t GetComponentCount() const override { return ComponentCount; }
    uint32_t GetElementType() const override { return ElementType; }
    uint32_t GetElementCount() const override { return static_cast<uint32_t>(m_Elements.size()); }
    size_t GetElementSize() const override { return sizeof(TElement); }

    /// The up-to-date elements (pulls when dirty; pending elements stay in the file).
    const std::vector<TElement>& Get()
    {
        Pull();
        return m_Elements;
    }
    /// The stored elements without a pull, for writers that notify later.
    std::vector<TElement>& GetStored() { return m_Elements; }
    /// Clears the dirty flag, writes and notifies.
    void Set(const std::vector<TElement>& elements)
    {
        ClearFlags(PropertyFlagDirty);
        m_Elements = elements;
        NotifyChanged();
    }
    void Set(std::vector<TElement>&& elements)
    {
        ClearFlags(PropertyFlagDirty);
        m_Elements = std::move(elements);
        NotifyChanged();
    }

protected:
    uint8_t* ResizeElements(size_t count) override
    {
        m_Elements.assign(count, TElement{});
        return reinterpret_cast<uint8_t*>(m_Elements.data());
    }
    void FreeElements() override { std::vector<TElement>().swap(m_Elements); }
    uint8_t* GetElementBytes() override { return reinterpret_cast<uint8_t*>(m_Elements.data()); }

    std::vector<TElement> m_Elements;
};

class CPropertyU32Vector final
    : public CPropertyVector<uint32_t, ValueTypeU32Vector, ValueTypeU32, ValueTypeU32, 0>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyU32X2Vector final
    : public CPropertyVector<U32X2, ValueTypeU32X2Vector, ValueTypeU32X2, ValueTypeU32, 2>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyS32Vector final
    : public CPropertyVector<int32_t, ValueTypeS32Vector, ValueTypeS32, ValueTypeS32, 0>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyF32Vector final
    : public CPropertyVector<float, ValueTypeF32Vector, ValueTypeF32, ValueTypeF32, 0>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyF32X2Vector final
    : public CPropertyVector<F32X2, ValueTypeF32X2Vector, ValueTypeF32X2, ValueTypeF32, 2>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyF32X3Vector final
    : public CPropertyVector<F32X3, ValueTypeF32X3Vector, ValueTypeF32X3, ValueTypeF32, 3>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyF32X4Vector final
    : public CPropertyVector<F32X4, ValueTypeF32X4Vector, ValueTypeF32X4, ValueTypeF32, 4>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyByteVector final
    : public CPropertyVector<uint8_t, ValueTypeByteVector, ValueTypeByte, ValueTypeByte, 0>
{
public:
    using CPropertyVector::CPropertyVector;
};

class CPropertyU8X4Vector final
    : public CPropertyVector<U8X4, ValueTypeU8X4Vector, ValueTypeU8X4, ValueTypeByte, 4>
{
public:
    using CPropertyVector::CPropertyVector;
};
