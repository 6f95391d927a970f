#include "Wrenlings/X11EventWatcher.h"

#include "system/X11Connection.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <utility>

namespace wrenlings {

namespace {

constexpr int pollMilliseconds = 100;

// Raw motion of every master pointer: sent to the root whatever window the pointer is over.
bool selectRawMotion(xcb_connection_t* c, xcb_window_t root) {
    struct {
        xcb_input_event_mask_t header;
        std::uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 1, &mask.header));
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

// The number of the screen whose root `root` is, for the screen's compositing selection.
int screenOf(xcb_connection_t* c, xcb_window_t root) {
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it), ++number) {
        if (it.data->root == root)
            return number;
    }
    return 0;
}

} // namespace

X11EventWatcher::X11EventWatcher(Options options, QObject* parent)
    : QObject(parent), options(std::move(options)) {}

X11EventWatcher::~X11EventWatcher() {
    stop();
}

void X11EventWatcher::say(const std::string& line) {
    if (!reported && options.log)
        options.log(line);
    reported = true;
}

void X11EventWatcher::start() {
    if (mode_ != Mode::stopped)
        return;
    x = X11Connection::open(options.display ? options.display->c_str() : nullptr);
    if (!x) {
        say("X11: no display; the pointer and the active window are not watched");
        return;
    }
    xcb_connection_t* c = x->raw();
    activeAtom = x->atom("_NET_ACTIVE_WINDOW");
    desktopAtom = x->atom("_NET_CURRENT_DESKTOP");
    const std::uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, x->root(), XCB_CW_EVENT_MASK, &rootMask);

    bool raw = false;
    if (options.useXInput && x->has(xcb_input_id)) {
        // 2.2 so that raw events arrive even while another client grabs the pointer.
        auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
        if (version != nullptr && version->major_version >= 2) {
            inputOpcode = xcb_get_extension_data(c, &xcb_input_id)->major_opcode;
            raw = selectRawMotion(c, x->root());
        }
        std::free(version);
    }
    trayAtom = x->atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenOf(c, x->root())));
    trayColorsAtom = x->atom("_NET_SYSTEM_TRAY_COLORS");
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    if (x->has(xcb_xfixes_id)) {
        auto* version = xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr);
        if (version != nullptr) {
            fixesEvent = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
            compositorAtom = x->atom("_NET_WM_CM_S" + std::to_string(screenOf(c, x->root())));
            xcb_xfixes_select_selection_input(c, x->root(), compositorAtom,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
            auto* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, compositorAtom), nullptr);
            if (owner != nullptr)
                compositing_ = owner->owner != XCB_NONE;
            std::free(owner);
            // The XEmbed tray owns _NET_SYSTEM_TRAY_S<screen>: a tray that comes or goes is seen too.
            xcb_xfixes_select_selection_input(c, x->root(), trayAtom,
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                  XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        }
        std::free(version);
    }
    // The colours the tray publishes change on its own window, which is watched while it owns the
    // selection.
    if (trayAtom != XCB_ATOM_NONE) {
        auto* tray = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, trayAtom), nullptr);
        if (tray != nullptr)
            watchTray(tray->owner);
        std::free(tray);
        // The icon may have docked and the tray changed its colours before this watch: they are read
        // once more now that a change is seen.
        trayColorsUnread = trayWindow != XCB_NONE;
    }
    xcb_flush(c);
    if (x->broken()) {
        lost();
        return;
    }

    notifier = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11EventWatcher::drain);
    if (raw) {
        mode_ = Mode::events;
    } else {
        mode_ = Mode::polling;
        if (options.log)
            options.log("X11: no XInput2; the pointer is polled");
        pollTimer = new QTimer(this);
        pollTimer->setTimerType(Qt::CoarseTimer);
        connect(pollTimer, &QTimer::timeout, this, &X11EventWatcher::poll);
        pollTimer->start(pollMilliseconds);
    }
    // The replies above may have brought events along; the socket will not signal those again.
    drain();
}

void X11EventWatcher::stop() {
    delete notifier;
    notifier = nullptr;
    delete pollTimer;
    pollTimer = nullptr;
    x.reset();
    lastPosition.reset();
    compositing_.reset();
    fixesEvent = 0;
    trayWindow = 0;
    trayColorsUnread = false;
    mode_ = Mode::stopped;
}

void X11EventWatcher::lost() {
    say("X11: lost the display; the pointer and the active window are no longer watched");
    stop();
}

void X11EventWatcher::watchTray(std::uint32_t window) {
    trayWindow = window;
    if (window == XCB_NONE)
        return;
    // Another client's window: the mask is ours alone, and a window gone meanwhile is an error event that
    // the loop drops.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x->raw(), window, XCB_CW_EVENT_MASK, &mask);
    // One round trip, only when a tray comes: the watch is in place before anyone is told of the tray, so
    // a change it makes right after is not missed.
    std::free(xcb_get_input_focus_reply(x->raw(), xcb_get_input_focus(x->raw()), nullptr));
}

void X11EventWatcher::drain() {
    if (!x)
        return;
    bool moved = false;
    bool active = false;
    bool trayColors = std::exchange(trayColorsUnread, false);
    const std::optional<bool> compositingBefore = compositing_;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x->raw())) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            moved |= generic->extension == inputOpcode && generic->event_type == XCB_INPUT_RAW_MOTION;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            active |= property->window == x->root() &&
                      (property->atom == activeAtom || property->atom == desktopAtom);
            trayColors |=
                property->window == trayWindow && trayWindow != XCB_NONE && property->atom == trayColorsAtom;
        } else if (fixesEvent != 0 && type == fixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* selection = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            if (selection->selection == compositorAtom)
                compositing_ = selection->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                               selection->owner != XCB_NONE;
            if (selection->selection == trayAtom) {
                watchTray(selection->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER
                              ? selection->owner
                              : XCB_NONE);
                trayColors = true;
            }
        }
        std::free(event);
    }
    if (x->broken()) {
        lost();
        return;
    }
    QPointer<X11EventWatcher> self(this);
    if (compositing_ && compositing_ != compositingBefore && compositingBefore && onCompositingChanged)
        onCompositingChanged(*compositing_);
    if (self && active && onActiveChanged)
        onActiveChanged();
    if (self && trayColors && onTrayColorsChanged)
        onTrayColorsChanged();
    if (self && moved && onPointerMoved)
        onPointerMoved();
}

void X11EventWatcher::poll() {
    if (!x)
        return;
    xcb_connection_t* c = x->raw();
    auto* pointer = xcb_query_pointer_reply(c, xcb_query_pointer(c, x->root()), nullptr);
    std::optional<std::pair<int, int>> position;
    if (pointer != nullptr && pointer->same_screen)
        position = std::pair<int, int>(pointer->root_x, pointer->root_y);
    std::free(pointer);
    const bool moved = position && lastPosition && *position != *lastPosition;
    if (position)
        lastPosition = position;
    QPointer<X11EventWatcher> self(this);
    drain(); // the reply may have brought events along
    if (self && x && moved && onPointerMoved)
        onPointerMoved();
}

} // namespace wrenlings
