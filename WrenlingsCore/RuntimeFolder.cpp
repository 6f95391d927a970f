/*
 * Chooses the folder for files that live only while the app runs, and writes files into it. find
 * tries XDG_RUNTIME_DIR first and otherwise creates the fallback under the home directory; each
 * choice must pass checkPrivate and holdsSocket. When both fail, the runtime folder's problem is
 * joined to the fallback's. writeFile checks the folder again on every call before it replaces a
 * file there.
 */
#include "WrenlingsCore/RuntimeFolder.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/FileStore.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace wrenlings::RuntimeFolder {

std::expected<void, std::string> checkPrivate(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("{} is not a folder", folder.string()));
    if (info.st_uid != ::getuid())
        return std::unexpected(fmt::format("{} belongs to another user", folder.string()));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::unexpected(fmt::format("{} can be changed by other users", folder.string()));
    return {};
}

std::filesystem::path fallback(const std::map<std::string, std::string>& environment) {
    return FileStore::homeDirectory(environment) / ".cache" / "wrenlings";
}

bool holdsSocket(const std::filesystem::path& folder) {
    // The size of sun_path includes the final NUL, so the folder, a slash, the name and the NUL
    // must all fit. With 108 bytes, a 73-byte folder passes (73 + 1 + 33 = 107) and a 74-byte
    // folder fails.
    return folder.native().size() + 1 + longestSocketName < sizeof(sockaddr_un::sun_path);
}

std::expected<std::filesystem::path, std::string>
find(const std::map<std::string, std::string>& environment) {
    std::string runtimeProblem;
    if (const auto it = environment.find("XDG_RUNTIME_DIR"); it != environment.end()) {
        const std::filesystem::path runtime(it->second);
        if (!runtime.is_absolute()) {
            runtimeProblem = "XDG_RUNTIME_DIR is not an absolute path";
        } else if (auto checked = checkPrivate(runtime); !checked) {
            runtimeProblem = checked.error();
        } else if (!holdsSocket(runtime)) {
            runtimeProblem = fmt::format("{} is too long for a socket's address", runtime.string());
        } else {
            return runtime;
        }
    }
    // Reached when XDG_RUNTIME_DIR is unset or fails a check; runtimeProblem is empty only when it
    // was unset.
    const auto fallback = RuntimeFolder::fallback(environment);
    // The folder may already exist, so after creating it the code checks it exactly as it checked
    // the runtime folder.
    if (auto created = AtomicFile::createDirectories(fallback, 0700); !created) {
        return std::unexpected(
            fmt::format("could not create {}: {}", fallback.string(), created.error().message()));
    }
    auto checked = checkPrivate(fallback);
    if (checked && !holdsSocket(fallback))
        checked = std::unexpected(fmt::format("{} is too long for a socket's address", fallback.string()));
    if (!checked) {
        return std::unexpected(runtimeProblem.empty() ? checked.error()
                                                      : runtimeProblem + "; " + checked.error());
    }
    return fallback;
}

std::expected<void, std::string> writeFile(const std::filesystem::path& folder, std::string_view name,
                                           std::string_view bytes) {
    const auto path = folder / name;
    // Reads errno when it is called, so each caller builds its error before close or unlink can
    // change errno.
    const auto failed = [&](std::string_view what) {
        return std::unexpected(fmt::format("could not {} {}: {}", what, path.string(), std::strerror(errno)));
    };
    if (auto checked = checkPrivate(folder); !checked)
        return std::unexpected(checked.error());
    // Removing the old file first lets O_EXCL succeed. With O_NOFOLLOW, the open then fails rather
    // than writing through anything that appeared at the name in between.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return failed("remove");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed("create");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried. A short write only advances the view, and
        // the rest is written on the next pass.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            auto error = failed("write");
            ::close(fd);
            ::unlink(path.c_str());
            return error;
        }
        bytes.remove_prefix(std::size_t(n));
    }
    // close can report a delayed write error, so a failed close also removes the partial file.
    if (::close(fd) != 0) {
        auto error = failed("write");
        ::unlink(path.c_str());
        return error;
    }
    return {};
}

} // namespace wrenlings::RuntimeFolder
