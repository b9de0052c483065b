#pragma once
// The engine's one log function: every message of the engine and the game goes through it.
#include <cstdint>

/// The levels a line is printed at. Their values are also what a "Log" event carries, so they stay fixed.
constexpr uint32_t kLogDebug = 1;   ///< dropped: never written nor posted
constexpr uint32_t kLogInfo = 2;
constexpr uint32_t kLogWarning = 4; ///< written with " Warning - " before the text
constexpr uint32_t kLogError = 8;   ///< written with " ERROR - " before the text

/// Levels below kLogInfo are dropped; any other level than a warning or an error is written as information.
/// The format is printf-style over UTF-16: "%ls" and "%s" take const char16_t*, "%hs" takes const char*.
/// Each accepted line is posted as a "Log" event (the stamped line with its NUL, then the level as
/// 32 bits) and appended to "Log.txt" under Documents/Brevalin Games/<application name>. The
/// first line of a run keeps the previous run's "Log.txt" as "Log.old.txt".
/// A line equal to the previous one (same level prefix, same text) is dropped.
void PrintLog(uint32_t level, const char16_t* format, ...);

/// For tests only: forgets the previous line and the log folder, so the next line is the first of
/// a run again (the folder is composed anew and "Log.txt" started anew). The engine never calls it.
void ResetLogForTesting();
