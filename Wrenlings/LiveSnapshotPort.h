/*
 * Adapts an owned LiveSnapshotSource to the controller's SnapshotPort, forwarding capture, start,
 * stop and the fullscreen test unchanged. The constructor points the source's display and change
 * callbacks back at this port's hooks.
 */
#pragma once

#include "Wrenlings/ShellPorts.h"
#include "system/LiveSnapshotSource.h"

#include <memory>

namespace wrenlings {

// The controller's machine readings, from the live probes and their watchers.
class LiveSnapshotPort final : public SnapshotPort {
  public:
    explicit LiveSnapshotPort(std::unique_ptr<LiveSnapshotSource> source);
    Snapshot capture(Date now) override { return source_->capture(now); }
    void start() override { source_->start(); }
    void stop() override { source_->stop(); }
    bool isFrontmostFullscreen(std::optional<std::uint32_t> display) override {
        return source_->isFrontmostFullscreen(display);
    }
    LiveSnapshotSource& source() const { return *source_; }

  private:
    // Owned by the port, so the source ends with it.
    std::unique_ptr<LiveSnapshotSource> source_;
};

} // namespace wrenlings
