/*
 * Wraps the nlohmann JSON library for the data files: parse and write reject input or values they
 * cannot handle faithfully, and typed readers turn a Value into integers, numbers, strings,
 * booleans, dates, arrays and maps, with errors that name the path of the failing member. parse
 * and write both run under the C numeric locale and both enforce the same nesting limit, maxDepth.
 * Object wraps a pointer to an object Value plus its path; its req readers fail on a missing or
 * null key, its opt readers return an empty optional for both, and each hands the conversion to an
 * as function.
 */
#include "WrenlingsCore/Json.h"

#include "WrenlingsCore/AtomicFile.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>
#include <locale.h>
#include <optional>

namespace wrenlings::json {

namespace {

// Why `value`, `depth` containers down, cannot be written; the walk goes no deeper than maxDepth.
std::optional<std::string> unwritable(const Value& value, std::size_t depth) {
    switch (value.type()) {
    case Value::value_t::number_float:
        // Only floats can be non-finite; integers always pass.
        if (!std::isfinite(value.get<double>()))
            return "a number is not finite";
        return std::nullopt;
    case Value::value_t::object:
    case Value::value_t::array:
        // The top value is depth 0, so containers at depths 0 through maxDepth-1 are allowed, the
        // same count parse accepts.
        if (depth >= maxDepth)
            return fmt::format("nested deeper than {} levels", maxDepth);
        // The first unwritable member ends the walk and its reason is returned.
        for (const auto& member : value)
            if (auto why = unwritable(member, depth + 1))
                return why;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// nlohmann reads numbers with strtod under the thread's locale, in place of "." the first byte of that
// locale's decimal point: under a decimal point of more than one byte (ps_AF's U+066B) 1234.75 reads as
// 1234. The C locale for this thread while the scope lasts keeps numbers as JSON writes them.
class CNumbers {
  public:
    // uselocale returns the thread's previous locale, which the destructor restores, so nested
    // scopes unwind in order.
    CNumbers() : previous_(::uselocale(cLocale())) {}
    ~CNumbers() { ::uselocale(previous_); }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

  private:
    // Made once and never freed; without it (it cannot fail in practice) the thread's locale stays.
    static locale_t cLocale() {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t{});
        return c;
    }
    locale_t previous_;
};

// Thrown from the parse callback to stop parsing; caught on its own so the error names the depth
// limit.
struct TooDeep {};

} // namespace

Result<Value> parse(std::string_view bytes) {
    // nlohmann takes a NUL byte for the end of the input, so a value followed by NULs would pass; raw NUL
    // is valid nowhere in JSON.
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
        return std::unexpected(fmt::format("not valid JSON: a NUL byte at offset {}", nul));
    const CNumbers numbers;
    try {
        // `depth` counts the containers already open around the one starting.
        return Value::parse(bytes.begin(), bytes.end(), [](int depth, Value::parse_event_t event, Value&) {
            // The callback returns true for every event, so each value is kept, and only ever
            // aborts; with a limit of 2, [[1]] opens containers at depths 0 and 1 and passes,
            // while [[[1]]] throws at depth 2.
            if ((event == Value::parse_event_t::object_start || event == Value::parse_event_t::array_start) &&
                static_cast<std::size_t>(depth) >= maxDepth)
                throw TooDeep{};
            return true;
        });
    } catch (const TooDeep&) {
        return std::unexpected(fmt::format("not valid JSON: nested deeper than {} levels", maxDepth));
    } catch (const std::exception& error) {
        // Any other exception, including nlohmann's own parse errors, becomes an error string
        // carrying its message.
        return std::unexpected(std::string("not valid JSON: ") + error.what());
    }
}

Result<std::string> write(const Value& value) {
    // Checked before dump, so non-finite numbers and over-deep values fail with a plain reason
    // instead of reaching the serializer.
    if (auto why = unwritable(value, 0))
        return std::unexpected(std::move(*why));
    const CNumbers numbers;
    try {
        // Two-space indent, non-ASCII kept as UTF-8, and invalid UTF-8 in strings replaced with
        // U+FFFD instead of throwing.
        return value.dump(2, ' ', false, Value::error_handler_t::replace);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::string typeName(const Value& value) {
    switch (value.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return "a boolean";
    // Both integer kinds read as "an integer", matching what asInt accepts.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
        return "an integer";
    case Value::value_t::number_float:
        return "a number";
    case Value::value_t::string:
        return "a string";
    case Value::value_t::array:
        return "an array";
    case Value::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

std::string mismatch(std::string_view path, std::string_view expected, const Value& found) {
    // An empty path reads as "value", giving "value: expected a string, found null".
    return fmt::format("{}: expected {}, found {}", path.empty() ? std::string_view{"value"} : path, expected,
                       typeName(found));
}

Result<std::string> readFile(const std::filesystem::path& file, std::size_t maxBytes) {
    auto bytes = AtomicFile::read(file, maxBytes);
    if (!bytes)
        return std::unexpected(fmt::format("{}: {}", file.string(), bytes.error().message()));
    return std::move(*bytes);
}

std::string elementPath(std::string_view path, std::size_t index) {
    return fmt::format("{}[{}]", path, index);
}

// Accepts any JSON number that is a whole value within int64, whichever of the three number kinds
// nlohmann stored it as.
Result<std::int64_t> asInt(const Value& value, std::string_view path) {
    switch (value.type()) {
    case Value::value_t::number_integer:
        return value.get<std::int64_t>();
    case Value::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        // Unsigned values above INT64_MAX, such as 2^63, are refused rather than wrapped.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(fmt::format("{}: {} does not fit a 64-bit integer", path, u));
        return static_cast<std::int64_t>(u);
    }
    case Value::value_t::number_float: {
        const double d = value.get<double>();
        // 2^63 is exactly representable; everything below it in magnitude converts without UB.
        constexpr double limit = 9223372036854775808.0;
        // 3.0 gives 3 and 3.5 fails; -2^63 equals -limit and passes to INT64_MIN, while 2^63
        // fails.
        if (!std::isfinite(d) || d != std::trunc(d) || d < -limit || d >= limit)
            return std::unexpected(fmt::format("{}: {} is not an integer", path, value.dump()));
        return static_cast<std::int64_t>(d);
    }
    default:
        return std::unexpected(mismatch(path, "an integer", value));
    }
}

Result<double> asNumberAllowingNonFinite(const Value& value, std::string_view path) {
    if (!value.is_number())
        return std::unexpected(mismatch(path, "a number", value));
    // get<double> also converts integer values, so 7 reads as 7.0.
    return value.get<double>();
}

Result<double> asNumber(const Value& value, std::string_view path) {
    auto number = asNumberAllowingNonFinite(value, path);
    // A non-number keeps the mismatch error from above; only the finite check is added.
    if (number && !std::isfinite(*number))
        return std::unexpected(fmt::format("{}: the number is not finite", path));
    return number;
}

Result<std::string> asString(const Value& value, std::string_view path) {
    if (!value.is_string())
        return std::unexpected(mismatch(path, "a string", value));
    return value.get<std::string>();
}

Result<bool> asBool(const Value& value, std::string_view path) {
    if (!value.is_boolean())
        return std::unexpected(mismatch(path, "a boolean", value));
    return value.get<bool>();
}

Result<Date> asDate(const Value& value, std::string_view path) {
    auto number = asNumber(value, path);
    if (!number)
        return std::unexpected(std::move(number).error());
    // Dates are stored as seconds since the reference date, the same number fromDate writes.
    return Date{*number};
}

Result<std::vector<double>> asNumberArray(const Value& value, std::string_view path) {
    // Elements are converted with asNumber, so non-finite elements are refused.
    return asArrayOf<double>(value, path, "an array of numbers", asNumber);
}

Result<std::vector<std::string>> asStringArray(const Value& value, std::string_view path) {
    return asArrayOf<std::string>(value, path, "an array of strings", asString);
}

Result<std::map<std::string, double>> asNumberMap(const Value& value, std::string_view path) {
    return asMapOf<double>(value, path, "an object of numbers", asNumber);
}

Result<std::map<std::string, std::int64_t>> asIntMap(const Value& value, std::string_view path) {
    return asMapOf<std::int64_t>(value, path, "an object of integers", asInt);
}

Result<std::map<std::string, std::string>> asStringMap(const Value& value, std::string_view path) {
    return asMapOf<std::string>(value, path, "an object of strings", asString);
}

Result<std::map<std::string, Date>> asDateMap(const Value& value, std::string_view path) {
    return asMapOf<Date>(value, path, "an object of dates", asDate);
}

Object::Object() {
    // A default Object points at one shared empty object, so find and required work on it and see
    // every key as missing.
    static const Value empty = Value::object();
    value_ = &empty;
}

Result<Object> Object::of(const Value& value, std::string path) {
    if (!value.is_object())
        return std::unexpected(mismatch(path, "an object", value));
    // Object keeps only a pointer to value, so value must outlive the Object and every copy of it.
    return Object(&value, std::move(path));
}

std::string Object::pathOf(std::string_view key) const {
    // Paths join with dots: path "fires" and key "x" give "fires.x"; at the root the key stands
    // alone.
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
}

const Value* Object::find(std::string_view key) const {
    const auto it = value_->find(key);
    // null is treated as absent, which is what lets the opt readers return an empty optional for
    // it.
    if (it == value_->end() || it->is_null())
        return nullptr;
    return &*it;
}

Result<const Value*> Object::required(std::string_view key) const {
    const auto it = value_->find(key);
    // Missing and null are reported apart so the message says which.
    if (it == value_->end())
        return std::unexpected(fmt::format("{}: required key is missing", pathOf(key)));
    if (it->is_null())
        return std::unexpected(fmt::format("{}: required value is null", pathOf(key)));
    return &*it;
}

namespace {

template <class T, class Convert> Result<T> req(const Object& object, std::string_view key, Convert convert) {
    auto member = object.required(key);
    if (!member)
        return std::unexpected(std::move(member).error());
    // The converter gets the member's full path so its errors point at that key.
    return convert(**member, object.pathOf(key));
}

template <class T, class Convert>
Result<std::optional<T>> opt(const Object& object, std::string_view key, Convert convert) {
    const Value* member = object.find(key);
    // An absent or null key is success with no value, not an error.
    if (member == nullptr)
        return std::optional<T>{};
    auto converted = convert(*member, object.pathOf(key));
    if (!converted)
        return std::unexpected(std::move(converted).error());
    return std::optional<T>(std::move(*converted));
}

Result<const Value*> asArrayPointer(const Value& value, std::string_view path) {
    if (!value.is_array())
        return std::unexpected(mismatch(path, "an array", value));
    // Returns a pointer into the parsed tree, valid only as long as that Value lives.
    return &value;
}

} // namespace

Result<std::int64_t> Object::reqInt(std::string_view key) const {
    return req<std::int64_t>(*this, key, asInt);
}
Result<double> Object::reqNumber(std::string_view key) const {
    return req<double>(*this, key, asNumber);
}
Result<std::string> Object::reqString(std::string_view key) const {
    return req<std::string>(*this, key, asString);
}
Result<bool> Object::reqBool(std::string_view key) const {
    return req<bool>(*this, key, asBool);
}
Result<Date> Object::reqDate(std::string_view key) const {
    return req<Date>(*this, key, asDate);
}
Result<Object> Object::reqObject(std::string_view key) const {
    // The nested Object takes the member's path, so errors found inside it stay fully qualified.
    return req<Object>(*this, key,
                       [](const Value& v, std::string_view p) { return Object::of(v, std::string(p)); });
}
Result<const Value*> Object::reqArray(std::string_view key) const {
    return req<const Value*>(*this, key, asArrayPointer);
}

Result<std::optional<std::int64_t>> Object::optInt(std::string_view key) const {
    return opt<std::int64_t>(*this, key, asInt);
}
Result<std::optional<double>> Object::optNumber(std::string_view key) const {
    return opt<double>(*this, key, asNumber);
}
Result<std::optional<std::string>> Object::optString(std::string_view key) const {
    return opt<std::string>(*this, key, asString);
}
Result<std::optional<bool>> Object::optBool(std::string_view key) const {
    return opt<bool>(*this, key, asBool);
}
Result<std::optional<Date>> Object::optDate(std::string_view key) const {
    return opt<Date>(*this, key, asDate);
}
Result<std::optional<Object>> Object::optObject(std::string_view key) const {
    return opt<Object>(*this, key,
                       [](const Value& v, std::string_view p) { return Object::of(v, std::string(p)); });
}
Result<std::optional<std::vector<double>>> Object::optNumberArray(std::string_view key) const {
    return opt<std::vector<double>>(*this, key, asNumberArray);
}
Result<std::optional<std::vector<std::string>>> Object::optStringArray(std::string_view key) const {
    return opt<std::vector<std::string>>(*this, key, asStringArray);
}
Result<std::optional<std::map<std::string, double>>> Object::optNumberMap(std::string_view key) const {
    return opt<std::map<std::string, double>>(*this, key, asNumberMap);
}
Result<std::optional<std::map<std::string, std::int64_t>>> Object::optIntMap(std::string_view key) const {
    return opt<std::map<std::string, std::int64_t>>(*this, key, asIntMap);
}
Result<std::optional<std::map<std::string, std::string>>> Object::optStringMap(std::string_view key) const {
    return opt<std::map<std::string, std::string>>(*this, key, asStringMap);
}
Result<std::optional<std::map<std::string, Date>>> Object::optDateMap(std::string_view key) const {
    return opt<std::map<std::string, Date>>(*this, key, asDateMap);
}

Value fromDate(Date date) {
    // Written as raw seconds, which asDate reads back to an equal Date.
    return Value(date.sinceReference);
}

Value fromDateMap(const std::map<std::string, Date>& dates) {
    Value object = Value::object();
    // Each key maps to raw seconds, the form asDateMap reads.
    for (const auto& [key, date] : dates)
        object[key] = date.sinceReference;
    return object;
}

} // namespace wrenlings::json
