#pragma once

#include "WrenlingsCore/Date.h"
#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Log.h"
#include "WrenlingsCore/Pack.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wrenlings {

// One signed file of a catalog pack.
struct FileRef {
    std::string sha256; // 64 lower-case hexadecimal digits
    std::int64_t size = 0;

    friend bool operator==(const FileRef&, const FileRef&) = default;

    static json::Result<FileRef> fromJson(const json::Value& value, std::string path = {});
    json::Value toJson() const;
};

// One character of the signed index.
struct CatalogEntry {
    std::string id;
    std::string name;
    std::string theme;
    std::string tagline;
    std::string vibe;
    bool addOn = false;
    bool last = false;
    std::string version;
    Line sample;
    std::map<std::string, FileRef> files; // file name -> signed size and digest

    friend bool operator==(const CatalogEntry&, const CatalogEntry&) = default;

    // Why the entry cannot be used; empty for a well-formed entry.
    std::vector<std::string> problems() const;

    // 1 to 40 of a-z, 0-9 and "-".
    static bool isValidID(std::string_view id);
    // 1 to 64 of A-Z, a-z, 0-9, ".", "-" and "_", not beginning with ".": it can never leave a folder.
    static bool isPlainName(std::string_view name);
    // Exactly 64 of 0-9 and a-f.
    static bool isDigest(std::string_view text);

    // "packs/<id>/<version>/<name>", the catalog-relative path of one of the entry's files.
    std::string path(std::string_view name) const;

    // The entry as its JSON object says, without any filtering.
    static json::Result<CatalogEntry> fromJson(const json::Value& value, std::string path = {});
    json::Value toJson() const;
};

// The index was written in a format this application does not read.
struct CatalogIndexError {
    std::int64_t format = 0;

    friend bool operator==(const CatalogIndexError&, const CatalogIndexError&) = default;
    std::string debugText() const; // unsupportedFormat(2)
};

// Why `CatalogIndex::decode` gave no index: the JSON decoding error, or an unsupported format.
struct IndexDecodeError {
    std::variant<std::string, CatalogIndexError> reason;

    friend bool operator==(const IndexDecodeError&, const IndexDecodeError&) = default;
    std::string description() const;
};

// The decoded "index.json".
struct CatalogIndex {
    std::int64_t format = 0;
    Date generated;
    std::vector<CatalogEntry> packs;

    friend bool operator==(const CatalogIndex&, const CatalogIndex&) = default;

    // The one way network or disk bytes become an index: checks the format first, decodes the whole
    // document strictly, then drops (and logs) entries with problems or a repeated id.
    static std::expected<CatalogIndex, IndexDecodeError> decode(std::string_view bytes,
                                                                const LogFunction& log);

    // The first entry with exactly this id.
    const CatalogEntry* entry(std::string_view id) const;

    // The document as it is, without the format check or filtering.
    static json::Result<CatalogIndex> fromJson(const json::Value& value);
    // The document for these values, for the tools that publish a catalog (the application only reads
    // indexes, byte for byte as they were signed).
    json::Value toJson() const;
};

// RFC 3339 internet date-times as the index writes them: "2025-01-31T08:00:00Z" or with a numeric
// offset, whole seconds only.
namespace InternetDate {
std::optional<Date> parse(std::string_view text);
// "2025-01-31T08:00:00Z": the date in UTC, its fraction of a second dropped.
std::string text(Date date);
// "yyyy-MM-dd HH:mm:ss +0000" in UTC, as log lines show dates.
std::string logText(Date date);
} // namespace InternetDate

} // namespace wrenlings
