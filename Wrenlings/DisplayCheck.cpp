#include "Wrenlings/DisplayCheck.h"

#include "WrenlingsCore/Log.h"
#include "system/WaylandSocket.h"

#include <fmt/format.h>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace wrenlings {

namespace {

std::string valueOf(const DisplayCheck::Environment& environment, const char* key) {
    const auto it = environment.find(key);
    return it == environment.end() ? std::string() : it->second;
}

std::string inQuotes(std::string_view text) {
    return "\"" + escapeControlCharacters(text) + "\"";
}

// The first platform QT_QPA_PLATFORM names ("name:options", several separated by ";" tried in turn).
std::string firstPlatform(const std::string& chosen) {
    for (std::size_t start = 0; start < chosen.size();) {
        const std::size_t end = std::min(chosen.find(';', start), chosen.size());
        const std::string entry = chosen.substr(start, end - start);
        if (!entry.empty())
            return entry.substr(0, entry.find(':'));
        start = end + 1;
    }
    return {};
}

struct XAnswer {
    enum class Kind { answered, unreachable, refused, badName, noScreen, silent, stopped };
    Kind kind = Kind::unreachable;
    int screen = 0;  // the screen the display name asks for
    int screens = 0; // those the server has (0: not told)
    std::string said;
    DisplayCheck::HeldConnection held; // answered only
};

// What the child process reports of its connection.
struct Report {
    std::int32_t error = 0;
    std::int32_t screen = 0;
    std::int32_t screens = 0;
};

constexpr std::size_t longestReason = 512;

// Whether `stop` reads ready now.
bool stopped(int stop) {
    pollfd watched{stop, POLLIN, 0};
    return stop >= 0 && poll(&watched, 1, 0) > 0;
}

// In a child just forked: closes every descriptor above standard error but `low` and `high` (low < high).
void keepOnly(int low, int high) {
    const auto closeBetween = [](unsigned first, unsigned last) {
        if (first > last)
            return;
        if (close_range(first, last, 0) == 0)
            return;
        const long open = sysconf(_SC_OPEN_MAX);
        const unsigned bound = open > 0 ? static_cast<unsigned>(std::min(open, 1L << 20)) : 1024u;
        for (unsigned fd = first; fd <= last && fd < bound; ++fd)
            close(static_cast<int>(fd));
    };
    closeBetween(STDERR_FILENO + 1, static_cast<unsigned>(low) - 1);
    closeBetween(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1);
    closeBetween(static_cast<unsigned>(high) + 1, ~0U);
}

// Connects to the X server the way the toolkit will, in a child process: a server that accepts and never
// answers keeps the child, which is killed after the timeout (or once `stop` reads ready), not us. The
// library writes a refusing server's reason to standard error, which the child hands back through a pipe.
// A child that connected to the screen asked for keeps its connection until the answer's `held` lets it go.
XAnswer askX(const std::string& display, double timeoutSeconds, int stop) {
    int report[2];
    int said[2];
    int hold[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {};
    if (pipe2(said, O_CLOEXEC) != 0) {
        close(report[0]);
        close(report[1]);
        return {};
    }
    if (pipe2(hold, O_CLOEXEC) != 0) {
        for (int fd : {report[0], report[1], said[0], said[1]})
            close(fd);
        return {};
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // It ends with us, also when we are killed while a server keeps it waiting: held by nobody, it would
        // keep that server's connection, and a launcher waiting for the end of our output would wait with it.
        // We may have ended before it asked to be told.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(0);
        // The parent's handlers are not this process's: a quit signal sent to the whole group ends it.
        for (int signal = 1; signal < NSIG; ++signal) {
            struct sigaction action {};
            if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN &&
                action.sa_handler != SIG_DFL)
                ::signal(signal, SIG_DFL);
        }
        // None of our standard streams: what reads them waits for every process that holds them.
        if (const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC); nothing >= 0) {
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
            if (nothing > STDERR_FILENO)
                close(nothing);
        } else {
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
        }
        dup2(said[1], STDERR_FILENO);
        // Nothing else of the parent's stays open here: the pipe of another check forked meanwhile would
        // keep that one's child waiting as long as this one lives.
        keepOnly(std::min(report[1], hold[0]), std::max(report[1], hold[0]));
        Report result;
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
        result.error = xcb_connection_has_error(connection);
        result.screen = screen;
        if (result.error == 0)
            result.screens = xcb_setup_roots_length(xcb_get_setup(connection));
        (void)!write(report[1], &result, sizeof result);
        if (result.error == 0) {
            // The report ends here for the parent; the connection stays until its end of `hold` closes.
            close(report[1]);
            close(STDERR_FILENO);
            char byte = 0;
            while (read(hold[0], &byte, 1) < 0 && errno == EINTR) {
            }
        }
        _exit(0);
    }
    close(report[1]);
    close(said[1]);
    close(hold[0]);
    if (child < 0) {
        close(report[0]);
        close(said[0]);
        close(hold[1]);
        return {};
    }

    Report result;
    std::size_t received = 0;
    std::string reason;
    bool reportOpen = true;
    bool saidOpen = true;
    bool stopping = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (reportOpen || saidOpen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fds[3]{{reportOpen ? report[0] : -1, POLLIN, 0},
                      {saidOpen ? said[0] : -1, POLLIN, 0},
                      {stop, POLLIN, 0}};
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        if (fds[2].revents != 0) {
            stopping = true;
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t n =
                read(report[0], reinterpret_cast<char*>(&result) + received, sizeof result - received);
            if (n > 0)
                received += static_cast<std::size_t>(n);
            else if (n == 0 || errno != EINTR)
                reportOpen = false;
        }
        if (fds[1].revents != 0) {
            char buffer[256];
            const ssize_t n = read(said[0], buffer, sizeof buffer);
            if (n > 0)
                reason.append(buffer, std::min(static_cast<std::size_t>(n),
                                               longestReason - std::min(longestReason, reason.size())));
            else if (n == 0 || errno != EINTR)
                saidOpen = false;
        }
    }
    const bool ended = !reportOpen && !saidOpen;
    close(report[0]);
    close(said[0]);
    XAnswer answer;
    if (!stopping && received == sizeof result && result.error == 0 && result.screen < result.screens) {
        answer.held = DisplayCheck::HeldConnection(child, hold[1]);
    } else {
        // Ended whatever it does: one that reached a server without the screen asked for waits on `hold`.
        close(hold[1]);
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }

    if (stopping) {
        answer.kind = XAnswer::Kind::stopped;
        return answer;
    }
    if (received != sizeof result) {
        answer.kind = ended ? XAnswer::Kind::unreachable : XAnswer::Kind::silent;
        return answer;
    }
    answer.screen = result.screen;
    answer.screens = result.screens;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ' || reason.back() == '\0'))
        reason.pop_back();
    answer.said = reason;
    if (result.error == 0)
        answer.kind = result.screen < result.screens ? XAnswer::Kind::answered : XAnswer::Kind::noScreen;
    else if (result.error == XCB_CONN_CLOSED_PARSE_ERR)
        answer.kind = XAnswer::Kind::badName;
    else if (result.error == XCB_CONN_CLOSED_INVALID_SCREEN)
        answer.kind = XAnswer::Kind::noScreen;
    else if (!reason.empty())
        answer.kind = XAnswer::Kind::refused;
    else
        answer.kind = XAnswer::Kind::unreachable;
    return answer;
}

// Whether a display is reached through a socket on this machine (":1", ":1.0", "unix:1").
bool onThisMachine(std::string_view display) {
    if (display.starts_with("unix:"))
        display.remove_prefix(4);
    if (!display.starts_with(':'))
        return false;
    const std::string_view number = display.substr(1, display.find('.') - 1);
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    return !number.empty() && error == std::errc() && end == number.data() + number.size();
}

using Clock = std::chrono::steady_clock;

Clock::time_point after(Clock::time_point start, double seconds) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// A display on this machine that nobody answers yet is asked again until the deadline: its server may be
// starting, as XWayland does at login, when its socket is made a moment after the session's programs
// start. The last try keeps a share of the time to be answered in.
XAnswer askUntil(const std::string& display, Clock::time_point deadline, int stop) {
    constexpr auto pause = std::chrono::milliseconds(100);
    constexpr std::chrono::duration<double> lastTry(0.25);
    const bool local = onThisMachine(display);
    for (;;) {
        const std::chrono::duration<double> left = deadline - Clock::now();
        XAnswer answer = askX(display, std::max(left.count(), 0.0), stop);
        if (!local || answer.kind != XAnswer::Kind::unreachable || deadline - Clock::now() < pause + lastTry)
            return answer;
        pollfd watched{stop, POLLIN, 0};
        if (poll(&watched, 1, static_cast<int>(pause.count())) > 0) {
            answer.kind = XAnswer::Kind::stopped;
            return answer;
        }
    }
}

// Whether the answer may still come: nobody there yet, or a server that has not said a word so far.
bool stillToCome(const XAnswer& answer) {
    return answer.kind == XAnswer::Kind::unreachable || answer.kind == XAnswer::Kind::silent;
}

std::string problemWith(const std::string& display, const XAnswer& answer, double timeoutSeconds) {
    const std::string start = fmt::format("Wrenlings cannot open the X11 display {}: ", inQuotes(display));
    switch (answer.kind) {
    case XAnswer::Kind::silent:
        return start + fmt::format("the X server there did not answer within {:g} seconds.", timeoutSeconds);
    case XAnswer::Kind::refused:
        return start + fmt::format("the X server refused the connection ({}).", inQuotes(answer.said));
    case XAnswer::Kind::badName:
        return start + "that is not an X11 display name.";
    case XAnswer::Kind::noScreen:
        if (answer.screens > 0)
            return start + fmt::format("the X server there has no screen {} (it has {}).", answer.screen,
                                       answer.screens);
        return start + fmt::format("the X server there has no screen {}.", answer.screen);
    case XAnswer::Kind::answered:
    case XAnswer::Kind::unreachable:
    case XAnswer::Kind::stopped:
        break;
    }
    return start + "no X server answers there.";
}

} // namespace

DisplayCheck::HeldConnection::HeldConnection(HeldConnection&& other) noexcept
    : process_(std::exchange(other.process_, -1)), release_(std::exchange(other.release_, -1)) {}

DisplayCheck::HeldConnection& DisplayCheck::HeldConnection::operator=(HeldConnection&& other) noexcept {
    if (this != &other) {
        release();
        process_ = std::exchange(other.process_, -1);
        release_ = std::exchange(other.release_, -1);
    }
    return *this;
}

void DisplayCheck::HeldConnection::release() {
    if (release_ >= 0)
        close(release_);
    release_ = -1;
    // The child ends when it reads the end of the pipe, which is what ends it should we end first. Here it
    // is ended at once: a copy of our end in a child forked elsewhere would keep it reading.
    if (process_ > 0) {
        kill(process_, SIGKILL);
        while (waitpid(process_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    process_ = -1;
}

bool DisplayCheck::compositorAnswers(const Environment& environment, double timeoutSeconds, int stop) {
    // Without a name there is no compositor to ask (libwayland's default name is not a sign that one runs).
    const auto path =
        wayland::socketPath(valueOf(environment, "WAYLAND_DISPLAY"), valueOf(environment, "XDG_RUNTIME_DIR"));
    if (!path)
        return false;
    const wayland::Limit limit{stop, after(Clock::now(), timeoutSeconds)};
    const int fd = wayland::connectSocket(*path, limit);
    if (fd < 0)
        return false;
    wl_display* display = wl_display_connect_to_fd(fd); // closes the socket when it fails
    if (display == nullptr)
        return false;
    const bool answered = wayland::roundtrip(display, limit) == wayland::Events::arrived;
    wl_display_disconnect(display);
    return answered;
}

DisplayCheck::Outcome DisplayCheck::check(const Environment& environment) {
    return check(environment, Named{}, Waits{});
}

DisplayCheck::Outcome DisplayCheck::check(const Environment& environment, const Named& named) {
    return check(environment, named, Waits{});
}

DisplayCheck::Outcome DisplayCheck::check(const Environment& environment, const Named& named,
                                          const Waits& waits) {
    const auto start = Clock::now();
    const std::string set = valueOf(environment, "QT_QPA_PLATFORM");
    const std::string chosen = named.platform.value_or(set);
    const std::string platform = firstPlatform(chosen);
    Outcome outcome;
    // The headless platforms need no display server.
    if (platform == "offscreen" || platform == "minimal") {
        if (chosen != set)
            outcome.platform = chosen;
        return outcome;
    }

    const std::string display = named.display.value_or(valueOf(environment, "DISPLAY"));
    if (display.empty()) {
        outcome.problem =
            "Wrenlings needs an X11 display (XWayland on a Wayland desktop), and DISPLAY is not set.";
        return outcome;
    }
    // A server that runs answers at once. One on this machine that does not may be the XWayland of a
    // Wayland session that is still starting it: that one gets the time a login takes, and any other the
    // few seconds after which a mute server is left.
    double timeout = waits.display;
    XAnswer answer;
    if (onThisMachine(display)) {
        constexpr double firstLook = 0.5;
        answer = askUntil(display, after(start, std::min(firstLook, timeout)), waits.stop);
        if (stillToCome(answer)) {
            const std::chrono::duration<double> spent = Clock::now() - start;
            const double left = std::max(timeout - spent.count(), 0.0);
            if (compositorAnswers(environment, std::min(waits.compositorAnswer, left), waits.stop)) {
                timeout = std::max(timeout, waits.compositor);
                if (waits.log)
                    waits.log(
                        fmt::format("waiting for the X server at {}, which the Wayland compositor starts",
                                    escapeControlCharacters(display)));
            }
            // The first answer stands when too little time is left to be answered in.
            if (after(start, timeout) - Clock::now() > std::chrono::milliseconds(250) && !stopped(waits.stop))
                answer = askUntil(display, after(start, timeout), waits.stop);
        }
    } else {
        answer = askUntil(display, after(start, timeout), waits.stop);
    }
    if (answer.kind == XAnswer::Kind::stopped || stopped(waits.stop)) {
        outcome.stopped = true;
        return outcome;
    }
    if (answer.kind != XAnswer::Kind::answered) {
        outcome.problem = problemWith(display, answer, timeout);
        return outcome;
    }
    if (platform != "xcb") {
        outcome.platform = "xcb";
        if (!chosen.empty())
            outcome.notice =
                fmt::format("Wrenlings runs on X11 (XWayland on a Wayland desktop): {}{} is set aside.",
                            named.platform ? "-platform " : "QT_QPA_PLATFORM=", inQuotes(chosen));
    } else if (chosen != set) {
        outcome.platform = chosen;
    }
    outcome.held = std::move(answer.held);
    return outcome;
}

} // namespace wrenlings
