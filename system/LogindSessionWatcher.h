#pragma once

#include "WrenlingsCore/Log.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

// Listens to the login manager on the system bus for the machine going to sleep and waking up, and for
// this session stopping being the active one (a user switch). The callbacks run on the watcher's own
// thread; an empty one is not called.
class LogindSessionWatcher {
  public:
    struct Options {
        std::optional<std::string> busAddress;  // the system bus when absent
        std::optional<std::string> sessionPath; // asked of the login manager, else from $XDG_SESSION_ID
        LogFunction log;
    };

    LogindSessionWatcher(Options options, std::function<void()> willSleep,
                         std::function<void()> resignedActive, std::function<void()> didWake = {});
    ~LogindSessionWatcher();
    LogindSessionWatcher(const LogindSessionWatcher&) = delete;
    LogindSessionWatcher& operator=(const LogindSessionWatcher&) = delete;

    // Waits until the subscriptions are in place (or failed), so nothing sent afterwards is missed; a bus
    // that does not answer is waited for at most 2 s.
    void start();
    void stop();

    // The object path of a session id, escaped the way the login manager names its objects.
    static std::string sessionObjectPath(std::string_view sessionID);

  private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace wrenlings
