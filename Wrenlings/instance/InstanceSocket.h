#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/un.h>

namespace wrenlings {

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
    // The address of `path`, absent when it does not fit in one.
    static std::optional<sockaddr_un> address(const std::filesystem::path& path);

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

} // namespace wrenlings
