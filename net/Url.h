#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// One parsed absolute URL, in curl's own parser: what the source check looks at is exactly what the
// transport then requests.
class CurlUrl {
  public:
    // Absent for a relative reference, an unknown scheme that does not parse, or anything curl refuses.
    static std::optional<CurlUrl> parse(std::string_view text);

    // A part as written (no default port filled in, nothing decoded); absent when the URL has none.
    std::optional<std::string> part(CURLUPart which) const;
    // `reference` (a Location header) resolved against this URL; absent when it does not parse.
    std::optional<CurlUrl> resolve(std::string_view reference) const;

    CURLU* handle() const { return url_.get(); }

  private:
    struct Free {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    explicit CurlUrl(CURLU* url) : url_(url) {}
    // Takes ownership of `url` and sets `text` on it (resolved against what it held).
    static std::optional<CurlUrl> adopt(CURLU* url, std::string_view text);
    std::unique_ptr<CURLU, Free> url_;
};

} // namespace wrenlings
