/*
 * Judges the session bus from the environment alone: a non-empty bus address, or a socket named
 * "bus" in an absolute runtime directory.
 */
#include "system/SessionBus.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace wrenlings {

bool SessionBus::available() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime != nullptr && *runtime == '/' &&
           std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace wrenlings
