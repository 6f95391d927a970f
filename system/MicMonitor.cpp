/*
 * Debounces whether another program uses the microphone by asking a MicSource on a queue of its
 * own and posting confirmed changes to the main queue. start and stop bump a generation counter
 * that each queued evaluation and main-thread post carries along. A post whose generation no
 * longer matches, or that arrives after stop, is dropped. Closures hold the monitor weakly, while
 * detach closures own the source.
 */
#include "system/MicMonitor.h"

#include "system/SerialQueue.h"

#include <algorithm>
#include <ctime>

namespace wrenlings {

namespace {
constexpr const char* queueName = "wrenlings.mic";
}

// Null arguments get defaults: a NullMicSource, a SerialQueue and the monotonic clock; mainQueue
// is taken as given. Construction goes through a shared pointer so that weak_from_this works.
std::shared_ptr<MicMonitor> MicMonitor::create(std::shared_ptr<MicSource> source,
                                               std::shared_ptr<Executor> mainQueue,
                                               std::shared_ptr<TaskQueue> queue,
                                               std::function<double()> uptime) {
    if (!source) {
        source = std::make_shared<NullMicSource>();
    }
    if (!queue) {
        queue = std::make_shared<SerialQueue>(queueName);
    }
    if (!uptime) {
        uptime = &MicMonitor::monotonicSeconds;
    }
    return std::shared_ptr<MicMonitor>(
        new MicMonitor(std::move(source), std::move(mainQueue), std::move(queue), std::move(uptime)));
}

MicMonitor::MicMonitor(std::shared_ptr<MicSource> source, std::shared_ptr<Executor> mainQueue,
                       std::shared_ptr<TaskQueue> queue, std::function<double()> uptime)
    : source(std::move(source)), queue(std::move(queue)), mainQueue(std::move(mainQueue)),
      uptime(std::move(uptime)) {}

MicMonitor::~MicMonitor() {
    // The closure owns the source, so the detach outlives this monitor.
    queue->post([source = source] { source->detach(); });
}

EdgeDebounce MicMonitor::freshDebounce() {
    return EdgeDebounce{0, offHoldSeconds, false, {}, {}};
}

// For example, 12 s and 500000000 ns give 12.5.
double MicMonitor::monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void MicMonitor::setOnChange(std::function<void(bool)> handler) {
    onChange = std::move(handler);
}

// A second start is ignored. Each start installs a fresh debounce on the queue, so nothing carries
// over from an earlier run, and it evaluates once right after attaching.
void MicMonitor::start() {
    if (isRunningValue) {
        return;
    }
    isRunningValue = true;
    const auto g = ++generation;
    std::weak_ptr<MicMonitor> weak = weak_from_this();
    queue->post([weak, g] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->debounce = freshDebounce();
        self->source->attach(self->queue, [weak, g] {
            if (const auto monitor = weak.lock()) {
                monitor->evaluate(g);
            }
        });
        self->evaluate(g);
    });
}

// The value is cleared at once on the calling thread without calling onChange; bumping the
// generation makes posts still in flight from the old run drop.
void MicMonitor::stop() {
    if (!isRunningValue) {
        return;
    }
    isRunningValue = false;
    ++generation;
    micInUseValue = false;
    queue->post([source = source] { source->detach(); });
}

// Asks nothing while stopped; otherwise it evaluates under the current generation.
void MicMonitor::refresh() {
    if (!isRunningValue) {
        return;
    }
    std::weak_ptr<MicMonitor> weak = weak_from_this();
    queue->post([weak, g = generation] {
        if (const auto self = weak.lock()) {
            self->evaluate(g);
        }
    });
}

// When the debounce gives no result while a fall is held, one recheck is scheduled offHoldSeconds
// plus the slack later, 0.35 s. That way the fall is confirmed even if the source reports nothing
// more. offCheckPending keeps this to a single timer.
void MicMonitor::evaluate(std::uint64_t g) {
    const bool live = source->isLive();
    const double t = uptime();
    const auto result = debounce.observe(live, t);
    std::weak_ptr<MicMonitor> weak = weak_from_this();
    if (!result) {
        if (debounce.offSince && !offCheckPending) {
            offCheckPending = true;
            queue->after(offHoldSeconds + recheckSlackSeconds, [weak, g] {
                if (const auto self = weak.lock()) {
                    self->offCheckPending = false;
                    self->evaluate(g);
                }
            });
        }
        return;
    }
    const bool value = *result;
    // The value is applied only on the main thread, and only while still running under the same
    // generation.
    mainQueue->post([weak, g, value] {
        const auto self = weak.lock();
        if (!self || !self->isRunningValue || self->generation != g) {
            return;
        }
        self->micInUseValue = value;
        if (self->onChange) {
            self->onChange(value);
        }
    });
}

// With a per-process list, the microphone is live when any pid other than ownPID records: [ownPID]
// gives false and an empty list gives false. Without a list it is live when the device runs and
// does not also play.
bool MicMonitor::micIsLive(const std::optional<std::vector<std::int32_t>>& processesRunningInput,
                           std::int32_t ownPID, bool deviceRunningSomewhere, bool deviceAlsoPlays) {
    if (processesRunningInput) {
        return std::ranges::any_of(*processesRunningInput,
                                   [ownPID](std::int32_t pid) { return pid != ownPID; });
    }
    return deviceRunningSomewhere && !deviceAlsoPlays;
}

} // namespace wrenlings
