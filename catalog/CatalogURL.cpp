#include "catalog/CatalogURL.h"

#include <algorithm>
#include <vector>

namespace wrenlings {

namespace {

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
// A character of a path segment, query or fragment other than "%" (checked apart) and "/".
bool isPChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

// Every "%" starts an escape of two hexadecimal digits, and every other character is allowed.
bool validPart(std::string_view text, bool (*allowed)(char)) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool pathChar(char c) {
    return isPChar(c) || c == '/';
}
bool queryChar(char c) {
    return isPChar(c) || c == '/' || c == '?';
}
bool userinfoChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':';
}
bool regNameChar(char c) {
    return isUnreserved(c) || isSubDelim(c);
}

struct Reference {
    std::optional<std::string> scheme;
    bool hasAuthority = false;
    std::optional<std::string> userinfo;
    std::string host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

std::optional<Reference> parseReference(std::string_view text) {
    Reference ref;
    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (!text.empty() && isAlpha(text.front())) {
        std::size_t i = 1;
        while (i < text.size() &&
               (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
            ++i;
        if (i < text.size() && text[i] == ':') {
            ref.scheme = std::string(text.substr(0, i));
            text.remove_prefix(i + 1);
        }
    }

    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        const auto fragment = text.substr(hash + 1);
        if (!validPart(fragment, queryChar))
            return std::nullopt;
        ref.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        const auto query = text.substr(question + 1);
        if (!validPart(query, queryChar))
            return std::nullopt;
        ref.query = std::string(query);
        text = text.substr(0, question);
    }

    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        std::string_view authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
        ref.hasAuthority = true;
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            const auto userinfo = authority.substr(0, at);
            if (!validPart(userinfo, userinfoChar))
                return std::nullopt;
            ref.userinfo = std::string(userinfo);
            authority.remove_prefix(at + 1);
        }
        std::string_view portText;
        bool hasPort = false;
        if (authority.starts_with('[')) {
            const auto close = authority.find(']');
            if (close == std::string_view::npos)
                return std::nullopt;
            const auto literal = authority.substr(1, close - 1);
            if (literal.empty() || !std::all_of(literal.begin(), literal.end(),
                                                [](char c) { return isHex(c) || c == ':' || c == '.'; }))
                return std::nullopt;
            ref.host = std::string(authority.substr(0, close + 1));
            const auto rest = authority.substr(close + 1);
            if (!rest.empty()) {
                if (rest.front() != ':')
                    return std::nullopt;
                hasPort = true;
                portText = rest.substr(1);
            }
        } else {
            const auto colon = authority.find(':');
            const auto host = authority.substr(0, colon);
            if (!validPart(host, regNameChar))
                return std::nullopt;
            ref.host = std::string(host);
            if (colon != std::string_view::npos) {
                hasPort = true;
                portText = authority.substr(colon + 1);
            }
        }
        if (hasPort && !portText.empty()) {
            if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), isDigit))
                return std::nullopt;
            if (std::stoi(std::string(portText)) > 65535)
                return std::nullopt;
            ref.port = std::string(portText);
        }
    }

    if (!validPart(text, pathChar))
        return std::nullopt;
    ref.path = std::string(text);
    return ref;
}

CatalogURL fromReference(Reference ref) {
    CatalogURL url;
    url.scheme = ref.scheme.value_or("");
    url.hasAuthority = ref.hasAuthority;
    url.userinfo = std::move(ref.userinfo);
    url.host = std::move(ref.host);
    url.port = std::move(ref.port);
    url.path = std::move(ref.path);
    url.query = std::move(ref.query);
    url.fragment = std::move(ref.fragment);
    return url;
}

} // namespace

std::optional<CatalogURL> CatalogURL::parse(std::string_view text) {
    auto ref = parseReference(text);
    if (!ref || !ref->scheme)
        return std::nullopt;
    return fromReference(std::move(*ref));
}

std::string CatalogURL::text() const {
    std::string out = scheme + ":";
    if (hasAuthority) {
        out += "//";
        if (userinfo)
            out += *userinfo + "@";
        out += host;
        if (port)
            out += ":" + *port;
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

std::optional<int> CatalogURL::portNumber() const {
    if (!port || port->empty())
        return std::nullopt;
    return std::stoi(*port);
}

std::optional<std::string> CatalogURL::percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return std::nullopt;
        const auto nibble = [](char c) {
            return isDigit(c) ? c - '0' : (c >= 'a' ? c - 'a' + 10 : c - 'A' + 10);
        };
        out.push_back(static_cast<char>(nibble(text[i + 1]) * 16 + nibble(text[i + 2])));
        i += 2;
    }
    return out;
}

std::string CatalogURL::removingDotSegments(std::string_view input) {
    std::string in(input);
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? std::string("/") : in.substr(3);
            const auto last = out.rfind('/');
            out.erase(last == std::string::npos ? 0 : last);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            const std::size_t next = in.find('/', in.front() == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

std::string CatalogURL::lowercased(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

std::optional<CatalogURL> CatalogURL::resolving(std::string_view text) const {
    auto ref = parseReference(text);
    if (!ref)
        return std::nullopt;
    CatalogURL target;
    if (ref->scheme) {
        target = fromReference(std::move(*ref));
        target.path = removingDotSegments(target.path);
        return target;
    }
    target.scheme = scheme;
    if (ref->hasAuthority) {
        target.hasAuthority = true;
        target.userinfo = ref->userinfo;
        target.host = ref->host;
        target.port = ref->port;
        target.path = removingDotSegments(ref->path);
        target.query = ref->query;
    } else {
        target.hasAuthority = hasAuthority;
        target.userinfo = userinfo;
        target.host = host;
        target.port = port;
        if (ref->path.empty()) {
            target.path = path;
            target.query = ref->query ? ref->query : query;
        } else {
            if (ref->path.starts_with('/')) {
                target.path = removingDotSegments(ref->path);
            } else {
                std::string merged;
                if (hasAuthority && path.empty()) {
                    merged = "/" + ref->path;
                } else {
                    const auto slash = path.rfind('/');
                    merged =
                        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ref->path;
                }
                target.path = removingDotSegments(merged);
            }
            target.query = ref->query;
        }
    }
    target.fragment = ref->fragment;
    return target;
}

} // namespace wrenlings
