#pragma once

#include "WrenlingsCore/Log.h"
#include "system/MicSource.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace wrenlings {

// Whether another process records, from the PulseAudio server (or PipeWire's PulseAudio service):
// its recording streams that are not corked and do not read a monitor of an output.
class PulseMicSource final : public MicSource, public std::enable_shared_from_this<PulseMicSource> {
  public:
    struct Options {
        std::optional<std::string> server; // libpulse's default (PULSE_SERVER, the user's socket) when absent
        LogFunction log;
    };

    static std::shared_ptr<PulseMicSource> create(Options options);
    ~PulseMicSource() override;

    void attach(std::shared_ptr<TaskQueue> queue, std::function<void()> changed) override;
    void detach() override;
    bool isLive() override;

    // The process ids of the streams recording from a real input; -1 for a stream whose process is
    // unknown. Absent when the server cannot be asked.
    std::optional<std::vector<std::int32_t>> processesRunningInput();

    // One recording stream as the server describes it.
    struct Stream {
        std::optional<std::string> processID; // the "application.process.id" property
        bool corked = false;
        bool fromMonitor = false;
    };
    static std::vector<std::int32_t> runningInput(const std::vector<Stream>& streams);

  private:
    explicit PulseMicSource(Options options);
    bool connect(); // on the caller's thread, never the server's
    void disconnect();
    void notifyChanged();

    Options options;
    std::shared_ptr<TaskQueue> queue;
    std::function<void()> changed;
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    std::optional<std::chrono::steady_clock::time_point> lastConnectAttempt;
    bool reportedUnreachable = false;
    // The server tells of every change to its recording streams once subscribed; until it does, the last
    // listing stands, so that a quiet evening asks it nothing.
    std::atomic<bool> subscribed{false};
    std::atomic<bool> listingStale{true};
    std::optional<std::vector<std::int32_t>> lastListing; // queue only
};

} // namespace wrenlings
