#pragma once
// The engine's small text functions: UTF-8 and Base64 conversion, splitting, filtering, a string
// hash and the descrambler of the game's hidden texts. Our printf and scanf over UTF-16 live in
// StringFormat.h and StringScan.h; this header brings them along for its callers.
#include "engine/core/StringFormat.h"
#include "engine/core/StringScan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
