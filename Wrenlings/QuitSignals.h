#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace wrenlings {

// SIGTERM (logout, shutdown), SIGINT and SIGHUP end the event loop instead of the process, so that the
// quit sequence still runs and saves. The handler only writes to a pipe; the loop does the rest. Unlike a
// blocked signal read through signalfd, nothing here is inherited by programs the app starts. The three are
// unblocked on the thread that makes this (a launcher may hand them down blocked), except a SIGHUP that was
// ignored, which stays ignored.
class QuitSignals : public QObject {
    Q_OBJECT
  public:
    // Needs the application object. One at a time; the previous handlers come back when it is destroyed.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool active() const { return notifier != nullptr; }

    // Told the signal's number on the main thread before the loop is asked to quit (for the log).
    std::function<void(int signal)> onSignal;

  private:
    void drain();

    int readEnd = -1;
    QSocketNotifier* notifier = nullptr;
};

} // namespace wrenlings
