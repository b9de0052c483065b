/*
 * Converts a model file in place between its standard and scrambled forms. One routine serves both
 * directions, since a second XOR with the same key undoes the first.
 */
#include "engine/model/ModelScramble.h"

#include <cstring>

// Any fixed 23 bytes serve; changing them makes every scrambled model unreadable.
const uint8_t kModelFileKey[23] = {0x5D, 0xA3, 0x17, 0xC8, 0x2E, 0x91, 0x4B, 0xF6, 0x0A, 0x7C, 0xE5, 0x38,
                                   0xB2, 0x69, 0xD4, 0x03, 0x8F, 0x56, 0xAB, 0x21, 0xEC, 0x74, 0x1F};

namespace
{
constexpr size_t kMagicSize = 18;
constexpr char kScrambled[] = "BrevalinFBX Binary";
constexpr char kStandard[] = "Kaydara FBX Binary";

void Swap(uint8_t* buffer, size_t length, const char* from, const char* to)
{
    if (length < kMagicSize || std::memcmp(buffer, from, kMagicSize) != 0)
        return;
    std::memcpy(buffer, to, kMagicSize);
    // i counts from the start of the file: byte 18 uses key byte 18, byte 23 uses key byte 0.
    for (size_t i = kMagicSize; i < length; ++i)
        buffer[i] ^= kModelFileKey[i % sizeof(kModelFileKey)];
}
}

void UnscrambleModelFile(uint8_t* buffer, size_t length)
{
    Swap(buffer, length, kScrambled, kStandard);
}

void ScrambleModelFile(uint8_t* buffer, size_t length)
{
    Swap(buffer, length, kStandard, kScrambled);
}
