#pragma once
// Our printf over UTF-16 (and its narrow counterpart).
//
// Wide formats follow printf: "%ls" and "%s" take const char16_t*, "%hs" and "%S" take const char*
// (bytes read as Latin-1), "%c" a char16_t passed as int, numbers as printf (%d %i %u %o %x %X
// %e %f %g %a, widths, precisions, flags, "*", hh h l ll j z t L and the "I64"/"I32" sizes), %p
// as "0x" and lowercase hex digits; long double arguments print at double precision. Numbers never
// follow the user's locale: the decimal point is always ".". "%n" is accepted but never written
// (its pointer is skipped), so a format string that came from data cannot write memory.
#include <cstdarg>
#include <cstddef>
#include <string>

/// Formats into out (replacing it); the result is cut to maxLength units.
void FormatWideV(std::u16string& out, size_t maxLength, const char16_t* format, va_list arguments);
/// Formats into out with room for length units; longer output is cut to length units.
void FormatString(std::u16string& out, size_t length, const char16_t* format, ...);
/// FormatWideV with room for 1,024 units.
void FormatStringV(std::u16string& out, const char16_t* format, va_list arguments);
/// The narrow counterpart: "%s" and "%hs" take const char*, "%ls" and "%S" take const char16_t*
/// (units above 0xFF become "?"); the result holds at most length bytes.
void FormatNarrow(std::string& out, size_t length, const char* format, ...);
void FormatNarrowV(std::string& out, size_t length, const char* format, va_list arguments);
