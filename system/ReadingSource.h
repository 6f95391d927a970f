#pragma once

#include <string_view>

namespace wrenlings {

// Where a machine reading came from, so that a report of a wrong reading says which probe gave it.
enum class ReadingSource {
    None,
    Screensaver,            // the X screensaver extension
    GnomeIdleMonitor,       // GNOME's idle monitor on the session bus
    ExtIdleNotify,          // the Wayland ext_idle_notifier_v1 protocol
    KdeIdle,                // the Wayland org_kde_kwin_idle protocol
    X11,                    // the X11 window manager's active window and window list
    WlrForeignToplevel,     // the Wayland zwlr_foreign_toplevel_manager_v1 protocol
    PlasmaWindowManagement, // the Wayland org_kde_plasma_window_management protocol
    KwinScript,             // a script loaded into KWin that reports its active window over the session bus
    GnomeInhibit,           // GNOME's session manager: a native window in focus while idle is inhibited
};

// The name the snapshot tool prints: "none", "screensaver", "gnome-idle-monitor", ...
std::string_view readingSourceName(ReadingSource source);

// The sources of one snapshot's idle, full-screen and frontmost readings.
struct ReadingSources {
    ReadingSource idle = ReadingSource::None;
    ReadingSource fullscreen = ReadingSource::None;
    ReadingSource frontmost = ReadingSource::None;

    friend bool operator==(const ReadingSources&, const ReadingSources&) = default;
};

} // namespace wrenlings
