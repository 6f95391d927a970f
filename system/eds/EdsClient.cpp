// The calendar service's client side, built as a module of its own (see EdsModuleApi.h).

#include "system/eds/EdsModuleApi.h"

#include <libecal/libecal.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Drops one reference when the owning unique_ptr lets go, so a GRef holds exactly the reference it
// was given; null is skipped.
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

// Converts to Unix seconds in the time's own zone; a floating time, which carries no zone, is read
// in fallbackZone.
double secondsOf(ICalTime* time, ICalTimezone* fallbackZone) {
    ICalTimezone* zone = i_cal_time_get_timezone(time);
    return static_cast<double>(i_cal_time_as_timet_with_zone(time, zone != nullptr ? zone : fallbackZone));
}

// State shared by every instance callback of one run: the lowercased addresses that mean the
// current user, the zone for floating times, and a delivered counter owned by the caller, so the
// limit holds across several calendars. All pointers are borrowed and must outlive the run.
struct Collector {
    const std::set<std::string>* addresses = nullptr;
    ICalTimezone* zone = nullptr;
    std::size_t limit = 0;
    std::size_t* delivered = nullptr;
    WrenlingsEdsEventSink sink = nullptr;
    void* context = nullptr;
};

// Builds one event record from the component and this instance's start and hands it to the sink.
// The attendee array lives in a local vector and ends at return, so the sink must copy anything it
// keeps.
void deliver(ICalComponent* component, ICalTime* instanceStart, const Collector& collector) {
    WrenlingsEdsEvent event{};
    const char* uid = i_cal_component_get_uid(component);
    event.uid = uid;
    event.start = secondsOf(instanceStart, collector.zone);
    event.allDay = i_cal_time_is_date(instanceStart) != 0;
    event.cancelled = i_cal_component_get_status(component) == I_CAL_STATUS_CANCELLED;
    event.hasRecurrence = e_cal_util_component_has_recurrences(component) != 0;
    event.detached = e_cal_util_component_is_instance(component) != 0;
    // The occurrence a detached instance replaces is its RECURRENCE-ID; a generated one is its start.
    if (event.detached) {
        if (ICalTime* recurrence = i_cal_component_get_recurrenceid(component)) {
            event.hasOccurrence = 1;
            event.occurrence = secondsOf(recurrence, collector.zone);
            g_object_unref(recurrence);
        }
    } else if (event.hasRecurrence) {
        event.hasOccurrence = 1;
        event.occurrence = event.start;
    }
    std::vector<WrenlingsEdsAttendee> attendees;
    // Each attendee wrapper and its PARTSTAT parameter are released within the same iteration. An
    // attendee without an address counts as not the user, and one without PARTSTAT as not
    // declined.
    for (ICalProperty* attendee = i_cal_component_get_first_property(component, I_CAL_ATTENDEE_PROPERTY);
         attendee != nullptr;
         attendee = i_cal_component_get_next_property(component, I_CAL_ATTENDEE_PROPERTY)) {
        WrenlingsEdsAttendee entry{};
        if (const char* value = i_cal_property_get_attendee(attendee)) {
            // Attendee values go through the same lowering as the sets, so prefix and case do not
            // affect the match.
            entry.isCurrentUser = collector.addresses->contains(lowerAddress(value));
        }
        if (ICalParameter* status = i_cal_property_get_first_parameter(attendee, I_CAL_PARTSTAT_PARAMETER)) {
            entry.declined = i_cal_parameter_get_partstat(status) == I_CAL_PARTSTAT_DECLINED;
            g_object_unref(status);
        }
        attendees.push_back(entry);
        g_object_unref(attendee);
    }
    event.attendees = attendees.data();
    event.attendeeCount = attendees.size();
    collector.sink(collector.context, &event);
}

// Instance callback for both generators; returning FALSE stops generation. The limit is checked
// before delivering, so a limit of 0 delivers nothing, and once the shared count reaches the limit
// every later instance, in this calendar or the next, is refused. A delivery that throws also
// stops the run and is not counted.
gboolean collectInstance(ICalComponent* component, ICalTime* start, ICalTime*, gpointer data, GCancellable*,
                         GError**) {
    auto* collector = static_cast<Collector*>(data);
    if (*collector->delivered >= collector->limit) {
        return FALSE;
    }
    // Called from the calendar library's C code: nothing may unwind through it.
    try {
        deliver(component, start, *collector);
    } catch (...) {
        return FALSE;
    }
    ++*collector->delivered;
    return TRUE;
}

// The system zone, else UTC; used as the zone for floating times from server calendars.
ICalTimezone* localZone() {
    ICalTimezone* zone = e_cal_util_get_system_timezone();
    return zone != nullptr ? zone : i_cal_timezone_get_utc_timezone();
}

// WrenlingsEdsCancel is an opaque name for the GCancellable made by cancelNew, so casting back
// holds only for handles made there.
GCancellable* cancellableOf(WrenlingsEdsCancel* cancel) {
    return reinterpret_cast<GCancellable*>(cancel);
}

} // namespace

// Owns a private main context, the source registry and one connected client per calendar source
// uid. Clients are cached across calls, so later queries skip reconnecting. The destructor
// releases the clients, then the registry, then the context.
struct WrenlingsEdsSession {
    ~WrenlingsEdsSession() {
        clients.clear();
        registry.reset();
        if (context != nullptr) {
            g_main_context_unref(context);
        }
    }

    // Runs `work` with the session's own main context as the thread default, then lets it settle.
    template <class F> void withContext(F&& work) {
        // The context is created on first use.
        if (context == nullptr) {
            context = g_main_context_new();
        }
        // Pushing makes library calls inside `work` attach to this context instead of the global
        // default. Afterwards the loop dispatches whatever is ready until nothing is, and the pop
        // pairs with this push on the same thread.
        g_main_context_push_thread_default(context);
        try {
            work();
        } catch (...) {
            // Out of memory: what was delivered stands.
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    // Lowercased addresses of every enabled mail identity, used to mark the user's attendees. The
    // list and each source reference are freed together.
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

    // Walks enabled calendar sources until the limit is reached or the call is cancelled. Each
    // source connects once and its client is cached by uid; a source that fails to connect is
    // skipped now and tried again on the next call. Each calendar adds its own e-mail address to
    // the user's identities, then generates its instances between from and to.
    void events(time_t from, time_t to, std::size_t limit, GCancellable* cancellable,
                WrenlingsEdsEventSink sink, void* sinkContext) {
        const auto addresses = userAddresses();
        std::size_t delivered = 0;
        GList* sources = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_CALENDAR);
        for (GList* item = sources; item != nullptr && delivered < limit &&
                                    (cancellable == nullptr || !g_cancellable_is_cancelled(cancellable));
             item = item->next) {
            ESource* source = E_SOURCE(item->data);
            const std::string uid = e_source_get_uid(source);
            auto found = clients.find(uid);
            if (found == clients.end()) {
                GError* error = nullptr;
                // Waits up to one second for the backend to report that it is connected.
                EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, 1,
                                                            cancellable, &error);
                if (client == nullptr) {
                    g_clear_error(&error);
                    continue;
                }
                found = clients.emplace(uid, GRef<ECalClient>(E_CAL_CLIENT(client))).first;
            }
            ECalClient* client = found->second.get();
            // A copy per calendar, so one calendar's owner address never marks attendees in
            // another.
            std::set<std::string> calendarAddresses = addresses;
            gchar* owner = nullptr;
            // The error is not collected; a failed lookup simply leaves the user's identities.
            if (e_client_get_backend_property_sync(E_CLIENT(client), E_CAL_BACKEND_PROPERTY_CAL_EMAIL_ADDRESS,
                                                   &owner, cancellable, nullptr) &&
                owner != nullptr && *owner != '\0') {
                calendarAddresses.insert(lowerAddress(owner));
            }
            g_free(owner);
            Collector collector{&calendarAddresses, localZone(), limit, &delivered, sink, sinkContext};
            e_cal_client_generate_instances_sync(client, from, to, cancellable, collectInstance, &collector);
        }
        g_list_free_full(sources, g_object_unref);
    }

    GMainContext* context = nullptr;
    GRef<ESourceRegistry> registry;
    std::map<std::string, GRef<ECalClient>> clients;
};

// The table's functions. Each is a C boundary: no exception leaves it.
namespace {

// The caller owns the returned handle and frees it with cancelFree.
WrenlingsEdsCancel* cancelNew() {
    return reinterpret_cast<WrenlingsEdsCancel*>(g_cancellable_new());
}

void cancelCall(WrenlingsEdsCancel* cancel) {
    if (cancel != nullptr) {
        g_cancellable_cancel(cancellableOf(cancel));
    }
}

void cancelFree(WrenlingsEdsCancel* cancel) {
    if (cancel != nullptr) {
        g_object_unref(cancellableOf(cancel));
    }
}

// On allocation failure this returns null instead of throwing across the C boundary, and the other
// entry points treat a null session as a no-op.
WrenlingsEdsSession* sessionNew() {
    return new (std::nothrow) WrenlingsEdsSession();
}

void sessionFree(WrenlingsEdsSession* session) {
    delete session;
}

// Answers 1 at once when a registry exists. Otherwise it connects inside the session's context; a
// failure reports the GLib message, or fixed text when there is none, to `failed` and answers 0,
// and a later call tries again.
int sessionConnect(WrenlingsEdsSession* session, WrenlingsEdsCancel* cancel, WrenlingsEdsMessageSink failed,
                   void* context) {
    if (session == nullptr) {
        return 0;
    }
    if (session->registry) {
        return 1;
    }
    session->withContext([&] {
        GError* error = nullptr;
        session->registry.reset(e_source_registry_new_sync(cancellableOf(cancel), &error));
        if (!session->registry && failed != nullptr) {
            failed(context, error != nullptr ? error->message : "unknown error");
        }
        g_clear_error(&error);
    });
    return session->registry ? 1 : 0;
}

// Does nothing without a connected session and a sink; otherwise queries inside the session's
// context.
void sessionEvents(WrenlingsEdsSession* session, int64_t from, int64_t to, size_t limit,
                   WrenlingsEdsCancel* cancel, WrenlingsEdsEventSink sink, void* context) {
    if (session == nullptr || !session->registry || sink == nullptr) {
        return;
    }
    session->withContext([&] {
        session->events(static_cast<time_t>(from), static_cast<time_t>(to), limit, cancellableOf(cancel),
                        sink, context);
    });
}

// Expands each VEVENT of an iCalendar text without any server, in UTC, between from and to. The
// addresses are stored as given, so they only match attendees when passed already lowercased and
// without "mailto:". The limit spans all events through the shared counter.
void eventsFromICalendar(const char* text, int64_t from, int64_t to, const char* const* addressList,
                         size_t addressCount, size_t limit, WrenlingsEdsEventSink sink, void* context) {
    if (text == nullptr || sink == nullptr) {
        return;
    }
    std::set<std::string> addresses;
    // Building the set can throw bad_alloc; returning here happens before any calendar object
    // exists.
    try {
        for (size_t i = 0; i < addressCount; ++i) {
            if (addressList[i] != nullptr) {
                addresses.insert(addressList[i]);
            }
        }
    } catch (...) {
        return;
    }
    ICalComponent* calendar = i_cal_component_new_from_string(text);
    if (calendar == nullptr) {
        return;
    }
    ICalTimezone* zone = i_cal_timezone_get_utc_timezone();
    std::size_t delivered = 0;
    Collector collector{&addresses, zone, limit, &delivered, sink, context};
    // The 0 is the is-date flag, so both ends are date-times in UTC.
    ICalTime* start = i_cal_time_new_from_timet_with_zone(static_cast<time_t>(from), 0, zone);
    ICalTime* end = i_cal_time_new_from_timet_with_zone(static_cast<time_t>(to), 0, zone);
    for (ICalComponent* event = i_cal_component_get_first_component(calendar, I_CAL_VEVENT_COMPONENT);
         event != nullptr; event = i_cal_component_get_next_component(calendar, I_CAL_VEVENT_COMPONENT)) {
        e_cal_recur_generate_instances_sync(event, start, end, collectInstance, &collector, nullptr, nullptr,
                                            zone, nullptr, nullptr);
        g_object_unref(event);
    }
    g_object_unref(start);
    g_object_unref(end);
    g_object_unref(calendar);
}

// Aggregate initialization follows WrenlingsEdsApi's field order: the ABI version and table size
// first, then the functions in declaration order.
constexpr WrenlingsEdsApi api{
    WRENLINGS_EDS_ABI_VERSION,
    sizeof(WrenlingsEdsApi),
    cancelNew,
    cancelCall,
    cancelFree,
    sessionNew,
    sessionFree,
    sessionConnect,
    sessionEvents,
    eventsFromICalendar,
};

} // namespace

// A caller built against another ABI version gets null instead of a table whose layout differs.
extern "C" __attribute__((visibility("default"))) const WrenlingsEdsApi*
wrenlings_eds_entry(uint32_t abiVersion) {
    return abiVersion == WRENLINGS_EDS_ABI_VERSION ? &api : nullptr;
}
