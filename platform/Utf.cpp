/*
 * Converts NUL-terminated strings between UTF-16 and UTF-8, one code point at a time, with no
 * shared state. Each direction decodes a code point into a 32-bit value and then encodes it again;
 * undecodable input becomes U+FFFD and the loop carries on.
 */
#include "platform/Utf.h"

#include <cstdint>

std::string ToUtf8(const char16_t* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (size_t i = 0; text[i] != 0; ++i)
    {
        uint32_t c = text[i];
        // Looking at text[i + 1] stays inside the string, because text[i] is not the terminator.
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
        {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
        else
        {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string ToUtf16(const char* text)
{
    std::u16string out;
    if (text == nullptr)
        return out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0)
    {
        uint32_t c = *p;
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        ++p;
        if (extra < 0)
        {
            out += u'\xFFFD';
            continue;
        }
        c &= extra == 0 ? 0x7F : extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07;
        bool bad = false;
        for (int k = 0; k < extra; ++k)
        {
            // The offending byte is not consumed, so it starts the next character. A string cut
            // off in mid-sequence stops here on its NUL, which the outer loop then sees.
            if ((*p & 0xC0) != 0x80)
            {
                bad = true;
                break;
            }
            c = (c << 6) | (*p & 0x3F);
            ++p;
        }
        if (bad || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            out += u'\xFFFD';
        else if (c >= 0x10000)
        {
            // The reverse of the joining above: 0x1F600 leaves 0xF600, giving D83D and DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        }
        else
            out += char16_t(c);
    }
    return out;
}
