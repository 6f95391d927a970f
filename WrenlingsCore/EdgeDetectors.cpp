#include "WrenlingsCore/EdgeDetectors.h"

namespace wrenlings {

std::vector<SchedulerEvent> EdgeDetectors::events(const Snapshot& snapshot) {
    std::vector<SchedulerEvent> result;
    if (previous_) {
        const Snapshot& p = *previous_;
        if (!p.pluggedIn && snapshot.pluggedIn) {
            result.push_back(SchedulerEvent::chargerConnected());
        }
        // The minutes come from the last reading taken while still away.
        if (p.idleSeconds >= awayIdleSeconds && snapshot.idleSeconds <= returnIdleSeconds) {
            result.push_back(SchedulerEvent::returnedFromIdle(p.idleSeconds / 60.0));
        }
    }
    previous_ = snapshot;
    return result;
}

} // namespace wrenlings
