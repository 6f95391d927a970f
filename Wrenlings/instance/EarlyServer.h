#pragma once

#include "Wrenlings/instance/HandOver.h"
#include "Wrenlings/instance/InstanceSocket.h"
#include "WrenlingsCore/Log.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace wrenlings {

// Answers hand-overs on the claim's socket, on a thread of its own, from the moment the lock is held until
// the app's own server takes the socket over: before that the launch may wait a minute for its display, and
// a later launch must not be left waiting on a queued connection that is taken only afterwards. It takes a
// launch's links and says it holds them at once; they reach the app when its server takes over. A copy that
// ends before it runs (no display, or a signal while it waits) drops what it held, and says so: nothing
// else could have opened those links then, as a launch in its place would wait for the same display.
class EarlyServer {
  public:
    static constexpr std::size_t maxConnectionsAtOnce = 8;
    static constexpr std::chrono::milliseconds connectionTimeout{2000};
    // How long the socket rests after a connection it could not take (out of descriptors, say).
    static constexpr std::chrono::milliseconds acceptRetry{500};

    EarlyServer(InstanceSocket socket, std::optional<HandOver::Folder> held, LogFunction log,
                std::chrono::milliseconds timeout = connectionTimeout);
    EarlyServer(const EarlyServer&) = delete;
    EarlyServer& operator=(const EarlyServer&) = delete;
    ~EarlyServer();

    struct Handed {
        InstanceSocket socket;
        std::vector<std::string> urls; // in arrival order
        bool reopen = false;
    };
    // Stops answering and hands over the socket with what it holds. A connection still being served is
    // closed unanswered: its launch tries again and reaches the server that took over.
    Handed takeOver();

    const std::filesystem::path& path() const { return socket.path(); }

  private:
    void serve();
    void stop();

    InstanceSocket socket;
    std::optional<HandOver::Folder> held;
    LogFunction log;
    std::chrono::milliseconds timeout;
    uid_t expectedUid;
    int wake[2] = {-1, -1};
    std::vector<std::string> urls;
    bool reopen = false;
    std::thread thread;
};

} // namespace wrenlings
