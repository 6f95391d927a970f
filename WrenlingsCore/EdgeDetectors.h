#pragma once

#include "WrenlingsCore/SchedulerEvent.h"
#include "WrenlingsCore/Snapshot.h"

#include <optional>
#include <vector>

namespace wrenlings {

// Turns the change between two consecutive snapshots into the events no single snapshot shows:
// the charger being plugged in and the user coming back after a long time away.
class EdgeDetectors {
  public:
    static constexpr double awayIdleSeconds = 900.0;
    static constexpr double returnIdleSeconds = 120.0;

    EdgeDetectors() = default;

    std::vector<SchedulerEvent> events(const Snapshot& snapshot);

  private:
    std::optional<Snapshot> previous_;
};

} // namespace wrenlings
