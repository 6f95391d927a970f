/*
 * Locates the data folder from the environment, checks at launch that it can be read, and loads
 * and saves its JSON files. A load goes through readForLoad, which separates a missing file from
 * an unreadable one, then decodes; a file that fails either step is moved aside under a
 * timestamped backup name and the caller's default is used. Saves encode with json::write and hand
 * the bytes to AtomicFile. The now function names backups; when it is empty the system clock is
 * used.
 */
#include "WrenlingsCore/FileStore.h"

#include "WrenlingsCore/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

// The process's environment list, declared here because the POSIX headers need not declare it.
extern char** environ;

namespace wrenlings {

namespace {

// Whole Unix seconds truncated towards zero; a non-finite clock counts as 0 rather than reaching UB.
std::int64_t backupSeconds(Date now) {
    const double unix = now.unixSeconds();
    if (!std::isfinite(unix))
        return 0;
    // Clamped just below 2^63 (about 9.22e18) so the cast stays in int64 range; a clock of 1e19
    // seconds yields 9200000000000000000.
    constexpr double limit = 9.2e18;
    if (unix >= limit)
        return static_cast<std::int64_t>(limit);
    if (unix <= -limit)
        return -static_cast<std::int64_t>(limit);
    return static_cast<std::int64_t>(unix);
}

} // namespace

FileStore::FileStore(std::filesystem::path directory)
    : log(Logger("app").function(LogLevel::defaultLevel)), now([] { return Date::now(); }),
      directory_(std::move(directory)) {}

FileStore::Environment FileStore::processEnvironment() {
    Environment environment;
    // Each entry is split at its first '=', so a value may itself contain '='; an entry without
    // '=' is skipped, and for a repeated name emplace keeps the first.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

std::filesystem::path FileStore::homeDirectory(const Environment& environment) {
    if (const auto it = environment.find("HOME"); it != environment.end() && !it->second.empty())
        return it->second;
    // getpwuid_r fails rather than truncating when the record does not fit this buffer, and that
    // failure falls through to "/".
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr && *result->pw_dir != '\0')
        return result->pw_dir;
    return "/";
}

std::filesystem::path FileStore::defaultDirectory() {
    return defaultDirectory(processEnvironment());
}

std::filesystem::path FileStore::defaultDirectory(const Environment& environment) {
    if (const auto it = environment.find("XDG_DATA_HOME"); it != environment.end()) {
        const std::filesystem::path data(it->second);
        // A relative or empty XDG_DATA_HOME is ignored, so "data" there still gives
        // ~/.local/share/Wrenlings.
        if (data.is_absolute())
            return data / "Wrenlings";
    }
    return homeDirectory(environment) / ".local" / "share" / "Wrenlings";
}

std::filesystem::path FileStore::directory(const Environment& environment) {
    const auto it = environment.find(std::string(homeOverrideKey));
    if (it == environment.end() || it->second.empty())
        return defaultDirectory(environment);
    const std::string& value = it->second;
    std::filesystem::path path;
    // Only a bare "~" and a "~/" prefix are expanded; "~name" is taken as a relative path.
    if (value == "~")
        path = homeDirectory(environment);
    else if (value.starts_with("~/"))
        path = homeDirectory(environment) / value.substr(2);
    else
        path = value;
    // absolute() prefixes the working folder, so "data" under /tmp becomes /tmp/data; if that call
    // fails the path is returned as given.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

std::string FileStore::backupName(std::string_view name) const {
    return AtomicFile::backupName(directory_, name, backupSeconds(now ? now() : Date::now()));
}

std::expected<void, std::string> FileStore::checkReadable() const {
    const std::string folder = directory_.string();
    struct stat info {};
    if (::stat(directory_.c_str(), &info) != 0) {
        const int error = errno;
        struct stat link {};
        // stat follows links, so only when lstat also finds nothing is the folder truly absent,
        // which a first run allows; a link whose target is gone fails stat with ENOENT but is
        // reported as unreachable.
        if (error == ENOENT && ::lstat(directory_.c_str(), &link) != 0 && errno == ENOENT)
            return {};
        return std::unexpected(
            fmt::format("the data folder {} cannot be reached ({})", folder, std::strerror(error)));
    }
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("the data folder {} is not a folder", folder));
    // Listing the folder tests read permission on it before any data file is looked at.
    DIR* listing = ::opendir(directory_.c_str());
    if (listing == nullptr)
        return std::unexpected(
            fmt::format("the data folder {} cannot be read ({})", folder, std::strerror(errno)));
    ::closedir(listing);
    for (const std::string_view name : dataFiles) {
        const auto file = directory_ / name;
        int error = 0;
        if (::stat(file.c_str(), &info) == 0) {
            // Content that does not decode is moved aside at load; a file kept from this user is not.
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
                continue;
            }
            error = errno;
            // Only a permission refusal stops the launch; any other open failure is left to load,
            // which treats the file as unreadable and moves it aside.
            if (error != EACCES && error != EPERM)
                continue;
            return std::unexpected(fmt::format("{} in the data folder {} cannot be read ({})", name, folder,
                                               std::strerror(error)));
        }
        error = errno;
        struct stat link {};
        // Same rule as for the folder: absent is fine, a dangling link or any other stat error is
        // not.
        if (error == ENOENT && ::lstat(file.c_str(), &link) != 0 && errno == ENOENT)
            continue;
        return std::unexpected(fmt::format("{} in the data folder {} cannot be reached ({})", name, folder,
                                           std::strerror(error)));
    }
    return {};
}

std::optional<std::expected<std::string, std::string>> FileStore::readForLoad(std::string_view name) const {
    const auto file = directory_ / name;
    // Only nothing at all under the name is "no file"; anything that cannot be looked at is unreadable.
    struct stat info {};
    // lstat rather than stat, so a dangling link counts as present and reaches the failed read
    // below.
    if (::lstat(file.c_str(), &info) != 0 && errno == ENOENT)
        return std::nullopt;
    auto bytes = AtomicFile::read(file, maxFileBytes);
    if (!bytes)
        return std::expected<std::string, std::string>(std::unexpected(bytes.error().message()));
    return std::expected<std::string, std::string>(std::move(*bytes));
}

void FileStore::moveAside(std::string_view name, const std::string& error) const {
    const auto moved = AtomicFile::moveAside(directory_ / name, backupSeconds(now ? now() : Date::now()));
    // The move is attempted even without a log; only the message is skipped.
    if (!log)
        return;
    if (!moved) {
        log(fmt::format("Wrenlings: {} could not be read ({}) or moved aside ({}); using defaults", name,
                        error, moved.error().message()));
        return;
    }
    // A linked file's target is kept beside itself, outside the data folder: say where.
    const std::string backup =
        moved->parent_path() == directory_ ? moved->filename().string() : moved->string();
    log(fmt::format("Wrenlings: {} could not be read ({}); moved to {}, using defaults", name, error,
                    backup));
}

std::expected<void, SaveError> FileStore::saveValue(const json::Value& value, std::string_view name) const {
    // The folder is created, with mode 0700, before encoding, so a save works on a first run even
    // though a later encoding failure leaves the folder in place.
    if (auto created = AtomicFile::createDirectories(directory_, 0700); !created)
        return std::unexpected(
            SaveError{created.error(), fmt::format("could not create {}: {}", directory_.string(),
                                                   created.error().message())});
    auto bytes = json::write(value);
    // json::write refuses non-finite numbers and over-deep nesting; having no POSIX error of its
    // own, that is reported as invalid_argument.
    if (!bytes)
        return std::unexpected(SaveError{std::make_error_code(std::errc::invalid_argument), bytes.error()});
    if (auto written = AtomicFile::write(directory_ / name, *bytes, 0600); !written)
        return std::unexpected(SaveError{written.error(), written.error().message()});
    return {};
}

} // namespace wrenlings
