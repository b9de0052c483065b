#pragma once
// The engine's one log function: every message of the engine and the game goes through it.
#include <cstdint>

/// Levels: 1 debug (dropped), 2 information, 4 warning, 8 error.
/// The format is printf-style over UTF-16: "%ls" and "%s" take const char16_t*, "%hs" takes const char*.
/// Each accepted line is posted as a "Log" event (the stamped line with its NUL, then the level as
/// 32 bits) and appended to "Log.txt" under Documents/Brevalin Games/<application name>. The
/// first line of a run keeps the previous run's "Log.txt" as "Log.old.txt".
/// A line equal to the previous one (same level prefix, same text) is dropped.
void PrintLog(uint32_t level, const char16_t* format, ...);

/// For tests only: forgets the previous line and the log folder, so the next line is the first of
/// a run again (the folder is composed anew and "Log.txt" started anew). The engine never calls it.
void ResetLogForTesting();
