#include "game/app/HistoryYear.h"

#include <algorithm>
#include <cmath>

int32_t StartYearOfFraction(float fraction, int32_t first, int32_t last)
{
    const double s = fraction;
    const double year = std::round((1.0 - s) * first + s * last);
    return static_cast<int32_t>(std::clamp(year, -2147483647.0, 2147483647.0));
}

int32_t TruncatedYearOfFraction(float fraction, int32_t first, int32_t last)
{
    const double s = fraction;
    const double year = std::trunc((1.0 - s) * first + s * last);
    return static_cast<int32_t>(std::clamp(year, -2147483647.0, 2147483647.0));
}

float FractionOfStartYear(int32_t year, int32_t first, int32_t last)
{
    // A history of one year has no fraction to give: any year is its start.
    if (last == first)
        return 0.0f;
    float fraction = static_cast<float>((static_cast<double>(year) - first) / (static_cast<double>(last) - first));
    // The nearest float may read back a hair past the year, which the culture choice's truncation
    // turns into the next year (8000 years after -12000 read as -6999): step towards the year
    // until both readings give it back.
    const float towards = (year > TruncatedYearOfFraction(fraction, first, last)) == (last > first) ? 2.0f : -1.0f;
    for (int step = 0; step < 8 && TruncatedYearOfFraction(fraction, first, last) != year; ++step)
        fraction = std::nextafter(fraction, towards);
    return fraction;
}
