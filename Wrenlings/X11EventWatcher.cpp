#include "Wrenlings/X11EventWatcher.h"

#include "system/X11Connection.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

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
    mode_ = Mode::stopped;
}

void X11EventWatcher::lost() {
    say("X11: lost the display; the pointer and the active window are no longer watched");
    stop();
}

void X11EventWatcher::drain() {
    if (!x)
        return;
    bool moved = false;
    bool active = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x->raw())) {
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_GE_GENERIC) {
            const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
            moved |= generic->extension == inputOpcode && generic->event_type == XCB_INPUT_RAW_MOTION;
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            active |= property->window == x->root() &&
                      (property->atom == activeAtom || property->atom == desktopAtom);
        }
        std::free(event);
    }
    if (x->broken()) {
        lost();
        return;
    }
    QPointer<X11EventWatcher> self(this);
    if (active && onActiveChanged)
        onActiveChanged();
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
