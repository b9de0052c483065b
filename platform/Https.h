#pragma once
// HTTPS form posts over libcurl for the maker's web services (crash reports, the time service).
// A post blocks the thread that calls it until the answer is read or a time-out ends it; posts
// share no state, so two may run at once. Certificates are always verified. Nothing is sent
// unless the caller names a host: the settings decide whether a service is used at all. Nothing
// here logs; failures come back as text that never holds the form's values (keys and codes
// travel in the form).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// One key and value of a form, in the order of the body.
using HttpFormField = std::pair<std::u16string, std::u16string>;

struct HttpsPostRequest
{
    std::u16string host;       ///< a bare host name or address; empty: no request is made
    std::u16string path;       ///< begins with "/"
    uint16_t port = 443;
    bool shortTimeouts = false; ///< 3 s to connect and 3 s of silence; else 60 s and 30 s
    std::vector<HttpFormField> fields;
    /// A file of certificate authorities trusted besides the system's (for a test server's own
    /// authority); empty: the system's store alone.
    std::u16string extraAuthorityFile;
    /// Names and values are URL-encoded in the body (BuildEncodedFormBody); else sent as given.
    bool encodeFields = false;
};

struct HttpsPostAnswer
{
    long status = 0;     ///< the HTTP status; 0 when no answer came
    std::string body;    ///< the answer's bytes (at most 1 MiB is kept; more fails the post)
    std::string error;   ///< why the post failed; empty on success
};

/// The body: each pair as key "=" value, joined by "&", converted to UTF-8. Nothing is escaped,
/// as the receiving services expect the values exactly as given.
std::string BuildFormBody(const std::vector<HttpFormField>& fields);

/// A text as a form-urlencoded name or value: its UTF-8 bytes, every byte other than A-Z, a-z,
/// 0-9, "-", ".", "_" and "~" written as "%" and two upper-case hex digits (a blank too).
std::string UrlEncodeFormText(std::u16string_view text);
/// The body with every name and value URL-encoded, joined by "=" and "&": a "&", "=" or "+" in a
/// value stays inside it.
std::string BuildEncodedFormBody(const std::vector<HttpFormField>& fields);

/// Posts the form with the type "application/x-www-form-urlencoded". True when the server
/// answered, whatever its status (the services put their verdict in the body); every transport
/// failure (no host, bad host or path, refused or silent server, certificate not trusted,
/// time-out) answers false with the reason.
bool PostHttpsForm(const HttpsPostRequest& request, HttpsPostAnswer& answer);

/// The value of the services' answer: what stands between the first `"message":` and the first
/// `,"href":`, with every double quote removed. False when either marker is missing, the end
/// comes before the value, or the value is longer than 126 bytes.
bool ExtractServiceMessage(std::string_view body, std::u16string& message);

/// The game's post to the maker's services: the pairs URL-encoded in their order, to host, path
/// and port; with shortTimeouts the request gives up after 3 s without a connection or an answer.
/// The answer's body, empty when the post failed; the reason (never the form's values) then goes
/// to failure when given. An empty host sends nothing. Any thread.
std::string PostServiceForm(bool shortTimeouts, std::u16string_view host, std::u16string_view path, uint16_t port,
                            size_t pairCount, const HttpFormField* pairs, std::string* failure = nullptr);
/// A file of authorities PostServiceForm trusts besides the system's (a test server's own); empty: none.
void SetHttpPostAuthorityFile(std::u16string file);

/// The platform user's display name; "Unknown" while the platform client is not running or no
/// user is logged on. Main thread (the client is).
std::u16string GetPersonaName();
