#include "Wrenlings/DisplayCheck.h"

#include "WrenlingsCore/Log.h"

#include <fmt/format.h>

#include <xcb/xcb.h>

#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace wrenlings {

namespace {

std::string valueOf(const DisplayCheck::Environment& environment, const char* key) {
    const auto it = environment.find(key);
    return it == environment.end() ? std::string() : it->second;
}

bool xAnswers(const std::string& display) {
    if (display.empty())
        return false;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

// A Wayland compositor listens on $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY (or an absolute WAYLAND_DISPLAY).
bool waylandAnswers(const DisplayCheck::Environment& environment) {
    std::string name = valueOf(environment, "WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::filesystem::path path(name);
    if (!path.is_absolute()) {
        const std::string runtime = valueOf(environment, "XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = std::filesystem::path(runtime) / path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

std::string inQuotes(std::string_view text) {
    return "\"" + escapeControlCharacters(text) + "\"";
}

} // namespace

std::optional<std::string> DisplayCheck::problem(const Environment& environment) {
    const std::string display = valueOf(environment, "DISPLAY");
    const std::string chosen = valueOf(environment, "QT_QPA_PLATFORM");
    // "name:options", several separated by ";" and tried in turn.
    std::vector<std::string> platforms;
    for (std::size_t start = 0; start <= chosen.size();) {
        const std::size_t end = std::min(chosen.find(';', start), chosen.size());
        const std::string entry = chosen.substr(start, end - start);
        if (!entry.empty())
            platforms.push_back(entry.substr(0, entry.find(':')));
        start = end + 1;
    }
    if (platforms.empty())
        platforms.push_back("xcb");

    for (const auto& platform : platforms) {
        if (platform == "xcb") {
            if (xAnswers(display))
                return std::nullopt;
        } else if (platform.starts_with("wayland")) {
            if (waylandAnswers(environment))
                return std::nullopt;
        } else {
            return std::nullopt; // offscreen, minimal, vnc and the like need no display server
        }
    }
    if (platforms.size() == 1 && platforms[0].starts_with("wayland"))
        return fmt::format("Wrenlings cannot reach the Wayland display {}.",
                           inQuotes(valueOf(environment, "WAYLAND_DISPLAY")));
    if (display.empty())
        return std::string(
            "Wrenlings needs an X11 display (XWayland on a Wayland desktop), and DISPLAY is not "
            "set.");
    return fmt::format("Wrenlings cannot open the X11 display {}: no X server answers there.",
                       inQuotes(display));
}

} // namespace wrenlings
