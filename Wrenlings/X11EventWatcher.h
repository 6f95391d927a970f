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

// The global pointer, the active window and the compositing manager without polling: XInput2 raw motion,
// root property changes and selection owner changes arrive on a connection of its own, so the app wakes
// only while the mouse moves or the desktop changes.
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
    // A compositing manager started or stopped on the screen (its selection found or lost an owner).
    std::function<void(bool composited)> onCompositingChanged;
    // The screen's XEmbed tray published other colours (`_NET_SYSTEM_TRAY_COLORS` on the window holding
    // its selection), or a tray came or went; and once at the start where a tray is there. Coalesced as
    // the others.
    std::function<void()> onTrayColorsChanged;

    // Whether a compositing manager runs on the screen; unknown until started, or without XFixes.
    std::optional<bool> compositing() const { return compositing_; }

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
    void watchTray(std::uint32_t window);

    Options options;
    std::shared_ptr<X11Connection> x;
    QSocketNotifier* notifier = nullptr;
    QTimer* pollTimer = nullptr;
    Mode mode_ = Mode::stopped;
    std::uint8_t inputOpcode = 0;
    std::uint32_t activeAtom = 0;
    std::uint32_t desktopAtom = 0;
    std::uint32_t compositorAtom = 0;
    std::uint8_t fixesEvent = 0;
    std::uint32_t trayAtom = 0;
    std::uint32_t trayColorsAtom = 0;
    std::uint32_t trayWindow = 0;
    bool trayColorsUnread = false;
    std::optional<bool> compositing_;
    std::optional<std::pair<int, int>> lastPosition;
    bool reported = false;
};

} // namespace wrenlings
