#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace wrenlings {

// Why the client refused a path or a response.
struct CatalogClientError {
    enum class Kind {
        badPath,  // the relative path was refused before any request
        status,   // an HTTP status outside 200-299 (a refused redirect ends here with its 3xx code)
        notHTTP,  // the response was not an HTTP response
        tooLarge, // the body grew past the request's limit
    };
    Kind kind = Kind::badPath;
    int code = 0;     // the status, or the limit in bytes for tooLarge
    std::string path; // the relative path asked for

    friend bool operator==(const CatalogClientError&, const CatalogClientError&) = default;

    static CatalogClientError badPath(std::string path) { return {Kind::badPath, 0, std::move(path)}; }
    static CatalogClientError status(int code, std::string path) {
        return {Kind::status, code, std::move(path)};
    }
    static CatalogClientError notHTTP(std::string path) { return {Kind::notHTTP, 0, std::move(path)}; }

    // badPath("a b"), status(404, "index.json"), notHTTP("x"), tooLarge(65536, "index.json.sig")
    std::string debugText() const;
};

// A failure of the transport itself, with the URL-loading code the catalog classifies it by.
struct TransportError {
    int code = 0;
    std::string description;

    friend bool operator==(const TransportError&, const TransportError&) = default;

    std::string debugText() const { return description; }
};

// The URL-loading codes the catalog produces and reads.
namespace URLErrorCode {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int timedOut = -1001;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int dnsLookupFailed = -1006;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int notConnectedToInternet = -1009;
inline constexpr int cannotParseResponse = -1017;
inline constexpr int dataNotAllowed = -1020;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateUntrusted = -1202;
} // namespace URLErrorCode

// Whatever a `get` can fail with.
struct ClientError {
    std::variant<CatalogClientError, TransportError> value;

    friend bool operator==(const ClientError&, const ClientError&) = default;

    const CatalogClientError* client() const { return std::get_if<CatalogClientError>(&value); }
    const TransportError* transport() const { return std::get_if<TransportError>(&value); }
    std::string debugText() const;
};

using GetResult = std::expected<std::string, ClientError>;

struct GetOptions {
    // The most bytes of body the caller takes.
    std::size_t maxBytes = 0;
    // Past the limit: false fails with tooLarge; true stops reading and returns the first maxBytes bytes
    // (for files whose exact size is signed, so that the size check then refuses them).
    bool truncate = false;
    // Set by the caller to abandon the request; it then fails with a cancelled transport error.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

// Fetches files of the catalog by their path relative to its base URL.
class CatalogClient {
  public:
    using Completion = std::function<void(GetResult)>;

    virtual ~CatalogClient() = default;

    // Starts the request and returns at once; `done` is called exactly once, on a background thread
    // (or not at all when the client is destroyed first).
    virtual void get(std::string path, GetOptions options, Completion done) = 0;
};

} // namespace wrenlings
