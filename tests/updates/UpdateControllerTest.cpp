/*
 * Tests UpdateController through FakeUpdater, whose checks stay pending until the test calls
 * finish, whose clock moves only when the test moves it, and whose schedule only records timers
 * for the test to fire. The tests cover what start does on a first run, when a check is due and
 * when checks are off. They also cover one check at a time, storing each check's end time, arming
 * the next round a day later, and how timers and in-flight checks relate to the controller's
 * lifetime. The rest cover reading wrong-typed preferences, installing only a ready update,
 * discarding one that cannot be prepared, and the wall-clock schedule's slicing.
 */
#include "updates/UpdateController.h"

#include "UpdateFakes.h"

#include <gtest/gtest.h>

#include <fstream>

namespace wrenlings {
namespace {

using testing::MemoryDefaults;

// One day in seconds, the interval between automatic checks.
constexpr double day = 86'400;

// Deriving from FakeUpdater builds the controller before this constructor runs, so the handler is
// registered before any test step. The handler records every state the controller reports, in
// order.
class Controller : public ::testing::Test, protected testing::FakeUpdater {
  protected:
    Controller() {
        controller->setOnChange([this](const UpdateState& state) { changes.push_back(state); });
    }

    std::optional<double> checkedAt() const { return defaults->numberValue(UpdateController::checkedAtKey); }
    void lastCheckedAgo(double seconds) {
        // The time of the last check is stored as clock minus `seconds`, expressed as seconds
        // since the Date reference.
        defaults->setNumber(UpdateController::checkedAtKey, clock.adding(-seconds).sinceReference);
    }

    std::vector<UpdateState> changes;
    // Copied once at construction, so its verification date is the fixture's initial clock.
    const StagedUpdate staged = FakeUpdater::staged();
};

TEST_F(Controller, AFirstStartOnlyRemembersTheDayAndArms) {
    for (const bool automatic : {true, false}) {
        defaults->values.clear();
        schedule.entries.clear();
        // Each pass rebuilds the controller with empty install operations over freshly cleared
        // preferences and schedule. This rebuilt controller has no change handler.
        controller = UpdateController::create({[this](Date d, auto done) {
                                                   checkDates.push_back(d);
                                                   pending.push_back(done);
                                               },
                                               defaults,
                                               [this] { return clock; },
                                               schedule.function(),
                                               {},
                                               {},
                                               {}});
        controller->setAutomaticChecks(automatic);
        bool done = false;
        controller->start([&] { done = true; });
        EXPECT_TRUE(done);
        // With no stored time, start records now instead of checking. It completes synchronously
        // and arms one timer a day ahead, whether automatic checks are on or off.
        EXPECT_EQ(checkedAt(), clock.sinceReference);
        EXPECT_TRUE(checkDates.empty());
        ASSERT_EQ(schedule.entries.size(), 1u);
        EXPECT_EQ(schedule.entries[0].due, clock.adding(day));
        EXPECT_EQ(controller->state(), UpdateState::idle());
    }
}

TEST_F(Controller, ADayAfterTheLastCheckIsDue) {
    // The last check was a day minus one second ago, so it is not yet due and the timer is set one
    // second from now.
    lastCheckedAgo(day - 1);
    controller->start();
    EXPECT_TRUE(checkDates.empty());
    ASSERT_EQ(schedule.entries.size(), 1u);
    EXPECT_EQ(schedule.entries[0].due, clock.adding(1)) << "due a day after the stored check";

    lastCheckedAgo(day);
    bool done = false;
    // Exactly a day has passed, so a check starts with the current clock. The completion waits for
    // that check to end, and the time stored is the end time, five seconds later.
    controller->start([&] { done = true; });
    EXPECT_EQ(checkDates, std::vector<Date>{clock});
    EXPECT_FALSE(done) << "start returns after the check it started";
    clock = clock.adding(5);
    finish(UpdateState::upToDate());
    EXPECT_TRUE(done);
    EXPECT_EQ(checkedAt(), clock.sinceReference) << "the end of the check is stored";
}

TEST_F(Controller, TurnedOffNeitherChecksNorArms) {
    controller->setAutomaticChecks(false);
    lastCheckedAgo(10 * day);
    bool done = false;
    // Even ten days overdue, a controller with automatic checks off completes at once without
    // checking or arming.
    controller->start([&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(checkDates.empty());
    EXPECT_TRUE(schedule.entries.empty());
}

TEST_F(Controller, RepeatedStartsArmOneTimer) {
    lastCheckedAgo(100);
    controller->start();
    // While a timer is armed, further starts add no entries.
    controller->start();
    controller->start();
    EXPECT_EQ(schedule.entries.size(), 1u);
    EXPECT_TRUE(controller->timerArmed());
}

TEST_F(Controller, ChecksRunOneAtATime) {
    int doneCount = 0;
    controller->checkNow([&] { ++doneCount; });
    // A second request during a running check starts nothing new. Both completions run when the
    // single check ends, and only two state changes are reported.
    controller->checkNow([&] { ++doneCount; });
    EXPECT_EQ(checkDates.size(), 1u);
    EXPECT_TRUE(controller->isRunning());
    finish(UpdateState::ready(staged));
    EXPECT_EQ(doneCount, 2);
    EXPECT_EQ(changes, (std::vector<UpdateState>{UpdateState::checking(), UpdateState::ready(staged)}));
    EXPECT_FALSE(controller->isRunning());
    ASSERT_EQ(schedule.entries.size(), 1u) << "the next check a day after this one ended";
    EXPECT_EQ(schedule.entries[0].due, clock.adding(day));
}

TEST_F(Controller, EveryEndedCheckIsRememberedButOnlyAutomaticChecksArm) {
    controller->setAutomaticChecks(false);
    // A manual check with automatic checks off still stores its end time but arms no timer.
    controller->checkNow();
    clock = clock.adding(30);
    finish(UpdateState::failed(UpdateFailure::unreachable));
    EXPECT_EQ(checkedAt(), clock.sinceReference);
    EXPECT_TRUE(schedule.entries.empty());
    EXPECT_EQ(controller->state(), UpdateState::failed(UpdateFailure::unreachable));
}

TEST_F(Controller, TheTimerRestartsTheDailyRound) {
    lastCheckedAgo(day - 60);
    controller->start();
    clock = clock.adding(60);
    // The timer fires exactly at the due time, which is a day after the stored check. It disarms
    // itself and starts one check, and finishing that check arms the next timer.
    schedule.fire();
    EXPECT_FALSE(controller->timerArmed());
    EXPECT_EQ(checkDates.size(), 1u) << "due when the timer fires";
    finish(UpdateState::upToDate());
    ASSERT_EQ(schedule.entries.size(), 1u);

    controller->setAutomaticChecks(false);
    // The newly armed timer fires after checks were turned off, so it neither checks nor rearms.
    schedule.fire();
    EXPECT_FALSE(controller->timerArmed());
    EXPECT_EQ(checkDates.size(), 1u) << "turned off meanwhile: nothing else happens";
    EXPECT_TRUE(schedule.entries.empty());
}

TEST_F(Controller, ATimerOutlivingItsControllerDoesNothing) {
    controller->start();
    controller.reset();
    // The recorded action outlives the controller, and firing it starts no check.
    schedule.fire();
    EXPECT_TRUE(checkDates.empty());
}

TEST_F(Controller, ACheckInFlightKeepsTheControllerAlive) {
    controller->checkNow();
    // The weak pointer shows that something besides the test still holds the controller during the
    // check.
    std::weak_ptr<UpdateController> weak = controller;
    controller.reset();
    EXPECT_FALSE(weak.expired());
    finish(UpdateState::upToDate());
    EXPECT_EQ(changes.back(), UpdateState::upToDate());
    pending.clear();
    schedule.entries.clear();
    // Expiry is tested only after both the pending check completions and the scheduled actions are
    // dropped.
    EXPECT_TRUE(weak.expired());
}

TEST_F(Controller, StoredValuesOfTheWrongTypeReadAsDefaults) {
    // A string where a bool is expected reads as absent, so automatic checks default to on. A
    // string where a number is expected makes start treat this as a first run and overwrite it
    // with now.
    defaults->values[std::string(UpdateController::automaticKey)] = std::string("yes");
    defaults->values[std::string(UpdateController::checkedAtKey)] = std::string("yesterday");
    EXPECT_TRUE(controller->automaticChecks());
    controller->start();
    EXPECT_EQ(checkedAt(), clock.sinceReference) << "not a date: a first run, overwritten";
    EXPECT_TRUE(checkDates.empty());
    EXPECT_TRUE(
        std::holds_alternative<std::string>(defaults->values[std::string(UpdateController::automaticKey)]));
}

TEST_F(Controller, InstallsOnlyAReadyUpdate) {
    // Before a ready state, installing returns false and neither prepares nor opens anything.
    EXPECT_FALSE(controller->installStaged()) << "idle";
    controller->checkNow();
    EXPECT_FALSE(controller->installStaged()) << "checking";
    finish(UpdateState::upToDate());
    EXPECT_FALSE(controller->installStaged()) << "up to date";
    controller->checkNow();
    finish(UpdateState::failed(UpdateFailure::didNotVerify));
    EXPECT_FALSE(controller->installStaged()) << "failed";
    EXPECT_TRUE(prepared.empty());
    EXPECT_TRUE(opened.empty());

    controller->checkNow();
    finish(UpdateState::ready(staged));
    EXPECT_EQ(*controller->stagedUpdate(), staged);
    EXPECT_TRUE(controller->installStaged());
    EXPECT_EQ(prepared, std::vector<StagedUpdate>{staged});
    // Installing prepares the staged update and opens the path it returned, and the state remains
    // ready.
    EXPECT_EQ(opened, std::vector<std::filesystem::path>{*copy});
    EXPECT_EQ(controller->state(), UpdateState::ready(staged));

    controller->checkNow();
    // Starting a new check leaves the ready state, so no staged update remains to install.
    EXPECT_EQ(controller->stagedUpdate(), nullptr) << "a new check replaces the ready state";
    EXPECT_FALSE(controller->installStaged());
}

TEST_F(Controller, APackageThatCannotBePreparedIsDiscarded) {
    // With `copy` cleared, preparing returns no path.
    copy.reset();
    controller->checkNow();
    finish(UpdateState::ready(staged));
    changes.clear();
    EXPECT_FALSE(controller->installStaged());
    EXPECT_EQ(discarded, std::vector<std::filesystem::path>{staged.package});
    EXPECT_TRUE(opened.empty());
    // When preparing fails, the staged package is discarded instead of opened. The state becomes
    // failed with changedOnDisk, which is the only change reported.
    EXPECT_EQ(changes, std::vector<UpdateState>{UpdateState::failed(UpdateFailure::changedOnDisk)});
    EXPECT_FALSE(controller->installStaged()) << "and nothing is left to install";
}

TEST(ControllerDiscard, TheDefaultDeletesTheStagedFile) {
    const auto file = std::filesystem::temp_directory_path() / "wrenlings-discard-test.deb";
    { std::ofstream(file) << "x"; }
    auto defaults = std::make_shared<MemoryDefaults>();
    std::function<void(UpdateState)> pending;
    // The discard operation, the last of the seven, is left empty, so the controller's default
    // discard is used.
    auto controller = UpdateController::create(
        {[&](Date, std::function<void(UpdateState)> done) { pending = std::move(done); },
         defaults,
         [] { return Date{}; },
         [](Date, std::function<void()>) {},
         [](const std::filesystem::path&) {},
         [](const StagedUpdate&) { return std::optional<std::filesystem::path>(); },
         {}});
    controller->checkNow();
    // Delivering a ready state makes this temporary file the staged package.
    pending(UpdateState::ready({{"1", 1, "u", 1, "s", std::nullopt}, file, Date{}}));
    EXPECT_FALSE(controller->installStaged());
    // Preparing returns no path, so the default discard deletes the file from disk.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(WallClockSchedule, WaitsInSlicesAndComparesTheWallClock) {
    Date now = Date::fromUnix(1'000'000);
    std::vector<std::pair<double, std::function<void()>>> timers;
    // Timers are recorded with their delay in seconds, and 900 seconds is the longest single wait.
    const auto schedule = UpdateSchedule::wallClock(
        [&](double seconds, std::function<void()> body) { timers.emplace_back(seconds, std::move(body)); },
        [&] { return now; }, 900);
    const auto fire = [&](double elapsed) {
        now = now.adding(elapsed);
        auto body = std::move(timers.front().second);
        timers.erase(timers.begin());
        body();
    };
    int runs = 0;
    // A due time 1000 seconds ahead is waited out as a 900-second slice and then a 100-second
    // slice. After each slice the clock is compared again.
    schedule(now.adding(1000), [&] { ++runs; });
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].first, 900);
    fire(900);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].first, 100);
    fire(99); // a timer that fires a little early waits for the rest
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(timers[0].first, 1);
    fire(1);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(timers.empty());

    // The machine sleeps through the due date: the next slice finds it passed.
    schedule(now.adding(86'400), [&] { ++runs; });
    // The first slice is still at most 900 seconds, but two days pass before it fires. Because the
    // check compares the clock, the action runs on that firing.
    fire(2 * 86'400);
    EXPECT_EQ(runs, 2);

    // A date that has passed runs on the next turn, not inside the call.
    schedule(now.adding(-5), [&] { ++runs; });
    EXPECT_EQ(runs, 2);
    ASSERT_EQ(timers.size(), 1u);
    // A past due date gets a zero-second timer, so it runs only when that timer fires and not
    // inside the schedule call.
    EXPECT_EQ(timers[0].first, 0);
    fire(0);
    EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace wrenlings
