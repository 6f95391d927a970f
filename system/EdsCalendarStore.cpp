/*
 * Reads calendar events through a module loaded at run time, and all module calls are made on one
 * serial worker queue. Public methods post a job and wait up to the configured timeout on a
 * promise. On timeout they cancel the module call through a shared Cancellation and answer false
 * or empty. A busy flag lets only one caller wait at a time, so while a job is pending later calls
 * return at once. Consent is a stored flag that `request` sets and the other methods check first.
 */
#include "system/EdsCalendarStore.h"

#include "system/EdsModule.h"
#include "system/SerialQueue.h"
#include "system/SessionBus.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>

namespace wrenlings {

namespace {

// Bounds what one answer can bring in.
constexpr std::size_t maxInstances = 10'000;

// Whether a date converts to time_t without overflow (years within about ±30 million).
bool representable(Date date) {
    const double unix = date.unixSeconds();
    return std::isfinite(unix) && unix > -1e15 && unix < 1e15;
}

CalendarEvent eventOf(const WrenlingsEdsEvent& from) {
    CalendarEvent event;
    // An empty or absent uid leaves no eventIdentifier, so `nextMeeting` falls back to
    // `calendarItemIdentifier`, which is the same uid or "".
    event.eventIdentifier =
        from.uid != nullptr && *from.uid != '\0' ? std::optional<std::string>{from.uid} : std::nullopt;
    event.calendarItemIdentifier = from.uid != nullptr ? from.uid : "";
    event.start = Date::fromUnix(from.start);
    event.allDay = from.allDay != 0;
    event.cancelled = from.cancelled != 0;
    event.hasRecurrence = from.hasRecurrence != 0;
    event.detached = from.detached != 0;
    if (from.hasOccurrence != 0) {
        event.occurrenceDate = Date::fromUnix(from.occurrence);
    }
    for (std::size_t i = 0; i < from.attendeeCount; ++i) {
        // `attendees` must hold `attendeeCount` entries; any nonzero module flag reads as true.
        event.attendees.push_back({from.attendees[i].isCurrentUser != 0, from.attendees[i].declined != 0});
    }
    return event;
}

// The module calls this for every occurrence; nothing may unwind into it.
void collect(void* context, const WrenlingsEdsEvent* event) noexcept {
    auto* events = static_cast<std::vector<CalendarEvent>*>(context);
    // Once maxInstances events are kept, further occurrences are dropped.
    if (event == nullptr || events->size() >= maxInstances) {
        return;
    }
    try {
        events->push_back(eventOf(*event));
    } catch (...) {
        // Out of memory: this occurrence is left out.
    }
}

// Each call overwrites the text, so only the last message reported is kept.
void keepMessage(void* context, const char* message) noexcept {
    try {
        *static_cast<std::string*>(context) = message != nullptr ? message : "unknown error";
    } catch (...) {
    }
}

// Lets the waiting main thread stop a call the worker is making. The module's handle is made on the
// worker, once the module is loaded; whichever side finishes last releases it.
class Cancellation {
  public:
    // Runs when the last owner drops the Cancellation, either the worker job or the waiting
    // caller.
    ~Cancellation() {
        if (handle != nullptr) {
            api->cancelFree(handle);
        }
    }
    // On the worker, before the call.
    WrenlingsEdsCancel* attach(const WrenlingsEdsApi* module) {
        std::lock_guard lock(mutex);
        // The handle is made once, so the connect and events calls of one job share it.
        if (handle == nullptr) {
            api = module;
            handle = api->cancelNew();
            // A cancel that arrived before the handle existed is applied at once, so the module
            // call stops as soon as it begins.
            if (cancelled && handle != nullptr) {
                api->cancel(handle);
            }
        }
        return handle;
    }
    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (handle != nullptr) {
            api->cancel(handle);
        }
    }

  private:
    std::mutex mutex;
    bool cancelled = false;
    const WrenlingsEdsApi* api = nullptr;
    WrenlingsEdsCancel* handle = nullptr;
};

} // namespace

// Everything that touches the service lives here and is used on the worker thread only.
struct EdsCalendarStore::Worker {
    Worker(LogFunction log, std::optional<std::filesystem::path> module)
        : queue("wrenlings.calendar"), log(std::move(log)), modulePath(std::move(module)) {}
    ~Worker() {
        // The session is released on the worker, where it was made, before the members go.
        if (queue.isCurrent()) {
            release();
            return;
        }
        // The job captures `released` by reference; the wait keeps this frame alive until
        // set_value runs.
        std::promise<void> released;
        queue.post([&] {
            release();
            released.set_value();
        });
        released.get_future().wait();
    }

    void release() {
        if (session != nullptr) {
            api->sessionFree(session);
            session = nullptr;
        }
    }

    // Loads the module on first use; a module that cannot be loaded is reported once and never tried
    // again, and the store then answers as if there were no calendar service.
    bool loaded() {
        if (session != nullptr) {
            return true;
        }
        if (unavailable) {
            return false;
        }
        // A configured path is loaded if there is one, else the installed module; if the module
        // loads but gives no session, that is reported as out of memory.
        const auto module = modulePath ? EdsModule::load(*modulePath) : EdsModule::installed();
        if (module) {
            api = *module;
            session = api->sessionNew();
        }
        // `unavailable` is atomic because callers read it from their own thread without posting.
        if (session == nullptr) {
            unavailable = true;
            if (log) {
                log("calendar: the calendar module cannot be loaded (" +
                    (module ? std::string("out of memory") : module.error()) +
                    "); calendar events are not read");
            }
            return false;
        }
        return true;
    }

    bool connect(Cancellation* cancellation) {
        if (connected) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        // Attempts are spaced at least a minute apart; in between, connect returns false without
        // trying.
        if (lastAttempt && now - *lastAttempt < std::chrono::minutes(1)) {
            return false;
        }
        lastAttempt = now;
        if (!SessionBus::available()) {
            reportOnce("calendar: no session bus; calendar events are not read");
            return false;
        }
        if (!loaded()) {
            return false;
        }
        std::string failure;
        // Without a Cancellation, as from `request`, the module gets no cancel handle.
        connected = api->connect(session, cancellation != nullptr ? cancellation->attach(api) : nullptr,
                                 keepMessage, &failure) != 0;
        if (!connected) {
            reportOnce("calendar: the calendar service cannot be reached: " + failure);
            return false;
        }
        // A success re-arms reportOnce, so the next failure after a recovery is logged again.
        reported = false;
        return true;
    }

    void reportOnce(const std::string& line) {
        if (!reported && log) {
            log(line);
        }
        reported = true;
    }

    std::vector<CalendarEvent> events(Date from, Date to, Cancellation& cancellation) {
        std::vector<CalendarEvent> result;
        if (!connect(&cancellation)) {
            return result;
        }
        // Times are truncated to whole seconds; the module gets the same cap and the same
        // callback, so at most maxInstances events are kept.
        api->events(session, static_cast<std::int64_t>(from.unixSeconds()),
                    static_cast<std::int64_t>(to.unixSeconds()), maxInstances, cancellation.attach(api),
                    collect, &result);
        return result;
    }

    SerialQueue queue;
    LogFunction log;
    std::optional<std::filesystem::path> modulePath;
    const WrenlingsEdsApi* api = nullptr;
    WrenlingsEdsSession* session = nullptr;
    bool connected = false;
    // Time of the last connect attempt, whether it succeeded or failed.
    std::optional<std::chrono::steady_clock::time_point> lastAttempt;
    bool reported = false;
    std::atomic<bool> unavailable{false};
    // Set by a caller before it posts a job and cleared by that job, even after the caller has
    // stopped waiting.
    std::atomic<bool> busy{false};
    std::atomic<int> reachable{-1}; // -1 unknown, 0 no, 1 yes
};

EdsCalendarStore::EdsCalendarStore(Options options) : options(std::move(options)) {}

EdsCalendarStore::~EdsCalendarStore() = default;

// The worker is made on first use; posted jobs hold their own shared pointer to it.
std::shared_ptr<EdsCalendarStore::Worker> EdsCalendarStore::startedWorker() {
    std::lock_guard lock(workerMutex);
    if (!worker) {
        worker = std::make_shared<Worker>(options.log, options.module);
    }
    return worker;
}

bool EdsCalendarStore::consented() const {
    // Only a stored true counts; no defaults, no value or false all mean no consent.
    return options.defaults && options.defaults->boolValue(consentKey) == std::optional<bool>{true};
}

bool EdsCalendarStore::authorized() {
    if (!consented()) {
        return false;
    }
    const auto w = startedWorker();
    if (w->unavailable) {
        return false;
    }
    const int known = w->reachable.load();
    // Once the service is known to be reachable, the answer is true without the worker; a failed
    // connect in `events` sets this back to 0.
    if (known == 1) {
        return true;
    }
    // Unknown or unreachable: ask (again, at most once a minute, inside connect) without waiting long.
    if (w->busy.exchange(true)) {
        // A job is still pending, so the answer is false rather than queuing behind it.
        return false;
    }
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    const auto cancellation = std::make_shared<Cancellation>();
    w->queue.post([w, promise, cancellation] {
        const bool ok = w->connect(cancellation.get());
        w->reachable = ok ? 1 : 0;
        w->busy = false;
        promise->set_value(ok);
    });
    // On timeout the job stays queued or running, and its late result goes into a promise nobody
    // reads.
    if (future.wait_for(std::chrono::duration<double>(options.timeoutSeconds)) != std::future_status::ready) {
        cancellation->cancel();
        return false;
    }
    return future.get();
}

void EdsCalendarStore::request(std::function<void(bool)> done) {
    auto main = options.mainQueue;
    if (!options.defaults) {
        // Nowhere to keep the answer: no access, and no reason to load anything.
        if (main && done) {
            main->post([done = std::move(done)] { done(false); });
        }
        return;
    }
    // Consent is stored before connecting, so it persists even when the service cannot be reached.
    options.defaults->set(consentKey, true);
    const auto w = startedWorker();
    w->queue.post([w, main, done = std::move(done)] {
        // No waiting here: `done` runs on the main queue when connect ends. Within a minute of a
        // failed attempt that can be an immediate false, and without a main queue `done` never
        // runs.
        const bool ok = w->connect(nullptr);
        w->reachable = ok ? 1 : 0;
        if (main && done) {
            main->post([done, ok] { done(ok); });
        }
    });
}

std::vector<CalendarEvent> EdsCalendarStore::events(Date from, Date to) {
    // Out-of-range dates or missing consent give nothing, and the worker is not started.
    if (!representable(from) || !representable(to) || !consented()) {
        return {};
    }
    const auto w = startedWorker();
    if (w->unavailable || w->busy.exchange(true)) {
        return {};
    }
    using Result = std::vector<CalendarEvent>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    const auto cancellation = std::make_shared<Cancellation>();
    w->queue.post([w, promise, cancellation, from, to] {
        auto result = w->events(from, to, *cancellation);
        // A failed connect marks the service unreachable, so `authorized` tries again next time.
        if (!w->connected) {
            w->reachable = 0;
        }
        w->busy = false;
        promise->set_value(std::move(result));
    });
    if (future.wait_for(std::chrono::duration<double>(options.timeoutSeconds)) != std::future_status::ready) {
        cancellation->cancel();
        return {};
    }
    return future.get();
}

std::vector<CalendarEvent> EdsCalendarStore::eventsFromICalendar(std::string_view text, Date from, Date to,
                                                                 const std::set<std::string>& userAddresses) {
    // Parses calendar text through the installed module directly, without the worker, consent or a
    // session.
    const auto& module = EdsModule::installed();
    if (!module || !representable(from) || !representable(to)) {
        return {};
    }
    // The text is copied to get a NUL-terminated string; the address pointers borrow from
    // `userAddresses` for the length of the call.
    const std::string copy(text);
    std::vector<const char*> addresses;
    for (const auto& address : userAddresses) {
        addresses.push_back(address.c_str());
    }
    std::vector<CalendarEvent> events;
    (*module)->eventsFromICalendar(copy.c_str(), static_cast<std::int64_t>(from.unixSeconds()),
                                   static_cast<std::int64_t>(to.unixSeconds()), addresses.data(),
                                   addresses.size(), maxInstances, collect, &events);
    return events;
}

} // namespace wrenlings
