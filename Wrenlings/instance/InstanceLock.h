#pragma once

#include "Wrenlings/instance/HandOver.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace wrenlings {

// The lock that makes this process the one running Wrenlings on its data folder. It is held on the folder
// itself (its directory), so launches that disagree about anything else still meet on it, and removing or
// replacing any file inside cannot free it. Taking it is atomic (two launches at the same instant end with
// exactly one holder) and the kernel drops it when the holder dies, so there is never a stale lock to clean
// up. The holder's id goes to `<app id>.lock` beside it, for the log line of a later launch, and then where
// it listens, so that a later launch finds it whatever runtime folder that launch sees; that file is locked
// too, so that a copy which knows only that file still meets this one. Plain POSIX: it is taken before the
// application object or any data file.
class InstanceLock {
  public:
    enum class Status { acquired, heldElsewhere, failed };

    // Tries the folder's lock without blocking on it. When another process holds it, waits up to
    // `waitForID` for that process to have written its id (it does so right after taking the lock), or less
    // once `stop` reads ready.
    static InstanceLock take(const std::filesystem::path& folder,
                             std::chrono::milliseconds waitForID = std::chrono::seconds(1), int stop = -1);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock(); // releases the lock (the id file stays, emptied)

    Status status() const { return status_; }
    const std::filesystem::path& folder() const { return folder_; }
    // heldElsewhere: the holder's process id (the kernel's record of who holds the folder, else the id in
    // the file), absent when it could not be read in time.
    std::optional<pid_t> otherPid() const { return otherPid_; }
    // The folder the lock is on, as the kernel knows it (absent when it could not be opened).
    const std::optional<HandOver::Folder>& identity() const { return identity_; }
    // heldElsewhere: the socket the holder said it listens on, absent when it has not said (yet).
    const std::optional<std::filesystem::path>& otherSocket() const { return otherSocket_; }
    // failed: why, for the log.
    const std::string& error() const { return error_; }
    // What the log should tell besides: the record was found to be something else than a file, and made
    // again (acquired) or left for the next copy to run (heldElsewhere). Empty otherwise.
    const std::string& notice() const { return notice_; }

    // acquired: writes `socket` beside the id, as where this copy listens.
    void announce(const std::filesystem::path& socket);

  private:
    InstanceLock() = default;
    void release();
    void readHolder();
    std::expected<void, std::string> remakeRecord(const std::string& name, const std::string& kind);

    Status status_ = Status::failed;
    std::filesystem::path folder_;
    int folderFd_ = -1;
    int fd_ = -1;
    std::optional<HandOver::Folder> identity_;
    std::optional<pid_t> otherPid_;
    std::optional<std::filesystem::path> otherSocket_;
    std::string error_;
    std::string notice_;
};

} // namespace wrenlings
