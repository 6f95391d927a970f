#pragma once

// The plain C interface between the calendar store and the module that holds the calendar service's
// client libraries (libwrenlings-eds.so). The module is loaded only once the user wants calendar
// reminders, so that the many libraries behind it are never mapped into an app that reads no calendar.
//
// Raise the version whenever anything below changes; a module of another version is refused.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WRENLINGS_EDS_ABI_VERSION 1u
#define WRENLINGS_EDS_ENTRY_POINT "wrenlings_eds_entry"
#define WRENLINGS_EDS_MODULE_FILE "libwrenlings-eds.so"

// One connection to the calendar service. Made, used and freed on one thread only.
typedef struct WrenlingsEdsSession WrenlingsEdsSession;
// Stops a call in progress; usable from any thread.
typedef struct WrenlingsEdsCancel WrenlingsEdsCancel;

typedef struct WrenlingsEdsAttendee {
    int isCurrentUser;
    int declined;
} WrenlingsEdsAttendee;

// One occurrence. Times are seconds since 1970; the pointers live until the sink returns.
typedef struct WrenlingsEdsEvent {
    const char* uid; // NULL when the event has none
    double start;
    int allDay;
    int cancelled;
    int hasRecurrence;
    int detached;
    int hasOccurrence;
    double occurrence;
    const WrenlingsEdsAttendee* attendees;
    size_t attendeeCount;
} WrenlingsEdsEvent;

// Receives each occurrence in turn.
typedef void (*WrenlingsEdsEventSink)(void* context, const WrenlingsEdsEvent* event);
// Receives why a call failed.
typedef void (*WrenlingsEdsMessageSink)(void* context, const char* message);

typedef struct WrenlingsEdsApi {
    uint32_t abiVersion; // WRENLINGS_EDS_ABI_VERSION
    uint32_t size;       // sizeof(WrenlingsEdsApi) as the module was built

    WrenlingsEdsCancel* (*cancelNew)(void);
    void (*cancel)(WrenlingsEdsCancel* cancel);
    void (*cancelFree)(WrenlingsEdsCancel* cancel);

    WrenlingsEdsSession* (*sessionNew)(void);
    void (*sessionFree)(WrenlingsEdsSession* session);
    // 1 once the service's source registry answers (then for good), else 0 with the reason given to
    // `failed`. `cancel` may be NULL.
    int (*connect)(WrenlingsEdsSession* session, WrenlingsEdsCancel* cancel, WrenlingsEdsMessageSink failed,
                   void* context);
    // The occurrences in [from, to] of every enabled calendar of a connected session, at most
    // `limit` of them; whether the user declined is judged against the user's mail identities and each
    // calendar's own address.
    void (*events)(WrenlingsEdsSession* session, int64_t from, int64_t to, size_t limit,
                   WrenlingsEdsCancel* cancel, WrenlingsEdsEventSink sink, void* context);
    // The same mapping over an iCalendar text, with repeating events expanded in UTC; `addresses` are
    // the user's own addresses in lower case.
    void (*eventsFromICalendar)(const char* text, int64_t from, int64_t to, const char* const* addresses,
                                size_t addressCount, size_t limit, WrenlingsEdsEventSink sink, void* context);
} WrenlingsEdsApi;

// The module's one exported symbol: its table for `abiVersion`, or NULL when it speaks another.
typedef const WrenlingsEdsApi* (*WrenlingsEdsEntry)(uint32_t abiVersion);

#ifdef __cplusplus
}
#endif
