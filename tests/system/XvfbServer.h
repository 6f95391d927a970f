#pragma once

// Starts a private Xvfb for one test binary and stops it at the end.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/system/X11Displays.h"

namespace wrenlings::testing {

class XvfbServer {
  public:
    static bool installed() { return std::filesystem::exists("/usr/bin/Xvfb"); }

    // Empty display() when the server could not start; failure() then says why.
    // `without` names extensions the server leaves out, as some X servers do. `displayNumber` is the display
    // to take (a negative one: a free one of the tests' own, above those XWayland and desktops take).
    // `resets`: the server resets when its last client leaves, as X servers do unless told otherwise.
    explicit XvfbServer(const char* geometry = "1512x982x24", std::vector<std::string> without = {},
                        int displayNumber = -1, bool resets = false)
        : resets_(resets) {
        folderProblem_ = prepareX11SocketFolder();
        std::string log = (std::filesystem::temp_directory_path() / "wrenlings-xvfb.XXXXXX").string();
        const int logFd = mkstemp(log.data());
        if (logFd < 0)
            return;
        log_ = log;
        if (displayNumber >= 0) {
            start(displayNumber, geometry, without, logFd);
        } else {
            // Another server may take a number between the look and the start: the start then fails (the
            // number is named, so Xvfb honours its lock and its socket) and the next one is tried.
            for (int number = firstOwnDisplay(), tries = 0; display_.empty() && tries < 20; ++number) {
                if (displayLooksTaken(number))
                    continue;
                ++tries;
                start(number, geometry, without, logFd);
            }
        }
        close(logFd);
    }

    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (!log_.empty())
            std::filesystem::remove(log_);
    }

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }
    // Why the server did not start: its own log, and the socket folder when that is at fault.
    std::string failure() const {
        return "Xvfb did not start" + (folderProblem_.empty() ? "" : "; " + folderProblem_) + "\nIts log:\n" +
               logTail(log_);
    }
    // For tests that stop and continue the server (SIGSTOP, SIGCONT) as a hung one would behave.
    pid_t pid() const { return pid_; }
    // Stops the server as a hung one would be, and returns once it is stopped: a stop sent to another process
    // lands only when the kernel next schedules it, and a busy machine lets it answer a request meanwhile.
    bool freeze() const {
        kill(pid_, SIGSTOP);
        for (int i = 0; i < 1000; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto end = line.rfind(')');
            if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'T')
                return true;
            usleep(10000);
        }
        return false;
    }

  private:
    void start(int number, const char* geometry, const std::vector<std::string>& without, int logFd) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const std::string display = ":" + std::to_string(number);
        std::vector<const char*> argv{"Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten",
                                      "tcp",  "-screen",       "0",          geometry};
        if (!resets_)
            argv.push_back("-noreset");
        for (const auto& name : without) {
            argv.push_back("-extension");
            argv.push_back(name.c_str());
        }
        argv.push_back(nullptr);
        const std::string attempt = "-- Xvfb " + display + "\n";
        (void)!write(logFd, attempt.data(), attempt.size());
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            dup2(logFd, 1);
            dup2(logFd, 2);
            execv("/usr/bin/Xvfb", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes the display number followed by a line break once it accepts connections, and ends
        // without a word when the number is taken.
        std::string written;
        char c = 0;
        for (;;) {
            const ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || c == '\n') {
                break;
            }
            written.push_back(c);
        }
        close(fds[0]);
        if (written.empty()) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return;
        }
        display_ = ":" + written;
    }

    bool resets_ = false;
    pid_t pid_ = -1;
    std::string display_;
    std::string folderProblem_;
    std::filesystem::path log_;
};

} // namespace wrenlings::testing
