#pragma once
// The game's one way to talk to its maker's web services: a blocking HTTPS post of a form that
// answers one short text taken from the service's JSON answer. Every transport failure and every
// answer that cannot be read comes back as "ERROR" after an error line naming the cause, so the
// callers compare the answer with their services' codes and parse nothing else. Posts share no
// state; any thread may post.
#include "platform/Https.h"

#include <cstdint>
#include <string>
#include <string_view>

/// The answer of every failed post.
inline constexpr const char16_t* kHttpPostError = u"ERROR";
/// The longest value a service's answer may carry, in bytes between its markers.
inline constexpr size_t kHttpPostLongestAnswer = 126;

/// Posts the pairs in their order to host, path and port over HTTPS, every key and value
/// percent-encoded. With useTimeouts the post gives up after 3 s without a connection or an
/// answer; without, it still ends once the server has been silent for the platform's longer
/// bound, so a silent service never hangs the game. authorityFile: a file of certificate
/// authorities trusted besides the system's (empty: the system's alone). An empty host sends
/// nothing and answers "ERROR".
std::u16string HttpPost(bool useTimeouts, std::u16string_view host, std::u16string_view path, uint16_t port,
                        uint32_t pairCount, const HttpFormField* pairs, std::u16string_view authorityFile = {});

/// The text a service's answer carries: what stands between the first `"message":` and the first
/// `,"href":` with its double quotes removed. An empty answer logs "HttpPost: Server Error", an
/// answer without both markers in that order or with a value over 126 bytes logs "Server returns
/// wrong ID"; both answer "ERROR".
std::u16string ParseHttpPostAnswer(std::string_view answer);
