#pragma once

// A private message bus for one test, standing in for the system bus.

#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace wrenlings::testing {

class DbusDaemon {
  public:
    static bool installed() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }

    // The daemon prints its address only once it listens; the socket file alone appears
    // at bind time, and a client that connects before listen is refused.
    DbusDaemon() {
        const auto socket = dir_.path() / "bus";
        address_ = "unix:path=" + socket.string();
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string printTo = "--print-address=" + std::to_string(fds[1]);
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                  ("--address=" + address_).c_str(), printTo.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Read until the printed line ends, the daemon exits (end of file) or 10 s pass.
        pollfd waitFor{fds[0], POLLIN, 0};
        char buffer[512];
        while (pid_ > 0 && poll(&waitFor, 1, 10000) > 0) {
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0 || std::string_view(buffer, static_cast<std::size_t>(got)).find('\n') !=
                                std::string_view::npos) {
                break;
            }
        }
        close(fds[0]);
    }
    ~DbusDaemon() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    DbusDaemon(const DbusDaemon&) = delete;
    DbusDaemon& operator=(const DbusDaemon&) = delete;

    const std::string& address() const { return address_; }

  private:
    TempDir dir_;
    std::string address_;
    pid_t pid_ = -1;
};

} // namespace wrenlings::testing
