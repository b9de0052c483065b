#pragma once
// The engine's small text functions: printf/scanf over UTF-16, UTF-8 and Base64 conversion,
// splitting, filtering, a string hash and the descrambler of the game's hidden texts.
//
// Wide formats follow printf: "%ls" and "%s" take const char16_t*, "%hs" and "%S" take const char*
// (bytes read as Latin-1), "%c" a char16_t passed as int, numbers as printf (%d %i %u %o %x %X
// %e %f %g %a, widths, precisions, flags, "*", hh h l ll j z t L and the "I64"/"I32" sizes), %p
// as "0x" and lowercase hex digits; long double arguments print at double precision. Numbers never
// follow the user's locale: the decimal point is always ".". "%n" is accepted but never written (its pointer is skipped), so a format string that
// came from data cannot write memory.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

/// A wide sscanf: returns the number of assigned fields, or -1 when the input ends before
/// anything was assigned. Conversions as scanf: %d %i (octal "010", hex "0x1F") %u %o %x %p,
/// %e %f %g %a (float*; "l" double*, "L" long double*), %s and %ls (char16_t* buffer, "h" char*),
/// %c (char16_t*, "h" char*), %[set], %n, "*" suppression, field widths and the size letters of
/// the formats above. Strings are unbounded without a field width, exactly as sscanf: give one.
int ScanWide(const char16_t* text, const char16_t* format, ...);
int ScanWideV(const char16_t* text, const char16_t* format, va_list arguments);

/// UTF-8 (NUL-terminated; a leading byte-order mark is skipped) to UTF-16. Code points above
/// U+FFFF become "?"; lead bytes 0xF8-0xFF give a 0 unit; stray continuation bytes are skipped.
void Utf8ToWide(std::u16string& out, const char* utf8);
/// UTF-16 (NUL-terminated) to UTF-8, one to three bytes per unit; surrogates are encoded one by one.
void WideToUtf8(std::string& out, const char16_t* text);
/// Keeps the low byte of each unit.
void WideToNarrow(std::string& out, const char16_t* text);
/// Each byte becomes the unit of the same value (Latin-1, as the C runtime's "C" locale reads
/// "%hs"); length 0 converts up to the NUL, otherwise at most length bytes, stopping at a NUL.
void NarrowToWide(std::u16string& out, const char* text, size_t length = 0);

/// RFC 4648 Base64 with "=" padding; out is replaced.
void Base64Encode(std::u16string& out, const void* bytes, size_t count);
/// Decodes up to the first "=" or non-Base64 unit into output, which must hold 3 bytes for every
/// 4 units of the text; returns output.
uint8_t* Base64Decode(uint8_t* output, const char16_t* text);
/// The same into a vector sized to the decoded bytes; returns their count.
size_t Base64Decode(std::vector<uint8_t>& output, const char16_t* text);
/// An ASCII letter or digit, "+" or "/".
bool IsBase64Char(char16_t unit);

/// XOR of each unit with the unit (i mod 4) of the program's fixed key; applying it twice gives
/// the input back.
void DescrambleText(std::u16string& out, const std::u16string& in);

/// Compares at most count units as unsigned values, stopping with 0 at a NUL in either text;
/// returns -1, 0 or 1.
int CompareWideBounded(const char16_t* a, const char16_t* b, size_t count);
/// h = 7, then h = h * 31 + unit for each unit up to the NUL.
uint32_t HashWideString(const char16_t* text);
void ReplaceChar(std::u16string& text, char16_t from, char16_t to);
/// Appends the units 32 to 126 and the line feed of text to out.
void KeepPrintableAscii(std::u16string& out, const char16_t* text);
/// count > 0 copies count units; count 0 copies the whole source with its NUL.
void CopyWide(char16_t* destination, const char16_t* source, size_t count);
/// Removes every unit below 32.
void StripControlChars(std::u16string& text);
/// Appends the pieces between separators, empty ones included, and always the last piece.
void SplitString(std::vector<std::u16string>& pieces, const char16_t* text, char16_t separator);
