#pragma once

// Headless Wayland compositors with XWayland for one test, and the native clients that run on them.
// Compositors that refuse to run as root run as an unprivileged user made for the tests, in a runtime
// folder of its own (0700); the test process, being root there, still reaches their sockets. One that does
// not start says why: its log (with XWayland's), and who holds the X display numbers XWayland could take.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/system/X11Displays.h"

namespace wrenlings::testing {

class WaylandCompositor {
  public:
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    virtual ~WaylandCompositor() {
        for (const pid_t client : clients_) {
            stopProcess(client);
        }
        stopProcess(pid_);
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
        std::filesystem::remove_all(clientRuntime_, ignored);
    }

    // As root, makes the account that compositors refusing root run as, unless it exists: "" when it is
    // there, else what making it said. A test that hides /tmp (where the source tree may lie) makes it
    // before.
    static std::string makeAccount() {
        if (getpwnam(accountName) != nullptr) {
            return {};
        }
        std::string said = (std::filesystem::temp_directory_path() / "wrenlings-account.XXXXXX").string();
        const int fd = mkstemp(said.data());
        if (fd < 0) {
            said = "/dev/null";
        } else {
            close(fd);
        }
        const pid_t pid =
            launch({"/bin/bash", WRENLINGS_SOURCE_DIR "/tests/support/compositor-account.sh", accountName},
                   {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}, std::nullopt, said);
        if (pid > 0) {
            waitpid(pid, nullptr, 0);
        }
        const std::string problem = getpwnam(accountName) != nullptr ? "" : logTail(said, 10);
        if (fd >= 0) {
            std::error_code ignored;
            std::filesystem::remove(said, ignored);
        }
        return problem;
    }

    // Empty when the compositor did not start; failure() then says why.
    const std::string& socket() const { return socket_; }
    const std::string& display() const { return display_; }
    const std::filesystem::path& runtime() const { return runtime_; }

    std::string failure() const {
        return name_ + " did not start: " + reason_ + (folderProblem_.empty() ? "" : "; " + folderProblem_) +
               "\nIts log and XWayland's:\n" + logTail(runtime_ / "compositor.log") +
               "What xhost said last:\n" + logTail(runtime_ / "xhost.log", 10) +
               "X display numbers XWayland may take that are in use:\n" + xwaylandDisplaysInUse();
    }

    // Starts a client of the compositor (as the test's own user); ends with the compositor.
    pid_t spawn(std::vector<std::string> argv, std::map<std::string, std::string> extraEnv = {}) {
        auto env = clientEnvironment();
        for (auto& [key, value] : extraEnv) {
            env[key] = value;
        }
        const pid_t pid = launch(argv, env, std::nullopt, clientLog(clients_.size()));
        if (pid > 0) {
            clients_.push_back(pid);
        }
        return pid;
    }

    // For a failure's message: each client started, whether it still runs, and the end of what it said.
    std::string clientsSaid() const {
        std::string out;
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            siginfo_t info{};
            // Not reaped here: the compositor's end still waits for it.
            const bool ended =
                waitid(P_PID, static_cast<id_t>(clients_[i]), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == clients_[i];
            out += "client " + std::to_string(i) + " (pid " + std::to_string(clients_[i]) + ") " +
                   (ended ? "ended with " + std::to_string(info.si_status) : std::string("runs")) +
                   "; it said:\n" + logTail(clientLog(i), 20);
        }
        return out;
    }

    // Runs a client to its end; its exit status, -1 when it could not run. What it printed goes to
    // `output` when one is given.
    int run(std::vector<std::string> argv, std::string* output = nullptr) {
        const auto path = output ? clientRuntime_ / "output.txt" : std::filesystem::path("/dev/null");
        const pid_t pid = launch(argv, clientEnvironment(), std::nullopt, path);
        if (pid <= 0) {
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (output) {
            std::ifstream in(path);
            output->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  protected:
    // `ownUser`: the compositor refuses root, so it runs as the test user when the test is root.
    WaylandCompositor(std::string name, bool ownUser) : name_(std::move(name)) {
        folderProblem_ = prepareX11SocketFolder();
        runtime_ = makeFolder("wrenlings-compositor.XXXXXX");
        clientRuntime_ = makeFolder("wrenlings-client.XXXXXX");
        if (ownUser && geteuid() == 0) {
            account_ = compositorAccount();
            if (account_ && chown(runtime_.c_str(), account_->first, account_->second) != 0) {
                account_.reset();
            }
        }
    }

    // Starts the compositor; its start-up command writes "<wayland socket> <X display>" to `ready`.
    void startCompositor(const std::vector<std::string>& argv, std::map<std::string, std::string> env) {
        if (!reason_.empty()) {
            return;
        }
        env.try_emplace("HOME", runtime_.string());
        env.try_emplace("XDG_RUNTIME_DIR", runtime_.string());
        env.try_emplace("PATH", "/usr/bin:/bin");
        pid_ = launch(argv, env, account_, runtime_ / "compositor.log");
        if (pid_ <= 0) {
            reason_ = "it could not be run";
            return;
        }
        const auto ready = runtime_ / "ready";
        const auto unready = runtime_ / "unready";
        // Bounds a start that never comes; a loaded machine may take tens of seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!std::filesystem::exists(ready)) {
            if (std::filesystem::exists(unready)) {
                std::ifstream said(unready);
                std::getline(said, reason_);
                return;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                reason_ = WIFSIGNALED(status) ? "it was ended by signal " + std::to_string(WTERMSIG(status))
                                              : "it ended with status " + std::to_string(WEXITSTATUS(status));
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                reason_ = "it was not ready within 90 seconds";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::ifstream in(ready);
        std::string name;
        in >> name >> display_;
        if (!name.empty()) {
            socket_ = name.front() == '/' ? name : (runtime_ / name).string();
        }
    }

    // Writes a file in the compositor's folder that the compositor's user can read.
    std::filesystem::path writeFile(const std::string& name, const std::string& text) {
        const auto path = runtime_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
        if (account_) {
            (void)!chown(path.c_str(), account_->first, account_->second);
        }
        return path;
    }

    // The command that reports readiness, for a compositor's start-up script.
    // `then` runs after it, in the same shell.
    std::string readyCommand(const std::string& then = "") const {
        const auto ready = (runtime_ / "ready").string();
        const auto unready = (runtime_ / "unready").string();
        const auto xhost = (runtime_ / "xhost.log").string();
        // XWayland admits only the compositor's user; the test, root, reads the windows too. The compositor
        // is ready only once that is granted: xhost fails while XWayland is still starting (it may take
        // seconds on a busy machine), so it is tried again, for at most a minute. A compositor that set no
        // display found none to take, and waits for nothing.
        return "sh -c 'unready() { echo \"$1\" > " + unready + ".part && mv " + unready + ".part " + unready +
               "; exit 1; }; [ -n \"$DISPLAY\" ] || unready \"no X display was set: XWayland took none\"; "
               "n=0; until xhost +si:localuser:root >" +
               xhost +
               " 2>&1; do n=$((n+1)); [ $n -lt 300 ] || unready \"xhost on $DISPLAY failed for a minute\"; "
               "sleep 0.2; done; echo \"$WAYLAND_DISPLAY $DISPLAY\" > " +
               ready + ".part && mv " + ready + ".part " + ready + then + "'";
    }

    std::map<std::string, std::string> clientEnvironment() const {
        return {{"WAYLAND_DISPLAY", socket_},
                {"DISPLAY", display_},
                {"XDG_RUNTIME_DIR", clientRuntime_.string()},
                {"HOME", clientRuntime_.string()},
                {"LANG", "C.UTF-8"},
                {"PATH", "/usr/bin:/bin"}};
    }

    std::filesystem::path runtime_;
    std::filesystem::path clientRuntime_;
    std::string name_;
    std::string folderProblem_;
    // Why it did not start.
    std::string reason_;

  private:
    using Account = std::pair<uid_t, gid_t>;
    static constexpr const char* accountName = "wrenlings-compositor";

    std::filesystem::path clientLog(std::size_t index) const {
        return clientRuntime_ / ("client-" + std::to_string(index) + ".log");
    }

    static std::filesystem::path makeFolder(const char* pattern) {
        std::string path = (std::filesystem::temp_directory_path() / pattern).string();
        if (mkdtemp(path.data()) == nullptr) {
            return {};
        }
        chmod(path.c_str(), 0700);
        return path;
    }

    // The account a compositor that refuses root runs as, made where it is missing; absent, with reason_
    // saying why, when it cannot be had.
    std::optional<Account> compositorAccount() {
        const std::string problem = makeAccount();
        const passwd* entry = getpwnam(accountName);
        if (entry == nullptr) {
            reason_ = std::string("its account ") + accountName +
                      ", which it runs as under root, could not be made:\n" + problem;
            return std::nullopt;
        }
        return Account{entry->pw_uid, entry->pw_gid};
    }

    // Its output goes to `log`.
    static pid_t launch(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                        std::optional<Account> as, const std::filesystem::path& log) {
        std::vector<std::string> entries;
        for (const auto& [key, value] : env) {
            entries.push_back(key + "=" + value);
        }
        const pid_t pid = fork();
        if (pid != 0) {
            return pid;
        }
        setpgid(0, 0);
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        if (as && (setgroups(0, nullptr) != 0 || setgid(as->second) != 0 || setuid(as->first) != 0)) {
            _exit(126);
        }
        std::vector<char*> args;
        for (const auto& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : entries) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }

    static void stopProcess(pid_t pid) {
        if (pid <= 0) {
            return;
        }
        // The whole group: a compositor's XWayland and a client's children end with it.
        kill(-pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(pid, nullptr, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::optional<Account> account_;
    pid_t pid_ = -1;
    std::string socket_;
    std::string display_;
    std::vector<pid_t> clients_;
};

// sway, headless, with XWayland, on `outputs` monitors side by side (HEADLESS-1 leftmost).
class SwayCompositor final : public WaylandCompositor {
  public:
    static bool installed() { return std::filesystem::exists("/usr/bin/sway"); }

    explicit SwayCompositor(int outputs = 1) : WaylandCompositor("sway", true) {
        const auto config = writeFile("config", "xwayland enable\n"
                                                "exec " +
                                                    readyCommand() + "\n");
        startCompositor({"/usr/bin/sway", "-c", config.string()},
                        {{"WLR_BACKENDS", "headless"},
                         {"WLR_HEADLESS_OUTPUTS", std::to_string(outputs)},
                         {"WLR_LIBINPUT_NO_DEVICES", "1"},
                         {"WLR_RENDERER", "pixman"}});
    }

    // Runs a sway command through its IPC socket; true when sway accepted it.
    bool command(const std::string& text) {
        const auto socket = ipcSocket();
        return !socket.empty() && run({"/usr/bin/swaymsg", "-s", socket, text}) == 0;
    }

    // sway's outputs, workspaces and windows as it lists them, for a failure's message: the fields that say
    // which one has the focus and what runs there.
    std::string tree() {
        const auto socket = ipcSocket();
        std::string json;
        if (socket.empty() || run({"/usr/bin/swaymsg", "-s", socket, "-t", "get_tree", "-p"}, &json) != 0) {
            return "(sway did not list its windows)\n";
        }
        std::istringstream lines(json);
        std::string out = "sway's tree:\n";
        for (std::string line; std::getline(lines, line);) {
            for (const char* key : {"\"type\"", "\"name\"", "\"focused\"", "\"app_id\"", "\"pid\"",
                                    "\"fullscreen_mode\"", "\"visible\""}) {
                if (line.find(key) == line.find_first_not_of(' ')) {
                    out += line + "\n";
                }
            }
        }
        return out;
    }

  private:
    std::string ipcSocket() const {
        for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
            if (entry.path().filename().string().starts_with("sway-ipc.")) {
                return entry.path().string();
            }
        }
        return {};
    }
};

// KWin, headless (its virtual backend), with XWayland and a session bus of its own. The installed binary
// carries a file capability that sandboxes may refuse to execute, so a plain copy runs. The test binary
// is granted KWin's window list the way the application is: through a desktop file naming it.
class KWinCompositor final : public WaylandCompositor {
  public:
    static bool installed() {
        return std::filesystem::exists("/usr/bin/kwin_wayland") &&
               std::filesystem::exists("/usr/bin/dbus-run-session");
    }

    explicit KWinCompositor(int outputs = 1) : WaylandCompositor("KWin", false) {
        const auto binary = runtime_ / "kwin_wayland";
        std::error_code error;
        std::filesystem::copy_file("/usr/bin/kwin_wayland", binary, error);
        if (error) {
            reason_ = "kwin_wayland could not be copied: " + error.message();
            return;
        }
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        writeFile("share/applications/wrenlings-test.desktop",
                  "[Desktop Entry]\nType=Application\nName=Wrenlings test\nNoDisplay=true\nExec=" +
                      self.string() + "\nX-KDE-Wayland-Interfaces=org_kde_plasma_window_management\n");
        startCompositor(
            {"/usr/bin/dbus-run-session", "--", binary.string(), "--virtual", "--xwayland", "--output-count",
             std::to_string(outputs), "--exit-with-session", readyCommand("; exec sleep 3600")},
            {{"XDG_DATA_DIRS", (runtime_ / "share").string() + ":/usr/share"}, {"KWIN_COMPOSE", "Q"}});
    }
};

} // namespace wrenlings::testing
