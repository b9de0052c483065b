/*
 * Turns bounded text into numbers without needing a terminator. Each parser answers zero for a
 * null start, and a shared helper steps over blank space and the sign, so the magnitude is read
 * unsigned and the sign applied last. The integer parsers also share a digit reader whose overflow
 * flag they must test before using the magnitude. Text after the number is ignored.
 */
#include "engine/model/FbxNumber.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace
{
// Skips blank space and reads the sign; true when the number is negative.
bool Lead(const char*& at, const char* end)
{
    // Moves the caller's pointer, which ParseCDouble relies on: std::from_chars accepts neither
    // leading blanks nor a '+'.
    while (at < end && IsCSpace(*at))
        ++at;
    if (at < end && (*at == '-' || *at == '+'))
        return *at++ == '-';
    return false;
}

// The digits as an unsigned magnitude; `overflow` when it passes 64 bits.
uint64_t Digits(const char*& at, const char* end, bool& overflow)
{
    uint64_t value = 0;
    overflow = false;
    for (; at < end && *at >= '0' && *at <= '9'; ++at)
    {
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        // Tests before multiplying, so value never wraps: after 1844674407370955161 a 5 still fits
        // and a 6 does not. The loop runs on to consume the remaining digits.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            overflow = true;
        else
            value = value * 10 + digit;
    }
    return value;
}
}

int64_t ParseCInt64(const char* begin, const char* end)
{
    if (begin == nullptr)
        return 0;
    const bool negative = Lead(begin, end);
    bool overflow = false;
    const uint64_t magnitude = Digits(begin, end, overflow);
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // The negative range reaches one further, to kMax + 1. Negating while still unsigned avoids
    // signed overflow there.
    if (negative)
        return overflow || magnitude > kMax + 1 ? std::numeric_limits<int64_t>::min()
                                                : static_cast<int64_t>(0 - magnitude);
    return overflow || magnitude > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

// The 64-bit clamp comes before the cut, so 4294967297 gives 1 and 99999999999999999999 gives -1.
int32_t ParseCInt(const char* begin, const char* end)
{
    return static_cast<int32_t>(static_cast<uint64_t>(ParseCInt64(begin, end)));
}

uint64_t ParseCUInt64(const char* begin, const char* end)
{
    if (begin == nullptr)
        return 0;
    const bool negative = Lead(begin, end);
    bool overflow = false;
    const uint64_t magnitude = Digits(begin, end, overflow);
    if (overflow)
        return std::numeric_limits<uint64_t>::max();
    return negative ? 0 - magnitude : magnitude;
}

double ParseCDouble(const char* begin, const char* end)
{
    if (begin == nullptr)
        return 0.0;
    const bool negative = Lead(begin, end);
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec == std::errc::result_out_of_range)
    {
        // strtod's answers: the largest magnitude for an overflow, zero for an underflow.
        int64_t exponent = 0;
        // std::from_chars leaves value unchanged on a range error, so the exponent's sign decides:
        // 1e-400 gives 0 and 1e400 gives HUGE_VAL.
        for (const char* e = begin; e < end; ++e)
            if (*e == 'e' || *e == 'E')
            {
                exponent = ParseCInt64(e + 1, end);
                break;
            }
        value = exponent < 0 ? 0.0 : HUGE_VAL;
    }
    else if (result.ec != std::errc())
        return 0.0;
    return negative ? -value : value;
}
