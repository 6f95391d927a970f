// Decodes arbitrary bytes as the scheduler's state.json; a state that decodes must survive a save and load.
#include "WrenlingsCore/SchedulerState.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = wrenlings::json::parse(bytes);
    if (!parsed) {
        return 0;
    }
    auto state = wrenlings::SchedulerState::fromJson(*parsed);
    if (!state) {
        return 0;
    }
    auto written = wrenlings::json::write(state->toJson());
    if (!written) {
        std::abort();
    }
    auto reparsed = wrenlings::json::parse(*written);
    if (!reparsed) {
        std::abort();
    }
    auto again = wrenlings::SchedulerState::fromJson(*reparsed);
    if (!again || !(*again == *state)) {
        std::abort();
    }
    return 0;
}
