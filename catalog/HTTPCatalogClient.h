#pragma once

#include "WrenlingsCore/Log.h"
#include "catalog/CatalogClient.h"
#include "catalog/Workers.h"
#include "net/Url.h"

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace wrenlings {

// The catalog's client over the program's one HTTP request: plain GETs below the catalog base URL,
// redirects followed only inside the catalog (at most `maxRedirects` hops), bodies capped while they
// arrive, one background thread per request; the request's failures told in the catalog's own terms.
class HTTPCatalogClient final : public CatalogClient {
  public:
    using Environment = std::map<std::string, std::string>;

    struct Timeouts {
        double connect = 15; // to open the connection
        double idle = 15;    // without a byte arriving
        double total = 60;   // for the whole request, redirects included
    };

    static constexpr std::string_view environmentKey = "WRENLINGS_CATALOG_URL";
    static constexpr int maxRedirects = 16;

    // The deployment's catalog host (a build setting).
    static std::string catalogHost();
    // https://<catalogHost>/catalog/
    static net::Url defaultBaseURL();
    // The override from the environment when it names a loopback address over http or https, or the
    // catalog host over https; otherwise the default, after logging why the override was ignored. The
    // result's path always ends with "/".
    static net::Url baseURL(const Environment& environment, const LogFunction& log = {});

    explicit HTTPCatalogClient(const Environment& environment, LogFunction log = {});
    HTTPCatalogClient(const Environment& environment, LogFunction log, Timeouts timeouts);
    // Cancels running requests and waits for their threads.
    ~HTTPCatalogClient() override;

    const net::Url& baseURL() const { return base_; }
    const Timeouts& timeouts() const { return timeouts_; }

    // The absolute URL of a relative path whose every piece is 1 or more of A-Z, a-z, 0-9, "-", "." and
    // "_" and neither "." nor ".."; badPath otherwise.
    std::expected<net::Url, CatalogClientError> url(std::string_view path) const;

    void get(std::string path, GetOptions options, Completion done) override;

    // The same request on the calling thread.
    GetResult fetch(const std::string& path, const GetOptions& options) const;

  private:
    net::Url base_;
    LogFunction log_;
    Timeouts timeouts_;
    Workers workers_;
};

} // namespace wrenlings
