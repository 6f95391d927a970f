/*
 * Forwards permission calls to a calendar store and picks the next meeting from its events in the
 * look-ahead window.
 */
#include "system/CalendarAccess.h"

namespace wrenlings {

// A null store is replaced by the null store, so `store_` is never null.
CalendarAccess::CalendarAccess(std::shared_ptr<CalendarStore> store)
    : store_(store ? std::move(store) : std::make_shared<NullCalendarStore>()) {}

bool CalendarAccess::authorized() const {
    return store_->authorized();
}

void CalendarAccess::request(std::function<void(bool)> done) {
    store_->request(std::move(done));
}

std::optional<Meeting> CalendarAccess::nextMeeting(Date now) const {
    if (!store_->authorized()) {
        return std::nullopt;
    }
    // The fetched span matches the window that `nextMeeting` filters on.
    const auto events = store_->events(now, now.adding(CalendarProbe::lookaheadMinutes * 60));
    return CalendarProbe::nextMeeting(events, now);
}

} // namespace wrenlings
