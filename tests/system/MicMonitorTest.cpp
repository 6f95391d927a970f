/*
 * Tests the debounce rule, the pure liveness rule, and the monitor built on them. The source posts
 * its change notices onto a serial queue. There the monitor asks the source whether the microphone
 * is live, and a fall is only confirmed by a delayed re-check on that same queue. Confirmed
 * changes go to a main-thread executor, which alone writes the state and calls onChange. The
 * fixture swaps in a manual queue and a clock read from it, so each test sets both time and task
 * order.
 */
#include "system/MicMonitor.h"

#include "support/ManualExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

using wrenlings::EdgeDebounce;
using wrenlings::MicMonitor;
using wrenlings::MicSource;
using wrenlings::TaskQueue;
using wrenlings::testing::ManualExecutor;

namespace {

// EdgeDebounce ------------------------------------------------------------------------------------------

struct Reading {
    // Raw sample, its time in seconds, and what observe must return: the newly confirmed value, or
    // nullopt when nothing changes.
    bool raw;
    double at;
    std::optional<bool> answer;
};

struct DebounceCase {
    const char* name;
    // How long in seconds a raw true, or a raw false, must last before it is confirmed; zero
    // confirms at once.
    double onHold;
    double offHold;
    std::vector<Reading> readings;
};

class Debounce : public ::testing::TestWithParam<DebounceCase> {};

// In FallNeedsHold, with offHold 0.3, the fall at 1.0 opens a run. At 1.29 it is only 0.29 s in
// and returns nullopt; at 1.3 it reaches the hold and returns false. In ShortPauseIgnored the rise
// at 1.2 breaks that run, so the next fall counts from 1.35 and is confirmed at 1.7, 0.35 s later.
TEST_P(Debounce, ConfirmsChangesAfterTheirHold) {
    // The third argument is false. As OffWhileOffNothing shows, false then already reads as
    // confirmed, and repeated falls report nothing.
    EdgeDebounce debounce{GetParam().onHold, GetParam().offHold, false, {}, {}};
    // In OnRunBrokenRestarts, with onHold 1.0, the false at 0.5 discards the run begun at 0. The
    // true from 0.9 is therefore confirmed only at 2.0, 1.1 s in, and not at 1.5.
    for (std::size_t i = 0; i < GetParam().readings.size(); ++i) {
        const auto& r = GetParam().readings[i];
        EXPECT_EQ(debounce.observe(r.raw, r.at), r.answer) << "reading " << i;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, Debounce, ::testing::Values(
    DebounceCase{"RiseAtOnce", 0, 0.3, {{true, 1.0, true}, {true, 1.1, std::nullopt}}},
    DebounceCase{"FallNeedsHold", 0, 0.3, {{true, 0, true}, {false, 1.0, std::nullopt}, {false, 1.29, std::nullopt},
                                          {false, 1.3, false}}},
    DebounceCase{"ShortPauseIgnored", 0, 0.3, {{true, 0, true}, {false, 1.0, std::nullopt}, {true, 1.2, std::nullopt},
                                               {false, 1.35, std::nullopt}, {false, 1.5, std::nullopt},
                                               {false, 1.7, false}}},
    DebounceCase{"OffWhileOffNothing", 0, 0.3, {{false, 0, std::nullopt}, {false, 5, std::nullopt}}},
    DebounceCase{"OnHoldCounts", 1.0, 0, {{true, 0, std::nullopt}, {true, 0.5, std::nullopt}, {true, 1.0, true},
                                          {false, 2.0, false}}},
    DebounceCase{"OnRunBrokenRestarts", 1.0, 0, {{true, 0, std::nullopt}, {false, 0.5, std::nullopt},
                                                 {true, 0.9, std::nullopt}, {true, 1.5, std::nullopt},
                                                 {true, 2.0, true}}}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// micIsLive ---------------------------------------------------------------------------------------------

TEST(MicIsLive, FollowsTheProcessListOrElseTheDevice) {
    struct Case {
        // Process ids recording input, or nullopt when they could not be read; running and plays
        // only matter when there is no list.
        std::optional<std::vector<std::int32_t>> list;
        bool running;
        bool plays;
        bool expected;
    };
    const std::int32_t own = 500;
    for (const auto& c : std::vector<Case>{
             {std::vector<std::int32_t>{}, true, false, false},
             {std::vector<std::int32_t>{own}, true, false, false},
             {std::vector<std::int32_t>{own, own}, false, false, false},
             {std::vector<std::int32_t>{own, 77}, false, true, true},
             {std::vector<std::int32_t>{-1}, false, false, true},
             {std::nullopt, true, false, true},
             {std::nullopt, true, true, false},
             {std::nullopt, false, false, false},
             {std::nullopt, false, true, false},
         }) {
        // With a list, any id other than own makes the microphone live, including -1, and running
        // and plays are ignored: {own, 77} is live even with running false. Without a list, only a
        // running device that is not playing counts.
        EXPECT_EQ(MicMonitor::micIsLive(c.list, own, c.running, c.plays), c.expected);
    }
}

// MicMonitor with a fake source, a manual queue and a manual clock -------------------------------------

// A serial queue whose time only moves when the test says so.
class ManualQueue final : public TaskQueue {
  public:
    // A post is a delay of zero, so it lands at the current time and runs on the next drain.
    void post(std::function<void()> task) override { after(0, std::move(task)); }
    void after(double seconds, std::function<void()> task) override {
        // The multimap keeps tasks sorted by due time and, for equal times, in insertion order, so
        // posts made at one time run first in, first out.
        pending.emplace(now + seconds, std::move(task));
    }
    // Runs everything due up to now + seconds, in time order, moving the clock to each task's time.
    void advance(double seconds) {
        const double target = now + seconds;
        // begin is read again on each pass, so a task posted by a running task at the current time
        // also runs in this same call.
        while (!pending.empty() && pending.begin()->first <= target) {
            // The node is taken out before its task runs, so the task can post or schedule while
            // the map changes.
            auto node = pending.extract(pending.begin());
            now = std::max(now, node.key());
            node.mapped()();
        }
        // The clock ends at the target even when nothing was due, so advance(0.2) followed by
        // advance(1.0) moves it 1.2 s ahead.
        now = target;
    }
    void drain() { advance(0); }
    // Counts only tasks due strictly after now, which in these tests are the monitor's delayed
    // re-checks.
    std::size_t delayedCount() const {
        std::size_t count = 0;
        for (const auto& entry : pending) {
            count += entry.first > now ? 1 : 0;
        }
        return count;
    }

    // The clock starts at 100; the monitor reads it through the function passed in the fixture.
    double now = 100;
    std::multimap<double, std::function<void()>> pending;
};

class FakeSource final : public MicSource {
  public:
    // attaches, detaches and queries count calls, so tests can check how often the monitor reached
    // the source.
    void attach(std::shared_ptr<TaskQueue> queue, std::function<void()> callback) override {
        ++attaches;
        attachedQueue = std::move(queue);
        changed = std::move(callback);
    }
    void detach() override {
        ++detaches;
        changed = nullptr;
        attachedQueue.reset();
    }
    bool isLive() override {
        ++queries;
        return live;
    }
    // What the audio system does when something changes: notify on the queue it was given.
    void announce() {
        // After detach the callback is empty, so announcing then posts nothing.
        if (attachedQueue && changed) {
            attachedQueue->post(changed);
        }
    }

    // What isLive answers; tests set it before announcing or starting.
    bool live = false;
    int attaches = 0;
    int detaches = 0;
    int queries = 0;
    std::shared_ptr<TaskQueue> attachedQueue;
    std::function<void()> changed;
};

class MicMonitorTest : public ::testing::Test {
  protected:
    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
    std::shared_ptr<ManualExecutor> main = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    // The clock function reads the manual queue's time, so the monitor's timing moves only with
    // advance.
    std::shared_ptr<MicMonitor> monitor =
        MicMonitor::create(source, main, queue, [q = queue.get()] { return q->now; });
    std::vector<bool> changes;

    void SetUp() override {
        monitor->setOnChange([this](bool value) { changes.push_back(value); });
    }
    void TearDown() override {
        // Destroying the monitor posts the source's detach onto the queue, so settle has to run
        // after reset for the detach to happen.
        monitor.reset();
        settle();
        // Delayed tasks still waiting, such as a re-check, are dropped without running.
        queue->pending.clear();
    }
    void settle() {
        // The queue runs first, then main, because queue work is what posts deliveries to the main
        // executor.
        queue->drain();
        main->runUntilIdle();
    }
};

TEST_F(MicMonitorTest, AnotherAppRecordingIsDeliveredOnceOnTheMainThread) {
    monitor->start();
    settle();
    // Starting with a silent microphone reports nothing, since the state already starts false.
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(monitor->micInUse());

    source->live = true;
    source->announce();
    queue->drain();
    EXPECT_FALSE(monitor->micInUse()) << "only the main thread writes the state";
    // Exactly one delivery waits on the main executor once the queue has run.
    EXPECT_EQ(main->pending(), 1u);
    main->runUntilIdle();
    EXPECT_TRUE(monitor->micInUse());
    EXPECT_EQ(changes, std::vector<bool>{true});

    // The same live answer again changes nothing, so onChange is not called a second time.
    source->announce();
    settle();
    EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(MicMonitorTest, FallIsConfirmedByTheDelayedRecheck) {
    source->live = true;
    monitor->start();
    settle();
    ASSERT_EQ(changes, std::vector<bool>{true});

    source->live = false;
    source->announce();
    settle();
    EXPECT_TRUE(monitor->micInUse());
    // The fall is not delivered yet; instead one delayed re-check waits on the queue.
    EXPECT_EQ(queue->delayedCount(), 1u);

    // A second fall seen while the re-check waits schedules no second one.
    source->announce();
    monitor->refresh();
    settle();
    EXPECT_EQ(queue->delayedCount(), 1u);

    // The fall happened at time 100. At 100.34 the re-check has not run; by 100.36 it has run and
    // confirms false.
    queue->advance(0.34);
    main->runUntilIdle();
    EXPECT_TRUE(monitor->micInUse());
    queue->advance(0.02);
    main->runUntilIdle();
    EXPECT_FALSE(monitor->micInUse());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(MicMonitorTest, ShortPauseDeliversNothing) {
    source->live = true;
    monitor->start();
    settle();
    source->live = false;
    source->announce();
    settle();
    queue->advance(0.2);
    // The rise 0.2 s into the pause breaks the off run, so the later re-check finds nothing to
    // confirm.
    source->live = true;
    source->announce();
    queue->advance(1.0);
    main->runUntilIdle();
    EXPECT_TRUE(monitor->micInUse());
    EXPECT_EQ(changes, std::vector<bool>{true});
}

TEST_F(MicMonitorTest, StopDropsADeliveryOnItsWayAndForcesFalseSilently) {
    monitor->start();
    settle();
    source->live = true;
    source->announce();
    queue->drain(); // the delivery of true waits on the main queue
    // Stopping before the main executor runs drops the delivery already posted to it.
    monitor->stop();
    main->runUntilIdle();
    EXPECT_FALSE(monitor->micInUse());
    EXPECT_TRUE(changes.empty());

    // A monitor that was live reads false after stop without calling onChange.
    monitor->start();
    // source->live is still true, so this start reports true.
    settle();
    ASSERT_EQ(changes, std::vector<bool>{true});
    monitor->stop();
    settle();
    EXPECT_FALSE(monitor->micInUse());
    EXPECT_EQ(changes, std::vector<bool>{true});
    // Each of the two stops detached the source once.
    EXPECT_EQ(source->detaches, 2);
}

TEST_F(MicMonitorTest, RestartBeginsFromFalseAndReportsALiveMicrophoneAgain) {
    source->live = true;
    monitor->start();
    settle();
    monitor->stop();
    // stop put the state back to false without a report, so the second start reports true again.
    monitor->start();
    settle();
    EXPECT_EQ(changes, (std::vector<bool>{true, true}));
    EXPECT_TRUE(monitor->micInUse());
}

TEST_F(MicMonitorTest, RecheckFromAnEarlierStartDeliversNothing) {
    source->live = true;
    monitor->start();
    settle();
    source->live = false;
    source->announce();
    settle(); // re-check pending under the first generation
    monitor->stop();
    monitor->start();
    settle();
    // The re-check from before the restart comes due here but delivers nothing. The new start saw
    // a silent microphone, so only the first true remains.
    queue->advance(1.0);
    main->runUntilIdle();
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_FALSE(monitor->micInUse());
}

TEST_F(MicMonitorTest, StartTwiceAttachesOnce) {
    monitor->start();
    // A second start, like a second stop, changes nothing: one attach and one detach in all.
    monitor->start();
    settle();
    EXPECT_EQ(source->attaches, 1);
    EXPECT_TRUE(monitor->isRunning());
    monitor->stop();
    monitor->stop();
    settle();
    EXPECT_EQ(source->detaches, 1);
    EXPECT_FALSE(monitor->isRunning());
}

TEST_F(MicMonitorTest, RefreshWhileStoppedAsksNothing) {
    // While stopped, refresh never calls isLive.
    monitor->refresh();
    settle();
    EXPECT_EQ(source->queries, 0);
}

TEST_F(MicMonitorTest, DestroyingTheMonitorDetachesTheSourceOnTheQueue) {
    monitor->start();
    settle();
    // A copy of the callback the source holds, to call after the monitor is gone.
    const auto lateListener = source->changed;
    ASSERT_TRUE(lateListener);
    monitor.reset();
    // reset only posts the detach; it runs when the queue drains.
    EXPECT_EQ(source->detaches, 0);
    queue->drain();
    EXPECT_EQ(source->detaches, 1);
    // A listener call that was already on its way finds the monitor gone and does nothing.
    source->live = true;
    const int queriesBefore = source->queries;
    lateListener();
    settle();
    // No isLive query happened, so the late call never reached a monitor.
    EXPECT_EQ(source->queries, queriesBefore);
    EXPECT_TRUE(changes.empty());
}

TEST(MicMonitorThreads, RealQueueDeliversThroughTheExecutor) {
    // A real worker thread; the test only waits for the outcome, never for a duration.
    class BlockingExecutor final : public wrenlings::Executor {
      public:
        void post(std::function<void()> work) override {
            std::lock_guard lock(mutex);
            work_.push_back(std::move(work));
            ready.notify_all();
        }
        std::function<void()> take() {
            std::unique_lock lock(mutex);
            // Waits up to 30 s for posted work. On timeout it returns a task that records a
            // failure, so the test fails instead of hanging.
            if (!ready.wait_for(lock, std::chrono::seconds(30), [&] { return !work_.empty(); })) {
                return [] { ADD_FAILURE() << "nothing was delivered to the main thread"; };
            }
            auto w = std::move(work_.front());
            work_.erase(work_.begin());
            return w;
        }
        std::mutex mutex;
        std::condition_variable ready;
        std::vector<std::function<void()>> work_;
    };
    auto main = std::make_shared<BlockingExecutor>();
    auto source = std::make_shared<FakeSource>();
    source->live = true;
    auto monitor = MicMonitor::create(source, main);
    std::vector<bool> changes;
    monitor->setOnChange([&](bool v) { changes.push_back(v); });
    monitor->start();
    // Takes and runs the first delivery, the rise seen at start.
    main->take()();
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(monitor->micInUse());
    monitor->stop();
    monitor.reset();
}

} // namespace
