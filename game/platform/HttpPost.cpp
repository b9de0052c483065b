#include "game/platform/HttpPost.h"

#include "engine/core/Log.h"

#include <vector>

std::u16string ParseHttpPostAnswer(std::string_view answer)
{
    if (answer.empty())
    {
        PrintLog(kLogError, u"HttpPost: Server Error");
        return kHttpPostError;
    }
    std::u16string message;
    if (!ExtractServiceMessage(answer, message))
    {
        PrintLog(kLogError, u"Server returns wrong ID");
        return kHttpPostError;
    }
    return message;
}

std::u16string HttpPost(bool useTimeouts, std::u16string_view host, std::u16string_view path, uint16_t port,
                        uint32_t pairCount, const HttpFormField* pairs, std::u16string_view authorityFile)
{
    HttpsPostRequest request;
    request.host = host;
    request.path = path;
    request.port = port;
    request.shortTimeouts = useTimeouts;
    // The services read a standard form: an "&" in the log or a "+" of Base64 sent as it stands
    // would split the field or arrive as a blank.
    request.encodeFields = true;
    request.extraAuthorityFile = authorityFile;
    if (pairs != nullptr)
        request.fields.assign(pairs, pairs + pairCount);
    HttpsPostAnswer answer;
    if (!PostHttpsForm(request, answer))
    {
        // The reason never holds the form's values (the authentication code travels there).
        PrintLog(kLogError, u"HttpPost: the post failed: %hs", answer.error.c_str());
        return kHttpPostError;
    }
    return ParseHttpPostAnswer(answer.body);
}
