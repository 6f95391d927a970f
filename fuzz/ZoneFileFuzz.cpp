// Reads arbitrary bytes as a zone file (as TZ or /etc/localtime may name one); a zone that reads must
// answer for every instant and be the same zone when read again.
#include "WrenlingsCore/TimeZone.h"
#include "ZoneChecks.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto zone = wrenlings::TimeZone::fromFile(bytes, {});
    if (!zone)
        return 0;
    wrenlings::fuzz::checkZone(zone);
    const auto again = wrenlings::TimeZone::fromFile(bytes, {});
    if (!again || !again->sameAs(*zone))
        std::abort();
    return 0;
}
