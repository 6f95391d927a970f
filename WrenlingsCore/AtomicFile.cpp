/*
 * Writes files atomically and reads them within a size limit. A write follows symlinks to the real
 * file, writes a uniquely named hidden temporary beside it, syncs it, renames it over the target
 * and then syncs the folder. Leftover temporaries are recognised by their name pattern and swept
 * once old enough. Damaged files are moved aside under fresh .corrupt- names without replacing
 * anything, and folder chains are created one component at a time.
 */
#include "WrenlingsCore/AtomicFile.h"

#include "WrenlingsCore/Uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace wrenlings {

namespace {

std::error_code lastError() {
    // A failure that left errno at 0 still yields a non-zero error code (EIO), so it is never
    // mistaken for success.
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

// This type owns one descriptor and closes it on destruction unless release handed it to the
// caller.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports the result (a write may only fail at close on some file systems).
    bool close() {
        // The descriptor is marked closed before the call, so the destructor never closes it a
        // second time.
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    // Partial writes continue from where they stopped and EINTR retries the write. A write of zero
    // bytes is turned into EIO so the loop cannot spin.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            if (n == 0)
                errno = EIO;
            return false;
        }
    }
    return true;
}

// This makes a rename in the folder durable. Failures are ignored because the data itself is
// already synced.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

constexpr std::string_view temporaryMarker = ".tmp-";
constexpr std::size_t uuidLength = 36;

// The text must be 36 characters with dashes at 8, 13, 18 and 23 and hex digits elsewhere, in
// either case.
bool isUuid(std::string_view text) {
    if (text.size() != uuidLength)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0)
            return false;
    }
    return true;
}

} // namespace

std::expected<std::filesystem::path, std::error_code> AtomicFile::resolveLinks(std::filesystem::path path) {
    // As many links as the kernel itself follows before ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::error_code ec;
        const std::filesystem::path next = std::filesystem::read_symlink(path, ec);
        if (ec)
            return std::unexpected(ec);
        path = next.is_absolute() ? next : (path.has_parent_path() ? path.parent_path() : ".") / next;
    }
    return std::unexpected(std::error_code(ELOOP, std::generic_category()));
}

std::string AtomicFile::backupName(const std::filesystem::path& folder, std::string_view name,
                                   std::int64_t seconds) {
    // lstat is used so that a dangling link also counts as a taken name.
    const auto taken = [&folder](const std::string& candidate) {
        struct stat info {};
        return ::lstat((folder / candidate).c_str(), &info) == 0;
    };
    // With name state.json and seconds 100, the first candidate is state.json.corrupt-100, then
    // state.json.corrupt-100-1, -2 and so on.
    const std::string base = std::string(name) + ".corrupt-" + std::to_string(seconds);
    if (!taken(base))
        return base;
    for (std::uint64_t counter = 1;; ++counter) {
        std::string candidate = base + "-" + std::to_string(counter);
        if (!taken(candidate))
            return candidate;
    }
}

std::expected<std::filesystem::path, std::error_code> AtomicFile::moveAside(const std::filesystem::path& file,
                                                                            std::int64_t seconds) {
    std::filesystem::path damaged = file;
    if (const auto target = resolveLinks(file)) {
        struct stat info {};
        // The link's target is moved only when it is a regular file; otherwise the named path
        // itself is moved, so a link to a folder moves just the link.
        if (::lstat(target->c_str(), &info) == 0 && S_ISREG(info.st_mode))
            damaged = *target;
    }
    const std::filesystem::path folder = damaged.has_parent_path() ? damaged.parent_path() : ".";
    std::error_code failure;
    // Another process may take the chosen name between the choice and the move; choose again then.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path backup = folder / backupName(folder, damaged.filename().string(), seconds);
        const auto moved = moveNoReplace(damaged, backup);
        if (moved)
            return backup;
        failure = moved.error();
        if (failure != std::errc::file_exists)
            break;
    }
    return std::unexpected(failure);
}

// For example, settings.json becomes .settings.json.tmp-<uuid>.
std::string AtomicFile::temporaryName(std::string_view name, std::string_view uuid) {
    return "." + std::string(name) + std::string(temporaryMarker) + std::string(uuid);
}

std::optional<std::string> AtomicFile::temporaryFor(std::string_view fileName) {
    // The minimum is 43: the dot, at least one character of the name, the 5-character marker and
    // the 36-character uuid.
    const std::size_t minimum = 1 + 1 + temporaryMarker.size() + uuidLength;
    if (fileName.size() < minimum || fileName.front() != '.')
        return std::nullopt;
    const std::string_view uuid = fileName.substr(fileName.size() - uuidLength);
    const std::string_view rest = fileName.substr(1, fileName.size() - 1 - uuidLength);
    if (!isUuid(uuid) || !rest.ends_with(temporaryMarker))
        return std::nullopt;
    return std::string(rest.substr(0, rest.size() - temporaryMarker.size()));
}

std::vector<std::filesystem::path> AtomicFile::sweepTemporaries(const std::filesystem::path& folder,
                                                                std::chrono::seconds minimumAge,
                                                                std::optional<std::string_view> only) {
    std::vector<std::filesystem::path> removed;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return removed;
    const int folderFd = ::dirfd(listing);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        const auto standsFor = temporaryFor(name);
        if (!standsFor || (only && *standsFor != *only))
            continue;
        struct stat info {};
        // Only regular files count here; links are not followed, so neither a link nor what it
        // points to is removed.
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Age is taken from the modification time, so a temporary still being written by another
        // process is left alone until it is older than minimumAge.
        if (now - info.st_mtime < minimumAge.count())
            continue;
        // Removal is relative to the listed folder's descriptor, so it acts on the entry that was
        // just examined.
        if (::unlinkat(folderFd, entry->d_name, 0) == 0)
            removed.push_back(folder / name);
    }
    ::closedir(listing);
    return removed;
}

std::expected<void, std::error_code> AtomicFile::write(const std::filesystem::path& link,
                                                       std::string_view bytes, mode_t mode) {
    const auto resolved = resolveLinks(link);
    if (!resolved)
        return std::unexpected(resolved.error());
    const std::filesystem::path& target = *resolved;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::filesystem::path temporary =
        folder / temporaryName(target.filename().string(), Uuid::random());

    errno = 0;
    // O_EXCL and O_NOFOLLOW ensure the temporary is a new file and never an existing file or link.
    // The mode applies only to this new file, after the umask.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0)
        return std::unexpected(lastError());

    // The error is captured before the unlink, so unlink's own errno cannot overwrite it.
    const auto fail = [&temporary] {
        const std::error_code error = lastError();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    if (!writeAll(fd.get(), bytes))
        return fail();
    // The data is synced before the rename so that the target name never points at content that
    // has not reached the disk.
    if (::fsync(fd.get()) != 0)
        return fail();
    if (!fd.close())
        return fail();
    errno = 0;
    // The temporary sits in the target's folder so that the rename stays on one file system and
    // readers see either the old contents or the new, never a mix.
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail();
    syncFolder(folder);
    return {};
}

std::expected<int, std::error_code> AtomicFile::openForReading(const std::filesystem::path& file,
                                                               std::size_t maxBytes) {
    errno = 0;
    // Non-blocking so that a FIFO under the name cannot hang the reader; it is refused below anyway.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return std::unexpected(lastError());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(lastError());
    if (S_ISDIR(info.st_mode))
        return std::unexpected(std::error_code(EISDIR, std::generic_category()));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::error_code(EINVAL, std::generic_category()));
    // Refused before any byte is read; a reader still holds a file that grows while it is read.
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > maxBytes)
        return std::unexpected(std::error_code(EFBIG, std::generic_category()));
    // The caller owns the returned descriptor.
    return fd.release();
}

std::expected<std::string, std::error_code> AtomicFile::read(const std::filesystem::path& file,
                                                             std::size_t maxBytes) {
    const auto opened = openForReading(file, maxBytes);
    if (!opened)
        return std::unexpected(opened.error());
    FileDescriptor fd(*opened);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(lastError());
    std::string content;
    if (info.st_size > 0)
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(lastError());
        }
        // The limit check is written as a subtraction so it cannot overflow. content.size() never
        // exceeds maxBytes, so the subtraction cannot wrap.
        if (static_cast<std::size_t>(n) > maxBytes - content.size())
            return std::unexpected(std::error_code(EFBIG, std::generic_category()));
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::expected<void, std::error_code> AtomicFile::moveNoReplace(const std::filesystem::path& from,
                                                               const std::filesystem::path& to) {
    errno = 0;
    // RENAME_NOREPLACE fails with EEXIST when the destination exists. EINVAL or ENOSYS means the
    // file system or kernel lacks the flag, so the fallback below is used.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return std::unexpected(lastError());
    // The file system cannot refuse to replace by itself: link and unlink for files, a checked rename for
    // folders.
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0)
        return std::unexpected(lastError());
    if (!S_ISDIR(info.st_mode)) {
        // link fails when the destination exists, so nothing is replaced. If unlinking the source
        // then fails, the new name is removed to leave one name as before.
        if (::link(from.c_str(), to.c_str()) != 0)
            return std::unexpected(lastError());
        if (::unlink(from.c_str()) != 0) {
            const std::error_code error = lastError();
            ::unlink(to.c_str());
            return std::unexpected(error);
        }
        return {};
    }
    struct stat existing {};
    // Folders cannot be hard-linked, so the destination is checked first and then renamed.
    if (::lstat(to.c_str(), &existing) == 0)
        return std::unexpected(std::error_code(EEXIST, std::generic_category()));
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(lastError());
    return {};
}

std::expected<void, std::error_code> AtomicFile::createDirectories(const std::filesystem::path& folder,
                                                                   mode_t mode) {
    if (folder.empty())
        return {};
    std::filesystem::path partial;
    // Each component is added to the path in turn. The root and the empty component left by a
    // trailing slash are skipped.
    for (const auto& component : folder) {
        partial /= component;
        if (component == "/" || component.empty())
            continue;
        errno = 0;
        if (::mkdir(partial.c_str(), mode) == 0)
            continue;
        if (errno != EEXIST)
            return std::unexpected(lastError());
        struct stat info {};
        // An existing name is accepted only if stat, which follows links, shows a folder; a link
        // to a folder therefore counts as one.
        if (::stat(partial.c_str(), &info) != 0)
            return std::unexpected(lastError());
        if (!S_ISDIR(info.st_mode))
            return std::unexpected(std::error_code(ENOTDIR, std::generic_category()));
    }
    return {};
}

} // namespace wrenlings
