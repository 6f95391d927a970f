#pragma once

#include "Wrenlings/instance/EarlyServer.h"
#include "Wrenlings/instance/HandOver.h"
#include "Wrenlings/instance/InstanceLock.h"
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
class QTimer;

namespace wrenlings {

// Serves the running instance's forwarding socket, and sends a later launch's links to it (see HandOver for
// the exchange). The lock that decides who runs lives on the data folder, so launches that see different
// runtime folders still meet there, and it names where its holder listens; the socket lives in the user's
// private runtime folder under a name drawn from the data folder (two data folders never share one), the
// peer's uid is checked on both sides, every message is bounded, and only a few connections are served at
// once (the others wait in the listen queue, costing no descriptor). Paths are used byte for byte, whatever
// their encoding.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    using Environment = std::map<std::string, std::string>;

    static constexpr std::size_t maxURLs = 100;      // from the command line
    static constexpr std::size_t maxURLBytes = 4096; // each, from the command line
    static constexpr std::size_t maxMessageBytes = HandOver::Intake::maxMessageBytes; // on the socket
    static constexpr std::size_t maxMessagesPerConnection = HandOver::Intake::maxMessages;
    static constexpr std::size_t maxConnectionsAtOnce = EarlyServer::maxConnectionsAtOnce;
    static constexpr std::chrono::milliseconds connectionTimeout = EarlyServer::connectionTimeout;
    // How long the listener rests after a connection it could not take (out of descriptors, say).
    static constexpr std::chrono::milliseconds acceptRetry = EarlyServer::acceptRetry;
    // How long a later launch waits for the lock's holder to listen (it may have just started).
    static constexpr std::chrono::milliseconds listenWait{5000};
    // How long a later launch waits for the running copy to answer that it holds the links, once connected
    // (a copy that is still starting answers once its event loop runs).
    static constexpr std::chrono::milliseconds answerWait{8000};
    // How long a launch whose links a quitting copy did not take waits for that copy's lock to come free.
    static constexpr std::chrono::milliseconds takeOverWait{10000};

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
        // Already listening, when it could be made, and answering hand-overs until the server takes it over.
        std::unique_ptr<EarlyServer> socket;
        int exitStatus = 0;   // when it does not run
        bool stopped = false; // it does not run: `stop` read ready while it waited for the running copy
    };
    // Creates the data folder (0700), takes the lock on it, starts listening and says where in the lock. A
    // launch that loses (or finds a copy already serving this data folder's socket, whose folder was moved
    // or replaced under it) hands `urls` to the holder wherever it listens (to that process only: whatever
    // else listens where the lock's record points is passed over), waiting up to `wait` for it to
    // listen, and ends with status 0 once the holder answered that it holds them. When the holder quits
    // before that, the launch runs in its place once the lock is free (within `takeOverWait`), and then
    // holds its own links; otherwise (no answer within `answer`, say) it says on standard error that they
    // could not be handed over and ends with a non-zero status. Once `stop` (a descriptor of the caller's,
    // -1: none) reads ready, the waits for the running copy end at once: the launch says so on standard error
    // as one whose links were not handed over (or, sent and unanswered, may have been), and ends with 0.
    static Claim claim(const std::filesystem::path& dataFolder, const Environment& environment,
                       const std::vector<std::string>& urls, const Logger& log,
                       std::chrono::milliseconds wait = listenWait,
                       std::chrono::milliseconds answer = answerWait, int stop = -1);

    // The second launch's side: sends "open <url>" for each link, or "reopen" for none, to the instance
    // running on `dataFolder` with its socket in `folder`, waiting up to `wait` for it to listen. Answers
    // whether the instance said it holds them within `timeout` of the connection. Works without a Qt
    // application.
    static bool forward(const std::filesystem::path& folder, const std::filesystem::path& dataFolder,
                        const std::vector<std::string>& urls, const LogFunction& log,
                        std::chrono::milliseconds timeout = answerWait,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // The uid of the process at the other end of a connected local socket.
    static std::optional<uid_t> peerUid(int socketDescriptor);

    // Serves in `runtime` while `lock` is held (its status must be `acquired`). `log` gets one line per
    // refused connection, dropped message or failed accept, never the text of a link.
    SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                   std::chrono::milliseconds timeout = connectionTimeout, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Listens on `socket` when given (claim's), else makes the socket (replacing a stale one), and from
    // then on makes it again whenever its file or folder is gone (also when that happened before the
    // watch began); the error text for the log otherwise.
    std::expected<void, std::string> listen(std::optional<InstanceSocket> socket = std::nullopt);
    // Takes the socket over from the claim's early server; the links it holds reach `onOpen` and `onReopen`
    // on the next turn of the event loop, after what the launch itself opens.
    std::expected<void, std::string> listen(std::unique_ptr<EarlyServer> early);

    // Takes no more hand-overs: closes the socket (removing its file if it is still the one this instance
    // made) and every connection still being served, unanswered and untaken, so that their launches run in
    // this copy's place. Safe to call more than once and from an exit path: it only closes and unlinks.
    void stop();

    // How many connections are being served now.
    std::size_t serving() const { return active; }

    // On the main thread, once per connection when it ends, before it is answered: the links it carried in
    // arrival order (not called when there were none), then `onReopen` when it asked for it.
    std::function<void(std::vector<std::string> urls)> onOpen;
    std::function<void()> onReopen;

    // The uid a connection must come from; this process's by default (a seam for tests).
    uid_t expectedUid;

  private:
    struct Connection;

    void adopt(InstanceSocket socket);
    void accept();
    bool makeRoom();
    void serve(int fd);
    void read(std::uint64_t id);
    void finish(std::uint64_t id, const std::string& why, bool answer);
    void ended();
    bool watchFolder();
    bool makeFolder();
    void keepInPlace();
    void folderChanged();

    InstanceLock lock;
    std::filesystem::path runtime;
    LogFunction log;
    std::chrono::milliseconds timeout;
    std::filesystem::path socketFile;
    std::optional<InstanceSocket> socket;
    QSocketNotifier* notifier = nullptr;
    int watch = -1;
    int watched = -1;
    QSocketNotifier* watchNotifier = nullptr;
    bool resting = false;
    bool stopped = false;
    std::size_t active = 0;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::uint64_t nextConnection = 0;
};

} // namespace wrenlings
