// Interim log: writes the unformatted line to standard error until the full log lands.
#include "engine/core/Log.h"

#include <cstdio>

void PrintLog(uint32_t level, const char16_t* format, ...)
{
    if (level < 2 || format == nullptr)
        return;
    for (const char16_t* p = format; *p != 0; ++p)
        std::fputc(*p < 0x80 ? static_cast<char>(*p) : '?', stderr);
    std::fputc('\n', stderr);
}
