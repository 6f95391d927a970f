#pragma once

// What the tests' X servers and compositors share with every other X server on the machine: the socket
// folder, the display numbers and their lock files. Others run beside the tests (desktops of other users,
// their XWayland, other suites), and a server that does not start says why.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wrenlings::testing {

// XWayland under wlroots takes only the display numbers 0 to 32, and desktops start at 0: the tests' own X
// servers and stand-ins stay above them, each binary from its own point of the range.
inline int firstOwnDisplay() {
    return 100 + static_cast<int>(getpid() % 3000);
}
inline constexpr int lastXWaylandDisplay = 32;

inline constexpr const char* x11SocketFolder = "/tmp/.X11-unix";

// The socket folder as systemd-tmpfiles and an X server run by root make it: root's, 1777. Whoever creates
// it first otherwise owns it (a wlroots compositor of another user makes it its own and 0755), and then no
// XWayland of another user can put its socket there. Empty when it is so or was made so; else why not.
inline std::string prepareX11SocketFolder() {
    const mode_t mask = umask(0);
    mkdir(x11SocketFolder, 01777);
    umask(mask);
    struct stat info {};
    if (lstat(x11SocketFolder, &info) != 0 || !S_ISDIR(info.st_mode))
        return std::string(x11SocketFolder) + " is not a folder";
    if (info.st_uid == 0 && (info.st_mode & 07777) == 01777)
        return {};
    if (geteuid() == 0 && chown(x11SocketFolder, 0, 0) == 0 && chmod(x11SocketFolder, 01777) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string(x11SocketFolder) + " belongs to uid " + std::to_string(info.st_uid) + " with mode " +
           mode + ", not to root with 1777: the X servers of other users cannot make their sockets there";
}

// Whether a display number is seen taken: its lock file or its socket file is there.
inline bool displayLooksTaken(int number) {
    const std::string n = std::to_string(number);
    std::error_code ignored;
    return std::filesystem::exists(std::string(x11SocketFolder) + "/X" + n, ignored) ||
           std::filesystem::exists("/tmp/.X" + n + "-lock", ignored);
}

// Who holds XWayland's display numbers (lock file: owner and process, alive or not; socket file: owner;
// abstract socket), for the message of a compositor that found none.
inline std::string xwaylandDisplaysInUse() {
    // Abstract sockets leave no file: the kernel lists them, by name, with a leading '@'.
    std::set<int> abstract;
    std::ifstream unixSockets("/proc/net/unix");
    const std::string prefix = std::string("@") + x11SocketFolder + "/X";
    for (std::string line; std::getline(unixSockets, line);) {
        const auto at = line.find(prefix);
        if (at != std::string::npos)
            abstract.insert(std::atoi(line.c_str() + at + prefix.size()));
    }
    std::string out;
    for (int number = 0; number <= lastXWaylandDisplay; ++number) {
        const std::string n = std::to_string(number);
        const std::string lock = "/tmp/.X" + n + "-lock";
        const std::string socket = std::string(x11SocketFolder) + "/X" + n;
        struct stat info {};
        std::string line;
        if (lstat(lock.c_str(), &info) == 0) {
            std::ifstream in(lock);
            long pid = 0;
            in >> pid;
            const bool alive = pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
            line += " lock of uid " + std::to_string(info.st_uid) + " for process " + std::to_string(pid) +
                    (alive ? "" : " (gone)");
        }
        if (lstat(socket.c_str(), &info) == 0)
            line += (line.empty() ? " " : ", ") + std::string("socket of uid ") + std::to_string(info.st_uid);
        if (abstract.contains(number))
            line += line.empty() ? " abstract socket" : ", abstract socket";
        if (!line.empty())
            out += "  :" + n + line + "\n";
    }
    return out.empty() ? "  none\n" : out;
}

// The last `lines` lines of a server's log.
inline std::string logTail(const std::filesystem::path& path, std::size_t lines = 150) {
    std::ifstream in(path);
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(std::move(line));
        if (kept.size() > lines)
            kept.erase(kept.begin());
    }
    std::string out;
    for (const auto& line : kept)
        out += "  | " + line + "\n";
    return out.empty() ? "  (empty)\n" : out;
}

} // namespace wrenlings::testing
