#include "Wrenlings/DisplayCheck.h"

#include "tests/support/EventLoop.h"
#include "tests/support/TempDir.h"
#include "tests/system/LogLines.h"
#include "tests/system/WaylandCompositor.h"
#include "tests/system/X11Displays.h"
#include "tests/system/XvfbServer.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wrenlings {
namespace {

using testing::SwayCompositor;
using testing::XvfbServer;

// A display number nobody uses on this machine (no socket, no lock).
int freeDisplayNumber(int from) {
    for (int number = from + static_cast<int>(getpid() % 1000); number < from + 2000; ++number) {
        if (!testing::displayLooksTaken(number))
            return number;
    }
    return -1;
}

// The checks' own deadline for the X server.
DisplayCheck::Waits within(double seconds) {
    DisplayCheck::Waits waits;
    waits.display = seconds;
    return waits;
}

// An X server of the test's own at display <n>, a number nobody uses: it reads the client's connection setup
// and then either says nothing at all or refuses it with a reason. It listens where X servers do, on the
// abstract socket that clients try first and on the socket file, so that no other server answers there.
class FakeXServer {
  public:
    enum class Kind { mute, failed, authenticate };

    FakeXServer(Kind kind, std::string reason = {}) : kind_(kind), reason_(std::move(reason)) {
        testing::prepareX11SocketFolder();
        for (int number = 4000 + static_cast<int>(getpid() % 1000); number < 6000; ++number) {
            if (testing::displayLooksTaken(number))
                continue;
            const std::string path = std::string(testing::x11SocketFolder) + "/X" + std::to_string(number);
            if (listen(0, '\0' + path) && listen(1, path)) {
                path_ = path;
                display_ = ":" + std::to_string(number);
                break;
            }
            for (int& listener : listeners_) {
                if (listener >= 0)
                    ::close(listener);
                listener = -1;
            }
        }
        if (!display_.empty())
            server_ = std::thread([this] { serve(); });
    }
    ~FakeXServer() {
        if (!display_.empty()) {
            for (const int listener : listeners_)
                ::shutdown(listener, SHUT_RDWR);
            server_.join();
            for (const int listener : listeners_)
                ::close(listener);
            std::filesystem::remove(path_);
        }
        for (const int fd : held_)
            ::close(fd);
    }

    const std::string& display() const { return display_; }

  private:
    // Listens at `name` (a leading NUL: an abstract name); false when another holds it.
    bool listen(int which, const std::string& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        listeners_[which] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return ::bind(listeners_[which], reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
               ::listen(listeners_[which], 4) == 0;
    }

    void serve() {
        for (;;) {
            pollfd ready[2] = {{listeners_[0], POLLIN, 0}, {listeners_[1], POLLIN, 0}};
            if (::poll(ready, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (const auto& listener : ready) {
                if (listener.revents == 0)
                    continue;
                const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                held_.push_back(fd);
                if (kind_ != Kind::mute)
                    refuse(fd);
            }
        }
    }

    // The setup request: byte order, two pad bytes... then the authorisation name and data, padded.
    void refuse(int fd) {
        unsigned char request[12];
        if (!readAll(fd, request, sizeof request))
            return;
        const auto length = [&](int at) {
            const int value =
                request[0] == 'l' ? request[at] | request[at + 1] << 8 : request[at] << 8 | request[at + 1];
            return (value + 3) & ~3;
        };
        std::vector<unsigned char> auth(static_cast<std::size_t>(length(6) + length(8)));
        if (!readAll(fd, auth.data(), auth.size()))
            return;
        std::vector<unsigned char> reply(8 + ((reason_.size() + 3) & ~std::size_t(3)), 0);
        const auto words = static_cast<unsigned>((reply.size() - 8) / 4);
        reply[0] = kind_ == Kind::failed ? 0 : 2;
        reply[1] = kind_ == Kind::failed ? static_cast<unsigned char>(reason_.size()) : 0;
        const bool little = request[0] == 'l';
        const auto put16 = [&](std::size_t at, unsigned value) {
            reply[at + (little ? 0 : 1)] = value & 0xff;
            reply[at + (little ? 1 : 0)] = (value >> 8) & 0xff;
        };
        put16(2, 11);
        put16(4, 0);
        put16(6, words);
        std::memcpy(reply.data() + 8, reason_.data(), reason_.size());
        (void)!::write(fd, reply.data(), reply.size());
    }

    static bool readAll(int fd, unsigned char* into, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const ssize_t n = ::read(fd, into + got, size - got);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    Kind kind_;
    std::string reason_;
    int listeners_[2] = {-1, -1};
    std::string path_;
    std::string display_;
    std::thread server_;
    std::vector<int> held_;
};

TEST(DisplayCheck, ServersThatDoNotLetUsInAreNamedWithWhatTheySaid) {
    FakeXServer mute(FakeXServer::Kind::mute);
    FakeXServer failed(FakeXServer::Kind::failed,
                       "Authorization required, but no authorization protocol specified");
    FakeXServer authenticate(FakeXServer::Kind::authenticate, "Invalid MIT-MAGIC-COOKIE-1 key");
    ASSERT_FALSE(mute.display().empty());
    ASSERT_FALSE(failed.display().empty());
    ASSERT_FALSE(authenticate.display().empty());
    struct Case {
        std::string display;
        std::string problem;
    };
    const auto line = [](const std::string& display, const std::string& why) {
        return "Wrenlings cannot open the X11 display \"" + display + "\": " + why;
    };
    const Case cases[] = {
        {mute.display(), line(mute.display(), "the X server there did not answer within 0.5 seconds.")},
        {failed.display(),
         line(failed.display(), "the X server refused the connection (\"Authorization required, but no "
                                "authorization protocol specified\").")},
        {authenticate.display(),
         line(authenticate.display(),
              "the X server refused the connection (\"Invalid MIT-MAGIC-COOKIE-1 key\").")},
        {":59999", line(":59999", "no X server answers there.")},
        {"not a display", line("not a display", "that is not an X11 display name.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        // The headless platforms pass whatever the display.
        const auto outcome =
            DisplayCheck::check({{"DISPLAY", c.display}, {"QT_QPA_PLATFORM", "wayland"}}, {}, within(0.5));
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(outcome.platform, std::nullopt);
        EXPECT_EQ(outcome.notice, std::nullopt);
        for (const char* headless : {"offscreen", "minimal", "minimal:enable_fonts"}) {
            const auto passed =
                DisplayCheck::check({{"DISPLAY", c.display}, {"QT_QPA_PLATFORM", headless}}, {}, within(0.5));
            EXPECT_EQ(passed.problem, std::nullopt) << headless;
            EXPECT_EQ(passed.platform, std::nullopt) << headless;
        }
    }
    EXPECT_EQ(DisplayCheck::check({{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}).problem,
              "Wrenlings needs an X11 display (XWayland on a Wayland desktop), and DISPLAY is not set.");
}

TEST(DisplayCheck, AnAnsweringServerIsUsedOverWhateverPlatformIsNamed) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << server.failure();
    struct Case {
        std::optional<std::string> named;
        std::optional<std::string> platform;
        bool notice;
    };
    const Case cases[] = {
        {std::nullopt, "xcb", false},
        {"", "xcb", false},
        {"xcb", std::nullopt, false},
        {"xcb:foo", std::nullopt, false},
        {"xcb;wayland", std::nullopt, false},
        {"wayland", "xcb", true},
        {"wayland;xcb", "xcb", true},
        {"x11", "xcb", true},
        {"eglfs", "xcb", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named.value_or("(unset)"));
        DisplayCheck::Environment environment{{"DISPLAY", server.display()}};
        if (c.named)
            environment["QT_QPA_PLATFORM"] = *c.named;
        const auto outcome = DisplayCheck::check(environment);
        EXPECT_EQ(outcome.problem, std::nullopt);
        EXPECT_EQ(outcome.platform, c.platform);
        if (c.notice)
            EXPECT_EQ(outcome.notice,
                      "Wrenlings runs on X11 (XWayland on a Wayland desktop): QT_QPA_PLATFORM=\"" + *c.named +
                          "\" is set aside.");
        else
            EXPECT_EQ(outcome.notice, std::nullopt);
    }
    // A screen the server does not have.
    EXPECT_EQ(DisplayCheck::check({{"DISPLAY", server.display() + ".0"}}).problem, std::nullopt);
    EXPECT_EQ(
        DisplayCheck::check({{"DISPLAY", server.display() + ".5"}, {"QT_QPA_PLATFORM", "wayland"}}).problem,
        "Wrenlings cannot open the X11 display \"" + server.display() +
            ".5\": the X server there has no screen 5.");
}

// A server that has just started resets when its last client leaves, and refuses a connection made while
// it does: the check's connection stays until the toolkit has its own. Seen here by a mark on the root
// window, which a reset clears.
TEST(DisplayCheck, TheCheckingConnectionStaysUntilReleasedSoTheServerDoesNotReset) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    XvfbServer server("640x480x24", {}, -1, true);
    ASSERT_FALSE(server.display().empty()) << server.failure();
    // Connects, reads whether the mark is there and, when asked, sets it; false for a refused connection.
    const auto visit = [&](bool mark, bool* marked) {
        xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
        const bool connected = xcb_connection_has_error(c) == 0;
        if (connected) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 14, "WRENLINGS_MARK"), nullptr);
            auto* read = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_STRING, 0, 4), nullptr);
            *marked = read != nullptr && read->value_len > 0;
            if (mark)
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_STRING, 8, 1, "x");
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            std::free(read);
            std::free(atom);
        }
        xcb_disconnect(c);
        return connected;
    };
    // The server must reset, or this test shows nothing.
    bool marked = false;
    ASSERT_TRUE(testing::waitFor([&] { return visit(true, &marked); }, 20000));
    ASSERT_TRUE(testing::waitFor([&] { return visit(false, &marked) && !marked; }, 20000))
        << "the server did not reset when its last client left";

    auto outcome = DisplayCheck::check({{"DISPLAY", server.display()}}, {}, within(10));
    ASSERT_EQ(outcome.problem, std::nullopt);
    ASSERT_TRUE(outcome.held.held());
    ASSERT_TRUE(visit(true, &marked));
    ASSERT_TRUE(visit(false, &marked)) << "refused while the check holds its connection";
    EXPECT_TRUE(marked) << "the server reset: the check's connection was not held";

    outcome.held.release();
    EXPECT_FALSE(outcome.held.held());
    EXPECT_TRUE(testing::waitFor([&] { return visit(false, &marked) && !marked; }, 20000))
        << "the check's connection was not let go";
    // A display that does not answer, or lacks the screen asked for, holds nothing.
    EXPECT_FALSE(DisplayCheck::check({{"DISPLAY", server.display() + ".5"}}).held.held());
}

TEST(DisplayCheck, TheDisplayAndPlatformOfTheCommandLineAreReadOverTheEnvironment) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << server.failure();
    const std::string live = server.display();
    const std::string nobody = ":" + std::to_string(freeDisplayNumber(6000));
    struct Case {
        std::string display;
        std::optional<std::string> set;
        DisplayCheck::Named named;
        std::optional<std::string> problem;
        std::optional<std::string> platform;
        std::optional<std::string> notice;
    };
    const auto setAside = [](const std::string& what) {
        return "Wrenlings runs on X11 (XWayland on a Wayland desktop): " + what + " is set aside.";
    };
    const Case cases[] = {
        {nobody, std::nullopt, {live, std::nullopt}, std::nullopt, "xcb", std::nullopt},
        {"", "wayland", {live, std::nullopt}, std::nullopt, "xcb", setAside("QT_QPA_PLATFORM=\"wayland\"")},
        {live,
         "xcb",
         {"not-a-display", std::nullopt},
         "Wrenlings cannot open the X11 display \"not-a-display\": that is not an X11 display name.",
         std::nullopt,
         std::nullopt},
        {live, std::nullopt, {std::nullopt, "vnc"}, std::nullopt, "xcb", setAside("-platform \"vnc\"")},
        {live,
         "offscreen",
         {std::nullopt, "eglfs:size=1x1"},
         std::nullopt,
         "xcb",
         setAside("-platform \"eglfs:size=1x1\"")},
        {live, "wayland", {std::nullopt, "xcb"}, std::nullopt, "xcb", std::nullopt},
        {live, "xcb", {std::nullopt, "xcb"}, std::nullopt, std::nullopt, std::nullopt},
        // The headless platforms pass whatever the display; the one named is the one to run on.
        {nobody, "wayland", {"not a display", "offscreen"}, std::nullopt, "offscreen", std::nullopt},
        {"",
         std::nullopt,
         {std::nullopt, "minimal:enable_fonts"},
         std::nullopt,
         "minimal:enable_fonts",
         std::nullopt},
        {"", "offscreen", {std::nullopt, "offscreen"}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named.display.value_or("-") + " " + c.named.platform.value_or("-"));
        DisplayCheck::Environment environment{{"DISPLAY", c.display}};
        if (c.set)
            environment["QT_QPA_PLATFORM"] = *c.set;
        const auto outcome = DisplayCheck::check(environment, c.named);
        EXPECT_EQ(outcome.problem, c.problem);
        EXPECT_EQ(outcome.platform, c.platform);
        EXPECT_EQ(outcome.notice, c.notice);
    }
}

TEST(DisplayCheck, AServerWhoseSocketIsNotThereYetIsWaitedFor) {
    if (!XvfbServer::installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    const int number = freeDisplayNumber(6000);
    ASSERT_GE(number, 0);
    const std::string display = ":" + std::to_string(number);
    // The spellings of a display on this machine's own socket, asked before its server starts (the
    // deadline is generous here: a loaded machine starts Xvfb slowly).
    std::vector<std::future<DisplayCheck::Outcome>> checks;
    for (const std::string& name : {display, display + ".0", "unix" + display})
        checks.push_back(std::async(std::launch::async, [name] {
            return DisplayCheck::check({{"DISPLAY", name}}, {}, within(30));
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    XvfbServer server("640x480x24", {}, number);
    ASSERT_EQ(server.display(), display);
    for (auto& check : checks) {
        const auto outcome = check.get();
        EXPECT_EQ(outcome.problem, std::nullopt);
        EXPECT_EQ(outcome.platform, "xcb");
    }
}

// A Unix socket at `path` that takes connections into its queue and never answers, or (closed) one that
// refuses them: a compositor that hangs, and one that is gone and left its socket behind.
class UnixListener {
  public:
    UnixListener(const std::filesystem::path& path, bool open) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        if (!open) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~UnixListener() {
        if (fd_ >= 0)
            ::close(fd_);
    }

  private:
    int fd_ = -1;
};

// XWayland comes late at login (GNOME starts it for the first X11 client): where a Wayland compositor
// answers, its X server is waited for as long as a login takes, with one line saying so; on an X11
// session, or where the compositor named is gone or mute, the few seconds of a mute server stay.
TEST(DisplayCheck, TheXServerOfAnAnsweringWaylandCompositorIsWaitedForAsALoginTakes) {
    if (!XvfbServer::installed() || !SwayCompositor::installed())
        GTEST_SKIP() << "Xvfb or sway is not installed (scripts/install-deps.sh installs them)";
    SwayCompositor sway;
    ASSERT_FALSE(sway.socket().empty()) << sway.failure();
    testing::TempDir dir;
    const UnixListener gone(dir / "wayland-gone", false);
    const UnixListener mute(dir / "wayland-mute", true);
    // Taken after sway took its own X display.
    const int number = freeDisplayNumber(6000);
    ASSERT_GE(number, 0);
    const std::string display = ":" + std::to_string(number);

    struct Case {
        std::string name;
        DisplayCheck::Environment wayland;
        bool waits;
    };
    const Case cases[] = {
        // The socket's name in the runtime folder, as a session sets it.
        {"compositor",
         {{"WAYLAND_DISPLAY", std::filesystem::path(sway.socket()).filename().string()},
          {"XDG_RUNTIME_DIR", sway.runtime().string()}},
         true},
        {"X11 session", {}, false},
        {"socket left behind", {{"WAYLAND_DISPLAY", (dir / "wayland-gone").string()}}, false},
        {"mute compositor",
         {{"WAYLAND_DISPLAY", "wayland-mute"}, {"XDG_RUNTIME_DIR", dir.path().string()}},
         false},
    };
    struct Check {
        testing::LogLines log;
        std::future<DisplayCheck::Outcome> outcome;
    };
    std::vector<Check> checks(std::size(cases));
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        DisplayCheck::Environment environment = cases[i].wayland;
        environment["DISPLAY"] = display;
        DisplayCheck::Waits waits;
        waits.log = checks[i].log.function();
        checks[i].outcome = std::async(
            std::launch::async, [environment, waits] { return DisplayCheck::check(environment, {}, waits); });
    }
    // The X server comes after the few seconds are over for those that do not wait, and well after they
    // are for any check.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].waits)
            continue;
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(checks[i].outcome.get().problem,
                  "Wrenlings cannot open the X11 display \"" + display + "\": no X server answers there.");
        EXPECT_EQ(checks[i].log.taken(), std::vector<std::string>());
    }
    std::this_thread::sleep_until(started + std::chrono::milliseconds(5500));
    XvfbServer server("640x480x24", {}, number);
    ASSERT_EQ(server.display(), display);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].waits)
            continue;
        SCOPED_TRACE(cases[i].name);
        const auto outcome = checks[i].outcome.get();
        EXPECT_EQ(outcome.problem, std::nullopt);
        EXPECT_EQ(outcome.platform, "xcb");
        EXPECT_EQ(checks[i].log.taken(), std::vector<std::string>{"waiting for the X server at " + display +
                                                                  ", which the Wayland compositor starts"});
    }
}

// A quit signal during the check (its pipe given as `stop`) ends it at once, with nothing to say: while a
// display whose socket is not there yet is waited for, while the X server of an answering compositor is,
// and when it came before the check began.
TEST(DisplayCheck, AStopEndsTheWaitAtOnce) {
    if (!XvfbServer::installed() || !SwayCompositor::installed())
        GTEST_SKIP() << "Xvfb or sway is not installed (scripts/install-deps.sh installs them)";
    SwayCompositor sway;
    ASSERT_FALSE(sway.socket().empty()) << "sway did not start";
    const int number = freeDisplayNumber(6000);
    ASSERT_GE(number, 0);
    const std::string display = ":" + std::to_string(number);
    struct Case {
        std::string name;
        DisplayCheck::Environment environment;
        bool stoppedBefore = false;
        std::string toldFirst; // the line the check tells before the stop comes
    };
    const DisplayCheck::Environment compositor{
        {"DISPLAY", display},
        {"WAYLAND_DISPLAY", std::filesystem::path(sway.socket()).filename().string()},
        {"XDG_RUNTIME_DIR", sway.runtime().string()}};
    const Case cases[] = {
        {"a socket not there yet", {{"DISPLAY", display}}, false, {}},
        {"the X server of an answering compositor", compositor, false,
         "waiting for the X server at " + display + ", which the Wayland compositor starts"},
        {"a stop that came before", compositor, true, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        if (test.stoppedBefore) {
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
        }
        testing::LogLines log;
        DisplayCheck::Waits waits = within(60);
        waits.log = log.function();
        waits.stop = fds[0];
        auto outcome =
            std::async(std::launch::async, [&] { return DisplayCheck::check(test.environment, {}, waits); });
        if (!test.toldFirst.empty()) {
            for (int i = 0; i < 200 && log.taken().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(log.taken(), std::vector<std::string>{test.toldFirst});
        }
        if (!test.stoppedBefore) {
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
        }
        // Well within the minute the check would wait otherwise.
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const auto ended = outcome.get();
        EXPECT_TRUE(ended.stopped);
        EXPECT_EQ(ended.problem, std::nullopt);
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

} // namespace
} // namespace wrenlings
