#pragma once

// A private message bus for one test, standing in for the system bus.

#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace wrenlings::testing {

class DbusDaemon {
  public:
    static bool installed() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }

    DbusDaemon() {
        const auto socket = dir_.path() / "bus";
        address_ = "unix:path=" + socket.string();
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                  ("--address=" + address_).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 400 && pid_ > 0 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
