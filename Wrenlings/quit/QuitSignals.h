#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace wrenlings {

// SIGTERM (logout, shutdown), SIGINT and SIGHUP end the event loop instead of the process, so that the
// quit sequence still runs and saves. The handler only writes to a pipe; the loop does the rest. Unlike a
// blocked signal read through signalfd, nothing here is inherited by programs the app starts. The three are
// unblocked on the thread that makes this (a launcher may hand them down blocked), except a SIGHUP that was
// ignored, which stays ignored. Only a signal sent from outside the process is a quit: one the process
// raises on itself (raise()) is a library's doing (GLib's bus connections raise SIGTERM when their bus goes
// away, which an autolaunched session bus does together with the display).
class QuitSignals : public QObject {
    Q_OBJECT
  public:
    // Handles the signals from here on, with or without an application object; one that comes before the
    // loop watches them waits in the pipe. One at a time; the previous handlers come back when it is
    // destroyed.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool active() const { return readEnd >= 0; }

    // Reads ready once a signal came, for waits before the event loop.
    int descriptor() const { return readEnd; }

    // Before the event loop: takes the signals that came so far, and answers the last quit signal among
    // them (0: none).
    int take();

    // Once the application object exists (made with it already, it watches at once): a quit signal ends
    // the event loop, also one that came before and was not taken.
    void watch();

    // Told the signal's number on the main thread before the loop is asked to quit (for the log).
    std::function<void(int signal)> onSignal;
    // Told on the main thread of a quit signal the process raised on itself, which ends nothing.
    std::function<void(int signal)> onOwnSignal;

  private:
    void drain();

    int readEnd = -1;
    QSocketNotifier* notifier = nullptr;
};

} // namespace wrenlings
