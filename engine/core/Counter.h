#pragma once
// Microsecond readings of the high-resolution performance counter, for stamps of which only
// differences count (trail points). Tests put a clock of their own in its place.
#include <cstdint>

/// The counter now, in microseconds (the platform's monotonic clock unless a source is set).
uint64_t ReadCounterMicroseconds();
/// Replaces the counter's source; null restores the platform clock.
void SetCounterMicrosecondsSource(uint64_t (*source)());
