// The byte forms of values: node-file blobs read into every list type, and the typed byte form the
// remote link reads from a stream. The first byte picks the form and the type. A list read from
// bytes writes the bytes it kept; a value read from a stream writes the bytes it read.
// Reader: engine/core/ConvertBytes.cpp engine/core/ConvertStream.cpp
#include "engine/core/Convert.h"
#include "engine/core/Value.h"
#include "engine/core/ValueType.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <cstring>

namespace
{
template <class T>
void CheckByteForm(uint32_t type, const ByteVector& bytes)
{
    T list;
    if (!ConvertValue(&list, type, &bytes, ValueTypeByteVector))
        return;
    ByteVector written;
    if (!ConvertValue(&written, ValueTypeByteVector, &list, type))
        FuzzAbort("a list read from bytes writes bytes");
    const size_t kept = bytes.size() / sizeof(typename T::value_type) * sizeof(typename T::value_type);
    if (written.size() != kept || (kept != 0 && std::memcmp(written.data(), bytes.data(), kept) != 0))
        FuzzAbort("a list read from bytes writes the whole elements it read");
    // The stream cell, where the list has one, writes the same bytes.
    CVectorWriter writer;
    if (GetConversionCell(ValueTypeStream, type) != nullptr &&
        (!ConvertValue(&writer, ValueTypeStream, &list, type) || writer.data != written))
        FuzzAbort("a list writes its byte form to a stream");
}

template <class T>
void CheckStreamForm(uint32_t type, const uint8_t* data, size_t size)
{
    CMemoryReader reader(data, size);
    T value{};
    if (!ReadValueBinary(&value, type, &reader))
        return;
    CVectorWriter writer;
    if (!WriteValueBinary(&writer, &value, type))
        FuzzAbort("a value read from a stream writes");
    const size_t read = static_cast<size_t>(reader.Tell());
    // Bool reads any byte and writes 0 or 1; the other forms write what they read.
    if (type != ValueTypeBool &&
        (writer.data.size() != read || std::memcmp(writer.data.data(), data, read) != 0))
        FuzzAbort("a value read from a stream writes the bytes it read");
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    if ((pick & 0x80) == 0)
    {
        const ByteVector bytes(data, data + size);
        switch (pick % 8)
        {
        case 0: CheckByteForm<U32Vector>(ValueTypeU32Vector, bytes); break;
        case 1: CheckByteForm<S32Vector>(ValueTypeS32Vector, bytes); break;
        case 2: CheckByteForm<F32Vector>(ValueTypeF32Vector, bytes); break;
        case 3: CheckByteForm<F32X2Vector>(ValueTypeF32X2Vector, bytes); break;
        case 4: CheckByteForm<F32X3Vector>(ValueTypeF32X3Vector, bytes); break;
        case 5: CheckByteForm<F32X4Vector>(ValueTypeF32X4Vector, bytes); break;
        case 6: CheckByteForm<U8X4Vector>(ValueTypeU8X4Vector, bytes); break;
        default: CheckByteForm<ByteVector>(ValueTypeByteVector, bytes); break;
        }
    }
    else
    {
        switch (pick % 5)
        {
        case 0: CheckStreamForm<std::u16string>(ValueTypeString, data, size); break;
        case 1: CheckStreamForm<uint8_t>(ValueTypeBool, data, size); break;
        case 2: CheckStreamForm<int32_t>(ValueTypeS32, data, size); break;
        case 3: CheckStreamForm<float>(ValueTypeF32, data, size); break;
        default: CheckStreamForm<F32X3>(ValueTypeF32X3, data, size); break;
        }
    }
    FuzzForgetEvents();
    return 0;
}
