#pragma once
// The engine's one log function: every message of the engine and the game goes through it.
#include <cstdint>

/// Levels: 1 debug (dropped), 2 information, 4 warning, 8 error.
/// The format is printf-style over UTF-16: "%ls" and "%s" take const char16_t*, "%hs" takes const char*.
void PrintLog(uint32_t level, const char16_t* format, ...);
