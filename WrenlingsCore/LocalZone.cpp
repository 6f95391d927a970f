#include "WrenlingsCore/LocalZone.h"

#include "WrenlingsCore/AtomicFile.h"
#include "WrenlingsCore/PosixTimeZone.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

namespace wrenlings {

namespace fs = std::filesystem;

namespace {

const fs::path zoneinfo(TimeZone::databaseFolder);
// Zone files are a few KiB; anything much larger is not one.
constexpr std::size_t maximumZoneBytes = 1u << 20;
// As many links as the kernel follows in one path.
constexpr int maximumLinks = 40;

std::optional<std::string> contentOf(const fs::path& file) {
    auto bytes = AtomicFile::read(file, maximumZoneBytes);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// The database's `localtime` is a link back to /etc/localtime: no name for a zone, whatever date lists.
bool isZoneName(const std::string& name) {
    return name != "localtime" && TimeZone::named(name) != nullptr;
}

// The zone a path into the database names: the part after its last "zoneinfo/", when the database has
// such a zone.
std::string nameInDatabase(const fs::path& path) {
    const std::string s = path.generic_string();
    const auto at = s.rfind("zoneinfo/");
    if (at == std::string::npos)
        return {};
    const std::string name = s.substr(at + 9);
    return isZoneName(name) ? name : std::string();
}

// A copy of a zone file: `named` when its file holds the same bytes, else the first file of the database
// that does. Links are passed over: the database's `localtime` is a link back to /etc/localtime, and
// every other one leads to a file the walk meets anyway.
std::string nameOfCopy(const std::string& copy, const std::string& named) {
    if (!named.empty() && isZoneName(named) && contentOf(zoneinfo / named) == copy)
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
        if (it->is_symlink(entry) || !it->is_regular_file(entry) || it->file_size(entry) != copy.size() ||
            entry)
            continue;
        if (contentOf(it->path()) != copy)
            continue;
        const auto relative = it->path().lexically_relative(zoneinfo).generic_string();
        if (isZoneName(relative))
            return relative;
    }
    return {};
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
        zone_.store(TimeZone::utc(), std::memory_order_release);
}

const std::shared_ptr<LocalZone>& LocalZone::system() {
    // Never destroyed: calendars on other threads may still ask it while the process ends.
    static const auto* instance = new std::shared_ptr<LocalZone>(std::make_shared<LocalZone>("/etc"));
    return *instance;
}

std::shared_ptr<const TimeZone> LocalZone::ofTZ(std::string_view value) {
    if (value.starts_with(':'))
        value.remove_prefix(1);
    if (value.empty())
        return TimeZone::utc();
    const fs::path path(value);
    const bool climbs =
        std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
    if (path.is_absolute()) {
        if (const auto bytes = contentOf(path)) {
            const auto name = nameInDatabase(path);
            if (auto zone = TimeZone::fromFile(*bytes, name.empty() ? std::string(value) : name))
                return zone;
        }
    } else if (auto zone = TimeZone::named(value)) {
        return zone;
    } else if (!climbs) {
        // A file of the database that date does not list as a zone.
        if (const auto bytes = contentOf(zoneinfo / path))
            if (auto zone = TimeZone::fromFile(*bytes, std::string(value)))
                return zone;
    }
    if (auto rule = PosixTimeZone::parse(value))
        return std::make_shared<PosixTimeZone>(std::move(*rule));
    return TimeZone::utc();
}

LocalZone::Stamp LocalZone::stampOf(const fs::path& file, bool follow) {
    struct stat status {};
    if ((follow ? ::stat(file.c_str(), &status) : ::lstat(file.c_str(), &status)) != 0)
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

LocalZone::Look LocalZone::stampAgain(const Look& last) const {
    Look now;
    for (const auto& [path, stamp] : last.links)
        now.links.emplace_back(path, stampOf(path));
    now.file = stampOf(folder_ / "localtime", true);
    now.named = stampOf(folder_ / "timezone");
    now.databasePath = last.databasePath;
    if (!now.databasePath.empty())
        now.database = stampOf(now.databasePath, true);
    return now;
}

std::shared_ptr<const TimeZone> LocalZone::read(Look& look) const {
    const fs::path localtime = folder_ / "localtime";
    // Every link on the way to the file, each stamped before it is read: a look that races a change
    // stamps the old state and the next look reads again.
    std::string linkedName;
    fs::path at = localtime;
    for (int hop = 0; hop < maximumLinks; ++hop) {
        const Stamp stamp = stampOf(at);
        if (!stamp.exists || !S_ISLNK(stamp.mode))
            break;
        look.links.emplace_back(at, stamp);
        std::error_code error;
        const fs::path text = fs::read_symlink(at, error);
        if (error)
            break;
        at = text.is_absolute() ? text : at.parent_path() / text;
        if (auto name = nameInDatabase(at.lexically_normal()); !name.empty())
            linkedName = std::move(name);
    }
    look.file = stampOf(localtime, true);
    look.named = stampOf(folder_ / "timezone");
    const auto named = contentOf(folder_ / "timezone");
    const std::string byName = named ? firstLine(*named) : std::string();

    if (const auto bytes = contentOf(localtime); bytes && TimeZone::isZoneFile(*bytes)) {
        if (linkedName.empty()) {
            std::error_code error;
            linkedName = nameInDatabase(fs::canonical(localtime, error));
        }
        const std::string name = !linkedName.empty() ? linkedName : nameOfCopy(*bytes, byName);
        if (auto zone = TimeZone::fromFile(*bytes, name))
            return zone;
    }
    // No zone file where the C library looks first: the zone a dangling link names, else the name in
    // `timezone`, read from the database's file.
    const std::string name = !linkedName.empty() ? linkedName : byName;
    if (name.empty() || !isZoneName(name))
        return nullptr;
    look.databasePath = zoneinfo / name;
    look.database = stampOf(look.databasePath, true);
    if (const auto bytes = contentOf(look.databasePath))
        if (auto zone = TimeZone::fromFile(*bytes, name))
            return zone;
    return TimeZone::named(name);
}

bool LocalZone::refresh() {
    std::lock_guard lock(mutex_);
    if (seen_ && stampAgain(*seen_) == *seen_)
        return false;
    Look look;
    const auto now = read(look);
    seen_ = std::move(look);
    const auto current = zone();
    if (now == nullptr || (current != nullptr && current->sameAs(*now)))
        return false;
    zone_.store(now, std::memory_order_release);
    return true;
}

} // namespace wrenlings
