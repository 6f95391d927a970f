#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace wrenlings::testing {

// The loopback test server (tools/test-server) as a child process of the test: started on a free port,
// serving `root`, with its rules file and access log in `work`, stopped by pid when the object goes.
class TestServer {
  public:
    TestServer(std::filesystem::path root, std::filesystem::path work);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool running() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path = "/catalog/") const;

    // Replaces the per-path rules (a JSON object, see the server's header comment).
    void setRules(std::string_view json) const;
    // The access log: one "GET <path> <status>" line per request.
    std::vector<std::string> accessLog() const;
    // How many requests reached a path.
    std::size_t requests(std::string_view path) const;
    void clearLog() const;

    // A loopback port on which nothing listens (bound, then closed).
    static int closedPort();

  private:
    std::filesystem::path rules_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace wrenlings::testing
