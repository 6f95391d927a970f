#pragma once

// Collects the lines a component logs, from whichever thread writes them.

#include "WrenlingsCore/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace wrenlings::testing {

class LogLines {
  public:
    LogFunction function() {
        return [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        };
    }
    std::vector<std::string> taken() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace wrenlings::testing
