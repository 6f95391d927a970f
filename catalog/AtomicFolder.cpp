/*
 * Puts a staging folder over its target with renameat2, swapping atomically when the target exists
 * and moving exclusively when it does not. Only when the file system reports that as unsupported
 * does place fall back to plain rename(2) calls, which park the old target under "<target>-old"
 * first. Both renames are std::function parameters that default to the system calls.
 */
#include "catalog/AtomicFolder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace wrenlings::AtomicFolder {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
    // errno is cleared before each call, so a failure that sets none reads as EIO rather than a
    // stale value.
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

bool existsAt(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present, while an error
    // reading the status counts as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

Result rename(const fs::path& from, const fs::path& to, bool swap) {
    errno = 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                    swap ? RENAME_EXCHANGE : RENAME_NOREPLACE) != 0)
        return std::unexpected(lastError());
    return {};
}

Result plainRename(const fs::path& from, const fs::path& to) {
    errno = 0;
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(lastError());
    return {};
}

bool isUnsupported(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return false;
    const int code = error.value();
    return code == EOPNOTSUPP || code == ENOTSUP || code == EINVAL || code == ENOSYS;
}

std::expected<Placed, std::error_code> place(const fs::path& staging, const fs::path& target,
                                             const Rename& rename, const PlainRename& plainRename) {
    const bool targetExists = existsAt(target);
    std::error_code ignored;
    if (auto moved = rename(staging, target, targetExists)) {
        if (targetExists)
            fs::remove_all(staging, ignored); // now the previous copy
        return Placed{};
    } else if (!isUnsupported(moved.error())) {
        return std::unexpected(moved.error());
    }

    if (!targetExists) {
        if (auto moved = plainRename(staging, target); !moved)
            return std::unexpected(moved.error());
        return Placed{};
    }

    fs::path parked = target;
    parked += "-old";
    // A parked copy can only be left over from an interrupted replacement while the target exists; it
    // would block this one for ever.
    if (existsAt(parked))
        fs::remove_all(parked, ignored);
    if (auto parkedTarget = plainRename(target, parked); !parkedTarget)
        return std::unexpected(parkedTarget.error());
    if (auto moved = plainRename(staging, target); !moved) {
        (void)plainRename(parked, target);
        return std::unexpected(moved.error());
    }
    // The staging name is free again now that its contents sit at the target, so the parked copy
    // moves there and is deleted like a swapped-out one.
    if (auto away = plainRename(parked, staging); !away)
        return Placed{away.error()};
    fs::remove_all(staging, ignored);
    return Placed{};
}

} // namespace wrenlings::AtomicFolder
