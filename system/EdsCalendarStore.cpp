#include "system/EdsCalendarStore.h"

#include "system/SerialQueue.h"
#include "system/SessionBus.h"

#include <libecal/libecal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

namespace wrenlings {

namespace {

// Bounds what one answer can bring in.
constexpr std::size_t maxInstances = 10'000;

template <class T> struct GObjectDeleter {
    void operator()(T* object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <class T> using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

std::string lowerAddress(std::string_view value) {
    if (value.size() >= 7) {
        std::string prefix(value.substr(0, 7));
        std::ranges::transform(prefix, prefix.begin(), [](unsigned char c) { return std::tolower(c); });
        if (prefix == "mailto:") {
            value.remove_prefix(7);
        }
    }
    std::string out(value);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

Date dateOf(ICalTime* time, ICalTimezone* fallbackZone) {
    ICalTimezone* zone = i_cal_time_get_timezone(time);
    const time_t seconds = i_cal_time_as_timet_with_zone(time, zone != nullptr ? zone : fallbackZone);
    return Date::fromUnix(static_cast<double>(seconds));
}

struct Collector {
    const std::set<std::string>* addresses = nullptr;
    ICalTimezone* zone = nullptr;
    std::vector<CalendarEvent> events;
};

CalendarEvent mapInstance(ICalComponent* component, ICalTime* instanceStart,
                          const std::set<std::string>& addresses, ICalTimezone* zone) {
    CalendarEvent event;
    const char* uid = i_cal_component_get_uid(component);
    event.eventIdentifier = uid != nullptr && *uid != '\0' ? std::optional<std::string>{uid} : std::nullopt;
    event.calendarItemIdentifier = uid != nullptr ? uid : "";
    event.start = dateOf(instanceStart, zone);
    event.allDay = i_cal_time_is_date(instanceStart) != 0;
    event.cancelled = i_cal_component_get_status(component) == I_CAL_STATUS_CANCELLED;
    event.hasRecurrence = e_cal_util_component_has_recurrences(component) != 0;
    event.detached = e_cal_util_component_is_instance(component) != 0;
    // The occurrence a detached instance replaces is its RECURRENCE-ID; a generated one is its start.
    if (event.detached) {
        if (ICalTime* recurrence = i_cal_component_get_recurrenceid(component)) {
            event.occurrenceDate = dateOf(recurrence, zone);
            g_object_unref(recurrence);
        }
    } else if (event.hasRecurrence) {
        event.occurrenceDate = event.start;
    }
    for (ICalProperty* attendee = i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY);
         attendee != nullptr;
         attendee = i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY)) {
        CalendarEvent::Attendee entry;
        if (const char* value = i_cal_property_get_attendee(attendee)) {
            entry.isCurrentUser = addresses.contains(lowerAddress(value));
        }
        if (ICalParameter* status = i_cal_property_get_first_parameter(attendee, I_CAL_PARTSTAT_PARAMETER)) {
            entry.declined = i_cal_parameter_get_partstat(status) == I_CAL_PARTSTAT_DECLINED;
            g_object_unref(status);
        }
        event.attendees.push_back(entry);
        g_object_unref(attendee);
    }
    return event;
}

gboolean collectInstance(ICalComponent* component, ICalTime* start, ICalTime*, gpointer data, GCancellable*,
                         GError**) {
    auto* collector = static_cast<Collector*>(data);
    if (collector->events.size() >= maxInstances) {
        return FALSE;
    }
    collector->events.push_back(mapInstance(component, start, *collector->addresses, collector->zone));
    return TRUE;
}

// Whether a date converts to time_t without overflow (years within about ±30 million).
bool representable(Date date) {
    const double unix = date.unixSeconds();
    return std::isfinite(unix) && unix > -1e15 && unix < 1e15;
}

// Shared by the waiting main thread and the worker; whichever finishes last releases it.
std::shared_ptr<GCancellable> newCancellable() {
    return std::shared_ptr<GCancellable>(g_cancellable_new(), [](GCancellable* c) { g_object_unref(c); });
}

ICalTimezone* localZone() {
    ICalTimezone* zone = e_cal_util_get_system_timezone();
    return zone != nullptr ? zone : i_cal_timezone_get_utc_timezone();
}

} // namespace

// Everything that touches the service lives here and is used on the worker thread only.
struct EdsCalendarStore::Worker {
    explicit Worker(LogFunction log) : queue("wrenlings.calendar"), log(std::move(log)) {}
    ~Worker() {
        // The service objects are released on the worker, where they were made, before the members go.
        if (queue.isCurrent()) {
            release();
            return;
        }
        std::promise<void> released;
        queue.post([&] {
            release();
            released.set_value();
        });
        released.get_future().wait();
    }

    void release() {
        clients.clear();
        registry.reset();
        if (context != nullptr) {
            g_main_context_unref(context);
            context = nullptr;
        }
    }

    // Runs `work` with the worker's own main context as the thread default, then lets it settle.
    template <class F> auto withContext(F&& work) {
        if (context == nullptr) {
            context = g_main_context_new();
        }
        g_main_context_push_thread_default(context);
        auto result = work();
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        return result;
    }

    bool connect(GCancellable* cancellable) {
        if (registry) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (lastAttempt && now - *lastAttempt < std::chrono::minutes(1)) {
            return false;
        }
        lastAttempt = now;
        if (!SessionBus::available()) {
            reportOnce("calendar: no session bus; calendar events are not read");
            return false;
        }
        GError* error = nullptr;
        registry.reset(e_source_registry_new_sync(cancellable, &error));
        if (!registry) {
            reportOnce(std::string("calendar: the calendar service cannot be reached: ") +
                       (error != nullptr ? error->message : "unknown error"));
            g_clear_error(&error);
            return false;
        }
        reported = false;
        return true;
    }

    void reportOnce(const std::string& line) {
        if (!reported && log) {
            log(line);
        }
        reported = true;
    }

    std::set<std::string> userAddresses() {
        std::set<std::string> addresses;
        GList* identities = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_MAIL_IDENTITY);
        for (GList* item = identities; item != nullptr; item = item->next) {
            auto* extension = static_cast<ESourceMailIdentity*>(
                e_source_get_extension(E_SOURCE(item->data), E_SOURCE_EXTENSION_MAIL_IDENTITY));
            if (const char* address = e_source_mail_identity_get_address(extension)) {
                addresses.insert(lowerAddress(address));
            }
        }
        g_list_free_full(identities, g_object_unref);
        return addresses;
    }

    std::vector<CalendarEvent> events(Date from, Date to, GCancellable* cancellable) {
        std::vector<CalendarEvent> result;
        if (!connect(cancellable)) {
            return result;
        }
        auto addresses = userAddresses();
        GList* sources = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_CALENDAR);
        for (GList* item = sources; item != nullptr && !g_cancellable_is_cancelled(cancellable);
             item = item->next) {
            ESource* source = E_SOURCE(item->data);
            const std::string uid = e_source_get_uid(source);
            auto found = clients.find(uid);
            if (found == clients.end()) {
                GError* error = nullptr;
                EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 1,
                                                            cancellable, &error);
                if (client == nullptr) {
                    g_clear_error(&error);
                    continue;
                }
                found = clients.emplace(uid, GRef<ECalClient>(E_CAL_CLIENT(client))).first;
            }
            ECalClient* client = found->second.get();
            std::set<std::string> calendarAddresses = addresses;
            gchar* owner = nullptr;
            if (e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS,
                                                   &owner, cancellable, nullptr) &&
                owner != nullptr && *owner != '\0') {
                calendarAddresses.insert(lowerAddress(owner));
            }
            g_free(owner);
            Collector collector{&calendarAddresses, localZone(), {}};
            e_cal_client_generate_instances_sync(client, static_cast<time_t>(from.unixSeconds()),
                                                 static_cast<time_t>(to.unixSeconds()), cancellable,
                                                 collectInstance, &collector);
            for (auto& event : collector.events) {
                if (result.size() < maxInstances) {
                    result.push_back(std::move(event));
                }
            }
        }
        g_list_free_full(sources, g_object_unref);
        return result;
    }

    SerialQueue queue;
    LogFunction log;
    GMainContext* context = nullptr;
    GRef<ESourceRegistry> registry;
    std::map<std::string, GRef<ECalClient>> clients;
    std::optional<std::chrono::steady_clock::time_point> lastAttempt;
    bool reported = false;
    std::atomic<bool> busy{false};
    std::atomic<int> reachable{-1}; // -1 unknown, 0 no, 1 yes
};

EdsCalendarStore::EdsCalendarStore(Options options)
    : options(std::move(options)), worker(std::make_shared<Worker>(this->options.log)) {}

EdsCalendarStore::~EdsCalendarStore() = default;

bool EdsCalendarStore::consented() const {
    return options.defaults && options.defaults->boolValue(consentKey) == std::optional<bool>{true};
}

bool EdsCalendarStore::authorized() {
    if (!consented()) {
        return false;
    }
    const int known = worker->reachable.load();
    if (known == 1) {
        return true;
    }
    // Unknown or unreachable: ask (again, at most once a minute, inside connect) without waiting long.
    if (worker->busy.exchange(true)) {
        return false;
    }
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    const auto cancellable = newCancellable();
    worker->queue.post([w = worker, promise, cancellable] {
        const bool ok = w->withContext([&] { return w->connect(cancellable.get()); });
        w->reachable = ok ? 1 : 0;
        w->busy = false;
        promise->set_value(ok);
    });
    if (future.wait_for(std::chrono::duration<double>(options.timeoutSeconds)) != std::future_status::ready) {
        g_cancellable_cancel(cancellable.get());
        return false;
    }
    return future.get();
}

void EdsCalendarStore::request(std::function<void(bool)> done) {
    if (options.defaults) {
        options.defaults->set(consentKey, true);
    }
    auto main = options.mainQueue;
    worker->queue.post(
        [w = worker, main, done = std::move(done), this_consented = options.defaults != nullptr] {
            const bool ok = this_consented && w->withContext([&] { return w->connect(nullptr); });
            if (this_consented) {
                w->reachable = ok ? 1 : 0;
            }
            if (main && done) {
                main->post([done, ok] { done(ok); });
            }
        });
}

std::vector<CalendarEvent> EdsCalendarStore::events(Date from, Date to) {
    if (!representable(from) || !representable(to) || !consented() || worker->busy.exchange(true)) {
        return {};
    }
    using Result = std::vector<CalendarEvent>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    const auto cancellable = newCancellable();
    worker->queue.post([w = worker, promise, cancellable, from, to] {
        auto result = w->withContext([&] { return w->events(from, to, cancellable.get()); });
        if (!w->registry) {
            w->reachable = 0;
        }
        w->busy = false;
        promise->set_value(std::move(result));
    });
    if (future.wait_for(std::chrono::duration<double>(options.timeoutSeconds)) != std::future_status::ready) {
        g_cancellable_cancel(cancellable.get());
        return {};
    }
    return future.get();
}

std::vector<CalendarEvent> EdsCalendarStore::eventsFromICalendar(std::string_view text, Date from, Date to,
                                                                 const std::set<std::string>& userAddresses) {
    if (!representable(from) || !representable(to)) {
        return {};
    }
    std::string copy(text);
    ICalComponent* calendar = i_cal_component_new_from_string(copy.c_str());
    if (calendar == nullptr) {
        return {};
    }
    ICalTimezone* zone = i_cal_timezone_get_utc_timezone();
    Collector collector{&userAddresses, zone, {}};
    ICalTime* start = i_cal_time_new_from_timet_with_zone(static_cast<time_t>(from.unixSeconds()), 0, zone);
    ICalTime* end = i_cal_time_new_from_timet_with_zone(static_cast<time_t>(to.unixSeconds()), 0, zone);
    for (ICalComponent* event = i_cal_component_get_first_component(calendar, I_CAL_VEVENT_COMPONENT);
         event != nullptr; event = i_cal_component_get_next_component(calendar, I_CAL_VEVENT_COMPONENT)) {
        e_cal_recur_generate_instances_sync(event, start, end, collectInstance, &collector, nullptr, nullptr,
                                            zone, nullptr, nullptr);
        g_object_unref(event);
    }
    g_object_unref(start);
    g_object_unref(end);
    g_object_unref(calendar);
    return std::move(collector.events);
}

} // namespace wrenlings
