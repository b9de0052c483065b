#include "engine/core/StringUtil.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

namespace
{
// The key of the game's hidden texts. Every unit has a non-zero high byte, so scrambled ASCII
// never contains a NUL unit.
constexpr char16_t kDescrambleKey[4] = {0x5A3C, 0x1F7E, 0x6B29, 0x2D41};

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A double has at most 767 significant decimal digits and 1,074 fraction digits, so any
// precision above this prints exact digits followed by zeros: we ask for no more than this
// and write the zeros ourselves, which keeps the buffer bounded whatever precision comes in.
constexpr int kMaxConvertedPrecision = 1100;

bool IsAsciiDigit(int c)
{
    return c >= '0' && c <= '9';
}

bool IsAsciiHexDigit(int c)
{
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int ToLowerAscii(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

char ToUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// The "C" locale's white space; scanf's rules are defined over it.
bool IsScanSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ---------------------------------------------------------------------------------------------
// printf

// Collects formatted output up to a fixed number of units and silently drops the rest.
template <typename Char>
class COutput
{
public:
    COutput(std::basic_string<Char>& out, size_t limit) : m_Out(out), m_Limit(limit)
    {
        m_Out.clear();
        m_Out.reserve(std::min<size_t>(limit, 256));
    }

    bool IsFull() const { return m_Out.size() >= m_Limit; }
    void Put(Char c)
    {
        if (!IsFull())
            m_Out.push_back(c);
    }
    void Repeat(Char c, size_t n) { m_Out.append(std::min(n, m_Limit - m_Out.size()), c); }
    void PutAscii(std::string_view text)
    {
        for (char c : text)
            Put(static_cast<Char>(c));
    }
    // Narrow text in wide output reads as Latin-1; wide text in narrow output keeps what fits
    // in a byte.
    void PutUnit(char c) { Put(static_cast<Char>(static_cast<unsigned char>(c))); }
    void PutUnit(char16_t c)
    {
        if constexpr (sizeof(Char) == 1)
            Put(c <= 0xFF ? static_cast<Char>(c) : '?');
        else
            Put(c);
    }

private:
    std::basic_string<Char>& m_Out;
    size_t m_Limit;
};

enum class ESize
{
    Default,
    Char,
    Short,
    Long,
    LongLong,
    IntMax,
    Size,
    PtrDiff,
    LongDouble,
    Int32,
    Int64,
    Narrow, // "h" on strings and characters
    Wide,   // "l" or "w" on strings and characters
};

struct CFormatSpec
{
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    ESize size = ESize::Default;
    char conversion = 0;
};

// Holds a copy of the caller's argument list so the helpers below can take arguments in turn.
struct CArguments
{
    explicit CArguments(va_list source) { va_copy(list, source); }
    ~CArguments() { va_end(list); }
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;
    va_list list;
};

template <typename Char>
void PutField(COutput<Char>& out, const CFormatSpec& spec, std::string_view prefix, size_t zeros, std::string_view body,
              size_t trailingZeros = 0, std::string_view suffix = {})
{
    const size_t length = prefix.size() + zeros + body.size() + trailingZeros + suffix.size();
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    const size_t padding = width > length ? width - length : 0;
    if (!spec.left)
        out.Repeat(' ', padding);
    out.PutAscii(prefix);
    out.Repeat('0', zeros);
    out.PutAscii(body);
    out.Repeat('0', trailingZeros);
    out.PutAscii(suffix);
    if (spec.left)
        out.Repeat(' ', padding);
}

template <typename Char>
void PutInteger(COutput<Char>& out, const CFormatSpec& spec, uint64_t magnitude, bool negative, bool isSigned)
{
    const char conversion = spec.conversion;
    const unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16 : 10;
    const char* digitSet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";

    char reversed[64];
    size_t count = 0;
    for (uint64_t v = magnitude; v != 0; v /= base)
        reversed[count++] = digitSet[v % base];
    char digits[64];
    for (size_t i = 0; i < count; ++i)
        digits[i] = reversed[count - 1 - i];

    const size_t minimum = spec.precision < 0 ? 1 : static_cast<size_t>(spec.precision);
    size_t zeros = minimum > count ? minimum - count : 0;
    if (conversion == 'o' && spec.alternate && zeros == 0 && (count == 0 || digits[0] != '0'))
        zeros = 1;

    char prefix[3] = {};
    size_t prefixLength = 0;
    if (negative)
        prefix[prefixLength++] = '-';
    else if (isSigned && spec.plus)
        prefix[prefixLength++] = '+';
    else if (isSigned && spec.space)
        prefix[prefixLength++] = ' ';
    if (conversion == 'p' || ((conversion == 'x' || conversion == 'X') && spec.alternate && magnitude != 0))
    {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = conversion == 'X' ? 'X' : 'x';
    }

    const size_t length = prefixLength + zeros + count;
    if (spec.zero && !spec.left && spec.precision < 0 && spec.width > 0 && static_cast<size_t>(spec.width) > length)
        zeros += static_cast<size_t>(spec.width) - length;
    PutField(out, spec, std::string_view(prefix, prefixLength), zeros, std::string_view(digits, count));
}

// Fraction digits of "d.ddd" or "ddd.ddd" text with its trailing zeros (and a bare point) dropped.
size_t TrimFractionZeros(const char* text, size_t length)
{
    if (std::memchr(text, '.', length) == nullptr)
        return length;
    while (length > 0 && text[length - 1] == '0')
        --length;
    if (length > 0 && text[length - 1] == '.')
        --length;
    return length;
}

template <typename Char>
void PutFloat(COutput<Char>& out, const CFormatSpec& spec, double value)
{
    const char conversion = static_cast<char>(ToLowerAscii(spec.conversion));
    const bool upper = spec.conversion >= 'A' && spec.conversion <= 'Z';

    char prefix[3] = {};
    size_t prefixLength = 0;
    if (std::signbit(value))
        prefix[prefixLength++] = '-';
    else if (spec.plus)
        prefix[prefixLength++] = '+';
    else if (spec.space)
        prefix[prefixLength++] = ' ';

    if (!std::isfinite(value))
    {
        const char* text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        PutField(out, spec, std::string_view(prefix, prefixLength), 0, text);
        return;
    }

    const double magnitude = std::fabs(value);
    char buffer[1600];
    char* const end = buffer + sizeof(buffer);
    size_t bodyLength = 0;
    size_t trailingZeros = 0;
    std::string_view exponent;
    const int requested = spec.precision < 0 ? 6 : spec.precision;

    // Splits "mantissa<letter>exponent" text into the body and its exponent part.
    auto splitExponent = [&](char letter) {
        const char* mark = static_cast<const char*>(std::memchr(buffer, letter, bodyLength));
        if (mark != nullptr)
        {
            exponent = std::string_view(mark, static_cast<size_t>(buffer + bodyLength - mark));
            bodyLength = static_cast<size_t>(mark - buffer);
        }
    };

    if (conversion == 'f')
    {
        const int precision = std::min(requested, kMaxConvertedPrecision);
        bodyLength = static_cast<size_t>(std::to_chars(buffer, end, magnitude, std::chars_format::fixed, precision).ptr - buffer);
        trailingZeros = static_cast<size_t>(requested - precision);
    }
    else if (conversion == 'e')
    {
        const int precision = std::min(requested, kMaxConvertedPrecision);
        bodyLength = static_cast<size_t>(std::to_chars(buffer, end, magnitude, std::chars_format::scientific, precision).ptr - buffer);
        splitExponent('e');
        trailingZeros = static_cast<size_t>(requested - precision);
    }
    else if (conversion == 'g')
    {
        // C's rule: with P significant digits and the exponent X that "%e" would print, use
        // "%f" when P > X >= -4, else "%e"; then drop trailing zeros unless "#" is given.
        const int significant = requested == 0 ? 1 : requested;
        const int probeDigits = std::min(significant, kMaxConvertedPrecision);
        if (!spec.alternate && significant == probeDigits)
        {
            // The common case in one conversion: to_chars' general form with a precision is
            // defined as "%g" of the C locale, trailing zeros already dropped.
            bodyLength = static_cast<size_t>(std::to_chars(buffer, end, magnitude, std::chars_format::general, significant).ptr - buffer);
            splitExponent('e');
        }
        else
        {
            const char* probeEnd = std::to_chars(buffer, end, magnitude, std::chars_format::scientific, probeDigits - 1).ptr;
            const char* mark = static_cast<const char*>(std::memchr(buffer, 'e', static_cast<size_t>(probeEnd - buffer)));
            int x = 0;
            std::from_chars(mark + (mark[1] == '+' ? 2 : 1), probeEnd, x);
            if (significant > x && x >= -4)
            {
                const int wanted = significant - 1 - x;
                const int precision = std::min(wanted, kMaxConvertedPrecision);
                bodyLength = static_cast<size_t>(std::to_chars(buffer, end, magnitude, std::chars_format::fixed, precision).ptr - buffer);
                trailingZeros = static_cast<size_t>(wanted - precision);
            }
            else
            {
                bodyLength = static_cast<size_t>(probeEnd - buffer);
                splitExponent('e');
                trailingZeros = static_cast<size_t>(significant - probeDigits);
            }
            if (!spec.alternate)
            {
                bodyLength = TrimFractionZeros(buffer, bodyLength);
                trailingZeros = 0;
            }
        }
    }
    else // 'a'
    {
        const std::to_chars_result result = spec.precision < 0
                                                ? std::to_chars(buffer, end, magnitude, std::chars_format::hex)
                                                : std::to_chars(buffer, end, magnitude, std::chars_format::hex,
                                                                std::min(requested, kMaxConvertedPrecision));
        bodyLength = static_cast<size_t>(result.ptr - buffer);
        splitExponent('p');
        if (spec.precision >= 0)
            trailingZeros = static_cast<size_t>(requested - std::min(requested, kMaxConvertedPrecision));
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = upper ? 'X' : 'x';
    }

    // The exponent is copied out first: the point below may take the place where it stood.
    char exponentText[16];
    if (!exponent.empty())
    {
        const size_t n = std::min(exponent.size(), sizeof(exponentText));
        for (size_t i = 0; i < n; ++i)
            exponentText[i] = upper ? ToUpperAscii(exponent[i]) : exponent[i];
        exponent = std::string_view(exponentText, n);
    }
    // "#" always shows the point.
    if (spec.alternate && std::memchr(buffer, '.', bodyLength) == nullptr)
        buffer[bodyLength++] = '.';
    if (upper)
    {
        for (size_t i = 0; i < bodyLength; ++i)
            buffer[i] = ToUpperAscii(buffer[i]);
    }

    size_t zeros = 0;
    const size_t length = prefixLength + bodyLength + trailingZeros + exponent.size();
    if (spec.zero && !spec.left && spec.width > 0 && static_cast<size_t>(spec.width) > length)
        zeros = static_cast<size_t>(spec.width) - length;
    PutField(out, spec, std::string_view(prefix, prefixLength), zeros, std::string_view(buffer, bodyLength), trailingZeros,
             exponent);
}

template <typename Char, typename Source>
void PutText(COutput<Char>& out, const CFormatSpec& spec, const Source* text)
{
    static const Source kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (text == nullptr)
        text = kNull;
    // With a precision the text need not be terminated, so never look past it.
    size_t length = 0;
    const size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    while (length < limit && text[length] != 0)
        ++length;
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    const size_t padding = width > length ? width - length : 0;
    if (!spec.left)
        out.Repeat(' ', padding);
    for (size_t i = 0; i < length && !out.IsFull(); ++i)
        out.PutUnit(text[i]);
    if (spec.left)
        out.Repeat(' ', padding);
}

template <typename Char>
void PutCharacter(COutput<Char>& out, const CFormatSpec& spec, char16_t unit, bool narrow)
{
    const size_t padding = spec.width > 1 ? static_cast<size_t>(spec.width - 1) : 0;
    if (!spec.left)
        out.Repeat(' ', padding);
    if (narrow)
        out.PutUnit(static_cast<char>(unit));
    else
        out.PutUnit(unit);
    if (spec.left)
        out.Repeat(' ', padding);
}

int ReadFormatNumber(const auto*& f)
{
    int n = 0;
    while (IsAsciiDigit(*f))
    {
        n = n > (INT_MAX - 9) / 10 ? INT_MAX : n * 10 + (*f - '0');
        ++f;
    }
    return n;
}

// The length modifiers of both printf and scanf formats (h, hh, l, ll, q, L, j, z, t, w, I32, I64);
// they differ only in what "L" means, which the caller says.
ESize ReadSizeModifier(const auto*& f, ESize sizeOfL)
{
    switch (*f)
    {
    case 'h':
        ++f;
        if (*f != 'h')
            return ESize::Short;
        ++f;
        return ESize::Char;
    case 'l':
        ++f;
        if (*f != 'l')
            return ESize::Long;
        ++f;
        return ESize::LongLong;
    case 'q':
        ++f;
        return ESize::LongLong;
    case 'L':
        ++f;
        return sizeOfL;
    case 'j':
        ++f;
        return ESize::IntMax;
    case 'z':
        ++f;
        return ESize::Size;
    case 't':
        ++f;
        return ESize::PtrDiff;
    case 'w':
        ++f;
        return ESize::Wide;
    case 'I':
        ++f;
        if (f[0] == '6' && f[1] == '4')
        {
            f += 2;
            return ESize::Int64;
        }
        if (f[0] == '3' && f[1] == '2')
        {
            f += 2;
            return ESize::Int32;
        }
        return ESize::Size;
    default:
        return ESize::Default;
    }
}

// One formatter for both widths: a plain "%s"/"%c" takes the format's own character width,
// "h" narrow, "l"/"w" wide, and "%S"/"%C" the other width.
template <typename Char>
void FormatCore(std::basic_string<Char>& result, size_t limit, const Char* format, va_list arguments)
{
    COutput<Char> out(result, limit);
    if (format == nullptr)
        return;
    CArguments args(arguments);
    const Char* f = format;
    while (*f != 0 && !out.IsFull())
    {
        if (*f != '%')
        {
            out.Put(*f++);
            continue;
        }
        const Char* const start = f++;
        CFormatSpec spec;
        for (;; ++f)
        {
            if (*f == '-')
                spec.left = true;
            else if (*f == '+')
                spec.plus = true;
            else if (*f == ' ')
                spec.space = true;
            else if (*f == '#')
                spec.alternate = true;
            else if (*f == '0')
                spec.zero = true;
            else
                break;
        }
        if (*f == '*')
        {
            ++f;
            spec.width = va_arg(args.list, int);
            if (spec.width < 0)
            {
                spec.left = true;
                spec.width = spec.width == INT_MIN ? INT_MAX : -spec.width;
            }
        }
        else
            spec.width = ReadFormatNumber(f);
        if (*f == '.')
        {
            ++f;
            if (*f == '*')
            {
                ++f;
                spec.precision = va_arg(args.list, int);
                if (spec.precision < 0)
                    spec.precision = -1;
            }
            else
                spec.precision = ReadFormatNumber(f);
        }
        spec.size = ReadSizeModifier(f, ESize::LongDouble);
        const Char c = *f;
        if (c == 0)
        {
            for (const Char* p = start; p < f; ++p)
                out.Put(*p);
            break;
        }
        ++f;
        spec.conversion = c < 0x80 ? static_cast<char>(c) : '?';

        switch (spec.conversion)
        {
        case '%':
            out.Put('%');
            break;
        case 'd':
        case 'i':
        {
            int64_t v = 0;
            switch (spec.size)
            {
            case ESize::Char:
                v = static_cast<signed char>(va_arg(args.list, int));
                break;
            case ESize::Short:
                v = static_cast<short>(va_arg(args.list, int));
                break;
            case ESize::Long:
                v = va_arg(args.list, long);
                break;
            case ESize::LongLong:
            case ESize::LongDouble:
            case ESize::Int64:
                v = va_arg(args.list, long long);
                break;
            case ESize::IntMax:
                v = va_arg(args.list, intmax_t);
                break;
            case ESize::Size:
            case ESize::PtrDiff:
                v = va_arg(args.list, ptrdiff_t);
                break;
            default:
                v = va_arg(args.list, int);
                break;
            }
            const bool negative = v < 0;
            const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            PutInteger(out, spec, magnitude, negative, true);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        {
            uint64_t v = 0;
            switch (spec.size)
            {
            case ESize::Char:
                v = static_cast<unsigned char>(va_arg(args.list, unsigned));
                break;
            case ESize::Short:
                v = static_cast<unsigned short>(va_arg(args.list, unsigned));
                break;
            case ESize::Long:
                v = va_arg(args.list, unsigned long);
                break;
            case ESize::LongLong:
            case ESize::LongDouble:
            case ESize::Int64:
                v = va_arg(args.list, unsigned long long);
                break;
            case ESize::IntMax:
                v = va_arg(args.list, uintmax_t);
                break;
            case ESize::Size:
            case ESize::PtrDiff:
                v = va_arg(args.list, size_t);
                break;
            default:
                v = va_arg(args.list, unsigned);
                break;
            }
            PutInteger(out, spec, v, false, false);
            break;
        }
        case 'p':
        {
            const void* pointer = va_arg(args.list, void*);
            PutInteger(out, spec, reinterpret_cast<uintptr_t>(pointer), false, false);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
        {
            const double v = spec.size == ESize::LongDouble ? static_cast<double>(va_arg(args.list, long double))
                                                            : va_arg(args.list, double);
            PutFloat(out, spec, v);
            break;
        }
        case 'c':
        case 'C':
        {
            const int v = va_arg(args.list, int);
            bool narrow = sizeof(Char) == 1;
            if (spec.conversion == 'C')
                narrow = !narrow;
            if (spec.size == ESize::Short)
                narrow = true;
            else if (spec.size == ESize::Long || spec.size == ESize::Wide)
                narrow = false;
            PutCharacter(out, spec, static_cast<char16_t>(v), narrow);
            break;
        }
        case 's':
        case 'S':
        {
            bool narrow = sizeof(Char) == 1;
            if (spec.conversion == 'S')
                narrow = !narrow;
            if (spec.size == ESize::Short)
                narrow = true;
            else if (spec.size == ESize::Long || spec.size == ESize::Wide)
                narrow = false;
            if (narrow)
                PutText(out, spec, va_arg(args.list, const char*));
            else
                PutText(out, spec, va_arg(args.list, const char16_t*));
            break;
        }
        case 'n':
            // Never written: a format from data must not be able to store through the arguments.
            (void)va_arg(args.list, void*);
            break;
        default:
            // Unknown conversions print as they stand and take no argument.
            for (const Char* p = start; p < f; ++p)
                out.Put(*p);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// scanf

// strtod-style prefix parse of the text a float conversion gathered: returns false when no
// number could be read at all.
template <typename T>
bool ParseFloatText(const std::string& text, T& value)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
    }
    bool hex = false;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    {
        const char* q = p + 2;
        if (q < end && (IsAsciiHexDigit(*q) || (*q == '.' && q + 1 < end && IsAsciiHexDigit(q[1]))))
        {
            hex = true;
            p = q;
        }
    }
    T result = 0;
    const std::from_chars_result r =
        std::from_chars(p, end, result, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ptr == p)
        return false;
    if (r.ec == std::errc::result_out_of_range)
    {
        // Overflow gives infinity and underflow zero, as strtod: decide by where the first
        // significant digit stands once the exponent is applied.
        long long position = 0;
        bool seenPoint = false;
        bool seenDigit = false;
        const char* q = p;
        const char exponentLetter = hex ? 'p' : 'e';
        for (; q < r.ptr && ToLowerAscii(*q) != exponentLetter; ++q)
        {
            if (*q == '.')
            {
                seenPoint = true;
                continue;
            }
            const bool zero = *q == '0';
            if (!seenDigit && !zero)
                seenDigit = true;
            if (seenDigit && !seenPoint)
                ++position;
            else if (!seenDigit && seenPoint)
                --position;
        }
        long long exponent = 0;
        if (q < r.ptr)
        {
            ++q;
            bool exponentNegative = false;
            if (q < r.ptr && (*q == '+' || *q == '-'))
                exponentNegative = *q++ == '-';
            for (; q < r.ptr && IsAsciiDigit(*q); ++q)
                exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1LL << 40);
            if (exponentNegative)
                exponent = -exponent;
        }
        const long long scale = hex ? position * 4 + exponent : position + exponent;
        result = scale > 0 ? std::numeric_limits<T>::infinity() : T(0);
    }
    value = negative ? -result : result;
    return true;
}

class CScanner
{
public:
    CScanner(const char16_t* text, va_list arguments) : m_Text(text), m_Args(arguments) {}
    int Run(const char16_t* format);

private:
    static constexpr int kEnd = -1;

    int InChar()
    {
        if (m_Text[m_Position] == 0)
        {
            m_C = kEnd;
            return kEnd;
        }
        m_C = m_Text[m_Position++];
        return m_C;
    }
    void UnGet()
    {
        if (m_C != kEnd)
            --m_Position;
    }
    // The input ended: scanf answers -1 while nothing has been assigned.
    int InputError() const { return m_Done == 0 ? -1 : m_Done; }

    bool ScanInteger(int base, bool isSigned, bool pointer, bool suppress, ESize size, int width);
    bool ScanFloat(bool suppress, ESize size, int width);
    void StoreUnit(void* destination, size_t index, bool narrow, int unit);

    const char16_t* m_Text;
    CArguments m_Args;
    size_t m_Position = 0;
    int m_C = 0;
    int m_Done = 0;
    bool m_InputError = false;
};

void CScanner::StoreUnit(void* destination, size_t index, bool narrow, int unit)
{
    if (narrow)
        static_cast<char*>(destination)[index] = static_cast<char>(unit <= 0xFF ? unit : '?');
    else
        static_cast<char16_t*>(destination)[index] = static_cast<char16_t>(unit);
}

// Returns false on a failure that ends the scan (m_InputError tells which kind).
bool CScanner::ScanInteger(int base, bool isSigned, bool pointer, bool suppress, ESize size, int width)
{
    if (InChar() == kEnd)
    {
        m_InputError = true;
        return false;
    }
    std::string work;
    if (m_C == '-' || m_C == '+')
    {
        work += static_cast<char>(m_C);
        if (width > 0)
            --width;
        InChar();
    }
    if (width != 0 && m_C == '0')
    {
        if (width > 0)
            --width;
        work += '0';
        InChar();
        if (width != 0 && ToLowerAscii(m_C) == 'x')
        {
            if (base == 0)
                base = 16;
            if (base == 16)
            {
                if (width > 0)
                    --width;
                InChar();
            }
        }
        else if (base == 0)
            base = 8;
    }
    if (base == 0)
        base = 10;
    while (m_C != kEnd && width != 0)
    {
        if (base == 16 ? !IsAsciiHexDigit(m_C) : (!IsAsciiDigit(m_C) || m_C - '0' >= base))
            break;
        work += static_cast<char>(m_C);
        if (width > 0)
            --width;
        InChar();
    }
    UnGet();
    if (work.empty() || (work.size() == 1 && (work[0] == '+' || work[0] == '-')))
        return false;

    // strtol/strtoul on a 64-bit long: out-of-range values saturate, "-" on an unsigned
    // conversion negates modulo 2^64, and the store then keeps the low bits.
    size_t i = 0;
    const bool negative = work[0] == '-';
    if (work[0] == '-' || work[0] == '+')
        ++i;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < work.size(); ++i)
    {
        const int c = ToLowerAscii(work[i]);
        const unsigned digit = static_cast<unsigned>(IsAsciiDigit(c) ? c - '0' : c - 'a' + 10);
        if (magnitude > (UINT64_MAX - digit) / static_cast<unsigned>(base))
            overflow = true;
        magnitude = magnitude * static_cast<unsigned>(base) + digit;
    }
    uint64_t bits = 0;
    if (isSigned)
    {
        if (negative)
            bits = (overflow || magnitude > (1ULL << 63)) ? (1ULL << 63) : 0 - magnitude;
        else
            bits = (overflow || magnitude > static_cast<uint64_t>(INT64_MAX)) ? static_cast<uint64_t>(INT64_MAX) : magnitude;
    }
    else
        bits = overflow ? UINT64_MAX : (negative ? 0 - magnitude : magnitude);

    if (suppress)
        return true;
    if (pointer)
    {
        *va_arg(m_Args.list, void**) = reinterpret_cast<void*>(static_cast<uintptr_t>(bits));
        ++m_Done;
        return true;
    }
    void* const destination = va_arg(m_Args.list, void*);
    switch (size)
    {
    case ESize::Char:
        *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(bits);
        break;
    case ESize::Short:
        *static_cast<uint16_t*>(destination) = static_cast<uint16_t>(bits);
        break;
    case ESize::Long:
    case ESize::LongLong:
    case ESize::LongDouble:
    case ESize::IntMax:
    case ESize::Size:
    case ESize::PtrDiff:
    case ESize::Int64:
        static_assert(sizeof(long) == 8 && sizeof(size_t) == 8 && sizeof(intmax_t) == 8);
        *static_cast<uint64_t*>(destination) = bits;
        break;
    default:
        *static_cast<uint32_t*>(destination) = static_cast<uint32_t>(bits);
        break;
    }
    ++m_Done;
    return true;
}

bool CScanner::ScanFloat(bool suppress, ESize size, int width)
{
    InChar();
    if (width > 0)
        --width;
    if (m_C == kEnd)
    {
        m_InputError = true;
        return false;
    }
    std::string work;
    bool gotDigit = false;
    bool gotDot = false;
    bool gotExponent = false;
    bool gotSign = false;
    bool hexa = false;

    // Requires the next unit to be the given letter (any case) and takes it.
    auto expect = [&](char letter) {
        if (width == 0 || InChar() == kEnd || ToLowerAscii(m_C) != letter)
            return false;
        if (width > 0)
            --width;
        work += static_cast<char>(m_C);
        return true;
    };

    if (m_C == '-' || m_C == '+')
    {
        gotSign = true;
        work += static_cast<char>(m_C);
        if (width == 0 || InChar() == kEnd)
            return false;
        if (width > 0)
            --width;
    }
    bool special = false;
    if (ToLowerAscii(m_C) == 'n')
    {
        work += static_cast<char>(m_C);
        if (!expect('a') || !expect('n'))
            return false;
        special = true;
    }
    else if (ToLowerAscii(m_C) == 'i')
    {
        work += static_cast<char>(m_C);
        if (!expect('n') || !expect('f'))
            return false;
        if (width != 0 && InChar() != kEnd)
        {
            if (ToLowerAscii(m_C) == 'i')
            {
                if (width > 0)
                    --width;
                work += static_cast<char>(m_C);
                if (!expect('n') || !expect('i') || !expect('t') || !expect('y'))
                    return false;
            }
            else
                UnGet();
        }
        special = true;
    }

    if (!special)
    {
        char exponentLetter = 'e';
        if (width != 0 && m_C == '0')
        {
            work += '0';
            InChar();
            if (width > 0)
                --width;
            if (width != 0 && ToLowerAscii(m_C) == 'x')
            {
                work += static_cast<char>(m_C);
                hexa = true;
                exponentLetter = 'p';
                InChar();
                if (width > 0)
                    --width;
            }
            else
                gotDigit = true;
        }
        for (;;)
        {
            if (IsAsciiDigit(m_C))
            {
                work += static_cast<char>(m_C);
                gotDigit = true;
            }
            else if (!gotExponent && hexa && IsAsciiHexDigit(m_C))
            {
                work += static_cast<char>(m_C);
                gotDigit = true;
            }
            else if (gotExponent && work.back() == exponentLetter && (m_C == '-' || m_C == '+'))
                work += static_cast<char>(m_C);
            else if (gotDigit && !gotExponent && ToLowerAscii(m_C) == exponentLetter)
            {
                work += exponentLetter;
                gotExponent = gotDot = true;
            }
            else if (!gotDot && m_C == '.')
            {
                work += '.';
                gotDot = true;
            }
            else
            {
                UnGet();
                break;
            }
            if (width == 0 || InChar() == kEnd)
                break;
            if (width > 0)
                --width;
        }
        // Nothing but a sign or a bare "0x" is no number.
        if (work.size() == (gotSign ? 1u : 0u) + (hexa ? 2u : 0u))
            return false;
    }

    switch (size)
    {
    case ESize::Long:
    {
        double v = 0;
        if (!ParseFloatText(work, v))
            return false;
        if (!suppress)
            *va_arg(m_Args.list, double*) = v;
        break;
    }
    case ESize::LongLong:
    case ESize::LongDouble:
    {
        long double v = 0;
        if (!ParseFloatText(work, v))
            return false;
        if (!suppress)
            *va_arg(m_Args.list, long double*) = v;
        break;
    }
    default:
    {
        float v = 0;
        if (!ParseFloatText(work, v))
            return false;
        if (!suppress)
            *va_arg(m_Args.list, float*) = v;
        break;
    }
    }
    if (!suppress)
        ++m_Done;
    return true;
}

// Mirrors the C library's scanf step by step, including its choices where the standard leaves
// room (a "0x" prefix followed by no digit reads as 0, out-of-range integers saturate as strtol,
// a return of -1 whenever the input ends before the first assignment).
int CScanner::Run(const char16_t* format)
{
    bool skipSpace = false;
    const char16_t* f = format;
    while (*f != 0)
    {
        char16_t fc = *f++;
        if (fc != '%')
        {
            if (IsScanSpace(fc))
            {
                skipSpace = true;
                continue;
            }
            if (InChar() == kEnd)
                return InputError();
            if (skipSpace)
            {
                while (IsScanSpace(m_C))
                {
                    if (InChar() == kEnd)
                        return InputError();
                }
                skipSpace = false;
            }
            if (m_C != fc)
            {
                UnGet();
                return m_Done;
            }
            continue;
        }

        bool suppress = false;
        while (*f == '*' || *f == '\'')
        {
            if (*f == '*')
                suppress = true;
            ++f;
        }
        int width = ReadFormatNumber(f);
        if (width == 0)
            width = -1;
        // "L" reads long long into integers here, as glibc's scanf does.
        const ESize size = ReadSizeModifier(f, ESize::LongLong);
        if (*f == 0)
            return m_Done;
        fc = *f++;

        // Running into the end here is no failure yet: the conversion's own read reports it,
        // and "%n" does not read at all.
        if (skipSpace || (fc != '[' && fc != 'c' && fc != 'C' && fc != 'n'))
        {
            do
                InChar();
            while (IsScanSpace(m_C));
            UnGet();
            skipSpace = false;
        }

        // Strings and characters: plain ones are wide, "h" and the capital forms narrow.
        const bool narrow = size == ESize::Short || fc == 'S' || fc == 'C';

        switch (fc)
        {
        case '%':
            if (InChar() == kEnd)
                return InputError();
            if (m_C != '%')
            {
                UnGet();
                return m_Done;
            }
            break;
        case 'n':
            if (!suppress)
            {
                void* const destination = va_arg(m_Args.list, void*);
                const uint64_t count = m_Position;
                switch (size)
                {
                case ESize::Char:
                    *static_cast<uint8_t*>(destination) = static_cast<uint8_t>(count);
                    break;
                case ESize::Short:
                    *static_cast<uint16_t*>(destination) = static_cast<uint16_t>(count);
                    break;
                case ESize::Long:
                case ESize::LongLong:
                case ESize::IntMax:
                case ESize::Size:
                case ESize::PtrDiff:
                case ESize::Int64:
                    *static_cast<uint64_t*>(destination) = count;
                    break;
                default:
                    *static_cast<uint32_t*>(destination) = static_cast<uint32_t>(count);
                    break;
                }
            }
            break;
        case 'c':
        case 'C':
        {
            if (width == -1)
                width = 1;
            void* const destination = suppress ? nullptr : va_arg(m_Args.list, void*);
            if (InChar() == kEnd)
                return InputError();
            size_t index = 0;
            do
            {
                if (destination != nullptr)
                    StoreUnit(destination, index++, narrow, m_C);
            } while (--width > 0 && InChar() != kEnd);
            if (!suppress)
                ++m_Done;
            break;
        }
        case 's':
        case 'S':
        {
            void* const destination = suppress ? nullptr : va_arg(m_Args.list, void*);
            if (InChar() == kEnd)
                return InputError();
            size_t index = 0;
            do
            {
                if (IsScanSpace(m_C))
                {
                    UnGet();
                    break;
                }
                if (destination != nullptr)
                    StoreUnit(destination, index++, narrow, m_C);
            } while ((width <= 0 || --width > 0) && InChar() != kEnd);
            if (destination != nullptr)
            {
                StoreUnit(destination, index, narrow, 0);
                ++m_Done;
            }
            break;
        }
        case '[':
        {
            bool negate = false;
            if (*f == '^')
            {
                negate = true;
                ++f;
            }
            // The set: a "]" first is a member; "a-z" is a range unless "-" is first or last.
            const char16_t* const setStart = f;
            if (*f == ']')
                ++f;
            while (*f != 0 && *f != ']')
                ++f;
            if (*f == 0)
                return m_Done;
            const char16_t* const setEnd = f++;
            auto inSet = [&](int c) {
                bool found = false;
                for (const char16_t* p = setStart; p < setEnd && !found; ++p)
                {
                    if (*p == '-' && p != setStart && p + 1 < setEnd && p[-1] <= p[1])
                    {
                        found = c >= p[-1] && c <= p[1];
                        continue;
                    }
                    found = c == *p;
                }
                return found != negate;
            };
            if (width < 0)
                width = INT_MAX;
            void* const destination = suppress ? nullptr : va_arg(m_Args.list, void*);
            if (InChar() == kEnd)
                return InputError();
            const size_t before = m_Position - 1;
            size_t index = 0;
            do
            {
                if (!inSet(m_C))
                {
                    UnGet();
                    break;
                }
                if (destination != nullptr)
                    StoreUnit(destination, index++, narrow, m_C);
            } while (--width > 0 && InChar() != kEnd);
            if (m_Position == before)
                return m_Done;
            if (destination != nullptr)
            {
                StoreUnit(destination, index, narrow, 0);
                ++m_Done;
            }
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'p':
        {
            const int base = fc == 'i' ? 0 : fc == 'o' ? 8 : (fc == 'd' || fc == 'u') ? 10 : 16;
            if (!ScanInteger(base, fc == 'd' || fc == 'i', fc == 'p', suppress, size, width))
                return m_InputError ? InputError() : m_Done;
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (!ScanFloat(suppress, size, width))
                return m_InputError ? InputError() : m_Done;
            break;
        default:
            return m_Done;
        }
    }
    return m_Done;
}
} // namespace

void FormatWideV(std::u16string& out, size_t maxLength, const char16_t* format, va_list arguments)
{
    FormatCore(out, maxLength, format, arguments);
}

void FormatString(std::u16string& out, size_t length, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatCore(out, length, format, arguments);
    va_end(arguments);
}

void FormatStringV(std::u16string& out, const char16_t* format, va_list arguments)
{
    FormatCore(out, 1024, format, arguments);
}

void FormatNarrow(std::string& out, size_t length, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FormatCore(out, length, format, arguments);
    va_end(arguments);
}

void FormatNarrowV(std::string& out, size_t length, const char* format, va_list arguments)
{
    FormatCore(out, length, format, arguments);
}

int ScanWideV(const char16_t* text, const char16_t* format, va_list arguments)
{
    if (text == nullptr || format == nullptr)
        return -1;
    CScanner scanner(text, arguments);
    return scanner.Run(format);
}

int ScanWide(const char16_t* text, const char16_t* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int result = ScanWideV(text, format, arguments);
    va_end(arguments);
    return result;
}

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
    for (; i + 3 <= count; i += 3)
    {
        const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
        out += static_cast<char16_t>(kBase64Alphabet[v >> 18]);
        out += static_cast<char16_t>(kBase64Alphabet[(v >> 12) & 0x3F]);
        out += static_cast<char16_t>(kBase64Alphabet[(v >> 6) & 0x3F]);
        out += static_cast<char16_t>(kBase64Alphabet[v & 0x3F]);
    }
    if (count - i == 1)
    {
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
    for (; *text != u'=' && IsBase64Char(*text); ++text)
    {
        group[filled++] = Base64Position(*text);
        if (filled == 4)
        {
            write(written++, static_cast<uint8_t>((group[0] << 2) | (group[1] >> 4)));
            write(written++, static_cast<uint8_t>((group[1] << 4) | (group[2] >> 2)));
            write(written++, static_cast<uint8_t>((group[2] << 6) | group[3]));
            filled = 0;
        }
    }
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
        if (a[i] == 0 || b[i] == 0)
            return 0;
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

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
    std::memcpy(destination, source, count * sizeof(char16_t));
}

void StripControlChars(std::u16string& text)
{
    text.erase(std::remove_if(text.begin(), text.end(), [](char16_t c) { return c < 32; }), text.end());
}

void SplitString(std::vector<std::u16string>& pieces, const char16_t* text, char16_t separator)
{
    if (text == nullptr)
        text = u"";
    const char16_t* start = text;
    for (const char16_t* p = text;; ++p)
    {
        if (*p == separator || *p == 0)
        {
            pieces.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == 0)
                break;
            start = p + 1;
        }
    }
}
