#pragma once

#include "WrenlingsCore/Log.h"
#include "system/FullscreenRule.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// On KWin's Wayland session, where the compositor does not tell this client about other windows, a small
// script loaded into KWin reports the active window over the session bus to an object this class
// exports. KWin's own name on the bus decides whether it runs at all: elsewhere it makes one call and
// stops. The script is unloaded on stop. Reports arrive on the class's own thread.
class KWinActiveWindow {
  public:
    // The active window as the script tells it; all empty when no window is active.
    struct Report {
        std::string resourceClass;
        std::string desktopFileName;
        std::int32_t pid = 0;
        bool fullScreen = false;
        // The window's frame in KWin's coordinates, which XWayland's monitors share.
        std::optional<ScreenRect> frame;

        bool hasWindow() const { return !resourceClass.empty() || !desktopFileName.empty() || pid > 0; }
        // The same identity the X11 readers give: the window's class (Wayland's app id), else the
        // desktop file's name, else the Flatpak id the process runs under.
        std::optional<std::string> appID(const std::filesystem::path& procRoot = "/proc") const;
        friend bool operator==(const Report&, const Report&) = default;
    };

    struct Options {
        std::optional<std::string> busAddress; // the session bus when absent
        std::filesystem::path scriptDirectory; // the app's private runtime folder when empty
        LogFunction log;
    };

    KWinActiveWindow(Options options, std::function<void(const Report&)> onReport);
    ~KWinActiveWindow();
    KWinActiveWindow(const KWinActiveWindow&) = delete;
    KWinActiveWindow& operator=(const KWinActiveWindow&) = delete;

    // Waits until the script runs or the attempt failed, at most 2 s for a bus that does not answer.
    void start();
    void stop();
    // Whether KWin accepted and runs the script.
    bool running() const;
    std::optional<Report> last() const;

    // Where the script calls.
    static constexpr std::string_view objectPath = "/ActiveWindow";
    static constexpr std::string_view interfaceName = "wrenlings.ActiveWindow";
    static std::string busName(std::int32_t pid);
    static std::string pluginName(std::int32_t pid);
    // The script's text: it calls Report(s resourceClass, s desktopFileName, s pid, b fullScreen, s frame)
    // on `service` whenever the active window, its full-screen state or its screen changes, and once when
    // it starts; the frame is "x,y,width,height", empty without a window.
    static std::string script(std::string_view service);
    // The frame as the script sends it; absent when it is not four finite numbers with a positive size.
    static std::optional<ScreenRect> parseFrame(std::string_view text);

  private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace wrenlings
