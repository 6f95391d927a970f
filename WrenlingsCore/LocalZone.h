#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace date {
class time_zone;
}

namespace wrenlings {

// The system's time zone as a folder like /etc names it: its `localtime` (a link into the zone database,
// or a copy of one of its files) and, beside it, `timezone` holding a zone's name. Read when made and
// again by `refresh`, so that a running copy follows a change: timedated replaces the link when a laptop
// travels. `zone` may be read from any thread; `refresh` is for one thread at a time.
class LocalZone {
  public:
    explicit LocalZone(std::filesystem::path folder);
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

    // The one over /etc, made on first use and kept for the life of the process.
    static const std::shared_ptr<LocalZone>& system();
    // A zone of the database by name; null when there is none.
    static const date::time_zone* locate(std::string_view name);

    // Never null: UTC when the folder named no zone at the first look.
    const date::time_zone* zone() const { return zone_.load(std::memory_order_acquire); }

    // Looks at the folder again; when neither file changed since the last look this costs two lstat
    // calls. A folder that names no zone now (a link caught while it is replaced) keeps the zone there
    // was. True when the zone changed.
    bool refresh();

  private:
    struct Stamp {
        bool exists = false;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t changed = 0, modified = 0; // nanoseconds
        unsigned mode = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    static Stamp stampOf(const std::filesystem::path& file);
    const date::time_zone* read() const;

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::optional<std::pair<Stamp, Stamp>> seen_;
    std::atomic<const date::time_zone*> zone_{nullptr};
};

} // namespace wrenlings
