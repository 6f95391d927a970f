#pragma once

#include "WrenlingsUI/models/stage/StageClock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace wrenlings {

// Collects the ids of packs installed from the catalog and asks for one reload per burst: 1.0 s after the
// last install, when the outermost batch ends, or at once on `flush`. Main thread only. Delayed flushes are
// never cancelled; each carries the token of its request and does nothing once a newer one replaced it.
class PackReloads {
  public:
    static constexpr double delay = 1.0;

    using Reload = std::function<void(const std::set<std::string>& installed)>;

    PackReloads(std::shared_ptr<StageClock> clock, Reload reload);
    ~PackReloads();
    PackReloads(const PackReloads&) = delete;
    PackReloads& operator=(const PackReloads&) = delete;

    // A pack was installed. Outside a batch, (re)starts the delay.
    void installed(const std::string& id);
    // Reloads now when anything is pending.
    void flush();
    // Bracket a catalog refresh so that its installs reload once, at its end. Batches nest; an `endBatch`
    // without a batch open does nothing.
    void beginBatch();
    void endBatch();

    const std::set<std::string>& pending() const { return pending_; }
    int batches() const { return batches_; }
    std::uint64_t token() const { return token_; }

  private:
    std::set<std::string> pending_;
    std::shared_ptr<StageClock> clock_;
    Reload reload_;
    int batches_ = 0;
    std::uint64_t token_ = 0;
    // Delayed flushes hold this weakly, so that they never touch a destroyed object.
    std::shared_ptr<PackReloads*> self_;
};

} // namespace wrenlings
