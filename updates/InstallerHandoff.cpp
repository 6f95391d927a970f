/*
 * Makes the copy of a staged package that the system installer is given, and cleans up older
 * copies. privateCopy reads the staged package and verifies its signature again, creates a fresh
 * mkdtemp folder, writes the verified bytes with O_EXCL, optionally marks them quarantined, makes
 * the file read-only and compares a read-back with the verified bytes. Any failed step removes the
 * whole new folder. removeStaleCopies deletes old copy folders of this user by their modification
 * time, and open passes the finished copy to an injected opener.
 */
#include "updates/InstallerHandoff.h"

#include "updates/Quarantine.h"
#include "updates/UpdateChecker.h"

#include "WrenlingsCore/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace wrenlings {

namespace {

std::error_code lastError() {
    // A failing call that left errno at 0 (such as a write returning 0) still yields a non-zero
    // code, EIO.
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

bool isCopyFolderName(std::string_view name) {
    if (!name.starts_with(InstallerHandoff::folderPrefix)) {
        return false;
    }
    const std::string_view rest = name.substr(InstallerHandoff::folderPrefix.size());
    // Matches the six characters mkdtemp puts in place of XXXXXX: "Wrenlings-install-a1B2c3"
    // matches, while a five-character or punctuated suffix does not.
    return rest.size() == 6 && std::all_of(rest.begin(), rest.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

} // namespace

std::filesystem::path InstallerHandoff::copiesFolder() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    // temp_directory_path reports an error, for example when $TMPDIR is not a directory, and /tmp
    // is used then.
    return ec ? std::filesystem::path("/tmp") : folder;
}

std::vector<std::filesystem::path> InstallerHandoff::removeStaleCopies(const std::filesystem::path& folder,
                                                                       double age, Date now) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    // Names are collected before anything is removed, and any listing error ends the whole pass
    // with nothing removed.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return {};
    }
    // Sorting fixes the order of removal and of the returned list.
    std::sort(names.begin(), names.end());
    std::vector<fs::path> removed;
    for (const auto& name : names) {
        if (!isCopyFolderName(name)) {
            continue;
        }
        const fs::path entry = folder / name;
        struct stat info {};
        // lstat does not follow links, so a link named like a copy folder is skipped, as is a
        // folder owned by another user.
        if (::lstat(entry.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
            continue;
        }
        const Date modified = Date::fromUnix(static_cast<double>(info.st_mtim.tv_sec) +
                                             static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
        // Strictly greater: with age 3600, a folder modified exactly 3600 seconds before now is
        // kept.
        if (now.secondsSince(modified) > age) {
            std::error_code failed;
            // A folder that cannot be fully removed is left out of the result; some of its
            // contents may already be gone.
            fs::remove_all(entry, failed);
            if (!failed) {
                removed.push_back(entry);
            }
        }
    }
    return removed;
}

std::optional<std::filesystem::path>
InstallerHandoff::makePrivateFolder(const std::filesystem::path& folder) {
    std::string pattern = (folder / (std::string(folderPrefix) + "XXXXXX")).string();
    // mkdtemp rewrites the XXXXXX in place, so the buffer then holds the new folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

std::expected<void, std::error_code> InstallerHandoff::writeExclusively(std::string_view bytes,
                                                                        const std::filesystem::path& file) {
    errno = 0;
    // O_EXCL refuses an existing file, O_NOFOLLOW a link; the new file is readable and writable by
    // the owner only.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(lastError());
    }
    std::expected<void, std::error_code> result;
    std::size_t done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A zero-byte write counts as failure; otherwise the loop could repeat forever.
        if (written <= 0) {
            result = std::unexpected(lastError());
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (result) {
        errno = 0;
        // Synced only when every byte was written.
        if (::fsync(fd) != 0) {
            result = std::unexpected(lastError());
        }
    }
    ::close(fd);
    return result;
}

std::optional<std::filesystem::path>
InstallerHandoff::privateCopy(const StagedUpdate& staged, const std::optional<Ed25519PublicKey>& publicKey,
                              bool quarantine, const std::filesystem::path& folder,
                              const Marker& markQuarantined) {
    // The package is read and verified again, so that the bytes written are those that verified,
    // not whatever the staged file holds now.
    const auto bytes = UpdateChecker::readPackage(staged.package, staged.item.length);
    if (!bytes || !AppcastSignature::verify(*bytes, staged.item, publicKey)) {
        return std::nullopt;
    }
    const auto privateFolder = makePrivateFolder(folder);
    if (!privateFolder) {
        return std::nullopt;
    }
    const auto destination = *privateFolder / UpdateChecker::packageName(staged.item.build);
    const auto completed = [&] {
        if (!writeExclusively(*bytes, destination)) {
            return false;
        }
        // Marked before it turns read-only: writing a user attribute needs write access to the file.
        if (quarantine) {
            const auto marked =
                markQuarantined ? markQuarantined(destination) : Quarantine::mark(destination);
            if (!marked) {
                return false;
            }
        }
        // Read-only before the read-back, so the file compared is the one handed over.
        if (::chmod(destination.c_str(), 0400) != 0) {
            return false;
        }
        const auto readBack = AtomicFile::read(destination, bytes->size());
        return readBack && *readBack == *bytes;
    };
    if (!completed()) {
        ::chmod(destination.c_str(), 0600);
        std::error_code ignored;
        std::filesystem::remove_all(*privateFolder, ignored);
        return std::nullopt;
    }
    return destination;
}

void InstallerHandoff::open(const std::filesystem::path& package, const Opener& opener,
                            const std::function<void(const std::string&)>& refused) {
    if (!opener) {
        if (refused) {
            refused("no system installer");
        }
        return;
    }
    // The completion reports only errors; a completion without one produces no call.
    opener({package}, installerApp, [refused](std::optional<std::string> error) {
        if (error && refused) {
            refused(*error);
        }
    });
}

} // namespace wrenlings
