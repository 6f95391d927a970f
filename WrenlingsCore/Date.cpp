/*
 * Reads the system clock as fractional Unix seconds and converts them to a Date.
 */
#include "WrenlingsCore/Date.h"

#include <chrono>

namespace wrenlings {

Date Date::now() {
    using namespace std::chrono;
    const auto since = duration_cast<duration<double>>(system_clock::now().time_since_epoch());
    return fromUnix(since.count());
}

} // namespace wrenlings
