#pragma once

#include "WrenlingsCore/Log.h"
#include "net/Url.h"

#include <optional>
#include <string>

namespace wrenlings {

// The catalog's redirect policy for one request: a redirect is followed only to the same origin as the
// catalog's base URL and to a path inside its folder, judged after escapes are decoded and dot segments
// resolved.
class RedirectGuard {
  public:
    // `log` receives the refusal line; by default the catalog log.
    explicit RedirectGuard(net::Url base, LogFunction log = {});

    const net::Url& base() const { return base_; }

    // The URL to follow, or absent after logging "catalog: refused a redirect from <from> to <to>" ("?"
    // for a side that is absent). An unparsable target is refused.
    std::optional<net::Url> decide(const std::optional<std::string>& from,
                                   const std::optional<std::string>& to) const;

    static bool allowed(const std::optional<net::Url>& target, const net::Url& base);

  private:
    net::Url base_;
    LogFunction log_;
};

} // namespace wrenlings
