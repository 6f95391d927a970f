// One running instance per user: the private runtime folder, the lock raced by real processes, and the
// forwarding socket with its peer check and its bounds, driven by real clients.
#include "Wrenlings/instance/SingleInstance.h"
#include "Wrenlings/instance/HandOver.h"
#include "WrenlingsCore/DecimalInteger.h"
#include "WrenlingsCore/RuntimeFolder.h"

#include "support/EventLoop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace wrenlings;
using wrenlings::testing::coreApp;
using wrenlings::testing::idle;
using wrenlings::testing::TempDir;
using wrenlings::testing::waitFor;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string frame(std::string_view message) {
    const auto size = std::uint32_t(message.size());
    std::string out{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    out.append(message);
    return out;
}

// The running copy's server may make its socket again inside while the folder is being emptied: the folder
// is removed once that is done.
void removeFolder(const std::filesystem::path& folder) {
    for (std::error_code error; std::filesystem::remove_all(folder, error), error;)
        ;
}

// A later launch's side, run on a thread of its own while this one's event loop serves the socket, as two
// processes would.
template <class F> auto beside(F launch) {
    std::optional<decltype(launch())> result;
    std::atomic<bool> done{false};
    std::thread thread([&] {
        result.emplace(launch());
        done = true;
    });
    waitFor([&] { return done.load(); }, 60000);
    thread.join();
    return std::move(*result);
}

// A client speaking to the socket directly, for what the real sender never sends.
class RawClient {
  public:
    explicit RawClient(const std::filesystem::path& socket) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(); }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(std::size_t(n));
        }
    }
    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Whether the server has closed its end.
    bool closedByServer() {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            return false;
        char byte;
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }
    int fd = -1;
    bool connected = false;
};

class Server : public ::testing::Test {
  protected:
    void SetUp() override {
        coreApp();
        ::chmod(dir.path().c_str(), 0700);
        serve();
    }
    void serve(std::chrono::milliseconds timeout = SingleInstance::connectionTimeout) {
        instance.reset();
        auto lock = InstanceLock::take(dir.path());
        ASSERT_EQ(lock.status(), InstanceLock::Status::acquired) << lock.error();
        instance = std::make_unique<SingleInstance>(
            std::move(lock), dir.path(),
            [this](std::string_view line) {
                std::lock_guard guard(linesMutex);
                lines.emplace_back(line);
            },
            timeout);
        instance->onOpen = [this](std::vector<std::string> urls) { opened.push_back(std::move(urls)); };
        instance->onReopen = [this] { ++reopens; };
        const auto listening = instance->listen();
        ASSERT_TRUE(listening.has_value()) << listening.error();
    }
    std::filesystem::path socket() const { return SingleInstance::socketPath(dir.path(), dir.path()); }
    // A later launch, as the app makes one: it finds the lock held and hands its links to the holder.
    bool launch(const std::vector<std::string>& urls) {
        const SingleInstance::Environment environment{{"HOME", dir.path().string()},
                                                      {"XDG_RUNTIME_DIR", dir.path().string()}};
        const auto later = SingleInstance::claim(dir.path(), environment, urls, quiet, 500ms);
        return !later.lock && later.exitStatus == 0;
    }
    bool send(const std::vector<std::string>& urls) {
        return beside([&] { return launch(urls); });
    }
    // What the real sender makes of the copy's socket, where the copy's main thread plays no part.
    HandOver::Outcome handOver(const std::vector<std::string>& urls) {
        const std::filesystem::path sockets[] = {socket()};
        return HandOver::send(sockets, HandOver::messages(urls), SingleInstance::answerWait, {}).outcome;
    }
    // What the server's thread logged so far.
    std::vector<std::string> said() {
        std::lock_guard guard(linesMutex);
        return lines;
    }
    bool logged(std::string_view part) {
        return std::ranges::any_of(said(),
                                   [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    TempDir dir;
    const Logger quiet{"launch", [](LogLevel, std::string_view, std::string_view) {}};
    std::unique_ptr<SingleInstance> instance;
    std::mutex linesMutex;
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> opened;
    int reopens = 0;
};

TEST(RuntimeFolder, PrivateRuntimeDirectoryElseAPrivateCacheFolder) {
    TempDir dir;
    const auto home = dir / "home";
    std::filesystem::create_directories(home);
    const auto fallback = home / ".cache" / "wrenlings";
    const auto folder = [&](std::string name, mode_t mode) {
        const auto path = dir / name;
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), mode);
        return path.string();
    };
    struct Case {
        std::optional<std::string> runtime;
        std::filesystem::path expected;
    };
    dir.write("file", "");
    // A folder whose path has exactly `bytes` bytes: the socket's address must hold it, a slash and the
    // socket's name.
    const auto ofLength = [&](std::size_t bytes) {
        const std::string name(bytes - dir.path().native().size() - 1, 'r');
        return folder(name, 0700);
    };
    const auto longest = ofLength(sizeof(sockaddr_un::sun_path) - 2 - RuntimeFolder::longestSocketName);
    const std::vector<Case> cases{
        {longest, longest},
        {ofLength(longest.size() + 1), fallback},
        {ofLength(145), fallback},
        {folder("private", 0700), dir / "private"},
        {folder("readable", 0755), dir / "readable"},
        {folder("shared", 0777), fallback},
        {folder("sticky", 01777), fallback},
        {folder("group", 0770), fallback},
        {"relative/run", fallback},
        {(dir / "missing").string(), fallback},
        {(dir / "file").string(), fallback},
        {std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        SingleInstance::Environment env{{"HOME", home.string()}};
        if (c.runtime)
            env["XDG_RUNTIME_DIR"] = *c.runtime;
        const auto found = SingleInstance::runtimeFolder(env);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(*found, c.expected) << c.runtime.value_or("(unset)");
    }
    EXPECT_EQ(modeOf(fallback), 0700u);

    if (getuid() == 0) {
        const auto foreign = folder("foreign", 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::runtimeFolder({{"HOME", home.string()}, {"XDG_RUNTIME_DIR", foreign}}),
                  fallback);
    }

    // A fallback others can write to is refused, and the error names both problems.
    ::chmod(fallback.c_str(), 0777);
    const auto refused = SingleInstance::runtimeFolder({{"HOME", home.string()}, {"XDG_RUNTIME_DIR", "run"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("XDG_RUNTIME_DIR is not an absolute path"), std::string::npos);
    EXPECT_NE(refused.error().find("can be changed by other users"), std::string::npos) << refused.error();

    // No home to make it in.
    const auto nowhere = SingleInstance::runtimeFolder({{"HOME", (dir / "file").string()}});
    EXPECT_FALSE(nowhere.has_value());
}

// Twenty launches released at the same instant: exactly one holds the lock and every other one names it.
TEST(InstanceLock, SimultaneousLaunchesEndWithExactlyOneHolder) {
    TempDir dir;
    constexpr int launches = 20;
    struct Report {
        int status;
        pid_t self;
        pid_t other;
    };
    int go[2], results[2], release[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(results, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < launches; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(go[1]);
            ::close(results[0]);
            ::close(release[1]);
            char byte;
            [[maybe_unused]] ssize_t n = read(go[0], &byte, 1); // returns at end of file: everyone at once
            {
                auto lock = InstanceLock::take(dir.path());
                const Report report{int(lock.status()), getpid(), lock.otherPid().value_or(-1)};
                n = write(results[1], &report, sizeof report);
                if (lock.status() == InstanceLock::Status::acquired)
                    n = read(release[0], &byte, 1); // hold the lock until every report is in
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(results[1]);
    ::close(release[0]);
    ::close(go[1]);

    std::vector<Report> reports;
    while (reports.size() < std::size_t(launches)) {
        pollfd p{results[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        Report report{};
        if (read(results[0], &report, sizeof report) != ssize_t(sizeof report))
            break;
        reports.push_back(report);
    }
    ::close(release[1]);
    ::close(results[0]);
    for (const pid_t pid : children)
        waitpid(pid, nullptr, 0);

    ASSERT_EQ(reports.size(), std::size_t(launches));
    const auto winners = std::ranges::count(reports, int(InstanceLock::Status::acquired), &Report::status);
    ASSERT_EQ(winners, 1);
    const pid_t winner =
        std::ranges::find(reports, int(InstanceLock::Status::acquired), &Report::status)->self;
    for (const auto& report : reports) {
        if (report.self != winner) {
            EXPECT_EQ(report.status, int(InstanceLock::Status::heldElsewhere));
            EXPECT_EQ(report.other, winner);
        }
    }
    // The holder has quit, so the lock is free again and its id was cleared.
    EXPECT_EQ(dir.read("wrenlings.lock"), "");
    auto after = InstanceLock::take(dir.path());
    EXPECT_EQ(after.status(), InstanceLock::Status::acquired);
}

// Another open of the lock file stands in for another process: flock locks belong to the open file.
class Holder {
  public:
    explicit Holder(const std::filesystem::path& folder) {
        fd = ::open((folder / "wrenlings.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ::flock(fd, LOCK_EX | LOCK_NB);
    }
    ~Holder() { ::close(fd); }
    void write(std::string_view text) const {
        [[maybe_unused]] int ignored = ::ftruncate(fd, 0);
        [[maybe_unused]] ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
    }
    int fd;
};

TEST(InstanceLock, OnlyALivingHoldersCompleteIdIsReported) {
    TempDir dir;
    Holder holder(dir.path());
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    for (const std::string& content :
         {std::string(), std::to_string(getpid()), std::string("abc\n"), std::string("-5\n"),
          std::string("0\n"), std::string("99999999999999999999\n"), std::to_string(dead) + "\n",
          " " + std::to_string(getpid()) + "\n"}) {
        holder.write(content);
        const auto lock = InstanceLock::take(dir.path(), 30ms);
        EXPECT_EQ(lock.status(), InstanceLock::Status::heldElsewhere);
        EXPECT_EQ(lock.otherPid(), std::nullopt) << content;
    }
    holder.write(std::to_string(getpid()) + "\n");
    EXPECT_EQ(InstanceLock::take(dir.path(), 30ms).otherPid(), getpid());

    // A holder that writes its id a moment after taking the lock is still named.
    holder.write("");
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        holder.write(std::to_string(getpid()) + "\n");
    });
    const auto lock = InstanceLock::take(dir.path());
    late.join();
    EXPECT_EQ(lock.otherPid(), getpid());
}

// The record's name taken by something else than a file. While a copy holds the folder, a launch reads no
// record from it and still names the holder (the kernel says who holds the folder), and leaves it be; once
// nobody holds the folder, the launch that takes it makes the file again, never writing through a link and
// losing nothing that was in a folder.
TEST(InstanceLock, ARecordThatIsNotAFileIsMadeAgainByTheNextHolder) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* kind;
        bool movedAside;
    };
    const std::vector<Case> cases{
        {"a link",
         [](const auto& path) { std::filesystem::create_symlink(path.parent_path() / "target", path); },
         "a symbolic link", false},
        {"a FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "a FIFO", false},
        {"a folder", [](const auto& path) { std::filesystem::create_directory(path); }, "a folder", false},
        {"a folder with a file in it",
         [](const auto& path) {
             std::filesystem::create_directory(path);
             std::ofstream(path / "kept") << "kept";
         },
         "a folder", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto path = dir / "wrenlings.lock";
        {
            auto holder = InstanceLock::take(dir.path());
            ASSERT_EQ(holder.status(), InstanceLock::Status::acquired);
            std::filesystem::remove(path);
            c.make(path);
            const auto later = InstanceLock::take(dir.path(), 10ms);
            EXPECT_EQ(later.status(), InstanceLock::Status::heldElsewhere) << later.error();
            EXPECT_EQ(later.otherPid(), ::getpid());
            EXPECT_EQ(later.notice(),
                      fmt::format("the lock record {} is {}, not a file; the next copy to run "
                                  "makes it again",
                                  path.string(), c.kind));
            EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        }
        auto next = InstanceLock::take(dir.path());
        ASSERT_EQ(next.status(), InstanceLock::Status::acquired) << next.error();
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(std::stoll(dir.read("wrenlings.lock")), ::getpid());
        EXPECT_FALSE(std::filesystem::exists(dir / "target")) << "nothing is written through a link";
        const auto aside = dir / fmt::format("wrenlings.lock.aside-{}", ::getpid());
        EXPECT_EQ(dir.read(aside.filename().string() + "/kept"), c.movedAside ? "kept" : "");
        EXPECT_TRUE(
            next.notice().starts_with(fmt::format("the lock record {} was {}; ", path.string(), c.kind)))
            << next.notice();
        EXPECT_NE(next.notice().find(c.movedAside ? "moved it aside to " + aside.string() : "made it again"),
                  std::string::npos)
            << next.notice();
        EXPECT_EQ(InstanceLock::take(dir.path(), 10ms).status(), InstanceLock::Status::heldElsewhere);
    }
}

// A data folder on a disk mounted read-only still has its lock, once the lock file exists: a copy there
// runs, and a second one finds it. Run in a child with a mount namespace of its own.
TEST(InstanceLock, AReadOnlyDataFolderStillLocks) {
    TempDir dir;
    const auto data = dir / "data";
    std::filesystem::create_directory(data);
    { auto first = InstanceLock::take(data); } // leaves the lock file behind
    for (const bool heldOutside : {false, true}) {
        std::optional<InstanceLock> outside;
        if (heldOutside)
            outside.emplace(InstanceLock::take(data));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                ::_exit(77);
            if (::open((data / "probe").c_str(), O_CREAT | O_WRONLY, 0600) >= 0 || errno != EROFS)
                ::_exit(78);
            const auto lock = InstanceLock::take(data, 10ms);
            ::_exit(int(lock.status()));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "needs a mount namespace of its own (root)";
        const auto expected =
            heldOutside ? InstanceLock::Status::heldElsewhere : InstanceLock::Status::acquired;
        EXPECT_EQ(WEXITSTATUS(status), int(expected)) << "held outside: " << heldOutside;
    }
}

TEST(SingleInstanceText, TheQuittingLineAndTheCommandLine) {
    EXPECT_EQ(SingleInstance::anotherRunningLine(4242), "another Wrenlings is running (pid 4242); quitting");

    std::vector<std::string> lines;
    const auto log = [&](std::string_view line) { lines.emplace_back(line); };
    const std::string secret(4097, 's');
    const std::string limit(4096, 'k');
    std::vector<std::string> args{"wrenlings://add/a", secret, "\xff\xfe", limit, ""};
    for (int i = 0; i < 101; ++i)
        args.push_back("wrenlings://" + std::to_string(i));
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    const auto urls = SingleInstance::urlArguments(argv, log);
    ASSERT_EQ(urls.size(), 100u);
    EXPECT_EQ(urls[0], "wrenlings://add/a");
    EXPECT_EQ(urls[1], limit);
    EXPECT_EQ(urls[2], "");
    EXPECT_EQ(urls[99], "wrenlings://96");
    EXPECT_EQ(lines, (std::vector<std::string>{"ignored a link argument of 4097 bytes (at most 4096)",
                                               "ignored a link argument of 2 bytes that is not UTF-8",
                                               "ignored 4 link arguments beyond the first 100"}));
}

TEST_F(Server, LinksAndReopenReachTheRunningInstance) {
    EXPECT_EQ(modeOf(socket()) & 077, 0u) << "only the user may connect";

    ASSERT_TRUE(send({"wrenlings://add/pip", "wrenlings://browse"}));
    ASSERT_TRUE(send({}));
    ASSERT_TRUE(send({"wrenlings://add/second"}));
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2 && reopens == 1; }));
    EXPECT_EQ(opened[0], (std::vector<std::string>{"wrenlings://add/pip", "wrenlings://browse"}));
    EXPECT_EQ(opened[1], std::vector<std::string>{"wrenlings://add/second"});
    EXPECT_TRUE(said().empty());
}

TEST_F(Server, TheLargestLaunchArrivesWhole) {
    std::vector<std::string> urls;
    for (int i = 0; i < 100; ++i)
        urls.push_back("wrenlings://add/" + std::to_string(i) + std::string(4000, 'x'));
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread sender([&] {
        sent = launch(urls);
        done = true;
    });
    const bool arrived = waitFor([&] { return done && !opened.empty(); });
    sender.join();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(sent);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], urls);
}

TEST_F(Server, AStaleSocketIsReplacedAndTheSocketGoesWithTheInstance) {
    instance.reset();
    EXPECT_FALSE(std::filesystem::exists(socket()));
    // What a killed instance leaves behind: a socket file nobody listens on.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket().c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(handOver({}), HandOver::Outcome::absent);
    serve();
    ASSERT_TRUE(send({}));
    EXPECT_TRUE(waitFor([&] { return reopens == 1; }));
}

TEST_F(Server, OnlyTheLockHolderServes) {
    auto other = InstanceLock::take(dir.path(), 10ms);
    ASSERT_EQ(other.status(), InstanceLock::Status::heldElsewhere);
    SingleInstance second(std::move(other), dir.path(), {});
    EXPECT_FALSE(second.listen().has_value());
    EXPECT_TRUE(std::filesystem::exists(socket())) << "the holder's socket is left alone";
}

TEST_F(Server, MessagesThatAreNotLinksAreDroppedAndNeverLogged) {
    RawClient client(socket());
    ASSERT_TRUE(client.connected);
    client.send(frame("hello secret-word") + frame("open \xff secret-bytes") +
                frame("open wrenlings://add/ok") + frame("reopen") + frame("open secret-link/") +
                frame("OPEN x"));
    client.send(std::string("\0\0\0\x20open partial-secret", 23)); // ends inside a message
    client.close();
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0], (std::vector<std::string>{"wrenlings://add/ok", "secret-link/"}));
    EXPECT_EQ(reopens, 1);
    EXPECT_EQ(said(), (std::vector<std::string>{"dropped an unknown message of 17 bytes",
                                                "dropped a message of 19 bytes that is not UTF-8",
                                                "dropped an unknown message of 6 bytes",
                                                "dropped 23 bytes of an unfinished message"}));
    for (const auto& line : said())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// A connection closed without an answer tells its launch that its links were not taken, and the launch may
// send them again: none of what arrived on it is acted on. A link handed over after it shows that the close
// was seen through.
TEST_F(Server, AnOversizedMessageEndsTheConnection) {
    RawClient client(socket());
    client.send(frame("open wrenlings://first"));
    client.send(frame("open " + std::string(SingleInstance::maxMessageBytes - 5, 'a'))); // exactly the limit
    client.send(std::string("\0\x01\0\x01", 4)); // announces 64 KiB + 1
    ASSERT_TRUE(waitFor([&] { return client.closedByServer(); }));
    ASSERT_TRUE(send({"wrenlings://add/after"}));
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::vector<std::string>>{{"wrenlings://add/after"}});
    EXPECT_EQ(said(), std::vector<std::string>{
                          "closed a connection announcing a message of 65537 bytes (at most 65536)"});
}

TEST_F(Server, AtMostAHundredMessagesPerConnection) {
    RawClient client(socket());
    std::string bytes;
    for (int i = 0; i < 105; ++i)
        bytes += frame("open wrenlings://" + std::to_string(i));
    client.send(bytes);
    ASSERT_TRUE(waitFor([&] { return client.closedByServer(); }));
    ASSERT_TRUE(send({"wrenlings://add/after"}));
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::vector<std::string>>{{"wrenlings://add/after"}});
    EXPECT_EQ(said(), std::vector<std::string>{"closed a connection sending more than 100 messages"});
}

TEST_F(Server, ASilentClientIsClosedAfterItsTime) {
    serve(150ms);
    RawClient silent(socket());
    ASSERT_TRUE(silent.connected);
    RawClient slow(socket());
    slow.send(frame("open wrenlings://add/slow") + frame("reopen"));
    ASSERT_TRUE(waitFor([&] { return silent.closedByServer() && slow.closedByServer(); }));
    EXPECT_TRUE(waitFor([&] { return said().size() == 2; }));
    EXPECT_EQ(said()[0], "closed a connection still open after 150 ms");
    // Closed unanswered: what arrived in time is not acted on either.
    ASSERT_TRUE(send({"wrenlings://add/after"}));
    ASSERT_TRUE(waitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::vector<std::string>>{{"wrenlings://add/after"}});
    EXPECT_EQ(reopens, 0);
}

TEST_F(Server, ConnectionsFromAnotherUserAreRefused) {
    instance->expectUid(getuid() + 1);
    EXPECT_EQ(handOver({"wrenlings://add/x"}), HandOver::Outcome::dropped)
        << "a refused launch is not told that its links are held";
    ASSERT_TRUE(waitFor([&] { return !said().empty(); }));
    EXPECT_EQ(said()[0], "refused a connection from uid " + std::to_string(getuid()));
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    EXPECT_EQ(HandOver::peerUid(pair[0]), getuid());
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(HandOver::peerUid(-1), std::nullopt);
}

// A real process of another user ("nobody"): it cannot reach the socket at all, and when the file
// permissions are opened up on purpose, the uid check still turns it away.
TEST_F(Server, AnotherUsersProcessIsTurnedAway) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    const auto connectAsNobody = [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            RawClient client(socket());
            if (!client.connected)
                _exit(1);
            client.send(frame("reopen"));
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(connectAsNobody(), 1) << "the private folder and socket keep other users out";

    ::chmod(dir.path().c_str(), 0755);
    ::chmod(socket().c_str(), 0777);
    EXPECT_EQ(connectAsNobody(), 0);
    ASSERT_TRUE(waitFor([&] { return !said().empty(); }));
    EXPECT_EQ(said()[0], "refused a connection from uid 65534");
    QCoreApplication::processEvents();
    EXPECT_EQ(reopens, 0);
}

// A process out of descriptors cannot take a connection for a while; the socket must outlive that, and the
// connection that waited is served once descriptors are free again.
TEST_F(Server, RunningOutOfDescriptorsKeepsTheSocketAndServesLater) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own checks open pipes; with no descriptor left they report memory they cannot read.
    GTEST_SKIP() << "needs a process whose runtime takes no descriptors of its own";
#endif
    // The client's socket is made first: it connects once the server's thread has no descriptor left.
    const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    const int exhausted = errno;
    const bool connected = ::connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const std::string bytes = frame("open wrenlings://add/waited");
    const bool sent =
        connected && ::send(waiting, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    ::close(waiting);
    waitFor([&] { return logged("could not accept"); }, 2000);
    for (const int fd : filler)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(exhausted, EMFILE);
    ASSERT_TRUE(sent);

    EXPECT_TRUE(logged("could not accept a connection: ")) << ::testing::PrintToString(said());
    EXPECT_TRUE(std::filesystem::exists(socket())) << "the socket stays while it is served";
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], std::vector<std::string>{"wrenlings://add/waited"});
    ASSERT_TRUE(send({"wrenlings://add/after"}));
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1], std::vector<std::string>{"wrenlings://add/after"});
}

// A runtime folder whose name is not UTF-8: the socket is made and reached at exactly that path.
TEST(SingleInstanceServer, ARuntimeFolderNamedInBytesThatAreNotUtf8) {
    coreApp();
    TempDir dir;
    const auto runtime = dir.path() / std::string("run-\xff\xfe-\xe9t\xe9");
    ASSERT_TRUE(std::filesystem::create_directory(runtime));
    ::chmod(runtime.c_str(), 0700);
    const auto data = dir / "data";
    std::filesystem::create_directory(data);
    auto lock = InstanceLock::take(data);
    ASSERT_EQ(lock.status(), InstanceLock::Status::acquired) << lock.error();
    std::vector<std::vector<std::string>> opened;
    {
        SingleInstance instance(std::move(lock), runtime, {});
        instance.onOpen = [&](std::vector<std::string> urls) { opened.push_back(std::move(urls)); };
        const auto listening = instance.listen();
        ASSERT_TRUE(listening.has_value()) << listening.error();
        EXPECT_TRUE(std::filesystem::is_socket(SingleInstance::socketPath(runtime, data)));
        const Logger quiet("launch", [](LogLevel, std::string_view, std::string_view) {});
        const SingleInstance::Environment environment{{"HOME", data.string()},
                                                      {"XDG_RUNTIME_DIR", runtime.string()}};
        const auto later = beside(
            [&] { return SingleInstance::claim(data, environment, {"wrenlings://add/pip"}, quiet, 500ms); });
        ASSERT_FALSE(later.lock.has_value());
        ASSERT_EQ(later.exitStatus, 0);
        ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
    }
    EXPECT_EQ(opened[0], std::vector<std::string>{"wrenlings://add/pip"});
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::filesystem::path>{std::filesystem::path("data"), runtime.filename()}))
        << "no stray folder";
    EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "the socket goes with the instance";
}

// The lock belongs to the data folder and names where its holder listens: launches that see other runtime
// folders, or none, hand their links to the running copy, and one whose holder listens nowhere says so
// instead of running beside it.
TEST(Claim, OneCopyPerDataFolderWhateverTheRuntimeFolder) {
    coreApp();
    TempDir dir;
    const auto data = dir / "data" / "Wrenlings";
    const auto home = dir / "home";
    std::filesystem::create_directories(home);
    for (const char* name : {"run1", "run2"}) {
        std::filesystem::create_directory(dir / name);
        ::chmod((dir / name).c_str(), 0700);
    }
    std::mutex linesMutex;
    std::vector<std::string> lines;
    const Logger logger("app", [&](LogLevel, std::string_view, std::string_view line) {
        std::lock_guard guard(linesMutex);
        lines.emplace_back(line);
    });
    const auto environment = [&](std::optional<std::string> runtime) {
        SingleInstance::Environment env{{"HOME", home.string()}};
        if (runtime)
            env["XDG_RUNTIME_DIR"] = (dir / *runtime).string();
        return env;
    };

    auto first = SingleInstance::claim(data, environment("run1"), {}, logger);
    ASSERT_TRUE(first.lock.has_value()) << ::testing::PrintToString(lines);
    EXPECT_EQ(first.runtime, dir / "run1");
    ASSERT_TRUE(first.server != nullptr) << "it listens as soon as it holds the lock";
    EXPECT_EQ(modeOf(data), 0700u) << "a missing data folder is made private";
    std::vector<std::vector<std::string>> opened;
    SingleInstance instance(std::move(*first.lock), *first.runtime, {});
    instance.onOpen = [&](std::vector<std::string> urls) { opened.push_back(std::move(urls)); };
    ASSERT_TRUE(instance.listen(std::move(first.server)).has_value());

    // A second data folder whose holder has not listened anywhere.
    const auto quiet = dir / "quiet";
    std::filesystem::create_directories(quiet);
    const auto quietLock = InstanceLock::take(quiet);
    ASSERT_EQ(quietLock.status(), InstanceLock::Status::acquired);

    struct Case {
        std::filesystem::path data;
        std::optional<std::string> runtime;
        bool reaches;
    };
    const std::vector<Case> cases{
        {data, "run1", true}, {data, "run2", true}, {data, std::nullopt, true}, {quiet, "run1", false}};
    const std::string running = SingleInstance::anotherRunningLine(::getpid());
    std::size_t reached = 0;
    for (const auto& c : cases) {
        lines.clear();
        const std::string link = "wrenlings://add/" + c.runtime.value_or("none");
        const auto later = beside(
            [&] { return SingleInstance::claim(c.data, environment(c.runtime), {link}, logger, 200ms); });
        SCOPED_TRACE(link + " " + c.data.string());
        EXPECT_FALSE(later.lock.has_value());
        EXPECT_EQ(later.exitStatus, c.reaches ? 0 : 1) << "a link that could not be handed over fails";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], running);
        if (c.reaches) {
            EXPECT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            ASSERT_EQ(opened.size(), ++reached) << "held before the launch ended";
            EXPECT_EQ(opened.back(), std::vector<std::string>{link});
        } else {
            ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
            EXPECT_TRUE(lines[1].starts_with("could not reach the running instance: ")) << lines[1];
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"wrenlings.lock"}) << "nothing but the lock is touched";
}

// Where nothing listens, or no socket can be, the launch's sender says so at once, naming no link.
TEST(HandOver, NothingListeningIsReportedNotWaitedFor) {
    TempDir dir;
    for (const std::filesystem::path& socket :
         {dir / "nobody.socket", std::filesystem::path(std::string(120, 'd'))}) {
        const std::filesystem::path sockets[] = {socket};
        const auto result = HandOver::send(sockets, HandOver::messages({"wrenlings://add/a"}), 10s, {});
        EXPECT_EQ(result.outcome, HandOver::Outcome::absent) << socket;
        EXPECT_FALSE(result.why.empty());
        EXPECT_EQ(result.why.find("add/a"), std::string::npos) << result.why;
    }
}

// The lock is held on the data folder itself: removing, renaming or replacing the file inside frees nothing.
TEST(InstanceLock, HoldsWhateverHappensToTheFileInside) {
    TempDir dir;
    auto held = InstanceLock::take(dir.path());
    ASSERT_EQ(held.status(), InstanceLock::Status::acquired);
    const auto file = dir / "wrenlings.lock";
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"removed", [&] { std::filesystem::remove(file); }},
        {"renamed", [&] { std::filesystem::rename(file, dir / "moved.lock"); }},
        {"restored from a copy",
         [&] {
             dir.write("copy.lock", "");
             std::filesystem::rename(dir / "copy.lock", file);
         }},
    };
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_EQ(InstanceLock::take(dir.path(), 10ms).status(), InstanceLock::Status::heldElsewhere) << what;
    }
    held = InstanceLock::take(dir / "elsewhere");
    EXPECT_EQ(held.status(), InstanceLock::Status::failed) << "a folder that is not there cannot be held";
    EXPECT_EQ(InstanceLock::take(dir.path(), 10ms).status(), InstanceLock::Status::acquired)
        << "released with the holder";
}

class Launches : public ::testing::Test {
  protected:
    void SetUp() override {
        coreApp();
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
    }
    SingleInstance::Environment environment() const {
        return {{"HOME", (dir / "home").string()}, {"XDG_RUNTIME_DIR", runtime.string()}};
    }
    // A copy that holds `data` and serves its socket, collecting what reaches it.
    struct Copy {
        std::unique_ptr<SingleInstance> instance;
        std::vector<std::vector<std::string>> opened;
        int reopens = 0;
        std::vector<std::string> lines;
    };
    // The copy that made `claim` begins to run: what reaches it from then on is collected.
    std::unique_ptr<Copy> start(SingleInstance::Claim& claim) {
        auto copy = std::make_unique<Copy>();
        auto* raw = copy.get();
        copy->instance = std::make_unique<SingleInstance>(
            std::move(*claim.lock), runtime, [raw](std::string_view line) { raw->lines.emplace_back(line); },
            SingleInstance::connectionTimeout);
        copy->instance->onOpen = [raw](std::vector<std::string> urls) {
            raw->opened.push_back(std::move(urls));
        };
        copy->instance->onReopen = [raw] { ++raw->reopens; };
        EXPECT_TRUE(copy->instance->listen(std::move(claim.server)).has_value());
        return copy;
    }
    std::unique_ptr<Copy> run(const std::filesystem::path& data) {
        auto claim = SingleInstance::claim(data, environment(), {}, logger);
        EXPECT_TRUE(claim.lock.has_value());
        if (!claim.lock)
            return nullptr;
        return start(claim);
    }
    SingleInstance::Claim later(const std::filesystem::path& data, const std::string& link,
                                std::chrono::milliseconds wait = 500ms,
                                std::chrono::milliseconds answer = SingleInstance::answerWait) {
        return beside(
            [&] { return SingleInstance::claim(data, environment(), {link}, logger, wait, answer); });
    }
    // Whether a line has `part`: the claim's server logs from its own thread.
    bool logged(std::string_view part) {
        std::lock_guard guard(linesMutex);
        return std::ranges::any_of(lines,
                                   [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::vector<std::string> said() {
        std::lock_guard guard(linesMutex);
        return lines;
    }

    TempDir dir;
    std::filesystem::path runtime = dir / "run";
    std::mutex linesMutex;
    std::vector<std::string> lines;
    const Logger logger{"app", [this](LogLevel, std::string_view, std::string_view line) {
                            std::lock_guard guard(linesMutex);
                            lines.emplace_back(line);
                        }};
};

// Two data folders sharing one runtime folder each keep their own socket and their own links.
TEST_F(Launches, TwoDataFoldersSharingARuntimeFolderNeverMeet) {
    auto first = run(dir / "one");
    auto second = run(dir / "two");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(later(dir / "one", "wrenlings://add/one").exitStatus, 0);
    EXPECT_EQ(later(dir / "two", "wrenlings://add/two").exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return first->opened.size() == 1 && second->opened.size() == 1; }));
    EXPECT_EQ(first->opened[0], std::vector<std::string>{"wrenlings://add/one"});
    EXPECT_EQ(second->opened[0], std::vector<std::string>{"wrenlings://add/two"});
    EXPECT_NE(SingleInstance::socketPath(runtime, dir / "one"),
              SingleInstance::socketPath(runtime, dir / "two"));
    EXPECT_EQ(SingleInstance::socketPath(runtime, dir / "one"),
              SingleInstance::socketPath(runtime, dir / "two" / ".." / "one"))
        << "one folder, however it is spelled";
}

// A launch that finds the lock held while its holder is still starting waits for it to listen.
TEST_F(Launches, ALaunchRightAfterTheFirstWaitsForItToListen) {
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    auto lock = InstanceLock::take(data);
    ASSERT_EQ(lock.status(), InstanceLock::Status::acquired);
    std::atomic<int> status{-1};
    std::thread launch([&] {
        status =
            SingleInstance::claim(data, environment(), {"wrenlings://add/early"}, logger, 5000ms).exitStatus;
    });
    std::this_thread::sleep_for(300ms);
    SingleInstance instance(std::move(lock), runtime, {});
    std::vector<std::vector<std::string>> opened;
    instance.onOpen = [&](std::vector<std::string> urls) { opened.push_back(std::move(urls)); };
    ASSERT_TRUE(instance.listen().has_value());
    const bool arrived = waitFor([&] { return !opened.empty(); }, 10000);
    launch.join();
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(opened[0], std::vector<std::string>{"wrenlings://add/early"});
}

// The socket's file, or its whole folder, removed under the running copy: it is made again, and the next
// launch still reaches the copy.
TEST_F(Launches, TheSocketIsMadeAgainWhenItIsRemoved) {
    const auto data = dir / "data";
    auto copy = run(data);
    ASSERT_TRUE(copy);
    const auto socket = SingleInstance::socketPath(runtime, data);
    // Something the folder cannot be made in stands at its path until the copy has tried, then goes.
    const auto standIn = [&](bool link) {
        const auto other = dir / "stand-in";
        if (link) {
            std::filesystem::create_directories(dir / "shared");
            ::chmod((dir / "shared").c_str(), 0777);
            std::filesystem::create_directory_symlink(dir / "shared", other);
        } else {
            std::ofstream(other) << "not a folder";
        }
        const auto failures = [&] {
            return std::ranges::count_if(said(), [](const std::string& line) {
                return line.starts_with("links from later launches will not arrive: ");
            });
        };
        const auto before = failures();
        ASSERT_EQ(::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, runtime.c_str(), RENAME_EXCHANGE), 0)
            << std::strerror(errno);
        ASSERT_TRUE(waitFor([&] { return failures() > before; }, 10000)) << ::testing::PrintToString(said());
        std::filesystem::remove(runtime);
        removeFolder(other);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> removals{
        {"the file", [&] { std::filesystem::remove(socket); }},
        {"the file, renamed", [&] { std::filesystem::rename(socket, runtime / "elsewhere"); }},
        {"the folder", [&] { removeFolder(runtime); }},
        {"the folder, a file standing at its path for a while", [&] { standIn(false); }},
        {"the folder, a link to a folder others may write standing at its path for a while",
         [&] { standIn(true); }},
    };
    std::size_t expected = 0;
    for (const auto& [what, removal] : removals) {
        SCOPED_TRACE(what);
        removal();
        ASSERT_TRUE(waitFor([&] { return std::filesystem::is_socket(socket); }, 10000))
            << ::testing::PrintToString(said());
        EXPECT_EQ(modeOf(runtime), 0700u);
        EXPECT_EQ(later(data, std::string("wrenlings://add/") + what).exitStatus, 0);
        ASSERT_TRUE(waitFor([&] { return copy->opened.size() == expected + 1; }));
        EXPECT_EQ(copy->opened[expected], std::vector<std::string>{std::string("wrenlings://add/") + what});
        ++expected;
    }
    copy->instance->stop();
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// A data folder moved away or replaced under the running copy: a launch at its path finds the copy that
// still serves it instead of starting a second one on the same data.
TEST_F(Launches, ADataFolderMovedUnderTheRunningCopyStillHasOneCopy) {
    const auto data = dir / "data";
    auto copy = run(data);
    ASSERT_TRUE(copy);
    std::filesystem::rename(data, dir / "data-moved");
    const auto second = later(data, "wrenlings://add/moved");
    EXPECT_FALSE(second.lock.has_value());
    EXPECT_EQ(second.exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return copy->opened.size() == 1; }));
    EXPECT_EQ(copy->opened[0], std::vector<std::string>{"wrenlings://add/moved"});
}

// Idle clients are served a few at a time: the rest wait in the listen queue and take no descriptor of the
// app's, and a real launch queued behind them still arrives.
TEST_F(Server, OnlyAFewConnectionsAreServedAtOnce) {
    serve(150ms);
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    const auto before = openDescriptors();
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<RawClient>(socket()));
        ASSERT_TRUE(idle.back()->connected);
    }
    waitFor([] { return false; }, 100);
    EXPECT_LE(instance->serving(), SingleInstance::maxConnectionsAtOnce);
    EXPECT_LE(openDescriptors() - before, 50 + std::ptrdiff_t(SingleInstance::maxConnectionsAtOnce))
        << "one descriptor per client here, and only a few on the app's side";
    ASSERT_TRUE(send({"wrenlings://add/queued"}));
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }, 10000));
    EXPECT_EQ(opened[0], std::vector<std::string>{"wrenlings://add/queued"});
    EXPECT_TRUE(waitFor([&] { return instance->serving() == 0; }));
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit is already low";
    rlimit lowered = saved;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    SingleInstance::raiseDescriptorLimit();
    rlimit raised{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
    EXPECT_EQ(raised.rlim_max, saved.rlim_max);
}

// The holder's record: its id, then where it listens once it does; an earlier version, which reads only
// the first 32 bytes as the whole id, still reads the id.
TEST(InstanceLock, TheHolderSaysWhereItListensInAFormEveryVersionReads) {
    TempDir dir;
    auto held = InstanceLock::take(dir.path());
    ASSERT_EQ(held.status(), InstanceLock::Status::acquired);
    const auto seen = [&] { return InstanceLock::take(dir.path(), 10ms); };
    EXPECT_EQ(seen().otherPid(), getpid());
    EXPECT_EQ(seen().otherSocket(), std::nullopt) << "nothing before it listens";
    const auto socket = dir / "run" / "wrenlings-0123456789abcdef.socket";
    held.announce(socket);
    const auto other = seen();
    EXPECT_EQ(other.otherPid(), getpid());
    EXPECT_EQ(other.otherSocket(), socket);

    const int fd = ::open((dir / "wrenlings.lock").c_str(), O_RDONLY | O_CLOEXEC);
    char first[32];
    ASSERT_EQ(::pread(fd, first, sizeof first, 0), ssize_t(sizeof first));
    ::close(fd);
    EXPECT_EQ(first[31], '\n');
    EXPECT_EQ(parseDecimalInteger(std::string_view(first, 31)), getpid());

    held = InstanceLock::take(dir / "elsewhere");
    EXPECT_EQ(dir.read("wrenlings.lock"), "") << "nobody reads a gone holder's record";
}

// A copy that begins to quit closes the connections it is serving: it neither takes their links nor says it
// holds them, so that their launches can run in its place.
TEST_F(Server, ACopyThatBeginsToQuitTakesAndAnswersNothingMore) {
    RawClient client(socket());
    ASSERT_TRUE(client.connected);
    client.send(frame("open wrenlings://add/late"));
    ASSERT_TRUE(waitFor([&] { return instance->serving() == 1; }));
    instance->stop();
    ::shutdown(client.fd, SHUT_WR);
    std::string answer;
    for (;;) {
        pollfd p{client.fd, POLLIN, 0};
        char chunk[64];
        const ssize_t n = ::poll(&p, 1, 5000) > 0 ? ::recv(client.fd, chunk, sizeof chunk, 0) : -1;
        if (n <= 0)
            break;
        answer.append(chunk, std::size_t(n));
    }
    EXPECT_EQ(answer, HandOver::frame(HandOver::greeting)) << "greeted, then closed without an answer";
    idle(200);
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(std::filesystem::exists(socket()));
}

// A launch of an earlier version sends and closes without reading: the greeting it never read resets the
// connection, and what it sent is still taken.
TEST_F(Server, ALaunchOfAnEarlierVersionStillHandsOver) {
    for (const bool greeted : {false, true}) {
        SCOPED_TRACE(greeted ? "greeted before it closed" : "closed before it was greeted");
        RawClient client(socket());
        client.send(frame("open wrenlings://add/early"));
        if (greeted) {
            ASSERT_TRUE(waitFor([&] {
                pollfd p{client.fd, POLLIN, 0};
                return ::poll(&p, 1, 0) > 0;
            }));
        }
        client.close();
        ASSERT_TRUE(waitFor([&] { return opened.size() == 1; }));
        EXPECT_EQ(opened[0], std::vector<std::string>{"wrenlings://add/early"});
        opened.clear();
    }
    EXPECT_TRUE(said().empty()) << ::testing::PrintToString(said());
}

// What a launch ends with when the running copy does not answer that it holds the links: the copy here is
// a bare lock and socket, run on this thread the way a copy of another kind would run. A stopped copy gets
// no success from the launch; one that quits with the links untaken has the launch run in its place; an
// earlier version, which takes the links as the launch's side ends and answers nothing, still gets them.
TEST_F(Launches, ALaunchEndsWellOnlyWhenItsLinksAreHeld) {
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    const auto path = SingleInstance::socketPath(runtime, data);
    const std::string link = "wrenlings://add/pip";
    struct Copy {
        std::optional<InstanceLock> lock;
        std::optional<InstanceSocket> socket;
    };
    // Waits for a connection in the copy's queue.
    const auto queued = [](const Copy& copy) {
        pollfd p{copy.socket->fd(), POLLIN, 0};
        return ::poll(&p, 1, 10000) > 0;
    };
    const auto accepted = [&](const Copy& copy) {
        return queued(copy) ? ::accept4(copy.socket->fd(), nullptr, nullptr, SOCK_CLOEXEC) : -1;
    };
    const auto quit = [](Copy& copy) {
        copy.socket.reset();
        copy.lock.reset();
    };
    std::string received;
    struct Case {
        const char* copy;
        std::function<void(Copy&)> behave; // while the launch waits
        int status;
        bool runsInstead;
    };
    const std::vector<Case> cases{
        {"stopped", [](Copy&) {}, SingleInstance::unconfirmedStatus, false},
        {"quits with the links in its queue",
         [&](Copy& copy) {
             ASSERT_TRUE(queued(copy));
             quit(copy);
         },
         0, true},
        {"of an earlier version",
         [&](Copy& copy) {
             const int fd = accepted(copy);
             ASSERT_GE(fd, 0);
             char chunk[256];
             for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
                 received.append(chunk, std::size_t(n));
             ::close(fd);
         },
         0, false},
        {"of an earlier version, quitting with the links unread",
         [&](Copy& copy) {
             const int fd = accepted(copy);
             ASSERT_GE(fd, 0);
             pollfd p{fd, POLLIN, 0};
             ASSERT_GT(::poll(&p, 1, 10000), 0);
             ::close(fd);
             quit(copy);
         },
         0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("a copy ") + c.copy);
        lines.clear();
        received.clear();
        Copy copy;
        copy.lock.emplace(InstanceLock::take(data));
        ASSERT_EQ(copy.lock->status(), InstanceLock::Status::acquired);
        auto made = InstanceSocket::listen(path);
        ASSERT_TRUE(made.has_value()) << made.error();
        copy.socket.emplace(std::move(*made));
        std::optional<SingleInstance::Claim> launch;
        std::thread thread(
            [&] { launch.emplace(SingleInstance::claim(data, environment(), {link}, logger, 2s, 300ms)); });
        c.behave(copy);
        thread.join();
        quit(copy);
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->exitStatus, c.status) << ::testing::PrintToString(lines);
        EXPECT_EQ(launch->lock.has_value(), c.runsInstead) << ::testing::PrintToString(lines);
        if (c.runsInstead) {
            EXPECT_TRUE(launch->server != nullptr) << "it listens in the copy's place";
            EXPECT_NE(std::ranges::find(lines, "the running copy has gone; running in its place"),
                      lines.end())
                << ::testing::PrintToString(lines);
        }
        if (c.status != 0) {
            EXPECT_EQ(lines.back(), "could not reach the running instance: it did not answer within 300 ms");
        }
        if (std::string_view(c.copy) == "of an earlier version") {
            EXPECT_EQ(received, HandOver::frame("open " + link));
        }
    }
}

// A launch whose stop descriptor reads ready while it waits for the running copy (to listen, to answer, or
// to let go of its lock as it quits) ends at once as a quit: with 0, holding nothing, and saying where its
// links are. The copy here is a bare lock and socket that never answers.
TEST_F(Launches, AStopEndsEveryWaitForTheRunningCopy) {
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    const auto path = SingleInstance::socketPath(runtime, data);
    struct Copy {
        std::optional<InstanceLock> lock;
        std::optional<InstanceSocket> socket;
        int taken = -1;
    };
    const auto queued = [](const Copy& copy) {
        pollfd p{copy.socket->fd(), POLLIN, 0};
        return ::poll(&p, 1, 20000) > 0;
    };
    const auto said = [&](std::string_view start) {
        std::lock_guard guard(linesMutex);
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(start); });
    };
    struct Case {
        const char* copy;
        bool listens;
        std::function<void(Copy&)> before; // what the copy does before the stop; the launch waits then
        std::string why;
    };
    const std::vector<Case> cases{
        {"that does not listen yet", false,
         [&](Copy&) { ASSERT_TRUE(waitFor([&] { return said("another Wrenlings is running"); }, 20000)); },
         "a quit signal ended the wait for it"},
        {"that read the links and hangs", true,
         [&](Copy& copy) {
             ASSERT_TRUE(queued(copy));
             copy.taken = ::accept4(copy.socket->fd(), nullptr, nullptr, SOCK_CLOEXEC);
             ASSERT_GE(copy.taken, 0);
             pollfd p{copy.taken, POLLIN, 0};
             ASSERT_GT(::poll(&p, 1, 20000), 0);
         },
         "a quit signal ended the wait for its answer"},
        {"that quits with the links untaken and saves on", true,
         [&](Copy& copy) {
             ASSERT_TRUE(queued(copy));
             const int fd = ::accept4(copy.socket->fd(), nullptr, nullptr, SOCK_CLOEXEC);
             ASSERT_GE(fd, 0);
             ::close(fd);
             copy.socket.reset();
         },
         "a quit signal ended the wait for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("a copy ") + c.copy);
        {
            std::lock_guard guard(linesMutex);
            lines.clear();
        }
        Copy copy;
        copy.lock.emplace(InstanceLock::take(data));
        ASSERT_EQ(copy.lock->status(), InstanceLock::Status::acquired);
        if (c.listens) {
            auto made = InstanceSocket::listen(path);
            ASSERT_TRUE(made.has_value()) << made.error();
            copy.socket.emplace(std::move(*made));
        }
        int stop[2];
        ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
        std::optional<SingleInstance::Claim> launch;
        // Every wait far longer than the test runs: only the stop ends it.
        std::thread thread([&] {
            launch.emplace(SingleInstance::claim(data, environment(), {"wrenlings://add/pip"}, logger, 60s,
                                                 60s, stop[0]));
        });
        c.before(copy);
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
        thread.join();
        ::close(stop[0]);
        ::close(stop[1]);
        if (copy.taken >= 0)
            ::close(copy.taken);
        ASSERT_TRUE(launch);
        EXPECT_TRUE(launch->stopped);
        EXPECT_EQ(launch->exitStatus, 0);
        EXPECT_FALSE(launch->lock.has_value());
        EXPECT_EQ(launch->server, nullptr);
        EXPECT_TRUE(said("could not reach the running instance: " + c.why))
            << ::testing::PrintToString(lines);
        EXPECT_EQ(std::filesystem::exists(path), copy.socket.has_value()) << "no socket of the launch's";
    }
}

// The socket gone the moment it was made, before or as the watch of its folder began: made again.
TEST_F(Launches, ASocketGoneBeforeTheWatchBeganIsMadeAgain) {
    const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> removals{
        {"the file", [](const std::filesystem::path& socket) { std::filesystem::remove(socket); }},
        {"the folder", [&](const std::filesystem::path&) { removeFolder(runtime); }},
    };
    for (const auto& [what, removal] : removals) {
        SCOPED_TRACE(what);
        const auto data = dir / what;
        auto claim = SingleInstance::claim(data, environment(), {}, logger);
        ASSERT_TRUE(claim.lock && claim.server);
        const auto socket = SingleInstance::socketPath(runtime, data);
        removal(socket);
        std::vector<std::vector<std::string>> opened;
        SingleInstance instance(std::move(*claim.lock), runtime, {});
        instance.onOpen = [&](std::vector<std::string> urls) { opened.push_back(std::move(urls)); };
        ASSERT_TRUE(instance.listen(std::move(claim.server)).has_value());
        ASSERT_TRUE(waitFor([&] { return std::filesystem::is_socket(socket); }))
            << ::testing::PrintToString(said());
        EXPECT_EQ(modeOf(runtime), 0700u);
        const std::string link = "wrenlings://add/" + std::to_string(data.filename().native().size());
        EXPECT_EQ(later(data, link).exitStatus, 0);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], std::vector<std::string>{link});
    }
}

// A later launch finds the running copy wherever it listens: in the fallback folder when the runtime folder
// appeared only after the copy started, or when the runtime folder's path is too long for a socket.
TEST_F(Launches, ACopyIsFoundWhereverItListens) {
    const auto fallback = dir / "home" / ".cache" / "wrenlings";
    const auto tooLong = dir / std::string(145 - dir.path().native().size() - 1, 'r');
    struct Case {
        const char* what;
        std::filesystem::path runtime;
        bool made; // already there when the copy starts
    };
    const std::vector<Case> cases{{"made after the copy started", dir / "late", false},
                                  {"too long for a socket", tooLong, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.made) {
            std::filesystem::create_directories(c.runtime);
            ::chmod(c.runtime.c_str(), 0700);
        }
        const SingleInstance::Environment env{{"HOME", (dir / "home").string()},
                                              {"XDG_RUNTIME_DIR", c.runtime.string()}};
        const auto data = dir / ("data" + std::to_string(++n));
        auto claim = SingleInstance::claim(data, env, {}, logger);
        ASSERT_TRUE(claim.lock && claim.server) << ::testing::PrintToString(lines);
        EXPECT_EQ(claim.runtime, fallback);
        SingleInstance instance(std::move(*claim.lock), *claim.runtime, {});
        std::vector<std::vector<std::string>> opened;
        instance.onOpen = [&](std::vector<std::string> urls) { opened.push_back(std::move(urls)); };
        ASSERT_TRUE(instance.listen(std::move(claim.server)).has_value());
        if (!c.made) {
            std::filesystem::create_directories(c.runtime);
            ::chmod(c.runtime.c_str(), 0700);
        }
        const std::string link = "wrenlings://add/found" + std::to_string(n);
        const auto second = beside([&] { return SingleInstance::claim(data, env, {link}, logger); });
        EXPECT_EQ(second.exitStatus, 0) << ::testing::PrintToString(lines);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], std::vector<std::string>{link});
    }
    EXPECT_LE(SingleInstance::socketPath(runtime, dir.path()).filename().native().size(),
              RuntimeFolder::longestSocketName);
}

// A listener of this user that is not the running copy, in a process of its own: the process that listens
// is the one a connection's peer names. It tells on `reached` whenever a connection brought it anything.
class StandIn {
  public:
    enum class Kind {
        readsAndCloses,  // takes what comes and closes, as an earlier version does
        babbles,         // sends bytes that are not an answer, and closes
        answersAsACopy,  // greets, takes the links and says it holds them, as another copy would
        streams,         // sends without end, reading nothing
        greetsAndCloses, // greets, takes nothing and closes, as a quitting copy does
    };

    StandIn(const std::filesystem::path& path, Kind kind) : path(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const std::string greeting = frame(HandOver::greeting);
        const std::string held = frame(HandOver::heldAnswer);
        static const char babble[] = "not an answer at all\n";
        static char stream[64 * 1024];
        std::memset(stream, 'x', sizeof stream);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            // Plain system calls only: this process was forked from one with threads.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::listen(fd, 16) != 0)
                ::_exit(1);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                const auto send = [&](const void* bytes, std::size_t size) {
                    return ::send(client, bytes, size, MSG_NOSIGNAL) == ssize_t(size);
                };
                if (kind == Kind::streams) {
                    while (send(stream, sizeof stream)) {
                    }
                    ::close(client);
                    continue;
                }
                if (kind == Kind::answersAsACopy || kind == Kind::greetsAndCloses)
                    send(greeting.data(), greeting.size());
                std::size_t received = 0;
                if (kind != Kind::greetsAndCloses) {
                    char chunk[4096];
                    for (ssize_t got; (got = ::read(client, chunk, sizeof chunk)) > 0;)
                        received += std::size_t(got);
                }
                if (kind == Kind::babbles)
                    send(babble, sizeof babble - 1);
                if (kind == Kind::answersAsACopy)
                    send(held.data(), held.size());
                ::close(client);
                if (received > 0)
                    n = ::write(report[1], "!", 1);
            }
        }
        ::close(ready[1]);
        ::close(report[1]);
        char byte;
        pollfd p{ready[0], POLLIN, 0};
        listening = ::poll(&p, 1, 10000) > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~StandIn() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(report[0]);
        std::filesystem::remove(path);
    }
    // Whether any connection brought it something so far.
    bool reached() const {
        char byte;
        return ::read(report[0], &byte, 1) == 1;
    }

    std::filesystem::path path;
    pid_t pid = -1;
    bool listening = false;

  private:
    int report[2] = {-1, -1};
};

// The second line of the lock's record, where the holder listens, made to name `socket`.
void recordListener(const std::filesystem::path& data, const std::filesystem::path& socket) {
    const auto file = data / "wrenlings.lock";
    std::string text;
    std::getline(std::ifstream(file), text);
    std::ofstream(file, std::ios::in | std::ios::out | std::ios::trunc) << text << '\n'
                                                                        << socket.native() << '\n';
}

// The record edited to name another listener of this user: the launch hands its links only to the process
// that holds the lock, reads no more than an answer from anyone, passes over a place it cannot use, and finds
// the running copy where it listens; nothing reaches the stranger.
TEST_F(Launches, OnlyTheLockHolderIsHandedTheLinks) {
    const auto data = dir / "data";
    auto copy = run(data);
    ASSERT_TRUE(copy);
    const auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    const std::filesystem::path stranger = elsewhere / "listener.socket";
    struct Case {
        const char* listener;
        std::optional<StandIn::Kind> kind;
        std::filesystem::path recorded;
    };
    const std::filesystem::path tooLong = dir / std::string(200 - dir.path().native().size() - 1, 'p');
    const std::vector<Case> cases{
        {"reads and closes", StandIn::Kind::readsAndCloses, stranger},
        {"sends bytes that are not an answer, and closes", StandIn::Kind::babbles, stranger},
        {"another copy's socket", StandIn::Kind::answersAsACopy, stranger},
        {"streams without end", StandIn::Kind::streams, stranger},
        {"a path of 200 bytes", std::nullopt, tooLong},
    };
    ASSERT_EQ(tooLong.native().size(), 200u);
    std::size_t held = 0;
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listener);
        std::optional<StandIn> standIn;
        if (c.kind) {
            standIn.emplace(c.recorded, *c.kind);
            ASSERT_TRUE(standIn->listening);
        }
        recordListener(data, c.recorded);
        ASSERT_EQ(InstanceLock::take(data, 10ms).otherSocket(), c.recorded);
        lines.clear();
        const std::string link = "wrenlings://add/case" + std::to_string(row++);
        const auto launch = later(data, link, 2s, 2s);
        EXPECT_FALSE(launch.lock.has_value());
        EXPECT_EQ(launch.exitStatus, 0) << ::testing::PrintToString(lines);
        // Each row on its own: a link lost in one does not hide what the next one does.
        const bool arrived = waitFor([&] { return copy->opened.size() > held; }, 2000);
        EXPECT_TRUE(arrived) << "the link is held by the running copy" << ::testing::PrintToString(lines);
        if (arrived) {
            EXPECT_EQ(copy->opened[held], std::vector<std::string>{link});
            held = copy->opened.size();
        }
        if (standIn) {
            EXPECT_FALSE(standIn->reached()) << "nothing is sent to a listener that does not hold the lock";
        }
    }
}

// What the lock holder's answer means, read within its bound: an earlier version takes the links and closes
// without a word; a copy that greets and closes is quitting; anything else is no answer, and a stream of it
// is not read on and on.
TEST(HandOver, TheHoldersAnswerIsReadWithinItsBound) {
    TempDir dir;
    const auto socket = dir / "holder.socket";
    struct Case {
        const char* holder;
        StandIn::Kind kind;
        HandOver::Outcome outcome;
    };
    const std::vector<Case> cases{
        {"answers", StandIn::Kind::answersAsACopy, HandOver::Outcome::held},
        {"of an earlier version", StandIn::Kind::readsAndCloses, HandOver::Outcome::held},
        {"quitting", StandIn::Kind::greetsAndCloses, HandOver::Outcome::dropped},
        {"babbles", StandIn::Kind::babbles, HandOver::Outcome::failed},
        {"streams without end", StandIn::Kind::streams, HandOver::Outcome::failed},
    };
    const std::string bytes = HandOver::messages({"wrenlings://add/bound"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holder);
        StandIn holder(socket, c.kind);
        ASSERT_TRUE(holder.listening);
        const std::filesystem::path sockets[] = {socket};
        const auto result = HandOver::send(sockets, bytes, 30s, {holder.pid, {}});
        EXPECT_EQ(result.outcome, c.outcome) << result.why;
        if (c.outcome == HandOver::Outcome::failed) {
            EXPECT_EQ(result.why, fmt::format("what it sent on {} is not an answer", socket.string()));
        }
        // Anyone else there is passed over, told but sent nothing.
        const auto other = HandOver::send(sockets, bytes, 30s, {holder.pid + 1, {}});
        EXPECT_EQ(other.outcome, HandOver::Outcome::stranger);
        EXPECT_NE(other.why.find(fmt::format("served by process {}", holder.pid)), std::string::npos)
            << other.why;
    }
}

// The record's name taken by a FIFO under a running copy: a launch still reaches it, as the kernel names
// the folder's holder.
TEST_F(Launches, ALaunchReachesTheCopyWhateverTakesTheRecordsName) {
    const auto data = dir / "data";
    auto copy = run(data);
    ASSERT_TRUE(copy);
    const auto record = data / "wrenlings.lock";
    std::filesystem::remove(record);
    ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
    const auto launch = later(data, "wrenlings://add/fifo", 2s, 2s);
    EXPECT_EQ(launch.exitStatus, 0) << ::testing::PrintToString(lines);
    ASSERT_TRUE(waitFor([&] { return copy->opened.size() == 1; }, 2000));
    EXPECT_EQ(copy->opened[0], std::vector<std::string>{"wrenlings://add/fifo"});
    EXPECT_NE(
        std::ranges::find(lines, fmt::format("the lock record {} is a FIFO, not a file; the next copy to "
                                             "run makes it again",
                                             record.string())),
        lines.end())
        << ::testing::PrintToString(lines);
}

// A listener on a thread of this process that speaks as `speak` says, telling whether any link reached it.
class Listener {
  public:
    using Speak = std::function<void(int fd, std::string& heard)>;
    Listener(const std::filesystem::path& path, Speak speak, std::string& heard) : heard(heard) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening =
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
        thread = std::thread([this, speak = std::move(speak)] {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            speak(client, this->heard);
            ::close(client);
        });
    }
    ~Listener() {
        ::shutdown(fd, SHUT_RDWR);
        thread.join();
        ::close(fd);
    }
    // Reads what comes until the other side ends its half or goes.
    static void readAll(int client, std::string& heard) {
        char chunk[4096];
        for (ssize_t n; (n = ::read(client, chunk, sizeof chunk)) > 0;)
            heard.append(chunk, std::size_t(n));
    }
    static void say(int client, std::string_view message) {
        const std::string bytes = frame(message);
        [[maybe_unused]] const ssize_t n = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Reads one framed message.
    static std::string hear(int client, std::string& heard) {
        char size[4];
        if (::recv(client, size, 4, MSG_WAITALL) != 4)
            return {};
        const std::uint32_t length = (std::uint32_t(std::uint8_t(size[0])) << 24) |
                                     (std::uint32_t(std::uint8_t(size[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(size[2])) << 8) | std::uint8_t(size[3]);
        std::string message(length, '\0');
        if (length > 0 && ::recv(client, message.data(), length, MSG_WAITALL) != ssize_t(length))
            return {};
        heard += frame(message);
        return message;
    }

    bool listening = false;

  private:
    int fd = -1;
    std::string& heard;
    std::thread thread;
};

// Where the launch cannot tell the running copy by its process id (the holder's id could not be read, or
// the listener reads as process 0 from another pid namespace), it asks which data folder the listener
// holds, and only a listener that names this one, by device and inode, after its greeting is sent a link.
TEST(HandOver, WhereTheProcessIdCannotTellTheCopyIsTheOneThatHoldsTheFolder) {
    TempDir dir;
    const auto socket = dir / "holder.socket";
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto mine = HandOver::folderOf(folder);
    ::close(folder);
    ASSERT_TRUE(mine);
    const HandOver::Folder other{mine->device, mine->inode + 1};
    const std::string link = "wrenlings://add/folder";
    const auto answering = [](std::optional<HandOver::Folder> folder, bool greets) {
        return [folder, greets](int client, std::string& heard) {
            if (greets)
                Listener::say(client, HandOver::greeting);
            if (Listener::hear(client, heard) != HandOver::folderQuestion)
                return;
            if (folder)
                Listener::say(client, HandOver::holding(*folder));
            Listener::readAll(client, heard);
            Listener::say(client, HandOver::heldAnswer);
        };
    };
    struct Case {
        const char* listener;
        Listener::Speak speak;
        HandOver::Outcome outcome;
    };
    const std::vector<Case> cases{
        {"holds this folder", answering(mine, true), HandOver::Outcome::held},
        {"holds another folder", answering(other, true), HandOver::Outcome::stranger},
        {"names the folder without greeting", answering(mine, false), HandOver::Outcome::stranger},
        {"greets and does not say (an earlier version)", answering(std::nullopt, true),
         HandOver::Outcome::stranger},
        {"reads and says nothing", Listener::readAll, HandOver::Outcome::stranger},
        {"closes at once", [](int, std::string&) {}, HandOver::Outcome::stranger},
    };
    const std::string bytes = HandOver::messages({link});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listener);
        std::filesystem::remove(socket);
        std::optional<HandOver::Result> result;
        std::string heard;
        {
            Listener listener(socket, c.speak, heard);
            ASSERT_TRUE(listener.listening);
            const std::filesystem::path sockets[] = {socket};
            result = HandOver::send(sockets, bytes, 1s, {std::nullopt, *mine});
        }
        // Only the question reached a listener that is not the copy.
        EXPECT_EQ(heard.find("open "), c.outcome == HandOver::Outcome::held
                                           ? 4 + HandOver::folderQuestion.size() + 4
                                           : std::string::npos)
            << heard;
        if (c.outcome != HandOver::Outcome::held) {
            EXPECT_EQ(result->why, fmt::format("the socket {} does not say that it holds this data folder",
                                               socket.string()));
        }
        EXPECT_EQ(result->outcome, c.outcome) << result->why;
    }
}

// The copy says which data folder it holds when asked, so that a launch in another pid namespace hands it
// its links; a launch that holds another folder sends it none.
TEST_F(Server, TheCopyNamesTheFolderItHoldsWhenAsked) {
    const auto mine = InstanceLock::take(dir.path(), 10ms).identity();
    ASSERT_TRUE(mine);
    const std::filesystem::path sockets[] = {socket()};
    const auto hand = [&](HandOver::Folder folder, const std::string& link) {
        return beside([&] {
            return HandOver::send(sockets, HandOver::messages({link}), 10s, {std::nullopt, folder});
        });
    };
    const auto other = hand({mine->device, mine->inode + 1}, "wrenlings://add/other");
    EXPECT_EQ(other.outcome, HandOver::Outcome::stranger) << other.why;
    const auto held = hand(*mine, "wrenlings://add/mine");
    EXPECT_EQ(held.outcome, HandOver::Outcome::held) << held.why;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::vector<std::string>{"wrenlings://add/mine"});
}

// A copy that does not run yet (it waits for its display) answers a later launch at once and holds its
// links; they open once, after what the copy's own launch opens, when its server takes the socket over.
TEST_F(Launches, ACopyStillStartingAnswersAtOnceAndOpensTheLinksOnceItRuns) {
    const auto data = dir / "data";
    auto claim = SingleInstance::claim(data, environment(), {}, logger);
    ASSERT_TRUE(claim.lock && claim.server);
    EXPECT_EQ(later(data, "wrenlings://add/early", 500ms, 2s).exitStatus, 0)
        << ::testing::PrintToString(lines);
    const auto asked =
        beside([&] { return SingleInstance::claim(data, environment(), {}, logger, 500ms, 2s); });
    EXPECT_EQ(asked.exitStatus, 0) << "a launch without links asks it to show itself";

    const auto copy = start(claim);
    const auto& opened = copy->opened;
    EXPECT_TRUE(opened.empty()) << "not before what the copy's own launch opens";
    ASSERT_TRUE(waitFor([&] { return opened.size() == 1 && copy->reopens == 1; }));
    EXPECT_EQ(opened[0], std::vector<std::string>{"wrenlings://add/early"});
    // The server took over: the next launch reaches it, and the first link is not opened again.
    EXPECT_EQ(later(data, "wrenlings://add/after").exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1], std::vector<std::string>{"wrenlings://add/after"});
    EXPECT_EQ(copy->reopens, 1);
}

// A copy that ends before it runs (no display came, or it was told to quit while it waited) drops the links
// it held and says so, removes its socket, and the next launch runs in its place.
TEST_F(Launches, ACopyThatEndsBeforeItRunsSaysItDroppedWhatItHeld) {
    const auto data = dir / "data";
    const auto socket = SingleInstance::socketPath(runtime, data);
    {
        auto claim = SingleInstance::claim(data, environment(), {}, logger);
        ASSERT_TRUE(claim.lock && claim.server);
        EXPECT_EQ(later(data, "wrenlings://add/lost", 500ms, 2s).exitStatus, 0);
    }
    EXPECT_NE(std::ranges::find(lines, "dropped 1 link that later launches handed over while the app was "
                                       "starting: it did not run"),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(std::filesystem::exists(socket));
    const auto next = later(data, "wrenlings://add/next");
    EXPECT_TRUE(next.lock.has_value()) << ::testing::PrintToString(lines);
}

// A connection still being read when the app begins to run is answered once the app took its links: nothing
// is lost or opened twice as the copy goes from holding links to opening them.
TEST_F(Launches, AConnectionBeingReadWhenTheAppRunsIsAnsweredOnceItsLinksAreTaken) {
    const auto data = dir / "data";
    auto claim = SingleInstance::claim(data, environment(), {}, logger);
    ASSERT_TRUE(claim.lock && claim.server);
    RawClient client(SingleInstance::socketPath(runtime, data));
    ASSERT_TRUE(client.connected);
    client.send(frame("open wrenlings://add/half"));
    // Greeted: it was taken from the queue.
    pollfd p{client.fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    SingleInstance instance(std::move(*claim.lock), runtime, {});
    std::vector<std::vector<std::string>> opened;
    instance.onOpen = [&](std::vector<std::string> urls) { opened.push_back(std::move(urls)); };
    ASSERT_TRUE(instance.listen(std::move(claim.server)).has_value());
    client.send(frame("open wrenlings://add/whole"));
    ::shutdown(client.fd, SHUT_WR);
    std::string answer;
    char chunk[64];
    for (ssize_t n; waitFor([&] { return ::poll(&p, 1, 0) > 0; }, 10000) &&
                    (n = ::recv(client.fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;)
        answer.append(chunk, std::size_t(n));
    EXPECT_EQ(answer, HandOver::frame(HandOver::greeting) + HandOver::frame(HandOver::heldAnswer));
    ASSERT_EQ(opened.size(), 1u) << "held once it was taken";
    EXPECT_EQ(opened[0], (std::vector<std::string>{"wrenlings://add/half", "wrenlings://add/whole"}));
    EXPECT_EQ(later(data, "wrenlings://add/next").exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1], std::vector<std::string>{"wrenlings://add/next"});
}

// A quit that begins while the copy acts on a launch's links (the sequence runs from there when the process
// ends under a display that does not answer): that launch is told its links are held, and the links the copy
// had not acted on yet are not acted on, so their launch runs in its place with them.
TEST_F(Launches, AQuitWhileLinksAreActedOnHandsOnOnlyThoseNotActedOn) {
    const auto data = dir / "data";
    auto copy = run(data);
    ASSERT_TRUE(copy);
    SingleInstance* instance = copy->instance.get();
    std::vector<std::vector<std::string>> opened;
    instance->onOpen = [&](std::vector<std::string> urls) {
        opened.push_back(std::move(urls));
        instance->stop();
    };
    const std::vector<std::string> links{"wrenlings://add/q0", "wrenlings://add/q1"};
    std::optional<SingleInstance::Claim> claims[2];
    std::vector<std::thread> launches;
    for (std::size_t i = 0; i < 2; ++i)
        launches.emplace_back([&, i] {
            claims[i].emplace(SingleInstance::claim(data, environment(), {links[i]}, logger, 500ms));
        });
    // Both wait for the copy's main thread, which is not looking yet: it takes them together.
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         instance->serving() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    const bool actedOn = waitFor([&] { return !opened.empty(); }, 20000);
    // The process ends, and its lock with it.
    copy.reset();
    for (auto& launch : launches)
        launch.join();
    ASSERT_TRUE(actedOn) << ::testing::PrintToString(said());
    ASSERT_EQ(opened.size(), 1u) << ::testing::PrintToString(opened);
    ASSERT_EQ(opened[0].size(), 1u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(links[i]);
        ASSERT_TRUE(claims[i]);
        if (opened[0][0] == links[i]) {
            EXPECT_FALSE(claims[i]->lock.has_value()) << "it was acted on: not handed on again";
            EXPECT_EQ(claims[i]->exitStatus, 0);
        } else {
            ASSERT_TRUE(claims[i]->lock && claims[i]->server)
                << "not acted on: its launch runs in the copy's place";
            // Nor is the link acted on handed on to it.
            claims[i]->server->run();
            EXPECT_TRUE(claims[i]->server->take().empty());
        }
    }
}

// Launches that only ask a copy still starting to show itself are held as one request.
TEST_F(Launches, ACopyStillStartingShowsItselfOnceForManyLaunchesThatAsk) {
    const auto data = dir / "data";
    auto claim = SingleInstance::claim(data, environment(), {}, logger);
    ASSERT_TRUE(claim.lock && claim.server);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(beside([&] {
                      return SingleInstance::claim(data, environment(), {}, logger, 500ms, 5s);
                  }).exitStatus,
                  0)
            << i;
    EXPECT_EQ(later(data, "wrenlings://add/last", 500ms, 5s).exitStatus, 0);
    const auto copy = start(claim);
    ASSERT_TRUE(waitFor([&] { return copy->opened.size() == 1; }));
    EXPECT_EQ(copy->opened[0], std::vector<std::string>{"wrenlings://add/last"});
    EXPECT_EQ(copy->reopens, 1);
}

// What a copy still starting holds for later is bounded: a launch beyond it is refused and says so, ending
// with 1, and what was held opens once the app runs.
TEST_F(Launches, ACopyStillStartingHoldsABoundedNumberOfLinks) {
    const auto data = dir / "data";
    auto claim = SingleInstance::claim(data, environment(), {}, logger);
    ASSERT_TRUE(claim.lock && claim.server);
    constexpr std::size_t perLaunch = SingleInstance::maxURLs;
    constexpr std::size_t fit = InstanceServer::maxHeldLinks / perLaunch;
    static_assert(fit * perLaunch * SingleInstance::maxURLBytes <= InstanceServer::maxHeldBytes);
    const auto links = [](std::size_t launch) {
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < perLaunch; ++i)
            urls.push_back(fmt::format("wrenlings://add/{}-{}-", launch, i) +
                           std::string(SingleInstance::maxURLBytes - 40, 'x'));
        return urls;
    };
    for (std::size_t launch = 0; launch < fit; ++launch) {
        const auto sent = beside(
            [&] { return SingleInstance::claim(data, environment(), links(launch), logger, 500ms, 5s); });
        ASSERT_EQ(sent.exitStatus, 0) << launch << ::testing::PrintToString(lines);
    }
    {
        std::lock_guard guard(linesMutex);
        lines.clear();
    }
    const auto refused =
        beside([&] { return SingleInstance::claim(data, environment(), links(fit), logger, 500ms, 5s); });
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_FALSE(refused.lock.has_value());
    EXPECT_TRUE(
        logged("could not reach the running instance: it is still starting and holds as many links as it "
               "takes until then"))
        << ::testing::PrintToString(said());
    EXPECT_TRUE(logged("refused 100 links of a later launch: the app, still starting, holds 1000 links"))
        << ::testing::PrintToString(said());
    // A launch that only asks the app to show itself holds no link: it still fits.
    EXPECT_EQ(
        beside([&] { return SingleInstance::claim(data, environment(), {}, logger, 500ms, 5s); }).exitStatus,
        0);

    const auto copy = start(claim);
    const auto& opened = copy->opened;
    ASSERT_TRUE(waitFor([&] { return opened.size() == fit && copy->reopens == 1; }));
    for (std::size_t launch = 0; launch < fit; ++launch)
        EXPECT_EQ(opened[launch], links(launch));
    // Running, it takes a launch of the same size again.
    EXPECT_EQ(later(data, "wrenlings://add/after").exitStatus, 0);
}

// Another listener of this user took the copy's path, then went and left its file: the copy makes its socket
// again once the path no longer answers, and later launches reach it.
TEST_F(Launches, ASocketLeftByAListenerThatTookThePathIsMadeAgain) {
    const auto data = dir / "data";
    auto copy = run(data);
    ASSERT_TRUE(copy);
    const auto socket = SingleInstance::socketPath(runtime, data);
    // Made aside and moved over the path, as a listener that takes a path does.
    const auto aside = runtime / "taking.socket";
    auto made = InstanceSocket::listen(aside);
    ASSERT_TRUE(made.has_value()) << made.error();
    std::optional<InstanceSocket> other(std::move(*made));
    std::filesystem::rename(aside, socket);
    ASSERT_TRUE(waitFor([&] { return logged("another copy listens at"); }))
        << ::testing::PrintToString(said());
    // Gone, its file left behind: nothing answers there.
    other.reset();
    ASSERT_TRUE(std::filesystem::is_socket(socket));
    // Told once it listens again.
    ASSERT_TRUE(waitFor(
        [&] {
            return logged("made the socket " + socket.string() +
                          " again after the listener that took it went");
        },
        10000))
        << ::testing::PrintToString(said());
    EXPECT_TRUE(InstanceSocket::answers(socket));
    EXPECT_EQ(later(data, "wrenlings://add/again").exitStatus, 0) << ::testing::PrintToString(lines);
    ASSERT_TRUE(waitFor([&] { return copy->opened.size() == 1; }));
    EXPECT_EQ(copy->opened[0], std::vector<std::string>{"wrenlings://add/again"});
}

// A copy that may open fewer descriptors than it needs would fail midway, holding launches' links: it ends
// at once, with a line, before it answers anyone.
TEST_F(Launches, TooFewDescriptorsEndTheCopyBeforeItAnswersAnyone) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = SingleInstance::descriptorsNeeded - 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto data = dir / "data";
    auto claim = SingleInstance::claim(data, environment(), {"wrenlings://add/few"}, logger);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(claim.exitStatus, 1);
    EXPECT_FALSE(claim.lock.has_value());
    EXPECT_EQ(claim.server, nullptr);
    EXPECT_FALSE(std::filesystem::exists(SingleInstance::socketPath(runtime, data)));
    EXPECT_NE(
        std::ranges::find(lines, fmt::format("cannot run: it may open only {} files at once (ulimit -n), "
                                             "and needs {}",
                                             lowered.rlim_cur, SingleInstance::descriptorsNeeded)),
        lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(SingleInstance::claim(data, environment(), {}, logger).lock.has_value())
        << "the lock is free";
}

} // namespace
