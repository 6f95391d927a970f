#pragma once

#include "WrenlingsCore/Log.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;
class QTimer;

namespace wrenlings {

class X11Connection;

// The global pointer and the active window without polling: XInput2 raw motion and root property changes
// arrive on a connection of its own, so the app wakes only while the mouse moves or the desktop changes.
// Where the server has no XInput2 the pointer is polled at 10 Hz instead.
class X11EventWatcher : public QObject {
    Q_OBJECT
  public:
    enum class Mode { stopped, events, polling };

    struct Options {
        std::optional<std::string> display; // $DISPLAY when absent
        LogFunction log;
        bool useXInput = true; // false: behave as on a server without XInput2 (X servers cannot drop it)
    };

    explicit X11EventWatcher(Options options, QObject* parent = nullptr);
    ~X11EventWatcher() override;

    // On the main thread. Both are coalesced: at most one call each per event-loop turn.
    std::function<void()> onPointerMoved;
    std::function<void()> onActiveChanged; // _NET_ACTIVE_WINDOW or _NET_CURRENT_DESKTOP changed

    // Needs the application object. No display: nothing, logged once. A connection lost later is logged
    // once and stops the watcher.
    void start();
    void stop();
    Mode mode() const { return mode_; }

  private:
    void drain();
    void poll();
    void lost();
    void say(const std::string& line);

    Options options;
    std::shared_ptr<X11Connection> x;
    QSocketNotifier* notifier = nullptr;
    QTimer* pollTimer = nullptr;
    Mode mode_ = Mode::stopped;
    std::uint8_t inputOpcode = 0;
    std::uint32_t activeAtom = 0;
    std::uint32_t desktopAtom = 0;
    std::optional<std::pair<int, int>> lastPosition;
    bool reported = false;
};

} // namespace wrenlings
