#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace wrenlings {

// A link of the application's own URL scheme. Links come from any program or web page, so they are read by
// a strict grammar, and anything but a character link is only ever logged in its `redacted` form.
struct DeepLink {
    struct Add {
        std::string id; // a pack id: 1 to 40 of a-z, 0-9 and "-"
        friend bool operator==(const Add&, const Add&) = default;
    };
    struct Browse {
        friend bool operator==(const Browse&, const Browse&) = default;
    };

    using Value = std::variant<Add, Browse>;
    Value value;

    static constexpr std::string_view scheme = "wrenlings";
    // Longer input is not read at all.
    static constexpr std::size_t maxLength = 4096;

    static DeepLink add(std::string id) { return {Add{std::move(id)}}; }
    static DeepLink browse() { return {Browse{}}; }

    // A character link "wrenlings://add/<id>" (scheme and host in any case), with no user, password, port,
    // query or fragment, not even empty ones; nothing for anything else.
    static std::optional<DeepLink> parse(std::string_view url);
    // `parse`, else `browse` for any other text of the scheme (every other link opens Browse), else nothing.
    static std::optional<DeepLink> link(std::string_view url);
    // Scheme and host only ("https://example.org", "mailto:"); a host with other characters than a-z, 0-9,
    // "-" and "." shows as "(host)". Never holds a path, query, fragment, user or password.
    static std::string redacted(std::string_view url);

    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    template <class T> const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const DeepLink&, const DeepLink&) = default;
};

} // namespace wrenlings
