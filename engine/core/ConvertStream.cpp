// Values and byte streams: the cells [Stream][list] and the typed byte form of the remote link.
// The stream classes live in engine/files, which links this library; only their abstract interface
// is used here (pure virtual calls need no symbol from that library), so the cells exist in every
// program without a registration step that could be forgotten.
#include "engine/core/ConvertCells.h"
#include "engine/core/Value.h"
#include "engine/files/Stream.h"

namespace
{
template <class TElement>
ConversionRoutine MakeStreamWriter()
{
    return MakeConversion<CStreamWriter, std::vector<TElement>>(
        [](CStreamWriter& writer, const std::vector<TElement>& list) {
            if (list.empty())
                return true;
            const size_t count = list.size() * sizeof(TElement);
            return writer.Write(list.data(), count) == count;
        });
}

bool WriteAll(CStreamWriter* writer, const void* bytes, size_t count)
{
    return count == 0 || writer->Write(bytes, count) == count;
}

bool ReadAll(CStreamReader* reader, void* bytes, size_t count)
{
    return count == 0 || reader->Read(bytes, count) == count;
}

bool WriteText(CStreamWriter* writer, const std::u16string& text)
{
    // The count's own write is checked too: an empty text is otherwise "written" by a writer that
    // took nothing.
    const uint32_t count = static_cast<uint32_t>(text.size());
    return WriteAll(writer, &count, sizeof(count)) && WriteAll(writer, text.data(), count * sizeof(char16_t));
}

uint64_t RemainingBytes(CStreamReader* reader)
{
    const int64_t position = reader->Tell();
    const uint64_t size = reader->Size();
    if (position < 0 || static_cast<uint64_t>(position) > size)
        return 0;
    return size - static_cast<uint64_t>(position);
}
}

void FillStreamConversions(ConversionTable& table)
{
    table[ValueTypeStream][ValueTypeU32Vector] = MakeStreamWriter<uint32_t>();
    table[ValueTypeStream][ValueTypeS32Vector] = MakeStreamWriter<int32_t>();
    table[ValueTypeStream][ValueTypeF32Vector] = MakeStreamWriter<float>();
    table[ValueTypeStream][ValueTypeF32X2Vector] = MakeStreamWriter<F32X2>();
    table[ValueTypeStream][ValueTypeF32X3Vector] = MakeStreamWriter<F32X3>();
    table[ValueTypeStream][ValueTypeF32X4Vector] = MakeStreamWriter<F32X4>();
}

bool WriteValueBinary(CStreamWriter* writer, const void* value, uint32_t type)
{
    if (writer == nullptr || value == nullptr)
        return false;
    switch (type)
    {
    case ValueTypeReference:
    {
        // The link's text, as its text form gives it.
        std::u16string text;
        if (!ConvertValue(&text, ValueTypeString, value, ValueTypeReference))
            return false;
        return WriteText(writer, text);
    }
    case ValueTypeString:
        return WriteText(writer, *static_cast<const std::u16string*>(value));
    case ValueTypeBool:
        return WriteAll(writer, value, 1);
    case ValueTypeS32:
    case ValueTypeF32:
        return WriteAll(writer, value, 4);
    case ValueTypeF32X3:
        return WriteAll(writer, value, sizeof(F32X3));
    default:
        return false;
    }
}

bool ReadValueBinary(void* value, uint32_t type, CStreamReader* reader)
{
    if (reader == nullptr || value == nullptr)
        return false;
    switch (type)
    {
    case ValueTypeString:
    {
        uint32_t count = 0;
        if (!ReadAll(reader, &count, sizeof(count)))
            return false;
        // The count comes from a peer: refuse one that the stream cannot hold rather than allocating it.
        if (uint64_t(count) * sizeof(char16_t) > RemainingBytes(reader))
            return false;
        auto& text = *static_cast<std::u16string*>(value);
        text.resize(count);
        return ReadAll(reader, text.data(), count * sizeof(char16_t));
    }
    case ValueTypeBool:
    {
        uint8_t& flag = *static_cast<uint8_t*>(value);
        if (!ReadAll(reader, &flag, 1))
            return false;
        // Bool bytes hold 0 or 1 everywhere else; a peer's 2 would read as false in some cells.
        flag = flag != 0 ? 1 : 0;
        return true;
    }
    case ValueTypeS32:
    case ValueTypeF32:
        return ReadAll(reader, value, 4);
    case ValueTypeF32X3:
        return ReadAll(reader, value, sizeof(F32X3));
    default:
        return false;
    }
}
