#pragma once

#include "Wrenlings/instance/HandOver.h"
#include "Wrenlings/instance/InstanceLock.h"
#include "Wrenlings/instance/InstanceServer.h"
#include "Wrenlings/instance/InstanceSocket.h"
#include "WrenlingsCore/Log.h"

#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;

namespace wrenlings {

// Decides which launch runs, sends a later launch's links to the running copy (see HandOver for the
// exchange), and hands what the copy's server (InstanceServer) takes to the main thread. The lock that
// decides who runs lives on the data folder, so launches that see different runtime folders still meet there,
// and it names where its holder listens; the socket lives in the user's private runtime folder under a name
// drawn from the data folder (two data folders never share one), the peer's uid is checked on both sides,
// every message is bounded, and only a few connections are served at once (the others wait in the listen
// queue, costing no descriptor). Paths are used byte for byte, whatever their encoding.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    using Environment = std::map<std::string, std::string>;

    static constexpr std::size_t maxURLs = 100;      // from the command line
    static constexpr std::size_t maxURLBytes = 4096; // each, from the command line
    static constexpr std::size_t maxMessageBytes = HandOver::Intake::maxMessageBytes; // on the socket
    static constexpr std::size_t maxMessagesPerConnection = HandOver::Intake::maxMessages;
    static constexpr std::size_t maxConnectionsAtOnce = InstanceServer::maxConnectionsAtOnce;
    static constexpr std::chrono::milliseconds connectionTimeout = InstanceServer::connectionTimeout;
    // How long the listener rests after a connection it could not take (out of descriptors, say).
    static constexpr std::chrono::milliseconds acceptRetry = InstanceServer::acceptRetry;
    // How long a later launch waits for the lock's holder to listen (it may have just started).
    static constexpr std::chrono::milliseconds listenWait{5000};
    // How long a later launch waits for the running copy to answer that it holds the links, once connected
    // (a copy that is still starting answers once its event loop runs).
    static constexpr std::chrono::milliseconds answerWait{8000};
    // How long a launch whose links a quitting copy did not take waits for that copy's lock to come free.
    static constexpr std::chrono::milliseconds takeOverWait{10000};
    // What a launch ends with when it sent its links whole and the copy did not say it holds them: they may
    // arrive, and sending them again may open them twice.
    static constexpr int unconfirmedStatus = 4;
    // The fewest descriptors the app runs with: its toolkit, display, bus and sound connections, its files,
    // and the connections of later launches. Below it the copy would fail midway, holding launches' links.
    static constexpr std::size_t descriptorsNeeded = 128;

    // The folder of the socket: see RuntimeFolder::find.
    static std::expected<std::filesystem::path, std::string> runtimeFolder(const Environment& environment);
    // The socket for the data folder `dataFolder` in the runtime folder `folder`: its name carries a hash of
    // the data folder's canonical path.
    static std::filesystem::path socketPath(const std::filesystem::path& folder,
                                            const std::filesystem::path& dataFolder);

    // The log line of a launch that finds another instance running.
    static std::string anotherRunningLine(std::optional<pid_t> pid);

    // The command line's links (argv[1] on): at most `maxURLs`, each valid UTF-8 of at most `maxURLBytes`;
    // the others are dropped and logged by their length only.
    static std::vector<std::string> urlArguments(std::span<const char* const> arguments,
                                                 const LogFunction& log);

    // Raises this process's soft limit of open descriptors to its hard limit. Before any thread starts.
    static void raiseDescriptorLimit();

    // What a launch decides before it reads any data file: whether it is the one to run.
    struct Claim {
        std::optional<InstanceLock> lock;             // held: this process runs
        std::optional<std::filesystem::path> runtime; // where its socket goes; absent: none could be had
        // Already listening, when it could be made, and answering hand-overs for the whole run.
        std::unique_ptr<InstanceServer> server;
        int exitStatus = 0;   // when it does not run
        bool stopped = false; // it does not run: `stop` read ready while it waited for the running copy
    };
    // Creates the data folder (0700), takes the lock on it, starts listening and says where in the lock. A
    // launch that loses (or finds a copy already serving this data folder's socket, whose folder was moved
    // or replaced under it) hands `urls` to the holder wherever it listens (to that process only: whatever
    // else listens where the lock's record points is passed over), waiting up to `wait` for it to
    // listen, and ends with status 0 once the holder answered that it holds them. When the holder quits
    // before that, the launch runs in its place once the lock is free (within `takeOverWait`), and then
    // holds its own links; otherwise it says on standard error that they could not be handed over and ends
    // with a non-zero status: `unconfirmedStatus` when they were sent whole and no answer came within
    // `answer`, as they may have been. A launch that holds the lock where the process may open fewer than
    // `descriptorsNeeded` descriptors says so and ends with 1 before it answers anyone. Once `stop` (a
    // descriptor of the caller's, -1: none) reads ready, the waits for the running copy end at once: the
    // launch says so on standard error as one whose links were not handed over (or, sent and unanswered, may
    // have been), and ends with 0.
    static Claim claim(const std::filesystem::path& dataFolder, const Environment& environment,
                       const std::vector<std::string>& urls, const Logger& log,
                       std::chrono::milliseconds wait = listenWait,
                       std::chrono::milliseconds answer = answerWait, int stop = -1);

    // Serves in `runtime` while `lock` is held (its status must be `acquired`). `log` gets one line per
    // refused connection, dropped message or failed accept, never the text of a link.
    SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                   std::chrono::milliseconds timeout = connectionTimeout, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands what launches give the copy to `onOpen` and `onReopen` from now on, on the main thread: through
    // `server` when given (the claim's, which answered since the lock was held; what it held arrives on the
    // next turn of the event loop, after what the launch itself opens), else through a server made now as the
    // claim makes one. The error text for the log otherwise.
    std::expected<void, std::string> listen(std::unique_ptr<InstanceServer> server = nullptr);

    // Takes no more hand-overs: see InstanceServer::stop. Safe to call more than once.
    void stop();

    // How many connections are being served now.
    std::size_t serving() const { return server ? server->serving() : 0; }
    // The uid a connection must come from; this process's by default (a seam for tests).
    void expectUid(uid_t uid);

    // On the main thread, once per connection that ended its side in time and within bounds, as it is
    // answered: the links it carried in arrival order (not called when there were none), then `onReopen` when
    // it asked for it.
    std::function<void(std::vector<std::string> urls)> onOpen;
    std::function<void()> onReopen;

  private:
    void deliver();

    InstanceLock lock;
    std::filesystem::path runtime;
    LogFunction log;
    std::chrono::milliseconds timeout;
    std::unique_ptr<InstanceServer> server;
    QSocketNotifier* notifier = nullptr;
};

} // namespace wrenlings
