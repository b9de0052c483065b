#pragma once
// What our printf (StringFormat.cpp) and scanf (StringScan.cpp) read alike in a format: digits,
// the size letters and a copy of the caller's argument list. Only those two files include it.
#include <climits>
#include <cstdarg>

inline bool IsAsciiDigit(int c)
{
    return c >= '0' && c <= '9';
}

inline int ToLowerAscii(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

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

// Holds a copy of the caller's argument list so the helpers below can take arguments in turn.
struct CArguments
{
    explicit CArguments(va_list source) { va_copy(list, source); }
    ~CArguments() { va_end(list); }
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;
    va_list list;
};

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
