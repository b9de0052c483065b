#pragma once
// The engine's linear congruential generators. Each steps as seed = seed x 214,013 + 13,737,667
// (modulo 2^32) and draws the seed's high 16 bits; the seeds are 0 until set.
#include <cstdint>

/// Draws from the shared generator: 0 to 65,535. The game reseeds it from its `Seed` setting.
uint32_t NextRandom();
/// The shared generator's seed, so that a caller may draw from a seed of its own and put the old one back.
uint32_t GetRandomSeed();
void SetRandomSeed(uint32_t seed);

/// Draws from the second generator, kept apart for sequences that must repeat from a known seed
/// (star fields, the local play state) whatever else draws from the shared one.
uint32_t NextRandom2();
void SetRandomSeed2(uint32_t seed);

/// Draws from the effects' generator: what is drawn per frame or per real second (particles,
/// the view's post-processing noise, previews, file checks). It never touches the shared
/// generator, so that a game's sequence does not depend on how many frames were drawn.
uint32_t NextEffectRandom();
/// Tests that need repeatable effects seed it.
void SetEffectRandomSeed(uint32_t seed);
