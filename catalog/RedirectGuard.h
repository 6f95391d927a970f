#pragma once

#include "WrenlingsCore/Log.h"
#include "catalog/CatalogURL.h"

#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// Decides, for one catalog request, whether a redirect may be followed: only to the same origin as the
// catalog's base URL and to a path inside its folder, judged after escapes are decoded and dot segments
// resolved.
class RedirectGuard {
  public:
    // `log` receives the refusal line; by default the catalog log.
    explicit RedirectGuard(CatalogURL base, LogFunction log = {});

    const CatalogURL& base() const { return base_; }

    // The URL to follow, or absent after logging "catalog: refused a redirect from <from> to <to>" ("?"
    // for a side that is absent). An unparsable target is refused.
    std::optional<CatalogURL> decide(const std::optional<std::string>& from,
                                     const std::optional<std::string>& to) const;

    static bool allowed(const std::optional<CatalogURL>& target, const CatalogURL& base);
    static bool sameOrigin(const std::optional<CatalogURL>& a, const CatalogURL& b);
    // The path with escapes decoded and dot segments resolved; absent when an escape is broken.
    static std::optional<std::string> resolvedPath(const CatalogURL& url);
    // The explicit port, else 443 for https and 80 for http.
    static std::optional<int> port(const CatalogURL& url);

  private:
    CatalogURL base_;
    LogFunction log_;
};

} // namespace wrenlings
