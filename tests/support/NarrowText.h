// Test messages print engine text through this: the tests' own texts are plain ASCII.
#pragma once

#include <string>

inline std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}
