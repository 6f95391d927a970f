/*
 * Installs package files through PackageKit over D-Bus, each request on its own thread, and
 * reports the result on the main executor. A thread opens a bus connection (the system bus or a
 * configured address), asks the manager for a transaction, subscribes to that transaction's
 * signals, sends SetHints and InstallFiles, then waits for Finished or Destroy. Every wait polls
 * the bus together with an eventfd; the destructor signals that eventfd so that all waits end, and
 * then joins the threads. State is shared through a shared_ptr: openers hold only a weak
 * reference, and threads use a raw pointer that outlives them because every thread is joined
 * before the installer is gone.
 */
#include "updates/PackageKitInstaller.h"

#include <fmt/format.h>
#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace wrenlings {

namespace {

using Clock = std::chrono::steady_clock;

// Any other exit code in Finished is reported as a failure.
constexpr std::uint32_t exitSuccess = 1; // PackageKit's PK_EXIT_ENUM_SUCCESS

// The bus error's name and text when one is set; otherwise the text for the errno, since sd-bus
// returns negative errno values (-ENOENT gives the same text as ENOENT).
std::string describe(const sd_bus_error* error, int code) {
    if (error != nullptr && sd_bus_error_is_set(error)) {
        return fmt::format("{}: {}", error->name, error->message != nullptr ? error->message : "");
    }
    return std::strerror(code < 0 ? -code : code);
}

// The clock sd_bus_get_timeout expresses its absolute deadline in, in microseconds.
std::uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

// One connection to the bus, driven by hand so that every wait also watches the installer's stop signal.
class Connection {
  public:
    enum class Wait { done, timedOut, stopped, lost };

    Connection(sd_bus* bus, int stopFd) : bus_(bus), stopFd_(stopFd) {}
    ~Connection() { sd_bus_flush_close_unref(bus_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sd_bus* bus() const { return bus_; }

    // Dispatches messages until `done` holds, the deadline passes, the installer stops or the bus fails.
    Wait pump(const std::function<bool()>& done, Clock::time_point deadline) {
        while (!done()) {
            // A positive result means a message was handled and more may be queued, so the loop
            // runs again without polling.
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) {
                return Wait::lost;
            }
            if (processed > 0) {
                continue;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return Wait::timedOut;
            }
            // One millisecond is added because the count truncates: 2.4 ms left becomes 3, so poll
            // does not wake just before the deadline.
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            std::uint64_t busTimeout = UINT64_MAX;
            // A pending call's own timeout can come sooner; it is rounded up to milliseconds, so
            // 1500 µs becomes 2 ms.
            if (sd_bus_get_timeout(bus_, &busTimeout) >= 0 && busTimeout != UINT64_MAX) {
                const std::uint64_t current = monotonicMicroseconds();
                const auto busWait =
                    static_cast<long long>(busTimeout > current ? (busTimeout - current + 999) / 1000 : 0);
                wait = std::min<long long>(wait, busWait);
            }
            const int fd = sd_bus_get_fd(bus_);
            const int events = sd_bus_get_events(bus_);
            if (fd < 0 || events < 0) {
                return Wait::lost;
            }
            pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {stopFd_, POLLIN, 0}};
            // The wait is capped at one minute and recomputed on the next turn.
            const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(wait, 60'000)));
            // An interrupted poll just goes round again.
            if (ready < 0 && errno != EINTR) {
                return Wait::lost;
            }
            // The eventfd is never read, so once signalled it stays readable and every later wait
            // on it also returns stopped.
            if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
                return Wait::stopped;
            }
        }
        return Wait::done;
    }

  private:
    sd_bus* bus_;
    int stopFd_;
};

// Keeps its own reference to a successful reply and drops it on destruction.
struct Reply {
    bool done = false;
    std::string error;
    sd_bus_message* message = nullptr;
    ~Reply() { sd_bus_message_unref(message); }
};

// Either records the error text or takes a reference to the reply for reading later; done is set
// in both cases.
int onReply(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& reply = *static_cast<Reply*>(data);
    reply.done = true;
    if (sd_bus_message_is_method_error(message, nullptr)) {
        reply.error = describe(sd_bus_message_get_error(message), EIO);
    } else {
        reply.message = sd_bus_message_ref(message);
    }
    return 0;
}

// What became of the transaction, from its signals.
struct Watch {
    bool finished = false;
    std::optional<std::string> error;
};

int onTransactionSignal(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& watch = *static_cast<Watch*>(data);
    // Only the first error is kept, whether it came from ErrorCode or from an unsuccessful
    // Finished.
    if (sd_bus_message_is_signal(message, PackageKitInstaller::transactionInterface, "ErrorCode")) {
        std::uint32_t code = 0;
        const char* details = nullptr;
        if (sd_bus_message_read(message, "us", &code, &details) >= 0 && !watch.error) {
            watch.error = fmt::format("PackageKit did not install the package: {} (error {})",
                                      details != nullptr ? details : "", code);
        }
    } else if (sd_bus_message_is_signal(message, PackageKitInstaller::transactionInterface, "Finished")) {
        std::uint32_t exit = 0;
        std::uint32_t runtime = 0;
        watch.finished = true;
        if (sd_bus_message_read(message, "uu", &exit, &runtime) >= 0 && exit != exitSuccess && !watch.error) {
            watch.error =
                fmt::format("PackageKit ended the installation without installing it (exit {})", exit);
        }
    } else if (sd_bus_message_is_signal(message, PackageKitInstaller::transactionInterface, "Destroy")) {
        // A Destroy before any Finished or error counts as PackageKit dropping the transaction.
        if (!watch.finished && !watch.error) {
            watch.error = "PackageKit dropped the installation";
        }
        watch.finished = true;
    }
    return 0;
}

// Absent: nothing to deliver (stopped). Otherwise the completion's argument.
using Outcome = std::optional<std::optional<std::string>>;

} // namespace

// The thread list is guarded by the mutex, while options, main and stopFd are set once in the
// constructor.
struct PackageKitInstaller::State {
    Options options;
    std::shared_ptr<Executor> main;
    int stopFd = -1;
    std::mutex mutex;
    struct Job {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<Job> jobs;

    Outcome run(const std::vector<std::filesystem::path>& files) const {
        sd_bus* raw = nullptr;
        int r = 0;
        // A configured address is opened as a bus client, which needs no further setup; otherwise
        // the system bus is used.
        if (options.busAddress) {
            r = sd_bus_new(&raw);
            if (r >= 0) {
                r = sd_bus_set_address(raw, options.busAddress->c_str());
            }
            if (r >= 0) {
                r = sd_bus_set_bus_client(raw, 1);
            }
            if (r >= 0) {
                r = sd_bus_start(raw);
            }
        } else {
            r = sd_bus_open_system(&raw);
        }
        if (r < 0) {
            sd_bus_unref(raw);
            return Outcome(
                std::optional<std::string>("the system bus is not reachable: " + describe(nullptr, r)));
        }
        Connection connection(raw, stopFd);
        // Converts the call timeout from milliseconds to the microseconds sd_bus_call_async takes.
        const auto callMicroseconds = static_cast<std::uint64_t>(options.callTimeout.count()) * 1000;

        // One method call to PackageKit; its reply (or the error text) once it has come.
        const auto call = [&](const char* path, const char* interface, const char* member,
                              const std::function<int(sd_bus_message*)>& append,
                              Reply& reply) -> std::optional<Outcome> {
            // Yields nothing when the call succeeded, an empty Outcome when the installer stopped,
            // or an Outcome carrying an error text.
            sd_bus_message* request = nullptr;
            int result =
                sd_bus_message_new_method_call(connection.bus(), &request, service, path, interface, member);
            if (result >= 0) {
                result = append(request);
            }
            sd_bus_slot* slot = nullptr;
            if (result >= 0) {
                result =
                    sd_bus_call_async(connection.bus(), &slot, request, onReply, &reply, callMicroseconds);
            }
            sd_bus_message_unref(request);
            if (result < 0) {
                return Outcome(std::optional<std::string>(
                    fmt::format("{} could not be sent: {}", member, describe(nullptr, result))));
            }
            // The wait runs one second past the call's own timeout, so the bus's timeout normally
            // arrives first as an error reply.
            const auto wait = connection.pump([&] { return reply.done; },
                                              Clock::now() + options.callTimeout + std::chrono::seconds(1));
            // Dropping the slot also abandons a call still pending.
            sd_bus_slot_unref(slot);
            if (wait == Connection::Wait::stopped) {
                return Outcome();
            }
            if (wait != Connection::Wait::done) {
                return Outcome(
                    std::optional<std::string>(fmt::format("PackageKit did not answer {}", member)));
            }
            if (!reply.error.empty()) {
                return Outcome(std::optional<std::string>(reply.error));
            }
            return std::nullopt;
        };

        Reply created;
        if (auto failed = call(
                managerPath, managerInterface, "CreateTransaction", [](sd_bus_message*) { return 0; },
                created)) {
            return *failed;
        }
        const char* transaction = nullptr;
        // The path points into the reply message, so it is copied before that message can go.
        if (sd_bus_message_read(created.message, "o", &transaction) < 0 || transaction == nullptr) {
            return Outcome(std::optional<std::string>("PackageKit gave no transaction"));
        }
        const std::string path = transaction;

        // Listening before the install starts, so that no outcome is missed.
        Watch watch;
        sd_bus_slot* signals = nullptr;
        // Matches any member of the transaction interface on this one object path.
        r = sd_bus_match_signal(connection.bus(), &signals, nullptr, path.c_str(), transactionInterface,
                                nullptr, onTransactionSignal, &watch);
        if (r < 0) {
            return Outcome(
                std::optional<std::string>("could not follow the transaction: " + describe(nullptr, r)));
        }
        const auto release = [&] { sd_bus_slot_unref(signals); };

        Reply hinted;
        if (auto failed = call(
                path.c_str(), transactionInterface, "SetHints",
                [](sd_bus_message* m) { return sd_bus_message_append(m, "as", 1, "interactive=true"); },
                hinted)) {
            release();
            return *failed;
        }
        Reply installing;
        if (auto failed = call(
                path.c_str(), transactionInterface, "InstallFiles",
                [&](sd_bus_message* m) {
                    // InstallFiles takes transaction flags, here 0, then the array of file paths.
                    int result = sd_bus_message_append(m, "t", std::uint64_t{0});
                    if (result >= 0) {
                        result = sd_bus_message_open_container(m, 'a', "s");
                    }
                    for (const auto& file : files) {
                        if (result >= 0) {
                            result = sd_bus_message_append(m, "s", file.c_str());
                        }
                    }
                    return result >= 0 ? sd_bus_message_close_container(m) : result;
                },
                installing)) {
            release();
            return *failed;
        }
        // Only signals can end this wait; the replies to the calls have already been handled.
        const auto wait =
            connection.pump([&] { return watch.finished; }, Clock::now() + options.outcomeTimeout);
        release();
        switch (wait) {
        case Connection::Wait::stopped:
            return Outcome();
        case Connection::Wait::lost:
            return Outcome(std::optional<std::string>(
                watch.error.value_or("the connection to PackageKit was lost during the installation")));
        // A timeout is delivered like completion: the error the signals recorded, or none.
        case Connection::Wait::timedOut:
        case Connection::Wait::done:
            break;
        }
        return Outcome(watch.error);
    }
};

PackageKitInstaller::PackageKitInstaller(Options options, std::shared_ptr<Executor> main)
    : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    state_->main = std::move(main);
    // Non-blocking and close-on-exec; if it fails, stopFd stays -1 and poll ignores that entry.
    state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PackageKitInstaller::~PackageKitInstaller() {
    if (state_->stopFd >= 0) {
        const std::uint64_t one = 1;
        // Writing 1 makes the eventfd readable, which ends every running wait.
        [[maybe_unused]] const auto written = ::write(state_->stopFd, &one, sizeof one);
    }
    std::vector<State::Job> jobs;
    {
        std::lock_guard lock(state_->mutex);
        // The list is taken under the lock but joined outside it, so a start running at the same
        // time is not held up by the joins.
        jobs.swap(state_->jobs);
    }
    for (auto& job : jobs) {
        job.thread.join();
    }
    // Closed only after every thread that polls it has been joined.
    if (state_->stopFd >= 0) {
        ::close(state_->stopFd);
    }
}

InstallerHandoff::Opener PackageKitInstaller::opener() {
    // A weak reference, so an opener kept past the installer reports an error instead of keeping
    // its state alive.
    std::weak_ptr<State> weak = state_;
    return [weak](std::vector<std::filesystem::path> files, std::string_view,
                  InstallerHandoff::OpenCompletion done) {
        auto state = weak.lock();
        if (!state) {
            if (done) {
                done(std::string("the installer has been shut down"));
            }
            return;
        }
        PackageKitInstaller::start(state, std::move(files), std::move(done));
    };
}

void PackageKitInstaller::install(std::vector<std::filesystem::path> files,
                                  InstallerHandoff::OpenCompletion completion) {
    start(state_, std::move(files), std::move(completion));
}

void PackageKitInstaller::start(const std::shared_ptr<State>& state, std::vector<std::filesystem::path> files,
                                InstallerHandoff::OpenCompletion completion) {
    std::lock_guard lock(state->mutex);
    // Threads whose hand-off is over are joined here rather than left to the destructor.
    std::erase_if(state->jobs, [](State::Job& job) {
        if (!job.finished->load()) {
            return false;
        }
        job.thread.join();
        return true;
    });
    auto finished = std::make_shared<std::atomic<bool>>(false);
    State* raw = state.get();
    std::thread thread([raw, main = state->main, files = std::move(files), completion = std::move(completion),
                        finished]() mutable {
        Outcome outcome;
        try {
            outcome = raw->run(files);
        } catch (...) {
            outcome = Outcome(std::optional<std::string>("the installation could not be started"));
        }
        // A stopped run delivers nothing; otherwise the completion runs on the main executor with
        // the error or with none.
        if (outcome && completion) {
            main->post(
                [completion = std::move(completion), error = std::move(*outcome)] { completion(error); });
        }
        // Set last, after the post, so a thread is only reaped once it has nothing left to do.
        finished->store(true);
    });
    state->jobs.push_back({std::move(thread), std::move(finished)});
}

} // namespace wrenlings
