#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace wrenlings {

struct AtomicFile {
    // Replaces `target` with `bytes` in one step: a sibling "." + name + ".tmp-" + UUID is created
    // exclusively (never following a link), written, synced and renamed over the target, then the folder is
    // synced. A target that is a symbolic link keeps its link: the file it resolves to is replaced, with the
    // temporary file beside that one. The temporary file is removed on any failure; the old target is then
    // untouched. The folder must exist.
    static std::expected<void, std::error_code> write(const std::filesystem::path& target,
                                                      std::string_view bytes, mode_t mode = 0600);

    // The whole content of a regular file (a folder or a device fails), at most `maxBytes` (EFBIG beyond).
    static std::expected<std::string, std::error_code>
    read(const std::filesystem::path& file, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

    // A descriptor, the caller's to close, on a regular file of at most `maxBytes` at the moment of opening,
    // for a reader that streams it; refused as for `read`, and a FIFO under the name does not block.
    static std::expected<int, std::error_code> openForReading(const std::filesystem::path& file,
                                                              std::size_t maxBytes);

    // Moves `from` to `to` without ever replacing something at `to` (EEXIST then).
    static std::expected<void, std::error_code> moveNoReplace(const std::filesystem::path& from,
                                                              const std::filesystem::path& to);

    // The file a path finally names once every link on its last component is followed (a link's relative
    // target counts from the link's folder); a path that is not a link, or names nothing, stays as it is.
    // ELOOP after as many links as the kernel follows.
    static std::expected<std::filesystem::path, std::error_code> resolveLinks(std::filesystem::path path);

    // "<name>.corrupt-<seconds>", or with "-1", "-2", ... the first that names nothing in `folder` (a
    // dangling link counts as something).
    static std::string backupName(const std::filesystem::path& folder, std::string_view name,
                                  std::int64_t seconds);

    // Keeps a file that could not be used under its backup name beside it, never replacing anything.
    // Through a link to a regular file, that file is moved beside itself and the link stays, so the next
    // write through the link makes a new file there; anything else (a dangling link, a folder) moves
    // under its own name. Returns where it went.
    static std::expected<std::filesystem::path, std::error_code> moveAside(const std::filesystem::path& file,
                                                                           std::int64_t seconds);

    // The name of a temporary file for the file named `name`, and the other way round: the name a
    // temporary file stands for, absent for any other name.
    static std::string temporaryName(std::string_view name, std::string_view uuid);
    static std::optional<std::string> temporaryFor(std::string_view fileName);

    // Removes the temporary files that writes in `folder` left behind (a process killed between creating
    // and renaming one), those older than `minimumAge`, and with `only` just those standing for that
    // name. Nothing else is touched: links, folders and other names stay. Returns what was removed.
    static std::vector<std::filesystem::path>
    sweepTemporaries(const std::filesystem::path& folder, std::chrono::seconds minimumAge = {},
                     std::optional<std::string_view> only = std::nullopt);

    // Creates `folder` and its missing parents, each new one with `mode`; an existing folder is fine.
    static std::expected<void, std::error_code> createDirectories(const std::filesystem::path& folder,
                                                                  mode_t mode = 0700);
};

} // namespace wrenlings
