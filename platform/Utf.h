#pragma once
// Text conversion for what the operating system and its libraries take as UTF-8: window titles,
// library names, message boxes, clipboard text. File paths have their own byte-preserving form
// (PathToNative in File.h).
#include <string>

/// UTF-16 to UTF-8, joining surrogate pairs; a lone surrogate becomes U+FFFD. Null gives "".
std::string ToUtf8(const char16_t* text);
/// UTF-8 to UTF-16; malformed sequences become U+FFFD, so outside text never reads past its end.
std::u16string ToUtf16(const char* text);
