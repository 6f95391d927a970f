/*
 * Gives the catalog tool's tests one set of inline helpers, so every test file that includes it
 * shares the same source paths, catalog and libsodium start-up. The file helpers read and write
 * whole files in binary mode, modeOf reports permission bits, and base64Bytes decodes strictly,
 * rejecting any character left over. runTool forks and runs the binary named by
 * WRENLINGS_CATALOG_TOOL in a chosen folder and drains its standard output and error through two
 * pipes with poll until both close or the time limit passes. It then kills the tool if needed,
 * reaps it, and returns what it printed along with its status.
 */
#pragma once

// Shared by the catalog tool's tests: the built-in packs and moments, file helpers, and a bounded run of
// the built wrenlings-catalog-tool binary.

#include "WrenlingsCore/Catalog.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace wrenlings::testing {

namespace fs = std::filesystem;

// Being an inline variable, this runs sodium_init once during static initialization, before any
// test calls a libsodium function.
inline const bool sodiumReady = sodium_init() >= 0;

inline const fs::path sourcePacks = fs::path(WRENLINGS_SOURCE_DIR) / "resources" / "Packs";

inline const std::vector<std::string> builtInPackIDs{"bolt",  "coach-flex", "kapi",       "melo",   "mirchi",
                                                     "ollie", "roru",       "sir-pounce", "snooze", "ticky"};

inline Catalog momentsCatalog() {
    auto catalog = Catalog::load(fs::path(WRENLINGS_SOURCE_DIR) / "resources" / "moments.json");
    // A missing or broken moments.json records a test failure but still returns an empty Catalog,
    // so the caller keeps running.
    EXPECT_TRUE(catalog.has_value()) << (catalog ? "" : catalog.error());
    return catalog.value_or(Catalog{});
}

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const fs::path& file, std::string_view bytes) {
    // Missing parent folders are made first, and an existing file is truncated.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

inline unsigned modeOf(const fs::path& path) {
    struct stat info {};
    // lstat reports a symbolic link itself, not its target. The mask keeps the permission, set-id
    // and sticky bits (for example 0755), and 0 means the path could not be examined.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

inline std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

inline std::string sha256(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), bytesOf(bytes).data(), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    // Returns the 64 lowercase hex digits; the array holds one extra byte for the terminating NUL
    // that sodium_bin2hex writes.
    return hex.data();
}

// Strict standard base64, as the app decodes keys and signatures.
inline std::optional<std::vector<unsigned char>> base64Bytes(std::string_view text) {
    // Decoded data is at most three quarters of the text, so text.size() + 3 bytes is always
    // enough.
    std::vector<unsigned char> bytes(text.size() + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Requiring end to reach the text's end rejects any leftover character, such as a trailing
    // line feed, that the decoder stopped before.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

struct ToolRun {
    int status = -1; // the exit status, or 128 + the signal that ended the tool
    std::string out;
    std::string err;

    // The lines of standard error.
    std::vector<std::string> errLines() const {
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Splits on line feeds without adding an empty last line: "a\n\nb\n" gives a, an empty
        // line, and b.
        while (start < err.size()) {
            const auto end = err.find('\n', start);
            lines.push_back(err.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? err.size() : end + 1;
        }
        return lines;
    }
};

// Runs the built tool with `arguments` in `folder`, killing it after `limit`.
inline ToolRun runTool(const std::vector<std::string>& arguments, const fs::path& folder,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
    ToolRun run;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps both pipes out of the executed tool, while dup2 makes plain copies on 1 and
    // 2 that survive exec.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    std::vector<const char*> argv{WRENLINGS_CATALOG_TOOL};
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, exit code 126 reports that the folder could not be entered and 127 that the
    // binary could not be started; both reach run.status as ordinary exit codes.
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execv(WRENLINGS_CATALOG_TOOL, const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends are closed above, so each read end reaches end of file once every
    // copy of its write end is closed. The deadline is fixed once, so each poll waits only for the
    // time left.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::array<pollfd, 2> fds{pollfd{outPipe[0], POLLIN, 0}, pollfd{errPipe[0], POLLIN, 0}};
    std::array<std::string*, 2> sinks{&run.out, &run.err};
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // EINTR just loops to recompute the time left; any other poll error stops reading.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // End of file, or a read error other than EINTR, closes that stream and marks it done
            // with fd -1, which the loop then skips.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            ::close(fd.fd);
    // Only a timed-out tool is killed; otherwise waitpid waits for its own exit.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_FALSE(timedOut) << "the tool did not finish in time";
    // A death by signal maps to 128 plus the signal number, so SIGKILL after a timeout gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

} // namespace wrenlings::testing
