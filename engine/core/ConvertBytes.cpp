// The byte form of the eight lists that have one: the elements in list order in their stored layout,
// little-endian, with no header and no count. It is the content of node-file blobs, so whole element
// arrays are copied at once.
#include "engine/core/ConvertCells.h"
#include "engine/core/Value.h"

#include <cstring>

namespace
{
template <class TElement>
ConversionRoutine MakeByteWriter()
{
    return MakeConversion<ByteVector, std::vector<TElement>>([](ByteVector& bytes, const std::vector<TElement>& list) {
        bytes.resize(list.size() * sizeof(TElement));
        if (!list.empty())
            std::memcpy(bytes.data(), list.data(), bytes.size());
    });
}

// Bytes after the last whole element are ignored.
template <class TElement>
ConversionRoutine MakeByteReader()
{
    return MakeConversion<std::vector<TElement>, ByteVector>([](std::vector<TElement>& list, const ByteVector& bytes) {
        list.resize(bytes.size() / sizeof(TElement));
        if (!list.empty())
            std::memcpy(static_cast<void*>(list.data()), bytes.data(), list.size() * sizeof(TElement));
    });
}

template <class TElement>
void FillByteForm(ConversionTable& table, uint32_t listType)
{
    table[ValueTypeByteVector][listType] = MakeByteWriter<TElement>();
    table[listType][ValueTypeByteVector] = MakeByteReader<TElement>();
}
}

void FillByteConversions(ConversionTable& table)
{
    FillByteForm<uint32_t>(table, ValueTypeU32Vector);
    FillByteForm<int32_t>(table, ValueTypeS32Vector);
    FillByteForm<float>(table, ValueTypeF32Vector);
    FillByteForm<F32X2>(table, ValueTypeF32X2Vector);
    FillByteForm<F32X3>(table, ValueTypeF32X3Vector);
    FillByteForm<F32X4>(table, ValueTypeF32X4Vector);
    FillByteForm<U8X4>(table, ValueTypeU8X4Vector);
}
