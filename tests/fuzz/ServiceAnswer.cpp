// A service's answer as HttpPost reads it: any bytes give either "ERROR" or the text between the
// markers, at most 126 units long and without a double quote.
// Reader: game/platform/HttpPost.cpp
#include "game/platform/HttpPost.h"
#include "tests/fuzz/support/FuzzSupport.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzStartEngine();
    const std::string_view answer(reinterpret_cast<const char*>(data), size);
    const std::u16string text = ParseHttpPostAnswer(answer);
    if (text.size() > kHttpPostLongestAnswer)
        FuzzAbort("an answer's text is at most 126 units");
    if (text.find(u'"') != std::u16string::npos)
        FuzzAbort("an answer's text holds no double quote");
    if (text != kHttpPostError && answer.find("\"message\":") == std::string_view::npos)
        FuzzAbort("a text comes only from an answer with the key marker");
    FuzzForgetEvents();
    return 0;
}
