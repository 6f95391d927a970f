#include "tests/system/X11Displays.h"
#include "tests/support/InChild.h"
#include "tests/system/WaylandCompositor.h"
#include "tests/system/XvfbServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenlings::testing {
namespace {

// Runs `body` in a child with a /tmp and a network (so abstract sockets) of its own, where it sets up the
// X servers of others as a shared machine has them; the machine's own stay untouched. Its answer, "" when
// all is well; "no namespaces" where they cannot be had.
std::string besideOthers(const std::function<void()>& others, const std::function<std::string()>& body) {
    return inChild([&]() -> std::string {
        // Bounds the child; a start on a loaded machine may take tens of seconds.
        alarm(150);
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
            return "no namespaces";
        others();
        return body();
    });
}

// What another user's server leaves in /tmp while it runs: its lock, with a process that is alive and not
// ours to signal (kill(2) answers EPERM to the compositor's user, as for a desktop of someone else).
void lockOfAnotherUser(int number) {
    const std::string path = "/tmp/.X" + std::to_string(number) + "-lock";
    std::ofstream(path) << "         1\n";
    (void)!chown(path.c_str(), 65534, 65534);
}

// The socket folder as another user's compositor, or a stand-in of a test, leaves it when it makes it first.
void socketFolder(uid_t owner, mode_t mode) {
    mkdir(x11SocketFolder, mode);
    chmod(x11SocketFolder, mode);
    (void)!chown(x11SocketFolder, owner, owner);
}

// Compositors with XWayland start beside the X servers of others: whoever made the socket folder first, and
// with XWayland's few display numbers all held but one while the tests' own Xvfb runs.
TEST(SwayBesideOtherX11Servers, StartsWithItsXWayland) {
    if (!SwayCompositor::installed() || !XvfbServer::installed())
        GTEST_SKIP() << "sway or Xvfb is not installed (scripts/install-deps.sh installs them)";
    if (geteuid() != 0)
        GTEST_SKIP() << "the machine's X servers are set up as others' in namespaces of root's";
    struct Case {
        const char* name;
        std::function<void()> others;
        // The tests' own Xvfb runs first (which, run by root, would also mend the folder).
        bool xvfb;
    };
    const Case cases[] = {
        {"the folder made first by another user's compositor", [] { socketFolder(65534, 0755); }, false},
        {"the folder made first by root without the others' right to write", [] { socketFolder(0, 0755); },
         false},
        {"every display number XWayland may take held but the first",
         [] {
             socketFolder(0, 01777);
             for (int number = 1; number <= lastXWaylandDisplay; ++number)
                 lockOfAnotherUser(number);
         },
         true},
    };
    // Before the private /tmp, which hides a source tree that lies under it, and the script that makes it.
    const std::string account = WaylandCompositor::makeAccount();
    ASSERT_EQ(account, "") << "sway's account, which it runs as under root, could not be made";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string said = besideOthers(c.others, [&] {
            std::optional<XvfbServer> xvfb;
            if (c.xvfb && xvfb.emplace("640x480x24").display().empty())
                return xvfb->failure();
            SwayCompositor sway;
            if (sway.socket().empty() || sway.display().empty())
                return sway.failure();
            return sway.run({"/usr/bin/xhost"}) == 0 ? std::string() : "XWayland does not let the test in";
        });
        if (said == "no namespaces")
            GTEST_SKIP() << "this machine gives no mount and network namespaces";
        EXPECT_EQ(said, "");
    }
}

} // namespace
} // namespace wrenlings::testing
