#pragma once
// Number conversions of FBX text values with the rules of the C library's atoi, atoll, strtoull and
// atof in the C locale, over a bounded range (the values are views into the file, not terminated
// strings). Free of any locale, so they may run on any thread.
#include <cstdint>

/// White space as isspace sees it in the C locale.
inline bool IsCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

/// strtoll's rules: leading white space, a sign, decimal digits; clamped on overflow; 0 for none.
int64_t ParseCInt64(const char* begin, const char* end);
/// atoi: the strtol result cut to 32 bits.
int32_t ParseCInt(const char* begin, const char* end);
/// strtoull's rules: a '-' negates the unsigned value; the largest value on overflow.
uint64_t ParseCUInt64(const char* begin, const char* end);
/// strtod's decimal forms (and inf, nan); 0 when the text holds no number.
double ParseCDouble(const char* begin, const char* end);
