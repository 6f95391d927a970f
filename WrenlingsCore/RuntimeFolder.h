#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace wrenlings::RuntimeFolder {

// The room a folder must leave in a socket's address (108 bytes with its final NUL) for the longest name the
// app gives a socket there.
inline constexpr std::size_t longestSocketName = 33;

// The user's private runtime folder, where the app keeps what lives only while it runs (its socket, the
// script it hands to KWin): $XDG_RUNTIME_DIR when it is absolute, a directory owned by this user and
// writable by no one else, with a path short enough for a socket's address; else ~/.cache/wrenlings,
// created 0700 and checked the same way.
std::expected<std::filesystem::path, std::string> find(const std::map<std::string, std::string>& environment);

// The folder `find` falls back to, ~/.cache/wrenlings, whether or not it exists.
std::filesystem::path fallback(const std::map<std::string, std::string>& environment);

// Whether a socket named in at most `longestSocketName` bytes fits in an address inside `folder`.
bool holdsSocket(const std::filesystem::path& folder);

// A folder only this user can change: owned by the user and writable by no group or other.
std::expected<void, std::string> checkPrivate(const std::filesystem::path& folder);

// Creates `folder / name` (0600) with `bytes`, exclusively and never through a link: whatever had the name
// before is removed first (in a private folder it is a leftover of ours). The error text for the log.
std::expected<void, std::string> writeFile(const std::filesystem::path& folder, std::string_view name,
                                           std::string_view bytes);

} // namespace wrenlings::RuntimeFolder
