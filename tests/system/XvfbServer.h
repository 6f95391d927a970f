#pragma once

// Starts a private Xvfb for one test binary and stops it at the end.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wrenlings::testing {

class XvfbServer {
  public:
    static bool installed() { return std::filesystem::exists("/usr/bin/Xvfb"); }

    // Empty display() when the server could not start.
    // `without` names extensions the server leaves out, as some X servers do. `displayNumber` is the display
    // to take (a negative one: the first free one).
    explicit XvfbServer(const char* geometry = "1512x982x24", std::vector<std::string> without = {},
                        int displayNumber = -1) {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // Its start-up chatter (trying display numbers that are taken) is not the test's output.
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                dup2(devNull, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            const std::string display = ":" + std::to_string(displayNumber);
            std::vector<const char*> argv{"Xvfb"};
            if (displayNumber >= 0)
                argv.push_back(display.c_str());
            argv.insert(argv.end(),
                        {"-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", geometry, "-noreset"});
            for (const auto& name : without) {
                argv.push_back("-extension");
                argv.push_back(name.c_str());
            }
            argv.push_back(nullptr);
            execv("/usr/bin/Xvfb", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes the display number followed by a line break once it accepts connections.
        std::string number;
        char c = 0;
        for (;;) {
            const ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || c == '\n') {
                break;
            }
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
        }
    }

    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }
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
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace wrenlings::testing
