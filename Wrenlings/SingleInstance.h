#pragma once

#include "WrenlingsCore/Log.h"

#include <QObject>

#include <chrono>
#include <cstddef>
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

class QLocalSocket;
class QSocketNotifier;

namespace wrenlings {

// The lock that makes this process the one running Wrenlings on its data folder. It is held on the folder
// itself (its directory), so launches that disagree about anything else still meet on it, and removing or
// replacing any file inside cannot free it. Taking it is atomic (two launches at the same instant end with
// exactly one holder) and the kernel drops it when the holder dies, so there is never a stale lock to clean
// up. The holder's id goes to `<app id>.lock` beside it, for the log line of a later launch; that file is
// locked too, so that a copy which knows only that file still meets this one. Plain POSIX: it is taken
// before the application object or any data file.
class InstanceLock {
  public:
    enum class Status { acquired, heldElsewhere, failed };

    // Tries the folder's lock without blocking on it. When another process holds it, waits up to
    // `waitForID` for that process to have written its id (it does so right after taking the lock).
    static InstanceLock take(const std::filesystem::path& folder,
                             std::chrono::milliseconds waitForID = std::chrono::seconds(1));

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock(); // releases the lock (the id file stays, emptied)

    Status status() const { return status_; }
    const std::filesystem::path& folder() const { return folder_; }
    // heldElsewhere: the holder's process id, absent when it could not be read in time.
    std::optional<pid_t> otherPid() const { return otherPid_; }
    // failed: why, for the log.
    const std::string& error() const { return error_; }

  private:
    InstanceLock() = default;
    void release();

    Status status_ = Status::failed;
    std::filesystem::path folder_;
    int folderFd_ = -1;
    int fd_ = -1;
    std::optional<pid_t> otherPid_;
    std::string error_;
};

// A socket listening at a path, made as soon as the lock is held (before the event loop exists) so that
// later launches queue on it from then on. Closing it removes its file while that is still this socket.
class InstanceSocket {
  public:
    // Replaces whatever is at `path` (only the lock holder calls it, so that is a dead copy's leftover).
    static std::expected<InstanceSocket, std::string> listen(const std::filesystem::path& path);
    // Makes the socket only where nothing is at `path`: EEXIST in the error otherwise.
    static std::expected<InstanceSocket, std::string> listenIfAbsent(const std::filesystem::path& path);
    // Whether a process listens at `path` (a socket file nobody serves is a dead copy's leftover).
    static bool answers(const std::filesystem::path& path);

    InstanceSocket(InstanceSocket&& other) noexcept;
    InstanceSocket& operator=(InstanceSocket&& other) noexcept;
    InstanceSocket(const InstanceSocket&) = delete;
    InstanceSocket& operator=(const InstanceSocket&) = delete;
    ~InstanceSocket();

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Whether its file is still at its path.
    bool inPlace() const;

  private:
    InstanceSocket() = default;
    static std::expected<InstanceSocket, std::string> make(const std::filesystem::path& path, bool replace);
    void close();

    int fd_ = -1;
    std::filesystem::path path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Serves the running instance's forwarding socket, and sends a later launch's links to it. The lock that
// decides who runs lives on the data folder, so launches that see different runtime folders still meet
// there; the socket lives in the user's private runtime folder under a name drawn from the data folder (two
// data folders never share one), the peer's uid is checked, every message is bounded, and only a few
// connections are served at once (the others wait in the listen queue, costing no descriptor). Paths are
// used byte for byte, whatever their encoding.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    using Environment = std::map<std::string, std::string>;

    static constexpr std::size_t maxURLs = 100;               // from the command line
    static constexpr std::size_t maxURLBytes = 4096;          // each, from the command line
    static constexpr std::size_t maxMessageBytes = 64 * 1024; // on the socket
    static constexpr std::size_t maxMessagesPerConnection = 100;
    static constexpr std::size_t maxConnectionsAtOnce = 8;
    static constexpr std::chrono::milliseconds connectionTimeout{2000};
    // How long the listener rests after a connection it could not take (out of descriptors, say).
    static constexpr std::chrono::milliseconds acceptRetry{500};
    // How long a later launch waits for the lock's holder to listen (it may have just started).
    static constexpr std::chrono::milliseconds listenWait{5000};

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
        std::optional<InstanceSocket> socket;         // already listening, when it could be made
        int exitStatus = 0;                           // when it does not run
    };
    // Creates the data folder (0700), takes the lock on it and starts listening. A launch that loses (or
    // finds a copy already serving this data folder's socket, whose folder was moved or replaced under it)
    // forwards `urls` to the holder, waiting up to `wait` for it to listen; when they could not be handed
    // over it says so on standard error and ends with a non-zero status. It does not run either way.
    static Claim claim(const std::filesystem::path& dataFolder, const Environment& environment,
                       const std::vector<std::string>& urls, const Logger& log,
                       std::chrono::milliseconds wait = listenWait);

    // The second launch's side: sends "open <url>" for each link, or "reopen" for none, to the instance
    // running on `dataFolder`, waiting up to `wait` for it to listen. Answers whether everything was written
    // before `timeout` (counted after the connection was made). Works without a Qt application.
    static bool forward(const std::filesystem::path& folder, const std::filesystem::path& dataFolder,
                        const std::vector<std::string>& urls, const LogFunction& log,
                        std::chrono::milliseconds timeout = connectionTimeout,
                        std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    // The uid of the process at the other end of a connected local socket.
    static std::optional<uid_t> peerUid(int socketDescriptor);

    // Serves in `runtime` while `lock` is held (its status must be `acquired`). `log` gets one line per
    // refused connection, dropped message or failed accept, never the text of a link.
    SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                   std::chrono::milliseconds timeout = connectionTimeout, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Listens on `socket` when given (claim's), else makes the socket (replacing a stale one), and from
    // then on makes it again whenever its file or folder is removed; the error text for the log otherwise.
    std::expected<void, std::string> listen(std::optional<InstanceSocket> socket = std::nullopt);

    // Closes the socket and removes its file if it is still the one this instance made. Safe to call more
    // than once and from an exit path: it only closes and unlinks.
    void stop();

    // How many connections are being served now.
    std::size_t serving() const { return active; }

    // On the main thread, once per connection when it ends: the links it carried in arrival order (not
    // called when there were none), then `onReopen` when it asked for it.
    std::function<void(std::vector<std::string> urls)> onOpen;
    std::function<void()> onReopen;

    // The uid a connection must come from; this process's by default (a seam for tests).
    uid_t expectedUid;

  private:
    void adopt(InstanceSocket socket);
    void accept();
    void serve(QLocalSocket* socket);
    void ended();
    void watchFolder();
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
};

} // namespace wrenlings
