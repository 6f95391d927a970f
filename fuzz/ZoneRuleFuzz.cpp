// Parses arbitrary text as a zone rule, as TZ or a zone file's last line holds one; a rule that parses
// must answer for every instant and keep its text as its name.
#include "WrenlingsCore/PosixTimeZone.h"
#include "ZoneChecks.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto rule = wrenlings::PosixTimeZone::parse(text);
    if (!rule)
        return 0;
    if (rule->name() != text)
        std::abort();
    wrenlings::fuzz::checkZone(std::make_shared<wrenlings::PosixTimeZone>(std::move(*rule)));
    return 0;
}
