#pragma once

// File and name helpers of the catalog publisher tool. Everything reports a one-line message instead of
// throwing, and every name it shows is escaped, so that a hostile file name cannot break the line.

#include "WrenlingsCore/Json.h"
#include "WrenlingsCore/Pack.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace wrenlings::catalogtool {

template <class T> using Result = std::expected<T, std::string>;

bool isValidUtf8(std::string_view text);

// The text with control characters and bytes that are not UTF-8 escaped ("\n", "\xff"), fit for one line.
std::string shown(std::string_view text);
inline std::string shown(const std::string& text) {
    return shown(std::string_view(text));
}
std::string shown(const std::filesystem::path& path);

// Problem texts as one line: joined with "; ".
std::string joinedProblems(const std::vector<std::string>& problems);

// A file name the app accepts in a catalog entry: 1 to 64 of A-Z, a-z, 0-9, ".", "-" and "_", not
// beginning with ".".
bool isCatalogFileName(std::string_view name);

// The names in a folder in byte order; an error names the folder.
Result<std::vector<std::string>> sortedNames(const std::filesystem::path& folder);

enum class EntryKind { missing, file, folder, symlink, other };
// What lies at `path`, without following a symbolic link.
EntryKind entryKind(const std::filesystem::path& path);

// Nothing but a real folder (a symbolic link to one is refused); `what` names it in the message.
Result<void> requireFolder(const std::filesystem::path& path, std::string_view what);

struct FileDigest {
    std::string sha256; // 64 lower-case hexadecimal digits
    std::uint64_t size = 0;
};

// Length and SHA-256 of a regular file, read in pieces; a symbolic link is refused.
Result<FileDigest> digestOf(const std::filesystem::path& file);

std::string sha256Hex(std::string_view bytes);

// The whole regular file `file`, at most `maxBytes`; the error names the file, and `why` follows the limit
// in the message for a larger one.
Result<std::string> readRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                    std::string_view why = {});

// A JSON document in a regular file of at most `maxBytes`.
Result<json::Value> readJsonFile(const std::filesystem::path& file, std::size_t maxBytes);

// A pack.json (a regular file, never a link) read strictly, with its whole document: members the app does
// not read, such as "version", included.
struct PackFile {
    json::Value document;
    Pack pack;
};
Result<PackFile> readPackFile(const std::filesystem::path& file);

// Writes `bytes` to a fresh sibling and moves it to `target` with exactly `mode`. Without `replace` an
// existing `target` is never replaced (the file is then created exclusively). Nothing is left behind on
// failure.
Result<void> writeFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                       bool replace);

} // namespace wrenlings::catalogtool
