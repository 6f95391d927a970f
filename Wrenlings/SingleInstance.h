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

// The lock that makes this process the one running Wrenlings on its data folder (it is taken in that
// folder, so launches that disagree about anything else still meet on it). Taking it is atomic (two launches
// at the same instant end with exactly one holder) and the kernel drops it when the holder dies, so there is
// never a stale lock to clean up. Plain POSIX: it is taken before the application object or any data file.
class InstanceLock {
  public:
    enum class Status { acquired, heldElsewhere, failed };

    // Tries `<folder>/<app id>.lock` without blocking on it. When another process holds it, waits up to
    // `waitForID` for that process to have written its id (it does so right after taking the lock).
    static InstanceLock take(const std::filesystem::path& folder,
                             std::chrono::milliseconds waitForID = std::chrono::seconds(1));

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock(); // releases the lock (the file stays, emptied)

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
    int fd_ = -1;
    std::optional<pid_t> otherPid_;
    std::string error_;
};

// Serves the running instance's forwarding socket, and sends a later launch's links to it. The lock that
// decides who runs lives in the data folder, so launches that see different runtime folders still meet
// there; the socket lives in the user's private runtime folder, the peer's uid is checked, and every
// message is bounded. Paths are used byte for byte, whatever their encoding.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    using Environment = std::map<std::string, std::string>;

    static constexpr std::size_t maxURLs = 100;               // from the command line
    static constexpr std::size_t maxURLBytes = 4096;          // each, from the command line
    static constexpr std::size_t maxMessageBytes = 64 * 1024; // on the socket
    static constexpr std::size_t maxMessagesPerConnection = 100;
    static constexpr std::chrono::milliseconds connectionTimeout{2000};
    // How long the listener rests after a connection it could not take (out of descriptors, say).
    static constexpr std::chrono::milliseconds acceptRetry{500};

    // The folder of the socket: $XDG_RUNTIME_DIR when it is absolute, a directory owned by this user and
    // writable by no one else; else ~/.cache/<app id>, created 0700 and checked the same way.
    static std::expected<std::filesystem::path, std::string> runtimeFolder(const Environment& environment);
    static std::filesystem::path socketPath(const std::filesystem::path& folder);

    // The log line of a launch that finds another instance running.
    static std::string anotherRunningLine(std::optional<pid_t> pid);

    // The command line's links (argv[1] on): at most `maxURLs`, each valid UTF-8 of at most `maxURLBytes`;
    // the others are dropped and logged by their length only.
    static std::vector<std::string> urlArguments(std::span<const char* const> arguments,
                                                 const LogFunction& log);

    // What a launch decides before it reads any data file: whether it is the one to run.
    struct Claim {
        std::optional<InstanceLock> lock;             // held: this process runs
        std::optional<std::filesystem::path> runtime; // where its socket goes; absent: none could be had
        int exitStatus = 0;                           // when it does not run
    };
    // Creates the data folder (0700) and takes the lock inside it. A launch that loses forwards `urls`
    // to the holder through the socket in its runtime folder, or says why it could not, and does not run.
    static Claim claim(const std::filesystem::path& dataFolder, const Environment& environment,
                       const std::vector<std::string>& urls, const Logger& log);

    // The second launch's side: sends "open <url>" for each link, or "reopen" for none, to the running
    // instance. Answers whether everything was written before `timeout`. Works without a Qt application.
    static bool forward(const std::filesystem::path& folder, const std::vector<std::string>& urls,
                        const LogFunction& log, std::chrono::milliseconds timeout = connectionTimeout);

    // The uid of the process at the other end of a connected local socket.
    static std::optional<uid_t> peerUid(int socketDescriptor);

    // Serves in `runtime` while `lock` is held (its status must be `acquired`). `log` gets one line per
    // refused connection, dropped message or failed accept, never the text of a link.
    SingleInstance(InstanceLock lock, std::filesystem::path runtime, LogFunction log,
                   std::chrono::milliseconds timeout = connectionTimeout, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Replaces a stale socket left by a dead instance and listens; the error text for the log otherwise.
    std::expected<void, std::string> listen();

    // Closes the socket and removes its file if it is still the one this instance made. Safe to call more
    // than once and from an exit path: it only closes and unlinks.
    void stop();

    // On the main thread, once per connection when it ends: the links it carried in arrival order (not
    // called when there were none), then `onReopen` when it asked for it.
    std::function<void(std::vector<std::string> urls)> onOpen;
    std::function<void()> onReopen;

    // The uid a connection must come from; this process's by default (a seam for tests).
    uid_t expectedUid;

  private:
    void accept();
    void serve(QLocalSocket* socket);

    InstanceLock lock;
    std::filesystem::path runtime;
    LogFunction log;
    std::chrono::milliseconds timeout;
    int listener = -1;
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    QSocketNotifier* notifier = nullptr;
    bool resting = false;
};

} // namespace wrenlings
