/*
 * Performs an HTTP GET with libcurl, one hop per pass of `httpGet`'s loop. Each pass makes a fresh
 * easy handle and wires `onHeader`, `onBody` and `onProgress` to a `Hop` that gathers that hop's
 * headers, body and flags. After `curl_easy_perform`, those flags decide between a failure,
 * another hop, or the final response. curl never follows redirects itself: `onHeader` stops at the
 * end of a followable redirect's headers, and `httpGet` resolves the Location and asks the
 * caller's policy. Cancellation and the total deadline are checked before each hop, and
 * `onProgress` checks cancellation and idleness during it.
 */
#include "net/HttpGet.h"

#include "WrenlingsCore/DecimalInteger.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace wrenlings::net {

namespace {

using Clock = std::chrono::steady_clock;

// The loopback addresses are never asked through a proxy, whatever the environment says.
constexpr const char* noProxy = "127.0.0.1,localhost,::1";

// What one hop's callbacks share with the hop, on the requesting thread.
struct Hop {
    Hop(const HttpRequest& request, CURL* easy) : request(request), easy(easy) {}

    // Borrowed from `httpGet`'s caller. A `Hop` lives for a single pass of the loop, well within
    // the request's life.
    const HttpRequest& request;
    CURL* easy;
    std::string body;
    bool tooLarge = false;
    bool truncated = false;
    bool redirect = false; // the headers announced a redirect; its body is not read
    // Cleared at each status line, so headers of a 1xx reply never count toward the final
    // response.
    std::optional<std::int64_t> contentLength;
    std::optional<std::string> location;
    // Bumped by every header and body callback; `onProgress` measures the idle time-out from it.
    Clock::time_point lastActivity = Clock::now();
    bool idleExpired = false;
    bool cancelled = false;

    bool cancelRequested() const {
        return std::any_of(request.cancel.begin(), request.cancel.end(),
                           [](const std::atomic<bool>* flag) { return flag && flag->load(); });
    }
};

// Drops leading spaces and tabs, and trailing CR and LF as well, since curl hands over header
// lines with their line endings. For example, "  text/html\r\n" becomes "text/html".
std::string_view stripped(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The statuses a browser follows; any other 3xx is a final answer.
bool isFollowable(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// curl calls this once per header line, including the status line and the blank line that ends a
// block. Returning anything but `bytes` makes curl abort the transfer with a write error.
std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& hop = *static_cast<Hop*>(data);
    const std::size_t bytes = size * count;
    hop.lastActivity = Clock::now();
    const std::string_view line(buffer, bytes);
    // A new status line begins a new response, so values from an earlier block are cleared.
    if (line.starts_with("HTTP/")) {
        hop.contentLength.reset();
        hop.location.reset();
        return bytes;
    }
    if (!stripped(line).empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            const auto name = Url::lowercased(stripped(line.substr(0, colon)));
            const std::string_view value = stripped(line.substr(colon + 1));
            // Names are lowercased before comparing because HTTP header names ignore case.
            if (name == "content-length") {
                hop.contentLength = parseDecimalInteger(value);
            } else if (name == "location") {
                hop.location = std::string(value);
            }
        }
        return bytes;
    }
    // The end of one response's headers.
    long status = 0;
    // At the blank line the status line has been read, so curl already knows the code.
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
        return bytes; // informational; the real status line follows
    }
    if (isFollowable(status)) {
        hop.redirect = true;
        return 0; // the redirect's own body is of no interest; the next hop is a request of its own
    }
    // Only fail mode refuses early, and only on a positive declared length. For example, a limit
    // of 1000 with a Content-Length of 5000 stops here before any body byte, while truncate mode
    // reads on.
    const auto& limit = hop.request.maxBytes;
    if (limit && hop.request.overflow == HttpRequest::Overflow::fail && hop.contentLength &&
        *hop.contentLength > 0 && static_cast<std::uint64_t>(*hop.contentLength) > *limit) {
        hop.tooLarge = true;
        return 0;
    }
    return bytes;
}

std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& hop = *static_cast<Hop*>(data);
    const std::size_t bytes = size * count;
    hop.lastActivity = Clock::now();
    const auto& limit = hop.request.maxBytes;
    // Comparing with the room left avoids overflowing `size() + bytes`; the body never exceeds the
    // limit, so the subtraction cannot wrap. For example, with a limit of 10, 8 bytes held and a
    // 5-byte chunk, truncate appends 2 and stops.
    if (limit && bytes > *limit - hop.body.size()) {
        if (hop.request.overflow == HttpRequest::Overflow::truncate) {
            hop.body.append(buffer, *limit - hop.body.size());
            hop.truncated = true;
        } else {
            hop.tooLarge = true;
            // Swapping with an empty string gives back the buffer's memory, which `clear()` need
            // not do.
            std::string().swap(hop.body);
        }
        return 0; // ends the transfer: nothing beyond the limit is ever held
    }
    hop.body.append(buffer, bytes);
    return bytes;
}

// libcurl calls this periodically even while no data flows, so the idle time-out and cancellation
// take effect here; a non-zero return aborts the transfer.
int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(data);
    if (hop.cancelRequested()) {
        hop.cancelled = true;
        return 1;
    }
    if (Clock::now() - hop.lastActivity > hop.request.timeouts.idle) {
        hop.idleExpired = true;
        return 1;
    }
    return 0;
}

// Clamped to at least 1 ms because curl reads 0 as no time-out. For example, 0.4 ms left becomes
// 1.
long milliseconds(Clock::duration d) {
    return static_cast<long>(
        std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

bool speaksHttp(const Url& url) {
    const auto scheme = url.scheme();
    return scheme == "http" || scheme == "https";
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

HttpFailure failure(HttpFailure::Kind kind, const Url& url, std::string message = {}) {
    HttpFailure f;
    f.kind = kind;
    f.url = url.text();
    f.message = std::move(message);
    return f;
}

} // namespace

// `curl_global_init` is not thread-safe, so `call_once` runs it once even when several first
// callers race.
void initialize() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<HttpResponse, HttpFailure> httpGet(const HttpRequest& request) {
    initialize();
    if (!speaksHttp(request.url)) {
        return std::unexpected(failure(HttpFailure::Kind::badURL, request.url, "not an http or https URL"));
    }
    if (request.url.hasCredentials()) {
        return std::unexpected(failure(HttpFailure::Kind::badURL, request.url, "credentials in the URL"));
    }
    // Fixed once before the loop, so every redirect draws on the same total budget.
    const std::optional<Clock::time_point> deadline =
        request.timeouts.total ? std::optional(Clock::now() + *request.timeouts.total) : std::nullopt;
    Url current = request.url;

    for (int hops = 0;; ++hops) {
        if (std::any_of(request.cancel.begin(), request.cancel.end(),
                        [](const std::atomic<bool>* flag) { return flag && flag->load(); })) {
            return std::unexpected(failure(HttpFailure::Kind::cancelled, current, "cancelled"));
        }
        // Without a deadline, `remaining` only serves the check below; curl's overall time-out is
        // set only when a deadline exists.
        const auto remaining = deadline ? *deadline - Clock::now() : Clock::duration::max();
        if (remaining <= Clock::duration::zero()) {
            return std::unexpected(failure(HttpFailure::Kind::timedOut, current));
        }
        std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
        if (!easy) {
            return std::unexpected(failure(HttpFailure::Kind::transport, current, "no handle"));
        }
        Hop hop(request, easy.get());
        char errors[CURL_ERROR_SIZE] = {};
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_CURLU, current.handle());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        // Redirects are handled in this loop instead, so each target passes `speaksHttp`, the
        // credential check and the caller's policy.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent);
        // Keeps curl from using signals for its time-outs, which matters when requests run on
        // threads other than the main one.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(e, CURLOPT_NOPROXY, noProxy);
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        const long connect = milliseconds(request.timeouts.connect);
        // The connect time-out never outlasts what is left of the total.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         deadline ? std::min(connect, milliseconds(remaining)) : connect);
        if (deadline) {
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(remaining));
        }
        // `errors` starts zeroed, so the check further down can tell whether curl wrote a message.
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
        // Progress callbacks are off by default; turning them on is what lets `onProgress` run.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);

        const CURLcode result = curl_easy_perform(e);
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);

        // `tooLarge` and `redirect` come before `result` because the callback that set them also
        // aborted the transfer, leaving a write error in `result`.
        if (hop.tooLarge) {
            return std::unexpected(failure(HttpFailure::Kind::tooLarge, current));
        }
        if (hop.redirect) {
            auto refused = failure(HttpFailure::Kind::redirectRefused, current);
            refused.status = status;
            if (!hop.location) {
                return std::unexpected(std::move(refused));
            }
            auto target = current.resolve(*hop.location);
            refused.location = target ? target->text() : *hop.location;
            if (!target || !speaksHttp(*target) || target->hasCredentials() || !request.followRedirect ||
                !request.followRedirect(current, *target)) {
                return std::unexpected(std::move(refused));
            }
            // `hops` counts redirects already followed. With `maxRedirects` at 16, the 17th
            // redirect (hops 16) fails.
            if (hops + 1 > request.maxRedirects) {
                return std::unexpected(
                    failure(HttpFailure::Kind::tooManyRedirects, current,
                            "more than " + std::to_string(request.maxRedirects) + " redirects"));
            }
            current = std::move(*target);
            continue;
        }
        // A write error after truncation is the planned end of a truncated body, not a failure.
        if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && hop.truncated)) {
            // Cancellation and idleness are checked before curl's code, because both end the
            // transfer through `onProgress` and surface only as a callback abort.
            if (hop.cancelled) {
                return std::unexpected(failure(HttpFailure::Kind::cancelled, current, "cancelled"));
            }
            if (hop.idleExpired) {
                return std::unexpected(
                    failure(HttpFailure::Kind::timedOut, current, "no data arrived for the idle time-out"));
            }
            std::string message = *errors != '\0' ? std::string(errors) : curl_easy_strerror(result);
            if (result == CURLE_OPERATION_TIMEDOUT) {
                return std::unexpected(failure(HttpFailure::Kind::timedOut, current, std::move(message)));
            }
            if (result == CURLE_WEIRD_SERVER_REPLY || result == CURLE_UNSUPPORTED_PROTOCOL) {
                return std::unexpected(failure(HttpFailure::Kind::notHTTP, current, std::move(message)));
            }
            auto f = failure(HttpFailure::Kind::transport, current, std::move(message));
            f.code = result;
            curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &f.osErrno);
            return std::unexpected(std::move(f));
        }
        // A status below 100 means no HTTP status line was ever read.
        if (status < 100) {
            return std::unexpected(failure(HttpFailure::Kind::notHTTP, current));
        }
        return HttpResponse{status, std::move(hop.body), std::move(current)};
    }
}

} // namespace wrenlings::net
