#include "WrenlingsCore/LocalZone.h"

#include "WrenlingsCore/AtomicFile.h"

#include <date/tz.h>

#include <sys/stat.h>

#include <exception>
#include <string>

namespace wrenlings {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view zoneinfo = "/usr/share/zoneinfo";
// Zone files are a few KiB; anything much larger is not one.
constexpr std::size_t maximumZoneBytes = 1u << 20;

// The zone a link into the database names: the part of its path after "zoneinfo/", first of the
// resolved path (as the zone database itself reads the link), then of the link's own text.
const date::time_zone* zoneOfLink(const fs::path& link) {
    std::error_code error;
    const fs::path text = fs::read_symlink(link, error);
    if (error)
        return nullptr;
    const fs::path resolved = fs::canonical(link, error);
    for (const fs::path& candidate : {error ? fs::path() : resolved, text}) {
        const std::string s = candidate.generic_string();
        const auto at = s.rfind("zoneinfo/");
        if (at == std::string::npos)
            continue;
        if (const auto* zone = LocalZone::locate(std::string_view(s).substr(at + 9)))
            return zone;
    }
    return nullptr;
}

std::optional<std::string> contentOf(const fs::path& file) {
    auto bytes = AtomicFile::read(file, maximumZoneBytes);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// A copy of a zone file: the zone `named` when its file is the same, else the first file of the database
// with the same bytes. Null when none is.
const date::time_zone* zoneOfCopy(const fs::path& file, const date::time_zone* named) {
    const auto copy = contentOf(file);
    if (!copy)
        return nullptr;
    if (named != nullptr && contentOf(fs::path(zoneinfo) / named->name()) == copy)
        return named;
    std::error_code error;
    fs::recursive_directory_iterator it(zoneinfo, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const auto name = it->path().filename().string();
        // One entry that cannot be read does not end the walk.
        std::error_code entry;
        // The posix/ and right/ trees repeat the zones under other names, right/ with leap seconds.
        if (it->is_directory(entry) && (name == "posix" || name == "right")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(entry) || it->file_size(entry) != copy->size() || entry)
            continue;
        if (contentOf(it->path()) != copy)
            continue;
        const auto relative = it->path().lexically_relative(zoneinfo).generic_string();
        if (const auto* zone = LocalZone::locate(relative))
            return zone;
    }
    return nullptr;
}

std::string firstLine(const std::string& text) {
    const auto end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

} // namespace

LocalZone::LocalZone(fs::path folder) : folder_(std::move(folder)) {
    refresh();
    if (zone() == nullptr)
        zone_.store(locate("Etc/UTC") != nullptr ? locate("Etc/UTC") : locate("UTC"),
                    std::memory_order_release);
}

const std::shared_ptr<LocalZone>& LocalZone::system() {
    // Never destroyed: calendars on other threads may still ask it while the process ends.
    static const auto* instance = new std::shared_ptr<LocalZone>(std::make_shared<LocalZone>("/etc"));
    return *instance;
}

const date::time_zone* LocalZone::locate(std::string_view name) {
    if (name.empty())
        return nullptr;
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

LocalZone::Stamp LocalZone::stampOf(const fs::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0)
        return {};
    const auto nanoseconds = [](const timespec& t) {
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return {true,
            std::uint64_t(status.st_dev),
            std::uint64_t(status.st_ino),
            std::uint64_t(status.st_size),
            nanoseconds(status.st_ctim),
            nanoseconds(status.st_mtim),
            unsigned(status.st_mode)};
}

const date::time_zone* LocalZone::read() const {
    const fs::path localtime = folder_ / "localtime";
    const auto named = contentOf(folder_ / "timezone");
    const date::time_zone* byName = named ? locate(firstLine(*named)) : nullptr;
    std::error_code error;
    const auto status = fs::symlink_status(localtime, error);
    if (!error && fs::is_symlink(status)) {
        if (const auto* zone = zoneOfLink(localtime))
            return zone;
    } else if (!error && fs::is_regular_file(status)) {
        if (const auto* zone = zoneOfCopy(localtime, byName))
            return zone;
    }
    return byName;
}

bool LocalZone::refresh() {
    std::lock_guard lock(mutex_);
    auto stamps = std::make_pair(stampOf(folder_ / "localtime"), stampOf(folder_ / "timezone"));
    if (seen_ == stamps)
        return false;
    seen_ = stamps;
    const auto* now = read();
    if (now == nullptr || now == zone())
        return false;
    zone_.store(now, std::memory_order_release);
    return true;
}

} // namespace wrenlings
