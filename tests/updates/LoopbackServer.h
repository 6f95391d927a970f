/*
 * Starts http_server.py under the configured Python as a child process on construction and stops
 * it on destruction, so each test gets a server with its own port and folder. The child prints its
 * port as the first line on stdout, which the constructor reads through a pipe. Served files,
 * per-path rules and the access log all live in dir_, so tests steer the server by writing files
 * and read its requests back from the log.
 */
#pragma once

// The test HTTP server (http_server.py) on 127.0.0.1, serving a folder of its own, for one test.

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// posix_spawn takes the child's environment explicitly; passing environ gives it this process's
// environment.
extern char** environ;

namespace wrenlings::testing {

class LoopbackServer {
  public:
    LoopbackServer() {
        rulesFile_ = dir_.write("rules.json", "{}");
        logFile_ = dir_.write("access.log", "");
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            ADD_FAILURE() << "no pipe for the test server";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the child's stdout goes into the pipe, and the child drops the read end so only the
        // parent holds it.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const std::string script = WRENLINGS_SOURCE_DIR "/tests/updates/http_server.py";
        const std::string root = (dir_ / "www").string();
        std::filesystem::create_directories(root);
        std::vector<std::string> args = {WRENLINGS_PYTHON3, script, root, rulesFile_.string(),
                                         logFile_.string()};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so WRENLINGS_PYTHON3 must name the interpreter's file;
        // a failed spawn leaves pid_ at -1, which skips the read loop and the kill.
        if (posix_spawn(&pid_, WRENLINGS_PYTHON3, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        // The port is the first line; wait for it at most ten seconds.
        std::string line;
        pollfd fd{pipeFds[0], POLLIN, 0};
        // Stops at the first newline, a poll timeout or a poll error, whichever comes first; bytes
        // after the newline are ignored.
        while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&fd, 1, 10'000) > 0) {
            char buffer[64];
            const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
            // The parent has closed its write end, so a child that exits before printing makes
            // read return 0 and ends the loop.
            if (n <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        // atoi reads the digits up to the newline; no output or non-numeric text gives 0, which
        // counts as a failed start.
        port_ = std::atoi(line.c_str());
        if (port_ <= 0) {
            ADD_FAILURE() << "the test server did not start";
        }
    }
    ~LoopbackServer() {
        // SIGTERM, then waitpid, so the child is reaped before dir_ and its files are destroyed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(std::string_view path) const { return base() + std::string(path); }

    // A file the server hands out at "/<relative>".
    void serve(std::string_view relative, std::string_view bytes) const {
        dir_.write("www/" + std::string(relative), bytes);
    }
    // The per-path rules (see http_server.py), as a JSON object text.
    void setRules(std::string_view json) const { dir_.write("rules.json", json); }

    // "GET <path> <user agent>" per request so far.
    std::vector<std::string> requests() const {
        // Reopens the log on every call, so it returns every line written so far.
        std::ifstream in(logFile_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    TempDir dir_;
    std::filesystem::path rulesFile_;
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace wrenlings::testing
