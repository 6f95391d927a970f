#pragma once

#include <map>
#include <optional>
#include <string>

namespace wrenlings {

// Whether the X11 display the app's windows need answers, asked before the application object exists:
// the toolkit aborts the process when it cannot open its platform, and the user deserves a line of their
// own instead. The app runs on X11 (XWayland on a Wayland desktop) whatever platform the desktop names
// in QT_QPA_PLATFORM; only the headless ones (offscreen, minimal) pass through, for tests.
class DisplayCheck {
  public:
    using Environment = std::map<std::string, std::string>;

    struct Outcome {
        // The one line for the user when no usable display answers.
        std::optional<std::string> problem;
        // The QT_QPA_PLATFORM to run on, when it is not the one the environment sets.
        std::optional<std::string> platform;
        // One line saying that the platform the environment or the command line names is set aside.
        std::optional<std::string> notice;
    };

    // What the command line names (Qt's -display and -platform): read over DISPLAY and QT_QPA_PLATFORM.
    struct Named {
        std::optional<std::string> display;
        std::optional<std::string> platform;
    };

    // The display gets this long to answer: a server that accepts the connection and says nothing is left
    // after it, and a display whose socket is not there yet (XWayland at login) is waited for within it.
    static constexpr double defaultTimeout = 4;

    static Outcome check(const Environment& environment, double timeoutSeconds = defaultTimeout);
    static Outcome check(const Environment& environment, const Named& named,
                         double timeoutSeconds = defaultTimeout);
};

} // namespace wrenlings
