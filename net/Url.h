#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings::net {

// One absolute web address, parsed and normalised by curl's own URL parser: what a check looks at is
// exactly what the request then asks for. Parsing is strict: spaces, control characters, non-ASCII,
// broken percent escapes, a bad port or an authority without a host are refused.
class Url {
  public:
    // Absent for a relative reference or anything the strict check or curl refuses.
    static std::optional<Url> parse(std::string_view text);

    Url(const Url& other);
    Url& operator=(const Url& other);
    Url(Url&&) noexcept = default;
    Url& operator=(Url&&) noexcept = default;

    // The whole URL as curl normalised it (scheme in lower case, dot segments removed, an empty query
    // or fragment dropped).
    std::string text() const;
    // A part as normalised (no default port filled in, nothing decoded); absent when the URL has none.
    std::optional<std::string> part(CURLUPart which) const;
    std::string scheme() const { return part(CURLUPART_SCHEME).value_or(""); }
    std::string host() const { return part(CURLUPART_HOST).value_or(""); }
    std::string path() const { return part(CURLUPART_PATH).value_or("/"); }
    // The host exactly as the parsed text spelled it (before curl rewrote, say, "127.1").
    const std::string& hostAsWritten() const { return writtenHost_; }
    // The explicit port, else the scheme's default; absent when neither is known.
    std::optional<int> port() const;
    // A user name or a password, even an empty one.
    bool hasCredentials() const;

    // `reference` (a Location header, a relative path) resolved against this URL; absent when the result
    // does not parse.
    std::optional<Url> resolve(std::string_view reference) const;

    // The path with escapes decoded, then "." and ".." pieces resolved and empty pieces dropped: what a
    // server that decodes before it looks would see. Absent when an escape is broken.
    std::optional<std::string> resolvedPath() const;
    // Scheme, host (without regard to case) and port (defaults filled in) equal.
    bool sameOrigin(const Url& other) const;
    // The same origin as `folder`, and a resolved path below the folder's (its path taken as a folder).
    bool inside(const Url& folder) const;

    CURLU* handle() const { return url_.get(); }

    // ASCII lower case.
    static std::string lowercased(std::string_view text);

  private:
    struct Free {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    explicit Url(CURLU* url) : url_(url) {}
    // Takes ownership of `url` and sets `text` on it (resolved against what it held).
    static std::optional<Url> adopt(CURLU* url, std::string_view text);
    std::unique_ptr<CURLU, Free> url_;
    std::string writtenHost_;
};

} // namespace wrenlings::net
