#pragma once

// A private PulseAudio server for one test binary: a silent output, a silent input named "mic", and
// a socket in a temporary folder.

#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wrenlings::testing {

class PulseServer {
  public:
    static bool installed() { return std::filesystem::exists("/usr/bin/pulseaudio"); }

    PulseServer() {
        socket_ = (dir_.path() / "native").string();
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", dir_.path().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
            const std::string unix = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
            execl("/usr/bin/pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--use-pid-file=no",
                  "--exit-idle-time=-1", "--disable-shm=yes", "--log-target=stderr", "--log-level=0",
                  "--load=module-null-sink sink_name=speakers", "--load=module-null-source source_name=mic",
                  ("--load=" + unix).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready once the socket accepts a client; pactl asks it.
        const std::string probe = "PULSE_SERVER=" + server() + " pactl info >/dev/null 2>&1";
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            if (std::filesystem::exists(socket_) && std::system(probe.c_str()) == 0) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~PulseServer() {
        for (pid_t client : clients_) {
            kill(client, SIGKILL);
            waitpid(client, nullptr, 0);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool ready() const { return ready_; }
    std::string server() const { return "unix:" + socket_; }

    // Runs parecord from `device` in a child process; answers its pid.
    pid_t record(const std::string& device) {
        const pid_t child = fork();
        if (child == 0) {
            setenv("PULSE_SERVER", server().c_str(), 1);
            execl("/usr/bin/parecord", "parecord", "--raw", ("--device=" + device).c_str(), "/dev/null",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        clients_.push_back(child);
        return child;
    }

    // The server stops answering, then dies: what a crash of the sound server looks like to its clients.
    void freeze() { kill(pid_, SIGSTOP); }
    void crash() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    void stop(pid_t client) {
        kill(client, SIGKILL);
        waitpid(client, nullptr, 0);
        std::erase(clients_, client);
    }

  private:
    TempDir dir_;
    std::string socket_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::vector<pid_t> clients_;
};

} // namespace wrenlings::testing
