/*
 * Splits an absolute URI into scheme, userinfo, host, port, path, query and fragment by cutting
 * the text from the ends inward: first the scheme, then the fragment and query tails, then the
 * authority, which leaves the path. Each piece is checked against its character set with
 * onlyEncoded and the small character classes, and IP literals are checked with the system's
 * inet_pton. Any failing check rejects the whole text, and nothing is decoded.
 */
#include "WrenlingsUI/models/UriComponents.h"

#include <arpa/inet.h>

#include <array>
#include <cstddef>

namespace wrenlings {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHex(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}
bool isSchemeChar(char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Every character is `allowed` or part of a well-formed "%" HEXDIG HEXDIG escape.
template <class Allowed> bool onlyEncoded(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Needs two hex characters after the percent sign: in "%41", i is 0, the size is 3 and
            // i + 2 is 2, so it passes, while "%4" fails.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isPChar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

bool validIPLiteral(std::string_view inside) {
    if (!inside.empty() && (inside.front() == 'v' || inside.front() == 'V')) {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        std::size_t i = 1;
        while (i < inside.size() && isHex(inside[i]))
            ++i;
        // Requires at least one hex digit, then a dot, then at least one more character: "v1.x"
        // passes, while "v.x" and "v1." fail.
        if (i == 1 || i >= inside.size() || inside[i] != '.' || i + 1 == inside.size())
            return false;
        for (++i; i < inside.size(); ++i)
            if (!(isUnreserved(inside[i]) || isSubDelim(inside[i]) || inside[i] == ':'))
                return false;
        return true;
    }
    // 45 characters is the longest IPv6 text form, including the form with an embedded IPv4
    // address.
    if (inside.empty() || inside.size() > 45)
        return false;
    for (const char c : inside)
        if (!(isHex(c) || c == ':' || c == '.'))
            return false;
    // The zeroed 46-byte buffer gives inet_pton the NUL-terminated string it needs.
    std::array<char, 46> text{};
    inside.copy(text.data(), inside.size());
    std::array<unsigned char, 16> address{};
    // inet_pton returns 1 only for a valid address.
    return inet_pton(AF_INET6, text.data(), address.data()) == 1;
}

} // namespace

std::optional<std::string> UriComponents::leadingScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front()))
        return std::nullopt;
    std::string scheme;
    // Stops at the first colon; reaching the end of the text without one means there is no scheme.
    for (const char c : text) {
        if (c == ':')
            return scheme;
        if (!isSchemeChar(c))
            return std::nullopt;
        scheme.push_back(lower(c));
    }
    return std::nullopt;
}

std::optional<UriComponents> UriComponents::split(std::string_view text) {
    UriComponents parts;

    if (!leadingScheme(text))
        return std::nullopt;
    // Scheme characters exclude ':', so the first colon ends the scheme that leadingScheme has
    // just checked; the scheme is kept as written, not lowercased.
    const std::size_t colon = text.find(':');
    parts.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // Splits off what follows `mark`, which may hold "/" and "?". The fragment goes first: it may hold "?".
    const auto takeTail = [&rest](char mark, std::optional<std::string>& into) {
        const std::size_t at = rest.find(mark);
        if (at == std::string_view::npos)
            return true;
        const std::string_view tail = rest.substr(at + 1);
        if (!onlyEncoded(tail, [](char c) { return isPChar(c) || c == '/' || c == '?'; }))
            return false;
        into = std::string(tail);
        rest = rest.substr(0, at);
        return true;
    };
    // For "x:/p?a#b?c" the fragment is "b?c" and the query is "a"; a trailing "?" leaves a query
    // that is empty but present.
    if (!takeTail('#', parts.fragment) || !takeTail('?', parts.query))
        return std::nullopt;

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        // The path keeps its leading slash; with no slash after the authority the path is empty.
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

        // The first '@' ends the userinfo; a later '@' fails the host check.
        if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
            const std::string_view userinfo = authority.substr(0, at);
            if (!onlyEncoded(userinfo, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }))
                return std::nullopt;
            // The user is the text before the first ':' and the password the text after it; with
            // no ':' the password stays absent.
            const std::size_t separator = userinfo.find(':');
            parts.user = std::string(userinfo.substr(0, separator));
            if (separator != std::string_view::npos)
                parts.password = std::string(userinfo.substr(separator + 1));
            authority = authority.substr(at + 1);
        }

        std::string_view host = authority;
        if (authority.starts_with('[')) {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos || !validIPLiteral(authority.substr(1, close - 1)))
                return std::nullopt;
            // The host keeps its brackets, as in "[::1]".
            host = authority.substr(0, close + 1);
            const std::string_view after = authority.substr(close + 1);
            if (!after.empty() && after.front() != ':')
                return std::nullopt;
            if (!after.empty())
                parts.port = std::string(after.substr(1));
        } else {
            // The last ':' starts the port: "host:80" gives port "80", and "host:" gives an empty
            // port.
            if (const std::size_t portColon = authority.rfind(':'); portColon != std::string_view::npos) {
                host = authority.substr(0, portColon);
                parts.port = std::string(authority.substr(portColon + 1));
            }
            if (!onlyEncoded(host, [](char c) { return isUnreserved(c) || isSubDelim(c); }))
                return std::nullopt;
        }
        // Checked for both host forms; any non-digit after the colon rejects the URI.
        if (parts.port)
            for (const char c : *parts.port)
                if (!isDigit(c))
                    return std::nullopt;
        parts.host = std::string(host);
    }

    // Whatever is left is the path, checked whether or not there was an authority.
    if (!onlyEncoded(rest, [](char c) { return isPChar(c) || c == '/'; }))
        return std::nullopt;
    parts.path = std::string(rest);
    return parts;
}

} // namespace wrenlings
