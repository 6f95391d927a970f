/*
 * Asks a PulseAudio server, through a libpulse threaded mainloop, which processes record from a
 * real input. connect opens a context and subscribes to source, source-output and server events.
 * Callbacks on the server thread only signal the mainloop, or mark the listing stale and post
 * `changed` to the attached queue. processesRunningInput, run on that queue, reuses the last
 * listing while the subscription holds and nothing has changed. Otherwise it lists sources and
 * recording streams under the mainloop lock and waits for both. runningInput reduces the streams
 * to process ids, and isLive hands those to MicMonitor.
 */
#include "system/PulseMicSource.h"

#include "system/MicMonitor.h"
#include "system/SysfsText.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <map>

namespace wrenlings {

namespace {

// Bookkeeping for one round of list queries, filled on the server thread.
struct Listing {
    pa_threaded_mainloop* mainloop = nullptr;
    // Whether each source index is the monitor of an output, used afterwards to tag each stream by
    // the source it reads.
    std::map<std::uint32_t, bool> sourceIsMonitor;
    std::vector<std::pair<std::uint32_t, PulseMicSource::Stream>> outputs;
    int pending = 0;
    // Set when either list ends with a negative end-of-list value, meaning the server reported an
    // error.
    bool failed = false;
};

// Runs on the server thread at a list's end; the signal wakes waitFor, which is blocked on the
// caller's thread.
void finishOne(Listing* listing) {
    --listing->pending;
    pa_threaded_mainloop_signal(listing->mainloop, 0);
}

// Must be called with the mainloop locked; the wait releases the lock while blocked so replies can
// arrive. A query that was never started (null) or did not end DONE gives false, and the operation
// is released in either case.
bool waitFor(pa_threaded_mainloop* mainloop, pa_operation* operation) {
    if (operation == nullptr) {
        return false;
    }
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        pa_threaded_mainloop_wait(mainloop);
    }
    // A query cancelled because the server went away answered nothing, or only part of its list.
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

} // namespace

std::shared_ptr<PulseMicSource> PulseMicSource::create(Options options) {
    // The constructor is private, so create wraps `new` directly; owning the object through a
    // shared_ptr is what enable_shared_from_this needs.
    return std::shared_ptr<PulseMicSource>(new PulseMicSource(std::move(options)));
}

PulseMicSource::PulseMicSource(Options options) : options(std::move(options)) {}

PulseMicSource::~PulseMicSource() {
    disconnect();
}

// Runs on the server thread from the subscription and state callbacks, which is why the flag is
// atomic. The listing is only redone later, when the queue runs `changed`.
void PulseMicSource::notifyChanged() {
    listingStale = true;
    if (queue && changed) {
        queue->post(changed);
    }
}

bool PulseMicSource::connect() {
    if (context != nullptr && pa_context_get_state(context) == PA_CONTEXT_READY) {
        return true;
    }
    // A server that is gone is asked again at most every 30 s.
    const auto now = std::chrono::steady_clock::now();
    // For example, after a failed attempt at 0 s, a call at 12 s returns false at once and a call
    // at 31 s tries again. attach clears the time, so the first attempt after attaching always
    // runs.
    if (lastConnectAttempt && now - *lastConnectAttempt < std::chrono::seconds(30)) {
        return false;
    }
    lastConnectAttempt = now;
    // Tears down a context that exists but is no longer ready before a new one is built.
    disconnect();
    subscribed = false;
    listingStale = true;

    mainloop = pa_threaded_mainloop_new();
    if (mainloop == nullptr) {
        return false;
    }
    pa_threaded_mainloop_set_name(mainloop, "wrenlings.pulse");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Wrenlings");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "wrenlings");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), "Wrenlings", properties);
    pa_proplist_free(properties);
    if (context == nullptr) {
        disconnect();
        return false;
    }

    // The server thread only signals and forwards; all decisions happen on the monitor's queue.
    pa_context_set_state_callback(
        context,
        [](pa_context*, void* loop) {
            // During connect this only wakes the wait loop below so that it can check the state
            // again.
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
        },
        mainloop);

    // The lock is held across start, connect and the wait loop. Waiting releases it, so the server
    // thread can run the state callback.
    pa_threaded_mainloop_lock(mainloop);
    bool ready = false;
    if (pa_threaded_mainloop_start(mainloop) >= 0 &&
        pa_context_connect(context, options.server ? options.server->c_str() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const auto state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            // A failed or terminated context ends the attempt; the intermediate connecting states
            // keep waiting.
            if (!PA_CONTEXT_IS_GOOD(state)) {
                break;
            }
            pa_threaded_mainloop_wait(mainloop);
        }
    }
    if (ready) {
        pa_context_set_subscribe_callback(
            context,
            [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
                static_cast<PulseMicSource*>(self)->notifyChanged();
            },
            this);
        // The operation is not waited for. `subscribed` becomes true only when the server
        // acknowledges, and until then every query lists afresh.
        pa_operation* op = pa_context_subscribe(
            context,
            static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                                PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
            [](pa_context*, int success, void* self) {
                static_cast<PulseMicSource*>(self)->subscribed = success != 0;
            },
            this);
        if (op != nullptr) {
            pa_operation_unref(op);
        }
        // A server that goes away later is noticed here and asked again at the next evaluation. Its
        // pending queries are cancelled without a reply, so a query waiting for one is woken here too.
        pa_context_set_state_callback(
            context,
            [](pa_context* c, void* data) {
                auto* self = static_cast<PulseMicSource*>(data);
                if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
                    pa_threaded_mainloop_signal(self->mainloop, 0);
                    self->notifyChanged();
                }
            },
            this);
    }
    pa_threaded_mainloop_unlock(mainloop);

    // The message is logged once per outage, because reportedUnreachable stays set until a
    // connection succeeds.
    if (!ready) {
        if (!reportedUnreachable && options.log) {
            options.log("system: no PulseAudio server; the microphone is not watched");
        }
        reportedUnreachable = true;
        disconnect();
        return false;
    }
    reportedUnreachable = false;
    return true;
}

// The server thread is stopped before the context is touched, so no callback runs during teardown.
// Clearing the callbacks before disconnecting keeps a final state change from reaching this
// object.
void PulseMicSource::disconnect() {
    if (mainloop != nullptr) {
        pa_threaded_mainloop_stop(mainloop);
    }
    if (context != nullptr) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    if (mainloop != nullptr) {
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
    }
}

void PulseMicSource::attach(std::shared_ptr<TaskQueue> newQueue, std::function<void()> newChanged) {
    // Detaching first tears down any connection from an earlier attach. Clearing the last attempt
    // lets connect try at once instead of waiting out the 30 s pause.
    detach();
    queue = std::move(newQueue);
    changed = std::move(newChanged);
    lastConnectAttempt.reset();
    connect();
}

void PulseMicSource::detach() {
    disconnect();
    // The queue is kept, but notifyChanged needs both it and `changed`, so nothing is posted after
    // this.
    changed = nullptr;
}

// For example, streams {corked}, {pid "1234"}, {from a monitor} and {pid "abc"} give [1234, -1].
// Only corked and monitor streams are dropped; a stream with an unknown process still counts.
std::vector<std::int32_t> PulseMicSource::runningInput(const std::vector<Stream>& streams) {
    std::vector<std::int32_t> pids;
    for (const auto& stream : streams) {
        if (stream.corked || stream.fromMonitor) {
            continue;
        }
        const auto pid = stream.processID ? sysfs::parseInteger(*stream.processID) : std::nullopt;
        // A missing, unparsable, zero, negative or out-of-range id becomes -1.
        pids.push_back(pid && *pid > 0 && *pid <= INT32_MAX ? static_cast<std::int32_t>(*pid) : -1);
    }
    return pids;
}

std::optional<std::vector<std::int32_t>> PulseMicSource::processesRunningInput() {
    // Dropping the cached listing here means the first query after a reconnect lists afresh.
    if (!queue || !connect()) {
        lastListing.reset();
        return std::nullopt;
    }
    // Cleared before asking: a change during the query marks the answer stale again.
    if (!listingStale.exchange(false) && subscribed && lastListing) {
        return lastListing;
    }
    Listing listing;
    listing.mainloop = mainloop;
    pa_threaded_mainloop_lock(mainloop);
    listing.pending = 2;
    pa_operation* sources = pa_context_get_source_info_list(
        context,
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
            if (eol != 0) {
                l->failed = l->failed || eol < 0;
                finishOne(l);
                return;
            }
            l->sourceIsMonitor[info->index] = info->monitor_of_sink != PA_INVALID_INDEX;
        },
        &listing);
    pa_operation* outputs = pa_context_get_source_output_info_list(
        context,
        [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
            auto* l = static_cast<Listing*>(data);
            if (eol != 0) {
                l->failed = l->failed || eol < 0;
                finishOne(l);
                return;
            }
            PulseMicSource::Stream stream;
            if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
                stream.processID = pid;
            }
            stream.corked = info->corked != 0;
            l->outputs.emplace_back(info->source, std::move(stream));
        },
        &listing);
    // A single `&` rather than `&&`: both operations are waited for and released even when the
    // first one fails.
    const bool asked = waitFor(mainloop, sources) & waitFor(mainloop, outputs);
    pa_threaded_mainloop_unlock(mainloop);
    if (!asked || listing.failed) {
        listingStale = true;
        lastListing.reset();
        return std::nullopt;
    }
    std::vector<Stream> streams;
    // A stream whose source is missing from the source list counts as not reading a monitor.
    for (auto& [source, stream] : listing.outputs) {
        const auto it = listing.sourceIsMonitor.find(source);
        stream.fromMonitor = it != listing.sourceIsMonitor.end() && it->second;
        streams.push_back(std::move(stream));
    }
    lastListing = runningInput(streams);
    return lastListing;
}

bool PulseMicSource::isLive() {
    // The device-level fallback does not exist here: without a process list nothing counts as live.
    return MicMonitor::micIsLive(processesRunningInput(), static_cast<std::int32_t>(getpid()), false, false);
}

} // namespace wrenlings
