#include "WrenlingsCore/LocalZone.h"
#include "WrenlingsCore/Calendar.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

using namespace wrenlings;

namespace {

bool writeFile(const char* path, const std::string& bytes) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written;
}

// The real /etc, as a machine shows it, in a private mount namespace of a child process: the database's
// own `localtime` is a link back to /etc/localtime, so an empty /etc/localtime is also an empty file of
// the database. What the child's zone is called and its day come back through a pipe.
struct EtcLook {
    bool ran = false;
    std::string why, zoneName, dayKey;
};

EtcLook lookAtEtc(const std::string& localtime, const std::string& timezone) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {false, "no pipe", {}, {}};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const auto answer = [&](int status, const std::string& text) {
            [[maybe_unused]] const auto written = ::write(pipe[1], text.data(), text.size());
            ::_exit(status);
        };
        if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            answer(3, "no private mount namespace here");
        // Nothing mounted below may reach the machine's own namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            answer(3, "mounts cannot be made private here");
        if (::mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0)
            answer(3, "no tmpfs over /etc here");
        if (!writeFile("/etc/localtime", localtime) || !writeFile("/etc/timezone", timezone))
            answer(2, "the files could not be written");
        const Calendar calendar = Calendar::following(std::make_shared<LocalZone>("/etc"));
        const auto at = Date::fromUnix(
            double(date::sys_days{date::year{2026} / 12 / 15}.time_since_epoch() / std::chrono::seconds{1}) +
            2 * 3600);
        answer(0, calendar.zoneName() + "\n" + calendar.dayKey(at));
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, text.empty() ? "the child failed" : text, {}, {}};
    const auto line = text.find('\n');
    return {true, {}, text.substr(0, line), line == std::string::npos ? "" : text.substr(line + 1)};
}

TEST(LocalZone, AnEtcLocaltimeThatIsNoZoneFileGivesTheZoneNamedInTimezone) {
    struct Case {
        const char* what;
        std::string localtime;
    } const cases[] = {
        {"empty", ""},
        {"text", "# not a zone\n"},
        {"a header and nothing more", "TZif2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto look = lookAtEtc(c.localtime, "Etc/GMT+12\n");
        if (!look.ran && look.why.find(" here") != std::string::npos)
            GTEST_SKIP() << look.why;
        ASSERT_TRUE(look.ran) << look.why;
        EXPECT_EQ(look.zoneName, "Etc/GMT+12");
        // 02:00 UTC on the 15th is 14:00 on the 14th twelve hours behind.
        EXPECT_EQ(look.dayKey, "2026-12-14");
    }
}

} // namespace
