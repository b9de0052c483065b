#pragma once
// The truncating float-to-half conversion: the texels of baked skinning animations and the half
// constants of the renderer are made by it, and the shaders read exactly these bits. It drops the
// low mantissa bits (toward zero), never rounds, and turns every value past the largest half into
// infinity. It is not the renderer's rounding conversion of mesh streams and instance blocks
// (engine/render/HalfFloat.h): the two differ at half-way values on purpose. Pure, any thread.
#include <cstdint>

/// Writes the half bits of value into destination and answers the destination.
uint16_t& FloatToHalf(uint16_t& destination, float value);

/// The half bits of value.
inline uint16_t FloatToHalf(float value)
{
    uint16_t half = 0;
    return FloatToHalf(half, value);
}
