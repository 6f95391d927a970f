#pragma once

#include "WrenlingsCore/Calendar.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace wrenlings::testing {

// TZ set for one test and put back after it, with the C library told each time.
class TZ {
  public:
    TZ() : saved_(std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt) {}
    ~TZ() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TZ(const TZ&) = delete;
    TZ& operator=(const TZ&) = delete;
    void set(const char* value) const {
        ::setenv("TZ", value, 1);
        ::tzset();
    }

  private:
    std::optional<std::string> saved_;
};

// The C library's reading of TZ, field by field, for comparison.
inline DateComponents libcComponents(std::int64_t unix) {
    const time_t t = static_cast<time_t>(unix);
    struct tm local {};
    if (::localtime_r(&t, &local) == nullptr)
        return {};
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,    local.tm_hour,
            local.tm_min,         local.tm_sec,     local.tm_wday + 1};
}

} // namespace wrenlings::testing
