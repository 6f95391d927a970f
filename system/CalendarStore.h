#pragma once

#include "system/CalendarProbe.h"

#include <functional>
#include <vector>

namespace wrenlings {

// Where calendar events come from, and whether the user lets the app read them.
class CalendarStore {
  public:
    virtual ~CalendarStore() = default;
    // Never prompts.
    virtual bool authorized() = 0;
    // Asks for access; `done` runs once, on the main thread, with whether access is granted.
    virtual void request(std::function<void(bool)> done) = 0;
    // Occurrences overlapping [from, to]; empty without access or when the store cannot answer.
    virtual std::vector<CalendarEvent> events(Date from, Date to) = 0;
};

// Stands in where no calendar service exists: never authorized, never a meeting.
class NullCalendarStore final : public CalendarStore {
  public:
    bool authorized() override { return false; }
    void request(std::function<void(bool)> done) override {
        if (done) {
            done(false);
        }
    }
    std::vector<CalendarEvent> events(Date, Date) override { return {}; }
};

} // namespace wrenlings
