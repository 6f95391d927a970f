#pragma once

#include "system/CalendarStore.h"

#include <functional>
#include <memory>
#include <optional>

namespace wrenlings {

// Calendar permission and the next meeting within the look-ahead window. Nothing is cached: every
// call asks the store again, so a change of permission counts at once.
class CalendarAccess {
  public:
    explicit CalendarAccess(std::shared_ptr<CalendarStore> store = std::make_shared<NullCalendarStore>());

    bool authorized() const;
    void request(std::function<void(bool)> done);
    std::optional<Meeting> nextMeeting(Date now) const;

    const std::shared_ptr<CalendarStore>& store() const { return store_; }

  private:
    std::shared_ptr<CalendarStore> store_;
};

} // namespace wrenlings
