/*
 * Decodes and encodes the catalog's signed index and its entries, and reads and writes its
 * internet date-times. decode is the checked path: it parses the JSON and refuses any format but 1
 * before reading further. It then decodes the whole document through the fromJson methods and
 * drops entries whose problems() are non-empty or whose id repeats, logging why. fromJson and
 * toJson map fields one to one without filtering, and toJson writes dates through
 * InternetDate::text, which drops fractions of a second.
 */
#include "catalog/CatalogIndex.h"

#include "WrenlingsCore/InternetDate.h"
#include "WrenlingsCore/Version.h"
#include "catalog/DebugText.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace wrenlings {

namespace {

bool isLowerHex(char c) {
    // Upper-case letters are refused, so each digest has one spelling that compares equal as text.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The separator goes only between items: {"a", "b"} with "; " gives "a; b", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            out += separator;
        out += texts[i];
    }
    return out;
}

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

json::Result<Date> internetDate(const json::Value& value, std::string_view path) {
    auto text = json::asString(value, path);
    if (!text)
        return std::unexpected(std::move(text).error());
    if (auto date = InternetDate::parse(*text))
        return *date;
    // The message names the JSON path and the text, e.g. generated: "soon" is not an internet
    // date-time.
    return std::unexpected(fmt::format("{}: {} is not an internet date-time", path, inQuotes(*text)));
}

} // namespace

json::Result<FileRef> FileRef::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    FileRef ref;
    WRENLINGS_TRY(ref.sha256, object.reqString("sha256"));
    // There is no range check here: a negative size decodes and is reported by problems() instead.
    WRENLINGS_TRY(ref.size, object.reqInt("size"));
    return ref;
}

json::Value FileRef::toJson() const {
    return json::Value{{"sha256", sha256}, {"size", size}};
}

bool CatalogEntry::isValidID(std::string_view id) {
    return isPackID(id);
}

bool CatalogEntry::isPlainName(std::string_view name) {
    // ".." and ".hidden" fail on the leading dot, and no slash passes the character test, so a
    // name such as "../x" is refused too.
    if (name.empty() || name.size() > 64 || name.front() == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

bool CatalogEntry::isDigest(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), isLowerHex);
}

// Every check runs even after one fails, so the log line lists all of an entry's problems at once.
std::vector<std::string> CatalogEntry::problems() const {
    std::vector<std::string> found;
    if (!isValidID(id))
        found.push_back("id " + inQuotes(id) + " is not 1-40 of a-z, 0-9 and -");
    if (!isDottedVersion(version))
        found.push_back("version " + inQuotes(version) + " is not dotted numbers");
    // files is a map, so each name appears at most once, and pack.json must be one of them.
    if (!files.contains("pack.json"))
        found.push_back("no pack.json");
    for (const auto& [name, ref] : files) {
        if (!isPlainName(name))
            found.push_back("file name " + inQuotes(name) + " is not a plain name");
        if (ref.size < 0 || !isDigest(ref.sha256))
            found.push_back(name + ": bad size or sha256");
    }
    return found;
}

// This joins without checking. Entries kept by decode have passed problems(), so their id and file
// names hold no slash.
std::string CatalogEntry::path(std::string_view name) const {
    return "packs/" + id + "/" + version + "/" + std::string(name);
}

json::Result<CatalogEntry> CatalogEntry::fromJson(const json::Value& value, std::string path) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value, std::move(path)));
    CatalogEntry entry;
    WRENLINGS_TRY(entry.id, object.reqString("id"));
    WRENLINGS_TRY(entry.name, object.reqString("name"));
    WRENLINGS_TRY(entry.theme, object.reqString("theme"));
    WRENLINGS_TRY(entry.tagline, object.reqString("tagline"));
    WRENLINGS_TRY(entry.vibe, object.reqString("vibe"));
    WRENLINGS_TRY(entry.addOn, object.reqBool("addOn"));
    // last alone is read with optBool and is false when absent.
    std::optional<bool> last;
    WRENLINGS_TRY(last, object.optBool("last"));
    entry.last = last.value_or(false);
    WRENLINGS_TRY(entry.version, object.reqString("version"));
    const json::Value* sample = nullptr;
    WRENLINGS_TRY(sample, object.required("sample"));
    WRENLINGS_TRY(entry.sample, Line::fromJson(*sample, object.pathOf("sample")));
    const json::Value* files = nullptr;
    WRENLINGS_TRY(files, object.required("files"));
    WRENLINGS_TRY(entry.files, json::asMapOf<FileRef>(*files, object.pathOf("files"), "an object of files",
                                                      [](const json::Value& v, std::string p) {
                                                          return FileRef::fromJson(v, std::move(p));
                                                      }));
    return entry;
}

json::Value CatalogEntry::toJson() const {
    json::Value list = json::Value::object();
    for (const auto& [name, ref] : files)
        list[name] = ref.toJson();
    return json::Value{
        {"id", id},       {"name", name}, {"theme", theme},     {"tagline", tagline},        {"vibe", vibe},
        {"addOn", addOn}, {"last", last}, {"version", version}, {"sample", sample.toJson()}, {"files", list}};
}

std::string CatalogIndexError::debugText() const {
    return DebugText::call("unsupportedFormat", std::to_string(format));
}

std::string IndexDecodeError::description() const {
    // The reason is either a format error, shown as unsupportedFormat(n), or the JSON decoder's
    // message as it came.
    if (const auto* unsupported = std::get_if<CatalogIndexError>(&reason))
        return unsupported->debugText();
    return std::get<std::string>(reason);
}

json::Result<CatalogIndex> CatalogIndex::fromJson(const json::Value& value) {
    json::Object object;
    WRENLINGS_TRY(object, json::Object::of(value));
    CatalogIndex index;
    WRENLINGS_TRY(index.format, object.reqInt("format"));
    const json::Value* generated = nullptr;
    WRENLINGS_TRY(generated, object.required("generated"));
    WRENLINGS_TRY(index.generated, internetDate(*generated, "generated"));
    const json::Value* packs = nullptr;
    WRENLINGS_TRY(packs, object.reqArray("packs"));
    WRENLINGS_TRY(index.packs, json::asArrayOf<CatalogEntry>(*packs, "packs", "an array of entries",
                                                             [](const json::Value& v, std::string p) {
                                                                 return CatalogEntry::fromJson(v,
                                                                                               std::move(p));
                                                             }));
    return index;
}

json::Value CatalogIndex::toJson() const {
    json::Value list = json::Value::array();
    for (const auto& entry : packs)
        list.push_back(entry.toJson());
    // generated is written in whole seconds, UTC, so a fractional date does not survive a round
    // trip.
    return json::Value{{"format", format}, {"generated", InternetDate::text(generated)}, {"packs", list}};
}

std::expected<CatalogIndex, IndexDecodeError> CatalogIndex::decode(std::string_view bytes,
                                                                   const LogFunction& log) {
    auto document = json::parse(bytes);
    if (!document)
        return std::unexpected(IndexDecodeError{std::move(document).error()});

    // The format decides before anything else is read, so a later format is refused as such even when
    // the rest of it would not decode.
    auto header = json::Object::of(*document);
    if (!header)
        return std::unexpected(IndexDecodeError{std::move(header).error()});
    auto format = header->reqInt("format");
    if (!format)
        return std::unexpected(IndexDecodeError{std::move(format).error()});
    // {"format": 2} with no other keys is refused as unsupportedFormat(2) rather than for its
    // missing generated and packs.
    if (*format != 1)
        return std::unexpected(IndexDecodeError{CatalogIndexError{*format}});

    // The whole document is decoded here, so a malformed entry fails the index as a whole instead
    // of being dropped.
    auto index = fromJson(*document);
    if (!index)
        return std::unexpected(IndexDecodeError{std::move(index).error()});

    // The first entry with an id decides: a later one is a second entry even when the first was dropped.
    std::set<std::string> seen;
    std::vector<CatalogEntry> kept;
    for (auto& entry : index->packs) {
        auto found = entry.problems();
        if (seen.contains(entry.id))
            found.push_back("a second entry for " + entry.id);
        // The id is recorded even when its entry is dropped, so with two entries "a", the first
        // with a bad version, both are dropped.
        seen.insert(entry.id);
        if (!found.empty()) {
            // Without a log function, drops are silent.
            if (log)
                log("catalog: dropped entry " + entry.id + ": " + joined(found, "; "));
            continue;
        }
        kept.push_back(std::move(entry));
    }
    index->packs = std::move(kept);
    return std::move(*index);
}

const CatalogEntry* CatalogIndex::entry(std::string_view id) const {
    // This is a linear search. After decode the ids are unique, so the first match is the only
    // one. The pointer refers into packs and lasts only while packs is unchanged.
    for (const auto& entry : packs)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

namespace InternetDate {

namespace {

// Dates outside what four-digit years can show are written at their edges rather than overflowing.
std::chrono::sys_seconds wholeSeconds(Date value) {
    // NaN and infinities become 0, the epoch. floor moves fractions earlier, so -0.5 becomes -1
    // and 1.9 becomes 1.
    const double unix = std::isfinite(value.unixSeconds()) ? std::floor(value.unixSeconds()) : 0.0;
    // Clamping happens on the double, before the cast, so the conversion to int64 cannot overflow.
    const double clamped = std::clamp(unix, -62135596800.0, 253402300799.0);
    return std::chrono::sys_seconds{std::chrono::seconds{static_cast<std::int64_t>(clamped)}};
}

} // namespace

std::optional<Date> parse(std::string_view text) {
    const auto time = parseInternetDate(text);
    // Text refused by parseInternetDate gives nullopt without a message; internetDate above adds
    // one with the path.
    if (!time)
        return std::nullopt;
    return Date::fromUnix(static_cast<double>(time->time_since_epoch().count()));
}

std::string text(Date value) {
    return formatInternetDate(wholeSeconds(value));
}

std::string logText(Date value) {
    // The offset is literal text, which holds because sys_seconds is in UTC.
    return date::format("%Y-%m-%d %H:%M:%S +0000", wholeSeconds(value));
}

} // namespace InternetDate

} // namespace wrenlings
