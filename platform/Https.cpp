/*
 * Sends forms by HTTPS POST through libcurl and turns text between the engine's UTF-16 and the
 * wire's UTF-8. PostServiceForm builds a request, adds the shared authority file and hands it to
 * PostHttpsForm, which checks host, path and port before libcurl sees them, then gathers the
 * answer through the Collect callback. Two pieces of state are shared between threads: libcurl's
 * one-time start, and the authority file name behind its own lock. The persona name at the end
 * uses no HTTP; it asks the Steam layer.
 */
#include "platform/Https.h"

#include "platform/File.h"
#include "platform/Steam.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

namespace
{
// 1,048,576 bytes; an answer of exactly this size still passes, one byte more fails the whole
// request.
constexpr size_t kMaxAnswerBytes = 1 << 20;

// g_CurlOk is written only inside the call_once, so a thread that has returned from StartCurl may
// read it without a lock.
std::once_flag g_CurlReady;
bool g_CurlOk = false;

void StartCurl()
{
    std::call_once(g_CurlReady, [] { g_CurlOk = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

std::mutex g_AuthorityLock;
std::u16string g_AuthorityFile;

// Unlike PathToNative, every lone surrogate becomes U+FFFD here, so the output is always valid
// UTF-8. A pair is joined and both units are consumed: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
// U+1F600, written as F0 9F 98 80.
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80)
            out += static_cast<char>(c);
        else if (c < 0x800)
            out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        else
            out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

// A host is a name of letters, digits, "-", "." and "_", or an IPv6 address in brackets: anything
// that could change the address's meaning ("/", "@", ":", "?", "#", blanks) is refused.
bool IsSoundHost(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    if (host.front() == '[')
    {
        if (host.size() < 3 || host.back() != ']')
            return false;
        // Looks only between the brackets; the size check above ensures there is at least one
        // character there.
        for (size_t i = 1; i + 1 < host.size(); ++i)
        {
            const char c = host[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        }
        return true;
    }
    for (char c : host)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

// "?" passes, so a path may carry a query; "#" would begin a fragment, which is not sent to the
// server. The bytes are compared as unsigned, otherwise those from 0x80 up could count as negative
// and be refused as control characters.
bool IsSoundPath(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    for (unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '#')
            return false;
    return true;
}

// libcurl calls this for each piece that arrives, so the limit applies to the running total: with
// 1,048,000 bytes held, a piece of 1,000 is refused. The pieces taken before that stay in the
// body.
size_t Collect(char* data, size_t size, size_t count, void* user)
{
    std::string& body = *static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (body.size() + bytes > kMaxAnswerBytes)
        return 0; // ends the transfer with a write error
    body.append(data, bytes);
    return bytes;
}
}

// Names and values go in as they stand, so a "&" or "=" inside one reads as a separator; the
// caller must pass text that is already encoded where that matters.
std::string BuildFormBody(const std::vector<HttpFormField>& fields)
{
    std::u16string body;
    for (size_t i = 0; i < fields.size(); ++i)
    {
        if (i != 0)
            body += u'&';
        body += fields[i].first;
        body += u'=';
        body += fields[i].second;
    }
    return ToUtf8(body);
}

// Works on UTF-8 bytes, so one character may give several escapes: U+00E9 becomes %C3%A9. A blank
// becomes %20, not "+".
std::string UrlEncodeFormText(std::u16string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string bytes = ToUtf8(text);
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += {'%', kHex[c >> 4], kHex[c & 15]};
    }
    return out;
}

// Each name and value is encoded before joining, so the only bare "&" and "=" are the separators:
// the field "a b" with value "1&2" gives a%20b=1%262.
std::string BuildEncodedFormBody(const std::vector<HttpFormField>& fields)
{
    std::string body;
    for (size_t i = 0; i < fields.size(); ++i)
    {
        if (i != 0)
            body += '&';
        body += UrlEncodeFormText(fields[i].first);
        body += '=';
        body += UrlEncodeFormText(fields[i].second);
    }
    return body;
}

// True means that the transfer completed, not that the server agreed: a 404 also answers true,
// with the code in status.
bool PostHttpsForm(const HttpsPostRequest& request, HttpsPostAnswer& answer)
{
    answer = HttpsPostAnswer();
    if (request.host.empty())
    {
        answer.error = "no host is set";
        return false;
    }
    const std::string host = ToUtf8(request.host);
    const std::string path = ToUtf8(request.path);
    if (!IsSoundHost(host))
    {
        answer.error = "the host is not a plain host name";
        return false;
    }
    if (!IsSoundPath(path))
    {
        answer.error = "the path does not begin with / or holds blanks";
        return false;
    }
    if (request.port == 0)
    {
        answer.error = "port 0";
        return false;
    }
    // Must come before curl_easy_init, which would otherwise run the global set-up itself, outside
    // the once guard.
    StartCurl();
    if (!g_CurlOk)
    {
        answer.error = "libcurl could not be started";
        return false;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
    {
        answer.error = "libcurl could not make a request";
        return false;
    }

    const std::string url = "https://" + host + ":" + std::to_string(request.port) + path;
    const std::string body = request.encodeFields ? BuildEncodedFormBody(request.fields) : BuildFormBody(request.fields);
    const std::string authorities = request.extraAuthorityFile.empty() ? std::string() : PathToNative(request.extraAuthorityFile.c_str());
    // libcurl keeps only pointers to the header list, the body and the error buffer, so all three
    // must outlive curl_easy_perform.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is handed back as the answer, so the form never travels on to another address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!authorities.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, authorities.c_str());
    // Signals cannot time out a lookup on a thread; the threaded resolver needs none.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "BrevalinGames/1.0");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // With the size given, libcurl does not look for a terminating zero, and a body holding zero
    // bytes is sent whole.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // The connect time-out covers the name lookup and the TLS handshake; the speed limit ends a
    // server that goes silent while sending or receiving. Large uploads go on as long as bytes move.
    const long seconds = request.shortTimeouts ? 3 : 30;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.shortTimeouts ? 3000L : 60000L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
    // Only short requests have a cap on the total time. Without it, a server trickling a few bytes
    // a second would satisfy the speed limit and hold the caller on.
    if (request.shortTimeouts)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 12000L);

    const CURLcode result = curl_easy_perform(curl);
    // Has to be read before the handle is freed; it is 0 when no response came.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (result != CURLE_OK)
    {
        answer.error = errorText[0] != 0 ? errorText : curl_easy_strerror(result);
        return false;
    }
    return true;
}

// A text search, not a JSON parser: the href member must directly follow the message. In
// {"message":"Busy","href": the value starts at 11 and ends at 17, and the 6 characters lose their
// quotes to give Busy. Backslashes of escapes stay in.
bool ExtractServiceMessage(std::string_view body, std::u16string& message)
{
    message.clear();
    constexpr std::string_view key = "\"message\":";
    constexpr std::string_view end = ",\"href\":";
    const size_t keyAt = body.find(key);
    const size_t endAt = body.find(end);
    if (keyAt == std::string_view::npos || endAt == std::string_view::npos)
        return false;
    const size_t valueAt = keyAt + key.size();
    // The order test comes first because the subtraction is unsigned and would wrap if the end
    // mark stood before the value.
    if (endAt < valueAt || endAt - valueAt > 126)
        return false;
    // The value is UTF-8 from the service; its quotes go.
    std::string value;
    for (char c : body.substr(valueAt, endAt - valueAt))
        if (c != '"')
            value += c;
    message = PathFromNative(value.c_str());
    return true;
}

void SetHttpPostAuthorityFile(std::u16string file)
{
    const std::lock_guard<std::mutex> lock(g_AuthorityLock);
    g_AuthorityFile = std::move(file);
}

// An empty result can mean a failure or an empty answer; only the failure text tells them apart,
// being cleared on success. The HTTP status is not passed on, so an error page's body is returned
// like any other.
std::string PostServiceForm(bool shortTimeouts, std::u16string_view host, std::u16string_view path, uint16_t port,
                            size_t pairCount, const HttpFormField* pairs, std::string* failure)
{
    HttpsPostRequest request;
    request.host = host;
    request.path = path;
    request.port = port;
    request.shortTimeouts = shortTimeouts;
    request.encodeFields = true;
    if (pairs != nullptr)
        request.fields.assign(pairs, pairs + pairCount);
    {
        // The lock covers just the copy, so a slow request does not block
        // SetHttpPostAuthorityFile; a change made meanwhile applies to later posts.
        const std::lock_guard<std::mutex> lock(g_AuthorityLock);
        request.extraAuthorityFile = g_AuthorityFile;
    }
    HttpsPostAnswer answer;
    if (!PostHttpsForm(request, answer))
    {
        if (failure != nullptr)
            *failure = answer.error;
        return std::string();
    }
    if (failure != nullptr)
        failure->clear();
    return answer.body;
}

std::u16string GetPersonaName()
{
    // The name is asked for only once the client runs and the user is logged on; otherwise, or
    // when Steam gives null, the answer is "Unknown", never empty text for a missing name.
    if (!SteamClientIsRunning() || !SteamUserLoggedOn())
        return u"Unknown";
    const char* name = SteamFriendsPersonaName();
    return name != nullptr ? PathFromNative(name) : std::u16string(u"Unknown");
}
