#pragma once
// The game's history years and the fractions of its range that the player's configuration keeps
// ("/Tarvion/User/Configuration/Game/YearHistoryStart": 0 the range's first year, 1 its last).
// The new-game page writes the fraction and a new game reads it back as its start year, so both
// sides must place a year the same way.
#include <cstdint>

/// round((1 - s) x first + s x last), halves away from zero.
int32_t StartYearOfFraction(float fraction, int32_t first, int32_t last);
/// (1 - s) x first + s x last truncated towards zero (the culture choice's test).
int32_t TruncatedYearOfFraction(float fraction, int32_t first, int32_t last);
/// (year - first) / (last - first); 0 for a history of a single year.
float FractionOfStartYear(int32_t year, int32_t first, int32_t last);
