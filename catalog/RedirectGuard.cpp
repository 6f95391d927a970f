/*
 * Judges each redirect of a catalog request: the target string is parsed, then followed only when
 * it carries no credentials and lies inside the base URL. Any refusal, an absent or unparsable
 * target included, is logged with both ends before absent is returned.
 */
#include "catalog/RedirectGuard.h"

#include "catalog/CatalogModule.h"

#include <utility>

namespace wrenlings {

RedirectGuard::RedirectGuard(net::Url base, LogFunction log) : base_(std::move(base)), log_(std::move(log)) {
    if (!log_)
        log_ = CatalogModule::logError;
}

std::optional<net::Url> RedirectGuard::decide(const std::optional<std::string>& from,
                                              const std::optional<std::string>& to) const {
    std::optional<net::Url> target = to ? net::Url::parse(*to) : std::nullopt;
    if (allowed(target, base_))
        return target;
    log_("catalog: refused a redirect from " + from.value_or("?") + " to " + to.value_or("?"));
    return std::nullopt;
}

// An absent target fails the first test, so neither later check sees it.
bool RedirectGuard::allowed(const std::optional<net::Url>& target, const net::Url& base) {
    return target && !target->hasCredentials() && target->inside(base);
}

} // namespace wrenlings
