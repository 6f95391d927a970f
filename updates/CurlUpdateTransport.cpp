#include "updates/CurlUpdateTransport.h"

#include "net/Url.h"

#include "WrenlingsCore/DecimalInteger.h"

#include <algorithm>
#include <memory>

namespace wrenlings {

namespace {

// The state of one request (one hop), shared with curl's callbacks on the fetching thread.
struct Load {
    Load(const UpdateSource& source, const CurlUrl& url, std::optional<std::int64_t> limit,
         const std::atomic<bool>& cancelled, CURL* easy)
        : source(source), url(url), limit(limit), cancelled(cancelled), easy(easy) {}

    const UpdateSource& source;
    const CurlUrl& url;
    std::optional<std::int64_t> limit;
    const std::atomic<bool>& cancelled;
    CURL* easy;

    std::string data;
    bool overflowed = false;
    std::optional<std::int64_t> contentLength; // of the response whose headers are arriving
    std::optional<std::string> location;
    std::optional<CurlUrl> follow; // the next hop, when this response is a redirect inside the source

    bool exceeds(std::uint64_t bytes) const {
        return limit && bytes > static_cast<std::uint64_t>(std::max<std::int64_t>(*limit, 0));
    }
};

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

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The statuses a browser follows; any other 3xx is a final answer.
bool isFollowable(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& load = *static_cast<Load*>(data);
    const std::size_t bytes = size * count;
    const std::string_view line(buffer, bytes);
    if (line.starts_with("HTTP/")) {
        load.contentLength.reset();
        load.location.reset();
        return bytes;
    }
    if (!stripped(line).empty()) {
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            const std::string_view name = stripped(line.substr(0, colon));
            const std::string_view value = stripped(line.substr(colon + 1));
            if (sameName(name, "content-length")) {
                load.contentLength = parseDecimalInteger(value);
            } else if (sameName(name, "location")) {
                load.location = std::string(value);
            }
        }
        return bytes;
    }
    // The end of one response's headers.
    long status = 0;
    curl_easy_getinfo(load.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) {
        return bytes; // informational; the real status line follows
    }
    if (isFollowable(status) && load.location) {
        if (auto target = load.url.resolve(*load.location); target && load.source.allows(*target)) {
            load.follow = std::move(target);
            return 0; // the redirect's own body is of no interest; the next hop is a request of its own
        }
    }
    if (load.contentLength && *load.contentLength >= 0 &&
        load.exceeds(static_cast<std::uint64_t>(*load.contentLength))) {
        load.overflowed = true;
        return 0;
    }
    return bytes;
}

std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& load = *static_cast<Load*>(data);
    const std::size_t bytes = size * count;
    if (load.overflowed) {
        return 0;
    }
    if (load.exceeds(load.data.size() + bytes)) {
        load.overflowed = true;
        std::string().swap(load.data);
        return 0;
    }
    load.data.append(buffer, bytes);
    return bytes;
}

int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Load*>(data)->cancelled.load() ? 1 : 0;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

} // namespace

CurlUpdateTransport::CurlUpdateTransport(UpdateSource source) : CurlUpdateTransport(std::move(source), {}) {}

CurlUpdateTransport::CurlUpdateTransport(UpdateSource source, Options options)
    : source_(std::move(source)), options_(options) {}

std::expected<std::string, UpdateTransportError>
CurlUpdateTransport::fetch(std::string_view url, std::optional<std::int64_t> limit) {
    auto current = CurlUrl::parse(url);
    if (!current || !source_.allows(*current)) {
        return std::unexpected(UpdateTransportError::offSource());
    }
    for (int hop = 0; hop <= options_.maxRedirects; ++hop) {
        if (cancelled_) {
            return std::unexpected(UpdateTransportError::network("cancelled"));
        }
        std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
        if (!easy) {
            return std::unexpected(UpdateTransportError::network("could not start a request"));
        }
        Load load(source_, *current, limit, cancelled_, easy.get());
        char errors[CURL_ERROR_SIZE] = {};
        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_CURLU, current->handle());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, source_.scheme.c_str());
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, options_.idleTimeoutSeconds);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &load);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &load);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &load);

        const CURLcode result = curl_easy_perform(e);
        if (load.overflowed) {
            return std::unexpected(UpdateTransportError::tooLarge());
        }
        if (load.follow) {
            current = std::move(load.follow);
            continue;
        }
        if (result != CURLE_OK) {
            return std::unexpected(UpdateTransportError::network(cancelled_ ? std::string("cancelled")
                                                                 : *errors != '\0'
                                                                     ? std::string(errors)
                                                                     : curl_easy_strerror(result)));
        }
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (status < 100) {
            return std::unexpected(UpdateTransportError::badServerResponse());
        }
        if (status >= 300 && status <= 399) {
            return std::unexpected(UpdateTransportError::offSource());
        }
        if (status < 200 || status > 299) {
            return std::unexpected(UpdateTransportError::status(status));
        }
        char* effective = nullptr;
        curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective == nullptr || !source_.allows(effective)) {
            return std::unexpected(UpdateTransportError::offSource());
        }
        return std::move(load.data);
    }
    return std::unexpected(UpdateTransportError::network("too many redirects"));
}

} // namespace wrenlings
