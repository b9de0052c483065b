#pragma once
// Our scanf over UTF-16.
#include <cstdarg>

/// A wide sscanf: returns the number of assigned fields, or -1 when the input ends before
/// anything was assigned. Conversions as scanf: %d %i (octal "010", hex "0x1F") %u %o %x %p,
/// %e %f %g %a (float*; "l" double*, "L" long double*), %s and %ls (char16_t* buffer, "h" char*),
/// %c (char16_t*, "h" char*), %[set], %n, "*" suppression, field widths and the size letters of
/// the formats above. Strings are unbounded without a field width, exactly as sscanf: give one.
int ScanWide(const char16_t* text, const char16_t* format, ...);
int ScanWideV(const char16_t* text, const char16_t* format, va_list arguments);
