#include "catalog/RedirectGuard.h"

#include "catalog/CatalogModule.h"

#include <utility>
#include <vector>

namespace wrenlings {

RedirectGuard::RedirectGuard(CatalogURL base, LogFunction log)
    : base_(std::move(base)), log_(std::move(log)) {
    if (!log_)
        log_ = CatalogModule::logError;
}

std::optional<CatalogURL> RedirectGuard::decide(const std::optional<std::string>& from,
                                                const std::optional<std::string>& to) const {
    std::optional<CatalogURL> target = to ? CatalogURL::parse(*to) : std::nullopt;
    if (allowed(target, base_))
        return target;
    log_("catalog: refused a redirect from " + from.value_or("?") + " to " + to.value_or("?"));
    return std::nullopt;
}

std::optional<int> RedirectGuard::port(const CatalogURL& url) {
    if (const auto explicitPort = url.portNumber())
        return explicitPort;
    const auto scheme = CatalogURL::lowercased(url.scheme);
    if (scheme == "https")
        return 443;
    if (scheme == "http")
        return 80;
    return std::nullopt;
}

bool RedirectGuard::sameOrigin(const std::optional<CatalogURL>& a, const CatalogURL& b) {
    if (!a)
        return false;
    if (a->scheme.empty() || b.scheme.empty() ||
        CatalogURL::lowercased(a->scheme) != CatalogURL::lowercased(b.scheme))
        return false;
    if (!a->hasAuthority || !b.hasAuthority || a->host.empty() || b.host.empty() ||
        CatalogURL::lowercased(a->host) != CatalogURL::lowercased(b.host))
        return false;
    return port(*a) == port(b);
}

std::optional<std::string> RedirectGuard::resolvedPath(const CatalogURL& url) {
    const auto decoded = CatalogURL::percentDecoded(url.path);
    if (!decoded)
        return std::nullopt;
    std::vector<std::string> stack;
    std::size_t start = 0;
    while (start <= decoded->size()) {
        const auto slash = decoded->find('/', start);
        const auto piece =
            decoded->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (piece.empty() || piece == ".") {
            // dropped
        } else if (piece == "..") {
            if (!stack.empty())
                stack.pop_back();
        } else {
            stack.push_back(piece);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    std::string result = "/";
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0)
            result += "/";
        result += stack[i];
    }
    if (decoded->ends_with('/') && !stack.empty())
        result += "/";
    return result;
}

bool RedirectGuard::allowed(const std::optional<CatalogURL>& target, const CatalogURL& base) {
    if (!target || !sameOrigin(target, base))
        return false;
    auto basePath = CatalogURL::percentDecoded(base.path);
    if (!basePath)
        return false;
    if (!basePath->ends_with('/'))
        *basePath += "/";
    const auto path = resolvedPath(*target);
    return path && path->starts_with(*basePath);
}

} // namespace wrenlings
