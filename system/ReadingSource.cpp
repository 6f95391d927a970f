/*
 * Maps each ReadingSource to the fixed lowercase name that the snapshot tool prints.
 */
#include "system/ReadingSource.h"

namespace wrenlings {

std::string_view readingSourceName(ReadingSource source) {
    switch (source) {
    case ReadingSource::None:
        return "none";
    case ReadingSource::Screensaver:
        return "screensaver";
    case ReadingSource::GnomeIdleMonitor:
        return "gnome-idle-monitor";
    case ReadingSource::ExtIdleNotify:
        return "ext-idle-notify";
    case ReadingSource::KdeIdle:
        return "kde-idle";
    case ReadingSource::X11:
        return "x11";
    case ReadingSource::WlrForeignToplevel:
        return "wlr-foreign-toplevel";
    case ReadingSource::PlasmaWindowManagement:
        return "plasma-window-management";
    case ReadingSource::KwinScript:
        return "kwin-script";
    case ReadingSource::GnomeInhibit:
        return "gnome-inhibit";
    }
    // Reached only by a value outside the listed enumerators, such as one cast from an integer; it
    // prints as "none".
    return "none";
}

} // namespace wrenlings
