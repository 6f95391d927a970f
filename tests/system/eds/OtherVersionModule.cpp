// A calendar module built for another version of the interface: it answers only that version.

#include "system/eds/EdsModuleApi.h"

namespace {

constexpr WrenlingsEdsApi api{WRENLINGS_EDS_ABI_VERSION + 1,
                              sizeof(WrenlingsEdsApi),
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

} // namespace

extern "C" __attribute__((visibility("default"))) const WrenlingsEdsApi*
wrenlings_eds_entry(uint32_t abiVersion) {
    return abiVersion == WRENLINGS_EDS_ABI_VERSION + 1 ? &api : nullptr;
}
