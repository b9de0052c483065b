/*
 * Reads values out of zero-ended UTF-16 text as a format string directs, in the way of sscanf.
 * ScanWide gathers its arguments and hands them to ScanWideV, which builds a CScanner and calls
 * Run once. Run walks the format and the text together, taking units through InChar and giving
 * back one it cannot use through UnGet. Numbers go to ScanInteger and ScanFloat, which take
 * destination pointers from the same argument list as Run, so the pointers are used up in format
 * order. The count of stored fields in m_Done becomes the result, or -1 when the input ends before
 * anything was stored.
 */
#include "engine/core/StringScan.h"

#include "engine/core/FormatSyntax.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

namespace
{
bool IsAsciiHexDigit(int c)
{
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The "C" locale's white space; scanf's rules are defined over it.
bool IsScanSpace(int c)
{
    // The range from tab to carriage return covers codes 9 to 13. Wider Unicode spaces such as
    // U+00A0 do not count, so "%s" reads straight through them.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// strtod-style prefix parse of the text a float conversion gathered: returns false when no
// number could be read at all.
template <typename T>
bool ParseFloatText(const std::string& text, T& value)
{
    // std::from_chars ignores the locale, which keeps the decimal point a "." everywhere. It
    // accepts neither a leading "+" nor a "0x" prefix, so both are removed by hand before the
    // call.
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
        // The prefix is dropped when a hex digit, or a point and a hex digit, follows. For "0x."
        // it stays, and the general parse reads the "0", stops at the "x" and gives 0.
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
    // An unmoved pointer means that no number was found. Text left over behind the number is no
    // failure: "12e" reads as 12.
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
        // position ends as the place of the first significant digit relative to the point: 3 for
        // "123.4", with three digits before the point, and -2 for "0.001", with two zeros after
        // it. In hex the walk stops at "p", because "e" is a digit there.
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
            // The cap at 2^40 keeps a very long exponent from overflowing the sum; its sign still
            // decides the outcome.
            for (; q < r.ptr && IsAsciiDigit(*q); ++q)
                exponent = std::min<long long>(exponent * 10 + (*q - '0'), 1LL << 40);
            if (exponentNegative)
                exponent = -exponent;
        }
        // A hex digit is worth four binary places and a "p" exponent counts binary places, hence
        // the factor 4. Read as a double, "1e400" gives 1 + 400 = 401 and so infinity, while
        // "1e-400" gives 1 - 400 = -399 and so zero.
        const long long scale = hex ? position * 4 + exponent : position + exponent;
        result = scale > 0 ? std::numeric_limits<T>::infinity() : T(0);
    }
    // The sign goes on last, so it also reaches the replaced values: "-1e400" becomes minus
    // infinity and "-1e-400" negative zero.
    value = negative ? -result : result;
    return true;
}

// Holds the state of one scan. Run does not reset the position or the count, so each scan needs a
// new object.
class CScanner
{
public:
    CScanner(const char16_t* text, va_list arguments) : m_Text(text), m_Args(arguments) {}
    int Run(const char16_t* format);

private:
    // Lies outside the range of a char16_t, so no unit of the text can be mistaken for the end.
    static constexpr int kEnd = -1;

    // Takes the next unit and remembers it in m_C. At the terminating zero the position stays put,
    // so reading again at the end is harmless and answers kEnd once more.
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
    // Gives back the unit last read. After a read that hit the end there is nothing to give back,
    // since the position did not move. m_C is left as it was, so a second call without a read
    // between would step back too far.
    void UnGet()
    {
        if (m_C != kEnd)
            --m_Position;
    }
    // The input ended: scanf answers -1 while nothing has been assigned.
    int InputError() const { return m_Done == 0 ? -1 : m_Done; }

    // For both number readers a width of -1 means no limit, and a positive width counts down to 0,
    // where the field ends.
    bool ScanInteger(int base, bool isSigned, bool pointer, bool suppress, ESize size, int width);
    bool ScanFloat(bool suppress, ESize size, int width);
    void StoreUnit(void* destination, size_t index, bool narrow, int unit);

    const char16_t* m_Text;
    CArguments m_Args;
    size_t m_Position = 0;
    // The unit last read, or kEnd; the number readers use it as their look-ahead.
    int m_C = 0;
    int m_Done = 0;
    // Set by the number readers when the input ended before their first unit. Run then answers
    // through InputError instead of returning the plain count.
    bool m_InputError = false;
};

// The index counts in elements of the chosen type, so the caller must pass the same narrow value
// for the whole field, the closing zero included. A narrow store turns units above 0xFF into "?".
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
    // Run has already skipped white space, so this read gets the first unit of the number itself.
    // From here on m_C is one unit ahead, and width is lowered only when a unit is accepted.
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
        // With "%i" the prefix picks the base: "0x1F" gives 16 and "010" gives 8. The "x" is
        // passed over without going into work, so "0x1F" is gathered as "01F" and comes to 31. In
        // base 10 the "x" stays unread and the number is 0.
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
    // Stops at the width, at the end or at the first unit that is no digit in this base; "%o" on
    // "178" takes "17" and leaves the "8".
    while (m_C != kEnd && width != 0)
    {
        if (base == 16 ? !IsAsciiHexDigit(m_C) : (!IsAsciiDigit(m_C) || m_C - '0' >= base))
            break;
        work += static_cast<char>(m_C);
        if (width > 0)
            --width;
        InChar();
    }
    // The look-ahead unit was not accepted, so it goes back for the next directive.
    UnGet();
    // A lone sign or no digit at all is a matching failure: Run returns the count so far and no
    // pointer is taken from the arguments.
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
        // Tested before multiplying, because the product itself would wrap silently. The loop
        // still goes on, as the digits have already been taken from the text.
        if (magnitude > (UINT64_MAX - digit) / static_cast<unsigned>(base))
            overflow = true;
        magnitude = magnitude * static_cast<unsigned>(base) + digit;
    }
    uint64_t bits = 0;
    if (isSigned)
    {
        // The negative limit is one larger than the positive one, so -9223372036854775808 passes
        // unchanged. Subtracting from 0 in unsigned arithmetic gives the two's complement bits
        // without signed overflow.
        if (negative)
            bits = (overflow || magnitude > (1ULL << 63)) ? (1ULL << 63) : 0 - magnitude;
        else
            bits = (overflow || magnitude > static_cast<uint64_t>(INT64_MAX)) ? static_cast<uint64_t>(INT64_MAX) : magnitude;
    }
    else
        bits = overflow ? UINT64_MAX : (negative ? 0 - magnitude : magnitude);

    // A suppressed field has used up its text but takes no pointer and does not raise the count.
    if (suppress)
        return true;
    if (pointer)
    {
        *va_arg(m_Args.list, void**) = reinterpret_cast<void*>(static_cast<uintptr_t>(bits));
        ++m_Done;
        return true;
    }
    void* const destination = va_arg(m_Args.list, void*);
    // The size letter must match the caller's variable, as it decides how many bytes are written.
    // Narrow stores cut off high bits: "%d" on "4294967297" stores 1, and on
    // "99999999999999999999", which saturates at INT64_MAX, it stores -1.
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
    // Unlike in ScanInteger, width is lowered as a unit is read, so m_C is already paid for and
    // width tells how many more units may be read.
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
        // Width is tested before the read, so a field that ends inside the word fails: "%2f" on
        // "nan" takes "na" and stores nothing.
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
        // The word may end at "inf", but once a further "i" follows, the whole of "infinity" is
        // required: "infix" fails. With "%3f" the width is spent here and "infinity" reads as
        // "inf".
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
            // The "0" alone already counts as a digit unless an "x" turns it into a prefix. After
            // the prefix "p" starts the exponent, since "e" is then a digit.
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
        // Each pass sorts the unit in m_C, then reads the next one if the width allows. A sign is
        // accepted only directly behind the exponent letter, so "1e-5" is one number while "1-5"
        // ends after the "1".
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
                // Stored in lower case so that the sign test above can compare work.back() with
                // it. Setting gotDot too makes a later point end the number: "1e5.2" takes "1e5"
                // and leaves ".2".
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
            // Leaving here needs no UnGet: the last unit was accepted, or the input has ended.
            if (width == 0 || InChar() == kEnd)
                break;
            if (width > 0)
                --width;
        }
        // Nothing but a sign or a bare "0x" is no number.
        if (work.size() == (gotSign ? 1u : 0u) + (hexa ? 2u : 0u))
            return false;
    }

    // The text is parsed directly in the destination's type, so a float is rounded once and
    // overflows at its own limit. Parsing also happens for suppressed fields, so they fail on the
    // same texts.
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
                // White space in the format reads nothing yet; it is left to the next directive.
                // At the end of a format it therefore has no effect, and "%d " on "5" returns 1.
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
                // A literal that differs ends the scan with the fields stored so far.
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
        // A width of 0 becomes -1, which the conversions below take as "none given": "c" makes it
        // 1, "[" makes it INT_MAX, and "s" and the numbers read without a limit.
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
                // The count is the number of UTF-16 units taken so far, skipped white space
                // included. It does not raise m_Done.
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
            // "%c" means one unit. With a wider field a short text is still a success: "%3c" on
            // "ab" stores two units. No closing zero is written.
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
                // At most width units are stored and then a closing zero, so the buffer needs
                // width + 1 elements: "%3s" on "abcdef" writes "abc" and a zero.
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
            // Steps over a leading "]" so that the search for the closing one does not stop at it;
            // "[]a]" holds "]" and "a".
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
                    // The end points are also compared as plain members on their own passes. A
                    // reversed pair is no range: "z-a" holds just "z", "-" and "a".
                    if (*p == '-' && p != setStart && p + 1 < setEnd && p[-1] <= p[1])
                    {
                        found = c >= p[-1] && c <= p[1];
                        continue;
                    }
                    found = c == *p;
                }
                return found != negate;
            };
            // A very large count lets the loop below use one test for both limited and unlimited
            // fields.
            if (width < 0)
                width = INT_MAX;
            void* const destination = suppress ? nullptr : va_arg(m_Args.list, void*);
            if (InChar() == kEnd)
                return InputError();
            // The place of the first unit read. If UnGet brings the position back here, nothing
            // matched, and the scan ends with the buffer untouched.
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
            // Base 0 lets ScanInteger choose by the prefix. "%p" reads hex, with or without "0x".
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

int ScanWideV(const char16_t* text, const char16_t* format, va_list arguments)
{
    // Null text or format gives the same answer as input that ends at once.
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
