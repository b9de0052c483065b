#pragma once
// Shared by the sources that fill the conversion and equality tables (Convert.cpp, ConvertText.cpp,
// ConvertBytes.cpp, ConvertStream.cpp): typed cell makers, so that a cell is written as a function
// of the typed values.
#include "engine/core/Convert.h"
#include "engine/core/ValueType.h"

#include <type_traits>

using ConversionTable = ConversionRoutine[ValueTypeCount][ValueTypeCount];
using EqualityTable = EqualityRoutine[ValueTypeCount][ValueTypeCount];

/// A conversion cell from a captureless lambda (TTarget&, const TSource&) answering bool or nothing
/// (nothing meaning it cannot fail).
template <class TTarget, class TSource, class TFunction>
ConversionRoutine MakeConversion(TFunction)
{
    return [](void* target, const void* source) -> bool {
        TFunction function;
        auto& typedTarget = *static_cast<TTarget*>(target);
        const auto& typedSource = *static_cast<const TSource*>(source);
        if constexpr (std::is_void_v<decltype(function(typedTarget, typedSource))>)
        {
            function(typedTarget, typedSource);
            return true;
        }
        else
            return function(typedTarget, typedSource);
    };
}

/// An equality cell from a captureless lambda (const TFirst&, const TSecond&) -> bool.
template <class TFirst, class TSecond, class TFunction>
EqualityRoutine MakeEquality(TFunction)
{
    return [](const void* first, const void* second) -> bool {
        TFunction function;
        return function(*static_cast<const TFirst*>(first), *static_cast<const TSecond*>(second));
    };
}

/// The cells of the text forms ([String][T] and [T][String]).
void FillTextConversions(ConversionTable& table);
/// The cells of the byte forms ([Byte Vector][list] and [list][Byte Vector]).
void FillByteConversions(ConversionTable& table);
/// The cells [Stream][list]: a list's byte form written to a stream writer.
void FillStreamConversions(ConversionTable& table);
