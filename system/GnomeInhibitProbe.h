#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace wrenlings {

// Whether GNOME's session manager holds an inhibitor of the idle state: video players and presentation
// tools take one while they play. GNOME tells no other application whether a native window is full
// screen, so this stands in for it.
class GnomeInhibitProbe {
  public:
    // The session bus when `busAddress` is absent.
    explicit GnomeInhibitProbe(std::optional<std::string> busAddress = std::nullopt);
    ~GnomeInhibitProbe();
    GnomeInhibitProbe(const GnomeInhibitProbe&) = delete;
    GnomeInhibitProbe& operator=(const GnomeInhibitProbe&) = delete;

    // Absent where no session manager answers. Once the bus says nobody owns its name, the probe stops
    // asking: outside GNOME it costs one call in the application's life.
    std::optional<bool> idleInhibited();

    // One question on a given connection, answered within a fifth of a second or not at all.
    enum class Answer { no, yes, absent, silent };
    static Answer ask(GDBusConnection* bus);

  private:
    std::optional<std::string> busAddress_;
    GDBusConnection* bus_ = nullptr;
    bool connected_ = false;
    bool absent_ = false;
};

// Tells when GNOME's session manager gains or loses an inhibitor, so that the reading above is taken
// again when it may have changed rather than on a timer. Its thread sleeps until the session manager
// says something; where nobody owns the session manager's name it ends at once.
class GnomeInhibitWatch {
  public:
    // `onChange` runs on the watch's own thread. The session bus when `busAddress` is absent.
    GnomeInhibitWatch(std::optional<std::string> busAddress, std::function<void()> onChange);
    ~GnomeInhibitWatch();
    GnomeInhibitWatch(const GnomeInhibitWatch&) = delete;
    GnomeInhibitWatch& operator=(const GnomeInhibitWatch&) = delete;

    // Waits until the subscription is in place or there is nothing to follow, at most 2 s.
    void start();
    void stop();
    // Whether it follows a session manager.
    bool watching() const;

  private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace wrenlings
