// The text forms of every value type, as node files, links and the console hand them over: the
// first byte picks the type, the rest is the UTF-16LE text. A text that reads is written again, and
// the written text must read back to a value that writes the same text.
// Reader: engine/core/Convert.cpp engine/core/ConvertText.cpp engine/core/ConvertLinks.cpp
#include "engine/core/Convert.h"
#include "engine/core/Event.h"
#include "engine/core/Object.h"
#include "engine/core/PropertyLink.h"
#include "engine/core/Value.h"
#include "engine/core/ValueType.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace
{
// The null entry ends the list. Both starting values of the enumeration case point here, so the
// array has to outlive the check.
const char16_t* const kOptions[] = {u"Off", u"On", u"Auto", nullptr};

// Takes text to first to written to second to again, and compares the two written texts rather
// than the values, so T needs no equality operator. The caller supplies both starting values
// because some types carry context that the text alone does not give.
template <class T>
void Check(uint32_t type, const std::u16string& text, T first, T second)
{
    // A refused text is a valid outcome and ends the check without a failure.
    if (!ConvertValue(&first, type, &text, ValueTypeString))
        return;
    std::u16string written;
    if (!ConvertValue(&written, ValueTypeString, &first, type))
        return;
    std::u16string again;
    // From here on a refusal is a failure: written came from the converter itself. It is read into
    // second, which first never touched, so a part lost in writing cannot survive unnoticed in a
    // reused value.
    if (!ConvertValue(&second, type, &written, ValueTypeString) ||
        !ConvertValue(&again, ValueTypeString, &second, type))
        FuzzAbort("a written text reads back");
    // The input text is left out of the comparison, since one value may be spelled in several
    // ways; only the written form has to be stable.
    if (again != written)
        FuzzAbort("a written text reads back to the same value");
}

// For types whose value-initialised form is a sufficient starting point.
template <class T>
void Check(uint32_t type, const std::u16string& text)
{
    Check<T>(type, text, T{}, T{});
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    if (size == 0)
        return 0;
    // The seed writer stores type numbers below the count, so the remainder leaves its seeds on
    // their intended type.
    const uint32_t type = data[0] % ValueTypeCount;
    // An input of one byte gives an empty text, which is still checked.
    const std::u16string text = FuzzUnits(data + 1, size - 1);
    // ConvertValue is told the type by number, so each case must name the C++ type that stores
    // that number's value. Several numbers may share one storage type, as Bool and Byte share
    // uint8_t.
    switch (type)
    {
    case ValueTypeNode: Check<CHandle>(type, text); break;
    case ValueTypeProperty: Check<CHandle>(type, text); break;
    case ValueTypeReference: Check<CPropertyLink>(type, text); break;
    // Both values get the same options and start at index 0.
    case ValueTypeEnumeration: Check<EnumerationValue>(type, text, {kOptions, 0}, {kOptions, 0}); break;
    case ValueTypeString: Check<std::u16string>(type, text); break;
    case ValueTypeEvent: Check<CPostedEvent>(type, text, CPostedEvent(u"Fuzz"), CPostedEvent(u"Fuzz")); break;
    case ValueTypeBool: Check<uint8_t>(type, text); break;
    case ValueTypeBoolX2: Check<BoolX2>(type, text); break;
    case ValueTypeBoolX3: Check<BoolX3>(type, text); break;
    case ValueTypeS32: Check<int32_t>(type, text); break;
    case ValueTypeS32X2: Check<S32X2>(type, text); break;
    case ValueTypeS32X3: Check<S32X3>(type, text); break;
    case ValueTypeS32X4: Check<S32X4>(type, text); break;
    case ValueTypeU32: Check<uint32_t>(type, text); break;
    case ValueTypeU32X2: Check<U32X2>(type, text); break;
    case ValueTypeU32X3: Check<U32X3>(type, text); break;
    case ValueTypeU32X4: Check<U32X4>(type, text); break;
    case ValueTypeF32: Check<float>(type, text); break;
    case ValueTypeF32X2: Check<F32X2>(type, text); break;
    case ValueTypeF32X3: Check<F32X3>(type, text); break;
    case ValueTypeF32X4: Check<F32X4>(type, text); break;
    case ValueTypeF32X4X4: Check<F32X4X4>(type, text); break;
    case ValueTypeByte: Check<uint8_t>(type, text); break;
    case ValueTypeU8X4: Check<U8X4>(type, text); break;
    case ValueTypeF64: Check<double>(type, text); break;
    case ValueTypeReferenceVector: Check<std::vector<CPropertyLink>>(type, text); break;
    case ValueTypeStringVector: Check<StringVector>(type, text); break;
    case ValueTypeU32Vector: Check<U32Vector>(type, text); break;
    case ValueTypeU32X2Vector: Check<U32X2Vector>(type, text); break;
    case ValueTypeU32X3Vector: Check<U32X3Vector>(type, text); break;
    case ValueTypeU32X4Vector: Check<U32X4Vector>(type, text); break;
    case ValueTypeS32Vector: Check<S32Vector>(type, text); break;
    case ValueTypeF32Vector: Check<F32Vector>(type, text); break;
    case ValueTypeF32X2Vector: Check<F32X2Vector>(type, text); break;
    case ValueTypeF32X3Vector: Check<F32X3Vector>(type, text); break;
    case ValueTypeF32X4Vector: Check<F32X4Vector>(type, text); break;
    case ValueTypeF32X4X4Vector: Check<F32X4X4Vector>(type, text); break;
    case ValueTypeByteVector: Check<ByteVector>(type, text); break;
    case ValueTypeU8X4Vector: Check<U8X4Vector>(type, text); break;
    case ValueTypeNodeSet: Check<std::vector<CHandle>>(type, text); break;
    default: break;  // Error has no value; Stream is only ever written to
    }
    FuzzForgetEvents();
    return 0;
}
