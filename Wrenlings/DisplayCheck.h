#pragma once

#include "WrenlingsCore/Log.h"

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

    // The check's own connection to an X server that answered, kept open until the toolkit has its own: a
    // server that has just started resets when its last client leaves (an XWayland started to end with its
    // clients exits), and refuses a connection made meanwhile. Let go on release() or when destroyed, and
    // when the thread that ran the check ends (the process with it): the child holding it ends with that.
    class HeldConnection {
      public:
        HeldConnection() = default;
        HeldConnection(int process, int release) : process_(process), release_(release) {}
        HeldConnection(HeldConnection&& other) noexcept;
        HeldConnection& operator=(HeldConnection&& other) noexcept;
        ~HeldConnection() { release(); }
        bool held() const { return process_ > 0; }
        void release();

      private:
        int process_ = -1; // the child holding it
        int release_ = -1; // closing this lets it go
    };

    struct Outcome {
        // The one line for the user when no usable display answers.
        std::optional<std::string> problem;
        // The QT_QPA_PLATFORM to run on, when it is not the one the environment sets.
        std::optional<std::string> platform;
        // One line saying that the platform the environment or the command line names is set aside.
        std::optional<std::string> notice;
        // The check ended early, as `Waits::stop` read ready: nothing else is said.
        bool stopped = false;
        // While the display that answered has no other client.
        HeldConnection held;
    };

    // What the command line names (Qt's -display and -platform): read over DISPLAY and QT_QPA_PLATFORM.
    struct Named {
        std::optional<std::string> display;
        std::optional<std::string> platform;
    };

    // The display gets this long to answer: a server that accepts the connection and says nothing is left
    // after it, and a display whose socket is not there yet is waited for within it.
    static constexpr double defaultTimeout = 4;
    // Where a Wayland compositor answers, the X server is its XWayland, which it may start only when the
    // first X11 client comes (GNOME) or while the session is still starting: at login on a busy machine
    // XWayland first answered up to 8 s after the compositor started. The wait is bounded by what a slow
    // login may take (a minute, many times that), so that a session whose XWayland never comes still ends
    // the launch with a line.
    static constexpr double compositorTimeout = 60;

    struct Waits {
        // For the X server, measured from the start of the check.
        double display = defaultTimeout;
        // For the X server that an answering Wayland compositor starts.
        double compositor = compositorTimeout;
        // How long the Wayland compositor gets to answer whether it runs.
        double compositorAnswer = 2;
        // Told once when the check waits for the X server that the compositor starts.
        LogFunction log;
        // Ends the check at once when it reads ready (a quit signal's pipe); -1 for none.
        int stop = -1;
    };

    static Outcome check(const Environment& environment);
    static Outcome check(const Environment& environment, const Named& named);
    static Outcome check(const Environment& environment, const Named& named, const Waits& waits);

    // Whether the Wayland compositor that WAYLAND_DISPLAY names (a socket name in XDG_RUNTIME_DIR, or a
    // path) takes a connection and answers a round trip within the timeout (false once `stop` reads ready).
    static bool compositorAnswers(const Environment& environment, double timeoutSeconds, int stop = -1);
};

} // namespace wrenlings
