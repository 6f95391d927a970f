#pragma once

#include "WrenlingsCore/Executor.h"
#include "system/EdgeDebounce.h"
#include "system/MicSource.h"
#include "system/TaskQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wrenlings {

// Watches whether another application records from the microphone, debounced: a rise counts at once,
// a fall only once it has lasted 0.3 s. The source is asked on a queue of the monitor's own; confirmed
// changes reach the main thread through `mainQueue`.
class MicMonitor : public std::enable_shared_from_this<MicMonitor> {
  public:
    static constexpr double offHoldSeconds = 0.3;
    static constexpr double recheckSlackSeconds = 0.05;

    // `queue` defaults to a SerialQueue named after the application; `uptime` to CLOCK_MONOTONIC.
    static std::shared_ptr<MicMonitor> create(std::shared_ptr<MicSource> source,
                                              std::shared_ptr<Executor> mainQueue,
                                              std::shared_ptr<TaskQueue> queue = nullptr,
                                              std::function<double()> uptime = nullptr);
    ~MicMonitor();
    MicMonitor(const MicMonitor&) = delete;
    MicMonitor& operator=(const MicMonitor&) = delete;

    // Main thread only.
    void start();
    void stop();
    void refresh();
    void setOnChange(std::function<void(bool)> onChange);

    bool micInUse() const { return micInUseValue.load(); }
    bool isRunning() const { return isRunningValue.load(); }

    static bool micIsLive(const std::optional<std::vector<std::int32_t>>& processesRunningInput,
                          std::int32_t ownPID, bool deviceRunningSomewhere, bool deviceAlsoPlays);

    static double monotonicSeconds();

  private:
    MicMonitor(std::shared_ptr<MicSource> source, std::shared_ptr<Executor> mainQueue,
               std::shared_ptr<TaskQueue> queue, std::function<double()> uptime);
    static EdgeDebounce freshDebounce();
    void evaluate(std::uint64_t generation); // on the queue

    std::atomic<bool> micInUseValue{false};
    std::function<void(bool)> onChange;
    std::atomic<bool> isRunningValue{false};
    std::shared_ptr<MicSource> source;
    std::shared_ptr<TaskQueue> queue;
    std::uint64_t generation = 0;
    std::shared_ptr<Executor> mainQueue;
    std::function<double()> uptime;
    // Queue only.
    EdgeDebounce debounce = freshDebounce();
    bool offCheckPending = false;
};

} // namespace wrenlings
