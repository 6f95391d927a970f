#include "catalog/HTTPCatalogClient.h"

#include "BuildInfo.h"
#include "catalog/CatalogModule.h"
#include "catalog/RedirectGuard.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <utility>

namespace wrenlings {

namespace {

using Clock = std::chrono::steady_clock;

// What one hop's callbacks share with the hop.
struct Transfer {
    std::string body;
    std::size_t maxBytes = 0;
    bool overflowed = false;
    Clock::time_point lastActivity = Clock::now();
    Clock::duration idle{};
    bool idleExpired = false;
    bool cancelled = false;
    const std::atomic<bool>* cancel = nullptr;
    const std::atomic<bool>* stopping = nullptr;
};

std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.lastActivity = Clock::now();
    if (n > t.maxBytes - t.body.size()) {
        t.body.append(data, t.maxBytes - t.body.size());
        t.overflowed = true;
        return 0; // ends the transfer: nothing beyond the limit is ever held
    }
    t.body.append(data, n);
    return n;
}

std::size_t onHeader(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->lastActivity = Clock::now();
    return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if ((t.cancel && t.cancel->load()) || (t.stopping && t.stopping->load())) {
        t.cancelled = true;
        return 1;
    }
    if (Clock::now() - t.lastActivity > t.idle) {
        t.idleExpired = true;
        return 1;
    }
    return 0;
}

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
TransportError transportError(CURLcode result, long osErrno, const char* buffer) {
    const std::string detail =
        buffer && *buffer ? std::string(buffer) : std::string(curl_easy_strerror(result));
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return transport(URLErrorCode::cannotFindHost, "cannot find host", detail);
    case CURLE_COULDNT_RESOLVE_PROXY:
        return transport(URLErrorCode::dnsLookupFailed, "DNS lookup failed", detail);
    case CURLE_COULDNT_CONNECT:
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
        return transport(URLErrorCode::unknown, "request failed", detail);
    }
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isPathPiece(std::string_view piece) {
    if (piece.empty() || piece == "." || piece == "..")
        return false;
    return std::all_of(piece.begin(), piece.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_';
    });
}

long milliseconds(Clock::duration d) {
    return static_cast<long>(
        std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::isfinite(s) ? s : 0));
}

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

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
    masked.replace(authorityStart + 2 + colon + 1, at - colon - 1, "***");
    return masked;
}

} // namespace

std::string HTTPCatalogClient::catalogHost() {
    return build::catalogHost;
}

CatalogURL HTTPCatalogClient::defaultBaseURL() {
    CatalogURL url;
    url.scheme = "https";
    url.hasAuthority = true;
    url.host = catalogHost();
    url.path = "/catalog/";
    return url;
}

CatalogURL HTTPCatalogClient::baseURL(const Environment& environment, const LogFunction& log) {
    const LogFunction& write = log ? log : LogFunction(CatalogModule::logError);
    const auto found = environment.find(std::string(environmentKey));
    if (found == environment.end() || found->second.empty())
        return defaultBaseURL();
    const std::string& value = found->second;

    auto url = CatalogURL::parse(value);
    if (!url || url->scheme.empty() || !url->hasAuthority || url->host.empty() || url->userinfo ||
        url->query || url->fragment) {
        write(std::string(environmentKey) + " ignored: " + withoutPassword(value) + " is not a catalog URL");
        return defaultBaseURL();
    }
    const auto scheme = CatalogURL::lowercased(url->scheme);
    const auto host = CatalogURL::lowercased(url->host);
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
    const bool accepted = (loopback && (scheme == "http" || scheme == "https")) ||
                          (host == CatalogURL::lowercased(catalogHost()) && scheme == "https");
    if (!accepted) {
        write(std::string(environmentKey) + " ignored: only a loopback address or " + catalogHost() +
              " over https is allowed");
        return defaultBaseURL();
    }
    if (!url->path.ends_with('/'))
        url->path += "/";
    return *url;
}

HTTPCatalogClient::HTTPCatalogClient(const Environment& environment, LogFunction log)
    : HTTPCatalogClient(environment, std::move(log), Timeouts{}) {}

HTTPCatalogClient::HTTPCatalogClient(const Environment& environment, LogFunction log, Timeouts timeouts)
    : log_(log ? std::move(log) : LogFunction(CatalogModule::logError)), timeouts_(timeouts) {
    CatalogModule::initialize();
    base_ = baseURL(environment, log_);
}

HTTPCatalogClient::~HTTPCatalogClient() {
    workers_.stop();
}

std::expected<CatalogURL, CatalogClientError> HTTPCatalogClient::url(std::string_view path) const {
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
    return base_.appending(path);
}

void HTTPCatalogClient::get(std::string path, GetOptions options, Completion done) {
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

    const auto deadline = Clock::now() + seconds(timeouts_.total);
    const RedirectGuard guard(base_, log_);
    CatalogURL current = std::move(*first);
    const auto stopFlag = workers_.stopFlag();

    for (int hops = 0;; ++hops) {
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero())
            return std::unexpected(ClientError{transport(URLErrorCode::timedOut, "timed out", "")});

        Easy easy;
        if (!easy.handle)
            return std::unexpected(
                ClientError{transport(URLErrorCode::unknown, "request failed", "no handle")});
        Transfer transfer;
        transfer.maxBytes = options.maxBytes;
        transfer.idle = seconds(timeouts_.idle);
        transfer.cancel = options.cancel.get();
        transfer.stopping = stopFlag.get();
        char errorBuffer[CURL_ERROR_SIZE] = {};
        const std::string text = current.text();

        CURL* h = easy.handle;
        curl_easy_setopt(h, CURLOPT_URL, text.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         std::min(milliseconds(seconds(timeouts_.connect)), milliseconds(remaining)));
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(remaining));
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        if (!options.truncate)
            curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));

        const CURLcode result = curl_easy_perform(h);
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

        if (result == CURLE_FILESIZE_EXCEEDED || (transfer.overflowed && !options.truncate)) {
            return std::unexpected(ClientError{CatalogClientError{
                CatalogClientError::Kind::tooLarge,
                static_cast<int>(std::min<std::size_t>(options.maxBytes, INT32_MAX)), path}});
        }
        if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.overflowed)) {
            if (result == CURLE_ABORTED_BY_CALLBACK && transfer.cancelled)
                return std::unexpected(ClientError{transport(URLErrorCode::cancelled, "cancelled", "")});
            if (result == CURLE_ABORTED_BY_CALLBACK && transfer.idleExpired)
                return std::unexpected(ClientError{
                    transport(URLErrorCode::timedOut, "timed out", "no data arrived for the idle time-out")});
            if (result == CURLE_WEIRD_SERVER_REPLY || result == CURLE_UNSUPPORTED_PROTOCOL)
                return std::unexpected(ClientError{CatalogClientError::notHTTP(path)});
            long osErrno = 0;
            curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
            auto error = transportError(result, osErrno, errorBuffer);
            if (error.code == URLErrorCode::cannotFindHost || error.code == URLErrorCode::dnsLookupFailed) {
                log_("catalog: " + (base_.host.empty() ? std::string("the catalog host") : base_.host) +
                     " did not resolve (URLError " + std::to_string(error.code) +
                     ", cannot find host): Browse shows offline until that name exists");
            }
            return std::unexpected(ClientError{std::move(error)});
        }
        if (status < 100)
            return std::unexpected(ClientError{CatalogClientError::notHTTP(path)});

        if (isRedirect(status)) {
            char* location = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
            const std::optional<std::string> to =
                location ? std::optional<std::string>(location) : std::nullopt;
            auto next = guard.decide(text, to);
            if (!next)
                return std::unexpected(
                    ClientError{CatalogClientError::status(static_cast<int>(status), path)});
            if (hops + 1 > maxRedirects)
                return std::unexpected(
                    ClientError{transport(URLErrorCode::httpTooManyRedirects, "too many redirects",
                                          "more than " + std::to_string(maxRedirects) + " redirects")});
            current = std::move(*next);
            continue;
        }
        if (status < 200 || status > 299)
            return std::unexpected(ClientError{CatalogClientError::status(static_cast<int>(status), path)});
        return std::move(transfer.body);
    }
}

} // namespace wrenlings
