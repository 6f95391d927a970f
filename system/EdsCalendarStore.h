#pragma once

#include "WrenlingsCore/Executor.h"
#include "WrenlingsCore/Log.h"
#include "system/CalendarStore.h"
#include "system/UserDefaults.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace wrenlings {

// The user's calendars in Evolution Data Server. Access needs two things: the user allowed it once
// (kept in the user defaults) and the calendar service answers. All service calls run on a worker
// thread; the main thread waits for an answer at most `timeoutSeconds` and otherwise reads nothing.
// The service's client libraries live in a module (EdsModule.h) that is loaded, and the worker
// started, only once the user has allowed access; without the module the store is never authorized.
class EdsCalendarStore final : public CalendarStore {
  public:
    static constexpr std::string_view consentKey = "calendarAccess";

    struct Options {
        std::shared_ptr<UserDefaults> defaults;
        std::shared_ptr<Executor> mainQueue;
        LogFunction log;
        double timeoutSeconds = 2.0;
        // The module to load instead of the one found beside the executable.
        std::optional<std::filesystem::path> module = std::nullopt;
    };

    explicit EdsCalendarStore(Options options);
    ~EdsCalendarStore() override;
    EdsCalendarStore(const EdsCalendarStore&) = delete;
    EdsCalendarStore& operator=(const EdsCalendarStore&) = delete;

    bool authorized() override;
    // The user asked for calendar reminders (the "Allow" button is the consent): remember it, then
    // answer whether the calendar service can be reached.
    void request(std::function<void(bool)> done) override;
    std::vector<CalendarEvent> events(Date from, Date to) override;

    // Events of an iCalendar text with repeating events expanded over [from, to]; `userAddresses` are
    // the user's own mail addresses (lower case), which decide whether the user declined. The same
    // mapping the calendar service's answers go through (empty when the module cannot be loaded).
    static std::vector<CalendarEvent> eventsFromICalendar(std::string_view text, Date from, Date to,
                                                          const std::set<std::string>& userAddresses);

  private:
    struct Worker;
    bool consented() const;
    // The worker, started on the first call that needs the service.
    std::shared_ptr<Worker> startedWorker();

    Options options;
    std::mutex workerMutex;
    std::shared_ptr<Worker> worker;
};

} // namespace wrenlings
