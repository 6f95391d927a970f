/*
 * Fetches one URL for the updater with the shared HTTP request, keeping every step inside the
 * configured source. The URL is parsed and checked first; the request then carries the byte limit,
 * the timeouts, a redirect filter that asks the source about each hop, and the cancel flag.
 * Library failures and statuses are mapped to UpdateTransportError kinds, and the final address is
 * checked once more before the body is returned.
 */
#include "updates/CurlUpdateTransport.h"

#include "net/HttpGet.h"

namespace wrenlings {

CurlUpdateTransport::CurlUpdateTransport(UpdateSource source) : CurlUpdateTransport(std::move(source), {}) {}

CurlUpdateTransport::CurlUpdateTransport(UpdateSource source, Options options)
    : source_(std::move(source)), options_(options) {}

std::expected<std::string, UpdateTransportError>
CurlUpdateTransport::fetch(std::string_view url, std::optional<std::int64_t> limit) {
    auto first = net::Url::parse(url);
    if (!first || !source_.allows(*first)) {
        return std::unexpected(UpdateTransportError::offSource());
    }
    net::HttpRequest request{std::move(*first)};
    if (limit) {
        // A negative limit is clamped to zero, so a limit of -5 becomes maxBytes 0.
        request.maxBytes = static_cast<std::size_t>(std::max<std::int64_t>(*limit, 0));
    }
    request.timeouts = {std::chrono::seconds(options_.connectTimeoutSeconds),
                        std::chrono::seconds(options_.idleTimeoutSeconds), std::nullopt};
    request.maxRedirects = options_.maxRedirects;
    // Each hop is checked before it is followed; a refused hop comes back as redirectRefused and
    // is reported as off source.
    request.followRedirect = [this](const net::Url&, const net::Url& to) { return source_.allows(to); };
    // cancel() sets this atomic flag from any thread, and the request polls it while it runs.
    request.cancel = {&cancelled_};

    auto response = net::httpGet(request);
    if (!response) {
        using Kind = net::HttpFailure::Kind;
        switch (response.error().kind) {
        case Kind::badURL:
        case Kind::redirectRefused:
            return std::unexpected(UpdateTransportError::offSource());
        case Kind::tooLarge:
            return std::unexpected(UpdateTransportError::tooLarge());
        case Kind::notHTTP:
            return std::unexpected(UpdateTransportError::badServerResponse());
        case Kind::tooManyRedirects:
            return std::unexpected(UpdateTransportError::network("too many redirects"));
        case Kind::cancelled:
            return std::unexpected(UpdateTransportError::network("cancelled"));
        case Kind::timedOut:
        // Timeouts and transport failures keep the library's own message.
        case Kind::transport:
            break;
        }
        return std::unexpected(UpdateTransportError::network(response.error().message));
    }
    // A 3xx that reaches here was not followed, so it is reported as leaving the source rather
    // than as a status.
    if (response->status >= 300 && response->status <= 399) {
        return std::unexpected(UpdateTransportError::offSource());
    }
    if (response->status < 200 || response->status > 299) {
        return std::unexpected(UpdateTransportError::status(response->status));
    }
    // After redirects the response URL can differ from the one asked for, so it is checked again.
    if (!source_.allows(response->url)) {
        return std::unexpected(UpdateTransportError::offSource());
    }
    return std::move(response->body);
}

} // namespace wrenlings
