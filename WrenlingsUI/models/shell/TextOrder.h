#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace wrenlings {

// The order in which menus and the Settings pane list names: by the Unicode code points of each text's
// canonically composed form. Case-sensitive and without locale rules, so "Zed" comes before "ada", and two
// spellings of "é" (one code point, or "e" and a combining accent) are equal.
namespace TextOrder {

// The canonically composed (NFC) form, as UTF-8; a malformed byte reads as U+FFFD.
std::string composed(std::string_view text);

// Sorts stably by a name and, for equal names, by an id; `key` answers the pair (name, id) of an element.
// Each text is composed once.
template <class T, class Key> void sortByNameThenID(std::vector<T>& items, Key key) {
    std::vector<std::tuple<std::string, std::string, std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [name, id] = key(std::as_const(items[i]));
        keyed.emplace_back(composed(name), composed(id), i);
    }
    // UTF-8 byte order is code point order, and std::string compares bytes as unsigned.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<T> sorted;
    sorted.reserve(items.size());
    for (const auto& entry : keyed)
        sorted.push_back(std::move(items[std::get<2>(entry)]));
    items = std::move(sorted);
}

} // namespace TextOrder

} // namespace wrenlings
