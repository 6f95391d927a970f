#pragma once

#include "WrenlingsUI/models/stage/StageClock.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace wrenlings {

// A StageClock whose time only moves when a test says so. Time is kept in whole microseconds, so that
// deadlines such as 0.62 + 9.0 land exactly where a test expects them and boundaries can be checked.
class ManualClock : public StageClock {
  public:
    void after(double seconds, std::function<void()> body) override {
        if (std::isnan(seconds) || seconds == std::numeric_limits<double>::infinity()) {
            ++dropped_;
            return;
        }
        const std::int64_t delay = seconds > 0 ? std::llround(seconds * 1e6) : 0;
        pending_.push_back(Entry{now_ + delay, nextSequence_++, std::move(body)});
    }

    // Moves time forward, running every closure that falls due, in deadline order (ties in the order they
    // were scheduled), each with the clock set to its deadline. Closures scheduled while advancing run too
    // when they fall due within the step.
    void advance(double seconds) { advanceTo(nowMicros() + std::llround(seconds * 1e6)); }
    void advanceToSeconds(double seconds) { advanceTo(std::llround(seconds * 1e6)); }

    double now() const { return static_cast<double>(now_) / 1e6; }
    std::int64_t nowMicros() const { return now_; }
    std::size_t pendingCount() const { return pending_.size(); }
    // Closures that asked for an infinite or undefined delay; they never run.
    std::size_t droppedCount() const { return dropped_; }

    // Seconds until the next closure is due, if any.
    std::optional<double> nextDue() const {
        if (pending_.empty()) {
            return std::nullopt;
        }
        return static_cast<double>(earliest()->deadline - now_) / 1e6;
    }

  private:
    struct Entry {
        std::int64_t deadline;
        std::uint64_t sequence;
        std::function<void()> body;
    };

    std::vector<Entry>::const_iterator earliest() const {
        auto best = pending_.begin();
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->deadline < best->deadline ||
                (it->deadline == best->deadline && it->sequence < best->sequence)) {
                best = it;
            }
        }
        return best;
    }

    void advanceTo(std::int64_t target) {
        while (!pending_.empty()) {
            auto it = earliest();
            if (it->deadline > target) {
                break;
            }
            now_ = std::max(now_, it->deadline);
            auto body = std::move(pending_[static_cast<std::size_t>(it - pending_.cbegin())].body);
            pending_.erase(it);
            body();
        }
        now_ = std::max(now_, target);
    }

    std::int64_t now_ = 0;
    std::uint64_t nextSequence_ = 0;
    std::size_t dropped_ = 0;
    std::vector<Entry> pending_;
};

} // namespace wrenlings
