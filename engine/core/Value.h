#pragma once
// How a value of each value type (ValueType.h) is held in memory. The conversion and equality
// cells receive untyped pointers to exactly these shapes, and the byte form of a list is the
// memory of its element array, so the fixed shapes below carry no padding.
//
//   Error                 no value
//   Node, Property        CHandle (engine/core/Object.h): a counted handle of the node or property
//   Reference             CPropertyLink: the link's text and its resolved target
//   Enumeration           EnumerationValue
//   String                std::u16string
//   Event                 CPostedEvent (engine/core/Event.h): the event an Event property posts
//   Bool                  uint8_t, 0 or 1 (one byte, as node files and the remote link carry it)
//   BoolX2, BoolX3        BoolX2, BoolX3
//   S32, U32, F32, F64    int32_t, uint32_t, float, double
//   S32X2 ... U32X4       the structs below; F32X2 ... F32X4X4 come from MathUtil.h
//   Byte, U8X4            uint8_t, U8X4
//   Stream                CStreamWriter (engine/files/Stream.h); only ever a conversion target
//   Reference Vector      std::vector<CPropertyLink>
//   String Vector         StringVector
//   the number lists      std::vector of the element shape (U32Vector ... U8X4Vector below)
//   Node Set              std::vector<CHandle>
#include "engine/core/MathUtil.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

// The byte form of the lists is their memory; it is little-endian by definition.
static_assert(std::endian::native == std::endian::little, "the byte forms assume a little-endian host");

/// Bool components are one byte each, 0 or 1.
struct BoolX2
{
    uint8_t x, y;
};

struct BoolX3
{
    uint8_t x, y, z;
};

struct S32X2
{
    int32_t x, y;
};

struct S32X3
{
    int32_t x, y, z;
};

struct S32X4
{
    int32_t x, y, z, w;
};

struct U32X2
{
    uint32_t x, y;
};

struct U32X3
{
    uint32_t x, y, z;
};

struct U32X4
{
    uint32_t x, y, z, w;
};

/// Four bytes in storage order (a colour r, g, b, a, or four bone indices).
struct U8X4
{
    uint8_t x, y, z, w;
};

/// An Enumeration value: the option list belongs to the property (a constant array of texts ended
/// by a null pointer, not owned); conversions change only the index.
struct EnumerationValue
{
    const char16_t* const* options;
    uint32_t index;
};

static_assert(sizeof(BoolX2) == 2 && sizeof(BoolX3) == 3 && sizeof(U8X4) == 4, "no padding in byte vectors");
static_assert(sizeof(S32X2) == 8 && sizeof(S32X3) == 12 && sizeof(S32X4) == 16, "no padding in S32 vectors");
static_assert(sizeof(U32X2) == 8 && sizeof(U32X3) == 12 && sizeof(U32X4) == 16, "no padding in U32 vectors");

using StringVector = std::vector<std::u16string>;
using U32Vector = std::vector<uint32_t>;
using U32X2Vector = std::vector<U32X2>;
using U32X3Vector = std::vector<U32X3>;
using U32X4Vector = std::vector<U32X4>;
using S32Vector = std::vector<int32_t>;
using F32Vector = std::vector<float>;
using F32X2Vector = std::vector<F32X2>;
using F32X3Vector = std::vector<F32X3>;
using F32X4Vector = std::vector<F32X4>;
using F32X4X4Vector = std::vector<F32X4X4>;
using ByteVector = std::vector<uint8_t>;
using U8X4Vector = std::vector<U8X4>;
