#pragma once

#include "WrenlingsCore/TimeZone.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace wrenlings {

// The system's time zone as a folder like /etc names it: its `localtime` (a zone file, or a link into the
// zone database, maybe through further links) and, where that is missing or no zone file, `timezone`
// holding a zone's name. The zone is read from the file the links end in, as the C library reads it, so a
// file replaced behind unchanged links is followed too. Read when made and again by `refresh`, so that a
// running copy follows a change: timedated replaces the link when a laptop travels. `zone` may be read
// from any thread; `refresh` is for one thread at a time.
class LocalZone {
  public:
    explicit LocalZone(std::filesystem::path folder);
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    // The one over /etc, made on first use and kept for the life of the process.
    static const std::shared_ptr<LocalZone>& system();
    // The zone a value of TZ names, read as the C library reads it: a leading ':' is dropped; a path
    // (starting with '/') or a zone's name is a zone file to read, and what is neither is a rule
    // ("UTC+12", "EST5EDT,M3.2.0,M11.1.0"). UTC for an empty value or one that is none of these.
    static std::shared_ptr<const TimeZone> ofTZ(std::string_view value);

    // Never null: UTC when the folder named no zone at the first look.
    std::shared_ptr<const TimeZone> zone() const { return zone_.load(std::memory_order_acquire); }

    // Looks at the folder again. When nothing changed this costs one lstat of each link on the way to the
    // zone file, one stat of the file and one lstat of `timezone`; nothing is read. A folder that names
    // no zone now (a link caught while it is replaced) keeps the zone there was. True when the zone
    // changed.
    bool refresh();

  private:
    struct Stamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t changed = 0, modified = 0; // nanoseconds
        unsigned mode = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    // What a look saw: every link on the way from `localtime` to its file, the file, and `timezone`.
    struct Look {
        std::vector<std::pair<std::filesystem::path, Stamp>> links;
        Stamp file, named;
        // The database's file of the name in `timezone`, when that is what the zone was read from.
        std::filesystem::path databasePath;
        Stamp database;
        friend bool operator==(const Look&, const Look&) = default;
    };
    static Stamp stampOf(const std::filesystem::path& file, bool follow = false);
    Look stampAgain(const Look& last) const;
    std::shared_ptr<const TimeZone> read(Look& look) const;

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::optional<Look> seen_;
    std::atomic<std::shared_ptr<const TimeZone>> zone_;
};

} // namespace wrenlings
