/*
 * Formats printf-style text into std::u16string and std::string through one template, using
 * to_chars for floating point so that the C locale has no influence. The public functions pass
 * their limit and arguments to FormatCore, which walks the format once, reads each conversion into
 * a CFormatSpec, takes the matching argument and hands it to a Put function. Numbers are split
 * into parts that PutField lays out, while text and characters do their own padding. Everything is
 * written through COutput, which cuts at the limit. The arguments must match the format in order
 * and type, since va_arg cannot check them.
 */
#include "engine/core/StringFormat.h"

#include "engine/core/FormatSyntax.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>

namespace
{
// A double has at most 767 significant decimal digits and 1,074 fraction digits, so any
// precision above this prints exact digits followed by zeros: we ask for no more than this
// and write the zeros ourselves, which keeps the buffer bounded whatever precision comes in.
constexpr int kMaxConvertedPrecision = 1100;

char ToUpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

// Collects formatted output up to a fixed number of units and silently drops the rest.
template <typename Char>
class COutput
{
public:
    // The result is emptied before the format is read, so neither the format nor a string argument
    // may point into it. Reserving at most 256 units keeps a huge limit from allocating up front.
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
    // The subtraction cannot wrap: the string starts empty, and neither Put nor Repeat lets it
    // grow past the limit. A huge width therefore costs no more than the room left.
    void Repeat(Char c, size_t n) { m_Out.append(std::min(n, m_Limit - m_Out.size()), c); }
    void PutAscii(std::string_view text)
    {
        for (char c : text)
            Put(static_cast<Char>(c));
    }
    // Narrow text in wide output reads as Latin-1; wide text in narrow output keeps what fits
    // in a byte.
    void PutUnit(char c) { Put(static_cast<Char>(static_cast<unsigned char>(c))); }
    // In narrow output 0xE9 stays the byte 0xE9, while 0x20AC becomes '?'. A surrogate pair is two
    // units and gives two question marks.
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

// One parsed conversion, made afresh for each '%' so that no flag carries over to the next.
struct CFormatSpec
{
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    // -1 means that no precision was given, which differs from 0: integers then print at least one
    // digit, floats use their default and text runs to its terminator.
    int precision = -1;
    ESize size = ESize::Default;
    char conversion = 0;
};

// Lays a number out as spaces, prefix, zeros, body, trailing zeros, suffix, with the spaces moved
// to the end for '-'. Zero padding has to come in through zeros so that it lands behind the sign
// or "0x". trailingZeros sits before the suffix because it extends the fraction, not the exponent.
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

    // Digits come out lowest first and are turned round below. Even 64 bits in octal need only 22
    // places. A magnitude of 0 yields no digit at all; the minimum below supplies its "0".
    char reversed[64];
    size_t count = 0;
    for (uint64_t v = magnitude; v != 0; v /= base)
        reversed[count++] = digitSet[v % base];
    char digits[64];
    for (size_t i = 0; i < count; ++i)
        digits[i] = reversed[count - 1 - i];

    // Precision is the least number of digits: "%.3d" with -5 has one digit, gets two zeros and
    // prints "-005". With precision 0 the value 0 prints no digits, as in C.
    const size_t minimum = spec.precision < 0 ? 1 : static_cast<size_t>(spec.precision);
    size_t zeros = minimum > count ? minimum - count : 0;
    // "#" makes octal start with a 0, so 8 prints as "010". Zeros already added by the precision
    // serve that purpose, and no further one is added.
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
    // A pointer carries "0x" even when null and prints "0x0", whereas "%#x" leaves the prefix off
    // for 0, as C does.
    if (conversion == 'p' || ((conversion == 'x' || conversion == 'X') && spec.alternate && magnitude != 0))
    {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = conversion == 'X' ? 'X' : 'x';
    }

    const size_t length = prefixLength + zeros + count;
    // The zero flag yields to '-' and to a given precision. "%06d" with -42 has length 3, so three
    // zeros go in after the sign: "-00042".
    if (spec.zero && !spec.left && spec.precision < 0 && spec.width > 0 && static_cast<size_t>(spec.width) > length)
        zeros += static_cast<size_t>(spec.width) - length;
    PutField(out, spec, std::string_view(prefix, prefixLength), zeros, std::string_view(digits, count));
}

// Fraction digits of "d.ddd" or "ddd.ddd" text with its trailing zeros (and a bare point) dropped.
size_t TrimFractionZeros(const char* text, size_t length)
{
    // Without a point the zeros belong to the integer part, and "100" must not shrink to "1". With
    // one, "1.500" becomes "1.5" and "2.000" becomes "2".
    if (std::memchr(text, '.', length) == nullptr)
        return length;
    while (length > 0 && text[length - 1] == '0')
        --length;
    if (length > 0 && text[length - 1] == '.')
        --length;
    return length;
}

// Prints the sign separately and converts only the magnitude. Each conversion fills buffer and
// sets bodyLength, trailingZeros and, where there is one, exponent; the shared tail then applies
// "#", upper case and zero padding.
template <typename Char>
void PutFloat(COutput<Char>& out, const CFormatSpec& spec, double value)
{
    const char conversion = static_cast<char>(ToLowerAscii(spec.conversion));
    const bool upper = spec.conversion >= 'A' && spec.conversion <= 'Z';

    // Room for the longest case, a sign and "0x" of a hexadecimal float. It is not terminated;
    // prefixLength carries its size.
    char prefix[3] = {};
    size_t prefixLength = 0;
    // signbit also catches -0.0, which a comparison with 0 would miss, so it prints as
    // "-0.000000".
    if (std::signbit(value))
        prefix[prefixLength++] = '-';
    else if (spec.plus)
        prefix[prefixLength++] = '+';
    else if (spec.space)
        prefix[prefixLength++] = ' ';

    // Infinity and NaN are padded with spaces even under the zero flag, and the precision has no
    // effect on them.
    if (!std::isfinite(value))
    {
        const char* text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        PutField(out, spec, std::string_view(prefix, prefixLength), 0, text);
        return;
    }

    const double magnitude = std::fabs(value);
    // The longest text is a fixed one: 309 integer digits, the point and 1,100 fraction digits
    // make 1,410 characters, so to_chars does not run out of room. Raising kMaxConvertedPrecision
    // means checking this size again.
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
        // For "%.1200f" to_chars writes 1,100 fraction digits and the remaining 100 zeros are
        // passed on as a count.
        trailingZeros = static_cast<size_t>(requested - precision);
    }
    else if (conversion == 'e')
    {
        const int precision = std::min(requested, kMaxConvertedPrecision);
        bodyLength = static_cast<size_t>(std::to_chars(buffer, end, magnitude, std::chars_format::scientific, precision).ptr - buffer);
        // The exponent has to leave the body so that any extra zeros are written between the
        // mantissa and it.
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
            // Converting with P - 1 fraction digits gives the exponent after rounding, which can
            // differ from that of the value itself. "%#.2g" with 9.99 probes as "1.0e+01", so X is
            // 1 and not 0.
            const char* probeEnd = std::to_chars(buffer, end, magnitude, std::chars_format::scientific, probeDigits - 1).ptr;
            const char* mark = static_cast<const char*>(std::memchr(buffer, 'e', static_cast<size_t>(probeEnd - buffer)));
            int x = 0;
            // from_chars accepts a minus sign but no plus sign, hence the skip of '+'.
            std::from_chars(mark + (mark[1] == '+' ? 2 : 1), probeEnd, x);
            if (significant > x && x >= -4)
            {
                // The integer part already uses X + 1 of the P significant digits. With P = 2 and
                // X = 1 no fraction digit is left, and 9.99 prints as "10." once "#" has added the
                // point. A negative X asks for more digits, to cover the zeros after the point.
                const int wanted = significant - 1 - x;
                const int precision = std::min(wanted, kMaxConvertedPrecision);
                bodyLength = static_cast<size_t>(std::to_chars(buffer, end, magnitude, std::chars_format::fixed, precision).ptr - buffer);
                trailingZeros = static_cast<size_t>(wanted - precision);
            }
            else
            {
                // The buffer still holds the probe, which is already the "%e" text wanted here, so
                // nothing is converted again.
                bodyLength = static_cast<size_t>(probeEnd - buffer);
                splitExponent('e');
                trailingZeros = static_cast<size_t>(significant - probeDigits);
            }
            if (!spec.alternate)
            {
                // Reached when the precision was above the cap. The zeros left to add would be
                // dropped too, so their count is cleared.
                bodyLength = TrimFractionZeros(buffer, bodyLength);
                trailingZeros = 0;
            }
        }
    }
    else // 'a'
    {
        // Without a precision to_chars writes the shortest hexadecimal form that is exact, so the
        // default of 6 is not used here.
        const std::to_chars_result result = spec.precision < 0
                                                ? std::to_chars(buffer, end, magnitude, std::chars_format::hex)
                                                : std::to_chars(buffer, end, magnitude, std::chars_format::hex,
                                                                std::min(requested, kMaxConvertedPrecision));
        bodyLength = static_cast<size_t>(result.ptr - buffer);
        splitExponent('p');
        if (spec.precision >= 0)
            trailingZeros = static_cast<size_t>(requested - std::min(requested, kMaxConvertedPrecision));
        // to_chars writes no "0x". Putting it in the prefix keeps zero padding behind it: "%010a"
        // with 1.0 prints "0x00001p+0".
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
        // Only the hexadecimal digits of "%A" are letters here; the exponent's letter was raised
        // while it was copied.
        for (size_t i = 0; i < bodyLength; ++i)
            buffer[i] = ToUpperAscii(buffer[i]);
    }

    size_t zeros = 0;
    const size_t length = prefixLength + bodyLength + trailingZeros + exponent.size();
    // Unlike for integers, a given precision does not switch zero padding off. "%08.2f" with
    // -3.14159 has length 5 and becomes "-0003.14".
    if (spec.zero && !spec.left && spec.width > 0 && static_cast<size_t>(spec.width) > length)
        zeros = static_cast<size_t>(spec.width) - length;
    PutField(out, spec, std::string_view(prefix, prefixLength), zeros, std::string_view(buffer, bodyLength), trailingZeros,
             exponent);
}

// Measures the text first, because right-aligned padding goes out before it. Width and precision
// count source units, and each of them gives one output unit. A null pointer prints "(null)",
// which a precision shortens as well: "%.3s" gives "(nu".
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
    // Stopping at a full output saves walking the rest of a long text whose units would be
    // dropped.
    for (size_t i = 0; i < length && !out.IsFull(); ++i)
        out.PutUnit(text[i]);
    if (spec.left)
        out.Repeat(' ', padding);
}

// Writes exactly one unit whatever the precision. A unit of 0 is stored in the string like any
// other and does not end it.
template <typename Char>
void PutCharacter(COutput<Char>& out, const CFormatSpec& spec, char16_t unit, bool narrow)
{
    const size_t padding = spec.width > 1 ? static_cast<size_t>(spec.width - 1) : 0;
    if (!spec.left)
        out.Repeat(' ', padding);
    // Only the low byte survives the narrow form, so 0x141 prints as 'A' (0x41).
    if (narrow)
        out.PutUnit(static_cast<char>(unit));
    else
        out.PutUnit(unit);
    if (spec.left)
        out.Repeat(' ', padding);
}

// One formatter for both widths: a plain "%s"/"%c" takes the format's own character width,
// "h" narrow, "l"/"w" wide, and "%S"/"%C" the other width.
template <typename Char>
void FormatCore(std::basic_string<Char>& result, size_t limit, const Char* format, va_list arguments)
{
    COutput<Char> out(result, limit);
    // The output has been emptied by now, so a null format gives an empty result.
    if (format == nullptr)
        return;
    CArguments args(arguments);
    const Char* f = format;
    // Once the output is full nothing more could be kept, so the remaining conversions are not
    // parsed and their arguments not read.
    while (*f != 0 && !out.IsFull())
    {
        if (*f != '%')
        {
            out.Put(*f++);
            continue;
        }
        // Remembers the '%' so that an incomplete or unknown conversion can be printed as written.
        const Char* const start = f++;
        CFormatSpec spec;
        // Flags may come in any order and repeat. A '0' here is a flag, so in "%08d" only the 8 is
        // left for the width.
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
        // A '*' takes an int at this point, so the argument order is width, then precision, then
        // the value.
        if (*f == '*')
        {
            ++f;
            spec.width = va_arg(args.list, int);
            if (spec.width < 0)
            {
                spec.left = true;
                // A negative width means left alignment with its absolute value. INT_MIN has no
                // positive counterpart in int and becomes INT_MAX.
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
                // A negative precision from the arguments counts as none given, as in C.
                if (spec.precision < 0)
                    spec.precision = -1;
            }
            else
                spec.precision = ReadFormatNumber(f);
        }
        spec.size = ReadSizeModifier(f, ESize::LongDouble);
        const Char c = *f;
        // The format ended inside a conversion: what was read is printed, so "50%" stays "50%". f
        // must not move past the terminator, which is why this comes before the increment.
        if (c == 0)
        {
            for (const Char* p = start; p < f; ++p)
                out.Put(*p);
            break;
        }
        ++f;
        // A plain cast would keep only the low byte and turn U+0164 into 'd' (0x64), taking an
        // argument that was not passed. As '?' it falls to the default case and is printed
        // unchanged.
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
                // char and short arrive promoted to int and are cut back to their own size: "%hhd"
                // with 300 prints 44.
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
                // ptrdiff_t stands in as the signed type for both sizes.
                v = va_arg(args.list, ptrdiff_t);
                break;
            default:
                v = va_arg(args.list, int);
                break;
            }
            const bool negative = v < 0;
            // Negating in unsigned arithmetic is defined for the lowest int64_t too and gives its
            // magnitude, 2^63.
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
                // The cut removes the bits that promotion spread from the sign, so a char of -1
                // under "%hhx" prints "ff".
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
            // Passed as not signed, so the '+' and space flags have no effect.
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
            // A long double must be taken with its own type, or the later arguments would be read
            // from the wrong place; only then is it narrowed to double. A float arrives as a
            // double already.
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
            // The size is tested after the letter and wins over it, so "%hC" is narrow and "%lC"
            // wide in either format.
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
            // The choice sets the pointer type, and with it whether the text is walked in steps of
            // one byte or two.
            if (narrow)
                PutText(out, spec, va_arg(args.list, const char*));
            else
                PutText(out, spec, va_arg(args.list, const char16_t*));
            break;
        }
        // The pointer is still taken, so that the arguments behind it stay in step with their
        // conversions.
        case 'n':
            // Never written: a format from data must not be able to store through the arguments.
            (void)va_arg(args.list, void*);
            break;
        // A '*' inside such a conversion has already taken its int. "%y" prints as "%y".
        default:
            // Unknown conversions print as they stand and take no argument.
            for (const Char* p = start; p < f; ++p)
                out.Put(*p);
            break;
        }
    }
}
} // namespace

// maxLength counts UTF-16 units without a terminator; longer output is cut there with no sign to
// the caller.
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

// The limit is fixed at 1024 units here; use FormatWideV where longer text must come through
// whole.
void FormatStringV(std::u16string& out, const char16_t* format, va_list arguments)
{
    FormatCore(out, 1024, format, arguments);
}

// In this narrow form a plain "%s" expects const char* and "%S" const char16_t*, the reverse of
// FormatString.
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
