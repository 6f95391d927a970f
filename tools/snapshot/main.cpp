// wrenlings-snapshot: prints the live Snapshot as JSON.
//
//   wrenlings-snapshot               one reading
//   wrenlings-snapshot --watch [N]   a reading every N seconds (default 5, 1 to 3600) until interrupted

#include "WrenlingsCore/Calendar.h"
#include "WrenlingsCore/Executor.h"
#include "WrenlingsCore/Json.h"
#include "system/CalendarAccess.h"
#include "system/EdsCalendarStore.h"
#include "system/LiveSnapshotSource.h"
#include "system/MicMonitor.h"
#include "system/PulseMicSource.h"
#include "system/SysfsText.h"
#include "system/UserDefaults.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>

using namespace wrenlings;

namespace {

// Written only by the SIGINT and SIGTERM handlers, and read by runFor and the reading loop.
// sig_atomic_t is the type a handler may safely write.
volatile std::sig_atomic_t interrupted = 0;

// The tool's main queue: work posted from the watcher threads runs on the main thread between readings.
class MainQueue final : public Executor {
  public:
    // May be called from any thread: it queues the work under the mutex and wakes a runFor that is
    // waiting.
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        pending.push_back(std::move(work));
        wake.notify_all();
    }
    // Runs posted work until `seconds` have passed.
    void runFor(double seconds) {
        // Converts fractional seconds into the steady clock's own duration, so 0.5 stays half a
        // second instead of truncating to zero.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
        std::unique_lock lock(mutex);
        while (interrupted == 0) {
            // Short waits so an interrupt ends the tool promptly.
            const auto next =
                std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
            // Wakes when work is posted or the current slice ends, and never waits past `end`.
            // With nothing posted, runFor(5) wakes about 25 times to check for an interrupt.
            wake.wait_until(lock, next, [&] { return !pending.empty(); });
            while (!pending.empty()) {
                auto work = std::move(pending.front());
                pending.pop_front();
                // The lock is released while each job runs, so a job can post more work, and
                // watcher threads can post meanwhile, without deadlock. Jobs run in the order they
                // were posted.
                lock.unlock();
                work();
                lock.lock();
            }
            // The deadline is checked only after the queue is drained, so work queued just before
            // the end still runs. An interrupt ends the loop at its next check.
            if (std::chrono::steady_clock::now() >= end) {
                return;
            }
        }
    }

  private:
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> pending;
};

// Optional readings are written as null rather than left out, so every reading has the same keys.
// The idle, fullscreen and frontmost readings each carry the name of their source alongside.
json::Value encode(const Snapshot& s, const ReadingSources& sources,
                   const std::optional<std::string>& frontmostApp) {
    json::Value value = json::Value::object();
    value["now"] = json::fromDate(s.now);
    value["hour"] = s.hour;
    value["weekday"] = s.weekday;
    value["battery"] = s.battery ? json::Value(*s.battery) : json::Value(nullptr);
    value["pluggedIn"] = s.pluggedIn;
    value["uptimeDays"] = s.uptimeDays;
    value["diskFreePercent"] = s.diskFreePercent;
    value["idleSeconds"] = s.idleSeconds;
    value["idleSource"] = std::string(readingSourceName(sources.idle));
    value["quiet"] = s.quiet.toJson();
    value["fullscreenSource"] = std::string(readingSourceName(sources.fullscreen));
    value["nextMeeting"] = s.nextMeeting ? json::Value{{"key", s.nextMeeting->key},
                                                       {"startsInMinutes", s.nextMeeting->startsInMinutes}}
                                         : json::Value(nullptr);
    value["distractingMinutes"] = s.distractingMinutes;
    value["frontmostApp"] = frontmostApp ? json::Value(*frontmostApp) : json::Value(nullptr);
    value["frontmostSource"] = std::string(readingSourceName(sources.frontmost));
    return value;
}

int usage(std::FILE* out) {
    std::fputs("usage: wrenlings-snapshot [--watch [SECONDS]]\n"
               "Prints what Wrenlings reads of this machine as JSON: once, or every SECONDS (1 to 3600,\n"
               "default 5) until interrupted.\n",
               out);
    // Returns 0 when help was asked for on stdout, and 2 for a usage error on stderr.
    return out == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<double> every;
    // --watch is the only option. The argument after it is always taken as the interval: "--watch
    // 10" gives 10, while "--watch 0" or "--watch x" are usage errors.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return usage(stdout);
        }
        if (arg != "--watch") {
            return usage(stderr);
        }
        every = 5;
        if (i + 1 < argc) {
            const auto seconds = sysfs::parseInteger(argv[i + 1]);
            if (!seconds || *seconds < 1 || *seconds > 3600) {
                return usage(stderr);
            }
            every = static_cast<double>(*seconds);
            ++i;
        }
    }

    // Handlers only set the flag. Capture-less lambdas convert to the plain function pointers
    // std::signal needs.
    std::signal(SIGINT, [](int) { interrupted = 1; });
    std::signal(SIGTERM, [](int) { interrupted = 1; });

    const LogFunction log = [](std::string_view line) { std::cerr << escapeControlCharacters(line) << '\n'; };
    auto main = std::make_shared<MainQueue>();
    std::shared_ptr<UserDefaults> defaults;
    // Without a defaults file, the calendar store receives a null defaults pointer.
    if (const auto file = UserDefaults::defaultFile()) {
        defaults = std::make_shared<UserDefaults>(*file, log);
    }
    auto calendar = std::make_shared<CalendarAccess>(
        std::make_shared<EdsCalendarStore>(EdsCalendarStore::Options{defaults, main, log, 2.0}));
    auto mic = MicMonitor::create(PulseMicSource::create({std::nullopt, log}), main);
    LiveSnapshotSource::Options options;
    options.log = log;
    LiveSnapshotSource source(calendar, Calendar::current(), mic, options);
    source.start();
    // The microphone's first answer arrives through the main queue.
    main->runFor(0.5);

    int status = 0;
    for (;;) {
        // Each pass captures a fresh snapshot at the current time. It is written as one JSON line,
        // flushed by endl so a reader on a pipe sees it at once.
        const auto snapshot = source.capture(Date::now());
        const auto text =
            json::write(encode(snapshot, source.sources(), source.frontmost().snapshot().current));
        // A snapshot that cannot be written ends the loop with exit status 1.
        if (!text) {
            std::cerr << "wrenlings-snapshot: " << text.error() << '\n';
            status = 1;
            break;
        }
        std::cout << *text << std::endl;
        if (!every || interrupted != 0) {
            break;
        }
        // Between readings, posted watcher work runs here on the main thread, never at the same
        // time as capture.
        main->runFor(*every);
        if (interrupted != 0) {
            break;
        }
    }
    // Reached on every exit from the loop: a single reading, an interrupt or a write failure.
    source.stop();
    return status;
}
