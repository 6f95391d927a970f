#pragma once

#include "net/Url.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wrenlings::net {

// The program's one HTTP(S) request: a plain GET over libcurl. Every request sends the same user agent,
// keeps no cookies, reads no netrc, carries no credentials in its URL, takes proxies from the
// environment but never for the loopback addresses, and follows redirects itself, one hop at a time,
// only where the caller's policy allows.
struct HttpTimeouts {
    std::chrono::milliseconds connect{15000};       // to open the connection
    std::chrono::milliseconds idle{15000};          // without a byte arriving
    std::optional<std::chrono::milliseconds> total; // for the whole request, redirects included
};

struct HttpRequest {
    // What to do when the body grows past `maxBytes`.
    enum class Overflow {
        fail,     // fail with tooLarge, early when the declared length is already too long
        truncate, // stop reading and answer with the first `maxBytes` bytes
    };

    explicit HttpRequest(Url url) : url(std::move(url)) {}

    Url url;
    std::optional<std::size_t> maxBytes; // absent: no limit
    Overflow overflow = Overflow::fail;
    HttpTimeouts timeouts;
    int maxRedirects = 16;
    // Whether a redirect from `from` to `to` may be followed; none is when it is empty.
    std::function<bool(const Url& from, const Url& to)> followRedirect;
    // Any of these set ends the request as cancelled.
    std::vector<const std::atomic<bool>*> cancel;
};

struct HttpResponse {
    long status = 0; // the final response's status (a 3xx the request did not follow included)
    std::string body;
    Url url; // the address that answered
};

struct HttpFailure {
    enum class Kind {
        badURL,           // not http or https, or credentials in the URL: nothing was asked
        redirectRefused,  // a redirect the policy refused (or that named no place to go)
        tooManyRedirects, // more than `maxRedirects` hops
        tooLarge,         // the declared or received body went past the limit
        timedOut,         // the connection, the idle or the total time-out
        cancelled,
        notHTTP,   // the answer was not an HTTP response
        transport, // any other failure of the connection or TLS; see `code` and `osErrno`
    };
    Kind kind = Kind::transport;
    long status = 0;                     // the refused redirect's status
    std::string url;                     // the address being asked when it failed
    std::optional<std::string> location; // the refused redirect's target (resolved when it parses)
    CURLcode code = CURLE_OK;
    long osErrno = 0;
    std::string message; // curl's words, for the log
};

inline constexpr const char* userAgent = "Wrenlings";

// Prepares libcurl once per process; `httpGet` calls it too. `main` should call it before any thread starts.
void initialize();

// Runs the request on the calling thread.
std::expected<HttpResponse, HttpFailure> httpGet(const HttpRequest& request);

} // namespace wrenlings::net
