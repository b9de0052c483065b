/*
 * Converts, filters, splits, hashes and compares texts with free functions that keep no state
 * between calls. The UTF-8, narrow and Base64-encoding functions clear their output first, so a
 * null input leaves it empty, whereas KeepPrintableAscii and SplitString append to what the caller
 * passes in. Both Base64Decode overloads share one template decoder and differ only in where it
 * writes each byte. That decoder lets IsBase64Char admit a unit before Base64Position turns it
 * into six bits.
 */
#include "engine/core/StringUtil.h"

#include <algorithm>
#include <cstring>

namespace
{
// The key of the game's hidden texts. Every unit has a non-zero high byte, so scrambled ASCII
// never contains a NUL unit.
constexpr char16_t kDescrambleKey[4] = {0x5A3C, 0x1F7E, 0x6B29, 0x2D41};

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
} // namespace

void Utf8ToWide(std::u16string& out, const char* utf8)
{
    out.clear();
    if (utf8 == nullptr)
        return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;
    size_t count = 0;
    for (const unsigned char* q = p; *q != 0; ++q)
    {
        // Counts the bytes that start a character, since each of them yields at most one unit
        // below. This keeps index within the size given to assign, even for malformed input. "é"
        // is C3 A9: C3 counts, A9 does not, so one unit is reserved.
        if (*q < 0x80 || *q >= 0xC0)
            ++count;
    }
    out.assign(count, 0);
    size_t index = 0;
    // A missing continuation byte reads as 0 and decoding stops at the NUL, so a truncated
    // sequence at the end of the text never reads past it.
    auto next = [&p]() -> unsigned { return *p != 0 ? *p++ & 0x3Fu : 0u; };
    while (*p != 0)
    {
        // A lead byte of F0 to F7 writes its "?" without consuming what follows. Its continuation
        // bytes then come through here one by one and are dropped by the branch below 0xC0.
        const unsigned b = *p++;
        if (b < 0x80)
            out[index++] = static_cast<char16_t>(b);
        else if (b < 0xC0)
            continue;
        else if (b < 0xE0)
        {
            const unsigned c1 = next();
            out[index++] = static_cast<char16_t>(((b & 0x1F) << 6) | c1);
        }
        else if (b < 0xF0)
        {
            const unsigned c1 = next();
            // The two reads stay in separate statements because next() advances p, and the
            // operands of | have no fixed evaluation order. "€" is E2 82 AC: 0x2000 | 0x80 | 0x2C
            // gives 0x20AC.
            const unsigned c2 = next();
            out[index++] = static_cast<char16_t>(((b & 0x0F) << 12) | (c1 << 6) | c2);
        }
        else if (b < 0xF8)
            out[index++] = u'?';
        else
            ++index;
    }
}

void WideToUtf8(std::string& out, const char16_t* text)
{
    out.clear();
    if (text == nullptr)
        return;
    for (; *text != 0; ++text)
    {
        const unsigned u = *text;
        if (u < 0x80)
            out += static_cast<char>(u);
        else if (u < 0x800)
        {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
}

void WideToNarrow(std::string& out, const char16_t* text)
{
    out.clear();
    if (text == nullptr)
        return;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text & 0xFF);
}

void NarrowToWide(std::u16string& out, const char* text, size_t length)
{
    out.clear();
    if (text == nullptr)
        return;
    // The length is tested before text[i], so a counted text needs no NUL. Going through unsigned
    // char keeps bytes from 0x80 up positive: 0xE9 becomes 0x00E9 and not 0xFFE9 where char is
    // signed.
    for (size_t i = 0; (length == 0 || i < length) && text[i] != 0; ++i)
        out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
}

void Base64Encode(std::u16string& out, const void* bytes, size_t count)
{
    out.clear();
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    if (p == nullptr)
        return;
    out.reserve((count + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 3 <= count because count - 3 would wrap to a huge value for inputs shorter
    // than three bytes.
    for (; i + 3 <= count; i += 3)
    {
        // Three bytes form one 24-bit number that is cut into four 6-bit digits. "Man" is
        // 0x4D616E, which gives 19, 22, 5 and 46, so "TWFu".
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += static_cast<char16_t>(kBase64Alphabet[v >> 18]);
        out += static_cast<char16_t>(kBase64Alphabet[(v >> 12) & 0x3F]);
        out += static_cast<char16_t>(kBase64Alphabet[(v >> 6) & 0x3F]);
        out += static_cast<char16_t>(kBase64Alphabet[v & 0x3F]);
    }
    if (count - i == 1)
    {
        // One byte left over fills the first digit and two bits of the second; the rest are zero.
        // "M" gives 19 and 16, so "TQ==".
        const uint32_t v = uint32_t(p[i]) << 16;
        out += static_cast<char16_t>(kBase64Alphabet[v >> 18]);
        out += static_cast<char16_t>(kBase64Alphabet[(v >> 12) & 0x3F]);
        out += u"==";
    }
    else if (count - i == 2)
    {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8);
        out += static_cast<char16_t>(kBase64Alphabet[v >> 18]);
        out += static_cast<char16_t>(kBase64Alphabet[(v >> 12) & 0x3F]);
        out += static_cast<char16_t>(kBase64Alphabet[(v >> 6) & 0x3F]);
        out += u'=';
    }
}

bool IsBase64Char(char16_t unit)
{
    // ASCII only: a letter of another script is no Base64 digit, and must end the text rather
    // than decode as some position outside the alphabet.
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z') || (unit >= '0' && unit <= '9') || unit == '+' ||
           unit == '/';
}

namespace
{
// Expects a unit that IsBase64Char has accepted. It does no check of its own, and whatever is not
// matched earlier comes out as 63.
unsigned Base64Position(char16_t unit)
{
    if (unit >= 'A' && unit <= 'Z')
        return unit - 'A';
    if (unit >= 'a' && unit <= 'z')
        return unit - 'a' + 26;
    if (unit >= '0' && unit <= '9')
        return unit - '0' + 52;
    return unit == '+' ? 62 : 63;
}

// Decodes into write(byte) and returns the number of bytes.
template <typename Write>
size_t DecodeBase64(const char16_t* text, Write write)
{
    if (text == nullptr)
        return 0;
    size_t written = 0;
    unsigned group[4];
    size_t filled = 0;
    // A terminating NUL is no Base64 digit either, so this test also ends the loop at the end of
    // the text. White space or a line break stops the decoding as well.
    for (; *text != u'=' && IsBase64Char(*text); ++text)
    {
        group[filled++] = Base64Position(*text);
        if (filled == 4)
        {
            // The cast to uint8_t cuts off the bits that belong to the previous byte. For "TWFu"
            // the second byte is (22 << 4) | (5 >> 2) = 353, which is cut to 97, "a".
            write(written++, static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
            write(written++, static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2)));
            write(written++, static_cast<uint8_t>((group[2] << 6) | group[3]));
            filled = 0;
        }
    }
    // An incomplete last group still gives its whole bytes, with or without "=": two digits make
    // one byte, three make two. A single digit holds only six bits and is dropped.
    if (filled >= 2)
        write(written++, static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
    if (filled == 3)
        write(written++, static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2)));
    return written;
}
} // namespace

uint8_t* Base64Decode(uint8_t* output, const char16_t* text)
{
    if (output != nullptr)
        DecodeBase64(text, [output](size_t i, uint8_t b) { output[i] = b; });
    return output;
}

size_t Base64Decode(std::vector<uint8_t>& output, const char16_t* text)
{
    output.clear();
    DecodeBase64(text, [&output](size_t, uint8_t b) { output.push_back(b); });
    return output.size();
}

void DescrambleText(std::u16string& out, const std::u16string& in)
{
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = static_cast<char16_t>(in[i] ^ kDescrambleKey[i % 4]);
}

int CompareWideBounded(const char16_t* a, const char16_t* b, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        // The NUL test comes before the comparison, so a text equals any longer text that begins
        // with it: "ab" against "abc" gives 0.
        if (a[i] == 0 || b[i] == 0)
            return 0;
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// Null and empty text both give 7. The unsigned arithmetic wraps on long texts, which is well
// defined. "ab" gives 7 * 31 + 97 = 314, then 314 * 31 + 98 = 9832.
uint32_t HashWideString(const char16_t* text)
{
    uint32_t h = 7;
    if (text != nullptr)
    {
        for (; *text != 0; ++text)
            h = h * 31 + *text;
    }
    return h;
}

void ReplaceChar(std::u16string& text, char16_t from, char16_t to)
{
    std::replace(text.begin(), text.end(), from, to);
}

void KeepPrintableAscii(std::u16string& out, const char16_t* text)
{
    if (text == nullptr)
        return;
    for (; *text != 0; ++text)
    {
        if ((*text >= 32 && *text <= 126) || *text == 10)
            out += *text;
    }
}

void CopyWide(char16_t* destination, const char16_t* source, size_t count)
{
    if (count == 0)
    {
        while ((*destination++ = *source++) != 0)
        {
        }
        return;
    }
    // A counted copy does not stop at a NUL and adds none, so the caller must terminate the
    // destination when it needs that. The two ranges must not overlap.
    std::memcpy(destination, source, count * sizeof(char16_t));
}

void StripControlChars(std::u16string& text)
{
    // Tabs and line feeds go too, unlike in KeepPrintableAscii, which keeps the line feed.
    text.erase(std::remove_if(text.begin(), text.end(), [](char16_t c) { return c < 32; }), text.end());
}

void SplitString(std::vector<std::u16string>& pieces, const char16_t* text, char16_t separator)
{
    if (text == nullptr)
        text = u"";
    const char16_t* start = text;
    for (const char16_t* p = text;; ++p)
    {
        // The NUL closes the last piece just as a separator would, so "a,,b" gives "a", "" and
        // "b", and "a," gives "a" and "". Null or empty text gives one empty piece.
        if (*p == separator || *p == 0)
        {
            pieces.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == 0)
                break;
            start = p + 1;
        }
    }
}
