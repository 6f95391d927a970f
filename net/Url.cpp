#include "net/Url.h"

#include <string>

namespace wrenlings {

namespace {

// No scheme guessing (a relative reference stays unparsed) and schemes curl does not speak still parse,
// so that the source check, not the parser, refuses them.
constexpr unsigned int parseFlags = CURLU_NON_SUPPORT_SCHEME;

} // namespace

std::optional<CurlUrl> CurlUrl::parse(std::string_view text) {
    return adopt(curl_url(), text);
}

std::optional<CurlUrl> CurlUrl::adopt(CURLU* url, std::string_view text) {
    if (url == nullptr) {
        return std::nullopt;
    }
    CurlUrl parsed(url);
    if (curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), parseFlags) != CURLUE_OK) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<std::string> CurlUrl::part(CURLUPart which) const {
    char* value = nullptr;
    if (curl_url_get(url_.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    curl_free(value);
    return result;
}

std::optional<CurlUrl> CurlUrl::resolve(std::string_view reference) const {
    return adopt(curl_url_dup(url_.get()), reference);
}

} // namespace wrenlings
