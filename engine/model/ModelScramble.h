#pragma once
// The game's own model files are binary FBX files in a scrambled form: the magic "BrevalinFBX
// Binary" in place of the standard one and every later byte XOR-ed with a fixed key. The key lives
// here only; the engine's loaders and the scrambling program both use it. Pure functions over a
// caller's buffer, safe on any thread.
#include <cstddef>
#include <cstdint>

/// The fixed key: byte i of a file (counted from its start) is combined with kModelFileKey[i % 23].
extern const uint8_t kModelFileKey[23];

/// Turns a scrambled file back into standard binary FBX in place; any other buffer is left alone.
void UnscrambleModelFile(uint8_t* buffer, size_t length);
/// Turns a standard binary FBX file into the scrambled form in place; any other buffer is left
/// alone (scrambling is the same XOR as unscrambling).
void ScrambleModelFile(uint8_t* buffer, size_t length);
