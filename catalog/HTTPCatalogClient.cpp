/*
 * Fetches catalog files over HTTP on background workers. baseURL takes the base from an
 * environment override only when it names a loopback address or the built-in catalog host over
 * https; otherwise it uses the default. get runs fetch on workers_. fetch checks the path pieces
 * through url, builds a net::HttpRequest with a size limit, timeouts, a redirect guard and
 * cancellation, and maps each failure kind to a ClientError; transport failures become URL-loading
 * error codes through transportError. The destructor stops workers_ because every spawned task
 * captures this.
 */
#include "catalog/HTTPCatalogClient.h"

#include "BuildInfo.h"
#include "catalog/CatalogModule.h"
#include "catalog/RedirectGuard.h"
#include "net/HttpGet.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <utility>

namespace wrenlings {

namespace {

// Produces "meaning (URLError code)", followed by ": detail" only when detail is not empty.
TransportError transport(int code, std::string_view meaning, std::string_view detail) {
    std::string description(meaning);
    description += " (URLError " + std::to_string(code) + ")";
    if (!detail.empty()) {
        description += ": ";
        description += detail;
    }
    return TransportError{code, std::move(description)};
}

// A failed transfer in the URL-loading vocabulary the catalog classifies errors by.
TransportError transportError(CURLcode result, long osErrno, const std::string& detail) {
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return transport(URLErrorCode::cannotFindHost, "cannot find host", detail);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return transport(URLErrorCode::dnsLookupFailed, "DNS lookup failed", detail);
    case CURLE_COULDNT_CONNECT:
        // A failed connect means no network only when the OS error is ENETUNREACH or ENETDOWN; any
        // other errno points at the host.
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
            return transport(URLErrorCode::notConnectedToInternet, "not connected to the internet", detail);
        return transport(URLErrorCode::cannotConnectToHost, "cannot connect to host", detail);
    case CURLE_OPERATION_TIMEDOUT:
        return transport(URLErrorCode::timedOut, "timed out", detail);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return transport(URLErrorCode::networkConnectionLost, "network connection lost", detail);
    case CURLE_PEER_FAILED_VERIFICATION:
        return transport(URLErrorCode::serverCertificateUntrusted, "server certificate untrusted", detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return transport(URLErrorCode::secureConnectionFailed, "secure connection failed", detail);
    default:
        // Any curl result not listed here becomes the unknown code.
        return transport(URLErrorCode::unknown, "request failed", detail);
    }
}

bool isPathPiece(std::string_view piece) {
    // Empty, "." and ".." pieces are refused, so a path can neither climb above the base nor hold
    // "//" or a leading or trailing slash.
    if (piece.empty() || piece == "." || piece == "..")
        return false;
    return std::all_of(piece.begin(), piece.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

std::chrono::milliseconds seconds(double s) {
    // NaN and infinite values become zero, and negative values are clamped to zero.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::isfinite(s) ? std::max(s, 0.0) : 0));
}

// The override as it may be logged: a password in it is replaced by "***".
std::string withoutPassword(std::string_view value) {
    const auto authorityStart = value.find("//");
    if (authorityStart == std::string_view::npos)
        return std::string(value);
    const auto authorityEnd = value.find_first_of("/?#", authorityStart + 2);
    const auto authority = value.substr(authorityStart + 2, authorityEnd == std::string_view::npos
                                                                ? std::string_view::npos
                                                                : authorityEnd - authorityStart - 2);
    const auto at = authority.rfind('@');
    const auto colon = authority.find(':');
    if (at == std::string_view::npos || colon == std::string_view::npos || colon > at)
        return std::string(value);
    std::string masked(value);
    // Replaces the characters between the first colon and the "@" inside the authority.
    masked.replace(authorityStart + 2 + colon + 1, at - colon - 1, "***");
    return masked;
}

} // namespace

std::string HTTPCatalogClient::catalogHost() {
    return build::catalogHost;
}

net::Url HTTPCatalogClient::defaultBaseURL() {
    // Relies on build::catalogHost forming a URL that parses.
    return *net::Url::parse("https://" + catalogHost() + "/catalog/");
}

net::Url HTTPCatalogClient::baseURL(const Environment& environment, const LogFunction& log) {
    const LogFunction& write = log ? log : LogFunction(CatalogModule::logError);
    const auto found = environment.find(std::string(environmentKey));
    // An absent or empty override falls back to the default without logging.
    if (found == environment.end() || found->second.empty())
        return defaultBaseURL();
    const std::string& value = found->second;

    auto url = net::Url::parse(value);
    // An override with credentials, a query or a fragment is refused, and its password is masked
    // in the log line.
    if (!url || url->hasCredentials() || url->part(CURLUPART_QUERY) || url->part(CURLUPART_FRAGMENT)) {
        write(std::string(environmentKey) + " ignored: " + withoutPassword(value) + " is not a catalog URL");
        return defaultBaseURL();
    }
    const auto scheme = url->scheme();
    const auto host = net::Url::lowercased(url->host());
    // Only the loopback names spelled out, not another spelling that the parser would rewrite into one.
    const bool loopback = (host == "127.0.0.1" || host == "localhost" || host == "[::1]") &&
                          net::Url::lowercased(url->hostAsWritten()) == host;
    // Loopback may use http or https; the catalog host is allowed only over https.
    const bool accepted = (loopback && (scheme == "http" || scheme == "https")) ||
                          (host == net::Url::lowercased(catalogHost()) && scheme == "https");
    if (!accepted) {
        write(std::string(environmentKey) + " ignored: only a loopback address or " + catalogHost() +
              " over https is allowed");
        return defaultBaseURL();
    }
    const auto path = url->path();
    if (!path.ends_with('/')) {
        // The last piece read as a folder: "./" keeps a piece with a colon from reading as a scheme.
        if (auto folder = url->resolve("./" + path.substr(path.rfind('/') + 1) + "/"))
            return *folder;
    }
    return *url;
}

HTTPCatalogClient::HTTPCatalogClient(const Environment& environment, LogFunction log)
    : HTTPCatalogClient(environment, std::move(log), Timeouts{}) {}

HTTPCatalogClient::HTTPCatalogClient(const Environment& environment, LogFunction log, Timeouts timeouts)
    : base_(baseURL(environment, log)), log_(log ? std::move(log) : LogFunction(CatalogModule::logError)),
      timeouts_(timeouts) {
    CatalogModule::initialize();
}

HTTPCatalogClient::~HTTPCatalogClient() {
    workers_.stop();
}

std::expected<net::Url, CatalogClientError> HTTPCatalogClient::url(std::string_view path) const {
    // Every piece between slashes must pass isPathPiece: "pkg/a.json" passes, while "pkg/../x" and
    // "pkg/" do not.
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        const auto piece =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!isPathPiece(piece))
            return std::unexpected(CatalogClientError::badPath(std::string(path)));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    // A path that passes the checks can still fail to resolve, and that too is reported as a bad
    // path.
    auto resolved = base_.resolve(path);
    if (!resolved)
        return std::unexpected(CatalogClientError::badPath(std::string(path)));
    return std::move(*resolved);
}

void HTTPCatalogClient::get(std::string path, GetOptions options, Completion done) {
    // The task captures this, which is why the destructor stops workers_. done runs on the worker,
    // and an empty done is skipped.
    workers_.spawn([this, path = std::move(path), options = std::move(options), done = std::move(done)] {
        auto result = fetch(path, options);
        if (done)
            done(std::move(result));
    });
}

GetResult HTTPCatalogClient::fetch(const std::string& path, const GetOptions& options) const {
    auto first = url(path);
    if (!first)
        return std::unexpected(ClientError{first.error()});

    // The workers' stop flag is passed along with the caller's cancel flag, so either one can end
    // the transfer.
    const auto stopFlag = workers_.stopFlag();
    net::HttpRequest request{std::move(*first)};
    request.maxBytes = options.maxBytes;
    request.overflow =
        options.truncate ? net::HttpRequest::Overflow::truncate : net::HttpRequest::Overflow::fail;
    request.timeouts = {seconds(timeouts_.connect), seconds(timeouts_.idle), seconds(timeouts_.total)};
    request.maxRedirects = maxRedirects;
    // Each redirect hop is allowed only if RedirectGuard accepts its target against base_.
    request.followRedirect = [this](const net::Url&, const net::Url& to) {
        return RedirectGuard::allowed(to, base_);
    };
    request.cancel = {options.cancel.get(), stopFlag.get()};

    auto response = net::httpGet(request);
    if (!response) {
        using Kind = net::HttpFailure::Kind;
        const auto& failure = response.error();
        switch (failure.kind) {
        case Kind::badURL:
            return std::unexpected(ClientError{CatalogClientError::badPath(path)});
        case Kind::redirectRefused:
            // decide is given the refused hop and log_; the error returned carries the redirect's
            // status.
            RedirectGuard(base_, log_).decide(failure.url, failure.location);
            return std::unexpected(
                ClientError{CatalogClientError::status(static_cast<int>(failure.status), path)});
        case Kind::tooManyRedirects:
            return std::unexpected(ClientError{
                transport(URLErrorCode::httpTooManyRedirects, "too many redirects", failure.message)});
        case Kind::tooLarge:
            return std::unexpected(ClientError{CatalogClientError{
                CatalogClientError::Kind::tooLarge,
                static_cast<int>(std::min<std::size_t>(options.maxBytes, INT32_MAX)), path}});
        case Kind::timedOut:
            return std::unexpected(
                ClientError{transport(URLErrorCode::timedOut, "timed out", failure.message)});
        case Kind::cancelled:
            return std::unexpected(ClientError{transport(URLErrorCode::cancelled, "cancelled", "")});
        case Kind::notHTTP:
            return std::unexpected(ClientError{CatalogClientError::notHTTP(path)});
        case Kind::transport:
            break;
        }
        auto error = transportError(failure.code, failure.osErrno, failure.message);
        // Only host-lookup failures add a log line naming the base host, or a generic name when
        // that host is empty.
        if (error.code == URLErrorCode::cannotFindHost || error.code == URLErrorCode::dnsLookupFailed) {
            const auto host = base_.host();
            log_("catalog: " + (host.empty() ? std::string("the catalog host") : host) +
                 " did not resolve (URLError " + std::to_string(error.code) +
                 ", cannot find host): Browse shows offline until that name exists");
        }
        return std::unexpected(ClientError{std::move(error)});
    }
    // Only 2xx statuses return a body; for example, 304 or 404 becomes a status error for the
    // path.
    if (response->status < 200 || response->status > 299)
        return std::unexpected(
            ClientError{CatalogClientError::status(static_cast<int>(response->status), path)});
    return std::move(response->body);
}

} // namespace wrenlings
