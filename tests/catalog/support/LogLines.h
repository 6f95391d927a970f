/*
 * Keeps log lines in memory for tests. function() hands out sinks that append to a mutex-guarded
 * vector, and the read and clear methods take the same mutex. The state sits behind a shared
 * pointer, so a sink handed to another object keeps working from any thread even after this
 * LogLines is gone.
 */
#pragma once

#include "WrenlingsCore/Log.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings::testing {

// Collects log lines from any thread.
class LogLines {
  public:
    LogFunction function() {
        // Captures the shared state by value, so each sink co-owns it.
        return [state = state_](std::string_view line) {
            std::lock_guard lock(state->mutex);
            state->lines.emplace_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(state_->mutex);
        // Returns a copy taken under the lock, so callers iterate without holding the mutex while
        // other threads keep logging.
        return state_->lines;
    }
    // Lines containing the text.
    std::vector<std::string> matching(std::string_view text) const {
        std::vector<std::string> found;
        // Scans one snapshot, so lines logged during the scan are not seen.
        for (auto& line : lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    bool contains(std::string_view text) const { return !matching(text).empty(); }
    void clear() {
        std::lock_guard lock(state_->mutex);
        state_->lines.clear();
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace wrenlings::testing
