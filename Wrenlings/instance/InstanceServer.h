#pragma once

#include "Wrenlings/instance/HandOver.h"
#include "Wrenlings/instance/InstanceSocket.h"
#include "WrenlingsCore/Log.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace wrenlings {

// Answers later launches on the copy's socket, on a thread of its own, from the moment the lock is held until
// the quit: the launch may wait a minute for its display first, and a later launch must never wait on a
// queued connection that is taken only afterwards. Each launch's links reach the main thread through one
// queue. Until the app runs they are held there and the launch is told so at once, within a bound of links
// and bytes beyond which a launch is refused; once it runs, a launch is told only after the main thread took
// its links. A copy that ends before it runs (no display, or a signal while it waits) drops what it held,
// and says so: nothing else could have opened those links then, as a launch in its place would wait for the
// same display. The socket is made again whenever its file or folder goes, or its path no longer answers.
// Qt-free: the main thread watches `ready()`.
class InstanceServer {
  public:
    static constexpr std::size_t maxConnectionsAtOnce = 8;
    static constexpr std::chrono::milliseconds connectionTimeout{2000};
    // How long the socket rests after a connection it could not take (out of descriptors, say).
    static constexpr std::chrono::milliseconds acceptRetry{500};
    // How often a path that another listener took is looked at again: that listener may go and leave its
    // file, and nothing tells when it does.
    static constexpr std::chrono::milliseconds recheck{1000};
    // What is held for the app while it does not run yet: ten of the largest launches a command line makes.
    static constexpr std::size_t maxHeldLinks = 1000;
    static constexpr std::size_t maxHeldBytes = 4 * 1024 * 1024;

    // Makes the socket at `path` in `runtime` (replacing a dead copy's leftover) and starts answering.
    static std::expected<std::unique_ptr<InstanceServer>, std::string>
    listen(const std::filesystem::path& runtime, const std::filesystem::path& path,
           std::optional<HandOver::Folder> held, LogFunction log,
           std::chrono::milliseconds timeout = connectionTimeout);

    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;
    ~InstanceServer();

    // One launch's hand-over: its links in arrival order, and whether it asked the app to show itself.
    struct Delivery {
        std::vector<std::string> urls;
        bool reopen = false;
        std::uint64_t connection = 0; // still to be answered once taken; 0: answered already
    };

    // From the main thread. Reads ready while deliveries wait.
    int ready() const { return readyFd; }
    // The app runs: what was held is delivered, and launches are answered once their links are taken.
    void run();
    // What waits, in arrival order; the caller passes each to `taken` right before it acts on its links.
    std::vector<Delivery> take();
    // Its launch is answered at once, from the server's thread, whatever holds the main thread up then. False
    // once the server stops: its launch was or will be closed unanswered, so its links are not acted on.
    bool taken(const Delivery& delivery);
    // Takes no more hand-overs: closes the socket (removing its file while it is still this copy's) and
    // every connection still being served or waiting for the main thread, unanswered and untaken, so that
    // their launches run in this copy's place; what the main thread has taken is answered first. Safe to
    // call more than once.
    void stop();

    // How many connections are being served now (waiting for the main thread included).
    std::size_t serving() const { return active.load(); }
    const std::filesystem::path& path() const { return socketPath; }
    // The uid a connection must come from; this process's by default (a seam for tests).
    void expectUid(uid_t uid) { expectedUid.store(uid); }

  private:
    struct Connection;
    using Clock = std::chrono::steady_clock;

    InstanceServer(std::filesystem::path runtime, InstanceSocket socket, std::optional<HandOver::Folder> held,
                   LogFunction log, std::chrono::milliseconds timeout);
    void serve();
    void accept(std::vector<Connection>& connections);
    bool makeRoom(std::vector<Connection>& connections);
    void finish(std::vector<Connection>& connections, std::size_t at, const std::string& why, bool answer);
    // Hands the connection's links on (to be answered once taken); false when they are refused.
    bool deliver(Connection& connection);
    void answerTaken(std::vector<Connection>& connections);
    bool watchFolder();
    bool makeFolder();
    void keepInPlace();
    void folderChanged();
    void signalReady();

    std::filesystem::path runtime;
    std::filesystem::path socketPath;
    std::optional<InstanceSocket> socket;
    std::optional<HandOver::Folder> held;
    LogFunction log;
    std::chrono::milliseconds timeout;
    std::atomic<uid_t> expectedUid;
    std::atomic<std::size_t> active{0};
    int wakeFd = -1;
    int readyFd = -1;
    int watch = -1;
    int watched = -1;
    std::optional<Clock::time_point> restUntil;
    std::optional<Clock::time_point> recheckAt;
    // The socket, or its folder, could not be made last time it was looked at.
    bool listenFailed = false;
    bool folderFailed = false;
    std::uint64_t nextConnection = 1;

    std::mutex mutex; // guards what follows
    std::deque<Delivery> queue;
    std::vector<std::uint64_t> answered;
    std::size_t heldLinks = 0;
    std::size_t heldBytes = 0;
    bool heldReopen = false;
    bool running = false;
    bool stopping = false;

    std::thread thread;
};

} // namespace wrenlings
