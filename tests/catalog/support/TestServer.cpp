/*
 * Runs the Python test server as a forked child. The constructor passes it the root, rules and log
 * paths, then reads the port it prints on stdout through a pipe, waiting up to 20 seconds. The
 * destructor stops it with SIGTERM and falls back to SIGKILL. The rules file and access log are
 * plain files shared with the server, so the other methods only replace or read them.
 */
#include "TestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace wrenlings::testing {

TestServer::TestServer(std::filesystem::path root, std::filesystem::path work)
    : rules_(work / "rules.json"), log_(work / "access.log") {
    std::filesystem::create_directories(work);
    // The rules file exists before the server starts.
    setRules("{}");
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the executed server; only the copy that dup2 puts on
    // stdout survives exec, because dup2 does not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const std::string script = WRENLINGS_TEST_SERVER;
    const std::string rootText = root.string(), rulesText = rules_.string(), logText = log_.string();
    // Taken before fork so the child can tell whether its parent died before prctl took effect.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The server must not outlive a test that dies.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A reparented child would never receive the death signal, so it quits at once.
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(fds[1], STDOUT_FILENO);
        // If execv fails, the child leaves with _exit(127), which skips the destructors and atexit
        // handlers copied from the parent.
        const char* argv[] = {"python3",     script.c_str(),
                              "--root",      rootText.c_str(),
                              "--rules",     rulesText.c_str(),
                              "--log",       logText.c_str(),
                              "--idle-exit", "120",
                              nullptr};
        ::execv("/usr/bin/python3", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until a full line arrives; each poll waits at most 200 ms, so the deadline is checked
    // regularly.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char buffer[64];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // End of file or a read error means the child closed stdout or died, so no port will come.
        if (n <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // atoi takes the leading digits, so "45123\n" gives 45123; no line gives 0, which running()
    // reports as not running.
    port_ = std::atoi(line.c_str());
}

TestServer::~TestServer() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // Up to 100 checks 50 ms apart, about 5 seconds, before the forced kill.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string TestServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TestServer::setRules(std::string_view json) const {
    // Written beside and renamed, so the server never reads half a file.
    const auto temporary = rules_.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << json;
    }
    std::filesystem::rename(temporary, rules_);
}

std::vector<std::string> TestServer::accessLog() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t TestServer::requests(std::string_view path) const {
    std::size_t count = 0;
    // The trailing space makes the path match exact: requests for "/catalog/index.json" do not
    // count toward "/catalog/".
    const std::string prefix = "GET " + std::string(path) + " ";
    for (const auto& line : accessLog())
        if (line.starts_with(prefix))
            ++count;
    return count;
}

void TestServer::clearLog() const {
    // The temporary stream opens with trunc, empties the file, and closes at the end of the
    // statement.
    std::ofstream(log_, std::ios::trunc);
}

int TestServer::closedPort() {
    // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back;
    // closing the socket leaves nothing listening there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace wrenlings::testing
