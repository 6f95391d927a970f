#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace wrenlings {

struct AtomicFile {
    // Replaces `target` with `bytes` in one step: a sibling "." + name + ".tmp-" + UUID is created
    // exclusively (never following a link), written, synced and renamed over the target, then the folder is
    // synced. The temporary file is removed on any failure; the old target is then untouched. The folder
    // must exist.
    static std::expected<void, std::error_code> write(const std::filesystem::path& target,
                                                      std::string_view bytes, mode_t mode = 0600);

    // The whole content of a regular file (a folder or a device fails), at most `maxBytes` (EFBIG beyond).
    static std::expected<std::string, std::error_code>
    read(const std::filesystem::path& file, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

    // Moves `from` to `to` without ever replacing something at `to` (EEXIST then).
    static std::expected<void, std::error_code> moveNoReplace(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

    // Creates `folder` and its missing parents, each new one with `mode`; an existing folder is fine.
    static std::expected<void, std::error_code> createDirectories(const std::filesystem::path& folder,
                                                                  mode_t mode = 0700);
};

} // namespace wrenlings
