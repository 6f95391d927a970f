#pragma once

// The one way into and out of JSON for the whole code base. nlohmann's own conversions truncate 1.5 to 1,
// turn true into 1 and throw on null; everything here checks the JSON type exactly and reports a message
// naming the key path instead of throwing.

#include "WrenlingsCore/Date.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings::json {

using Value = nlohmann::json;

template <class T> using Result = std::expected<T, std::string>;

// Objects and arrays nest at most this deep, read or written. Walkers of a value recurse, and pretty-printed
// indentation grows with the depth (a small deep file would be written back huge); no file of ours nests
// past a handful of levels.
inline constexpr std::size_t maxDepth = 256;

// The most a whole-file read takes when the caller names no limit of its own.
inline constexpr std::size_t maxFileBytes = 16 * 1024 * 1024;

// Parses bytes as one JSON document, numbers always with "." whatever the locale. Nothing may follow the
// value but white space. Never throws.
Result<Value> parse(std::string_view bytes);

// Sorted keys, pretty-printed, two-space indent. Refuses NaN and infinities anywhere in the tree (they would
// otherwise be written as null and come back as defaults) and nesting past maxDepth. Invalid UTF-8 in
// strings is replaced.
Result<std::string> write(const Value& value);

// The JSON type name for messages ("string", "number", ...).
std::string typeName(const Value& value);

// "<path>: expected <expected>, found <type of found>".
std::string mismatch(std::string_view path, std::string_view expected, const Value& found);

// Element conversions. `path` names the value in error messages, e.g. "themes.water.rule.hours[1]".
Result<std::int64_t> asInt(const Value& value, std::string_view path); // integral number in int64 range
Result<double> asNumber(const Value& value, std::string_view path);    // finite number, never a bool
Result<double> asNumberAllowingNonFinite(const Value& value, std::string_view path); // "1e400" parses to inf
Result<std::string> asString(const Value& value, std::string_view path);
Result<bool> asBool(const Value& value, std::string_view path);
Result<Date> asDate(const Value& value, std::string_view path); // seconds since 2001-01-01, finite
Result<std::vector<double>> asNumberArray(const Value& value, std::string_view path);
Result<std::vector<std::string>> asStringArray(const Value& value, std::string_view path);
Result<std::map<std::string, double>> asNumberMap(const Value& value, std::string_view path);
Result<std::map<std::string, std::int64_t>> asIntMap(const Value& value, std::string_view path);
Result<std::map<std::string, std::string>> asStringMap(const Value& value, std::string_view path);
Result<std::map<std::string, Date>> asDateMap(const Value& value, std::string_view path);

// Reads the members of one JSON object. Obtain it with `Object::of`, which fails for non-objects.
//
// `req*`: the key must be present and not null (strict files).
// `opt*`: missing or null gives nullopt; any other type mismatch fails.
// Tolerant records use `opt*` and fall back to their defaults.
class Object {
  public:
    static Result<Object> of(const Value& value, std::string path = {});
    // An empty object, to be assigned from `of`.
    Object();

    const std::string& path() const { return path_; }
    std::string pathOf(std::string_view key) const;
    const Value& value() const { return *value_; }

    // The member, or nullptr when missing or null.
    const Value* find(std::string_view key) const;
    bool has(std::string_view key) const { return find(key) != nullptr; }

    Result<const Value*> required(std::string_view key) const;

    Result<std::int64_t> reqInt(std::string_view key) const;
    Result<double> reqNumber(std::string_view key) const;
    Result<std::string> reqString(std::string_view key) const;
    Result<bool> reqBool(std::string_view key) const;
    Result<Date> reqDate(std::string_view key) const;
    Result<Object> reqObject(std::string_view key) const;
    Result<const Value*> reqArray(std::string_view key) const;

    Result<std::optional<std::int64_t>> optInt(std::string_view key) const;
    Result<std::optional<double>> optNumber(std::string_view key) const;
    Result<std::optional<std::string>> optString(std::string_view key) const;
    Result<std::optional<bool>> optBool(std::string_view key) const;
    Result<std::optional<Date>> optDate(std::string_view key) const;
    Result<std::optional<Object>> optObject(std::string_view key) const;
    Result<std::optional<std::vector<double>>> optNumberArray(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optStringArray(std::string_view key) const;
    Result<std::optional<std::map<std::string, double>>> optNumberMap(std::string_view key) const;
    Result<std::optional<std::map<std::string, std::int64_t>>> optIntMap(std::string_view key) const;
    Result<std::optional<std::map<std::string, std::string>>> optStringMap(std::string_view key) const;
    Result<std::optional<std::map<std::string, Date>>> optDateMap(std::string_view key) const;

  private:
    Object(const Value* value, std::string path) : value_(value), path_(std::move(path)) {}
    const Value* value_;
    std::string path_;
};

// Path of an array element, e.g. elementPath("frames", 3) == "frames[3]".
std::string elementPath(std::string_view path, std::size_t index);

// An array whose every element `convert(element, path)` turns into a T; the first failure is the result.
template <class T, class Convert>
Result<std::vector<T>> asArrayOf(const Value& value, std::string_view path, std::string_view expected,
                                 Convert convert) {
    if (!value.is_array())
        return std::unexpected(mismatch(path, expected, value));
    std::vector<T> result;
    result.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto converted = convert(value[i], elementPath(path, i));
        if (!converted)
            return std::unexpected(std::move(converted).error());
        result.push_back(std::move(*converted));
    }
    return result;
}

// An object whose every member `convert(member, path)` turns into a T, keyed as in the object.
template <class T, class Convert>
Result<std::map<std::string, T>> asMapOf(const Value& value, std::string_view path, std::string_view expected,
                                         Convert convert) {
    if (!value.is_object())
        return std::unexpected(mismatch(path, expected, value));
    std::map<std::string, T> result;
    for (const auto& [key, member] : value.items()) {
        auto converted = convert(member, path.empty() ? key : std::string(path) + "." + key);
        if (!converted)
            return std::unexpected(std::move(converted).error());
        result.emplace(key, std::move(*converted));
    }
    return result;
}

// A whole document decoded as a T (which needs `static Result<T> fromJson(const Value&)`); never partial.
template <class T> Result<T> decode(std::string_view bytes) {
    auto parsed = parse(bytes);
    if (!parsed)
        return std::unexpected(std::move(parsed).error());
    return T::fromJson(*parsed);
}

// The whole content of a regular file of at most `maxBytes`; the error names the file.
Result<std::string> readFile(const std::filesystem::path& file, std::size_t maxBytes = maxFileBytes);

// Reads a whole file and decodes it as a T; a read or decoding error is passed on as it is.
template <class T> Result<T> load(const std::filesystem::path& file, std::size_t maxBytes = maxFileBytes) {
    auto bytes = readFile(file, maxBytes);
    if (!bytes)
        return std::unexpected(std::move(bytes).error());
    return decode<T>(*bytes);
}

// Writing helpers: a date as its number, maps of dates as objects of numbers.
Value fromDate(Date date);
Value fromDateMap(const std::map<std::string, Date>& dates);

} // namespace wrenlings::json

// Assigns the value of a Result expression to `target`, or returns its error from the enclosing function
// (which must itself return a Result/expected with a string error).
#define WRENLINGS_TRY(target, expression)                                                                    \
    do {                                                                                                     \
        auto wrenlingsTryResult_ = (expression);                                                             \
        if (!wrenlingsTryResult_)                                                                            \
            return std::unexpected(std::move(wrenlingsTryResult_).error());                                  \
        target = std::move(*wrenlingsTryResult_);                                                            \
    } while (false)
