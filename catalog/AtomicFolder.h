#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace wrenlings {

// Puts a completely written staging folder in place of its target in one step, so that readers see the
// old folder or the new one, never half of either.
namespace AtomicFolder {

using Result = std::expected<void, std::error_code>;

// (source, target, swap): with swap, two existing entries exchange places atomically
// (renameat2 RENAME_EXCHANGE); without, the source moves only while nothing exists at the target
// (RENAME_NOREPLACE). The error carries errno (EIO when errno gives none).
using Rename =
    std::function<Result(const std::filesystem::path& from, const std::filesystem::path& to, bool swap)>;
using PlainRename = std::function<Result(const std::filesystem::path& from, const std::filesystem::path& to)>;

Result rename(const std::filesystem::path& from, const std::filesystem::path& to, bool swap);

// rename(2): replaces a file or an empty folder at the target.
Result plainRename(const std::filesystem::path& from, const std::filesystem::path& to);

// The file system cannot swap or move exclusively: EOPNOTSUPP (ENOTSUP), EINVAL (flags unknown to it) or
// ENOSYS (an old kernel).
bool isUnsupported(const std::error_code& error);

// How a placement ended when it succeeded.
struct Placed {
    // Set when the new folder is in place but the previous one, parked under "<target>-old" on a file
    // system that cannot swap, could not be moved away for deletion: the parked copy stays behind.
    std::optional<std::error_code> parkedLeftover;
};

// Moves `staging` (a sibling of `target`) into place: an atomic swap when the target exists (the previous
// copy then lands at `staging` and is deleted), else an exclusive move. Where the file system cannot do
// either, plain renames park the target at "<target>-old" first (a leftover of that name from an earlier
// run is removed before). On failure the previous target is in place again whenever possible, and
// `staging` is left for the caller to remove.
std::expected<Placed, std::error_code> place(const std::filesystem::path& staging,
                                             const std::filesystem::path& target,
                                             const Rename& rename = AtomicFolder::rename,
                                             const PlainRename& plainRename = AtomicFolder::plainRename);

} // namespace AtomicFolder

} // namespace wrenlings
